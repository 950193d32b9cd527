/*
 * Builds the settings dialog, fills its widgets from the main window's QSettings and writes them
 * back once "Ok" is accepted. Construction goes through build, load and connect_live_behaviour in
 * that order, so the widgets exist before they are filled and filling them sets off no handler.
 * From then on edits live only in the widgets and the two grid colour members until on_ok has
 * checked the formats, compression and quality; the HD mode box alone is stored at each click. The
 * memory line is worked out again from fresh memory figures, the main window's buffered images and
 * the buffer field whenever that field's text changes.
 */
#include "window/sv_dialog_settings.h"

#include "window/sv_mainwindow.h"
#include "window/sv_make_button.h"
#include "window/sv_settings_table.h"

#include "olv/app/language.h"
#include "olv/core/system_memory.h"
#include "olv/metadata/metadata_field.h"
#include "olv/widgets/button_dark.h"
#include "olv/widgets/checkbox.h"
#include "olv/widgets/combobox.h"
#include "olv/widgets/fader.h"
#include "olv/widgets/label.h"
#include "olv/widgets/lineedit.h"
#include "olv/widgets/message_box.h"
#include "olv/widgets/qt_hybrid.h"
#include "olv/widgets/radio.h"

#include <QColorDialog>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QPen>
#include <QSettings>
#include <QStandardPaths>


namespace {

// The strings are the names under which the user's choices are stored, so changing one makes an
// existing setting read as absent. Several are also spelled out as plain literals where the
// settings table is asked for a range or value; both spellings have to stay the same.
const QString key_format_png = QStringLiteral("settings_format_png");
const QString key_png_compression = QStringLiteral("settings_format_png_compression");
const QString key_format_jpeg = QStringLiteral("settings_format_jpeg");
const QString key_jpeg_quality = QStringLiteral("settings_format_jpeg_quality");
const QString key_format_bmp = QStringLiteral("settings_format_bmp");
const QString key_format_tiff = QStringLiteral("settings_format_tiff");
const QString key_file_postfix = QStringLiteral("settings_file_postfix");
const QString key_reopen = QStringLiteral("settings_reopen");
const QString key_append_background_name = QStringLiteral("settings_append_background_name");
const QString key_keep_brush = QStringLiteral("settings_keep_brush");
const QString key_mouse_wheel_speed = QStringLiteral("settings_mouse_wheel_speed");
const QString key_custom_core_count_enabled = QStringLiteral("settings_custom_core_count_enabled");
const QString key_custom_core_count = QStringLiteral("settings_custom_core_count");
const QString key_newcomer_limiter = QStringLiteral("enable_newcomer_limiter");
const QString key_d50_fallback_profile = QStringLiteral("d50_fallback_profile");
const QString key_auto_save_only_when_loading = QStringLiteral("auto_save_only_when_loading");
const QString key_lang = QStringLiteral("lang");
const QString key_fallback_brush = QStringLiteral("settings_fallback_brush");
const QString key_grid_color_1 = QStringLiteral("settings_grid_color_1");
const QString key_grid_color_2 = QStringLiteral("settings_grid_color_2");
const QString key_grid_size = QStringLiteral("settings_grid_size");
const QString key_fill_transparent = QStringLiteral("fill_transparent_with_white");
const QString key_pick_kx_color_metadata = QStringLiteral("pick_kx_color_metadata");
const QString key_kx_color_metadata = QStringLiteral("kx_color_metadata");
const QString key_images_buffer = QStringLiteral("settings_images_buffer");
const QString key_hd_mode = QStringLiteral("use_hd_mode_for_bgr_when_available");

// Signed, so that the memory estimate computed with it can fall below zero without wrapping.
constexpr std::int64_t mebibyte = 1048576;

// A validator of whole numbers in the range the settings table gives key.
QIntValidator* number_validator(const char* key, QObject* parent)
{
    // The range comes from the same table that load reads the numbers through, so a field accepts
    // what load can put there. The validator belongs to parent. It still lets unfinished text
    // stand, such as an empty field, so readers of the field must cope with text that is no
    // number.
    const sv_setting_range range = sv_setting_range_of(key);
    return new QIntValidator(static_cast<int>(range.minimum), static_cast<int>(range.maximum), parent);
}

// A field's text as a whole number in base 10; 0 when it does not read.
int field_number(const QLineEdit* field)
{
    // An unreadable text and a typed 0 give the same result, so a caller for which 0 is a valid
    // entry has to test the parse itself, as on_ok does for the compression.
    bool ok = false;
    const int value = field->text().toInt(&ok, 10);
    return ok ? value : 0;
}

// Six significant digits without trailing zeros: 20.0 becomes "20" and 2.5 becomes "2.5". Whole
// fader values below a million thus come out as plain digits, which field_number can read back;
// "2.5" would read as 0.
QString general_notation(float value)
{
    return QString::number(static_cast<double>(value), 'g', 6);
}

// A row without margins of its own, so that it lines up with the widgets placed directly in the
// dialog's grid. It has no parent until the caller adds it to that grid, which then takes it over
// along with its widgets.
QHBoxLayout* row_layout()
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    return row;
}

} // namespace

