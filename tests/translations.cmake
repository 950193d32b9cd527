# Every text of the sources has its translation in the catalogues that must
# be complete: lupdate runs over the sources into copies of the catalogues in
# the build tree (the source tree stays as it is). On failure the test lists
# the unfinished entries; scripts/translations.py update (the target
# update_translations) brings the catalogues up to date for translating.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME translation_catalogues_have_every_text_translated
  COMMAND ${CMAKE_COMMAND} -E env LUPDATE=${OLV_LUPDATE} ${Python3_EXECUTABLE}
          ${PROJECT_SOURCE_DIR}/scripts/translations.py check ${CMAKE_CURRENT_BINARY_DIR}/translation_check)
