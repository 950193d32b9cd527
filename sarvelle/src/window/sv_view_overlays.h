#pragma once

// The overlays the main view draws over the image for the active tool, in
// view pixels: the guide line and angle of the alignment mode, the grid and
// handle of the rotation mode, the brush rings with the preview of a Shift
// line, and the outlines and points of the polygons. The arithmetic is kept
// in small functions of its own; draw_overlays paints from the window's
// current state.

#include "window/sv_marking_geometry.h"

#include <QLineF>
#include <QPoint>
#include <QPointF>
#include <QString>
#include <Qt>

#include <array>
#include <cstdint>
#include <functional>

class MainWindow;
class QPainter;
class olv_graphics_view;

// Pulls the ends of the line from (x1, y1) to (x2, y2) back toward each
// other so that it stops at the point rings: with cut start the start moves
// toward the end by 11 when start selected, else 7; with cut end the end
// moves toward the start by 11 when end selected, else 7.
extern const std::function<QLineF(float, float, float, float, bool, bool, bool, bool)> shorten_line;

namespace sv_overlay {

// The ring radius of a selected and of an unselected polygon point, in view
// pixels, as shorten_line cuts them.
constexpr float selected_cut = 11.0f;
constexpr float unselected_cut = 7.0f;

// The style sheet the smoothness label gets at every paint.
extern const char* const smoothness_label_style;

enum class overlay
{
    none,
    alignment,
    rotation,
    brush,
    polygon,
};

// The overlay of the active tool: none in the output view (mode 4), else the
// first of alignment, rotation, brush (tool id 0, 1 or 2) and polygon that
// applies.
overlay choose(int view_mode, bool alignment_mode, bool rotation_mode, int tool_id, bool polygon_tool);

// The label text of an angle: two decimals and a degree sign.
QString angle_text(float v);

// The alignment ring turns red when the brush's core diameter, 2 x int(w / 2)
// with w the width of 40 view pixels in photo pixels, is smaller than the
// smoothness sm.
bool ring_warns(float w, float sm);

// The brush rings' radii in drawing order: 22 + sm x z, 22, 20 + sm x z, 20
// (sm the smoothness in photo pixels, z the view's scale).
std::array<float, 4> brush_ring_radii(float sm, float z);

// The brush rings show while the cursor is at least 2 pixels inside the view
// (within (2, 2) ... (wv - 3, hv - 3)).
bool brush_rings_shown(QPoint c, int wv, int hv);

// The end and bearing of the Shift line's preview from P (the last stroke's
// end in view pixels) to the cursor c. With snap the direction goes to the
// nearest multiple of 15 degrees at the same length. The bearing is
// clockwise from straight up: right 90, down 180, left 270.
struct shift_preview
{
    QPoint end;
    float bearing = 0.0f;
};
shift_preview preview_line(QPoint p, QPoint c, bool snap);

// The scene point where the Shift line starts: the stroke end rounded to
// whole pixels (converted and rounded again in the composite view), plus
// half a pixel.
QPointF stroke_start_in_scene(QPointF stroke_end, const sv_marking::scene_mapping& mapping);

// Draws the overlay of the active tool for the cursor at c (viewport
// pixels) with the given keyboard modifiers. The painter paints on the
// view's viewport without a transform.
void draw_overlays(
    QPainter& painter, const olv_graphics_view& view, const MainWindow& w, QPoint c, Qt::KeyboardModifiers modifiers);

// Gives the smoothness label its style sheet when it has another one.
void style_smoothness_label(MainWindow& w);

} // namespace sv_overlay
