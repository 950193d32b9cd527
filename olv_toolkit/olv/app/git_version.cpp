#include "olv/app/git_version.h"

#include <map>

namespace {

// Component name -> identifier, as the build recorded them.
const std::map<std::string, std::string>& recorded_components()
{
    static const std::map<std::string, std::string> components = {
#include "olv/app/git_version_ids.inc"
    };
    return components;
}

} // namespace

std::string git_version::version()
{
    const auto& components = recorded_components();
    const auto it = components.find("application");
    return it != components.end() ? it->second : std::string("unknown");
}
