// The faders: frames drawn from the sprite sheets, both scales of set_value,
// the mouse, wheel and key handling with their callbacks, the deferred
// on_change of painting, sizes, style sheets and refused bounds.
#include "olv/app/proxy_style.h"
#include "olv/core/exception.h"
#include "olv/widgets/fader.h"
#include "olv/widgets/qt_layout.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// Checks faders by comparing pictures, positions and callback logs. The picture tests paint a
// fader into an image with rendered() and compare it with the matching cut of its sprite sheet
// from expected_frame(); both start from this same background colour, so pixels the fader leaves
// alone agree. The callback tests record calls in a local vector or counter and compare the whole
// log, which also fixes order and number. Reports made through a timer appear only after
// processEvents(), so the place of that call within a test matters. The last tests cover fixed
// sizes, vertical faders and the captioned long fader.
const QColor fill(47, 47, 47);

// The widget as painted by itself, over the kit's background.
QImage rendered(QWidget& widget)
{
    // Both helpers use this same pixel format, since the results are compared directly as QImage
    // values and a different format would make equal pictures compare unequal.
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    // The empty flags replace Qt's default of drawing the window background and the children, so
    // the fill stays visible wherever the widget itself paints nothing. Rendering runs the real
    // paint handling, which is also how the tests trigger the report made on painting.
    widget.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// Frame k of a sheet drawn at `opacity` over the kit's background.
QImage expected_frame(const QImage& sheet, QRect source, qreal opacity = 1.0)
{
    // The image has exactly the size of one frame, so comparing it with a rendered fader also
    // fails if the widget has another size.
    QImage image(source.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    QPainter painter(&image);
    painter.setOpacity(opacity);
    painter.drawImage(QPoint(0, 0), sheet, source);
    return image;
}

// One row of the picture test: how to build a fader, and where its frames lie in the sheet. Frame
// k has its top left corner at `first` moved down by k * pitch.
struct sprite_kind
{
    const char* name;
    // Returns a new fader without a parent, so the caller must take ownership; the test puts it
    // into a unique_ptr.
    std::function<olv::fader*(bool disabled)> make;
    QString sheet;
    QPoint first;
    // Distance in pixels from the top of one frame to the top of the next. It is larger than the
    // frame height, 32 against 12 for the small fader, so stepping by the height would cut from
    // the wrong place.
    int pitch;
    QSize size;
};

std::vector<sprite_kind> sprite_kinds()
{
    // All four run from 0 to 100 and start at 0, so one table of positions and frames serves them
    // all. For the normal fader the last argument chooses between the sheets with and without the
    // centre mark.
    return {
        {"small", [](bool) { return new olv::fader_small(0, 100, 0, false); },
         QStringLiteral(":/gui/fader/fader_small.png"), QPoint(2, 10), 32, QSize(81, 12)},
        {"medium", [](bool) { return new olv::fader_medium(0, 100, 0, false); },
         QStringLiteral(":/gui/fader/fader_medium_no_center_mark.png"), QPoint(8, 9), 40, QSize(185, 22)},
        {"normal", [](bool) { return new olv::fader_normal(0, 100, 0, false, false); },
         QStringLiteral(":/gui/fader/fader_normal_no_center_mark.png"), QPoint(10, 9), 40, QSize(230, 22)},
        {"normal with centre mark", [](bool) { return new olv::fader_normal(0, 100, 0, false, true); },
         QStringLiteral(":/gui/fader/fader_normal_center_mark.png"), QPoint(10, 9), 40, QSize(230, 22)},
    };
}

TEST(fader, frame_for_each_position_drawn_from_the_sheet)
{
    // A range of 0 to 100 is spread over frames 0 to 120 and the fraction is dropped: position 1
    // gives 1.2 and so frame 1, position 99 gives 118.8 and so frame 118.
    const struct
    {
        int position;
        int frame;
    } table[] = {{0, 0}, {1, 1}, {50, 60}, {99, 118}, {100, 120}};
    for (const sprite_kind& kind : sprite_kinds()) {
        SCOPED_TRACE(kind.name);
        std::unique_ptr<olv::fader> fader(kind.make(false));
        const QImage sheet(kind.sheet);
        ASSERT_FALSE(sheet.isNull());
        // The source rectangles below are cut with kind.size, so a fader of another size makes the
        // picture comparisons pointless and the test stops here.
        ASSERT_EQ(fader->size(), kind.size);
        // Different positions must show different pictures for the check to mean anything.
        const QRect first_frame(kind.first, kind.size);
        // Compares frame 0 with frame 60. If the rectangles fell on an empty part of the sheet,
        // both cuts would be equal and the checks below could pass without showing anything.
        ASSERT_NE(sheet.copy(first_frame), sheet.copy(first_frame.translated(0, kind.pitch * 60)));
        for (const auto& row : table) {
            fader->setValue(row.position);
            // The index and the picture are checked apart, so a failure tells a wrong frame
            // calculation from a wrong cut of the sheet.
            EXPECT_EQ(fader->frame_index(), row.frame) << row.position;
            const QRect source(kind.first + QPoint(0, kind.pitch * row.frame), kind.size);
            EXPECT_EQ(rendered(*fader), expected_frame(sheet, source)) << "position " << row.position;
        }
    }
}

TEST(fader, frame_index_on_an_offset_range)
{
    // The frame depends on the distance from the minimum, not on the value itself: 0 lies 50 steps
    // into a range of 100, which gives frame 60, and -50 gives frame 0.
    olv::fader_medium fader(-50, 50, 0, false);
    EXPECT_EQ(fader.frame_index(), 60);
    fader.setValue(-50);
    EXPECT_EQ(fader.frame_index(), 0);
    fader.setValue(50);
    EXPECT_EQ(fader.frame_index(), 120);
}

TEST(fader, disabled_looks)
{
    // Position 50 is frame 60, whose top in the small sheet is 10 + 32 * 60 = 1930. When disabled,
    // this fader takes the frame from a sheet of its own and draws it at full opacity.
    olv::fader_small small(0, 100, 50, false);
    small.setEnabled(false);
    EXPECT_EQ(rendered(small),
              expected_frame(QImage(QStringLiteral(":/gui/fader/fader_small_disabled.png")), QRect(2, 10 + 32 * 60, 81, 12)));
    // The enabled picture must differ, otherwise the check above would also pass for a fader that
    // ignores being disabled.
    EXPECT_NE(rendered(small),
              expected_frame(QImage(QStringLiteral(":/gui/fader/fader_small.png")), QRect(2, 10 + 32 * 60, 81, 12)));

    olv::fader_medium medium(0, 100, 50, false);
    medium.setEnabled(false);
    const QImage medium_sheet(QStringLiteral(":/gui/fader/fader_medium_no_center_mark.png"));
    // Unlike the small fader, the medium and normal ones keep their usual sheet when disabled and
    // draw the frame at half opacity.
    EXPECT_EQ(rendered(medium), expected_frame(medium_sheet, QRect(8, 9 + 40 * 60, 185, 22), 0.5));
    EXPECT_NE(rendered(medium), expected_frame(medium_sheet, QRect(8, 9 + 40 * 60, 185, 22)));

    olv::fader_normal normal(0, 100, 50, false, false);
    normal.setEnabled(false);
    EXPECT_EQ(rendered(normal),
              expected_frame(QImage(QStringLiteral(":/gui/fader/fader_normal_no_center_mark.png")),
                             QRect(10, 9 + 40 * 60, 230, 22), 0.5));
}

TEST(fader, paint_hook_moves_the_frame_and_a_missing_sheet_draws_nothing)
{
    olv::fader_medium fader(0, 100, 100, false);
    // The hook gets the drawing position by reference and runs before the frame is drawn, so what
    // it writes to x and y moves the frame.
    fader.paint_hook = [](QPainter&, int& x, int& y) {
        x = 5;
        y = 3;
    };
    const QImage image = rendered(fader);
    const QImage sheet(QStringLiteral(":/gui/fader/fader_medium_no_center_mark.png"));
    // With its corner at (5, 3) the 185 x 22 frame runs over the right and lower edges, so 180 x
    // 19 pixels of it remain. Position 100 selects frame 120.
    EXPECT_EQ(image.copy(5, 3, 180, 19), expected_frame(sheet, QRect(8, 9 + 40 * 120, 180, 19)));

    fader.paint_hook = nullptr;
    // With a null sheet, painting must leave the background untouched and must not fail.
    fader.sheet = QImage();
    QImage blank(fader.size(), QImage::Format_ARGB32_Premultiplied);
    blank.fill(fill);
    EXPECT_EQ(rendered(fader), blank);
}

TEST(fader, linear_set_value_clamps_and_reports)
{
    olv::fader_normal fader(0, 100, 40, false, false);
    EXPECT_EQ(fader.value(), 40);
    // last_value is the position the fader counts as already reported. It starts at the initial
    // value, so the first paint has nothing to report.
    EXPECT_EQ(fader.last_value, 40);
    std::vector<float> changes;
    fader.on_change = [&changes](float v) { changes.push_back(v); };

    // On a linear scale a value outside the range is clamped, and the callback receives the
    // clamped 100, not the 150 asked for.
    fader.set_value(150, true);
    EXPECT_EQ(fader.value(), 100);
    EXPECT_EQ(fader.last_value, 100);
    EXPECT_EQ(changes, std::vector<float>{100});

    fader.set_value(150, true); // already at 100: told again
    EXPECT_EQ(changes, (std::vector<float>{100, 100}));

    // The request is cut to a whole number and compared with the position before clamping: 100.7
    // becomes 100 and is dropped, while 150 differs from 100 and is reported again although the
    // handle cannot move.
    fader.set_value(100.7f, true); // the current position: nothing
    EXPECT_EQ(changes.size(), 2u);

    fader.set_value(-20, true);
    EXPECT_EQ(fader.value(), 0);
    EXPECT_EQ(changes.back(), 0);

    // The fraction is dropped, not rounded, so 33.9 gives 33. With false as second argument the
    // callback stays silent, but last_value still follows, which keeps a later paint from
    // reporting the move.
    fader.set_value(33.9f, false);
    EXPECT_EQ(fader.value(), 33);
    EXPECT_EQ(fader.last_value, 33);
    EXPECT_EQ(changes.size(), 3u);

    // NaN and infinity are ignored altogether; infinity is not clamped to the maximum, as a large
    // finite number would be.
    fader.set_value(std::nanf(""), true);
    fader.set_value(INFINITY, true);
    EXPECT_EQ(fader.value(), 33);
    EXPECT_EQ(changes.size(), 3u);
}

TEST(fader, logarithmic_set_value)
{
    // On the logarithmic scale a position is log10 of the value times 100000: 0.1 lies at -100000,
    // 1 at 0 and 10 at 100000. current_value() converts a position back to a value.
    olv::fader_small fader(0.1, 10, 1, true);
    EXPECT_EQ(fader.minimum(), -100000);
    EXPECT_EQ(fader.maximum(), 100000);
    EXPECT_EQ(fader.value(), 0);
    EXPECT_FLOAT_EQ(fader.current_value(), 1.0f);
    std::vector<float> changes;
    fader.on_change = [&changes](float v) { changes.push_back(v); };

    fader.set_value(20, true); // outside the range: ignored, not clamped
    fader.set_value(0.05f, true);
    EXPECT_EQ(fader.value(), 0);
    EXPECT_TRUE(changes.empty());

    // Rounded to integers 0.7 and 1.0 are the same; as positions they are not.
    fader.set_value(0.7f, true);
    // The logarithm is taken in float and then widened, because the truncated result must match to
    // the unit. For 0.7 it is about -0.154902, which gives position -15490.
    EXPECT_EQ(fader.value(), static_cast<int>(static_cast<double>(std::log10(0.7f)) * 100000.0));
    EXPECT_EQ(fader.last_value, fader.value());
    // The callback gets the number passed in, not one read back from the position: -15490 converts
    // back to about 0.700003, which is why the check on current_value() below needs a tolerance.
    EXPECT_EQ(changes, std::vector<float>{0.7f});
    EXPECT_NEAR(fader.current_value(), 0.7f, 1e-4f);

    fader.set_value(0.7f, true); // the current position: nothing
    EXPECT_EQ(changes.size(), 1u);

    fader.set_value(10, true);
    EXPECT_EQ(fader.value(), 100000);
    EXPECT_EQ(changes.back(), 10.0f);
}

TEST(fader, logarithmic_bounds_must_be_positive)
{
    // Each pair has at least one bound that is zero or negative, where log10 has no finite result.
    // The rows cover a bad minimum, a bad maximum and both at once.
    const std::pair<double, double> bad[] = {{0, 10}, {-1, 10}, {0.1, 0}, {0.1, -5}, {-2, -1}};
    for (const auto& [minimum, maximum] : bad) {
        EXPECT_THROW(olv::fader_small(minimum, maximum, 1, true), olv::exception) << minimum << " " << maximum;
    }
    try {
        // The constructor itself must throw, so FAIL() is reached only when the bounds were
        // accepted.
        olv::fader_medium(0, 10, 1, true);
        FAIL() << "no exception";
    } catch (const olv::exception& error) {
        // The message must name both bounds, written with six decimals, so the reader of a log can
        // see which range was refused.
        EXPECT_NE(std::string(error.what()).find("0.000000 .. 10.000000"), std::string::npos) << error.what();
    }
    // The same zero minimum is fine on a linear scale, so the refusal belongs to the logarithmic
    // scale alone.
    EXPECT_NO_THROW(olv::fader_medium(0, 10, 1, false));
}

// Presses and releases with the given button in the middle of the fader.
void release(olv::fader& fader, Qt::MouseButton button)
{
    // Sends a release with no press before it, so what the tests record comes from the release
    // handling alone.
    QTest::mouseRelease(&fader, button, Qt::NoModifier, QPoint(fader.width() / 2, fader.height() / 2));
}

TEST(fader, right_release_restores_the_default)
{
    olv::fader_medium fader(0, 100, 30, false);
    std::vector<float> changes;
    fader.on_change = [&changes](float v) { changes.push_back(v); };

    // Moves away from the default of 30 without a report, so the log holds just the calls caused
    // by the release.
    fader.set_value(70, false);
    release(fader, Qt::RightButton);
    EXPECT_EQ(fader.value(), 30);
    EXPECT_EQ(changes, (std::vector<float>{30, 30})); // the restore, then the release

    changes.clear();
    release(fader, Qt::RightButton);
    EXPECT_EQ(changes, std::vector<float>{30}); // nothing to restore

    int replaced = 0;
    // A handler set here takes the place of restoring the default: the value stays at 80. The
    // on_change call that follows a release still comes, once, with that value.
    fader.on_right_release = [&replaced] { ++replaced; };
    fader.set_value(80, false);
    changes.clear();
    release(fader, Qt::RightButton);
    EXPECT_EQ(replaced, 1);
    EXPECT_EQ(fader.value(), 80);
    EXPECT_EQ(changes, std::vector<float>{80});
}

TEST(fader, release_callbacks_in_order)
{
    olv::fader_small fader(0, 100, 10, false);
    std::vector<std::string> calls;
    fader.on_left_release = [&calls](float v) { calls.push_back("left " + std::to_string(static_cast<int>(v))); };
    fader.on_change = [&calls](float v) { calls.push_back("change " + std::to_string(static_cast<int>(v))); };
    fader.on_after_release = [&calls](float v) { calls.push_back("after " + std::to_string(static_cast<int>(v))); };
    QSignalSpy released(&fader, &QSlider::sliderReleased);

    release(fader, Qt::LeftButton);
    // on_left_release runs before on_change, both within the release itself. on_after_release is
    // absent because it waits for the event loop.
    EXPECT_EQ(calls, (std::vector<std::string>{"left 10", "change 10"}));
    // The signal is emitted for this release although no drag was begun by a press.
    EXPECT_EQ(released.count(), 1);

    // The deferred call reports the value current when its timer fires.
    fader.set_value(60, false);
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, (std::vector<std::string>{"left 10", "change 10", "after 60"}));

    // No deferred call once the fader is gone.
    calls.clear();
    {
        // This fader is destroyed with its deferred call still pending, since no events are
        // processed inside the block. A timer that outlived it would reach a destroyed object.
        olv::fader_small gone(0, 100, 10, false);
        gone.on_after_release = [&calls](float) { calls.push_back("after gone"); };
        release(gone, Qt::LeftButton);
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(calls.empty());
}

// Counts what reaches it from its children.
class event_counter : public QWidget
{
public:
    // Qt passes a wheel or key event that a widget ignores on to its parent. A count that stays at
    // zero therefore shows that the child accepted the event.
    int wheels = 0;
    int keys = 0;

protected:
    void wheelEvent(QWheelEvent* event) override
    {
        ++wheels;
        event->accept();
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        ++keys;
        event->accept();
    }
    void keyReleaseEvent(QKeyEvent* event) override
    {
        ++keys;
        event->accept();
    }
};

TEST(fader, wheel_and_keys_change_nothing_and_stay_with_the_fader)
{
    event_counter parent;
    // Created with new because setParent() hands it to `parent`, which deletes it at the end of
    // the test.
    auto* fader = new olv::fader_normal(0, 100, 50, false, false);
    fader->setParent(&parent);
    int changes = 0;
    fader->on_change = [&changes](float) { ++changes; };
    EXPECT_EQ(fader->focusPolicy(), Qt::NoFocus);

    const QPointF middle(fader->width() / 2.0, fader->height() / 2.0);
    // An angle delta of 120 is one notch of an ordinary wheel, enough to move a plain QSlider.
    QWheelEvent wheel(middle, fader->mapToGlobal(middle.toPoint()), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(fader, &wheel);
    for (const int key : {Qt::Key_Right, Qt::Key_Left, Qt::Key_PageUp, Qt::Key_End}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        // Sent through QApplication, since that is where ignored events travel on to the parent;
        // calling the handler directly would skip this. It also reaches the fader without keyboard
        // focus, which its NoFocus policy would not give it.
        QApplication::sendEvent(fader, &press);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(fader, &up);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(fader->value(), 50);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(parent.wheels, 0);
    EXPECT_EQ(parent.keys, 0);
}

TEST(fader, left_click_with_click_to_set)
{
    // The application's style: a left click moves the handle to the click.
    QApplication::setStyle(new olv::proxy_style);
    olv::fader_normal fader(0, 100, 0, false, false);
    fader.show();
    // The click is turned into a position through the geometry of the shown widget, so the test
    // waits for the window first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fader));
    QCoreApplication::processEvents();

    std::vector<std::string> calls;
    fader.on_press = [&calls](float v) { calls.push_back("press " + std::to_string(static_cast<int>(v))); };
    fader.on_left_release = [&calls](float v) { calls.push_back("left " + std::to_string(static_cast<int>(v))); };
    QSignalSpy released(&fader, &QSlider::sliderReleased);

    QTest::mouseClick(&fader, Qt::LeftButton, Qt::NoModifier, QPoint(fader.width() - 3, fader.height() / 2));
    // The exact position depends on the style's handle geometry, so a click 3 pixels from the
    // right edge need only land above 80. The expected log is then built from the value actually
    // reached.
    EXPECT_GT(fader.value(), 80);
    const std::string at = std::to_string(fader.value());
    // "press" already carries the new position, so the handle has moved to the click before
    // on_press is called.
    EXPECT_EQ(calls, (std::vector<std::string>{"press " + at, "left " + at}));
    EXPECT_EQ(released.count(), 2); // the fader's own, then the end of the drag begun by the press
}

TEST(fader, paint_reports_a_position_changed_elsewhere_once)
{
    olv::fader_medium fader(0, 100, 10, false);
    std::vector<float> changes;
    fader.on_change = [&changes](float v) { changes.push_back(v); };

    fader.setValue(40); // as a drag does: past set_value
    // Painting finds position 40 against last_value 10, stores 40 in last_value at once and leaves
    // the callback to a timer.
    rendered(fader);
    EXPECT_TRUE(changes.empty()); // deferred
    EXPECT_EQ(fader.last_value, 40);
    fader.setValue(45);
    QCoreApplication::processEvents();
    EXPECT_EQ(changes, std::vector<float>{45}); // the value when the timer fires

    rendered(fader);
    QCoreApplication::processEvents();
    // The timer reported 45 but last_value was still 40, so this paint finds a difference and
    // reports once more. The paint after it finds both equal and stays silent.
    EXPECT_EQ(changes.size(), 2u); // 40 -> 45 seen by this paint
    rendered(fader);
    QCoreApplication::processEvents();
    EXPECT_EQ(changes.size(), 2u); // unchanged: nothing

    fader.set_value(70, false); // set_value keeps last_value: no report from paint
    rendered(fader);
    QCoreApplication::processEvents();
    EXPECT_EQ(changes.size(), 2u);
}

TEST(fader, sizes_hints_and_style_sheets)
{
    // The tool tip rule ends the style sheet of all three faders, so it is written once and
    // appended to each row.
    const QString tool_tip = QStringLiteral(
        "QToolTip{border:1px solid rgb(99,99,99);background-image:none;background-color:rgb(47,47,47);}");
    olv::fader_small small(0, 100, 0, false);
    olv::fader_medium medium(0, 100, 0, false);
    olv::fader_normal normal(0, 100, 0, false, true);
    const struct
    {
        QSlider* fader;
        QSize size;
        QString style;
    } table[] = {
        {&small, QSize(81, 12), QStringLiteral("QSlider{border: none;} ") + tool_tip},
        {&medium, QSize(185, 22),
         QStringLiteral("QSlider::groove:horizontal{height:14px;background:rgba(255,255,255,64);margin: 2px 0;}"
                        "QSlider::handle:horizontal{background:rgba(127,127,127,127);width:28px;margin:-2px 0;}")
             + tool_tip},
        {&normal, QSize(230, 22),
         QStringLiteral("QSlider::groove:horizontal{height: 14px; background: rgba(255,255,255,64); margin: 2px 0;}"
                        "QSlider::handle:horizontal{background: rgba(127,127,127,127); width: 35px; margin: -2px 0;}")
             + tool_tip},
    };
    for (const auto& row : table) {
        EXPECT_EQ(row.fader->minimumSize(), row.size);
        // Equal minimum and maximum sizes fix the fader's size, so a layout cannot stretch it away
        // from the size of its sprite frames.
        EXPECT_EQ(row.fader->maximumSize(), row.size);
        EXPECT_EQ(row.fader->sizeHint(), row.size);
        EXPECT_EQ(row.fader->styleSheet(), row.style);
        EXPECT_EQ(row.fader->orientation(), Qt::Horizontal);
        EXPECT_EQ(row.fader->focusPolicy(), Qt::NoFocus);
        // Qt names the nearest class with its own meta-object, here the common base. Code that
        // tells the sizes apart by class name would not work.
        EXPECT_STREQ(row.fader->metaObject()->className(), "olv::fader");
    }
}

TEST(fader, vertical_faders)
{
    olv::fader_normal_vertical fader(0, 100, 25, false, false);
    EXPECT_EQ(fader.orientation(), Qt::Vertical);
    EXPECT_EQ(fader.minimumSize(), QSize(22, 230));
    EXPECT_EQ(fader.maximumSize(), QSize(22, 230));
    // Position 25 of 100 gives 25 * 120 / 100 = frame 30.
    EXPECT_EQ(fader.frame_index(), 30);
    const QImage sheet(QStringLiteral(":/gui/fader/fader_normal_no_center_mark_vertical.png"));
    // Vertical frames lie side by side: 4840 pixels are 121 frames of 40 each. Frame 30 therefore
    // starts at x = 9 + 40 * 30 = 1209.
    ASSERT_EQ(sheet.size(), QSize(4840, 250));
    EXPECT_EQ(rendered(fader), expected_frame(sheet, QRect(9 + 40 * 30, 10, 22, 230)));
    fader.setEnabled(false);
    EXPECT_EQ(rendered(fader), expected_frame(sheet, QRect(9 + 40 * 30, 10, 22, 230), 0.5));

    // Each text that is not empty adds a strip of 20 pixels to the fader's 230, and a top text
    // also pushes the fader down by 20. An empty text takes no room.
    const struct
    {
        const char* top;
        const char* bottom;
        int height;
        int fader_y;
    } table[] = {{"High", "Low", 270, 20}, {"", "Low", 250, 0}, {"High", "", 250, 20}, {"", "", 230, 0}};
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.top) + "/" + row.bottom);
        olv::fader_normal_vertical_texts texts(0, 100, 50, false, true, QString::fromLatin1(row.top),
                                               QString::fromLatin1(row.bottom));
        EXPECT_EQ(texts.minimumSize(), QSize(22, row.height));
        EXPECT_EQ(texts.maximumSize(), QSize(22, row.height));
        // Showing the widget and processing events lets the geometry settle before positions are
        // read.
        texts.show();
        QCoreApplication::processEvents();
        ASSERT_NE(texts.slider, nullptr);
        EXPECT_EQ(texts.slider->parentWidget(), &texts);
        EXPECT_EQ(texts.slider->geometry(), QRect(0, row.fader_y, 22, 230));
        const QList<QLabel*> labels = texts.findChildren<QLabel*>();
        // Each comparison counts as 0 or 1, so the sum is the number of texts given; no label may
        // be created for an empty one.
        EXPECT_EQ(labels.size(), (row.top[0] != 0) + (row.bottom[0] != 0));
        for (QLabel* label : labels) {
            EXPECT_EQ(label->alignment(), Qt::AlignHCenter | Qt::AlignBottom);
            EXPECT_EQ(label->height(), 20);
            // The top label starts at 0 and the bottom one right under the fader: at 250 with both
            // texts, at 230 with the bottom text alone.
            EXPECT_EQ(label->y(), label->text() == QLatin1String(row.top) ? 0 : row.fader_y + 230);
        }
    }
}

TEST(fader, long_round_caption_mapping_and_drawing)
{
    olv::fader_long_round fader(0, 100, 25, false);
    EXPECT_DOUBLE_EQ(fader.displayed_value(), 25.0); // the default mapping runs through the range
    // A caption without a place marker is followed by a colon and the number; one containing %1
    // has the number put in its place. `precision` sets the decimals in both forms.
    fader.caption = QStringLiteral("Feather");
    fader.precision = 1;
    EXPECT_EQ(fader.caption_text(), QStringLiteral("Feather: 25.0"));
    fader.caption = QStringLiteral("%1 px");
    EXPECT_EQ(fader.caption_text(), QStringLiteral("25.0 px"));

    // Two pieces: 0 .. 50 shows 0 .. 1, 50 .. 100 shows 1 .. 10.
    fader.map_start = 0;
    fader.map_middle = 1;
    fader.map_end = 10;
    // Position 25 is halfway through the lower piece, 0 to 1, and so shows 0.5. Position 75 is
    // halfway through the upper one: 1 + 0.5 * 9 = 5.5.
    EXPECT_DOUBLE_EQ(fader.displayed_value(), 0.5);
    fader.setValue(75);
    EXPECT_DOUBLE_EQ(fader.displayed_value(), 5.5);
    // A mapping function takes precedence over the three map values and receives the position: 75
    // * 2 = 150.
    fader.mapping = [](double v) { return v * 2; };
    EXPECT_DOUBLE_EQ(fader.displayed_value(), 150.0);

    fader.resize(fader.sizeHint());
    EXPECT_EQ(fader.sizeHint(), QSize(230, 36));
    int after = 0;
    fader.paint_hook_after = [&after](QPainter&, int&, int&) { ++after; };
    const QImage image = rendered(fader);
    EXPECT_EQ(after, 1);
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            drawn += image.pixel(x, y) != fill.rgb();
        }
    }
    // A loose bound among 230 * 36 = 8280 pixels: it shows that something substantial was drawn
    // without fixing a picture that varies with the font.
    EXPECT_GT(drawn, 500);
}

} // namespace
