// The control values in the settings store: the start state of an empty
// store, the round trip of every control value through save_settings and a
// second window on the same store, the guards that keep construction and the
// reopen from writing, the reopen of the last photo, background and LUT, the
// background type and colour, the arithmetic of the saved values, and the
// timed start-up steps (the output options, the stored zoom and centre, the
// current thumbnail brought into view).

#include "window/sv_mainwindow.h"
#include "window/sv_mask_cell_mappings.h"
#include "window/sv_settings_table.h"
#include "window/sv_start_seams.h"
#include "window/widget_thumbnail.h"

#include "../../support/message_recorder.h"
#include "../../support/modal_dialog.h"
#include "../../support/test_image_files.h"

#include "olv/core/global_storage.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGraphicsScene>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs events until done() holds or 5 s have passed; returns done().
bool wait_for(const std::function<bool()>& done)
{
    const QDeadlineTimer deadline(5000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

// Every key of a store with its value as text.
std::map<QString, QString> contents(const QSettings& store)
{
    std::map<QString, QString> keys;
    for (const QString& key : store.allKeys()) {
        const QVariant value = store.value(key);
        keys[key] = value.canConvert<QPointF>() && value.type() != QVariant::String
                        ? QStringLiteral("%1,%2").arg(value.toPointF().x()).arg(value.toPointF().y())
                        : value.toString();
    }
    return keys;
}

class settings_restore : public testing::Test
{
protected:
    settings_restore()
    {
        olv::image_freeimage::init();
        MainWindow::register_metatypes();
        sv_set_start_arguments(QStringList{QStringLiteral("sv")});
        store.clear();
        store.sync();
    }

    ~settings_restore() override
    {
        for (auto& window : windows) {
            window.reset();
        }
        MainWindow::construction_hook = nullptr;
        sv_set_start_arguments(std::nullopt);
        olv::global_bool::erase("in_remote_mode");
        olv::global_bool::erase("sv_dont_save_settings");
        store.clear();
        store.sync();
    }

    // A window built over the store as it is now.
    MainWindow& build()
    {
        store.sync();
        windows.push_back(std::make_unique<MainWindow>());
        MainWindow& w = *windows.back();
        w.ml_integration.stop();
        return w;
    }

    // Destroys the window (its destructor saves the settings once more) and
    // brings the test's store up to date.
    void close(MainWindow& w)
    {
        for (auto& window : windows) {
            if (window.get() == &w) {
                window.reset();
            }
        }
        store.sync();
    }

    QString write_photo(const QString& name, int w, int h)
    {
        const QString path = folder.filePath(name);
        EXPECT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(w, h), path, FIF_PNG));
        return path;
    }

    QString write_lut(const QString& name)
    {
        QByteArray text = "TITLE \"t\"\nLUT_3D_SIZE 2\n";
        for (int n = 0; n < 8; ++n) {
            text += n == 1 ? "0.2 0.4 0.6\n" : "0 0 0\n";
        }
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path;
    }

    QSettings store{QStringLiteral("Olvanto"), QCoreApplication::applicationName()};
    QTemporaryDir folder;
    std::vector<std::unique_ptr<MainWindow>> windows;
};

// Takes the window's control away (the member becomes null); the result
// puts it back.
template <typename T>
std::function<std::function<void()>(MainWindow&)> take_away(T* MainWindow::*member)
{
    return [member](MainWindow& w) {
        T* const kept = w.*member;
        EXPECT_NE(kept, nullptr);
        w.*member = nullptr;
        return std::function<void()>([&w, member, kept] { w.*member = kept; });
    };
}

std::vector<olv::widget_fold*> folds(const MainWindow& w)
{
    return {w.fold_navigator, w.fold_photo, w.fold_mask, w.fold_background, w.fold_shadow, w.fold_theme, w.fold_save};
}

// ---- The table itself

// Every key save_settings writes has a row that writes it; every row of the
// restore groups can be put back; no key appears twice.
TEST(settings_table, every_saved_key_has_a_writing_row_and_every_restored_row_a_restore)
{
    std::map<std::string, int> seen;
    for (const sv_setting_row& row : sv_setting_rows()) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(++seen[row.key], 1);
        ASSERT_NE(row.present, nullptr);
        const bool restored_by_group = row.group == sv_setting_group::controls ||
                                       row.group == sv_setting_group::shadow ||
                                       row.group == sv_setting_group::levels;
        EXPECT_EQ(row.restore != nullptr, restored_by_group);
    }
    std::map<std::string, int> saved;
    for (const char* key : sv_setting_save_order()) {
        SCOPED_TRACE(key);
        EXPECT_EQ(++saved[key], 1);
        const sv_setting_row* row = sv_setting_row_for(QString::fromLatin1(key));
        ASSERT_NE(row, nullptr);
        EXPECT_NE(row->save, nullptr);
    }
    EXPECT_EQ(saved.size(), 50u);
    // "dial_lut" is restored but written only by its dial's handler.
    ASSERT_NE(sv_setting_row_for(QStringLiteral("dial_lut")), nullptr);
    EXPECT_EQ(sv_setting_row_for(QStringLiteral("dial_lut"))->save, nullptr);
}

// Stored values of another type convert by QVariant's rules; a number that
// does not read as one (a text, a real that is not finite) gives the
// default.
TEST(settings_table, stored_values_convert_to_the_row_type)
{
    QSettings store(QStringLiteral("Olvanto"), QCoreApplication::applicationName());
    store.clear();
    struct row
    {
        const char* key;
        QVariant stored;
        QVariant expected;
    };
    const row rows[] = {
        {"brush_smoothness", QStringLiteral("not a number"), 750},
        {"brush_smoothness", QStringLiteral("1200"), 1200},
        {"brush_smoothness", QVariant(), 750},
        {"rb_output_keep_motive", QStringLiteral("false"), false},
        {"rb_output_keep_motive", QVariant(), true},
        {"shadow_blur", QStringLiteral("nan"), 150.0f},
        {"shadow_blur", QStringLiteral("inf"), 150.0f},
        {"shadow_blur", QStringLiteral("12.5"), 12.5f},
        {"dial_rotation", QStringLiteral("x"), 0.0f},
        {"le_output_size_x", 640, QStringLiteral("640")},
        {"view_center", QStringLiteral("somewhere"), QPointF(0.0, 0.0)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.key << " = " << r.stored.toString().toStdString());
        store.remove(QString::fromLatin1(r.key));
        if (r.stored.isValid()) {
            store.setValue(QString::fromLatin1(r.key), r.stored);
        }
        const sv_setting_row* table_row = sv_setting_row_for(QString::fromLatin1(r.key));
        ASSERT_NE(table_row, nullptr);
        EXPECT_EQ(sv_setting_read(store, *table_row), r.expected);
    }
    store.clear();
}

