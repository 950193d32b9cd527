/*
 * Draws the picture of the current view mode, with the crop rectangle, subject box and arrows
 * added only in the main view. Bounds and painting both take the mode and the images from
 * MainWindow::instance; the item itself holds just the photo's placement and the choice of image
 * set. Pictures lie with their top left corner at the scene's origin, one image pixel to a scene
 * unit. Painting also watches the main view's transform and has the navigation view repainted when
 * it changes.
 */
#include "window/scene_image.h"

#include "compute/sv_control_values.h"
#include "window/sv_mainwindow.h"
#include "window/sv_view_geometry.h"

#include <QCoreApplication>
#include <QFont>
#include <QPainter>
#include <QRadialGradient>

#include <cmath>
#include <cstdint>
#include <optional>

namespace {

const QRectF unit_rect(0.0, 0.0, 1.0, 1.0);

QRectF size_rect(int width, int height)
{
    return QRectF(0.0, 0.0, width, height);
}

// A photo without width or height counts as none, so that the caller falls back to other bounds.
std::optional<QRectF> photo_picture(const MainWindow& w)
{
    const auto& photo = w.image_input_rotated;
    if (photo && photo.width() >= 1 && photo.height() >= 1) {
        return size_rect(photo.width(), photo.height());
    }
    return std::nullopt;
}

// Without a main view the type reads as 0, so the tests for 3, the background image, fail.
std::uint8_t background_type_of(const MainWindow& w)
{
    return w.graphics_view != nullptr ? w.graphics_view->background_type : 0;
}

void draw_whole(QPainter* painter, const QImage& image)
{
    if (image.isNull()) {
        return;
    }
    const QRectF area = size_rect(image.width(), image.height());
    // Source and target are the same rectangle, so the picture is not scaled in the scene and the
    // crop can be drawn over it in pixels.
    painter->drawImage(area, image, area);
}

// The transform of the main view's viewport at the last paint of any item.
std::optional<QTransform>& kept_viewport_transform()
{
    static std::optional<QTransform> kept;
    return kept;
}

// The four arrows at the subject's outermost pixels.
void draw_arrows(QPainter* painter, const MainWindow& w, float s)
{
    // At a scale of 0 the arrows would be infinitely long.
    if (!std::isfinite(40.0f / s)) {
        return;
    }
    // The order must match subject_edge_points: 0 is the left end, 1 the right, 2 the top and 3
    // the bottom.
    const sv_view::subject_side sides[] = {sv_view::subject_side::leftmost, sv_view::subject_side::rightmost,
        sv_view::subject_side::topmost, sv_view::subject_side::bottommost};
    for (int i = 0; i < 4; ++i) {
        const QPoint edge = w.subject_edge_points[static_cast<std::size_t>(i)];
        for (const QLineF& line : sv_view::arrow_lines(sides[i], edge, s)) {
            painter->drawLine(line);
        }
    }
}

// The placeholder card of the background view without a background image;
// the main view goes back to a zoom of 1:1 first.
void draw_placeholder(QPainter* painter, MainWindow& w)
{
    if (w.graphics_view != nullptr) {
        const QTransform t = w.graphics_view->transform();
        // Only the two scale entries become 1; the rest of the matrix is carried over.
        w.graphics_view->setTransform(
            QTransform(1.0, t.m12(), t.m13(), t.m21(), 1.0, t.m23(), t.m31(), t.m32(), t.m33()));
    }
    // The hook may be unset. It runs after the transform is set, so it can read the new zoom.
    if (w.zoom_changed) {
        w.zoom_changed();
    }
    // The card is centred on the scene's origin, unlike the pictures, which start there.
    QRadialGradient gradient(QPointF(0.0, 0.0), 100.0);
    gradient.setColorAt(0.0, QColor(30, 30, 30));
    gradient.setColorAt(1.0, QColor(60, 60, 60));
    painter->setBrush(gradient);
    painter->setPen(QPen(QColor(140, 140, 140), 2));
    painter->drawRoundedRect(QRectF(-100.0, -50.0, 200.0, 100.0), 20.0, 20.0);
    QFont font = painter->font();
    font.setPointSize(18);
    painter->setFont(font);
    painter->setPen(QColor(240, 240, 240));
    painter->setBrush(Qt::NoBrush);
    painter->drawText(QRect(-100, -50, 200, 100), Qt::AlignCenter,
        QCoreApplication::translate("scene_image", "No background\nimage loaded."));
}

} // namespace

