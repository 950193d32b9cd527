// The main window's state once built: the start values, the views that
// construction makes and the controls still null, the table sizes, the
// one-window pointer and the class shape that the window's other units rely
// on.
#include "window/sv_mainwindow.h"

#include "support/window_fixture.h"

#include <QMetaMethod>
#include <QMetaType>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// The tests here share one window, built before the first of them and deleted after the last. A
// test that changes the window therefore passes its change on to the tests that run later, so a
// new test should leave no pointer to its own locals behind.
class main_window_state : public ::testing::Test
{
protected:
    // release() takes the window out of its smart pointer, so from here on the static raw pointer
    // owns it and TearDownTestSuite() has to delete it.
    static void SetUpTestSuite() { window = sarvelle_test::new_window().release(); }
    static void TearDownTestSuite()
    {
        delete window;
        // Cleared so that the static pointer, which outlives the suite, does not go on pointing at
        // a deleted window.
        window = nullptr;
    }
    static MainWindow* window;
};

// A static data member that is not inline needs this one definition outside the class. It stays
// null until SetUpTestSuite() has run.
MainWindow* main_window_state::window = nullptr;

// One start value, compared as a number.
struct row
{
    // The template lets one table hold flags, whole numbers and fractions: each becomes a double,
    // so true is compared as 1.0 and -1 as -1.0. Values of this size convert exactly, which is why
    // the test can compare with EXPECT_EQ and needs no tolerance.
    template <class T>
    row(const char* name_, T value_, double expected_)
        : name(name_)
        , value(static_cast<double>(value_))
        , expected(expected_)
    {
    }
    const char* name;
    double value;
    double expected;
};

