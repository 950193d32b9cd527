/*
 * Fills three memory figures from the text the kernel offers under /proc. The constructor reads
 * each file whole and hands the text to a static parser, so the parsers work on a plain string
 * without touching the system. Both go through parse_unsigned and multiply, which report failure
 * instead of wrapping, and a failure leaves the figure at 0.
 */
#include "olv/core/system_memory.h"

#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <limits>
#include <sstream>

namespace olv {

namespace {

constexpr std::uint64_t uint64_max = std::numeric_limits<std::uint64_t>::max();

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads an unsigned decimal at text[pos], advancing pos. False when there is
// no digit or the value does not fit 64 bits.
bool parse_unsigned(const std::string& text, std::size_t& pos, std::uint64_t& value)
{
    if (pos >= text.size() || !is_digit(text[pos]))
        return false;
    std::uint64_t result = 0;
    while (pos < text.size() && is_digit(text[pos])) {
        const std::uint64_t digit = static_cast<std::uint64_t>(text[pos] - '0');
        // Tested before the multiplication, as unsigned arithmetic would wrap unnoticed. With
        // result 1844674407370955161, digit 5 still passes and gives the largest 64-bit value,
        // while digit 6 lowers the limit to 1844674407370955160 and is refused.
        if (result > (uint64_max - digit) / 10)
            return false;
        result = result * 10 + digit;
        ++pos;
    }
    // Written only on success; pos has moved past the digits read even when the number is refused
    // for its size.
    value = result;
    return true;
}

// Multiplies without wrapping; false on overflow.
bool multiply(std::uint64_t a, std::uint64_t b, std::uint64_t& product)
{
    if (a != 0 && b > uint64_max / a)
        return false;
    product = a * b;
    return true;
}

// One meminfo entry ("Key:   <number> kB") in bytes. found tells whether the
// key occurs at all; valid whether its first occurrence is well formed.
struct meminfo_entry
{
    bool found = false;
    bool valid = false;
    std::uint64_t bytes = 0;
};

meminfo_entry find_meminfo_entry(const std::string& text, const std::string& key)
{
    meminfo_entry entry;
    std::size_t line_start = 0;
    while (line_start < text.size()) {
        std::size_t line_end = text.find('\n', line_start);
        if (line_end == std::string::npos)
            line_end = text.size();
        const std::string line = text.substr(line_start, line_end - line_start);
        line_start = line_end + 1;

        const std::size_t colon = line.find(':');
        // The whole text before the colon must equal the key, so a SwapCached line is not taken
        // for Cached.
        if (colon == std::string::npos || line.compare(0, colon, key) != 0 || colon != key.size())
            continue;

        // Set before the value is read, so a malformed entry stays distinguishable from an absent
        // one; parse_meminfo relies on that for MemAvailable.
        entry.found = true;
        std::size_t pos = colon + 1;
        while (pos < line.size() && is_blank(line[pos]))
            ++pos;
        std::uint64_t kib = 0;
        if (!parse_unsigned(line, pos, kib))
            return entry;
        // When nothing follows the number, pos equals line.size(); compare accepts that position
        // and finds the empty rest unequal to the unit.
        while (pos < line.size() && is_blank(line[pos]))
            ++pos;
        // The kernel gives these entries in kB; anything else is not ours to guess.
        if (line.compare(pos, 2, "kB") != 0)
            return entry;
        pos += 2;
        while (pos < line.size() && is_blank(line[pos]))
            ++pos;
        if (pos != line.size())
            return entry;
        entry.valid = multiply(kib, 1024, entry.bytes);
        return entry;
    }
    return entry;
}

bool read_file(const char* path, std::string& text)
{
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file)
        return false;
    // Copies until the end of the stream instead of asking for a size, since files under /proc
    // commonly report a size of 0.
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad())
        return false;
    text = content.str();
    return true;
}

} // namespace

system_memory::meminfo_figures system_memory::parse_meminfo(const std::string& text)
{
    meminfo_figures figures;

    const meminfo_entry total = find_meminfo_entry(text, "MemTotal");
    if (total.valid)
        figures.total = total.bytes;

    const meminfo_entry available = find_meminfo_entry(text, "MemAvailable");
    if (available.found) {
        if (available.valid)
            figures.available = available.bytes;
        return figures;
    }

    // Kernels before 3.14 have no MemAvailable: estimate it from the free
    // memory and the caches the kernel can drop.
    const meminfo_entry mem_free = find_meminfo_entry(text, "MemFree");
    const meminfo_entry buffers = find_meminfo_entry(text, "Buffers");
    const meminfo_entry cached = find_meminfo_entry(text, "Cached");
    if (mem_free.valid && buffers.valid && cached.valid) {
        // An unsigned sum that wrapped is smaller than either addend, so both additions are
        // checked that way. Entries of 100, 20 and 300 kB give 430080 bytes.
        const std::uint64_t sum = mem_free.bytes + buffers.bytes;
        if (sum >= mem_free.bytes && sum + cached.bytes >= sum)
            figures.available = sum + cached.bytes;
    }
    return figures;
}

std::uint64_t system_memory::parse_statm_resident(const std::string& text, std::uint64_t page_size)
{
    // "size resident shared text lib data dt", counts of pages.
    std::size_t pos = 0;
    while (pos < text.size() && is_blank(text[pos]))
        ++pos;
    // Parsed only to step over the first field, yet it must still be a number that fits 64 bits.
    std::uint64_t size_pages = 0;
    if (!parse_unsigned(text, pos, size_pages))
        return 0;
    if (pos >= text.size() || !is_blank(text[pos]))
        return 0;
    while (pos < text.size() && is_blank(text[pos]))
        ++pos;
    std::uint64_t resident_pages = 0;
    if (!parse_unsigned(text, pos, resident_pages))
        return 0;
    if (pos < text.size() && !is_blank(text[pos]) && text[pos] != '\n')
        return 0;
    // With 300 resident pages of 4096 bytes the result is 1228800.
    std::uint64_t bytes = 0;
    if (!multiply(resident_pages, page_size, bytes))
        return 0;
    return bytes;
}

system_memory::system_memory()
{
    std::string text;
    if (read_file("/proc/meminfo", text)) {
        const meminfo_figures figures = parse_meminfo(text);
        total = figures.total;
        available = figures.available;
    }

    // sysconf returns -1 on failure, which the cast below would turn into a huge page size.
    const long page_size = sysconf(_SC_PAGESIZE);
    if (page_size > 0 && read_file("/proc/self/statm", text))
        resident = parse_statm_resident(text, static_cast<std::uint64_t>(page_size));
}

} // namespace olv
