// The screen colour picker: the size rules and the warning for even sizes,
// the sampled square kept inside the window on each axis, the average with
// integer division, the picking widget's event table, the magnifier's
// placement, size and painting, and the grabs given back however a pick
// ends (the picker destroyed during a pick included).
#include "olv/widgets/colorpicker.h"

#include "../../support/message_recorder.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Gives a colour as text so that a failed comparison prints readable channels. It compares 8-bit
// values, so colours held in different internal forms still match when their channels do.
std::string describe(const QColor& c)
{
    // An invalid QColor also answers 0, 0, 0 for its channels, so without this case it would read
    // like black.
    if (!c.isValid()) {
        return "invalid";
    }
    return "rgba(" + std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue()) + ","
           + std::to_string(c.alpha()) + ")";
}

// A 300 x 200 window whose every pixel tells where it is: red x & 255, blue
// x >> 8, green y. It records the events that reach it.
class sampled_window : public QWidget
{
public:
    // Fills the image once. With x below 512 and y below 256 no two pixels share a colour: x = 298
    // gives red 42 and blue 1, while x = 42 gives red 42 and blue 0.
    sampled_window() : image_(300, 200, QImage::Format_RGB32)
    {
        for (int y = 0; y < image_.height(); ++y) {
            for (int x = 0; x < image_.width(); ++x) {
                image_.setPixel(x, y, qRgb(x & 0xff, y, x >> 8));
            }
        }
        // Without a frame the window's position is that of its contents, so window point (0, 0) is
        // meant to sit at screen point (100, 100).
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        setFixedSize(image_.size());
        move(100, 100);
    }

    // The expected colour at a window point. It repeats the constructor's formula, so the two must
    // change together.
    static QColor at(int x, int y) { return QColor(x & 0xff, y, x >> 8); }
    const QImage& image() const { return image_; }

    // Event types in order of arrival. Tests clear it before the step they look at, since showing
    // the window already fills it.
    std::vector<QEvent::Type> received;

    bool received_any(QEvent::Type type) const
    {
        return std::find(received.begin(), received.end(), type) != received.end();
    }

protected:
    // Event filters run before event(), so a type missing from the list after a send means that a
    // filter swallowed it. That is how the tests tell filtered events from passed ones.
    bool event(QEvent* e) override
    {
        received.push_back(e->type());
        return QWidget::event(e);
    }
    // Drawn unscaled at the origin, so a window coordinate is also an image coordinate.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.drawImage(0, 0, image_);
    }

private:
    QImage image_;
};

// The picker's signals in the order they came.
struct signal_log
{
    // The lambdas keep the address of this log, so the log must stay where it is and must not be
    // destroyed while the picker can still emit.
    explicit signal_log(olv::colorpicker& picker)
    {
        QObject::connect(&picker, &olv::colorpicker::hovering, [this](QColor c) {
            entries.push_back("hovering");
            colours.push_back(c);
        });
        QObject::connect(&picker, &olv::colorpicker::picked, [this, &picker](QColor c) {
            // Asks the picker for its state at the moment of the signal, which pins the order:
            // picked has to come before the pick is ended.
            entries.push_back(picker.is_picking() ? "picked while picking" : "picked after the pick");
            colours.push_back(c);
        });
        // Adds no colour, so entries and colours can differ in length; an index into one does not
        // carry over to the other.
        QObject::connect(&picker, &olv::colorpicker::cancelled, [this] { entries.push_back("cancelled"); });
    }
    void clear()
    {
        entries.clear();
        colours.clear();
    }
    std::vector<std::string> entries;
    std::vector<QColor> colours;
};

// Shows a known window and ties a picker and a log to it. Members are destroyed in reverse order,
// so the picker goes before the window that is its parent; the other way round the window would
// delete it and the unique_ptr would delete it again.
class colorpicker_test : public testing::Test
{
protected:
    void SetUp() override
    {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Far from every window, so a pick starts without a sample.
        move_cursor(QPoint(790, 590));
    }

