// The kit's panel (a 3-pixel border image round one content widget, open at
// the top when topless) and the progress-bar look.
#include "olv/widgets/panel.h"
#include "olv/widgets/progressbar.h"

#include <QImage>
#include <QLayout>
#include <QPalette>
#include <QPointer>
#include <QProgressBar>
#include <QStyle>
#include <QVBoxLayout>

#include <cstdlib>
#include <gtest/gtest.h>
#include <ostream>

// GoogleTest finds this printer by argument-dependent lookup, so it stands in the global
// namespace, where QString is declared. That lookup does not reach into the unnamed namespace
// below.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// Equal up to the rounding of the stretched border image.
bool near(QRgb a, QRgb b)
{
    // The limit is inclusive and applies to each channel separately; alpha is not compared.
    return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2
           && std::abs(qBlue(a) - qBlue(b)) <= 2;
}

// Returns a widget without a parent, so whoever takes it over must also delete it; both panel
// tests hand it to a panel.
QWidget* solid_content(QColor colour)
{
    auto* content = new QWidget;
    QPalette p = content->palette();
    p.setColor(QPalette::Window, colour);
    content->setPalette(p);
    // Without this a plain child widget leaves its background to its parent, and the colour set
    // above would not show in a grab.
    content->setAutoFillBackground(true);
    content->setMinimumSize(40, 30);
    return content;
}

TEST(panel, structure_sheet_and_margins)
{
    // One row per kind of panel. The sheet selects the frame by its object name, so the name and
    // the sheet in a row belong together.
    struct panel_case
    {
        bool topless;
        const char* frame_name;
        QMargins margins;
        const char* sheet;
    };
    // The topless row differs in its name, its image and its top margin of 0; the sheet's border
    // width stays 3 pixels in both.
    const panel_case cases[] = {
        {false, "olv--panel", QMargins(3, 3, 3, 3),
         "#olv--panel {border-style:solid; border-width:3px; border-image:url(:/gui/panel/border.png) 3 stretch;}"},
        {true, "olv--panel_topless", QMargins(3, 0, 3, 3),
         "#olv--panel_topless {border-style:solid; border-width:3px; "
         "border-image:url(:/gui/panel/border_topless.png) 3 stretch;}"},
    };
    for (const panel_case& c : cases) {
        SCOPED_TRACE(c.frame_name);
        // The guarded pointer turns null when the widget is destroyed, which lets the check after
        // the inner block test ownership without touching freed memory.
        QPointer<QWidget> content = solid_content(Qt::red);
        {
            // The panel lives in a block of its own so that its destructor runs before the content
            // is checked.
            olv::panel frame_panel(content, c.topless);
            EXPECT_EQ(frame_panel.parentWidget(), nullptr);
            EXPECT_EQ(frame_panel.styleSheet(), QString::fromLatin1(c.sheet));

            // Two nested layouts are expected: the panel's own layout holds just the frame,
            // without margins, and the frame's layout holds the content inside the border margins.
            auto* outer = qobject_cast<QVBoxLayout*>(frame_panel.layout());
            ASSERT_NE(outer, nullptr);
            EXPECT_EQ(outer->spacing(), 0);
            EXPECT_EQ(outer->contentsMargins(), QMargins(0, 0, 0, 0));
            ASSERT_EQ(outer->count(), 1);
            EXPECT_EQ(outer->stretch(0), 1);
            QWidget* frame = outer->itemAt(0)->widget();
            ASSERT_NE(frame, nullptr);
            EXPECT_EQ(frame->objectName(), QString::fromLatin1(c.frame_name));

            auto* inner = qobject_cast<QVBoxLayout*>(frame->layout());
            ASSERT_NE(inner, nullptr);
            EXPECT_EQ(inner->spacing(), 0);
            EXPECT_EQ(inner->contentsMargins(), c.margins);
            ASSERT_EQ(inner->count(), 1);
            EXPECT_EQ(inner->stretch(0), 1);
            EXPECT_EQ(inner->itemAt(0)->widget(), content.data());
            EXPECT_EQ(content->parentWidget(), frame);
        }
        EXPECT_TRUE(content.isNull()) << "the panel owns the content";
    }
}

