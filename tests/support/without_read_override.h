#pragma once
// Lets a test see a file without read permission the way an ordinary user
// does, also when the tests run as root (as CI does): for its lifetime the
// calling thread's effective capabilities lack CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH, which let root read every file. They stay permitted,
// so the destructor puts them back. Only the calling thread changes (the
// window reads its tables, brush files and dialogs on the GUI thread).
// Header-only ("../../support/without_read_override.h").

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QFile>
#include <QString>

namespace olv_test {

class without_read_override
{
public:
    without_read_override()
    {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        if (::syscall(SYS_capget, &header_, data_) != 0) {
            return;
        }
        saved_[0] = data_[0];
        saved_[1] = data_[1];
        const __u32 dropped = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
        data_[0].effective &= ~dropped;
        changed_ = ::syscall(SYS_capset, &header_, data_) == 0;
    }

    ~without_read_override()
    {
        if (changed_) {
            ::syscall(SYS_capset, &header_, saved_);
        }
    }

    without_read_override(const without_read_override&) = delete;
    without_read_override& operator=(const without_read_override&) = delete;

    // Whether the thread reads as a user without the override now.
    bool lowered() const { return changed_ || ::geteuid() != 0; }

    // Whether the file at path cannot be opened for reading now, as it
    // should for a test of an unreadable file to mean anything.
    static bool cannot_read(const QString& path)
    {
        QFile file(path);
        return !file.open(QIODevice::ReadOnly);
    }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct data_[2]{};
    __user_cap_data_struct saved_[2]{};
    bool changed_ = false;
};

} // namespace olv_test
