#pragma once

// Reading files as a user without root's override: the calling thread's
// effective capabilities lose CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH (which
// let root read a file of mode 000) for the guard's life, and get them back
// after. Tests run as root in CI; a thread of another user has neither.
// Header-only ("../../support/without_file_read_override.h").

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace olv_test {

class without_file_read_override
{
public:
    without_file_read_override()
    {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        if (::syscall(SYS_capget, &header_, saved_) != 0) {
            return;
        }
        __user_cap_data_struct lowered[2];
        std::memcpy(lowered, saved_, sizeof(lowered));
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        lowered_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~without_file_read_override()
    {
        if (lowered_) {
            ::syscall(SYS_capset, &header_, saved_);
        }
    }
    without_file_read_override(const without_file_read_override&) = delete;
    without_file_read_override& operator=(const without_file_read_override&) = delete;

    // Whether the thread reads as a user without the override now.
    bool lowered() const { return lowered_ || ::geteuid() != 0; }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool lowered_ = false;
};

} // namespace olv_test
