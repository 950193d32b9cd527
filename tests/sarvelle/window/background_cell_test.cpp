// The Background and Shadow cell: the type buttons with the controls they
// show, hide, enable and disable, the visible part kept in the composite view
// when the scene changes geometry, the open dialog with its start folder and
// filter, stepping through the background folder, and the blur, tinting and
// shadow intensity faders with their fields.

#include "support/window_fixture.h"

#include "compute/sv_view_stages.h"
#include "window/sv_background_geometry.h"

#include "olv/image/image_load.h"
#include "olv/widgets/style_scrollbars.h"

#include "../../support/ipc_peer.h"
#include "../../support/modal_dialog.h"
#include "../../support/test_image_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using sarvelle_test::make_photo;

// Adds to the window fixture what the cell's tests observe: the number of passes and the shadow
// strength that the last pass would read. Most checks reset passes and controls_changed, act on a
// real control of the window and then compare both, which separates "something was recomputed"
// from "the user changed something". Image files that a test writes go to the temporary folder, so
// stepping through that folder finds nothing else.
class background_cell : public sarvelle_test::window_fixture
{
protected:
    background_cell()
    {
        // Runs before a test creates or loads an image of its own.
        olv::image_freeimage::init();
        MainWindow& w = *window;
        w.settings.clear();
        make_workflow_controls();
        make_placement_controls();
        w.startup_finished = true;
        // The observer captures this fixture. The base destructor removes it before it releases
        // the window, so the window's last pass cannot touch members that are already destroyed.
        w.update_images_observer = [this](const MainWindow::update_images_parameters*, bool) {
            ++passes;
            // Read during the pass and not after it, so a test sees the strength that was in force
            // when the pass ran. The value is a fraction: a fader at 25 reads as 0.25.
            shadow_strength_read = sv_view::read_view_values(*window, true).shadow_strength;
        };
    }

    ~background_cell() override { window->settings.clear(); }

    // The Photo cell's placement controls, where the window has none.
    void make_placement_controls()
    {
        MainWindow& w = *window;
        // Each control is created only where the window's pointer is null, so controls that the
        // window built itself keep their connections. The scale dial is not created here: it has
        // to exist already, because the loop that hides the controls uses it.
        for (olv::label* MainWindow::*label : {&MainWindow::label_shift, &MainWindow::label_scale,
                 &MainWindow::label_offset_x, &MainWindow::label_offset_y}) {
            if (w.*label == nullptr) {
                w.*label = new olv::label(QString(), &w);
            }
        }
        for (olv::button_dark* MainWindow::*button : {&MainWindow::button_fit_photo, &MainWindow::button_offset_up,
                 &MainWindow::button_offset_down, &MainWindow::button_offset_left, &MainWindow::button_offset_right}) {
            if (w.*button == nullptr) {
                w.*button = new olv::button_dark(&w);
            }
        }
        if (w.dial_scale_text == nullptr) {
            // The constructor is given no parent, so the window becomes the owner in a separate
            // step.
            w.dial_scale_text = new olv_dial_text(0.0, 1000.0, QStringLiteral("%1"));
            w.dial_scale_text->setParent(&w);
        }
        // Hidden as the Photo cell creates them.
        for (QWidget* control : placement_controls()) {
            control->hide();
        }
    }

    std::vector<QWidget*> placement_controls() const
    {
        // Collects the current pointers anew on each call. Call it once make_placement_controls()
        // has filled in the missing ones, as callers use the entries without a null check.
        const MainWindow& w = *window;
        return {w.label_shift, w.label_scale, w.dial_scale, w.label_offset_y, w.label_offset_x, w.button_fit_photo,
            w.dial_scale_text, w.button_offset_up, w.button_offset_down, w.button_offset_left,
            w.button_offset_right};
    }

    // The button of row 0 with the tool tip.
    olv::button_dark* row_button(const QString& tool_tip) const
    {
        // Searches all descendants and returns the first button whose tool tip matches exactly. A
        // miss is recorded as a failure that names the tool tip, and the result is null.
        for (auto* button : window->fold_background->findChildren<olv::button_dark*>()) {
            if (button->toolTip() == tool_tip) {
                return button;
            }
        }
        ADD_FAILURE() << "no button with the tool tip " << tool_tip.toStdString();
        return nullptr;
    }

