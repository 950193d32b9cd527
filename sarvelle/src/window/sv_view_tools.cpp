/*
 * Turns mouse points into crop rectangles, whole-pixel photo steps and angles, without a widget.
 * For a crop drag, bands_around lays bands over the edges, grab_at_press or grab_late picks edges
 * from them, crop_target limits the pointer, and drag_crop moves the edges and ends in
 * keep_within_photo. A photo drag goes through photo_drag_step, a rotation drag through
 * rotation_after_drag, and an alignment line through alignment_rotation. The functions keep no
 * state: the held edges, the previous point and the current angle come in as arguments and the new
 * values go back as results.
 */
#include "window/sv_view_tools.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace sv_tools {

namespace {

constexpr double degrees_per_radian = 180.0 / 3.14159265358979323846;

// The corner rows without ratio: each grabbed edge as dragged alone.
void move_right(double& x, double& w, double px)
{
    // The left edge stays. With x = 10 a pointer at 12 is lifted to 15, so the width stops at 5.
    w = std::max(x + crop_minimum, px) - x;
}

void move_left(double& x, double& w, double px)
{
    // The right edge x + w has to stay, so the new left edge goes no further than 5 before it.
    // With x = 10, w = 30 and px = 50, nx is 35, the width 5, and the right edge is still 40.
    const double nx = std::min(px, x + w - crop_minimum);
    // The width changes before x, because the difference needs the old x.
    w -= nx - x;
    x = nx;
}

void move_bottom(double& y, double& h, double py)
{
    h = std::max(y + crop_minimum, py) - y;
}

void move_top(double& y, double& h, double py)
{
    const double ny = std::min(py, y + h - crop_minimum);
    h -= ny - y;
    y = ny;
}

} // namespace

bool holds(const QRectF& r, QPointF q)
{
    if (r.width() < 0.0 || r.height() < 0.0) {
        return false;
    }
    // All four sides count as inside, so a rectangle of width 0 still holds the points on its
    // line. QRectF::contains would hold none there, and would read a negative width as reaching to
    // the left.
    return q.x() >= r.left() && q.x() <= r.left() + r.width() && q.y() >= r.top() && q.y() <= r.top() + r.height();
}

crop_bands bands_around(const QRectF& shown, double m)
{
    const double x = shown.x();
    const double y = shown.y();
    const double w = shown.width();
    const double h = shown.height();
    crop_bands b;
    b.outer = QRectF(x - m, y - m, w + 2.0 * m, h + 2.0 * m);
    b.inner = QRectF(x + m, y + m, w - 2.0 * m, h - 2.0 * m);
    // Each edge band is 2m thick, centred on its edge, and runs m past both corners. Two
    // neighbouring bands therefore overlap in a square at the corner, which is where one press can
    // get two edges. With x = 100, w = 200 and m = 5 the right band covers 295 to 305.
    b.right = QRectF(x + w - m, y - m, 2.0 * m, h + 2.0 * m);
    b.left = QRectF(x - m, y - m, 2.0 * m, h + 2.0 * m);
    b.top = QRectF(x - m, y - m, w + 2.0 * m, 2.0 * m);
    b.bottom = QRectF(x - m, y + h - m, w + 2.0 * m, 2.0 * m);
    return b;
}

crop_edges bands_holding(const crop_bands& bands, QPointF q)
{
    crop_edges e;
    e.right = holds(bands.right, q);
    // On a narrow crop both bands can hold q. At width 0 they coincide and the right edge wins.
    e.left = !e.right && holds(bands.left, q);
    e.top = holds(bands.top, q);
    e.bottom = !e.top && holds(bands.bottom, q);
    return e;
}

crop_edges grab_at_press(const crop_bands& bands, QPointF q, crop_edges held)
{
    const crop_edges in = bands_holding(bands, q);
    // The two pairs are filled independently: a held right edge stays as it is while the press can
    // still add top or bottom.
    if (!held.left && !held.right) {
        held.right = in.right;
        held.left = in.left;
    }
    if (!held.top && !held.bottom) {
        held.top = in.top;
        held.bottom = in.bottom;
    }
    return held;
}

