#pragma once

// The calling thread's file-system access as an ordinary user's for a while,
// so that a folder without write permission takes no file even in a test
// run as root.
//
// While it lives, the calling thread loses root's override of the
// permission bits (CAP_DAC_OVERRIDE) and keeps its user and every other
// right. A folder whose mode has no write bit (0555) then refuses a new
// file, a rename and a removal in it, as it does for a user who is not
// root; reading and searching stay allowed everywhere (CAP_DAC_READ_SEARCH
// stays), so the test's folders under TMPDIR, the build tree and the
// programs the window starts (the image decoder) are reached as before,
// however private the checkout's folder and TMPDIR are.
//
// What a test prepares before it switches: only the mode of the folder
// that is to refuse the write, on a folder the test made (the owner's bits
// apply, and the test's user owns what it made). Nothing has to be opened
// to other users, located or started ahead. The mode is restored in the
// test's TearDown, so that the temporary folder can be removed.
//
// Only the calling thread is switched: work it hands to another thread is
// checked with full rights there, and a program it starts runs with the
// rights of root again. Run by a user who is not root, the switch does
// nothing (the mode alone refuses the write); where the thread's rights
// cannot be read or changed, neither.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sarvelle_test {

class scoped_file_system_user
{
public:
    // With owner_override_too, root's override of file ownership
    // (CAP_FOWNER) goes as well: a folder with the sticky bit then refuses
    // to remove a file unless the thread's user owns the file or the
    // folder, as it does for an ordinary user.
    explicit scoped_file_system_user(bool active, bool owner_override_too = false)
    {
        if (!active || ::geteuid() != 0 || !get(saved_)) {
            return;
        }
        rights ordinary = saved_;
        ordinary.data[CAP_TO_INDEX(CAP_DAC_OVERRIDE)].effective &= ~CAP_TO_MASK(CAP_DAC_OVERRIDE);
        if (owner_override_too) {
            ordinary.data[CAP_TO_INDEX(CAP_FOWNER)].effective &= ~CAP_TO_MASK(CAP_FOWNER);
        }
        active_ = set(ordinary);
    }
    ~scoped_file_system_user()
    {
        if (active_) {
            set(saved_);
        }
    }
    scoped_file_system_user(const scoped_file_system_user&) = delete;
    scoped_file_system_user& operator=(const scoped_file_system_user&) = delete;

    // True while the calling thread's override is dropped.
    bool active() const { return active_; }

private:
    // The calling thread's capability sets (the system call's own records:
    // the C library has no wrapper, and libcap is not needed for one bit).
    struct rights
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    };
    static bool get(rights& r) { return ::syscall(SYS_capget, &r.header, r.data) == 0; }
    static bool set(rights& r) { return ::syscall(SYS_capset, &r.header, r.data) == 0; }

    rights saved_;
    bool active_ = false;
};

} // namespace sarvelle_test
