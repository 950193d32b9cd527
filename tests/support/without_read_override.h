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

// For its lifetime the calling thread's real user is an ordinary one
// (nobody, 65534) where it was root: access(), which Qt's QFileInfo::exists
// asks and which checks with the real user (for a real root, with every
// permitted capability), then answers as it does for an ordinary user. The
// effective and saved users stay as they were, so no capability is lost
// and the destructor puts the real user back. Together with
// without_read_override the thread looks at files as an ordinary user does.
// A program started meanwhile would run with differing real and effective
// users (Perl turns taint checks on then): keep the scope to calls that
// start none.
class real_user_not_root
{
public:
    real_user_not_root()
    {
        uid_t effective = 0;
        uid_t saved = 0;
        if (::syscall(SYS_getresuid, &real_, &effective, &saved) != 0 || real_ != 0) {
            return;
        }
        // The raw call changes the calling thread only.
        changed_ = ::syscall(SYS_setresuid, static_cast<uid_t>(65534), static_cast<uid_t>(-1),
                       static_cast<uid_t>(-1)) == 0;
    }

    ~real_user_not_root()
    {
        if (changed_) {
            ::syscall(SYS_setresuid, real_, static_cast<uid_t>(-1), static_cast<uid_t>(-1));
        }
    }

    real_user_not_root(const real_user_not_root&) = delete;
    real_user_not_root& operator=(const real_user_not_root&) = delete;

    // Whether the thread's real user is not root now.
    bool lowered() const { return changed_ || real_ != 0; }

private:
    uid_t real_ = 0;
    bool changed_ = false;
};

} // namespace olv_test
