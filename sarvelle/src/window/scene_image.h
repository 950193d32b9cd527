#pragma once

#include <QGraphicsItem>
#include <QPoint>
#include <QRectF>

#include <optional>

// The one graphics item of each scene: it draws the image of the current view
// mode and carries the placement of the photo on a background image.
class scene_image : public QGraphicsItem
{
public:
    // Scale of the photo on the background image.
    float photo_scale = 1.0f;
    // Offset of the photo on the background, in background pixels, as edited.
    QPoint photo_offset{0, 0};
    // The offset used for drawing.
    QPoint photo_offset_shown{0, 0};
    // Draws the external view's copies of the images instead of the main ones.
    bool external = false;

    // The rectangle of the image the current view mode shows, in scene
    // coordinates; nothing when that view has no image yet (no photo, no
    // mask, no background, no output).
    static std::optional<QRectF> picture_bounds();
    // The picture's bounds; without a picture the placeholder card of the
    // background view or a unit rectangle.
    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
};
