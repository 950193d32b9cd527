#pragma once
// Whether this build runs under AddressSanitizer or ThreadSanitizer. Their
// runtimes reserve terabytes of shadow memory up front: the process's mapped
// size (VmSize) then says nothing of what it uses, and no address-space
// limit (ulimit -v) can be set on it, since the runtime cannot start under
// one. Header-only.

// GCC names the sanitizers with __SANITIZE_*__; clang (and newer GCC) answer
// __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OLV_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OLV_SANITIZED_BUILD 1
#endif
#endif

namespace olv {

constexpr bool sanitized_build()
{
#ifdef OLV_SANITIZED_BUILD
    return true;
#else
    return false;
#endif
}

} // namespace olv
