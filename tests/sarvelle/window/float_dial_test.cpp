// The float dial and its text field: automatic decimals, accepted and
// refused values with their callbacks, a value range wider than the slider's,
// the mouse buttons and the wheel, the knob frame drawn for the slider
// position, and typing into the field under real key and focus events.

#include "window/olv_dial.h"
#include "window/sv_mainwindow.h"

#include "support/window_fixture.h"

#include <QApplication>
#include <QDoubleValidator>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

// A dial and its field wired as the cells wire them, in a shown and active
// window so that the field can take the keyboard focus.
struct dial_with_field
{
    dial_with_field(double min, double max, double value, float value_min, float value_max, const QString& format)
    {
        dial = new olv_dial(min, max, value, value_min, value_max);
        dial->callback_changed = [this](float v) { seen.push_back(v); };
        field = new olv_dial_text(min, max, format);
        field->dial = dial;
        dial->set_line_edit(field);
        auto* row = new QHBoxLayout(&window);
        row->addWidget(dial);
        row->addWidget(field);
        other = new QWidget(&window);
        other->setFocusPolicy(Qt::StrongFocus);
        row->addWidget(other);
    }

    // Shows the window, makes it active and gives the field the focus.
    void focus_field()
    {
        window.show();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        field->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(field->hasFocus());
    }

    // The field left with the text a person's edit left in it (the
    // validator would refuse some of these texts as keys): the text, and the
    // field's edit signal as a key sends it.
    void leave_edited(const char* text)
    {
        focus_field();
        const QString edited = QString::fromUtf8(text);
        field->setText(edited);
        emit field->textEdited(edited);
        other->setFocus(Qt::TabFocusReason);
    }

    QWidget window;
    olv_dial* dial = nullptr;
    olv_dial_text* field = nullptr;
    QWidget* other = nullptr;
    std::vector<float> seen;
};

// A knob sheet whose frame k is filled with the grey level 4 k.
QImage numbered_sheet()
{
    QImage sheet(69, 61 * 69, QImage::Format_ARGB32);
    QPainter painter(&sheet);
    for (int k = 0; k <= 60; ++k) {
        painter.fillRect(QRect(0, 69 * k, 69, 69), QColor(4 * k, 4 * k, 4 * k));
    }
    return sheet;
}

