/*
 * Checks CPU feature detection first on made-up processors, then on the machine running the tests,
 * and ends with the functions that turn SSE and AVX vectors into text. A made-up processor holds a
 * table of CPUID answers and an XCR0 value, and hands both to the detector as callbacks, so a test
 * sets bits, builds a record and compares flags, report text and the calls that were made. Two
 * shared tables drive the checks: the flags in layout order, and the CPUID bit behind each
 * processor flag. The host tests have no table to compare with, so they use /proc/cpuinfo and the
 * detector's own stand-alone functions as references.
 */
#include "olv/core/cpu_x86.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using FeatureDetector::cpu_x86;
using flag_member = bool cpu_x86::*;

// The values are positions in the four-int array that a CPUID query fills, so they index both the
// fake's table rows and regs.
enum reg_index { EAX = 0, EBX = 1, ECX = 2, EDX = 3 };

// Leaf numbers travel as int, so the extended leaves become negative keys. Table and lookup must
// use the same cast, or the leaf would not be found.
constexpr int leaf_ext_max = static_cast<int>(0x80000000u);
constexpr int leaf_ext_1 = static_cast<int>(0x80000001u);

// A made-up processor: CPUID answers from a table (zeros for absent leaves),
// XGETBV returns a fixed XCR0. Records what was asked.
struct fake_cpu
{
    // Keyed by leaf number, with each row holding EAX, EBX, ECX and EDX in reg_index order.
    std::map<int, std::array<int, 4>> leaves;
    std::uint64_t xcr0 = 0;
    // This count and queried keep growing over the life of the object. detect() does not reset
    // them, so a test that expects an exact count must check it before it triggers another
    // detection.
    int xgetbv_calls = 0;
    std::vector<int> queried;

    // Leaf 0 is assigned before set_vendor runs because the assignment zeroes the three vendor
    // registers. The highest extended leaf is stored in EAX of leaf 0x80000000, which exists in
    // the table even when the value is 0.
    fake_cpu(int highest_basic, unsigned int highest_extended, const char* vendor = "GenuineIntel")
    {
        leaves[0] = {highest_basic, 0, 0, 0};
        set_vendor(vendor);
        leaves[leaf_ext_max] = {static_cast<int>(highest_extended), 0, 0, 0};
    }

    // CPUID spreads the name over EBX, EDX and ECX in that order, not in register order:
    // "GenuineIntel" is stored as "Genu", "ineI" and "ntel". A shorter name is filled up with zero
    // bytes, and a longer one is cut at twelve.
    void set_vendor(const char* vendor)
    {
        char name[12] = {};
        std::memcpy(name, vendor, std::min<std::size_t>(12, std::strlen(vendor)));
        std::memcpy(&leaves[0][EBX], name + 0, 4);
        std::memcpy(&leaves[0][EDX], name + 4, 4);
        std::memcpy(&leaves[0][ECX], name + 8, 4);
    }

    // The bits add up over several calls, and a leaf not yet in the table starts as zeros. The
    // shift is unsigned because bit 31, used by avx512_vl, does not fit a signed int.
    void set_bit(int leaf, int reg, int bit) { leaves[leaf][reg] |= static_cast<int>(1u << bit); }

    // The returned function keeps a pointer to this object, so the fake must stay alive and in
    // place for as long as the function can be called.
    cpu_x86::cpuid_function cpuid()
    {
        return [this](int* regs, int leaf) {
            queried.push_back(leaf);
            // Uses find rather than operator[], so asking for an absent leaf does not add it to
            // the table.
            const auto it = leaves.find(leaf);
            for (int i = 0; i < 4; ++i)
                regs[i] = it == leaves.end() ? 0 : it->second[i];
        };
    }

    // Counts each call so that tests can prove the instruction was not reached. Any index other
    // than 0, which selects XCR0, fails the running test.
    cpu_x86::xgetbv_function xgetbv()
    {
        return [this](unsigned int index) {
            ++xgetbv_calls;
            EXPECT_EQ(index, 0u);
            return xcr0;
        };
    }

    cpu_x86 detect() { return cpu_x86(cpuid(), xgetbv()); }

    bool was_queried(int leaf) const
    {
        for (int q : queried)
            if (q == leaf)
                return true;
        return false;
    }
};

