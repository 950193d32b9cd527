#include "workflow/sv_atomic_write.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtGlobal>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creates a new, empty hidden file beside destination; its path, or a null
// text when the folder takes no new file.
QString reserve_staged_file(const QString& destination)
{
    const QFileInfo info(destination);
    const QString folder = info.absolutePath();
    const QString suffix = info.suffix();
    for (int attempt = 0; attempt < 16; ++attempt) {
        QString name = QLatin1Char('.') + info.fileName() + QStringLiteral(".tmp-") +
                       QString::number(QRandomGenerator::global()->generate(), 36);
        if (!suffix.isEmpty()) {
            name += QLatin1Char('.') + suffix;
        }
        const QString staged = folder + QLatin1Char('/') + name;
        const int fd = ::open(QFile::encodeName(staged).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return staged;
        }
        if (errno != EEXIST) {
            return QString();
        }
    }
    return QString();
}

// The staged bytes reach the disk before the name does.
bool sync_file(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced;
}

} // namespace

bool sv_atomic_write(const QString& target, const sv_write_step& write_pixels, const sv_write_step& write_metadata,
    sv_metadata_failure on_metadata_failure, const std::function<bool()>& still_wanted)
{
    const auto wanted = [&still_wanted] { return !still_wanted || still_wanted(); };
    if (target.isEmpty() || !write_pixels || !wanted()) {
        return false;
    }
    const QString destination = olv::detail::replaced_file(target);
    const QString staged = reserve_staged_file(destination);
    if (staged.isNull()) {
        return false;
    }
    const QByteArray staged_name = QFile::encodeName(staged);
    const QString backup = staged + QStringLiteral("_original");
    const auto discard = [&] {
        ::unlink(staged_name.constData());
        // The staged name is new, so a backup of it is this write's own.
        QFile::remove(backup);
        return false;
    };

    if (!write_pixels(staged)) {
        return discard();
    }
    if (write_metadata && !write_metadata(staged)) {
        if (on_metadata_failure == sv_metadata_failure::aborts) {
            return discard();
        }
        qWarning("The metadata of \"%s\" could not be written; the file is saved without it.",
            qUtf8Printable(target));
    }
    QFile::remove(backup);
    if (!wanted()) {
        return discard();
    }

    const QByteArray destination_name = QFile::encodeName(destination);
    struct stat existing;
    if (::stat(destination_name.constData(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        ::chmod(staged_name.constData(), existing.st_mode & 07777);
    }
    if (!sync_file(staged_name) || ::rename(staged_name.constData(), destination_name.constData()) != 0) {
        return discard();
    }
    olv::detail::sync_folder(QFileInfo(destination).absolutePath());
    return true;
}