// Every number key has the range of its control beside it (the view's zoom
// alone is held by zoom itself), and its default lies in that range.
TEST(settings_table, every_number_key_has_a_range_holding_its_default)
{
    int options = 0;
    for (const sv_setting_row& row : sv_setting_rows()) {
        SCOPED_TRACE(row.key);
        options += row.group == sv_setting_group::options ? 1 : 0;
        const bool number = row.type == sv_setting_type::integer || row.type == sv_setting_type::wide ||
                            row.type == sv_setting_type::real;
        if (!number || std::string(row.key) == "view_zoom") {
            EXPECT_FALSE(number && row.range.limits());
            continue;
        }
        ASSERT_TRUE(row.range.limits());
        if (std::string(row.key) != "settings_custom_core_count") { // the machine's thread count
            EXPECT_GE(row.fallback.toDouble(), row.range.minimum);
            EXPECT_LE(row.fallback.toDouble(), row.range.maximum);
        }
    }
    EXPECT_EQ(options, 9);
}

// Hostile stored numbers (too large, negative, NaN, text, wrong type) give
// the key's default and one warning line naming the key and its range, also
// when read again; numbers at the ends of the range are kept. (One line per
// key and value in a process: the values here are this test's own.)
TEST(settings_table, hostile_numbers_give_the_default_with_one_warning)
{
    QSettings store(QStringLiteral("Olvanto"), QCoreApplication::applicationName());
    store.clear();
    struct row
    {
        const char* key;
        QVariant stored;
        QVariant expected;
        bool warned;
    };
    const QVariant list = QStringList{QStringLiteral("3"), QStringLiteral("4")};
    const row rows[] = {
        {"settings_custom_core_count", 2000000000, QVariant(), true},
        {"settings_custom_core_count", -5, QVariant(), true},
        {"settings_custom_core_count", QStringLiteral("nan"), QVariant(), true},
        {"settings_custom_core_count", list, QVariant(), true},
        {"settings_custom_core_count", 100, 100, false},
        {"settings_custom_core_count", 1, 1, false},
        {"settings_grid_size", 11501, 20.0f, true},
        {"settings_grid_size", 4, 20.0f, true},
        {"settings_grid_size", QStringLiteral("inf"), 20.0f, true},
        {"settings_grid_size", QStringLiteral("big"), 20.0f, true},
        {"settings_grid_size", 5, 5.0f, false},
        {"settings_grid_size", 33.5, 33.5f, false},
        {"settings_grid_color_1", 0xffffffffu, 0xffffffffLL, false},
        {"settings_grid_color_1", -1, 0xff808080LL, true},
        {"settings_grid_color_1", 1e12, 0xff808080LL, true},
        {"settings_images_buffer", QStringLiteral("99999999999"), 0LL, true},
        {"settings_images_buffer", 4096, 4096LL, false},
        {"settings_mouse_wheel_speed", -7, 100, true},
        {"settings_mouse_wheel_speed", 1000, 1000, false},
        {"settings_format_png_compression", 11, 1, true},
        {"settings_format_jpeg_quality", 101, 100, true},
        {"settings_file_last_scale", -5, 1000000, true},
        {"settings_file_last_offset_x", QStringLiteral("-99999999999"), 0, true},
        {"brush_smoothness", 99, 750, true},
        {"brush_smoothness", true, 750, true},
        {"shadow_blur", 901, 150.0f, true},
        {"value_white", 1.5, 1.0f, true},
        {"dial_rotation", -180, -180.0f, false},
    };
    const int hardware = sv_setting_row_for(QStringLiteral("settings_custom_core_count"))->fallback.toInt();
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.key << " = " << r.stored.toString().toStdString());
        store.setValue(QString::fromLatin1(r.key), r.stored);
        const sv_setting_row* table_row = sv_setting_row_for(QString::fromLatin1(r.key));
        ASSERT_NE(table_row, nullptr);
        const olv_test::message_recorder messages;
        const QVariant expected = r.expected.isValid() ? r.expected : QVariant(hardware);
        EXPECT_EQ(sv_setting_read(store, *table_row), expected);
        EXPECT_EQ(sv_setting_read(store, *table_row), expected);
        const QString line = QStringLiteral("The setting \"%1\" holds").arg(QString::fromLatin1(r.key));
        EXPECT_EQ(olv_test::message_recorder::count(line), r.warned ? 1 : 0)
            << olv_test::message_recorder::all().join(QLatin1Char('\n')).toStdString();
        if (r.warned) {
            EXPECT_TRUE(olv_test::message_recorder::contains(QStringLiteral("no number from %1 to %2")
                                                                  .arg(table_row->range.minimum, 0, 'g', 15)
                                                                  .arg(table_row->range.maximum, 0, 'g', 15)));
        }
        store.remove(QString::fromLatin1(r.key));
    }
    store.clear();
}

// The worker-thread count of the stored options: the custom count only when
// switched on and within 1..100.
TEST(settings_table, stored_core_count)
{
    QSettings store(QStringLiteral("Olvanto"), QCoreApplication::applicationName());
    store.clear();
    const int hardware = sv_setting_row_for(QStringLiteral("settings_custom_core_count"))->fallback.toInt();
    struct row
    {
        bool enabled;
        QVariant stored;
        int expected;
    };
    for (const row& r : {row{false, 5, hardware}, row{true, 5, 5}, row{true, 2000000000, hardware},
             row{true, 0, hardware}, row{true, QStringLiteral("many"), hardware}}) {
        SCOPED_TRACE(r.stored.toString().toStdString());
        store.setValue(QStringLiteral("settings_custom_core_count_enabled"), r.enabled);
        store.setValue(QStringLiteral("settings_custom_core_count"), r.stored);
        EXPECT_EQ(sv_stored_core_count(store), r.expected);
    }
    store.clear();
}

