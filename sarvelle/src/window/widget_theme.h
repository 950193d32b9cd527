#pragma once

// One tile of the Theme cell: a saved pair of a background image and a LUT,
// shown as a small picture of the background with a "Save" and a trash
// button below it. The tile only holds the two paths and the picture and
// builds its buttons; MainWindow::add_theme puts it into theme_layout and
// connects the buttons. GUI thread only.

#include "olv/widgets/button_custom.h"
#include "olv/widgets/button_dark.h"

#include <QImage>
#include <QString>
#include <QWidget>

class widget_theme : public QWidget
{
    Q_OBJECT

public:
    // The size of the box the picture is fitted into.
    static constexpr int thumbnail_width = 75;
    static constexpr int thumbnail_height = 50;

    // Keeps both paths, writes the line "background_path: <path> lut_path:
    // <path> " to standard output, makes the picture from the background file
    // (through the image model, turned upright by its EXIF orientation) and
    // builds the buttons. No parent: the owner's layout takes the tile.
    widget_theme(QString background_path, QString lut_path);
    ~widget_theme() override;

    // The picture for an image: fitted into 75 x 50 keeping its aspect ratio
    // with smooth scaling, or a 75 x 50 opaque black ARGB32 image when the
    // image is null.
    static QImage make_thumbnail(const QImage& image);

    QImage thumbnail;
    QString background_path;
    QString lut_path;
    olv::button_dark* b_delete = nullptr;
    olv::button_dark* b_save = nullptr;
    olv::button_custom* b_apply = nullptr;

private:
    // The grid layout with the three buttons.
    void init();
};
