// The photo workflow's test harness itself: the workflow fixture's controls
// and set-up, the image file generators and the PNG header reader, the
// temporary HOME, the file dialog answer and the per-test IPC server with its
// peer. Later workflow tests rely on each of them.

#include "support/direct_ml_harness.h"
#include "support/workflow_fixture.h"

#include "../../support/ipc_peer.h"
#include "../../support/modal_dialog.h"
#include "../../support/test_image_files.h"

#include "olv/widgets/message_box.h"

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QSignalSpy>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <any>

namespace {

using sarvelle_test::workflow_fixture;

// Adds nothing to workflow_fixture: TEST_F takes the suite's name from the class, so these tests
// get a suite of their own while each still starts with the fixture's window.
class workflow_harness : public workflow_fixture
{
};

TEST_F(workflow_harness, the_fixture_makes_every_workflow_control)
{
    const MainWindow& w = *window;
    // The pointers are stored as const void*, so that widgets, layouts, groups and scene items of
    // unrelated types fit into one table. A control is checked only if it has a row here.
    const std::vector<std::pair<const char*, const void*>> controls = {
        {"le_photo", w.le_photo}, {"le_lut", w.le_lut}, {"le_background", w.le_background},
        {"le_output_path", w.le_output_path}, {"cb_detect_newcomer", w.cb_detect_newcomer},
        {"cb_auto_save", w.cb_auto_save}, {"cb_ignore_orientation", w.cb_ignore_orientation},
        {"cb_auto_ai_mask", w.cb_auto_ai_mask}, {"cb_rotation_bilinear", w.cb_rotation_bilinear},
        {"rb_output_keep_size", w.rb_output_keep_size}, {"rb_output_size", w.rb_output_size},
        {"rb_output_keep_motive", w.rb_output_keep_motive}, {"rb_output_only_center", w.rb_output_only_center},
        {"output_size_unit_group", w.output_size_unit_group}, {"keep_motive_unit_group", w.keep_motive_unit_group},
        {"fader_background_blur", w.fader_background_blur}, {"le_background_blur", w.le_background_blur},
        {"fader_tinting", w.fader_tinting}, {"le_tinting", w.le_tinting},
        {"fader_stain_remover", w.fader_stain_remover}, {"le_stain_remover", w.le_stain_remover},
        {"fader_shadow_strength", w.fader_shadow_strength}, {"dial_rotation", w.dial_rotation},
        {"dial_chroma_factor", w.dial_chroma_factor}, {"black_white_point_optimizer", w.black_white_point_optimizer},
        {"progress_ai", w.progress_ai}, {"graphics_view", w.graphics_view}, {"navigation_view", w.navigation_view},
        {"scene_image_main", w.scene_image_main}, {"scene_image_external", w.scene_image_external},
        {"saving_dialog", w.saving_dialog}, {"thumbnail_area", w.thumbnail_area},
        {"thumbnail_layout", w.thumbnail_layout}, {"theme_layout", w.theme_layout},
        {"button_bg_image", w.button_bg_image}, {"background_group", w.background_group}};
    // EXPECT rather than ASSERT: the loop goes on after a null control, so one run names each one
    // that is missing.
    for (const auto& control : controls) {
        EXPECT_NE(control.second, nullptr) << control.first;
    }
    EXPECT_TRUE(w.startup_finished);
    EXPECT_NE(w.display_profile, nullptr);
    // The first-start size option: "Keep size of subject".
    EXPECT_TRUE(w.rb_output_keep_motive->isChecked());
    // isHidden() asks for the button's own state. !isVisible() would also hold for a button that
    // is merely inside a window not yet shown.
    EXPECT_TRUE(w.button_bg_image->isHidden());
    EXPECT_TRUE(w.saving_dialog->isWindow()) << "the saving dialog stays a dialog of its own";
    // An item draws only in the scene it belongs to, so the picture must be in the very scene the
    // view displays.
    EXPECT_EQ(w.scene_image_main->scene(), w.graphics_view->scene());
    EXPECT_FALSE(w.scene_image_external->external) << "it draws the same images as the main item";
    EXPECT_FALSE(w.settings.contains("settings_images_buffer")) << "every test starts with an empty store";
}

TEST(workflow_harness_files, generators_and_the_png_header)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // In 40 x 20, (20, 10) is the middle and must have the first colour; the corner (0, 0) lies
    // outside the ellipse and must have the second.
    const QImage ellipse = olv_test::ellipse_image(40, 20, 0xFF0000FF, 0xFFFFFFFF);
    EXPECT_EQ(ellipse.pixel(20, 10), 0xFF0000FFu);
    EXPECT_EQ(ellipse.pixel(0, 0), 0xFFFFFFFFu);
    // The ramps must reach 255 on the last column and row: x = 8 of 9 and y = 4 of 5. A division
    // by the size instead of the size less one would give only 226 and 204 there.
    const QImage gradient = olv_test::gradient_image(9, 5);
    EXPECT_EQ(qRed(gradient.pixel(0, 0)), 0);
    EXPECT_EQ(qRed(gradient.pixel(8, 0)), 255);
    EXPECT_EQ(qGreen(gradient.pixel(0, 4)), 255);

