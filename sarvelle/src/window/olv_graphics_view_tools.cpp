// The crop-rectangle, photo-placement, rotation and alignment steps of the
// main view's mouse handlers. The arithmetic lives in sv_view_tools; these
// steps read the window, apply it and set the cursor.

#include "compute/sv_control_values.h"
#include "window/olv_graphics_view.h"

#include "window/olv_dial.h"
#include "window/olv_graphics_view_external.h"
#include "window/scene_image.h"
#include "window/sv_mainwindow.h"
#include "window/sv_marking_geometry.h"
#include "window/sv_photo_moved.h"
#include "window/sv_refinement_field.h"
#include "window/sv_view_tools.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMouseEvent>

#include <cmath>

namespace {

// A ratio term's text; while a person's edit stands in the field, the text
// of its value in use.
QString field_text(const QLineEdit* field)
{
    double value = 0.0;
    if (sv_mask_cell::number_in_use(field, value)) {
        // QString::number keeps six significant digits by default, so 1.7777778 comes back as
        // 1.77778.
        return QString::number(value);
    }
    return field != nullptr ? field->text() : QString();
}

// One button that is on is enough; crop_editable then leaves the mouse to the marking tools.
bool marking_tool_checked(const MainWindow& w)
{
    for (const QAbstractButton* button : {w.button_brush_black, w.button_brush_white, w.button_brush_eraser,
             w.button_polygon_black, w.button_polygon_white}) {
        if (sv_controls::is_on(button)) {
            return true;
        }
    }
    return false;
}

// The conditions under which the crop rectangle can be grabbed (press) or
// hovered and grabbed late (move). A view scale that gives no finite band
// and a window without a photo grab nothing.
bool crop_editable(const MainWindow& w, const olv_graphics_view& view, Qt::KeyboardModifiers modifiers)
{
    // With Meta held, a left drag places the photo in move_crop_or_offset, so the crop must not
    // take it.
    if (view.stroke_active || modifiers.testFlag(Qt::MetaModifier)) {
        return false;
    }
    const bool background_loaded = w.image_background && w.image_background.width() >= 1;
    // Here the scene counts in background pixels while the crop counts in photo pixels, so the two
    // cannot be compared.
    if (w.view_mode == 3 && view.background_type == 3 && background_loaded) {
        return false;
    }
    if (w.view_mode == 2 || w.view_mode == 4 || marking_tool_checked(w) || !sv_controls::is_on(w.cb_shrink_mask)) {
        return false;
    }
    const double s = view.transform().m11();
    // Callers must pass this test before they use crop_bands_of, which divides by the same scale.
    return sv_marking::photo_loaded(w) && std::isfinite(10.0 / s) && s > 0.0;
}

// The view keeps the held edges as four flags that last from one mouse event to the next. This
// packs them into the value the sv_tools functions take, and set_held_edges writes the result
// back.
sv_tools::crop_edges held_edges(const olv_graphics_view& view)
{
    sv_tools::crop_edges e;
    e.right = view.crop_edge_right;
    e.left = view.crop_edge_left;
    e.top = view.crop_edge_top;
    e.bottom = view.crop_edge_bottom;
    return e;
}

void set_held_edges(olv_graphics_view& view, sv_tools::crop_edges e)
{
    view.crop_edge_right = e.right;
    view.crop_edge_left = e.left;
    view.crop_edge_top = e.top;
    view.crop_edge_bottom = e.bottom;
}

// The bands around the crop rectangle as the view shows it (displaced by
// minus the mask shift), 10 view pixels on either side of each edge.
sv_tools::crop_bands crop_bands_of(const MainWindow& w, const olv_graphics_view& view)
{
    const QRectF shown = w.rect_crop.translated(-QPointF(w.mask_shift));
    // Dividing by the zoom keeps the bands equally wide on screen: 10 view pixels are 20 scene
    // units at a zoom of 0.5 and 5 at a zoom of 2.
    return sv_tools::bands_around(shown, 10.0 / view.transform().m11());
}

// The event's scene point rounded to whole scene units.
QPointF rounded_scene_point(const olv_graphics_view& view, const QMouseEvent* event)
{
    const QPointF p = view.mapToScene(event->pos());
    // Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
    return QPointF(std::round(p.x()), std::round(p.y()));
}

} // namespace

