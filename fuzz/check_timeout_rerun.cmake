# Run by the CTest test fuzz_timeout_rerun: scripts/fuzz_timeout_rerun.sh
# must call a re-run slow only when it finishes with status 0 within the
# limit, and a hang when it fails or when it takes longer than the limit,
# even with status 0; the command's output goes to the log.
#   cmake -DSCRIPT=<scripts/fuzz_timeout_rerun.sh> -DWORK=<folder> -P check_timeout_rerun.cmake
file(MAKE_DIRECTORY ${WORK})
set(log ${WORK}/rerun.log)
# name; limit; expected verdict; command
set(cases
  "quick and whole|5|slow|echo whole"
  "longer than the limit with status 0|1|hang|sleep 2"
  "quick but failed|5|hang|false")
set(wrong)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 limit)
  list(GET fields 2 expected)
  list(GET fields 3 command)
  separate_arguments(command)
  execute_process(COMMAND bash ${SCRIPT} ${limit} ${log} ${command} OUTPUT_VARIABLE verdict RESULT_VARIABLE status)
  string(STRIP "${verdict}" verdict)
  if(NOT status EQUAL 0 OR NOT verdict MATCHES "^${expected} [0-9]+\\.[0-9]")
    list(APPEND wrong "${name}: '${verdict}' (status ${status}), expected ${expected}")
  endif()
endforeach()
file(READ ${log} last)
if(NOT last STREQUAL "")
  list(APPEND wrong "the log of the last re-run holds '${last}', expected nothing")
endif()
execute_process(COMMAND bash ${SCRIPT} 5 ${log} echo whole OUTPUT_QUIET)
file(READ ${log} output)
if(NOT output STREQUAL "whole\n")
  list(APPEND wrong "the log holds '${output}', expected the command's output")
endif()
if(wrong)
  string(REPLACE ";" "\n" wrong "${wrong}")
  message(FATAL_ERROR "${wrong}")
endif()
message(STATUS "re-runs placed as slow or hang by their status and time")
