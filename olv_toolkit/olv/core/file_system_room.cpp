#include "olv/core/file_system_room.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace olv {

namespace {

QMutex probe_mutex;
std::function<qint64(const QString&)> room_probe;

// The block size the room is counted in, for path's file system; 4096
// where it cannot be learned.
qint64 block_size(const QString& path)
{
    struct statvfs info;
    if (::statvfs(QFile::encodeName(path).constData(), &info) == 0 && info.f_frsize > 0) {
        return static_cast<qint64>(info.f_frsize);
    }
    return 4096;
}

} // namespace

qint64 file_system_room(const QString& path)
{
    {
        const QMutexLocker lock(&probe_mutex);
        if (room_probe) {
            return room_probe(path);
        }
    }
    struct statvfs info;
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0) {
        return -1;
    }
    // Root may use the blocks a file system keeps back for it.
    const auto blocks = ::geteuid() == 0 ? info.f_bfree : info.f_bavail;
    return static_cast<qint64>(blocks) * static_cast<qint64>(info.f_frsize);
}

bool file_system_lacks_room(const QString& path, qint64 bytes)
{
    const qint64 room = file_system_room(path);
    if (room < 0) {
        return false;
    }
    const qint64 block = block_size(path);
    const qint64 needed = (bytes + block - 1) / block * block + block;
    return room < needed;
}

bool file_size_limit_below(qint64 bytes)
{
    struct rlimit limit;
    return ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && bytes >= 0 &&
           static_cast<rlim_t>(bytes) > limit.rlim_cur;
}

namespace {

// Only the errors that tell a lack of room; any other (a folder that takes
// no file) says nothing about it.
int room_error(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG ? error : 0;
}

// A new file in folder that no other program sees: unnamed where the file
// system makes such files, else under a hidden name that is removed at once
// (the open file keeps its room until it is closed). -1 with errno set when
// the folder takes no new file.
int open_scratch_file(const QByteArray& folder)
{
    const int unnamed = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (unnamed >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
        return unnamed;
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray path = folder + "/.room-check-" +
                                QByteArray::number(QRandomGenerator::global()->generate(), 36);
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::unlink(path.constData());
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

} // namespace

int new_file_write_error(const QString& folder, qint64 bytes)
{
    if (bytes <= 0) {
        return 0;
    }
    if (file_size_limit_below(bytes)) {
        return EFBIG;
    }
    const int fd = open_scratch_file(QFile::encodeName(folder));
    if (fd < 0) {
        return room_error(errno);
    }
    // posix_fallocate gives its error as its result. On a file system
    // without allocation (NFS before 4.2, FUSE) it writes the blocks itself,
    // into the page cache, and the server or the quota refuses them only as
    // they are written back: at fsync, or at the close that flushes them.
    int error = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes));
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    return room_error(error);
}

namespace detail {

void set_file_system_room_probe(std::function<qint64(const QString& path)> probe)
{
    const QMutexLocker lock(&probe_mutex);
    room_probe = std::move(probe);
}

} // namespace detail

} // namespace olv