    // Runs after each test of this fixture, so each one also checks that no grab is left over. The
    // reset does nothing if the test has already destroyed the picker. Deferred deletions are sent
    // by hand because no event loop runs here to deliver them.
    void TearDown() override
    {
        picker.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
        EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    }

    // Moves the real cursor, which matters where no mouse event supplies a position: at the start
    // of a pick and for a key that ends it. Pending events are handled at once so they do not land
    // in a later step.
    static void move_cursor(QPoint global)
    {
        QCursor::setPos(global);
        QCoreApplication::processEvents();
    }

    QPoint global(int x, int y) const { return window.mapToGlobal(QPoint(x, y)); }

    // Mouse events go to the picking widget with an explicit global position.
    void send_mouse(QEvent::Type type, QPoint global_point, Qt::MouseButton button = Qt::NoButton)
    {
        // The held buttons describe the state after the event: a press includes its own button, a
        // release or a move has none.
        const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton;
        QMouseEvent e(type, QPointF(window.mapFromGlobal(global_point)), QPointF(global_point), button, held,
                      Qt::NoModifier);
        // sendEvent delivers before it returns, so signals are already logged on the next line.
        // Going straight to the window stands for what the mouse grab does, also for points
        // outside it.
        QApplication::sendEvent(&window, &e);
    }
    void move_to(int x, int y) { send_mouse(QEvent::MouseMove, global(x, y)); }

    // Sends a key event to the picking widget; whether it ended accepted.
    bool send_key(QEvent::Type type, int key)
    {
        QKeyEvent e(type, key, Qt::NoModifier);
        // A key event is created accepted. Clearing the flag first means a true result can come
        // only from a handler that accepted the event.
        e.ignore();
        QApplication::sendEvent(&window, &e);
        return e.isAccepted();
    }

    // Null as long as no magnifier has been made. It reads through the picker, so it must not be
    // called once the picker is reset.
    olv::colorpicking_overlay* overlay() { return picker->details().overlay.data(); }

    sampled_window window;
    std::unique_ptr<olv::colorpicker> picker = std::make_unique<olv::colorpicker>(&window);
    signal_log log{*picker};
};

// Centred, the square starts at point - size / 2, and is then shifted, not cut. For x = 298 and
// size 5 that is 296, which would reach 300, so it moves to 300 - 5 = 295; for x = 1 it is -1,
// which becomes 0.
TEST(colorpicker_square, stays_inside_the_window_on_each_axis)
{
    const struct
    {
        QPoint point;
        int size;
        QRect square;
    } cases[] = {
        {{150, 100}, 5, {148, 98, 5, 5}},  // centred
        {{1, 40}, 5, {0, 38, 5, 5}},       // only x moves
        {{298, 40}, 5, {295, 38, 5, 5}},   // only x moves, to the right edge
        {{150, 1}, 5, {148, 0, 5, 5}},     // only y moves
        {{150, 198}, 5, {148, 195, 5, 5}}, // only y moves, to the bottom edge
        {{0, 0}, 5, {0, 0, 5, 5}},
        {{299, 199}, 5, {295, 195, 5, 5}},
        {{299, 0}, 3, {297, 0, 3, 3}},
        {{1, 40}, 1, {1, 40, 1, 1}}, // one pixel: the point itself
        {{0, 199}, 1, {0, 199, 1, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(olv::colorpicker_details::sample_square(QSize(300, 200), c.point, c.size), c.square)
            << c.point.x() << "," << c.point.y() << " size " << c.size;
    }
}

TEST(colorpicker_average, divides_each_sum_with_integer_division_and_is_opaque)
{
    // This format keeps the colour channels of transparent pixels; a premultiplied one would lose
    // them and change the sums.
    QImage image(3, 3, QImage::Format_ARGB32);
    // Five red values of 10 and four of 11; greens sum to 9 x 200 + 8, blues
    // to 9 x 3 + 8; some pixels are transparent.
    int i = 0;
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x, ++i) {
            // Pixels with an odd index are transparent but must count in full. Leaving them out
            // would give green 1008 / 5 = 201 and blue 23 / 5 = 4 in place of 200 and 3.
            image.setPixel(x, y, qRgba(i < 5 ? 10 : 11, i == 0 ? 208 : 200, i == 8 ? 11 : 3, i % 2 ? 0 : 255));
        }
    }
    const QColor average = olv::colorpicker_details::average_colour(image);
    // Red is 94 / 9 = 10, green 1808 / 9 = 200 and blue 35 / 9 = 3. Rounding to nearest would turn
    // the last two into 201 and 4. Alpha is 255 whatever the pixels hold.
    EXPECT_EQ(describe(average), describe(QColor(10, 200, 3, 255)));

    // An empty image has no pixels to divide by, so the answer is an invalid colour.
    EXPECT_FALSE(olv::colorpicker_details::average_colour(QImage()).isValid());
}

