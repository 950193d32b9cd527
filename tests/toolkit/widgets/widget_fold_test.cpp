// Foldable sections: the animated section's heights, animations, signals and
// header row, and the cell grid section's row height and button text.
#include "olv/widgets/qt_layout.h"
#include "olv/widgets/qt_property.h"
#include "olv/widgets/widget_fold.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>
#include <memory>

namespace {

// Milliseconds. The fixed waits further down are multiples of it, so they follow when it changes.
const int duration = 30;

// A content layout whose size hint is `height` pixels high.
QLayout* content_of_height(int height)
{
    // Without margins the layout's hint is exactly the block's height, so the tests can expect
    // sums such as closed + 200. The layout has no parent until a fold receives it.
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    auto* block = new QLabel(QStringLiteral("content"));
    block->setFixedHeight(height);
    layout->addWidget(block);
    return layout;
}

// The cast is unchecked and holds as long as the group contains property animations only. Index 0
// is the fold's minimum height, 1 its maximum height and 2 the content area's maximum height; the
// first test below checks this order.
QPropertyAnimation* animation(olv::widget_fold& fold, int index)
{
    return static_cast<QPropertyAnimation*>(fold.animation_group()->animationAt(index));
}


TEST(widget_fold, open_at_start_is_fixed_at_its_full_height_and_folds_on_click)
{
    olv::widget_fold fold(QStringLiteral("Mask"), nullptr, duration, true);
    // Taken before there is content, this hint serves as the folded height, and the later
    // expectations are offsets from it. Measured after set_content_layout() on an open section, it
    // could include the content.
    const int closed = fold.sizeHint().height();
    ASSERT_GT(closed, 0);
    fold.set_content_layout(content_of_height(200));
    EXPECT_EQ(fold.minimumHeight(), closed + 200);
    EXPECT_EQ(fold.maximumHeight(), closed + 200);
    EXPECT_EQ(fold.content_area()->maximumHeight(), 200);
    EXPECT_FALSE(fold.is_folded());

    // The arrays are read in step, one index per animation. Minimum and maximum height of the fold
    // run between the same values, so it stays fixed in height while it moves. The start values
    // are those of the starting state: for an open section, forward means closing.
    const char* const properties[] = {"minimumHeight", "maximumHeight", "maximumHeight"};
    const QObject* targets[] = {&fold, &fold, fold.content_area()};
    const int starts[] = {closed + 200, closed + 200, 200};
    const int ends[] = {closed, closed, 0};
    ASSERT_EQ(fold.animation_group()->animationCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(animation(fold, i)->targetObject(), targets[i]);
        EXPECT_EQ(animation(fold, i)->propertyName(), QByteArray(properties[i]));
        EXPECT_EQ(animation(fold, i)->duration(), duration);
        EXPECT_EQ(animation(fold, i)->startValue().toInt(), starts[i]);
        EXPECT_EQ(animation(fold, i)->endValue().toInt(), ends[i]);
    }

    fold.show();
    // The spies are connected before the click, so a signal sent during the click itself is
    // counted too.
    QSignalSpy opened(&fold, &olv::widget_fold::opened);
    QSignalSpy closed_spy(&fold, &olv::widget_fold::closed);
    QSignalSpy changed(&fold, &olv::widget_fold::state_changed);
    fold.header_button()->click();
    EXPECT_TRUE(fold.is_folded()); // at once; the heights follow
    EXPECT_EQ(fold.animation_group()->direction(), QAbstractAnimation::Forward);
    // closed() belongs to the end of the animation, so it must not have come yet although
    // is_folded() has already changed.
    EXPECT_EQ(closed_spy.count(), 0);
    // 10000 ms is only an upper limit for slow machines; wait() returns as soon as the signal
    // arrives.
    ASSERT_TRUE(closed_spy.wait(10000));
    // The signal can end the wait while other events are still queued; they run here, before the
    // final heights and signal counts are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(fold.minimumHeight(), closed);
    EXPECT_EQ(fold.maximumHeight(), closed);
    EXPECT_EQ(fold.content_area()->maximumHeight(), 0);
    EXPECT_EQ(closed_spy.count(), 1);
    EXPECT_EQ(opened.count(), 0);
    ASSERT_EQ(changed.count(), 1);
    // state_changed carries the open state: false after folding, true after opening.
    EXPECT_EQ(changed.at(0).at(0).toBool(), false);

    // Back open: backward to the starting state.
    fold.header_button()->click();
    // The same three animations run in reverse instead of being set up anew, from closed back to
    // closed + 200.
    EXPECT_EQ(fold.animation_group()->direction(), QAbstractAnimation::Backward);
    ASSERT_TRUE(opened.wait(10000));
    EXPECT_EQ(fold.maximumHeight(), closed + 200);
    EXPECT_EQ(fold.content_area()->maximumHeight(), 200);
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(1).at(0).toBool(), true);
}