// The main window must not be null: it becomes the Qt parent, and its settings object is borrowed
// by pointer, not copied, so everything written here lands in the main window's own settings.
sv_dialog_settings::sv_dialog_settings(MainWindow* main_window_)
    : QDialog(main_window_)
    , main_window(main_window_)
    , settings(&main_window_->settings)
{
    // load dereferences the widgets that build creates, and connect_live_behaviour comes last so
    // that the texts set by load do not run the handlers.
    build();
    load();
    connect_live_behaviour();
    // The grid size once more, as a float and with notification.
    fader_grid_size->set_value(sv_setting_value(*settings, "settings_grid_size").toFloat(), true);
    // Taken at the end because the size hint depends on the texts, lists and memory line filled in
    // above; from here on the user cannot resize the dialog.
    setFixedSize(sizeHint());
}

// Creates the widgets row by row in a grid of three columns. Apart from the HD mode box, whose
// stored state is read here, the values shown come from load, and no signal is connected yet.
void sv_dialog_settings::build()
{
    setFont(QFont(QStringLiteral("FreeSans"), 12));
    setStyleSheet(QStringLiteral("background-color:rgb(47,47,47);color:rgb(198,213,210);"));
    // With CustomizeWindowHint the title bar carries only what the other flags ask for, a title
    // and a close button. Closing by that button does not pass through on_ok, so edits not yet
    // stored are dropped.
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    setSizeGripEnabled(false);
    setWindowTitle(tr("Settings"));

    // Constructed on the dialog, the grid becomes its layout and takes ownership of the nested
    // layouts added below.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(10, 10, 10, 10);

    // Row 0: the header.
    auto* header = new olv::label(tr("Output Format:"), this);
    header->setFont(QFont(QStringLiteral("FreeSansBold"), 14, 75));
    grid->addWidget(header, 0, 0, 1, 3);

    // Row 1: the formats with compression and quality.
    const QFont small_font(QStringLiteral("FreeSans"), 9);
    // A grid of its own, so that the narrow number fields do not dictate the columns of the rows
    // below. Columns 0 to 2 belong to PNG and 3 to 5 to JPEG; each fader spans the label and field
    // above it, and BMP and TIFF sit under the other two boxes.
    auto* formats = new QGridLayout;
    formats->setContentsMargins(0, 0, 0, 0);
    cb_format_png = new olv::checkbox(QStringLiteral("PNG"), this);
    formats->addWidget(cb_format_png, 0, 0);
    auto* compression_label = new olv::label(tr("Compression:"), this);
    compression_label->setFont(small_font);
    formats->addWidget(compression_label, 0, 1, Qt::AlignBottom);
    le_png_compression = new olv::lineedit(this);
    // One character is enough for the levels 0 to 9 that the fader below offers.
    le_png_compression->setMaxLength(1);
    le_png_compression->setValidator(number_validator("settings_format_png_compression", le_png_compression));
    le_png_compression->setFixedWidth(20);
    formats->addWidget(le_png_compression, 0, 2, Qt::AlignLeft);
    cb_format_jpeg = new olv::checkbox(QStringLiteral("JPEG"), this);
    formats->addWidget(cb_format_jpeg, 0, 3);
    auto* quality_label = new olv::label(tr("Quality:"), this);
    quality_label->setFont(small_font);
    formats->addWidget(quality_label, 0, 4, Qt::AlignBottom);
    le_jpeg_quality = new olv::lineedit(this);
    le_jpeg_quality->setValidator(number_validator("settings_format_jpeg_quality", le_jpeg_quality));
    le_jpeg_quality->setFixedWidth(30);
    formats->addWidget(le_jpeg_quality, 0, 5, Qt::AlignLeft);
    // The limits of this fader and of the quality and wheel speed faders are written out, while
    // the fields beside them take theirs from the settings table, so a changed range has to be
    // changed in both places. The faders get their parent when their layout is added to the
    // dialog's grid.
    fader_png_compression = new olv::fader_small(0.0, 9.0, 1.0, false);
    formats->addWidget(fader_png_compression, 1, 1, 1, 2);
    fader_jpeg_quality = new olv::fader_small(1.0, 100.0, 100.0, false);
    formats->addWidget(fader_jpeg_quality, 1, 4, 1, 2);
    cb_format_bmp = new olv::checkbox(QStringLiteral("BMP"), this);
    formats->addWidget(cb_format_bmp, 2, 0);
    cb_format_tiff = new olv::checkbox(QStringLiteral("TIFF"), this);
    formats->addWidget(cb_format_tiff, 2, 3);
    grid->addLayout(formats, 1, 0, 1, 3, Qt::AlignLeft);

    // Row 2: spacing.
    grid->addWidget(new QWidget(this), 2, 0, 1, 3);

    // Row 3: the output suffix.
    auto* suffix_row = row_layout();
    suffix_row->addWidget(new olv::label(tr("Suffix for output files:"), this));
    le_file_postfix = new olv::lineedit(this);
    le_file_postfix->setMaximumWidth(100);
    suffix_row->addWidget(le_file_postfix, 1, Qt::AlignLeft);
    grid->addLayout(suffix_row, 3, 0, 1, 3);

    // Rows 4 to 6.
    cb_reopen = new olv::checkbox(tr("Reopen last files on program start"), this);
    grid->addWidget(cb_reopen, 4, 0, 1, 3);
    cb_append_background_name = new olv::checkbox(tr("Append background name to filename"), this);
    grid->addWidget(cb_append_background_name, 5, 0, 1, 3);
    cb_keep_brush = new olv::checkbox(tr("Keep brush when switching images"), this);
    grid->addWidget(cb_keep_brush, 6, 0, 1, 3);

    // Row 7: mouse-wheel speed.
    auto* wheel_row = row_layout();
    wheel_row->addWidget(new olv::label(tr("Mouse wheel speed:"), this));
    le_mouse_wheel_speed = new olv::lineedit(this);
    le_mouse_wheel_speed->setValidator(number_validator("settings_mouse_wheel_speed", le_mouse_wheel_speed));
    le_mouse_wheel_speed->setFixedWidth(40);
    wheel_row->addWidget(le_mouse_wheel_speed);
    fader_mouse_wheel_speed = new olv::fader_medium(1.0, 400.0, 100.0, false);
    wheel_row->addWidget(fader_mouse_wheel_speed, 1, Qt::AlignLeft);
    grid->addLayout(wheel_row, 7, 0, 1, 3);

    // Row 8: the core count.
    cb_custom_core_count = new olv::checkbox(tr("Use custom CPU core count:"), this);
    grid->addWidget(cb_custom_core_count, 8, 0, 1, 2);
    le_custom_core_count = new olv::lineedit(this);
    le_custom_core_count->setValidator(number_validator("settings_custom_core_count", le_custom_core_count));
    le_custom_core_count->setFixedWidth(20);
    grid->addWidget(le_custom_core_count, 8, 2, Qt::AlignLeft);

    // Row 9: the limiter.
    cb_newcomer_limiter = new olv::checkbox(tr("Enable Detect Newcomer Limiter"), this);
    cb_newcomer_limiter->setToolTip(
        tr("A cost saving feature that disables the automatic AI mask calculation checkbox\nand shows a warning when a "
           "lot (>36) of new images are detected and processed."));
    grid->addWidget(cb_newcomer_limiter, 9, 0, 1, 3);

    // Rows 10 and 11: the fallback colour profile.
    grid->addWidget(new olv::label(tr("Some color profiles are not compatible with all output formats.\nIn this case "
                                      "another color profile must be used. Use:"),
                        this),
        10, 0, 1, 3);
    auto* profile_row = row_layout();
    rb_profile_srgb = new olv::radio(QStringLiteral("sRGB"), this);
    profile_row->addWidget(rb_profile_srgb);
    profile_row->addSpacing(10);
    rb_profile_adobe = new olv::radio(QStringLiteral("AdobeRGB"), this);
    profile_row->addWidget(rb_profile_adobe);
    profile_row->addStretch(1);
    grid->addLayout(profile_row, 11, 0, 1, 3, Qt::AlignLeft);

    // Row 12: auto-save mode.
    cb_auto_save_only_when_loading = new olv::checkbox(tr("Auto save only immediately after loading an image"), this);
    cb_auto_save_only_when_loading->setToolTip(
        tr("When this option is active the \"Auto Save\" feature will only save the result directly after an image "
           "has been loaded.\nThis means that changes to the image are not saved. This mode is only for some special "
           "usage cases like photo booths.\nUnchecked (the default) means that the image is saved before loading "
           "another image or quitting the application."));
    grid->addWidget(cb_auto_save_only_when_loading, 12, 0, 1, 3, Qt::AlignLeft);

    // Row 13: the fallback brush.
    auto* brush_row = row_layout();
    brush_row->addWidget(new olv::label(tr("Fallback brush:"), this));
    le_fallback_brush = new olv::lineedit(this);
    brush_row->addWidget(le_fallback_brush, 1);
    // The helper is given only the icon's path, so the parent is set by hand; the dialog then owns
    // the button.
    button_fallback_brush_open = make_button_with_icon(QStringLiteral(":/images/icon_open.png"));
    button_fallback_brush_open->setParent(this);
    brush_row->addWidget(button_fallback_brush_open);
    button_fallback_brush_clear = make_button_with_icon(QStringLiteral(":/images/icon_undo.png"));
    button_fallback_brush_clear->setParent(this);
    button_fallback_brush_clear->setToolTip(tr("Clears the fallback brush."));
    brush_row->addWidget(button_fallback_brush_clear, 0, Qt::AlignTop);
    grid->addLayout(brush_row, 13, 0, 1, 3);

    // Row 14: the language.
    grid->addWidget(new olv::label(tr("Language:"), this), 14, 0);
    // Each entry carries its language code as item data. load looks the entry up by that code and
    // on_ok stores it, so the visible names and their order can change without touching stored
    // settings.
    combo_language = new olv::combobox(true, this);
    combo_language->addItem(QStringLiteral("Deutsch"), QStringLiteral("de"));
    combo_language->addItem(QStringLiteral("English"), QStringLiteral("en"));
    combo_language->addItem(QStringLiteral("Fran\u00e7ais"), QStringLiteral("fr"));
    combo_language->setMaxVisibleItems(5);
    combo_language->setMinimumWidth(100);
    grid->addWidget(combo_language, 14, 1, 1, 2, Qt::AlignLeft);

    // Row 15: the transparency grid's size.
    auto* grid_size_row = row_layout();
    grid_size_row->addWidget(new olv::label(tr("Transparency grid size:"), this));
    le_grid_size = new olv::lineedit(this);
    le_grid_size->setValidator(number_validator("settings_grid_size", le_grid_size));
    le_grid_size->setFixedWidth(40);
    grid_size_row->addWidget(le_grid_size);
    // The fader, the field's validator and the check on typed sizes in connect_live_behaviour all
    // ask the table for these limits, so they cannot drift apart.
    const sv_setting_range grid_sizes = sv_setting_range_of("settings_grid_size");
    fader_grid_size = new olv::fader_medium(grid_sizes.minimum, grid_sizes.maximum, 20.0, false);
    grid_size_row->addWidget(fader_grid_size, 1, Qt::AlignLeft);
    grid->addLayout(grid_size_row, 15, 0, 1, 3);

    // Row 16: its colours.
    auto* grid_colour_row = row_layout();
    grid_colour_row->addWidget(new olv::label(tr("Transparency grid colors:"), this));
    // The swatch works on the member itself through the pointer, with no signal in between. It is
    // a child of the dialog that holds the colour.
    swatch_grid_color_1 = make_swatch(&grid_color_1);
    grid_colour_row->addWidget(swatch_grid_color_1);
    swatch_grid_color_2 = make_swatch(&grid_color_2);
    grid_colour_row->addWidget(swatch_grid_color_2, 1, Qt::AlignLeft);
    grid->addLayout(grid_colour_row, 16, 0, 1, 3);

    // Rows 17 to 19.
    cb_fill_transparent = new olv::checkbox(tr("Remove color information of fully transparent pixels"), this);
    cb_fill_transparent->setToolTip(
        tr("Fills all fully transparent pixels (A: 0) with white. Often improves file size and/or saving time."));
    grid->addWidget(cb_fill_transparent, 17, 0, 1, 3);
    cb_pick_kx_color_metadata = new olv::checkbox(tr("Pick Korvex color metadata"), this);
    grid->addWidget(cb_pick_kx_color_metadata, 18, 0, 1, 3);
    combo_kx_color_metadata = new olv::combobox(true, this);
    combo_kx_color_metadata->setEditable(false);
    grid->addWidget(combo_kx_color_metadata, 19, 0, 1, 3);

    // Rows 20 and 21: the image buffer and the memory line.
    const QString buffer_tip =
        tr("You can optionally reserve a certain amount of memory to keep the most recent images loaded for faster "
           "switching between them.\nThe memory is an upper limit and not immediatly reserved. Also only up to 95% "
           "of physical memory will be used.");
    auto* buffer_row = row_layout();
    label_images_buffer = new olv::label(tr("Last images buffer (in MB):"), this);
    label_images_buffer->setToolTip(buffer_tip);
    buffer_row->addWidget(label_images_buffer);
    le_images_buffer = new olv::lineedit(this);
    le_images_buffer->setValidator(number_validator("settings_images_buffer", le_images_buffer));
    le_images_buffer->setToolTip(buffer_tip);
    buffer_row->addWidget(le_images_buffer);
    grid->addLayout(buffer_row, 20, 0, 1, 3);

    // Three zeros are taken to mean that no figures can be had here. The label is then not
    // created, and update_memory_stats relies on the pointer being null in that case, so it has to
    // be null before build runs.
    const olv::system_memory memory;
    if (memory.total != 0 || memory.available != 0 || memory.resident != 0) {
        label_memory = new olv::label(QString(), this);
        label_memory->setToolTip(buffer_tip);
        grid->addWidget(label_memory, 21, 0, 1, 3);
    }

    // Row 22: HD background removal, written at every click.
    cb_hd_mode = new olv::checkbox(tr("Use HD mode for background removal when available"), this,
        settings->value(key_hd_mode, true).toBool());
    // load leaves this box alone: its state was passed in at construction, with on as the fallback
    // when nothing is stored.
    grid->addWidget(cb_hd_mode, 22, 0, 1, 3);

    // Row 23: "Ok".
    button_ok = new olv::button_dark(tr("Ok"), this);
    button_ok->setMinimumSize(200, 30);
    // Enter presses the default button of a QDialog, so finishing an entry with Enter also runs
    // the checks in on_ok.
    button_ok->setDefault(true);
    grid->addWidget(button_ok, 23, 0, 1, 3, Qt::AlignHCenter);
}

