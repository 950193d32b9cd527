// The Image Manipulations cell: the rotation dial's handler and its delayed
// update (the AI shadow turned from the shadow that arrived, never from an
// earlier result), "Interpolated pixels", "auto correct", the two view tool
// modes and the artificial shadow's hidden value holders.

#include "support/window_fixture.h"

#include "compute/sv_bounds.h"

#include <gtest/gtest.h>

#include <QSignalBlocker>
#include <QTest>

#include <cstring>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using sarvelle_test::bytes_of;
using sarvelle_test::make_mask;
using sarvelle_test::mask_image;

// How many step timer reports in the text carry the name.
int reports_named(const std::string& text, const std::string& name)
{
    // The report's name is the text between "<- " and the next blank and tab.
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        const std::size_t arrow = line.find("<- ");
        // rfind with start position 0 can only match at the beginning of the line, so this is a
        // starts-with test. Indented lines carry an arrow too, and without the test a step whose
        // text equals the name would be counted as a report.
        if (arrow == std::string::npos || line.rfind("  ", 0) == 0) {
            continue; // not a report's first line
        }
        std::string rest = line.substr(arrow + 3);
        // With no blank and tab in the rest, find gives npos and substr keeps the whole rest, so a
        // name that ends its line is still compared in full.
        rest = rest.substr(0, rest.find(" \t"));
        count += rest == name ? 1 : 0;
    }
    return count;
}

// The step labels of the reports named `name`: the indented lines under a
// report's first line ("  seconds <- index label ...").
std::set<std::string> steps_of(const std::string& text, const std::string& name)
{
    // An unindented line with an arrow opens a report and switches `inside` on or off by its name;
    // the indented lines after it belong to that report until the next such line. Lines without an
    // arrow are passed over and leave `inside` as it is, so other output between the steps does
    // not end a report.
    std::istringstream lines(text);
    std::string line;
    std::set<std::string> steps;
    bool inside = false;
    while (std::getline(lines, line)) {
        const std::size_t arrow = line.find("<- ");
        if (arrow == std::string::npos) {
            continue;
        }
        std::string rest = line.substr(arrow + 3);
        rest = rest.substr(0, rest.find(" \t"));
        if (line.rfind("  ", 0) != 0) {
            inside = rest == name;
            continue;
        }
        // Only the first blank separates the index from the label, so "3 rotate
        // image_ai_shadow_original" gives the whole "rotate image_ai_shadow_original". The set
        // merges a label that occurs in several reports of the same name.
        const std::size_t blank = rest.find(' ');
        if (inside && blank != std::string::npos) {
            steps.insert(rest.substr(blank + 1));
        }
    }
    return steps;
}

// A shadow with detail in every direction, so that any resampling shows.
mask_image detailed_shadow(int w, int h, int seed)
{
    return make_mask(w, h, [seed](int x, int y) {
        // The sum wraps at 256: x = 3, y = 2 with seed 1 is 111 + 182 + 6 + 17 = 316, stored as
        // 60. Another seed moves every pixel by a multiple of 17, so the shadows with seeds 1 to 4
        // differ from each other everywhere.
        return static_cast<unsigned char>((x * 37 + y * 91 + (x * y) % 53 + seed * 17) & 0xFF);
    });
}

// Gives each test a started cell with a 64 by 48 photo and counts the cell's update passes. Tests
// set the dial silently (notify false) to prepare a state, and with notification, or through the
// helpers, to make the handler run; the delayed update then needs a running event loop.
class image_manipulations_cell : public sarvelle_test::window_fixture
{
protected:
    image_manipulations_cell()
    {
        start_cell_with_photo(64, 48, passes);
    }

    // The rotation handler writes its angle to the settings. They are cleared here, in the derived
    // destructor, because the base class's window still exists at this point.
    ~image_manipulations_cell() override { window->settings.clear(); }

    // Turns the dial with notification and waits for the update that the
    // change runs 200 ms later.
    void turn_dial(float degrees)
    {
        // Taken before the dial is set, so the wait is for a new pass whatever the count was. An
        // angle equal to the dial's present one sends no callback, so the wait would run out after
        // 10 seconds and fail. An update still pending from an earlier change would end the wait
        // too soon.
        const int before = passes;
        window->dial_rotation->setValue_float(degrees, true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return passes > before; }, 10000)) << degrees;
    }

    // A shadow arriving as the AI request or the brush reader hands it over:
    // recorded at the total angle in force.
    void shadow_arrives(const mask_image& shadow)
    {
        window->image_ai_shadow = shadow;
        // Reads the dial and the correction as they stand now, so a test must set both before it
        // calls this. Later turns are measured from this angle.
        window->rotation_total_angle = sv_bounds::rotation_angle(*window);
    }

    // Goes up with each update pass. Tests that count exactly set it back to 0 after their
    // preparation.
    int passes = 0;
};