TEST(panel, the_border_image_frames_the_content)
{
    const QColor fill(0, 90, 200);
    for (const bool topless : {false, true}) {
        SCOPED_TRACE(topless ? "topless" : "framed");
        const QImage border = QImage(topless ? QStringLiteral(":/gui/panel/border_topless.png")
                                             : QStringLiteral(":/gui/panel/border.png"))
                                  .convertToFormat(QImage::Format_ARGB32);
        // This also stops the test when the resource did not load, since a null image has size 0 x
        // 0 and the pixel reads below would be out of range.
        ASSERT_EQ(border.size(), QSize(9, 9));
        olv::panel frame_panel(solid_content(fill), topless);
        // At 80 x 60 with 3-pixel margins the content covers columns 3 to 76 and rows 3 to 56, or
        // rows 0 to 56 when topless.
        frame_panel.resize(80, 60);
        const QImage shot = frame_panel.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const int mid_x = 40;
        const int mid_y = 30;
        // Left, right and bottom edges: the image's edge pixels, then the content.
        for (int i = 0; i < 3; ++i) {
            // Row 4 is the middle of the 9-pixel image, away from its 3 x 3 corners, so it can be
            // compared with the middle of the stretched edge.
            const QRgb left = border.pixel(i, 4);
            // A translucent border pixel is blended with what lies behind it, so only opaque ones
            // have a predictable colour.
            if (qAlpha(left) == 255) {
                EXPECT_TRUE(near(shot.pixel(i, mid_y), left)) << "left edge " << i;
            }
            // Both images are read from the bottom up: for i = 0, image row 8 is compared with row
            // 59 of the grab.
            const QRgb bottom = border.pixel(4, 8 - i);
            if (qAlpha(bottom) == 255) {
                EXPECT_TRUE(near(shot.pixel(mid_x, 59 - i), bottom)) << "bottom edge " << i;
            }
        }
        // The content is a flat fill and is not scaled, so its first and last columns and its last
        // row must match exactly, without the tolerance.
        EXPECT_EQ(shot.pixel(3, mid_y), fill.rgb());
        EXPECT_EQ(shot.pixel(76, mid_y), fill.rgb());
        EXPECT_EQ(shot.pixel(mid_x, 56), fill.rgb());
        if (topless) {
            EXPECT_EQ(shot.pixel(mid_x, 0), fill.rgb()) << "no top border, no top margin";
        } else {
            EXPECT_TRUE(near(shot.pixel(mid_x, 0), border.pixel(4, 0)));
            EXPECT_EQ(shot.pixel(mid_x, 3), fill.rgb());
        }
    }
}

TEST(style_progressbar, fusion_style_owned_by_the_bar_and_the_kit_sheet)
{
    QProgressBar bar;
    olv::style_progressbar(&bar);
    EXPECT_EQ(bar.styleSheet(),
              QStringLiteral("QProgressBar{    color: rgb(198,213,210);    background-color: rgb(47,47,47);    "
                             "border: 2px solid rgb(55,63,61);    border-radius: 4px;    text-align: center;}"
                             "QProgressBar::chunk{    background-color: rgb(91,91,91);    width: 5px}"));
    // The search is limited to direct children, so a hit shows that the bar itself is the style's
    // parent and will delete it.
    const QList<QStyle*> styles = bar.findChildren<QStyle*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(styles.size(), 1);
    EXPECT_EQ(styles.front()->objectName(), QStringLiteral("fusion"));

    // If both bars shared one style, destroying the second bar could take it away; the guarded
    // pointer would then be null after the block.
    QPointer<QStyle> fusion = styles.front();
    {
        QProgressBar other;
        olv::style_progressbar(&other);
        EXPECT_NE(other.findChild<QStyle*>(), fusion.data()) << "each bar has its own style";
    }
    EXPECT_FALSE(fusion.isNull());

    // The sheet draws: the dark trough inside the 2-pixel frame.
    bar.setRange(0, 100);
    // With the value at the minimum no chunk covers the trough, and with the text hidden no
    // percentage is drawn over the centre pixel read below.
    bar.setValue(0);
    bar.setTextVisible(false);
    bar.resize(200, 20);
    const QImage shot = bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shot.pixel(100, 10), qRgb(47, 47, 47));
    // Row 0 lies in the 2-pixel border, and column 100 is far from the rounded corners, where the
    // colour would be blended.
    EXPECT_EQ(shot.pixel(100, 0), qRgb(55, 63, 61));
}

} // namespace
