#pragma once
// Whether this build runs under AddressSanitizer or ThreadSanitizer. A
// sanitizer catches a fault itself, reports it and ends the program with a
// status of its own (AddressSanitizer: 1) instead of the signal; it also
// holds freed memory back and reserves terabytes of address space, so
// memory figures and address-space limits mean something else there.
// Header-only ("../../support/sanitizer_build.h").

// GCC names the sanitizers with __SANITIZE_*__; clang (and newer GCC) answer
// __has_feature.
#if defined(__has_feature)
#define OLV_TEST_HAS_FEATURE(feature) __has_feature(feature)
#else
#define OLV_TEST_HAS_FEATURE(feature) 0
#endif

namespace olv_test {

// Whether this build runs under AddressSanitizer: its quarantine holds freed
// blocks back (256 MiB by default) to catch late uses, so a process's
// resident size shows those holdings besides its own.
constexpr bool address_sanitizer_build()
{
#if defined(__SANITIZE_ADDRESS__) || OLV_TEST_HAS_FEATURE(address_sanitizer)
    return true;
#else
    return false;
#endif
}

constexpr bool sanitizer_build()
{
#if defined(__SANITIZE_THREAD__) || OLV_TEST_HAS_FEATURE(thread_sanitizer)
    return true;
#else
    return address_sanitizer_build();
#endif
}

} // namespace olv_test
