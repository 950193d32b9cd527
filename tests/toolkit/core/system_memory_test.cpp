/*
 * Checks how olv::system_memory turns the kernel's text into byte counts, and that its figures fit
 * the running machine. The two parsers are fed fixed texts, intact and damaged, where anything
 * unreadable must give 0 instead of an exception. The last tests construct system_memory itself,
 * which takes a snapshot of total, available and resident memory, and compare it with /proc and
 * with memory the test has just touched.
 */
#include "olv/core/system_memory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

using olv::system_memory;

// The kernel writes kB in /proc/meminfo but means units of 1024 bytes.
constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * 1024;

// A /proc/meminfo of a current kernel (shortened). SwapCached and
// Active(file) sit next to the keys that matter to catch loose key matching.
const char* const meminfo_current = "MemTotal:       16318540 kB\n"
                                    "MemFree:         1126308 kB\n"
                                    "MemAvailable:    9876544 kB\n"
                                    "Buffers:          412260 kB\n"
                                    "Cached:          8123004 kB\n"
                                    "SwapCached:         1024 kB\n"
                                    "Active:          6801232 kB\n"
                                    "Inactive:        5932176 kB\n"
                                    "Active(file):    3313268 kB\n"
                                    "SwapTotal:       2097148 kB\n"
                                    "HugePages_Total:       0\n"
                                    "Hugepagesize:       2048 kB\n";

// A kernel before MemAvailable existed.
const char* const meminfo_old = "MemTotal:        8000000 kB\n"
                                "MemFree:          500000 kB\n"
                                "Buffers:           70000 kB\n"
                                "Cached:          3000000 kB\n"
                                "SwapCached:       999999 kB\n"
                                "Active:          4000000 kB\n";

TEST(SystemMemory, MeminfoFiguresAreKibTimes1024)
{
    const system_memory::meminfo_figures current = system_memory::parse_meminfo(meminfo_current);
    EXPECT_EQ(current.total, 16318540 * KiB);
    EXPECT_EQ(current.available, 9876544 * KiB);

    // Without MemAvailable: MemFree + Buffers + Cached (not SwapCached).
    const system_memory::meminfo_figures old = system_memory::parse_meminfo(meminfo_old);
    EXPECT_EQ(old.total, 8000000 * KiB);
    // 3570000 KiB. A loose match that also took the SwapCached line would give 4569999.
    EXPECT_EQ(old.available, (500000 + 70000 + 3000000) * KiB);

    // Order of the lines does not matter; CRLF and tabs are tolerated.
    const system_memory::meminfo_figures shuffled =
        system_memory::parse_meminfo("Cached: 3 kB\r\nMemAvailable:\t7 kB\r\nMemTotal:\t 11 kB\r\n");
    EXPECT_EQ(shuffled.total, 11 * KiB);
    EXPECT_EQ(shuffled.available, 7 * KiB);

    // The largest value that still fits in bytes, and no final newline.
    const system_memory::meminfo_figures big =
        system_memory::parse_meminfo("MemTotal: 18014398509481983 kB\nMemAvailable: 0 kB");
    // This is 2^54 - 1, and times 1024 it gives 2^64 - 1024. One more would be exactly 2^64, which
    // the overflow row of the next test uses.
    EXPECT_EQ(big.total, 18014398509481983ull * KiB);
    EXPECT_EQ(big.available, 0u);
}

// The two figures are independent: a damaged MemTotal must not cost a good MemAvailable, nor the
// other way round. The sum of MemFree, Buffers and Cached counts only if all three can be read and
// MemAvailable has no line at all; a garbled line gives 0, although the sum in that row would be 3
// KiB.
TEST(SystemMemory, MissingOrGarbledMeminfoEntriesLeaveTheirFigureAtZero)
{
    struct row
    {
        const char* name;
        const char* text;
        std::uint64_t total;
        std::uint64_t available;
    };
    const row rows[] = {
        {"empty text", "", 0, 0},
        {"not meminfo", "hello\nworld\n\n:::\n", 0, 0},
        {"no MemTotal", "MemAvailable: 5 kB\n", 0, 5 * KiB},
        {"no number", "MemTotal: kB\nMemAvailable: 5 kB\n", 0, 5 * KiB},
        {"letters", "MemTotal: abc kB\nMemAvailable: 5 kB\n", 0, 5 * KiB},
        {"digits then junk", "MemTotal: 12x kB\nMemAvailable: 5 kB\n", 0, 5 * KiB},
        {"negative", "MemTotal: -12 kB\nMemAvailable: 5 kB\n", 0, 5 * KiB},
        {"other unit", "MemTotal: 12 MB\nMemAvailable: 5 kB\n", 0, 5 * KiB},
        {"no unit", "MemTotal: 12\nMemAvailable: 5 kB\n", 0, 5 * KiB},
        {"trailing junk", "MemTotal: 12 kB extra\nMemAvailable: 5 kB\n", 0, 5 * KiB},
        {"too many digits", "MemTotal: 99999999999999999999999 kB\nMemAvailable: 5 kB\n", 0, 5 * KiB},
        {"bytes overflow", "MemTotal: 18014398509481984 kB\nMemAvailable: 5 kB\n", 0, 5 * KiB},
        {"key with suffix", "MemTotalX: 12 kB\nMemAvailable: 5 kB\n", 0, 5 * KiB},
        {"key with prefix", "XMemTotal: 12 kB\nMemAvailable: 5 kB\n", 0, 5 * KiB},
        {"no colon", "MemTotal 12 kB\nMemAvailable: 5 kB\n", 0, 5 * KiB},
        {"garbled MemAvailable is no figure", "MemTotal: 12 kB\nMemAvailable: ? kB\nMemFree: 1 kB\nBuffers: 1 kB\nCached: 1 kB\n",
         12 * KiB, 0},
        {"fallback lacks Buffers", "MemTotal: 12 kB\nMemFree: 1 kB\nCached: 1 kB\nSwapCached: 1 kB\n", 12 * KiB, 0},
        {"fallback has only SwapCached", "MemTotal: 12 kB\nMemFree: 1 kB\nBuffers: 1 kB\nSwapCached: 1 kB\n", 12 * KiB, 0},
        {"fallback with garbled Cached", "MemTotal: 12 kB\nMemFree: 1 kB\nBuffers: 1 kB\nCached: x kB\n", 12 * KiB, 0},
        {"fallback sum would overflow",
         "MemTotal: 12 kB\nMemFree: 18014398509481983 kB\nBuffers: 18014398509481983 kB\nCached: 1 kB\n", 12 * KiB, 0},
    };
    // In the last row the two large values fit in bytes one by one, and even their sum fits in 64
    // bits as KiB. The overflow comes only with the factor 1024, so the sum has to be checked in
    // bytes.
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        system_memory::meminfo_figures figures;
        EXPECT_NO_THROW(figures = system_memory::parse_meminfo(r.text));
        EXPECT_EQ(figures.total, r.total);
        EXPECT_EQ(figures.available, r.available);
    }
}