// Returns a small clickable colour field, a child of the dialog. Both handlers keep the pointer,
// so the colour must outlive the swatch; in return each repaint shows its current value, including
// one that load sets after the swatch was made.
zarev::qt_hybrid* sv_dialog_settings::make_swatch(QColor* color)
{
    auto* swatch = new zarev::qt_hybrid(this);
    swatch->setFixedSize(30, 19);
    swatch->add_paint_handler(0, [color](QPainter& painter) {
        painter.setPen(QPen(QColor(99, 99, 99), 1));
        painter.setBrush(*color);
        // The rectangle is 28 by 17 pixels from (1, 1), and a one pixel pen draws its right and
        // bottom lines just beyond it, at x = 29 and y = 18. Those are the last pixels of the 30
        // by 19 widget, so a larger rectangle would lose its outline there.
        painter.drawRect(QRect(QPoint(1, 1), QPoint(28, 17)));
    });
    swatch->add_mouse_release_handler(0, [color, swatch] {
        // Blocks until the colour dialog is closed. Cancelling gives an invalid colour, which must
        // not replace the old one. Without a parent the colour dialog does not inherit this
        // dialog's style sheet.
        const QColor chosen = QColorDialog::getColor(*color, nullptr, QString());
        if (chosen.isValid()) {
            *color = chosen;
        }
        // Only the member has changed so far; the settings receive the colour in on_ok.
        swatch->update();
    });
    return swatch;
}