TEST(settings_table, budget_and_grey_level_stay_in_range)
{
    EXPECT_EQ(sv_image_buffer_budget(4096), 4294967296LL);
    EXPECT_EQ(sv_image_buffer_budget(512), 536870912LL);
    EXPECT_EQ(sv_image_buffer_budget(0), 0);
    EXPECT_EQ(sv_image_buffer_budget(-3), 0);
    EXPECT_EQ(sv_image_buffer_budget(std::numeric_limits<std::int64_t>::max()),
        std::numeric_limits<std::int64_t>::max() / 1048576 * 1048576);
    EXPECT_EQ(sv_background_grey(128000), 128);
    EXPECT_EQ(sv_background_grey(128999), 128);
    EXPECT_EQ(sv_background_grey(999999), 255);
    EXPECT_EQ(sv_background_grey(-5000), 0);
    EXPECT_EQ(sv_background_style_sheet(128), "background:rgb(128,128,128);border-style:none;");
}

// ---- The window

TEST_F(settings_restore, an_empty_store_gives_the_first_start_state)
{
    MainWindow& w = build();

    // "Keep size of subject" with its px unit, and the px unit of the output
    // size; every other option off; Fill.
    EXPECT_TRUE(w.rb_output_keep_motive->isChecked());
    EXPECT_TRUE(w.rb_output_keep_motive_px->isChecked());
    EXPECT_TRUE(w.rb_output_size_px->isChecked());
    for (QAbstractButton* off : std::initializer_list<QAbstractButton*>{w.rb_output_keep_size,
             w.rb_output_only_center, w.rb_output_size, w.rb_output_size_percent, w.rb_output_keep_motive_percent,
             w.cb_output_shrink_rect_as_subject_size, w.cb_mask_blur_alt, w.button_show_stain_remover}) {
        ASSERT_NE(off, nullptr);
        EXPECT_FALSE(off->isChecked()) << off->objectName().toStdString() << " " << off->text().toStdString();
    }
    EXPECT_EQ(w.combo_output_scaling->currentText(), "Fill");
    for (olv::lineedit* field :
        {w.le_output_keep_motive_border, w.le_output_size_border, w.le_output_size_x, w.le_output_size_y}) {
        EXPECT_TRUE(field->text().isEmpty());
    }
    for (olv::widget_fold* fold : folds(w)) {
        ASSERT_NE(fold, nullptr);
        EXPECT_FALSE(fold->is_folded());
    }
    ASSERT_NE(w.cb_rotation_bilinear, nullptr);
    EXPECT_TRUE(w.cb_rotation_bilinear->isChecked());
    EXPECT_FALSE(w.cb_rotation_correction->isChecked());
    EXPECT_FALSE(w.cb_artificial_shadow->isChecked());
    ASSERT_NE(w.fader_shadow_blur, nullptr);
    EXPECT_EQ(w.fader_shadow_blur->current_value(), 150.0f);
    EXPECT_EQ(w.fader_shadow_vertical_offset->current_value(), 50.0f);
    EXPECT_EQ(w.fader_shadow_strength->current_value(), 88.0f);
    EXPECT_EQ(w.le_shadow_strength->text(), "88");

    // Mask refinement.
    EXPECT_EQ(w.fader_brush_smoothness->value(), 750);
    EXPECT_EQ(w.le_brush_smoothness->text(), "4.3");
    for (olv::fader_medium* fader : {w.fader_stain_remover, w.fader_hole_remover, w.fader_mask_blur,
             w.fader_mask_enlarge}) {
        EXPECT_EQ(fader->value(), 0);
    }

    // Levels 0 / 1 / 0.5.
    const olv::black_white_point_optimizer& levels = *w.black_white_point_optimizer;
    EXPECT_NEAR(levels.value_black, 0.0f, 1e-3);
    EXPECT_NEAR(levels.value_white, 1.0f, 1e-3);
    EXPECT_FLOAT_EQ(levels.value_black_manual, 0.0f);
    EXPECT_FLOAT_EQ(levels.value_white_manual, 1.0f);
    EXPECT_FLOAT_EQ(levels.value_midrange, 0.5f);

    // Scale 1, offsets 0, nothing reopened, transparent background.
    EXPECT_EQ(w.scene_image_main->photo_scale, 1.0f);
    EXPECT_EQ(w.scene_image_main->photo_offset, QPoint(0, 0));
    EXPECT_EQ(w.scene_image_external->photo_offset, QPoint(0, 0));
    EXPECT_EQ(w.label_offset_x->text(), "0");
    EXPECT_EQ(w.label_offset_y->text(), "0");
    EXPECT_TRUE(w.le_photo->text().isEmpty());
    EXPECT_TRUE(w.le_background->text().isEmpty());
    EXPECT_FALSE(w.image_input);
    EXPECT_FALSE(w.image_background);
    EXPECT_EQ(w.graphics_view->background_type, 0);
    EXPECT_EQ(w.image_buffer_budget, 0);
    EXPECT_FALSE(olv::global_bool::get("sv_dont_save_settings", false));
}

