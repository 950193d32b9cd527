// Picking, selecting and deleting polygon points in the main view.

#include "window/sv_mainwindow.h"
#include "window/sv_marking_geometry.h"

#include <QMouseEvent>

#include <cmath>
#include <optional>

bool MainWindow::select_nodes(QMouseEvent* event)
{
    if (view_mode == 4 || graphics_view == nullptr) {
        return false;
    }
    // Points are fractions of the photo: without one they have no place.
    const int w = image_input_rotated.width();
    const int h = image_input_rotated.height();
    if (w <= 0 || h <= 0) {
        return false;
    }
    const sv_marking::scene_mapping mapping = sv_marking::window_mapping(*this);
    const std::optional<QPointF> photo = mapping.photo_point(graphics_view->mapToScene(event->pos()));
    // The radii are view pixels; in photo pixels they shrink as the photo is
    // shown larger.
    const float unit =
        mapping.view_pixels_per_photo_pixel(static_cast<float>(graphics_view->transform().m11()));
    if (!photo || !(unit > 0.0f) || !std::isfinite(unit)) {
        return false;
    }

    for (std::size_t i = 0; i < polygons.size(); ++i) {
        std::vector<std::pair<float, float>>& points = polygons[i].points;
        for (std::size_t j = 0; j < points.size(); ++j) {
            const int radius = &points[j] == selected_node ? node_pick_radius : node_pick_radius_unselected;
            if (!sv_marking::point_hit(points[j], w, h, *photo, static_cast<float>(radius) / unit)) {
                continue;
            }
            selected_polygon = static_cast<int>(i);
            if (event->button() != Qt::RightButton) {
                // Only the first hit counts.
                selected_node = &points[j];
                return true;
            }
            if (refuse_while_busy(sv_input::delete_point)) {
                return true;
            }
            points.erase(points.begin() + static_cast<std::ptrdiff_t>(j));
            if (points.empty()) {
                polygons.erase(polygons.begin() + static_cast<std::ptrdiff_t>(i));
                selected_node = nullptr;
                selected_polygon = -1;
            } else {
                // The point before the removed one; for the first, the last.
                selected_node = j > 0 ? &points[j - 1] : &points.back();
            }
            brush_markings_changed = true;
            update_images(nullptr, false);
            return true;
        }
    }
    return false;
}
