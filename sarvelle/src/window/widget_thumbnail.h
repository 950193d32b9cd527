#pragma once

// One button of the thumbnail strip below the main view: a photo of the
// current folder. It keeps the photo's path (and the mask's, the same path
// in this edition) and whether the photo's brush file records a ready AI
// mask and AI shadow, read once when the button is made. A click saves the
// current photo's brush file and loads the button's photo.
// MainWindow::update_thumbnails makes the buttons; GUI thread only.

#include "olv/metadata/exiftool.h"

#include <QPushButton>
#include <QString>

#include <functional>

class QWidget;

class widget_thumbnail : public QPushButton
{
    Q_OBJECT

public:
    // Keeps both paths and reads the two flags from the photo's brush file
    // (sv_brush_file::path_for) when it exists: the uint8 values 7 and 8 of
    // its settings packet, when the packet holds more than 8 of them.
    widget_thumbnail(QString photo_path, QString mask_path, QWidget* parent);
    ~widget_thumbnail() override;

    // How every button reads its brush file's tags:
    // olv::exiftool::read_tags (path, false, false). Tests put a counting
    // reader in front of it and put the old one back.
    static std::function<olv::exif_tag_map(const QString&)> read_brush_tags;

    QString photo_path;
    QString mask_path;
    bool ai_mask_flag = false;
    bool ai_shadow_flag = false;

private:
    // Saves the current brush file, runs the automatic save unless it runs
    // only when loading, and loads the photo with its brush file.
    static void load_clicked_photo(const QString& photo);
};