crop_edges grab_late(const crop_bands& bands, QPointF q, crop_edges held)
{
    if (held.any()) {
        return held;
    }
    const crop_edges in = bands_holding(bands, q);
    held.right = in.right;
    held.left = in.left;
    // any() is asked again after right and left were filled in. Testing top and bottom before this
    // point would let a move grab a corner.
    if (!held.any()) {
        held.top = in.top;
        held.bottom = in.bottom;
    }
    return held;
}

Qt::CursorShape edge_cursor(crop_edges e)
{
    const bool horizontal = e.left || e.right;
    const bool vertical = e.top || e.bottom;
    // Corners come first, since the single tests below would match them as well.
    if (horizontal && vertical) {
        return (e.top && e.right) || (e.bottom && e.left) ? Qt::SizeBDiagCursor : Qt::SizeFDiagCursor;
    }
    if (vertical) {
        return Qt::SizeVerCursor;
    }
    if (horizontal) {
        return Qt::SizeHorCursor;
    }
    return Qt::ArrowCursor;
}

bool aspect_ratio::valid() const
{
    // An infinite part would pass the test above 0 and then make a side 0 or infinite. Both parts
    // also serve as divisors, so neither may be 0.
    return std::isfinite(n) && std::isfinite(d) && n > 0.0f && d > 0.0f;
}

float ratio_part(const QString& text)
{
    bool ok = false;
    // toFloat reads in the C locale whatever the user's language: "1.5" is a number, "1,5" is not
    // and gives 0, which makes the ratio invalid.
    const float value = text.trimmed().toFloat(&ok);
    return ok ? value : 0.0f;
}

aspect_ratio read_ratio(const QString& numerator, const QString& denominator)
{
    return aspect_ratio{ratio_part(numerator), ratio_part(denominator)};
}

QPointF crop_target(QPointF scene, int wp, int hp, QPoint mask_shift)
{
    const float sx = static_cast<float>(scene.x());
    const float sy = static_cast<float>(scene.y());
    // For wp = 100 a scene x of 120 becomes 99 and -3 becomes 0. The outer max also gives 0 for an
    // empty photo, where wp - 1 is -1.
    float px = std::max(0.0f, std::min(sx, static_cast<float>(wp - 1)));
    float py = std::max(0.0f, std::min(sy, static_cast<float>(hp - 1)));
    // The shift comes after the clamp, so the target may lie outside the photo by as much as the
    // shift.
    px += static_cast<float>(mask_shift.x());
    py += static_cast<float>(mask_shift.y());
    return QPointF(px, py);
}

