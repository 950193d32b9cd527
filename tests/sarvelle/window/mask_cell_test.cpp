// The Mask cell: its controls as built, the AI mask row against loopback
// direct ML servers (and the service state beside it, and the box of a
// request with no service), the crop and aspect-ratio rows, the levels editor with
// its delayed recomputation, the marking tools, the brush smoothness and the
// refinement faders with their mappings and recomputation policy.

#include "compute/lut_full.h"
#include "compute/sv_control_values.h"
#include "support/mask_cell.h"
#include "support/workflow_fixture.h"
#include "window/sv_marking_geometry.h"
#include "window/sv_mask_cell_mappings.h"
#include "window/sv_startup_rules.h"
#include "workflow/sv_brush_file.h"
#include "workflow/support/run_support.h"

#include "../../support/ipc_peer.h"
#include "../../support/modal_dialog.h"
#include "../../support/quiet_stdout.h"
#include "../../support/test_image_files.h"
#include "../../support/unreachable_ml.h"

#include "olv/image/lut_io.h"
#include "olv/metadata/exiftool.h"

#include "ml/direct_ml_protocol.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QIntValidator>
#include <QLabel>
#include <QStyle>
#include <QTest>
#include <QValidator>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace {

using sarvelle_test::make_mask;
using sarvelle_test::mask_image;

// Processes events until done() holds or 5 s have passed; false then.
bool wait_until(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds returns at once without
    // running an event.
    while (!done()) {
        if (clock.elapsed() > 5000) {
            return false;
        }
        // qWait() runs the event loop for about 2 ms. Plain sleeping would not do, because the
        // timers and socket events that the callers wait for would never be delivered.
        QTest::qWait(2);
    }
    return true;
}

// Processes events until a single shot started now (after everything the
// caller posted with a shorter or equal delay) has run.
void run_posted_timers(int delay_ms = 5)
{
    bool fired = false;
    QTimer::singleShot(delay_ms, [&fired] { fired = true; });
    // ASSERT_TRUE returns from this helper only. The calling test goes on with the failure
    // recorded, so a time-out here may be followed by further failures.
    ASSERT_TRUE(wait_until([&fired] { return fired; }));
}

// Each test gets a window with the Mask cell built and a record of the passes the window runs, in
// their order. The tests act on a control and then count: a full pass is the final recomputation,
// a fast one the kind made while a fader is dragged.
class mask_cell : public sarvelle_test::workflow_fixture
{
protected:
    // The cell is built before the observer is set, so passes made by the building are not in the
    // record and a test starts with an empty one.
    mask_cell()
    {
        sarvelle_test::ensure_mask_cell(*window);
        window->update_images_observer = [this](const MainWindow::update_images_parameters* block, bool fast) {
            // Only passes without a parameter block are recorded. A call that brings its own block
            // is left out of the counts.
            if (block == nullptr) {
                passes.push_back(fast);
            }
        };
    }

    // This runs before the destructor of the base class, so the ML integration is stopped while
    // the window still exists. The check covers a test that has already given its window up.
    ~mask_cell() override
    {
        if (window != nullptr) {
            window->ml_integration.stop();
        }
    }

    // std::count returns a signed distance type. The cast to int lets the tests compare the count
    // with plain numbers.
    int full_passes() const { return static_cast<int>(std::count(passes.begin(), passes.end(), false)); }
    int fast_passes() const { return static_cast<int>(std::count(passes.begin(), passes.end(), true)); }

    // Shows the window and makes it active, so that fields can have the focus.
    void show_active()
    {
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // Types text into a field that has the focus, replacing its text.
    void type_into(QLineEdit* field, const QString& text)
    {
        // The keys below go to the field as if typed, and the handlers treat a field with the
        // focus differently from one without it, so the focus is a precondition and not only a
        // convenience.
        field->setFocus();
        ASSERT_TRUE(field->hasFocus());
        // The old text goes in one edit, and then each character is an edit of its own. The pass
        // counts of the tests rest on this: "12" typed into the smoothness field gives two passes,
        // one for "1" and one for "12".
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
    }

    QVariant stored(const char* key) const { return window->settings.value(QString::fromLatin1(key)); }

    // Whether the row is idle: both buttons usable, the folder button's text.
    void expect_idle()
    {
        EXPECT_TRUE(window->button_calculate_mask->isEnabled());
        EXPECT_TRUE(window->button_calculate_all->isEnabled());
        EXPECT_EQ(window->button_calculate_all->text(), "Calculate All in Folder");
    }

    // One entry for each recorded pass, true for a fast one. Tests clear it just before the step
    // they measure, since setting up a control can run passes too.
    std::vector<bool> passes;
};

// ---------------------------------------------------------------------------
// Construction

TEST_F(mask_cell, builds_the_cell_once_with_its_hidden_holders_outside_every_layout_and_the_tables_filled)
{
    MainWindow& w = *window;
    olv::widget_fold* fold = w.fold_mask;
    ASSERT_NE(fold, nullptr);
    // The fixture has already built the cell, so this second call has to find it and leave the
    // window's pointers as they are.
    sarvelle_test::ensure_mask_cell(w);
    EXPECT_EQ(w.fold_mask, fold) << "the builder runs once per window";
    EXPECT_FALSE(fold->is_folded());

    // The three controls hold values without being shown in the cell. They are children of the
    // window itself, which deletes them with it, and isVisibleTo() is used because the window is
    // not shown in this test: isVisible() would be false for a control in the cell too.
    for (QWidget* holder : {static_cast<QWidget*>(w.dial_chroma_factor), static_cast<QWidget*>(w.dial_desaturate_key),
             static_cast<QWidget*>(w.cb_auto_optimize)}) {
        ASSERT_NE(holder, nullptr);
        EXPECT_EQ(holder->parentWidget(), &w);
        EXPECT_FALSE(holder->isVisibleTo(&w));
        EXPECT_FALSE(fold->isAncestorOf(holder));
    }
    EXPECT_EQ(w.dial_chroma_factor->maximum(), 10000);
    EXPECT_EQ(w.dial_desaturate_key->maximum(), 100000);
    EXPECT_FALSE(w.cb_auto_optimize->isChecked());
    EXPECT_TRUE(fold->isAncestorOf(w.progress_ai));
    EXPECT_EQ(w.progress_ai->minimum(), 0);
    EXPECT_EQ(w.progress_ai->maximum(), 100);

    // Each table is the resource read at edge 17, packed in its entry order:
    // a grey stays grey.
    const char* const files[] = {
        ":/images/LUT_desaturate_red.3dl", ":/images/LUT_desaturate_green.3dl", ":/images/LUT_desaturate_blue.3dl"};
    // The expected table is loaded a second time from the same resource with the library's own
    // reader, and the window's packed table is compared with it.
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(files[i]);
        ASSERT_EQ(w.lut_desaturate[i].size(), 17u * 17u * 17u);
        olv::lut_rgba_variable table;
        olv::load_3dl_lut(table, QString::fromLatin1(files[i]));
        ASSERT_EQ(table.entries.size(), w.lut_desaturate[i].size());
        // Every 97th entry is compared, which is 51 of the 4913. The step shares no factor with
        // 17, so the samples do not stay in one row or column of the cube.
        for (std::size_t k = 0; k < table.entries.size(); k += 97) {
            EXPECT_EQ(w.lut_desaturate[i][k], lut_pack_entry(table.entries[k])) << k;
        }
        // The entries with three equal indices are the greys, whatever the order of the channels.
        // The expected level is g * 255 / 16 rounded: g = 8 gives 2048 / 16 = 128, and g = 16
        // gives 4088 / 16 = 255 after the cut. The mask leaves the top byte out of the comparison.
        for (std::size_t g = 0; g < 17; ++g) {
            const std::uint32_t word = w.lut_desaturate[i][olv::lut_rgba_variable::index(17, g, g, g)];
            const std::uint32_t level = static_cast<std::uint32_t>((g * 255 + 8) / 16);
            EXPECT_EQ(word & 0xFFFFFFu, level << 16 | level << 8 | level) << g;
        }
    }

    // At the first start: no tool, the highlight button checked; the restore
    // of an empty store leaves the stain button off ("b_show_stain_remover"
    // defaults to false) and shows the smoothness of the default 750.
    EXPECT_EQ(w.tool_group->checkedId(), -1);
    // In an exclusive QButtonGroup a click cannot uncheck the checked button. The tools have to
    // allow "none", so the group is not exclusive and the exclusion is the work of the click
    // handlers.
    EXPECT_FALSE(w.tool_group->exclusive());
    EXPECT_TRUE(w.button_highlight_markings->isChecked());
    EXPECT_FALSE(w.button_show_stain_remover->isChecked());
    EXPECT_EQ(w.fader_brush_smoothness->value(), 750);
    EXPECT_EQ(w.le_brush_smoothness->text(), "4.3");
}

// Only the beginning and the end of each tool tip are compared, so the explanation between them
// can be reworded freely, while the key named in the last line cannot change unnoticed.
TEST_F(mask_cell, the_polygon_tool_tips_name_the_keys_that_select_them)
{
    EXPECT_TRUE(window->button_polygon_black->toolTip().startsWith("Activates the black polygon mode.\n"));
    EXPECT_TRUE(window->button_polygon_black->toolTip().endsWith("\nHotkey: 4"));
    EXPECT_TRUE(window->button_polygon_white->toolTip().startsWith("Activates the white polygon mode.\n"));
    EXPECT_TRUE(window->button_polygon_white->toolTip().endsWith("\nHotkey: 5"));
}

TEST_F(mask_cell, stored_values_are_read_at_construction_and_ratios_show_their_shortest_text)
{
    window->settings.setValue("auto_ai_mask", true);
    window->settings.setValue("shrink_mask", true);
    window->settings.setValue("cb_aspect_ratio", true);
    window->settings.setValue("aspect_ratio_numerator", 4.0);
    window->settings.setValue("aspect_ratio_denominator", 2.5);
    // The second window reads the store through its own settings object, so the values are written
    // out before it is built.
    window->settings.sync();
    // This window is built directly, since it has to find the values stored above. The window that
    // new_window() gives further down shows the defaults again.
    auto other = std::make_unique<MainWindow>();
    other->ml_integration.stop();
    sarvelle_test::ensure_mask_cell(*other);
    EXPECT_TRUE(other->cb_auto_ai_mask->isChecked());
    EXPECT_TRUE(other->cb_shrink_mask->isChecked());
    EXPECT_TRUE(other->cb_aspect_ratio->isChecked());
    // The ratio terms are stored as doubles, yet a whole one is shown without decimals: 4.0 as
    // "4", and 2.5 as "2.5".
    EXPECT_EQ(other->le_aspect_ratio_numerator->text(), "4");
    EXPECT_EQ(other->le_aspect_ratio_denominator->text(), "2.5");
    other.reset();

    auto fresh = sarvelle_test::new_window();
    sarvelle_test::ensure_mask_cell(*fresh);
    EXPECT_FALSE(fresh->cb_auto_ai_mask->isChecked());
    EXPECT_FALSE(fresh->cb_shrink_mask->isChecked());
    // With nothing stored, the ratio is 4 to 3 and both boxes are off.
    EXPECT_EQ(fresh->le_aspect_ratio_numerator->text(), "4");
    EXPECT_EQ(fresh->le_aspect_ratio_denominator->text(), "3");
}

