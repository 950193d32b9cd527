// Draws our images into a folder, with QImage and QPainter only: shapes in
// the kit's colours, no text, so no display and no fonts are needed. Two
// sets: the widget kit's images (the ":/gui/" resources, listed in
// resources/gui/widget_kit.qrc and compiled into the toolkit) and the
// product's images (the ":/images/" resources, listed in
// resources/product/product.qrc and compiled into each executable that shows
// them). The build runs it and compiles its output.
//
// Usage: gui_artwork <output folder> [widget_kit|product]   (widget_kit when omitted)
//
// To add an image: write a drawing function below (the main window's images
// are in main_window_art.cpp), add its relative path and the function to its
// set's table, and list the path in the set's .qrc. Beside the images the
// program writes <set>.drawn, the list of every file it wrote; the build
// compares it with the .qrc (resources/check_artwork_list.cmake).

#include "artwork.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <QSaveFile>
#include <QString>
#include <QTransform>

#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace gui_artwork {

QImage blank(int width, int height, const QColor& fill)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(fill);
    return image;
}

} // namespace gui_artwork

namespace {

using namespace gui_artwork;

const QColor input_background(38, 38, 38);
const QColor light_grey(200, 204, 202);
const QColor arrow_grey(148, 152, 148);

// Halfway between a colour and the background, alpha kept: the disabled look.
QColor half_contrast(const QColor& c)
{
    return QColor((c.red() + background.red()) / 2, (c.green() + background.green()) / 2,
                  (c.blue() + background.blue()) / 2, c.alpha());
}

// ---------------------------------------------------------------- 9 x 9 frames

struct frame_colours
{
    QColor edge;
    QColor fill_top;
    QColor fill_bottom;
};

// A 9 x 9 button piece stretched with 3-pixel edges: a 1-pixel edge with cut
// corners around a vertical fill gradient. Every pixel but the four corners is
// opaque unless the colours carry alpha.
QImage button_piece(const frame_colours& c)
{
    QImage image = blank(9, 9);
    QPainter p(&image);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    for (int y = 1; y < 8; ++y) {
        const double t = (y - 1) / 6.0;
        const QColor row = QColor::fromRgbF(c.fill_top.redF() + (c.fill_bottom.redF() - c.fill_top.redF()) * t,
                                            c.fill_top.greenF() + (c.fill_bottom.greenF() - c.fill_top.greenF()) * t,
                                            c.fill_top.blueF() + (c.fill_bottom.blueF() - c.fill_top.blueF()) * t,
                                            c.fill_top.alphaF() + (c.fill_bottom.alphaF() - c.fill_top.alphaF()) * t);
        p.fillRect(QRect(1, y, 7, 1), row);
    }
    p.fillRect(QRect(1, 0, 7, 1), c.edge);
    p.fillRect(QRect(1, 8, 7, 1), c.edge);
    p.fillRect(QRect(0, 1, 1, 7), c.edge);
    p.fillRect(QRect(8, 1, 1, 7), c.edge);
    return image;
}

QImage dark_normal()
{
    return button_piece({border_grey, QColor(64, 64, 64), QColor(54, 54, 54)});
}

QImage dark_pressed()
{
    return button_piece({QColor(80, 80, 80), QColor(32, 32, 32), QColor(38, 38, 38)});
}

QImage header_normal()
{
    return button_piece({QColor(116, 124, 121), QColor(78, 84, 82), QColor(68, 73, 71)});
}

QImage header_pressed()
{
    return button_piece({QColor(96, 102, 100), QColor(50, 54, 53), QColor(58, 62, 61)});
}

QImage blank_normal()
{
    return button_piece({QColor(198, 213, 210, 40), QColor(255, 255, 255, 10), QColor(255, 255, 255, 6)});
}

QImage blank_pressed()
{
    return button_piece({QColor(198, 213, 210, 56), QColor(0, 0, 0, 48), QColor(0, 0, 0, 32)});
}

// A panel frame: a 1-pixel border line and two pixels of the background
// inside it make the 3-pixel edge; the middle stays transparent. The topless
// frame continues its sides up to the top row instead of closing there.
QImage panel_border(bool with_top)
{
    QImage image = blank(9, 9);
    QPainter p(&image);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(QRect(0, 0, 9, 9), border_grey);
    p.fillRect(QRect(1, 1, 7, 7), background);
    p.fillRect(QRect(3, 3, 3, 3), Qt::transparent);
    if (!with_top) {
        for (int y = 0; y < 3; ++y) {
            p.fillRect(QRect(1, y, 7, 1), background);
            p.fillRect(QRect(3, y, 3, 1), Qt::transparent);
        }
    } else {
        p.fillRect(QRect(0, 0, 1, 1), Qt::transparent);
        p.fillRect(QRect(8, 0, 1, 1), Qt::transparent);
    }
    p.fillRect(QRect(0, 8, 1, 1), Qt::transparent);
    p.fillRect(QRect(8, 8, 1, 1), Qt::transparent);
    return image;
}

// ---------------------------------------------------------------- small icons

QImage histogram_background()
{
    QImage image = blank(363, 80, QColor(30, 30, 30));
    QPainter p(&image);
    const QColor grid(52, 54, 53);
    for (int i = 1; i < 8; ++i) {
        const int x = i * 362 / 8;
        p.fillRect(QRect(x, 1, 1, 78), grid);
    }
    for (int i = 1; i < 4; ++i) {
        const int y = i * 79 / 4;
        p.fillRect(QRect(1, y, 361, 1), grid);
    }
    p.setPen(border_grey);
    p.drawRect(0, 0, 362, 79);
    return image;
}

QImage ball()
{
    QImage image = blank(15, 15);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient shade(QPointF(5.5, 5.0), 9.0, QPointF(5.0, 4.5));
    shade.setColorAt(0.0, QColor(240, 242, 241));
    shade.setColorAt(0.6, QColor(190, 196, 194));
    shade.setColorAt(1.0, QColor(120, 126, 124));
    p.setBrush(shade);
    p.setPen(QPen(QColor(70, 72, 71), 1.0));
    p.drawEllipse(QRectF(1.0, 1.0, 13.0, 13.0));
    return image;
}

QPolygonF down_triangle(double left, double top, double width, double height)
{
    return QPolygonF({QPointF(left, top), QPointF(left + width, top), QPointF(left + width / 2, top + height)});
}

void fill_polygon(QImage& image, const QPolygonF& shape, const QColor& colour)
{
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(shape);
}

// 20 x 12: the combo boxes' sheets give the arrow a width of 20.
QImage combobox_arrow()
{
    QImage image = blank(20, 12);
    fill_polygon(image, down_triangle(6.0, 4.0, 8.0, 5.0), text_colour);
    return image;
}

// The up arrow is the down arrow mirrored, so the two match pixel for pixel.
QImage arrow_2(bool down)
{
    QImage image = blank(26, 14);
    fill_polygon(image, down_triangle(6.0, 3.0, 14.0, 8.0), arrow_grey);
    return down ? image : image.mirrored(false, true);
}

// The closed chevron is the open one turned a quarter to the left.
QImage fold(bool open)
{
    QImage image = blank(15, 15, background);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(light_grey, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(3.5, 5.5), QPointF(7.5, 9.5), QPointF(11.5, 5.5)}));
    }
    return open ? image : image.transformed(QTransform().rotate(-90));
}

