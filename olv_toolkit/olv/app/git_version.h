#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

// The exact source state of the build: the short commit identifier of each
// component's source, recorded by the build (olv_toolkit/git_version.cmake)
// as "<7 hex digits>", with "-dirty" when the work tree had changes, or
// "unknown" when the build did not come from a git checkout. Fixed when the
// program is built; every function may be called from any thread.
class git_version
{
public:
    git_version() = delete;

    // Component name -> identifier: "application", "olv_infrastructure" and
    // "olv_toolkit", all three recorded from this one repository. Filled by
    // static initialisation and never changed.
    static const std::map<std::string, std::string> component_table;

    // The identifier of the "application" component.
    static std::string version();

    // A copy of the component table.
    static std::map<std::string, std::string> versions();

    // The component table as text, one line per component in the byte order
    // of the names: "Component: <name>\tVersion: <identifier>\n".
    static std::string versions_formatted();

    // The same text for any list of components, in whatever order it comes.
    static std::string format_versions(std::vector<std::pair<std::string, std::string>> components);
};
