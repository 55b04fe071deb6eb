# Runs the layer check on the fixture tree and compares its whole answer.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
execute_process(COMMAND ${Python3_EXECUTABLE} ${CHECK} ${TREE}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(expected "low/l.h:2 includes high/h.h: room low may not use room high
low/CMakeLists.txt:2 links highlib: room low may not use room high
")
if(NOT status EQUAL 1 OR NOT out STREQUAL expected OR NOT err STREQUAL "")
  message(FATAL_ERROR "status ${status}, output:\n${out}\nerrors:\n${err}\nexpected:\n${expected}")
endif()