TEST(widget_fold, closed_at_start_shows_its_header_and_opens)
{
    olv::widget_fold fold(QStringLiteral("Background"), nullptr, duration, false);
    const int closed = fold.sizeHint().height();
    fold.set_content_layout(content_of_height(120));
    EXPECT_TRUE(fold.is_folded());
    EXPECT_EQ(fold.content_area()->maximumHeight(), 0);
    // The content's 120 px must not show up in the hint while the section is folded, or a layout
    // would reserve room for it.
    EXPECT_EQ(fold.sizeHint().height(), closed);
    // Start and end are swapped compared with the section that starts open: here forward runs from
    // closed to closed + 120, and so it opens.
    EXPECT_EQ(animation(fold, 1)->startValue().toInt(), closed);
    EXPECT_EQ(animation(fold, 1)->endValue().toInt(), closed + 120);
    EXPECT_EQ(animation(fold, 2)->startValue().toInt(), 0);
    EXPECT_EQ(animation(fold, 2)->endValue().toInt(), 120);

    fold.show();
    QSignalSpy opened(&fold, &olv::widget_fold::opened);
    QSignalSpy closed_spy(&fold, &olv::widget_fold::closed);
    QSignalSpy changed(&fold, &olv::widget_fold::state_changed);
    QSignalSpy clicked(fold.header_button(), &QAbstractButton::clicked);
    fold.open();
    EXPECT_FALSE(fold.is_folded());
    // open() works by clicking the header button, so code listening to the button hears it as
    // well. The signal's argument is the button's new checked state, and checked means open.
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_TRUE(clicked.at(0).at(0).toBool());
    ASSERT_TRUE(opened.wait(10000));
    EXPECT_EQ(fold.minimumHeight(), closed + 120);
    EXPECT_EQ(fold.maximumHeight(), closed + 120);
    EXPECT_EQ(fold.content_area()->maximumHeight(), 120);
    EXPECT_EQ(opened.count(), 1);
    EXPECT_EQ(closed_spy.count(), 0);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_TRUE(changed.at(0).at(0).toBool());

    fold.open(); // already open: nothing
    EXPECT_EQ(clicked.count(), 1);
    // toggle() starts from the open state, so it folds, and closed_spy gets its first signal from
    // this call.
    fold.toggle();
    EXPECT_TRUE(fold.is_folded());
    ASSERT_TRUE(closed_spy.wait(10000));
    EXPECT_EQ(fold.content_area()->maximumHeight(), 0);
}

TEST(widget_fold, set_folded_with_the_current_state_does_nothing)
{
    for (const bool open_at_start : {true, false}) {
        SCOPED_TRACE(open_at_start);
        olv::widget_fold fold(QStringLiteral("Section"), nullptr, duration, open_at_start);
        fold.set_content_layout(content_of_height(50));
        QSignalSpy changed(&fold, &olv::widget_fold::state_changed);
        QSignalSpy clicked(fold.header_button(), &QAbstractButton::clicked);
        // Both calls ask for the state the section already has: with open_at_start true these are
        // set_folded(false) and open(), otherwise set_folded(true) and close().
        fold.set_folded(!open_at_start);
        (open_at_start ? fold.open() : fold.close());
        // 90 ms is three times the length of an animation, so one started by mistake would have
        // ended and been counted by now.
        QTest::qWait(3 * duration);
        EXPECT_EQ(fold.animation_group()->state(), QAbstractAnimation::Stopped);
        EXPECT_EQ(clicked.count(), 0);
        EXPECT_EQ(changed.count(), 0);

        // The counterpart: this asks for the opposite state, which shows that the spies do react.
        // A section open at start gets set_folded(true), one click, and state_changed(false).
        fold.set_folded(open_at_start);
        EXPECT_EQ(fold.is_folded(), open_at_start);
        EXPECT_EQ(clicked.count(), 1);
        ASSERT_TRUE(changed.wait(10000));
        EXPECT_EQ(changed.at(0).at(0).toBool(), !open_at_start);
    }
}

