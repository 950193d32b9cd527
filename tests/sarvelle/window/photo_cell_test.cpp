// The Photo cell: its controls where the side panel shows them, their first
// states from the settings and the remote mode, the published worker-thread
// count, opening a photo through the file dialog, stepping with the pass
// suspended (also when the step throws), the three switches, and the
// placement and lookup-table controls the cell connects.

#include "support/photo_cell.h"
#include "support/workflow_fixture.h"
#include "workflow/support/run_support.h"
#include "workflow/support/saved_files.h"
#include "../../support/processors.h"

#include "../../support/modal_dialog.h"
#include "../../support/test_image_files.h"

#include "olv/core/global_storage.h"
#include "olv/image/image_load.h"
#include "olv/widgets/panel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <climits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using sarvelle_test::ensure_photo_cell;

// The cell's button with this tool tip (the open buttons are no members).
olv::button_dark* button_with_tip(MainWindow& w, const QString& tip)
{
    // The search covers nested children too and returns the first match. Unlike a failed
    // expectation, a miss is silent and gives null, so each test asserts on the pointer before
    // using it.
    for (olv::button_dark* button : w.fold_photo->findChildren<olv::button_dark*>()) {
        if (button->toolTip() == tip) {
            return button;
        }
    }
    return nullptr;
}

// Both tool tips serve twice, as the key to find a button that has no member and as the expected
// text. A wording changed in the cell therefore shows up as a null button.
const QString open_photo_tip = "Load a photo. This is the photo taken with a regular lighting setup.";
const QString open_lut_tip = "Load a lookup table with will be applied to the foreground image";

// Where a widget sits in a grid: row, column, row span, column span; all -1
// when the grid does not hold it directly.
struct grid_place
{
    int row = -1;
    int column = -1;
    int rows = -1;
    int columns = -1;
    bool operator==(const grid_place& o) const
    {
        return row == o.row && column == o.column && rows == o.rows && columns == o.columns;
    }
};

// Lets GoogleTest print a mismatch in readable form, for example "1,5 (1x4)" for row 1, column 5,
// one row high and four columns wide.
std::ostream& operator<<(std::ostream& out, const grid_place& p)
{
    return out << p.row << "," << p.column << " (" << p.rows << "x" << p.columns << ")";
}

// Compares item pointers and asks the grid for the position of the match. A null item matches
// nothing, so the result keeps its four -1 values and differs from every expected place.
grid_place place_of(QGridLayout* grid, QLayoutItem* item)
{
    grid_place p;
    for (int i = 0; i < grid->count(); ++i) {
        if (grid->itemAt(i) == item) {
            grid->getItemPosition(i, &p.row, &p.column, &p.rows, &p.columns);
        }
    }
    return p;
}

// The layout item holding the widget directly in the layout, or null.
QLayoutItem* item_of(QLayout* layout, QWidget* widget)
{
    // indexOf looks at the layout's own items only, so a widget inside a nested layout gives -1
    // and thus null here.
    const int index = layout->indexOf(widget);
    return index >= 0 ? layout->itemAt(index) : nullptr;
}

// The sub-layout of the grid that holds the widget directly.
QLayout* sub_layout_holding(QGridLayout* grid, QWidget* widget)
{
    // Goes exactly one level down: a widget held by the grid itself, or by a layout nested deeper,
    // is not found. Items that are widgets or spacers have no layout and are passed over.
    for (int i = 0; i < grid->count(); ++i) {
        if (QLayout* inner = grid->itemAt(i)->layout()) {
            if (inner->indexOf(widget) >= 0) {
                return inner;
            }
        }
    }
    return nullptr;
}

// Gives null when the content area has no layout or one that is not a grid, so the caller asserts
// on it first.
QGridLayout* cell_grid(MainWindow& w)
{
    return qobject_cast<QGridLayout*>(w.fold_photo->content_area()->layout());
}

// The workflow fixture with the Photo cell built, a photo folder and an
// output folder, and a stand-in for the Navigator's Fit button whose clicks
// the tests count.
class photo_cell : public sarvelle_test::save_folders_fixture
{
protected:
    photo_cell()
    {
        ensure_photo_cell(*window);
        if (window->button_zoom_fit == nullptr) {
            // The window is the parent, so Qt deletes the button together with it.
            window->button_zoom_fit = new QPushButton(window.get());
        }
        // The remembered size is static and outlives each window. Without the reset, a photo of
        // the same size opened in an earlier test would keep the first open of this one from
        // clicking Fit.
        MainWindow::remembered_photo_size = QSize();
    }
    ~photo_cell() override
    {
        // The observer writes into passes, which is destroyed before the window in the base
        // fixture, so it is taken off first.
        window->update_images_observer = nullptr;
        MainWindow::remembered_photo_size = QSize();
        // Erasing returns the process-wide flag to the state of never having been set, so the next
        // test does not inherit a remote mode.
        olv::global_bool::erase("in_remote_mode");
    }

    // The name is joined to the folder directly, which relies on photos ending in a slash. A
    // failed write is recorded, yet the path is still returned.
    QString write_photo(const QString& name, int w, int h)
    {
        const QString path = photos + name;
        EXPECT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(w, h), path, FIF_PNG)) << path.toStdString();
        return path;
    }

    // Records every pass without a block and whether it came while the pass
    // was suspended.
    void observe_passes()
    {
        // Each call starts a fresh record, so a test can call this again between two steps and
        // count them separately.
        passes.clear();
        window->update_images_observer = [this](const MainWindow::update_images_parameters* block, bool) {
            // A pass with a block is left out; only passes without one count.
            if (block == nullptr) {
                passes.push_back(window->updates_suspended);
            }
        };
    }
    // Counts the passes that came while updates were not suspended: for the record true, true,
    // false the result is 1, although passes holds three entries.
    int passes_run() const
    {
        int count = 0;
        for (bool suspended : passes) {
            count += suspended ? 0 : 1;
        }
        return count;
    }

    // One entry for each recorded pass in the order they came, true when it arrived during a
    // suspension.
    std::vector<bool> passes;
};

// ---- The controls

