// Processor feature detection through CPUID and XGETBV, and text forms of
// SIMD integer vectors. This unit is baseline x86-64 code: it must run on any
// processor, so it uses no instruction beyond SSE2 (XGETBV is only executed
// after CPUID reported OSXSAVE).

#include "olv/core/cpu_x86.h"

#include <cpuid.h>

#include <cstring>
#include <iostream>
#include <ostream>

namespace FeatureDetector {

namespace {

constexpr int leaf1_ecx_osxsave = 1 << 27;
constexpr int leaf1_ecx_avx = 1 << 28;
// XCR0: SSE (bit 1) and AVX (bit 2) state.
constexpr std::uint64_t xcr0_avx_mask = 0x6;
// XCR0: SSE, AVX, opmask, ZMM0-15 upper halves, ZMM16-31 (bits 1, 2, 5, 6, 7).
constexpr std::uint64_t xcr0_avx512_mask = 0xE6;

// The cast to unsigned keeps bit 31 an ordinary bit: a register of 0x80000000 is negative as an
// int, yet index 31 gives 1 and index 30 gives 0.
bool bit(int reg, int index)
{
    return ((static_cast<unsigned int>(reg) >> index) & 1u) != 0;
}

// The gate before each XCR0 read: XGETBV raises an invalid-opcode fault while OSXSAVE is clear.
// True here only means that XCR0 may be asked; the callers still test its state bits.
bool has_os_avx_support(int leaf1_ecx)
{
    return (leaf1_ecx & leaf1_ecx_osxsave) != 0 && (leaf1_ecx & leaf1_ecx_avx) != 0;
}

// EBX, EDX, ECX of leaf 0, cut at the first zero byte.
std::string vendor_of_leaf0(const int* info)
{
    char name[13];
    // The registers follow each other as EBX, EDX, ECX, so info[3] comes before info[2]: "Genu",
    // "ineI", "ntel" give "GenuineIntel".
    std::memcpy(name + 0, &info[1], 4);
    std::memcpy(name + 4, &info[3], 4);
    std::memcpy(name + 8, &info[2], 4);
    // The registers carry no terminator, so the thirteenth byte ends the text when all twelve are
    // in use.
    name[12] = '\0';
    return std::string(name);
}

void print_flag(std::ostream& out, const char* label, bool yes)
{
    out << label << (yes ? "Yes" : "No") << std::endl;
}

} // namespace

// The index goes in through ECX and the halves come back in EDX and EAX. EDX is widened before the
// shift, because shifting a 32-bit value by 32 is undefined: EDX 1 and EAX 6 give 0x100000006.
std::uint64_t xgetbv(unsigned int index)
{
    std::uint32_t eax = 0;
    std::uint32_t edx = 0;
    __asm__ __volatile__("xgetbv" : "=a"(eax), "=d"(edx) : "c"(index));
    return (static_cast<std::uint64_t>(edx) << 32) | eax;
}

cpu_x86::cpu_x86()
{
    detect_host();
}

cpu_x86::cpu_x86(const cpuid_function& cpuid_source, const xgetbv_function& xgetbv_source)
{
    detect_from(cpuid_source, xgetbv_source);
}

// regs must have room for four ints. Sub-leaf 0 is passed explicitly because leaf 7 selects its
// table by ECX, and a leftover value there would return other bits.
void cpu_x86::cpuid(int* regs, int leaf)
{
    unsigned int eax = 0;
    unsigned int ebx = 0;
    unsigned int ecx = 0;
    unsigned int edx = 0;
    __cpuid_count(static_cast<unsigned int>(leaf), 0u, eax, ebx, ecx, edx);
    regs[0] = static_cast<int>(eax);
    regs[1] = static_cast<int>(ebx);
    regs[2] = static_cast<int>(ecx);
    regs[3] = static_cast<int>(edx);
}

void cpu_x86::detect_host()
{
    detect_from(&cpu_x86::cpuid, &FeatureDetector::xgetbv);
}

// Asks for leaf 1, leaf 0, the highest extended leaf, then leaf 7 and 0x80000001 where they exist.
// Flags of a leaf that is not reached keep their earlier value, which is false in a new record.
void cpu_x86::detect_from(const cpuid_function& cpuid_source, const xgetbv_function& xgetbv_source)
{
    os_x64 = detect_OS_x64();

    // Leaf 1 first: whether the OS saves the AVX and AVX-512 state.
    int info1[4] = {0, 0, 0, 0};
    // Leaf 1 has its own array because info is overwritten by each later query, while these
    // registers are read again for the feature flags.
    cpuid_source(info1, 1);
    if (has_os_avx_support(info1[2])) {
        const std::uint64_t xcr0 = xgetbv_source(0);
        // Both state bits must be set, hence the comparison with the mask: an XCR0 of 0x3 leaves
        // 0x2 after masking and gives false.
        os_avx = (xcr0 & xcr0_avx_mask) == xcr0_avx_mask;
        // An XCR0 of 0xE7 leaves 0xE6 and sets the flag; 0x7 sets os_avx but leaves this one
        // false.
        os_avx512 = os_avx && (xcr0 & xcr0_avx512_mask) == xcr0_avx512_mask;
    }

    int info[4] = {0, 0, 0, 0};
    cpuid_source(info, 0);
    const int highest_basic = info[0];
    const std::string vendor = vendor_of_leaf0(info);
    // A name cut short by a zero byte matches neither vendor, and a name other than these two
    // leaves both flags false.
    if (vendor.size() == 12) {
        if (vendor == "GenuineIntel")
            vendor_intel = true;
        else if (vendor == "AuthenticAMD")
            vendor_amd = true;
    }

    cpuid_source(info, static_cast<int>(0x80000000u));
    // Extended leaf numbers have the top bit set and would be negative as ints, so the limit is
    // kept unsigned for the comparison with 0x80000001 below.
    const unsigned int highest_extended = static_cast<unsigned int>(info[0]);

    if (highest_basic >= 1) {
        const int ecx = info1[2];
        const int edx = info1[3];
        mmx = bit(edx, 23);
        sse = bit(edx, 25);
        sse2 = bit(edx, 26);
        sse3 = bit(ecx, 0);
        ssse3 = bit(ecx, 9);
        fma3 = bit(ecx, 12);
        sse41 = bit(ecx, 19);
        sse42 = bit(ecx, 20);
        aes = bit(ecx, 25);
        // Tells only what the processor offers. It can be true while os_avx is false, so code
        // choosing an AVX path needs both, as the summary in print() does.
        avx = bit(ecx, 28);
        rdrand = bit(ecx, 30);

        // A processor asked for a leaf above its highest may answer with another leaf's data,
        // whose bits would be misread as these features.
        if (static_cast<unsigned int>(highest_basic) >= 7u) {
            cpuid_source(info, 7);
            const int ebx7 = info[1];
            const int ecx7 = info[2];
            bmi1 = bit(ebx7, 3);
            avx2 = bit(ebx7, 5);
            bmi2 = bit(ebx7, 8);
            mpx = bit(ebx7, 14);
            avx512_f = bit(ebx7, 16);
            avx512_dq = bit(ebx7, 17);
            adx = bit(ebx7, 19);
            avx512_ifma = bit(ebx7, 21);
            avx512_pf = bit(ebx7, 26);
            avx512_er = bit(ebx7, 27);
            avx512_cd = bit(ebx7, 28);
            sha = bit(ebx7, 29);
            avx512_bw = bit(ebx7, 30);
            avx512_vl = bit(ebx7, 31);
            prefetchwt1 = bit(ecx7, 0);
            avx512_vbmi = bit(ecx7, 1);
        }
    }

    // With a highest extended leaf of 0x80000008 this runs; with 0 it is skipped and the five
    // flags below stay as they were.
    if (highest_extended >= 0x80000001u) {
        cpuid_source(info, static_cast<int>(0x80000001u));
        const int ecx = info[2];
        const int edx = info[3];
        x64 = bit(edx, 29);
        abm = bit(ecx, 5);
        sse4a = bit(ecx, 6);
        xop = bit(ecx, 11);
        fma4 = bit(ecx, 16);
    }
}

bool cpu_x86::detect_OS_x64()
{
    // The program is built for x86-64 only.
    return true;
}

bool cpu_x86::detect_OS_AVX()
{
    return detect_OS_AVX(&cpu_x86::cpuid, &FeatureDetector::xgetbv);
}

bool cpu_x86::detect_OS_AVX512()
{
    return detect_OS_AVX512(&cpu_x86::cpuid, &FeatureDetector::xgetbv);
}

// Repeats the OS test of detect_from without building a record. The sources are queried afresh at
// every call, and the XGETBV source is left alone when leaf 1 fails the gate.
bool cpu_x86::detect_OS_AVX(const cpuid_function& cpuid_source, const xgetbv_function& xgetbv_source)
{
    int info[4] = {0, 0, 0, 0};
    cpuid_source(info, 1);
    if (!has_os_avx_support(info[2]))
        return false;
    return (xgetbv_source(0) & xcr0_avx_mask) == xcr0_avx_mask;
}

// The mask 0xE6 contains the AVX bits 0x6, so with the same sources a true result here implies a
// true detect_OS_AVX.
bool cpu_x86::detect_OS_AVX512(const cpuid_function& cpuid_source, const xgetbv_function& xgetbv_source)
{
    int info[4] = {0, 0, 0, 0};
    cpuid_source(info, 1);
    if (!has_os_avx_support(info[2]))
        return false;
    return (xgetbv_source(0) & xcr0_avx512_mask) == xcr0_avx512_mask;
}

std::string cpu_x86::get_vendor_string()
{
    return get_vendor_string(&cpu_x86::cpuid);
}

std::string cpu_x86::get_vendor_string(const cpuid_function& cpuid_source)
{
    int info[4] = {0, 0, 0, 0};
    cpuid_source(info, 0);
    return vendor_of_leaf0(info);
}

void cpu_x86::print() const
{
    print(std::cout);
}

void cpu_x86::print(std::ostream& out) const
{
    out << "CPU Vendor:" << std::endl;
    print_flag(out, "    AMD         = ", vendor_amd);
    print_flag(out, "    Intel       = ", vendor_intel);
    out << std::endl;

    out << "OS Features:" << std::endl;
    print_flag(out, "    OS AVX      = ", os_avx);
    print_flag(out, "    OS AVX512   = ", os_avx512);
    out << std::endl;

    out << "Hardware Features:" << std::endl;
    print_flag(out, "    MMX         = ", mmx);
    print_flag(out, "    x64         = ", x64);
    print_flag(out, "    ABM         = ", abm);
    print_flag(out, "    RDRAND      = ", rdrand);
    print_flag(out, "    BMI1        = ", bmi1);
    print_flag(out, "    BMI2        = ", bmi2);
    print_flag(out, "    ADX         = ", adx);
    print_flag(out, "    MPX         = ", mpx);
    print_flag(out, "    PREFETCHWT1 = ", prefetchwt1);
    out << std::endl;

    out << "SIMD: 128-bit" << std::endl;
    print_flag(out, "    SSE         = ", sse);
    print_flag(out, "    SSE2        = ", sse2);
    print_flag(out, "    SSE3        = ", sse3);
    print_flag(out, "    SSSE3       = ", ssse3);
    print_flag(out, "    SSE4a       = ", sse4a);
    print_flag(out, "    SSE4.1      = ", sse41);
    print_flag(out, "    SSE4.2      = ", sse42);
    print_flag(out, "    AES-NI      = ", aes);
    print_flag(out, "    SHA         = ", sha);
    out << std::endl;

    out << "SIMD: 256-bit" << std::endl;
    print_flag(out, "    AVX         = ", avx);
    print_flag(out, "    XOP         = ", xop);
    print_flag(out, "    FMA3        = ", fma3);
    print_flag(out, "    FMA4        = ", fma4);
    print_flag(out, "    AVX2        = ", avx2);
    out << std::endl;

    out << "SIMD: 512-bit" << std::endl;
    print_flag(out, "    AVX512-F    = ", avx512_f);
    print_flag(out, "    AVX512-CD   = ", avx512_cd);
    print_flag(out, "    AVX512-PF   = ", avx512_pf);
    print_flag(out, "    AVX512-ER   = ", avx512_er);
    print_flag(out, "    AVX512-VL   = ", avx512_vl);
    print_flag(out, "    AVX512-BW   = ", avx512_bw);
    print_flag(out, "    AVX512-DQ   = ", avx512_dq);
    print_flag(out, "    AVX512-IFMA = ", avx512_ifma);
    print_flag(out, "    AVX512-VBMI = ", avx512_vbmi);
    out << std::endl;

    out << "Summary:" << std::endl;
    // Both halves are needed: the processor must have the instructions and the OS must save the
    // wider registers. The AVX512 line tests only the foundation set; extensions such as BW or VL
    // need their own flag as well.
    print_flag(out, "    Safe to use AVX:     ", avx && os_avx);
    print_flag(out, "    Safe to use AVX512:  ", avx512_f && os_avx512);
    out << std::endl;
}

void cpu_x86::print_host()
{
    instance().print();
}

void cpu_x86::print(const char* label, bool yes)
{
    print_flag(std::cout, label, yes);
}

const cpu_x86& cpu_x86::instance()
{
    // Built by the default constructor at the first call and const from then on, so later callers
    // read it without a lock.
    static const cpu_x86 host;
    return host;
}

} // namespace FeatureDetector

