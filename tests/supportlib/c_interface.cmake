# Installs the build into WORK_DIR/prefix, builds SOURCE as C against the
# installed header and libraries (static and shared), runs both programs and
# checks that every public function is exported with C linkage.
# A folder of its own for every run: two runs of the suite at once must not
# install into, build in or delete each other's folder.
string(RANDOM LENGTH 12 run)
set(WORK_DIR ${WORK_DIR}/run-${run})
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${WORK_DIR}/prefix
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()
set(prefix ${WORK_DIR}/prefix)
file(GLOB libdir LIST_DIRECTORIES true ${prefix}/lib*)
list(GET libdir 0 libdir)
separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")

file(STRINGS ${SYMBOLS} symbols REGEX "^[A-Za-z_]")
foreach(kind static shared)
  if(kind STREQUAL static)
    set(lib ${libdir}/libewsupport.a)
    set(nm_args -g --defined-only)
  else()
    set(lib ${libdir}/libewsupport.so)
    set(nm_args -D --defined-only)
  endif()
  execute_process(COMMAND nm ${nm_args} ${lib} OUTPUT_VARIABLE exported RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${lib}")
  endif()
  foreach(sym IN LISTS symbols)
    if(NOT exported MATCHES "[TW] ${sym}\n")
      message(FATAL_ERROR "${sym} is not exported with C linkage from ${lib}")
    endif()
  endforeach()

  set(exe ${WORK_DIR}/demo_${kind})
  execute_process(
    COMMAND ${C_COMPILER} -std=c99 -Wall -Wextra -Werror -pedantic ${extra}
            -I${prefix}/include ${SOURCE} ${lib} -o ${exe} -Wl,-rpath,${libdir}
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "C build against ${lib} failed:\n${err}")
  endif()
  execute_process(COMMAND ${exe} RESULT_VARIABLE rc OUTPUT_VARIABLE out)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "all checks passed")
    message(FATAL_ERROR "${exe} failed (${rc}):\n${out}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
