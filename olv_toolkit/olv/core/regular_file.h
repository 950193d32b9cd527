#pragma once

// Outside files (photos, backgrounds, brush files, LUTs) are read only when
// they are regular files: opening a FIFO blocks until a writer appears, and a
// device such as /dev/zero never ends. The check runs before the open, and the
// open itself never blocks: the file is opened with O_NONBLOCK, checked again
// on the open descriptor (the name may have been replaced in between) and only
// then switched back to ordinary blocking reads.

#include <QFile>
#include <QString>

namespace olv {

// True when path names a regular file (following symbolic links) or a file
// inside Qt's resources. Nothing is opened.
bool is_regular_file(const QString& path);

// True when the system says nothing is at path (an empty path, a name that
// leads nowhere, a Qt resource that does not exist). A file that is there
// but cannot be looked at (a folder on its way without the right to search
// it) is not nothing: its reader tells why it cannot be read.
bool nothing_at(const QString& path);

// Opens file (its name is set to path) for reading when path names a regular
// file or a Qt resource, and returns true; false, with the file closed, for a
// path that does not exist, is no regular file or cannot be opened. With
// failure given, a false return stores there the system's reason (an errno
// value: ENOENT, EACCES, EISDIR for a directory, EINVAL for another file
// that is no regular one, ...).
bool open_regular_file(const QString& path, QFile& file, int* failure = nullptr);

} // namespace olv
