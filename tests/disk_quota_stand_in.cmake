# A user's disk quota for tests on a machine whose kernel keeps none
# (support/disk_quota_stand_in.c): a library that a test preloads into a
# child process of its own, never into the test binaries themselves. It is
# preloaded into programs built without the sanitizers (perl) as well, so
# it is built without them in every tree.
add_library(olv_disk_quota_stand_in SHARED support/disk_quota_stand_in.c)
target_compile_options(olv_disk_quota_stand_in PRIVATE -fno-sanitize=all)
target_link_options(olv_disk_quota_stand_in PRIVATE -fno-sanitize=all)
target_link_libraries(olv_disk_quota_stand_in PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(olv_disk_quota_stand_in PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)

# The binaries of the tests that preload it (support/disk_quota.h finds it
# in this folder of the build tree).
foreach(quota_test sarvelle_output_tags_out_of_space_test sarvelle_brush_write_out_of_space_test
    toolkit_exiftool_test)
  olv_test_target(${quota_test} quota_target)
  if(NOT quota_target)
    message(FATAL_ERROR "No test file for ${quota_test}")
  endif()
  add_dependencies(${quota_target} olv_disk_quota_stand_in)
endforeach()
