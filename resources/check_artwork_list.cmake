# Checks a resource file against what tools/gui_artwork wrote beside it, so a
# drawing missing from either side stops the build with a clear message
# instead of leaving an image out of the program:
#   cmake -DQRC=<art folder>/<name>.qrc -DDRAWN=<art folder>/<set>.drawn -P check_artwork_list.cmake
# Every relative entry of the .qrc must have been written by the generator,
# every absolute entry (the fonts) must exist, and every file the generator
# wrote must be listed.
cmake_minimum_required(VERSION 3.21)
if(NOT EXISTS "${QRC}" OR NOT EXISTS "${DRAWN}")
  message(FATAL_ERROR "check_artwork_list: ${QRC} or ${DRAWN} is missing")
endif()
file(STRINGS "${DRAWN}" drawn)
file(READ "${QRC}" qrc_text)
string(REGEX MATCHALL "<file[^>]*>[^<]*</file>" entries "${qrc_text}")
set(listed)
set(problems)
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^<file[^>]*>[ \t\r\n]*([^<]*[^< \t\r\n])[ \t\r\n]*</file>$" "\\1" path "${entry}")
  if(IS_ABSOLUTE "${path}")
    if(NOT EXISTS "${path}")
      list(APPEND problems "  ${path} is listed but does not exist")
    endif()
  else()
    list(APPEND listed "${path}")
    if(NOT path IN_LIST drawn)
      list(APPEND problems "  ${path} is listed but tools/gui_artwork did not write it")
    endif()
  endif()
endforeach()
foreach(path IN LISTS drawn)
  if(NOT path IN_LIST listed)
    list(APPEND problems "  ${path} is written by tools/gui_artwork but not listed")
  endif()
endforeach()
if(problems)
  list(JOIN problems "\n" text)
  message(FATAL_ERROR "The resource list ${QRC} and the generator disagree:\n${text}")
endif()
