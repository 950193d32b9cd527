// The kit's check boxes and radio buttons: the style sheets init() builds for
// each kind of indicator, that the sheets really draw the kit's images and
// colours, and where the flat check box paints its image.
#include "olv/widgets/checkbox.h"
#include "olv/widgets/radio.h"
#include "widgets/support/image_search.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QString>

#include <gtest/gtest.h>
#include <ostream>
#include <string>

// Defined outside the unnamed namespace because GoogleTest finds PrintTo by argument-dependent
// lookup, and QString lives in the global namespace. It makes a failed comparison of two sheets
// print them as quoted text that can be compared by eye.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// The tests compare sheets as exact strings, so the order of the rules and even the blank after
// "margin:" count. A harmless reformatting of the sheet in the widget has to be repeated here.
const QString default_base = QStringLiteral(
    "QCheckBox{spacing:4px;color:rgb(198,213,210);background:transparent;margin: 2px 0px 2px 2px;}"
    "QToolTip{border:1px solid rgb(99,99,99);background-image:none;background-color:rgb(47,47,47);}");

// Follows default_base in the sheet a new box gets, and is also the block expected from init()
// when it is given neither a visible colour nor a checked image.
const QString default_images = QStringLiteral(
    "QCheckBox::indicator:enabled:unchecked{image:url(:/gui/checkbox/unchecked.png);}"
    "QCheckBox::indicator:enabled:checked{image:url(:/gui/checkbox/checked.png);}"
    "QCheckBox::indicator:!enabled:unchecked{image:url(:/gui/checkbox/disabled_unchecked.png);}"
    "QCheckBox::indicator:!enabled:checked{image:url(:/gui/checkbox/disabled_checked.png);}");

TEST(checkbox, default_sheet_has_spacing_4_the_kit_text_colour_and_the_four_default_images)
{
    olv::checkbox box(QStringLiteral("Auto"));
    EXPECT_EQ(box.styleSheet(), default_base + default_images);
    EXPECT_EQ(box.text(), QStringLiteral("Auto"));
    EXPECT_FALSE(box.isChecked());
    // The third constructor argument is the initial checked state; the box above leaves it out and
    // must start unchecked.
    EXPECT_TRUE(olv::checkbox(QStringLiteral("On"), nullptr, true).isChecked());
    // This name comes from the class's own meta-object. Without Q_OBJECT in olv::checkbox the call
    // would report the Qt base class instead.
    EXPECT_STREQ(box.metaObject()->className(), "olv::checkbox");
}

// One call of init() with the complete sheet it must leave behind. The rows are
// aggregate-initialised, so the order of the fields has to match the order of the values in the
// table.
struct init_case
{
    const char* name;
    int spacing;
    QColor indicator;
    QString checked;
    QString unchecked;
    QColor text;
    QString expected;
};

