// The main window's images and lookup tables, our own drawings: the icons of
// the top bar and of the side-panel cells, the view-mode bar's band, the
// header logo, the zoom list's arrow, the view's checkerboard tile, the
// dials' knob sheet and backgrounds, the window icon and the three
// desaturation tables of the Mask cell.
//
// Single-colour icons are light glyphs whose shape lies in the alpha channel:
// the icon buttons keep only the alpha and fill in their own colours.
// Multicolour icons keep their colours; each holds solid pixels of the key
// grey rgb(129, 136, 133), from which the buttons shift the highlight.

#include "artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <functional>

namespace gui_artwork {

namespace {

const QColor glyph(240, 240, 240);
const QColor& key = icon_grey;
const double pi = 3.14159265358979323846;

// ---------------------------------------------------------------- helpers

// A painter with antialiasing and no brush.
struct pen_painter : QPainter
{
    explicit pen_painter(QImage* image)
        : QPainter(image)
    {
        setRenderHint(QPainter::Antialiasing);
        setBrush(Qt::NoBrush);
    }
    void stroke(double width, const QColor& colour = glyph)
    {
        setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        setBrush(Qt::NoBrush);
    }
    void fill(const QColor& colour = glyph)
    {
        setPen(Qt::NoPen);
        setBrush(colour);
    }
};

using glyph_drawing = void (*)(pen_painter&);

// A glyph designed on a 16 x 16 grid, drawn into width x height: scaled
// evenly to the smaller side and centred.
QImage glyph_image(int width, int height, glyph_drawing draw)
{
    QImage image = blank(width, height);
    pen_painter p(&image);
    const double s = std::min(width, height) / 16.0;
    p.translate((width - 16.0 * s) / 2, (height - 16.0 * s) / 2);
    p.scale(s, s);
    draw(p);
    return image;
}

QImage glyph16(glyph_drawing draw)
{
    return glyph_image(16, 16, draw);
}

// Polar point around centre c: angle in degrees clockwise from the top.
QPointF polar(QPointF c, double radius, double degrees)
{
    const double a = degrees * pi / 180.0;
    return QPointF(c.x() + radius * std::sin(a), c.y() - radius * std::cos(a));
}

// A one-pixel frame of solid pixels (no antialiasing), so the colour is there
// exactly.
void solid_frame(QPainter& p, const QRect& r, const QColor& colour, int width = 1)
{
    p.fillRect(QRect(r.left(), r.top(), r.width(), width), colour);
    p.fillRect(QRect(r.left(), r.bottom() - width + 1, r.width(), width), colour);
    p.fillRect(QRect(r.left(), r.top(), width, r.height()), colour);
    p.fillRect(QRect(r.right() - width + 1, r.top(), width, r.height()), colour);
}

// ---------------------------------------------------------------- 16 x 16 glyphs

void draw_open(pen_painter& p)
{
    p.stroke(1.2);
    p.drawPolygon(QPolygonF({{1.5, 13.5}, {1.5, 3.0}, {6.0, 3.0}, {7.5, 5.0}, {13.0, 5.0}, {13.0, 7.5}}));
    p.fill();
    p.drawPolygon(QPolygonF({{1.5, 14.0}, {4.2, 7.5}, {15.5, 7.5}, {12.8, 14.0}}));
}

// Pointing right; the other arrows are this one turned.
void draw_arrow(pen_painter& p)
{
    p.fill();
    p.drawRect(QRectF(2.0, 6.5, 7.0, 3.0));
    p.drawPolygon(QPolygonF({{8.0, 2.5}, {14.5, 8.0}, {8.0, 13.5}}));
}

QImage arrow(int quarter_turns)
{
    return glyph16(draw_arrow).transformed(QTransform().rotate(90.0 * quarter_turns));
}

// A hook turning back to the left, with its head at the left end.
void draw_undo(pen_painter& p)
{
    p.stroke(2.0);
    QPainterPath hook;
    hook.moveTo(13.5, 13.5);
    hook.cubicTo(14.0, 7.5, 10.5, 5.5, 5.5, 5.5);
    p.drawPath(hook);
    p.fill();
    p.drawPolygon(QPolygonF({{1.0, 5.5}, {6.5, 1.0}, {6.5, 10.0}}));
}

void draw_copy(pen_painter& p)
{
    p.stroke(1.3);
    p.drawRoundedRect(QRectF(5.5, 1.5, 9.0, 10.0), 1.0, 1.0);
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.fill();
    p.drawRect(QRectF(0.5, 3.5, 11.0, 12.0));
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.stroke(1.3);
    p.drawRoundedRect(QRectF(1.5, 4.5, 9.0, 10.0), 1.0, 1.0);
    p.drawLine(QPointF(4.0, 8.0), QPointF(8.0, 8.0));
    p.drawLine(QPointF(4.0, 11.0), QPointF(8.0, 11.0));
}

void draw_paste(pen_painter& p)
{
    p.stroke(1.3);
    p.drawRoundedRect(QRectF(2.5, 2.5, 11.0, 12.5), 1.2, 1.2);
    p.fill();
    p.drawRoundedRect(QRectF(5.0, 1.0, 6.0, 3.5), 1.0, 1.0);
    p.stroke(1.2);
    p.drawLine(QPointF(5.0, 7.5), QPointF(11.0, 7.5));
    p.drawLine(QPointF(5.0, 10.0), QPointF(11.0, 10.0));
    p.drawLine(QPointF(5.0, 12.5), QPointF(9.0, 12.5));
}

void draw_eraser(pen_painter& p)
{
    p.save();
    p.translate(8.5, 7.5);
    p.rotate(-40.0);
    p.stroke(1.3);
    p.drawRoundedRect(QRectF(-6.5, -3.0, 13.0, 6.0), 1.0, 1.0);
    p.fill();
    p.drawRoundedRect(QRectF(-6.5, -3.0, 5.0, 6.0), 1.0, 1.0);
    p.restore();
    p.stroke(1.2);
    p.drawLine(QPointF(1.5, 14.8), QPointF(14.5, 14.8));
}

const QPolygonF polygon_points({{3.0, 12.5}, {2.5, 4.5}, {8.5, 2.0}, {13.5, 6.5}, {11.5, 13.5}});

void draw_polygon(pen_painter& p)
{
    p.fill(QColor(240, 240, 240, 110));
    p.drawPolygon(polygon_points);
    p.stroke(1.2);
    p.drawPolygon(polygon_points);
    p.fill();
    for (const QPointF& corner : polygon_points) {
        p.drawRect(QRectF(corner.x() - 1.5, corner.y() - 1.5, 3.0, 3.0));
    }
}

QPainterPath stain_path()
{
    QPainterPath blob;
    blob.moveTo(7.5, 2.0);
    blob.cubicTo(10.5, 1.5, 11.0, 4.5, 13.0, 5.5);
    blob.cubicTo(15.0, 6.8, 14.5, 10.5, 12.0, 11.0);
    blob.cubicTo(10.5, 11.3, 10.5, 14.0, 7.5, 14.0);
    blob.cubicTo(4.0, 14.0, 5.0, 11.0, 3.0, 10.0);
    blob.cubicTo(0.8, 8.8, 1.5, 5.0, 4.0, 4.8);
    blob.cubicTo(5.5, 4.7, 5.5, 2.3, 7.5, 2.0);
    blob.closeSubpath();
    return blob;
}

void draw_stain_off(pen_painter& p)
{
    p.stroke(1.3);
    p.drawPath(stain_path());
    p.drawEllipse(QPointF(13.5, 13.5), 1.2, 1.2);
}

QPainterPath subject_path(double cx, double head_y, double head_r, double shoulder_w, double bottom)
{
    QPainterPath subject;
    subject.addEllipse(QPointF(cx, head_y), head_r, head_r);
    const double neck = head_y + head_r * 1.25;
    subject.moveTo(cx - shoulder_w / 2, bottom);
    subject.cubicTo(QPointF(cx - shoulder_w / 2, neck), QPointF(cx + shoulder_w / 2, neck),
                    QPointF(cx + shoulder_w / 2, bottom));
    subject.closeSubpath();
    return subject;
}

void draw_mask_active(pen_painter& p)
{
    p.stroke(1.2);
    p.drawRoundedRect(QRectF(1.5, 1.5, 13.0, 13.0), 1.5, 1.5);
    p.fill();
    p.drawPath(subject_path(8.0, 6.3, 2.6, 9.0, 14.0));
}

void draw_external_view(pen_painter& p)
{
    p.stroke(1.3);
    p.drawRoundedRect(QRectF(1.0, 4.5, 10.0, 7.5), 1.0, 1.0);
    p.drawLine(QPointF(6.0, 12.5), QPointF(6.0, 14.5));
    p.drawLine(QPointF(3.5, 14.8), QPointF(8.5, 14.8));
    p.drawLine(QPointF(8.0, 8.0), QPointF(14.5, 1.5));
    p.drawPolyline(QPolygonF({{10.0, 1.5}, {14.5, 1.5}, {14.5, 6.0}}));
}

void draw_pipette(pen_painter& p)
{
    p.translate(8.0, 8.0);
    p.rotate(45.0);
    p.fill();
    p.drawRoundedRect(QRectF(-2.6, -9.0, 5.2, 4.5), 2.0, 2.0);
    p.drawRoundedRect(QRectF(-3.8, -4.8, 7.6, 1.8), 0.6, 0.6);
    p.stroke(1.2);
    p.drawRect(QRectF(-1.4, -2.6, 2.8, 8.0));
    p.stroke(1.4);
    p.drawLine(QPointF(0.0, 5.6), QPointF(0.0, 8.2));
}

// A dashed selection square with solid corners.
void draw_selection(pen_painter& p)
{
    p.setPen(QPen(glyph, 1.3, Qt::CustomDashLine, Qt::FlatCap));
    QPen dashed = p.pen();
    dashed.setDashPattern({1.6, 1.6});
    p.setPen(dashed);
    p.drawRect(QRectF(2.0, 2.0, 12.0, 12.0));
    p.fill();
    for (const QPointF& c : {QPointF(2.0, 2.0), QPointF(14.0, 2.0), QPointF(2.0, 14.0), QPointF(14.0, 14.0)}) {
        p.drawRect(QRectF(c.x() - 1.7, c.y() - 1.7, 3.4, 3.4));
    }
}

void draw_trash(pen_painter& p)
{
    p.stroke(1.3);
    p.drawLine(QPointF(2.0, 3.5), QPointF(14.0, 3.5));
    p.drawRoundedRect(QRectF(6.0, 1.2, 4.0, 2.3), 0.8, 0.8);
    p.drawPolygon(QPolygonF({{3.5, 5.0}, {12.5, 5.0}, {11.6, 14.8}, {4.4, 14.8}}));
    p.stroke(1.1);
    p.drawLine(QPointF(6.5, 7.0), QPointF(6.7, 12.8));
    p.drawLine(QPointF(9.5, 7.0), QPointF(9.3, 12.8));
}

void draw_settings(pen_painter& p)
{
    const QPointF c(8.0, 8.0);
    QPainterPath gear;
    const int teeth = 8;
    for (int i = 0; i < teeth; ++i) {
        const double a = 360.0 * i / teeth;
        const QPointF points[] = {polar(c, 5.3, a - 22.5 + 4.0), polar(c, 7.6, a - 11.0), polar(c, 7.6, a + 11.0),
                                  polar(c, 5.3, a + 22.5 - 4.0)};
        for (const QPointF& q : points) {
            if (gear.elementCount() == 0) {
                gear.moveTo(q);
            } else {
                gear.lineTo(q);
            }
        }
    }
    gear.closeSubpath();
    gear.addEllipse(c, 2.4, 2.4);
    gear.setFillRule(Qt::OddEvenFill);
    p.fill();
    p.drawPath(gear);
}

void draw_about(pen_painter& p)
{
    p.stroke(1.4);
    p.drawEllipse(QPointF(8.0, 8.0), 6.6, 6.6);
    p.fill();
    p.drawEllipse(QPointF(8.0, 4.9), 1.15, 1.15);
    p.drawRoundedRect(QRectF(7.1, 7.0, 1.8, 5.4), 0.5, 0.5);
}

void draw_help(pen_painter& p)
{
    p.stroke(1.4);
    p.drawEllipse(QPointF(8.0, 8.0), 6.6, 6.6);
    p.stroke(1.7);
    QPainterPath hook;
    hook.moveTo(5.7, 6.3);
    hook.cubicTo(5.6, 3.6, 10.4, 3.6, 10.3, 6.3);
    hook.cubicTo(10.2, 8.0, 8.0, 8.1, 8.0, 9.8);
    p.drawPath(hook);
    p.fill();
    p.drawEllipse(QPointF(8.0, 12.2), 1.1, 1.1);
}

// ---------------------------------------------------------------- top-bar pictures

// A picture of a landscape inside r: sky, hills and sun, in colour.
void landscape(QPainter& p, const QRectF& r)
{
    p.save();
    p.setClipRect(r);
    QLinearGradient sky(r.topLeft(), r.bottomLeft());
    sky.setColorAt(0.0, QColor(86, 128, 178));
    sky.setColorAt(1.0, QColor(150, 186, 214));
    p.fillRect(r, sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(236, 204, 96));
    p.drawEllipse(QPointF(r.right() - r.width() * 0.22, r.top() + r.height() * 0.28), r.height() * 0.13,
                  r.height() * 0.13);
    p.setBrush(QColor(86, 142, 92));
    p.drawPolygon(QPolygonF({QPointF(r.left(), r.bottom()), QPointF(r.left(), r.top() + r.height() * 0.62),
                             QPointF(r.left() + r.width() * 0.3, r.top() + r.height() * 0.45),
                             QPointF(r.left() + r.width() * 0.62, r.top() + r.height() * 0.68),
                             QPointF(r.right(), r.top() + r.height() * 0.52), QPointF(r.right(), r.bottom())}));
    p.restore();
}

// The photo view: a frame with hills and a sun.
QImage mode_photo()
{
    QImage image = blank(44, 32);
    pen_painter p(&image);
    p.stroke(2.0);
    p.drawRoundedRect(QRectF(3.0, 3.0, 38.0, 26.0), 2.0, 2.0);
    p.fill();
    p.drawPolygon(QPolygonF({{5.0, 27.0}, {15.0, 14.0}, {22.0, 21.0}, {28.5, 15.0}, {39.0, 27.0}}));
    p.drawEllipse(QPointF(32.5, 9.5), 3.0, 3.0);
    return image;
}

// The mask view: the subject's silhouette in a frame.
QImage mode_mask()
{
    QImage image = blank(44, 32);
    pen_painter p(&image);
    p.stroke(2.0);
    p.drawRoundedRect(QRectF(3.0, 3.0, 38.0, 26.0), 2.0, 2.0);
    p.fill();
    p.drawPath(subject_path(22.0, 11.5, 5.0, 20.0, 28.0));
    return image;
}

// The colour pictures of the view-mode bar: background, composite (subject
// over the background) and output (the composite inside crop marks).
enum class picture_kind { background, composite, output };

QImage mode_picture(picture_kind kind)
{
    QImage image = blank(44, 32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect frame = kind == picture_kind::output ? QRect(7, 6, 30, 20) : QRect(3, 3, 38, 26);
    landscape(p, QRectF(frame.adjusted(2, 2, -2, -2)));
    if (kind != picture_kind::background) {
        p.setPen(QPen(QColor(60, 64, 63), 1.0));
        p.setBrush(QColor(222, 206, 188));
        const double cx = frame.center().x() + 0.5;
        p.drawPath(subject_path(cx, frame.top() + frame.height() * 0.35, frame.height() * 0.17,
                                frame.width() * 0.5, frame.bottom() - 1.0));
    }
    if (kind == picture_kind::output) {
        // Crop marks at the four corners, two pixels wide.
        const int l = frame.left() - 4, t = frame.top() - 4, r = frame.right() + 3, b = frame.bottom() + 3;
        for (const QRect& mark : {QRect(l, t, 7, 2), QRect(l, t, 2, 7), QRect(r - 6, t, 7, 2), QRect(r - 1, t, 2, 7),
                                  QRect(l, b - 1, 7, 2), QRect(l, b - 6, 2, 7), QRect(r - 6, b - 1, 7, 2),
                                  QRect(r - 1, b - 6, 2, 7)}) {
            p.fillRect(mark, key);
        }
        solid_frame(p, frame.adjusted(1, 1, -1, -1), key);
    } else {
        solid_frame(p, frame, key, 2);
    }
    return image;
}

// Delete photo and saved image: a bin at 30 x 30.
QImage trash_big()
{
    return glyph_image(30, 30, draw_trash);
}

// Process the folder: a stack of photos, an arrow, an open folder.
QImage save_folder()
{
    QImage image = blank(62, 32);
    pen_painter p(&image);
    p.stroke(1.8);
    for (int i = 2; i >= 0; --i) {
        const QRectF sheet(3.0 + 3.0 * i, 11.0 - 3.0 * i, 16.0, 12.0);
        if (i > 0) {
            // A sheet behind: only its top and right edges show.
            p.drawPolyline(QPolygonF({QPointF(sheet.left(), sheet.top() + 3.0), sheet.topLeft(), sheet.topRight(),
                                      QPointF(sheet.right(), sheet.bottom() - 3.0)}));
        } else {
            p.drawRoundedRect(sheet, 1.0, 1.0);
            p.fill();
            p.drawPolygon(QPolygonF({{5.0, 21.5}, {10.0, 15.5}, {13.0, 18.5}, {15.0, 17.0}, {17.5, 21.5}}));
            p.stroke(1.8);
        }
    }
    p.fill();
    p.drawRect(QRectF(25.0, 14.5, 6.0, 3.0));
    p.drawPolygon(QPolygonF({{30.0, 10.5}, {35.5, 16.0}, {30.0, 21.5}}));
    p.translate(38.0, 4.0);
    p.scale(1.5, 1.5);
    draw_open(p);
    return image;
}

// Save this photo: a colour picture and an arrow down into a tray.
QImage save_picture()
{
    QImage image = blank(62, 32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect frame(4, 5, 28, 22);
    landscape(p, QRectF(frame.adjusted(2, 2, -2, -2)));
    solid_frame(p, frame, key, 2);
    p.fillRect(QRect(44, 5, 4, 11), key);
    p.setPen(Qt::NoPen);
    p.setBrush(key);
    p.drawPolygon(QPolygonF({{39.0, 15.0}, {53.0, 15.0}, {46.0, 22.0}}));
    p.fillRect(QRect(37, 24, 18, 2), key);
    p.fillRect(QRect(37, 19, 2, 6), key);
    p.fillRect(QRect(53, 19, 2, 6), key);
    return image;
}

// ---------------------------------------------------------------- 16 x 16 colour icons

// The background type buttons: a square in the type's look inside a frame
// of the key grey.
enum class background_kind { transparent, white, black, image };

QImage background_button(background_kind kind)
{
    QImage image = blank(16, 16);
    QPainter p(&image);
    const QRect inside(2, 2, 12, 12);
    switch (kind) {
    case background_kind::transparent:
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                p.fillRect(QRect(2 + 3 * x, 2 + 3 * y, 3, 3),
                           (x + y) % 2 == 0 ? QColor(204, 204, 204) : QColor(102, 102, 102));
            }
        }
        break;
    case background_kind::white:
        p.fillRect(inside, QColor(246, 246, 246));
        break;
    case background_kind::black:
        p.fillRect(inside, QColor(8, 8, 8));
        break;
    case background_kind::image:
        p.setRenderHint(QPainter::Antialiasing);
        landscape(p, QRectF(inside));
        break;
    }
    solid_frame(p, QRect(1, 1, 14, 14), key);
    return image;
}

// A brush standing upright: a handle of the key grey, a metal band and the
// bristles in the colour it marks with, outlined so black shows on dark.
QImage brush(const QColor& tip)
{
    QImage image = blank(16, 16);
    QPainter p(&image);
    p.fillRect(QRect(7, 0, 3, 7), key);
    p.fillRect(QRect(6, 7, 5, 2), QColor(196, 200, 198));
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(160, 166, 163), 0.8));
    p.setBrush(tip);
    p.drawPolygon(QPolygonF({{5.6, 9.2}, {11.4, 9.2}, {11.8, 12.0}, {8.5, 15.6}, {5.2, 12.0}}));
    return image;
}

