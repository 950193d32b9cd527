#pragma once

// Allocation failures are provoked in a child process (a death test) whose
// address space is limited to what it has mapped plus some headroom.

#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

namespace toolkit_test {

// Bytes of address space the process has mapped now (/proc/self/statm);
// 0 when that cannot be read.
inline std::size_t address_space_in_use()
{
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (file != nullptr) {
        if (std::fscanf(file, "%lu", &pages) != 1) {
            pages = 0;
        }
        std::fclose(file);
    }
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Limits the address space to what is mapped now plus `headroom` bytes;
// false when the limit cannot be set.
inline bool limit_address_space(std::size_t headroom)
{
    rlimit limit{};
    limit.rlim_cur = address_space_in_use() + headroom;
    limit.rlim_max = RLIM_INFINITY;
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

// Lifts the limit again; false when that fails.
inline bool lift_address_space_limit()
{
    rlimit limit{};
    limit.rlim_cur = RLIM_INFINITY;
    limit.rlim_max = RLIM_INFINITY;
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

} // namespace toolkit_test