// The external flag plays no part here, so the items of both scenes get the same bounds.
std::optional<QRectF> scene_image::picture_bounds()
{
    const MainWindow* w = MainWindow::instance;
    if (w == nullptr) {
        return std::nullopt;
    }
    // These cases go with those in paint: a mode changed in one needs the other changed too, since
    // a view decides by the bounds what to repaint.
    switch (w->view_mode) {
    case 0:
        return photo_picture(*w);
    case 1: {
        // The mask, or the photo's size while its mask is not made yet (the
        // view then shows a photo-sized mask).
        const QSize mask = w->current_shown_sizes().mask;
        if (mask.width() >= 1 && mask.height() >= 1) {
            return size_rect(mask.width(), mask.height());
        }
        return std::nullopt;
    }
    case 2:
        if (w->image_background) {
            return size_rect(w->image_background.width(), w->image_background.height());
        }
        return std::nullopt;
    case 3:
        // With a background image the scene takes that image's size and the photo is fitted onto
        // it; otherwise the photo sets the size.
        if (w->image_background && background_type_of(*w) == 3) {
            return size_rect(w->image_background.width(), w->image_background.height());
        }
        return photo_picture(*w);
    default:
        // Mode 4 arrives here, as would a value out of range, for which paint draws nothing.
        if (!w->image_output.isNull() && w->image_output.width() >= 1 && w->image_output.height() >= 1) {
            return size_rect(w->image_output.width(), w->image_output.height());
        }
        return std::nullopt;
    }
}

QRectF scene_image::boundingRect() const
{
    if (const std::optional<QRectF> bounds = picture_bounds()) {
        return *bounds;
    }
    const MainWindow* w = MainWindow::instance;
    if (w != nullptr && w->view_mode == 2) {
        return QRectF(-80.0, -40.0, 160.0, 80.0); // the placeholder card
    }
    return unit_rect;
}