// ---------------------------------------------------------------------------
// Crop and aspect-ratio rows

TEST_F(mask_cell, shrink_mask_resets_the_crop_to_the_whole_mask_and_shrinks_only_when_the_crop_is_not_manual)
{
    load_photo(500, 400);
    // 127 is the value of an unmarked brush mask, as the test of the clear button shows, so the
    // markings do not decide where the crop ends up.
    set_markings(127);
    MainWindow& w = *window;
    const QRectF whole(0.0, 0.0, 500.0, 400.0);

    // A small crop is set first, so the result cannot be mistaken for a crop that the click left
    // alone. With the manual flag on, the click must widen it to the whole mask and stop there.
    w.rect_crop = QRectF(5.0, 5.0, 10.0, 10.0);
    w.rect_crop_manual = true;
    // The flag is cleared by hand, so that finding it set afterwards is proof that the click set
    // it.
    w.controls_changed = false;
    w.cb_shrink_mask->click();
    EXPECT_TRUE(w.cb_shrink_mask->isChecked());
    EXPECT_EQ(w.rect_crop, whole) << "a dragged crop is not shrunk automatically";
    EXPECT_TRUE(w.rect_crop_manual);
    EXPECT_TRUE(w.controls_changed);
    EXPECT_EQ(stored("shrink_mask"), QVariant(true));
    EXPECT_EQ(full_passes(), 1);

    // Switching the box off also goes back to the whole mask. The passes are not cleared between
    // the three clicks, so the count at the end is 3.
    w.cb_shrink_mask->click();
    EXPECT_EQ(w.rect_crop, whole);
    EXPECT_EQ(stored("shrink_mask"), QVariant(false));

    // With the manual flag off, the same click goes on from the whole mask to an automatic
    // placement, and it must not turn the flag on by doing so.
    w.rect_crop_manual = false;
    w.cb_shrink_mask->click();
    EXPECT_FALSE(w.rect_crop_manual);
    EXPECT_TRUE(whole.contains(w.rect_crop));
    // The exact crop depends on the mask, so the test asks only that it lies inside the photo and
    // covers less than its 200000 pixels.
    EXPECT_LT(w.rect_crop.width() * w.rect_crop.height(), 500.0 * 400.0) << "placed automatically";
    EXPECT_EQ(full_passes(), 3);
    EXPECT_EQ(fast_passes(), 0);
}

