# The mail subject of the example Alertmanager configuration, rendered by
# amtool for groups of firing and resolved alerts.
# cmake -DCONFIG=korvane.yml -DWORK=dir -P mail_subject_test.cmake
cmake_minimum_required(VERSION 3.20)
file(READ ${CONFIG} config)
if(NOT config MATCHES "Subject: '([^']*)'")
  message(FATAL_ERROR "${CONFIG} has no Subject header")
endif()
set(subject "${CMAKE_MATCH_1}")
file(MAKE_DIRECTORY ${WORK})

# A group of installation INST_ST31 whose alerts are given as status:alertname.
function(expect_subject expected)
  set(alerts "")
  set(names "")
  set(firing FALSE)
  foreach(alert IN LISTS ARGN)
    string(REPLACE ":" ";" parts ${alert})
    list(GET parts 0 status)
    list(GET parts 1 name)
    if(status STREQUAL "firing")
      set(firing TRUE)
    endif()
    list(APPEND names ${name})
    list(APPEND alerts "{\"status\":\"${status}\",\"labels\":{\"alertname\":\"${name}\",\"installation\":\"INST_ST31\"}}")
  endforeach()
  list(JOIN alerts "," alerts)
  list(REMOVE_DUPLICATES names)
  set(common "\"installation\":\"INST_ST31\"")
  list(LENGTH names distinct)
  if(distinct EQUAL 1)
    string(APPEND common ",\"alertname\":\"${names}\"")
  endif()
  if(firing)
    set(status firing)
  else()
    set(status resolved)
  endif()
  file(WRITE ${WORK}/data.json
    "{\"receiver\":\"on-call\",\"status\":\"${status}\",\"alerts\":[${alerts}],"
    "\"groupLabels\":{\"installation\":\"INST_ST31\"},\"commonLabels\":{${common}},"
    "\"commonAnnotations\":{},\"externalURL\":\"http://alertmanager.example.org\"}")
  execute_process(
    COMMAND amtool template render --template.glob=${WORK}/none
      --template.data=${WORK}/data.json --template.text=${subject}
    OUTPUT_VARIABLE rendered ERROR_VARIABLE error RESULT_VARIABLE result
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0 OR NOT rendered STREQUAL expected)
    message(SEND_ERROR "${ARGN}:\n  expected \"${expected}\"\n  rendered \"${rendered}\" ${error}")
  endif()
endfunction()

expect_subject("[FIRING] INST_ST31: KorvaneModuleDown (1)"
  firing:KorvaneModuleDown resolved:KorvaneModuleDown
  resolved:KorvaneModuleDown resolved:KorvaneModuleDown)
expect_subject("[FIRING] INST_ST31: KorvaneModuleDown (3)"
  firing:KorvaneModuleDown firing:KorvaneModuleDown firing:KorvaneModuleDown)
expect_subject("[RESOLVED] INST_ST31: KorvaneModuleDown (2)"
  resolved:KorvaneModuleDown resolved:KorvaneModuleDown)
expect_subject("[FIRING] INST_ST31: several alerts (2)"
  firing:KorvaneUnreachable firing:KorvaneDriveLow resolved:KorvaneModuleDown)