// Each control set to a value other than its default, saved, and read back
// by a second window on the same store.
TEST_F(settings_restore, every_control_value_survives_a_restart)
{
    struct row
    {
        const char* key;
        std::function<void(MainWindow&)> set;
        std::function<void(const MainWindow&)> check;
    };
    auto with_key = [](const char* key, row r) {
        r.key = key;
        return r;
    };
    auto radio = [&](olv::radio* MainWindow::*member, const char* key, bool on) {
        return with_key(key, row{nullptr, [member, on](MainWindow& w) { (w.*member)->setChecked(on); },
                                 [member, on](const MainWindow& w) { EXPECT_EQ((w.*member)->isChecked(), on); }});
    };
    auto check_box = [&](olv::checkbox* MainWindow::*member, const char* key, bool on) {
        return with_key(key, row{nullptr, [member, on](MainWindow& w) { (w.*member)->setChecked(on); },
                                 [member, on](const MainWindow& w) { EXPECT_EQ((w.*member)->isChecked(), on); }});
    };
    auto button = [&](olv::button_dark* MainWindow::*member, const char* key, bool on) {
        return with_key(key, row{nullptr, [member, on](MainWindow& w) { (w.*member)->setChecked(on); },
                                 [member, on](const MainWindow& w) { EXPECT_EQ((w.*member)->isChecked(), on); }});
    };
    auto text = [&](olv::lineedit* MainWindow::*member, const char* key, const char* value) {
        return with_key(key, row{nullptr, [member, value](MainWindow& w) { (w.*member)->setText(value); },
                                 [member, value](const MainWindow& w) { EXPECT_EQ((w.*member)->text(), value); }});
    };
    auto fold = [&](olv::widget_fold* MainWindow::*member, const char* key) {
        return with_key(key, row{nullptr, [member](MainWindow& w) { (w.*member)->set_folded(true); },
                                 [member](const MainWindow& w) { EXPECT_TRUE((w.*member)->is_folded()); }});
    };
    auto mask_fader = [&](olv::fader_medium* MainWindow::*member, const char* key, int value) {
        return with_key(key, row{nullptr, [member, value](MainWindow& w) {
                                     (w.*member)->set_value(static_cast<float>(value), false);
                                 },
            [member, value](const MainWindow& w) { EXPECT_EQ((w.*member)->value(), value); }});
    };
    auto shadow_fader = [&](olv::fader_normal* MainWindow::*member, const char* key, int value) {
        return with_key(key, row{nullptr, [member, value](MainWindow& w) {
                                     (w.*member)->set_value(static_cast<float>(value), false);
                                 },
            [member, value](const MainWindow& w) { EXPECT_EQ((w.*member)->value(), value); }});
    };
    auto level = [&](const char* key, void (olv::black_white_point_optimizer::*setter)(float),
                     float olv::black_white_point_optimizer::*value, float v) {
        return with_key(key, row{nullptr, [setter, v](MainWindow& w) { (w.black_white_point_optimizer->*setter)(v); },
                                 [value, v](const MainWindow& w) {
                                     EXPECT_NEAR(w.black_white_point_optimizer->*value, v, 2e-3);
                                 }});
    };
    using M = MainWindow;
    using levels = olv::black_white_point_optimizer;
    const row rows[] = {
        radio(&M::rb_output_keep_motive, "rb_output_keep_motive", false),
        radio(&M::rb_output_keep_motive_percent, "rb_output_keep_motive_percent", true),
        radio(&M::rb_output_keep_motive_px, "rb_output_keep_motive_px", false),
        radio(&M::rb_output_size, "rb_output_size", true),
        radio(&M::rb_output_size_percent, "rb_output_size_percent", true),
        radio(&M::rb_output_size_px, "rb_output_size_px", false),
        text(&M::le_output_keep_motive_border, "le_output_keep_motive_border", "12"),
        text(&M::le_output_size_border, "le_output_size_border", "3"),
        text(&M::le_output_size_x, "le_output_size_x", "640"),
        text(&M::le_output_size_y, "le_output_size_y", "480"),
        with_key("brush_smoothness",
            row{nullptr, [](MainWindow& w) { w.fader_brush_smoothness->set_value(1000.0f, false); },
                [](const MainWindow& w) {
                    EXPECT_EQ(w.fader_brush_smoothness->value(), 1000);
                    EXPECT_EQ(w.le_brush_smoothness->text(), "8.7");
                }}),
        mask_fader(&M::fader_stain_remover, "stain_remover", 500),
        mask_fader(&M::fader_hole_remover, "hole_remover", 700),
        mask_fader(&M::fader_mask_blur, "mask_blur", 300),
        check_box(&M::cb_mask_blur_alt, "mask_blur_alt", true),
        mask_fader(&M::fader_mask_enlarge, "mask_enlarge", 200),
        button(&M::button_show_stain_remover, "b_show_stain_remover", true),
        check_box(&M::cb_output_shrink_rect_as_subject_size, "cb_output_shrink_rect_as_subject_size", true),
        with_key("background_type", row{nullptr, [](MainWindow& w) { w.graphics_view->background_type = 1; },
                                        [](const MainWindow& w) { EXPECT_EQ(w.graphics_view->background_type, 1); }}),
        with_key("background_color",
            row{nullptr, [](MainWindow& w) { w.dial_background_color->setValue(77000); },
                [](const MainWindow& w) {
                    EXPECT_EQ(w.dial_background_color->value(), 77000);
                    EXPECT_EQ(w.graphics_view->styleSheet(), "background:rgb(77,77,77);border-style:none;");
                }}),
        button(&M::b_border_padding, "b_border_padding", true),
        fold(&M::fold_navigator, "fold_navigator"),
        fold(&M::fold_photo, "fold_photo"),
        fold(&M::fold_mask, "fold_mask"),
        fold(&M::fold_background, "fold_background"),
        fold(&M::fold_shadow, "fold_shadow"),
        fold(&M::fold_theme, "fold_theme"),
        fold(&M::fold_save, "fold_save"),
        check_box(&M::cb_rotation_bilinear, "cb_rotation_bilinear", false),
        check_box(&M::cb_rotation_correction, "cb_rotation_correction", true),
        with_key("dial_rotation", row{nullptr, [](MainWindow& w) { w.dial_rotation->setValue_float(12.5f, false); },
                                      [](const MainWindow& w) {
                                          EXPECT_EQ(w.dial_rotation->value(), 12500);
                                          EXPECT_FLOAT_EQ(w.dial_rotation->value_float, 12.5f);
                                      }}),
        // Written by the intensity dial's own handler, not by save_settings.
        with_key("dial_lut", row{nullptr, [](MainWindow& w) { w.dial_lut->setValue_float(40.0f, true); },
                                 [](const MainWindow& w) { EXPECT_EQ(w.dial_lut->value(), 40000); }}),
        check_box(&M::cb_artificial_shadow, "artificial_shadow", true),
        shadow_fader(&M::fader_shadow_blur, "shadow_blur", 300),
        with_key("shadow_strength",
            row{nullptr, [](MainWindow& w) { w.fader_shadow_strength->set_value(60.0f, false); },
                [](const MainWindow& w) {
                    EXPECT_EQ(w.fader_shadow_strength->value(), 60);
                    EXPECT_EQ(w.le_shadow_strength->text(), "60");
                }}),
        shadow_fader(&M::fader_shadow_vertical_offset, "shadow_vertical_offset", 120),
        level("value_black", &levels::set_value_black, &levels::value_black, 0.1f),
        level("value_white", &levels::set_value_white, &levels::value_white, 0.9f),
        level("value_black_manual", &levels::set_value_black_manual, &levels::value_black_manual, 0.05f),
        level("value_white_manual", &levels::set_value_white_manual, &levels::value_white_manual, 0.95f),
        level("value_midrange", &levels::set_value_midrange, &levels::value_midrange, 0.4f),
    };

    // Every key of the first table (and "dial_lut") is in the table above,
    // but for the two size choices the loop at the end checks.
    for (const sv_setting_row& table_row : sv_setting_rows()) {
        if (table_row.restore == nullptr || QLatin1String(table_row.key) == QLatin1String("rb_output_keep_size") ||
            QLatin1String(table_row.key) == QLatin1String("rb_output_only_center")) {
            continue;
        }
        bool found = false;
        for (const row& r : rows) {
            found = found || QLatin1String(r.key) == QLatin1String(table_row.key);
        }
        EXPECT_TRUE(found) << table_row.key;
    }

    MainWindow& first = build();
    for (const row& r : rows) {
        SCOPED_TRACE(r.key);
        r.set(first);
    }
    first.save_settings();
    close(first);

    MainWindow& second = build();
    for (const row& r : rows) {
        SCOPED_TRACE(r.key);
        r.check(second);
    }

    // The other size choices each come back checked alone.
    for (olv::radio* MainWindow::*choice :
        {&M::rb_output_keep_size, &M::rb_output_only_center, &M::rb_output_keep_motive}) {
        MainWindow& w = *windows.back();
        (w.*choice)->setChecked(true);
        w.save_settings();
        close(w);
        MainWindow& next = build();
        for (olv::radio* MainWindow::*other :
            {&M::rb_output_keep_size, &M::rb_output_only_center, &M::rb_output_keep_motive, &M::rb_output_size}) {
            EXPECT_EQ((next.*other)->isChecked(), other == choice) << (next.*other)->text().toStdString();
        }
    }
}