// Every flag in declaration order: the record is 37 bools in this order.
const std::vector<flag_member>& all_flags()
{
    // The position in this list is the byte offset expected for the flag, so a new flag must go in
    // at the same place here as in the record.
    static const std::vector<flag_member> flags = {
        &cpu_x86::vendor_amd,  &cpu_x86::vendor_intel, &cpu_x86::os_x64,      &cpu_x86::os_avx,
        &cpu_x86::os_avx512,   &cpu_x86::mmx,          &cpu_x86::x64,         &cpu_x86::abm,
        &cpu_x86::rdrand,      &cpu_x86::bmi1,         &cpu_x86::bmi2,        &cpu_x86::adx,
        &cpu_x86::prefetchwt1, &cpu_x86::mpx,          &cpu_x86::sse,         &cpu_x86::sse2,
        &cpu_x86::sse3,        &cpu_x86::ssse3,        &cpu_x86::sse41,       &cpu_x86::sse42,
        &cpu_x86::sse4a,       &cpu_x86::aes,          &cpu_x86::sha,         &cpu_x86::avx,
        &cpu_x86::xop,         &cpu_x86::fma3,         &cpu_x86::fma4,        &cpu_x86::avx2,
        &cpu_x86::avx512_f,    &cpu_x86::avx512_pf,    &cpu_x86::avx512_er,   &cpu_x86::avx512_cd,
        &cpu_x86::avx512_vl,   &cpu_x86::avx512_bw,    &cpu_x86::avx512_dq,   &cpu_x86::avx512_ifma,
        &cpu_x86::avx512_vbmi,
    };
    return flags;
}

// leaf, reg and bit can be passed straight to set_bit, and name only labels failure messages.
struct flag_source
{
    const char* name;
    flag_member member;
    int leaf;
    int reg;
    int bit;
};

// The processor flags and the CPUID bit each comes from.
const std::vector<flag_source>& flag_sources()
{
    // Holds 32 of the 37 flags. The two vendor flags and the three os_ flags are left out because
    // none of them mirrors a single CPUID bit.
    static const std::vector<flag_source> sources = {
        {"mmx", &cpu_x86::mmx, 1, EDX, 23},
        {"sse", &cpu_x86::sse, 1, EDX, 25},
        {"sse2", &cpu_x86::sse2, 1, EDX, 26},
        {"sse3", &cpu_x86::sse3, 1, ECX, 0},
        {"ssse3", &cpu_x86::ssse3, 1, ECX, 9},
        {"fma3", &cpu_x86::fma3, 1, ECX, 12},
        {"sse41", &cpu_x86::sse41, 1, ECX, 19},
        {"sse42", &cpu_x86::sse42, 1, ECX, 20},
        {"aes", &cpu_x86::aes, 1, ECX, 25},
        {"avx", &cpu_x86::avx, 1, ECX, 28},
        {"rdrand", &cpu_x86::rdrand, 1, ECX, 30},
        {"bmi1", &cpu_x86::bmi1, 7, EBX, 3},
        {"avx2", &cpu_x86::avx2, 7, EBX, 5},
        {"bmi2", &cpu_x86::bmi2, 7, EBX, 8},
        {"mpx", &cpu_x86::mpx, 7, EBX, 14},
        {"avx512_f", &cpu_x86::avx512_f, 7, EBX, 16},
        {"avx512_dq", &cpu_x86::avx512_dq, 7, EBX, 17},
        {"adx", &cpu_x86::adx, 7, EBX, 19},
        {"avx512_ifma", &cpu_x86::avx512_ifma, 7, EBX, 21},
        {"avx512_pf", &cpu_x86::avx512_pf, 7, EBX, 26},
        {"avx512_er", &cpu_x86::avx512_er, 7, EBX, 27},
        {"avx512_cd", &cpu_x86::avx512_cd, 7, EBX, 28},
        {"sha", &cpu_x86::sha, 7, EBX, 29},
        {"avx512_bw", &cpu_x86::avx512_bw, 7, EBX, 30},
        {"avx512_vl", &cpu_x86::avx512_vl, 7, EBX, 31},
        {"prefetchwt1", &cpu_x86::prefetchwt1, 7, ECX, 0},
        {"avx512_vbmi", &cpu_x86::avx512_vbmi, 7, ECX, 1},
        {"abm", &cpu_x86::abm, leaf_ext_1, ECX, 5},
        {"sse4a", &cpu_x86::sse4a, leaf_ext_1, ECX, 6},
        {"xop", &cpu_x86::xop, leaf_ext_1, ECX, 11},
        {"fma4", &cpu_x86::fma4, leaf_ext_1, ECX, 16},
        {"x64", &cpu_x86::x64, leaf_ext_1, EDX, 29},
    };
    return sources;
}

std::string report_of(const cpu_x86& record)
{
    std::ostringstream out;
    record.print(out);
    return out.str();
}

// ---------------------------------------------------------------------------
// Record layout and made-up processors

