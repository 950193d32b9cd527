# Records the commit that the build's sources come from, for git_version
# (olv/app/git_version.h). The toolkit's build runs it before every build:
#
#     cmake -DSOURCE_DIR=<source tree> -DOUTPUT=<file> -P git_version.cmake
#
# The identifier is the short commit of SOURCE_DIR (git rev-parse --short=7
# HEAD), with "-dirty" when tracked files differ from that commit, and
# "unknown" when SOURCE_DIR is not the top of a git work tree (a source
# export unpacked inside some other checkout does not take that checkout's
# commit) or git is missing. All three components come from this one
# repository and so get the same identifier. OUTPUT holds one
# {"name", "identifier"}, line per component and is rewritten only when its
# text changes, so an unchanged state recompiles nothing.
if(NOT SOURCE_DIR OR NOT OUTPUT)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<source tree> -DOUTPUT=<file> -P git_version.cmake")
endif()

set(id "unknown")
find_program(OLV_GIT_COMMAND git)
if(OLV_GIT_COMMAND AND IS_DIRECTORY "${SOURCE_DIR}")
  execute_process(COMMAND "${OLV_GIT_COMMAND}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
                  RESULT_VARIABLE top_result OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(top_result EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
  endif()
  if(top_result EQUAL 0 AND top STREQUAL source)
    execute_process(COMMAND "${OLV_GIT_COMMAND}" -C "${SOURCE_DIR}" rev-parse --short=7 HEAD
                    RESULT_VARIABLE head_result OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(head_result EQUAL 0 AND head MATCHES "^[0-9a-f]+$")
      set(id "${head}")
      execute_process(COMMAND "${OLV_GIT_COMMAND}" -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
                      RESULT_VARIABLE status_result OUTPUT_VARIABLE changes ERROR_QUIET)
      # A state that git cannot describe is not vouched for as clean.
      if(NOT status_result EQUAL 0 OR NOT changes STREQUAL "")
        string(APPEND id "-dirty")
      endif()
    endif()
  endif()
endif()

set(text "// Written by olv_toolkit/git_version.cmake: the short commit of each component.\n")
foreach(component IN ITEMS application olv_infrastructure olv_toolkit)
  string(APPEND text "{\"${component}\", \"${id}\"},\n")
endforeach()
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "${text}" @ONLY)