// A left press in a band stores the grabbed edges in the view's flags, which move_crop_or_offset
// then drags. A press without the left button only shows the cursor of the edges under it.
void olv_graphics_view::press_crop_edges(QMouseEvent* event, Qt::KeyboardModifiers press_modifiers)
{
    MainWindow* w = MainWindow::instance;
    // buttons() holds all buttons that are down, so pressing a second one while the left is held
    // still counts as left.
    const bool left = event->buttons().testFlag(Qt::LeftButton);
    if (w != nullptr && crop_editable(*w, *this, press_modifiers)) {
        const QPointF q = rounded_scene_point(*this, event);
        const sv_tools::crop_bands bands = crop_bands_of(*w, *this);
        if (bands.near_edge(q)) {
            // Asked only for a left press inside a band, so presses elsewhere bring no refusal for
            // the crop.
            if (left && w->refuse_while_busy(sv_input::crop)) {
                clear_crop_edges();
                return;
            }
            if (left) {
                set_held_edges(*this, sv_tools::grab_at_press(bands, q, held_edges(*this)));
            } else {
                viewport()->setCursor(sv_tools::edge_cursor(sv_tools::bands_holding(bands, q)));
            }
        }
    }
    // Held edges outlast a press only while the left button is down and cb_shrink_mask is on;
    // without a window they are let go too.
    if (!(left && w != nullptr && sv_controls::is_on(w->cb_shrink_mask))) {
        clear_crop_edges();
    }
}

// Returns true when the move belonged to a rotation drag, even if it was refused or there is no
// dial to turn.
bool olv_graphics_view::move_rotation(QMouseEvent* event)
{
    MainWindow* w = MainWindow::instance;
    if (w == nullptr || !sv_controls::is_on(w->button_rotation_mode) || !event->buttons().testFlag(Qt::LeftButton) ||
        w->view_mode == 4) {
        return false;
    }
    if (w->refuse_while_busy(sv_input::rotation)) {
        return true;
    }
    // The event tells which buttons were down when it was made; the application's state is asked
    // as well, so a move handled after the release does not turn the dial.
    if (QGuiApplication::mouseButtons() != Qt::NoButton && w->dial_rotation != nullptr) {
        // The dial counts in thousandths, so a value of 12500 is an angle of 12.5. The drag is
        // measured from last_mouse_pos around the widget's middle, so that position must not be
        // overwritten with the current one before this call.
        const double angle = sv_tools::rotation_after_drag(last_mouse_pos, event->pos(),
            QPoint(width() / 2, height() / 2), w->dial_rotation->value() / 1000.0);
        w->dial_rotation->setValue_float(static_cast<float>(angle), true);
    }
    viewport()->setCursor(Qt::SizeAllCursor);
    return true;
}