TEST(CpuFeatures, RecordIsThirtySevenFlagsInOrderAllFalseForAnEmptyProcessor)
{
    // With one-byte bools, this size leaves no room for padding or further members, which is what
    // lets the loop below treat the record as an array of 37 bools.
    static_assert(sizeof(cpu_x86) == 37, "the record holds exactly 37 bool flags");
    ASSERT_EQ(all_flags().size(), 37u);

    // Both highest leaves are 0, but leaf 0 still carries the default vendor name, so vendor_intel
    // is expected to be true.
    fake_cpu empty(0, 0);
    const cpu_x86 record = empty.detect();
    const bool* base = reinterpret_cast<const bool*>(&record);
    for (std::size_t i = 0; i < all_flags().size(); ++i) {
        // Compares addresses, not values: flag i has to sit exactly i bytes from the start of the
        // record.
        EXPECT_EQ(&(record.*all_flags()[i]), base + i) << "flag " << i << " out of order";
        // These two are true even here: os_x64 does not depend on the table, and vendor_intel
        // comes from the default name. They are checked after the loop.
        if (all_flags()[i] == &cpu_x86::os_x64 || all_flags()[i] == &cpu_x86::vendor_intel)
            continue;
        EXPECT_FALSE(record.*all_flags()[i]) << "flag " << i;
    }
    EXPECT_TRUE(record.os_x64);
    EXPECT_TRUE(record.vendor_intel);
    // Leaf 1 is absent and reads as zeros, so the OSXSAVE bit is clear. XGETBV is an invalid
    // instruction in that state and must not be run.
    EXPECT_EQ(empty.xgetbv_calls, 0);
}

// Each source gets a fresh processor with a single bit set, and all 32 flags are compared, so a
// wrong bit number shows up both as a missing flag and as a flag set by mistake. The limits 7 and
// 0x80000001 are the lowest that open all three leaves.
TEST(CpuFeatures, EachCpuidBitSetsExactlyItsOwnFlag)
{
    for (const flag_source& source : flag_sources()) {
        SCOPED_TRACE(source.name);
        fake_cpu cpu(7, 0x80000001u);
        cpu.set_bit(source.leaf, source.reg, source.bit);
        const cpu_x86 record = cpu.detect();
        for (const flag_source& other : flag_sources())
            EXPECT_EQ(record.*other.member, other.member == source.member) << "flag " << other.name;
        // A processor bit alone never claims OS support.
        EXPECT_FALSE(record.os_avx);
        EXPECT_FALSE(record.os_avx512);
        // Holds for the avx row too: its bit is set, but OSXSAVE is not, and both are needed
        // before XGETBV may run.
        EXPECT_EQ(cpu.xgetbv_calls, 0);
    }
}