// ---------------------------------------------------------------------------
// Rotation dial

TEST_F(image_manipulations_cell, each_change_writes_the_angle_at_once_and_runs_its_own_timed_update_later)
{
    MainWindow& w = *window;
    shadow_arrives(detailed_shadow(64, 48, 1));
    w.brush_markings_changed = false;
    w.controls_changed = false;

    // The reports go to standard output, so the capture must begin before the first change is
    // made.
    testing::internal::CaptureStdout();
    w.dial_rotation->setValue_float(2.5f, true);
    EXPECT_EQ(w.settings.value("dial_rotation").toFloat(), 2.5f);
    EXPECT_EQ(w.dial_rotation_text->text(), QStringLiteral("2.50°"));
    // No event loop runs between the two changes, so both updates are pending together when the
    // wait begins.
    w.dial_rotation->setValue_float(-4.25f, true);
    EXPECT_EQ(w.settings.value("dial_rotation").toFloat(), -4.25f);
    EXPECT_EQ(passes, 0) << "the update waits for its timer";
    EXPECT_FALSE(w.controls_changed);

    // The outcome is kept instead of asserted here: a failing assertion would leave the test with
    // the capture still running, and the printed text could not be shown.
    const bool both = QTest::qWaitFor([&] { return passes >= 2; }, 10000);
    QTest::qWait(300); // a merged or repeated update would show up by now
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(both) << printed;

    EXPECT_EQ(passes, 2);
    EXPECT_EQ(reports_named(printed, "dial_rotation"), 2) << printed;
    const std::set<std::string> steps = steps_of(printed, "dial_rotation");
    for (const char* step : {"rotate image_ai_shadow_original", "update_image_mask_combined_rotated", "update_mask",
             "border_shrink", "update_images"}) {
        EXPECT_EQ(steps.count(step), 1u) << step << "\n" << printed;
    }
    EXPECT_TRUE(w.brush_markings_changed);
    EXPECT_TRUE(w.controls_changed);
    // The shadow was recorded with the dial at 0, so the turn is -4.25 - 0. Turning the 2.5 result
    // on to -4.25 would resample twice and give other bytes.
    EXPECT_EQ(w.last_ai_shadow_angle, -4.25f);
    // Both updates ran on the state of their own time, the last one at -4.25.
    EXPECT_EQ(bytes_of(w.image_ai_shadow), bytes_of(detailed_shadow(64, 48, 1).rotated(-4.25f, true)));
}

TEST_F(image_manipulations_cell, an_update_without_ai_shadow_sets_both_change_flags)
{
    // With no shadow there is nothing to turn, yet the flags must still be set, and the update
    // must not create a shadow of its own.
    MainWindow& w = *window;
    w.image_ai_shadow = mask_image();
    w.brush_markings_changed = false;
    w.controls_changed = false;
    turn_dial(7.0f);
    EXPECT_TRUE(w.brush_markings_changed);
    EXPECT_TRUE(w.controls_changed);
    EXPECT_EQ(w.image_ai_shadow.size, 0u);
}