TEST_F(main_window_state, start_values)
{
    const MainWindow& w = *window;
    // The capacity of buffered_images is compared inside the row, so 1000 or more gives 1 and
    // passes, while its size has to be exactly 0. A pointer does not fit a row and is checked
    // after the loop.
    const row rows[] = {
        {"node_pick_radius", w.node_pick_radius, 11},
        {"node_pick_radius_unselected", w.node_pick_radius_unselected, 7},
        {"selected_polygon", w.selected_polygon, -1},
        {"chromakey_color", w.chromakey_color, 2},
        {"values_area_low", w.values_area_low, 0.0},
        {"values_area_high", w.values_area_high, 255.0},
        {"view_mode", w.view_mode, 0},
        {"skip_view_update_count", w.skip_view_update_count, 0},
        {"image_buffer_budget", static_cast<double>(w.image_buffer_budget), 0},
        {"color_average_low", w.color_average_low, 0},
        {"color_average_high", w.color_average_high, 0},
        {"rotation_correction_angle", w.rotation_correction_angle, 0.0},
        {"rotation_total_angle", w.rotation_total_angle, 0.0},
        {"edition_chroma", w.edition_chroma, 0},
        {"edition_ai", w.edition_ai, 1},
        {"edition_mask_file", w.edition_mask_file, 0},
        {"auto_ai_request_enabled", w.auto_ai_request_enabled, 1},
        {"updates_suspended", w.updates_suspended, 0},
        {"show_ai_progress", w.show_ai_progress, 1},
        {"background_changed", w.background_changed, 1},
        {"multithreading", w.multithreading, 1},
        {"rect_crop_manual", w.rect_crop_manual, 0},
        {"folder_run_keep_settings", w.folder_run_keep_settings, 0},
        {"brush_markings_changed", w.brush_markings_changed, 0},
        {"controls_changed", w.controls_changed, 0},
        {"ipc_brush_pending", w.ipc_brush_pending, 0},
        {"brush_save_blocked", w.brush_save_blocked, 0},
        {"is_busy_saving", w.is_busy_saving, 0},
        {"is_busy_newcomer_queue", w.is_busy_newcomer_queue, 0},
        {"lut_disabled", w.lut_disabled, 0},
        {"ai_mask_ready", w.ai_mask_ready, 0},
        {"ai_shadow_ready", w.ai_shadow_ready, 0},
        {"startup_finished", w.startup_finished, 1},
        {"external_color_managed", w.external_color_managed, 0},
        {"levels_notifier_busy", w.levels_notifier_busy, 0},
        // The colour tables are built when first needed: none at the start.
        {"icc_profile_lut entries", static_cast<double>(w.icc_profile_lut.size), 0},
        {"lut_full entries", static_cast<double>(w.lut_full.count), 0},
        {"lut edge", static_cast<double>(w.lut.edge_length), 17},
        {"buffered_images reserved", w.buffered_images.capacity() >= 1000, 1},
        {"buffered_images empty", static_cast<double>(w.buffered_images.size()), 0},
        {"input_histogram entries", static_cast<double>(w.input_histogram.size()), 256},
        {"key_color_table entries", static_cast<double>(w.key_color_table.size()), 0},
    };
    // EXPECT_EQ goes on after a mismatch, so one run names all the start values that differ.
    for (const row& r : rows) {
        EXPECT_EQ(r.value, r.expected) << r.name;
    }
    EXPECT_EQ(w.icc_profile_lut.data, nullptr);
    EXPECT_EQ(w.lut_full.data, nullptr);
    EXPECT_FALSE(w.lut.has_packed());
    // ASSERT_EQ stops at the first entry that is not zero. With EXPECT_EQ, a histogram that was
    // never cleared could report 256 failures.
    for (float v : w.input_histogram) {
        ASSERT_EQ(v, 0.0f);
    }
    for (const auto& table : w.gray_adjust_tables) {
        for (std::uint8_t v : table) {
            ASSERT_EQ(v, 0);
        }
    }
    // The parentheses around the expected array are needed: the preprocessor would otherwise split
    // the macro's arguments at the commas inside the template list and the braces.
    EXPECT_EQ(w.ai_state, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(w.rect_crop, QRectF(0, 0, 0, 0));
    EXPECT_EQ(w.rect_crop_user, QRectF(0, 0, 0, 0));
    EXPECT_TRUE(w.subject_rect.isNull());
    for (const QPoint& p : w.subject_edge_points) {
        EXPECT_EQ(p, QPoint(0, 0));
    }
    EXPECT_EQ(w.mask_shift, QPoint(0, 0));
    EXPECT_EQ(w.alignment_anchor, QPointF(0, 0));
    EXPECT_EQ(w.selected_node, nullptr);
    EXPECT_TRUE(w.polygons.empty());
    EXPECT_FALSE(w.photo_file.last_modified.isValid());
    EXPECT_TRUE(w.photo_file.path.isEmpty());
    EXPECT_TRUE(w.newcomer_watcher.directories().isEmpty());
    // The primary display's profile (sRGB where the display has none).
    EXPECT_NE(w.display_profile, nullptr);
    EXPECT_TRUE(static_cast<bool>(w.zoom_changed));
    EXPECT_FALSE(w.ipc_server.is_connected());
    EXPECT_EQ(w.file_open_timer.name, "");
    EXPECT_TRUE(w.file_open_timer.enabled);
    EXPECT_EQ(w.settings.organizationName(), "Olvanto");
    EXPECT_FALSE(w.auto_optimize_timer.isActive());
    // The timer and the ML integration have no parent, so Qt's deletion of a window's children
    // does not reach them. The colour picker below is a child of the window.
    EXPECT_EQ(w.auto_optimize_timer.parent(), nullptr);
    EXPECT_EQ(w.ml_integration.parent(), nullptr);
    EXPECT_EQ(w.colorpicker.parent(), &w);
    EXPECT_FALSE(w.colorpicker.is_picking());
    EXPECT_FALSE(w.ml_integration.is_initialised());
    EXPECT_FALSE(w.ml_integration.generate_shadow_mask_available());
    EXPECT_TRUE(w.image_result.isNull());
    EXPECT_EQ(w.image_mask_brush.width, 0);
}

TEST_F(main_window_state, construction_makes_the_views_and_leaves_the_cells_controls_null)
{
    const MainWindow& w = *window;
    // The controls have many different classes. Held as const void*, they fit one list, and the
    // name beside each pointer says in a failure which one is null.
    const std::vector<std::pair<const char*, const void*>> built = {
        {"scene_image_main", w.scene_image_main}, {"scene_image_external", w.scene_image_external},
        {"graphics_view", w.graphics_view}, {"external_view", w.external_view},
        {"thumbnail_layout", w.thumbnail_layout}, {"thumbnail_area", w.thumbnail_area},
        {"theme_layout", w.theme_layout}, {"fold_theme", w.fold_theme}, {"saving_dialog", w.saving_dialog},
        {"button_reset", w.button_reset}, {"button_view_mode_3", w.button_view_mode_3},
        {"view_mode_group", w.view_mode_group},
        // The Mask cell.
        {"fold_mask", w.fold_mask}, {"progress_ai", w.progress_ai},
        {"black_white_point_optimizer", w.black_white_point_optimizer}, {"tool_group", w.tool_group},
        {"fader_stain_remover", w.fader_stain_remover}, {"dial_chroma_factor", w.dial_chroma_factor},
        {"dial_desaturate_key", w.dial_desaturate_key},
        {"fold_background", w.fold_background}, {"background_group", w.background_group},
        {"fader_background_blur", w.fader_background_blur}, {"fold_save", w.fold_save},
        {"combo_output_scaling", w.combo_output_scaling},
        {"cb_output_shrink_rect_as_subject_size", w.cb_output_shrink_rect_as_subject_size},
        {"fold_photo", w.fold_photo}, {"le_photo", w.le_photo}, {"dial_scale_text", w.dial_scale_text},
        {"le_lut", w.le_lut},
        // The Navigator and Image Manipulations cells.
        {"fold_navigator", w.fold_navigator}, {"navigation_view", w.navigation_view},
        {"dial_background_color", w.dial_background_color}, {"b_border_padding", w.b_border_padding},
        {"combo_zoom", w.combo_zoom}, {"button_zoom_1_1", w.button_zoom_1_1},
        {"button_zoom_fit", w.button_zoom_fit}, {"fader_zoom", w.fader_zoom}, {"fold_shadow", w.fold_shadow},
        {"dial_rotation", w.dial_rotation}, {"dial_rotation_text", w.dial_rotation_text},
        {"cb_rotation_bilinear", w.cb_rotation_bilinear}, {"cb_rotation_correction", w.cb_rotation_correction},
        {"button_rotation_mode", w.button_rotation_mode}, {"button_alignment_mode", w.button_alignment_mode},
        {"cb_artificial_shadow", w.cb_artificial_shadow}, {"fader_shadow_blur", w.fader_shadow_blur},
        {"fader_shadow_vertical_offset", w.fader_shadow_vertical_offset},
    };
    for (const auto& p : built) {
        EXPECT_NE(p.second, nullptr) << p.first;
    }
    // These members are still null once the constructor is done, so code that runs from then on
    // cannot take for granted that they point to a field or a box.
    const std::vector<std::pair<const char*, const void*>> pointers = {
        {"b_mask_border", w.b_mask_border}, {"le_shadow_blur", w.le_shadow_blur},
        {"le_shadow_vertical_offset", w.le_shadow_vertical_offset},
    };
    for (const auto& p : pointers) {
        EXPECT_EQ(p.second, nullptr) << p.first;
    }
    EXPECT_TRUE(w.widgets_with_background_image.empty());
}

TEST_F(main_window_state, instance_base_class_and_slots)
{
    // The static instance pointer is how the shared window can be reached without a reference to
    // it, so it must equal the window that the suite built.
    EXPECT_EQ(MainWindow::instance, window);
    // A qobject_cast that is not null shows that the class lies on the window's chain of base
    // classes as the meta-object system sees it, which findChild() and qobject_cast elsewhere
    // depend on.
    EXPECT_NE(qobject_cast<myolv::main_window*>(window), nullptr);
    EXPECT_NE(qobject_cast<olv::main_window*>(window), nullptr);

    const QMetaObject* meta = window->metaObject();
    std::vector<std::string> slot_names;
    // methodOffset() skips what the base classes declare, so the loop sees the window's own
    // methods alone. A signal, a private slot or an invokable method added to the class fails the
    // checks inside.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod m = meta->method(i);
        EXPECT_EQ(m.methodType(), QMetaMethod::Slot) << m.methodSignature().toStdString();
        EXPECT_EQ(m.access(), QMetaMethod::Public);
        slot_names.push_back(m.methodSignature().toStdString());
    }
    // The list is compared in moc's order, so moving a declaration in the class breaks it as well
    // as renaming one. The two display slots appear twice, with and without the bool, the way moc
    // lists a slot whose argument has a default.
    EXPECT_EQ(slot_names, (std::vector<std::string>{"qtimer_every_half_second()", "slot_remove_single()",
                                               "slot_save_single()", "slot_save_folder()", "newcomer_detector()",
                                               "link_clicked(QUrl)", "display_shift_scale(bool)",
                                               "display_shift_scale()", "display_color_correction(bool)",
                                               "display_color_correction()"}));
    // indexOfSlot() also searches the base classes and gives -1 for an unknown signature. This
    // slot is inherited, which is why it is found here and yet is not in the list above.
    EXPECT_GE(meta->indexOfSlot("login_token_invalid()"), 0);

    MainWindow::register_metatypes();
    // An unknown type name yields the id 0, which is not a registered type. The registration under
    // this full name is what lets a queued signal carry the status.
    EXPECT_TRUE(QMetaType::isRegistered(QMetaType::type("olv::ml_integration::integration_status")));
}