namespace {

// "0xB0B1B2B3,0xB4B5B6B7,... L0,L1,..." for `groups` groups of four bytes.
std::string stringify_vector_bytes(const unsigned char* bytes, int groups)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    // Covers the longest text: four groups need at most 43 characters of hex, a blank and 43 of
    // decimals, 87 in all; eight groups need 175.
    text.reserve(groups > 4 ? 200 : 100);
    for (int group = 0; group < groups; ++group) {
        text += group == 0 ? "0x" : ",0x";
        for (int i = 0; i < 4; ++i) {
            // Bytes are written in address order, so on x86 a lane reads backwards in hex: 258 is
            // stored as 02 01 00 00 and appears as 0x02010000, then as 258 in the decimal part.
            const unsigned char byte = bytes[group * 4 + i];
            text += digits[byte >> 4];
            text += digits[byte & 0x0F];
        }
    }
    text += ' ';
    for (int group = 0; group < groups; ++group) {
        // The lane is unsigned, so one holding -1 is printed as 4294967295.
        std::uint32_t lane = 0;
        std::memcpy(&lane, bytes + group * 4, 4);
        if (group != 0)
            text += ',';
        text += std::to_string(lane);
    }
    return text;
}

} // namespace

std::string stringify_m128i(__m128i value)
{
    unsigned char bytes[16];
    std::memcpy(bytes, &value, sizeof bytes);
    return stringify_vector_bytes(bytes, 4);
}

std::string stringify_m128i(const char* label, __m128i value)
{
    // The label must not be null, as std::string cannot be built from a null pointer.
    return std::string(label) + ": " + stringify_m128i(value) + " ";
}

void print_m128i(__m128i value)
{
    std::cout << stringify_m128i(value) << std::endl;
}

std::string stringify_m256i(const __m256i& value)
{
    unsigned char bytes[32];
    std::memcpy(bytes, &value, sizeof bytes);
    // Eight groups of four bytes cover the 32 bytes exactly; the count must change together with
    // the array.
    return stringify_vector_bytes(bytes, 8);
}

std::string stringify_m256i(const char* label, const __m256i& value)
{
    return std::string(label) + ": " + stringify_m256i(value) + " ";
}

void print_m256i(const __m256i& value)
{
    std::cout << stringify_m256i(value) << std::endl;
}