TEST_F(image_manipulations_cell, the_ai_shadow_is_always_one_turn_of_the_shadow_that_arrived)
{
    MainWindow& w = *window;
    const mask_image original = detailed_shadow(64, 48, 2);

    {
        SCOPED_TRACE("0 -> 10 -> 0 gives the shadow back byte for byte");
        shadow_arrives(original);
        turn_dial(10.0f);
        // Makes sure the first turn really changed the pixels; otherwise the return to 0 would
        // pass with an update that does nothing.
        EXPECT_NE(bytes_of(w.image_ai_shadow), bytes_of(original));
        EXPECT_EQ(bytes_of(w.image_ai_shadow), bytes_of(original.rotated(10.0f, true)));
        turn_dial(0.0f);
        EXPECT_EQ(bytes_of(w.image_ai_shadow), bytes_of(original));
    }
    {
        SCOPED_TRACE("0.5 then 1.0 is one turn by 1.0");
        shadow_arrives(original);
        turn_dial(0.5f);
        turn_dial(1.0f);
        EXPECT_EQ(bytes_of(w.image_ai_shadow), bytes_of(original.rotated(1.0f, true)));
        // Shows that two half turns give other bytes than one whole turn, so the equality above
        // can tell the two ways apart.
        EXPECT_NE(bytes_of(w.image_ai_shadow), bytes_of(original.rotated(0.5f, true).rotated(0.5f, true)))
            << "the shadow was resampled twice";
    }
    {
        SCOPED_TRACE("a shadow that arrived at 5 turns by a - 5");
        // Set silently, so the angle is in force when the shadow is recorded but no update is left
        // pending to disturb the next wait.
        w.dial_rotation->setValue_float(5.0f, false);
        shadow_arrives(original);
        ASSERT_EQ(w.rotation_total_angle, 5.0f);
        turn_dial(8.0f);
        // The turn is 8 - 5 = 3 degrees. Back at 5 the difference is 0 and the arrived bytes must
        // return unchanged.
        EXPECT_EQ(bytes_of(w.image_ai_shadow), bytes_of(original.rotated(3.0f, true)));
        turn_dial(5.0f);
        EXPECT_EQ(bytes_of(w.image_ai_shadow), bytes_of(original));
    }
    {
        SCOPED_TRACE("a shadow that arrived at 10 after an update had left 0 behind turns by 1 at 11");
        turn_dial(0.0f);
        ASSERT_EQ(w.last_ai_shadow_angle, 0.0f);
        const mask_image other = detailed_shadow(64, 48, 3);
        w.dial_rotation->setValue_float(10.0f, false);
        shadow_arrives(other);
        // The turn is 11 - 10 = 1. Measured from last_ai_shadow_angle, which still holds 0 from
        // the update before the arrival, it would wrongly be 11.
        turn_dial(11.0f);
        EXPECT_EQ(bytes_of(w.image_ai_shadow), bytes_of(other.rotated(1.0f, true)));
    }
    {
        SCOPED_TRACE("the correction counts into the angle");
        w.dial_rotation->setValue_float(0.0f, false);
        w.rotation_correction_angle = 2.0f;
        shadow_arrives(original);
        ASSERT_EQ(w.rotation_total_angle, 2.0f);
        // The total goes from 0 + 2 at arrival to 1.5 + 2 = 3.5, so the shadow turns by 1.5 while
        // last_ai_shadow_angle holds the total, 3.5.
        turn_dial(1.5f);
        EXPECT_EQ(bytes_of(w.image_ai_shadow), bytes_of(original.rotated(1.5f, true)));
        EXPECT_EQ(w.last_ai_shadow_angle, 3.5f);
    }
}

TEST_F(image_manipulations_cell, a_right_click_resets_the_dial_and_runs_the_handler)
{
    MainWindow& w = *window;
    w.dial_rotation->setValue_float(12.5f, false);
    // The silent change above does not run the handler, so the setting is written by hand; the
    // reset then has a stored value to replace.
    w.settings.setValue("dial_rotation", 12.5f);
    QTest::mouseClick(w.dial_rotation, Qt::RightButton);
    EXPECT_EQ(w.dial_rotation->value(), 0);
    EXPECT_EQ(w.settings.value("dial_rotation").toFloat(), 0.0f);
    EXPECT_EQ(w.dial_rotation_text->text(), QStringLiteral("0.00°"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return passes == 1; }, 10000));
}

TEST_F(image_manipulations_cell, a_typed_angle_reaches_the_dial_and_runs_the_handler)
{
    MainWindow& w = *window;
    w.dial_rotation_text->setText(QStringLiteral("-33.5"));
    // setText alone does not count as an edit. Calling the slot on a field without focus hands the
    // value on at once, and -33.5 becomes the slider position -33500, in thousandths.
    w.dial_rotation_text->text_changed(w.dial_rotation_text->text());
    EXPECT_EQ(w.dial_rotation->value(), -33500);
    EXPECT_EQ(w.settings.value("dial_rotation").toFloat(), -33.5f);
    EXPECT_TRUE(QTest::qWaitFor([&] { return passes == 1; }, 10000));
}

// ---------------------------------------------------------------------------
// Interpolation and straightening

TEST_F(image_manipulations_cell, interpolated_pixels_turns_the_combined_mask_again_in_one_pass)
{
    MainWindow& w = *window;
    // Silent, so the combined mask has not been turned to 10 degrees yet; the click below has to
    // do it.
    w.dial_rotation->setValue_float(10.0f, false);
    // Both ways, from the state the start-up left.
    for (int turn = 0; turn < 2; ++turn) {
        const bool bilinear = !w.cb_rotation_bilinear->isChecked();
        SCOPED_TRACE(bilinear);
        passes = 0;
        w.controls_changed = false;
        w.cb_rotation_bilinear->click();
        ASSERT_EQ(w.cb_rotation_bilinear->isChecked(), bilinear);
        // Checked straight after the click with no waiting: this pass runs within the click, not
        // on the dial's timer.
        EXPECT_EQ(passes, 1);
        // The expected mask is one turn of the unturned image_mask_ai, so the second round must
        // not start from the first round's result.
        EXPECT_EQ(bytes_of(w.image_mask_rotated), bytes_of(w.image_mask_ai.rotated(10.0f, bilinear)));
    }
}

