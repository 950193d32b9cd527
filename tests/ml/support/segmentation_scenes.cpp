/*
 * Draws test photos in which the subject's exact pixels are known, and scores a mask against them.
 * One outline path both paints the subject into the photo and fills the truth mask, without
 * antialiasing in either case, so the two agree at the edge. Each scene paints its background
 * first, then the subject if it has one, and takes the box from the truth. A fixed seed starts one
 * generator per scene, so repeated calls with equal options draw the same scene; an added or
 * removed random draw changes what is drawn after it.
 */
#include "support/segmentation_scenes.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <random>

namespace ml_test {

namespace {

// The subject's outline inside a box: a body with rounded shoulders and a
// round head.
QPainterPath subject_path(const QRectF& box)
{
    QPainterPath path;
    const double w = box.width();
    const double h = box.height();
    const QRectF body(box.left(), box.top() + 0.3 * h, w, 0.7 * h);
    path.addRoundedRect(body, 0.2 * w, 0.2 * w);
    const double head = 0.5 * w;
    // The head's height is capped at 0.34 of the box: in a 100 x 100 box it spans y 0 to 34 and
    // overlaps the body, which starts at 30.
    path.addEllipse(QRectF(box.left() + 0.25 * w, box.top(), head, std::min(head, 0.34 * h)));
    return path.simplified();
}

// Paints the subject with stripes and spots of nearby colours.
void paint_subject(QPainter& painter, const QPainterPath& path, QColor base, std::mt19937& random)
{
    painter.save();
    // Without the clip, stripes and spots drawn across the bounding box would colour pixels that
    // the truth marks as background.
    painter.setClipPath(path);
    painter.fillPath(path, base);
    const QRectF box = path.boundingRect();
    std::uniform_int_distribution<int> shade(-25, 25);
    for (double y = box.top(); y < box.bottom(); y += 9) {
        // One offset for all three channels changes mainly the brightness; the spots below move
        // red and green in opposite directions, which shifts the hue.
        const int d = shade(random);
        painter.fillRect(QRectF(box.left(), y, box.width(), 4),
                         QColor(std::clamp(base.red() + d, 0, 255), std::clamp(base.green() + d, 0, 255),
                                std::clamp(base.blue() + d, 0, 255)));
    }
    std::uniform_real_distribution<double> px(box.left(), box.right());
    std::uniform_real_distribution<double> py(box.top(), box.bottom());
    for (int i = 0; i < 30; ++i) {
        const int d = shade(random);
        painter.setBrush(QColor(std::clamp(base.red() - d, 0, 255), std::clamp(base.green() + d, 0, 255),
                                std::clamp(base.blue(), 0, 255)));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(px(random), py(random)), 6, 6);
    }
    painter.restore();
}

void add_noise(QImage& image, int amplitude, std::mt19937& random)
{
    std::uniform_int_distribution<int> noise(-amplitude, amplitude);
    for (int y = 0; y < image.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = line[x];
            // Clamping stops a wrap at the ends of the range: 253 + 4 becomes 255, not 1.
            line[x] = qRgb(std::clamp(qRed(c) + noise(random), 0, 255), std::clamp(qGreen(c) + noise(random), 0, 255),
                           std::clamp(qBlue(c) + noise(random), 0, 255));
        }
    }
}

QImage truth_of(const QPainterPath& path, int width, int height)
{
    QImage truth(width, height, QImage::Format_Grayscale8);
    // A new QImage is uninitialised, and with an empty path this fill is all that sets the pixels.
    truth.fill(0);
    QPainter painter(&truth);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillPath(path, QColor(255, 255, 255));
    return truth;
}

QRect truth_box(const QImage& truth)
{
    QRect box;
    for (int y = 0; y < truth.height(); ++y) {
        const uchar* line = truth.constScanLine(y);
        for (int x = 0; x < truth.width(); ++x) {
            if (line[x] == 255) {
                // Uniting with a null rectangle gives the other one, so the first subject pixel
                // starts the box; without any, the box stays null.
                box = box.united(QRect(x, y, 1, 1));
            }
        }
    }
    return box;
}

} // namespace