// The usual place is 10 pixels right of and below the cursor. A flipped axis drops that gap: the
// far edge touches the cursor, so x = 216 gives 216 - 75 = 141. Each axis decides for itself.
TEST(colorpicker_overlay_place, flips_left_and_up_near_the_right_and_bottom_edges)
{
    const QSize window(300, 200);
    const QSize overlay(75, 75);
    const struct
    {
        QPoint point;
        QPoint at;
    } cases[] = {
        {{100, 40}, {110, 50}},   // right of and below the cursor
        {{215, 40}, {225, 50}},   // 215 + 75 + 10 = 300: still fits
        {{216, 40}, {141, 50}},   // one more and it goes left of the cursor
        {{100, 115}, {110, 125}}, // fits at the bottom
        {{100, 116}, {110, 41}},  // above the cursor
        {{290, 190}, {215, 115}}, // both
    };
    for (const auto& c : cases) {
        EXPECT_EQ(olv::colorpicker_details::overlay_position(window, c.point, overlay), c.at)
            << c.point.x() << "," << c.point.y();
    }
}

TEST_F(colorpicker_test, a_pick_grabs_input_with_a_cross_and_ends_idle_on_a_release)
{
    EXPECT_FALSE(picker->is_picking());
    picker->pick(1);
    EXPECT_TRUE(picker->is_picking());
    EXPECT_EQ(QWidget::mouseGrabber(), &window);
    EXPECT_EQ(QWidget::keyboardGrabber(), &window);
    // Asserted, not expected, because the next line dereferences the cursor.
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::CrossCursor);
    EXPECT_TRUE(window.hasMouseTracking());
    EXPECT_TRUE(log.entries.empty()) << "the cursor was outside every window";

    // Drops the events from showing and grabbing, so the checks below speak of the moves and the
    // release alone.
    window.received.clear();
    move_to(20, 30);
    move_to(21, 31);
    ASSERT_EQ(log.entries, (std::vector<std::string>{"hovering", "hovering"}));
    EXPECT_EQ(describe(log.colours[0]), describe(sampled_window::at(20, 30)));
    EXPECT_EQ(describe(log.colours[1]), describe(sampled_window::at(21, 31)));

    log.clear();
    // The right button picks just as the left one does in other tests. The release samples at its
    // own position first, hence a hovering before picked and the colour of (250, 7), not that of
    // the last move.
    send_mouse(QEvent::MouseButtonRelease, global(250, 7), Qt::RightButton);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"hovering", "picked while picking"}));
    EXPECT_EQ(describe(log.colours.back()), describe(sampled_window::at(250, 7)));
    // Moves and releases are swallowed during a pick, so the window's own handlers cannot react to
    // them.
    EXPECT_FALSE(window.received_any(QEvent::MouseMove));
    EXPECT_FALSE(window.received_any(QEvent::MouseButtonRelease));

    EXPECT_FALSE(picker->is_picking());
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(window.hasMouseTracking());

    // The filter is gone: the window gets its events again and nothing is
    // reported.
    log.clear();
    window.received.clear();
    // Nothing accepts Escape now: the plain widget ignores it and the picker no longer sees it.
    EXPECT_FALSE(send_key(QEvent::KeyPress, Qt::Key_Escape));
    send_mouse(QEvent::MouseButtonRelease, global(20, 30), Qt::LeftButton);
    EXPECT_TRUE(log.entries.empty());
    EXPECT_TRUE(window.received_any(QEvent::KeyPress));
    EXPECT_TRUE(window.received_any(QEvent::MouseButtonRelease));
    EXPECT_EQ(describe(picker->details().colour), describe(sampled_window::at(250, 7))) << "the colour stays";
}

