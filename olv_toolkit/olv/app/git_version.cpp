/*
 * Serves the build's component identifiers from one constant table, as a single value, a copied
 * map or sorted text.
 */
#include "olv/app/git_version.h"

#include <algorithm>

// Built during static initialisation, so static initialisers in other source files must not rely
// on it being filled.
const std::map<std::string, std::string> git_version::component_table = {
#include "olv/app/git_version_ids.inc"
};

std::string git_version::version()
{
    const auto it = component_table.find("application");
    return it != component_table.end() ? it->second : std::string("unknown");
}

std::map<std::string, std::string> git_version::versions()
{
    return component_table;
}

std::string git_version::versions_formatted()
{
    return format_versions({component_table.begin(), component_table.end()});
}

// Sorts its own copy of the list; two entries with the same name keep their given order.
std::string git_version::format_versions(std::vector<std::pair<std::string, std::string>> components)
{
    // std::string compares its characters as unsigned bytes.
    std::stable_sort(components.begin(), components.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string text;
    for (const auto& [name, identifier] : components) {
        text += "Component: " + name + "\tVersion: " + identifier + "\n";
    }
    return text;
}
