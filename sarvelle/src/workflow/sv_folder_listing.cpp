#include "workflow/sv_folder_listing.h"

#include "olv/image/image_load.h"
#include "window/sv_mainwindow.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <dirent.h>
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

// The names in the folder, as the drive has them, that a listing would
// show were they decodable: not hidden, matching the image patterns, but
// changed by decoding and encoding again. Read with the folder's own
// entries (no stat), so it costs one pass over the folder.
QStringList undecodable_image_names(const QString& folder)
{
    QStringList names;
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
        if (QFile::encodeName(decoded) != raw && QDir::match(supported_image_filters(), decoded)) {
            names.append(decoded);
        }
    }
    ::closedir(dir);
    names.sort();
    return names;
}

} // namespace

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
    const QStringList left_out = undecodable_image_names(folder);
    static QMutex warned_lock;
    static std::map<QString, int> warned;
    QMutexLocker lock(&warned_lock);
    int& last = warned[QDir::cleanPath(folder)];
    if (!left_out.isEmpty() && left_out.size() != last) {
        qWarning().noquote() << QStringLiteral("%1 file(s) in \"%2\" left out: their names are not valid UTF-8 "
                                               "and cannot be opened (first: \"%3\")")
                                    .arg(left_out.size())
                                    .arg(QDir::toNativeSeparators(folder), left_out.first());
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