// Puts the stored values, or the fallbacks given here, into the widgets build made. It must run
// only once per dialog, because the metadata list is appended to and not cleared first.
void sv_dialog_settings::load()
{
    // The fallback counts only while the key is absent. A settings file may hand the value back as
    // text; toBool then takes "false", "0" and an empty string as false and other text as true.
    const auto check = [this](olv::checkbox* box, const QString& key, bool fallback) {
        box->setChecked(settings->value(key, fallback).toBool());
    };
    check(cb_format_png, key_format_png, true);
    check(cb_format_jpeg, key_format_jpeg, false);
    check(cb_format_bmp, key_format_bmp, false);
    check(cb_format_tiff, key_format_tiff, false);
    check(cb_reopen, key_reopen, true);
    check(cb_append_background_name, key_append_background_name, true);
    check(cb_keep_brush, key_keep_brush, false);
    check(cb_custom_core_count, key_custom_core_count_enabled, false);
    check(cb_newcomer_limiter, key_newcomer_limiter, true);
    check(cb_auto_save_only_when_loading, key_auto_save_only_when_loading, false);
    check(cb_fill_transparent, key_fill_transparent, false);
    check(cb_pick_kx_color_metadata, key_pick_kx_color_metadata, false);

    const auto field = [this](olv::lineedit* edit, const QString& key, const QVariant& fallback) {
        edit->setText(settings->value(key, fallback).toString());
    };
    // A suffix the user has deliberately emptied is stored as an empty string and stays empty,
    // since "_sv" stands in only for a missing key.
    field(le_file_postfix, key_file_postfix, QStringLiteral("_sv"));
    field(le_fallback_brush, key_fallback_brush, QString());
    // The numbers through the settings table, held to their fields' ranges.
    const auto number = [this](olv::lineedit* edit, const char* key) {
        edit->setText(sv_setting_value(*settings, key).toString());
    };
    number(le_png_compression, "settings_format_png_compression");
    number(le_jpeg_quality, "settings_format_jpeg_quality");
    number(le_mouse_wheel_speed, "settings_mouse_wheel_speed");
    number(le_custom_core_count, "settings_custom_core_count");
    number(le_grid_size, "settings_grid_size");
    number(le_images_buffer, "settings_images_buffer");

    // Set without notification: the fields have already received the same table values above, so
    // nothing needs writing back.
    const auto fader = [this](olv::fader* slider, const char* key) {
        slider->set_value(static_cast<float>(sv_setting_value(*settings, key).toInt()), false);
    };
    fader(fader_png_compression, "settings_format_png_compression");
    fader(fader_jpeg_quality, "settings_format_jpeg_quality");
    fader(fader_mouse_wheel_speed, "settings_mouse_wheel_speed");
    fader(fader_grid_size, "settings_grid_size");

    // A stored value that is neither name leaves both buttons off. That includes "invalid", which
    // on_ok writes when neither was chosen, so the undecided state survives a round trip.
    const QString profile = settings->value(key_d50_fallback_profile, QStringLiteral("srgb")).toString();
    rb_profile_srgb->setChecked(profile == QLatin1String("srgb"));
    rb_profile_adobe->setChecked(profile == QLatin1String("adobe"));

    // findData gives -1 for a code that is not in the list. A code such as "it" therefore selects
    // the English entry, where an index of -1 would leave the box blank.
    int language = combo_language->findData(olv::get_language_suffix(key_lang));
    if (language < 0) {
        language = combo_language->findData(QStringLiteral("en"));
    }
    combo_language->setCurrentIndex(language);

    fill_color_metadata_list();

    // The grid colours always opaque, whatever alpha was stored.
    grid_color_1 = QColor::fromRgba(sv_setting_value(*settings, "settings_grid_color_1").toUInt());
    grid_color_1.setAlpha(255);
    grid_color_2 = QColor::fromRgba(sv_setting_value(*settings, "settings_grid_color_2").toUInt());
    grid_color_2.setAlpha(255);

    // Called directly, because the buffer field's textChanged signal is connected only after load.
    update_memory_stats();
}