    // The expected values are those of the PNG header: colour type 0 is grey, 2 is RGB and 6 is
    // RGB with alpha. The depth counts bits per channel, not per pixel, so the RGBA row expects 8
    // and not 32.
    struct row
    {
        const char* name;
        QImage image;
        int colour_type;
        int bit_depth;
    };
    const row rows[] = {
        {"grey.png", olv_test::solid_image(7, 3, 0xFF404040).convertToFormat(QImage::Format_Grayscale8), 0, 8},
        {"rgba.png", olv_test::solid_image(7, 3, 0x80404040), 6, 8},
        {"rgb.png", olv_test::solid_image(7, 3, 0xFF404040).convertToFormat(QImage::Format_RGB888), 2, 8},
        {"grey16.png", olv_test::solid_image(7, 3, 0xFF404040).convertToFormat(QImage::Format_Grayscale16), 0, 16},
    };
    // Width and height differ (7 and 3), so a reader that swaps them fails.
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString path = dir.filePath(r.name);
        ASSERT_TRUE(olv_test::write_qimage(r.image, path));
        const olv_test::png_header header = olv_test::read_png_header(path);
        // The fields below mean something only in a valid header. A failure here ends the whole
        // test, not just this row.
        ASSERT_TRUE(header.valid);
        EXPECT_EQ(header.width, 7u);
        EXPECT_EQ(header.height, 3u);
        EXPECT_EQ(header.colour_type, r.colour_type);
        EXPECT_EQ(header.bit_depth, r.bit_depth);
    }

    // JPEG is lossy, so only the size is compared after reading it back. The file also shows that
    // the header reader turns down a real image that is no PNG.
    const QString jpeg = dir.filePath("photo.jpg");
    ASSERT_TRUE(olv_test::write_freeimage(gradient, jpeg, FIF_JPEG, 90));
    EXPECT_FALSE(olv_test::read_png_header(jpeg).valid);
    EXPECT_EQ(QImage(jpeg).size(), QSize(9, 5));
    // The middle pixel is pure blue: if red and blue were swapped on the way to the file, it would
    // come back as 0xFFFF0000.
    const QString tiff = dir.filePath("photo.tif");
    ASSERT_TRUE(olv_test::write_freeimage(ellipse, tiff, FIF_TIFF));
    EXPECT_EQ(QImage(tiff).pixel(20, 10), 0xFF0000FFu) << "rows written the right way up";
    EXPECT_FALSE(olv_test::read_png_header(dir.filePath("missing.png")).valid);
}

TEST(workflow_harness_files, a_temporary_home_holds_the_pictures_folder)
{
    const QString before = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    {
        // The inner block ends the temporary home before the last check, which needs the former
        // folder back. Otherwise later tests in this process would go on using the temporary one.
        olv_test::scoped_home home;
        ASSERT_TRUE(home.valid());
        EXPECT_EQ(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation), home.pictures());
        EXPECT_TRUE(QFileInfo(home.pictures()).isDir());
    }
    EXPECT_EQ(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation), before);
}

