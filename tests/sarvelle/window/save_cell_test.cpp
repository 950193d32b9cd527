// The Save cell: the states it is built with, the output folder chosen in
// the folder dialog, the size options that recompute the output view, the
// shrink-rectangle setting, and the options that the image background hides.

#include "support/window_fixture.h"

#include "../../support/modal_dialog.h"
#include "../../support/test_image_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

// The fixture starts each test from empty settings and counts in passes how often the window asks
// for its images to be updated. The tests click or type into the cell's controls and then look at
// that count, at the stored settings, at output_options() or at which widgets are hidden. Controls
// without a member of their own are found by tooltip or text.
class save_cell : public sarvelle_test::window_fixture
{
protected:
    save_cell()
    {
        MainWindow& w = *window;
        // Cleared before the controls are made, since their starting states come from the stored
        // settings and would otherwise depend on an earlier run.
        w.settings.clear();
        make_workflow_controls();
        w.startup_finished = true;
        // Counts calls and ignores the parameters. The tests set passes back to 0 before each
        // action they measure.
        w.update_images_observer = [this](const MainWindow::update_images_parameters*, bool) { ++passes; };
    }

    // Stored settings outlive the window, so what a test wrote is removed again. The window
    // belongs to the base class and still exists while this destructor runs.
    ~save_cell() override { window->settings.clear(); }

    // The widgets of the cell's grid.
    std::vector<QWidget*> cell_widgets() const
    {
        std::vector<QWidget*> widgets;
        QLayout* grid = window->fold_save->content_area()->layout();
        // A missing layout gives an empty list, because the null check comes before count() is
        // called.
        for (int i = 0; grid != nullptr && i < grid->count(); ++i) {
            // Spacers and nested layouts return a null widget and are skipped.
            if (QWidget* widget = grid->itemAt(i)->widget()) {
                widgets.push_back(widget);
            }
        }
        return widgets;
    }

    // The button has no member in the window, so the start of its tooltip identifies it. A changed
    // tooltip makes this fail with a message and return null.
    olv::button_dark* folder_button() const
    {
        for (auto* button : window->fold_save->findChildren<olv::button_dark*>()) {
            if (button->toolTip().startsWith("Select image output directory.")) {
                return button;
            }
        }
        ADD_FAILURE() << "no output folder button";
        return nullptr;
    }

    // Compares the whole text, colon included, and returns the first match. Without a match it
    // records a failure and returns null.
    olv::label* label(const QString& text) const
    {
        for (auto* l : window->fold_save->findChildren<olv::label*>()) {
            if (l->text() == text) {
                return l;
            }
        }
        ADD_FAILURE() << "no label " << text.toStdString();
        return nullptr;
    }

    // Removed with its contents when the fixture is destroyed.
    QTemporaryDir folder;
    int passes = 0;
};

// Without stored settings (the first start) the restore leaves "Keep size of
// subject" checked with px for both units, every section open, and Fill.
TEST_F(save_cell, it_starts_with_keep_subject_size_px_px_and_fill)
{
    MainWindow& w = *window;
    EXPECT_FALSE(w.fold_save->is_folded());
    EXPECT_FALSE(w.fold_background->is_folded());

    EXPECT_TRUE(w.rb_output_keep_motive->isChecked());
    // The size choice and the two unit pairs are three separate groups, so three radios are
    // checked at once. The loop below requires the other five to be off.
    EXPECT_TRUE(w.rb_output_size_px->isChecked());
    EXPECT_TRUE(w.rb_output_keep_motive_px->isChecked());
    for (olv::radio* other : {w.rb_output_size, w.rb_output_keep_size, w.rb_output_only_center,
             w.rb_output_size_percent, w.rb_output_keep_motive_percent}) {
        EXPECT_FALSE(other->isChecked()) << other->text().toStdString();
    }
    EXPECT_FALSE(w.cb_output_shrink_rect_as_subject_size->isChecked());
    ASSERT_EQ(w.combo_output_scaling->count(), 2);
    EXPECT_EQ(w.combo_output_scaling->itemText(0), "Fit");
    // Data and index agree for both entries: 0 is Fit and 1 is Fill, so index 1 makes
    // output_options().fill true.
    EXPECT_EQ(w.combo_output_scaling->itemData(0).toInt(), 0);
    EXPECT_EQ(w.combo_output_scaling->itemText(1), "Fill");
    EXPECT_EQ(w.combo_output_scaling->itemData(1).toInt(), 1);
    EXPECT_EQ(w.combo_output_scaling->currentIndex(), 1);
    EXPECT_FALSE(w.combo_output_scaling->ignore_wheel);
    EXPECT_TRUE(w.output_options().fill);
    EXPECT_EQ(w.output_options().size, sv_output_options::size_option::keep_subject);
    EXPECT_TRUE(w.le_output_path->isReadOnly());
    for (olv::lineedit* field :
        {w.le_output_size_x, w.le_output_size_y, w.le_output_size_border, w.le_output_keep_motive_border}) {
        EXPECT_TRUE(field->text().isEmpty());
        // Fixed sizes are checked together with the empty text, because a field with a different
        // size would shift the grid around it.
        EXPECT_EQ(field->size(), QSize(40, 20));
    }
    EXPECT_EQ(passes, 0) << "building runs no handler";

    // Vector equality compares order as well as content, so moving a widget within the list fails
    // here. The two labels are looked up by their text.
    EXPECT_EQ(w.widgets_without_background_image,
        (std::vector<QWidget*>{w.rb_output_keep_motive, w.rb_output_keep_motive_percent, w.rb_output_keep_motive_px,
            w.rb_output_size_percent, w.rb_output_size_px, w.rb_output_only_center, w.le_output_keep_motive_border,
            w.le_output_size_border, label("incl. padding:"), label("plus margin:"), w.combo_output_scaling}));
}

