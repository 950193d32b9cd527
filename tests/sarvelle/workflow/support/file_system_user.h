#pragma once

// The calling thread's file-system user and group for a while (root's access
// checks then apply as to that user): a folder without write permission
// takes no file even in a test run as root.

#include <sys/fsuid.h>
#include <unistd.h>

namespace sarvelle_test {

class scoped_file_system_user
{
public:
    explicit scoped_file_system_user(bool active)
        : active_(active && ::geteuid() == 0)
    {
        if (active_) {
            ::setfsgid(65534);
            ::setfsuid(65534);
        }
    }
    ~scoped_file_system_user()
    {
        if (active_) {
            ::setfsuid(0);
            ::setfsgid(0);
        }
    }

private:
    bool active_;
};

} // namespace sarvelle_test