TEST_F(photo_cell, controls_sit_in_the_grid_with_their_texts_and_tool_tips)
{
    MainWindow& w = *window;
    QGridLayout* grid = cell_grid(w);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->contentsMargins(), QMargins(10, 0, 15, 10));
    EXPECT_EQ(grid->horizontalSpacing(), 4);
    EXPECT_EQ(grid->verticalSpacing(), 4);
    // Column 1 holds the photo's path field, which takes up the spare width.
    EXPECT_EQ(grid->columnStretch(1), 1);
    EXPECT_EQ(grid->rowStretch(4), 1);
    // Column 4 holds no control: it is the gap between the step buttons in columns 2 and 3 and the
    // arrows from column 5 on.
    EXPECT_EQ(grid->columnMinimumWidth(4), 10);
    // Column 9 holds the dials, and 47 is also the maximum width of their text fields checked
    // further down.
    EXPECT_EQ(grid->columnMinimumWidth(9), 47);

    // The section in a normal (not topless) panel of 400 px.
    auto* frame = dynamic_cast<olv::panel*>(w.fold_photo->parentWidget() != nullptr
            ? w.fold_photo->parentWidget()->parentWidget()
            : nullptr);
    // The panel is looked for two levels above the section. A missing parent or one of another
    // type ends here as null.
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->minimumWidth(), 400);
    EXPECT_EQ(frame->maximumWidth(), 400);
    EXPECT_NE(frame->findChild<QWidget*>("olv--panel"), nullptr);
    EXPECT_FALSE(w.fold_photo->is_folded());

    const QString shift_tip = "Shift foreground image relative to the background image";
    struct row
    {
        const char* name;
        QWidget* widget;
        grid_place place;
        QString tip;
        QSize size; // fixed size, or empty when free
    };
    const std::vector<row> rows = {
        {"open photo", button_with_tip(w, open_photo_tip), {0, 0, 1, 1}, open_photo_tip, {23, 22}},
        {"le_photo", w.le_photo, {0, 1, 1, 1}, "", {}},
        {"previous", w.button_photo_previous, {0, 2, 1, 1}, "Load previous photo (alphabetically)", {23, 22}},
        {"next", w.button_photo_next, {0, 3, 1, 1}, "Load next photo (alphabetically)", {23, 22}},
        {"up", w.button_offset_up, {0, 5, 1, 1}, shift_tip, {23, 22}},
        {"down", w.button_offset_down, {0, 6, 1, 1}, shift_tip, {23, 22}},
        {"left", w.button_offset_left, {0, 7, 1, 1}, shift_tip, {23, 22}},
        {"right", w.button_offset_right, {0, 8, 1, 1}, shift_tip, {23, 22}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_NE(r.widget, nullptr);
        // item_of finds only widgets the grid holds directly, so a control moved into a sub-layout
        // would fail with -1 values even if it looked the same on screen.
        EXPECT_EQ(place_of(grid, item_of(grid, r.widget)), r.place);
        EXPECT_EQ(r.widget->toolTip(), r.tip);
        // A row with {} for its size has an invalid QSize, which counts as empty, so free widgets
        // skip this check. Equal minimum and maximum sizes are what makes the others fixed.
        if (!r.size.isEmpty()) {
            EXPECT_EQ(r.widget->minimumSize(), r.size);
            EXPECT_EQ(r.widget->maximumSize(), r.size);
        }
    }
    EXPECT_TRUE(w.le_photo->isReadOnly());
    EXPECT_EQ(w.le_photo->maximumHeight(), 20);
    EXPECT_TRUE(w.le_photo->text().isEmpty());

    // The offsets under the arrows, the fit button between them.
    QLayout* offsets = sub_layout_holding(grid, w.button_fit_photo);
    ASSERT_NE(offsets, nullptr);
    // The parentheses around the braces are needed: the preprocessor would otherwise split the
    // macro's arguments at the commas. The place is row 1, columns 5 to 8, right below the four
    // arrows.
    EXPECT_EQ(place_of(grid, offsets), (grid_place{1, 5, 1, 4}));
    // The vertical offset comes first because it belongs under the up and down arrows, and the
    // horizontal one last, under left and right.
    EXPECT_EQ(offsets->indexOf(w.label_offset_y), 0);
    EXPECT_EQ(offsets->indexOf(w.button_fit_photo), 1);
    EXPECT_EQ(offsets->indexOf(w.label_offset_x), 2);
    EXPECT_EQ(offsets->spacing(), 0);
    EXPECT_EQ(w.label_offset_x->text(), "0");
    EXPECT_EQ(w.label_offset_y->text(), "0");
    EXPECT_EQ(w.button_fit_photo->maximumSize(), QSize(17, 17));
    EXPECT_EQ(w.button_fit_photo->toolTip(), "Fit the foreground image into the background image");

    // The switches in one row across the cell.
    QLayout* switches = sub_layout_holding(grid, w.cb_detect_newcomer);
    ASSERT_NE(switches, nullptr);
    // Nine columns from 0 reach up to column 8, which leaves column 9 to the dials.
    EXPECT_EQ(place_of(grid, switches), (grid_place{2, 0, 1, 9}));
    EXPECT_EQ(switches->indexOf(w.cb_auto_save), 1);
    EXPECT_EQ(switches->spacing(), 8);
    EXPECT_EQ(w.cb_detect_newcomer->text(), "Detect Newcomer");
    EXPECT_EQ(w.cb_detect_newcomer->toolTip(),
        "Automatically open new images when they appear in the folder of the currently loaded photo.\nAll current "
        "settings will be transferred to the new photo.");
    EXPECT_EQ(w.cb_auto_save->text(), "Auto Save");
    EXPECT_EQ(w.cb_auto_save->toolTip(), "Automatically save the composite image before loading a new photo");

    // The inner grid: Ignore orientation above the LUT row.
    auto* inner = qobject_cast<QGridLayout*>(sub_layout_holding(grid, w.le_lut));
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(place_of(grid, inner), (grid_place{3, 0, 1, 9}));
    // These places count within the inner grid, not the cell's grid. The checkbox spans columns 0
    // to 4, the full width of the LUT row below it.
    const std::vector<row> inner_rows = {
        {"ignore orientation", w.cb_ignore_orientation, {0, 0, 1, 5},
            "Ignore orientation the photo was taken with when loading it.", {}},
        {"open LUT", button_with_tip(w, open_lut_tip), {1, 1, 1, 1}, open_lut_tip, {23, 22}},
        {"le_lut", w.le_lut, {1, 2, 1, 1}, "", {}},
        {"remove LUT", w.button_lut_remove, {1, 3, 1, 1}, "Remove loaded lookup table", {23, 22}},
        {"eye", w.button_lut_enabled, {1, 4, 1, 1}, "Enable/Disable loaded lookup table", {23, 22}},
    };
    for (const row& r : inner_rows) {
        SCOPED_TRACE(r.name);
        ASSERT_NE(r.widget, nullptr);
        EXPECT_EQ(place_of(inner, item_of(inner, r.widget)), r.place);
        EXPECT_EQ(r.widget->toolTip(), r.tip);
        if (!r.size.isEmpty()) {
            EXPECT_EQ(r.widget->maximumSize(), r.size);
        }
    }
    // The label is no member of the window, so it is taken by its position in front of the open
    // button.
    auto* lut_label = qobject_cast<QLabel*>(inner->itemAtPosition(1, 0)->widget());
    ASSERT_NE(lut_label, nullptr);
    EXPECT_EQ(lut_label->text(), "LUT:");
    EXPECT_EQ(w.cb_ignore_orientation->text(), "Ignore orientation");
    EXPECT_TRUE(w.le_lut->isReadOnly());
    EXPECT_EQ(w.le_lut->maximumHeight(), 20);
    EXPECT_TRUE(w.button_lut_enabled->isCheckable());

    // The dial columns: the scale beside the first three rows, the LUT
    // intensity beside the fourth.
    struct dial_row
    {
        const char* name;
        olv_dial* dial;
        olv_dial_text* field;
        grid_place place;
        QString tip;
        int slider_min;
        int slider_max;
        float value_min;
        float value_max;
    };
    // The slider counts in thousandths of the value. The scale slider thus runs from 1 % to 1000
    // %, while the dial accepts values from 0.1 to 10000. For the LUT both ranges agree: 0 to
    // 100000 is 0 to 100 %.
    const std::vector<dial_row> dials = {
        {"scale", w.dial_scale, w.dial_scale_text, {0, 9, 3, 1},
            "Scale foreground image relative to the background image", 1000, 1000000, 0.1f, 10000.0f},
        {"LUT", w.dial_lut, w.dial_lut_text, {3, 9, 1, 1}, "Adjust lookup table intensity", 0, 100000, 0.0f,
            100.0f},
    };
    for (const dial_row& d : dials) {
        SCOPED_TRACE(d.name);
        ASSERT_NE(d.dial, nullptr);
        ASSERT_NE(d.field, nullptr);
        QLayout* column = sub_layout_holding(grid, d.dial);
        ASSERT_NE(column, nullptr);
        EXPECT_EQ(place_of(grid, column), d.place);
        EXPECT_EQ(column->indexOf(d.field), 1);
        EXPECT_EQ(d.dial->toolTip(), d.tip);
        EXPECT_EQ(d.dial->maximumSize(), QSize(39, 41));
        EXPECT_EQ(d.field->maximumWidth(), 47);
        EXPECT_EQ(d.field->alignment(), Qt::AlignCenter);
        EXPECT_EQ(d.dial->minimum(), d.slider_min);
        EXPECT_EQ(d.dial->maximum(), d.slider_max);
        EXPECT_FLOAT_EQ(d.dial->value_min, d.value_min);
        EXPECT_FLOAT_EQ(d.dial->value_max, d.value_max);
        // Built at 100 %; the restore of the control values may have moved
        // the dial since, and the field shows where it stands.
        EXPECT_FLOAT_EQ(d.dial->value_default, 100.0f);
        // Dial and field point at each other, so a turn can update the text and typed text can
        // reach the dial. Both directions have to be set.
        EXPECT_EQ(d.dial->line_edit, d.field);
        EXPECT_EQ(d.field->dial, d.dial);
        EXPECT_EQ(d.field->format, "%1%");
        EXPECT_EQ(d.field->text(), d.dial->formatted(d.dial->value_float));
        EXPECT_TRUE(static_cast<bool>(d.dial->callback_changed));
        EXPECT_TRUE(static_cast<bool>(d.dial->callback_paint));
    }

    // The column titles in the header, hidden until shown.
    QHBoxLayout* header = w.fold_photo->get_fold_row_layout();
    const int shift_at = header->indexOf(w.label_shift);
    // The header may hold other items before the titles, so the scale title and the spacer are
    // checked relative to the shift title.
    ASSERT_GE(shift_at, 0);
    EXPECT_EQ(header->indexOf(w.label_scale), shift_at + 1);
    ASSERT_NE(header->itemAt(shift_at + 2), nullptr);
    ASSERT_NE(header->itemAt(shift_at + 2)->spacerItem(), nullptr);
    EXPECT_EQ(header->itemAt(shift_at + 2)->spacerItem()->sizeHint().width(), 5);
    EXPECT_EQ(w.label_shift->text(), "Shift");
    EXPECT_EQ(w.label_scale->text(), "Scale");
    EXPECT_EQ(w.label_shift->maximumWidth(), 104);
    EXPECT_TRUE(w.label_shift->isHidden());
    EXPECT_TRUE(w.label_scale->isHidden());
}