QImage checkbox(bool checked, bool enabled)
{
    const QColor edge = enabled ? text_colour : half_contrast(text_colour);
    const QColor fill = enabled ? input_background : half_contrast(input_background);
    QImage image = blank(14, 14);
    QPainter p(&image);
    p.fillRect(QRect(1, 1, 12, 12), edge);
    p.fillRect(QRect(2, 2, 10, 10), fill);
    if (checked) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(edge, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(4.0, 7.0), QPointF(6.0, 9.5), QPointF(10.0, 4.5)}));
    }
    return image;
}

QImage radio(bool checked, bool enabled)
{
    const QColor edge = enabled ? text_colour : half_contrast(text_colour);
    const QColor fill = enabled ? input_background : half_contrast(input_background);
    QImage image = blank(14, 14);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(edge, 1.2));
    p.setBrush(fill);
    p.drawEllipse(QRectF(1.5, 1.5, 11.0, 11.0));
    if (checked) {
        p.setPen(Qt::NoPen);
        p.setBrush(edge);
        p.drawEllipse(QRectF(4.5, 4.5, 5.0, 5.0));
    }
    return image;
}

// ---------------------------------------------------------------- fader sheets

struct fader_sheet
{
    int width;       // sheet size
    int height;
    int frame_x;     // frame 0 rectangle; frame k lies pitch * k further down
    int frame_y;     // (or to the right on a vertical sheet)
    int frame_w;
    int frame_h;
    int pitch;
    int knob;        // knob length along the groove, as the fader's style sheet
    bool vertical;
    bool centre_mark;
    bool disabled;
};

