// The widget kit's images: every ":/gui/" path is compiled in and has the
// size its users rely on, the fader sheets hold their 121 frames where the
// faders read them, and the drawings have the traits the kit's looks need.
#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

#include <gtest/gtest.h>
#include <vector>

namespace {

struct kit_image
{
    const char* path;
    int width;
    int height;
};

// Fixed by their users, or (arrow, check boxes, radios) our own choice.
const std::vector<kit_image> kit_images = {
    {":/gui/background_histogram_b_w.png", 363, 80},
    {":/gui/ball.png", 15, 15},
    {":/gui/button/dark_normal.png", 9, 9},
    {":/gui/button/dark_pressed.png", 9, 9},
    {":/gui/button/header_normal.png", 9, 9},
    {":/gui/button/header_pressed.png", 9, 9},
    {":/gui/button/blank_normal.png", 9, 9},
    {":/gui/button/blank_pressed.png", 9, 9},
    {":/gui/panel/border.png", 9, 9},
    {":/gui/panel/border_topless.png", 9, 9},
    {":/gui/combobox/arrow.png", 20, 12},
    {":/gui/checkbox/unchecked.png", 14, 14},
    {":/gui/checkbox/checked.png", 14, 14},
    {":/gui/checkbox/disabled_unchecked.png", 14, 14},
    {":/gui/checkbox/disabled_checked.png", 14, 14},
    {":/gui/radio/unchecked.png", 14, 14},
    {":/gui/radio/checked.png", 14, 14},
    {":/gui/radio/disabled_unchecked.png", 14, 14},
    {":/gui/radio/disabled_checked.png", 14, 14},
    {":/gui/fold_open.png", 15, 15},
    {":/gui/fold_closed.png", 15, 15},
    {":/gui/checkbox/icon_arrow_down_2.png", 26, 14},
    {":/gui/checkbox/icon_arrow_up_2.png", 26, 14},
    {":/gui/fader/fader_small.png", 85, 3872},
    {":/gui/fader/fader_small_disabled.png", 85, 3872},
    {":/gui/fader/fader_medium_no_center_mark.png", 200, 4840},
    {":/gui/fader/fader_normal_center_mark.png", 250, 4840},
    {":/gui/fader/fader_normal_no_center_mark.png", 250, 4840},
    {":/gui/fader/fader_normal_center_mark_vertical.png", 4840, 250},
    {":/gui/fader/fader_normal_no_center_mark_vertical.png", 4840, 250},
};

QImage load(const char* path)
{
    return QImage(QString::fromLatin1(path)).convertToFormat(QImage::Format_ARGB32);
}

TEST(kit_resources, every_image_loads_with_its_size)
{
    for (const kit_image& k : kit_images) {
        SCOPED_TRACE(k.path);
        const QImage image = load(k.path);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), k.width);
        EXPECT_EQ(image.height(), k.height);
    }
}

struct fader_sheet
{
    const char* path;
    QRect frame0; // frame k lies k * pitch further down (across on a vertical sheet)
    int pitch;
    bool vertical;
    int knob; // knob length along the groove: the handle width of the fader's style sheet
};

const std::vector<fader_sheet> fader_sheets = {
    {":/gui/fader/fader_small.png", QRect(2, 10, 81, 12), 32, false, 14},
    {":/gui/fader/fader_small_disabled.png", QRect(2, 10, 81, 12), 32, false, 14},
    {":/gui/fader/fader_medium_no_center_mark.png", QRect(8, 9, 185, 22), 40, false, 28},
    {":/gui/fader/fader_normal_center_mark.png", QRect(10, 9, 230, 22), 40, false, 35},
    {":/gui/fader/fader_normal_no_center_mark.png", QRect(10, 9, 230, 22), 40, false, 35},
    {":/gui/fader/fader_normal_center_mark_vertical.png", QRect(9, 10, 22, 230), 40, true, 35},
    {":/gui/fader/fader_normal_no_center_mark_vertical.png", QRect(9, 10, 22, 230), 40, true, 35},
};