// Offers the colour fields that a companion application describes in its own settings, as a JSON
// array kept in one string. If that text is missing or does not parse, the array is empty and so
// is the list. The field's code is kept as item data, because that is what gets stored, not the
// display name.
void sv_dialog_settings::fill_color_metadata_list()
{
    const QSettings companion(QStringLiteral("Olvanto"), QStringLiteral("Korvex"));
    const QString text = companion.value(QStringLiteral("metadata")).toString();
    olv::metadata_spec_list fields;
    fields.load(QJsonDocument::fromJson(text.toUtf8()).array());
    for (const olv::metadata_spec& spec : fields) {
        if (spec.type == olv::metadata_type::color) {
            combo_kx_color_metadata->addItem(spec.display_name, spec.code);
        }
    }
    // Nothing is selected when no code is stored or the stored one is no longer in the list. on_ok
    // leaves the stored code as it is in that case.
    const QVariant stored = settings->value(key_kx_color_metadata);
    combo_kx_color_metadata->setCurrentIndex(
        stored.isValid() ? combo_kx_color_metadata->findData(stored.toString()) : -1);
}

// Ties the faders and number fields together. All four faders write to their fields, but only
// compression, quality and grid size also follow typing; a typed wheel speed leaves its fader
// where it is, and on_ok reads that speed from the field.
void sv_dialog_settings::connect_live_behaviour()
{
    // Faders write their fields back in general notation.
    for (auto [slider, edit] : {std::pair<olv::fader*, olv::lineedit*>{fader_png_compression, le_png_compression},
             {fader_jpeg_quality, le_jpeg_quality}, {fader_mouse_wheel_speed, le_mouse_wheel_speed},
             {fader_grid_size, le_grid_size}}) {
        // Structured bindings cannot be captured by name in C++17, hence the copy of the pointer.
        // setText emits textChanged but not textEdited, so this write does not come back through
        // the typing handlers below and no loop arises.
        slider->on_change = [edit = edit](float value) { edit->setText(general_notation(value)); };
    }
    // Typed numbers move the compression and quality faders.
    for (auto [edit, slider] : {std::pair<olv::lineedit*, olv::fader*>{le_png_compression, fader_png_compression},
             {le_jpeg_quality, fader_jpeg_quality}}) {
        // textEdited fires only for the user's own edits. The fader is moved with notification, so
        // its write-back can tidy the text: a quality typed as "07" turns into "7". Text that does
        // not parse, such as an emptied field, leaves the fader in place.
        connect(edit, &QLineEdit::textEdited, this, [slider = slider](const QString& text) {
            bool ok = false;
            const int value = text.toInt(&ok, 10);
            if (ok) {
                slider->set_value(static_cast<float>(value), true);
            }
        });
    }
    // A typed grid size moves its fader only once it lies within the
    // fader's range, so that a partial entry ("2" on the way to "20") is not
    // overwritten by the fader's write-back.
    connect(le_grid_size, &QLineEdit::textEdited, this, [this](const QString& text) {
        bool ok = false;
        const int value = text.toInt(&ok, 10);
        const sv_setting_range sizes = sv_setting_range_of("settings_grid_size");
        // Until the entry is in range the field and the fader differ, and it is the fader's value
        // that on_ok stores.
        if (ok && value >= sizes.minimum && value <= sizes.maximum) {
            fader_grid_size->set_value(static_cast<float>(value), true);
        }
    });

    connect(button_fallback_brush_clear, &QAbstractButton::clicked, this, [this] { le_fallback_brush->clear(); });
    connect(button_fallback_brush_open, &QAbstractButton::clicked, this, [this] { open_fallback_brush(); });
    // clicked comes from the user's clicks and not from setChecked. The choice is stored at once,
    // so it stays even if the dialog is closed without "Ok".
    connect(cb_hd_mode, &QAbstractButton::clicked, this, [this](bool on) { settings->setValue(key_hd_mode, on); });
    connect(le_images_buffer, &QLineEdit::textChanged, this, [this] { update_memory_stats(); });
    connect(button_ok, &QAbstractButton::clicked, this, [this] { on_ok(); });
}

