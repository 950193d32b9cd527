#pragma once

// Where a test asks the window to write a brush file, for the tests of what
// a failed write tells: a folder that takes it, a folder without write
// permission (see file_system_user.h for a run as root), a FIFO or a folder
// in the file's place, and a cap on the size of written files that stands in for a
// full disk (see ../../../support/file_size_cap.h).

#include <ostream>

namespace sarvelle_test {

enum class brush_place
{
    writable,
    unwritable_folder,
    fifo,
    full_disk,
    folder,
};

struct brush_place_case
{
    const char* name;
    brush_place place;
    // A word of the reason the user is given; null where nothing fails.
    const char* reason;
    // The folder stands in the way: the person is advised to make it
    // writable (and only then).
    bool folder_is_cause;
};

inline void PrintTo(const brush_place_case& c, std::ostream* out)
{
    *out << c.name;
}

inline const brush_place_case brush_place_cases[] = {
    {"writable", brush_place::writable, nullptr, false},
    {"unwritable_folder", brush_place::unwritable_folder, "Permission denied", true},
    {"fifo", brush_place::fifo, "not a regular file", false},
    {"full_disk", brush_place::full_disk, "too large", false},
    {"folder", brush_place::folder, "it is a folder, not a regular file", false},
};

} // namespace sarvelle_test
