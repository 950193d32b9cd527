#pragma once

#include <cstdint>
#include <string>

namespace olv {

// A snapshot of the machine's and the process's memory figures, taken at
// construction. Each figure is a byte count and stays 0 when its source
// cannot be read or parsed; all three 0 means "no figures".
class system_memory
{
public:
    std::uint64_t total = 0;     // physical memory of the machine
    std::uint64_t available = 0; // physical memory still available, like free memory
    std::uint64_t resident = 0;  // resident memory of this process

    // Reads /proc/meminfo and /proc/self/statm.
    system_memory();

    // The figures of a /proc/meminfo text, in bytes: total is MemTotal,
    // available is MemAvailable, or MemFree + Buffers + Cached on kernels
    // that have no MemAvailable line. A figure whose entries are missing or
    // malformed ("<number> kB" expected) stays 0; a malformed MemAvailable
    // line gives 0, not the estimate.
    struct meminfo_figures
    {
        std::uint64_t total = 0;
        std::uint64_t available = 0;
    };
    static meminfo_figures parse_meminfo(const std::string& text);

    // The resident size of a /proc/<pid>/statm text (its second field, in
    // pages) in bytes; 0 when the text is malformed or page_size is 0.
    static std::uint64_t parse_statm_resident(const std::string& text, std::uint64_t page_size);
};

} // namespace olv
