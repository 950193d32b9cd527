# Instruction-set checks of the per-ISA build scheme (tools/check_isa.py).
#
# isa_guard: every function with AVX code in the toolkit library (and in the
# application, once it exists) belongs to olv::avx2_kernels or is an "_avx2"
# entry point, and no other function uses instructions beyond SSE2.
#
# Label "emulated" (needs qemu-x86_64, Debian package qemu-user; the tests
# report "skipped" without it): the box blur test binary under processor
# models without AVX (Nehalem) and without SSE4.1 (core2duo), and a probe
# that proves the emulator really rejects AVX2 under Nehalem. Not in the
# sanitizer trees: the emulator cannot map a sanitizer's shadow memory, so
# those binaries die under it before the first test.

find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_Interpreter_FOUND)
  set(olv_isa_python ${Python3_EXECUTABLE})
else()
  set(olv_isa_python python3)
endif()
set(olv_check_isa ${PROJECT_SOURCE_DIR}/tools/check_isa.py)

add_test(NAME isa_guard
  COMMAND ${olv_isa_python} ${olv_check_isa} scan --require-avx2-kernels $<TARGET_FILE:olv_toolkit>
          --optional "$<$<TARGET_EXISTS:sarvelle>:$<TARGET_FILE:sarvelle>>")
add_test(NAME isa_guard_self_test COMMAND ${olv_isa_python} ${olv_check_isa} self-test)
set_tests_properties(isa_guard isa_guard_self_test PROPERTIES LABELS isa TIMEOUT 300)

olv_test_target(toolkit_box_blur_test olv_box_blur_target)
if(olv_box_blur_target AND NOT OLV_SANITIZE_ADDRESS AND NOT OLV_SANITIZE_THREAD)
  set(olv_emulated_env "${olv_test_environment}")
  foreach(cpu Nehalem core2duo)
    add_test(NAME emulated_box_blur_${cpu}
      COMMAND ${olv_isa_python} ${olv_check_isa} emulate --cpu ${cpu} --
              $<TARGET_FILE:${olv_box_blur_target}> "--gtest_filter=BoxBlur.EmulationSmoke:SimdRecord.*")
    set_tests_properties(emulated_box_blur_${cpu} PROPERTIES
      LABELS emulated SKIP_RETURN_CODE 77 TIMEOUT 600
      ENVIRONMENT "${olv_emulated_env};OLV_EXPECT_AVX2=0")
  endforeach()
  add_test(NAME emulated_avx2_probe_Nehalem
    COMMAND ${olv_isa_python} ${olv_check_isa} emulate --cpu Nehalem --expect-sigill --
            $<TARGET_FILE:${olv_box_blur_target}> "--gtest_filter=BoxBlur.EmulationProbeCallsTheAvx2BuildDirectly")
  set_tests_properties(emulated_avx2_probe_Nehalem PROPERTIES
    LABELS emulated SKIP_RETURN_CODE 77 TIMEOUT 600
    ENVIRONMENT "${olv_emulated_env};OLV_ISA_PROBE=1")
endif()
