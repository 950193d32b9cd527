#include "workflow/sv_folder_listing.h"

#include "olv/image/image_load.h"
#include "window/sv_mainwindow.h"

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

QStringList sv_list_images(const QString& folder, bool drop_brush)
{
    QStringList paths;
    if (folder.isEmpty()) {
        return paths;
    }
    QDir dir(folder);
    setup_qdir_filters(dir);
    QFileInfoList entries = dir.entryInfoList();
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
