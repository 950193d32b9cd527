/*
 * Builds a theme tile: the constructor reads the background file into an image, make_thumbnail
 * fits it into the box or supplies a black one, and init creates the buttons. The apply button
 * draws the thumbnail member at each paint, so a changed picture shows at the next repaint. The
 * LUT path is only kept and logged here.
 */
#include "window/widget_theme.h"

#include "olv/core/debug_output.h"
#include "olv/image/image_freeimage.h"
#include "olv/image/image_simple.h"
#include "workflow/sv_photo_loading.h"

#include <QGridLayout>
#include <QPainter>
#include <QRect>

#include <iostream>
#include <new>
#include <utility>

widget_theme::widget_theme(QString background, QString lut)
    : QWidget(nullptr)
    , background_path(std::move(background))
    , lut_path(std::move(lut))
{
    olv::debug_out() << "background_path" << ": " << background_path.toUtf8().constData() << " " << "lut_path" << ": "
              << lut_path.toUtf8().constData() << " " << std::endl;

    // Stays null for an empty path, an unreadable file or too little memory. make_thumbnail turns
    // null into black, so the tile is built in each of these cases.
    QImage picture;
    if (!background_path.isEmpty()) {
        try {
            olv::image_unified<olv::image_freeimage> image = sv_read_outside_image(background_path, true);
            if (image) {
                image.convert_to_32_bits();
                picture = image.to_crossbreed().convertToFormat(QImage::Format_ARGB32);
            }
        } catch (const std::bad_alloc&) {
            qWarning("There is not enough memory for the theme picture of '%s'; the tile shows black.",
                qUtf8Printable(background_path));
            picture = QImage();
        }
    }
    thumbnail = make_thumbnail(picture);
    init();
}

widget_theme::~widget_theme() = default;

QImage widget_theme::make_thumbnail(const QImage& image)
{
    if (image.isNull()) {
        QImage black(thumbnail_width, thumbnail_height, QImage::Format_ARGB32);
        black.fill(0xFF000000u);
        return black;
    }
    // Small pictures are enlarged too. A 300 x 100 picture becomes 75 x 25, a square one 50 x 50.
    return image.scaled(thumbnail_width, thumbnail_height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void widget_theme::init()
{
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(4);
    // The tile owns this layout, and widgets added to it become the tile's children, so the
    // buttons need no delete of their own.
    setLayout(grid);

    b_apply = new olv::button_custom(QString());
    b_apply->setFixedHeight(50);
    b_apply->setToolTip(tr("Apply theme (loads lookup table and background image)"));
    // The button has no look of its own: a black box with the picture in
    // its middle, the same in every state.
    b_apply->paint_callback = [this](QPainter& painter) {
        // Only the height is fixed; the width follows the grid, so both are read at each paint.
        const int w = b_apply->width();
        const int h = b_apply->height();
        painter.setPen(QColor(0, 0, 0));
        painter.setBrush(QColor(0, 0, 0));
        // With the pen the outline reaches the last column and row.
        painter.drawRect(QRect(QPoint(0, 0), QPoint(w - 2, h - 2)));
        // Centres the picture: a 75 wide thumbnail in a 121 wide button starts at 23.
        painter.drawImage((w - thumbnail.width()) / 2, (h - thumbnail.height()) / 2, thumbnail);
    };
    grid->addWidget(b_apply, 0, 0, 1, 2, Qt::AlignTop);

    b_save = new olv::button_dark(tr("Save"));
    b_save->setToolTip(tr("Update theme with current lookup table (Photo section) and background image"));
    b_save->setFixedHeight(22);
    // setStyleSheet replaces the whole sheet, so the padding is appended to the one the button
    // already has.
    b_save->setStyleSheet(b_save->styleSheet()
        + QStringLiteral("QPushButton{padding-left:0.25em; padding-right:0.25em;}"));
    grid->addWidget(b_save, 1, 0);

    b_delete = new olv::button_dark;
    b_delete->setToolTip(tr("Delete theme"));
    b_delete->setFixedSize(23, 22);
    b_delete->set_icon(QStringLiteral(":/images/trash.png"), -1, -1, olv::pixel_argb(0xFFF0F0F0u),
        olv::pixel_argb(0xFF818885u));
    grid->addWidget(b_delete, 1, 1);
}