void draw_fader_frame(QPainter& p, const fader_sheet& s, int k)
{
    const double along = s.vertical ? s.frame_h : s.frame_w;
    const double across = s.vertical ? s.frame_w : s.frame_h;
    const double knob_pos = (along - s.knob) * k / 120.0; // 0 at the minimum

    // Drawn in a horizontal frame; a vertical sheet is the same turned so that
    // the minimum sits at the bottom.
    p.save();
    if (s.vertical) {
        p.translate(s.frame_x + k * s.pitch, s.frame_y + s.frame_h);
        p.rotate(-90.0);
    } else {
        p.translate(s.frame_x, s.frame_y + k * s.pitch);
    }
    auto tone = [&](const QColor& c) { return s.disabled ? half_contrast(c) : c; };

    const double groove_h = across >= 20 ? 6.0 : 4.0;
    const QRectF groove(1.0, (across - groove_h) / 2, along - 2.0, groove_h);
    p.setPen(QPen(tone(border_grey), 1.0));
    p.setBrush(tone(QColor(28, 28, 28)));
    p.drawRoundedRect(groove, groove_h / 2, groove_h / 2);
    const double filled = knob_pos + s.knob / 2.0 - 1.0;
    if (filled > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(tone(icon_grey));
        p.drawRoundedRect(QRectF(groove.x() + 0.5, groove.y() + 0.5, filled, groove_h - 1.0), groove_h / 2 - 0.5,
                          groove_h / 2 - 0.5);
    }
    if (s.centre_mark) {
        p.setPen(QPen(tone(text_colour), 1.0));
        p.drawLine(QPointF(along / 2, 1.0), QPointF(along / 2, groove.y() - 1.0));
        p.drawLine(QPointF(along / 2, groove.bottom() + 1.0), QPointF(along / 2, across - 1.0));
    }

    const QRectF knob(knob_pos + 0.5, 0.5, s.knob - 1.0, across - 1.0);
    QLinearGradient shade(knob.topLeft(), knob.bottomLeft());
    shade.setColorAt(0.0, tone(QColor(214, 220, 218)));
    shade.setColorAt(1.0, tone(QColor(150, 156, 154)));
    p.setPen(QPen(tone(QColor(24, 24, 24)), 1.0));
    p.setBrush(shade);
    p.drawRoundedRect(knob, 3.0, 3.0);
    p.setPen(QPen(tone(QColor(90, 94, 92)), 1.0));
    p.drawLine(QPointF(knob.center().x(), 3.0), QPointF(knob.center().x(), across - 3.0));
    p.restore();
}

QImage fader(const fader_sheet& s)
{
    QImage image = blank(s.width, s.height);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    for (int k = 0; k <= 120; ++k) {
        p.save();
        if (s.vertical) {
            p.setClipRect(QRect(s.frame_x + k * s.pitch, s.frame_y, s.frame_w, s.frame_h));
        } else {
            p.setClipRect(QRect(s.frame_x, s.frame_y + k * s.pitch, s.frame_w, s.frame_h));
        }
        draw_fader_frame(p, s, k);
        p.restore();
    }
    return image;
}