QRect frame(const fader_sheet& s, int k)
{
    return s.vertical ? s.frame0.translated(k * s.pitch, 0) : s.frame0.translated(0, k * s.pitch);
}

QImage frame_image(const QImage& sheet, const fader_sheet& s, int k)
{
    return sheet.copy(frame(s, k));
}

TEST(kit_resources, fader_sheets_hold_121_frames_inside_the_sheet_and_nothing_outside)
{
    for (const fader_sheet& s : fader_sheets) {
        SCOPED_TRACE(s.path);
        const QImage sheet = load(s.path);
        ASSERT_FALSE(sheet.isNull());
        QImage outside = sheet;
        for (int k = 0; k <= 120; ++k) {
            EXPECT_TRUE(sheet.rect().contains(frame(s, k))) << "frame " << k;
            QImage f = frame_image(sheet, s, k);
            int opaque = 0;
            for (int y = 0; y < f.height(); ++y) {
                for (int x = 0; x < f.width(); ++x) {
                    opaque += qAlpha(f.pixel(x, y)) == 255;
                }
            }
            EXPECT_GT(opaque, f.width() * f.height() / 4) << "frame " << k << " is mostly empty";
            for (int y = frame(s, k).top(); y <= frame(s, k).bottom(); ++y) {
                for (int x = frame(s, k).left(); x <= frame(s, k).right(); ++x) {
                    outside.setPixel(x, y, 0);
                }
            }
        }
        int drawn_outside = 0;
        for (int y = 0; y < outside.height(); ++y) {
            for (int x = 0; x < outside.width(); ++x) {
                drawn_outside += qAlpha(outside.pixel(x, y)) != 0;
            }
        }
        EXPECT_EQ(drawn_outside, 0);
        EXPECT_NE(frame_image(sheet, s, 0), frame_image(sheet, s, 60));
        EXPECT_NE(frame_image(sheet, s, 60), frame_image(sheet, s, 120));
    }
}

// The knob of frame k sits where the slider's handle is at k/120 of the
// range, so what is drawn matches where a click lands.
TEST(kit_resources, fader_knob_moves_along_the_groove)
{
    for (const fader_sheet& s : fader_sheets) {
        if (QString::fromLatin1(s.path).contains(QStringLiteral("disabled"))) {
            continue; // the same frames at half contrast
        }
        SCOPED_TRACE(s.path);
        const QImage sheet = load(s.path);
        for (int k : {0, 30, 60, 90, 120}) {
            SCOPED_TRACE(k);
            const QImage f = frame_image(sheet, s, k);
            const int along = s.vertical ? f.height() : f.width();
            // The light knob pixels on the line through the groove's middle.
            double sum = 0;
            int count = 0;
            for (int i = 0; i < along; ++i) {
                const QRgb p = s.vertical ? f.pixel(f.width() / 2, i) : f.pixel(i, f.height() / 2);
                if (qAlpha(p) == 255 && qGray(p) > 150) {
                    sum += i;
                    ++count;
                }
            }
            ASSERT_GT(count, s.knob / 3);
            double centre = sum / count;
            if (s.vertical) {
                centre = along - 1 - centre; // the minimum at the bottom
            }
            const double expected = (along - s.knob) * k / 120.0 + (s.knob - 1) / 2.0;
            EXPECT_NEAR(centre, expected, 2.5);
        }
    }
}