// Return and Enter sample at the cursor and pick, Escape cancels, and the other keys tried are
// swallowed without effect.
TEST_F(colorpicker_test, keys_during_a_pick)
{
    const struct
    {
        int key;
        std::vector<std::string> emitted;
        bool still_picking;
    } cases[] = {
        {Qt::Key_Return, {"hovering", "picked while picking"}, false},
        {Qt::Key_Enter, {"hovering", "picked while picking"}, false},
        {Qt::Key_Escape, {"cancelled"}, false},
        {Qt::Key_A, {}, true},
        {Qt::Key_Space, {}, true},
        {Qt::Key_Delete, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QKeySequence(c.key).toString().toStdString());
        // A key event carries no position, so the cursor itself has to be over the point whose
        // colour is expected.
        move_cursor(global(40, 60));
        picker->pick();
        // pick() has already reported a hovering for the cursor's place; clearing it leaves what
        // the key itself causes.
        log.clear();
        window.received.clear();

        EXPECT_TRUE(send_key(QEvent::KeyPress, c.key)) << "the key press is accepted";
        EXPECT_EQ(log.entries, c.emitted);
        EXPECT_EQ(picker->is_picking(), c.still_picking);
        EXPECT_FALSE(window.received_any(QEvent::KeyPress)) << "the key press is filtered out";
        // The emptiness test comes first because back() on an empty vector is undefined.
        if (!c.emitted.empty() && c.emitted.back() == "picked while picking") {
            EXPECT_EQ(describe(log.colours.back()), describe(sampled_window::at(40, 60))) << "at the cursor";
        }
        EXPECT_EQ(QWidget::keyboardGrabber() == &window, c.still_picking);
        // Ends the pick that the last three keys leave running, so each row starts from an idle
        // picker.
        picker->abort_picking();
    }
}

// Qt sends a shortcut override before it matches shortcuts; accepting it makes the key arrive as
// an ordinary key press. The pick thus gets keys that would otherwise fire a shortcut. Unlike a
// key press, the override is accepted without being filtered out.
TEST_F(colorpicker_test, shortcut_overrides_are_accepted_and_still_reach_the_widget)
{
    picker->pick();
    window.received.clear();
    EXPECT_TRUE(send_key(QEvent::ShortcutOverride, Qt::Key_S));
    EXPECT_TRUE(window.received_any(QEvent::ShortcutOverride));
    EXPECT_TRUE(picker->is_picking());

    // Other events pass untouched: a key release, a button press.
    window.received.clear();
    send_key(QEvent::KeyRelease, Qt::Key_S);
    // A pick ends on the release, so the press is left to the widget and reports nothing.
    send_mouse(QEvent::MouseButtonPress, global(10, 10), Qt::LeftButton);
    EXPECT_TRUE(window.received_any(QEvent::KeyRelease));
    EXPECT_TRUE(window.received_any(QEvent::MouseButtonPress));
    EXPECT_TRUE(log.entries.empty());
    EXPECT_TRUE(picker->is_picking());
}

// An abort differs from Escape in that it emits nothing, not even cancelled. The magnifier is
// hidden but still exists, which is why it can be asked for its visibility afterwards.
TEST_F(colorpicker_test, abort_picking_ends_the_pick_without_a_signal)
{
    picker->show_overlay(true);
    picker->pick(5);
    move_to(50, 50);
    ASSERT_NE(overlay(), nullptr);
    EXPECT_TRUE(overlay()->isVisible());
    log.clear();

    picker->abort_picking();
    EXPECT_TRUE(log.entries.empty());
    EXPECT_FALSE(picker->is_picking());
    EXPECT_FALSE(overlay()->isVisible());
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    EXPECT_FALSE(window.hasMouseTracking());
}

