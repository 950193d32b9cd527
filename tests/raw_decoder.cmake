# The camera-raw tests compare what the raw decoder program hands back with
# the decoding it runs, called in the test's own process.
foreach(olv_raw_test toolkit_raw_decode_test toolkit_raw_loader_test)
  if(TARGET ${olv_raw_test})
    target_link_libraries(${olv_raw_test} PRIVATE raw_decoder_lib)
  endif()
endforeach()