    QString write_png(const QString& name, int w, int h)
    {
        const QString path = QDir(folder.path()).filePath(name);
        // A failed write marks the test as failed but still returns the path, since a function
        // with a result cannot use ASSERT.
        EXPECT_TRUE(olv_test::write_qimage(olv_test::gradient_image(w, h), path)) << path.toStdString();
        return path;
    }

    // The values used below are 0 for transparent, 1 for white, 2 for black and 3 for image.
    std::uint8_t type() const { return window->graphics_view->background_type; }

    // The main view at 211 x 161 with the window's 11-pixel scroll bars always
    // on: a viewport of 200 x 150 whose centre is the point the handlers
    // keep, ((W - 10) / 2, (H - 10) / 2). The scene leaves room to scroll in
    // every direction.
    void show_view()
    {
        MainWindow& w = *window;
        olv_graphics_view& view = *w.graphics_view;
        // A frame would take pixels from the viewport. Without one, 211 - 11 = 200 and 161 - 11 =
        // 150 hold exactly.
        view.setStyleSheet(QStringLiteral("border-style:none;"));
        olv::style_scrollbars(&view);
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        view.scene()->setSceneRect(-3000.0, -3000.0, 8000.0, 8000.0);
        view.setFixedSize(211, 161);
        w.show();
        // A failing ASSERT leaves only this helper; the calling test goes on, already marked as
        // failed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        ASSERT_EQ(view.viewport()->size(), QSize(200, 150));
        // (211 - 10) / 2 = 100.5 and (161 - 10) / 2 = 75.5 are cut to 100 and 75, the middle of
        // the viewport.
        ASSERT_EQ(sv_geometry_view_point(view.size()), QPoint(100, 75));
    }

    QPointF kept_point() const
    {
        // The scene point under the view point that the handlers hold still. Comparing it before
        // and after a switch shows whether the visible part stayed in place.
        return window->graphics_view->mapToScene(sv_geometry_view_point(window->graphics_view->size()));
    }

    // The horizontal factor alone is enough, because the tests set uniform scales without
    // rotation.
    double scale() const { return window->graphics_view->transform().m11(); }

    QTemporaryDir folder;
    int passes = 0;
    // Negative until a pass has run, so it cannot be mistaken for a strength that was read.
    float shadow_strength_read = -1.0f;
};

// ---- Type handlers

TEST_F(background_cell, each_type_shows_hides_enables_and_disables_its_controls)
{
    MainWindow& w = *window;
    load_photo(40, 30);
    // Without a background image the image button changes nothing, so the rows of type 3 need one.
    w.image_background = make_photo(80, 60);
    // Pins the length of the list, because the loops below would pass without checking anything if
    // it were empty. The second list is compared by content and order.
    ASSERT_EQ(w.widgets_without_background_image.size(), 11u);
    ASSERT_EQ(w.widgets_enabled_with_background_image,
        (std::vector<QWidget*>{w.le_background_blur, w.fader_background_blur, w.le_tinting, w.fader_tinting}));

    struct row
    {
        olv::button_dark* button;
        std::uint8_t type;
        bool changed;
    };
    // The rows form one walk in which each starts from the type the row before it left. Start-up
    // leaves type 0, so the first click on white is a change and the second is not. The image type
    // is entered from white and from black.
    const std::vector<row> rows{{w.button_bg_white, 1, true}, {w.button_bg_white, 1, false},
        {w.button_bg_image, 3, true}, {w.button_bg_image, 3, false}, {w.button_bg_black, 2, true},
        {w.button_bg_image, 3, true}, {w.button_bg_transparent, 0, true}, {w.button_bg_transparent, 0, false}};
    for (const row& r : rows) {
        SCOPED_TRACE("type " + std::to_string(r.type) + (r.changed ? " (a change)" : " (again)"));
        w.controls_changed = false;
        passes = 0;
        r.button->click();
        const bool image = r.type == 3;
        EXPECT_EQ(type(), r.type);
        EXPECT_TRUE(r.button->isChecked());
        EXPECT_EQ(w.controls_changed, r.changed);
        // Clicking the selected type again still runs one pass, although controls_changed stays
        // false.
        EXPECT_EQ(passes, 1);
        for (QWidget* control : placement_controls()) {
            // isHidden() and not isVisible(): the window is not shown in this test, so isVisible()
            // would be false for every control, whatever the handler did.
            EXPECT_EQ(control->isHidden(), !image) << control->metaObject()->className();
        }
        for (QWidget* widget : w.widgets_without_background_image) {
            EXPECT_EQ(widget->isHidden(), image) << widget->metaObject()->className();
        }
        for (QWidget* widget : w.widgets_enabled_with_background_image) {
            EXPECT_EQ(widget->isEnabled(), image) << widget->metaObject()->className();
        }
    }
}