TEST_F(save_cell, the_four_size_choices_and_each_unit_pair_are_exclusive_apart)
{
    MainWindow& w = *window;
    struct row
    {
        olv::radio* clicked;
        std::vector<olv::radio*> checked;
    };
    // The rows build on each other, so each one lists what the earlier clicks left. The start is
    // "Keep size of subject" with px twice. Clicking the size percent changes just that pair, and
    // the fifth row then shows "only center" together with both percent units still checked.
    const std::vector<row> rows{
        {w.rb_output_size, {w.rb_output_size, w.rb_output_size_px, w.rb_output_keep_motive_px}},
        {w.rb_output_size_percent, {w.rb_output_size, w.rb_output_size_percent, w.rb_output_keep_motive_px}},
        {w.rb_output_keep_motive, {w.rb_output_keep_motive, w.rb_output_size_percent, w.rb_output_keep_motive_px}},
        {w.rb_output_keep_motive_percent,
            {w.rb_output_keep_motive, w.rb_output_size_percent, w.rb_output_keep_motive_percent}},
        {w.rb_output_only_center,
            {w.rb_output_only_center, w.rb_output_size_percent, w.rb_output_keep_motive_percent}},
        {w.rb_output_keep_size, {w.rb_output_keep_size, w.rb_output_size_percent, w.rb_output_keep_motive_percent}},
    };
    const std::vector<olv::radio*> all{w.rb_output_keep_size, w.rb_output_size, w.rb_output_keep_motive,
        w.rb_output_only_center, w.rb_output_size_px, w.rb_output_size_percent, w.rb_output_keep_motive_px,
        w.rb_output_keep_motive_percent};
    for (const row& r : rows) {
        SCOPED_TRACE(r.clicked->text().toStdString());
        r.clicked->click();
        // A set makes the expectation two-sided: radios in it must be checked, and the rest of the
        // eight must not be.
        const std::set<olv::radio*> checked(r.checked.begin(), r.checked.end());
        for (olv::radio* radio : all) {
            EXPECT_EQ(radio->isChecked(), checked.count(radio) == 1) << radio->text().toStdString();
        }
    }
}

