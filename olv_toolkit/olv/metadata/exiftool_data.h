#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

// Fixed tables of the metadata tag access, built at program start.
namespace olv::exiftool_data {

// Tag names that ExifTool reads but cannot write in any group (composite
// values, facts about the file, ExifTool's own and read-only format fields).
// Sorted bytewise; the views point into constant text.
extern const std::vector<std::string_view> forbidden_tags;

// File-name extensions (lower case, no dot) of the formats ExifTool can write.
extern const std::set<std::string> writable_file_extensions;

// The file-system dates that ExifTool reports for every file.
extern const std::vector<std::string> filesystem_tags;

} // namespace olv::exiftool_data
