#pragma once

// A cap on the size of the files this process writes, for tests of code that
// must not copy without an end: a write beyond the cap fails (EFBIG; the
// signal it would raise is ignored meanwhile) instead of filling the disk,
// so a failing test still ends. The previous limit and signal handling come
// back with the cap's end.

#include <algorithm>
#include <csignal>

#include <sys/resource.h>

namespace olv_test {

class file_size_cap
{
public:
    explicit file_size_cap(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit capped = old_;
        capped.rlim_cur = std::min<rlim_t>(bytes, old_.rlim_max);
        ::setrlimit(RLIMIT_FSIZE, &capped);
    }
    ~file_size_cap()
    {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    file_size_cap(const file_size_cap&) = delete;
    file_size_cap& operator=(const file_size_cap&) = delete;

private:
    rlimit old_{};
    void (*old_handler_)(int) = SIG_DFL;
};

} // namespace olv_test