TEST_F(save_cell, options_recompute_only_in_the_output_view)
{
    MainWindow& w = *window;
    struct action
    {
        const char* name;
        std::function<void()> run;
    };
    // The order matters: each action changes something compared with the one before, since
    // clicking a radio that is already checked gives no change to react to. Each unit pair goes to
    // px and back to %, and the scaling goes to Fit and back to Fill, so the list can run again
    // from its own end state.
    const std::vector<action> actions{
        {"Keep original size", [&] { w.rb_output_keep_size->click(); }},
        {"X:", [&] { w.rb_output_size->click(); }},
        {"size px", [&] { w.rb_output_size_px->click(); }},
        {"size %", [&] { w.rb_output_size_percent->click(); }},
        {"Keep size of subject", [&] { w.rb_output_keep_motive->click(); }},
        {"margin px", [&] { w.rb_output_keep_motive_px->click(); }},
        {"margin %", [&] { w.rb_output_keep_motive_percent->click(); }},
        {"only center", [&] { w.rb_output_only_center->click(); }},
        {"X field", [&] { QTest::keyClicks(w.le_output_size_x, "7"); }},
        {"Y field", [&] { QTest::keyClicks(w.le_output_size_y, "7"); }},
        {"padding field", [&] { QTest::keyClicks(w.le_output_size_border, "7"); }},
        {"margin field", [&] { QTest::keyClicks(w.le_output_keep_motive_border, "7"); }},
        {"Fit", [&] { w.combo_output_scaling->setCurrentIndex(0); }},
        {"Fill", [&] { w.combo_output_scaling->setCurrentIndex(1); }},
    };
    // Mode 4 is the output view, where each action must cause exactly one pass. In modes 0 and 3
    // the same actions change the controls and cause none.
    for (int mode : {0, 3, 4}) {
        w.view_mode = mode;
        for (const action& a : actions) {
            SCOPED_TRACE(std::string(a.name) + " in view mode " + std::to_string(mode));
            passes = 0;
            a.run();
            EXPECT_EQ(passes, mode == 4 ? 1 : 0);
        }
    }
    // The composition reads what the controls hold.
    const sv_output_options options = w.output_options();
    // The list runs once for each of the three modes and types one 7 each time, which gives 777.
    // The choices below are those made by the last actions in the list.
    EXPECT_EQ(options.size_x, "777");
    EXPECT_EQ(options.keep_subject_border, "777");
    EXPECT_TRUE(options.fill);
    EXPECT_EQ(options.size, sv_output_options::size_option::only_center);
    EXPECT_FALSE(options.size_border_pixels);
    EXPECT_FALSE(options.keep_subject_border_pixels);
    EXPECT_FALSE(w.settings.contains("rb_output_keep_motive_percent")) << "written only when the settings are saved";
}

TEST_F(save_cell, the_shrink_rectangle_setting_is_stored_at_once_in_every_view_mode)
{
    MainWindow& w = *window;
    for (int mode = 0; mode <= 4; ++mode) {
        SCOPED_TRACE("view mode " + std::to_string(mode));
        w.view_mode = mode;
        // The box starts unchecked, so the first click checks it and the second unchecks it, and
        // each view mode begins from the same state.
        for (bool expected : {true, false}) {
            passes = 0;
            w.cb_output_shrink_rect_as_subject_size->click();
            ASSERT_EQ(w.cb_output_shrink_rect_as_subject_size->isChecked(), expected);
            // Checked before the value is read: a missing key would read as false and pass for the
            // unchecked state.
            ASSERT_TRUE(w.settings.contains("cb_output_shrink_rect_as_subject_size"));
            EXPECT_EQ(w.settings.value("cb_output_shrink_rect_as_subject_size").toBool(), expected);
            // Storing does not depend on the view mode, but the recompute does: it happens in mode
            // 4 alone.
            EXPECT_EQ(passes, mode == 4 ? 1 : 0);
        }
    }
}

