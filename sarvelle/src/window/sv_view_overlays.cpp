/*
 * Paints the guides of the active tool over the main view. draw_overlays reads the mode buttons
 * and the checked tool, lets choose pick one overlay, works out the brush measures and hands over
 * to one drawing helper. Points pass from photo to scene through the marking mapping and from
 * scene to view pixels through the view. Guide lines get a wide dark pass under a narrow light
 * one, so that they stand out on bright and dark images alike.
 */
#include "window/sv_view_overlays.h"

#include "compute/sv_control_values.h"
#include "window/olv_graphics_view.h"
#include "window/scene_image.h"
#include "window/sv_mainwindow.h"
#include "window/sv_marking_geometry.h"
#include "window/sv_view_tools.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPen>

#include <cmath>
#include <vector>

const std::function<QLineF(float, float, float, float, bool, bool, bool, bool)> shorten_line =
    [](float x1, float y1, float x2, float y2, bool start_selected, bool end_selected, bool cut_start,
        bool cut_end) {
        // The angle is taken before either end moves, so both cuts follow the original direction.
        // Between unselected points (0, 0) and (100, 0) the result runs from (7, 0) to (93, 0).
        // For coinciding ends atan2 gives 0 and the cuts act along x.
        const float a = std::atan2(y2 - y1, x2 - x1);
        const float c = std::cos(a);
        const float s = std::sin(a);
        if (cut_start) {
            const float r = start_selected ? sv_overlay::selected_cut : sv_overlay::unselected_cut;
            x1 += r * c;
            y1 += r * s;
        }
        if (cut_end) {
            const float r = end_selected ? sv_overlay::selected_cut : sv_overlay::unselected_cut;
            x2 -= r * c;
            y2 -= r * s;
        }
        return QLineF(x1, y1, x2, y2);
    };

namespace sv_overlay {

const char* const smoothness_label_style =
    "*{color:rgb(150,150,150);}QToolTip{color:rgb(150,150,150);border:1px solid "
    "rgb(99,99,99);background-image:none;background-color:rgb(47,47,47);}";

namespace {

constexpr float radians_per_degree = 3.14159265358979323846f / 180.0f;
const QColor light(240, 240, 240);

QPen pen(const QColor& colour, qreal width, Qt::PenStyle style = Qt::SolidLine)
{
    return QPen(QBrush(colour), width, style);
}

// The angle label beside the cursor: a dark rounded box and the text in it.
void draw_label(QPainter& painter, QPoint c, float v)
{
    const QString text = angle_text(v);
    const QSize size = painter.fontMetrics().size(Qt::TextSingleLine, text);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 192));
    painter.drawRoundedRect(
        QRectF(c.x() + 15, c.y() + 8, size.width() + 7, size.height() + 4), 5.0, 5.0, Qt::AbsoluteSize);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(pen(light, 2.0));
    painter.drawText(QRect(c.x() + 20, c.y() + 10, size.width(), size.height()), Qt::TextSingleLine, text);
}

void draw_alignment(QPainter& painter, const olv_graphics_view& view, const MainWindow& w, QPoint c, float width,
    float sm)
{
    painter.setBrush(Qt::NoBrush);
    const QPointF anchor = w.alignment_anchor;
    if (!sv_tools::anchor_set(anchor)) {
        // Until an anchor is set the ring follows the cursor. Its diameter of 40 view pixels is
        // the span that draw_overlays measures for width, so the red warning is about the area
        // inside the ring.
        const QRectF ring(c.x() - 20, c.y() - 20, 40, 40);
        painter.setPen(pen(Qt::black, 6.0));
        painter.drawEllipse(ring);
        painter.setPen(pen(ring_warns(width, sm) ? QColor(240, 0, 0) : light, 2.0));
        painter.drawEllipse(ring);
    } else {
        const QPoint a = view.mapFromScene(anchor);
        const QRectF ring(a.x() - 20, a.y() - 20, 40, 40);
        // The dark pass covers ring and line before the light pass starts; finishing one shape at
        // a time would lay the dark line over the light ring.
        for (const QPen& p : {pen(Qt::black, 6.0), pen(light, 2.0)}) {
            painter.setPen(p);
            painter.drawEllipse(ring);
            painter.drawLine(c, a);
        }
    }
    draw_label(painter, c, sv_tools::alignment_rotation(anchor, view.mapToScene(c), 0.0f));
}