fader_sheet small_sheet(bool disabled)
{
    return {85, 3872, 2, 10, 81, 12, 32, 14, false, false, disabled};
}

fader_sheet medium_sheet()
{
    return {200, 4840, 8, 9, 185, 22, 40, 28, false, false, false};
}

fader_sheet normal_sheet(bool centre_mark)
{
    return {250, 4840, 10, 9, 230, 22, 40, 35, false, centre_mark, false};
}

fader_sheet normal_vertical_sheet(bool centre_mark)
{
    return {4840, 250, 9, 10, 22, 230, 40, 35, true, centre_mark, false};
}

// ---------------------------------------------------------------- product images

// The product's accent, the colour of the about box's links.
const QColor accent(114, 138, 132);

// Capital letters of the logo's word mark as strokes on a grid 4 units wide
// and 6 high (y down); I is a single stroke at x = 0.
struct glyph
{
    char letter;
    double width;
    std::vector<std::vector<QPointF>> strokes;
};

const std::vector<glyph>& stroke_font()
{
    static const std::vector<glyph> font = {
        {'S', 4.0,
         {{{4.0, 0.9}, {3.1, 0.0}, {0.9, 0.0}, {0.0, 0.9}, {0.0, 2.1}, {0.9, 3.0}, {3.1, 3.0}, {4.0, 3.9},
           {4.0, 5.1}, {3.1, 6.0}, {0.9, 6.0}, {0.0, 5.1}}}},
        {'A', 4.0, {{{0.0, 6.0}, {2.0, 0.0}, {4.0, 6.0}}, {{0.7, 4.0}, {3.3, 4.0}}}},
        {'R', 4.0, {{{0.0, 6.0}, {0.0, 0.0}, {3.0, 0.0}, {4.0, 1.0}, {4.0, 2.0}, {3.0, 3.0}, {0.0, 3.0}}, {{2.2, 3.0}, {4.0, 6.0}}}},
        {'V', 4.0, {{{0.0, 0.0}, {2.0, 6.0}, {4.0, 0.0}}}},
        {'E', 3.6, {{{3.6, 0.0}, {0.0, 0.0}, {0.0, 6.0}, {3.6, 6.0}}, {{0.0, 3.0}, {3.0, 3.0}}}},
        {'L', 3.4, {{{0.0, 0.0}, {0.0, 6.0}, {3.4, 6.0}}}},
        {'I', 0.0, {{{0.0, 0.0}, {0.0, 6.0}}}},
    };
    return font;
}

// Strokes `word` from `origin` (its top-left) with letters `unit` pixels per
// grid unit; returns the x just after the last letter.
double draw_word(QPainter& p, const char* word, QPointF origin, double unit, const QPen& pen)
{
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    double x = origin.x();
    for (const char* c = word; *c != '\0'; ++c) {
        if (*c == ' ') {
            x += 2.4 * unit;
            continue;
        }
        for (const glyph& g : stroke_font()) {
            if (g.letter != *c) {
                continue;
            }
            for (const auto& stroke : g.strokes) {
                QPolygonF line;
                for (const QPointF& q : stroke) {
                    line << QPointF(x + q.x() * unit, origin.y() + q.y() * unit);
                }
                p.drawPolyline(line);
            }
            x += (g.width + 1.6) * unit;
        }
    }
    return x - 1.6 * unit;
}

} // namespace