// The fields are filled with setText(), which changes the text in one step. Each row is therefore
// one edit and one pass, however many characters it has, unlike text typed with the keys.
TEST_F(mask_cell, the_aspect_ratio_box_and_fields_recompute_and_store_their_values)
{
    MainWindow& w = *window;
    w.cb_aspect_ratio->click();
    EXPECT_EQ(stored("cb_aspect_ratio"), QVariant(true));
    EXPECT_EQ(full_passes(), 1);

    struct row
    {
        QLineEdit* field;
        const char* key;
        const char* text;
        double value;
    };
    // The last row empties the numerator from the program and expects 0 in the store. The same
    // field emptied with the keys keeps the value it held, as the next test shows.
    const row rows[] = {
        {w.le_aspect_ratio_numerator, "aspect_ratio_numerator", "16", 16.0},
        {w.le_aspect_ratio_denominator, "aspect_ratio_denominator", "2.25", 2.25},
        {w.le_aspect_ratio_numerator, "aspect_ratio_numerator", "", 0.0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        passes.clear();
        r.field->setText(QString::fromLatin1(r.text));
        EXPECT_EQ(full_passes(), 1);
        const QVariant value = stored(r.key);
        EXPECT_EQ(value.userType(), QMetaType::Double);
        EXPECT_EQ(value.toDouble(), r.value);
    }
    int pos = 0;
    // validate() takes both arguments by reference, so they need names. The test accepts
    // "intermediate" as well as "invalid": a text beyond the range may stand in the field while it
    // is typed, but it must not count as finished.
    QString too_large = "100.5";
    EXPECT_NE(w.le_aspect_ratio_numerator->validator()->validate(too_large, pos), QValidator::Acceptable);
}

// A ratio term or the brush smoothness typed beyond its range or emptied:
// while the text stands, the term the pass fits the crop to, the strokes,
// the fader and the settings store read the range's end or the value the field held,
// and Return or Tab turns the text into that value.
TEST_F(mask_cell, a_ratio_term_or_the_smoothness_typed_beyond_its_range_or_emptied_reads_as_the_value_in_use)
{
    show_active();
    MainWindow& w = *window;
    QLineEdit* const numerator = w.le_aspect_ratio_numerator;
    QLineEdit* const denominator = w.le_aspect_ratio_denominator;
    QLineEdit* const smoothness = w.le_brush_smoothness;
    struct row
    {
        QLineEdit* field;
        const char* held;
        const char* typed; // null: emptied
        Qt::Key leave;
        double kept;
        const char* shown;
    };
    // Each row first makes the field hold a known value, then types beyond the range or empties
    // it. Beyond the range the end of the range counts, so 150 and 250 both become 100; an emptied
    // field goes back to what it held.
    const row rows[] = {
        {numerator, "16", "150", Qt::Key_Return, 100.0, "100"},
        {numerator, "16", nullptr, Qt::Key_Tab, 16.0, "16"},
        {denominator, "3", "250", Qt::Key_Tab, 100.0, "100"},
        {denominator, "2.5", nullptr, Qt::Key_Return, 2.5, "2.5"},
        {smoothness, "30", "150", Qt::Key_Return, 100.0, "100"},
        {smoothness, "30", nullptr, Qt::Key_Tab, 30.0, "30"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << (r.field == smoothness ? "smoothness" : r.field == numerator ? "numerator" : "denominator")
                                        << (r.typed != nullptr ? " typed as " : " emptied")
                                        << (r.typed != nullptr ? r.typed : ""));
        type_into(r.field, QString::fromLatin1(r.held));
        // Return finishes the edit, so the value in the row is the one the field holds before the
        // text is spoiled.
        QTest::keyClick(r.field, Qt::Key_Return);
        ASSERT_EQ(r.field->text(), r.held);
        if (r.typed != nullptr) {
            type_into(r.field, QString::fromLatin1(r.typed));
            ASSERT_EQ(r.field->text(), r.typed) << "the field keeps the text while it is typed";
        } else {
            // Selecting the text and pressing Backspace empties the field in a single edit.
            // Deleting digit by digit would pass through shorter numbers, and the value held would
            // be one of those.
            QTest::keyClick(r.field, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(r.field, Qt::Key_Backspace);
            ASSERT_EQ(r.field->text(), QString());
        }
        // Called once while the odd text stands and once after the field was left. Both calls
        // expect the same value, so leaving the field may change its text but not what the rest of
        // the program reads.
        const auto agree = [&](const char* when) {
            SCOPED_TRACE(when);
            if (r.field == smoothness) {
                // The strokes read the field itself, while the fader keeps only the whole part of
                // the position: 12 lies near 1122.5, and the fader stands at 1122. The smoothness
                // is not looked up in the store, because typing it writes nothing there.
                EXPECT_FLOAT_EQ(sv_marking::smoothness_of(smoothness), static_cast<float>(r.kept)) << "the strokes";
                EXPECT_EQ(w.fader_brush_smoothness->value(),
                    static_cast<int>(sv_mask_cell::smoothness_position(r.kept))) << "the fader";
                return;
            }
            const char* key = r.field == numerator ? "aspect_ratio_numerator" : "aspect_ratio_denominator";
            EXPECT_DOUBLE_EQ(stored(key).toDouble(), r.kept) << "the settings store";
            double term = 0.0;
            // ratio_term() reports by its return value whether the field gives a usable term and
            // hands the number back through the second argument, so both are checked.
            EXPECT_TRUE(sv_controls::ratio_term(r.field, term));
            EXPECT_DOUBLE_EQ(term, r.kept) << "the term the pass fits the crop to";
        };
        agree("while the text stands as typed");
        QTest::keyClick(r.field, r.leave);
        EXPECT_EQ(r.field->text(), r.shown) << "the field";
        agree("after the field was left");
    }
}

// ---------------------------------------------------------------------------
// AI mask row

class mask_cell_ai : public mask_cell
{
protected:
    // The photos go into a folder of their own, so that a run over the folder meets only the
    // photos a test put there. The path ends in a slash, and tests append the file name directly.
    mask_cell_ai()
    {
        QDir(folder.path()).mkpath("photos");
        photos = file_path("photos") + "/";
    }

    // The assertion leaves only this helper. If the servers do not start, the test goes on and its
    // later waits and counts fail too.
    void start_servers() { ASSERT_TRUE(sarvelle_test::start_ellipse_servers(*window, servers)); }
    // The count covers the whole test and is not reset between steps. A test that expects no new
    // request compares with the same number as before.
    int received() { return sarvelle_test::orders_received(servers); }

    // As a member of the derived fixture this is destroyed before the base destructor stops the
    // window's ML integration, so the integration can see its servers go away at the end of a
    // test.
    olv_test::direct_ml_servers servers;
    QString photos;
};

TEST_F(mask_cell_ai, the_service_state_beside_calculate_mask_follows_the_service)
{
    // The window has no member used here for the label, so it is looked up by its object name.
    // Renaming the object makes these tests stop at the assertion below.
    auto* state = window->findChild<QLabel*>(QStringLiteral("label_ai_service_state"));
    ASSERT_NE(state, nullptr);
    // A service that does not listen: connecting at first, unreachable once
    // that lasts.
    MainWindow::register_metatypes();
    // The integration is stopped before it is started with another connection, here one where
    // nothing listens. The same pair of calls opens the other tests that change the service.
    window->ml_integration.stop();
    window->ml_integration.init(QString::fromStdString(olv_test::unreachable_ml_connection()), 1);
    ASSERT_TRUE(window->ml_integration.is_initialised());
    // The wait ends as soon as the text fits, so the 30 seconds are only the limit for a slow
    // machine. The label gets there by itself once connecting has failed for long enough.
    EXPECT_TRUE(olv_test::process_events_until([state] { return state->text() == "AI service: unreachable"; }, 30000))
        << state->text().toStdString();
    // The tool tip is there while the service cannot be reached and is empty again once it is
    // ready, so it has to be cleared on the way back and not only set.
    EXPECT_FALSE(state->toolTip().isEmpty());
    start_servers();
    EXPECT_TRUE(olv_test::process_events_until([state] { return state->text() == "AI service: ready"; }, 30000))
        << state->text().toStdString();
    EXPECT_TRUE(state->toolTip().isEmpty());
    // The servers go away: connecting again, then unreachable.
    servers.by_id.clear();
    // Two waits in a row check the order: the label must pass through "connecting..." before it
    // says "unreachable". A label that jumped straight to the second text would fail here.
    EXPECT_TRUE(olv_test::process_events_until([state] { return state->text() == "AI service: connecting..."; }, 30000))
        << state->text().toStdString();
    EXPECT_TRUE(olv_test::process_events_until([state] { return state->text() == "AI service: unreachable"; }, 30000))
        << state->text().toStdString();
}

TEST_F(mask_cell_ai, the_service_state_names_the_backend_the_service_announced)
{
    auto* state = window->findChild<QLabel*>(QStringLiteral("label_ai_service_state"));
    ASSERT_NE(state, nullptr);
    MainWindow::register_metatypes();
    // The rows with a word that is no backend, and with none at all, follow rows whose backend has
    // a name. A label that kept the name from the connection before would fail on them, since it
    // must fall back to "ready".
    const struct {
        QString backend; // announced in the "parameters" line; empty: none
        QString text;
        bool tip;
    } rows[] = {
        {"onnxruntime", "AI: network (ONNX Runtime)", false},
        {"Not A Word!", "AI service: ready", false},
        {"opencv", "AI: network (OpenCV)", true},
        {"classic_no_network", "AI: classical segmentation \u2014 the network is not installed", true},
        {"", "AI service: ready", false},
        {"classic", "AI: classical segmentation", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.backend.toStdString());
        ASSERT_TRUE(servers.listen(enums::GenericBackgroundRemoval, 64));
        for (auto& entry : servers.by_id) {
            // The backend is set before init() connects, because the service names it when the
            // connection opens.
            entry.second->set_backend(row.backend);
        }
        window->ml_integration.stop();
        window->ml_integration.init(servers.connection_string(), 1);
        ASSERT_TRUE(window->ml_integration.is_initialised());
        EXPECT_TRUE(olv_test::process_events_until([&] { return state->text() == row.text; }, 30000))
            << state->text().toStdString();
        // A tip goes with the two backends that stand in for the network, OpenCV and the classical
        // method used when the network is not installed. The normal backend and the plain
        // "classic" show none.
        EXPECT_EQ(!state->toolTip().isEmpty(), row.tip) << state->toolTip().toStdString();
    }
}

TEST_F(mask_cell_ai, every_service_state_shows_whole_at_the_default_window_size)
{
    auto* state = window->findChild<QLabel*>(QStringLiteral("label_ai_service_state"));
    ASSERT_NE(state, nullptr);
    // The window as it opens on a common screen.
    window->resize(sv_initial_geometry(QRect(0, 0, 1920, 1080)).size);
    // The layout gives the label its real width and height only once the window is shown.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The texts are written out here and not taken from the code that sets them, so a new or
    // longer state text has to be added to this list to be covered.
    const QString texts[] = {
        "AI service: connecting...",
        "AI service: unreachable",
        "AI service: working",
        "AI service: ready",
        "AI: network (ONNX Runtime)",
        "AI: network (OpenCV)",
        "AI: classical segmentation",
        "AI: classical segmentation \u2014 the network is not installed",
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        // The text is set directly on the label. This test is about room, and no service is needed
        // to bring each state about.
        state->setText(text);
        // The layout follows the new text's height before the check.
        ASSERT_TRUE(wait_until([state] {
            // The font metrics wrap the text at the width of the label. If the wrapped text needs
            // more lines than the label has height, or one word is wider than the label, the
            // rectangle reaches beyond the room and contains() is false.
            const QRect room = state->contentsRect();
            const QRect needed =
                state->fontMetrics().boundingRect(room, int(Qt::TextWordWrap) | int(state->alignment()), state->text());
            return room.contains(needed);
        })) << "room " << state->contentsRect().width() << " x " << state->contentsRect().height();
    }
    window->hide();
}

TEST_F(mask_cell_ai, a_backend_the_service_changes_while_connected_shows_at_once)
{
    auto* state = window->findChild<QLabel*>(QStringLiteral("label_ai_service_state"));
    ASSERT_NE(state, nullptr);
    MainWindow::register_metatypes();
    ASSERT_TRUE(servers.listen(enums::GenericBackgroundRemoval, 64));
    for (auto& entry : servers.by_id) {
        entry.second->set_backend(QStringLiteral("onnxruntime"));
    }
    window->ml_integration.stop();
    window->ml_integration.init(servers.connection_string(), 1);
    ASSERT_TRUE(olv_test::process_events_until([&] { return state->text() == "AI: network (ONNX Runtime)"; }, 30000))
        << state->text().toStdString();
    // The service's network runtime could not be started again: it announces
    // OpenCV on the open connection.
    for (auto& entry : servers.by_id) {
        // The word is changed first and then announced, so the line that goes out over the open
        // connection already carries the new backend.
        entry.second->set_backend(QStringLiteral("opencv"));
        entry.second->announce_parameters();
    }
    EXPECT_TRUE(olv_test::process_events_until([&] { return state->text() == "AI: network (OpenCV)"; }, 30000))
        << state->text().toStdString();
    EXPECT_FALSE(state->toolTip().isEmpty());
    // One accepted connection means that the new text came over the connection that was open all
    // the time. Without this check a drop and a reconnect, which would name the backend as well,
    // would pass too.
    EXPECT_EQ(servers.by_id.begin()->second->accepted_count(), 1);
}

TEST_F(mask_cell_ai, calculate_mask_with_no_service_shows_one_box_that_names_the_cause)
{
    // The integration is configured, but its service does not listen.
    MainWindow::register_metatypes();
    window->ml_integration.stop();
    window->ml_integration.init(QString::fromStdString(olv_test::unreachable_ml_connection()), 1);
    ASSERT_TRUE(window->ml_integration.is_initialised());
    sarvelle_test::prepare_photo(*window, photos + "a.png", false);
    load_photo_file(photos + "a.png");
    // The watch has to be in place before the click, because the request runs inside the click
    // handler and its message box appears before mouseClick() returns.
    sarvelle_test::box_watch boxes;
    // What the request prints is caught and thrown away, so that it does not mix with the test's
    // own output. The call after the click ends the capture.
    testing::internal::CaptureStdout();
    QTest::mouseClick(window->button_calculate_mask, Qt::LeftButton);
    testing::internal::GetCapturedStdout();
    // The whole list of titles is compared, so a second box fails the test as well as a missing
    // one.
    ASSERT_EQ(boxes.titles, QStringList{"Error while getting AI mask"});
    EXPECT_EQ(boxes.texts.value(0),
        "Error while getting AI mask: " + direct_ml_protocol::user_message::not_ready());
    EXPECT_FALSE(window->ai_mask_ready);
    expect_idle();
}

TEST_F(mask_cell_ai, calculate_mask_disables_the_row_during_the_request_and_returns_it_to_idle)
{
    start_servers();
    // The last argument says whether the photo gets an AI mask. Here it gets none, which the
    // assertion below confirms, so the click has a reason to ask the service for one.
    sarvelle_test::prepare_photo(*window, photos + "a.png", false);
    load_photo_file(photos + "a.png");
    ASSERT_FALSE(window->ai_mask_ready);
    expect_idle();

    // One pair for each change of the progress bar, which tells whether the two buttons were
    // usable at that moment. The request runs within the click, so this signal is the way to look
    // at the row in the middle of it.
    std::vector<std::pair<bool, bool>> during;
    const auto watch = QObject::connect(window->progress_ai, &QProgressBar::valueChanged, [this, &during] {
        during.emplace_back(window->button_calculate_mask->isEnabled(), window->button_calculate_all->isEnabled());
    });
    sarvelle_test::box_watch boxes;
    testing::internal::CaptureStdout();
    QTest::mouseClick(window->button_calculate_mask, Qt::LeftButton);
    testing::internal::GetCapturedStdout();
    // The connection ends here because the lambda writes into a local vector. A later change of
    // the progress bar must not reach it.
    QObject::disconnect(watch);

    // Without this check the loop would pass with nothing in the vector, which is what happens if
    // the progress bar does not move at all.
    ASSERT_FALSE(during.empty());
    for (const auto& state : during) {
        EXPECT_EQ(state, std::make_pair(false, false));
    }
    EXPECT_EQ(received(), 1);
    EXPECT_TRUE(window->ai_mask_ready);
    EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join(", ").toStdString();
    expect_idle();
}

TEST_F(mask_cell_ai, the_question_comes_only_when_mask_and_shadow_are_ready_and_no_changes_nothing)
{
    start_servers();
    sarvelle_test::prepare_photo(*window, photos + "a.png", true);
    ASSERT_TRUE(window->ai_mask_ready);
    ASSERT_TRUE(window->ai_shadow_ready) << "the process makes no shadows";
    // The bytes are copied before the click, so that an answer of No can be shown to leave the
    // mask exactly as it was.
    const std::vector<unsigned char> mask_before = sarvelle_test::bytes_of(window->image_mask_ai);

    {
        // The driver must exist before the click, since the question is modal and holds the click
        // until it is answered. The block ends the driver's life, so that it does not also answer
        // the next question.
        olv_test::modal_dialog_driver driver(olv_test::click_button(QDialogButtonBox::No));
        QTest::mouseClick(window->button_calculate_mask, Qt::LeftButton);
        EXPECT_TRUE(driver.acted());
        EXPECT_EQ(driver.title(), "Already exists");
        EXPECT_EQ(driver.text(), "AI mask already calculated.\nDo you want to recalculate it?");
    }
    // No order went out, and the count stays at 0. The Yes below raises it to 1, and since the
    // count is a running total, the last click of the test must leave it at 1.
    EXPECT_EQ(received(), 0);
    EXPECT_EQ(sarvelle_test::bytes_of(window->image_mask_ai), mask_before);
    expect_idle();

    {
        olv_test::modal_dialog_driver driver(olv_test::click_button(QDialogButtonBox::Yes));
        testing::internal::CaptureStdout();
        QTest::mouseClick(window->button_calculate_mask, Qt::LeftButton);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(driver.acted());
    }
    EXPECT_EQ(received(), 1) << "Yes forces a new mask";
    expect_idle();

    // A mask without a shadow: no question, and nothing is missing.
    window->ai_shadow_ready = false;
    sarvelle_test::box_watch boxes;
    testing::internal::CaptureStdout();
    // With the mask ready and only the shadow missing, the click neither asks nor sends an order.
    // The empty list of boxes also rules out a complaint about the missing shadow.
    window->button_calculate_mask->click();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join(", ").toStdString();
    EXPECT_EQ(received(), 1);
    expect_idle();
}

TEST_F(mask_cell_ai, a_click_while_another_request_runs_leaves_the_row_idle)
{
    start_servers();
    sarvelle_test::prepare_photo(*window, photos + "a.png", false);
    load_photo_file(photos + "a.png");

    // While the first request waits, the row is made usable and clicked
    // again: the click is ignored while the first request holds the photo,
    // so the row keeps showing the running request.
    bool nested = false;
    bool running_row_kept = false;
    const auto watch = QObject::connect(window->progress_ai, &QProgressBar::valueChanged, [&] {
        // The inner click may move the progress bar too, which would call this handler again from
        // within itself. The flag lets it act only once.
        if (nested) {
            return;
        }
        nested = true;
        // click() does nothing on a disabled button, and the running request has disabled this
        // one. Without this line the test would pass without ever reaching the handler.
        window->button_calculate_mask->setEnabled(true);
        window->button_calculate_mask->click();
        // If the inner click had gone through its normal end, it would have put the row back to
        // idle and made the folder button usable while the first request was still running.
        running_row_kept = !window->button_calculate_all->isEnabled();
    });
    testing::internal::CaptureStdout();
    window->button_calculate_mask->click();
    testing::internal::GetCapturedStdout();
    QObject::disconnect(watch);
    EXPECT_TRUE(nested);
    EXPECT_TRUE(running_row_kept);
    EXPECT_EQ(received(), 1);
    expect_idle();

    // Before start-up has finished no request starts either.
    window->startup_finished = false;
    // The mask is marked as missing, so a missing mask would normally lead to a request. Only the
    // start-up flag can then be what holds it back.
    window->ai_mask_ready = false;
    window->button_calculate_mask->click();
    EXPECT_EQ(received(), 1);
    expect_idle();
}

TEST_F(mask_cell_ai, auto_calculate_requests_a_missing_mask_and_stores_its_state)
{
    start_servers();
    sarvelle_test::prepare_photo(*window, photos + "a.png", false);
    load_photo_file(photos + "a.png");
    testing::internal::CaptureStdout();
    // Switching the box on asks for the missing mask within the click, so the order can be counted
    // right after it.
    window->cb_auto_ai_mask->click();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(received(), 1);
    EXPECT_TRUE(window->ai_mask_ready);
    EXPECT_EQ(stored("auto_ai_mask"), QVariant(true));
    expect_idle();

    // Off and on again, which leaves the box checked. The second switching on finds the mask ready
    // and sends nothing, so the total stays at 1.
    window->cb_auto_ai_mask->click();
    window->cb_auto_ai_mask->click();
    EXPECT_EQ(received(), 1) << "a ready mask is not asked for again";
    EXPECT_EQ(stored("auto_ai_mask"), QVariant(true));
}

TEST_F(mask_cell_ai, a_folder_run_shows_abort_and_a_second_click_stops_it_after_the_current_photo)
{
    start_servers();
    // The first two photos have their masks and the third has none. A run that went on to c.png
    // would have to send an order, so a count of 0 at the end shows that it stopped before.
    for (const char* name : {"a.png", "b.png"}) {
        sarvelle_test::prepare_photo(*window, photos + name, true);
    }
    sarvelle_test::prepare_photo(*window, photos + "c.png", false);
    // The run is started from the middle photo, yet the first photo it visits is a.png: it begins
    // with the folder's first photo and not with the one that is open.
    load_photo_file(photos + "b.png");

    struct seen
    {
        QString photo;
        bool mask_enabled;
        bool all_enabled;
        QString text;
        // Equal minimum and maximum widths pin the button, so the row does not shift when the long
        // text gives way to "Abort".
        bool width_fixed;
    };
    std::vector<seen> states;
    auto record = [this, &states](const QString& photo) {
        QPushButton* all = window->button_calculate_all;
        states.push_back({QFileInfo(photo).fileName(), window->button_calculate_mask->isEnabled(), all->isEnabled(),
            all->text(), all->minimumWidth() == all->maximumWidth()});
    };
    // The run writes the path of each photo it loads into this field, which makes the change of
    // its text the moment to look at the row and to click a second time.
    const auto watch = QObject::connect(window->le_photo, &QLineEdit::textChanged, [&](const QString& photo) {
        record(photo);
        if (photo.endsWith("/a.png")) {
            // This click comes while the first click's handler is still running the folder. It has
            // to be taken as the wish to stop, so the row is recorded before and after it.
            window->button_calculate_all->click();
            record(photo);
        }
    });
    sarvelle_test::box_watch boxes;
    testing::internal::CaptureStdout();
    window->button_calculate_all->click();
    testing::internal::GetCapturedStdout();
    QObject::disconnect(watch);

    // Two entries mean one photo: the two recorded at a.png. The assertion also guards the
    // indexing below.
    ASSERT_EQ(states.size(), 2u) << "the run ends after a.png";
    EXPECT_FALSE(states[0].mask_enabled);
    EXPECT_TRUE(states[0].all_enabled);
    EXPECT_EQ(states[0].text, "Abort");
    EXPECT_TRUE(states[0].width_fixed);
    EXPECT_FALSE(states[1].mask_enabled);
    EXPECT_FALSE(states[1].all_enabled);
    EXPECT_EQ(states[1].text, "Please wait...");
    // This entry of ai_state is the request to stop. The click sets it, and it still stands when
    // the run is over.
    EXPECT_EQ(window->ai_state[2], 1);
    EXPECT_EQ(received(), 0) << "c.png was never reached";
    EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join(", ").toStdString();
    expect_idle();
    // The width stays pinned after the run, when the button has its long text back.
    EXPECT_EQ(window->button_calculate_all->minimumWidth(), window->button_calculate_all->maximumWidth());
}

// A run that cannot start (no photo, the photo's folder gone) says why in
// one box and leaves the row idle: a second click is no abort.
TEST_F(mask_cell_ai, a_folder_run_that_cannot_start_says_why_and_leaves_the_row_idle)
{
    const QString trip = file_path("trip");
    struct row
    {
        const char* what;
        std::function<void()> arrange;
        QString text;
    };
    // The order matters: the first row needs a window that has not loaded a photo, and the second
    // one loads one. Assertions inside these functions leave only the function, not the test.
    const std::vector<row> rows = {
        {"no photo", [this] { ASSERT_TRUE(window->le_photo->text().isEmpty()); },
            "There's no photo whose folder could be gone through.\nYou need to load a photo first."},
        {"the photo's folder gone",
            [&] {
                ASSERT_TRUE(QDir().mkpath(trip));
                sarvelle_test::prepare_photo(*window, trip + "/t.png", false);
                load_photo_file(trip + "/t.png");
                ASSERT_EQ(window->le_photo->text(), trip + "/t.png");
                // The folder is removed after the photo was loaded, so the field still names a
                // photo whose folder is gone. That is the state the second message is about.
                ASSERT_TRUE(QDir(trip).removeRecursively());
            },
            "Can't go through a folder that is gone or can't be read:\n\"" + trip +
                "/\"\nDoes it still exist? Is the drive plugged in / reachable?"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        r.arrange();
        // Two clicks, because a first one that left the row in its running state would turn the
        // second into an abort, which shows no box. The driver is made anew for each box.
        for (int click = 0; click < 2; ++click) {
            olv_test::modal_dialog_driver box(olv_test::click_button(QDialogButtonBox::Ok));
            testing::internal::CaptureStdout();
            window->button_calculate_all->click();
            testing::internal::GetCapturedStdout();
            ASSERT_TRUE(box.acted());
            EXPECT_EQ(box.title(), "Calculate All in Folder");
            EXPECT_EQ(box.text(), r.text);
            expect_idle();
        }
        // A second click taken as an abort would have set this entry to 1.
        EXPECT_EQ(window->ai_state[2], 0) << "no abort was asked for";
    }
}

// ---------------------------------------------------------------------------
// Levels editor

TEST_F(mask_cell, a_burst_of_black_moves_recomputes_once_after_the_timer_with_the_manual_point_following)
{
    MainWindow& w = *window;
    olv::black_white_point_optimizer* levels = w.black_white_point_optimizer;
    // Automatic optimisation is switched on first, so that the test can show that moving a point
    // by hand switches it off.
    w.cb_auto_optimize->setChecked(true);
    w.controls_changed = false;
    // No event runs between the five moves. Each one can only start the single-shot timer anew, so
    // it fires once, after the last move and with 0.25 in place.
    for (float v : {0.05f, 0.1f, 0.15f, 0.2f, 0.25f}) {
        levels->set_value_black(v);
    }
    EXPECT_TRUE(passes.empty()) << "nothing before the event loop runs";
    ASSERT_TRUE(wait_until([&] { return !passes.empty() && !w.auto_optimize_timer.isActive(); }));
    // The wait above ends at the first pass. Running the event loop a little longer gives a
    // surplus second pass the chance to show up in the count.
    run_posted_timers();
    EXPECT_EQ(full_passes(), 1);
    EXPECT_EQ(fast_passes(), 0);
    EXPECT_FALSE(w.auto_optimize_timer.isActive());
    EXPECT_TRUE(w.auto_optimize_timer.isSingleShot());
    EXPECT_TRUE(w.controls_changed);
    EXPECT_FALSE(w.cb_auto_optimize->isChecked());
    // The value passes through the position of a knot in the scene, so it is compared with a
    // tolerance. The manual value is a copy of the result and has to match it exactly.
    EXPECT_NEAR(levels->value_black, 0.25f, 1e-5f);
    EXPECT_EQ(levels->value_black_manual, levels->value_black);
    EXPECT_EQ(levels->value_white_manual, levels->value_white);
    EXPECT_FALSE(w.levels_notifier_busy);
}

TEST_F(mask_cell, while_the_guard_is_held_black_and_white_moves_are_dropped)
{
    MainWindow& w = *window;
    olv::black_white_point_optimizer* levels = w.black_white_point_optimizer;
    // The flag is set by hand to act as the window does during its own changes to the editor.
    // Moves made then are not the user's and must not start a recomputation.
    w.levels_notifier_busy = true;
    w.controls_changed = false;
    levels->set_value_black(0.3f);
    levels->set_value_white(0.7f);
    // Lets the event loop run, so that a notice that was only delayed and not dropped would be
    // seen below.
    run_posted_timers();
    EXPECT_FALSE(w.auto_optimize_timer.isActive());
    EXPECT_FALSE(w.controls_changed);
    EXPECT_TRUE(passes.empty());
    // The manual points are still at the ends of the range, 0 and 1, although the editor's own
    // points were moved.
    EXPECT_EQ(levels->value_black_manual, 0.0f);
    EXPECT_EQ(levels->value_white_manual, 1.0f);
}

TEST_F(mask_cell, moving_the_black_point_onto_the_white_one_leaves_them_apart)
{
    MainWindow& w = *window;
    olv::black_white_point_optimizer* levels = w.black_white_point_optimizer;
    levels->set_value_white(0.6f);
    levels->set_value_black(0.6f);
    ASSERT_TRUE(wait_until([&] { return !passes.empty() && !w.auto_optimize_timer.isActive(); }));
    run_posted_timers();
    EXPECT_LT(levels->value_black, levels->value_white);
    // Both points give way by 0.0001 from the place they share: black ends near 0.5999 and white
    // near 0.6001. A gap of zero would leave no range between them to stretch.
    EXPECT_NEAR(levels->value_white - levels->value_black, 2e-4f, 5e-5f);
    EXPECT_NEAR(levels->value_black, 0.6f - 1e-4f, 5e-5f);
    // Both moves were made before the event loop ran, so the timer joins them into one pass.
    EXPECT_EQ(full_passes(), 1);
}

TEST_F(mask_cell, a_right_click_on_the_midrange_knot_resets_it_and_recomputes_at_once)
{
    show_active();
    MainWindow& w = *window;
    olv::black_white_point_optimizer* levels = w.black_white_point_optimizer;
    levels->set_value_midrange(0.3f);
    levels->update_value_midrange_by_value();
    // The set-up may have started passes of its own. They are let through here and removed from
    // the record before the right click is measured.
    run_posted_timers();
    passes.clear();
    w.controls_changed = false;

    // The knot is known in scene coordinates, while a mouse event for a QGraphicsView goes to its
    // viewport. mapFromScene() gives the point in the viewport's coordinates.
    const QPoint at = levels->mapFromScene(levels->midrange_knot->sceneBoundingRect().center());
    QTest::mousePress(levels->viewport(), Qt::RightButton, Qt::NoModifier, at);
    EXPECT_EQ(levels->value_midrange, 0.5f);
    // No event loop has run since the press, so a pass counted here was made inside the click
    // handler and not by the timer.
    EXPECT_EQ(full_passes(), 1);
    EXPECT_TRUE(w.controls_changed);
    EXPECT_TRUE(w.levels_notifier_busy) << "held for a while after the pass";
    QTest::mouseRelease(levels->viewport(), Qt::RightButton, Qt::NoModifier, at);

    // A further right click while the guard is held is dropped.
    levels->set_value_midrange(0.3f);
    // The pass count stays at 1 after this click because the guard from the first one still holds.
    // The wait at the end shows that the guard is let go by the event loop and not kept for good.
    QTest::mousePress(levels->viewport(), Qt::RightButton, Qt::NoModifier, at);
    QTest::mouseRelease(levels->viewport(), Qt::RightButton, Qt::NoModifier, at);
    EXPECT_EQ(full_passes(), 1);
    ASSERT_TRUE(wait_until([&] { return !w.levels_notifier_busy; }));
}

TEST_F(mask_cell, the_timer_runs_the_rotation_correction_only_while_its_box_is_checked)
{
    // A loaded mask with a band whose middle moves 10 columns every 100
    // rows: the estimate finds its lean.
    const int width = 301;
    const int height = 700;
    load_photo(width, height);
    MainWindow& w = *window;
    set_leaning_band_mask(width, height);
    // The unchecked case comes first, while the angle set below is still one that the correction
    // never computed.
    for (bool checked : {false, true}) {
        SCOPED_TRACE(checked);
        w.cb_rotation_correction->setChecked(checked);
        // 12.5 can be stored exactly in a float, so an untouched angle can be compared with
        // EXPECT_EQ. It is also far from the 5.71 degrees expected of a correction.
        w.rotation_correction_angle = 12.5f;
        passes.clear();
        testing::internal::CaptureStdout();
        // The two turns use different values, 0.2 and then 0.1, because setting the value the
        // editor already has would be no move to start the timer with.
        w.black_white_point_optimizer->set_value_black(checked ? 0.1f : 0.2f);
        const bool ran = wait_until([&] { return !passes.empty() && !w.auto_optimize_timer.isActive(); });
        // The text is fetched before the assertion on the wait. If that failed first, the test
        // would end with the capture still open.
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ran);
        EXPECT_EQ(printed.find("rotation_correction: ") != std::string::npos, checked);
        if (checked) {
            // A shift of 10 columns in 100 rows is a slope of 0.1, and its arc tangent is 5.71
            // degrees. The tolerance allows for a band made of whole pixels.
            EXPECT_NEAR(w.rotation_correction_angle, 5.71f, 0.05f);
        } else {
            EXPECT_EQ(w.rotation_correction_angle, 12.5f);
        }
    }
}

// ---------------------------------------------------------------------------
// Marking tools

TEST_F(mask_cell, the_tools_exclude_each_other_and_a_second_click_leaves_none)
{
    show_active();
    MainWindow& w = *window;
    // The Rotation Mode button of the Image Manipulations cell, id 5 of the
    // group.
    olv::button_dark* rotation_mode = w.button_rotation_mode;
    ASSERT_EQ(w.tool_group->button(5), rotation_mode);

    // The ids of the group tell the tools apart: 0 is the black brush, 1 the white one and 2 the
    // eraser. An id of -1 means that no tool is active.
    QTest::mouseClick(w.button_brush_eraser, Qt::LeftButton);
    EXPECT_EQ(w.tool_group->checkedId(), 2);
    QTest::mouseClick(w.button_brush_white, Qt::LeftButton);
    EXPECT_EQ(w.tool_group->checkedId(), 1);
    EXPECT_FALSE(w.button_brush_eraser->isChecked());
    QTest::mouseClick(w.button_brush_white, Qt::LeftButton);
    EXPECT_EQ(w.tool_group->checkedId(), -1);

    // The button of another cell is switched on by the program. The click on a brush must still
    // switch it off, which shows that the exclusion covers the whole group and not the Mask cell
    // alone.
    rotation_mode->setChecked(true);
    QTest::mouseClick(w.button_brush_black, Qt::LeftButton);
    EXPECT_FALSE(rotation_mode->isChecked());
    EXPECT_EQ(w.tool_group->checkedId(), 0);

    // The selected node is a pointer to a pair of coordinates, so a local pair is enough here.
    // Each click below clears the pointer again, and it does not outlive the test.
    std::pair<float, float> node{0.5f, 0.5f};
    for (olv::button_dark* polygon : {w.button_polygon_black, w.button_polygon_white}) {
        // The first click switches the polygon tool on and the second off. The selection is set
        // anew before each, since both directions have to drop it.
        for (bool checks : {true, false}) {
            SCOPED_TRACE(checks);
            w.selected_polygon = 2;
            w.selected_node = &node;
            QTest::mouseClick(polygon, Qt::LeftButton);
            EXPECT_EQ(polygon->isChecked(), checks);
            EXPECT_EQ(w.selected_polygon, -1);
            EXPECT_EQ(w.selected_node, nullptr);
        }
    }
    EXPECT_EQ(w.tool_group->checkedId(), -1);
    EXPECT_TRUE(passes.empty()) << "tool changes only repaint";
}

TEST_F(mask_cell, paste_scales_the_copied_brush_mask_to_another_photo_and_keeps_the_polygons)
{
    MainWindow& w = *window;
    // Before any copy: the polygons go, the brush mask stays.
    load_photo(40, 30);
    // The values differ from column to column, so any change to the mask, a clearing included,
    // shows when the bytes are compared.
    w.image_mask_brush = make_mask(40, 30, [](int x, int) { return static_cast<unsigned char>(x); });
    w.polygons = {mask_polygon{{{0.1f, 0.1f}}, true}};
    const std::vector<unsigned char> brush = sarvelle_test::bytes_of(w.image_mask_brush);
    w.button_paste_markings->click();
    // Nothing was copied yet, so the paste takes over an empty list of polygons, while an empty
    // brush mask is not taken over.
    EXPECT_TRUE(w.polygons.empty());
    EXPECT_EQ(sarvelle_test::bytes_of(w.image_mask_brush), brush);
    EXPECT_TRUE(w.brush_markings_changed);
    EXPECT_EQ(full_passes(), 1);

    load_photo(4000, 3000);
    // The gradient gives neighbouring pixels close values, so scaling can be checked by value. At
    // x = 2000 and y = 1500 it is 125 + 62 = 187. In the far corner the sum is 249 + 124 = 373,
    // which the cast wraps to 117.
    w.image_mask_brush = make_mask(4000, 3000, [](int x, int y) { return static_cast<unsigned char>(x / 16 + y / 24); });
    const std::vector<mask_polygon> shapes = {
        mask_polygon{{{0.1f, 0.2f}, {0.5f, 0.25f}}, false}, mask_polygon{{{0.7f, 0.7f}}, true}};
    w.polygons = shapes;
    w.button_copy_markings->click();
    const mask_image copied = w.image_mask_brush;

    load_photo(2000, 1500);
    // The brush mask and the polygons are emptied, so what is found afterwards can only come from
    // the copy.
    w.image_mask_brush = mask_image();
    w.polygons.clear();
    w.brush_markings_changed = false;
    w.button_paste_markings->click();
    // The size must follow the photo that is open, not the one the copy was made on. These two
    // checks come first because the index used below assumes it.
    ASSERT_EQ(w.image_mask_brush.width, 2000);
    ASSERT_EQ(w.image_mask_brush.height, 1500);
    EXPECT_EQ(sarvelle_test::bytes_of(w.image_mask_brush), sarvelle_test::bytes_of(copied.scaled_bilinear(2000, 1500)));
    // Bilinear, not nearest: the halved gradient keeps its values.
    EXPECT_NEAR(w.image_mask_brush.data[750 * 2000 + 1000], copied.data[1500 * 4000 + 2000], 2);
    // The polygons are compared unchanged. Their points are fractions of the photo, so 0.5 is the
    // middle at either size and nothing has to be scaled.
    ASSERT_EQ(w.polygons.size(), shapes.size());
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        EXPECT_EQ(w.polygons[i].points, shapes[i].points);
        EXPECT_EQ(w.polygons[i].white, shapes[i].white);
    }
    EXPECT_TRUE(w.brush_markings_changed);

    // At the same size the copy comes back as it was.
    w.image_mask_brush = mask_image();
    // Going back to the first size also shows that the paste in between did not replace the copy
    // with its scaled version.
    load_photo(4000, 3000);
    w.button_paste_markings->click();
    EXPECT_EQ(sarvelle_test::bytes_of(w.image_mask_brush), sarvelle_test::bytes_of(copied));
}

TEST_F(mask_cell, clear_leaves_an_unmarked_brush_mask_of_the_photo_or_none_without_a_photo)
{
    MainWindow& w = *window;
    std::pair<float, float> node{0.5f, 0.5f};
    for (bool photo : {true, false}) {
        SCOPED_TRACE(photo);
        if (photo) {
            load_photo(40, 30);
        } else {
            // Without a photo, both the input and its rotated form are empty, so there is no size
            // from which a brush mask could be made.
            w.image_input = sarvelle_test::photo_image();
            w.image_input_rotated = sarvelle_test::photo_image();
        }
        // A mask of 8 by 8 zeros differs from both results, 40 by 30 pixels of 127 and no mask at
        // all, so a button that does nothing fails either way.
        w.image_mask_brush = make_mask(8, 8, [](int, int) { return static_cast<unsigned char>(0); });
        w.polygons = {mask_polygon{{{0.1f, 0.1f}}, true}};
        w.selected_polygon = 0;
        w.selected_node = &node;
        w.brush_markings_changed = false;
        w.controls_changed = false;
        passes.clear();
        QPushButton* clear = nullptr;
        // The clear button is found by its tool tip, so a change of that text has to be made here
        // too.
        for (olv::button_dark* button : w.fold_mask->findChildren<olv::button_dark*>()) {
            if (button->toolTip() == "Clear manual mask markings") {
                clear = button;
            }
        }
        ASSERT_NE(clear, nullptr);
        clear->click();
        if (photo) {
            ASSERT_EQ(w.image_mask_brush.width, 40);
            ASSERT_EQ(w.image_mask_brush.height, 30);
            // 127 stands for "not marked". It lies between the black and the white markings, so a
            // cleared mask is filled with it and not with 0.
            EXPECT_EQ(sarvelle_test::bytes_of(w.image_mask_brush), std::vector<unsigned char>(40 * 30, 127));
        } else {
            EXPECT_EQ(w.image_mask_brush.width, 0);
            EXPECT_EQ(w.image_mask_brush.height, 0);
            EXPECT_EQ(w.image_mask_brush.data, nullptr);
        }
        EXPECT_TRUE(w.polygons.empty());
        EXPECT_EQ(w.selected_polygon, -1);
        EXPECT_EQ(w.selected_node, nullptr);
        EXPECT_TRUE(w.brush_markings_changed);
        EXPECT_TRUE(w.controls_changed);
        EXPECT_EQ(full_passes(), 1);
    }
}

// The button is checked from the start, so this click switches it off. The change runs a full
// pass, unlike a change of the marking tool, which runs none.
TEST_F(mask_cell, highlight_recomputes)
{
    window->button_highlight_markings->click();
    EXPECT_FALSE(window->button_highlight_markings->isChecked());
    EXPECT_EQ(full_passes(), 1);
}

// ---------------------------------------------------------------------------
// Brush smoothness

TEST_F(mask_cell, smoothness_mapping_both_ways)
{
    struct row
    {
        float v;
        const char* text;
    };
    // The lowest position shows "0.0" and the highest "100". Small values are shown with one
    // decimal and large ones as whole numbers.
    for (const row& r : {row{100.0f, "0.0"}, row{750.0f, "4.3"}, row{1500.0f, "30"}, row{2010.0f, "100"}}) {
        SCOPED_TRACE(r.v);
        EXPECT_EQ(sv_mask_cell::smoothness_text(sv_mask_cell::smoothness_from_position(r.v)), r.text);
    }
    // Back from a value to a position, the result need not be whole: 12 lies at about 1122.5.
    // Values outside the range stop at its ends, so 1000 gives 2010 and -5 gives 100.
    EXPECT_NEAR(sv_mask_cell::smoothness_position(12.0), 1122.5, 0.05);
    EXPECT_NEAR(sv_mask_cell::smoothness_position(0.0), 100.4, 0.05);
    EXPECT_EQ(sv_mask_cell::smoothness_position(1000.0), 2010.0);
    EXPECT_EQ(sv_mask_cell::smoothness_position(-5.0), 100.0);
}

TEST_F(mask_cell, the_smoothness_fader_writes_text_and_setting_while_a_typed_value_stores_nothing)
{
    show_active();
    MainWindow& w = *window;
    w.fader_brush_smoothness->set_value(1500.0f, true);
    EXPECT_EQ(w.le_brush_smoothness->text(), "30");
    EXPECT_EQ(stored("brush_smoothness"), QVariant(1500));
    // Moving the fader stores the smoothness but runs no pass. Typing does the reverse: it runs a
    // pass for each number and stores nothing.
    EXPECT_TRUE(passes.empty());

    // The key is removed so that contains() can tell below whether typing wrote it again.
    w.settings.remove("brush_smoothness");
    struct row
    {
        const char* typed;
        int position;
        int passes;
    };
    // Every keystroke that leaves a number moves the fader: "1", then "12".
    for (const row& r : {row{"12", 1122, 2}, row{"0", 100, 1}, row{"abc", 100, 0}}) {
        SCOPED_TRACE(r.typed);
        passes.clear();
        // The rows build on each other. "0" leaves the fader at 100, and "abc" expects the same
        // position with no pass, since neither emptying the field nor a refused letter moves the
        // fader.
        type_into(w.le_brush_smoothness, QString::fromLatin1(r.typed));
        EXPECT_EQ(w.fader_brush_smoothness->value(), r.position);
        EXPECT_EQ(full_passes(), r.passes);
        EXPECT_FALSE(w.settings.contains("brush_smoothness"));
    }
    EXPECT_EQ(w.le_brush_smoothness->text(), "") << "letters are refused by the field";
}

// ---------------------------------------------------------------------------
// Refinement rows

TEST_F(mask_cell, refinement_faders_show_their_integer_by_the_mapping)
{
    MainWindow& w = *window;
    struct row
    {
        olv::fader_medium* fader;
        QLineEdit* field;
        float v;
        const char* text;
        const char* key;
    };
    // The texts fit ten to the power of position / 1000, cut to a whole number: 1000 gives 10, and
    // 1500 gives 31.6, shown as 31. The ends are special, as position 0 shows 0 and not 1, and
    // 3000 stops at 999.
    const row rows[] = {
        {w.fader_stain_remover, w.le_stain_remover, 1500.0f, "31", "stain_remover"},
        {w.fader_stain_remover, w.le_stain_remover, 3000.0f, "999", "stain_remover"},
        {w.fader_stain_remover, w.le_stain_remover, 0.0f, "0", "stain_remover"},
        {w.fader_hole_remover, w.le_hole_remover, 2000.0f, "100", "hole_remover"},
        {w.fader_mask_enlarge, w.le_mask_enlarge, 1000.0f, "10", "mask_enlarge"},
        {w.fader_mask_enlarge, w.le_mask_enlarge, 2000.0f, "100", "mask_enlarge"},
        {w.fader_mask_blur, w.le_mask_blur, 1500.0f, "31", "mask_blur"},
        {w.fader_mask_blur, w.le_mask_blur, 2000.0f, "100", "mask_blur"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.key) + " " + r.text);
        passes.clear();
        w.controls_changed = false;
        r.fader->set_value(r.v, true);
        EXPECT_EQ(r.field->text(), r.text);
        EXPECT_EQ(stored(r.key).toFloat(), r.v);
        EXPECT_EQ(full_passes(), 1);
        EXPECT_EQ(fast_passes(), 0);
        // The blur's settle handler leaves the flag alone.
        EXPECT_EQ(w.controls_changed, r.fader != w.fader_mask_blur);
    }
    // The blur set by its fader is stored as a whole number. The stain size is stored as a float,
    // which can also keep a position between two whole ones, such as that of 455.
    EXPECT_EQ(stored("mask_blur").userType(), QMetaType::Int);
    EXPECT_EQ(stored("stain_remover").userType(), QMetaType::Float);

    // The way back from a value gives 2699 for 500, the first whole position that reads as 500. 0
    // and 1 are positions of their own, and 5000 is first cut to the cap of 100, whose position is
    // 2000.
    EXPECT_EQ(sv_mask_cell::refinement_position(500, 999), 2699.0f);
    EXPECT_EQ(sv_mask_cell::refinement_position(1, 999), 1.0f);
    EXPECT_EQ(sv_mask_cell::refinement_position(0, 999), 0.0f);
    EXPECT_EQ(sv_mask_cell::refinement_position(5000, 100), 2000.0f);
}