void draw_rotation(QPainter& painter, QPoint c, int wv, int hv)
{
    const int sx = wv / 10;
    const int sy = hv / 10;
    for (const QPen& p : {pen(Qt::black, 4.0), pen(light, 2.0)}) {
        painter.setPen(p);
        for (int k = 1; k <= 9; ++k) {
            painter.drawLine(0, k * sy, wv, k * sy);
            painter.drawLine(k * sx, 0, k * sx, hv);
        }
    }
    const QPoint centre(wv / 2, hv / 2);
    painter.setPen(pen(Qt::black, 12.0));
    painter.drawLine(c, centre);
    painter.setPen(pen(light, 4.0));
    painter.drawLine(c, centre);
}

void draw_brush(QPainter& painter, const olv_graphics_view& view, const MainWindow& w, QPoint c, float sm, float z,
    Qt::KeyboardModifiers modifiers)
{
    painter.setBrush(Qt::NoBrush);
    if (brush_rings_shown(c, view.width(), view.height())) {
        // Pens pair with radii by index, so both arrays must change together: the 1 pixel pens
        // draw the rings widened by the smoothness, the 2 pixel pens the fixed core rings.
        const std::array<float, 4> radii = brush_ring_radii(sm, z);
        const QPen pens[] = {pen(Qt::black, 1.0), pen(Qt::black, 2.0), pen(light, 1.0), pen(light, 2.0)};
        for (std::size_t i = 0; i < radii.size(); ++i) {
            painter.setPen(pens[i]);
            painter.drawEllipse(QPointF(c), radii[i], radii[i]);
        }
    }

    const QPointF stroke_end = view.stroke_end;
    if (!modifiers.testFlag(Qt::ShiftModifier) || !view.has_last_stroke(w)) {
        return;
    }
    const sv_marking::scene_mapping mapping = sv_marking::window_mapping(w);
    const QPoint p = view.mapFromScene(mapping.to_scene(stroke_end));
    // The dab snaps with Meta; so does its preview.
    const shift_preview line = preview_line(p, c, modifiers.testFlag(Qt::MetaModifier));
    // The detour through the scene adds half a scene unit to the end, as stroke_start_in_scene
    // does to the start; at a view scale of 8 that is 4 view pixels.
    const QPoint end = view.mapFromScene(view.mapToScene(line.end) + QPointF(0.5, 0.5));
    const QPoint start = view.mapFromScene(stroke_start_in_scene(stroke_end, mapping));
    for (QPen p_line : {pen(Qt::black, 4.0), pen(light, 2.0)}) {
        p_line.setCapStyle(Qt::RoundCap);
        painter.setPen(p_line);
        painter.drawLine(start, end);
    }
    draw_label(painter, c, line.bearing);
}