// The first field must be a number as well, even though its value is not used: "x 12 1" gives 0.
// The second may end at a blank, a tab, a newline or the end of the text.
TEST(SystemMemory, StatmResidentIsTheSecondFieldInPages)
{
    struct row
    {
        const char* text;
        std::uint64_t page_size;
        std::uint64_t resident;
    };
    // In the first row 52301 pages of 4096 bytes make 214224896 bytes. The page size is passed in,
    // so the results do not depend on the machine that runs the test.
    const row rows[] = {
        {"412345 52301 8012 512 0 96000 0\n", 4096, 52301ull * 4096},
        {"412345 52301 8012 512 0 96000 0", 16384, 52301ull * 16384},
        {"1 2", 4096, 2 * 4096},
        {"1\t2\n", 4096, 2 * 4096},
        {"0 0 0 0 0 0 0\n", 4096, 0},
        // Malformed texts and sources: 0.
        {"", 4096, 0},
        {"\n", 4096, 0},
        {"412345\n", 4096, 0},
        {"412345", 4096, 0},
        {"412345 abc 1\n", 4096, 0},
        {"412345 12x 1\n", 4096, 0},
        {"x 12 1\n", 4096, 0},
        {"-1 12 1\n", 4096, 0},
        {"412345,12 1\n", 4096, 0},
        {"1 99999999999999999999999 1\n", 4096, 0},
        {"1 4503599627370496 1\n", 4096, 0}, // 2^52 pages of 4 KiB overflow 64 bits
        {"412345 52301 8012\n", 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        // Starts at 1 so that an expected 0 has to come from the parser and not from the initial
        // value.
        std::uint64_t resident = 1;
        EXPECT_NO_THROW(resident = system_memory::parse_statm_resident(r.text, r.page_size));
        EXPECT_EQ(resident, r.resident);
    }
}

// Reads until the end of the stream, because files under /proc report a size of 0. A file that
// cannot be opened gives an empty string, which the caller takes as a reason to skip.
std::string read_text(const char* path)
{
    std::ifstream file(path);
    std::ostringstream out;
    out << file.rdbuf();
    return out.str();
}

TEST(SystemMemory, HostFiguresMatchProc)
{
    const std::string meminfo = read_text("/proc/meminfo");
    if (meminfo.empty())
        GTEST_SKIP() << "no /proc/meminfo";
    unsigned long long mem_total_kib = 0;
    const std::size_t at = meminfo.find("MemTotal:");
    ASSERT_NE(at, std::string::npos);
    // Read with sscanf rather than parse_meminfo(), so the expected value does not come from the
    // code being tested.
    ASSERT_EQ(std::sscanf(meminfo.c_str() + at, "MemTotal: %llu kB", &mem_total_kib), 1);

    const system_memory memory;
    EXPECT_EQ(memory.total, mem_total_kib * KiB);
    // Available and resident memory change from moment to moment, so only their bounds are
    // checked; the total can be compared exactly.
    EXPECT_GT(memory.available, 0u);
    EXPECT_LE(memory.available, memory.total);
    EXPECT_GT(memory.resident, 0u);
    EXPECT_LT(memory.resident, memory.total);
}

TEST(SystemMemory, ResidentGrowsWhenTheProcessTouchesMemory)
{
    constexpr std::size_t size = 64 * MiB;
    const system_memory before;
    ASSERT_GT(before.resident, 0u);

    std::unique_ptr<unsigned char[]> block(new unsigned char[size]);
    // Allocating alone mostly reserves addresses. Pages become resident when they are first
    // written, so the whole block is filled before the second snapshot.
    std::memset(block.get(), 0x5A, size);
    const system_memory after;

    // Keep the writes observable so they cannot be dropped.
    const volatile unsigned char* touched = block.get();
    // These reads also come after the second snapshot, so the block is still held while it is
    // taken.
    EXPECT_EQ(touched[0], 0x5A);
    EXPECT_EQ(touched[size - 1], 0x5A);
    // Leaves 4 MiB of the 64 as slack, since other pages of the process may be given back between
    // the two snapshots.
    EXPECT_GE(after.resident, before.resident + 60 * MiB);
}

} // namespace