TEST_F(photo_cell, raster_hook_places_the_knob_and_the_dials_paint)
{
    QPixmap canvas(39, 41);
    QPainter painter(&canvas);
    for (olv_dial* dial : {window->dial_scale, window->dial_lut}) {
        int x = 0;
        int y = 0;
        // The hook takes x and y by reference and moves the knob through them. Starting from 0, it
        // must leave -2 and 0 for both dials.
        dial->callback_paint(painter, x, y);
        EXPECT_EQ(x, -2);
        EXPECT_EQ(y, 0);
    }
    // Ends the painting explicitly while the pixmap it draws on still exists.
    painter.end();
    // A full paint through the hook.
    QImage shot = window->dial_lut->grab().toImage();
    EXPECT_FALSE(shot.isNull());
}

TEST_F(photo_cell, header_titles_follow_the_section_and_the_background_type)
{
    struct row
    {
        int background_type;
        bool open;
        bool shown;
    };
    // Only background type 3 with the section open shows the titles. Closing the section hides
    // them for type 3 too, and for types 0 and 1 they stay hidden even when it is open.
    const row rows[] = {{3, true, true}, {3, false, false}, {0, true, false}, {1, true, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "type " << r.background_type << ", open " << r.open);
        window->graphics_view->background_type = r.background_type;
        // The signal is emitted by hand, so the handler runs without the section really folding.
        // It reads the background type at that moment, which is why the type is set first.
        emit window->fold_photo->state_changed(r.open);
        EXPECT_EQ(!window->label_shift->isHidden(), r.shown);
        EXPECT_EQ(!window->label_scale->isHidden(), r.shown);
    }
}

// ---- First states: each row builds a window of its own over the stored
// settings.

class photo_cell_start : public ::testing::Test
{
protected:
    // The settings are cleared at both ends, so neither an earlier test nor this one leaves stored
    // values for a later window.
    photo_cell_start() { store.clear(); }
    ~photo_cell_start() override
    {
        // The window goes before the settings are cleared, so whatever it might still write while
        // closing is removed as well.
        window.reset();
        store.clear();
        olv::global_bool::erase("in_remote_mode");
    }