TEST_F(background_cell, the_image_type_selects_keep_original_size_whenever_a_subject_option_is_checked)
{
    MainWindow& w = *window;
    w.image_background = make_photo(80, 60);
    struct row
    {
        const char* name;
        olv::radio* option;
        olv::radio* unit;
        bool keep_size_after;
    };
    // Each row pairs a size option with a unit choice. The click on the image type has to replace
    // the option with "keep original size" and leave the unit alone.
    const std::vector<row> rows{{"X: with px", w.rb_output_size, w.rb_output_size_px, true},
        {"X: with %", w.rb_output_size, w.rb_output_size_percent, true},
        {"keep size of subject", w.rb_output_keep_motive, w.rb_output_keep_motive_px, true},
        {"only center", w.rb_output_only_center, w.rb_output_size_px, true}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Leaves the image type first, so that the later click on the image button is a change of
        // type in each row.
        w.button_bg_transparent->click();
        r.option->setChecked(true);
        r.unit->setChecked(true);
        // Checks the starting point: if the option were already selected, the expectation after
        // the click would prove nothing.
        ASSERT_FALSE(w.rb_output_keep_size->isChecked());
        w.button_bg_image->click();
        EXPECT_EQ(w.rb_output_keep_size->isChecked(), r.keep_size_after);
        EXPECT_FALSE(r.option->isChecked());
        EXPECT_TRUE(r.unit->isChecked()) << "the unit choice stays as it was";
    }
}

TEST_F(background_cell, the_image_button_without_a_background_image_changes_nothing)
{
    MainWindow& w = *window;
    // Starts from white and not from the start-up type, so the test also shows that the earlier
    // choice survives the click.
    w.button_bg_white->click();
    w.rb_output_size->setChecked(true);
    w.controls_changed = false;
    passes = 0;

    w.button_bg_image->click();
    // Runs whatever the click may have queued, so a delayed switch of type would show up in the
    // checks below.
    QCoreApplication::processEvents();

    EXPECT_EQ(type(), 1);
    EXPECT_FALSE(w.controls_changed);
    EXPECT_EQ(passes, 0);
    EXPECT_TRUE(w.rb_output_size->isChecked());
    for (QWidget* control : placement_controls()) {
        EXPECT_TRUE(control->isHidden());
    }
    for (QWidget* widget : w.widgets_without_background_image) {
        EXPECT_FALSE(widget->isHidden());
    }
    for (QWidget* widget : w.widgets_enabled_with_background_image) {
        EXPECT_FALSE(widget->isEnabled());
    }
}

// ---- The visible part in the composite view

