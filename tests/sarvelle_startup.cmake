# The program's start-up with a test window: one application object per
# process, so this binary has a main of its own (not the common test main)
# and runs its tests inside its event loop as one CTest test.
if(TARGET sarvelle_core)
  add_executable(sarvelle_startup_test ${CMAKE_CURRENT_SOURCE_DIR}/sarvelle/startup/startup_main.cpp)
  target_link_libraries(sarvelle_startup_test PRIVATE sarvelle_core GTest::gtest Qt5::Widgets)
  olv_add_language_resources(sarvelle_startup_test)
  add_test(NAME sarvelle_startup COMMAND sarvelle_startup_test)
  set_tests_properties(sarvelle_startup PROPERTIES
    ENVIRONMENT "${olv_test_environment}"
    TIMEOUT 300)

  # The real main window and the account dialog in the stored language:
  # a binary with a main of its own that runs itself through start-up.
  add_executable(sarvelle_window_language_test
    ${CMAKE_CURRENT_SOURCE_DIR}/sarvelle/startup/window_language_main.cpp)
  target_link_libraries(sarvelle_window_language_test PRIVATE sarvelle_core GTest::gtest Qt5::Widgets)
  olv_add_product_resources(sarvelle_window_language_test)
  olv_add_language_resources(sarvelle_window_language_test)
  add_test(NAME sarvelle_window_language COMMAND sarvelle_window_language_test)
  set_tests_properties(sarvelle_window_language PROPERTIES
    ENVIRONMENT "${olv_test_environment}"
    TIMEOUT 600)

  # The main view's zoom after the real start-up with the real main window
  # (the binary runs itself as the program).
  add_executable(sarvelle_start_view_test ${CMAKE_CURRENT_SOURCE_DIR}/sarvelle/startup/start_view_main.cpp)
  target_link_libraries(sarvelle_start_view_test PRIVATE sarvelle_core GTest::gtest Qt5::Widgets)
  olv_add_product_resources(sarvelle_start_view_test)
  olv_add_language_resources(sarvelle_start_view_test)
  add_test(NAME sarvelle_start_view COMMAND sarvelle_start_view_test)
  set_tests_properties(sarvelle_start_view PROPERTIES
    ENVIRONMENT "${olv_test_environment}"
    TIMEOUT 600)
endif()
# The test that runs the real program needs it built.
olv_test_target(sarvelle_sarvelle_process_test olv_process_target)
if(olv_process_target AND TARGET sarvelle)
  add_dependencies(${olv_process_target} sarvelle)
endif()

# The real main window started on hostile settings and FIFOs: a binary with a
# main of its own that runs itself through start-up.
if(TARGET sarvelle_core)
  add_executable(sarvelle_outside_input_test ${CMAKE_CURRENT_SOURCE_DIR}/sarvelle/startup/outside_input_main.cpp)
  target_link_libraries(sarvelle_outside_input_test PRIVATE sarvelle_core GTest::gtest Qt5::Widgets)
  olv_add_product_resources(sarvelle_outside_input_test)
  olv_add_language_resources(sarvelle_outside_input_test)
  add_test(NAME sarvelle_outside_input COMMAND sarvelle_outside_input_test)
  set_tests_properties(sarvelle_outside_input PROPERTIES
    ENVIRONMENT "${olv_test_environment}"
    TIMEOUT 900)
endif()
# The command-line test asks the program in remote mode to quit through the
# companion program's stand-in.
if(olv_process_target AND TARGET ipc_peer)
  add_dependencies(${olv_process_target} ipc_peer)
endif()

# The real main window started with a photo it cannot open within an
# address-space limit, and handlers of the running window that throw: the
# binary runs itself as the program.
if(TARGET sarvelle_core)
  add_executable(sarvelle_start_failures_test ${CMAKE_CURRENT_SOURCE_DIR}/sarvelle/startup/start_failures_main.cpp)
  target_link_libraries(sarvelle_start_failures_test PRIVATE sarvelle_core GTest::gtest Qt5::Widgets)
  olv_add_product_resources(sarvelle_start_failures_test)
  olv_add_language_resources(sarvelle_start_failures_test)
  add_test(NAME sarvelle_start_failures COMMAND sarvelle_start_failures_test)
  set_tests_properties(sarvelle_start_failures PROPERTIES
    ENVIRONMENT "${olv_test_environment}"
    TIMEOUT 600)
endif()
