#include "workflow/sv_folder_listing.h"

#include "olv/image/image_load.h"
#include "window/sv_mainwindow.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>

const QStringList& supported_image_filters()
{
    return olv::freeimage_file_extensions::filter_normal();
}

void setup_qdir_filters(QDir& dir)
{
    dir.setFilter(QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    dir.setSorting(QDir::Name);
    dir.setNameFilters(supported_image_filters());
}

void sv_filter_out_brush(QFileInfoList& entries)
{
    QFileInfoList kept;
    kept.reserve(entries.size());
    for (const QFileInfo& entry : entries) {
        if (entry.suffix().toLower() != QLatin1String("brush")) {
            kept.append(entry);
        }
    }
    entries.swap(kept);
}

void MainWindow::filter_out_brush(QFileInfoList& entries)
{
    sv_filter_out_brush(entries);
}

namespace {

// Whether the entry's name maps back to the bytes on the drive. Invalid
// bytes decode to U+FFFD, which encodes to other bytes; only such names
// need the look-up.
bool name_round_trips(const QFileInfo& entry)
{
    if (!entry.fileName().contains(QChar::ReplacementCharacter)) {
        return true;
    }
    struct stat status {};
    return ::lstat(QFile::encodeName(entry.absoluteFilePath()).constData(), &status) == 0;
}

// Whether the entry of the open folder dir is a regular file, not a link.
bool is_regular_entry(DIR* dir, const dirent& entry)
{
    if (entry.d_type != DT_UNKNOWN) {
        return entry.d_type == DT_REG;
    }
    struct stat status {};
    return ::fstatat(::dirfd(dir), entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode);
}

// The length of the UTF-8 sequence that the byte lead begins (1 for ASCII),
// 0 for a byte that begins none.
int utf8_sequence_length(unsigned char lead)
{
    if (lead < 0x80) {
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        return 2;
    }
    if ((lead & 0xF0) == 0xE0) {
        return 3;
    }
    if ((lead & 0xF8) == 0xF0) {
        return 4;
    }
    return 0;
}

} // namespace

QList<QByteArray> sv_unnamable_images(const QString& folder)
{
    QList<QByteArray> names;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray raw(entry->d_name);
        if (raw.startsWith('.')) {
            continue;
        }
        const QString decoded = QFile::decodeName(raw);
        if (QFile::encodeName(decoded) != raw && QDir::match(supported_image_filters(), decoded) &&
            is_regular_entry(dir, *entry)) {
            names.append(raw);
        }
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

QString sv_escaped_name(const QByteArray& raw)
{
    QString text;
    int at = 0;
    while (at < raw.size()) {
        const auto lead = static_cast<unsigned char>(raw.at(at));
        const int length = utf8_sequence_length(lead);
        if (length > 1 && at + length <= raw.size()) {
            // Overlong forms, surrogates and cut sequences decode to U+FFFD,
            // which does not give the same bytes back.
            const QByteArray sequence = raw.mid(at, length);
            const QString decoded = QString::fromUtf8(sequence);
            if (decoded.toUtf8() == sequence) {
                text += decoded;
                at += length;
                continue;
            }
        }
        if (lead == '\\') {
            text += QLatin1String("\\\\");
        } else if (lead >= 0x20 && lead < 0x7F) {
            text += QLatin1Char(static_cast<char>(lead));
        } else {
            text += QLatin1String("\\x") + QString::number(lead, 16).toUpper().rightJustified(2, QLatin1Char('0'));
        }
        ++at;
    }
    return text;
}

void sv_drop_undecodable_names(QFileInfoList& entries, const QString& folder)
{
    // Qt's own listing leaves such names out already; one that it would
    // list lossily is dropped here.
    QFileInfoList kept;
    kept.reserve(entries.size());
    for (const QFileInfo& entry : entries) {
        if (name_round_trips(entry)) {
            kept.append(entry);
        }
    }
    if (kept.size() != entries.size()) {
        entries.swap(kept);
    }

    // Listings are repeated (stepping, the watched folder): the warning is
    // given again only when the count changes.
    const QList<QByteArray> left_out = sv_unnamable_images(folder);
    static QMutex warned_lock;
    static std::map<QString, int> warned;
    QMutexLocker lock(&warned_lock);
    int& last = warned[QDir::cleanPath(folder)];
    if (!left_out.isEmpty() && left_out.size() != last) {
        qWarning().noquote() << QStringLiteral("%1 file(s) in \"%2\" left out: their names are not valid UTF-8 "
                                               "and cannot be opened (first: \"%3\")")
                                    .arg(left_out.size())
                                    .arg(QDir::toNativeSeparators(folder), sv_escaped_name(left_out.first()));
    }
    last = static_cast<int>(left_out.size());
}

QStringList sv_list_images(const QString& folder, bool drop_brush)
{
    QStringList paths;
    if (folder.isEmpty()) {
        return paths;
    }
    QDir dir(folder);
    setup_qdir_filters(dir);
    QFileInfoList entries = dir.entryInfoList();
    sv_drop_undecodable_names(entries, folder);
    if (drop_brush) {
        sv_filter_out_brush(entries);
    }
    paths.reserve(entries.size());
    for (const QFileInfo& entry : entries) {
        paths.append(entry.filePath());
    }
    return paths;
}

bool sv_is_hidden_tail(const QString& path, int from)
{
    return path.midRef(qMax(0, from)).contains(QLatin1String("/."));
}

QString sv_step_neighbour(const std::set<QString>& files, const QString& current, bool previous)
{
    if (files.empty()) {
        return QString();
    }
    const auto at = files.find(current);
    if (at == files.end()) {
        return previous ? *files.rbegin() : *files.begin();
    }
    if (previous) {
        return at == files.begin() ? *files.rbegin() : *std::prev(at);
    }
    const auto next = std::next(at);
    return next == files.end() ? *files.begin() : *next;
}
