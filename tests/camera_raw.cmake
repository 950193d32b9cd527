# The camera-raw tests call the LibRaw step of the image decoder program in
# the test's own process.
foreach(olv_raw_test toolkit_raw_decode_test toolkit_raw_loader_test)
  olv_test_target(${olv_raw_test} olv_raw_target)
  if(olv_raw_target)
    target_link_libraries(${olv_raw_target} PRIVATE image_decoder_lib)
  endif()
endforeach()
