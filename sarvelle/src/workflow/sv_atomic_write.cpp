#include "workflow/sv_atomic_write.h"

#include "workflow/sv_output_targets.h"

#include "olv/core/out_of_memory.h"
#include "olv/core/regular_file.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QSet>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <new>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The system error of the calling thread's last failed write (0: none).
thread_local int last_write_error = 0;
// The folder that write reached (where its staged file went); empty when it
// reached none, and after a success.
thread_local QString last_write_folder;

// Writes refused on purpose (sv_refuse_atomic_writes).
struct refused_writes
{
    QString ending;
    int count = 0;
    int error = 0;
};
refused_writes& refusals()
{
    static refused_writes armed;
    return armed;
}

// The random part of a staged name: a 32-bit number in lower-case base 36,
// always this many digits (zeros in front), so that the sweep can tell the
// program's names from a user's look-alike.
constexpr int staged_random_length = 7;

// Creates a new, empty hidden file beside destination; its path, or a null
// text when the folder takes no new file (last_write_error says why).
QString reserve_staged_file(const QString& destination)
{
    const QFileInfo info(destination);
    const QString folder = info.absolutePath();
    const QString suffix = info.suffix();
    for (int attempt = 0; attempt < 16; ++attempt) {
        QString name = QLatin1Char('.') + info.fileName() + QStringLiteral(".tmp-") +
                       QString::number(QRandomGenerator::global()->generate(), 36)
                           .rightJustified(staged_random_length, QLatin1Char('0'));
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
            last_write_error = errno;
            return QString();
        }
    }
    last_write_error = EEXIST;
    return QString();
}

// Whether text is a random part the program's writers make: seven
// lower-case base-36 digits of a 32-bit number. Earlier versions wrote the
// number without leading zeros; of their names, those of seven digits are
// taken as they are, and those of six digits (about half of them) when they
// mix digits and letters, as random parts nearly always do and words and
// dates do not. Their shorter names (1.4 % of the numbers) are left, as are
// six digits or six letters: a user's ".a.png.tmp-photos.png" is kept.
bool is_staged_random_part(const QString& text)
{
    bool digit = false;
    bool letter = false;
    for (const QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            digit = true;
        } else if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) {
            letter = true;
        } else {
            return false;
        }
    }
    if (text.size() == staged_random_length) {
        bool ok = false;
        const qulonglong value = text.toULongLong(&ok, 36);
        return ok && value <= 0xFFFFFFFFull;
    }
    return text.size() == staged_random_length - 1 && text.front() != QLatin1Char('0') && digit && letter;
}

// The extensions of the files the program writes (without the dot): the
// brush file's and every output format's.
bool is_own_target_extension(const QString& suffix)
{
    static const QStringList extensions = [] {
        sv_output_formats every;
        every.png = every.tiff = every.jpeg = every.bmp = true;
        QStringList list{QStringLiteral("brush")};
        for (const sv_output_target& target : sv_output_targets(QString(), every)) {
            list << target.extension.mid(1);
        }
        return list;
    }();
    return extensions.contains(suffix);
}