TEST_F(image_manipulations_cell, auto_correct_off_drops_the_correction_and_turns_the_photo_by_the_dial_alone)
{
    MainWindow& w = *window;
    // These values let the test see whether the newly turned photo takes over the tags and file
    // kind flags of the loaded one.
    w.image_input.exif_tags = {{"Make", "Olvanto"}, {"Orientation", "1"}};
    w.image_input.is_jpeg = true;
    w.image_input.is_raw = true;
    const mask_image shadow = detailed_shadow(64, 48, 4);
    w.image_ai_shadow = shadow;

    struct row
    {
        float dial;
        bool bilinear;
    };
    for (const row& r : {row{0.0f, true}, row{3.0f, true}, row{-7.5f, false}}) {
        SCOPED_TRACE(r.dial);
        w.cb_rotation_bilinear->setChecked(r.bilinear);
        w.dial_rotation->setValue_float(r.dial, false);
        {
            // The box is checked without its signal, so no estimate runs and the correction can be
            // set by hand to 4. The blocker ends with this block, since the unchecking below needs
            // the signal.
            const QSignalBlocker blocker(w.cb_rotation_correction);
            w.cb_rotation_correction->setChecked(true);
        }
        w.rotation_correction_angle = 4.0f;
        // Starts from a photo turned with the correction included, so that leaving the old picture
        // in place would fail the comparison.
        w.image_input_rotated = w.image_input.rotated(r.dial + 4.0f, r.bilinear);
        w.controls_changed = false;
        // Reset after the preparation, because changing the interpolation box can run a pass of
        // its own.
        passes = 0;

        w.cb_rotation_correction->setChecked(false);

        EXPECT_EQ(w.rotation_correction_angle, 0.0f);
        // At dial 0 the expected photo is the loaded one itself, with no resampling.
        const auto expected = r.dial == 0.0f ? w.image_input : w.image_input.rotated(r.dial, r.bilinear);
        ASSERT_EQ(w.image_input_rotated.width(), 64);
        // Compares the whole photo in one go, 64 * 48 pixels of four bytes, which relies on the
        // rows following each other without gaps.
        EXPECT_EQ(std::memcmp(w.image_input_rotated.data_row(0), expected.data_row(0), 64 * 48 * 4), 0);
        EXPECT_EQ(w.image_input_rotated.exif_tags, w.image_input.exif_tags);
        EXPECT_TRUE(w.image_input_rotated.is_jpeg);
        EXPECT_FALSE(w.image_input_rotated.is_tiff);
        EXPECT_TRUE(w.image_input_rotated.is_raw);
        EXPECT_EQ(passes, 1);
        EXPECT_FALSE(w.controls_changed);
        EXPECT_EQ(bytes_of(w.image_ai_shadow), bytes_of(shadow)) << "the shadow is not touched";
    }
}

TEST_F(image_manipulations_cell, auto_correct_on_straightens_the_photo_by_the_estimate_plus_the_dial)
{
    // A bar leaning 10 columns every 100 rows in the loaded mask: the
    // estimate finds its lean, atan(0.1) or about 5.71 degrees.
    const int width = 301;
    const int height = 700;
    load_photo(width, height);
    set_markings(127);
    MainWindow& w = *window;
    set_leaning_band_mask(width, height);
    w.cb_rotation_bilinear->setChecked(true);
    w.dial_rotation->setValue_float(1.0f, false);
    passes = 0;

    w.cb_rotation_correction->setChecked(true);

    EXPECT_NEAR(w.rotation_correction_angle, 5.71f, 0.05f);
    // Uses the angle the window found, not 5.71, because a small difference in the angle already
    // changes pixels. The total is about 6.71 degrees.
    const auto expected = w.image_input.rotated(1.0f + w.rotation_correction_angle, true);
    ASSERT_EQ(w.image_input_rotated.width(), width);
    EXPECT_EQ(std::memcmp(w.image_input_rotated.data_row(0), expected.data_row(0),
                  static_cast<std::size_t>(width) * height * 4),
        0);
    EXPECT_EQ(passes, 1);
}

// ---------------------------------------------------------------------------
// View tool modes