    // Builds a window over what the test has put into store. A reference from an earlier call is
    // dangling afterwards, since that window is destroyed here.
    MainWindow& build()
    {
        // Writes pending values out, so that the settings object of the new window reads them.
        store.sync();
        // The old window is destroyed before the new one is constructed, so the two never exist at
        // the same time. Assigning directly would build the second one first.
        window.reset();
        MainWindow::register_metatypes();
        window = std::make_unique<MainWindow>();
        // No ML service is needed here.
        window->ml_integration.stop();
        ensure_photo_cell(*window);
        return *window;
    }

    // Opens the same settings the window uses, which is how a row's values come to appear in the
    // controls.
    QSettings store{QStringLiteral("Olvanto"), QCoreApplication::applicationName()};
    sarvelle_test::core_count_guard core_count;
    std::unique_ptr<MainWindow> window;
};

TEST_F(photo_cell_start, switches_follow_the_settings_outside_remote_mode_only)
{
    struct row
    {
        bool remote;
        bool detect;
        bool auto_save;
        bool ignore_orientation;
        bool lut_disabled;
    };
    // The remote rows store values that differ from the expected states: the third stores detect
    // false and auto save true, yet the controls must show true and false. Ignore orientation and
    // the LUT state follow the store in both modes.
    const row rows[] = {{false, true, true, true, true}, {false, false, false, false, false},
        {true, false, true, true, false}, {true, true, true, false, true}};
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "remote " << r.remote << ", detect " << r.detect << ", auto save "
                                        << r.auto_save);
        store.clear();
        store.setValue("detect_newcomer", r.detect);
        store.setValue("auto_save", r.auto_save);
        store.setValue("ignore_orientation", r.ignore_orientation);
        store.setValue("lut_disabled", r.lut_disabled);
        if (r.remote) {
            // The flag has to stand before build is called, because the cell takes its first
            // states while it is being built.
            olv::global_bool::set("in_remote_mode", true);
        } else {
            olv::global_bool::erase("in_remote_mode");
        }
        MainWindow& w = build();

        EXPECT_EQ(w.cb_detect_newcomer->isChecked(), r.remote ? true : r.detect);
        EXPECT_EQ(w.cb_auto_save->isChecked(), r.remote ? false : r.auto_save);
        EXPECT_EQ(w.cb_ignore_orientation->isChecked(), r.ignore_orientation);
        // The eye is checked when the LUT is in use, so it shows the opposite of the stored
        // lut_disabled.
        EXPECT_EQ(w.button_lut_enabled->isChecked(), !r.lut_disabled);
        EXPECT_EQ(w.lut_disabled, r.lut_disabled);
        // Neither the builder nor the handlers it ran wrote a setting.
        store.sync();
        // This catches a handler that stores the forced state: in the third row the control is on
        // while false is stored, and false must still be there.
        EXPECT_EQ(store.value("detect_newcomer").toBool(), r.detect);
        EXPECT_EQ(store.value("auto_save").toBool(), r.auto_save);
        EXPECT_EQ(store.value("ignore_orientation").toBool(), r.ignore_orientation);
        EXPECT_EQ(store.value("lut_disabled").toBool(), r.lut_disabled);
        olv::global_bool::erase("in_remote_mode");
    }
}

TEST_F(photo_cell_start, the_worker_thread_count_is_published_and_never_below_one)
{
    const int hardware = olv_test::allowed_processors();
    struct row
    {
        const char* name;
        bool enabled;
        QVariant stored; // invalid: not stored
        int expected;
    };
    // The stored number counts only when the option is on and the number is positive. With the
    // option off, with no number, with 0 or with -4, the published count is the number of
    // processors the test may use.
    const std::vector<row> rows = {
        {"switched off", false, 5, hardware},
        {"switched on", true, 5, 5},
        {"switched on, nothing stored", true, QVariant(), hardware},
        {"switched on, 0 from an empty field", true, 0, hardware},
        {"switched on, negative", true, -4, hardware},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        store.clear();
        store.setValue("settings_custom_core_count_enabled", r.enabled);
        // An invalid QVariant stands for a missing key, which is a different case from a stored 0.
        if (r.stored.isValid()) {
            store.setValue("settings_custom_core_count", r.stored);
        }
        // INT_MIN is planted and is also the default of the read below. It equals no expected
        // count, so a build that publishes nothing fails instead of passing on the value of the
        // row before.
        core_count.set(INT_MIN);
        build();
        EXPECT_EQ(olv::global_int::get("custom_core_count", INT_MIN), r.expected);
    }
}

TEST_F(photo_cell_start, a_scale_set_with_notification_settles_without_scene_items)
{
    MainWindow& w = build();
    // Without scene items there is no photo to take the scale, so the dial, its field and the
    // change flag have to settle on their own.
    w.scene_image_main = nullptr;
    w.scene_image_external = nullptr;
    // set_photo_scale writes the dial back with notification before the dial
    // has taken the value: the handler must not come round again and again.
    w.dial_scale->setValue_float(250.0f, true);
    EXPECT_FLOAT_EQ(w.dial_scale->value_float, 250.0f);
    EXPECT_EQ(w.dial_scale_text->text(), "250%");
    EXPECT_TRUE(w.controls_changed);
}

// ---- Opening a photo