// Construction writes nothing: when its hook runs (right after the restore,
// reopen included) every stored key still holds its value and no key came
// in.
TEST_F(settings_restore, construction_writes_nothing_to_the_store)
{
    const QString photo = write_photo(QStringLiteral("p.png"), 40, 30);
    const QString background = write_photo(QStringLiteral("b.png"), 80, 60);
    const QString lut = write_lut(QStringLiteral("l.cube"));
    const std::map<QString, QVariant> prepared = {
        {"rb_output_size", true}, {"rb_output_keep_motive", false}, {"le_output_size_x", "320"},
        {"brush_smoothness", 1200}, {"stain_remover", 500}, {"hole_remover", 300}, {"mask_blur", 40},
        {"mask_enlarge", 20}, {"mask_blur_alt", true}, {"b_show_stain_remover", true},
        {"cb_output_shrink_rect_as_subject_size", true}, {"background_type", 1}, {"background_color", 40000},
        {"fold_mask", true}, {"dial_rotation", 5.0f}, {"dial_lut", 30.0f}, {"cb_rotation_correction", true},
        {"shadow_blur", 200}, {"shadow_strength", 70}, {"shadow_vertical_offset", 60}, {"value_black", 0.2f},
        {"value_white", 0.8f}, {"value_midrange", 0.4f}, {"settings_file_last_scale", 500000},
        {"settings_file_last_offset_x", 5}, {"settings_file_last_offset_y", 6},
        {"settings_file_last_photo", photo}, {"settings_file_last_background", background}, {"path_lut", lut},
        {"path_background", QFileInfo(background).absolutePath() + QLatin1Char('/')}, {"view_zoom", 2.0f},
        {"settings_images_buffer", 64},
    };
    for (const auto& [key, value] : prepared) {
        store.setValue(key, value);
    }
    store.sync();
    const std::map<QString, QString> before = contents(store);

    std::map<QString, QString> during;
    bool reopened = false;
    MainWindow::construction_hook = [&](MainWindow& w) {
        during = contents(w.settings);
        reopened = w.le_photo->text() == photo && w.le_lut->text() == lut;
    };
    MainWindow& w = build();
    EXPECT_TRUE(reopened);
    EXPECT_EQ(during, before);
    EXPECT_EQ(w.image_buffer_budget, 64 * 1048576LL);
    EXPECT_EQ(w.fader_brush_smoothness->value(), 1200);
}

