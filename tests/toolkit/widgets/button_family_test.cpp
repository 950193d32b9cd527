// The kit's further buttons: olv::button_custom, olv::button with its
// style-sheet merge and release frame, olv::button_html, olv::button_toggle
// and olv::button_toggle_switch.
#include "olv/widgets/button.h"
#include "olv/widgets/button_custom.h"
#include "olv/widgets/button_html.h"
#include "olv/widgets/button_toggle.h"
#include "olv/widgets/button_toggle_switch.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QSignalSpy>
#include <QString>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Renders a widget onto a transparent image of its size.
QImage rendered(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32);
    // A new QImage holds uninitialised memory, so the fill comes first. The tests read alpha 0 as
    // "nothing was painted here".
    image.fill(Qt::transparent);
    // DrawChildren replaces the default flags, which also include DrawWindowBackground. Without
    // that change the palette's background would cover the transparent pixels before the widget
    // paints anything.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// ---------------------------------------------------------------------------
// olv::button_custom

class open_custom : public olv::button_custom
{
public:
    using button_custom::button_custom;
    using button_custom::dragEnterEvent;
    using button_custom::dropEvent;
};

TEST(button_custom, painted_only_by_its_callback)
{
    open_custom button(QStringLiteral("Theme"));
    EXPECT_EQ(button.text(), QStringLiteral("Theme"));
    EXPECT_EQ(button.focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(button.sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
    EXPECT_EQ(button.sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
    EXPECT_TRUE(button.sizePolicy().hasWidthForHeight());
    // Comparing as std::string lets a failing check print both sheets as plain text. The match is
    // exact, so a changed space or rule order in the widget's sheet fails here.
    EXPECT_EQ(button.styleSheet().toStdString(),
              "QPushButton{color:rgb(198,213,210);border-style:none;border-width:3px;"
              "border-image:url(:/gui/button/blank_normal.png) 3 stretch;}QPushButton::hover{color:#f0f0f0;}"
              "QToolTip{border:1px solid rgb(99,99,99);background-image:none;background-color:rgb(47,47,47);}");
    // The qualified name comes from the class's own meta object. Without Q_OBJECT,
    // staticMetaObject would be the inherited one and would report a base class's name.
    EXPECT_STREQ(olv::button_custom::staticMetaObject.className(), "olv::button_custom");

    button.resize(30, 20);
    const QImage blank = rendered(button);
    for (int y = 0; y < blank.height(); ++y) {
        for (int x = 0; x < blank.width(); ++x) {
            // ASSERT rather than EXPECT ends the test at the first painted pixel, instead of
            // reporting up to 600 failures for the 30 by 20 image.
            ASSERT_EQ(qAlpha(blank.pixel(x, y)), 0) << "nothing painted without a callback at " << x << "," << y;
        }
    }
    // The filled rectangle covers x 0 to 29 and y 0 to 19, so the probes at (0,0) and (29,19) are
    // its opposite corners. The third probe lies in the middle, where a centred label would show.
    button.paint_callback = [](QPainter& painter) { painter.fillRect(QRect(0, 0, 30, 20), Qt::black); };
    const QImage black = rendered(button);
    EXPECT_EQ(black.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(black.pixel(29, 19), qRgb(0, 0, 0));
    EXPECT_EQ(black.pixel(15, 10), qRgb(0, 0, 0)) << "no text over the callback's painting";
}

TEST(button_custom, drags_are_accepted_and_drops_go_to_the_callback)
{
    open_custom button;
    QMimeData data;
    data.setText(QStringLiteral("theme"));
    QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Clearing the flag first means that an accepted event afterwards can only be the handler's
    // doing.
    enter.ignore();
    // The handlers are called directly through the using declarations in open_custom, so no real
    // drag has to be started on the screen.
    button.dragEnterEvent(&enter);
    EXPECT_TRUE(enter.isAccepted());

    int drops = 0;
    button.drop_callback = [&](QDropEvent* event) {
        ++drops;
        EXPECT_EQ(event->mimeData()->text(), QStringLiteral("theme"));
    };
    QDropEvent drop(QPointF(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    button.dropEvent(&drop);
    EXPECT_EQ(drops, 1);
}

// ---------------------------------------------------------------------------
// olv::button

class open_button : public olv::button
{
public:
    using button::button;
    using button::highlight_rect;
    using button::highlighted;
};

TEST(button, merge_stylesheet_appends_replaces_and_stops_when_equal)
{
    struct row
    {
        const char* name;
        const char* sheet;
        const char* properties;
        const char* expected;
    };
    // Each part of the properties is looked up by name in the sheet. A known name has its text
    // replaced up to the next semicolon, an unknown one is appended. In the row with
    // "a:5;b:2;c:3;" on "a:1;b:2;", the part b:2 is already there, so the merge stops: a stays 1
    // and c is never added. A caller that mixes unchanged and new properties has to reckon with
    // this.
    const std::vector<row> rows = {
        {"append to an empty sheet", "", "a:1;", "a:1;"},
        {"final semicolon added", "a:1;", "b:2", "a:1;b:2;"},
        {"replace up to the next semicolon", "a:1;b:2;c:3;", "b:20;", "a:1;b:20;c:3;"},
        {"replace and append in order", "a:1;", "a:5;z:9;", "a:5;z:9;"},
        {"replace at the end without a semicolon", "a:1;b:2", "b:3;", "a:1;b:3;"},
        {"equal part ends the merge, earlier changes dropped", "a:1;b:2;", "a:5;b:2;c:3;", "a:1;b:2;"},
        {"empty text", "a:1;", "", "a:1;"},
        {"values with spaces and colons", "border:none;", "border:2px solid rgb(1,2,3);url:a:b;",
         "border:2px solid rgb(1,2,3);url:a:b;"},
    };
    for (const row& r : rows) {
        // A fresh widget for each row keeps one row's sheet from leaking into the next.
        QWidget widget;
        widget.setStyleSheet(QString::fromLatin1(r.sheet));
        olv::button::merge_stylesheet(widget, QString::fromLatin1(r.properties));
        EXPECT_EQ(widget.styleSheet().toStdString(), r.expected) << r.name;
    }
}

TEST(button, a_release_frames_the_button_for_a_while)
{
    open_button button(QStringLiteral("OK"));
    // The idle sheet has no border and a margin of 2px, the framed one a border of 2px and no
    // margin. Both add up to 2px on each side, so the content does not shift when the frame comes
    // or goes. Change the two values together.
    EXPECT_EQ(button.styleSheet(), QStringLiteral("border:none;margin:2px 2px 2px 2px;"));
    EXPECT_EQ(button.focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(button.highlight_rect.isValid());
    button.resize(40, 20);
    button.show();

    std::vector<std::string> emitted;
    QObject::connect(&button, &QAbstractButton::clicked,
                     [&](bool checked) { emitted.push_back(checked ? "clicked(true)" : "clicked(false)"); });
    QObject::connect(&button, &QAbstractButton::released, [&] { emitted.push_back("released"); });
    QObject::connect(&button, &QAbstractButton::toggled,
                     [&](bool checked) { emitted.push_back(checked ? "toggled(true)" : "toggled(false)"); });

    QTest::mouseClick(&button, Qt::LeftButton);
    // The order differs from Qt's own, where released comes before clicked and a button that is
    // not checkable emits no toggled at all. Handlers connected to these signals may depend on
    // this sequence, so the test pins it.
    EXPECT_EQ(emitted, (std::vector<std::string>{"clicked(false)", "released", "toggled(false)"}));
    EXPECT_TRUE(button.highlighted);
    EXPECT_FALSE(button.isDown());
    EXPECT_EQ(button.styleSheet(), QStringLiteral("border:2px solid rgb(222,222,222);margin:0px 0px 0px 0px;"));

    // A second release while framed changes nothing in the sheet.
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(button.styleSheet(), QStringLiteral("border:2px solid rgb(222,222,222);margin:0px 0px 0px 0px;"));

    // qWaitFor runs the event loop, which lets the frame expire on its own, and returns as soon as
    // the condition holds. The 10000 ms are only an upper limit for slow machines.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !button.highlighted; }, 10000));
    EXPECT_EQ(button.styleSheet(), QStringLiteral("border:none;margin:2px 2px 2px 2px;"));
}

TEST(button, a_frame_rectangle_is_drawn_instead_of_the_border)
{
    open_button button(nullptr, QRect(10, 20, 30, 40));
    // The top left corner moves in by 4, from (10,20) to (14,24), while the bottom right is
    // position plus size: 10+30=40 and 20+40=60. QRect counts both corner points as inside, so the
    // result is 27 wide and 37 high.
    EXPECT_EQ(button.highlight_rect, QRect(QPoint(14, 24), QPoint(40, 60)));
    EXPECT_TRUE(button.text().isEmpty());

    open_button framed(nullptr, QRect(0, 0, 36, 26));
    // The button must be larger than the frame's far corner at (36,26), otherwise part of the
    // outline would be clipped.
    framed.resize(50, 40);
    ASSERT_EQ(framed.highlight_rect, QRect(QPoint(4, 4), QPoint(36, 26)));
    const QString sheet = framed.styleSheet();
    framed.show();
    QTest::mouseClick(&framed, Qt::LeftButton);
    EXPECT_TRUE(framed.highlighted);
    // With a valid rectangle the release leaves the style sheet alone, and the frame exists only
    // in what the button paints.
    EXPECT_EQ(framed.styleSheet(), sheet);
    const QImage shot = rendered(framed);
    // The probes hit the left edge at x=4 and the top edge at y=4. The third, at (20,15), lies
    // well inside and must not have the frame's colour, which shows an outline and not a filled
    // box.
    EXPECT_EQ(shot.pixel(4, 15), qRgb(222, 222, 222));
    EXPECT_EQ(shot.pixel(20, 4), qRgb(222, 222, 222));
    EXPECT_NE(shot.pixel(20, 15), qRgb(222, 222, 222));

    // Ends the frame at once, so this test need not wait for it to expire.
    framed.deaktivate_highlight();
    EXPECT_FALSE(framed.highlighted);
    EXPECT_NE(rendered(framed).pixel(4, 15), qRgb(222, 222, 222));
}

TEST(button_html, the_html_becomes_an_icon_of_its_size)
{
    const QString html = QStringLiteral("<b>Bold</b> and <span style='color:#ff0000'>red</span>");
    olv::button_html button(html);
    QTextDocument document;
    document.setHtml(html);
    // The document reports its size in floating point. The cast cuts the fraction off, so a width
    // of 61.7 counts as 61, and the expected size has to be rounded the same way as the button's.
    const QSize size(static_cast<int>(document.size().width()), static_cast<int>(document.size().height()));
    EXPECT_EQ(button.iconSize(), size);
    ASSERT_FALSE(button.icon().isNull());
    const QImage icon = button.icon().pixmap(size).toImage();
    // An icon may return a pixmap smaller than requested, so the size is asserted before the
    // pixels are read.
    ASSERT_EQ(icon.size(), size);
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0) << "transparent around the text";
    bool red = false;
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x) {
            const QRgb p = icon.pixel(x, y);
            // Smoothed glyph edges are blends, so only fully opaque and clearly red pixels count.
            // The thresholds leave room for small colour differences yet exclude the black text,
            // and one match is enough.
            red = red || (qAlpha(p) == 255 && qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60);
        }
    }
    EXPECT_TRUE(red) << "the red word is drawn";

    // Its frame is the style-sheet border.
    button.resize(size + QSize(10, 10));
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(button.styleSheet(), QStringLiteral("border:2px solid rgb(222,222,222);margin:0px 0px 0px 0px;"));

    const olv::button_html empty;
    EXPECT_TRUE(empty.text().isEmpty());
    EXPECT_STREQ(olv::button_html::staticMetaObject.className(), "olv::button_html");
}

// ---------------------------------------------------------------------------
// olv::button_toggle

class open_toggle : public olv::button_toggle
{
public:
    using button_toggle::button_toggle;
    using button_toggle::highlight_rect;
    using button_toggle::highlighted;
};

// A window with a row of toggle buttons that share one group list. The window owns the buttons as
// their parent, and the vector only borrows the pointers.
struct toggle_row
{
    // Members are destroyed in reverse order, so the window and its buttons go first and this
    // reference keeps the list alive until they are gone.
    std::shared_ptr<olv::button_toggle::group_list> group = std::make_shared<olv::button_toggle::group_list>();
    QWidget window;
    std::vector<open_toggle*> buttons;

    toggle_row(int count, bool keep_one_checked, bool highlight_follows_checked)
    {
        for (int i = 0; i < count; ++i) {
            auto* b = new open_toggle(QString::number(i), group, keep_one_checked, highlight_follows_checked,
                                      &window);
            // Buttons are 36 wide at a pitch of 40, so the second spans x 40 to 75 and a click on
            // one cannot land on its neighbour.
            b->setGeometry(i * 40, 0, 36, 20);
            buttons.push_back(b);
        }
        // Shown last because children that exist by then appear with the window, while those added
        // later would stay hidden.
        window.show();
    }

    std::vector<bool> states() const
    {
        std::vector<bool> checked;
        for (const open_toggle* b : buttons) {
            checked.push_back(b->isChecked());
        }
        return checked;
    }
};

TEST(button_toggle, keep_one_checked_group)
{
    toggle_row row(3, true, false);
    // The constructor has entered each button in the shared list; the test never adds one itself.
    EXPECT_EQ(row.group->size(), 3u);
    EXPECT_TRUE(row.buttons[0]->isCheckable());
    QTest::mouseClick(row.buttons[0], Qt::LeftButton);
    EXPECT_EQ(row.states(), (std::vector<bool>{true, false, false}));
    QTest::mouseClick(row.buttons[1], Qt::LeftButton);
    EXPECT_EQ(row.states(), (std::vector<bool>{false, true, false}));
    QTest::mouseClick(row.buttons[1], Qt::LeftButton);
    EXPECT_EQ(row.states(), (std::vector<bool>{false, true, false})) << "the last checked one stays checked";

    // QAbstractButton::setChecked is not virtual, so the pointer's static type decides which
    // setter runs. Through open_toggle it is the group-aware one, which refuses to uncheck the
    // last checked button. The casts to QAbstractButton further down bypass that rule on purpose.
    row.buttons[1]->setChecked(false);
    EXPECT_EQ(row.states(), (std::vector<bool>{false, true, false}));
    row.buttons[2]->setChecked(true);
    EXPECT_EQ(row.states(), (std::vector<bool>{false, false, true}));

    // Checked through the standard setter behind the group's back: the next
    // click sets the group right again.
    static_cast<QAbstractButton*>(row.buttons[0])->setChecked(true);
    EXPECT_EQ(row.states(), (std::vector<bool>{true, false, true}));
    row.buttons[2]->setChecked(false); // another one is checked: allowed
    EXPECT_EQ(row.states(), (std::vector<bool>{true, false, false}));
    // Buttons 0 and 1 are now both checked. The click on 0 may therefore uncheck it, since 1
    // remains.
    static_cast<QAbstractButton*>(row.buttons[1])->setChecked(true);
    QTest::mouseClick(row.buttons[0], Qt::LeftButton);
    EXPECT_EQ(row.states(), (std::vector<bool>{false, true, false})) << "unchecked while another one is checked";

    // Deleting a child detaches it from the window, so it is not deleted twice, and its destructor
    // takes it out of the group. The vector knows nothing of this, hence the pop_back before
    // anyone calls states() again.
    delete row.buttons[2];
    row.buttons.pop_back();
    EXPECT_EQ(row.group->size(), 2u);
}

TEST(button_toggle, group_integrity_check)
{
    toggle_row keep(2, true, false);
    // Here the call has to repair an empty selection, as no button has been checked yet. The next
    // call meets the opposite case, both checked, and unchecks the others in favour of the button
    // it is called on.
    keep.buttons[0]->group_integrity_check(false);
    EXPECT_EQ(keep.states(), (std::vector<bool>{true, false})) << "none checked: this one is checked again";
    static_cast<QAbstractButton*>(keep.buttons[1])->setChecked(true);
    keep.buttons[1]->group_integrity_check(true);
    EXPECT_EQ(keep.states(), (std::vector<bool>{false, true}));

    toggle_row loose(2, false, false);
    loose.buttons[0]->group_integrity_check(false);
    EXPECT_EQ(loose.states(), (std::vector<bool>{false, false}));
    QTest::mouseClick(loose.buttons[0], Qt::LeftButton);
    QTest::mouseClick(loose.buttons[0], Qt::LeftButton);
    EXPECT_EQ(loose.states(), (std::vector<bool>{false, false})) << "without keep_one_checked all may be off";

    // A null group is a group of its own.
    olv::button_toggle alone(QStringLiteral("alone"), nullptr, true, false);
    // Being the only member of its group, the button is also its last checked one, so the
    // following setChecked(false) is refused.
    alone.setChecked(true);
    alone.setChecked(false);
    EXPECT_TRUE(alone.isChecked());
}

TEST(button_toggle, the_frame_follows_the_checked_state_inside_the_button)
{
    toggle_row row(2, false, true);
    open_toggle& b = *row.buttons[0];
    QTest::mouseClick(&b, Qt::LeftButton);
    EXPECT_TRUE(b.highlighted);
    const QImage on = rendered(b);
    // The 36 by 20 button gets a frame one pixel in from each side: x 1 to 34 and y 1 to 18. The
    // four probes below take one point on each edge.
    EXPECT_EQ(b.highlight_rect, QRect(1, 1, 34, 18));
    EXPECT_EQ(on.pixel(1, 10), qRgb(222, 222, 222));
    EXPECT_EQ(on.pixel(34, 10), qRgb(222, 222, 222));
    EXPECT_EQ(on.pixel(18, 1), qRgb(222, 222, 222));
    EXPECT_EQ(on.pixel(18, 18), qRgb(222, 222, 222));

    // Checking one button unchecks the other even though keep_one_checked is false. That flag only
    // decides whether the last one may be switched off.
    row.buttons[1]->setChecked(true);
    EXPECT_FALSE(b.isChecked());
    EXPECT_FALSE(b.highlighted);
    EXPECT_NE(rendered(b).pixel(1, 10), qRgb(222, 222, 222));

    // Derived once: a later resize keeps the rectangle.
    b.resize(50, 30);
    // The image is discarded; the call only gives the button a paint at its new size. A rectangle
    // derived afresh from 50 by 30 would be 48 by 28.
    rendered(b);
    EXPECT_EQ(b.highlight_rect, QRect(1, 1, 34, 18));
}

// ---------------------------------------------------------------------------
// olv::button_toggle_switch

QString switch_sheet(const char* image)
{
    // Only the image path differs between the two states. The tooltip rule is part of each
    // expected sheet and must match the widget's text character for character.
    return QStringLiteral("QPushButton{background-image:url(") + QString::fromLatin1(image)
           + QStringLiteral(");}QToolTip{border:1px solid rgb(99,99,99);background-image:none;"
                            "background-color:rgb(47,47,47);}");
}

TEST(button_toggle_switch, the_image_follows_the_state)
{
    olv::button_toggle_switch sw(QStringLiteral(":/gui/checkbox/unchecked.png"),
                                 QStringLiteral(":/gui/checkbox/checked.png"), false);
    sw.resize(14, 14);
    sw.show();
    EXPECT_EQ(sw.styleSheet(), switch_sheet(":/gui/checkbox/unchecked.png"));
    QTest::mouseClick(&sw, Qt::LeftButton);
    EXPECT_TRUE(sw.isChecked());
    EXPECT_EQ(sw.styleSheet(), switch_sheet(":/gui/checkbox/checked.png"));
    QTest::mouseClick(&sw, Qt::LeftButton);
    EXPECT_FALSE(sw.isChecked());
    EXPECT_EQ(sw.styleSheet(), switch_sheet(":/gui/checkbox/unchecked.png"));

    // A change from elsewhere shows at the next paint.
    sw.setChecked(true);
    // Rendering paints synchronously, so the sheet can be checked without running the event loop.
    rendered(sw);
    EXPECT_EQ(sw.styleSheet(), switch_sheet(":/gui/checkbox/checked.png"));
    EXPECT_STREQ(olv::button_toggle_switch::staticMetaObject.className(), "olv::button_toggle_switch");
}

TEST(button_toggle_switch, toggle_on_press_switches_once_per_click)
{
    olv::button_toggle_switch sw(QStringLiteral(":/gui/radio/unchecked.png"), QStringLiteral(":/gui/radio/checked.png"),
                                 true);
    sw.resize(20, 20);
    sw.show();
    // The spy is attached before the first press, because the count at the end covers the whole
    // sequence.
    QSignalSpy toggled(&sw, &QAbstractButton::toggled);

    QTest::mousePress(&sw, Qt::LeftButton);
    EXPECT_TRUE(sw.isChecked()) << "on at the press";
    // The press has already switched, so this release must not switch again, or a click would end
    // where it began.
    QTest::mouseRelease(&sw, Qt::LeftButton);
    EXPECT_TRUE(sw.isChecked()) << "and still on after the release";
    EXPECT_EQ(sw.styleSheet(), switch_sheet(":/gui/radio/checked.png"));

    QTest::mousePress(&sw, Qt::LeftButton);
    EXPECT_TRUE(sw.isChecked()) << "a left press on a switch that is on waits for the release";
    QTest::mouseRelease(&sw, Qt::LeftButton);
    EXPECT_FALSE(sw.isChecked());

    QTest::mousePress(&sw, Qt::RightButton);
    EXPECT_TRUE(sw.isChecked()) << "a right press switches too";
    QTest::mouseRelease(&sw, Qt::RightButton);
    // Unlike the left button, the right one also switches off at the press, and its release
    // changes nothing in either direction.
    QTest::mousePress(&sw, Qt::RightButton);
    EXPECT_FALSE(sw.isChecked());
    QTest::mouseRelease(&sw, Qt::RightButton);
    EXPECT_FALSE(sw.isChecked());
    // One change for each of the four clicks: on at the left press, off at the left release, on
    // and off at the two right presses. A release that switched a second time would raise the
    // count even if the final state looked right.
    EXPECT_EQ(toggled.count(), 4);

    // A press released outside the switch keeps the press's state.
    QTest::mousePress(&sw, Qt::LeftButton);
    // The point (50,50) lies outside the 20 by 20 switch.
    QTest::mouseRelease(&sw, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    EXPECT_TRUE(sw.isChecked());
    // A normal click afterwards must still switch off, which shows that the release outside left
    // no stale press state behind.
    QTest::mouseClick(&sw, Qt::LeftButton);
    EXPECT_FALSE(sw.isChecked());
}

} // namespace