TEST_F(photo_cell, the_open_dialog_starts_in_the_stored_folder_or_the_pictures_folder)
{
    // Gives the test a home whose pictures folder is known, which is the folder expected when the
    // stored one cannot be used.
    olv_test::scoped_home home;
    ASSERT_TRUE(home.valid());
    QStringList patterns = olv::freeimage_file_extensions::filter_normal();
    // A changed list of extensions stops the test here with a plain count, before it shows up as
    // two long filter texts that differ.
    ASSERT_EQ(patterns.size(), 48);
    const QString filter = "All Supported Image Files (" + patterns.join(' ') + ")";

    struct row
    {
        const char* name;
        QVariant path_photo; // invalid: not stored
        QString expected_folder;
    };
    const std::vector<row> rows = {
        {"nothing stored", QVariant(), home.pictures()},
        {"a folder that is gone", folder.path() + "/gone", home.pictures()},
        {"an existing folder", QDir(photos).absolutePath(), QDir(photos).absolutePath()},
    };
    olv::button_dark* open = button_with_tip(*window, open_photo_tip);
    ASSERT_NE(open, nullptr);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The key is removed first, so the row with nothing stored really starts without it.
        window->settings.remove("path_photo");
        if (r.path_photo.isValid()) {
            window->settings.setValue("path_photo", r.path_photo);
        }
        olv_test::file_dialog_view view;
        {
            // The driver has to exist before the click, because the click does not return until
            // the modal dialog is closed. It reads the dialog first and cancels it afterwards.
            olv_test::modal_dialog_driver driver(
                olv_test::then(olv_test::read_file_dialog(view), olv_test::cancel_file_dialog()));
            open->click();
            EXPECT_TRUE(driver.acted());
        }
        EXPECT_EQ(view.title, "Open Photo");
        EXPECT_EQ(view.directory, r.expected_folder);
        EXPECT_EQ(view.file_name, "dummy.file");
        EXPECT_EQ(view.name_filters, QStringList{filter});
        // Cancelled: nothing loaded, the stored folder as it was.
        EXPECT_TRUE(window->le_photo->text().isEmpty());
        // This also holds for the first row: a missing key reads as an invalid QVariant, the same
        // as the row's path.
        EXPECT_EQ(window->settings.value("path_photo"), r.path_photo);
    }
}

TEST_F(photo_cell, an_opened_photo_is_loaded_its_folder_watched_and_fitted_only_when_the_size_changed)
{
    olv_test::scoped_home home;
    QDir(folder.path()).mkpath("second");
    // The window is expected to store and watch its folder with the trailing slash, so it is part
    // of the compared text.
    const QString second = file_path("second") + "/";
    const QString first_photo = write_photo("a.png", 40, 30);
    const QString same_size = write_photo("b.png", 40, 30);
    const QString other_size = second + "c.png";
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(30, 40), other_size, FIF_PNG));

    olv::button_dark* open = button_with_tip(*window, open_photo_tip);
    ASSERT_NE(open, nullptr);
    QSignalSpy fits(window->button_zoom_fit, &QPushButton::clicked);
    struct row
    {
        QString path;
        QString folder;
        int fits;
    };
    // The first photo follows an empty remembered size and is fitted. The second is 40 x 30 again
    // and is not. The third is 30 x 40: the same number of pixels, but another size, so it is
    // fitted.
    const std::vector<row> rows = {
        {first_photo, photos, 1},
        {same_size, photos, 0},
        {other_size, second, 1},
    };
    QString previous_folder;
    for (const row& r : rows) {
        SCOPED_TRACE(r.path.toStdString());
        fits.clear();
        {
            olv_test::modal_dialog_driver driver(olv_test::set_file_name(r.path));
            testing::internal::CaptureStdout();
            open->click();
            testing::internal::GetCapturedStdout();
            EXPECT_TRUE(driver.acted());
        }
        EXPECT_EQ(window->le_photo->text(), r.path);
        EXPECT_EQ(window->photo_file.path, r.path);
        EXPECT_EQ(window->photo_folder, r.folder);
        EXPECT_EQ(window->settings.value("path_photo").toString(), r.folder);
        EXPECT_TRUE(window->newcomer_watcher.directories().contains(r.folder));
        // The folder watched before has to be dropped, but only when the new photo lies elsewhere;
        // the second row stays in the same folder.
        if (!previous_folder.isEmpty() && previous_folder != r.folder) {
            EXPECT_FALSE(window->newcomer_watcher.directories().contains(previous_folder));
        }
        // The folder's photos are the known ones.
        EXPECT_EQ(window->newcomer_known_files.count(r.path), 1u);
        // The Fit click comes once the current event is over.
        QCoreApplication::processEvents();
        // The second round handles events that were posted while the first one ran.
        QCoreApplication::processEvents();
        EXPECT_EQ(fits.count(), r.fits);
        previous_folder = r.folder;
    }
}

TEST_F(photo_cell, a_cancelled_open_leaves_only_the_auto_save_done_before_the_dialog)
{
    olv_test::scoped_home home;
    olv::button_dark* open = button_with_tip(*window, open_photo_tip);
    ASSERT_NE(open, nullptr);
    window->settings.setValue("settings_format_png", true);
    struct row
    {
        bool only_when_loading;
        bool saved;
    };
    // With the option off, the auto save runs before the dialog opens, so a file exists although
    // the dialog is cancelled. With it on, saving waits for a photo to be loaded, and a cancel
    // leaves the output folder empty.
    const row rows[] = {{false, true}, {true, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "auto_save_only_when_loading " << r.only_when_loading);
        // The check below only asks whether the folder holds anything, so a file left by the first
        // row would make the second look saved.
        for (const QString& name : sarvelle_test::entries(out)) {
            QFile::remove(out + name);
        }
        const QString photo = photos + "X.png";
        sarvelle_test::prepare_photo(*window, photo, true);
        window->cb_auto_save->setChecked(true);
        window->settings.setValue("auto_save_only_when_loading", r.only_when_loading);
        window->settings.setValue("path_photo", QDir(photos).absolutePath());
        const QString photo_folder = window->photo_folder;
        {
            olv_test::modal_dialog_driver driver(olv_test::cancel_file_dialog());
            testing::internal::CaptureStdout();
            open->click();
            testing::internal::GetCapturedStdout();
            EXPECT_TRUE(driver.acted());
        }
        EXPECT_EQ(!sarvelle_test::entries(out).isEmpty(), r.saved) << sarvelle_test::entries(out).join(' ').toStdString();
        EXPECT_EQ(window->le_photo->text(), photo);
        EXPECT_EQ(window->photo_folder, photo_folder);
        EXPECT_EQ(window->settings.value("path_photo").toString(), QDir(photos).absolutePath());
    }
}

// ---- Stepping