void draw_polygons(QPainter& painter, const olv_graphics_view& view, const MainWindow& w)
{
    const double pw = w.image_input_rotated.width();
    const double ph = w.image_input_rotated.height();
    const sv_marking::scene_mapping mapping = sv_marking::window_mapping(w);
    const QColor dark(32, 32, 32);
    painter.setBrush(Qt::NoBrush);

    struct point
    {
        QPointF at;
        bool selected;
    };
    std::vector<std::vector<point>> shown;
    shown.reserve(w.polygons.size());
    for (const mask_polygon& polygon : w.polygons) {
        std::vector<point> points;
        points.reserve(polygon.points.size());
        for (const std::pair<float, float>& node : polygon.points) {
            // Nodes are stored as fractions of the rotated photo's size: 0.25 in a photo 4000 wide
            // is x = 1000 before the mapping.
            const QPointF scene = mapping.to_scene(QPointF(node.first * pw, node.second * ph));
            // Selection is matched by address, so the loop must walk the nodes by reference; a
            // copy would not equal selected_node.
            points.push_back({QPointF(view.mapFromScene(scene)), &node == w.selected_node});
        }
        shown.push_back(std::move(points));
    }

    auto cut = [](QPointF from, QPointF to, bool from_selected, bool to_selected, bool cut_start, bool cut_end) {
        return shorten_line(static_cast<float>(from.x()), static_cast<float>(from.y()), static_cast<float>(to.x()),
            static_cast<float>(to.y()), from_selected, to_selected, cut_start, cut_end);
    };

    for (const std::vector<point>& points : shown) {
        const std::size_t n = points.size();
        // Two points are opposite corners of a rectangle. (10, 10) and (50, 40) yield the other
        // corners (50, 10) and (10, 40), which have no ring, so edges are cut only where they meet
        // a stored point.
        if (n == 2) {
            const point& u = points[0];
            const point& v = points[1];
            const QPointF corner_1(v.at.x(), u.at.y());
            const QPointF corner_2(u.at.x(), v.at.y());
            const QLineF edges[] = {
                cut(u.at, corner_1, u.selected, false, true, false),
                cut(corner_1, v.at, false, v.selected, false, true),
                cut(v.at, corner_2, v.selected, false, true, false),
                cut(corner_2, u.at, false, u.selected, false, true),
            };
            // Edges join without a gap at the two derived corners, so the dark strokes all go
            // first; otherwise a later dark edge would cover the light end of an earlier one.
            for (const QPen& p : {pen(dark, 4.0), pen(light, 2.0)}) {
                painter.setPen(p);
                for (const QLineF& edge : edges) {
                    painter.drawLine(edge);
                }
            }
        } else if (n > 2) {
            // The modulo closes the outline from the last point to the first. The edge leaving the
            // selected point is dotted, the one arriving there stays solid. A single point gets no
            // edge, only its rings below.
            for (std::size_t k = 0; k < n; ++k) {
                const point& from = points[k];
                const point& to = points[(k + 1) % n];
                const QLineF edge = cut(from.at, to.at, from.selected, to.selected, true, true);
                const Qt::PenStyle style = from.selected ? Qt::DotLine : Qt::SolidLine;
                painter.setPen(pen(dark, 4.0, style));
                painter.drawLine(edge);
                painter.setPen(pen(light, 2.0, style));
                painter.drawLine(edge);
            }
        }
    }

    // A separate pass after the outlines keeps the rings on top of the edges of all polygons.
    for (const std::vector<point>& points : shown) {
        for (const point& p : points) {
            // The radii come from the window while the edge cuts use selected_cut and
            // unselected_cut, so edges end at the rings only while those values agree.
            const double r = p.selected ? w.node_pick_radius : w.node_pick_radius_unselected;
            painter.setPen(pen(QColor(64, 64, 64), 2.0));
            painter.drawEllipse(QRectF(p.at.x() - r + 2.0, p.at.y() - r + 2.0, 2.0 * r - 4.0, 2.0 * r - 4.0));
            painter.setPen(pen(QColor(255, 255, 255), 2.0));
            painter.drawEllipse(QRectF(p.at.x() - r, p.at.y() - r, 2.0 * r, 2.0 * r));
        }
    }
}

} // namespace

overlay choose(int view_mode, bool alignment_mode, bool rotation_mode, int tool_id, bool polygon_tool)
{
    if (view_mode == 4) {
        return overlay::none;
    }
    if (alignment_mode) {
        return overlay::alignment;
    }
    if (rotation_mode) {
        return overlay::rotation;
    }
    if (tool_id == 0 || tool_id == 1 || tool_id == 2) {
        return overlay::brush;
    }
    if (polygon_tool) {
        return overlay::polygon;
    }
    return overlay::none;
}

QString angle_text(float v)
{
    return QString::number(static_cast<double>(v), 'f', 2) + QChar(0x00B0);
}

bool ring_warns(float w, float sm)
{
    // In double precision without an int conversion: a width that is not
    // finite never warns.
    const double core = 2.0 * std::trunc(static_cast<double>(w) / 2.0);
    // For w = 21.7 the core is 2 x 10 = 20, so a smoothness of 20 does not warn and 20.5 does.
    return core - static_cast<double>(sm) < 0.0;
}

std::array<float, 4> brush_ring_radii(float sm, float z)
{
    return {22.0f + sm * z, 22.0f, 20.0f + sm * z, 20.0f};
}

bool brush_rings_shown(QPoint c, int wv, int hv)
{
    return c.x() >= 2 && c.y() >= 2 && c.x() <= wv - 3 && c.y() <= hv - 3;
}

