#pragma once
// Whether this build runs under AddressSanitizer or ThreadSanitizer. A
// sanitizer catches a fault itself, reports it and ends the program with a
// status of its own (AddressSanitizer: 1) instead of the signal; it also
// holds freed memory back and reserves terabytes of address space, so
// memory figures and address-space limits mean something else there.
// Header-only ("../../support/sanitizer_build.h").

namespace olv_test {

constexpr bool sanitizer_build()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

} // namespace olv_test
