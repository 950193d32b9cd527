# The tests that start the local direct ML service program need it built, and
# the ML tests' support finds it in the build tree (support/test_paths.h).
foreach(olv_ml_service_test ml_ml_service_program_test ml_ml_service_flood_test ml_ml_model_test
                            ml_ml_service_backend_test)
  olv_test_target(${olv_ml_service_test} olv_ml_service_target)
  if(olv_ml_service_target AND TARGET sarvelle_ml_service)
    add_dependencies(${olv_ml_service_target} sarvelle_ml_service)
  endif()
endforeach()
