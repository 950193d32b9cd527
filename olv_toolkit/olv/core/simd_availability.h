#pragma once

// The process-wide record of the processor's SIMD features, and the one rule
// every operation with an AVX2 body uses to pick between that body and its
// SSE2 (baseline) body.

namespace FeatureDetector {
class cpu_x86;
}

namespace olv {

// Seventeen flags, copied from a FeatureDetector::cpu_x86 record: the SSE
// flags always, AVX and AVX2 only when the operating system saves the AVX
// register state ("OS AVX"), the AVX-512 group only when it saves the
// AVX-512 state as well ("OS AVX512"). Of the flags only avx2 decides
// anything; the others are kept for reports.
struct simd_availability
{
    bool sse = false;
    bool sse2 = false;
    bool sse3 = false;
    bool ssse3 = false;
    bool sse4_1 = false;
    bool sse4_2 = false;
    bool avx = false;
    bool avx2 = false;
    bool avx512_f = false;
    bool avx512_bw = false;
    bool avx512_cd = false;
    bool avx512_dq = false;
    bool avx512_er = false;
    bool avx512_ifma = false;
    bool avx512_pf = false;
    bool avx512_vbmi = false;
    bool avx512_vl = false;

    // From the process-wide FeatureDetector::cpu_x86::instance().
    simd_availability();
    // From the given record (a made-up processor in tests).
    explicit simd_availability(const FeatureDetector::cpu_x86& cpu);

    // The process-wide record: built at the first call (thread-safe static
    // initialisation) and never changed afterwards.
    static const simd_availability& instance();
};

// The same record under the name the compute pass uses.
using simd_capabilities = simd_availability;

inline const simd_capabilities& get_simd_capabilities()
{
    return simd_availability::instance();
}

// The choice rule: the AVX2 body when avx2 is set, otherwise the SSE2 body.
// No other flag is read: the SSE2 body is the x86-64 baseline.
inline bool use_avx2_body(const simd_availability& record)
{
    return record.avx2;
}

// The rule applied to the process-wide record.
inline bool use_avx2_body()
{
    return use_avx2_body(simd_availability::instance());
}

} // namespace olv
