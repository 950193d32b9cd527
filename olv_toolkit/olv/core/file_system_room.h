#pragma once

// How much a file system can still take, for telling a write that failed
// for lack of space from one that failed otherwise, where the writer does
// not say why (another program, a library that drops the system's error).

#include <QString>

#include <functional>

namespace olv {

// The bytes this process may still write on the file system that holds
// path (a file or a folder): the blocks free to an ordinary user, or all
// free blocks for root. -1 when it cannot be learned.
qint64 file_system_room(const QString& path);

// True when the file system that holds path is known to lack the room for
// a new file of bytes beside the ones there: its room is below those bytes
// rounded up to whole blocks, with one block more for the file's own
// bookkeeping.
bool file_system_lacks_room(const QString& path, qint64 bytes);

// True when this process's file-size limit (ulimit -f, which the programs
// it starts inherit) is below bytes: a file of that size cannot be written.
bool file_size_limit_below(qint64 bytes);

namespace detail {

// Replaces what file_system_room measures (for tests that cannot fill a
// file system of their own); an empty function restores the measurement.
void set_file_system_room_probe(std::function<qint64(const QString& path)> probe);

} // namespace detail

} // namespace olv