TEST(kit_resources, frames_and_icons_have_the_traits_their_looks_need)
{
    // Button pieces: cut corners, opaque edges on the dark and header pieces,
    // pressed darker than normal.
    for (const char* type : {"dark", "header", "blank"}) {
        SCOPED_TRACE(type);
        const QImage normal = load(qPrintable(QStringLiteral(":/gui/button/%1_normal.png").arg(type)));
        const QImage pressed = load(qPrintable(QStringLiteral(":/gui/button/%1_pressed.png").arg(type)));
        for (const QImage* image : {&normal, &pressed}) {
            EXPECT_EQ(qAlpha(image->pixel(0, 0)), 0);
            EXPECT_EQ(qAlpha(image->pixel(8, 8)), 0);
        }
        if (QString::fromLatin1(type) != QStringLiteral("blank")) {
            EXPECT_EQ(qAlpha(normal.pixel(4, 0)), 255);
            EXPECT_EQ(qAlpha(normal.pixel(1, 1)), 255);
            EXPECT_LT(qGray(pressed.pixel(4, 4)), qGray(normal.pixel(4, 4)));
        } else {
            EXPECT_LT(qAlpha(normal.pixel(4, 4)), 32) << "near-transparent";
        }
    }

    // Panels: a 3-pixel frame; the topless one lacks the top edge only.
    const QImage border = load(":/gui/panel/border.png");
    const QImage topless = load(":/gui/panel/border_topless.png");
    EXPECT_EQ(border.pixel(4, 0), qRgb(99, 99, 99));
    EXPECT_EQ(border.pixel(4, 8), qRgb(99, 99, 99));
    EXPECT_EQ(qAlpha(border.pixel(4, 4)), 0);
    EXPECT_EQ(qAlpha(topless.pixel(4, 0)), 0);
    EXPECT_EQ(topless.pixel(0, 0), qRgb(99, 99, 99));
    EXPECT_EQ(topless.pixel(4, 8), qRgb(99, 99, 99));

    // Fold chevrons on the kit's background; open points down, closed right.
    for (const char* path : {":/gui/fold_open.png", ":/gui/fold_closed.png"}) {
        SCOPED_TRACE(path);
        const QImage fold = load(path);
        EXPECT_EQ(fold.pixel(0, 0), qRgb(47, 47, 47));
        EXPECT_EQ(fold.pixel(14, 14), qRgb(47, 47, 47));
    }
    const QImage open = load(":/gui/fold_open.png");
    const QImage closed = load(":/gui/fold_closed.png");
    EXPECT_GT(qGray(open.pixel(7, 9)), 150);   // tip below the middle
    EXPECT_GT(qGray(closed.pixel(9, 7)), 150); // tip right of the middle

    // The fold arrows of the alternate design: grey triangles on transparency.
    const QImage down = load(":/gui/checkbox/icon_arrow_down_2.png");
    const QImage up = load(":/gui/checkbox/icon_arrow_up_2.png");
    EXPECT_EQ(qAlpha(down.pixel(0, 0)), 0);
    EXPECT_EQ(down.pixel(13, 5), qRgb(148, 152, 148));
    EXPECT_EQ(up.pixel(13, 8), qRgb(148, 152, 148));
    const auto row_width = [](const QImage& image, int y) {
        int drawn = 0;
        for (int x = 0; x < image.width(); ++x) {
            drawn += qAlpha(image.pixel(x, y)) > 127;
        }
        return drawn;
    };
    EXPECT_GT(row_width(down, 4), row_width(down, 9)); // wide at the top: points down
    EXPECT_LT(row_width(up, 4), row_width(up, 9));

    // Check boxes and radios: the disabled look has less contrast.
    for (const char* kind : {"checkbox", "radio"}) {
        SCOPED_TRACE(kind);
        const QImage on = load(qPrintable(QStringLiteral(":/gui/%1/checked.png").arg(kind)));
        const QImage off = load(qPrintable(QStringLiteral(":/gui/%1/unchecked.png").arg(kind)));
        const QImage disabled_on = load(qPrintable(QStringLiteral(":/gui/%1/disabled_checked.png").arg(kind)));
        EXPECT_NE(on, off);
        EXPECT_GT(qGray(on.pixel(7, 7)), qGray(disabled_on.pixel(7, 7)));
    }
}

} // namespace