TEST_F(mask_cell, typing_in_a_refinement_field_moves_its_fader_and_keeps_the_typed_text)
{
    show_active();
    MainWindow& w = *window;
    struct row
    {
        olv::fader_medium* fader;
        QLineEdit* field;
        const char* typed;
        int position;
        const char* text;
        int passes;
    };
    // The number of passes is the number of edits that change the value. The rows run in order on
    // the same window, so a first digit that equals the value left by the row before adds none.
    const row rows[] = {
        // Every keystroke moves the fader: "5", "50", "500".
        {w.fader_stain_remover, w.le_stain_remover, "500", 2699, "500", 3},
        {w.fader_stain_remover, w.le_stain_remover, "1", 1, "1", 1},
        // "1" stays at 1, "10" and "100" move, the last "0" is refused.
        {w.fader_stain_remover, w.le_stain_remover, "1000", 2000, "100", 2},
        {w.fader_mask_blur, w.le_mask_blur, "50", 1699, "50", 2},
        {w.fader_mask_enlarge, w.le_mask_enlarge, "", 0, "", 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.typed);
        passes.clear();
        type_into(r.field, QString::fromLatin1(r.typed));
        EXPECT_EQ(r.fader->value(), r.position);
        EXPECT_EQ(r.field->text(), r.text);
        EXPECT_EQ(full_passes(), r.passes);
    }

    // Without the focus the fader writes its own text.
    w.le_stain_remover->clearFocus();
    // The fader leaves the text alone while its field has the focus, so this must hold before the
    // next check means anything.
    ASSERT_FALSE(w.le_stain_remover->hasFocus());
    // One position below that of 500 the text is "498" and not "499": no whole position reads as
    // 499, because near this size one step of the fader is more than one unit.
    w.fader_stain_remover->set_value(2698.0f, true);
    EXPECT_EQ(w.le_stain_remover->text(), "498");
}