shift_preview preview_line(QPoint p, QPoint c, bool snap)
{
    const QPoint d = c - p;
    // x is passed first, so a is 0 straight down and grows toward the right, since y points down.
    // A cursor to the right gives a = 90, and -180 - 90 = -270 is the same direction as a bearing
    // of 90.
    float a = std::atan2(static_cast<float>(d.x()), static_cast<float>(d.y())) / radians_per_degree;
    shift_preview line;
    line.end = c;
    if (snap) {
        // An angle of 50 rounds to 3 steps, giving 45. The end takes sine for x and cosine for y
        // to match the swapped atan2, and the bearing below reports the snapped angle.
        a = 15.0f * static_cast<float>(std::lroundf(a / 15.0f));
        const float dx = static_cast<float>(d.x());
        const float dy = static_cast<float>(d.y());
        const float length = std::sqrt(dx * dx + dy * dy);
        line.end = QPoint(static_cast<int>(static_cast<float>(p.x()) + length * std::sin(a * radians_per_degree)),
            static_cast<int>(static_cast<float>(p.y()) + length * std::cos(a * radians_per_degree)));
    }
    line.bearing = sv_tools::into_turn(-180.0f - a);
    return line;
}

QPointF stroke_start_in_scene(QPointF stroke_end, const sv_marking::scene_mapping& mapping)
{
    QPointF rounded(std::round(stroke_end.x()), std::round(stroke_end.y()));
    // A stroke end of (10.4, 20.6) has been rounded to (10, 21); with k = 1.5 and offset (30, 10)
    // it becomes (45, 41.5), rounds to (45, 42) and is returned as (45.5, 42.5).
    if (mapping.converts()) {
        const float k = mapping.r * mapping.p;
        rounded = QPointF(std::round(static_cast<float>(rounded.x()) * k + static_cast<float>(mapping.offset.x())),
            std::round(static_cast<float>(rounded.y()) * k + static_cast<float>(mapping.offset.y())));
    }
    return rounded + QPointF(0.5, 0.5);
}

void draw_overlays(
    QPainter& painter, const olv_graphics_view& view, const MainWindow& w, QPoint c, Qt::KeyboardModifiers modifiers)
{
    // The value -1 matches no brush id; checkedId returns it too when no button is checked.
    const int tool_id = w.tool_group != nullptr ? w.tool_group->checkedId() : -1;
    const overlay which = choose(w.view_mode, sv_controls::is_on(w.button_alignment_mode),
        sv_controls::is_on(w.button_rotation_mode), tool_id,
        sv_controls::is_on(w.button_polygon_white) || sv_controls::is_on(w.button_polygon_black));
    if (which == overlay::none) {
        return;
    }
    const sv_marking::scene_mapping mapping = sv_marking::window_mapping(w);
    // Measures 40 view pixels, the diameter of the 20 pixel core ring: at view scale 2 that is 20
    // scene units before photo_length converts it.
    const float width = mapping.photo_length(
        static_cast<float>(view.mapToScene(QPoint(20, 0)).x() - view.mapToScene(QPoint(-20, 0)).x()));
    const float sm = sv_marking::smoothness_of(w.le_brush_smoothness);
    const float z = static_cast<float>(view.transform().m11());

    painter.save();
    switch (which) {
    case overlay::alignment:
        draw_alignment(painter, view, w, c, width, sm);
        break;
    case overlay::rotation:
        draw_rotation(painter, c, view.width(), view.height());
        break;
    case overlay::brush:
        draw_brush(painter, view, w, c, sm, z, modifiers);
        break;
    case overlay::polygon:
        draw_polygons(painter, view, w);
        break;
    case overlay::none:
        break;
    }
    painter.restore();
}

void style_smoothness_label(MainWindow& w)
{
    if (w.label_brush_smoothness == nullptr) {
        return;
    }
    static const QString style = QString::fromLatin1(smoothness_label_style);
    // Setting a style sheet makes Qt restyle the widget, so the comparison spares that work on
    // repeated calls.
    if (w.label_brush_smoothness->styleSheet() != style) {
        w.label_brush_smoothness->setStyleSheet(style);
    }
}

} // namespace sv_overlay
