// The local service's shadow network: the subject found on white, the fade
// below each subject column, the ellipse under the base and the blurs.
#include "tools/ml_service/classic_shadow.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using olv_standin::classic_shadow;

// A white canvas of n x n with a filled rectangle of the colour.
QImage canvas_with(int n, const QRect& subject, QColor colour = QColor(60, 60, 60))
{
    QImage canvas(n, n, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    if (!subject.isEmpty()) {
        QPainter painter(&canvas);
        painter.fillRect(subject, colour);
    }
    return canvas;
}

int value_at(const QImage& shadow, int x, int y)
{
    return shadow.constScanLine(y)[x];
}

TEST(ClassicShadow, FadeBelowEachColumnAndEllipseUnderTheBaseWithoutBlurBelowEdge100)
{
    // Subject columns 20 to 29, rows 10 to 29. N = 50: the fade covers 3
    // rows (220, 110, 0); the ellipse has radii 5.5 and 2.5 around (25,
    // 29.5).
    const QImage shadow = classic_shadow(canvas_with(50, QRect(20, 10, 10, 20)));
    ASSERT_EQ(shadow.format(), QImage::Format_Grayscale8);
    ASSERT_EQ(shadow.size(), QSize(50, 50));
    const struct {
        QPoint at;
        int value;
    } rows[] = {
        {{25, 30}, 220}, {{20, 30}, 220}, {{29, 30}, 220}, // first fade row; the ellipse's 160 is lower
        {{25, 31}, 160}, {{22, 31}, 160}, {{27, 31}, 160}, // the ellipse over the fade's 110
        {{20, 31}, 110}, {{29, 31}, 110},                  // the fade outside the ellipse
        {{25, 32}, 0},   {{25, 40}, 0},                    // the fade's end
        {{19, 30}, 0},   {{30, 30}, 0},                    // beside the subject's columns
        {{25, 5}, 0},    {{5, 5}, 0},     {{45, 45}, 0},   // far from the subject
        {{25, 29}, 160}, {{25, 26}, 0},                    // the upper half of the ellipse lies on the subject
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.at.x() << "," << row.at.y());
        EXPECT_EQ(value_at(shadow, row.at.x(), row.at.y()), row.value);
    }
}

TEST(ClassicShadow, TheSubjectIsWhatIsFarFromWhiteColumnByColumn)
{
    const struct {
        const char* what;
        QColor colour;
        bool subject;
    } rows[] = {
        {"dark grey", QColor(60, 60, 60), true},
        {"light grey, 60 from white", QColor(220, 220, 220), true},
        {"near white, 26 from white", QColor(240, 240, 240), false},
        {"a saturated colour", QColor(255, 255, 200), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const QImage shadow = classic_shadow(canvas_with(50, QRect(20, 10, 10, 20), row.colour));
        EXPECT_EQ(value_at(shadow, 25, 30), row.subject ? 220 : 0);
    }

    // A table: a top (rows 10 to 14) on two legs (columns 10 to 12 and 37
    // to 39, down to row 29). Every column fades below its own lowest
    // subject row; the ellipse lies under the legs' base.
    QImage table = canvas_with(50, QRect(10, 10, 30, 5));
    {
        QPainter painter(&table);
        painter.fillRect(QRect(10, 15, 3, 15), QColor(60, 60, 60));
        painter.fillRect(QRect(37, 15, 3, 15), QColor(60, 60, 60));
    }
    const QImage shadow = classic_shadow(table);
    EXPECT_EQ(value_at(shadow, 25, 15), 220);
    EXPECT_EQ(value_at(shadow, 25, 16), 110);
    EXPECT_EQ(value_at(shadow, 25, 17), 0);
    EXPECT_EQ(value_at(shadow, 11, 30), 220);
    EXPECT_EQ(value_at(shadow, 11, 16), 0) << "a leg's column fades only below the leg";
    EXPECT_EQ(value_at(shadow, 25, 30), 160) << "the ellipse under the base";

    // A subject on the bottom row has no room for a fade; the ellipse is cut.
    const QImage at_bottom = classic_shadow(canvas_with(50, QRect(20, 40, 10, 10)));
    EXPECT_EQ(value_at(at_bottom, 25, 49), 160);
    EXPECT_EQ(value_at(at_bottom, 25, 39), 0);

    // Nothing but white, and nothing but subject (no pixel reaches white).
    const QImage blank = classic_shadow(canvas_with(64, QRect()));
    const QImage full = classic_shadow(canvas_with(64, QRect(0, 0, 64, 64)));
    int lit_blank = 0;
    int lit_full_above = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            lit_blank += value_at(blank, x, y) != 0;
            lit_full_above += y < 60 && value_at(full, x, y) != 0;
        }
    }
    EXPECT_EQ(lit_blank, 0);
    EXPECT_EQ(lit_full_above, 0) << "only the ellipse on the bottom rows";
}

TEST(ClassicShadow, ThreeBoxBlursSoftenTheShadowOfALargeCanvas)
{
    // N = 512: radius 5, a fade of 31 rows, ellipse radii 0.55 x 128 and
    // 25.6.
    const QImage shadow = classic_shadow(canvas_with(512, QRect(192, 128, 128, 256)));
    ASSERT_EQ(shadow.size(), QSize(512, 512));
    const int base = 383;
    EXPECT_GT(value_at(shadow, 256, base + 2), 150) << "just below the middle of the base";
    EXPECT_LT(value_at(shadow, 256, base + 2), 220);
    EXPECT_GT(value_at(shadow, 256, base + 2), value_at(shadow, 256, base + 20)) << "fading downwards";
    EXPECT_EQ(value_at(shadow, 256, base + 60), 0);
    EXPECT_EQ(value_at(shadow, 256, 100), 0) << "above the subject";
    EXPECT_EQ(value_at(shadow, 20, base), 0) << "far beside the base";
    // The ellipse reaches beyond the subject's columns, softly.
    EXPECT_GT(value_at(shadow, 186, base + 1), 0);
    EXPECT_LT(value_at(shadow, 186, base + 1), value_at(shadow, 256, base + 1));
    int highest = 0;
    for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < 512; ++x) {
            highest = std::max(highest, value_at(shadow, x, y));
        }
    }
    EXPECT_LE(highest, 220);
}

TEST(ClassicShadow, RefusesANullOrOversizedCanvas)
{
    EXPECT_THROW(classic_shadow(QImage()), std::invalid_argument);
    EXPECT_THROW(classic_shadow(QImage(olv_standin::max_shadow_edge + 1, 1, QImage::Format_RGB32)),
                 std::invalid_argument);
    const QImage wide = classic_shadow(canvas_with(8, QRect(2, 2, 3, 3)).scaled(16, 8));
    EXPECT_EQ(wide.size(), QSize(16, 8));
}

} // namespace