// Every integer a refinement field takes, typed with the keys, is the value
// its fader keeps: the position in the settings store and in the brush
// settings reads back as the typed value by the fader-to-text rule, and it is
// the smallest whole position that does, or where none does, the smallest
// fraction. A value between two positions of the
// fader (most dust and hole sizes from 455 on) is kept as a fraction of one;
// the settings saved at the close keep it too.
TEST_F(mask_cell, every_value_typed_into_a_refinement_field_reads_back_as_typed)
{
    show_active();
    MainWindow& w = *window;
    namespace bf = sv_brush_file;
    struct row
    {
        QLineEdit* field;
        int cap;
        const char* key;
        int slot;
    };
    const row rows[] = {
        {w.le_stain_remover, 999, "stain_remover", bf::stain_remover},
        {w.le_hole_remover, 999, "hole_remover", bf::hole_remover},
        {w.le_mask_enlarge, 100, "mask_enlarge", bf::mask_enlarge},
        {w.le_mask_blur, 100, "mask_blur", bf::mask_blur},
    };
    // The check goes through the same rule that turns the fader's position into its text, so
    // "reads as" means here what the user would see.
    const auto reads = [](float position, int cap) { return sv_mask_cell::refinement_value(position, cap); };
    for (const row& r : rows) {
        // Counts the values that do not come back as typed. The loop gives up after the sixth,
        // since a broken mapping would otherwise report nearly a thousand numbers for one field.
        int lost = 0;
        for (int n = 0; n <= r.cap; ++n) {
            SCOPED_TRACE(testing::Message() << r.key << " " << n);
            const float position = sv_mask_cell::refinement_position(n, r.cap);
            ASSERT_EQ(reads(position, r.cap), n);
            // The smallest whole position that reads the value; where none
            // does, the smallest fraction.
            const float whole = std::floor(position);
            // On a whole position the one before it must read lower, or it would not be the
            // smallest. Position 0 has nothing before it and is left out.
            if (position == whole && position > 0.0f) {
                ASSERT_LT(reads(position - 1.0f, r.cap), n) << "a smaller position reads the value";
            } else if (position != whole) {
                // nextafter() towards 0 gives the next smaller float, the finest step there is. If
                // that still read as n, the fraction would not be the smallest. The line after it
                // shows that the next whole position reads as something else, so a fraction was
                // really needed.
                ASSERT_LT(reads(std::nextafter(position, 0.0f), r.cap), n) << "a smaller position reads the value";
                ASSERT_NE(reads(whole + 1.0f, r.cap), n) << "a whole position reads the value";
            }
            type_into(r.field, QString::number(n));
            ASSERT_EQ(r.field->text(), QString::number(n));
            const int stored_value = reads(stored(r.key).toFloat(), r.cap);
            // The brush settings are built from the window's present state, not from the store, so
            // the two can disagree. Both are read back through the same rule and compared with the
            // typed number.
            const olv::packet packet = w.make_brush_settings(false);
            const int written = reads(packet.float_values.at(static_cast<std::size_t>(r.slot)), r.cap);
            EXPECT_EQ(stored_value, n) << "the settings store";
            EXPECT_EQ(written, n) << "the brush settings";
            lost += stored_value != n || written != n;
            if (lost > 5) {
                FAIL() << "more values lost";
            }
        }
    }

    // What is kept beside the field's text: a fader moved by hand keeps its
    // position (602 reads 3, as 478 does), a fader moved without its handler
    // its own value, a value between two positions its fraction.
    EXPECT_EQ(sv_mask_cell::kept_refinement_position(602.0f, QStringLiteral("3"), 100), 602.0f);
    EXPECT_EQ(sv_mask_cell::kept_refinement_position(12.0f, QStringLiteral("0"), 999), 12.0f);
    EXPECT_EQ(sv_mask_cell::kept_refinement_position(12.0f, QString(), 999), 12.0f);
    const float between = sv_mask_cell::refinement_position(455, 999);
    ASSERT_NE(between, std::floor(between));
    // The fader can show only the whole part, which by itself reads as 454. The text "455" beside
    // it brings the fraction back.
    EXPECT_EQ(sv_mask_cell::kept_refinement_position(std::floor(between), QStringLiteral("455"), 999), between);

    // The close's settings save keeps a typed dust size between two
    // positions of its fader, and a typed enlargement.
    type_into(w.le_stain_remover, QStringLiteral("998"));
    type_into(w.le_mask_enlarge, QStringLiteral("4"));
    w.le_mask_enlarge->clearFocus();
    // The save reads the controls again and writes the same keys that typing wrote. It must not
    // replace a fraction with the fader's whole position.
    w.save_settings_keys();
    EXPECT_EQ(reads(stored("stain_remover").toFloat(), 999), 998);
    EXPECT_EQ(reads(stored("mask_enlarge").toFloat(), 100), 4);
}