TEST_F(photo_cell, the_closing_actions_of_a_step_run_when_the_step_throws)
{
    sarvelle_test::prepare_photo(*window, photos + "a.png", true);
    sarvelle_test::prepare_photo(*window, photos + "b.png", true);
    // Both change flags start as true, so finding them false at the end shows that the step
    // cleared them in spite of the exception.
    window->brush_markings_changed = true;
    window->controls_changed = true;
    window->updates_suspended = false;

    bool thrown = false;
    passes.clear();
    window->update_images_observer = [this, &thrown](const MainWindow::update_images_parameters* block, bool) {
        if (block != nullptr) {
            return;
        }
        // Only the first pass without a block throws. The later ones are recorded, which lets the
        // pass that follows the failure succeed and be checked.
        if (!thrown) {
            thrown = true;
            throw std::runtime_error("step failed");
        }
        passes.push_back(window->updates_suspended);
    };
    // The step's closing pass is part of the new photo's open: its failure
    // is told once, and the photo the step started from comes back.
    olv_test::box_recorder boxes;
    testing::internal::CaptureStdout();
    // The exception is handled inside the step: it must reach the user as a message box and not
    // the caller.
    EXPECT_NO_THROW(window->step_photo(false));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(thrown);
    ASSERT_EQ(boxes.texts.size(), 1) << boxes.texts.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(boxes.texts.front().contains(QStringLiteral("step failed"))) << boxes.texts.front().toStdString();
    EXPECT_EQ(window->photo_file.path, photos + "b.png");
    EXPECT_FALSE(window->brush_markings_changed);
    EXPECT_FALSE(window->controls_changed);
    EXPECT_FALSE(window->updates_suspended);
    // back on an empty vector is undefined, so this has to be fatal. The last pass must have come
    // with the suspension lifted.
    ASSERT_FALSE(passes.empty());
    EXPECT_EQ(passes.back(), false);
}

// A step takes the intensity its brush file holds as the dial's own: the
// dial and its field show it, the intensity handler (a person's turn of the
// dial) does not run, so the eye stays off and the store keeps no photo's
// intensity, and one pass runs at the step's end.
TEST_F(photo_cell, a_step_runs_one_pass_and_takes_the_lut_intensity_its_brush_file_set)
{
    const QString a = photos + "a.png";
    const QString b = photos + "b.png";
    // a's brush file: the intensity at 100 %.
    window->dial_lut->setValue_float(100.0f, false);
    sarvelle_test::prepare_photo(*window, a, true);
    sarvelle_test::prepare_photo(*window, b, true);
    // b's brush file: the intensity at 40 % with the eye off.
    window->dial_lut->setValue_float(40.0f, false);
    window->button_lut_enabled->setChecked(false);
    // The emptied record and the raised flag present the state of b as unsaved, so the call to
    // save_brush below has something to write.
    window->last_brush_save = brush_save_record{};
    window->brush_markings_changed = true;
    testing::internal::CaptureStdout();
    window->save_brush(false, QString(), true);
    window->load_photo(a, true, true, true, false);
    testing::internal::GetCapturedStdout();
    // Loading a must bring back its 100 %, slider position 100000. This shows that the two brush
    // files really hold different intensities before the step is tried.
    ASSERT_EQ(window->dial_lut->value(), 100000);
    window->dial_lut->setValue_float(100.0f, false);
    window->button_lut_enabled->setChecked(true);
    // The window now stands opposite to b's file: intensity 100 and the LUT on. The 40 % and the
    // switched-off eye found after the step can then only come from that file.
    window->lut_disabled = false;
    // The intensity handler of a person's turn would store false here when it switches the LUT on.
    // Finding true after the step shows that it did not run.
    window->settings.setValue("lut_disabled", true);
    window->settings.remove("dial_lut");

    int intensity_runs = 0;
    const std::function<void(float)> handler = window->dial_lut->callback_changed;
    // Counts each call and passes it on to the saved handler, so the window would behave as usual
    // if the handler did run.
    window->dial_lut->callback_changed = [&](float value) {
        ++intensity_runs;
        handler(value);
    };
    observe_passes();
    testing::internal::CaptureStdout();
    window->button_photo_next->click();
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(window->le_photo->text(), b);
    EXPECT_EQ(intensity_runs, 0);
    EXPECT_FLOAT_EQ(window->dial_lut->value_float, 40.0f);
    // The dial's last value has to move along with the current one, so no trace of the 100 it
    // stood at remains.
    EXPECT_FLOAT_EQ(window->dial_lut->value_last, 40.0f);
    EXPECT_EQ(window->dial_lut_text->text(), "40.0%");
    EXPECT_FALSE(window->settings.contains("dial_lut"));
    // The eye stays as the brush file has it: off. Taking the file's
    // intensity is no turn of the dial by a person.
    EXPECT_FALSE(window->button_lut_enabled->isChecked());
    EXPECT_TRUE(window->lut_disabled);
    EXPECT_TRUE(window->settings.value("lut_disabled").toBool());
    // The change flags are cleared all the same, and one pass ran at the end.
    EXPECT_FALSE(window->controls_changed);
    EXPECT_FALSE(window->brush_markings_changed);
    EXPECT_FALSE(window->updates_suspended);
    ASSERT_FALSE(passes.empty());
    // Passes asked for during the step may be recorded as suspended. Exactly one may come after
    // the suspension is lifted, and it has to be the last.
    EXPECT_EQ(passes_run(), 1);
    EXPECT_FALSE(passes.back());

    // Back to a, whose brush file holds 100 %: the same, and again one pass
    // at the end.
    observe_passes();
    testing::internal::CaptureStdout();
    window->button_photo_previous->click();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(window->le_photo->text(), a);
    // The counter was not reset, so this covers both steps.
    EXPECT_EQ(intensity_runs, 0);
    EXPECT_FLOAT_EQ(window->dial_lut->value_float, 100.0f);
    EXPECT_EQ(window->dial_lut_text->text(), "100%");
    EXPECT_FALSE(window->settings.contains("dial_lut"));
    EXPECT_EQ(passes_run(), 1);
}

// ---- The switches

TEST_F(photo_cell, the_switches_write_their_settings_outside_remote_mode_only)
{
    write_photo("a.png", 10, 10);
    write_photo("b.png", 10, 10);
    // The folder is set directly, without opening a photo, so the two files written above are what
    // Detect Newcomer finds.
    window->photo_folder = photos;
    for (const bool remote : {false, true}) {
        SCOPED_TRACE(testing::Message() << "remote " << remote);
        if (remote) {
            olv::global_bool::set("in_remote_mode", true);
        } else {
            olv::global_bool::erase("in_remote_mode");
        }
        for (const bool on : {true, false}) {
            SCOPED_TRACE(testing::Message() << "checked " << on);
            window->settings.remove("detect_newcomer");
            window->settings.remove("auto_save");
            window->newcomer_known_files.clear();
            // setChecked signals only a real change, so both switches are first moved to the
            // opposite state.
            window->cb_detect_newcomer->setChecked(!on);
            window->cb_auto_save->setChecked(!on);
            // Moving the switches to the opposite state may itself have written the keys and
            // filled the list. Clearing them again makes sure that what is found below comes from
            // the switch under test.
            window->settings.remove("detect_newcomer");
            window->settings.remove("auto_save");
            window->newcomer_known_files.clear();

            window->cb_detect_newcomer->setChecked(on);
            window->cb_auto_save->setChecked(on);
            // Checking Detect Newcomer lists the watched folder's photos.
            EXPECT_EQ(window->newcomer_known_files.size(), on ? 2u : 0u);
            EXPECT_EQ(window->settings.contains("detect_newcomer"), !remote);
            EXPECT_EQ(window->settings.contains("auto_save"), !remote);
            if (!remote) {
                EXPECT_EQ(window->settings.value("detect_newcomer").toBool(), on);
                EXPECT_EQ(window->settings.value("auto_save").toBool(), on);
            }
        }
    }
}

