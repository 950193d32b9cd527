#pragma once

// One button of the thumbnail strip below the main view: a photo of the
// current folder. It keeps the photo's path (and the mask's, the same path
// in this edition) and whether the photo's brush file records a ready AI
// mask and AI shadow, read once when the button is made. It shows the
// photo's name, its stored thumbnail on the main view's background and a
// dot that is green where the AI results are ready and red where not (the
// current photo shows its live state and a frame). A click saves the
// current photo's brush file and loads the button's photo.
// MainWindow::update_thumbnails makes the buttons; GUI thread only.

#include "olv/metadata/exiftool.h"

#include <QPushButton>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>

class QPaintEvent;
class QWidget;

namespace olv {
class label;
}

class widget_thumbnail : public QPushButton
{
    Q_OBJECT

public:
    // Keeps both paths and takes the two flags of the photo's brush file
    // (sv_brush_file::path_for) when it exists: the uint8 values 7 and 8 of
    // its settings packet, when the packet holds more than 8 of them. An
    // unchanged brush file whose flags were read before gives them from
    // sv_brush_flag_cache without asking ExifTool. Then the name label.
    widget_thumbnail(QString photo_path, QString mask_path, QWidget* parent);
    ~widget_thumbnail() override;

    // How every button reads its brush file's tags:
    // olv::exiftool::read_tags (path, false, false). Tests put a counting
    // reader in front of it and put the old one back.
    static std::function<olv::exif_tag_map(const QString&)> read_brush_tags;

    // Where a thumbnail of the given size is drawn in a button of the given
    // size: 75 wide when it is more than 1.5 times as wide as high, else 50
    // high, the other side from the aspect ratio truncated; centred across
    // and 10 pixels below the middle. An empty rectangle for an empty size.
    static QRect picture_rect(QSize thumbnail, QSize button);

    olv::label* label = nullptr;
    QString photo_path;
    QString mask_path;
    bool ai_mask_flag = false;
    bool ai_shadow_flag = false;

protected:
    // The frame of the current photo, the thumbnail and the status dot; the
    // push button's own look is never drawn.
    void paintEvent(QPaintEvent* event) override;

private:
    // Saves the current brush file, runs the automatic save unless it runs
    // only when loading, and loads the photo with its brush file.
    static void load_clicked_photo(const QString& photo);
};
