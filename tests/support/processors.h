#pragma once

#include <sched.h>

#include <thread>

namespace olv_test {

// The processors this process may run on (its affinity mask: fewer than the
// machine's under taskset or a container's cpuset); at least 1.
inline int allowed_processors()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0 && CPU_COUNT(&allowed) >= 1) {
        return CPU_COUNT(&allowed);
    }
    const int hardware = static_cast<int>(std::thread::hardware_concurrency());
    return hardware < 1 ? 1 : hardware;
}

} // namespace olv_test