QRectF drag_crop(const QRectF& crop, crop_edges e, QPointF target, bool aspect_checked, aspect_ratio ratio, int wp,
    int hp)
{
    double x = crop.x();
    double y = crop.y();
    double w = crop.width();
    double h = crop.height();
    const double px = target.x();
    const double py = target.y();
    const double W = wp;
    const double H = hp;
    // An invalid ratio clears this flag, which keeps the divisions by n and d below from running
    // with 0.
    const bool aspect = aspect_checked && ratio.valid();
    const double n = ratio.n;
    const double d = ratio.d;

    const bool horizontal = e.left || e.right;
    const bool vertical = e.top || e.bottom;

    if (horizontal && !vertical) {
        if (!aspect) {
            if (e.right) {
                move_right(x, w, px);
            } else {
                move_left(x, w, px);
            }
        } else {
            if (e.right) {
                // With a ratio the width may shrink to 0 instead of 5, and the edge stops at W,
                // which a shifted target can exceed. With x = 20 and W = 100, px = 12 gives width
                // 0 and px = 130 gives 80.
                w = (px < x ? x : std::min(px, W)) - x;
            } else {
                // The left edge stops at the right one: the width goes down
                // to 0, as for the right edge.
                const double nx = std::min(px, x + w);
                w -= nx - x;
                x = nx;
            }
            // The height follows the width: at 16 : 9 a width of 160 gives 90.
            h = d * w / n;
            // A crop that now reaches below the photo moves up without losing height: y = 50, h =
            // 90 and H = 120 give y = 30. A height above H makes y negative here, and
            // keep_within_photo then sets y to 0 and cuts the height.
            if (y + h > H) {
                y -= y + h - H;
            }
        }
    } else if (vertical && !horizontal) {
        if (!aspect) {
            if (e.bottom) {
                move_bottom(y, h, py);
            } else {
                move_top(y, h, py);
            }
        } else {
            if (e.bottom) {
                h = (py < y ? y : std::min(py, H)) - y;
            } else {
                const double ny = std::min(py, y + h);
                h -= ny - y;
                y = ny;
            }
            // The mirror case: the width follows the height, and an overflow on the right moves
            // the crop left.
            w = n * h / d;
            if (x + w > W) {
                x -= x + w - W;
            }
        }
    } else if (horizontal && vertical) {
        // In a corner both edges first move freely, each with its 5 pixel minimum. Then the side
        // too long for the ratio is cut, so the result fits inside the freely dragged rectangle
        // and the other side can end below 5.
        if (e.bottom && e.right) {
            move_right(x, w, px);
            move_bottom(y, h, py);
            if (aspect) {
                const double w2 = h * n / d;
                // At 16 : 9, w = 200 and h = 90 give w2 = 160, so the width is cut to 160. With w
                // = 100 the height is cut to 56.25 instead.
                if (w2 <= w) {
                    w = w2;
                } else {
                    h = w * d / n;
                }
            }
        } else if (e.top && e.right) {
            move_top(y, h, py);
            move_right(x, w, px);
            if (aspect) {
                const double w2 = h * n / d;
                if (w < w2) {
                    // The bottom edge has to stay, so the surplus height comes off the top. At 16
                    // : 9, w = 160 and h = 100 give k = 10: h becomes 90 and y goes down the
                    // screen by 10.
                    const double k = h - w * d / n;
                    h -= k;
                    y += k;
                } else {
                    w = w2;
                }
            }
        } else if (e.bottom && e.left) {
            move_left(x, w, px);
            move_bottom(y, h, py);
            if (aspect) {
                // Here the right edge stays: surplus width k comes off the left side by raising x.
                // Without a surplus the height is cut at the bottom and y is left alone.
                const double k = w - h * n / d;
                if (k >= 0.0) {
                    x += k;
                    w -= k;
                } else {
                    h = w * d / n;
                }
            }
        } else {
            move_left(x, w, px);
            move_top(y, h, py);
            if (aspect) {
                // The bottom right corner is the fixed one, so either cut also moves x or y by the
                // amount it removes.
                double k = w - h * n / d;
                if (k >= 0.0) {
                    x += k;
                    w -= k;
                } else {
                    k = h - w * d / n;
                    h -= k;
                    y += k;
                }
            }
        }
    }
    return keep_within_photo(QRectF(x, y, w, h), ratio, wp, hp);
}

QRectF keep_within_photo(const QRectF& crop, aspect_ratio ratio, int wp, int hp)
{
    float x = static_cast<float>(crop.x());
    float y = static_cast<float>(crop.y());
    float w = static_cast<float>(crop.width());
    float h = static_cast<float>(crop.height());
    const float W = static_cast<float>(wp);
    const float H = static_cast<float>(hp);
    const bool keep_ratio = ratio.valid();
    bool changed = false;
    if (w > W) {
        x = 0.0f;
        w = W;
        if (keep_ratio) {
            h = W * ratio.d / ratio.n;
        }
        changed = true;
    }
    // This tests the height the width step may just have set, so both steps can apply. On a 100 x
    // 50 photo at 1 : 1 a width of 120 gives 100 x 100 first and then 50 x 50.
    if (h > H) {
        y = 0.0f;
        h = H;
        if (keep_ratio) {
            w = H * ratio.n / ratio.d;
        }
        changed = true;
    }
    // A crop of fitting size goes back with its double coordinates; the float copies would round
    // them.
    if (!changed) {
        return crop;
    }
    return QRectF(x, y, w, h);
}

