// The thumbnail strip and the thumbnails stored in brush files.

#include "olv/core/packet.h"
#include "olv/core/regular_file.h"
#include "olv/core/step_timer.h"
#include "window/sv_mainwindow.h"
#include "window/widget_thumbnail.h"
#include "workflow/sv_brush_file.h"
#include "workflow/sv_brush_flag_cache.h"
#include "workflow/sv_controls.h"
#include "workflow/sv_folder_listing.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileInfoList>
#include <QLayoutItem>
#include <QTimer>

#include <optional>
#include <utility>

namespace {

// The thumbnail stored in the brush file at path, read with read_tags: none
// when no regular file is there or its packet holds no thumbnail string. The
// file's AI flags are kept for the strip's buttons, which then read nothing
// while the file stays as it is.
std::optional<QImage> stored_thumbnail(
    const QString& path, const std::function<olv::exif_tag_map(const QString&)>& read_tags)
{
    // ExifTool given a folder would answer for the files in it, and a FIFO
    // would keep it waiting.
    if (!olv::is_regular_file(path)) {
        return std::nullopt;
    }
    sv_brush_flag_cache::file_stamp stamp;
    const bool stamped = sv_brush_flag_cache::stamp_of(path, stamp);
    const olv::exif_tag_map tags = read_tags(path);
    if (stamped) {
        sv_brush_flag_cache::store_tags(path, stamp, tags);
    }
    // Background, LUT, thumbnail and more: the thumbnail is string 2.
    olv::packet packet;
    if (!sv_brush_file::packet_in_tags(tags, packet) || packet.string_values.size() < 4) {
        return std::nullopt;
    }
    return sv_brush_file::thumbnail_picture(packet.string_values[sv_brush_file::thumbnail_string], path);
}

} // namespace

void MainWindow::load_thumbnails(const QString& path)
{
    if (path.isEmpty()) {
        return;
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (folder == thumbnail_folder) {
        return;
    }
    thumbnail_folder = folder;

    // The directory's own filter and sorting: every entry but hidden ones.
    const QFileInfoList entries = QDir(folder).entryInfoList();
    for (const QFileInfo& entry : entries) {
        // Files only: ExifTool given a folder would answer for the files in
        // it.
        if (entry.suffix() != QLatin1String("brush") || !entry.isFile()) {
            continue;
        }
        if (std::optional<QImage> stored = stored_thumbnail(entry.filePath(), read_thumbnail_tags)) {
            thumbnail_cache[sv_brush_file::key_for(entry.filePath())] = std::move(*stored);
        }
    }
}

void MainWindow::show_stored_thumbnail(const QString& photo)
{
    const QString brush = sv_brush_file::path_for(photo);
    if (brush.isEmpty()) {
        return;
    }
    const QString key = sv_brush_file::key_for(brush);
    if (std::optional<QImage> stored = stored_thumbnail(brush, read_thumbnail_tags)) {
        thumbnail_cache[key] = std::move(*stored);
    } else {
        thumbnail_cache.erase(key);
    }
    // The view's passes draw no new thumbnail of this photo while it is
    // still shown: the markings they would draw are the ones given up.
    thumbnail_cache_key = key;
    repaint_thumbnails();
}

void MainWindow::repaint_thumbnails()
{
    if (thumbnail_layout == nullptr) {
        return;
    }
    for (int i = 0; i < thumbnail_layout->count(); ++i) {
        if (QWidget* widget = thumbnail_layout->itemAt(i)->widget()) {
            widget->update();
        }
    }
}

void MainWindow::update_thumbnails()
{
    olv::step_timer timer("update_thumbnails", true);
    file_set_photos.clear();

    const QString current = sv_controls::text(le_photo);
    const int name_start = current.lastIndexOf(QLatin1Char('/'));
    const bool current_hidden = sv_is_hidden_tail(current, name_start);
    if (!current.isEmpty()) {
        for (const QString& file : sv_list_images(photo_folder, true)) {
            if (current_hidden || !sv_is_hidden_tail(file, name_start)) {
                file_set_photos.insert(file);
            }
        }
    }

    if (thumbnail_layout != nullptr) {
        while (QLayoutItem* item = thumbnail_layout->takeAt(0)) {
            if (QWidget* button = item->widget()) {
                button->deleteLater();
            }
            delete item;
        }
    }

    if (external_view != nullptr) {
        external_view->repaint();
        external_view->fit();
    }
    repaint();

    if (thumbnail_layout != nullptr) {
        QWidget* strip = thumbnail_area != nullptr ? thumbnail_area->widget() : thumbnail_layout->parentWidget();
        for (const QString& file : file_set_photos) {
            thumbnail_layout->addWidget(new widget_thumbnail(file, file, strip), 0, Qt::Alignment());
        }
    }

    QTimer::singleShot(1, Qt::PreciseTimer, this, [this] { scroll_to_current_thumbnail(); });
}

void MainWindow::scroll_to_current_thumbnail()
{
    if (thumbnail_layout == nullptr || thumbnail_area == nullptr) {
        return;
    }
    // The strip lays its new buttons out in one round of the event loop and
    // the scroll area takes the strip's new width in the next; the timer may
    // fire in between. Settle the layouts first, so that the button is
    // measured where it will be shown.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QString current = sv_controls::text(le_photo);
    for (int i = 0; i < thumbnail_layout->count(); ++i) {
        auto* button = qobject_cast<widget_thumbnail*>(thumbnail_layout->itemAt(i)->widget());
        if (button != nullptr && button->photo_path == current) {
            thumbnail_area->ensureWidgetVisible(button, 50, 50);
            return;
        }
    }
}
