// The main view's mouse handlers: brush strokes and polygon points on the
// markings, panning, the smoothness drag, and the recompute that follows
// every change (a region pass on the press, region passes in fast mode
// while the mouse moves, one full pass on the release). The crop,
// placement, rotation and alignment steps run at their places in between
// (olv_graphics_view_tools.cpp).

#include "compute/sv_control_values.h"
#include "window/olv_graphics_view.h"

#include "window/sv_mainwindow.h"
#include "window/sv_marking_geometry.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScrollBar>

#include <cmath>
#include <algorithm>
#include <memory>
#include <optional>

namespace {

// The checked id of the tools is one of the three brushes.
bool brush_tool_is_checked_id(const MainWindow& w)
{
    return olv_graphics_view::brush_tool_checked(w.tool_group);
}

bool any_brush_button_checked(const MainWindow& w)
{
    return sv_controls::is_on(w.button_brush_black) || sv_controls::is_on(w.button_brush_white) ||
           sv_controls::is_on(w.button_brush_eraser);
}

bool polygon_tool_checked(const MainWindow& w)
{
    return sv_controls::is_on(w.button_polygon_white) || sv_controls::is_on(w.button_polygon_black);
}

// The value the brush writes: 0 black, 255 white, 127 eraser, by the checked
// id, or by the first checked brush button when the checked id is another
// tool.
unsigned char brush_value(const MainWindow& w)
{
    int id = w.tool_group != nullptr ? w.tool_group->checkedId() : -1;
    if (id < 0 || id > 2) {
        id = sv_controls::is_on(w.button_brush_black) ? 0 : sv_controls::is_on(w.button_brush_white) ? 1 : 2;
    }
    static const unsigned char values[] = {0, 255, 127};
    return values[id];
}

// The brush mask can take a segment: a photo is loaded and the mask holds
// pixels.
bool brush_mask_ready(const MainWindow& w)
{
    return sv_marking::photo_loaded(w) && w.image_mask_brush.data != nullptr && w.image_mask_brush.width > 0 &&
           w.image_mask_brush.height > 0;
}

// The brush at a view position: its end in photo pixels and its shape.
struct brush_at
{
    QPoint end;
    sv_marking::brush_shape shape;
};

std::optional<brush_at> brush_at_position(const olv_graphics_view& view, const MainWindow& w, QPoint pos)
{
    const sv_marking::scene_mapping mapping = sv_marking::window_mapping(w);
    const std::optional<QPointF> s = mapping.photo_point(view.mapToScene(pos));
    if (!s) {
        return std::nullopt;
    }
    // The width of 40 view pixels in scene units, then in photo pixels.
    const float scene_width = static_cast<float>(
        view.mapToScene(pos + QPoint(20, 0)).x() - view.mapToScene(pos - QPoint(20, 0)).x());
    const float width = mapping.photo_length(scene_width);
    const float smoothness = sv_marking::smoothness_of(w.le_brush_smoothness);
    brush_at brush;
    brush.end = QPoint(static_cast<int>(std::lroundf(static_cast<float>(s->x()))),
        static_cast<int>(std::lroundf(static_cast<float>(s->y()))));
    brush.shape = sv_marking::brush_shape_for(width, smoothness);
    return brush;
}

int rounded(double v)
{
    return static_cast<int>(std::lroundl(static_cast<long double>(v)));
}

void run_region_pass(MainWindow& w, const QRect& region, bool fast_mode)
{
    w.update_images(sv_marking::region_block(w, region), fast_mode);
}

} // namespace

bool olv_graphics_view::has_last_stroke(const MainWindow& w) const
{
    return stroke_photo.has_value() && *stroke_photo == w.photo_counter;
}