// Lets the user pick a brush file and puts its path into the field; the settings change only in
// on_ok.
void sv_dialog_settings::open_fallback_brush()
{
    // The default names no folder.
    const QString photo_folder =
        settings->value(QStringLiteral("path_photo"), QStringLiteral("audsfuahdbfgauhsdfouhwefuzhfgwer")).toString();
    // The test for an empty path is needed because an empty QDir stands for the current directory,
    // which would pass as existing. The slash at the end makes the file dialog open inside the
    // folder and not take its name for a file.
    const QString start = !photo_folder.isEmpty() && QDir(photo_folder).exists()
                              ? photo_folder + QLatin1Char('/')
                              : QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + QLatin1Char('/');
    const QString chosen =
        QFileDialog::getOpenFileName(this, tr("Open Fallback Brush"), start, tr("Brush (*.brush)"));
    // Handles events still waiting after the file dialog has closed, such as repaints, before the
    // result is used. Other handlers may run during this call.
    QCoreApplication::processEvents();
    // Cancelling returns an empty path, and the brush entered earlier is then kept.
    if (!chosen.isEmpty()) {
        le_fallback_brush->setText(chosen);
    }
}

// Works only from its arguments, without reading the system or the widgets. The figures and cached
// size are in bytes, the buffer in mebibytes. They are made signed first because the estimate
// subtracts.
QString sv_dialog_settings::memory_line_text(const memory_figures& figures, std::uint64_t cached_bytes,
    std::int64_t buffer_mib, const QString& application_name)
{
    const auto available = static_cast<std::int64_t>(figures.available);
    const auto total = static_cast<std::int64_t>(figures.total);
    const auto resident = static_cast<std::int64_t>(figures.resident);
    // The images already buffered are part of the resident memory, so they are taken off before
    // the whole buffer is added. With 500 MB resident, a 1000 MB buffer and 200 MB cached, the
    // estimate is 1300 MB.
    const std::int64_t estimate = resident + buffer_mib * mebibyte - static_cast<std::int64_t>(cached_bytes);
    // Multiplied before dividing, since whole number division would otherwise lose the fraction:
    // 1300 MB of 4000 MB available gives 32, the half cut off. Zero available memory would divide
    // by zero, so it yields 0.
    const std::int64_t percent = available == 0 ? 0 : estimate * 100 / available;
    // All six texts go into one arg call, which replaces the markers in a single pass; with
    // chained calls a percent sign and digit in the application's name could be taken for a
    // marker.
    return tr("Currently a total of %1 MB of %2 MB physical memory are available.\n%3 currently uses %4 MB. With a "
              "full buffer and the currently\nloaded images it would use %5 MB which is %6% of the available memory.")
        .arg(QString::number(available / mebibyte), QString::number(total / mebibyte), application_name,
            QString::number(resident / mebibyte), QString::number(estimate / mebibyte), QString::number(percent));
}