// The rows show that two things are decided separately: view mode 4 alone runs a pass, in remote
// mode or not, and the remote mode alone decides whether the setting is stored.
TEST_F(photo_cell, ignore_orientation_empties_the_cache_and_runs_a_pass_only_in_the_output_view)
{
    load_photo(20, 10);
    struct row
    {
        bool remote;
        int view_mode;
        int passes;
    };
    const row rows[] = {{false, 0, 0}, {false, 4, 1}, {true, 4, 1}, {true, 3, 0}};
    bool on = window->cb_ignore_orientation->isChecked();
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "remote " << r.remote << ", view mode " << r.view_mode);
        if (r.remote) {
            olv::global_bool::set("in_remote_mode", true);
        } else {
            olv::global_bool::erase("in_remote_mode");
        }
        window->view_mode = r.view_mode;
        window->settings.remove("ignore_orientation");
        // Three entries are put in by hand. Images cached under one orientation setting are of no
        // use under the other, so the toggle has to drop them all, whatever the view mode.
        for (int k = 0; k < 3; ++k) {
            buffered_image entry;
            entry.image = sarvelle_test::make_photo(4, 4);
            entry.path = photos + QString::number(k) + ".png";
            window->buffered_images.push_back(std::move(entry));
        }
        ASSERT_EQ(window->buffered_images.size(), 3u);
        observe_passes();
        // The state flips from row to row, so setChecked is a real change each time and the
        // handler runs.
        on = !on;
        testing::internal::CaptureStdout();
        window->cb_ignore_orientation->setChecked(on);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(window->buffered_images.empty());
        // Suspended passes count here as well, so 0 means that no pass was even asked for.
        EXPECT_EQ(static_cast<int>(passes.size()), r.passes);
        EXPECT_EQ(window->settings.contains("ignore_orientation"), !r.remote);
        if (!r.remote) {
            EXPECT_EQ(window->settings.value("ignore_orientation").toBool(), on);
        }
    }
}

// ---- Placement and the lookup table

TEST_F(photo_cell, an_arrow_moves_both_items_and_shows_the_moved_axis_only)
{
    struct row
    {
        // A pointer to member, so the table can name the button while the click takes it from the
        // window at hand.
        olv::button_dark* MainWindow::*arrow;
        QPoint by;
    };
    // The vertical axis points down, so up is -1.
    const row rows[] = {{&MainWindow::button_offset_up, {0, -1}}, {&MainWindow::button_offset_down, {0, 1}},
        {&MainWindow::button_offset_left, {-1, 0}}, {&MainWindow::button_offset_right, {1, 0}}};
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "by " << r.by.x() << "," << r.by.y());
        // Different start values for the two axes reveal a mix-up: up must give (7, 8), set the
        // vertical label to "8" and leave the other at its marker "x".
        window->scene_image_main->photo_offset = QPoint(7, 9);
        window->scene_image_external->photo_offset = QPoint(7, 9);
        window->label_offset_x->setText("x");
        window->label_offset_y->setText("y");
        window->controls_changed = false;
        (window.get()->*r.arrow)->click();
        EXPECT_EQ(window->scene_image_main->photo_offset, QPoint(7, 9) + r.by);
        EXPECT_EQ(window->scene_image_external->photo_offset, QPoint(7, 9) + r.by);
        EXPECT_TRUE(window->controls_changed);
        EXPECT_EQ(window->label_offset_x->text(), r.by.x() != 0 ? QString::number(7 + r.by.x()) : "x");
        EXPECT_EQ(window->label_offset_y->text(), r.by.y() != 0 ? QString::number(9 + r.by.y()) : "y");
        // The settings were saved after the label changed.
        if (r.by.y() != 0) {
            EXPECT_EQ(window->settings.value("settings_file_last_offset_y").toInt(), 9 + r.by.y());
        } else {
            EXPECT_EQ(window->settings.value("settings_file_last_offset_x").toInt(), 7 + r.by.x());
        }
    }
}

TEST_F(photo_cell, typed_scales_reach_the_photo_within_the_accepted_range)
{
    struct row
    {
        const char* typed;
        float scale;
        QString field;
    };
    // 5000 % lies beyond the slider's end but within the accepted range;
    // 0.05 % lies below it and is held at its end, 0.1 %, which the field
    // then shows.
    const row rows[] = {{"250", 2.5f, "250%"}, {"5000", 50.0f, "5000%"}, {"0.05", 0.001f, "0.10%"}};
    // The scale is the percentage divided by 100. "250" gives 2.5, "5000" gives 50 although the
    // slider ends at 1000 %, and "0.05" is raised to 0.1 and gives 0.001.
    for (const row& r : rows) {
        SCOPED_TRACE(r.typed);
        window->controls_changed = false;
        window->dial_scale_text->setText(r.typed);
        // setText does not emit textEdited, the signal of typing, so it is sent by hand.
        emit window->dial_scale_text->textEdited(r.typed);
        EXPECT_FLOAT_EQ(window->scene_image_main->photo_scale, r.scale);
        EXPECT_FLOAT_EQ(window->scene_image_external->photo_scale, r.scale);
        EXPECT_EQ(window->dial_scale_text->text(), r.field);
    }
    // The last value, 0.1 %, lies below the slider's start of 1 %, so the slider rests at its
    // minimum while the dial's own value goes lower.
    EXPECT_EQ(window->dial_scale->value(), window->dial_scale->minimum());
}

