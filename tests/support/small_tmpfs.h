#pragma once

// A small file system of its own for tests of writes that run out of space:
// a tmpfs of the given size mounted on an empty folder for as long as the
// object lives, where this process may mount one (root with the right to
// mount; a CI runner may have neither), and unmounted at its end whatever
// the test did. Its room can then be filled up to the byte.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cerrno>

#include <sys/mount.h>
#include <sys/statvfs.h>

namespace olv_test {

class small_tmpfs
{
public:
    small_tmpfs(const QString& folder, qint64 bytes) : folder_(QFile::encodeName(folder))
    {
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
        mounted_ = ::mount("tmpfs", folder_.constData(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                       options.constData()) == 0;
        error_ = mounted_ ? 0 : errno;
    }
    ~small_tmpfs()
    {
        if (mounted_) {
            ::umount2(folder_.constData(), MNT_DETACH);
        }
    }
    small_tmpfs(const small_tmpfs&) = delete;
    small_tmpfs& operator=(const small_tmpfs&) = delete;

    bool mounted() const { return mounted_; }
    // Why the mount failed (EPERM without the right to mount).
    int error() const { return error_; }

    // The bytes still free.
    qint64 room() const
    {
        struct statvfs info;
        if (::statvfs(folder_.constData(), &info) != 0) {
            return -1;
        }
        return static_cast<qint64>(info.f_bfree) * static_cast<qint64>(info.f_frsize);
    }

    // Writes a file of zeros at path that leaves keep bytes (whole pages)
    // free; true when the room is then exactly that.
    bool fill_leaving(const QString& path, qint64 keep) const
    {
        const qint64 filler = room() - keep;
        if (filler < 0) {
            return false;
        }
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            return false;
        }
        const QByteArray zeros(4096, '\0');
        for (qint64 written = 0; written < filler;) {
            const qint64 n = std::min<qint64>(zeros.size(), filler - written);
            if (file.write(zeros.constData(), n) != n) {
                return false;
            }
            written += n;
        }
        file.close();
        return room() == keep;
    }

private:
    QByteArray folder_;
    bool mounted_ = false;
    int error_ = 0;
};

} // namespace olv_test