void scene_image::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget* widget)
{
    MainWindow* w = MainWindow::instance;
    if (w == nullptr) {
        return;
    }
    painter->setRenderHint(QPainter::Antialiasing, true);

    // The navigation view's frame of the visible area follows every scroll
    // and zoom of the main view.
    if (w->graphics_view != nullptr) {
        // viewportTransform also contains the scroll position, which transform() lacks, so
        // scrolling counts as a change.
        const QTransform current = w->graphics_view->viewportTransform();
        std::optional<QTransform>& kept = kept_viewport_transform();
        if (!kept) {
            kept = current;
        } else if (*kept != current) {
            if (w->navigation_view != nullptr) {
                w->navigation_view->viewport()->update();
            }
            // The navigation view's repaint comes through this method too. With the old value
            // still kept it would find a difference again and ask for repaints without end.
            kept = current;
        }
    }

    const int mode = w->view_mode;
    if (mode > 4 || mode < 0) {
        return;
    }

    const QImage& main_image = external ? static_cast<const QImage&>(w->image_external)
                                        : static_cast<const QImage&>(w->image_result);
    const QImage& background = external ? static_cast<const QImage&>(w->image_background_external)
                                        : static_cast<const QImage&>(w->image_background_view);
    // The widget is the viewport being painted and its parent is the view, so the navigation and
    // external views get no overlays. Neither does a rendering that passes no widget.
    const bool overlays = widget != nullptr && w->graphics_view != nullptr
        && widget->parent() == static_cast<QObject*>(w->graphics_view);
    // The main view's zoom sets pen widths and arrow lengths; without that view 1 is used.
    const float s = w->graphics_view != nullptr ? static_cast<float>(w->graphics_view->transform().m11()) : 1.0f;
    const bool show_crop = overlays && sv_controls::is_on(w->cb_shrink_mask);
    const bool show_box = overlays && sv_controls::is_on(w->b_border_padding);
    const QColor crop_colour(255, 0, 0, 128);
    const QColor box_colour(0, 255, 255, 128);
    painter->setBrush(Qt::NoBrush);

    auto draw_crop = [&] {
        if (!show_crop) {
            return;
        }
        painter->setPen(QPen(crop_colour, sv_view::pen_width(s)));
        // The stored crop includes the mask shift and the shown picture does not: with a shift of
        // (10, 0) a crop starting at x = 50 is drawn at 40. crop_bands_of moves it the same way,
        // so the mouse finds the edges where they are drawn.
        painter->drawRect(w->rect_crop.translated(-QPointF(w->mask_shift)));
    };
    // An x of -1 in the last edge point marks that there is no subject, and arrows would then
    // point at nothing.
    const bool subject_found = w->subject_edge_points[3].x() != -1 && static_cast<bool>(w->image_input_rotated);

    switch (mode) {
    case 0:
        if (main_image.isNull()) {
            return;
        }
        draw_whole(painter, main_image);
        draw_crop();
        if (show_box) {
            painter->setPen(QPen(box_colour, sv_view::pen_width(s)));
            painter->drawRect(w->subject_rect.translated(-w->mask_shift));
        }
        break;
    case 1:
        if (main_image.isNull()) {
            return;
        }
        draw_whole(painter, main_image);
        draw_crop();
        if (show_box && subject_found) {
            QPen pen(box_colour, sv_view::fine_pen_width(s));
            painter->setPen(pen);
            painter->drawRect(w->subject_rect);
            // Set after the rectangle because only the open ends of the arrow lines need the round
            // cap.
            pen.setCapStyle(Qt::RoundCap);
            painter->setPen(pen);
            draw_arrows(painter, *w, s);
        }
        break;
    case 2:
        if (background.isNull()) {
            draw_placeholder(painter, *w);
        } else {
            draw_whole(painter, background);
        }
        break;
    case 3:
        // Type 3 without a loaded image goes on to the plain drawing of the photo below, crop
        // included.
        if (background_type_of(*w) == 3 && !background.isNull()) {
            const int bw = background.width();
            const int bh = background.height();
            const QRectF target = size_rect(bw, bh);
            // The background goes first, so it stays visible where the photo is transparent or
            // does not reach.
            painter->drawImage(target, background, target);
            const std::optional<sv_view::source_corners> source =
                sv_view::composite_source(bw, bh, main_image.width(), main_image.height(), photo_offset_shown,
                    photo_scale);
            if (source && !main_image.isNull()) {
                // A QRect made from two corners includes both: (0, 0) and (99, 49) give 100 by 50
                // pixels, so x2 and y2 name the last column and row.
                const QRect part(QPoint(source->x1, source->y1), QPoint(source->x2, source->y2));
                painter->drawImage(target, main_image, QRectF(part));
            }
            // Leaves before the overlays, whose rectangles count in photo pixels while the scene
            // counts in background pixels here.
            break;
        }
        if (main_image.isNull()) {
            return;
        }
        draw_whole(painter, main_image);
        draw_crop();
        if (show_box && subject_found) {
            painter->setPen(QPen(box_colour, sv_view::pen_width(s)));
            painter->drawRect(w->subject_rect);
            draw_arrows(painter, *w, s);
        }
        break;
    default:
        // The output carries no overlays, and draw_whole skips it while it is null.
        draw_whole(painter, w->image_output);
        break;
    }
}