TEST(checkbox, init_appends_exactly_one_indicator_block)
{
    // Differs from default_base in the spacing (7 for 4) and the text colour (10,20,30), so a row
    // fails if init() ignores either argument and keeps the constructor's values.
    const QString grey_base = QStringLiteral(
        "QCheckBox{spacing:7px;color:rgb(10,20,30);background:transparent;margin: 2px 0px 2px 2px;}"
        "QToolTip{border:1px solid rgb(99,99,99);background-image:none;background-color:rgb(47,47,47);}");
    // A single arg() call fills both %1 places, since QString::arg replaces every occurrence of
    // the lowest-numbered marker. The colour is therefore the same in both states, and the border
    // and inner size tell them apart.
    const auto colour_block = [](const char* rgba) {
        return QStringLiteral("QCheckBox::indicator:unchecked{background-color:rgba(%1);border:1px solid "
                              "rgb(99,99,99);width:14px;height:14px;}QCheckBox::indicator:checked{background-color:"
                              "rgba(%1);border:3px solid rgb(255,255,255);width:10px;height:10px;}")
            .arg(QString::fromLatin1(rgba));
    };
    // The rows fix an order of precedence: a checked image wins over a colour, and a colour wins
    // over the kit's default images. Red with ":/c.png" gives the image rules and no background
    // colour, while (1,2,3,4) with just an unchecked image gives the colour block.
    const init_case cases[] = {
        {"opaque red", 7, QColor(255, 0, 0), {}, {}, QColor(10, 20, 30), grey_base + colour_block("255,0,0,255")},
        // White with alpha 0 is transparent, but not the transparent colour.
        {"white alpha 0", 7, QColor(255, 255, 255, 0), {}, {}, QColor(10, 20, 30),
         grey_base + colour_block("255,255,255,0")},
        {"black alpha 1", 7, QColor(0, 0, 0, 1), {}, {}, QColor(10, 20, 30), grey_base + colour_block("0,0,0,1")},
        {"transparent colour", 7, QColor(0, 0, 0, 0), {}, {}, QColor(10, 20, 30), grey_base + default_images},
        // An unchecked image without a checked one is not used.
        {"unchecked image only", 7, QColor(0, 0, 0, 0), {}, QStringLiteral(":/u.png"), QColor(10, 20, 30),
         grey_base + default_images},
        {"unchecked image only, coloured", 7, QColor(1, 2, 3, 4), {}, QStringLiteral(":/u.png"),
         QColor(10, 20, 30), grey_base + colour_block("1,2,3,4")},
        {"checked image only", 7, QColor(255, 0, 0), QStringLiteral(":/c.png"), {}, QColor(10, 20, 30),
         grey_base
             + QStringLiteral(
                 "QCheckBox::indicator:enabled:unchecked{image:url(:/gui/checkbox/unchecked.png);}"
                 "QCheckBox::indicator:enabled:checked{image:url(:/c.png);border:3px solid rgb(255,255,255);"
                 "width:10px;height:10px;}"
                 "QCheckBox::indicator:!enabled:unchecked{image:url(:/gui/checkbox/disabled_unchecked.png);}"
                 "QCheckBox::indicator:!enabled:checked{image:url(:/c.png);border:3px solid rgb(255,255,255);"
                 "width:10px;height:10px;}")},
        {"both images", 7, QColor(255, 0, 0), QStringLiteral(":/c.png"), QStringLiteral(":/u.png"),
         QColor(10, 20, 30),
         grey_base
             + QStringLiteral(
                 "QCheckBox::indicator:enabled:unchecked{image:url(:/u.png);border:1px solid rgb(99,99,99);"
                 "width:14px;height:14px;}"
                 "QCheckBox::indicator:enabled:checked{image:url(:/c.png);border:3px solid rgb(255,255,255);"
                 "width:10px;height:10px;}"
                 "QCheckBox::indicator:!enabled:unchecked{image:url(:/u.png);border:1px solid rgb(99,99,99);"
                 "width:14px;height:14px;}"
                 "QCheckBox::indicator:!enabled:checked{image:url(:/c.png);border:3px solid rgb(255,255,255);"
                 "width:10px;height:10px;}")},
        // A path that itself holds a placeholder is taken as it is.
        {"paths with percent signs", 7, QColor(0, 0, 0, 0), QStringLiteral("/a%3b.png"),
         QStringLiteral("/c%2d.png"), QColor(10, 20, 30),
         grey_base
             + QStringLiteral(
                 "QCheckBox::indicator:enabled:unchecked{image:url(/c%2d.png);border:1px solid rgb(99,99,99);"
                 "width:14px;height:14px;}"
                 "QCheckBox::indicator:enabled:checked{image:url(/a%3b.png);border:3px solid rgb(255,255,255);"
                 "width:10px;height:10px;}"
                 "QCheckBox::indicator:!enabled:unchecked{image:url(/c%2d.png);border:1px solid rgb(99,99,99);"
                 "width:14px;height:14px;}"
                 "QCheckBox::indicator:!enabled:checked{image:url(/a%3b.png);border:3px solid rgb(255,255,255);"
                 "width:10px;height:10px;}")},
    };
    for (const init_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The constructor has already set a sheet. As the expected text holds one base and one
        // indicator block, the comparison also shows that init() replaces the earlier sheet and
        // does not add to it.
        olv::checkbox box(QStringLiteral("x"));
        box.init(c.spacing, c.indicator, c.checked, c.unchecked, c.text);
        EXPECT_EQ(box.styleSheet(), c.expected);
    }
}

using olv_test::find_opaque_image;