// After construction: nothing is written while the switch is set; an empty
// photo or background path keeps the stored one; a control the window lacks
// skips its key (both ways).
TEST_F(settings_restore, save_guards_and_the_skip_rule)
{
    MainWindow& w = build();
    w.settings.clear();

    olv::global_bool::set("sv_dont_save_settings", true);
    w.fader_stain_remover->set_value(400.0f, false);
    w.save_settings();
    EXPECT_TRUE(w.settings.allKeys().isEmpty());
    olv::global_bool::erase("sv_dont_save_settings");

    w.settings.setValue("settings_file_last_photo", "/kept/photo.png");
    w.settings.setValue("settings_file_last_background", "/kept/background.png");
    ASSERT_TRUE(w.le_photo->text().isEmpty());
    w.save_settings();
    EXPECT_EQ(w.settings.value("settings_file_last_photo").toString(), "/kept/photo.png");
    EXPECT_EQ(w.settings.value("settings_file_last_background").toString(), "/kept/background.png");
    EXPECT_EQ(w.settings.value("stain_remover").toFloat(), 400.0f);
    w.le_photo->setText("/new/photo.png");
    w.save_settings();
    EXPECT_EQ(w.settings.value("settings_file_last_photo").toString(), "/new/photo.png");

    // Each row takes the control away and gives a function that puts it back.
    struct row
    {
        const char* key;
        std::function<std::function<void()>(MainWindow&)> take;
    };
    const row rows[] = {
        {"stain_remover", take_away(&MainWindow::fader_stain_remover)},
        {"fold_mask", take_away(&MainWindow::fold_mask)},
        {"le_output_size_x", take_away(&MainWindow::le_output_size_x)},
        {"shadow_strength", take_away(&MainWindow::fader_shadow_strength)},
        {"settings_file_last_scale", take_away(&MainWindow::dial_scale)},
        {"b_show_stain_remover", take_away(&MainWindow::button_show_stain_remover)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.key);
        const std::function<void()> put_back = r.take(w);
        w.settings.clear();
        w.save_settings();
        EXPECT_FALSE(w.settings.contains(QString::fromLatin1(r.key)));
        EXPECT_TRUE(w.settings.contains("rb_output_keep_motive"));
        // Restoring the key without its control changes nothing either.
        w.settings.setValue(QString::fromLatin1(r.key), 7);
        for (sv_setting_group group : {sv_setting_group::controls, sv_setting_group::shadow}) {
            sv_restore_setting_group(w, group);
        }
        put_back();
    }
}

// Reopening switched off: the stored scale and files are ignored, and the
// 10 ms step shows the subject-relative options.
TEST_F(settings_restore, without_reopening_nothing_is_opened_and_the_plain_options_show)
{
    store.setValue("settings_reopen", false);
    store.setValue("settings_file_last_scale", 500000);
    store.setValue("settings_file_last_offset_x", 9);
    store.setValue("settings_file_last_photo", write_photo(QStringLiteral("p.png"), 40, 30));
    store.setValue("path_lut", write_lut(QStringLiteral("l.cube")));

    bool hidden_in_hook = false;
    MainWindow::construction_hook = [&](MainWindow& w) {
        // Hide them, so that the step's showing is seen.
        for (QWidget* widget : w.widgets_without_background_image) {
            widget->hide();
        }
        hidden_in_hook = !w.widgets_without_background_image.empty();
    };
    MainWindow& w = build();
    ASSERT_TRUE(hidden_in_hook);
    EXPECT_EQ(w.scene_image_main->photo_scale, 1.0f);
    EXPECT_EQ(w.scene_image_main->photo_offset, QPoint(0, 0));
    EXPECT_TRUE(w.le_photo->text().isEmpty());
    EXPECT_TRUE(w.le_lut->text().isEmpty());
    EXPECT_FALSE(w.image_input);
    EXPECT_TRUE(wait_for([&w] {
        for (QWidget* widget : w.widgets_without_background_image) {
            if (widget->isHidden()) {
                return false;
            }
        }
        return true;
    }));
    for (QWidget* widget : w.widgets_with_background_image) {
        EXPECT_TRUE(widget->isHidden());
    }
}

// Reopening on: the photo, background and LUT are opened again with the
// scale and offsets; in remote mode the photo stays closed.
TEST_F(settings_restore, reopening_opens_the_last_files_and_places_the_photo)
{
    const QString photo = write_photo(QStringLiteral("p.png"), 40, 30);
    const QString background = write_photo(QStringLiteral("b.png"), 80, 60);
    const QString lut = write_lut(QStringLiteral("l.cube"));
    for (const bool remote : {false, true}) {
        SCOPED_TRACE(remote ? "remote mode" : "local");
        store.clear();
        store.setValue("settings_file_last_scale", 500000);
        store.setValue("settings_file_last_offset_x", 7);
        store.setValue("settings_file_last_offset_y", -3);
        store.setValue("settings_file_last_photo", photo);
        store.setValue("settings_file_last_background", background);
        store.setValue("path_lut", lut);
        if (remote) {
            olv::global_bool::set("in_remote_mode", true);
        }
        MainWindow& w = build();
        EXPECT_FALSE(olv::global_bool::get("sv_dont_save_settings", false));

        EXPECT_EQ(w.le_background->text(), background);
        ASSERT_TRUE(w.image_background);
        EXPECT_EQ(w.image_background_original.width(), 80);
        EXPECT_EQ(w.le_lut->text(), lut);
        EXPECT_EQ(w.settings.value("path_lut").toString(), lut);
        EXPECT_EQ(w.scene_image_main->photo_scale, 0.5f);
        EXPECT_EQ(w.scene_image_external->photo_scale, 0.5f);
        for (scene_image* item : {w.scene_image_main, w.scene_image_external}) {
            EXPECT_EQ(item->photo_offset, QPoint(7, -3));
            EXPECT_EQ(item->photo_offset_shown, QPoint(7, -3));
        }
        EXPECT_EQ(w.label_offset_x->text(), "7");
        EXPECT_EQ(w.label_offset_y->text(), "-3");
        if (remote) {
            EXPECT_TRUE(w.le_photo->text().isEmpty());
            EXPECT_FALSE(w.image_input);
            EXPECT_EQ(w.image_mask_brush.size, std::size_t{0});
        } else {
            EXPECT_EQ(w.le_photo->text(), photo);
            ASSERT_TRUE(w.image_input);
            EXPECT_EQ(w.image_input.width(), 40);
            EXPECT_EQ(w.image_mask_brush.width, 40);
            EXPECT_EQ(w.image_mask_brush.height, 30);
        }
        close(w);
        olv::global_bool::erase("in_remote_mode");
    }
}

// A stored photo that no longer exists leaves the photo empty (its loader's
// box answered) and the restore goes on to the LUT; a stored scale that is
// no number gives scale 1.
TEST_F(settings_restore, a_vanished_photo_and_a_bad_scale_do_not_stop_the_restore)
{
    const QString lut = write_lut(QStringLiteral("l.cube"));
    store.setValue("settings_file_last_photo", folder.filePath("gone.png"));
    store.setValue("settings_file_last_scale", "large");
    store.setValue("settings_file_last_offset_x", "left");
    store.setValue("path_lut", lut);

    olv_test::modal_dialog_driver driver(olv_test::click_button(QDialogButtonBox::Cancel));
    MainWindow& w = build();
    EXPECT_TRUE(driver.acted());
    EXPECT_FALSE(w.image_input);
    EXPECT_EQ(w.le_lut->text(), lut);
    EXPECT_EQ(w.scene_image_main->photo_scale, 1.0f);
    EXPECT_EQ(w.scene_image_main->photo_offset, QPoint(0, 0));
    EXPECT_FALSE(olv::global_bool::get("sv_dont_save_settings", false));
}