// Sweeps a folder's old staged files the first time this run writes there.
void sweep_once(const QString& folder)
{
    static QMutex mutex;
    static QSet<QString> swept;
    {
        const QMutexLocker lock(&mutex);
        if (swept.contains(folder)) {
            return;
        }
        swept.insert(folder);
    }
    sv_sweep_staged_files(folder);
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

bool sv_copy_file_into(const QString& source, const QString& staged)
{
    QFile in;
    if (!olv::open_regular_file(source, in)) {
        return false;
    }
    QFile out(staged);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    // The size of the open file (fstat); whatever is added later is not
    // this copy's.
    qint64 remaining = in.size();
    char buffer[1 << 16];
    while (remaining > 0) {
        const qint64 n = in.read(buffer, std::min<qint64>(remaining, static_cast<qint64>(sizeof buffer)));
        if (n <= 0) {
            // Shorter than it was when it was opened: no complete copy.
            return false;
        }
        if (out.write(buffer, n) != n) {
            return false;
        }
        remaining -= n;
    }
    return out.flush();
}

bool sv_is_staged_name(const QString& file_name)
{
    QString name = file_name;
    if (name.endsWith(QLatin1String("_original"))) {
        name.chop(9);
    }
    if (!name.startsWith(QLatin1Char('.'))) {
        return false;
    }
    // The target's own name may hold ".tmp-" too: every place is tried.
    const QLatin1String marker(".tmp-");
    for (int at = name.indexOf(marker, 2); at >= 0; at = name.indexOf(marker, at + 1)) {
        const QString target = name.mid(1, at - 1);
        const QString rest = name.mid(at + marker.size());
        const QString suffix = QFileInfo(target).suffix();
        const QString ending = QLatin1Char('.') + suffix;
        if (!is_own_target_extension(suffix) || !rest.endsWith(ending)) {
            continue;
        }
        QString random = rest;
        random.chop(ending.size());
        if (is_staged_random_part(random)) {
            return true;
        }
    }
    return false;
}

int sv_sweep_staged_files(const QString& folder, qint64 max_age_seconds)
{
    const QDir dir(folder);
    const QStringList candidates = dir.entryList(QStringList{QStringLiteral(".*.tmp-*")},
        QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    int removed = 0;
    for (const QString& name : candidates) {
        if (!sv_is_staged_name(name)) {
            continue;
        }
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        struct stat info;
        if (::lstat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode) ||
            now - static_cast<qint64>(info.st_mtime) <= max_age_seconds) {
            continue;
        }
        if (::unlink(path.constData()) == 0) {
            ++removed;
            qDebug("Removed %s, left behind by a write that did not finish.", path.constData());
        }
    }
    return removed;
}

namespace {

// A step runs other code (an image library, the tag writer), which leaves
// in errno whatever its last call set, failing or not: only the errors a
// write into the staged file itself fails with are taken as the reason.
int step_error(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EIO:
    case EROFS:
    case EACCES:
    case EPERM:
    case ENOMEM:
        return error;
    default:
        return 0;
    }
}

} // namespace

int sv_refuse_atomic_writes(const QString& ending, int count, int error)
{
    refused_writes& refused = refusals();
    const int untaken = refused.count;
    refused.ending = ending;
    refused.count = count > 0 ? count : 0;
    refused.error = error;
    return untaken;
}

QString sv_atomic_write_failure()
{
    return last_write_error != 0 ? qt_error_string(last_write_error) : QString();
}

int sv_atomic_write_error()
{
    return last_write_error;
}

QString sv_atomic_write_folder()
{
    return last_write_folder;
}

bool sv_atomic_write(const QString& target, const sv_write_step& write_pixels, const sv_write_step& write_metadata,
    sv_metadata_failure on_metadata_failure, const std::function<bool()>& still_wanted)
{
    last_write_error = 0;
    last_write_folder.clear();
    const auto wanted = [&still_wanted] { return !still_wanted || still_wanted(); };
    if (target.isEmpty() || !write_pixels || !wanted()) {
        return false;
    }
    const QString destination = olv::detail::replaced_file(target);
    last_write_folder = QFileInfo(destination).absolutePath();
    sweep_once(last_write_folder);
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

    // A step that memory cannot serve (a writer's or the tag step's block,
    // a thread of its passes that could not start) fails like a step the
    // disk refused: the staged file goes.
    const auto run_step = [](const sv_write_step& step, const QString& path, int& error) {
        errno = 0;
        try {
            const bool done = step(path);
            error = done ? 0 : step_error(errno);
            return done;
        } catch (...) {
            if (!olv::is_memory_exception(std::current_exception())) {
                throw;
            }
            error = ENOMEM;
            return false;
        }
    };
    int step_failure = 0;
    refused_writes& refused = refusals();
    if (refused.count > 0 && destination.endsWith(refused.ending)) {
        --refused.count;
        last_write_error = refused.error;
        return discard();
    }
    if (!run_step(write_pixels, staged, step_failure)) {
        last_write_error = step_failure;
        return discard();
    }
    if (write_metadata && !run_step(write_metadata, staged, step_failure)) {
        const int error = step_failure;
        const bool at_a_limit = error == ENOSPC || error == EDQUOT || error == EFBIG || error == ENOMEM;
        if (on_metadata_failure == sv_metadata_failure::aborts ||
            (on_metadata_failure == sv_metadata_failure::aborts_at_a_limit && at_a_limit)) {
            last_write_error = error;
            return discard();
        }
        if (error != 0) {
            qWarning("The metadata of \"%s\" could not be written (%s); the file is saved without it.",
                qUtf8Printable(target), qUtf8Printable(qt_error_string(error)));
        } else {
            qWarning("The metadata of \"%s\" could not be written; the file is saved without it.",
                qUtf8Printable(target));
        }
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
        last_write_error = errno;
        return discard();
    }
    olv::detail::sync_folder(last_write_folder);
    last_write_folder.clear();
    return true;
}