QPainterPath eye_path()
{
    QPainterPath eye;
    eye.moveTo(0.8, 8.0);
    eye.cubicTo(4.0, 2.6, 12.0, 2.6, 15.2, 8.0);
    eye.cubicTo(12.0, 13.4, 4.0, 13.4, 0.8, 8.0);
    eye.closeSubpath();
    return eye;
}

// The eye of the lookup table switch: open with a blue iris while the table
// is applied, crossed out with a grey iris while it is not.
QImage eye(bool enabled)
{
    QImage image = blank(16, 16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(key);
    p.drawPath(eye_path());
    p.setBrush(enabled ? QColor(72, 136, 200) : QColor(92, 96, 94));
    p.drawEllipse(QPointF(8.0, 8.0), 3.0, 3.0);
    p.setBrush(QColor(20, 20, 20));
    p.drawEllipse(QPointF(8.0, 8.0), 1.3, 1.3);
    if (!enabled) {
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setPen(QPen(Qt::black, 3.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(2.5, 14.0), QPointF(13.5, 2.0));
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setPen(QPen(QColor(214, 86, 72), 1.4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(2.5, 14.0), QPointF(13.5, 2.0));
    }
    return image;
}

// The stain marks shown: the stain filled in a signal colour, outlined in the
// key grey.
QImage stain_on()
{
    QImage image = blank(16, 16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(key);
    p.drawPath(stain_path());
    p.setBrush(QColor(216, 72, 104));
    p.drawPath(QTransform().translate(7.8, 8.0).scale(0.62, 0.62).translate(-7.8, -8.0).map(stain_path()));
    p.setBrush(key);
    p.drawEllipse(QPointF(13.5, 13.5), 1.6, 1.6);
    return image;
}

// The markings highlighted: the mask in its frame with a red and a green
// stroke across it.
QImage mask_highlighted()
{
    QImage image = blank(16, 16);
    QPainter p(&image);
    solid_frame(p, QRect(1, 1, 14, 14), key);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(key);
    p.drawPath(subject_path(8.0, 6.3, 2.6, 9.0, 14.0));
    p.setPen(QPen(QColor(226, 70, 70), 1.8, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(3.0, 11.0), QPointF(6.5, 8.5));
    p.setPen(QPen(QColor(86, 206, 118), 1.8, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(9.5, 4.0), QPointF(13.0, 5.5));
    return image;
}

// ---------------------------------------------------------------- bands and small pictures

// The view-mode bar's background, 66 high; it repeats across the width.
QImage head_band()
{
    QImage image = blank(32, 66);
    QPainter p(&image);
    QLinearGradient shade(0.0, 0.0, 0.0, 66.0);
    shade.setColorAt(0.0, QColor(60, 65, 64));
    shade.setColorAt(1.0, QColor(40, 42, 42));
    p.fillRect(image.rect(), shade);
    p.fillRect(QRect(0, 0, 32, 1), QColor(84, 90, 88));
    p.fillRect(QRect(0, 65, 32, 1), QColor(28, 28, 28));
    return image;
}

// The top bar's logo, 217 x 49: the product's logo scaled to the height and
// set to the right.
QImage logo_head()
{
    QImage image = blank(217, 49);
    const QImage mark = logo().scaledToHeight(49, Qt::SmoothTransformation);
    QPainter p(&image);
    p.drawImage(217 - mark.width(), 0, mark);
    return image;
}

// The zoom list's arrow, 20 wide.
QImage combo_arrow()
{
    QImage image = blank(20, 14);
    pen_painter p(&image);
    p.fill(text_colour);
    p.drawPolygon(QPolygonF({{5.5, 5.0}, {14.5, 5.0}, {10.0, 10.0}}));
    return image;
}

// The view's checkerboard tile under transparent images.
QImage checkerboard()
{
    QImage image = blank(16, 16, QColor(153, 153, 153));
    QPainter p(&image);
    p.fillRect(QRect(0, 0, 8, 8), QColor(102, 102, 102));
    p.fillRect(QRect(8, 8, 8, 8), QColor(102, 102, 102));
    return image;
}

// ---------------------------------------------------------------- dials

// The dial's travel: 300 degrees from lower left over the top to lower right
// (QDial without wrapping).
const double travel_start = -150.0;
const double travel = 300.0;

// Where the knob's centre lies in the 56 x 59 rectangle that a dial draws of
// each frame: the scale dials draw the frame 2 pixels left of their 39 x 41
// background, whose centre is then the knob's.
const QPointF knob_centre_in_frame(21.5, 20.5);
const double knob_radius = 13.0;

// Ticks around centre c at radii r0 to r1 over the travel, every 30 degrees,
// the two ends longer.
void dial_ticks(QPainter& p, QPointF c, double r0, double r1)
{
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i <= 10; ++i) {
        const double a = travel_start + travel * i / 10.0;
        const bool end = i == 0 || i == 10;
        p.setPen(QPen(end ? QColor(168, 176, 173) : QColor(112, 118, 116), end ? 1.6 : 1.2, Qt::SolidLine,
                      Qt::FlatCap));
        p.drawLine(polar(c, r0 - (end ? 1.5 : 0.0), a), polar(c, r1, a));
    }
}

// The scale dials' background, 39 x 41.
QImage dial_raster()
{
    QImage image = blank(39, 41);
    QPainter p(&image);
    dial_ticks(p, QPointF(19.5, 20.5), 16.0, 19.0);
    return image;
}

// The brightness dial's background, 77 x 61: ticks around the knob (drawn 16
// pixels to the right) and a dark-to-light bar below it.
QImage dial_background()
{
    QImage image = blank(77, 61);
    QPainter p(&image);
    const QPointF c(16.0 + knob_centre_in_frame.x(), knob_centre_in_frame.y());
    dial_ticks(p, c, 16.0, 19.0);
    const QRect bar(18, 48, 40, 6);
    QLinearGradient ramp(bar.topLeft(), bar.topRight());
    ramp.setColorAt(0.0, QColor(0, 0, 0));
    ramp.setColorAt(1.0, QColor(255, 255, 255));
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(bar, ramp);
    solid_frame(p, bar.adjusted(-1, -1, 1, 1), border_grey);
    return image;
}

// One knob turned to angle (degrees clockwise from the top) around c.
void draw_knob(QPainter& p, QPointF c, double angle)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 90));
    p.drawEllipse(c + QPointF(0.8, 1.4), knob_radius + 1.0, knob_radius + 1.0);
    QRadialGradient body(c + QPointF(-4.0, -5.0), knob_radius * 1.7);
    body.setColorAt(0.0, QColor(132, 139, 136));
    body.setColorAt(1.0, QColor(46, 49, 48));
    p.setPen(QPen(QColor(24, 24, 24), 1.0));
    p.setBrush(body);
    p.drawEllipse(c, knob_radius, knob_radius);
    p.setPen(QPen(QColor(255, 255, 255, 36), 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, knob_radius - 2.5, knob_radius - 2.5);
    p.setPen(QPen(QColor(232, 238, 236), 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(polar(c, 4.5, angle), polar(c, knob_radius - 2.0, angle));
}

// The knob sheet: 61 frames of 69 x 69 stacked top to bottom; the dial draws
// the rectangle (13, 12 + 69k, 56, 59) of frame k, whose marker has turned
// through k/60 of the travel.
QImage knob_sheet()
{
    const int frames = 61;
    const int pitch = 69;
    QImage image = blank(69, pitch * frames);
    QPainter p(&image);
    for (int k = 0; k < frames; ++k) {
        const QPointF c(13.0 + knob_centre_in_frame.x(), 12.0 + pitch * k + knob_centre_in_frame.y());
        draw_knob(p, c, travel_start + travel * k / 60.0);
    }
    return image;
}

// ---------------------------------------------------------------- window icon

// The window icon, 64 x 64: the logo's mark, a photo frame with its subject
// cut out along a dashed line.
QImage window_icon()
{
    QImage image = blank(64, 64);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(text_colour, 4.0));
    p.setBrush(QColor(62, 74, 71));
    p.drawRoundedRect(QRectF(4.0, 4.0, 56.0, 56.0), 10.0, 10.0);
    const QPainterPath subject = subject_path(32.0, 24.0, 9.0, 34.0, 55.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(114, 138, 132));
    p.drawPath(subject);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(236, 242, 240), 1.8, Qt::DashLine, Qt::RoundCap));
    p.drawPath(subject);
    return image;
}

// ---------------------------------------------------------------- desaturation tables

// A .3dl table of edge 17 that pulls colours whose hue lies near key_hue
// (degrees: 0 red, 120 green, 240 blue) towards their grey and leaves the
// others as they are. Full pull within 20 degrees of the key hue, none from
// 60 degrees on, a cosine between. Greys have no hue and stay.
//
// The reader divides every value by the shaper's last number + 1, so with
// the shaper ending at 4095 a value of 256 i is exactly grid point i / 16.
QByteArray desaturation_table(double key_hue, const char* name)
{
    const int edge = 17;
    const double full_scale = 4096.0;
    QByteArray text = QByteArray("# Sarvelle AI: pulls ") + name +
                      " colours towards their grey; other colours stay. Blue runs fastest.\n";
    for (int i = 0; i < edge; ++i) {
        text += QByteArray::number(i == edge - 1 ? 4095 : i * 256) + (i == edge - 1 ? "\n" : " ");
    }
    for (int ri = 0; ri < edge; ++ri) {
        for (int gi = 0; gi < edge; ++gi) {
            for (int bi = 0; bi < edge; ++bi) {
                double c[3] = {ri / 16.0, gi / 16.0, bi / 16.0};
                const double high = std::max({c[0], c[1], c[2]});
                const double low = std::min({c[0], c[1], c[2]});
                const double chroma = high - low;
                if (chroma > 0.0) {
                    double hue;
                    if (high == c[0]) {
                        hue = 60.0 * std::fmod((c[1] - c[2]) / chroma + 6.0, 6.0);
                    } else if (high == c[1]) {
                        hue = 60.0 * ((c[2] - c[0]) / chroma + 2.0);
                    } else {
                        hue = 60.0 * ((c[0] - c[1]) / chroma + 4.0);
                    }
                    double distance = std::fabs(hue - key_hue);
                    distance = std::min(distance, 360.0 - distance);
                    const double pull =
                        distance <= 20.0 ? 1.0 : distance >= 60.0 ? 0.0 : 0.5 * (1.0 + std::cos(pi * (distance - 20.0) / 40.0));
                    const double grey = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
                    for (double& v : c) {
                        v += pull * (grey - v);
                    }
                }
                for (int k = 0; k < 3; ++k) {
                    const long value = std::lround(std::clamp(c[k], 0.0, 1.0) * full_scale);
                    text += QByteArray::number(static_cast<qlonglong>(value)) + (k == 2 ? "\n" : " ");
                }
            }
        }
    }
    return text;
}

} // namespace

std::vector<artwork> main_window_images()
{
    auto glyph_of = [](glyph_drawing draw) { return [draw] { return glyph16(draw); }; };
    return {
        // Single-colour icons of the side panel (16 x 16; the fit button's 11 x 11).
        {"icon_open.png", glyph_of(draw_open)},
        {"icon_arrow_right.png", [] { return arrow(0); }},
        {"icon_arrow_down.png", [] { return arrow(1); }},
        {"icon_arrow_left.png", [] { return arrow(2); }},
        {"icon_arrow_up.png", [] { return arrow(3); }},
        {"icon_undo.png", glyph_of(draw_undo)},
        {"icon_undo_small.png", [] { return glyph_image(11, 11, draw_undo); }},
        {"icon_copy.png", glyph_of(draw_copy)},
        {"icon_paste.png", glyph_of(draw_paste)},
        {"icon_brush_eraser.png", glyph_of(draw_eraser)},
        {"icon_polygon_white.png", glyph_of(draw_polygon)},
        {"icon_stain_off.png", glyph_of(draw_stain_off)},
        {"mask_active.png", glyph_of(draw_mask_active)},
        {"icon_external_view.png", glyph_of(draw_external_view)},
        {"pipette.png", glyph_of(draw_pipette)},
        {"auswahl.png", glyph_of(draw_selection)},
        {"trash.png", glyph_of(draw_trash)},
        // Single-colour icons of the top bar.
        {"icon_settings.png", glyph_of(draw_settings)},
        {"icon_about.png", glyph_of(draw_about)},
        {"icon_help.png", glyph_of(draw_help)},
        {"icon_mode_0.png", mode_photo},
        {"icon_mode_1.png", mode_mask},
        {"icon_trash_big.png", trash_big},
        {"icon_save_folder.png", save_folder},
        // Multicolour icons.
        {"icon_mode_2.png", [] { return mode_picture(picture_kind::background); }},
        {"icon_mode_3.png", [] { return mode_picture(picture_kind::composite); }},
        {"icon_mode_4.png", [] { return mode_picture(picture_kind::output); }},
        {"icon_save_picture.png", save_picture},
        {"button_bg_transparent.png", [] { return background_button(background_kind::transparent); }},
        {"button_bg_white.png", [] { return background_button(background_kind::white); }},
        {"button_bg_black.png", [] { return background_button(background_kind::black); }},
        {"button_bg_image.png", [] { return background_button(background_kind::image); }},
        {"icon_brush_black.png", [] { return brush(QColor(16, 16, 16)); }},
        {"icon_brush_white.png", [] { return brush(QColor(250, 250, 250)); }},
        {"icon_eye.png", [] { return eye(true); }},
        {"icon_eye_disabled.png", [] { return eye(false); }},
        {"icon_stain_on.png", stain_on},
        {"mask_inactive.png", mask_highlighted},
        // Bands and small pictures.
        {"head_medium_dark_without_shadow.png", head_band},
        {"logo_head.png", logo_head},
        {"Button_combo.png", combo_arrow},
        {"gui/graphics_view/background.png", checkerboard},
        {"gui/poti/raster.png", dial_raster},
        {"gui/poti/background.png", dial_background},
        {"gui/poti/gui.png", knob_sheet},
        // The window icon.
        {"KZ.ico", window_icon, "ICO"},
    };
}

std::vector<data_file> main_window_data_files()
{
    return {
        {"LUT_desaturate_red.3dl", [] { return desaturation_table(0.0, "red"); }},
        {"LUT_desaturate_green.3dl", [] { return desaturation_table(120.0, "green"); }},
        {"LUT_desaturate_blue.3dl", [] { return desaturation_table(240.0, "blue"); }},
    };
}

} // namespace gui_artwork