TEST(widget_fold, replacing_the_content_keeps_one_signal_per_fold)
{
    olv::widget_fold fold(QStringLiteral("Section"), nullptr, duration, true);
    const int closed = fold.sizeHint().height();
    fold.set_content_layout(content_of_height(80));
    // The second content replaces the first, and the height is worked out from the header again:
    // closed + 60, not closed + 80 + 60.
    fold.set_content_layout(content_of_height(60));
    EXPECT_EQ(fold.content_area()->maximumHeight(), 60);
    EXPECT_EQ(fold.maximumHeight(), closed + 60);
    QSignalSpy changed(&fold, &olv::widget_fold::state_changed);
    fold.close();
    ASSERT_TRUE(changed.wait(10000));
    // A second signal, left from a connection made for the first content, could come just after
    // the one waited for. These 60 ms give it time to arrive before the count is checked.
    QTest::qWait(2 * duration);
    EXPECT_EQ(changed.count(), 1);
}

TEST(widget_fold, header_row_with_a_given_button)
{
    auto* button = new QPushButton(QStringLiteral("o"));
    olv::widget_fold fold(QStringLiteral("Modifications"), button, 300, true);
    EXPECT_EQ(fold.header_button(), button);
    // The plain button was not checkable when handed over; the section makes it so, because the
    // checked state stands for open.
    EXPECT_TRUE(button->isCheckable());
    EXPECT_TRUE(button->isChecked());
    EXPECT_EQ(fold.styleSheet(), QStringLiteral("*{color:rgb(150,150,150);}"));

    auto* before_1 = new QLabel(QStringLiteral("b1"));
    auto* before_2 = new QLabel(QStringLiteral("b2"));
    auto* after = new QLabel(QStringLiteral("a"));
    fold.insert_into_header_before_stretch(before_1);
    // Each insertion goes directly before the stretch, so b2 lands after b1 and the order of the
    // calls is the order on screen.
    fold.insert_into_header_before_stretch(before_2, 0, Qt::AlignRight);
    fold.insert_into_header_after_stretch(after);

    QHBoxLayout* row = fold.get_fold_row_layout();
    // Button, title, b1, b2, stretch and a, in this order; the indexes below depend on it.
    ASSERT_EQ(row->count(), 6);
    EXPECT_EQ(row->itemAt(0)->widget(), button);
    auto* title = qobject_cast<QLabel*>(row->itemAt(1)->widget());
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Modifications"));
    EXPECT_EQ(title->styleSheet(), QStringLiteral("QLabel{font-size: 16px; }"));
    EXPECT_EQ(row->itemAt(2)->widget(), before_1);
    EXPECT_EQ(row->itemAt(3)->widget(), before_2);
    EXPECT_EQ(row->itemAt(3)->alignment(), Qt::AlignRight);
    EXPECT_NE(row->itemAt(4)->spacerItem(), nullptr);
    EXPECT_EQ(row->stretch(4), 1);
    EXPECT_EQ(row->itemAt(5)->widget(), after);
    EXPECT_EQ(row->contentsMargins(), QMargins(10, 5, 10, 5));
    EXPECT_EQ(row->spacing(), 10);

    // The section's column: the header row, then the content area.
    auto* column = qobject_cast<QVBoxLayout*>(fold.layout());
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->spacing(), 0);
    EXPECT_EQ(column->contentsMargins(), QMargins());
    ASSERT_EQ(column->count(), 2);
    EXPECT_EQ(column->itemAt(0)->layout(), row);
    EXPECT_EQ(column->itemAt(1)->widget(), fold.content_area());
    // The content area has the column's stretch, so spare height goes to it and not to the header
    // row.
    EXPECT_EQ(column->stretch(1), 1);
}