TEST(workflow_harness_dialogs, boxes_are_recorded_and_file_dialogs_answered)
{
    // The driver must exist before the question is asked: question() returns only when the box is
    // closed, and nobody else is there to click.
    olv_test::modal_dialog_driver box(olv_test::click_button(QDialogButtonBox::No));
    const auto answer = olv::message_box::question(nullptr, "Delete theme?", "Are you sure?");
    EXPECT_EQ(answer, QMessageBox::No);
    EXPECT_EQ(box.title(), "Delete theme?");
    EXPECT_EQ(box.text(), "Are you sure?");

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    olv_test::modal_dialog_driver files(olv_test::choose_file("result.png"));
    // Qt's own dialog is a widget the driver can reach within the process; a native one may not
    // be. The bare name given to the driver comes back joined to the folder the dialog was opened
    // in.
    const QString chosen = QFileDialog::getSaveFileName(
        nullptr, "Save Image", dir.path(), "PNG (*.png)", nullptr, QFileDialog::DontUseNativeDialog);
    EXPECT_TRUE(files.acted());
    EXPECT_EQ(files.title(), "Save Image");
    EXPECT_EQ(chosen, dir.filePath("result.png"));
}

TEST_F(workflow_harness, ipc_servers_of_two_tests_never_share_a_port)
{
    olv::ipc_v2_server other;
    const QString name = olv_test::start_ipc_server(window->ipc_server, false);
    const QString other_name = olv_test::start_ipc_server(other, false);
    ASSERT_FALSE(name.isEmpty());
    ASSERT_FALSE(other_name.isEmpty());
    // Ports are compared, not names, since two different names could still map to one port.
    EXPECT_NE(olv::ipc_v2::name_to_port(name), olv::ipc_v2::name_to_port(other_name));

    window->ipc_server.register_command("Echo", [](QVariantMap arguments) { return arguments.value("value"); });
    olv::ipc_v2_client peer;
    ASSERT_TRUE(olv_test::connect_ipc_peer(peer, name, window->ipc_server));
    // toInt() gives 0 for an invalid answer, so 42 can't be mistaken for a failed call.
    EXPECT_EQ(peer.call_sync("Echo", {{"value", 42}}, 5000).toInt(), 42);
}

TEST_F(workflow_harness, the_window_reaches_loopback_direct_servers)
{
    MainWindow::register_metatypes();
    olv_test::direct_ml_servers servers;
    ASSERT_TRUE(sarvelle_test::start_direct_ml(*window, servers, enums::GenericBackgroundRemoval, 64));
    EXPECT_TRUE(servers.connection_string().startsWith("direct://127.0.0.1:"));
    EXPECT_TRUE(servers.connection_string().endsWith("/GenericBackgroundRemoval"));
    ASSERT_TRUE(servers.by_id.count("SGenericSegNet") == 1);

    olv::ml_task_handle* handle =
        window->ml_integration.get_background_mask(sarvelle_test::make_photo(40, 30), false);
    ASSERT_NE(handle, nullptr);
    // The spy counts only signals emitted after it is made, so it is attached before events are
    // processed again.
    QSignalSpy finished(handle, &olv::ml_task_handle::finished);
    // ASSERT, because finished.at(0) below would be out of range after a timeout.
    ASSERT_TRUE(olv_test::process_events_until([&] { return finished.count() > 0; }, 20000));
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    const std::any result = handle->get_result();
    // The pointer form of any_cast gives null for another type instead of throwing. The mask
    // points into result, which must therefore outlive it.
    const auto* mask = std::any_cast<olv::image_unified<olv::image_simple<1, unsigned char>>>(&result);
    ASSERT_NE(mask, nullptr);
    // The mask comes back in the photo's size, 40 x 30, not in the 64 the servers were started
    // with.
    EXPECT_EQ(mask->width, 40);
    EXPECT_EQ(mask->height, 30);
    EXPECT_GE(servers.at("SGenericSegNet").received_count(), 1);
    // The servers are local to this test and go before the fixture's window does, so the window's
    // integration is stopped while they still exist.
    window->ml_integration.stop();
}

} // namespace
