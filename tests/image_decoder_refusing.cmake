# The image decoder program as a machine that cannot commit what it is asked
# for runs it (tools/image_decoder/allocation_watch.cpp built with
# OLV_DECODER_REFUSAL_SEAM): every block of at least the bytes
# OLV_TEST_DECODER_REFUSES_FROM gives is refused, however much address space
# is left. Tests find it in this folder of the build tree. The sanitizer
# trees build it without the refusal (their runtime owns the allocation
# functions); the tests that use it skip there.
add_executable(olv_image_decoder_refusing ${PROJECT_SOURCE_DIR}/tools/image_decoder/main.cpp
  ${PROJECT_SOURCE_DIR}/tools/image_decoder/allocation_watch.cpp)
target_compile_definitions(olv_image_decoder_refusing PRIVATE OLV_DECODER_REFUSAL_SEAM)
target_link_libraries(olv_image_decoder_refusing PRIVATE image_decoder_lib)
set_target_properties(olv_image_decoder_refusing PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)

foreach(refusing_test toolkit_image_decode_test sarvelle_session_limits_test)
  olv_test_target(${refusing_test} refusing_target)
  if(NOT refusing_target)
    message(FATAL_ERROR "No test file for ${refusing_test}")
  endif()
  add_dependencies(${refusing_target} olv_image_decoder_refusing)
endforeach()
