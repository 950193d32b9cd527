#pragma once

// The arithmetic of the main view's crop, placement, rotation and alignment
// tools, kept apart from the mouse handlers so that it can be checked without
// a mouse: the grab bands around the crop rectangle and the edges they grab,
// the cursors, the crop drag with and without a fixed aspect ratio, the
// photo's step on the background, the dial angle of a rotation drag and the
// correction of an alignment line.

#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <Qt>

namespace sv_tools {

// The smallest width and height a crop drag leaves without a fixed ratio.
constexpr double crop_minimum = 5.0;

// The crop edges a drag moves. At most one of left and right and at most one
// of top and bottom is set.
struct crop_edges
{
    bool right = false;
    bool left = false;
    bool top = false;
    bool bottom = false;

    bool any() const { return right || left || top || bottom; }
    bool operator==(const crop_edges& o) const
    {
        return right == o.right && left == o.left && top == o.top && bottom == o.bottom;
    }
    bool operator!=(const crop_edges& o) const { return !(*this == o); }
};

// True when q lies in the closed rectangle r; a rectangle with a negative
// width or height holds no point (so the inner band of a crop rectangle
// narrower than two bands is empty and the whole outer band grabs).
bool holds(const QRectF& r, QPointF q);

// The grab bands around the crop rectangle as shown (its corner already
// displaced by minus the mask shift), m the half-width of a band in scene
// units.
struct crop_bands
{
    QRectF outer;
    QRectF inner;
    QRectF right;
    QRectF left;
    QRectF top;
    QRectF bottom;

    // Within m of an edge: in the outer band and not in the inner one.
    bool near_edge(QPointF q) const { return holds(outer, q) && !holds(inner, q); }
};

crop_bands bands_around(const QRectF& shown, double m);

// The bands that hold q, right tested before left and top before bottom, so
// that at most one of each pair is set.
crop_edges bands_holding(const crop_bands& bands, QPointF q);

// The grab of a press at q: right or left unless one of them is held, then
// top or bottom unless one of them is held. A corner grabs two edges.
crop_edges grab_at_press(const crop_bands& bands, QPointF q, crop_edges held);

// The grab of a move with the left button: with no edge held, right or left,
// then top or bottom only while still none is held. A drag entering a
// corner's bands grabs one edge.
crop_edges grab_late(const crop_bands& bands, QPointF q, crop_edges held);

// The cursor of a set of edges: top or bottom alone the vertical size cursor,
// left or right alone the horizontal one, top and right or bottom and left
// the rising diagonal, top and left or bottom and right the falling one; the
// arrow for none.
Qt::CursorShape edge_cursor(crop_edges edges);

// The aspect ratio n : d of the two fields, each read as a float (0 when the
// text is not a number).
struct aspect_ratio
{
    float n = 0.0f;
    float d = 0.0f;

    // Both parts finite and above 0: only then does a drag keep the ratio.
    bool valid() const;
};

float ratio_part(const QString& text);
aspect_ratio read_ratio(const QString& numerator, const QString& denominator);

// The target point of a crop drag in mask pixels: the scene point clamped to
// the photo (0 ... wp - 1, 0 ... hp - 1, single precision), then displaced by
// the mask shift.
QPointF crop_target(QPointF scene, int wp, int hp, QPoint mask_shift);

// The crop rectangle after its grabbed edges were dragged to target, on a
// photo of wp x hp. Without a ratio an edge stops 5 pixels from the opposite
// one and the opposite edge stays; with the aspect box checked and a valid
// ratio the rectangle follows the ratio, keeping the edge opposite to the
// dragged one. A ratio that is not valid drags as without the box. The
// dragged edge never passes the opposite one. Then keep_within_photo.
QRectF drag_crop(const QRectF& crop, crop_edges edges, QPointF target, bool aspect_checked, aspect_ratio ratio,
    int wp, int hp);

// Keeps the rectangle within the photo size: a width beyond wp becomes wp at
// x = 0, a height beyond hp becomes hp at y = 0; with a valid ratio the other
// side follows it (whether or not the aspect box is checked), otherwise it
// stays.
QRectF keep_within_photo(const QRectF& crop, aspect_ratio ratio, int wp, int hp);

// A photo-drag value in photo pixels as whole pixels: toward zero, but at
// least one pixel either way beyond 0.1; 0 for a value that is not finite.
int drag_pixels(double v);

// The photo's step for a mouse step from last to current at view scale s
// (ten times smaller with Shift), in whole pixels: (last - current) / s,
// each through drag_pixels. The photo's offset goes down by it.
QPoint photo_drag_step(QPoint last, QPoint current, double s, bool shift);

// The rotation after a drag from prev to cur around centre: the angle of
// each point about the centre (atan2 of dx, dy, in degrees), angle + a_prev -
// a_cur. Turning clockwise on screen raises it.
double rotation_after_drag(QPoint prev, QPoint cur, QPoint centre, double angle);

// An angle in degrees brought into 0 ... 360: the remainder of 360, plus 360
// when negative (a negative zero becomes 0).
float into_turn(float a);

// The deviation of an angle in 0 ... 360 from the nearest horizontal or
// vertical, -45 ... 45.
float deviation(float a);

// An alignment anchor is set unless both coordinates are within 1e-12 of 0.
bool anchor_set(QPointF anchor);

// The rotation that makes the line from point to anchor horizontal or
// vertical, given the current rotation: a = atan2(A.y - P.y, A.x - P.x) in
// degrees - rotation - 90 into 0 ... 360, its deviation r, v = -r into
// 0 ... 360, and v - 360 when v > 180 (single precision).
float alignment_rotation(QPointF anchor, QPointF point, float rotation);

} // namespace sv_tools
