// The settings dialog: what it loads from the settings store, what "Ok"
// checks and writes, its live behaviour (faders and fields, swatches, the
// fallback brush's buttons, the HD box, the memory line), and what the window
// applies once the dialog has closed, whether accepted or not.
#include "support/window_fixture.h"
#include "window/sv_dialog_placement.h"
#include "window/sv_dialog_settings.h"
#include "../../support/processors.h"

#include "../../support/message_recorder.h"
#include "../../support/modal_dialog.h"

#include "olv/app/language.h"
#include "olv/core/global_storage.h"
#include "olv/core/threaded_process.h"
#include "olv/widgets/button_dark.h"
#include "olv/widgets/checkbox.h"
#include "olv/widgets/combobox.h"
#include "olv/widgets/fader.h"
#include "olv/widgets/label.h"
#include "olv/widgets/lineedit.h"
#include "olv/widgets/qt_hybrid.h"
#include "olv/widgets/radio.h"

#include <gtest/gtest.h>

#include <QColorDialog>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

using settings_snapshot = std::map<QString, QVariant>;

// Copies all keys and values of the store into a sorted map, so that a single comparison of two
// maps shows an added, a removed and a changed key alike.
settings_snapshot snapshot(const QSettings& settings)
{
    settings_snapshot all;
    for (const QString& key : settings.allKeys()) {
        all[key] = settings.value(key);
    }
    return all;
}

// Replaces a field's text by typing, key by key, as a user would.
void retype(QLineEdit* field, const QString& text)
{
    // Real key events pass through the field's validator and emit textEdited, which setText()
    // would not do. Handlers see the intermediate texts as well: "55" arrives as an empty text,
    // then "5", then "55".
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}

// A guard for calls that must not show a box: any modal dialog that opens
// while it lives is a failure and is rejected.
std::unique_ptr<olv_test::modal_dialog_driver> no_box_expected()
{
    // The caller keeps the returned pointer for as long as the ban is to hold; dropping it at once
    // would end the guard before the call it watches.
    return std::make_unique<olv_test::modal_dialog_driver>(
        [](QWidget& modal) {
            // A non-fatal failure lets the lambda go on to the reject below. Without that, a box
            // run with exec() would keep its nested event loop going and the test would not
            // return.
            ADD_FAILURE() << "unexpected modal dialog: " << modal.windowTitle().toStdString();
            if (auto* dialog = qobject_cast<QDialog*>(&modal)) {
                dialog->reject();
            }
        },
        60000);
}

// The window with an empty settings store under the organisation the
// application uses, so that the language suffix is read from the same store
// as the window's settings, and an empty store of the companion program.
class settings_fixture : public sarvelle_test::window_fixture
{
protected:
    // The old organisation name is copied in the initialiser, before the body replaces it, so that
    // the destructor can put it back. Both stores are emptied here because they outlast a single
    // test, and an earlier run may have left values in them.
    settings_fixture() : organisation_(QCoreApplication::organizationName())
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Olvanto"));
        window->settings.clear();
        companion().clear();
        companion().sync();
    }
    // Runs before the base fixture's destructor, so the window and its store still exist. Leaving
    // both stores empty and the organisation name restored keeps later tests independent of this
    // one.
    ~settings_fixture() override
    {
        window->settings.clear();
        companion().clear();
        companion().sync();
        QCoreApplication::setOrganizationName(organisation_);
    }

    // One store object for the whole process, created at the first call. Its organisation and
    // application names are given explicitly, so changing the application's organisation name does
    // not redirect it.
    static QSettings& companion()
    {
        static QSettings store(QStringLiteral("Olvanto"), QStringLiteral("Korvex"));
        return store;
    }

    // The dialog reads the stores while it is constructed, so a test has to store its values
    // before calling this. The window is the dialog's Qt parent, but the returned pointer owns it:
    // as a local of the test body it is destroyed before the window, which would otherwise delete
    // it as a child.
    std::unique_ptr<sv_dialog_settings> make_dialog()
    {
        return std::make_unique<sv_dialog_settings>(window.get());
    }

    // Writes through the window's own settings object. The key is taken as Latin-1.
    void set(const char* key, const QVariant& value) { window->settings.setValue(QLatin1String(key), value); }
    // An absent key gives an invalid QVariant, which converts to 0, false or an empty string.
    // Where a stored zero must be told from no entry at all, the tests also ask isValid() or
    // contains().
    QVariant get(const char* key) const { return window->settings.value(QLatin1String(key)); }

private:
    // The name that was set before this fixture, for the destructor to restore.
    QString organisation_;
};

// ---- "Ok"