TEST(float_dial, construction)
{
    olv_dial dial(-180, 180, 12.5);
    EXPECT_EQ(dial.minimum(), -180000);
    EXPECT_EQ(dial.maximum(), 180000);
    EXPECT_EQ(dial.value(), 12500);
    EXPECT_EQ(dial.value_float, 12.5f);
    EXPECT_EQ(dial.value_last, 12.5f);
    EXPECT_EQ(dial.value_default, 12.5f);
    EXPECT_EQ(dial.value_min, -180.0f);
    EXPECT_EQ(dial.value_max, 180.0f);
    EXPECT_EQ(dial.size(), QSize(44, 46));
    EXPECT_EQ(dial.focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(dial.parent(), nullptr);
    EXPECT_EQ(dial.decimals, 0);
    EXPECT_EQ(dial.line_edit, nullptr);

    // The slider range truncates toward zero; the position is the nearest
    // thousandth.
    olv_dial odd(-0.0015, 2.0009, 1.0007);
    EXPECT_EQ(odd.minimum(), -1);
    EXPECT_EQ(odd.maximum(), 2000);
    EXPECT_EQ(odd.value(), 1001);

    olv_dial_text field(1, 1000, QStringLiteral("%1%"));
    EXPECT_TRUE(field.text().isEmpty());
    EXPECT_EQ(field.dial, nullptr);
    EXPECT_EQ(field.format, QStringLiteral("%1%"));
    const auto* validator = qobject_cast<const QDoubleValidator*>(field.validator());
    ASSERT_NE(validator, nullptr);
    EXPECT_EQ(validator->bottom(), 1.0);
    EXPECT_EQ(validator->top(), 1000.0);
    EXPECT_EQ(validator->decimals(), 0);
    EXPECT_EQ(validator->parent(), &field);
}

TEST(float_dial, values_texts_and_callbacks)
{
    dial_with_field angle(-180, 180, 0, -180.0f, 180.0f, QStringLiteral("%1°"));
    EXPECT_EQ(angle.field->text(), QStringLiteral("0.00°"));
    EXPECT_TRUE(angle.seen.empty()) << "binding the field changes nothing";

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        float value;
        bool notify;
        bool accepted;
        const char* text;
        int slider;
    } rows[] = {
        {45.5f, true, true, "45.5°", 45500},
        {180.0f, true, true, "180°", 180000},
        {180.0f, true, false, "180°", 180000}, // the same value
        {-180.0f, false, true, "-180°", -180000}, // accepted without callback
        {-180.25f, true, false, "-180°", -180000}, // below the range: the text shows it
        {9.999f, true, true, "10.00°", 9999},
        {-9.5f, true, true, "-9.50°", -9500},
        {99.94f, true, true, "99.9°", 99940},
        {250.0f, true, false, "250°", 99940},
        {nan, true, false, "nan°", 99940},
    };
    int callbacks = 0;
    float accepted = 99.94f;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        angle.dial->setValue_float(r.value, r.notify);
        if (r.accepted && r.notify) {
            ++callbacks;
            ASSERT_EQ(static_cast<int>(angle.seen.size()), callbacks);
            EXPECT_EQ(angle.seen.back(), r.value);
        }
        EXPECT_EQ(static_cast<int>(angle.seen.size()), callbacks);
        if (r.accepted) {
            EXPECT_EQ(angle.dial->value_float, r.value);
            EXPECT_EQ(angle.dial->value_last, r.value);
        }
        EXPECT_EQ(angle.dial->value(), r.slider);
        if (r.value == r.value) {
            EXPECT_EQ(angle.field->text(), QString::fromUtf8(r.text));
        } else {
            EXPECT_EQ(angle.field->text().toLower(), QString::fromUtf8(r.text));
        }
    }
    EXPECT_EQ(angle.dial->value_float, accepted);

    // Fixed decimals.
    angle.dial->decimals = 3;
    angle.dial->setValue_float(1.5f, true);
    EXPECT_EQ(angle.field->text(), QStringLiteral("1.500°"));

    // An unchanged value only normalises the text ("100" becomes "100%").
    dial_with_field lut(0, 100, 100, 0.0f, 100.0f, QStringLiteral("%1%"));
    EXPECT_EQ(lut.field->text(), QStringLiteral("100%"));
    lut.field->setText(QStringLiteral("100"));
    lut.dial->setValue_float(100.0f, true);
    EXPECT_EQ(lut.field->text(), QStringLiteral("100%"));
    EXPECT_TRUE(lut.seen.empty());
}

TEST(float_dial, value_range_wider_than_the_slider)
{
    dial_with_field scale(1, 1000, 100, 0.1f, 10000.0f, QStringLiteral("%1%"));
    EXPECT_EQ(scale.field->text(), QStringLiteral("100%"));
    scale.dial->setValue_float(5000.0f, true);
    EXPECT_EQ(scale.dial->value_float, 5000.0f);
    EXPECT_EQ(scale.dial->value(), scale.dial->maximum());
    EXPECT_EQ(scale.field->text(), QStringLiteral("5000%"));
    EXPECT_EQ(scale.seen, (std::vector<float>{5000.0f}));
    EXPECT_EQ(olv_dial::knob_frame(scale.dial->value(), scale.dial->minimum(), scale.dial->maximum()), 60);

    scale.dial->setValue_float(0.1f, true);
    EXPECT_EQ(scale.dial->value_float, 0.1f);
    EXPECT_EQ(scale.dial->value(), scale.dial->minimum());
    EXPECT_EQ(scale.field->text(), QStringLiteral("0.10%"));

    scale.dial->setValue_float(0.05f, true);
    EXPECT_EQ(scale.dial->value_float, 0.1f);
    EXPECT_EQ(scale.field->text(), QStringLiteral("0.05%"));
    scale.dial->setValue_float(10000.5f, true);
    EXPECT_EQ(scale.dial->value_float, 0.1f);
    EXPECT_EQ(scale.seen.size(), 2u);
}