// A typed value whose fader position has the same whole part as the one
// before (455 and 454 share one, as do 454 and 455 again) leaves the fader
// where it stands, in a single edit of the field (the last digit replaced):
// the value is recomputed and stored all the same.
TEST_F(mask_cell, a_value_typed_over_one_on_the_same_fader_position_is_computed_and_stored)
{
    show_active();
    MainWindow& w = *window;
    QLineEdit* field = w.le_stain_remover;
    const float between = sv_mask_cell::refinement_position(455, 999);
    // The rest of the test depends on this: 455 lies a fraction above the whole position that
    // reads as 454, so the fader stands in the same place for both.
    ASSERT_EQ(std::floor(between), sv_mask_cell::refinement_position(454, 999)) << "455 and 454 share a position";
    type_into(field, QStringLiteral("455"));
    ASSERT_EQ(sv_mask_cell::refinement_value(stored("stain_remover").toFloat(), 999), 455);
    // The field goes from 455 to 454, back to 455 and to 454 again, so the step is tried in both
    // directions.
    for (const char* digit : {"4", "5", "4"}) {
        SCOPED_TRACE(digit);
        const int position_before = w.fader_stain_remover->value();
        passes.clear();
        // End and then Shift with Left select the last digit, and the typed one replaces it in one
        // edit. Deleting it first would leave "45" for a moment, which moves the fader and hides
        // the case.
        QTest::keyClick(field, Qt::Key_End);
        QTest::keyClick(field, Qt::Key_Left, Qt::ShiftModifier);
        QTest::keyClicks(field, QString::fromLatin1(digit));
        const int n = QStringLiteral("45").append(QLatin1String(digit)).toInt();
        ASSERT_EQ(field->text(), QString::number(n));
        // The fader sends no change when its position stays the same, so the pass and the stored
        // value have to come from the edit of the field.
        EXPECT_EQ(w.fader_stain_remover->value(), position_before) << "the fader moved";
        EXPECT_EQ(full_passes(), 1) << "the typed value was not computed";
        EXPECT_EQ(sv_mask_cell::refinement_value(stored("stain_remover").toFloat(), 999), n) << "the settings store";
        const olv::packet packet = w.make_brush_settings(false);
        EXPECT_EQ(sv_mask_cell::refinement_value(
                      packet.float_values.at(static_cast<std::size_t>(sv_brush_file::stain_remover)), 999),
            n)
            << "the brush settings";
    }
}