TEST_F(settings_fixture, ok_refuses_bad_output_settings_with_a_box_and_writes_nothing)
{
    // The state of the output controls when "Ok" is clicked, and the box expected for it. The
    // title selects the branch in the loop below: refused if it has text, accepted if it is empty.
    struct row
    {
        const char* name;
        bool png, jpeg, bmp, tiff;
        const char* compression;
        const char* quality;
        const char* title; // empty: accepted
        const char* text;
    };
    const char* const selection_text = "You need to select at least one output format.";
    const char* const compression_text =
        "PNG Compression Strength Setting not recognized.\nEnter a number between 0 and 9.";
    const char* const quality_text = "JPEG Quality Setting not recognized.\nEnter a number between 1 and 100.";
    // The rows also pin the order of the checks: formats, then compression, then quality. The
    // second row has all three wrong and expects the selection box; the fourth has both numbers
    // empty and expects the compression box. The numbers are checked even if their format is off:
    // "quality 0" has just PNG selected and is still refused. The accepted rows touch both ends of
    // the ranges, 0 and 9, 1 and 100.
    const std::vector<row> rows = {
        {"no format", false, false, false, false, "5", "80", "Invalid Selection", selection_text},
        {"no format before a bad compression", false, false, false, false, "", "0", "Invalid Selection",
            selection_text},
        {"empty compression", true, false, false, false, "", "80", "Invalid PNG Compression Setting",
            compression_text},
        {"compression before quality", false, true, false, false, "", "", "Invalid PNG Compression Setting",
            compression_text},
        {"quality 0", true, false, false, false, "3", "0", "Invalid JPEG Quality Setting", quality_text},
        {"empty quality", false, false, false, true, "3", "", "Invalid JPEG Quality Setting", quality_text},
        {"compression 0", true, false, false, false, "0", "1", "", ""},
        {"only BMP", false, false, true, false, "9", "100", "", ""},
        {"only TIFF", false, false, false, true, "4", "55", "", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Accepted rows write to the store, so it is emptied before the next row starts.
        window->settings.clear();
        set("settings_file_postfix", "_before");
        // Taken before the dialog exists, so that a write during its construction or while the
        // fields are filled would show up in the refused rows as well.
        const settings_snapshot before = snapshot(window->settings);
        auto dialog = make_dialog();
        dialog->cb_format_png->setChecked(r.png);
        dialog->cb_format_jpeg->setChecked(r.jpeg);
        dialog->cb_format_bmp->setChecked(r.bmp);
        dialog->cb_format_tiff->setChecked(r.tiff);
        // setText() bypasses the validator and does not count as an edit by the user. The quality
        // row needs that: a 0 that is typed turns into 1, as fields_accept_only_their_numbers
        // shows, and would not reach the check behind "Ok".
        dialog->le_png_compression->setText(QString::fromLatin1(r.compression));
        dialog->le_jpeg_quality->setText(QString::fromLatin1(r.quality));
        dialog->le_file_postfix->setText(QStringLiteral("_after"));

        if (*r.title != '\0') {
            // The driver has to exist before the click, because click() does not return until the
            // box has been closed. An ASSERT in the lambda leaves just the lambda, not the test.
            olv_test::modal_dialog_driver driver([](QWidget& box) {
                auto* message = qobject_cast<QMessageBox*>(&box);
                ASSERT_NE(message, nullptr);
                EXPECT_EQ(message->icon(), QMessageBox::Critical);
                EXPECT_EQ(message->buttons().size(), 1);
                // click_button() builds an action, which is then applied to this box.
                olv_test::click_button(QDialogButtonBox::Ok)(box);
            });
            dialog->button_ok->click();
            EXPECT_TRUE(driver.acted());
            EXPECT_EQ(driver.title(), QString::fromLatin1(r.title));
            EXPECT_EQ(driver.text(), QString::fromLatin1(r.text));
            // Rejected is also the result of a dialog that has not been closed yet, so this line
            // shows that "Ok" did not accept; the snapshot below shows that it did not write
            // either.
            EXPECT_EQ(dialog->result(), QDialog::Rejected);
            EXPECT_EQ(snapshot(window->settings), before);
            // The input stays as it was.
            EXPECT_EQ(dialog->le_file_postfix->text(), "_after");
        } else {
            // Named, so that it lives to the end of this branch and covers the click.
            const auto guard = no_box_expected();
            dialog->button_ok->click();
            EXPECT_EQ(dialog->result(), QDialog::Accepted);
            EXPECT_EQ(get("settings_file_postfix").toString(), "_after");
            EXPECT_EQ(get("settings_format_png_compression").toInt(), QString::fromLatin1(r.compression).toInt());
            EXPECT_EQ(get("settings_format_jpeg_quality").toInt(), QString::fromLatin1(r.quality).toInt());
        }
    }
}

// Starts from stored values that need converting, changes most controls, clicks "Ok" and reads the
// store back. The grid size and the colours are left untouched, so they show what a plain round
// trip does: 33 stays 33, while the colours 0x80ff0000 and 0x00123456 come back with full alpha as
// 0xffff0000 and 0xff123456.
TEST_F(settings_fixture, ok_writes_every_option_with_its_conversion)
{
    set("settings_grid_color_1", 0x80ff0000u);
    set("settings_grid_color_2", 0x00123456u);
    set("d50_fallback_profile", "Adobe");
    set("lang", "de");
    set("settings_grid_size", 33.0);
    set("use_hd_mode_for_bgr_when_available", false);
    // Has to be stored before the dialog is made, since the list is filled during construction.
    // Both entries have type 5, so index 1, chosen further down, is "Eyes" with the code "eyes".
    companion().setValue(QStringLiteral("metadata"),
        QStringLiteral(R"([{"display_name":"Hair","code":"hair","type":5},{"display_name":"Eyes","code":"eyes","type":5}])"));
    companion().sync();

    auto dialog = make_dialog();
    // Shown opaque whatever alpha was stored; neither radio for an unknown
    // profile.
    EXPECT_EQ(dialog->grid_color_1, QColor(255, 0, 0));
    EXPECT_EQ(dialog->grid_color_1.alpha(), 255);
    EXPECT_EQ(dialog->grid_color_2, QColor(0x12, 0x34, 0x56));
    EXPECT_FALSE(dialog->rb_profile_srgb->isChecked());
    EXPECT_FALSE(dialog->rb_profile_adobe->isChecked());

    // PNG goes off while the three other formats go on. At least one has to stay selected, or "Ok"
    // would stop at the selection box.
    dialog->cb_format_png->setChecked(false);
    dialog->cb_format_tiff->setChecked(true);
    dialog->cb_format_jpeg->setChecked(true);
    dialog->cb_format_bmp->setChecked(true);
    dialog->le_jpeg_quality->setText(QStringLiteral("77"));
    dialog->le_png_compression->setText(QStringLiteral("6"));
    dialog->le_file_postfix->setText(QStringLiteral("_cut"));
    dialog->cb_reopen->setChecked(false);
    dialog->cb_append_background_name->setChecked(false);
    dialog->cb_keep_brush->setChecked(true);
    // Unlike compression and quality, an empty speed or core count is not refused: "Ok" stores it
    // as 0.
    dialog->le_mouse_wheel_speed->setText(QString());
    dialog->cb_custom_core_count->setChecked(true);
    dialog->le_custom_core_count->setText(QString());
    dialog->cb_newcomer_limiter->setChecked(false);
    dialog->cb_auto_save_only_when_loading->setChecked(true);
    // Looked up by language suffix, so the test does not depend on the order of the items.
    dialog->combo_language->setCurrentIndex(dialog->combo_language->findData(QStringLiteral("fr")));
    dialog->le_fallback_brush->setText(QStringLiteral("/brushes/fallback.brush"));
    dialog->cb_fill_transparent->setChecked(true);
    dialog->cb_pick_kx_color_metadata->setChecked(true);
    dialog->combo_kx_color_metadata->setCurrentIndex(1);
    dialog->le_images_buffer->setText(QStringLiteral("0"));
    dialog->button_ok->click();
    ASSERT_EQ(dialog->result(), QDialog::Accepted);

    EXPECT_FALSE(get("settings_format_png").toBool());
    EXPECT_TRUE(get("settings_format_tiff").toBool());
    EXPECT_TRUE(get("settings_format_jpeg").toBool());
    EXPECT_TRUE(get("settings_format_bmp").toBool());
    EXPECT_EQ(get("settings_format_jpeg_quality").toInt(), 77);
    EXPECT_EQ(get("settings_format_png_compression").toInt(), 6);
    EXPECT_EQ(get("settings_file_postfix").toString(), "_cut");
    EXPECT_FALSE(get("settings_reopen").toBool());
    EXPECT_FALSE(get("settings_append_background_name").toBool());
    EXPECT_TRUE(get("settings_keep_brush").toBool());
    // toInt() gives 0 for an absent key too, so isValid() is what proves that the empty field was
    // written. The core count and the buffer below are checked in the same way.
    EXPECT_TRUE(get("settings_mouse_wheel_speed").isValid());
    EXPECT_EQ(get("settings_mouse_wheel_speed").toInt(), 0);
    EXPECT_TRUE(get("settings_custom_core_count_enabled").toBool());
    EXPECT_TRUE(get("settings_custom_core_count").isValid());
    EXPECT_EQ(get("settings_custom_core_count").toInt(), 0);
    EXPECT_FALSE(get("enable_newcomer_limiter").toBool());
    // Neither radio button was selected, because the stored "Adobe" with a capital A matches no
    // known profile. "Ok" then writes this word in place of the old text.
    EXPECT_EQ(get("d50_fallback_profile").toString(), "invalid");
    EXPECT_TRUE(get("auto_save_only_when_loading").toBool());
    EXPECT_EQ(get("lang").toString(), "fr");
    EXPECT_EQ(get("settings_fallback_brush").toString(), "/brushes/fallback.brush");
    EXPECT_EQ(get("settings_grid_color_1").toUInt(), 0xffff0000u);
    EXPECT_EQ(get("settings_grid_color_2").toUInt(), 0xff123456u);
    EXPECT_FLOAT_EQ(get("settings_grid_size").toFloat(), 33.0f);
    EXPECT_TRUE(get("fill_transparent_with_white").toBool());
    EXPECT_TRUE(get("pick_kx_color_metadata").toBool());
    EXPECT_EQ(get("kx_color_metadata").toString(), "eyes");
    EXPECT_TRUE(get("settings_images_buffer").isValid());
    EXPECT_EQ(get("settings_images_buffer").toInt(), 0);
    // Not written by "Ok".
    EXPECT_FALSE(get("use_hd_mode_for_bgr_when_available").toBool());
}

// The store is not emptied between the rows; the "Ok" of one row overwrites what the row before it
// stored. The fields are filled with setText(), so this is about the conversion in "Ok" and not
// about the validators.
TEST_F(settings_fixture, ok_stores_numbers_as_typed_and_the_buffer_never_below_zero)
{
    struct row
    {
        const char* buffer;
        int stored;
    };
    // An empty buffer field and a typed 0 end up as the same stored number.
    for (const row& r : std::vector<row>{{"", 0}, {"0", 0}, {"1", 1}, {"512", 512}}) {
        SCOPED_TRACE(r.buffer);
        auto dialog = make_dialog();
        dialog->le_images_buffer->setText(QString::fromLatin1(r.buffer));
        // The leading zero is dropped and the number read as decimal: "0250" is stored as 250.
        dialog->le_mouse_wheel_speed->setText(QStringLiteral("0250"));
        dialog->le_custom_core_count->setText(QStringLiteral("12"));
        dialog->rb_profile_adobe->setChecked(true);
        dialog->button_ok->click();
        EXPECT_EQ(get("settings_images_buffer").toInt(), r.stored);
        EXPECT_EQ(get("settings_mouse_wheel_speed").toInt(), 250);
        EXPECT_EQ(get("settings_custom_core_count").toInt(), 12);
        // The radio button stores the lower-case name, the spelling that the hand-over after the
        // dialog recognises.
        EXPECT_EQ(get("d50_fallback_profile").toString(), "adobe");
    }
}

// ---- Loading

TEST_F(settings_fixture, loading_shows_the_defaults_of_an_empty_store)
{
    // The language lookup is a replaceable function shared by the whole process. It is swapped
    // just while the dialog is constructed and put back before the checks, so nothing after this
    // line sees the replacement. Japanese has no item in the list, so the language checked below
    // has to be the fallback.
    const auto system_language = olv::system_language;
    olv::system_language = [] { return QLocale::Japanese; };
    auto dialog = make_dialog();
    olv::system_language = system_language;
    EXPECT_EQ(dialog->windowTitle(), "Settings");
    EXPECT_TRUE(dialog->cb_format_png->isChecked());
    EXPECT_FALSE(dialog->cb_format_jpeg->isChecked());
    EXPECT_FALSE(dialog->cb_format_bmp->isChecked());
    EXPECT_FALSE(dialog->cb_format_tiff->isChecked());
    EXPECT_EQ(dialog->le_png_compression->text(), "1");
    EXPECT_EQ(dialog->fader_png_compression->current_value(), 1.0f);
    EXPECT_EQ(dialog->le_jpeg_quality->text(), "100");
    EXPECT_EQ(dialog->fader_jpeg_quality->current_value(), 100.0f);
    EXPECT_EQ(dialog->le_file_postfix->text(), "_sv");
    EXPECT_TRUE(dialog->cb_reopen->isChecked());
    EXPECT_TRUE(dialog->cb_append_background_name->isChecked());
    EXPECT_FALSE(dialog->cb_keep_brush->isChecked());
    EXPECT_EQ(dialog->le_mouse_wheel_speed->text(), "100");
    EXPECT_EQ(dialog->fader_mouse_wheel_speed->current_value(), 100.0f);
    EXPECT_FALSE(dialog->cb_custom_core_count->isChecked());
    // The default depends on the machine, so it is compared with the helper's count and not with a
    // constant.
    EXPECT_EQ(dialog->le_custom_core_count->text(), QString::number(olv_test::allowed_processors()));
    EXPECT_TRUE(dialog->cb_newcomer_limiter->isChecked());
    EXPECT_TRUE(dialog->rb_profile_srgb->isChecked());
    EXPECT_FALSE(dialog->rb_profile_adobe->isChecked());
    EXPECT_FALSE(dialog->cb_auto_save_only_when_loading->isChecked());
    EXPECT_EQ(dialog->le_fallback_brush->text(), "");
    // Nothing is stored and the system language has no item, which leaves English.
    EXPECT_EQ(dialog->combo_language->currentData().toString(), "en");
    EXPECT_EQ(dialog->le_grid_size->text(), "20");
    EXPECT_EQ(dialog->fader_grid_size->current_value(), 20.0f);
    EXPECT_EQ(dialog->grid_color_1.rgba(), 0xff808080u);
    EXPECT_EQ(dialog->grid_color_2.rgba(), 0xffffffffu);
    EXPECT_FALSE(dialog->cb_fill_transparent->isChecked());
    EXPECT_FALSE(dialog->cb_pick_kx_color_metadata->isChecked());
    // The fixture emptied the companion's store, so there are no colour fields to offer.
    EXPECT_EQ(dialog->combo_kx_color_metadata->count(), 0);
    EXPECT_EQ(dialog->le_images_buffer->text(), "0");
    EXPECT_TRUE(dialog->cb_hd_mode->isChecked());
    EXPECT_TRUE(dialog->button_ok->isDefault());
    EXPECT_EQ(dialog->size(), dialog->sizeHint());
    // Equal minimum and maximum sizes mean that the user can't resize the dialog; with the line
    // above, it is fixed at its size hint.
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
}

// Apart from the core count, whose default depends on the machine, the stored values differ from
// the defaults checked in the test before. A control that ignored the store would therefore fail
// here.
TEST_F(settings_fixture, loading_shows_stored_values_in_their_controls)
{
    set("settings_format_png", false);
    set("settings_format_jpeg", true);
    set("settings_format_bmp", true);
    set("settings_format_tiff", true);
    set("settings_format_png_compression", 7);
    set("settings_format_jpeg_quality", 42);
    set("settings_file_postfix", "_x");
    set("settings_reopen", false);
    set("settings_append_background_name", false);
    set("settings_keep_brush", true);
    set("settings_mouse_wheel_speed", 900);
    set("settings_custom_core_count_enabled", true);
    set("settings_custom_core_count", 3);
    set("enable_newcomer_limiter", false);
    set("d50_fallback_profile", "adobe");
    set("auto_save_only_when_loading", true);
    set("settings_fallback_brush", "/b/f.brush");
    set("settings_grid_size", 45.0);
    set("fill_transparent_with_white", true);
    set("pick_kx_color_metadata", true);
    set("settings_images_buffer", 256);
    set("use_hd_mode_for_bgr_when_available", false);
    window->settings.sync();

    auto dialog = make_dialog();
    EXPECT_FALSE(dialog->cb_format_png->isChecked());
    EXPECT_TRUE(dialog->cb_format_jpeg->isChecked());
    EXPECT_TRUE(dialog->cb_format_bmp->isChecked());
    EXPECT_TRUE(dialog->cb_format_tiff->isChecked());
    EXPECT_EQ(dialog->le_png_compression->text(), "7");
    EXPECT_EQ(dialog->fader_png_compression->current_value(), 7.0f);
    EXPECT_EQ(dialog->le_jpeg_quality->text(), "42");
    EXPECT_EQ(dialog->fader_jpeg_quality->current_value(), 42.0f);
    EXPECT_EQ(dialog->le_file_postfix->text(), "_x");
    EXPECT_FALSE(dialog->cb_reopen->isChecked());
    EXPECT_FALSE(dialog->cb_append_background_name->isChecked());
    EXPECT_TRUE(dialog->cb_keep_brush->isChecked());
    // The field holds what is stored, the fader as far as it reaches.
    EXPECT_EQ(dialog->le_mouse_wheel_speed->text(), "900");
    // The fader ends at 400 while the field takes numbers up to 1000. The clamped fader must not
    // write back: the field still shows 900, and that is the number "Ok" would store.
    EXPECT_EQ(dialog->fader_mouse_wheel_speed->current_value(), 400.0f);
    EXPECT_TRUE(dialog->cb_custom_core_count->isChecked());
    EXPECT_EQ(dialog->le_custom_core_count->text(), "3");
    EXPECT_FALSE(dialog->cb_newcomer_limiter->isChecked());
    EXPECT_FALSE(dialog->rb_profile_srgb->isChecked());
    EXPECT_TRUE(dialog->rb_profile_adobe->isChecked());
    EXPECT_TRUE(dialog->cb_auto_save_only_when_loading->isChecked());
    EXPECT_EQ(dialog->le_fallback_brush->text(), "/b/f.brush");
    EXPECT_EQ(dialog->le_grid_size->text(), "45");
    EXPECT_EQ(dialog->fader_grid_size->current_value(), 45.0f);
    EXPECT_TRUE(dialog->cb_fill_transparent->isChecked());
    EXPECT_TRUE(dialog->cb_pick_kx_color_metadata->isChecked());
    EXPECT_EQ(dialog->le_images_buffer->text(), "256");
    EXPECT_FALSE(dialog->cb_hd_mode->isChecked());
}

// Covers the three suffixes that have an item and two that have none. An unknown suffix selects
// English; it neither leaves the list without a selection nor adds an item.
TEST_F(settings_fixture, the_language_item_follows_the_stored_suffix_else_english)
{
    struct row
    {
        const char* stored;
        const char* selected;
        const char* text;
    };
    for (const row& r : std::vector<row>{{"fr", "fr", "Fran\u00e7ais"}, {"de", "de", "Deutsch"}, {"en", "en", "English"},
             {"kr", "en", "English"}, {"xx", "en", "English"}}) {
        SCOPED_TRACE(r.stored);
        set("lang", r.stored);
        auto dialog = make_dialog();
        EXPECT_EQ(dialog->combo_language->currentData().toString(), r.selected);
        // The expected name contains a non-ASCII letter, so it is decoded as UTF-8 and not as
        // Latin-1.
        EXPECT_EQ(dialog->combo_language->currentText(), QString::fromUtf8(r.text));
        EXPECT_EQ(dialog->combo_language->count(), 3);
    }
}

// Of the seven entries just three reach the list, those that are objects with type 5. List
// positions therefore differ from positions in the JSON array: "Eyes" is entry 3 there and item 1
// here.
TEST_F(settings_fixture, the_colour_metadata_list_holds_the_companions_colour_fields_in_order)
{
    // The entry 7 is not an object and has to be skipped with a warning that names its zero-based
    // position, 2. The type 55 is there to show that the type is compared as a whole number and
    // not by its first digit.
    companion().setValue(QStringLiteral("metadata"),
        QStringLiteral(R"([{"display_name":"Hair colour","code":"hair","type":5},)"
                       R"({"display_name":"Name","code":"name","type":4},)"
                       R"(7,)"
                       R"({"display_name":"Eyes","code":"eyes","type":5},)"
                       R"({"display_name":"Box","code":"box","type":6},)"
                       R"({"display_name":"Odd","code":"odd","type":55},)"
                       R"({"display_name":"Skin","code":"skin","type":5}])"));
    companion().sync();

    struct row
    {
        const char* stored; // nullptr: not stored
        int selected;
    };
    // "name" is a code the companion knows, but its type is 4, so it has no item and selects
    // nothing, just as if no code were stored.
    for (const row& r : std::vector<row>{{"eyes", 1}, {"skin", 2}, {"name", -1}, {nullptr, -1}}) {
        SCOPED_TRACE(r.stored != nullptr ? r.stored : "(none)");
        window->settings.remove(QStringLiteral("kx_color_metadata"));
        if (r.stored != nullptr) {
            set("kx_color_metadata", r.stored);
        }
        // Created before the dialog, because the warning is issued while the list is loaded.
        olv_test::message_recorder log;
        auto dialog = make_dialog();
        EXPECT_TRUE(log.contains(QStringLiteral("Warning metadata JSON Array entry 2 isn't an object")));
        olv::combobox* list = dialog->combo_kx_color_metadata;
        ASSERT_EQ(list->count(), 3);
        EXPECT_FALSE(list->isEditable());
        EXPECT_EQ(list->itemText(0), "Hair colour");
        EXPECT_EQ(list->itemData(0).toString(), "hair");
        EXPECT_EQ(list->itemText(1), "Eyes");
        EXPECT_EQ(list->itemData(1).toString(), "eyes");
        EXPECT_EQ(list->itemText(2), "Skin");
        EXPECT_EQ(list->itemData(2).toString(), "skin");
        EXPECT_EQ(list->currentIndex(), r.selected);

        // With nothing selected "Ok" leaves the stored code alone.
        dialog->button_ok->click();
        // With a selection, "Ok" writes the same code again. Without one, a stored code has to
        // survive, and where none was stored the key must not appear; the last case needs
        // contains(), since get() would give an empty string for an absent key and for an empty
        // value alike.
        if (r.selected >= 0) {
            EXPECT_EQ(get("kx_color_metadata").toString(), r.stored);
        } else if (r.stored != nullptr) {
            EXPECT_EQ(get("kx_color_metadata").toString(), r.stored);
        } else {
            EXPECT_FALSE(window->settings.contains(QStringLiteral("kx_color_metadata")));
        }
    }
}

// None of these texts may stop the dialog from opening or its "Ok" from accepting.
TEST_F(settings_fixture, a_missing_or_broken_companion_list_leaves_the_list_empty)
{
    // In order: no key at all, an empty text, a text that does not parse, valid JSON that is an
    // object and not an array, and an array without entries. The cast gives nullptr the type of
    // the literals, without which the element type of the braced list could not be deduced.
    for (const char* text : {static_cast<const char*>(nullptr), "", "{not json", R"({"a":1})", "[]"}) {
        SCOPED_TRACE(text != nullptr ? text : "(no key)");
        companion().clear();
        if (text != nullptr) {
            companion().setValue(QStringLiteral("metadata"), QString::fromLatin1(text));
        }
        companion().sync();
        window->settings.remove(QStringLiteral("kx_color_metadata"));
        auto dialog = make_dialog();
        EXPECT_EQ(dialog->combo_kx_color_metadata->count(), 0);
        // An empty combo box has the current index -1, and "Ok" takes that to mean that there is
        // no code to write.
        EXPECT_EQ(dialog->combo_kx_color_metadata->currentIndex(), -1);
        dialog->button_ok->click();
        ASSERT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_FALSE(window->settings.contains(QStringLiteral("kx_color_metadata")));
    }
}

// ---- Live behaviour

TEST_F(settings_fixture, typed_numbers_and_the_faders)
{
    // One dialog goes through all the steps below, so a later step builds on the values left by
    // the earlier ones, and the final "Ok" stores the last state of each control.
    auto dialog = make_dialog();
    dialog->show();

    // Compression and quality drive their faders, which write back.
    retype(dialog->le_png_compression, QStringLiteral("7"));
    // The field moves the fader and the fader writes the field again, so the text has to come out
    // of that round trip unchanged, as the next line checks.
    EXPECT_EQ(dialog->fader_png_compression->current_value(), 7.0f);
    EXPECT_EQ(dialog->le_png_compression->text(), "7");
    retype(dialog->le_jpeg_quality, QStringLiteral("55"));
    EXPECT_EQ(dialog->fader_jpeg_quality->current_value(), 55.0f);
    EXPECT_EQ(dialog->le_jpeg_quality->text(), "55");

    // Moving a fader writes its field.
    dialog->fader_png_compression->set_value(3.0f, true);
    EXPECT_EQ(dialog->le_png_compression->text(), "3");
    dialog->fader_jpeg_quality->set_value(9.0f, true);
    EXPECT_EQ(dialog->le_jpeg_quality->text(), "9");
    // The 321 set here is compared once more after 750 has been typed, which shows that the fader
    // did not follow the field.
    dialog->fader_mouse_wheel_speed->set_value(321.0f, true);
    EXPECT_EQ(dialog->le_mouse_wheel_speed->text(), "321");
    dialog->fader_grid_size->set_value(64.0f, true);
    EXPECT_EQ(dialog->le_grid_size->text(), "64");

    // The mouse-wheel field does not move its fader; "Ok" stores the field.
    retype(dialog->le_mouse_wheel_speed, QStringLiteral("750"));
    EXPECT_EQ(dialog->fader_mouse_wheel_speed->current_value(), 321.0f);
    EXPECT_EQ(dialog->le_mouse_wheel_speed->text(), "750");

    // The grid size typed digit by digit: the partial "2" leaves the fader
    // and the field alone, "20" moves the fader, and "Ok" stores it.
    dialog->le_grid_size->selectAll();
    QTest::keyClick(dialog->le_grid_size, Qt::Key_Delete);
    // If the too small "2" were moved up to the smallest size and written back, the next digit
    // would be appended to that number, and 20 could not be typed.
    QTest::keyClicks(dialog->le_grid_size, QStringLiteral("2"));
    EXPECT_EQ(dialog->le_grid_size->text(), "2");
    EXPECT_EQ(dialog->fader_grid_size->current_value(), 64.0f);
    QTest::keyClicks(dialog->le_grid_size, QStringLiteral("0"));
    EXPECT_EQ(dialog->le_grid_size->text(), "20");
    EXPECT_EQ(dialog->fader_grid_size->current_value(), 20.0f);
    // A size beyond the range (as many digits as the largest size, so the
    // field takes it) leaves the fader at the last size in range.
    QTest::keyClicks(dialog->le_grid_size, QStringLiteral("0"));
    // The zero was appended to the "20" from the step before. The field and the fader now
    // disagree, and that is the state in which "Ok" is clicked.
    EXPECT_EQ(dialog->le_grid_size->text(), "200");
    EXPECT_EQ(dialog->fader_grid_size->current_value(), 20.0f);

    dialog->button_ok->click();
    EXPECT_EQ(get("settings_mouse_wheel_speed").toInt(), 750);
    // The field still shows 200, yet 20 is stored: for the grid size, the last value within the
    // range counts. The wheel speed works the other way round, with the field's 750 stored and not
    // the fader's 321.
    EXPECT_FLOAT_EQ(get("settings_grid_size").toFloat(), 20.0f);
    // The fader moves came after the typing, so 3 and 9 are stored and not the typed 7 and 55.
    EXPECT_EQ(get("settings_format_png_compression").toInt(), 3);
    EXPECT_EQ(get("settings_format_jpeg_quality").toInt(), 9);
}

// A refused key is dropped by itself and the keys after it still count. "-5a8" loses its sign and
// its letter and becomes "58", and "1234" in the core count stops at "123".
TEST_F(settings_fixture, fields_accept_only_their_numbers)
{
    auto dialog = make_dialog();
    dialog->show();
    struct row
    {
        const char* name;
        // Points into the dialog above, which has to outlive the rows.
        QLineEdit* field;
        const char* typed;
        const char* shown;
    };
    // The quality 0 gets past the field, but the fader it drives starts at 1 and writes that back,
    // so the field ends up with "1". Two fields appear in two rows; retype() empties them first,
    // so the rows don't affect one another.
    const std::vector<row> rows = {
        {"compression: one digit", dialog->le_png_compression, "12", "1"},
        {"compression: no letters", dialog->le_png_compression, "x", ""},
        {"quality up to 100", dialog->le_jpeg_quality, "1000", "100"},
        {"quality 0 can be typed", dialog->le_jpeg_quality, "0", "1"},
        {"mouse wheel up to 1000", dialog->le_mouse_wheel_speed, "10000", "1000"},
        {"core count: three digits at most", dialog->le_custom_core_count, "1234", "123"},
        {"buffer: no sign, no letters", dialog->le_images_buffer, "-5a8", "58"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        retype(r.field, QString::fromLatin1(r.typed));
        EXPECT_EQ(r.field->text(), QString::fromLatin1(r.shown));
    }
}

// Goes through an accepted and a cancelled choice on the two swatches, then checks the drawn
// colour and what "Ok" stores for both.
TEST_F(settings_fixture, swatches_open_the_colour_chooser_on_release)
{
    set("settings_grid_color_1", 0xff102030u);
    auto dialog = make_dialog();
    dialog->show();
    // The pixel read further down, (10, 9), depends on this size to lie inside the outline, so the
    // test stops here if the size is wrong.
    ASSERT_EQ(dialog->swatch_grid_color_1->size(), QSize(30, 19));

    // A valid choice replaces the colour; the chooser starts at the current
    // one and has no parent.
    QColor offered;
    bool parentless = false;
    {
        // The block around the driver ends its life after the first click, so it can't act on the
        // chooser that the second click opens. What the chooser offers is copied out here, because
        // it is checked after the click has returned.
        olv_test::modal_dialog_driver driver([&](QWidget& modal) {
            auto* chooser = qobject_cast<QColorDialog*>(&modal);
            ASSERT_NE(chooser, nullptr);
            offered = chooser->currentColor();
            parentless = chooser->parentWidget() == nullptr;
            chooser->setCurrentColor(QColor(200, 100, 50));
            chooser->accept();
        });
        // Sends a press and a release to the middle of the swatch and does not return until the
        // driver has closed the chooser.
        QTest::mouseClick(dialog->swatch_grid_color_1, Qt::LeftButton);
        EXPECT_TRUE(driver.acted());
    }
    EXPECT_EQ(offered, QColor(0x10, 0x20, 0x30));
    EXPECT_TRUE(parentless);
    EXPECT_EQ(dialog->grid_color_1, QColor(200, 100, 50));

    // Cancelled: the colour stays.
    {
        olv_test::modal_dialog_driver driver(olv_test::reject());
        QTest::mouseClick(dialog->swatch_grid_color_2, Qt::LeftButton);
        EXPECT_TRUE(driver.acted());
    }
    // White is the default of the second colour, as nothing was stored for it.
    EXPECT_EQ(dialog->grid_color_2, QColor(255, 255, 255));

    // The swatch shows its colour inside the grey outline.
    const QImage drawn = dialog->swatch_grid_color_1->grab().toImage();
    EXPECT_EQ(QColor(drawn.pixel(10, 9)), QColor(200, 100, 50));

    dialog->button_ok->click();
    // 200, 100 and 50 are c8, 64 and 32 in hexadecimal, with full alpha in front. The cancelled
    // colour below is written as well, unchanged.
    EXPECT_EQ(get("settings_grid_color_1").toUInt(), 0xffc86432u);
    EXPECT_EQ(get("settings_grid_color_2").toUInt(), 0xffffffffu);
}

// The chooser starts in the stored photo folder if that exists, and otherwise in the user's
// pictures folder. A real folder tree is needed for this, because the second row depends on a
// stored folder that does not exist.
TEST_F(settings_fixture, fallback_brush_buttons)
{
    QTemporaryDir folders;
    ASSERT_TRUE(folders.isValid());
    const QString photos = folders.path() + QStringLiteral("/photos");
    const QString pictures = folders.path() + QStringLiteral("/pictures");
    ASSERT_TRUE(QDir().mkpath(photos));
    ASSERT_TRUE(QDir().mkpath(pictures));
    const QString brush = photos + QStringLiteral("/a.brush");
    {
        QFile file(brush);
        // The empty file gives the chooser a real file to pick. It is closed at the end of the
        // block.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The user's pictures folder, as the desktop's folder list names it.
    const QString user_dirs = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                              QStringLiteral("/user-dirs.dirs");
    {
        QFile file(user_dirs);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("XDG_PICTURES_DIR=\"%1\"\n").arg(pictures).toUtf8());
    }
    // The last two rows expect this folder as their start, so the test stops here if Qt does not
    // take it from the file just written.
    ASSERT_EQ(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation), pictures);

    struct row
    {
        const char* name;
        QString path_photo; // empty: not stored
        QString start;
        QString chosen; // empty: cancelled
        QString field;
    };
    // The third row cancels the chooser, and its field has to keep the text that was there before
    // the click.
    const std::vector<row> rows = {
        {"photo folder", photos, photos, brush, brush},
        {"missing photo folder", folders.path() + QStringLiteral("/gone"), pictures, brush, brush},
        {"no photo folder stored", QString(), pictures, QString(), QStringLiteral("/kept.brush")},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The store is shared by the rows, so the key of the row before has to go first; otherwise
        // the last row would find a stored folder.
        window->settings.remove(QStringLiteral("path_photo"));
        if (!r.path_photo.isEmpty()) {
            set("path_photo", r.path_photo);
        }
        auto dialog = make_dialog();
        dialog->le_fallback_brush->setText(QStringLiteral("/kept.brush"));
        QString start;
        QStringList filters;
        olv_test::modal_dialog_driver driver([&](QWidget& modal) {
            auto* files = qobject_cast<QFileDialog*>(&modal);
            ASSERT_NE(files, nullptr);
            // Read while the chooser is open and before it is answered; after the click, just
            // these copies remain to be checked.
            start = files->directory().absolutePath();
            filters = files->nameFilters();
            if (r.chosen.isEmpty()) {
                files->reject();
            } else {
                olv_test::set_file_name(r.chosen)(modal);
            }
        });
        dialog->button_fallback_brush_open->click();
        EXPECT_TRUE(driver.acted());
        EXPECT_EQ(driver.title(), "Open Fallback Brush");
        EXPECT_EQ(filters, QStringList{QStringLiteral("Brush (*.brush)")});
        EXPECT_EQ(start, r.start);
        EXPECT_EQ(dialog->le_fallback_brush->text(), r.field);
        // Nothing is stored before "Ok".
        EXPECT_FALSE(window->settings.contains(QStringLiteral("settings_fallback_brush")));
    }
    // The file redirects the pictures folder for later lookups too, and it does not lie in the
    // temporary folder, so it has to be removed by hand.
    QFile::remove(user_dirs);

    auto dialog = make_dialog();
    dialog->le_fallback_brush->setText(QStringLiteral("/x.brush"));
    dialog->button_fallback_brush_clear->click();
    EXPECT_EQ(dialog->le_fallback_brush->text(), "");
    EXPECT_EQ(dialog->button_fallback_brush_clear->toolTip(), "Clears the fallback brush.");
}

// This box bypasses "Ok": its value goes to the store at the click. The test contrasts it with two
// ordinary controls, which are changed as well and have to leave no trace after Escape.
TEST_F(settings_fixture, the_hd_box_is_written_at_the_click_and_survives_a_close_without_ok)
{
    auto dialog = make_dialog();
    dialog->show();
    ASSERT_TRUE(dialog->cb_hd_mode->isChecked());
    dialog->le_file_postfix->setText(QStringLiteral("_lost"));
    dialog->cb_keep_brush->setChecked(true);

    dialog->cb_hd_mode->click();
    EXPECT_FALSE(dialog->cb_hd_mode->isChecked());
    // Compared as a QVariant, because toBool() would also turn an absent key into false and so
    // hide a click that wrote nothing.
    EXPECT_EQ(get("use_hd_mode_for_bgr_when_available"), QVariant(false));
    dialog->cb_hd_mode->click();
    EXPECT_EQ(get("use_hd_mode_for_bgr_when_available"), QVariant(true));
    // The third click leaves the box off, which differs from its default. The value found after
    // Escape can therefore come just from the click.
    dialog->cb_hd_mode->click();

    // Escape closes the dialog without "Ok".
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(get("use_hd_mode_for_bgr_when_available"), QVariant(false));
    EXPECT_FALSE(window->settings.contains(QStringLiteral("settings_file_postfix")));
    EXPECT_FALSE(window->settings.contains(QStringLiteral("settings_keep_brush")));
    // Also while saving the settings is switched off.
    olv::global_bool::set("sv_dont_save_settings", true);
    // The new dialog loads the stored false, so one click turns the box on and has to store true
    // in spite of the flag.
    auto again = make_dialog();
    again->cb_hd_mode->click();
    EXPECT_EQ(get("use_hd_mode_for_bgr_when_available"), QVariant(true));
    again->button_ok->click();
    // "Ok" writes despite the flag as well. The value is the default postfix, since "_lost" did
    // not get into the store.
    EXPECT_EQ(get("settings_file_postfix").toString(), "_sv");
    // The flag belongs to the whole process and would otherwise carry over into later tests.
    olv::global_bool::erase("sv_dont_save_settings");
}

// The texts are compared character for character, line breaks included, so a change of wording in
// the dialog has to be repeated here. The buffer's tip is shared by its label, its field and the
// memory line.
TEST_F(settings_fixture, tool_tips_and_texts)
{
    auto dialog = make_dialog();
    EXPECT_EQ(dialog->cb_newcomer_limiter->toolTip(),
        "A cost saving feature that disables the automatic AI mask calculation checkbox\nand shows a warning when a "
        "lot (>36) of new images are detected and processed.");
    EXPECT_EQ(dialog->cb_auto_save_only_when_loading->toolTip(),
        "When this option is active the \"Auto Save\" feature will only save the result directly after an image has "
        "been loaded.\nThis means that changes to the image are not saved. This mode is only for some special usage "
        "cases like photo booths.\nUnchecked (the default) means that the image is saved before loading another image "
        "or quitting the application.");
    EXPECT_EQ(dialog->cb_fill_transparent->toolTip(),
        "Fills all fully transparent pixels (A: 0) with white. Often improves file size and/or saving time.");
    const QString buffer_tip =
        "You can optionally reserve a certain amount of memory to keep the most recent images loaded for faster "
        "switching between them.\nThe memory is an upper limit and not immediatly reserved. Also only up to 95% of "
        "physical memory will be used.";
    EXPECT_EQ(dialog->label_images_buffer->toolTip(), buffer_tip);
    EXPECT_EQ(dialog->le_images_buffer->toolTip(), buffer_tip);
    ASSERT_NE(dialog->label_memory, nullptr);
    EXPECT_EQ(dialog->label_memory->toolTip(), buffer_tip);
    EXPECT_EQ(dialog->button_ok->text(), "Ok");
    EXPECT_EQ(dialog->cb_hd_mode->text(), "Use HD mode for background removal when available");
    EXPECT_EQ(dialog->rb_profile_srgb->text(), "sRGB");
    EXPECT_EQ(dialog->rb_profile_adobe->text(), "AdobeRGB");
    EXPECT_EQ(dialog->font().family(), "FreeSans");
    EXPECT_EQ(dialog->font().pointSize(), 12);
    EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(dialog->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(dialog->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(dialog->isSizeGripEnabled());
    EXPECT_GE(dialog->button_ok->minimumWidth(), 200);
    EXPECT_GE(dialog->button_ok->minimumHeight(), 30);
    EXPECT_EQ(dialog->parentWidget(), window.get());
}

// ---- The memory line

TEST(settings_memory_line, text_for_given_figures)
{
    // The three figures and the cached amount are given in bytes, whereas the buffer size and the
    // numbers in the text are in MB of 1048576 bytes.
    constexpr std::uint64_t mib = 1048576;
    struct row
    {
        const char* name;
        // Listed as total, available and currently used memory, while the text names the available
        // amount before the total. That is why the first two numbers of the expected figures seem
        // swapped.
        sv_dialog_settings::memory_figures figures;
        std::uint64_t cached;
        std::int64_t buffer;
        const char* figures_text; // %1 %2 %4 %5 %6
    };
    // The estimate is used plus buffer minus cached, and the percentage is that over the available
    // amount, cut toward zero. In the third row 100 + 2048 - 48 gives 2100, and 210000 / 8192
    // gives 25. An available amount of 0 yields 0% and no division by zero. An estimate below zero
    // is shown as it is: 10 - 50 gives -40, and -4% of 1000.
    const std::vector<row> rows = {
        {"empty buffer", {16384 * mib, 8192 * mib, 100 * mib}, 0, 0, "8192 16384 100 100 1"},
        {"2048 MiB buffer", {16384 * mib, 8192 * mib, 100 * mib}, 0, 2048, "8192 16384 100 2148 26"},
        {"cached images count against the buffer", {16384 * mib, 8192 * mib, 100 * mib}, 48 * mib, 2048,
            "8192 16384 100 2100 25"},
        {"no available figure", {16384 * mib, 0, 100 * mib}, 0, 2048, "0 16384 100 2148 0"},
        {"negative estimate", {4096 * mib, 1000 * mib, 10 * mib}, 50 * mib, 0, "1000 4096 10 -40 -4"},
        {"divisions toward zero", {4096 * mib + mib / 2, 1000 * mib, mib}, 2 * mib + mib / 2, 0,
            "1000 4096 1 -1 0"},
        {"large figures", {(1ull << 40), (1ull << 39), (1ull << 33)}, 0, 1000000,
            "524288 1048576 8192 1008192 192"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const QStringList f = QString::fromLatin1(r.figures_text).split(QLatin1Char(' '));
        // All the values go into one arg() call because the application name itself contains "%1".
        // Chained calls would put a later value into the name; a single call replaces the markers
        // in one pass and leaves the name alone.
        const QString expected =
            QStringLiteral("Currently a total of %1 MB of %2 MB physical memory are available.\n%3 currently uses %4 "
                           "MB. With a full buffer and the currently\nloaded images it would use %5 MB which is %6% of "
                           "the available memory.")
                .arg(f[0], f[1], QStringLiteral("App %1"), f[2], f[3], f[4]);
        EXPECT_EQ(sv_dialog_settings::memory_line_text(r.figures, r.cached, r.buffer, QStringLiteral("App %1")),
            expected);
    }
}

// The figures depend on the running process, so fixed texts can't be expected here. The test reads
// two numbers out of the line and checks their difference.
TEST_F(settings_fixture, the_memory_line_follows_every_keystroke_in_the_buffer_field)
{
    auto dialog = make_dialog();
    dialog->show();
    ASSERT_NE(dialog->label_memory, nullptr);
    // Captures the memory in use and the estimate. The sentence between them contains a line
    // break, so the dot has to match that too.
    const QRegularExpression figures(
        QStringLiteral(R"(uses (-?\d+) MB\. With a full buffer.*would use (-?\d+) MB which is)"),
        QRegularExpression::DotMatchesEverythingOption);
    // With no images cached, the estimate exceeds the memory in use by exactly the buffer size.
    // Both numbers come from the same text, so the difference holds even if the process grows
    // between two keystrokes.
    const auto estimate_over_resident = [&]() {
        const QRegularExpressionMatch m = figures.match(dialog->label_memory->text());
        // An ASSERT can't be used in a lambda that returns a value. If the text does not match,
        // the failure is reported together with the text and the captures count as 0.
        EXPECT_TRUE(m.hasMatch()) << dialog->label_memory->text().toStdString();
        return m.captured(2).toLongLong() - m.captured(1).toLongLong();
    };
    EXPECT_TRUE(dialog->label_memory->text().contains(QCoreApplication::applicationName()));
    EXPECT_EQ(estimate_over_resident(), 0);
    dialog->le_images_buffer->selectAll();
    // An empty field counts as a buffer of 0.
    QTest::keyClick(dialog->le_images_buffer, Qt::Key_Delete);
    EXPECT_EQ(estimate_over_resident(), 0);
    // The number in the field after each key: 2, 20, 204, 2048.
    const std::vector<std::pair<char, long long>> steps = {{'2', 2}, {'0', 20}, {'4', 204}, {'8', 2048}};
    for (const auto& [key, typed] : steps) {
        SCOPED_TRACE(typed);
        QTest::keyClick(dialog->le_images_buffer, key);
        EXPECT_EQ(estimate_over_resident(), typed);
    }
}

// ---- The hand-over after the dialog

class settings_handover : public settings_fixture
{
protected:
    // The controls that the hand-over writes to are made first. The observer then notes each image
    // pass, so the tests can count them and see their arguments. The fallback profile is a value
    // of the whole process, so it is saved here and restored by the destructor.
    settings_handover()
    {
        make_workflow_controls();
        window->update_images_observer = [this](const MainWindow::update_images_parameters* params, bool fast) {
            passes.push_back({params == nullptr, fast});
        };
        saved_fallback = olv::image_freeimage::non_d50_profile_fallback;
    }
    ~settings_handover() override { olv::image_freeimage::non_d50_profile_fallback = saved_fallback; }

    // One observed call: whether it came without a parameter block, that is with a null pointer,
    // and its second argument.
    struct pass
    {
        bool without_block;
        bool fast;
    };

    // Opens the dialog through the window's handler and closes it with the
    // action.
    void run_dialog(olv_test::modal_action action)
    {
        // Set up before the handler is called, because the handler does not return until the
        // dialog is closed. The action therefore has to close it. The type check comes first, so
        // actions may cast the widget to the settings dialog without testing it again.
        olv_test::modal_dialog_driver driver([&](QWidget& modal) {
            ASSERT_NE(qobject_cast<sv_dialog_settings*>(&modal), nullptr);
            action(modal);
        });
        window->open_settings_dialog();
        EXPECT_TRUE(driver.acted());
    }

    // Grows with every observed call, so a test that opens the dialog several times finds the
    // passes of all its runs here.
    std::vector<pass> passes;
    int saved_fallback = 0;
};

// The window state is set to values that differ from the expected ones, so the checks after the
// dialog show that each was really set anew and not just left as it was.
TEST_F(settings_handover, a_cancelled_dialog_still_applies_the_stored_settings)
{
    set("settings_custom_core_count_enabled", true);
    set("settings_custom_core_count", 5);
    set("settings_images_buffer", 512);
    set("settings_file_postfix", "_kept");
    window->le_photo->setText(QStringLiteral("/photos/p.png"));
    window->save_folder = QStringLiteral("/out/");
    window->le_output_path->setText(QStringLiteral("before"));
    window->external_color_managed = true;
    window->scene_image_main->external = true;
    window->scene_image_external->external = true;
    // Differs from the stored 5, which has to replace it.
    set_core_count(9);

    // The edit is thrown away with the dialog: neither the stored postfix nor the output path
    // below may contain "_lost".
    run_dialog([](QWidget& modal) {
        auto& dialog = static_cast<sv_dialog_settings&>(modal);
        dialog.le_file_postfix->setText(QStringLiteral("_lost"));
        dialog.reject();
    });

    EXPECT_EQ(olv::global_int::get("custom_core_count", -1), 5);
    // Exactly one image pass may follow the dialog. The test stops here otherwise, since the next
    // lines index the list.
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_TRUE(passes[0].without_block);
    EXPECT_FALSE(passes[0].fast);
    // 512 MB in bytes: 512 * 1048576.
    EXPECT_EQ(window->image_buffer_budget, 536870912);
    EXPECT_EQ(get("settings_file_postfix").toString(), "_kept");
    // Put together from the save folder "/out/", the photo's name without its extension, "p", and
    // the stored postfix "_kept".
    EXPECT_EQ(window->le_output_path->text(), "/out/p_kept");
    EXPECT_FALSE(window->external_color_managed);
    EXPECT_FALSE(window->scene_image_main->external);
    EXPECT_FALSE(window->scene_image_external->external);
    // The dialog is gone.
    EXPECT_TRUE(window->findChildren<sv_dialog_settings*>().isEmpty());
}

// A stored count is used if it is enabled and at least 1. In the other cases, 0, negative, absent
// or disabled, the machine's count applies. The dialog is rejected in each row, so the result
// comes from the stored values alone.
TEST_F(settings_handover, core_count_rule)
{
    struct row
    {
        const char* name;
        QVariant enabled; // invalid: not stored
        QVariant count;
        int expected;
    };
    const std::vector<row> rows = {
        {"enabled", true, 4, 4},
        {"enabled with 1", true, 1, 1},
        {"enabled with 0", true, 0, olv_test::allowed_processors()},
        {"enabled with a negative count", true, -3, olv_test::allowed_processors()},
        {"enabled without a count", true, QVariant(), olv_test::allowed_processors()},
        {"disabled", false, 4, olv_test::allowed_processors()},
        {"nothing stored", QVariant(), QVariant(), olv_test::allowed_processors()},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Both keys are removed first, so that an invalid QVariant in a row really means an absent
        // key and not the value of the row before.
        window->settings.remove(QStringLiteral("settings_custom_core_count_enabled"));
        window->settings.remove(QStringLiteral("settings_custom_core_count"));
        if (r.enabled.isValid()) {
            set("settings_custom_core_count_enabled", r.enabled);
        }
        if (r.count.isValid()) {
            set("settings_custom_core_count", r.count);
        }
        // A count that no row asks for, so a hand-over that sets nothing would be noticed.
        set_core_count(77);
        run_dialog(olv_test::reject());
        EXPECT_EQ(olv::global_int::get("custom_core_count", -1), r.expected);
        // The setting has to reach the place where the count is looked up, not just the global
        // value.
        EXPECT_EQ(olv::resolved_core_count(0), r.expected);
    }
    // An empty field accepted with "Ok" stores 0, which gives the machine's
    // thread count too.
    run_dialog([](QWidget& modal) {
        auto& dialog = static_cast<sv_dialog_settings&>(modal);
        dialog.cb_custom_core_count->setChecked(true);
        dialog.le_custom_core_count->clear();
        dialog.button_ok->click();
    });
    EXPECT_EQ(get("settings_custom_core_count").toInt(), 0);
    EXPECT_EQ(olv::global_int::get("custom_core_count", -1), olv_test::allowed_processors());
}

// Two independent rules, each run through a rejected dialog: the stored profile name selects the
// fallback, and the stored buffer size in MB becomes a budget in bytes.
TEST_F(settings_handover, fallback_profile_and_image_budget)
{
    struct row
    {
        const char* stored;
        int fallback;
    };
    for (const row& r : std::vector<row>{{"srgb", 0}, {"adobe", 1}, {"Adobe", 7}, {"SRGB", 7}, {"invalid", 7}}) {
        SCOPED_TRACE(r.stored);
        set("d50_fallback_profile", r.stored);
        // 7 serves as a marker: "srgb" sets 0 and "adobe" sets 1, while a name in other letter
        // case or an unknown one has to leave the marker alone. "invalid", which "Ok" writes when
        // neither radio is selected, is such a name.
        olv::image_freeimage::non_d50_profile_fallback = 7;
        run_dialog(olv_test::reject());
        EXPECT_EQ(olv::image_freeimage::non_d50_profile_fallback.load(), r.fallback);
    }
    struct budget_row
    {
        QVariant stored;
        std::int64_t budget;
    };
    // The last two products don't fit into 32 bits: 4096 * 1048576 is 4294967296. The casts make
    // the test compute them in 64 bits, and the window has to do the same to match.
    for (const budget_row& r : std::vector<budget_row>{{512, 536870912}, {0, 0}, {QVariant(), 0},
             {4096, std::int64_t(4096) * 1048576}, {3000000, std::int64_t(3000000) * 1048576}}) {
        SCOPED_TRACE(r.stored.toString().toStdString());
        window->settings.remove(QStringLiteral("settings_images_buffer"));
        if (r.stored.isValid()) {
            set("settings_images_buffer", r.stored);
        }
        // None of the expected budgets is 1, so the rows that expect 0 also show that the budget
        // was written.
        window->image_buffer_budget = 1;
        run_dialog(olv_test::reject());
        EXPECT_EQ(window->image_buffer_budget, r.budget);
    }
}

// Changing the language brings up a second box once "Ok" has been clicked. Answering it with
// "Continue working" must not cut the hand-over short: the image pass, the output path and the
// budget still have to follow.
TEST_F(settings_handover, a_language_change_answered_continue_working_goes_on)
{
    set("lang", "en");
    window->le_photo->setText(QStringLiteral("/photos/p.png"));
    window->le_output_path->setText(QStringLiteral("before"));
    window->image_buffer_budget = 1;
    set("settings_images_buffer", 2);

    // Declared outside the action so that the inner driver lives until run_dialog() has returned;
    // the box may appear after the action itself has ended.
    std::unique_ptr<olv_test::modal_dialog_driver> prompt;
    bool prompt_is_box = false;
    bool continue_is_default = false;
    run_dialog([&](QWidget& modal) {
        auto& dialog = static_cast<sv_dialog_settings&>(modal);
        // Made just before "Ok" is clicked, when the settings dialog is already being handled by
        // the outer driver. This one is meant for the box that follows.
        prompt = std::make_unique<olv_test::modal_dialog_driver>([&](QWidget& box) {
            auto* message = qobject_cast<QMessageBox*>(&box);
            prompt_is_box = message != nullptr;
            // The facts are noted in flags and checked later, so the box is answered whatever is
            // found here and the nested event loops can end.
            if (message != nullptr && message->defaultButton() != nullptr) {
                continue_is_default = message->defaultButton()->text() == "Continue working";
            }
            olv_test::click_button_text(QStringLiteral("Continue working"))(box);
        });
        dialog.combo_language->setCurrentIndex(dialog.combo_language->findData(QStringLiteral("de")));
        dialog.button_ok->click();
    });
    // The action may not have run at all, in which case there is no driver to ask.
    ASSERT_NE(prompt, nullptr);
    EXPECT_TRUE(prompt->acted());
    EXPECT_TRUE(prompt_is_box);
    EXPECT_TRUE(continue_is_default);
    EXPECT_EQ(prompt->title(), "Application language changed");
    EXPECT_EQ(prompt->text(),
        "The application language has been changed.\nThe application needs to be restarted to use the new "
        "language.");
    EXPECT_EQ(get("lang").toString(), "de");
    // Steps after the prompt ran.
    EXPECT_EQ(passes.size(), 1u);
    EXPECT_NE(window->le_output_path->text(), "before");
    // The stored 2 MB in bytes, in place of the 1 set at the start.
    EXPECT_EQ(window->image_buffer_budget, 2 * 1048576);
}

// The left edge is the window's left plus half its width minus half the dialog's width, and the
// top edge is found likewise. If the result does not lie fully within the available area, there is
// no placement at all; it is not pushed inside.
TEST(settings_dialog_placement, centred_on_the_window_when_the_screen_holds_it)
{
    struct row
    {
        const char* name;
        QRect window;
        QSize dialog;
        QRect available;
        std::optional<QRect> placed;
    };
    const QRect screen(0, 0, 1920, 1080);
    // First row: 100 + 500 - 200 gives 400, and 50 + 400 - 300 gives 150. In the second, the
    // halves 500.5 and 200.5 are cut to 500 and 200 before they are used, so 101 + 500 - 200 gives
    // 401. Over the left edge, -300 + 200 - 150 gives -250, which is outside. The last row has a
    // screen that does not start at 0, so positions are compared with its own edges.
    const std::vector<row> rows = {
        {"even sizes", QRect(100, 50, 1000, 800), QSize(400, 600), screen, QRect(400, 150, 400, 600)},
        {"odd sizes round each half toward zero", QRect(101, 51, 1001, 801), QSize(401, 601), screen,
            QRect(401, 151, 401, 601)},
        {"touching the edges", QRect(0, 0, 1920, 1080), QSize(1920, 1080), screen, QRect(0, 0, 1920, 1080)},
        {"over the left edge", QRect(-300, 100, 400, 400), QSize(300, 200), screen, std::nullopt},
        {"over the bottom edge", QRect(100, 900, 400, 400), QSize(300, 200), screen, std::nullopt},
        {"taller than the screen", QRect(0, 0, 800, 600), QSize(500, 700), QRect(0, 0, 800, 600), std::nullopt},
        {"a screen to the right", QRect(2000, 100, 800, 600), QSize(200, 100), QRect(1920, 0, 1280, 1024),
            QRect(2300, 350, 200, 100)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The dialog's current position, (7, 9), must not influence the result; just its size
        // counts.
        EXPECT_EQ(centred_on(r.window, QRect(QPoint(7, 9), r.dialog), r.available), r.placed);
    }
}

// Switching off forces a count of 1, and switching on again has to remove that limit and not
// freeze some number in its place.
TEST_F(settings_handover, multithreading_twice_returns_to_the_pools_default)
{
    // Earlier tests may have left a count behind, and with one set the next line would not read
    // the pool's own default.
    olv::global_int::erase("custom_core_count");
    const int pools_default = olv::resolved_core_count(0);
    ASSERT_TRUE(window->multithreading);

    // Capturing has to start before the toggle, and reading the captured text ends it, so the
    // second toggle needs a capture of its own.
    testing::internal::CaptureStdout();
    window->toggle_multithreading();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Multithreading mode has been disabled.\n");
    EXPECT_FALSE(window->multithreading);
    EXPECT_EQ(olv::global_int::get("custom_core_count", -1), 1);
    EXPECT_EQ(olv::resolved_core_count(0), 1);

    testing::internal::CaptureStdout();
    window->toggle_multithreading();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Multithreading mode has been enabled.\n");
    EXPECT_TRUE(window->multithreading);
    // -1 is the default passed to get(), so no custom count is in force any more.
    EXPECT_EQ(olv::global_int::get("custom_core_count", -1), -1);
    EXPECT_EQ(olv::resolved_core_count(0), pools_default);
}

} // namespace