TEST(checkbox, the_sheet_draws_the_kit_indicator_images)
{
    struct state
    {
        bool checked;
        bool enabled;
        // Serves as both the resource to load and the trace label, so a failure names the state by
        // its picture.
        const char* image;
    };
    for (const state s : {state{false, true, ":/gui/checkbox/unchecked.png"},
                          state{true, true, ":/gui/checkbox/checked.png"},
                          state{false, false, ":/gui/checkbox/disabled_unchecked.png"},
                          state{true, false, ":/gui/checkbox/disabled_checked.png"}}) {
        SCOPED_TRACE(s.image);
        const QImage indicator(QString::fromLatin1(s.image));
        // A resource that cannot be loaded gives a null image of size 0 x 0. Stopping here keeps
        // that apart from a sheet that fails to draw an existing image.
        ASSERT_EQ(indicator.size(), QSize(14, 14));
        olv::checkbox box(QStringLiteral("Auto"), nullptr, s.checked);
        box.setEnabled(s.enabled);
        // The widget is not in a layout, so it is given its preferred size by hand; otherwise the
        // grab would depend on the default size of an unshown widget.
        box.resize(box.sizeHint());
        const QImage shot = box.grab().toImage();
        // The search result is read through its x: a negative value means the image was not found,
        // which the next check reports.
        const QPoint at = find_opaque_image(shot, indicator);
        EXPECT_GE(at.x(), 0) << "indicator image not drawn";
        EXPECT_LT(at.x(), 8) << "the indicator sits at the left";
    }
}

TEST(checkbox, a_coloured_indicator_is_a_filled_square_framed_by_state)
{
    olv::checkbox box(QStringLiteral("Red"));
    // The empty image paths let the colour decide the indicator; spacing and text colour are those
    // of the default sheet.
    box.init(4, QColor(255, 0, 0), QString(), QString(), QColor(198, 213, 210));
    box.resize(box.sizeHint());
    for (const bool checked : {false, true}) {
        SCOPED_TRACE(checked ? "checked" : "unchecked");
        box.setChecked(checked);
        // RGB32 pixels read back with alpha 255, as qRgb() builds them, so the values can be
        // compared directly.
        const QImage shot = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Indicator box 16 x 16 (14 + 1 + 1, or 10 + 3 + 3) after the 2-pixel margin,
        // centred vertically.
        const int top = (shot.height() - 16) / 2;
        // The expected frame is the border colour that the coloured sheet names for this state:
        // white when checked, grey 99 when unchecked.
        const QRgb frame = checked ? qRgb(255, 255, 255) : qRgb(99, 99, 99);
        EXPECT_EQ(shot.pixel(2, top + 8), frame);
        EXPECT_EQ(shot.pixel(2 + 8, top + 8), qRgb(255, 0, 0));
        // The inset is the border width, and the two checks after it pin the inner edge of the
        // frame. Checked, x = 4 is still white and x = 5 is red; unchecked, x = 2 is grey and x =
        // 3 is red.
        const int inset = checked ? 3 : 1;
        EXPECT_EQ(shot.pixel(2 + inset - 1, top + 8), frame);
        EXPECT_EQ(shot.pixel(2 + inset, top + 8), qRgb(255, 0, 0));
    }
}

QImage solid(int w, int h, QColor c)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(c);
    return image;
}

TEST(checkbox_flat, target_follows_the_checked_image_aspect_ratio)
{
    struct target_case
    {
        QSize image;
        QRect expected; // widget 21 pixels high
    };
    // The normal target is 14 pixels high and 14 * width / height wide, centred vertically: (21 -
    // 14) / 2 gives y = 3. Once the width would pass 9999 it stays there and the height shrinks
    // instead, so 715 x 1 becomes 9999 x 13 at y = (21 - 13) / 2 = 4.
    const target_case cases[] = {
        {{14, 14}, {0, 3, 14, 14}},
        {{28, 14}, {0, 3, 28, 14}},
        {{10, 3}, {0, 3, 46, 14}},   // 46.67 truncated
        {{10, 20}, {0, 3, 7, 14}},
        {{7000, 1}, {0, 10, 9999, 1}},   // ratio over 9999 / 14: width 9999, height 1.43 truncated
        {{15000, 2}, {0, 10, 9999, 1}}, // ratio 7500: width 9999, height 1.33 truncated
        {{714, 1}, {0, 3, 9996, 14}},  // just below the limit
        {{715, 1}, {0, 4, 9999, 13}},  // just above: 9999 / 715 = 13.98
    };
    for (const target_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.image.width()) + "x" + std::to_string(c.image.height()));
        // The other two images are 4 x 4, so a target that took its ratio from one of them would
        // come out 14 x 14 and fail in the rows that are not square.
        olv::checkbox_flat box(QStringLiteral("x"), solid(c.image.width(), c.image.height(), Qt::red),
                               solid(4, 4, Qt::green), solid(4, 4, Qt::blue));
        box.setFixedHeight(21);
        EXPECT_EQ(box.indicator_target(), c.expected);
    }
    // With null images there is no height to divide by, so the target must be empty instead of the
    // result of a division by zero.
    olv::checkbox_flat empty(QStringLiteral("x"), QImage(), QImage(), QImage());
    EXPECT_TRUE(empty.indicator_target().isEmpty());
    empty.resize(60, 21);
    EXPECT_FALSE(empty.grab().isNull()); // no images: nothing drawn, no fault
}