TEST_F(save_cell, the_output_folder_dialog_sets_the_folder_the_setting_and_the_line)
{
    MainWindow& w = *window;
    olv_test::scoped_home home;
    ASSERT_TRUE(home.valid());
    const QString chosen = QDir(folder.path()).filePath("out");
    ASSERT_TRUE(QDir().mkpath(chosen));
    const QString before = w.save_folder;

    struct row
    {
        const char* name;
        QString photo;
        QString line;
    };
    // Just the last suffix is dropped before "_sv" is added, so portrait.v2.jpg gives
    // portrait.v2_sv and keeps its inner dot. Without a photo the line is the folder with its
    // slash.
    const std::vector<row> rows{{"with a photo", "/pictures/shoot/portrait.v2.jpg", chosen + "/portrait.v2_sv"},
        {"without a photo", QString(), chosen + "/"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The accepted dialog of one row changes the setting and the folder, so both are put back
        // before the next. The output line is then recomputed from the restored folder, which
        // makes line_before a valid reference for Cancel.
        w.settings.clear();
        w.save_folder = before;
        w.le_photo->setText(r.photo);
        w.set_output_filename();
        const QString line_before = w.le_output_path->text();

        // Cancel changes nothing.
        {
            // The inner block ends this driver before the next one is made, so two drivers do not
            // compete for the second dialog.
            olv_test::modal_dialog_driver driver(olv_test::reject());
            folder_button()->click();
            ASSERT_TRUE(driver.acted());
            EXPECT_EQ(driver.title(), "choose directory to save images to");
        }
        EXPECT_EQ(w.save_folder, before);
        EXPECT_FALSE(w.settings.contains("path_save"));
        EXPECT_EQ(w.le_output_path->text(), line_before);

        olv_test::modal_dialog_driver driver(olv_test::set_file_name(chosen));
        folder_button()->click();
        ASSERT_TRUE(driver.acted());
        // The chosen path has no trailing slash; the window adds it to the member and to the
        // setting alike.
        EXPECT_EQ(w.save_folder, chosen + "/");
        EXPECT_EQ(w.settings.value("path_save").toString(), chosen + "/");
        EXPECT_EQ(w.le_output_path->text(), r.line);
    }
}

TEST_F(save_cell, the_output_folder_dialog_starts_in_the_stored_folder)
{
    MainWindow& w = *window;
    olv_test::scoped_home home;
    ASSERT_TRUE(home.valid());
    const QString saved = QDir(folder.path()).filePath("saved");
    const QString photos = QDir(folder.path()).filePath("photos");
    ASSERT_TRUE(QDir().mkpath(saved));
    ASSERT_TRUE(QDir().mkpath(photos));

    struct row
    {
        const char* name;
        // An invalid QVariant means that the key is left out of the settings, which is not the
        // same as storing an empty path.
        QVariant path_save;
        QVariant photo_path;
        QString expected;
    };
    // The stored output folder comes first, then the photo folder, then Pictures. The last row
    // shows a limit of that order: a stored output folder that no longer exists leads to Pictures,
    // even though photo_path is set and its folder exists.
    const std::vector<row> rows{
        {"path_save", saved + "/", photos, saved},
        {"photo_path", QVariant(), photos, photos},
        {"the Pictures folder", QVariant(), QVariant(), home.pictures()},
        {"a folder that is gone", folder.path() + "/gone/", photos, home.pictures()},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        w.settings.clear();
        if (r.path_save.isValid()) {
            w.settings.setValue("path_save", r.path_save);
        }
        if (r.photo_path.isValid()) {
            w.settings.setValue("photo_path", r.photo_path);
        }
        QString directory;
        olv_test::modal_dialog_driver driver([&](QWidget& modal) {
            auto* dialog = qobject_cast<QFileDialog*>(&modal);
            ASSERT_NE(dialog, nullptr);
            // Read while the dialog is open and compared after it has closed. Rejecting it keeps
            // the settings as the row made them.
            directory = dialog->directory().absolutePath();
            EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
            dialog->reject();
        });
        folder_button()->click();
        ASSERT_TRUE(driver.acted());
        // Both sides are absolute paths without a trailing slash, so the slash stored in path_save
        // does not affect the comparison.
        EXPECT_EQ(directory, QFileInfo(r.expected).absoluteFilePath());
    }
}

TEST_F(save_cell, the_image_background_hides_exactly_the_subject_relative_options)
{
    MainWindow& w = *window;
    // The image library has to be initialised before the background file is loaded below.
    olv::image_freeimage::init();
    const QString path = QDir(folder.path()).filePath("back.png");
    ASSERT_TRUE(olv_test::write_qimage(olv_test::gradient_image(30, 20), path));
    w.load_background(path, false, false);
    // The image background button needs a loaded image, so the test stops here if loading failed.
    ASSERT_TRUE(w.image_background);

    const std::vector<QWidget*> widgets = cell_widgets();
    const std::set<QWidget*> hidden(w.widgets_without_background_image.begin(),
        w.widgets_without_background_image.end());
    // The set drops duplicates, so eleven also means that no widget is listed twice.
    ASSERT_EQ(hidden.size(), 11u);
    // The loops below walk the cell's grid. A listed widget outside that grid would go unchecked,
    // so each one has to be found in it first.
    for (QWidget* widget : hidden) {
        ASSERT_NE(std::find(widgets.begin(), widgets.end(), widget), widgets.end()) << "a widget of the cell";
    }

    w.button_bg_image->click();
    for (QWidget* widget : widgets) {
        // Works in both directions: listed widgets must be hidden and the others must not be.
        // isHidden() is used because this test does not show the window, so isVisible() would be
        // false for all of them.
        EXPECT_EQ(widget->isHidden(), hidden.count(widget) == 1) << widget->metaObject()->className();
    }
    // Named one by one as well, so that adding one of them to the hidden list fails here even
    // though the loop above would follow the list.
    for (QWidget* stays : std::vector<QWidget*>{w.rb_output_keep_size, w.rb_output_size, label("Y:"),
             w.le_output_size_x, w.le_output_size_y, w.cb_output_shrink_rect_as_subject_size}) {
        EXPECT_FALSE(stays->isHidden());
    }
    // "Keep size of subject", checked at the start, is now hidden, so the choice has moved to an
    // option that can still be seen.
    EXPECT_TRUE(w.rb_output_keep_size->isChecked());

    // Leaving the image background has to bring back the whole cell, not just the widgets that
    // were hidden last.
    w.button_bg_black->click();
    for (QWidget* widget : widgets) {
        EXPECT_FALSE(widget->isHidden()) << widget->metaObject()->className();
    }
}

} // namespace