// Sizes below 1 become 1 and even sizes go up by one, so the square has a middle pixel to lie
// under the cursor. The magnifier appears from a side of 3 on.
TEST_F(colorpicker_test, pick_sizes_and_the_magnifier)
{
    picker->show_overlay(true);
    const struct
    {
        int requested;
        int side;
        bool magnifier;
        // The full text of the expected warning, or null where the picker must stay silent.
        const char* warning;
    } cases[] = {
        {-4, 1, false, nullptr},
        {0, 1, false, nullptr},
        {1, 1, false, nullptr},
        {2, 3, true,
         "void olv::colorpicker_details::start_pick(const int): Pick size 2 is even. Increasing to 3 to make it "
         "odd."},
        {3, 3, true, nullptr},
        {5, 5, true, nullptr},
        {6, 7, true,
         "void olv::colorpicker_details::start_pick(const int): Pick size 6 is even. Increasing to 7 to make it "
         "odd."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.requested));
        // Made anew for each row and before pick(), so a warning from one size cannot be counted
        // for the next.
        olv_test::message_recorder messages;
        picker->pick(c.requested);
        EXPECT_EQ(picker->details().pick_size, c.side);
        // (The offscreen platform adds its own notes on grabbing.)
        const QStringList ours = messages.all().filter(QStringLiteral("olv::colorpicker"));
        if (c.warning != nullptr) {
            EXPECT_EQ(ours, QStringList{QString::fromLatin1(c.warning)});
        } else {
            EXPECT_TRUE(ours.isEmpty()) << ours.join('\n').toStdString();
        }

        log.clear();
        move_to(120, 80);
        ASSERT_EQ(log.entries, std::vector<std::string>{"hovering"});
        // The mean of the square centred on the cursor is the centre's colour
        // (the window's colours run linearly there).
        EXPECT_EQ(describe(log.colours[0]), describe(sampled_window::at(120, 80)));
        // For size 5 at (120, 80) the reds run from 118 to 122, with mean 120, the value at the
        // centre.
        if (c.magnifier) {
            ASSERT_NE(overlay(), nullptr);
            EXPECT_TRUE(overlay()->isVisible());
            EXPECT_EQ(overlay()->pixmap().size(), QSize(c.side, c.side));
            // Both sides are brought to one format, since a pixmap may turn into an image of
            // another format and QImage's comparison should judge the pixels. For side 5 the
            // copied square starts at (118, 78).
            EXPECT_EQ(overlay()->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
                      window.image().copy(120 - c.side / 2, 80 - c.side / 2, c.side, c.side));
            // Each sampled pixel takes 11 screen pixels and a margin of 10 surrounds them: side 3
            // gives 53, side 5 gives 75, side 7 gives 97.
            EXPECT_EQ(overlay()->size(), QSize(c.side * 11 + 20, c.side * 11 + 20));
            EXPECT_EQ(describe(overlay()->colour()), describe(log.colours[0]));
        } else {
            // The one-pixel rows come before the others, so the magnifier may not have been made
            // yet; the null test has to stand first.
            EXPECT_TRUE(overlay() == nullptr || !overlay()->isVisible()) << "no magnifier for one pixel";
        }
        picker->abort_picking();
    }

    // pick() is a pick of one pixel.
    picker->pick(5);
    picker->abort_picking();
    picker->pick();
    EXPECT_EQ(picker->details().pick_size, 1);
}

// The mean shows that the square is moved and not cut. At x = 1 the columns 0..4 average 2; a
// square cut to 0..3 would give 6 / 4 = 1.
TEST_F(colorpicker_test, the_square_stays_inside_the_window_at_its_edges)
{
    picker->pick(5);
    const struct
    {
        QPoint cursor;
        QColor expected; // the mean of the square after the move
    } cases[] = {
        {{1, 40}, QColor(2, 40, 0)},     // x 0..4, y 38..42
        {{298, 40}, QColor(41, 40, 1)},  // x 295..299 (red 39..43, blue 1)
        {{150, 1}, QColor(150, 2, 0)},   // y 0..4
        {{150, 198}, QColor(150, 197, 0)}, // y 195..199
        {{0, 0}, QColor(2, 2, 0)},
    };
    for (const auto& c : cases) {
        log.clear();
        move_to(c.cursor.x(), c.cursor.y());
        // Exactly one sample per move; the assertion also guards the index on the next line.
        ASSERT_EQ(log.colours.size(), 1u);
        EXPECT_EQ(describe(log.colours[0]), describe(c.expected)) << c.cursor.x() << "," << c.cursor.y();
    }
}