// Takes a new reading at each call, so the line also follows memory use that has changed since the
// dialog opened.
void sv_dialog_settings::update_memory_stats()
{
    if (label_memory == nullptr) {
        return;
    }
    const olv::system_memory memory;
    // When a later reading yields nothing, the previous text stays.
    if (memory.total == 0 && memory.available == 0 && memory.resident == 0) {
        return;
    }
    std::uint64_t cached = 0;
    // Counts the pixels uncompressed: an image of 6000 by 4000 with 3 bytes per pixel adds
    // 72,000,000 bytes, about 68 MB. Each factor is widened before multiplying so that large
    // images do not overflow an int.
    for (const buffered_image& entry : main_window->buffered_images) {
        cached += static_cast<std::uint64_t>(entry.image.width()) * static_cast<std::uint64_t>(entry.image.height()) *
                  static_cast<std::uint64_t>(entry.image.bytes_per_pixel());
    }
    bool ok = false;
    // An empty or half-typed field counts as no buffer, so the line stays usable while the user
    // types.
    std::int64_t buffer = le_images_buffer->text().toLongLong(&ok, 10);
    if (!ok) {
        buffer = 0;
    }
    label_memory->setText(memory_line_text(memory_figures{memory.total, memory.available, memory.resident}, cached,
        buffer, QCoreApplication::applicationName()));
}