TEST(widget_fold, header_check_box_carries_the_title)
{
    olv::widget_fold fold(QStringLiteral("Navigation"), nullptr, 300, false);
    // Without a given button the section creates a check box and puts the title on it. A separate
    // title label would show the text twice, hence the search for labels below, which covers
    // nested children too.
    auto* box = qobject_cast<QCheckBox*>(fold.header_button());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Navigation"));
    EXPECT_FALSE(box->isChecked());
    EXPECT_TRUE(fold.findChildren<QLabel*>().isEmpty());
    const QString tool_tip = QStringLiteral(
        "QToolTip{border:1px solid rgb(99,99,99);background-image:none;background-color:rgb(47,47,47);}");
    // The whole sheet is compared as one string, so order and spacing count, and the tool tip rule
    // comes last.
    EXPECT_EQ(box->styleSheet(),
              QStringLiteral("QCheckBox{font-size: 16px;}QCheckBox::indicator:unchecked{image:url(:/gui/fold_closed.png);}"
                             "QCheckBox::indicator:checked{image:url(:/gui/fold_open.png);}")
                  + tool_tip);
    QHBoxLayout* row = fold.get_fold_row_layout();
    ASSERT_EQ(row->count(), 2);
    EXPECT_EQ(row->itemAt(0)->widget(), box);
    EXPECT_NE(row->itemAt(1)->spacerItem(), nullptr);

    QScrollArea* area = fold.content_area();
    EXPECT_EQ(area->objectName(), QStringLiteral("olv--widget_fold.scroll"));
    EXPECT_EQ(area->styleSheet(), QStringLiteral("olv--widget_fold.scroll { border: none; }"));
    EXPECT_EQ(area->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(area->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(area->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    // With both limits at 0, the folded content area takes no height even before content is set.
    EXPECT_EQ(area->minimumHeight(), 0);
    EXPECT_EQ(area->maximumHeight(), 0);

    // The other design replaces the earlier indicator rules instead of adding to them, but keeps
    // the tool tip rule at the end.
    fold.set_alternate_button_design();
    EXPECT_EQ(box->styleSheet(),
              QStringLiteral("QCheckBox{font-size:16px;spacing:7px;}"
                             "QCheckBox::indicator:unchecked{image:url(:/gui/checkbox/icon_arrow_down_2.png);"
                             "width:14px;height:14px;}"
                             "QCheckBox::indicator:checked  {image:url(:/gui/checkbox/icon_arrow_up_2.png);"
                             "width:14px;height:14px;}")
                  + tool_tip);
}

TEST(qt_widget_fold, click_switches_the_row_height_and_the_button_text)
{
    QWidget window;
    window.resize(300, 400);
    auto* grid = new olv::qt::layout(&window, 1, false);
    // The last argument, 30, is the height the row gets when folded; the open height is the 150
    // given to the grid on the next line.
    auto* section = new olv::qt::widget_fold(QStringLiteral("Details"), nullptr, 0.3, 30);
    grid->add(section, olv::qt::property::row_height(150));
    window.show();
    // The grid places its children while events are processed; section->height() below depends on
    // that.
    QCoreApplication::processEvents();

    QPushButton* button = section->header_button();
    ASSERT_NE(button, nullptr);
    // The text names what the next click does: "fold" while the section is open, "unfold" while it
    // is folded.
    EXPECT_EQ(button->text(), QStringLiteral("fold"));
    EXPECT_EQ(button->parentWidget(), section);
    EXPECT_EQ(section->findChild<QLabel*>()->text(), QStringLiteral("Details"));
    ASSERT_EQ(grid->row_heights.size(), 1u);
    EXPECT_EQ(grid->row_heights[0], 150);
    EXPECT_EQ(section->height(), 150);

    QSignalSpy folded(section, &olv::qt::widget_fold::folded);
    button->click();
    EXPECT_TRUE(section->is_folded());
    // Unlike olv::widget_fold this section does not animate, so row height, widget height and text
    // are checked right after the click without a wait.
    EXPECT_EQ(grid->row_heights[0], 30);
    EXPECT_EQ(section->height(), 30);
    EXPECT_EQ(button->text(), QStringLiteral("unfold"));
    ASSERT_EQ(folded.count(), 1);
    // Despite the signal's name, its argument is the open state: false when the section has just
    // folded, true when it has opened again.
    EXPECT_FALSE(folded.at(0).at(0).toBool());

    button->click();
    // The row returns to 150, the height from before folding, so the section has to remember it.
    EXPECT_EQ(grid->row_heights[0], 150);
    EXPECT_EQ(button->text(), QStringLiteral("fold"));
    ASSERT_EQ(folded.count(), 2);
    EXPECT_TRUE(folded.at(0 + 1).at(0).toBool());
}

TEST(qt_widget_fold, given_button_keeps_its_text_and_a_section_outside_a_grid_still_toggles)
{
    auto* button = new QPushButton(QStringLiteral("Extras"));
    // There is no grid here and so no row height to switch; the two clicks must still report false
    // and then true.
    olv::qt::widget_fold section(QString(), button, 0, 24);
    EXPECT_EQ(section.header_button(), button);
    EXPECT_TRUE(section.findChildren<QLabel*>().isEmpty());
    QSignalSpy folded(&section, &olv::qt::widget_fold::folded);
    button->click();
    button->click();
    EXPECT_EQ(button->text(), QStringLiteral("Extras"));
    ASSERT_EQ(folded.count(), 2);
    EXPECT_FALSE(folded.at(0).at(0).toBool());
    EXPECT_TRUE(folded.at(1).at(0).toBool());
}

} // namespace
