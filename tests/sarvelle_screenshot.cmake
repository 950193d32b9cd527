# The main window photographed as the program starts it, on a private X
# server: a binary with a main of its own (it runs itself as the program).
if(TARGET sarvelle_core)
  add_executable(sarvelle_window_screenshot_test
    ${CMAKE_CURRENT_SOURCE_DIR}/sarvelle/screenshot/window_screenshot_main.cpp)
  target_link_libraries(sarvelle_window_screenshot_test PRIVATE sarvelle_core GTest::gtest Qt5::Widgets)
  target_include_directories(sarvelle_window_screenshot_test PRIVATE ${CMAKE_SOURCE_DIR}/sarvelle/src)
  olv_add_product_resources(sarvelle_window_screenshot_test)
  olv_add_language_resources(sarvelle_window_screenshot_test)
  add_test(NAME sarvelle_window_screenshot COMMAND sarvelle_window_screenshot_test)
  set_tests_properties(sarvelle_window_screenshot PROPERTIES
    ENVIRONMENT "${olv_test_environment}"
    TIMEOUT 300)
endif()
