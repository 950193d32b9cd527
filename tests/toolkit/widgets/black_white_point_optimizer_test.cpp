// The levels editor: construction, knot geometry and roles, the midrange
// knot, deferred notifiers with their suspension, and what it paints.
#include "olv/widgets/black_white_point_optimizer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QTest>
#include <QThread>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace {

using olv::black_white_point_optimizer;

// Runs the event loop until done() holds, for at most five seconds.
bool wait_until(const std::function<bool()>& done)
{
    // The condition is tested before the clock, so a condition that already holds returns true
    // without running the event loop, and one met during the last pass still counts as success.
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 5000) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// Runs the event loop for a while, so that every pending 1 ms timer fires.
void settle()
{
    // Used where a test must show that nothing more arrives: with no condition to wait for, the
    // loop gives late timers 30 ms to fire before a counter is read. The 1 ms sleep keeps the loop
    // from spinning while no events are pending.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

// Track position of a value: 0 maps to 10, 1 to 368, and 0.25 to 99.5. The arithmetic stays in
// float and is widened on return; several tests compare the result exactly with stored positions,
// so computing in double could break them in the last digits.
qreal x_of(float v)
{
    return 10.0f + 358.0f * v;
}

// ---------------------------------------------------------------------------
// Construction

TEST(levels_editor_construction, sizes_knots_and_start_values)
{
    struct row
    {
        bool midrange;
        int height;
    };
    // The midrange variant is 17 pixels taller, which makes room for a knot placed at y = 107,
    // below the 105 pixels of the plain editor.
    for (const row r : {row{true, 122}, row{false, 105}}) {
        black_white_point_optimizer editor(r.midrange);
        EXPECT_EQ(editor.size(), QSize(381, r.height));
        // Equal minimum and maximum sizes mean that a layout cannot resize the editor, so the
        // fixed pixel positions in these tests stay valid.
        EXPECT_EQ(editor.minimumSize(), editor.maximumSize());
        EXPECT_EQ(editor.scene()->sceneRect(), QRectF(0, 0, 381, r.height));
        EXPECT_EQ(editor.styleSheet(),
            "background-color:rgb(47,47,47);border-color:rgba(255,255,0,0);border-style:none;");
        EXPECT_EQ(editor.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        EXPECT_EQ(editor.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        EXPECT_EQ(editor.knot_margin, 13);
        EXPECT_EQ(editor.parentWidget(), nullptr);

        EXPECT_EQ(editor.first_knot->pos(), QPointF(10, 0));
        EXPECT_EQ(editor.second_knot->pos(), QPointF(368, 0));
        EXPECT_EQ(editor.black_knot(), editor.first_knot);
        EXPECT_EQ(editor.white_knot(), editor.second_knot);
        EXPECT_EQ(editor.first_knot->manual_position, QPointF(10, 0));
        EXPECT_EQ(editor.second_knot->manual_position, QPointF(368, 0));
        if (r.midrange) {
            // A fatal check, because the next line dereferences the pointer.
            ASSERT_NE(editor.midrange_knot, nullptr);
            // The midrange knot has a scale of its own, 9 + 359 * v: for 0.5 that gives 188.5,
            // whereas x_of(0.5) would be 189.
            EXPECT_EQ(editor.midrange_knot->pos(), QPointF(188.5, 107));
        } else {
            EXPECT_EQ(editor.midrange_knot, nullptr);
        }
        EXPECT_EQ(editor.value_white, 1.0f);
        EXPECT_EQ(editor.value_black, 0.0f);
        EXPECT_EQ(editor.value_white_manual, 1.0f);
        EXPECT_EQ(editor.value_black_manual, 0.0f);
        EXPECT_EQ(editor.value_midrange, 0.5f);
        // The fatal form stops at the first bin that is not zero instead of reporting one failure
        // per bin.
        for (float b : editor.histogram.bins) {
            ASSERT_EQ(b, 0.0f);
        }
        // The scene maps one to one onto the view's pixels.
        EXPECT_EQ(editor.mapFromScene(QPointF(10, 0)), QPoint(10, 0));
        // The mouse tests depend on this mapping, since they pass scene coordinates as viewport
        // points.
        EXPECT_EQ(editor.mapFromScene(QPointF(368, 100)), QPoint(368, 100));
    }
}

// ---------------------------------------------------------------------------
// Knot geometry and roles

TEST(levels_editor_knots, setting_a_value_moves_the_knot_of_that_role)
{
    struct row
    {
        const char* name;
        float black; // set first
        float white; // then
        float value_black;
        float value_white;
        bool swapped; // the second knot ends up as the black one
    };
    // In the second row black goes to 189 and white to 81.6. The second knot is then the left one,
    // so it takes the black role and the values read 0.2 and 0.5. In the third row the targets
    // -169 and 618.6 are held at 10 and 368, which reads back as 0 and 1.
    const row rows[] = {
        {"plain", 0.25f, 0.75f, 0.25f, 0.75f, false},
        {"white left of black swaps the roles", 0.5f, 0.2f, 0.2f, 0.5f, true},
        {"beyond the ends", -0.5f, 1.7f, 0.0f, 1.0f, false},
    };
    for (const row& r : rows) {
        // A fresh editor per row, because the role a setter acts on depends on where the knots
        // already stand.
        black_white_point_optimizer editor(true);
        editor.set_value_black(r.black);
        editor.set_value_white(r.white);
        EXPECT_NEAR(editor.value_black, r.value_black, 1e-6) << r.name;
        EXPECT_NEAR(editor.value_white, r.value_white, 1e-6) << r.name;
        EXPECT_EQ(editor.black_knot(), r.swapped ? editor.second_knot : editor.first_knot) << r.name;
        EXPECT_EQ(editor.first_knot->pos().y(), 0) << r.name;
        EXPECT_EQ(editor.second_knot->pos().y(), 0) << r.name;
    }
}

// Both knots may share one x, but their values still differ by 0.0002, so the span between white
// and black does not become zero. The price is that value_black can lie slightly below 0; code
// using the values must not assume exactly [0, 1].
TEST(levels_editor_knots, equal_positions_are_moved_apart_by_a_ten_thousandth)
{
    black_white_point_optimizer editor(false);
    editor.set_value_white(0.0f);
    EXPECT_EQ(editor.first_knot->pos().x(), 10);
    EXPECT_EQ(editor.second_knot->pos().x(), 10);
    EXPECT_FLOAT_EQ(editor.value_black, -0.0001f);
    EXPECT_FLOAT_EQ(editor.value_white, 0.0001f);
    // At one x the first knot is the black one.
    EXPECT_EQ(editor.black_knot(), editor.first_knot);
    EXPECT_EQ(editor.white_knot(), editor.second_knot);
}

// The position is corrected while it is being set: x is limited to 10..368 and y is forced to 0. A
// fraction such as 200.25 survives, so knots are not snapped to whole pixels.
TEST(levels_editor_knots, a_knot_stays_on_the_track)
{
    struct row
    {
        QPointF asked;
        QPointF held;
    };
    const row rows[] = {
        {{400, 0}, {368, 0}},
        {{0, 0}, {10, 0}},
        {{-50, 30}, {10, 0}},
        {{200.25, -8}, {200.25, 0}},
    };
    for (const row& r : rows) {
        black_white_point_optimizer editor(true);
        editor.second_knot->setPos(r.asked);
        EXPECT_EQ(editor.second_knot->pos(), r.held) << r.asked.x() << "," << r.asked.y();
    }
}

TEST(levels_editor_knots, reset_returns_the_knots_to_the_ends_and_replaces_the_midrange_knot)
{
    black_white_point_optimizer editor(true);
    editor.set_value_black(0.3f);
    editor.set_value_white(0.6f);
    editor.set_value_midrange(1.5f); // clamped by the reset
    // Moves the knots but leaves value_black and value_white stale until a paint. The midrange
    // clamps to 1.0 and lands at 224.4, computed from the old white value 0.6. The limit comes
    // from the new knot positions; the old white knot at 224.8 would have held it at 223.
    editor.reset_knots();
    EXPECT_EQ(editor.first_knot->pos(), QPointF(10, 0));
    EXPECT_EQ(editor.second_knot->pos(), QPointF(368, 0));
    EXPECT_EQ(editor.value_midrange, 1.0f);
    // Placed from the values as they were (not recomputed before the next
    // paint): 9 + 359 * 0.6, inside the knots.
    EXPECT_NEAR(editor.midrange_knot->pos().x(), 9 + 359 * 0.6, 1e-3);
    EXPECT_NEAR(editor.value_black, 0.3f, 1e-6);
    EXPECT_NEAR(editor.value_white, 0.6f, 1e-6);
}

// ---------------------------------------------------------------------------
// Midrange knot

TEST(levels_editor_midrange, placement_and_read_back_between_the_knots)
{
    black_white_point_optimizer editor(true);
    editor.set_value_black(0.2f);
    editor.set_value_white(0.8f);
    // The midrange knot keeps at least 2 pixels right of the black knot and 1 pixel left of the
    // white one, truncated to whole pixels: 81.6 + 2 = 83.6 gives 83, and 296.4 - 1 = 295.4 gives
    // 295.
    const qreal lo = std::trunc(x_of(0.2f) + 2); // 83
    const qreal hi = std::trunc(x_of(0.8f) - 1); // 295

    struct by_value
    {
        float m;
        qreal x;
        float kept;
    };
    // Expected positions use the editor's own values rather than 0.2 and 0.8, because values
    // derived from knot positions match the requested ones only approximately.
    const float vb = editor.value_black;
    const float vw = editor.value_white;
    const by_value rows[] = {
        {0.25f, 9 + 359 * (vb + 0.25 * (vw - vb)), 0.25f},
        {0.0f, lo, 0.0f},  // 9 + 359 * 0.2 = 80.8 is held at 83
        {1.0f, hi, 1.0f},  // 296.2 is held at 295
        {-3.0f, lo, 0.0f}, // clamped first
        {7.0f, hi, 1.0f},
    };
    for (const by_value& r : rows) {
        // The setter just stores the number; the update call clamps it and moves the knot. For
        // 0.25 the knot goes to 9 + 359 * (0.2 + 0.25 * 0.6) = 134.65.
        editor.set_value_midrange(r.m);
        editor.update_value_midrange_by_value();
        EXPECT_NEAR(editor.midrange_knot->pos().x(), r.x, 1e-4) << r.m;
        EXPECT_EQ(editor.midrange_knot->pos().y(), 107) << r.m;
        // The limit on the position does not feed back into the fraction: at 83 the value stays
        // 0.0, although the unrestricted spot would be 80.8.
        EXPECT_EQ(editor.value_midrange, r.kept) << r.m;
    }

    // A knot moved by hand: the fraction is read from its position.
    editor.midrange_knot->setPos(200, 40);
    EXPECT_EQ(editor.midrange_knot->pos(), QPointF(200, 107));
    editor.update_value_midrange_by_pos();
    // Inverse of the placement formula: (200 - 9) / 359 is about 0.532, and (0.532 - 0.2) / 0.6
    // gives a fraction of about 0.553.
    EXPECT_NEAR(editor.value_midrange, ((200 - 9) / 359.0 - vb) / (vw - vb), 1e-6);
    // Compared with a tolerance because the read-back also places the knot again from the computed
    // fraction, which brings in float rounding.
    EXPECT_NEAR(editor.midrange_knot->pos().x(), 200, 1e-3);

    // Held between the knots when moved by hand.
    editor.midrange_knot->setPos(5, 107);
    EXPECT_EQ(editor.midrange_knot->pos().x(), lo);

    // Knots moved past the midrange knot: the read-back clamps to [0, 1]
    // and the knot is placed between the knots again.
    editor.midrange_knot->setPos(200, 107);
    // Black moves to 260.6, right of the midrange knot at 200. The raw fraction would be about
    // (0.532 - 0.7) / 0.1 = -1.7, so the read-back clamps it to 0 and the knot is then held at
    // 262.
    editor.set_value_black(0.7f);
    EXPECT_EQ(editor.midrange_knot->pos().x(), 200); // not re-placed by the move
    editor.update_value_midrange_by_pos();
    EXPECT_EQ(editor.value_midrange, 0.0f);
    EXPECT_EQ(editor.midrange_knot->pos().x(), std::trunc(x_of(0.7f) + 2));
}

// Storing and placing are separate steps: after the setter the value is 0.9 while the knot still
// stands at the spot for 0.5. A caller that wants the knot to follow must call
// update_value_midrange_by_value() next.
TEST(levels_editor_midrange, set_value_midrange_changes_nothing_else)
{
    black_white_point_optimizer editor(true);
    editor.set_value_midrange(0.9f);
    EXPECT_EQ(editor.value_midrange, 0.9f);
    EXPECT_EQ(editor.midrange_knot->pos(), QPointF(188.5, 107));
}

TEST(levels_editor_midrange, without_a_midrange_knot_the_midrange_operations_do_nothing)
{
    black_white_point_optimizer editor(false);
    int calls = 0;
    editor.set_change_notifier_midrange([&calls]() { ++calls; });
    editor.set_value_midrange(3.0f);
    editor.update_value_midrange_by_value();
    editor.update_value_midrange_by_pos();
    editor.reset_knots();
    editor.replace_midrange();
    // Still unclamped: with a midrange knot, the update or the reset would have turned 3.0 into
    // 1.0.
    EXPECT_EQ(editor.value_midrange, 3.0f);
    settle();
    EXPECT_EQ(calls, 0);
}

// ---------------------------------------------------------------------------
// Notifiers

struct counters
{
    int change = 0;
    int finished = 0;
    int midrange = 0;
};

// The lambdas hold c by reference, so c must outlive any notification that can still run. It also
// means that assigning fresh counters to c resets the counts without attaching again.
void attach(black_white_point_optimizer& editor, counters& c)
{
    editor.set_change_notifier([&c]() { ++c.change; });
    editor.set_change_finished_notifier([&c]() { ++c.finished; });
    editor.set_change_notifier_midrange([&c]() { ++c.midrange; });
}

TEST(levels_editor_notifiers, change_notifications_are_deferred_one_per_position_change)
{
    black_white_point_optimizer editor(true);
    counters c;
    attach(editor, c);
    editor.set_value_white(0.7f);
    editor.set_value_black(0.2f);
    EXPECT_EQ(c.change, 0); // not called synchronously
    // The wait ends as soon as the count reaches 2, so a surplus third call could go unseen; the
    // settle() after it gives such a call time to show up.
    ASSERT_TRUE(wait_until([&c]() { return c.change == 2; }));
    settle();
    EXPECT_EQ(c.change, 2);
    EXPECT_EQ(c.finished, 0);
    EXPECT_EQ(c.midrange, 0);

    // The same position again is no change.
    editor.set_value_white(0.7f);
    settle();
    EXPECT_EQ(c.change, 2);
}

TEST(levels_editor_notifiers, a_posted_notification_calls_the_notifier_held_when_it_runs)
{
    black_white_point_optimizer editor(false);
    int old_calls = 0;
    int new_calls = 0;
    editor.set_change_notifier([&old_calls]() { ++old_calls; });
    // Posts a notification while the old notifier is set. The notifier is looked up when the timer
    // fires, not captured at the move, so the replacement below receives the call.
    editor.set_value_white(0.5f);
    editor.set_change_notifier([&new_calls]() { ++new_calls; });
    ASSERT_TRUE(wait_until([&new_calls]() { return new_calls == 1; }));
    EXPECT_EQ(old_calls, 0);

    // Cleared before it runs: no call.
    editor.set_value_white(0.6f);
    editor.set_change_notifier(nullptr);
    settle();
    EXPECT_EQ(new_calls, 1);
}

TEST(levels_editor_notifiers, pending_notifications_are_dropped_with_the_editor)
{
    // Declared outside the block because the notifiers refer to it; the counts are read after the
    // editor is gone.
    counters c;
    {
        auto editor = std::make_unique<black_white_point_optimizer>(true);
        attach(*editor, c);
        // Leaves one notification of each kind pending. The block ends without running the event
        // loop, so the editor is destroyed before either can fire.
        editor->set_value_white(0.4f);
        editor->midrange_knot->setPos(150, 107);
    }
    settle();
    EXPECT_EQ(c.change, 0);
    EXPECT_EQ(c.midrange, 0);
}

TEST(levels_editor_notifiers, manual_markers_follow_a_knot_only_while_its_notifier_is_set)
{
    black_white_point_optimizer editor(false);
    // The knot moves to 224.8 while its marker stays at 368, so a move made without a notifier
    // does not count as a manual one.
    editor.set_value_white(0.6f); // no notifier: the marker stays
    EXPECT_EQ(editor.white_knot()->manual_position, QPointF(368, 0));

    counters c;
    attach(editor, c);
    editor.set_value_white(0.7f);
    EXPECT_EQ(editor.white_knot()->manual_position, QPointF(x_of(0.7f), 0));
    // The manual values are recomputed at the next paint.
    EXPECT_EQ(editor.value_white_manual, 1.0f);
    // Grabbing renders the widget, and that paint derives the manual values from the markers.
    editor.grab();
    EXPECT_NEAR(editor.value_white_manual, 0.7f, 1e-6);
    EXPECT_NEAR(editor.value_black_manual, 0.0f, 1e-6);

    // Unlike a knot move, the manual setter updates both the value and the marker at once, with no
    // paint needed.
    editor.set_value_black_manual(0.25f);
    EXPECT_EQ(editor.value_black_manual, 0.25f);
    EXPECT_EQ(editor.black_knot()->manual_position, QPointF(x_of(0.25f), 0));
    editor.set_value_white_manual(0.9f);
    EXPECT_EQ(editor.value_white_manual, 0.9f);
    EXPECT_EQ(editor.white_knot()->manual_position, QPointF(x_of(0.9f), 0));
    settle();
}

TEST(levels_editor_notifiers, suspension_does_not_nest)
{
    black_white_point_optimizer editor(true);
    counters c;
    attach(editor, c);
    editor.disable_notifier();
    // The second call finds the notifiers already empty. If it kept those in place of the first
    // call's, the single enable_notifier() below would have nothing to restore.
    editor.disable_notifier();
    EXPECT_FALSE(editor.first_knot->change_notifier);
    EXPECT_FALSE(editor.second_knot->change_finished_notifier);
    EXPECT_FALSE(editor.midrange_knot->change_notifier);
    editor.set_value_white(0.3f); // suspended: no notification, marker kept
    EXPECT_EQ(editor.white_knot()->manual_position, QPointF(368, 0));

    editor.enable_notifier();
    // Calling the restored notifiers directly shows that they are the attached ones without going
    // through the event loop. Two knots give 2 change and 2 finished calls, and the midrange knot
    // adds 1.
    for (auto* knot : {editor.first_knot, editor.second_knot}) {
        ASSERT_TRUE(knot->change_notifier);
        ASSERT_TRUE(knot->change_finished_notifier);
        knot->change_notifier();
        knot->change_finished_notifier();
    }
    ASSERT_TRUE(editor.midrange_knot->change_notifier);
    editor.midrange_knot->change_notifier();
    EXPECT_EQ(c.change, 2);
    EXPECT_EQ(c.finished, 2);
    EXPECT_EQ(c.midrange, 1);
    settle();
    // The move made during suspension is lost, not postponed: had it been queued, the count would
    // now be 3.
    EXPECT_EQ(c.change, 2);
}

// Resuming puts back the notifiers kept at suspension and overwrites whatever was set in between.
// To change a notifier for good, set it while notifications are active.
TEST(levels_editor_notifiers, a_notifier_set_while_suspended_gives_way_to_the_kept_one)
{
    black_white_point_optimizer editor(true);
    counters c;
    attach(editor, c);
    editor.disable_notifier();
    int replacement = 0;
    editor.set_change_notifier([&replacement]() { ++replacement; });
    editor.set_change_notifier_midrange([&replacement]() { ++replacement; });
    editor.enable_notifier();
    editor.set_value_white(0.8f);
    editor.midrange_knot->setPos(120, 107);
    ASSERT_TRUE(wait_until([&c]() { return c.change == 1 && c.midrange == 1; }));
    EXPECT_EQ(replacement, 0);
}

// Resetting and placing the midrange knot by value move knots without telling the owner, and the
// white marker stays put. An owner can therefore refresh the editor from its own notifier without
// setting off another round.
TEST(levels_editor_notifiers, the_editors_own_moves_post_nothing)
{
    black_white_point_optimizer editor(true);
    counters c;
    attach(editor, c);
    editor.reset_knots();
    editor.set_value_midrange(0.3f);
    editor.update_value_midrange_by_value();
    editor.replace_midrange();
    settle();
    EXPECT_EQ(c.change, 0);
    EXPECT_EQ(c.midrange, 0);
    EXPECT_EQ(editor.second_knot->manual_position, QPointF(368, 0));
}

// Reading by position, in contrast to placing by value, does notify the owner.
TEST(levels_editor_notifiers, reading_the_midrange_from_its_position_posts_one_notification)
{
    black_white_point_optimizer editor(true);
    counters c;
    attach(editor, c);
    // The placement lands where the knot already stands and still counts as
    // a position change.
    editor.update_value_midrange_by_pos();
    EXPECT_EQ(c.midrange, 0);
    ASSERT_TRUE(wait_until([&c]() { return c.midrange == 1; }));
    settle();
    EXPECT_EQ(c.midrange, 1);
    EXPECT_EQ(c.change, 0);
    // Exact, since (188.5 - 9) / 359 is 0.5 with no rounding.
    EXPECT_EQ(editor.value_midrange, 0.5f);
}

// ---------------------------------------------------------------------------
// Mouse

// Sends a mouse event to the editor's viewport, as the window system would.
void mouse(black_white_point_optimizer& editor, QEvent::Type type, Qt::MouseButton button, QPoint at,
    Qt::MouseButtons held)
{
    // The button is the one that caused the event, held the state after it: a move passes NoButton
    // with the left button held, a release passes the left button with none held. sendEvent()
    // delivers before it returns, so a test can check the effect on the next line.
    QMouseEvent event(type, at, editor.viewport()->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(editor.viewport(), &event);
}

// Shows a midrange editor on screen, so that mouse events reach a laid-out scene, and counts its
// notifications.
class levels_editor_mouse : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The knots are hit through the ball image's width.
        ASSERT_EQ(editor.first_knot->boundingRect(), QRectF(-7, 0, 15, 103));
        editor.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
        // Events from showing the window run before the counters are attached, so that they cannot
        // add to a test's counts.
        settle();
        attach(editor, c);
    }

    black_white_point_optimizer editor{true};
    counters c;
};

TEST_F(levels_editor_mouse, dragging_a_knot_moves_it_on_the_track_and_notifies)
{
    // The press hits the knot exactly at its x, so the knot's x equals the mouse's x during the
    // drag. The mouse's y is ignored: the move to (250, 30) leaves the knot on the track.
    mouse(editor, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(368, 8), Qt::LeftButton);
    mouse(editor, QEvent::MouseMove, Qt::NoButton, QPoint(250, 30), Qt::LeftButton);
    mouse(editor, QEvent::MouseMove, Qt::NoButton, QPoint(100, 8), Qt::LeftButton);
    EXPECT_EQ(c.finished, 0);
    mouse(editor, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(100, 8), Qt::NoButton);
    EXPECT_EQ(c.finished, 1); // at once on release
    EXPECT_EQ(c.change, 0);   // the change notifications come later

    EXPECT_EQ(editor.second_knot->pos(), QPointF(100, 0));
    EXPECT_EQ(editor.second_knot->manual_position, QPointF(100, 0));
    ASSERT_TRUE(wait_until([this]() { return c.change == 2; })); // one per move
    settle();
    EXPECT_EQ(c.change, 2);
    EXPECT_EQ(c.midrange, 0); // the re-placement runs suspended

    // The midrange knot was re-placed between the knots (it stood at 188.5).
    const qreal x = editor.midrange_knot->pos().x();
    // The bounds follow from the placement limits: black knot at 10 plus 2, white knot at 100
    // minus 1.
    EXPECT_GE(x, 12);
    EXPECT_LE(x, 99);
    editor.grab();
    EXPECT_NEAR(editor.value_white, (100 - 10) / 358.0, 1e-6);
    EXPECT_NEAR(editor.value_white_manual, (100 - 10) / 358.0, 1e-6);
}

TEST_F(levels_editor_mouse, dragging_a_knot_past_the_other_swaps_the_roles)
{
    mouse(editor, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(10, 8), Qt::LeftButton);
    // The target 500 lies beyond the track, so the knot is held at 368.
    mouse(editor, QEvent::MouseMove, Qt::NoButton, QPoint(500, 8), Qt::LeftButton);
    mouse(editor, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(500, 8), Qt::NoButton);
    // Carried to the right end, onto the second knot: at one x the first
    // knot stays black.
    EXPECT_EQ(editor.first_knot->pos(), QPointF(368, 0));
    // Both knots are stacked here, and the test does not depend on which one takes the press: the
    // one that moves to 150 is on the left and so becomes black.
    mouse(editor, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(368, 8), Qt::LeftButton);
    mouse(editor, QEvent::MouseMove, Qt::NoButton, QPoint(150, 8), Qt::LeftButton);
    mouse(editor, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(150, 8), Qt::NoButton);
    const QImage shot = editor.grab().toImage();
    // Whichever knot moved, the knot at 150 is now the black one.
    EXPECT_EQ(editor.black_knot()->pos().x(), 150);
    EXPECT_EQ(editor.white_knot()->pos().x(), 368);
    EXPECT_NEAR(editor.value_black, 140 / 358.0, 1e-6);
    EXPECT_NEAR(editor.value_white, 1.0, 1e-6);
    settle();
}

TEST_F(levels_editor_mouse, right_click_on_the_midrange_knot_resets_it_to_the_middle)
{
    editor.set_value_midrange(0.2f);
    editor.update_value_midrange_by_value();
    const qreal x = editor.midrange_knot->pos().x();
    ASSERT_NEAR(x, 9 + 359 * 0.2, 1e-3);
    // Placing by value must post nothing, so the single count seen later comes from the click
    // alone.
    settle();
    ASSERT_EQ(c.midrange, 0);

    // The knot stands at 80.8 and its top is at y = 107, so the point (80, 114) falls on it.
    mouse(editor, QEvent::MouseButtonPress, Qt::RightButton, QPoint(static_cast<int>(x), 114), Qt::RightButton);
    EXPECT_EQ(c.midrange, 1); // synchronously
    EXPECT_EQ(editor.value_midrange, 0.5f);
    EXPECT_EQ(editor.midrange_knot->pos(), QPointF(188.5, 107));
    mouse(editor, QEvent::MouseButtonRelease, Qt::RightButton, QPoint(static_cast<int>(x), 114), Qt::NoButton);
    settle();
    // Moving back to 188.5 must not post a second, deferred notification on top of the synchronous
    // one.
    EXPECT_EQ(c.midrange, 1);
    EXPECT_EQ(c.change, 0);
}

TEST_F(levels_editor_mouse, dragging_the_midrange_knot_is_held_between_the_knots)
{
    editor.set_value_black(0.25f);
    editor.set_value_white(0.75f);
    editor.update_value_midrange_by_value();
    // The two setters above have posted change notifications. They have to run before the counters
    // are cleared, or they would be counted against the drag.
    settle();
    c = counters();
    const QPoint from(static_cast<int>(editor.midrange_knot->pos().x()), 114);
    mouse(editor, QEvent::MouseButtonPress, Qt::LeftButton, from, Qt::LeftButton);
    mouse(editor, QEvent::MouseMove, Qt::NoButton, QPoint(20, 114), Qt::LeftButton);
    mouse(editor, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(20, 114), Qt::NoButton);
    // 99.5 + 2 = 101.5, truncated to 101, although the mouse went on to 20.
    EXPECT_EQ(editor.midrange_knot->pos(), QPointF(std::trunc(x_of(0.25f) + 2), 107));
    // The editor leaves value_midrange to its owner.
    EXPECT_EQ(editor.value_midrange, 0.5f);
    ASSERT_TRUE(wait_until([this]() { return c.midrange == 1; }));
    settle();
    EXPECT_EQ(c.midrange, 1);
    EXPECT_EQ(c.change, 0);
}

// ---------------------------------------------------------------------------
// Painting

// What the editor paints below its knots when there is no histogram: the
// fill and the track image.
QImage empty_track(const black_white_point_optimizer& editor)
{
    // The grabbed images are converted to this same format, so pixel() values can be compared
    // directly.
    QImage expected(editor.size(), QImage::Format_ARGB32_Premultiplied);
    expected.fill(QColor(47, 47, 47));
    QPainter painter(&expected);
    painter.drawImage(QPointF(8, 15), editor.background);
    return expected;
}

TEST(levels_editor_painting, histogram_polygon_only_when_a_bin_is_set)
{
    black_white_point_optimizer editor(false);
    const QImage track = empty_track(editor);
    const QImage bare = editor.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_EQ(bare.size(), editor.size());
    // The histogram area between the knots' lines is the track as drawn.
    for (int y = 21; y < 94; y += 4) {
        // The samples stay clear of the vertical lines of the knots at 10 and 368, which
        // empty_track() does not draw.
        for (int x = 12; x < 366; x += 5) {
            ASSERT_EQ(bare.pixel(x, y), track.pixel(x, y)) << x << "," << y;
        }
    }

    // Bins of 1 on the left half: the polygon reaches y = 20 there.
    for (int i = 0; i < 128; ++i) {
        editor.histogram.bins[static_cast<std::size_t>(i)] = 1.0f;
    }
    const QImage filled = editor.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    EXPECT_NE(filled.pixel(100, 50), track.pixel(100, 50));
    // A sample close to the top shows that a bin of 1 fills nearly the full height; the one at y =
    // 50 would pass with a much lower polygon.
    EXPECT_NE(filled.pixel(100, 25), track.pixel(100, 25));
    EXPECT_EQ(filled.pixel(300, 50), track.pixel(300, 50)); // bins 0 on the right
}

TEST(levels_editor_painting, gradient_bar_runs_from_the_black_to_the_white_point)
{
    black_white_point_optimizer editor(false);
    editor.set_value_black(0.5f);
    editor.set_value_white(0.9f);
    const QImage image = editor.grab().toImage();
    const int y = 100;
    // The bar has its own scale, 8 + 362 * v, so its ends do not coincide with the knots in
    // general: at 0.9 the bar's end is 333.8 and the knot stands at 332.2.
    const int black_end = static_cast<int>(8 + 362 * editor.value_black); // 189
    const int white_end = static_cast<int>(8 + 362 * editor.value_white); // 333.8
    // Black up to the black end (the black knot's line stands at 189).
    for (int x = 10; x < black_end - 1; ++x) {
        ASSERT_EQ(image.pixelColor(x, y), QColor(0, 0, 0)) << x;
    }
    // Rising grey between the two ends, white beyond.
    int previous = 0;
    // From 189 to 333 the grey rises by 255 over 144 pixels, about 10 levels per step of 6, which
    // leaves room for rounding in the strict comparison.
    for (int x = black_end + 2; x < white_end - 1; x += 6) {
        const int grey = image.pixelColor(x, y).red();
        EXPECT_GT(grey, previous) << x;
        previous = grey;
    }
    // Four pixels past the end also clears the white knot's line near 332.
    EXPECT_EQ(image.pixelColor(white_end + 4, y), QColor(255, 255, 255));
    // The frame around the bar.
    EXPECT_EQ(image.pixelColor(100, 96), QColor(23, 23, 23));
    EXPECT_EQ(image.pixelColor(8, 100), QColor(23, 23, 23));
}

TEST(levels_editor_painting, painting_recomputes_the_values_from_the_knots)
{
    black_white_point_optimizer editor(true);
    // Moving the knots directly bypasses the value setters, so the values keep their start state
    // until a paint.
    editor.second_knot->setPos(x_of(0.75f), 0);
    editor.first_knot->setPos(x_of(0.9f), 0); // now right of the second knot
    EXPECT_EQ(editor.value_white, 1.0f);
    EXPECT_EQ(editor.value_black, 0.0f);
    editor.grab();
    // The roles follow the positions: the second knot at 278.5 supplies the black value and the
    // first knot at 332.2 the white one.
    EXPECT_NEAR(editor.value_black, 0.75f, 1e-6);
    EXPECT_NEAR(editor.value_white, 0.9f, 1e-6);
}

} // namespace