TEST(background_geometry, points_carried_there_and_back_come_home)
{
    // The factor is the background width over the photo width times the photo scale: 800 / 400 *
    // 1.0 = 2, and with a scale of 0.5 it is 1.
    const float f = sv_background_geometry_factor(800, 400, 1.0f);
    EXPECT_FLOAT_EQ(f, 2.0f);
    EXPECT_FLOAT_EQ(sv_background_geometry_factor(800, 400, 0.5f), 1.0f);
    const QPoint o(40, 30);
    const QPointF c(500.0, 350.0);
    // To the photo: (500 - 40) / 2 = 230 and (350 - 30) / 2 = 160. Back again: 230 * 2 + 40 = 500
    // and 160 * 2 + 30 = 350.
    const QPointF photo = sv_background_to_photo_point(c, f, o);
    EXPECT_EQ(photo, QPointF(230.0, 160.0));
    EXPECT_EQ(sv_photo_to_background_point(photo, f, o), c);
    EXPECT_EQ(sv_geometry_view_point(QSize(211, 161)), QPoint(100, 75));
    // (9 - 10) / 2 = -0.5 becomes 0, where rounding down would give -1.
    EXPECT_EQ(sv_geometry_view_point(QSize(9, 9)), QPoint(0, 0)) << "halves truncated toward zero";

    struct row
    {
        int background;
        int photo;
        bool usable;
    };
    // A width of 0 on either side, or on both, has to give a factor that is reported as unusable,
    // so callers can test the factor instead of both widths.
    for (const row r : {row{800, 400, true}, row{0, 400, false}, row{800, 0, false}, row{0, 0, false}}) {
        SCOPED_TRACE(std::to_string(r.background) + " over " + std::to_string(r.photo));
        EXPECT_EQ(sv_geometry_factor_usable(sv_background_geometry_factor(r.background, r.photo, 1.0f)), r.usable);
    }
    EXPECT_FALSE(sv_geometry_factor_usable(std::numeric_limits<float>::quiet_NaN()));
    // An infinite factor makes the carried point infinite as well, which the finite check has to
    // catch before a view is scrolled to it.
    EXPECT_FALSE(sv_point_finite(sv_photo_to_background_point(c, std::numeric_limits<float>::infinity(), o)));
}