TEST(float_dial, mouse_buttons_and_wheel)
{
    dial_with_field angle(-180, 180, 10, -180.0f, 180.0f, QStringLiteral("%1°"));
    angle.window.show();
    const QPoint centre = angle.dial->rect().center();

    // A right-button release restores the default once.
    angle.dial->setValue_float(45.0f, false);
    QTest::mouseClick(angle.dial, Qt::RightButton, Qt::NoModifier, centre);
    EXPECT_EQ(angle.dial->value_float, 10.0f);
    EXPECT_EQ(angle.dial->value(), 10000);
    EXPECT_EQ(angle.field->text(), QStringLiteral("10.0°"));
    EXPECT_EQ(angle.seen, (std::vector<float>{10.0f}));
    // At the default already: no callback.
    QTest::mouseClick(angle.dial, Qt::RightButton, Qt::NoModifier, centre);
    EXPECT_EQ(angle.seen.size(), 1u);

    // The wheel changes nothing and does not reach the parent.
    struct wheel_counter : QWidget
    {
        int wheels = 0;
        void wheelEvent(QWheelEvent*) override { ++wheels; }
    } parent;
    angle.dial->setParent(&parent);
    QWheelEvent wheel(QPointF(centre), QPointF(angle.dial->mapToGlobal(centre)), QPoint(), QPoint(0, 120),
        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(angle.dial, &wheel);
    EXPECT_TRUE(wheel.isAccepted());
    EXPECT_EQ(parent.wheels, 0);
    EXPECT_EQ(angle.dial->value(), 10000);
    EXPECT_EQ(angle.dial->value_float, 10.0f);
    EXPECT_EQ(angle.seen.size(), 1u);
    angle.dial->setParent(nullptr);
    delete angle.dial;
    angle.field->dial = nullptr;
}

TEST(float_dial, a_left_drag_hands_the_slider_position_on)
{
    dial_with_field angle(-180, 180, 0, -180.0f, 180.0f, QStringLiteral("%1°"));
    angle.dial->setWrapping(false);
    angle.window.show();
    const QRect r = angle.dial->rect();
    // Pressing leaves the float value where it was; the move takes the
    // slider position the pointer gave, and the release keeps it.
    QTest::mousePress(angle.dial, Qt::LeftButton, Qt::NoModifier, QPoint(r.left() + 2, r.center().y()));
    EXPECT_EQ(angle.dial->value_float, 0.0f);
    const int pressed = angle.dial->value();
    EXPECT_NE(pressed, 0);
    const QPoint right(r.right() - 2, r.center().y());
    QMouseEvent move(QEvent::MouseMove, QPointF(right), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(angle.dial, &move);
    const float moved = static_cast<float>(angle.dial->value()) / 1000.0f;
    EXPECT_EQ(angle.dial->value_float, moved);
    ASSERT_FALSE(angle.seen.empty());
    EXPECT_EQ(angle.seen.back(), moved);
    EXPECT_GT(moved, 0.0f);
    QTest::mouseRelease(angle.dial, Qt::LeftButton, Qt::NoModifier, right);
    EXPECT_EQ(angle.dial->value_float, moved);
    EXPECT_EQ(angle.field->text(), angle.dial->formatted(moved));
}

TEST(float_dial, knob_frames)
{
    // The scale dial's slider runs from 1000 to 1000000.
    const struct
    {
        int p, lo, hi, frame;
    } rows[] = {
        {1000, 1000, 1000000, 0},
        {100000, 1000, 1000000, 5},
        {1000000, 1000, 1000000, 60},
        {0, -180000, 180000, 30},
        {-180000, -180000, 180000, 0},
        {500, 500, 500, 0}, // an empty range draws the first frame
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.p);
        EXPECT_EQ(olv_dial::knob_frame(r.p, r.lo, r.hi), r.frame);
    }

    // The frame's picture lands at the place the paint hook gives.
    olv_dial dial(1, 1000, 100, 0.1f, 10000.0f);
    dial.knob_image = numbered_sheet();
    int hooks = 0;
    dial.callback_paint = [&hooks](QPainter& painter, int& x, int& y) {
        ++hooks;
        painter.fillRect(QRect(0, 0, 44, 46), Qt::red);
        x = -2;
        y = 3;
    };
    for (const float value : {1.0f, 100.0f, 1000.0f}) {
        SCOPED_TRACE(value);
        dial.setValue_float(value, false);
        const int frame = olv_dial::knob_frame(dial.value(), dial.minimum(), dial.maximum());
        const QImage shot = dial.grab().toImage();
        EXPECT_EQ(shot.pixelColor(10, 10), QColor(4 * frame, 4 * frame, 4 * frame));
        EXPECT_EQ(shot.pixelColor(10, 1), QColor(Qt::red)) << "the hook moved the knob down by 3";
    }
    EXPECT_EQ(hooks, 3);
}

TEST(float_dial, the_product_knob_sheet)
{
    olv_dial dial(0, 100, 50);
    EXPECT_EQ(dial.knob_image.size(), QSize(69, 61 * 69));
}

// ---- The text field

TEST(float_dial_text, typing_reaches_the_dial_when_editing_ends)
{
    dial_with_field lut(0, 100, 100, 0.0f, 100.0f, QStringLiteral("%1%"));
    lut.focus_field();
    EXPECT_EQ(lut.field->text(), QStringLiteral("100%"));

    // Deleting one 0 leaves "10": the unit goes at the first edit, the dial
    // stays.
    lut.field->setCursorPosition(3);
    QTest::keyClick(lut.field, Qt::Key_Backspace);
    EXPECT_EQ(lut.field->text(), QStringLiteral("10"));
    EXPECT_EQ(lut.field->cursorPosition(), 2);
    EXPECT_EQ(lut.dial->value_float, 100.0f);
    EXPECT_TRUE(lut.seen.empty());

    // Letters are removed.
    QTest::keyClicks(lut.field, QStringLiteral("x"));
    EXPECT_EQ(lut.field->text(), QStringLiteral("10"));
    EXPECT_EQ(lut.dial->value_float, 100.0f);

    // Return hands the value on and the dial rewrites the field.
    QTest::keyClick(lut.field, Qt::Key_Return);
    EXPECT_FALSE(lut.field->hasFocus());
    EXPECT_EQ(lut.dial->value_float, 10.0f);
    EXPECT_EQ(lut.dial->value(), 10000);
    EXPECT_EQ(lut.field->text(), QStringLiteral("10.0%"));
    EXPECT_EQ(lut.seen, (std::vector<float>{10.0f}));

    // Enter on the keypad does the same.
    lut.field->setFocus(Qt::OtherFocusReason);
    lut.field->selectAll();
    QTest::keyClicks(lut.field, QStringLiteral("42"));
    EXPECT_EQ(lut.dial->value_float, 10.0f);
    QTest::keyClick(lut.field, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(lut.dial->value_float, 42.0f);
    EXPECT_EQ(lut.field->text(), QStringLiteral("42.0%"));
}

// A value left in the field by a focus loss is the value the dial takes
// and the field shows: one beyond the dial's range is held at its nearest
// end, or, on an angle's dial, turned by whole turns into the range (200
// degrees is -160); a text that is no number gives the default; an emptied
// field gives the value the dial holds back.
TEST(float_dial_text, focus_loss_hands_on_the_value_the_dial_takes)
{
    dial_with_field lut(0, 100, 75, 0.0f, 100.0f, QStringLiteral("%1%"));
    dial_with_field angle(-180, 180, 0, -180.0f, 180.0f, QStringLiteral("%1°"));
    angle.dial->turns = true;
    angle.dial->decimals = 2;
    dial_with_field scale(1, 1000, 100, 0.1f, 10000.0f, QStringLiteral("%1%"));
    const struct
    {
        dial_with_field* dial;
        const char* text;
        float value;
        const char* shown;
    } rows[] = {
        {&lut, "30", 30.0f, "30.0%"},
        {&lut, "1,5", 75.0f, "75.0%"},
        {&lut, "55", 55.0f, "55.0%"},
        {&lut, "", 55.0f, "55.0%"},
        {&lut, "300", 100.0f, "100%"},
        {&lut, "-", 75.0f, "75.0%"},
        {&angle, "30", 30.0f, "30.00°"},
        {&angle, "200", -160.0f, "-160.00°"},
        {&angle, "", -160.0f, "-160.00°"},
        {&angle, "-200", 160.0f, "160.00°"},
        {&angle, "-", 0.0f, "0.00°"},
        {&angle, "900", -180.0f, "-180.00°"},
        {&scale, "5000", 5000.0f, "5000%"},
        {&scale, "0", 0.1f, "0.10%"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.text << " into " << r.dial->field->format.toStdString());
        r.dial->leave_edited(r.text);
        EXPECT_FALSE(r.dial->field->hasFocus());
        EXPECT_EQ(r.dial->dial->value_float, r.value);
        EXPECT_EQ(r.dial->dial->value(), r.dial->dial->position_of(r.value)) << "the slider";
        EXPECT_EQ(r.dial->field->text(), QString::fromUtf8(r.shown));
    }
    EXPECT_EQ(lut.seen, (std::vector<float>{30.0f, 75.0f, 55.0f, 100.0f, 75.0f}));
    EXPECT_EQ(angle.seen, (std::vector<float>{30.0f, -160.0f, 160.0f, 0.0f, -180.0f}));

    // The slider set on its own (as a brush file's value is): the value typed
    // last is taken again, and an emptied field shows where the slider stands.
    lut.dial->setValue(60000);
    for (const char* text : {"", "75"}) {
        SCOPED_TRACE(text);
        lut.leave_edited(text);
        const float expected = *text == 0 ? 60.0f : 75.0f;
        EXPECT_EQ(lut.dial->value(), static_cast<int>(expected * 1000.0f));
        EXPECT_EQ(lut.field->text(), lut.dial->formatted(expected));
    }
}

// A focus loss with nothing typed hands nothing on, by Tab, Return or a
// click elsewhere, also where the slider was set on its own and the program
// wrote the field: the dial keeps its value and reports no change. A value
// set as the dial's own is reported neither then nor at a later focus loss.
TEST(float_dial_text, a_focus_loss_without_an_edit_changes_nothing)
{
    dial_with_field lut(0, 100, 100, 0.0f, 100.0f, QStringLiteral("%1%"));
    const auto leave = [&](int way) {
        lut.focus_field();
        switch (way) {
        case 0:
            lut.other->setFocus(Qt::TabFocusReason);
            break;
        case 1:
            QTest::keyClick(lut.field, Qt::Key_Return);
            break;
        default:
            QTest::mouseClick(lut.other, Qt::LeftButton);
            lut.other->setFocus(Qt::MouseFocusReason);
            break;
        }
        EXPECT_FALSE(lut.field->hasFocus());
    };
    // The slider set on its own, the field written to match.
    lut.dial->setValue(50000);
    lut.field->setText(lut.dial->formatted(50.0f));
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        leave(way);
        EXPECT_EQ(lut.dial->value(), 50000);
        EXPECT_EQ(lut.field->text(), QStringLiteral("50.0%"));
        EXPECT_TRUE(lut.seen.empty()) << "the dial reported a change";
    }
    // Taken as the dial's own: no report now, nor at a focus loss after.
    lut.dial->set_own_value(30.0);
    EXPECT_EQ(lut.dial->value(), 30000);
    EXPECT_EQ(lut.field->text(), QStringLiteral("30.0%"));
    EXPECT_FLOAT_EQ(lut.dial->value_last, 30.0f);
    leave(0);
    EXPECT_TRUE(lut.seen.empty());
}

TEST(float_dial_text, an_edit_without_focus_reaches_the_dial_at_once)
{
    // The slot run by hand (as a focus-out runs it) on a field without focus.
    dial_with_field scale(1, 1000, 100, 0.1f, 10000.0f, QStringLiteral("%1%"));
    scale.field->text_changed(QStringLiteral("25ab0"));
    EXPECT_EQ(scale.dial->value_float, 250.0f);
    EXPECT_EQ(scale.field->text(), QStringLiteral("250%"));

    // Without a dial nothing is handed on.
    olv_dial_text alone(0, 100, QStringLiteral("%1%"));
    alone.setText(QStringLiteral("7a"));
    alone.text_changed(alone.text());
    EXPECT_EQ(alone.text(), QStringLiteral("7"));
}

// A value given to a dial of the window with three decimals (a brush file's
// or the settings store's thousandths, a typed number) stands on its own
// position: the one the next write stores, so that it reads back the same
// after any number of writes. Every position of each dial's slider is
// tried, the rotation's 360,001 angles among them.
TEST(float_dial, every_value_with_three_decimals_stands_on_its_own_position)
{
    const std::unique_ptr<MainWindow> window = sarvelle_test::new_window();
    const MainWindow& w = *window;
    const struct
    {
        const char* name;
        olv_dial* dial;
        int positions;
    } dials[] = {
        {"rotation", w.dial_rotation, 360001},
        {"scale", w.dial_scale, 999001},
        {"LUT intensity", w.dial_lut, 100001},
        {"Recover Colors", w.dial_chroma_factor, 10001},
        {"Desaturate Key", w.dial_desaturate_key, 100001},
        {"background colour", w.dial_background_color, 255001},
    };
    for (const auto& d : dials) {
        SCOPED_TRACE(d.name);
        ASSERT_NE(d.dial, nullptr);
        ASSERT_EQ(d.dial->maximum() - d.dial->minimum() + 1, d.positions);
        int elsewhere = 0;
        int first = 0;
        for (int n = d.dial->minimum(); n <= d.dial->maximum(); ++n) {
            d.dial->setValue_float(d.dial->in_range(n / 1000.0), false);
            if (d.dial->value() != n && elsewhere++ == 0) {
                first = n;
            }
        }
        EXPECT_EQ(elsewhere, 0) << "values standing elsewhere than their own position, the first " << first / 1000.0;
    }
}

} // namespace