namespace gui_artwork {

// The logo, 230 x 70 on a transparent ground: a mark (a photo frame whose
// subject is cut out along a dashed line) and the word mark beside it.
QImage logo()
{
    QImage image = blank(230, 70);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    const QRectF frame(6.5, 11.5, 46.0, 46.0);
    p.setPen(QPen(text_colour, 3.0));
    p.setBrush(QColor(62, 74, 71));
    p.drawRoundedRect(frame, 7.0, 7.0);

    QPainterPath subject;
    subject.addEllipse(QPointF(29.5, 28.0), 7.5, 7.5);
    subject.moveTo(15.5, 52.0);
    subject.cubicTo(QPointF(16.5, 39.0), QPointF(42.5, 39.0), QPointF(43.5, 52.0));
    subject.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    p.drawPath(subject);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(236, 242, 240), 1.4, Qt::DashLine, Qt::RoundCap));
    p.drawPath(subject);

    const QPen word_pen(text_colour, 2.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    const double end = draw_word(p, "SARVELLE", QPointF(63.0, 24.0), 3.2, word_pen);
    const double last = draw_word(p, "AI", QPointF(end + 9.0, 24.0), 3.2,
                                  QPen(accent, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.fillRect(QRectF(63.0, 51.0, last - 63.0, 2.0), accent);
    return image;
}

} // namespace gui_artwork

namespace {

// The about box's header band, 97 pixels high: a dark vertical gradient with
// faint diagonal lines. The lines repeat every 32 pixels across the width, so
// the band tiles seamlessly when a style sheet repeats it.
QImage head()
{
    QImage image = blank(640, 97);
    QPainter p(&image);
    QLinearGradient shade(0.0, 0.0, 0.0, 97.0);
    shade.setColorAt(0.0, QColor(70, 82, 79));
    shade.setColorAt(1.0, QColor(38, 42, 41));
    p.fillRect(image.rect(), shade);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, 14), 1.0));
    for (int x = -97; x < 640 + 97; x += 32) {
        p.drawLine(QPointF(x, 97.0), QPointF(x + 97.0, 0.0));
    }
    p.fillRect(QRect(0, 96, 640, 1), accent);
    return image;
}

// The account service's mark for the account dialog's black top bar, 64 x 64
// on a transparent ground: a ring in the accent with a person's bust inside.
QImage account_mark()
{
    QImage image = blank(64, 64);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(accent, 4.0));
    p.setBrush(QColor(30, 34, 33));
    p.drawEllipse(QPointF(32.0, 32.0), 28.0, 28.0);
    p.setPen(Qt::NoPen);
    p.setBrush(text_colour);
    p.drawEllipse(QPointF(32.0, 25.0), 8.5, 8.5);
    QPainterPath bust;
    bust.moveTo(16.0, 50.0);
    bust.cubicTo(QPointF(18.0, 34.0), QPointF(46.0, 34.0), QPointF(48.0, 50.0));
    bust.closeSubpath();
    p.drawPath(bust);
    return image;
}

