# Shared build settings and helper functions.

add_compile_options(-Wall -Wextra)
if(KV_WERROR)
  add_compile_options(-Werror)
endif()

if(ENABLE_SANITIZERS AND ENABLE_TSAN)
  message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer")
endif()
if(ENABLE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(ENABLE_SANITIZERS)
  set(KV_SANITIZE_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
  add_compile_options(${KV_SANITIZE_FLAGS})
  add_link_options(${KV_SANITIZE_FLAGS})
endif()

# Adds every existing subfolder of the current source folder that has a
# CMakeLists.txt, in name order.
function(kv_add_subfolders)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# kv_add_gtest(NAME SOURCES src... LIBS lib... [LABELS label...] [TIMEOUT s])
# Builds one GoogleTest executable and registers each of its tests with ctest.
function(kv_add_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/common/own_ring_format.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # One value per property: a list would be split apart on its way to ctest.
  set(props TIMEOUT ${ARG_TIMEOUT}
            ENVIRONMENT "KV_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
            ENVIRONMENT_MODIFICATION "KV_BINARY_DIR=set:${PROJECT_BINARY_DIR}")
  # The ThreadSanitizer tree builds and runs only the tests named for it.
  if(ENABLE_TSAN AND name IN_LIST KV_TSAN_TESTS)
    list(APPEND ARG_LABELS tsan)
  endif()
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  # The slow tests first: a parallel run then ends with the short ones instead of waiting on a
  # slow one started last (ctest orders by COST until it has timings of its own).
  if("slow" IN_LIST ARG_LABELS)
    list(APPEND props COST 1000)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# kv_add_library(NAME SOURCES src... [PUBLIC_HEADERS h...] [INCLUDE dir] [LIBS lib...]
#                [RUNTIME_COMPONENT c])
# Builds a static and a shared library from the same objects: NAME (static,
# linked by the project's own programs and tests) and NAME_shared. A library
# with public headers is installed as libNAME: the shared object in the
# runtime component (default korvane), the headers, the static library and
# the link name in the dev component.
function(kv_add_library name)
  cmake_parse_arguments(ARG "" "INCLUDE;RUNTIME_COMPONENT" "SOURCES;PUBLIC_HEADERS;LIBS" ${ARGN})
  add_library(${name}_objects OBJECT ${ARG_SOURCES})
  target_include_directories(${name}_objects PUBLIC
    $<BUILD_INTERFACE:${ARG_INCLUDE}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${name}_objects PUBLIC ${ARG_LIBS})
  add_library(${name} STATIC $<TARGET_OBJECTS:${name}_objects>)
  add_library(${name}_shared SHARED $<TARGET_OBJECTS:${name}_objects>)
  foreach(t ${name} ${name}_shared)
    target_include_directories(${t} PUBLIC
      $<BUILD_INTERFACE:${ARG_INCLUDE}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    target_link_libraries(${t} PUBLIC ${ARG_LIBS})
  endforeach()
  set_target_properties(${name}_shared PROPERTIES
    OUTPUT_NAME ${name} VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  if(ARG_PUBLIC_HEADERS)
    if(NOT ARG_RUNTIME_COMPONENT)
      set(ARG_RUNTIME_COMPONENT korvane)
    endif()
    install(TARGETS ${name} ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
    install(TARGETS ${name}_shared
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        COMPONENT ${ARG_RUNTIME_COMPONENT} NAMELINK_COMPONENT dev)
    install(FILES ${ARG_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
  endif()
endfunction()
