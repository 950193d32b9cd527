#include "olv/core/file_system_room.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <utility>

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

namespace detail {

void set_file_system_room_probe(std::function<qint64(const QString& path)> probe)
{
    const QMutexLocker lock(&probe_mutex);
    room_probe = std::move(probe);
}

} // namespace detail

} // namespace olv
