# Run by the CTest test fuzz_script_targets: scripts/fuzz.sh with no target
# list builds and runs the targets `scripts/fuzz.sh --list` names, and each
# must be one the fuzz tree defines (the same list as TARGETS, which
# fuzz/CMakeLists.txt makes for both trees from the same sources, skipping
# none).
#   cmake -DSCRIPT=<scripts/fuzz.sh> -DTARGETS=<a;b;...> -P check_script_targets.cmake
execute_process(COMMAND bash ${SCRIPT} --list OUTPUT_VARIABLE listed RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${SCRIPT} --list failed (${status})")
endif()
string(STRIP "${listed}" listed)
string(REPLACE "\n" ";" listed "${listed}")
list(SORT listed)
set(expected ${TARGETS})
list(SORT expected)
if(NOT listed STREQUAL expected)
  message(FATAL_ERROR "fuzz.sh would build: ${listed}\nthe fuzz tree defines: ${expected}")
endif()
list(LENGTH listed count)
message(STATUS "fuzz.sh builds all ${count} targets of the fuzz tree")
