#pragma once

// One answer to "is this the same file?", whichever spelling of its path:
// "/p/./shoot/a.jpg", "/p/shoot//a.jpg" and a path through a symbolic link
// to the folder all name one file. A path is taken as the system takes it
// when it opens or creates the file: a symbolic link is followed before the
// ".." after it, so "/p/link/../a.brush" with link pointing to
// "/elsewhere/sub" is "/elsewhere/a.brush", whether it exists or not.

#include <QString>

// The canonical path of an existing file or folder; for a path that does not
// exist (yet), its folder's canonical form and its name, or, when the folder
// does not exist either, the canonical form of the part that does and the
// rest as written (olv::resolved_file_path). Empty for an empty path.
QString sv_file_identity(const QString& path);

// The identity of a folder, with one "/" at its end; empty for an empty path.
QString sv_folder_identity(const QString& folder);

// Both paths name the same file (false when either is empty).
bool sv_same_file(const QString& a, const QString& b);