// A refinement field left with a text over its cap ("150" in Mask blur or
// Mask enlarge) or emptied (Ctrl+A, BackSpace) holds the value its fader,
// the compute pass, the settings store and the photo's brush file keep: the
// cap, or the value it held before (a dust or hole size of 455, between two
// fader positions, kept with its fraction). Its text becomes that value when
// Return is pressed, Tab moves on or a click lands on the view; while the
// text stands as typed, the pass, the stored values and a brush file written
// then have that value already (the removers emptied still search). Leaving
// runs no pass of its own. The dust and hole fields take no fourth digit, so
// no text goes over their cap.
TEST_F(mask_cell, a_refinement_field_left_over_its_cap_or_emptied_agrees_with_its_pass_and_its_files)
{
    show_active();
    MainWindow& w = *window;
    namespace bf = sv_brush_file;
    // A photo with a brush file beside it. Its combined mask: a subject block
    // that enlargements of 100 and 150 shrink to different sizes (the second
    // to nothing), a 2-pixel hole in it and a 3-pixel speck outside.
    const int width = 400;
    const int height = 300;
    const QString photo = file_path(QStringLiteral("refined.png"));
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(width, height), photo, FIF_PNG));
    load_photo_file(photo);
    // The brush file is found by the path of the open photo, so the photo has to be loaded from
    // the file written above and not only be in memory.
    ASSERT_EQ(w.photo_file.path, photo);
    // In this mask 0 is the subject and 255 the background. The hole and the speck are 2 and 3
    // pixels large, far below the 455 that the removers hold later, so either remover has
    // something to change.
    w.image_mask_ai = make_mask(width, height, [](int x, int y) {
        const bool subject = x >= 10 && x < 390 && y >= 10 && y < 290;
        const bool hole = y == 100 && (x == 100 || x == 101);
        const bool speck = y == 3 && x >= 200 && x < 203;
        return static_cast<unsigned char>((subject && !hole) || speck ? 0 : 255);
    });
    // The AI mask was replaced directly, so the combined mask that the passes work on has to be
    // made again from it.
    w.update_image_mask_combined_rotated();
    ASSERT_NE(w.image_mask_brush.data, nullptr) << "the stain search needs the markings";

    // The working mask of a full pass, as Ctrl+S computes it.
    const auto pass_mask = [&] {
        // Every call runs a pass that the observer records as well, so a test step that counts
        // passes has to clear the record after using this.
        w.update_images(nullptr, false);
        return sarvelle_test::bytes_of(w.image_mask_optimized);
    };
    // The assertion leaves only the lambda. The callers wrap it in ASSERT_NO_FATAL_FAILURE to end
    // the test if a value was not taken.
    const auto type_and_return = [&](QLineEdit* field, const QString& text) {
        type_into(field, text);
        QTest::keyClick(field, Qt::Key_Return);
        ASSERT_EQ(field->text(), text);
    };
    // The value the brush file written now holds for the slot.
    const auto in_brush_file = [&](int slot, int cap) {
        {
            const olv_test::quiet_stdout quiet;
            // The file is written and then read again from disk, so the check covers what a later
            // opening of the photo would find. The block ends the silence before the reading
            // starts.
            w.save_brush(false, QString(), true);
        }
        olv::packet packet;
        if (!bf::packet_in_tags(olv::exiftool::read_tags(bf::path_for(photo)), packet)) {
            // An ASSERT cannot be used in a lambda that returns a value. The failure is recorded,
            // and -1, which no field can hold, makes the comparison fail too.
            ADD_FAILURE() << "the brush file holds no settings";
            return -1;
        }
        return sv_mask_cell::refinement_value(
            bf::from_packet(packet).values.float_values[static_cast<std::size_t>(slot)], cap);
    };

    enum class leave { return_key, tab_key, click_on_view };
    struct row
    {
        olv::fader_medium* fader;
        QLineEdit* field;
        int cap;
        const char* key;
        int slot;
        const char* typed; // null: emptied
        leave how;
    };
    const auto name_of = [](leave how) {
        return how == leave::return_key ? "Return" : how == leave::tab_key ? "Tab" : "a click on the view";
    };
    std::vector<row> rows;
    const struct
    {
        olv::fader_medium* fader;
        QLineEdit* field;
        int cap;
        const char* key;
        int slot;
    } fields[] = {
        {w.fader_mask_blur, w.le_mask_blur, 100, "mask_blur", bf::mask_blur},
        {w.fader_mask_enlarge, w.le_mask_enlarge, 100, "mask_enlarge", bf::mask_enlarge},
        {w.fader_stain_remover, w.le_stain_remover, 999, "stain_remover", bf::stain_remover},
        {w.fader_hole_remover, w.le_hole_remover, 999, "hole_remover", bf::hole_remover},
    };
    for (const auto& f : fields) {
        // The fields with the cap 999 refuse a fourth digit and so cannot be taken over their cap.
        // They get the emptied rows only, which makes 14 rows in all: five each for blur and
        // enlarge, two for each remover.
        if (f.cap < 999) {
            for (const leave how : {leave::return_key, leave::tab_key, leave::click_on_view}) {
                rows.push_back({f.fader, f.field, f.cap, f.key, f.slot, "150", how});
            }
        }
        for (const leave how : {leave::return_key, leave::tab_key}) {
            rows.push_back({f.fader, f.field, f.cap, f.key, f.slot, nullptr, how});
        }
    }

    // The rows of one field stand together, so its two masks are computed once and used for all of
    // them. Mixed rows would still work but compute the masks again at each change of field.
    QLineEdit* last_field = nullptr;
    std::vector<unsigned char> with_held;
    std::vector<unsigned char> with_cap;
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.key << (r.typed != nullptr ? " typed as " : " emptied")
                                        << (r.typed != nullptr ? r.typed : "") << ", then " << name_of(r.how));
        // The value held before: a dust or hole size between two positions
        // of its fader.
        const int held = r.cap == 100 ? 10 : 455;
        // The masks of the value held and of the cap, typed each in full,
        // with every other field at 0; they differ from that of 0 and, where
        // a text can go over the cap, from each other.
        if (r.field != last_field) {
            if (last_field != nullptr) {
                // The field used before is set back to 0, so that the masks show the effect of the
                // next field alone.
                ASSERT_NO_FATAL_FAILURE(type_and_return(last_field, QStringLiteral("0")));
            }
            last_field = r.field;
            const std::vector<unsigned char> with_zero = pass_mask();
            ASSERT_NO_FATAL_FAILURE(type_and_return(r.field, QString::number(r.cap)));
            with_cap = pass_mask();
            ASSERT_NO_FATAL_FAILURE(type_and_return(r.field, QString::number(held)));
            with_held = pass_mask();
            // If the value had no effect on the mask, the comparisons further down would hold
            // whatever the field kept. The removers are not compared at their cap, since both
            // sizes exceed the hole and the speck.
            ASSERT_FALSE(with_held == with_zero) << "the pass does not show the value";
            if (r.cap == 100) {
                ASSERT_FALSE(with_held == with_cap) << "the pass does not show the value";
            }
        }
        // Each row starts again from the value held, because the row before may have left the
        // field at its cap.
        ASSERT_NO_FATAL_FAILURE(type_and_return(r.field, QString::number(held)));
        const int expected = r.typed != nullptr ? r.cap : held;
        const std::vector<unsigned char>& expected_mask = r.typed != nullptr ? with_cap : with_held;
        // The fader (on the whole position of the value's, which may be a
        // fraction), a full pass, the settings store as the handlers and as
        // the close's save leave it, and the brush file written now.
        const auto agree = [&](const char* when) {
            SCOPED_TRACE(when);
            EXPECT_EQ(r.fader->value(), static_cast<int>(sv_mask_cell::refinement_position(expected, r.cap)))
                << "the fader";
            EXPECT_TRUE(pass_mask() == expected_mask) << "the pass";
            EXPECT_EQ(sv_mask_cell::refinement_value(stored(r.key).toFloat(), r.cap), expected)
                << "the settings store";
            // The check is made again after the save, because the save writes the keys from the
            // controls and could spoil a value that the handlers had stored correctly.
            w.save_settings_keys();
            EXPECT_EQ(sv_mask_cell::refinement_value(stored(r.key).toFloat(), r.cap), expected)
                << "the settings store after the close's save";
            EXPECT_EQ(in_brush_file(r.slot, r.cap), expected) << "the brush file";
        };

        if (r.typed != nullptr) {
            type_into(r.field, QString::fromLatin1(r.typed));
            ASSERT_EQ(r.field->text(), QString::fromLatin1(r.typed)) << "the field keeps the text while it is typed";
        } else {
            r.field->setFocus();
            QTest::keyClick(r.field, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(r.field, Qt::Key_Backspace);
            ASSERT_EQ(r.field->text(), QString());
        }
        // This comes before agree(), which runs a pass of its own. Only here does the mask still
        // come from the pass that the typing itself started.
        EXPECT_TRUE(sarvelle_test::bytes_of(w.image_mask_optimized) == expected_mask)
            << "the last pass computed with another value";
        agree("while the text stands as typed");
        // The field must still have the focus. Had it been left already, the step below would not
        // be what turns the text into its value.
        ASSERT_TRUE(r.field->hasFocus());

        // The checks above ran passes of their own, which must not be counted as made by leaving
        // the field.
        passes.clear();
        switch (r.how) {
        case leave::return_key:
            QTest::keyClick(r.field, Qt::Key_Return);
            break;
        case leave::tab_key:
            QTest::keyClick(r.field, Qt::Key_Tab);
            break;
        case leave::click_on_view:
            QTest::mouseClick(w.graphics_view->viewport(), Qt::LeftButton, Qt::NoModifier,
                w.graphics_view->viewport()->rect().center());
            break;
        }
        // Return finishes the edit but keeps the focus in the field, so only the other two ways
        // are expected to move it away.
        if (r.how != leave::return_key) {
            ASSERT_FALSE(r.field->hasFocus());
        }
        // The count is taken for Return and Tab only. A click on the view is also an action on the
        // view itself, so its passes are not held against the field.
        if (r.how != leave::click_on_view) {
            EXPECT_EQ(full_passes() + fast_passes(), 0) << "the value did not change";
        }
        EXPECT_EQ(r.field->text(), QString::number(expected)) << "the field";
        agree("after the field was left");
    }
}