TEST_F(background_cell, image_white_image_keeps_the_centred_point_and_the_apparent_size)
{
    MainWindow& w = *window;
    load_photo(400, 300);
    w.image_background = make_photo(800, 600);
    w.scene_image_main->photo_scale = 1.0f;
    w.scene_image_main->photo_offset = QPoint(40, 30);
    w.scene_image_main->photo_offset_shown = QPoint(40, 30);
    w.button_bg_image->show();
    w.button_bg_image->setChecked(true);
    // The image type is put in place directly instead of by a click on its button, so the test
    // sets the starting zoom and centre itself.
    w.graphics_view->background_type = 3;
    w.view_mode = 3;
    show_view();
    w.graphics_view->setTransform(QTransform::fromScale(1.5, 1.5));
    w.graphics_view->centerOn(500.0, 350.0);
    const QPointF start = kept_point();
    // The view scrolls in whole pixels, so the centre may miss the requested point by a fraction
    // of a scene pixel. Later checks therefore use the measured start and not (500, 350).
    ASSERT_NEAR(start.x(), 500.0, 1.0);
    ASSERT_NEAR(start.y(), 350.0, 1.0);

    // Background pixels to photo pixels: f = 800 / 400 = 2.
    w.button_bg_white->click();
    EXPECT_EQ(type(), 1);
    // One photo pixel covers two background pixels, so the zoom goes from 1.5 to 1.5 * 2 = 3.0 and
    // the picture keeps its size on screen.
    EXPECT_NEAR(scale(), 3.0, 1e-5);
    const QPointF on_photo = kept_point();
    // With the start at about (500, 350) the expected photo point is about (230, 160).
    EXPECT_NEAR(on_photo.x(), (start.x() - 40.0) / 2.0, 1.0);
    EXPECT_NEAR(on_photo.y(), (start.y() - 30.0) / 2.0, 1.0);

    // And back, with the re-click queued.
    passes = 0;
    w.button_bg_image->click();
    EXPECT_EQ(type(), 3);
    EXPECT_EQ(passes, 1);
    EXPECT_NEAR(scale(), 1.5, 1e-5);
    const QPointF back = kept_point();
    EXPECT_NEAR(back.x(), start.x(), 1.0);
    EXPECT_NEAR(back.y(), start.y(), 1.0);

    // The re-click finds the image type and leaves the view alone.
    w.controls_changed = false;
    // Waits for the pass of the queued click. The events processed after it would bring out a
    // third pass.
    ASSERT_TRUE(olv_test::process_events_until([&] { return passes == 2; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(passes, 2);
    EXPECT_EQ(type(), 3);
    EXPECT_FALSE(w.controls_changed);
    EXPECT_NEAR(scale(), 1.5, 1e-5);
    // Compared without the one-pixel tolerance used above, because the second run must not move
    // the view at all.
    EXPECT_EQ(kept_point(), back);
}

TEST_F(background_cell, without_a_photo_or_background_image_the_view_centre_stays_finite)
{
    MainWindow& w = *window;
    show_view();
    // A zoom other than 1 is set first, so the fall-back to 100 % can be told from a zoom that was
    // left untouched.
    w.graphics_view->setTransform(QTransform::fromScale(2.0, 2.0));
    w.graphics_view->centerOn(30.0, 20.0);

    // Opening a background with no photo: the composite view, then the
    // image type from the 5 ms click with an infinite factor.
    const QString path = write_png("back.png", 60, 40);
    // The driver has to exist before the click, because the modal dialog keeps click() from
    // returning until something answers it.
    olv_test::modal_dialog_driver driver(olv_test::set_file_name(path));
    row_button("Load background image")->click();
    ASSERT_TRUE(driver.acted());
    ASSERT_TRUE(olv_test::process_events_until([&] { return type() == 3; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(w.view_mode, 3);
    // An infinite point handed to the view would scroll it to an end of
    // its scene, far from the picture.
    const QPointF centre = w.graphics_view->mapToScene(w.graphics_view->viewport()->rect().center());
    EXPECT_TRUE(sv_point_finite(centre));
    // The 60 x 40 picture with a margin of one pixel on each side.
    EXPECT_TRUE(QRectF(-1.0, -1.0, 62.0, 42.0).contains(centre)) << centre.x() << ", " << centre.y();
    EXPECT_FLOAT_EQ(static_cast<float>(scale()), 1.0f) << "the carried zoom falls back to 100 %";

    // The image type with no background image behind the photo: f is 0.
    load_photo(40, 30);
    w.image_background = olv::image_unified<olv::image_freeimage>();
    w.graphics_view->setTransform(QTransform::fromScale(2.0, 2.0));
    w.graphics_view->centerOn(20.0, 15.0);
    // Leaves type 3 for type 2, so the view is carried from background to photo coordinates with
    // the factor 0 / 40 = 0. The point then has to land within the 40 x 30 photo, again with one
    // pixel to spare.
    w.button_bg_black->click();
    EXPECT_EQ(type(), 2);
    const QPointF on_photo = w.graphics_view->mapToScene(w.graphics_view->viewport()->rect().center());
    EXPECT_TRUE(sv_point_finite(on_photo));
    EXPECT_TRUE(QRectF(-1.0, -1.0, 42.0, 32.0).contains(on_photo)) << on_photo.x() << ", " << on_photo.y();
    EXPECT_FLOAT_EQ(static_cast<float>(scale()), 1.0f);
}

// ---- Open, previous and next

TEST_F(background_cell, the_open_dialog_starts_in_the_stored_folder_with_every_loadable_pattern)
{
    MainWindow& w = *window;
    // Put in place before a dialog opens, because the last rows expect the Pictures folder of this
    // home.
    olv_test::scoped_home home;
    ASSERT_TRUE(home.valid());
    const QString backgrounds = QDir(folder.path()).filePath("backgrounds");
    const QString photos = QDir(folder.path()).filePath("photos");
    ASSERT_TRUE(QDir().mkpath(backgrounds));
    ASSERT_TRUE(QDir().mkpath(photos));
    const QString filter = QStringLiteral("All Supported Image Files (") +
                           olv::freeimage_file_extensions::filter_normal().join(QLatin1Char(' ')) +
                           QStringLiteral(")");

    struct row
    {
        const char* name;
        QVariant path_background;
        QVariant photo_path;
        QString expected;
    };
    // The stored background folder comes first, then the photo folder, then Pictures. An invalid
    // QVariant leaves the key out. In the last row the stored folder does not exist, and the
    // dialog goes straight to Pictures although a photo folder is stored.
    const std::vector<row> rows{
        {"path_background", backgrounds + "/", photos + "/", backgrounds},
        {"photo_path", QVariant(), photos + "/", photos},
        {"photo_path without the slash", QVariant(), photos, photos},
        {"the Pictures folder", QVariant(), QVariant(), home.pictures()},
        {"a folder that is gone", folder.path() + "/gone/", photos + "/", home.pictures()},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Both keys are removed so that a row does not inherit a folder from the one before it.
        w.settings.remove("path_background");
        w.settings.remove("photo_path");
        if (r.path_background.isValid()) {
            w.settings.setValue("path_background", r.path_background);
        }
        if (r.photo_path.isValid()) {
            w.settings.setValue("photo_path", r.photo_path);
        }
        QString directory;
        QString name;
        QStringList filters;
        // Runs while the dialog is open and copies its state into the locals above, since the
        // dialog may be gone once click() returns.
        olv_test::modal_dialog_driver driver([&](QWidget& modal) {
            auto* dialog = qobject_cast<QFileDialog*>(&modal);
            ASSERT_NE(dialog, nullptr);
            directory = dialog->directory().absolutePath();
            filters = dialog->nameFilters();
            // The object name that Qt's own file dialog gives its name field. If the field is not
            // found, name stays empty and the comparison with "dummy.file" fails.
            if (auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
                name = field->text();
            }
            dialog->reject();
        });
        row_button("Load background image")->click();
        EXPECT_TRUE(driver.acted());
        EXPECT_EQ(driver.title(), "Open Background");
        EXPECT_EQ(directory, QFileInfo(r.expected).absoluteFilePath());
        EXPECT_EQ(name, "dummy.file");
        EXPECT_EQ(filters, QStringList{filter});
        EXPECT_TRUE(w.le_background->text().isEmpty()) << "a cancelled dialog loads nothing";
    }
    // Lets the delayed clicks of the cancelled dialogs run out before the type is checked.
    QTest::qWait(20);
    EXPECT_EQ(type(), 0) << "without a background the 5 ms click changes nothing";
}

TEST_F(background_cell, open_loads_the_chosen_file_and_cancel_selects_the_loaded_image_type)
{
    MainWindow& w = *window;
    const QString first = write_png("first.png", 60, 40);
    {
        // The driver lives in its own block, so it is gone before the next dialog gets a driver
        // with a different answer.
        olv_test::modal_dialog_driver driver(olv_test::set_file_name(first));
        row_button("Load background image")->click();
        ASSERT_TRUE(driver.acted());
    }
    EXPECT_EQ(w.le_background->text(), first);
    EXPECT_FALSE(w.button_bg_image->isHidden());
    // The folder is stored with a trailing slash and without the file name.
    EXPECT_EQ(w.settings.value("path_background").toString(), folder.path() + "/");
    ASSERT_TRUE(olv_test::process_events_until([&] { return type() == 3; }, 5000));
    EXPECT_TRUE(w.button_bg_image->isChecked());
    // The composite view's queued second run of the image type handler.
    QTest::qWait(20);

    // Back to white; a cancelled dialog then selects the image loaded before.
    w.button_bg_white->click();
    ASSERT_EQ(type(), 1);
    {
        olv_test::modal_dialog_driver driver(olv_test::reject());
        row_button("Load background image")->click();
        ASSERT_TRUE(driver.acted());
    }
    // No events have been processed since the click, so the delayed switch cannot have happened
    // yet.
    EXPECT_EQ(type(), 1) << "the image type follows 5 ms later";
    ASSERT_TRUE(olv_test::process_events_until([&] { return type() == 3; }, 5000));
    EXPECT_TRUE(w.button_bg_image->isChecked());
    EXPECT_EQ(w.le_background->text(), first);
    // Still the width of first.png: cancelling keeps the loaded picture.
    EXPECT_EQ(w.image_background.width(), 60);
}

TEST_F(background_cell, previous_and_next_reset_blur_and_tinting_and_select_the_image_type)
{
    MainWindow& w = *window;
    // Each file has its own width, so the width of the loaded image tells which file was really
    // decoded, independently of the path shown in the field.
    const QString a = write_png("a.png", 30, 20);
    const QString b = write_png("b.png", 50, 40);
    const QString c = write_png("c.png", 70, 60);
    // Starts in the middle of the three names. The rows then walk from b to c, back to b and on to
    // a, so each row depends on the one before it.
    w.load_background(b, false, false);
    ASSERT_EQ(w.le_background->text(), b);

    struct row
    {
        const char* tool_tip;
        QString expected;
        int width;
    };
    const std::vector<row> rows{{"Load next background (alphabetically)", c, 70},
        {"Load previous background (alphabetically)", b, 50},
        {"Load previous background (alphabetically)", a, 30}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.tool_tip);
        // Leaves the image type, so that type 3 at the end of the row is the work of the step and
        // not a leftover.
        w.button_bg_transparent->click();
        // Blur and tinting get values other than 0 and the fields are checked to follow, otherwise
        // the reset to 0 could not be seen.
        w.fader_background_blur->set_value(7.0f, true);
        w.fader_tinting->set_value(5.0f, true);
        ASSERT_EQ(w.le_background_blur->text(), "7");
        ASSERT_EQ(w.le_tinting->text(), "5");
        row_button(r.tool_tip)->click();
        EXPECT_EQ(w.le_background->text(), r.expected);
        EXPECT_EQ(w.image_background.width(), r.width);
        EXPECT_EQ(w.fader_background_blur->current_value(), 0.0f);
        EXPECT_EQ(w.le_background_blur->text(), "0");
        EXPECT_EQ(w.fader_tinting->current_value(), 0.0f);
        EXPECT_EQ(w.le_tinting->text(), "0");
        // The image type handler ran: the type, its button and its controls.
        EXPECT_EQ(type(), 3);
        EXPECT_TRUE(w.button_bg_image->isChecked());
        EXPECT_TRUE(w.fader_background_blur->isEnabled());
        EXPECT_FALSE(w.label_shift->isHidden());
        EXPECT_TRUE(w.combo_output_scaling->isHidden());
    }
}

// ---- Faders

TEST_F(background_cell, blur_and_tinting_show_their_value_take_a_typed_one_and_run_a_pass_on_release)
{
    MainWindow& w = *window;
    load_photo(40, 30);
    // The transparent background that start-up selects disables the faders
    // and their fields; a background image enables them.
    for (QWidget* control : w.widgets_enabled_with_background_image) {
        control->setEnabled(true);
    }
    struct row
    {
        const char* name;
        olv::fader_normal* fader;
        olv::lineedit* field;
    };
    // Both faders go through the same steps, from a change in code through the mouse to typed
    // values.
    for (const row& r : {row{"blur", w.fader_background_blur, w.le_background_blur},
             row{"tinting", w.fader_tinting, w.le_tinting}}) {
        SCOPED_TRACE(r.name);
        w.controls_changed = false;
        passes = 0;
        r.fader->set_value(7.0f, true);
        EXPECT_EQ(r.field->text(), "7");
        EXPECT_TRUE(w.controls_changed);
        EXPECT_EQ(passes, 0) << "a change alone computes nothing";

        // A click on the handle (in the middle at 50) and one on the groove
        // beside it: one pass per release.
        r.fader->resize(r.fader->sizeHint());
        for (const QPoint at : {QPoint(r.fader->width() / 2, r.fader->height() / 2),
                 QPoint(3, r.fader->height() / 2)}) {
            SCOPED_TRACE("click at x " + std::to_string(at.x()));
            // Puts the handle back in the middle before each click, so the first point hits the
            // handle and the second the groove to its left.
            r.fader->set_value(50.0f, true);
            w.controls_changed = false;
            passes = 0;
            QTest::mousePress(r.fader, Qt::LeftButton, Qt::NoModifier, at);
            QTest::mouseRelease(r.fader, Qt::LeftButton, Qt::NoModifier, at);
            EXPECT_EQ(passes, 1);
            EXPECT_TRUE(w.controls_changed);
            // The test does not fix the value a groove click leads to; it requires that the field
            // shows the same one.
            EXPECT_EQ(r.field->text(), QString::number(r.fader->value()));
        }

        // A typed value is the fader's, computed at once: over 100 it reads
        // as 100, emptied as the value it held, and Return shows that value.
        struct typed
        {
            const char* keys;
            int kept;
        };
        // The order matters: 150 is cut to 100, and the empty text then keeps that 100 from the
        // row before it.
        for (const typed t : {typed{"42", 42}, typed{"150", 100}, typed{"", 100}}) {
            SCOPED_TRACE(std::string("typed \"") + t.keys + "\"");
            // Emptying the field leaves the value as it was, so that row expects neither a pass
            // nor a changed flag.
            const bool change = *t.keys != '\0';
            w.controls_changed = false;
            passes = 0;
            r.field->setFocus();
            r.field->selectAll();
            if (change) {
                QTest::keyClicks(r.field, t.keys);
            } else {
                QTest::keyClick(r.field, Qt::Key_Delete);
            }
            EXPECT_EQ(r.fader->value(), t.kept) << "while the text stands as typed";
            QTest::keyClick(r.field, Qt::Key_Return);
            EXPECT_EQ(r.field->text(), QString::number(t.kept));
            EXPECT_EQ(r.fader->value(), t.kept);
            EXPECT_EQ(w.controls_changed, change);
            // A typed text arrives key by key and may run several passes, so only their presence
            // is checked, not their number.
            EXPECT_EQ(passes > 0, change);
        }
        // The next change overwrites it.
        r.fader->set_value(3.0f, true);
        EXPECT_EQ(r.field->text(), "3");
    }
}

TEST_F(background_cell, shadow_intensity_writes_its_setting_and_a_typed_value_moves_the_fader)
{
    MainWindow& w = *window;
    load_photo(40, 30);
    // The settings were cleared, so 88 is the value without a stored one.
    EXPECT_EQ(w.fader_shadow_strength->value(), 88);
    EXPECT_EQ(w.le_shadow_strength->text(), "88");

    // The fader: field and setting at once, and a pass through the field.
    w.controls_changed = false;
    passes = 0;
    w.fader_shadow_strength->set_value(25.0f, true);
    EXPECT_EQ(w.le_shadow_strength->text(), "25");
    EXPECT_EQ(w.settings.value("shadow_strength").toInt(), 25);
    // The stored type is checked as well, because toInt() would also accept a number saved as
    // text.
    EXPECT_EQ(w.settings.value("shadow_strength").type(), QVariant::Int);
    EXPECT_TRUE(w.controls_changed);
    // Field, setting and fader all change, yet exactly one pass runs.
    EXPECT_EQ(passes, 1);
    EXPECT_FLOAT_EQ(shadow_strength_read, 0.25f);

    // Typing: a pass with the typed strength, which the fader and the
    // setting follow while the text stands as typed; an emptied field reads
    // as the value it held.
    struct row
    {
        const char* typed;
        int kept;
    };
    // As above, the empty row depends on its predecessor and keeps 40. The last row reaches the
    // upper end, which reads as a strength of 1.0.
    for (const row r : {row{"40", 40}, row{"", 40}, row{"100", 100}}) {
        SCOPED_TRACE(std::string("typed \"") + r.typed + "\"");
        w.le_shadow_strength->selectAll();
        w.controls_changed = false;
        passes = 0;
        if (*r.typed != '\0') {
            QTest::keyClicks(w.le_shadow_strength, r.typed);
        } else {
            QTest::keyClick(w.le_shadow_strength, Qt::Key_Delete);
        }
        // Return is not pressed, so the field keeps the typed text, even an empty one, while fader
        // and setting already hold the number.
        EXPECT_EQ(w.le_shadow_strength->text(), r.typed);
        // Unlike blur and tinting, emptying this field also runs a pass and sets the changed flag,
        // so the check is the same for each row.
        EXPECT_GE(passes, 1);
        EXPECT_TRUE(w.controls_changed);
        EXPECT_FLOAT_EQ(shadow_strength_read, static_cast<float>(r.kept) / 100.0f);
        EXPECT_EQ(w.fader_shadow_strength->value(), r.kept);
        EXPECT_EQ(w.settings.value("shadow_strength").toInt(), r.kept);
    }
}

} // namespace