TEST_F(photo_cell, the_eye_and_the_intensity_dial_switch_the_lut)
{
    observe_passes();
    window->button_lut_enabled->setChecked(true);
    window->lut_disabled = false;
    window->button_lut_enabled->click();
    EXPECT_TRUE(window->lut_disabled);
    EXPECT_TRUE(window->settings.value("lut_disabled").toBool());
    EXPECT_TRUE(window->controls_changed);
    // Recording began before the eye was set up, so the click accounts for the only pass so far.
    EXPECT_EQ(passes.size(), 1u);

    // A value the program sets (as a photo's brush file, a template or the
    // store do) takes the intensity and leaves the eye off.
    window->dial_lut->setValue_float(30.0f, true);
    EXPECT_FALSE(window->button_lut_enabled->isChecked());
    EXPECT_TRUE(window->lut_disabled);
    EXPECT_TRUE(window->settings.value("lut_disabled").toBool());
    // The intensity is stored even though the LUT stays off, so storing it and switching the LUT
    // on are separate effects.
    EXPECT_FLOAT_EQ(window->settings.value("dial_lut").toFloat(), 30.0f);
    EXPECT_EQ(passes.size(), 2u) << "the dial's pass";

    // A person turning the dial (pressed and released on its left side)
    // switches the LUT back on and stores the intensity.
    window->controls_changed = false;
    QWidget* const dial = window->dial_lut;
    const QPoint left(2, dial->height() / 2);
    // Real mouse events are needed here. Setting the value in code, even with notification, is the
    // case above that leaves the eye off.
    QTest::mousePress(dial, Qt::LeftButton, Qt::NoModifier, left);
    QTest::mouseRelease(dial, Qt::LeftButton, Qt::NoModifier, left);
    const float turned = window->dial_lut->value_float;
    EXPECT_NE(turned, 30.0f) << "the press did not turn the dial";
    EXPECT_TRUE(window->button_lut_enabled->isChecked());
    EXPECT_FALSE(window->lut_disabled);
    EXPECT_FALSE(window->settings.value("lut_disabled").toBool());
    EXPECT_TRUE(window->controls_changed);
    EXPECT_FLOAT_EQ(window->settings.value("dial_lut").toFloat(), turned);
    // Two passes were counted before the turn, so at least two more are expected. Press and
    // release may each bring one, hence no exact number.
    EXPECT_GE(passes.size(), 4u) << "the eye's pass and the dial's";
}

TEST_F(photo_cell, open_lut_starts_at_the_stored_path_loads_the_chosen_file_and_a_cancel_removes_it)
{
    olv::button_dark* open = button_with_tip(*window, open_lut_tip);
    ASSERT_NE(open, nullptr);
    // A two-entry-per-axis table that swaps red and blue.
    const QString cube = photos + "swap.cube";
    {
        // The file is closed at the end of this block, so its content is on disk before the window
        // reads it.
        QFile file(cube);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // In a .cube file the red index runs fastest, so the second data line is the entry for
        // full red. Its value 0 0 1 turns red into blue.
        file.write("LUT_3D_SIZE 2\n0 0 0\n0 0 1\n0 1 0\n0 1 1\n1 0 0\n1 0 1\n1 1 0\n1 1 1\n");
    }
    window->settings.setValue("path_lut", cube);
    observe_passes();

    // The stored path (a file) with "dummy.file" appended; the chosen file is
    // stored and loaded.
    olv_test::file_dialog_view view;
    {
        olv_test::modal_dialog_driver driver(
            olv_test::then(olv_test::read_file_dialog(view), olv_test::set_file_name(cube)));
        open->click();
        EXPECT_TRUE(driver.acted());
    }
    EXPECT_EQ(view.title, "Open Lookup Table");
    // The stored path names a file and not a folder, so the appended name runs on from
    // "swap.cube". Only a path ending in a slash would leave "dummy.file" alone.
    EXPECT_EQ(view.file_name, "swap.cubedummy.file");
    EXPECT_EQ(view.name_filters, QStringList{"LUT Files (*.cube *.3dl *.olvlut)"});
    EXPECT_EQ(window->settings.value("path_lut").toString(), cube);
    EXPECT_EQ(window->le_lut->text(), cube);
    ASSERT_EQ(window->lut.edge_length, 2u);
    // Looks up the entry for red 1, green 0 and blue 0 in a table with two steps per axis. The
    // edge length is asserted first, because the index is computed for 2.
    const olv::lut_entry& red = window->lut.entries[olv::lut_rgba_variable::index(2, 1, 0, 0)];
    EXPECT_EQ(red.b, 1.0f);
    EXPECT_EQ(red.r, 0.0f);
    EXPECT_EQ(passes.size(), 1u);

    // Cancelled with the table loaded: the table is removed.
    {
        // A cancel means something else here than in the photo dialog: there the open photo stays,
        // here the loaded table and its stored path are cleared, and a pass runs.
        olv_test::modal_dialog_driver driver(olv_test::cancel_file_dialog());
        open->click();
        EXPECT_TRUE(driver.acted());
    }
    EXPECT_TRUE(window->le_lut->text().isEmpty());
    EXPECT_EQ(window->settings.value("path_lut").toString(), "");
    EXPECT_EQ(passes.size(), 2u);
}

TEST_F(photo_cell, remove_lut_empties_the_path_and_restores_the_identity)
{
    window->le_lut->setText(photos + "look.cube");
    window->settings.setValue("path_lut", photos + "look.cube");
    // One flat colour in every entry stands for a loaded look. The file look.cube is never
    // written, so the removal has to work without reading it.
    for (auto& entry : window->lut.entries) {
        entry.r = 0.5f;
        entry.g = 0.25f;
        entry.b = 0.0f;
    }
    window->controls_changed = false;
    observe_passes();
    window->button_lut_remove->click();
    EXPECT_TRUE(window->le_lut->text().isEmpty());
    EXPECT_EQ(window->settings.value("path_lut").toString(), "");
    EXPECT_TRUE(window->controls_changed);
    EXPECT_EQ(passes.size(), 1u);
    const std::size_t n = window->lut.edge_length;
    // The expected values divide by n - 1, so a table with a single step per axis must stop the
    // test here.
    ASSERT_GT(n, 1u);
    ASSERT_EQ(window->lut.entries.size(), n * n * n);
    const float top = static_cast<float>(n - 1);
    // Mismatches are counted instead of checked one by one, since a wrong table would otherwise
    // print up to n * n * n failures.
    int wrong = 0;
    for (std::size_t r = 0; r < n; ++r) {
        for (std::size_t g = 0; g < n; ++g) {
            for (std::size_t b = 0; b < n; ++b) {
                const olv::lut_entry& e = window->lut.entries[olv::lut_rgba_variable::index(n, r, g, b)];
                // In the identity each colour maps to its own position, step divided by n - 1:
                // with n = 3 the steps give 0, 0.5 and 1. The comparison is exact, and alpha has
                // to be 1.
                wrong += (e.r == r / top && e.g == g / top && e.b == b / top && e.a == 1.0f) ? 0 : 1;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

} // namespace