void olv_graphics_view::mousePressEvent(QMouseEvent* event)
{
    // 1. Focus, and the position the next move starts from.
    setFocus(Qt::MouseFocusReason);
    const QPoint pos = event->pos();
    last_mouse_pos = pos;
    const Qt::KeyboardModifiers press_modifiers = QGuiApplication::queryKeyboardModifiers();
    MainWindow* w = MainWindow::instance;
    if (w == nullptr) {
        QGraphicsView::mousePressEvent(event);
        return;
    }

    // While a save or a folder run writes the markings, a press of a marking
    // tool marks nothing (the input table says why). With Space held the
    // press only starts panning, which the view's row of the table takes.
    const bool marking_tool = polygon_tool_checked(*w) || any_brush_button_checked(*w);
    if (marking_tool && event->button() == Qt::LeftButton &&
        w->busy_state.answer(sv_input::stroke) == sv_input_answer::refused) {
        if (!space_pressed) {
            w->show_refusal(sv_input::stroke);
        }
        stroke_active = false;
        press_refused = true;
        QGraphicsView::mousePressEvent(event);
        return;
    }
    press_refused = false;

    // 2. A click on a polygon point picks or deletes it and ends here.
    if (w->select_nodes(event)) {
        return;
    }

    const bool output_view = w->view_mode == 4;
    const int photo_w = w->image_input_rotated.width();
    const int photo_h = w->image_input_rotated.height();

    // 3. A polygon point; without a photo there is nothing to take a
    // fraction of.
    if (polygon_tool_checked(*w) && event->button() == Qt::LeftButton && !output_view &&
        sv_marking::photo_loaded(*w)) {
        const std::optional<QPointF> photo = sv_marking::window_mapping(*w).photo_point(mapToScene(pos));
        if (photo) {
            auto& polygons = w->polygons;
            if (w->selected_polygon < 0 || polygons.empty() ||
                static_cast<std::size_t>(w->selected_polygon) >= polygons.size()) {
                w->selected_polygon = static_cast<int>(polygons.size());
                mask_polygon fresh;
                fresh.white = sv_controls::is_on(w->button_polygon_white);
                polygons.push_back(std::move(fresh));
            }
            auto& points = polygons[static_cast<std::size_t>(w->selected_polygon)].points;
            const std::pair<float, float> point = sv_marking::polygon_point(*photo, photo_w, photo_h);
            const bool after_selected = w->selected_node != nullptr && !points.empty() &&
                                        w->selected_node >= points.data() &&
                                        w->selected_node < points.data() + points.size();
            std::size_t index = points.size();
            if (after_selected) {
                index = static_cast<std::size_t>(w->selected_node - points.data()) + 1;
            }
            points.insert(points.begin() + static_cast<std::ptrdiff_t>(index), point);
            w->selected_node = &points[index];
            recompute_pending = true;
            w->brush_markings_changed = true;
            dirty_rect = QRect(QPoint(0, 0), QPoint(photo_w - 1, photo_h - 1));
        }
    }

    // 4. A brush dab, or with Shift the segment from the last stroke's end.
    const bool brush_button = any_brush_button_checked(*w);
    if (!space_pressed && !output_view && brush_button && brush_tool_is_checked_id(*w) &&
        event->buttons().testFlag(Qt::LeftButton) && brush_mask_ready(*w)) {
        if (const std::optional<brush_at> brush = brush_at_position(*this, *w, pos)) {
            QPoint end = brush->end;
            QPointF start(end);
            QPointF previous_start(0.0, 0.0);
            if (press_modifiers.testFlag(Qt::ShiftModifier) && has_last_stroke(*w)) {
                start = stroke_end;
                previous_start = stroke_start;
            }
            if (press_modifiers.testFlag(Qt::MetaModifier)) {
                end = sv_marking::snapped_end(start, end);
            }
            const sv_marking::brush_shape& shape = brush->shape;
            w->image_mask_brush.draw_line(rounded(start.x()), rounded(start.y()), end.x(), end.y(),
                olv::pixel<1>{brush_value(*w)}, shape.outer, shape.fraction, rounded(previous_start.x()),
                rounded(previous_start.y()), stroke_radius, stroke_core);
            stroke_radius = shape.outer;
            stroke_core = shape.fraction;
            stroke_start = start;
            stroke_end = QPointF(end);
            stroke_photo = w->photo_counter;
            stroke_active = true;
            recompute_pending = true;
            w->brush_markings_changed = true;
            dirty_rect = sv_marking::segment_region(end, start, shape.outer);
        }
    }
    if (!space_pressed && !output_view && brush_button) {
        viewport()->update();
    }

    // 5. The base class (the scene's items).
    QGraphicsView::mousePressEvent(event);

    // 6. The flag stays set for the moves and the release.
    if (recompute_pending) {
        run_region_pass(*w, dirty_rect, false);
    }

    // 7. The crop edges grabbed by the press.
    press_crop_edges(event, press_modifiers);
}

