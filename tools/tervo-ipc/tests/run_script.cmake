# Pipes SCRIPT into TOOL with a fresh data folder and a fixed clock, then
# compares standard output with EXPECTED and the front end's log lines
# (target "renderer") with EXPECTED_LOG.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
unset(ENV{TERVO_LOG_LEVEL})
execute_process(
  COMMAND ${TOOL} --data-dir ${WORK}/data --now-ms 1773144000000
  INPUT_FILE ${SCRIPT}
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "tervo-ipc exited with ${rc}: ${err}")
endif()
file(READ ${EXPECTED} want)
if(NOT out STREQUAL want)
  file(WRITE ${WORK}/actual.jsonl "${out}")
  message(FATAL_ERROR "output differs from ${EXPECTED}; actual output in ${WORK}/actual.jsonl:\n${out}")
endif()
file(STRINGS ${WORK}/data/logs/main.log lines REGEX "  renderer   ")
set(log "")
foreach(line IN LISTS lines)
  string(APPEND log "${line}\n")
endforeach()
file(READ ${EXPECTED_LOG} want_log)
if(NOT log STREQUAL want_log)
  message(FATAL_ERROR "log differs from ${EXPECTED_LOG}:\n${log}")
endif()