TEST_F(main_window_state, select_view_mode_checks_the_button_of_the_mode)
{
    window->select_view_mode(3); // no group yet: nothing to check, no crash
    QButtonGroup group;
    QPushButton buttons[5];
    // The id given to each button is the mode that selects it. The buttons must be checkable,
    // because setChecked() does nothing on one that is not.
    for (int i = 0; i < 5; ++i) {
        buttons[i].setCheckable(true);
        group.addButton(&buttons[i], i);
    }
    // The window is pointed at the local group, so the checks below depend on these five buttons
    // and not on those of the window.
    window->view_mode_group = &group;
    window->select_view_mode(3);
    EXPECT_TRUE(buttons[3].isChecked());
    window->select_view_mode(1);
    EXPECT_TRUE(buttons[1].isChecked());
    EXPECT_FALSE(buttons[3].isChecked());
    // The group has no button with the id 9. The call has to leave the check where it was, on
    // button 1.
    window->select_view_mode(9); // no such button
    EXPECT_TRUE(buttons[1].isChecked());
    // The group and its buttons end with this test while the window lives on until the suite is
    // torn down, so the pointer to them must not stay.
    window->view_mode_group = nullptr;
}

// This test uses no fixture, since it needs two windows of its own. Each constructor sets the
// static pointer, so with two windows alive it names the one built last.
TEST(main_window_instance, a_later_window_is_the_instance)
{
    MainWindow first;
    MainWindow second;
    EXPECT_EQ(MainWindow::instance, &second);
}

} // namespace