TEST_F(mask_cell, a_blur_drag_recomputes_fast_while_moving_and_once_in_full_after_the_release)
{
    show_active();
    MainWindow& w = *window;
    olv::fader_medium* blur = w.fader_mask_blur;
    // The style must let the middle button set the position directly, or the press would not take
    // hold of the handle and no drag would follow.
    ASSERT_EQ(QApplication::style()->styleHint(QStyle::SH_Slider_AbsoluteSetButtons) & Qt::MiddleButton,
        Qt::MiddleButton)
        << "the drag is made with the button that grabs the handle where it presses";
    const int y = blur->height() / 2;
    // The width is cut into sixths. The press is at the first, and the moves go to the second,
    // third, fourth and fifth, so there are four moves and four fast passes are expected.
    const int step = blur->width() / 6;
    QTest::mousePress(blur, Qt::MiddleButton, Qt::NoModifier, QPoint(step, y));
    ASSERT_TRUE(blur->isSliderDown());
    // The press itself moves the handle and may run a pass, so the record starts only after it.
    passes.clear();
    for (int x = 2 * step; x <= 5 * step; x += step) {
        // The event is made by hand so that it names the middle button as held during the move.
        QMouseEvent move(QEvent::MouseMove, QPointF(x, y), Qt::NoButton, Qt::MiddleButton, Qt::NoModifier);
        QApplication::sendEvent(blur, &move);
    }
    const int last = blur->value();
    // A fader that did not follow the mouse would stay at 0, and the comparisons with the stored
    // value would then say little.
    EXPECT_GT(last, 0);
    EXPECT_EQ(full_passes(), 0);
    EXPECT_EQ(fast_passes(), 4);
    EXPECT_EQ(stored("mask_blur"), QVariant(last));
    QTest::mouseRelease(blur, Qt::MiddleButton, Qt::NoModifier, QPoint(5 * step, y));
    EXPECT_FALSE(blur->isSliderDown());
    // The release adds the one full pass and no further fast one. The position is the same as at
    // the last move, so the stored value does not change either.
    EXPECT_EQ(full_passes(), 1);
    EXPECT_EQ(fast_passes(), 4);
    EXPECT_EQ(stored("mask_blur"), QVariant(last));
    EXPECT_EQ(w.le_mask_blur->text(), sv_mask_cell::refinement_text(static_cast<float>(last), 100));
}

TEST_F(mask_cell, in_recomputes_without_a_key_and_the_stain_button_stores_its_state)
{
    MainWindow& w = *window;
    w.controls_changed = false;
    w.cb_mask_blur_alt->click();
    EXPECT_TRUE(w.controls_changed);
    EXPECT_EQ(full_passes(), 1);
    // This box counts as a changed control and runs a pass, but its state is not written to the
    // settings when it is clicked.
    EXPECT_FALSE(w.settings.contains("mask_blur_alt"));

    // Off at the first start ("b_show_stain_remover" defaults to false).
    w.button_show_stain_remover->click();
    EXPECT_EQ(stored("b_show_stain_remover"), QVariant(true));
    // The passes are not cleared after the box above, so this is one for the box and one for the
    // button.
    EXPECT_EQ(full_passes(), 2);
    w.button_show_stain_remover->click();
    EXPECT_EQ(stored("b_show_stain_remover"), QVariant(false));
}

} // namespace