scene backdrop_scene(const backdrop_scene_options& o)
{
    std::mt19937 random(7);
    scene s;
    s.photo = QImage(o.width, o.height, QImage::Format_RGB32);
    {
        // The scope ends this painter before the subject's painter opens on the same image, as a
        // paint device takes one painter at a time.
        QPainter painter(&s.photo);
        if (o.backdrop == backdrop_kind::uniform) {
            s.photo.fill(o.light_subject ? QColor(35, 38, 45) : QColor(222, 222, 218));
        } else {
            QLinearGradient gradient(0, 0, 0, o.height);
            gradient.setColorAt(0, o.light_subject ? QColor(20, 22, 30) : QColor(175, 180, 190));
            gradient.setColorAt(1, o.light_subject ? QColor(75, 72, 70) : QColor(245, 243, 238));
            painter.fillRect(s.photo.rect(), gradient);
        }
    }
    // Stays empty without a subject, which makes the truth all 0 and the box null.
    QPainterPath path;
    if (o.with_subject) {
        const double w = 0.36 * o.width;
        const double h = o.touch_bottom ? 0.62 * o.height : 0.6 * o.height;
        const double top = o.touch_bottom ? o.height - h : 0.2 * o.height;
        // At 500 x 500 with touch_bottom, h is 310 and top 190, but the box is 360 high and ends
        // at 550. The cut at 500 then goes through straight sides, since the rounded lower corners
        // begin only at 514.
        path = subject_path(QRectF(0.32 * o.width, top, w, o.touch_bottom ? h + 0.1 * o.height : h));
        if (o.touch_bottom) {
            // Cut off below the image, so that the subject stands on the edge.
            QPainterPath frame;
            frame.addRect(QRectF(0, 0, o.width, o.height));
            path = path.intersected(frame);
        }
        QPainter painter(&s.photo);
        painter.setRenderHint(QPainter::Antialiasing, false);
        paint_subject(painter, path, o.light_subject ? QColor(228, 210, 170) : QColor(70, 45, 40), random);
    }
    // Added after the subject so that it carries the same noise as the backdrop; the truth comes
    // from the path and is not affected.
    add_noise(s.photo, 4, random);
    s.truth = truth_of(path, o.width, o.height);
    s.box = truth_box(s.truth);
    return s;
}

scene cluttered_scene(int width, int height)
{
    std::mt19937 random(11);
    scene s;
    s.photo = QImage(width, height, QImage::Format_RGB32);
    QPainter painter(&s.photo);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // A gradient wall and a tiled floor.
    const int floor_top = height * 7 / 10;
    QLinearGradient wall(0, 0, width, floor_top);
    wall.setColorAt(0, QColor(150, 165, 160));
    wall.setColorAt(1, QColor(195, 185, 160));
    painter.fillRect(QRect(0, 0, width, floor_top), wall);
    // The lower limit of 8 keeps the tile above 0 for widths under 16, where the loops would not
    // advance and x / tile would divide by zero.
    const int tile = std::max(8, width / 16);
    for (int y = floor_top; y < height; y += tile) {
        for (int x = 0; x < width; x += tile) {
            const bool dark = ((x / tile) + (y - floor_top) / tile) % 2 == 0;
            painter.fillRect(QRect(x, y, tile, tile), dark ? QColor(95, 70, 55) : QColor(200, 175, 135));
        }
    }
    // Clutter: shapes and lines in muted colours near the wall's.
    std::uniform_int_distribution<int> shade(-45, 45);
    std::uniform_real_distribution<double> px(0, width);
    std::uniform_real_distribution<double> py(0, height);
    std::uniform_real_distribution<double> size(0.02 * width, 0.08 * width);
    for (int i = 0; i < 40; ++i) {
        const int d = shade(random);
        const QColor colour(std::clamp(160 + d + shade(random) / 3, 0, 255), std::clamp(165 + d, 0, 255),
                            std::clamp(150 + d - shade(random) / 3, 0, 255));
        painter.setPen(QPen(colour, 1 + i % 3));
        // Outline or fill repeats every 3 shapes and ellipse or rectangle every 2, so six shapes
        // in a row cover all the combinations.
        painter.setBrush(i % 3 == 0 ? QBrush(Qt::NoBrush) : QBrush(colour));
        const QRectF r(px(random), py(random), size(random), size(random));
        if (i % 2) {
            painter.drawEllipse(r);
        } else {
            painter.drawRect(r);
        }
        painter.drawLine(QPointF(px(random), py(random)), QPointF(px(random), py(random)));
    }
    // Ended here so that the subject's painter can open on the same image. The subject then covers
    // the clutter, and its whole outline stays visible, as the truth says.
    painter.end();
    const QPainterPath path = subject_path(QRectF(0.3 * width, 0.12 * height, 0.4 * width, 0.8 * height));
    {
        QPainter subject(&s.photo);
        subject.setRenderHint(QPainter::Antialiasing, false);
        paint_subject(subject, path, QColor(200, 40, 45), random);
    }
    s.truth = truth_of(path, width, height);
    s.box = truth_box(s.truth);
    return s;
}

double mask_iou(const QImage& mask, const QImage& truth, const std::function<bool(int value)>& is_subject)
{
    // A wrong size or format scores 0, so such a mask is not read with the wrong layout.
    if (mask.size() != truth.size() || mask.format() != QImage::Format_Grayscale8) {
        return 0.0;
    }
    long long both = 0, either = 0;
    for (int y = 0; y < mask.height(); ++y) {
        const uchar* m = mask.constScanLine(y);
        const uchar* t = truth.constScanLine(y);
        for (int x = 0; x < mask.width(); ++x) {
            const bool a = is_subject(m[x]);
            const bool b = t[x] == 255;
            both += a && b;
            either += a || b;
        }
    }
    // With 100 subject pixels in each image and 80 of them shared, this is 80 / 120, about 0.67.
    // When neither has a subject, the two agree and score 1.
    return either == 0 ? 1.0 : static_cast<double>(both) / static_cast<double>(either);
}

} // namespace ml_test
