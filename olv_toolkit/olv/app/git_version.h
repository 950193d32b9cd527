#pragma once

#include <string>

// The exact source state of the build: the short commit identifier of each
// component's source, recorded by the build (olv_toolkit/git_version.cmake)
// as "<7 hex digits>", with "-dirty" when the work tree had changes, or
// "unknown" when the build did not come from a git checkout. Fixed when the
// program is built; every function may be called from any thread.
class git_version
{
public:
    git_version() = delete;

    // The identifier of the "application" component.
    static std::string version();
};