// With 5 pixels the magnifier is 75 wide: 290 + 75 + 10 passes 300, so it goes to 290 - 75 = 215.
// The rows flip neither axis, x, y and then both.
TEST_F(colorpicker_test, the_magnifier_follows_the_cursor_and_flips_near_the_edges)
{
    picker->show_overlay(true);
    picker->pick(5);
    const struct
    {
        QPoint cursor;
        QPoint at; // window coordinates
    } cases[] = {
        {{100, 40}, {110, 50}},
        {{290, 40}, {215, 50}},
        {{100, 190}, {110, 115}},
        {{290, 190}, {215, 115}},
    };
    for (const auto& c : cases) {
        move_to(c.cursor.x(), c.cursor.y());
        ASSERT_NE(overlay(), nullptr);
        EXPECT_TRUE(overlay()->isVisible());
        // The magnifier is a window of its own, so its position is in screen coordinates and the
        // expected window point has to be converted.
        EXPECT_EQ(overlay()->pos(), global(c.at.x(), c.at.y())) << c.cursor.x() << "," << c.cursor.y();
    }

    // The cursor now over the magnifier (shown at 215..289 x 115..189):
    // the window beneath it is sampled.
    log.clear();
    // Relies on the last row above having left the magnifier over this point. Sampling whatever
    // window is topmost would read the magnifier's own picture.
    move_to(250, 150);
    ASSERT_EQ(log.colours.size(), 1u);
    EXPECT_EQ(describe(log.colours[0]), describe(sampled_window::at(250, 150)));
}

TEST_F(colorpicker_test, outside_every_window_nothing_is_sampled)
{
    picker->show_overlay(true);
    picker->pick(3);
    const QPoint outside = global(-50, -50);
    // The rest of the test needs a spot without any window; this stops it early if the screen is
    // not as assumed.
    ASSERT_EQ(QApplication::topLevelAt(outside), nullptr);

    // No sample yet: a release outside picks an invalid colour.
    send_mouse(QEvent::MouseMove, outside);
    EXPECT_TRUE(log.entries.empty());
    // Outside there is nothing to sample, so no hovering precedes picked, yet the pick still ends.
    send_mouse(QEvent::MouseButtonRelease, outside, Qt::LeftButton);
    EXPECT_EQ(log.entries, std::vector<std::string>{"picked while picking"});
    EXPECT_FALSE(log.colours.back().isValid());
    EXPECT_FALSE(picker->is_picking());

    // After a sample, moving outside keeps the colour and the magnifier; a
    // release there picks the last colour.
    picker->pick(3);
    move_to(60, 70);
    ASSERT_NE(overlay(), nullptr);
    // Remembered so that the later check can tell a magnifier that stayed put from one that
    // followed the cursor out.
    const QPoint magnifier_at = overlay()->pos();
    log.clear();
    send_mouse(QEvent::MouseMove, outside);
    EXPECT_TRUE(log.entries.empty());
    EXPECT_TRUE(overlay()->isVisible());
    EXPECT_EQ(overlay()->pos(), magnifier_at);
    send_mouse(QEvent::MouseButtonRelease, outside, Qt::LeftButton);
    ASSERT_EQ(log.entries, std::vector<std::string>{"picked while picking"});
    EXPECT_EQ(describe(log.colours.back()), describe(sampled_window::at(60, 70)));
}