// Makes all its checks before the first write, so a refused entry leaves the settings untouched
// and the dialog open for correction.
void sv_dialog_settings::on_ok()
{
    if (!cb_format_png->isChecked() && !cb_format_jpeg->isChecked() && !cb_format_tiff->isChecked() &&
        !cb_format_bmp->isChecked()) {
        olv::message_box::critical(this, tr("Invalid Selection"), tr("You need to select at least one output format."),
            QMessageBox::Ok);
        return;
    }
    // 0 is a valid compression level, so field_number could not tell it from unreadable text; the
    // parse flag decides instead.
    bool compression_ok = false;
    le_png_compression->text().toInt(&compression_ok, 10);
    if (!compression_ok) {
        olv::message_box::critical(this, tr("Invalid PNG Compression Setting"),
            tr("PNG Compression Strength Setting not recognized.\nEnter a number between 0 and 9."), QMessageBox::Ok);
        return;
    }
    // The lowest quality is 1, so here a single test for 0 catches both a typed 0 and text that is
    // no number.
    if (field_number(le_jpeg_quality) == 0) {
        olv::message_box::critical(this, tr("Invalid JPEG Quality Setting"),
            tr("JPEG Quality Setting not recognized.\nEnter a number between 1 and 100."), QMessageBox::Ok);
        return;
    }

    settings->setValue(key_format_png, cb_format_png->isChecked());
    settings->setValue(key_format_tiff, cb_format_tiff->isChecked());
    settings->setValue(key_format_jpeg, cb_format_jpeg->isChecked());
    settings->setValue(key_format_bmp, cb_format_bmp->isChecked());
    settings->setValue(key_jpeg_quality, field_number(le_jpeg_quality));
    settings->setValue(key_png_compression, field_number(le_png_compression));
    settings->setValue(key_file_postfix, le_file_postfix->text());
    settings->setValue(key_reopen, cb_reopen->isChecked());
    settings->setValue(key_append_background_name, cb_append_background_name->isChecked());
    settings->setValue(key_keep_brush, cb_keep_brush->isChecked());
    settings->setValue(key_mouse_wheel_speed, field_number(le_mouse_wheel_speed));
    settings->setValue(key_custom_core_count_enabled, cb_custom_core_count->isChecked());
    settings->setValue(key_custom_core_count, field_number(le_custom_core_count));
    settings->setValue(key_newcomer_limiter, cb_newcomer_limiter->isChecked());
    // Stays in place only when neither button is on; load matches it to neither profile.
    QString profile = QStringLiteral("invalid");
    if (rb_profile_srgb->isChecked()) {
        profile = QStringLiteral("srgb");
    } else if (rb_profile_adobe->isChecked()) {
        profile = QStringLiteral("adobe");
    }
    settings->setValue(key_d50_fallback_profile, profile);
    settings->setValue(key_auto_save_only_when_loading, cb_auto_save_only_when_loading->isChecked());
    settings->setValue(key_lang, combo_language->currentData().toString());
    settings->setValue(key_fallback_brush, le_fallback_brush->text());
    // Alpha is forced to 255 on a copy, in case the colour member carries another value. The
    // number stored is ARGB, so (47, 47, 47) becomes 0xFF2F2F2F, and load reads it back as an
    // unsigned value.
    QColor opaque_1 = grid_color_1;
    opaque_1.setAlpha(255);
    settings->setValue(key_grid_color_1, static_cast<unsigned int>(opaque_1.rgba()));
    QColor opaque_2 = grid_color_2;
    opaque_2.setAlpha(255);
    settings->setValue(key_grid_color_2, static_cast<unsigned int>(opaque_2.rgba()));
    // Read from the fader and not from the field, so an unfinished or out of range entry is not
    // stored; the last size the fader took is.
    settings->setValue(key_grid_size, fader_grid_size->current_value());
    settings->setValue(key_fill_transparent, cb_fill_transparent->isChecked());
    settings->setValue(key_pick_kx_color_metadata, cb_pick_kx_color_metadata->isChecked());
    // Without a selection the current data would be an empty string, and writing it would wipe out
    // a code whose field is merely absent from the list at the moment.
    if (combo_kx_color_metadata->currentIndex() >= 0) {
        settings->setValue(key_kx_color_metadata, combo_kx_color_metadata->currentData().toString());
    }
    // An empty, unreadable or negative entry is stored as 0.
    const int buffer = field_number(le_images_buffer);
    settings->setValue(key_images_buffer, buffer < 1 ? 0 : buffer);

    // Comes after the last write, because it closes the dialog and lets a waiting caller go on,
    // which may then read the new settings.
    accept();
}