void olv_graphics_view::mouseMoveEvent(QMouseEvent* event)
{
    // 1. Repaint for the overlays that follow the cursor.
    viewport()->update();
    const QPoint pos = event->pos();
    MainWindow* w = MainWindow::instance;
    if (w == nullptr) {
        QGraphicsView::mouseMoveEvent(event);
        last_mouse_pos = pos;
        return;
    }

    // 2. The keys and buttons in force.
    const Qt::KeyboardModifiers modifiers = QGuiApplication::queryKeyboardModifiers();
    const Qt::MouseButtons buttons = event->buttons();
    const bool left = buttons.testFlag(Qt::LeftButton);
    const bool meta_alt_drag = buttons != Qt::NoButton && modifiers.testFlag(Qt::MetaModifier) &&
                               modifiers.testFlag(Qt::AltModifier);

    // 3. Not a stroke move until this move draws a segment. While the input
    // table refuses strokes, a drag marks nothing (its press said why); with
    // Space held it pans, as the view's row of the table says.
    stroke_active = false;
    if (left && (polygon_tool_checked(*w) || any_brush_button_checked(*w)) &&
        w->busy_state.answer(sv_input::stroke) == sv_input_answer::refused) {
        if (space_pressed && w->busy_state.answer(sv_input::view_control) == sv_input_answer::taken) {
            viewport()->setCursor(Qt::ClosedHandCursor);
            centre_moved(*this, last_mouse_pos - pos);
        }
        QGraphicsView::mouseMoveEvent(event);
        last_mouse_pos = pos;
        return;
    }

    const bool output_view = w->view_mode == 4;
    const bool rotation_mode = sv_controls::is_on(w->button_rotation_mode);
    const bool polygon_tool = polygon_tool_checked(*w);
    // A step that chose the cursor; the closing cursor rule leaves it.
    bool cursor_chosen = false;

    // 4. The rotation drag (rotation mode, left button, not the output view).
    const bool rotation_ran = move_rotation(event);
    cursor_chosen = rotation_ran;

    // 5. The smoothness drag, or the drag of the selected polygon point.
    if (!rotation_ran) {
        if (brush_tool_is_checked_id(*w) && !output_view && meta_alt_drag) {
            // The smoothness: upward raises it by 5 per pixel.
            if (olv::fader* fader = w->fader_brush_smoothness) {
                fader->set_value(5.0f * static_cast<float>(last_mouse_pos.y() - pos.y()) + fader->current_value(),
                    true);
            }
        } else if (!output_view) {
            // The drag of the selected polygon point.
            if (QGuiApplication::mouseButtons().testFlag(Qt::LeftButton) && polygon_tool) {
                stroke_active = true;
                const std::optional<QPointF> photo = sv_marking::window_mapping(*w).photo_point(mapToScene(pos));
                if (photo && sv_marking::photo_loaded(*w) && w->selected_node != nullptr) {
                    const auto holds_selected = [w](const mask_polygon& polygon) {
                        return std::any_of(polygon.points.begin(), polygon.points.end(),
                            [w](const std::pair<float, float>& point) { return &point == w->selected_node; });
                    };
                    if (std::any_of(w->polygons.begin(), w->polygons.end(), holds_selected)) {
                        *w->selected_node = sv_marking::polygon_point(
                            *photo, w->image_input_rotated.width(), w->image_input_rotated.height());
                        w->brush_markings_changed = true;
                        w->update_images(nullptr, true);
                    }
                }
            }
            if (polygon_tool) {
                viewport()->setCursor(Qt::CrossCursor);
                cursor_chosen = true;
            }
        }
    }

    // 6. Crop edges or the photo's offset; not while the rotation mode is on.
    bool crop_cursor = false;
    const bool tool_handled = move_crop_or_offset(event, modifiers, crop_cursor);
    cursor_chosen = cursor_chosen || crop_cursor;

    // 7. Panning or a brush stroke.
    if (!tool_handled) {
        const bool pan = (!brush_tool_is_checked_id(*w) && !polygon_tool && !rotation_mode && left) ||
                         buttons.testFlag(Qt::MiddleButton) || (space_pressed && left);
        if (pan) {
            viewport()->setCursor(Qt::ClosedHandCursor);
            centre_moved(*this, last_mouse_pos - pos);
        } else if (!rotation_mode && left && !modifiers.testFlag(Qt::MetaModifier) && !output_view &&
                   any_brush_button_checked(*w) && brush_mask_ready(*w) && !press_refused &&
                   has_last_stroke(*w)) {
            if (const std::optional<brush_at> brush = brush_at_position(*this, *w, pos)) {
                const QPoint start(rounded(stroke_end.x()), rounded(stroke_end.y()));
                const QPoint previous_start(rounded(stroke_start.x()), rounded(stroke_start.y()));
                const sv_marking::brush_shape& shape = brush->shape;
                w->image_mask_brush.draw_line(start.x(), start.y(), brush->end.x(), brush->end.y(),
                    olv::pixel<1>{brush_value(*w)}, shape.outer, shape.fraction, previous_start.x(),
                    previous_start.y(), stroke_radius, stroke_core);
                stroke_radius = shape.outer;
                stroke_core = shape.fraction;
                stroke_start = stroke_end;
                stroke_end = QPointF(brush->end);
                stroke_active = true;
                recompute_pending = true;
                w->brush_markings_changed = true;
                dirty_rect = sv_marking::segment_region(brush->end, QPointF(start), shape.outer);
            }
        }
        if (!cursor_chosen) {
            if (space_pressed) {
                viewport()->setCursor(left ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
            } else {
                viewport()->setCursor(Qt::ArrowCursor);
            }
        }
    }

    // 8. The base class, then the fast region pass of this move.
    QGraphicsView::mouseMoveEvent(event);
    if (recompute_pending) {
        run_region_pass(*w, dirty_rect, true);
    }
    viewport()->update();
    last_mouse_pos = pos;
}

void olv_graphics_view::mouseReleaseEvent(QMouseEvent* event)
{
    MainWindow* w = MainWindow::instance;
    // 1. The end of an alignment click.
    release_alignment(event);

    // 2. The one full pass of a stroke.
    if (recompute_pending) {
        recompute_pending = false;
        if (w != nullptr) {
            w->update_images(nullptr, false);
        }
    }

    // 3. The base class; the crop edges are let go.
    QGraphicsView::mouseReleaseEvent(event);
    viewport()->update();
    clear_crop_edges();
}