// Tries the hover or late grab first, then the crop drag, then the photo's placement. True means a
// drag or a refusal has used up the move; cursor_set is reported apart from that, because a plain
// hover sets the cursor and still returns false.
bool olv_graphics_view::move_crop_or_offset(QMouseEvent* event, Qt::KeyboardModifiers modifiers, bool& cursor_set)
{
    cursor_set = false;
    MainWindow* w = MainWindow::instance;
    if (w == nullptr || sv_controls::is_on(w->button_rotation_mode)) {
        return false;
    }
    const Qt::MouseButtons buttons = event->buttons();
    const bool left = buttons.testFlag(Qt::LeftButton);

    // While the table refuses the crop, an edge held is let go and none is
    // grabbed.
    const bool crop_refused = w->busy_state.answer(sv_input::crop) == sv_input_answer::refused;
    if (crop_refused && held_edges(*this).any()) {
        w->show_refusal(sv_input::crop);
        clear_crop_edges();
        return true;
    }

    // Hover and late grab.
    if (crop_editable(*w, *this, modifiers)) {
        const QPointF q = rounded_scene_point(*this, event);
        const sv_tools::crop_bands bands = crop_bands_of(*w, *this);
        if (bands.near_edge(q)) {
            // Returning true here keeps a refused grab from going on to the steps below.
            if (left && crop_refused) {
                w->show_refusal(sv_input::crop);
                return true;
            }
            if (left) {
                // A left drag that began outside the bands can take an edge here. The flags are
                // read again below, so the crop drag starts with this same event.
                set_held_edges(*this, sv_tools::grab_late(bands, q, held_edges(*this)));
            } else {
                viewport()->setCursor(sv_tools::edge_cursor(sv_tools::bands_holding(bands, q)));
                cursor_set = true;
            }
        }
    }

    // Crop drag.
    const sv_tools::crop_edges held = held_edges(*this);
    if (held.any()) {
        viewport()->setCursor(sv_tools::edge_cursor(held));
        cursor_set = true;
        // Without a photo there is no size to limit the crop by, but the held edge still uses up
        // the move.
        if (sv_marking::photo_loaded(*w)) {
            const int wp = w->image_input_rotated.width();
            const int hp = w->image_input_rotated.height();
            const QPointF target = sv_tools::crop_target(mapToScene(event->pos()), wp, hp, w->mask_shift);
            // Both terms are read afresh at each move, so a changed ratio takes effect during a
            // drag.
            const sv_tools::aspect_ratio ratio = sv_tools::read_ratio(
                field_text(w->le_aspect_ratio_numerator), field_text(w->le_aspect_ratio_denominator));
            w->rect_crop =
                sv_tools::drag_crop(w->rect_crop, held, target, sv_controls::is_on(w->cb_aspect_ratio), ratio, wp, hp);
            // The crop and its flags are all set before update_images, so that call finds the new
            // state.
            w->rect_crop_user = w->rect_crop;
            w->brush_markings_changed = true;
            w->rect_crop_manual = true;
            w->update_images(nullptr, false);
        }
        return true;
    }

    // Photo drag on the background image.
    const bool placing = buttons.testFlag(Qt::RightButton) || (modifiers.testFlag(Qt::MetaModifier) && left);
    // View mode 3 with background type 3 is the one case in which scene_image::paint uses the
    // photo's offset.
    if (!placing || w->view_mode != 3 || background_type != 3) {
        return false;
    }
    if (w->refuse_while_busy(sv_input::photo_position)) {
        return true;
    }
    // The zoom goes in because the mouse moves in view pixels while the offset counts in
    // background pixels.
    const QPoint step = sv_tools::photo_drag_step(
        last_mouse_pos, event->pos(), transform().m11(), modifiers.testFlag(Qt::ShiftModifier));
    // Both items get the same step, which keeps the main and the external view in agreement.
    // Painting uses photo_offset_shown, which this method does not write itself.
    for (scene_image* item : {w->scene_image_main, w->scene_image_external}) {
        if (item != nullptr) {
            item->photo_offset -= step;
        }
    }
    w->controls_changed = true;
    w->update_photo_offset();
    sv_show_photo_offset(*w);
    if (w->external_view != nullptr) {
        w->external_view->viewport()->update();
        w->external_view->fit();
    }
    w->update();
    w->save_settings();
    return true;
}

// Alignment takes two left clicks: the first release stores its scene point as the anchor, the
// second turns the dial by the line between both points and clears the anchor for the next pair.
void olv_graphics_view::release_alignment(QMouseEvent* event)
{
    MainWindow* w = MainWindow::instance;
    // On a release, buttons() no longer contains the button that came up, so button() has to be
    // asked.
    if (w == nullptr || !sv_controls::is_on(w->button_alignment_mode) || event->button() != Qt::LeftButton ||
        w->view_mode == 4) {
        return;
    }
    if (w->refuse_while_busy(sv_input::rotation)) {
        // A refusal also drops a first point already set, so the alignment begins again with a new
        // one.
        w->alignment_anchor = QPointF(0.0, 0.0);
        return;
    }
    const QPointF point = mapToScene(event->pos());
    if (!sv_tools::anchor_set(w->alignment_anchor)) {
        w->alignment_anchor = point;
        return;
    }
    if (w->dial_rotation != nullptr) {
        // Thousandths again, as in move_rotation; the present rotation goes in along with the two
        // points.
        const float rotation = static_cast<float>(w->dial_rotation->value()) / 1000.0f;
        w->dial_rotation->setValue_float(sv_tools::alignment_rotation(w->alignment_anchor, point, rotation), true);
    }
    // Cleared even without a dial, so the next release sets a first point again.
    w->alignment_anchor = QPointF(0.0, 0.0);
}
