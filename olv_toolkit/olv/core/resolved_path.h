#pragma once

// A path as the system resolves it when a file is opened or created there.
// The system follows each symbolic link before it reads the ".." after it:
// "/p/link/../a.brush", with link pointing to "/elsewhere/sub", names
// "/elsewhere/a.brush", not "/p/a.brush" as cleaning the text would make it.

#include <QString>

namespace olv {

// The canonical form (every link followed, "." and ".." taken the system's
// way) of the longest leading part of path that exists, followed by the rest
// of path as written, without empty and "." parts (a ".." there is kept: it
// follows a part that does not exist, so nothing can be opened through it).
// A relative path is taken from the current folder. For an existing file its
// canonical path; for a new file in an existing folder that folder's
// canonical path and the name. A symbolic link whose target does not exist
// stays a name in its folder: a file written there replaces the link. Empty
// for an empty path.
QString resolved_file_path(const QString& path);

} // namespace olv