TEST_F(image_manipulations_cell, a_mode_button_is_the_only_active_tool_and_unchecking_it_leaves_none)
{
    MainWindow& w = *window;
    ASSERT_NE(w.tool_group, nullptr);
    EXPECT_EQ(w.tool_group->id(w.button_rotation_mode), 5);
    EXPECT_EQ(w.tool_group->id(w.button_alignment_mode), 6);

    // A brush is active first, so that the click on the mode button has something to switch off.
    w.button_brush_white->setChecked(true);
    QTest::mouseClick(w.button_rotation_mode, Qt::LeftButton);
    EXPECT_EQ(w.tool_group->checkedId(), 5);
    EXPECT_FALSE(w.button_brush_white->isChecked());

    QTest::mouseClick(w.button_alignment_mode, Qt::LeftButton);
    EXPECT_EQ(w.tool_group->checkedId(), 6);
    EXPECT_FALSE(w.button_rotation_mode->isChecked());

    // A second click on the checked button clears it. A plain exclusive QButtonGroup would keep it
    // checked, so the group needs handling of its own for this; checkedId() is -1 when no button
    // is checked.
    QTest::mouseClick(w.button_alignment_mode, Qt::LeftButton);
    EXPECT_EQ(w.tool_group->checkedId(), -1);
    for (QAbstractButton* tool : w.tool_group->buttons()) {
        EXPECT_FALSE(tool->isChecked());
    }

    // A brush chosen while a mode is active ends the mode.
    QTest::mouseClick(w.button_rotation_mode, Qt::LeftButton);
    QTest::mouseClick(w.button_brush_black, Qt::LeftButton);
    EXPECT_FALSE(w.button_rotation_mode->isChecked());
    EXPECT_EQ(w.tool_group->checkedId(), 0);
    EXPECT_EQ(passes, 0) << "tool changes only repaint";
}

TEST_F(image_manipulations_cell, the_mode_buttons_have_no_padding_and_leave_it_on_for_later_buttons)
{
    MainWindow& w = *window;
    // The flag is static and so shared by all buttons of the class. Left off after the mode
    // buttons were made, it would take the padding from buttons made later, such as the one at the
    // end of this test.
    EXPECT_TRUE(olv::button_dark::enable_padding);
    for (olv::button_dark* mode : {w.button_rotation_mode, w.button_alignment_mode}) {
        EXPECT_FALSE(mode->styleSheet().contains(QStringLiteral("padding: 0.25em 1em;")));
        EXPECT_EQ(mode->height(), 22);
        EXPECT_TRUE(mode->isCheckable());
    }
    olv::button_dark later;
    EXPECT_TRUE(later.styleSheet().contains(QStringLiteral("padding: 0.25em 1em;")));
}

// ---------------------------------------------------------------------------
// The artificial shadow's values

TEST_F(image_manipulations_cell, the_artificial_shadow_controls_belong_to_the_window_and_never_show)
{
    MainWindow& w = *window;
    // The list type is spelled out because the holders are of different widget classes, from which
    // no common element type could be deduced.
    for (QWidget* holder : std::initializer_list<QWidget*>{
             w.cb_artificial_shadow, w.fader_shadow_blur, w.fader_shadow_vertical_offset}) {
        EXPECT_EQ(holder->parent(), &w);
        // isHidden() asks about the holder itself. isVisible() would be false for any child while
        // the window is not shown, so it is tested only after show().
        EXPECT_TRUE(holder->isHidden());
    }
    EXPECT_EQ(w.fader_shadow_blur->maximum(), 900);
    EXPECT_EQ(w.fader_shadow_blur->value(), 150);
    EXPECT_EQ(w.fader_shadow_vertical_offset->maximum(), 200);
    EXPECT_EQ(w.fader_shadow_vertical_offset->value(), 50);
    EXPECT_EQ(w.le_shadow_blur, nullptr);
    EXPECT_EQ(w.le_shadow_vertical_offset, nullptr);

    // Unfolded first, so that a folded section cannot be the reason why the controls do not show.
    w.fold_shadow->set_folded(false);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_FALSE(w.cb_artificial_shadow->isVisible());
    EXPECT_FALSE(w.fader_shadow_blur->isVisible());
    // Nothing is connected to them.
    w.controls_changed = false;
    w.cb_artificial_shadow->setChecked(true);
    // The true asks for notification, so a connected handler would run here and show up in the
    // pass count or the flag.
    w.fader_shadow_blur->set_value(300.0f, true);
    w.fader_shadow_vertical_offset->set_value(20.0f, true);
    EXPECT_EQ(passes, 0);
    EXPECT_FALSE(w.controls_changed);
}

} // namespace