TEST(CpuFeatures, LeafLimitsDecideWhichLeavesAreRead)
{
    struct row
    {
        const char* name;
        // Signed, so that a row can hold -1. Read as unsigned, that would be a huge limit and
        // would open leaves 1 and 7.
        int highest_basic;
        unsigned int highest_extended;
        bool leaf1_flags;
        bool leaf7_flags;
        bool ext_flags;
    };
    // The rows sit on both sides of each limit: 0 and 1 for leaf 1, 6 and 7 for leaf 7, 0x80000000
    // and 0x80000001 for the extended flags. Larger limits such as 0x16 must behave like the exact
    // one.
    const row rows[] = {
        {"basic 1: leaf-7 flags stay false", 1, 0x80000001u, true, false, true},
        {"basic 6", 6, 0x80000008u, true, false, true},
        {"basic 7", 7, 0x80000001u, true, true, true},
        {"basic 0x16", 0x16, 0x80000001u, true, true, true},
        {"basic 0: nothing from leaf 1", 0, 0x80000001u, false, false, true},
        {"basic negative (signed test): nothing", -1, 0x80000001u, false, false, true},
        {"extended 0x80000000: no extended flags", 7, 0x80000000u, true, true, false},
        {"extended 0 (no extended leaves)", 7, 0u, true, true, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fake_cpu cpu(r.highest_basic, r.highest_extended);
        // Every flag bit of every leaf set; leaf 1 also claims OSXSAVE.
        for (const flag_source& source : flag_sources())
            cpu.set_bit(source.leaf, source.reg, source.bit);
        // OSXSAVE has no flag in the record, so the table loop above does not set it. The AVX bit,
        // which the OS test needs as well, is set by that loop.
        cpu.set_bit(1, ECX, 27);
        // 0xE7 is binary 1110 0111: bits 1 and 2 for SSE and AVX state, bits 5 to 7 for AVX-512
        // state, and the x87 bit 0.
        cpu.xcr0 = 0xE7;
        const cpu_x86 record = cpu.detect();

        for (const flag_source& source : flag_sources()) {
            // The sources use just three leaves, so whatever is neither 1 nor 7 belongs to the
            // extended leaf.
            const bool expected = source.leaf == 1 ? r.leaf1_flags : source.leaf == 7 ? r.leaf7_flags : r.ext_flags;
            EXPECT_EQ(record.*source.member, expected) << source.name;
        }
        // Leaf 7 must not even be asked for when it lies above the limit. Dropping its answer
        // afterwards would not be enough.
        EXPECT_EQ(cpu.was_queried(7), r.leaf7_flags);
        // The OS test reads leaf 1 regardless of the highest leaf.
        EXPECT_TRUE(cpu.was_queried(1));
        // For the rows with limit 0 or -1 this means os_avx is true while avx is false, so code
        // that wants to use AVX has to test both flags.
        EXPECT_TRUE(record.os_avx);
        EXPECT_TRUE(record.os_avx512);
    }
}

TEST(CpuFeatures, OsSupportNeedsOsxsaveAvxAndTheXcr0StateBits)
{
    struct row
    {
        const char* name;
        bool osxsave;
        bool avx_bit;
        std::uint64_t xcr0;
        bool os_avx;
        bool os_avx512;
        // One call is expected even though two flags depend on XCR0: building a record reads the
        // register once for both.
        int xgetbv_calls;
    };
    // AVX needs all bits of mask 0x6, and AVX-512 needs all of 0xE6. For example, 0x67 & 0xE6 is
    // 0x66, so bit 7 is missing and only AVX passes, while 0xE3 & 0x6 is 0x2, so AVX fails and
    // AVX-512 fails with it.
    const row rows[] = {
        {"SSE+AVX state", true, true, 0x7, true, false, 1},
        {"SSE+AVX+AVX-512 state", true, true, 0xE7, true, true, 1},
        {"x87 bit not needed", true, true, 0xE6, true, true, 1},
        {"high XCR0 bits ignored", true, true, 0xFFFFFFFF000002E7ull, true, true, 1},
        {"no AVX state (bit 2)", true, true, 0x3, false, false, 1},
        {"no SSE state (bit 1)", true, true, 0xE5, false, false, 1},
        {"AVX-512 state without ZMM16-31 (bit 7)", true, true, 0x67, true, false, 1},
        {"AVX-512 state without opmask (bit 5)", true, true, 0xC7, true, false, 1},
        {"AVX-512 bits without AVX state", true, true, 0xE3, false, false, 1},
        {"OSXSAVE clear: XGETBV never runs", false, true, 0xE7, false, false, 0},
        {"AVX clear: XGETBV never runs", true, false, 0xE7, false, false, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fake_cpu cpu(7, 0x80000001u);
        if (r.osxsave)
            cpu.set_bit(1, ECX, 27);
        if (r.avx_bit)
            cpu.set_bit(1, ECX, 28);
        cpu.set_bit(7, EBX, 5);  // AVX2
        cpu.set_bit(7, EBX, 16); // AVX512-F
        cpu.xcr0 = r.xcr0;

        const cpu_x86 record = cpu.detect();
        // The processor flags follow their CPUID bits alone. A missing OS state must not clear
        // avx, avx2 or avx512_f.
        EXPECT_EQ(record.avx, r.avx_bit);
        EXPECT_TRUE(record.avx2);
        EXPECT_TRUE(record.avx512_f);
        EXPECT_EQ(record.os_avx, r.os_avx);
        EXPECT_EQ(record.os_avx512, r.os_avx512);
        // Has to come before the stand-alone calls below, because they use the same fake and raise
        // the count again.
        EXPECT_EQ(cpu.xgetbv_calls, r.xgetbv_calls);

        // The stand-alone tests agree with the record.
        EXPECT_EQ(cpu_x86::detect_OS_AVX(cpu.cpuid(), cpu.xgetbv()), r.os_avx);
        EXPECT_EQ(cpu_x86::detect_OS_AVX512(cpu.cpuid(), cpu.xgetbv()), r.os_avx512);

        const std::string report = report_of(record);
        // The summary answer combines the processor flag with the OS flag. For AVX-512 the row's
        // OS value is enough, since the AVX512-F bit is set in every row.
        const std::string avx_line = std::string("    Safe to use AVX:     ") + (r.avx_bit && r.os_avx ? "Yes" : "No") + "\n";
        const std::string avx512_line = std::string("    Safe to use AVX512:  ") + (r.os_avx512 ? "Yes" : "No") + "\n";
        EXPECT_NE(report.find(avx_line), std::string::npos) << report;
        EXPECT_NE(report.find(avx512_line), std::string::npos) << report;
        // With processor support but no OS support, the report has to show both facts: Yes in the
        // hardware section and No in the summary.
        if (r.avx_bit && !r.os_avx) {
            EXPECT_NE(report.find("    AVX         = Yes\n"), std::string::npos);
        }
    }
}

TEST(CpuFeatures, VendorFlagsOnlyForTheTwoKnownTwelveByteStrings)
{
    struct row
    {
        const char* vendor;
        const char* string_read;
        bool intel;
        bool amd;
    };
    // The near misses differ from a known name in the last letter, in letter case or in length, so
    // a comparison of a prefix or one that ignores case would fail here.
    const row rows[] = {
        {"GenuineIntel", "GenuineIntel", true, false},
        {"AuthenticAMD", "AuthenticAMD", false, true},
        {"HygonGenuine", "HygonGenuine", false, false},
        {"GenuineIntex", "GenuineIntex", false, false},
        {"authenticamd", "authenticamd", false, false},
        {"Genuine", "Genuine", false, false}, // cut at the first zero byte
        {"", "", false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.vendor);
        fake_cpu cpu(1, 0x80000001u, r.vendor);
        // The text is read from leaf 0 in register form, so this also checks that the three parts
        // are joined in the order EBX, EDX, ECX.
        EXPECT_EQ(cpu_x86::get_vendor_string(cpu.cpuid()), r.string_read);
        const cpu_x86 record = cpu.detect();
        EXPECT_EQ(record.vendor_intel, r.intel);
        EXPECT_EQ(record.vendor_amd, r.amd);
    }

    // A zero byte inside the string cuts it, so a prefix match is no match.
    fake_cpu cut(1, 0x80000001u, "GenuineIntel");
    cut.leaves[0][ECX] = 0; // "GenuineI" + "\0\0\0\0"
    EXPECT_EQ(cpu_x86::get_vendor_string(cut.cpuid()), "GenuineI");
    EXPECT_FALSE(cut.detect().vendor_intel);
}

// ---------------------------------------------------------------------------
// Report text

TEST(CpuFeatures, ReportTextOfAMadeUpProcessor)
{
    // The highest leaves lie well above the ones that are read, as on a real processor, and the
    // vendor differs from the fake's default.
    fake_cpu cpu(0xD, 0x8000001Fu, "AuthenticAMD");
    for (int b : {23, 25, 26})
        cpu.set_bit(1, EDX, b); // MMX, SSE, SSE2
    for (int b : {0, 9, 12, 19, 20, 25, 27, 28})
        cpu.set_bit(1, ECX, b); // SSE3, SSSE3, FMA3, SSE4.1, SSE4.2, AES, OSXSAVE, AVX
    for (int b : {3, 5, 8, 16, 28})
        cpu.set_bit(7, EBX, b); // BMI1, AVX2, BMI2, AVX512-F, AVX512-CD
    cpu.set_bit(7, ECX, 0);     // PREFETCHWT1
    for (int b : {5, 6})
        cpu.set_bit(leaf_ext_1, ECX, b); // ABM, SSE4a
    cpu.set_bit(leaf_ext_1, EDX, 29);    // x64
    cpu.xcr0 = 0x7;                      // AVX state, no AVX-512 state

    // The whole text is compared, so any change in wording, order or blank lines breaks this test.
    // The line order is not the record's order: SSE4a comes before SSE4.1, and AVX512-CD before
    // AVX512-PF.
    const std::string expected = "CPU Vendor:\n"
                                 "    AMD         = Yes\n"
                                 "    Intel       = No\n"
                                 "\n"
                                 "OS Features:\n"
                                 "    OS AVX      = Yes\n"
                                 "    OS AVX512   = No\n"
                                 "\n"
                                 "Hardware Features:\n"
                                 "    MMX         = Yes\n"
                                 "    x64         = Yes\n"
                                 "    ABM         = Yes\n"
                                 "    RDRAND      = No\n"
                                 "    BMI1        = Yes\n"
                                 "    BMI2        = Yes\n"
                                 "    ADX         = No\n"
                                 "    MPX         = No\n"
                                 "    PREFETCHWT1 = Yes\n"
                                 "\n"
                                 "SIMD: 128-bit\n"
                                 "    SSE         = Yes\n"
                                 "    SSE2        = Yes\n"
                                 "    SSE3        = Yes\n"
                                 "    SSSE3       = Yes\n"
                                 "    SSE4a       = Yes\n"
                                 "    SSE4.1      = Yes\n"
                                 "    SSE4.2      = Yes\n"
                                 "    AES-NI      = Yes\n"
                                 "    SHA         = No\n"
                                 "\n"
                                 "SIMD: 256-bit\n"
                                 "    AVX         = Yes\n"
                                 "    XOP         = No\n"
                                 "    FMA3        = Yes\n"
                                 "    FMA4        = No\n"
                                 "    AVX2        = Yes\n"
                                 "\n"
                                 "SIMD: 512-bit\n"
                                 "    AVX512-F    = Yes\n"
                                 "    AVX512-CD   = Yes\n"
                                 "    AVX512-PF   = No\n"
                                 "    AVX512-ER   = No\n"
                                 "    AVX512-VL   = No\n"
                                 "    AVX512-BW   = No\n"
                                 "    AVX512-DQ   = No\n"
                                 "    AVX512-IFMA = No\n"
                                 "    AVX512-VBMI = No\n"
                                 "\n"
                                 "Summary:\n"
                                 "    Safe to use AVX:     Yes\n"
                                 "    Safe to use AVX512:  No\n"
                                 "\n";
    const cpu_x86 record = cpu.detect();
    EXPECT_EQ(report_of(record), expected);

    // print() writes the same text to standard output.
    testing::internal::CaptureStdout();
    record.print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}

TEST(CpuFeatures, EveryFlagLineIsFourBlanksLabelPaddedToElevenAndEquals)
{
    // An empty vendor name and an otherwise empty table make every printed flag false, which is
    // why the loop can expect "No" on each flag line.
    fake_cpu cpu(0, 0, "");
    std::istringstream lines(report_of(cpu.detect()));
    std::string line;
    int flag_lines = 0;
    while (std::getline(lines, line)) {
        // Leaves out the summary lines, the blank lines and the headings, which start in the first
        // column. The empty test must come before line[0] is looked at.
        if (line.rfind("    Safe to use", 0) == 0 || line.empty() || line[0] != ' ')
            continue;
        ++flag_lines;
        // 18 is 4 blanks, 11 label columns and the 3 characters of " = ". This is an ASSERT
        // because compare throws when its start position lies beyond the end of the line.
        ASSERT_GE(line.size(), 18u) << line;
        EXPECT_EQ(line.compare(0, 4, "    "), 0) << line;
        EXPECT_NE(line[4], ' ') << line;
        // Column 15 is where an eleven-character label ends. PREFETCHWT1 and AVX512-IFMA fill that
        // width completely, so a longer label would shift the sign.
        EXPECT_EQ(line.compare(15, 3, " = "), 0) << line;
        EXPECT_TRUE(line.compare(18, std::string::npos, "No") == 0) << line;
    }
    // The terms follow the sections: vendor, OS, hardware, 128-bit, 256-bit and 512-bit. The sum
    // is 36, one less than the record, because os_x64 is not printed.
    EXPECT_EQ(flag_lines, 2 + 2 + 9 + 9 + 5 + 9);
}

// The label is written exactly as given. Padding and the " = " belong to the caller's text, as the
// two label styles here show.
TEST(CpuFeatures, StaticPrintWritesLabelAnswerAndNewline)
{
    testing::internal::CaptureStdout();
    cpu_x86::print("    MMX         = ", true);
    cpu_x86::print("    PREFETCHWT1 = ", false);
    cpu_x86::print("    Safe to use AVX512:  ", true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "    MMX         = Yes\n"
              "    PREFETCHWT1 = No\n"
              "    Safe to use AVX512:  Yes\n");
}

// ---------------------------------------------------------------------------
// The host

std::string cpuinfo_field(const std::string& name)
{
    // If the file cannot be opened, the first getline fails and the result is an empty string, the
    // same as for a field that is not found.
    std::ifstream file("/proc/cpuinfo");
    std::string line;
    while (std::getline(file, line)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key = line.substr(0, colon);
        // Keys are padded with tabs before the colon, so "vendor_id\t" must be trimmed before it
        // can equal the name.
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
            key.pop_back();
        // Returns the first match, which is the first processor listed. The value starts after the
        // colon and one blank; a line that ends at the colon gives an empty string, since substr
        // would throw beyond the end.
        if (key == name)
            return colon + 2 <= line.size() ? line.substr(colon + 2) : std::string();
    }
    return std::string();
}

TEST(CpuFeatures, HostFlagsAgreeWithProcCpuinfo)
{
    const std::string flag_text = cpuinfo_field("flags");
    if (flag_text.empty())
        GTEST_SKIP() << "/proc/cpuinfo has no flags line";
    // Whole words are compared, so "avx" is not found merely because "avx2" is listed.
    std::set<std::string> flags;
    std::istringstream words(flag_text);
    for (std::string w; words >> w;)
        flags.insert(w);

    const cpu_x86& host = cpu_x86::instance();
    // always demands agreement in both directions. The os_ conditions compare only when the OS has
    // enabled the state, because the kernel may leave out features it cannot support. one_way
    // accepts a processor flag that cpuinfo does not list, but not the reverse.
    enum class when { always, os_avx, os_avx512, one_way };
    struct pair
    {
        flag_member member;
        const char* cpuinfo;
        when condition;
    };
    // The kernel uses some names of its own: SSE3 is "pni", long mode is "lm" and FMA3 is "fma".
    const pair pairs[] = {
        {&cpu_x86::sse2, "sse2", when::always},       {&cpu_x86::sse3, "pni", when::always},
        {&cpu_x86::ssse3, "ssse3", when::always},     {&cpu_x86::sse41, "sse4_1", when::always},
        {&cpu_x86::sse42, "sse4_2", when::always},    {&cpu_x86::aes, "aes", when::always},
        {&cpu_x86::bmi1, "bmi1", when::always},       {&cpu_x86::bmi2, "bmi2", when::always},
        {&cpu_x86::x64, "lm", when::always},          {&cpu_x86::avx, "avx", when::os_avx},
        {&cpu_x86::avx2, "avx2", when::os_avx},       {&cpu_x86::fma3, "fma", when::os_avx},
        {&cpu_x86::avx512_f, "avx512f", when::os_avx512}, {&cpu_x86::rdrand, "rdrand", when::one_way},
    };
    for (const pair& p : pairs) {
        SCOPED_TRACE(p.cpuinfo);
        const bool listed = flags.count(p.cpuinfo) != 0;
        switch (p.condition) {
        case when::always: EXPECT_EQ(host.*p.member, listed); break;
        case when::os_avx:
            if (host.os_avx) {
                EXPECT_EQ(host.*p.member, listed);
            }
            break;
        case when::os_avx512:
            if (host.os_avx512) {
                EXPECT_EQ(host.*p.member, listed);
            }
            break;
        case when::one_way:
            if (listed) {
                EXPECT_TRUE(host.*p.member);
            }
            break;
        }
    }

    const std::string vendor = cpuinfo_field("vendor_id");
    if (!vendor.empty()) {
        EXPECT_EQ(cpu_x86::get_vendor_string(), vendor);
        EXPECT_EQ(host.vendor_intel, vendor == "GenuineIntel");
        EXPECT_EQ(host.vendor_amd, vendor == "AuthenticAMD");
    }
}

TEST(CpuFeatures, HostRecordIsBuiltOnceAndAgreesWithItsParts)
{
    // Each thread writes its own slot, and both are joined before the slots are read, so the test
    // itself needs no lock.
    const cpu_x86* seen[2] = {nullptr, nullptr};
    std::thread a([&] { seen[0] = &cpu_x86::instance(); });
    std::thread b([&] { seen[1] = &cpu_x86::instance(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], &cpu_x86::instance());

    const cpu_x86& host = cpu_x86::instance();
    // A default-built record queries the processor again, so equal flags show that the shared
    // instance holds a plain detection result.
    const cpu_x86 fresh;
    for (flag_member m : all_flags())
        EXPECT_EQ(host.*m, fresh.*m);
    EXPECT_TRUE(host.os_x64);
    EXPECT_TRUE(cpu_x86::detect_OS_x64());
    EXPECT_EQ(cpu_x86::detect_OS_AVX(), host.os_avx);
    EXPECT_EQ(cpu_x86::detect_OS_AVX512(), host.os_avx512);
    // Every x86-64 processor has SSE2 and long mode.
    EXPECT_TRUE(host.sse);
    EXPECT_TRUE(host.sse2);
    EXPECT_TRUE(host.x64);
    if (host.os_avx) {
        // Must stay inside the os_avx check, because XGETBV faults when the OS has not enabled it.
        // The mask 0x6 covers the SSE and AVX state bits.
        EXPECT_EQ(FeatureDetector::xgetbv(0) & 0x6u, 0x6u);
    }

    int regs[4] = {0, 0, 0, 0};
    cpu_x86::cpuid(regs, 0);
    // EAX of leaf 0 is the highest basic leaf, and leaf 1 is needed for the baseline flags.
    EXPECT_GE(regs[0], 1);

    testing::internal::CaptureStdout();
    cpu_x86::print_host();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, report_of(host));
    EXPECT_EQ(printed.rfind("CPU Vendor:\n", 0), 0u);
}

// ---------------------------------------------------------------------------
// Vector texts

__m128i m128_of(const std::array<unsigned char, 16>& bytes)
{
    // Copying bytes avoids an aligned load, since a byte array need not start on a 16-byte
    // boundary.
    __m128i v;
    std::memcpy(&v, bytes.data(), 16);
    return v;
}

// Baseline code keeps 256-bit vectors in memory; built from bytes, never
// passed or returned by value.
struct m256_of
{
    __m256i v;
    explicit m256_of(const std::array<unsigned char, 32>& bytes) { std::memcpy(&v, bytes.data(), 32); }
};

TEST(VectorText, Exact128BitTexts)
{
    // _mm_set_epi32 takes the highest lane first, so the 1 lands in lane 0. The hex part shows
    // bytes in memory order, hence 0x01000000, and the second part shows each lane as an unsigned
    // number.
    EXPECT_EQ(stringify_m128i(_mm_set_epi32(0, 0, 0, 1)), "0x01000000,0x00000000,0x00000000,0x00000000 1,0,0,0");
    EXPECT_EQ(stringify_m128i(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)),
              "0x00010203,0x04050607,0x08090A0B,0x0C0D0E0F 50462976,117835012,185207048,252579084");
    EXPECT_EQ(stringify_m128i(_mm_set1_epi32(-1)),
              "0xFFFFFFFF,0xFFFFFFFF,0xFFFFFFFF,0xFFFFFFFF 4294967295,4294967295,4294967295,4294967295");
    EXPECT_EQ(stringify_m128i(_mm_setr_epi32(static_cast<int>(0xEFCDAB89u), 0x10, static_cast<int>(0x80000000u), 0)),
              "0x89ABCDEF,0x10000000,0x00000080,0x00000000 4023233417,16,2147483648,0");
    // The labelled form puts "label: " in front and a blank at the end. An empty label still
    // leaves the colon, as the next check shows.
    EXPECT_EQ(stringify_m128i("lane", _mm_set_epi32(0, 0, 0, 1)),
              "lane: 0x01000000,0x00000000,0x00000000,0x00000000 1,0,0,0 ");
    EXPECT_EQ(stringify_m128i("", _mm_setzero_si128()), ": 0x00000000,0x00000000,0x00000000,0x00000000 0,0,0,0 ");
}

TEST(VectorText, Exact256BitTexts)
{
    // The bytes run from 7 to 255 in steps of 8, so each is different and a swapped byte or lane
    // is noticed. The first four, 07 0F 17 1F, form 0x1F170F07, which is 521604871.
    std::array<unsigned char, 32> bytes{};
    for (int i = 0; i < 32; ++i)
        bytes[i] = static_cast<unsigned char>(i * 8 + 7);
    EXPECT_EQ(stringify_m256i(m256_of(bytes).v),
              "0x070F171F,0x272F373F,0x474F575F,0x676F777F,0x878F979F,0xA7AFB7BF,0xC7CFD7DF,0xE7EFF7FF "
              "521604871,1060581159,1599557447,2138533735,2677510023,3216486311,3755462599,4294438887");

    std::array<unsigned char, 32> one{};
    one[0] = 1;
    // Bytes 28 to 31 are the highest lane. FF 00 00 FF reads as 0xFF0000FF, or 4278190335, which
    // would be negative if the lane were printed as signed.
    one[28] = 0xFF;
    one[31] = 0xFF;
    EXPECT_EQ(stringify_m256i("v", m256_of(one).v),
              "v: 0x01000000,0x00000000,0x00000000,0x00000000,0x00000000,0x00000000,0x00000000,0xFF0000FF "
              "1,0,0,0,0,0,0,4278190335 ");
}

TEST(VectorText, HexPartHasFixedLength)
{
    // Values below 0x10 reveal a lost leading zero, and values from 0x80 up reveal sign extension
    // of a byte.
    const unsigned char fills[] = {0x00, 0x01, 0x0F, 0x10, 0x7F, 0x80, 0xFF};
    for (unsigned char fill : fills) {
        std::array<unsigned char, 16> b16;
        std::array<unsigned char, 32> b32;
        b16.fill(fill);
        b32.fill(fill);
        const std::string t128 = stringify_m128i(m128_of(b16));
        const std::string t256 = stringify_m256i(m256_of(b32).v);
        // Each group takes 10 characters and a comma stands between groups: 4 * 10 + 3 is 43, and
        // 8 * 10 + 7 is 87. The searches after that position show that no other blank follows.
        EXPECT_EQ(t128.find(' '), 43u) << t128;
        EXPECT_EQ(t256.find(' '), 87u) << t256;
        EXPECT_EQ(t128.find(' ', 44), std::string::npos) << t128;
        EXPECT_EQ(t256.find(' ', 88), std::string::npos) << t256;
    }
}

TEST(VectorText, PrintWritesTextAndNewline)
{
    std::array<unsigned char, 32> bytes{};
    // Byte 4 is the lowest byte of lane 1, so it appears in the second hex group and as the second
    // number.
    bytes[4] = 2;
    testing::internal::CaptureStdout();
    print_m128i(_mm_set_epi32(0, 0, 0, 1));
    print_m256i(m256_of(bytes).v);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "0x01000000,0x00000000,0x00000000,0x00000000 1,0,0,0\n"
              "0x00000000,0x02000000,0x00000000,0x00000000,0x00000000,0x00000000,0x00000000,0x00000000 "
              "0,2,0,0,0,0,0,0\n");
}

// AVX2 code hands its vectors to the baseline functions; the argument must
// arrive intact whatever the caller was compiled for.
__attribute__((target("avx2"), noinline)) std::string stringify_from_avx2_code(int base)
{
    // This function must not be inlined into the test, so that AVX2 instructions stay behind the
    // check made there. Adding base, a runtime argument, makes the vector the result of a
    // calculation.
    const __m256i v = _mm256_add_epi32(_mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8), _mm256_set1_epi32(base));
    return stringify_m256i("avx2", v);
}

TEST(VectorText, CallableFromAvx2Code)
{
    const cpu_x86& host = cpu_x86::instance();
    // Both flags are needed: avx2 says the processor has the instructions, and os_avx says the
    // system preserves the wide registers. Without either, the call could stop the test program
    // with an illegal instruction.
    if (!(host.avx2 && host.os_avx))
        GTEST_SKIP() << "no usable AVX2 on this machine";
    EXPECT_EQ(stringify_from_avx2_code(0),
              "avx2: 0x01000000,0x02000000,0x03000000,0x04000000,0x05000000,0x06000000,0x07000000,0x08000000 "
              "1,2,3,4,5,6,7,8 ");
}

} // namespace