// No mouse event is sent here: the one hovering comes from pick() itself, which samples where the
// cursor already is.
TEST_F(colorpicker_test, a_pick_starts_with_a_sample_at_the_cursor)
{
    move_cursor(global(33, 44));
    picker->pick(1);
    ASSERT_EQ(log.entries, std::vector<std::string>{"hovering"});
    EXPECT_EQ(describe(log.colours[0]), describe(sampled_window::at(33, 44)));
}

TEST_F(colorpicker_test, destroying_the_picker_during_a_pick_gives_input_back)
{
    picker->show_overlay(true);
    picker->pick(5);
    move_to(80, 80);
    // A QPointer turns null when its object is destroyed, so the test can watch the magnifier
    // after the picker that led to it is gone.
    const QPointer<olv::colorpicking_overlay> magnifier = overlay();
    ASSERT_FALSE(magnifier.isNull());
    ASSERT_EQ(QWidget::mouseGrabber(), &window);

    picker.reset();
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // The magnifier is hidden at once but deleted later, through the deferred delete sent on the
    // next line. Dereferencing it is valid only up to there.
    EXPECT_FALSE(magnifier->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(magnifier.isNull()) << "the magnifier is deleted";

    // No filter left on the window.
    window.received.clear();
    EXPECT_FALSE(send_key(QEvent::KeyPress, Qt::Key_Escape));
    EXPECT_TRUE(window.received_any(QEvent::KeyPress));
}

// The picker dies in the middle of its own signal, so whatever runs after the emission must not
// touch the picker's members, and the grabs must still be given back. The log's slot was connected
// earlier and so runs before the deletion.
TEST_F(colorpicker_test, a_slot_may_delete_the_picker)
{
    bool deleted = false;
    QObject::connect(picker.get(), &olv::colorpicker::picked, [this, &deleted] {
        picker.reset();
        deleted = true;
    });
    picker->pick(3);
    send_mouse(QEvent::MouseButtonRelease, global(30, 30), Qt::LeftButton);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
}

// Stands outside the fixture because the window itself must die during the pick, taking the picker
// with it as its child.
TEST(colorpicker_window, destroying_the_picking_widget_during_a_pick)
{
    auto window = std::make_unique<sampled_window>();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // A plain pointer: the parent window owns the picker, and a second owner would delete it
    // twice.
    auto* picker = new olv::colorpicker(window.get());
    EXPECT_EQ(picker->parent(), window.get());
    picker->show_overlay(true);
    picker->pick(5);
    QMouseEvent move(QEvent::MouseMove, QPointF(50, 50), QPointF(window->mapToGlobal(QPoint(50, 50))), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &move);
    const QPointer<olv::colorpicking_overlay> magnifier = picker->details().overlay.data();
    ASSERT_FALSE(magnifier.isNull());

    // Children are deleted in the base class destructor, when the sampled_window part is already
    // gone, so the picker has to clean up against a window that is half destroyed.
    window.reset(); // deletes the picker with it
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(magnifier.isNull());
}

// The starting side is 5 x 11 + 20 = 75. Equal minimum and maximum sizes keep the window at that
// size, and set_data() must move both: ten pixels give 10 x 11 + 20 = 130.
TEST(colorpicking_overlay, a_frameless_translucent_tool_window_of_75_pixels)
{
    olv::colorpicking_overlay overlay;
    EXPECT_EQ(overlay.parent(), nullptr);
    EXPECT_EQ(overlay.windowType(), Qt::Tool);
    EXPECT_TRUE(overlay.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(overlay.testAttribute(Qt::WA_TranslucentBackground));
    // Mouse events pass through the magnifier, so it does not take them from the window it covers.
    EXPECT_TRUE(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));
    // An open magnifier must not count as a window that keeps the application from quitting.
    EXPECT_FALSE(overlay.testAttribute(Qt::WA_QuitOnClose));
    EXPECT_EQ(overlay.objectName(), QStringLiteral("colorpicking_overlay"));
    EXPECT_EQ(overlay.minimumSize(), QSize(75, 75));
    EXPECT_EQ(overlay.maximumSize(), QSize(75, 75));
    EXPECT_EQ(overlay.side(), 75);
    EXPECT_EQ(overlay.pixels(), 5);

    overlay.set_position(QPoint(12, 34));
    EXPECT_EQ(overlay.pos(), QPoint(12, 34));

    QPixmap ten(10, 10);
    ten.fill(Qt::green);
    overlay.set_data(ten, Qt::green);
    // An even count is taken as it is; rounding up to odd belongs to the start of a pick, not to
    // the magnifier.
    EXPECT_EQ(overlay.pixels(), 10);
    EXPECT_EQ(overlay.side(), 130);
    EXPECT_EQ(overlay.minimumSize(), QSize(130, 130));
    EXPECT_EQ(overlay.maximumSize(), QSize(130, 130));
}

TEST(colorpicking_overlay, paints_the_pixels_enlarged_with_a_grid_inside_the_ring)
{
    QImage sample(5, 5, QImage::Format_RGB32);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 5; ++x) {
            // Channels run 20, 60, 100, 140, 180 with blue at 200, so each block has its own
            // colour and none can be mistaken for the black grid or the ring.
            sample.setPixel(x, y, qRgb(40 * x + 20, 40 * y + 20, 200));
        }
    }
    const QColor ring(250, 160, 20);
    olv::colorpicking_overlay overlay;
    overlay.set_data(QPixmap::fromImage(sample), ring);
    // grab() renders the widget without showing it. The format has an alpha channel, which the
    // corner checks at the end need.
    const QImage shot = overlay.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(shot.size(), QSize(75, 75));

    const QRgb black = qRgb(0, 0, 0);
    // Each sampled pixel is an 11 x 11 block from 10 + 11 i; its last column
    // and row are the grid.
    for (int j = 0; j < 5; ++j) {
        for (int i = 0; i < 5; ++i) {
            const int left = 10 + 11 * i;
            const int top = 10 + 11 * j;
            SCOPED_TRACE(std::to_string(i) + "," + std::to_string(j));
            // Offsets 0 to 9 belong to the colour and offset 10 to the grid, so these are the
            // block's first pixel, its last one before the grid and one off the diagonal inside.
            for (const QPoint p : {QPoint(left, top), QPoint(left + 9, top + 9), QPoint(left + 5, top + 2)}) {
                EXPECT_EQ(shot.pixel(p), sample.pixel(i, j)) << p.x() << "," << p.y();
            }
            // For the last block this is 54 + 10 = 64, the line that closes the grid.
            EXPECT_EQ(shot.pixel(left + 10, top + 4), black) << "vertical grid line";
            EXPECT_EQ(shot.pixel(left + 4, top + 10), black) << "horizontal grid line";
        }
    }
    // The grid is closed on the right and at the bottom, open on the left and
    // at the top: the plate is black there too, so look at the line's ends.
    EXPECT_EQ(shot.pixel(64, 10), black);
    EXPECT_EQ(shot.pixel(10, 64), black);
    EXPECT_EQ(shot.pixel(64, 64), black);

    // The ring of the colour and the black plate between it and the pixels.
    for (const QPoint p : {QPoint(4, 37), QPoint(37, 4), QPoint(70, 37), QPoint(37, 70)}) {
        EXPECT_EQ(shot.pixel(p), ring.rgb()) << "ring at " << p.x() << "," << p.y();
    }
    // The pixels and their grid fill 10 to 64, so 9 and 65 are the nearest plate pixels on either
    // side, and 8 shows that the ring has ended by there.
    for (const QPoint p : {QPoint(8, 37), QPoint(9, 37), QPoint(37, 8), QPoint(65, 37), QPoint(37, 65)}) {
        EXPECT_EQ(shot.pixel(p), black) << "plate at " << p.x() << "," << p.y();
    }
    // Rounded corners: transparent outside the plate.
    EXPECT_EQ(qAlpha(shot.pixel(0, 0)), 0);
    // The last pixel of the 75-pixel side has index 74; checking opposite corners shows that the
    // rounding is not confined to one end.
    EXPECT_EQ(qAlpha(shot.pixel(74, 74)), 0);
}

} // namespace