int drag_pixels(double v)
{
    // Converting a double that is not finite or does not fit into an int is undefined, so these
    // tests must come before the cast.
    if (!std::isfinite(v)) {
        return 0;
    }
    if (v >= static_cast<double>(INT_MAX)) {
        return INT_MAX;
    }
    if (v <= static_cast<double>(INT_MIN)) {
        return INT_MIN;
    }
    const int k = static_cast<int>(v);
    // A slow drag at a high scale gives fractions that the cast turns into 0. Thus 2.9 gives 2,
    // 0.4 gives 1 and -0.05 gives 0.
    if (k != 0) {
        return k;
    }
    if (v > 0.1) {
        return 1;
    }
    if (v < -0.1) {
        return -1;
    }
    return 0;
}

QPoint photo_drag_step(QPoint last, QPoint current, double s, bool shift)
{
    // At s = 2 a mouse step of 10 to the right gives -5, and with Shift -0.5, which drag_pixels
    // turns into -1. A scale of 0 gives infinity or NaN, and so no step.
    double dx = static_cast<double>(last.x() - current.x()) / s;
    double dy = static_cast<double>(last.y() - current.y()) / s;
    if (shift) {
        dx /= 10.0;
        dy /= 10.0;
    }
    return QPoint(drag_pixels(dx), drag_pixels(dy));
}

double rotation_after_drag(QPoint prev, QPoint cur, QPoint centre, double angle)
{
    // With dx first and y growing downward, the angle is 0 straight below the centre and 90 to its
    // right. Going from below to the left is 0 - (-90), which adds 90.
    const double a_prev = std::atan2(static_cast<double>(prev.x() - centre.x()),
                              static_cast<double>(prev.y() - centre.y())) * degrees_per_radian;
    const double a_cur = std::atan2(static_cast<double>(cur.x() - centre.x()),
                             static_cast<double>(cur.y() - centre.y())) * degrees_per_radian;
    // The sum is not brought into one turn. Passing straight above the centre from 179 to -179
    // degrees adds 358, the same direction as -2.
    return a_prev - a_cur + angle;
}

float into_turn(float a)
{
    // fmod keeps the sign of a: -750 leaves -30, which becomes 330.
    float r = std::fmod(a, 360.0f);
    if (r < 0.0f) {
        r += 360.0f;
    }
    return r + 0.0f;
}

float deviation(float a)
{
    if (a >= 45.0f && a < 135.0f) {
        return a - 90.0f;
    }
    if (a >= 135.0f && a < 225.0f) {
        return a - 180.0f;
    }
    if (a >= 225.0f && a < 315.0f) {
        return a - 270.0f;
    }
    // Below 45 the angle is its own deviation. From 315 on, the value returned is a full turn
    // higher, 350 for -10, and alignment_rotation removes that turn with into_turn.
    return a;
}

bool anchor_set(QPointF anchor)
{
    return !(std::fabs(anchor.x()) < 1e-12 && std::fabs(anchor.y()) < 1e-12);
}

float alignment_rotation(QPointF anchor, QPointF point, float rotation)
{
    const float dy = static_cast<float>(anchor.y() - point.y());
    const float dx = static_cast<float>(anchor.x() - point.x());
    // With the point at (0, 0), the anchor at (100, 10) and no rotation, atan2 gives about 5.7, a
    // is 275.7 and its deviation 5.7. Then v is 354.3 and the result -5.7. Swapping the two points
    // shifts a by 180 and leaves the result the same.
    const float a = into_turn(std::atan2(dy, dx) * static_cast<float>(degrees_per_radian) - rotation - 90.0f);
    const float v = into_turn(-deviation(a));
    return v > 180.0f ? v - 360.0f : v;
}

} // namespace sv_tools