// The product logo the account dialog shows beside the account mark, 300 x 100
// (the dialog scales it to 50 pixels high): the word mark on two lines.
QImage account_product_logo()
{
    QImage image = blank(300, 100);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPen word_pen(text_colour, 4.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    const double end = draw_word(p, "SARVELLE", QPointF(10.0, 20.0), 5.0, word_pen);
    p.fillRect(QRectF(10.0, 62.0, end - 10.0, 3.0), accent);
    draw_word(p, "AI", QPointF(10.0, 72.0), 2.6, QPen(accent, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    return image;
}

// ---------------------------------------------------------------- the tables

std::vector<artwork> widget_kit_table()
{
    return {
        {"background_histogram_b_w.png", histogram_background},
        {"ball.png", ball},
        {"button/dark_normal.png", dark_normal},
        {"button/dark_pressed.png", dark_pressed},
        {"button/header_normal.png", header_normal},
        {"button/header_pressed.png", header_pressed},
        {"button/blank_normal.png", blank_normal},
        {"button/blank_pressed.png", blank_pressed},
        {"panel/border.png", [] { return panel_border(true); }},
        {"panel/border_topless.png", [] { return panel_border(false); }},
        {"combobox/arrow.png", combobox_arrow},
        {"checkbox/unchecked.png", [] { return checkbox(false, true); }},
        {"checkbox/checked.png", [] { return checkbox(true, true); }},
        {"checkbox/disabled_unchecked.png", [] { return checkbox(false, false); }},
        {"checkbox/disabled_checked.png", [] { return checkbox(true, false); }},
        {"checkbox/icon_arrow_down_2.png", [] { return arrow_2(true); }},
        {"checkbox/icon_arrow_up_2.png", [] { return arrow_2(false); }},
        {"radio/unchecked.png", [] { return radio(false, true); }},
        {"radio/checked.png", [] { return radio(true, true); }},
        {"radio/disabled_unchecked.png", [] { return radio(false, false); }},
        {"radio/disabled_checked.png", [] { return radio(true, false); }},
        {"fold_open.png", [] { return fold(true); }},
        {"fold_closed.png", [] { return fold(false); }},
        {"fader/fader_small.png", [] { return fader(small_sheet(false)); }},
        {"fader/fader_small_disabled.png", [] { return fader(small_sheet(true)); }},
        {"fader/fader_medium_no_center_mark.png", [] { return fader(medium_sheet()); }},
        {"fader/fader_normal_center_mark.png", [] { return fader(normal_sheet(true)); }},
        {"fader/fader_normal_no_center_mark.png", [] { return fader(normal_sheet(false)); }},
        {"fader/fader_normal_center_mark_vertical.png", [] { return fader(normal_vertical_sheet(true)); }},
        {"fader/fader_normal_no_center_mark_vertical.png", [] { return fader(normal_vertical_sheet(false)); }},
    };
}

// The product's images: the about box's (":/images/logo.png", Head.png) and
// the main window's, which lie under images/, gui/ and the top folder
// (":/images/", ":/gui/", ":/KZ.ico").
std::vector<artwork> product_table()
{
    std::vector<artwork> table = {
        {"logo.png", logo},
        {"Head.png", head},
        {"Logo_KZ_MyOlv.png", account_product_logo},
        {"myolv.png", account_mark},
    };
    for (artwork& a : main_window_images()) {
        table.push_back(std::move(a));
    }
    return table;
}

// Writes bytes to path through a save file, so an interrupted run never
// leaves a half-written file behind.
bool write_file(const QString& path, const std::function<bool(QIODevice&)>& write)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        std::fprintf(stderr, "gui_artwork: cannot create the folder of %s\n", qPrintable(path));
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !write(file) || !file.commit()) {
        std::fprintf(stderr, "gui_artwork: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// Qt reads images by their content, so a window icon written as PNG where
// the ICO writer is missing still loads under its .ico name.
QByteArray writable_format(const char* format)
{
    const QByteArray wanted(format);
    return QImageWriter::supportedImageFormats().contains(wanted.toLower()) ? wanted : QByteArray("PNG");
}

} // namespace

int main(int argc, char** argv)
{
    const bool product = argc == 3 && std::strcmp(argv[2], "product") == 0;
    if (argc < 2 || argc > 3 || (argc == 3 && !product && std::strcmp(argv[2], "widget_kit") != 0)) {
        std::fprintf(stderr, "usage: gui_artwork <output folder> [widget_kit|product]\n");
        return 2;
    }
    // Image format plugins (the ICO writer) are found through the
    // application's library paths.
    QCoreApplication app(argc, argv);
    const QDir out(QString::fromLocal8Bit(argv[1]));
    int failures = 0;
    QByteArray drawn;
    for (const artwork& a : product ? product_table() : widget_kit_table()) {
        const QByteArray format = writable_format(a.format);
        if (write_file(out.filePath(QString::fromLatin1(a.path)),
                       [&](QIODevice& file) { return a.draw().save(&file, format.constData()); })) {
            drawn += QByteArray(a.path) + "\n";
        } else {
            ++failures;
        }
    }
    for (const data_file& d : product ? main_window_data_files() : std::vector<data_file>()) {
        if (write_file(out.filePath(QString::fromLatin1(d.path)),
                       [&](QIODevice& file) {
                           const QByteArray bytes = d.make();
                           return file.write(bytes) == bytes.size();
                       })) {
            drawn += QByteArray(d.path) + "\n";
        } else {
            ++failures;
        }
    }
    // The list of what was written, for the build's check against the .qrc.
    const QString list = out.filePath(QString::fromLatin1(product ? "product.drawn" : "widget_kit.drawn"));
    if (!write_file(list, [&](QIODevice& file) { return file.write(drawn) == drawn.size(); })) {
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
