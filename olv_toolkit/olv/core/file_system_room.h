#pragma once

// How much a file system can still take, for telling a write that failed
// for lack of space from one that failed otherwise, where the writer does
// not say why (another program, a library that drops the system's error).
// The system's own error (new_file_write_error) is the surer answer: a
// user's disk quota, for one, shows in no free-block count.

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

// The system's own error for a new file of bytes in folder, learned by
// making one: a file without a name (or, where the file system has no such
// files, under a hidden name removed as soon as it is made) is given room
// for that many bytes, written back (fsync) and closed. The error of any
// of these steps counts: a file system that cannot allocate ahead (NFS
// before 4.2, FUSE) refuses the blocks only as they are written back.
// ENOSPC where the file system is full, EDQUOT where the user's disk quota
// has no room for it, EFBIG where it would pass this process's file-size
// limit (learned from the limit, so no SIGXFSZ is raised); 0 where it fits,
// and where the folder takes no file for another reason.
int new_file_write_error(const QString& folder, qint64 bytes);

namespace detail {

// Replaces what file_system_room measures (for tests that cannot fill a
// file system of their own); an empty function restores the measurement.
void set_file_system_room_probe(std::function<qint64(const QString& path)> probe);

} // namespace detail

} // namespace olv
