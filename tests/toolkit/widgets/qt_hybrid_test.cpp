// The hybrid painted widget: handlers run in key order (equal keys in the
// order added) after QWidget's own handling, the stop flag, the three
// callable forms, each event kind with its own table, the children's
// placement rules, and plain QWidget painting without handlers.
#include "olv/widgets/qt_hybrid.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using zarev::hybrid_placement;
using zarev::qt_hybrid;

// Delivers the event synchronously, so the handlers have run when this returns. The local position
// is (5, 5), which is the x value the callable-form test expects, and the left button is given for
// each event type, moves and releases included.
void send_mouse(QWidget& widget, QEvent::Type type)
{
    QMouseEvent e(type, QPointF(5, 5), QPointF(widget.mapToGlobal(QPoint(5, 5))), Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(&widget, &e);
}

TEST(qt_hybrid, paint_handlers_run_by_key_then_in_the_order_added)
{
    qt_hybrid hybrid;
    hybrid.resize(20, 20);
    std::vector<std::string> ran;
    // Builds a handler that records its name. The name is kept as a bare pointer, which holds
    // because the callers pass string literals.
    const auto note = [&ran](const char* name) { return [&ran, name](QPainter&) { ran.push_back(name); }; };
    // The keys are added out of order and two of them twice, so neither plain insertion order nor
    // a table with one handler per key could give the expected list.
    hybrid.add_paint_handler(1, note("key 1"));
    hybrid.add_paint_handler(0, note("key 0"));
    hybrid.add_paint_handler(5, note("key 5, first"));
    hybrid.add_paint_handler(-1, note("key -1"));
    hybrid.add_paint_handler(5, note("key 5, second"));
    hybrid.add_paint_handler(0, note("key 0, second"));
    // Grabbing renders the widget at once without showing it, which makes one paint pass; each
    // handler is therefore expected once.
    hybrid.grab();
    EXPECT_EQ(ran, (std::vector<std::string>{"key -1", "key 0", "key 0, second", "key 1", "key 5, first",
                                             "key 5, second"}));
}

TEST(qt_hybrid, paint_handlers_share_one_antialiased_painter_on_the_widget)
{
    qt_hybrid hybrid;
    hybrid.resize(40, 20);
    // The addresses are kept for comparison only. The painter belongs to the paint pass and must
    // not be used after the grab returns.
    std::vector<QPainter*> painters;
    hybrid.add_paint_handler(0, [&painters](QPainter& p) {
        EXPECT_TRUE(p.testRenderHint(QPainter::Antialiasing));
        EXPECT_NE(p.device(), nullptr);
        p.fillRect(QRect(0, 0, 20, 20), QColor(10, 120, 230));
        painters.push_back(&p);
    });
    hybrid.add_paint_handler(1, [&painters](QPainter& p) {
        p.fillRect(QRect(20, 0, 20, 20), QColor(200, 30, 40));
        painters.push_back(&p);
    });
    const QImage shot = hybrid.grab().toImage();
    // The size is asserted first because the next line indexes both elements.
    ASSERT_EQ(painters.size(), 2u);
    EXPECT_EQ(painters[0], painters[1]);
    // Each handler fills one half of the 40-pixel width, so one pixel from each half shows that
    // both drew on the same widget.
    EXPECT_EQ(shot.pixel(3, 3), qRgb(10, 120, 230));
    EXPECT_EQ(shot.pixel(30, 15), qRgb(200, 30, 40));
}

TEST(qt_hybrid, the_stop_flag_skips_later_handlers_after_qwidget_handled_the_event)
{
    qt_hybrid hybrid;
    std::vector<std::string> ran;
    // A mouse event starts out accepted and QWidget's press handling ignores it, so the accepted
    // state tells whether the base class ran before this handler.
    hybrid.add_mouse_press_handler(0, [&ran](QMouseEvent& e, bool& stop) {
        // QWidget's own press handling has run: it ignores the event.
        ran.push_back(e.isAccepted() ? "first, event accepted" : "first, after QWidget");
        EXPECT_FALSE(stop) << "false on entry";
        // The flag ends the run for this event alone: the handler with key 1 is skipped, but a
        // later press starts again from the first handler.
        stop = true;
    });
    hybrid.add_mouse_press_handler(1, [&ran](QMouseEvent&) { ran.push_back("second"); });
    // Neither release handler sets the flag, so both run, even though the press before them was
    // stopped.
    hybrid.add_mouse_release_handler(0, [&ran](QMouseEvent&, bool& stop) {
        ran.push_back("release, first");
        EXPECT_FALSE(stop);
    });
    hybrid.add_mouse_release_handler(1, [&ran](QMouseEvent&, bool& stop) {
        ran.push_back("release, second");
        EXPECT_FALSE(stop) << "a fresh flag per event";
    });

    send_mouse(hybrid, QEvent::MouseButtonPress);
    EXPECT_EQ(ran, (std::vector<std::string>{"first, after QWidget"}));
    ran.clear();
    send_mouse(hybrid, QEvent::MouseButtonRelease);
    send_mouse(hybrid, QEvent::MouseButtonPress);
    EXPECT_EQ(ran, (std::vector<std::string>{"release, first", "release, second", "first, after QWidget"}));

    // The same for painting.
    std::vector<std::string> painted;
    hybrid.add_paint_handler(0, [&painted](QPainter&, bool& stop) {
        painted.push_back("first");
        stop = true;
    });
    // It has the same key as the stopping handler, which shows that the flag also skips the rest
    // of an equal key and not just higher keys.
    hybrid.add_paint_handler(0, [&painted](QPainter&) { painted.push_back("second"); });
    hybrid.resize(10, 10);
    hybrid.grab();
    EXPECT_EQ(painted, std::vector<std::string>{"first"});
}

TEST(qt_hybrid, each_mouse_event_runs_its_own_table)
{
    qt_hybrid hybrid;
    std::vector<std::string> ran;
    // These handlers take no arguments; what each one records depends solely on the table it was
    // added to.
    hybrid.add_mouse_press_handler(0, [&ran] { ran.push_back("press"); });
    hybrid.add_mouse_release_handler(0, [&ran] { ran.push_back("release"); });
    hybrid.add_double_click_handler(0, [&ran] { ran.push_back("double click"); });
    hybrid.add_mouse_move_handler(0, [&ran] { ran.push_back("move"); });

    send_mouse(hybrid, QEvent::MouseButtonPress);
    // The move is sent straight to the widget, so it arrives without mouse tracking being switched
    // on.
    send_mouse(hybrid, QEvent::MouseMove);
    send_mouse(hybrid, QEvent::MouseButtonRelease);
    send_mouse(hybrid, QEvent::MouseButtonDblClick);
    // QWidget's own double-click handling is a press: the press handlers run
    // first.
    EXPECT_EQ(ran, (std::vector<std::string>{"press", "move", "release", "press", "double click"}));
}

TEST(qt_hybrid, the_three_callable_forms_and_the_first_present_one)
{
    std::vector<std::string> ran;
    qt_hybrid hybrid;
    // The lambda's parameters decide which callable of the handler is filled. All handlers in this
    // test use key 0, so the expected list follows the order of the calls.
    hybrid.add_mouse_release_handler(0, [&ran](QMouseEvent& e, bool&) {
        ran.push_back("event and flag at " + std::to_string(e.x()));
    });
    hybrid.add_mouse_release_handler(0, [&ran](QMouseEvent& e) { ran.push_back("event at " + std::to_string(e.x())); });
    hybrid.add_mouse_release_handler(0, [&ran] { ran.push_back("no arguments"); });

    // A handler holding several callables uses the first present one.
    qt_hybrid::mouse_handler event_and_none;
    event_and_none.with_event = [&ran](QMouseEvent&) { ran.push_back("event, not the one without arguments"); };
    event_and_none.without_arguments = [&ran] { ran.push_back("wrong: no arguments"); };
    hybrid.add_mouse_release_handler(0, event_and_none);

    qt_hybrid::mouse_handler all_three;
    all_three.with_stop = [&ran](QMouseEvent&, bool&) { ran.push_back("event and flag first"); };
    all_three.with_event = [&ran](QMouseEvent&) { ran.push_back("wrong: event"); };
    all_three.without_arguments = [&ran] { ran.push_back("wrong: no arguments"); };
    hybrid.add_mouse_release_handler(0, all_three);

    // Six handlers are added but five entries are expected: an empty handler must be passed over
    // rather than called, since calling an empty std::function throws.
    hybrid.add_mouse_release_handler(0, qt_hybrid::mouse_handler()); // empty: does nothing

    send_mouse(hybrid, QEvent::MouseButtonRelease);
    EXPECT_EQ(ran, (std::vector<std::string>{"event and flag at 5", "event at 5", "no arguments",
                                             "event, not the one without arguments", "event and flag first"}));
}

// Puts the child's left edge at half the parent's width and moves it back by half its own width.
// In a parent 200 wide, a child 50 wide gets x = 100 - 25 = 75. The vertical fields stay at their
// defaults, which gives y = 0.
hybrid_placement centred_width(int width)
{
    hybrid_placement rule;
    rule.position.x_fraction = 0.5f;
    rule.x_anchor = -0.5f;
    rule.size.width = width;
    rule.size.height = 10;
    return rule;
}

TEST(qt_hybrid, child_placement_rules)
{
    const QSize parent(200, 100);
    struct placement_case
    {
        const char* what;
        hybrid_placement rule;
        QRect geometry;
    };
    std::vector<placement_case> cases;

    cases.push_back({"centred by fraction and anchor", centred_width(50), QRect(75, 0, 50, 10)});
    // The anchor gives -0.5 * 51 = -25.5, which becomes -25, so x is 75 as for width 50; rounding
    // down would give 74.
    cases.push_back({"the anchor's product truncated toward zero", centred_width(51), QRect(75, 0, 51, 10)});
    {
        hybrid_placement rule;
        rule.size.width_fraction = 1.0f;
        rule.size.height_fraction = 1.0f;
        cases.push_back({"all maximum fields 0: no limit", rule, QRect(0, 0, 200, 100)});
        rule.maximum.width = 120;
        cases.push_back({"maximum width 120 limits the full width", rule, QRect(0, 0, 120, 100)});
        // Clears the width limit of the case before, so that the height fraction acts alone: 0.25
        // * 100 = 25.
        rule.maximum = {};
        rule.maximum.height_fraction = 0.25f;
        cases.push_back({"maximum height as a fraction", rule, QRect(0, 0, 200, 25)});
    }
    {
        hybrid_placement rule;
        rule.size.width = 10;
        rule.size.height = 5;
        // The width goes from 10 to 40 and the height from 5 to 0.5 * 100 = 50.
        rule.minimum.width = 40;
        rule.minimum.height_fraction = 0.5f;
        cases.push_back({"raised to the minimum", rule, QRect(0, 0, 40, 50)});
        // The minimum raises the width to 40 and the maximum then cuts it to 30; the height has no
        // maximum and stays at 50.
        rule.maximum.width = 30;
        cases.push_back({"the maximum wins over the minimum", rule, QRect(0, 0, 30, 50)});
    }
    {
        hybrid_placement rule;
        // The width is 0.333 * 200 = 66.6, cut to 66. For y, the fraction gives 100, the anchor
        // takes off the height of 19 and the offset another 2, which leaves 79.
        rule.size.width_fraction = 0.333f;
        rule.size.height = 19;
        rule.position.y_fraction = 1.0f;
        rule.y_anchor = -1.0f;
        rule.position.x = 4;
        rule.position.y = -2;
        cases.push_back({"bottom-aligned, width truncated", rule, QRect(4, 79, 66, 19)});
    }
    {
        hybrid_placement rule;
        rule.position.x_fraction = -0.0125f; // -2.5 truncates to -2
        rule.position.x = 10;
        rule.size.width = 30;
        rule.size.height_fraction = 0.5f;
        // A fixed part adds to the fraction and may be negative: 0.5 * 100 - 3 = 47. The x
        // position is -2 + 10 = 8.
        rule.size.height = -3;
        cases.push_back({"a negative product truncated toward zero", rule, QRect(8, 0, 30, 47)});
    }

    for (const placement_case& c : cases) {
        EXPECT_EQ(qt_hybrid::placed(c.rule, parent), c.geometry) << c.what;
    }
}

TEST(qt_hybrid, children_are_placed_at_every_paint)
{
    qt_hybrid hybrid;
    hybrid.resize(200, 100);
    auto* child = new QLabel(QStringLiteral("swatch"));
    // The label is created without a parent; adding it makes the hybrid its parent, which then
    // deletes it.
    hybrid.add_child(child, centred_width(50));
    EXPECT_EQ(child->parentWidget(), &hybrid);

    // Placement happens during painting, so the geometry is read after a grab and not directly
    // after adding or resizing.
    hybrid.grab();
    EXPECT_EQ(child->geometry(), QRect(75, 0, 50, 10));
    // Minimum and maximum size both equal the placed size, so the child is held at it.
    EXPECT_EQ(child->minimumSize(), QSize(50, 10));
    EXPECT_EQ(child->maximumSize(), QSize(50, 10));

    hybrid.resize(300, 100);
    hybrid.grab();
    // The new width gives 150 - 25 = 125, so the rule is worked out again from the current size.
    EXPECT_EQ(child->geometry(), QRect(125, 0, 50, 10));

    // A child deleted by its owner is left out.
    QPointer<QLabel> gone = new QLabel(&hybrid);
    hybrid.add_child(gone, centred_width(20));
    // Deleting the label leaves its entry in the hybrid without a widget. The next paint must skip
    // that entry and still place the other child.
    delete gone;
    hybrid.grab();
    EXPECT_EQ(child->geometry(), QRect(125, 0, 50, 10));
}

TEST(qt_hybrid, without_handlers_it_paints_like_a_plain_widget)
{
    // Gives both widgets the same palette, fill and size, so that a difference between the images
    // can come from the painting alone.
    const auto shot = [](QWidget& widget) {
        QPalette colours = widget.palette();
        colours.setColor(QPalette::Window, QColor(47, 47, 47));
        widget.setPalette(colours);
        widget.setAutoFillBackground(true);
        widget.resize(30, 19);
        return widget.grab().toImage();
    };
    qt_hybrid hybrid;
    QWidget plain;
    const QImage hybrid_shot = shot(hybrid);
    EXPECT_EQ(hybrid_shot, shot(plain));
    // Two blank images would also be equal, so one pixel is checked against the palette colour.
    EXPECT_EQ(hybrid_shot.pixel(15, 9), qRgb(47, 47, 47));
}

} // namespace