// The stored background type reaches the view at once and its button once
// the event loop turned; the stored grey styles the main view. A type beyond
// the plain ones counts as the image; a value that is no number or out of
// the key's range gives the default.
TEST_F(settings_restore, background_type_and_colour_are_restored)
{
    struct row
    {
        QVariant type;
        QVariant colour;
        int view_type;
        olv::button_dark* MainWindow::*button;
        const char* style;
    };
    const row rows[] = {
        {2, 128000, 2, &MainWindow::button_bg_black, "background:rgb(128,128,128);border-style:none;"},
        {1, 0, 1, &MainWindow::button_bg_white, "background:rgb(0,0,0);border-style:none;"},
        // A grey beyond the dial's 0..255 (slider 0..255000) gives the
        // default 0.
        {"black", 999999, 0, &MainWindow::button_bg_transparent, "background:rgb(0,0,0);border-style:none;"},
        {7, -4000, 3, nullptr, "background:rgb(0,0,0);border-style:none;"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.type.toString().toStdString() << ", " << r.colour.toString().toStdString());
        store.clear();
        store.setValue("background_type", r.type);
        store.setValue("background_color", r.colour);
        int type_in_hook = -1;
        bool button_checked_in_hook = true;
        MainWindow::construction_hook = [&](MainWindow& w) {
            type_in_hook = w.graphics_view->background_type;
            button_checked_in_hook = r.button != nullptr && (w.*r.button)->isChecked() && r.view_type != 0;
        };
        MainWindow& w = build();
        EXPECT_EQ(type_in_hook, r.view_type);
        EXPECT_FALSE(button_checked_in_hook) << "the button is clicked once the event loop runs";
        EXPECT_EQ(w.graphics_view->styleSheet(), r.style);
        if (r.button != nullptr) {
            ASSERT_TRUE(wait_for([&] { return (w.*r.button)->isChecked(); }));
            // The plain types' handler shows the subject-relative options.
            EXPECT_FALSE(w.rb_output_only_center->isHidden());
        }
        EXPECT_EQ(w.graphics_view->background_type, r.view_type);
        close(w);
    }
}

// The saved numbers: the scale from the scale dial's slider (which stops at
// 1000 %), the offsets from the labels' texts, the zoom and the scene point
// under the view's centre.
TEST_F(settings_restore, saved_scale_offsets_zoom_and_centre)
{
    MainWindow& w = build();
    w.show();
    struct scale_row
    {
        float percent;
        int stored;
    };
    for (const scale_row& r : {scale_row{5000.0f, 10000000}, scale_row{250.0f, 2500000}, scale_row{1.5f, 15000}}) {
        SCOPED_TRACE(r.percent);
        w.dial_scale->setValue_float(r.percent, false);
        w.save_settings();
        EXPECT_EQ(w.settings.value("settings_file_last_scale").toInt(), r.stored);
    }

    struct offset_row
    {
        const char* text;
        int stored;
    };
    for (const offset_row& r : {offset_row{"-42", -42}, offset_row{"1200", 1200}, offset_row{"abc", 0}}) {
        SCOPED_TRACE(r.text);
        w.label_offset_x->setText(r.text);
        w.label_offset_y->setText(r.text);
        w.save_settings();
        EXPECT_EQ(w.settings.value("settings_file_last_offset_x").toInt(), r.stored);
        EXPECT_EQ(w.settings.value("settings_file_last_offset_y").toInt(), r.stored);
    }

    w.chromakey_color = 3;
    w.fader_brush_smoothness->set_value(1234.0f, false);
    w.fader_shadow_strength->set_value(61.0f, false);
    olv_graphics_view& view = *w.graphics_view;
    view.setSceneRect(0, 0, 4000, 3000);
    w.zoom(250.0f);
    view.centerOn(QPointF(1000.0, 700.0));
    // Without a photo the view's zoom and centre are not stored: they
    // belong to the photo stored beside them.
    w.settings.remove("view_zoom");
    w.settings.remove("view_center");
    w.save_settings();
    EXPECT_FALSE(w.settings.contains("view_zoom"));
    EXPECT_FALSE(w.settings.contains("view_center"));
    w.image_input_rotated = olv::image_unified<olv::image_freeimage>(64, 48, true);
    w.save_settings();
    EXPECT_EQ(w.settings.value("chromakey_color").toInt(), 3);
    EXPECT_EQ(w.settings.value("brush_smoothness").toInt(), 1234);
    EXPECT_EQ(w.settings.value("shadow_strength").toInt(), 61);
    EXPECT_FLOAT_EQ(w.settings.value("view_zoom").toFloat(), 2.5f);
    const QPointF centre = w.settings.value("view_center").toPointF();
    const QPointF expected = view.mapToScene(QPoint(view.width() / 2, view.height() / 2));
    EXPECT_EQ(centre, expected);
    EXPECT_NEAR(centre.x(), 1000.0, 2.0);
    EXPECT_NEAR(centre.y(), 700.0, 2.0);
    w.hide();
}

