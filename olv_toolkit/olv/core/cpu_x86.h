#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include <emmintrin.h>
#include <immintrin.h>

namespace FeatureDetector {

// Value of the extended control register `index` (EDX:EAX of XGETBV).
// Only valid on a processor that reports OSXSAVE (CPUID leaf 1, ECX bit 27);
// the detector never calls it otherwise.
std::uint64_t xgetbv(unsigned int index);

// Which x86 instruction-set extensions the processor offers and whether the
// operating system saves the register state that AVX and AVX-512 need.
// A plain record: every flag starts false, the constructor fills them once.
class cpu_x86
{
public:
    // Runs CPUID for `leaf` (sub-leaf 0) and stores EAX, EBX, ECX, EDX into
    // regs[0..3].
    using cpuid_function = std::function<void(int* regs, int leaf)>;
    // Returns the extended control register of the given index.
    using xgetbv_function = std::function<std::uint64_t(unsigned int index)>;

    //  Vendor
    bool vendor_amd = false;
    bool vendor_intel = false;

    //  OS Features
    bool os_x64 = false;
    bool os_avx = false;
    bool os_avx512 = false;

    //  Misc.
    bool mmx = false;
    bool x64 = false;
    bool abm = false;
    bool rdrand = false;
    bool bmi1 = false;
    bool bmi2 = false;
    bool adx = false;
    bool prefetchwt1 = false;
    bool mpx = false;

    //  SIMD: 128-bit
    bool sse = false;
    bool sse2 = false;
    bool sse3 = false;
    bool ssse3 = false;
    bool sse41 = false;
    bool sse42 = false;
    bool sse4a = false;
    bool aes = false;
    bool sha = false;

    //  SIMD: 256-bit
    bool avx = false;
    bool xop = false;
    bool fma3 = false;
    bool fma4 = false;
    bool avx2 = false;

    //  SIMD: 512-bit
    bool avx512_f = false;
    bool avx512_pf = false;
    bool avx512_er = false;
    bool avx512_cd = false;
    bool avx512_vl = false;
    bool avx512_bw = false;
    bool avx512_dq = false;
    bool avx512_ifma = false;
    bool avx512_vbmi = false;

    // All flags false, then detect_host().
    cpu_x86();
    // All flags false, then detect_from(cpuid, xgetbv): a record of a made-up
    // processor, for tests.
    cpu_x86(const cpuid_function& cpuid, const xgetbv_function& xgetbv);

    // Sets the flags of the processor this process runs on.
    void detect_host();
    // Sets the flags from the given CPUID and XGETBV sources. Only sets flags;
    // XGETBV is called only when leaf 1 reports both OSXSAVE and AVX.
    void detect_from(const cpuid_function& cpuid, const xgetbv_function& xgetbv);

    static void cpuid(int* regs, int leaf);

    static bool detect_OS_x64();
    static bool detect_OS_AVX();
    static bool detect_OS_AVX512();
    static bool detect_OS_AVX(const cpuid_function& cpuid, const xgetbv_function& xgetbv);
    static bool detect_OS_AVX512(const cpuid_function& cpuid, const xgetbv_function& xgetbv);

    // The 12-byte vendor string of CPUID leaf 0 (EBX, EDX, ECX), cut at its
    // first zero byte.
    static std::string get_vendor_string();
    static std::string get_vendor_string(const cpuid_function& cpuid);

    // The readable report, one flushed line at a time, to standard output.
    void print() const;
    // The same report to any stream.
    void print(std::ostream& out) const;
    // The report of the process-wide record.
    static void print_host();
    // "    <label padded to 11> = " style label, then "Yes" or "No" and a
    // flushed newline, to standard output.
    static void print(const char* label, bool yes);

    // The process-wide record, detected once on first use (thread-safe).
    static const cpu_x86& instance();
};

} // namespace FeatureDetector

// Text forms of integer vectors for debugging: the bytes in address order as
// groups of four ("0x01000000,0x00000000,..."), a blank, then the 32-bit lanes
// as unsigned decimals separated by commas.
std::string stringify_m128i(__m128i value);
// "<label>: <text> "
std::string stringify_m128i(const char* label, __m128i value);
// Writes the text and a newline to standard output.
void print_m128i(__m128i value);

// The 256-bit forms take the vector by reference: these are baseline (SSE2)
// functions, and a by-value __m256i is passed in a ymm register by callers
// compiled for AVX but on the stack by baseline callers, so no single
// by-value definition would serve both.
std::string stringify_m256i(const __m256i& value);
std::string stringify_m256i(const char* label, const __m256i& value);
void print_m256i(const __m256i& value);
