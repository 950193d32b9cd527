/*
 * Checks what a path names and opens it for reading only if it is a regular file. Qt resource
 * paths are unknown to the system and go through QFileInfo, the others through stat. Opening
 * checks the name, opens a descriptor, checks that again and then hands it to the QFile.
 */
#include "olv/core/regular_file.h"

#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace olv {

namespace {

bool is_resource(const QString& path)
{
    return path.startsWith(QLatin1Char(':')) || path.startsWith(QLatin1String("qrc:"));
}

} // namespace

bool is_regular_file(const QString& path)
{
    if (path.isEmpty()) {
        return false;
    }
    if (is_resource(path)) {
        return QFileInfo(path).isFile();
    }
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

bool nothing_at(const QString& path)
{
    if (path.isEmpty()) {
        return true;
    }
    if (is_resource(path)) {
        return !QFileInfo::exists(path);
    }
    struct stat info {};
    // ENOTDIR comes up when a leading part is a file, as in "/a/photo.png/x". Other errors, such
    // as EACCES, give false.
    return ::stat(QFile::encodeName(path).constData(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

namespace {

// The reason a path that is there is no regular file.
int not_regular_reason(mode_t mode)
{
    return S_ISDIR(mode) ? EISDIR : EINVAL;
}

// Always returns false, so a caller can store the reason and leave in one statement.
bool fail_with(int* failure, int reason)
{
    if (failure != nullptr) {
        *failure = reason;
    }
    return false;
}

} // namespace

bool open_regular_file(const QString& path, QFile& file, int* failure)
{
    // Closing first means that a failure leaves the file closed even if the caller passed it in
    // open.
    file.close();
    if (path.isEmpty()) {
        return fail_with(failure, ENOENT);
    }
    if (is_resource(path)) {
        if (!QFileInfo(path).isFile()) {
            return fail_with(failure, QFileInfo::exists(path) ? EISDIR : ENOENT);
        }
        file.setFileName(path);
        return file.open(QIODevice::ReadOnly) || fail_with(failure, EIO);
    }
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::stat(name.constData(), &info) != 0) {
        return fail_with(failure, errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return fail_with(failure, not_regular_reason(info.st_mode));
    }
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return fail_with(failure, errno);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // The reason is collected first because the descriptor must be closed on every failure, and
    // close may overwrite errno.
    int reason = 0;
    if (::fstat(fd, &info) != 0) {
        reason = errno;
    } else if (!S_ISREG(info.st_mode)) {
        reason = not_regular_reason(info.st_mode);
    } else if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        reason = errno;
    }
    if (reason != 0) {
        ::close(fd);
        return fail_with(failure, reason);
    }
    file.setFileName(path);
    // AutoCloseHandle makes file the owner of the descriptor once the open succeeds; until then it
    // has to be closed here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail_with(failure, EIO);
    }
    return true;
}

} // namespace olv