// The view restore: 1.0 fits the view, any other factor zooms to it; a
// centre of (0, 0) leaves the view where the zoom put it, another one
// centres it there. Construction runs it once the 150 ms have passed.
TEST_F(settings_restore, the_view_restore_sets_zoom_and_centre)
{
    const QString photo = write_photo(QStringLiteral("large.png"), 1600, 1200);
    store.setValue("settings_file_last_photo", photo);
    store.setValue("view_zoom", 2.0f);
    store.setValue("view_center", QPointF(300.0, 200.0));
    MainWindow& w = build();
    w.show();
    olv_graphics_view& view = *w.graphics_view;
    // Restored as stored at construction, although the first compute pass
    // has saved the view of its moment over the keys since.
    ASSERT_TRUE(wait_for([&view] { return view.transform().m11() == 2.0; })) << view.transform().m11();
    auto centre = [&view] { return view.mapToScene(view.viewport()->rect().center()); };
    EXPECT_NEAR(centre().x(), 300.0, 2.0);
    EXPECT_NEAR(centre().y(), 200.0, 2.0);

    // 1.0: as fit(true) leaves it.
    w.zoom(400.0f);
    w.fit(true);
    const double fitted = view.transform().m11();
    const QPointF fitted_centre = centre();
    w.zoom(400.0f);
    w.settings.setValue("view_zoom", 1.0f);
    w.settings.setValue("view_center", QPointF(0.0, 0.0));
    w.restore_view();
    EXPECT_EQ(view.transform().m11(), fitted);
    EXPECT_NEAR(centre().x(), fitted_centre.x(), 1.0);
    EXPECT_NEAR(centre().y(), fitted_centre.y(), 1.0);

    // A zoom that is no number falls back to 100 % in zoom.
    for (const QVariant& bad : {QVariant(QStringLiteral("near")), QVariant(QStringLiteral("nan")), QVariant(1e9)}) {
        SCOPED_TRACE(bad.toString().toStdString());
        w.settings.setValue("view_zoom", bad);
        w.restore_view();
        EXPECT_EQ(view.transform().m11(), 1.0);
    }
    w.hide();
}

// The current photo's thumbnail in a long strip is in the strip's visible
// area once the 1 ms step has run after a reopen.
TEST_F(settings_restore, the_reopened_photo_thumbnail_is_scrolled_into_view)
{
    for (int i = 0; i < 40; ++i) {
        QFile file(folder.filePath(QStringLiteral("shot_%1.jpg").arg(i, 2, 10, QLatin1Char('0'))));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString current = write_photo(QStringLiteral("shot_33.png"), 40, 30);
    store.setValue("settings_file_last_photo", current);
    MainWindow& w = build();
    w.show();
    QScrollArea& area = *w.thumbnail_area;
    ASSERT_TRUE(wait_for([&area] { return area.horizontalScrollBar()->value() > 0; }));
    widget_thumbnail* button = nullptr;
    for (widget_thumbnail* candidate : area.widget()->findChildren<widget_thumbnail*>()) {
        if (candidate->photo_path == current) {
            button = candidate;
        }
    }
    ASSERT_NE(button, nullptr);
    ASSERT_GT(area.widget()->width(), area.viewport()->width()) << "the strip is wider than its area";
    const QRect shown(button->mapTo(area.viewport(), QPoint(0, 0)), button->size());
    EXPECT_TRUE(area.viewport()->rect().contains(shown)) << shown.x() << " " << shown.width();
    w.hide();
}

// A fresh account's LUT intensity is full: a LUT loaded on the first start
// changes the photo view, and the dial shows the intensity that is applied. A
// stored intensity keeps its value.
TEST_F(settings_restore, a_lut_loaded_on_a_fresh_account_applies_at_the_intensity_the_dial_shows)
{
    // The table maps pure red to 0x336699 and every other grid point to
    // black.
    const QString lut = write_lut(QStringLiteral("look.cube"));
    // The photo view's centre pixel, without and with the LUT.
    const auto centre = [](MainWindow& w) {
        w.update_images(nullptr, false);
        const QImage& view = w.image_result;
        return view.isNull() ? QRgb(0) : view.pixel(view.width() / 2, view.height() / 2);
    };
    struct row
    {
        const char* name;
        // The stored intensity; negative: none stored.
        float stored;
        float shown;
    };
    const row rows[] = {{"fresh account", -1.0f, 100.0f}, {"stored 40 %", 40.0f, 40.0f}, {"stored 0 %", 0.0f, 0.0f}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        store.clear();
        if (r.stored >= 0.0f) {
            store.setValue("dial_lut", r.stored);
        }
        MainWindow& w = build();
        ASSERT_NE(w.dial_lut, nullptr);
        EXPECT_FLOAT_EQ(w.dial_lut->value_float, r.shown);
        EXPECT_EQ(w.dial_lut->value(), static_cast<int>(r.shown * 1000.0f));
        QString shown_text = w.dial_lut_text->text();
        ASSERT_TRUE(shown_text.endsWith(QLatin1Char('%'))) << shown_text.toStdString();
        shown_text.chop(1);
        EXPECT_FLOAT_EQ(shown_text.toFloat(), r.shown) << shown_text.toStdString();

        // A photo of its own: the one before has a brush file now, which
        // would set the intensity.
        const QString photo = folder.filePath(QStringLiteral("red_%1.png").arg(&r - rows));
        ASSERT_TRUE(olv_test::write_qimage(olv_test::solid_image(16, 12, qRgb(255, 0, 0)), photo));
        testing::internal::CaptureStdout();
        w.load_photo(photo, true, true, true, false);
        ASSERT_EQ(w.photo_file.path, photo);
        const QRgb plain = centre(w);
        w.load_lut(lut);
        ASSERT_EQ(w.le_lut->text(), lut);
        const QRgb through = centre(w);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(qRed(plain), 255);
        if (r.shown == 0.0f) {
            EXPECT_EQ(through, plain);
        } else {
            // At full strength red becomes the table's colour; in between the
            // view lies between the two.
            EXPECT_LT(qRed(through), qRed(plain));
            EXPECT_GT(qBlue(through), qBlue(plain));
            if (r.shown == 100.0f) {
                EXPECT_NEAR(qRed(through), 0x33, 3);
                EXPECT_NEAR(qGreen(through), 0x66, 3);
                EXPECT_NEAR(qBlue(through), 0x99, 3);
            } else {
                EXPECT_GT(qRed(through), 0x33 + 10);
            }
        }
        // The stored value is what was there (nothing, or the same value).
        EXPECT_EQ(store.contains("dial_lut"), r.stored >= 0.0f);
        if (r.stored >= 0.0f) {
            store.sync();
            EXPECT_FLOAT_EQ(store.value("dial_lut").toFloat(), r.stored);
        }
        close(w);
    }
}

} // namespace
