# Shared build settings and helper functions.

add_compile_options(-Wall -Wextra)
include(CMakePackageConfigHelpers)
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

# kv_add_gtest(NAME SOURCES src... LIBS lib... [LABELS label...] [TIMEOUT s] [FILTER f])
# Builds one GoogleTest executable and registers each of its tests with ctest
# (with FILTER, those the GoogleTest filter f selects).
function(kv_add_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT;FILTER" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/common/own_ring_format.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  kv_discover_gtests(${name} TIMEOUT "${ARG_TIMEOUT}" FILTER "${ARG_FILTER}" LABELS ${ARG_LABELS})
endfunction()

# kv_discover_gtests(NAME [LABELS label...] [TIMEOUT s] [FILTER f])
# Registers the tests of a GoogleTest executable with ctest; called again on
# the same executable with other filters, its tests get other labels.
function(kv_discover_gtests name)
  cmake_parse_arguments(ARG "" "TIMEOUT;FILTER" "LABELS" ${ARGN})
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
  set(filter)
  if(ARG_FILTER)
    set(filter TEST_FILTER "${ARG_FILTER}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${filter} PROPERTIES ${props})
endfunction()

# kv_add_library(NAME SOURCES src... [INCLUDE dir] [LIBS lib...]
#                [PUBLIC_HEADERS h... SYMBOLS file DESCRIPTION text [RUNTIME_COMPONENT c]])
# Builds the static library NAME from the object library NAME_objects; the
# project's own programs and tests link it.
#
# A library with public headers is a C interface offered to other programs:
# its objects are compiled with hidden visibility, so that only what the
# headers mark with the library's export macro leaves the shared library
# NAME_shared (libNAME.so), and SYMBOLS lists those names (one a line, '#'
# starts a comment); the shared library is linked with that list as its
# version script, which keeps the C++ runtime's template code out of its
# dynamic symbol table. It is installed as libNAME: the shared object in the
# runtime component (default korvane); the headers, the static library, the
# link name, libNAME.pc and the CMake package NAME (targets NAME::NAME, shared,
# and NAME::NAME_static) in the dev component. LIBS are plain library names or
# targets of a CMake package (PACKAGE::target).
function(kv_add_library name)
  cmake_parse_arguments(ARG "" "INCLUDE;RUNTIME_COMPONENT;SYMBOLS;DESCRIPTION"
                        "SOURCES;PUBLIC_HEADERS;LIBS" ${ARGN})
  add_library(${name}_objects OBJECT ${ARG_SOURCES})
  target_include_directories(${name}_objects PUBLIC
    $<BUILD_INTERFACE:${ARG_INCLUDE}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${name}_objects PUBLIC ${ARG_LIBS})
  add_library(${name} STATIC $<TARGET_OBJECTS:${name}_objects>)
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${ARG_INCLUDE}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  if(NOT ARG_PUBLIC_HEADERS)
    return()
  endif()
  if(NOT ARG_SYMBOLS OR NOT ARG_DESCRIPTION)
    message(FATAL_ERROR "kv_add_library(${name}): a library with public headers needs SYMBOLS and DESCRIPTION")
  endif()
  if(NOT ARG_RUNTIME_COMPONENT)
    set(ARG_RUNTIME_COMPONENT korvane)
  endif()
  get_filename_component(symbols ${ARG_SYMBOLS} ABSOLUTE)
  set_target_properties(${name}_objects PROPERTIES
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  set_target_properties(${name} PROPERTIES EXPORT_NAME ${name}_static)
  # The objects are C++: a C program that links the installed static library
  # needs the C++ runtime and the maths library too, as g++ would add them.
  target_link_libraries(${name} INTERFACE $<INSTALL_INTERFACE:stdc++> $<INSTALL_INTERFACE:m>)

  file(STRINGS ${symbols} exported REGEX "^[A-Za-z_]")
  list(JOIN exported ";\n    " exported)
  set(version_script ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  file(CONFIGURE OUTPUT ${version_script}
       CONTENT "{\n  global:\n    ${exported};\n  local:\n    *;\n};\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${symbols})

  add_library(${name}_shared SHARED $<TARGET_OBJECTS:${name}_objects>)
  target_include_directories(${name}_shared PUBLIC
    $<BUILD_INTERFACE:${ARG_INCLUDE}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${name}_shared PRIVATE ${ARG_LIBS})
  target_link_options(${name}_shared PRIVATE -Wl,--version-script=${version_script})
  set_target_properties(${name}_shared PROPERTIES
    OUTPUT_NAME ${name} EXPORT_NAME ${name} LINK_DEPENDS ${version_script}
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  # For the packaging tests: the libraries, their lists and their headers.
  set(headers "")
  foreach(header IN LISTS ARG_PUBLIC_HEADERS)
    get_filename_component(header ${header} NAME)
    list(APPEND headers ${header})
  endforeach()
  set_target_properties(${name}_shared PROPERTIES KV_SYMBOLS ${symbols} KV_HEADERS "${headers}")
  set_property(GLOBAL APPEND PROPERTY KV_C_LIBRARIES ${name})

  install(TARGETS ${name} EXPORT ${name}Targets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  install(TARGETS ${name}_shared EXPORT ${name}Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
      COMPONENT ${ARG_RUNTIME_COMPONENT} NAMELINK_COMPONENT dev)
  install(FILES ${ARG_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

  # What a program linking the static library needs besides it, for pkg-config (the C++
  # runtime and the maths library, as above) and for the CMake package (the packages of
  # the targets).
  set(pc_libs_private -lstdc++ -lm)
  set(find_dependencies "")
  foreach(lib IN LISTS ARG_LIBS)
    if(lib STREQUAL "Threads::Threads")
      list(APPEND pc_libs_private -pthread)
    elseif(lib MATCHES "^([A-Za-z0-9_]+)::")
      message(FATAL_ERROR "kv_add_library(${name}): no pkg-config flags known for ${lib}")
    else()
      list(APPEND pc_libs_private -l${lib})
    endif()
    if(lib MATCHES "^([A-Za-z0-9_]+)::")
      string(APPEND find_dependencies "find_dependency(${CMAKE_MATCH_1})\n")
    endif()
  endforeach()
  list(JOIN pc_libs_private " " pc_libs_private)

  # The prefix is found from where each file lies, so an install under any prefix or
  # DESTDIR gives correct files.
  set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${name})
  set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  file(RELATIVE_PATH pc_to_prefix "/p/${pc_dir}" "/p")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/kv-library.pc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/lib${name}.pc @ONLY)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/kv-library-config.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/${name}Config.cmake INSTALL_DESTINATION ${cmake_dir})
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${name}ConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/lib${name}.pc DESTINATION ${pc_dir} COMPONENT dev)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}Config.cmake
                ${CMAKE_CURRENT_BINARY_DIR}/${name}ConfigVersion.cmake
          DESTINATION ${cmake_dir} COMPONENT dev)
  install(EXPORT ${name}Targets NAMESPACE ${name}:: DESTINATION ${cmake_dir} COMPONENT dev)
endfunction()