TEST(checkbox_flat, paints_the_image_of_its_state_over_the_indicator)
{
    olv::checkbox_flat box(QStringLiteral("Flat"), solid(28, 14, Qt::red), solid(28, 14, Qt::green),
                           solid(28, 14, Qt::blue));
    box.resize(120, 22);
    const QRect target = box.indicator_target();
    // The sampled points below are derived from this rectangle, so the test stops if it is off.
    // The height of 22 gives y = (22 - 14) / 2 = 4, and the 28 x 14 images fit without scaling.
    ASSERT_EQ(target, QRect(0, 4, 28, 14));
    struct state
    {
        bool checked;
        bool enabled;
        QRgb colour;
    };
    // Both disabled rows expect blue: the disabled image takes precedence over the checked state.
    for (const state s : {state{true, true, qRgb(255, 0, 0)}, state{false, true, qRgb(0, 255, 0)},
                          state{true, false, qRgb(0, 0, 255)}, state{false, false, qRgb(0, 0, 255)}}) {
        box.setChecked(s.checked);
        box.setEnabled(s.enabled);
        const QImage shot = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The two corner points lie one pixel inside the target, at (1,5) and (26,16), so together
        // with the centre they show that the image fills the rectangle.
        for (const QPoint p : {target.center(), target.topLeft() + QPoint(1, 1), target.bottomRight() - QPoint(1, 1)}) {
            EXPECT_EQ(shot.pixel(p), s.colour) << s.checked << s.enabled << " at " << p.x() << "," << p.y();
        }
        // QRect::bottom() is the last row inside, here 17, so this looks at row 19. It would catch
        // an image stretched over the full widget height.
        EXPECT_NE(shot.pixel(target.center().x(), target.bottom() + 2), s.colour) << "below the target";
    }
}

TEST(radio, sheet_has_the_spacing_and_the_kit_images)
{
    // Here the tooltip rule comes after the indicator rules, while the check box sheet has it
    // before them; the exact comparison depends on that order.
    const auto sheet = [](int spacing) {
        return QStringLiteral(
                   "QRadioButton{spacing:%1px;}"
                   "QRadioButton::indicator:enabled:unchecked{image:url(:/gui/radio/unchecked.png);}"
                   "QRadioButton::indicator:enabled:checked{image:url(:/gui/radio/checked.png);}"
                   "QRadioButton::indicator:!enabled:unchecked{image:url(:/gui/radio/disabled_unchecked.png);}"
                   "QRadioButton::indicator:!enabled:checked{image:url(:/gui/radio/disabled_checked.png);}"
                   "QToolTip{border:1px solid rgb(99,99,99);background-image:none;background-color:rgb(47,47,47);}")
            .arg(spacing);
    };
    olv::radio button(QStringLiteral("Fine"));
    EXPECT_EQ(button.spacing, 4);
    EXPECT_EQ(button.styleSheet(), sheet(4));
    EXPECT_STREQ(button.metaObject()->className(), "olv::radio");
    // Spacing is a plain field, and the test calls init() after changing it to have the sheet
    // rebuilt with the new value.
    button.spacing = 12;
    button.init();
    EXPECT_EQ(button.styleSheet(), sheet(12));

    button.spacing = 4;
    button.init();
    button.setChecked(true);
    button.resize(button.sizeHint());
    const QImage checked(QStringLiteral(":/gui/radio/checked.png"));
    // A missing resource would load as a null image; the check keeps that failure apart from an
    // image that is not drawn.
    ASSERT_FALSE(checked.isNull());
    EXPECT_GE(find_opaque_image(button.grab().toImage(), checked).x(), 0) << "checked radio image not drawn";
}

} // namespace
