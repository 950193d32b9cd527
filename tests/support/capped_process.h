#pragma once
// A child process under a limit of its session, set in the child alone
// between its fork and exec, with SIGXFSZ at its default (ending the
// process): the file-size limit as a soft limit, the address-space limit as
// `ulimit -v` sets it, soft and hard. Header-only
// ("../../support/capped_process.h").

#include <QProcess>

#include <csignal>

#include <sys/resource.h>

namespace olv_test {

class capped_process : public QProcess
{
public:
    capped_process(int resource, rlim_t bytes) : resource_(resource), cap_(bytes) {}

protected:
    void setupChildProcess() override
    {
        struct sigaction by_default {};
        by_default.sa_handler = SIG_DFL;
        sigemptyset(&by_default.sa_mask);
        ::sigaction(SIGXFSZ, &by_default, nullptr);
        rlimit limit{};
        ::getrlimit(resource_, &limit);
        limit.rlim_cur = cap_ < limit.rlim_max ? cap_ : limit.rlim_max;
        if (resource_ == RLIMIT_AS) {
            limit.rlim_max = limit.rlim_cur;
        }
        ::setrlimit(resource_, &limit);
    }

private:
    const int resource_;
    const rlim_t cap_;
};

} // namespace olv_test
