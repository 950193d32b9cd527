/*
 * Copies one processor record into the flags of a simd_availability, each wider group behind its
 * own operating-system flag. The default constructor and instance() both end in the copying
 * constructor.
 */
#include "olv/core/simd_availability.h"

#include "olv/core/cpu_x86.h"

namespace olv {

simd_availability::simd_availability()
    : simd_availability(FeatureDetector::cpu_x86::instance())
{
}

simd_availability::simd_availability(const FeatureDetector::cpu_x86& cpu)
{
    sse = cpu.sse;
    sse2 = cpu.sse2;
    sse3 = cpu.sse3;
    ssse3 = cpu.ssse3;
    sse4_1 = cpu.sse41;
    sse4_2 = cpu.sse42;
    // A skipped group keeps the false of its member initialisers, so avx2 stays false when os_avx
    // is.
    if (cpu.os_avx) {
        avx = cpu.avx;
        avx2 = cpu.avx2;
    }
    if (cpu.os_avx512) {
        avx512_f = cpu.avx512_f;
        avx512_bw = cpu.avx512_bw;
        avx512_cd = cpu.avx512_cd;
        avx512_dq = cpu.avx512_dq;
        avx512_er = cpu.avx512_er;
        avx512_ifma = cpu.avx512_ifma;
        avx512_pf = cpu.avx512_pf;
        avx512_vbmi = cpu.avx512_vbmi;
        avx512_vl = cpu.avx512_vl;
    }
}

const simd_availability& simd_availability::instance()
{
    static const simd_availability record;
    return record;
}

} // namespace olv
