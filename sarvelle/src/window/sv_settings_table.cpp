// The table of the control values in the settings store.

#include "window/sv_settings_table.h"

#include "window/sv_mainwindow.h"
#include "window/sv_mask_cell_mappings.h"
#include "window/sv_refinement_field.h"
#include "workflow/sv_photo_loading.h"

#include "olv/core/threaded_process.h"

#include <QPointF>
#include <QSettings>
#include <QTimer>

#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

// ---- Row builders over a member pointer of the window.

template <typename T, T* MainWindow::*member>
bool has(const MainWindow& w)
{
    return w.*member != nullptr;
}

bool always(const MainWindow&)
{
    return true;
}

// Check boxes, radio buttons and checkable buttons: setChecked (which runs
// the control's toggled handlers, never its clicked ones) and the state.
template <typename T, T* MainWindow::*member>
void restore_checked(MainWindow& w, const QVariant& v)
{
    (w.*member)->setChecked(v.toBool());
}

template <typename T, T* MainWindow::*member>
QVariant save_checked(const MainWindow& w)
{
    return (w.*member)->isChecked();
}

template <typename T, T* MainWindow::*member>
sv_setting_row checked_row(const char* key, bool fallback, sv_setting_group group = sv_setting_group::controls)
{
    return {key, sv_setting_type::boolean, fallback, {}, group, &has<T, member>, &restore_checked<T, member>,
        &save_checked<T, member>};
}

template <olv::lineedit* MainWindow::*member>
void restore_text(MainWindow& w, const QVariant& v)
{
    (w.*member)->setText(v.toString());
}

template <olv::lineedit* MainWindow::*member>
QVariant save_text(const MainWindow& w)
{
    return (w.*member)->text();
}

template <olv::lineedit* MainWindow::*member>
sv_setting_row text_row(const char* key)
{
    return {key, sv_setting_type::text, QString(), {}, sv_setting_group::controls, &has<olv::lineedit, member>,
        &restore_text<member>, &save_text<member>};
}

// Faders: set to the stored value with or without their change callback;
// written as their value.
template <typename T, T* MainWindow::*member, bool notify>
void restore_fader(MainWindow& w, const QVariant& v)
{
    (w.*member)->set_value(v.toFloat(), notify);
}

template <typename T, T* MainWindow::*member>
QVariant save_fader(const MainWindow& w)
{
    return (w.*member)->current_value();
}

// A refinement fader is written as the position that reads back as its
// field shows the value (the value in use).
template <olv::fader_medium* MainWindow::*member, olv::lineedit* MainWindow::*field, int cap>
QVariant save_refinement_fader(const MainWindow& w)
{
    const float position = (w.*member)->current_value();
    return w.*field != nullptr
               ? sv_mask_cell::kept_refinement_position(position, sv_mask_cell::text_in_use(*(w.*field)), cap)
               : position;
}

// The fader's range is 0 to maximum.
template <olv::fader_medium* MainWindow::*member, olv::lineedit* MainWindow::*field, int cap>
sv_setting_row mask_fader_row(const char* key, double maximum)
{
    return {key, sv_setting_type::real, 0, {0.0, maximum}, sv_setting_group::controls, &has<olv::fader_medium, member>,
        &restore_fader<olv::fader_medium, member, true>, &save_refinement_fader<member, field, cap>};
}

template <olv::widget_fold* MainWindow::*member>
void restore_fold(MainWindow& w, const QVariant& v)
{
    (w.*member)->set_folded(v.toBool());
}

template <olv::widget_fold* MainWindow::*member>
QVariant save_fold(const MainWindow& w)
{
    return (w.*member)->is_folded();
}

template <olv::widget_fold* MainWindow::*member>
sv_setting_row fold_row(const char* key)
{
    return {key, sv_setting_type::boolean, false, {}, sv_setting_group::controls, &has<olv::widget_fold, member>,
        &restore_fold<member>, &save_fold<member>};
}

// Dials restored without notification, so that no handler runs. A value
// beyond the dial's slider is held at its end: the dial would refuse it and
// still show it in its field.
template <olv_dial* MainWindow::*member>
void restore_dial(MainWindow& w, const QVariant& v)
{
    olv_dial* dial = w.*member;
    const float lo = static_cast<float>(dial->minimum()) / 1000.0f;
    const float hi = static_cast<float>(dial->maximum()) / 1000.0f;
    dial->setValue_float(std::clamp(v.toFloat(), lo, std::max(lo, hi)), false);
}

// The shadow blur and vertical offset: the fader without callback, and the
// value field (this system creates none) in the shortest general format.
template <olv::fader_normal* MainWindow::*fader, olv::lineedit* MainWindow::*field>
void restore_shadow_value(MainWindow& w, const QVariant& v)
{
    const float value = v.toFloat();
    (w.*fader)->set_value(value, false);
    if (w.*field != nullptr) {
        (w.*field)->setText(QString::number(static_cast<double>(value), 'g', 6));
    }
}

using levels_setter = void (olv::black_white_point_optimizer::*)(float);

// Levels are shares of the editor's track, held in 0..1 (a manual marker
// would otherwise be placed off the track).
template <levels_setter setter>
void restore_level(MainWindow& w, const QVariant& v)
{
    (w.black_white_point_optimizer->*setter)(std::clamp(v.toFloat(), 0.0f, 1.0f));
}

template <float olv::black_white_point_optimizer::*value>
QVariant save_level(const MainWindow& w)
{
    return w.black_white_point_optimizer->*value;
}

template <levels_setter setter, float olv::black_white_point_optimizer::*value>
sv_setting_row level_row(const char* key, float fallback)
{
    return {key, sv_setting_type::real, fallback, {0.0, 1.0}, sv_setting_group::levels,
        &has<olv::black_white_point_optimizer, &MainWindow::black_white_point_optimizer>, &restore_level<setter>,
        &save_level<value>};
}

// ---- Rows of their own.

bool has_view(const MainWindow& w)
{
    return w.graphics_view != nullptr;
}

// Stored into the view at once (a number that is no background type counts
// as the image, as for the button); a type button is clicked once the event
// loop runs and no step holds the window, so that its handler shows the
// type's controls. By then the photo opened at start-up may have taken its
// own type from its brush file, which wins over the stored one: the button
// clicked is that of the type the view holds then, so the click changes no
// value and the photo's brush file stays as it was.
void restore_background_type(MainWindow& w, const QVariant& v)
{
    const int type = v.toInt();
    w.graphics_view->background_type = static_cast<std::uint8_t>(type >= 0 && type <= 2 ? type : 3);
    // The click is the window's own, not the user's: it waits until no step
    // runs (a photo loads at start-up), where the button takes it.
    QTimer::singleShot(0, &w, [&w] {
        w.when_no_transition([&w] {
            const int held = w.graphics_view != nullptr ? w.graphics_view->background_type : 0;
            olv::button_dark* button = held == 0 ? w.button_bg_transparent
                                       : held == 1 ? w.button_bg_white
                                       : held == 2 ? w.button_bg_black
                                                   : w.button_bg_image;
            if (button != nullptr) {
                button->click();
            }
        });
    });
}

QVariant save_background_type(const MainWindow& w)
{
    return static_cast<int>(w.graphics_view->background_type);
}

// The dial and the main view's style sheet; either may be absent.
bool has_background_color(const MainWindow& w)
{
    return w.dial_background_color != nullptr || w.graphics_view != nullptr;
}

void restore_background_color(MainWindow& w, const QVariant& v)
{
    const int position = v.toInt();
    if (w.dial_background_color != nullptr) {
        // The dial's own value, without its handler (which stores it).
        w.dial_background_color->set_own_value(position / 1000.0);
    }
    if (w.graphics_view != nullptr) {
        w.graphics_view->setStyleSheet(sv_background_style_sheet(sv_background_grey(position)));
    }
}

QVariant save_background_color(const MainWindow& w)
{
    if (w.dial_background_color == nullptr) {
        return {};
    }
    return w.dial_background_color->value();
}

QVariant save_brush_smoothness(const MainWindow& w)
{
    return static_cast<int>(std::lround(w.fader_brush_smoothness->current_value()));
}

// The fader only; the text follows from the stored value in a step of its
// own.
void restore_brush_smoothness(MainWindow& w, const QVariant& v)
{
    w.fader_brush_smoothness->set_value(static_cast<float>(v.toInt()), false);
}

QVariant save_rotation(const MainWindow& w)
{
    return static_cast<float>(w.dial_rotation->value()) / 1000.0f;
}

void restore_shadow_strength(MainWindow& w, const QVariant& v)
{
    const int value = v.toInt();
    w.fader_shadow_strength->set_value(static_cast<float>(value), false);
    if (w.le_shadow_strength != nullptr) {
        w.le_shadow_strength->setText(QString::number(value));
    }
}

QVariant save_shadow_strength(const MainWindow& w)
{
    return static_cast<int>(w.fader_shadow_strength->current_value());
}

QVariant save_last_photo(const MainWindow& w)
{
    // While an open goes on, the photo it started from: the next start
    // opens a photo that opened whole.
    const QString path = sv_photo_to_reopen(w);
    return path.isEmpty() ? QVariant() : QVariant(path);
}

QVariant save_last_background(const MainWindow& w)
{
    const QString path = w.le_background->text();
    return path.isEmpty() ? QVariant() : QVariant(path);
}

// The scale dial's slider / 1000 as a float, times 10000, truncated: the
// scale times 1000000.
QVariant save_last_scale(const MainWindow& w)
{
    const float percent = static_cast<float>(w.dial_scale->value()) / 1000.0f;
    return static_cast<int>(percent * 10000.0f);
}

QVariant save_offset_x(const MainWindow& w)
{
    return w.label_offset_x->text().toInt();
}

QVariant save_offset_y(const MainWindow& w)
{
    return w.label_offset_y->text().toInt();
}

QVariant save_chromakey_color(const MainWindow& w)
{
    return w.chromakey_color;
}

// The zoom and centre are kept only while a photo is shown: they belong to
// the last photo stored beside them (a view without a picture has no zoom
// worth keeping, and its fit would be the highest zoom).
bool has_view_of_photo(const MainWindow& w)
{
    return w.graphics_view != nullptr && static_cast<bool>(w.image_input_rotated);
}

QVariant save_view_zoom(const MainWindow& w)
{
    return static_cast<float>(w.graphics_view->transform().m11());
}

QVariant save_view_center(const MainWindow& w)
{
    const QPoint centre(w.graphics_view->width() / 2, w.graphics_view->height() / 2);
    return w.graphics_view->mapToScene(centre);
}

// The farthest a stored photo offset may place the photo, in pixels.
constexpr double max_offset = 1000000;

// A settings dialog option: read where it is used, written by the dialog.
sv_setting_row option_row(const char* key, sv_setting_type type, const QVariant& fallback, sv_setting_range range)
{
    return {key, type, fallback, range, sv_setting_group::options, &always, nullptr, nullptr};
}

std::vector<sv_setting_row> make_rows()
{
    using M = MainWindow;
    using g = sv_setting_group;
    using t = sv_setting_type;
    return {
        checked_row<olv::radio, &M::rb_output_keep_motive>("rb_output_keep_motive", true),
        checked_row<olv::radio, &M::rb_output_keep_motive_percent>("rb_output_keep_motive_percent", false),
        checked_row<olv::radio, &M::rb_output_keep_motive_px>("rb_output_keep_motive_px", true),
        checked_row<olv::radio, &M::rb_output_keep_size>("rb_output_keep_size", false),
        checked_row<olv::radio, &M::rb_output_only_center>("rb_output_only_center", false),
        checked_row<olv::radio, &M::rb_output_size>("rb_output_size", false),
        checked_row<olv::radio, &M::rb_output_size_percent>("rb_output_size_percent", false),
        checked_row<olv::radio, &M::rb_output_size_px>("rb_output_size_px", true),
        text_row<&M::le_output_keep_motive_border>("le_output_keep_motive_border"),
        text_row<&M::le_output_size_border>("le_output_size_border"),
        text_row<&M::le_output_size_x>("le_output_size_x"),
        text_row<&M::le_output_size_y>("le_output_size_y"),
        {"brush_smoothness", t::integer, 750, {100, 2010}, g::controls, &has<olv::fader_medium, &M::fader_brush_smoothness>,
            &restore_brush_smoothness, &save_brush_smoothness},
        mask_fader_row<&M::fader_stain_remover, &M::le_stain_remover, sv_mask_cell::remover_cap>("stain_remover", 3000),
        mask_fader_row<&M::fader_hole_remover, &M::le_hole_remover, sv_mask_cell::remover_cap>("hole_remover", 3000),
        mask_fader_row<&M::fader_mask_blur, &M::le_mask_blur, sv_mask_cell::mask_cap>("mask_blur", 2000),
        checked_row<olv::checkbox, &M::cb_mask_blur_alt>("mask_blur_alt", false),
        mask_fader_row<&M::fader_mask_enlarge, &M::le_mask_enlarge, sv_mask_cell::mask_cap>("mask_enlarge", 2000),
        checked_row<olv::button_dark, &M::button_show_stain_remover>("b_show_stain_remover", false),
        checked_row<olv::checkbox, &M::cb_output_shrink_rect_as_subject_size>(
            "cb_output_shrink_rect_as_subject_size", false),
        // A byte: every number beyond the plain types counts as the image.
        {"background_type", t::integer, 0, {0, 255}, g::controls, &has_view, &restore_background_type, &save_background_type},
        // The dial's slider: 1000 times the grey level.
        {"background_color", t::integer, 0, {0, 255000}, g::controls, &has_background_color, &restore_background_color,
            &save_background_color},
        checked_row<olv::button_dark, &M::b_border_padding>("b_border_padding", false),
        fold_row<&M::fold_navigator>("fold_navigator"),
        fold_row<&M::fold_photo>("fold_photo"),
        fold_row<&M::fold_mask>("fold_mask"),
        fold_row<&M::fold_background>("fold_background"),
        fold_row<&M::fold_shadow>("fold_shadow"),
        fold_row<&M::fold_theme>("fold_theme"),
        fold_row<&M::fold_save>("fold_save"),
        checked_row<olv::checkbox, &M::cb_rotation_bilinear>("cb_rotation_bilinear", true),
        checked_row<olv::checkbox, &M::cb_rotation_correction>("cb_rotation_correction", false),
        {"dial_rotation", t::real, 0.0f, {-180, 180}, g::controls, &has<olv_dial, &M::dial_rotation>,
            &restore_dial<&M::dial_rotation>, &save_rotation},
        // Written by the intensity dial's own handler. Without a stored
        // value a loaded LUT applies at full strength, as the dial starts.
        {"dial_lut", t::real, 100.0f, {0, 100}, g::controls, &has<olv_dial, &M::dial_lut>, &restore_dial<&M::dial_lut>,
            nullptr},
        checked_row<olv::checkbox, &M::cb_artificial_shadow>("artificial_shadow", false),

        {"shadow_blur", t::real, 150, {0, 900}, g::shadow, &has<olv::fader_normal, &M::fader_shadow_blur>,
            &restore_shadow_value<&M::fader_shadow_blur, &M::le_shadow_blur>,
            &save_fader<olv::fader_normal, &M::fader_shadow_blur>},
        {"shadow_strength", t::integer, 88, {0, 100}, g::shadow, &has<olv::fader_normal, &M::fader_shadow_strength>,
            &restore_shadow_strength, &save_shadow_strength},
        {"shadow_vertical_offset", t::real, 50, {0, 200}, g::shadow,
            &has<olv::fader_normal, &M::fader_shadow_vertical_offset>,
            &restore_shadow_value<&M::fader_shadow_vertical_offset, &M::le_shadow_vertical_offset>,
            &save_fader<olv::fader_normal, &M::fader_shadow_vertical_offset>},

        level_row<&olv::black_white_point_optimizer::set_value_black, &olv::black_white_point_optimizer::value_black>(
            "value_black", 0.0f),
        level_row<&olv::black_white_point_optimizer::set_value_white, &olv::black_white_point_optimizer::value_white>(
            "value_white", 1.0f),
        level_row<&olv::black_white_point_optimizer::set_value_black_manual,
            &olv::black_white_point_optimizer::value_black_manual>("value_black_manual", 0.0f),
        level_row<&olv::black_white_point_optimizer::set_value_white_manual,
            &olv::black_white_point_optimizer::value_white_manual>("value_white_manual", 1.0f),
        level_row<&olv::black_white_point_optimizer::set_value_midrange,
            &olv::black_white_point_optimizer::value_midrange>("value_midrange", 0.5f),

        // The scale dial's 0.1 % to 10000 %, times 10000.
        {"settings_file_last_scale", t::integer, 1000000, {1000, 100000000}, g::reopen, &has<olv_dial, &M::dial_scale>, nullptr,
            &save_last_scale},
        {"settings_file_last_offset_x", t::integer, 0, {-max_offset, max_offset}, g::reopen, &has<olv::label, &M::label_offset_x>, nullptr,
            &save_offset_x},
        {"settings_file_last_offset_y", t::integer, 0, {-max_offset, max_offset}, g::reopen, &has<olv::label, &M::label_offset_y>, nullptr,
            &save_offset_y},
        {"settings_file_last_background", t::text, QString(), {}, g::reopen, &has<olv::lineedit, &M::le_background>,
            nullptr, &save_last_background},
        {"settings_file_last_photo", t::text, QString(), {}, g::reopen, &has<olv::lineedit, &M::le_photo>, nullptr,
            &save_last_photo},

        // 1 red, 2 green, 3 blue.
        {"chromakey_color", t::integer, 2, {1, 3}, g::none, &always, nullptr, &save_chromakey_color},
        // Read as stored by the view restore: zoom itself turns a factor that
        // is no zoom (outside 0.0001 to 100, or no number) into 100 %.
        {"view_zoom", t::real, 1.0f, {}, g::view, &has_view_of_photo, nullptr, &save_view_zoom},
        {"view_center", t::point, QPointF(0.0, 0.0), {}, g::view, &has_view_of_photo, nullptr, &save_view_center},

        // The settings dialog's numbers, each with its field's range.
        option_row("settings_format_png_compression", t::integer, 1, {0, 9}),
        option_row("settings_format_jpeg_quality", t::integer, 100, {1, 100}),
        option_row("settings_mouse_wheel_speed", t::integer, 100, {1, 1000}),
        option_row("settings_custom_core_count", t::integer, olv::usable_thread_count(), {1, 100}),
        option_row("settings_grid_size", t::real, 20, {5, 100}),
        option_row("settings_grid_color_1", t::wide, 0xff808080u, {0, 0xffffffffu}),
        option_row("settings_grid_color_2", t::wide, 0xffffffffu, {0, 0xffffffffu}),
        option_row("settings_images_buffer", t::wide, 0, {0, std::numeric_limits<int>::max()}),
        // No field of its own: the AI task's time limit in seconds, at most
        // what its milliseconds can count.
        option_row("ai_request_timeout_s", t::integer, olv::ml_integration::default_task_time_limit_s,
            {1, std::numeric_limits<int>::max() / 1000}),
    };
}

} // namespace

const std::vector<sv_setting_row>& sv_setting_rows()
{
    static const std::vector<sv_setting_row> rows = make_rows();
    return rows;
}

const sv_setting_row* sv_setting_row_for(const QString& key)
{
    for (const sv_setting_row& row : sv_setting_rows()) {
        if (key == QLatin1String(row.key)) {
            return &row;
        }
    }
    return nullptr;
}

const std::vector<const char*>& sv_setting_save_order()
{
    static const std::vector<const char*> order = {"settings_file_last_photo", "settings_file_last_background",
        "settings_file_last_scale", "settings_file_last_offset_x", "settings_file_last_offset_y",
        "rb_output_keep_motive", "rb_output_keep_motive_percent", "rb_output_keep_motive_px", "rb_output_keep_size",
        "rb_output_only_center", "rb_output_size", "rb_output_size_percent", "rb_output_size_px",
        "le_output_keep_motive_border", "le_output_size_border", "le_output_size_x", "le_output_size_y",
        "background_type", "background_color", "chromakey_color", "b_border_padding",
        "cb_output_shrink_rect_as_subject_size", "b_show_stain_remover", "brush_smoothness", "stain_remover",
        "hole_remover", "mask_blur", "mask_enlarge", "mask_blur_alt", "view_zoom", "view_center", "fold_navigator",
        "fold_photo", "fold_mask", "fold_background", "fold_shadow", "fold_theme", "fold_save", "dial_rotation",
        "cb_rotation_bilinear", "cb_rotation_correction", "artificial_shadow", "shadow_blur", "shadow_strength",
        "shadow_vertical_offset", "value_black", "value_white", "value_black_manual", "value_white_manual",
        "value_midrange"};
    return order;
}

namespace {

// The stored text of a value for the warning line.
QString shown_value(const QVariant& stored)
{
    if (stored.type() == QVariant::StringList) {
        return QLatin1Char('[') + stored.toStringList().join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    const QString text = stored.toString();
    return text.isEmpty() && stored.isValid() && !stored.canConvert<QString>()
        ? QString::fromLatin1(stored.typeName())
        : text;
}

// One warning line per key and stored text.
void warn_once(const sv_setting_row& row, const QVariant& stored, const QVariant& fallback)
{
    static QSet<QString> warned;
    const QString value = shown_value(stored);
    if (warned.size() < 4096 && !warned.contains(QString::fromLatin1(row.key) + QLatin1Char('=') + value)) {
        warned.insert(QString::fromLatin1(row.key) + QLatin1Char('=') + value);
        qWarning("The setting \"%s\" holds \"%s\", which is no number from %.15g to %.15g; %s is used instead.",
            row.key, qUtf8Printable(value.left(80)), row.range.minimum, row.range.maximum,
            qUtf8Printable(fallback.toString()));
    }
}

// A stored number as a double: nullopt when it does not read as a finite
// number or lies outside the range.
std::optional<double> stored_number(const QVariant& stored, const sv_setting_row& row)
{
    bool ok = false;
    double value = 0.0;
    switch (stored.userType()) {
    case QMetaType::Bool:
    case QMetaType::QStringList:
    case QMetaType::QVariantList:
    case QMetaType::QVariantMap:
    case QMetaType::QPoint:
    case QMetaType::QPointF:
    case QMetaType::QSize:
    case QMetaType::QRect:
    case QMetaType::QByteArray:
        break;
    default:
        value = stored.toDouble(&ok);
        break;
    }
    if (!ok || !std::isfinite(value)) {
        return std::nullopt;
    }
    if (row.type != sv_setting_type::real) {
        value = std::trunc(value);
    }
    if (row.range.limits() && (value < row.range.minimum || value > row.range.maximum)) {
        return std::nullopt;
    }
    return value;
}

// The row's default in the row's type.
QVariant typed_fallback(const sv_setting_row& row)
{
    switch (row.type) {
    case sv_setting_type::boolean:
        return row.fallback.toBool();
    case sv_setting_type::integer:
        return row.fallback.toInt();
    case sv_setting_type::wide:
        return row.fallback.toLongLong();
    case sv_setting_type::real:
        return row.fallback.toFloat();
    case sv_setting_type::text:
        return row.fallback.toString();
    case sv_setting_type::point:
        return row.fallback.toPointF();
    }
    return row.fallback;
}

} // namespace

QVariant sv_setting_read(const QSettings& settings, const sv_setting_row& row)
{
    const QVariant stored = settings.value(QString::fromLatin1(row.key));
    if (!stored.isValid()) {
        return typed_fallback(row);
    }
    switch (row.type) {
    case sv_setting_type::boolean:
        return stored.toBool();
    case sv_setting_type::integer:
    case sv_setting_type::wide:
    case sv_setting_type::real: {
        const std::optional<double> value = stored_number(stored, row);
        if (!value) {
            warn_once(row, stored, row.fallback);
            return typed_fallback(row);
        }
        if (row.type == sv_setting_type::real) {
            return static_cast<float>(*value);
        }
        if (row.type == sv_setting_type::wide) {
            return static_cast<qlonglong>(*value);
        }
        return static_cast<int>(std::clamp(*value, double(std::numeric_limits<int>::min()),
            double(std::numeric_limits<int>::max())));
    }
    case sv_setting_type::text:
        return stored.toString();
    case sv_setting_type::point: {
        const QPointF point = stored.toPointF();
        return std::isfinite(point.x()) && std::isfinite(point.y()) ? point : row.fallback.toPointF();
    }
    }
    return row.fallback;
}

QVariant sv_setting_value(const QSettings& settings, const char* key)
{
    const sv_setting_row* row = sv_setting_row_for(QString::fromLatin1(key));
    return row != nullptr ? sv_setting_read(settings, *row) : QVariant();
}

sv_setting_range sv_setting_range_of(const char* key)
{
    const sv_setting_row* row = sv_setting_row_for(QString::fromLatin1(key));
    return row != nullptr ? row->range : sv_setting_range{};
}

int sv_stored_core_count(const QSettings& settings)
{
    if (settings.value(QStringLiteral("settings_custom_core_count_enabled"), false).toBool()) {
        const int stored = sv_setting_value(settings, "settings_custom_core_count").toInt();
        if (stored >= 1) {
            return stored;
        }
    }
    return olv::usable_thread_count();
}

void sv_restore_setting_group(MainWindow& window, sv_setting_group group)
{
    for (const sv_setting_row& row : sv_setting_rows()) {
        if (row.group != group || row.restore == nullptr || !row.present(window)) {
            continue;
        }
        row.restore(window, sv_setting_read(window.settings, row));
    }
}

void sv_save_setting_rows(MainWindow& window)
{
    // The rows in the save order, looked up once.
    static const std::vector<const sv_setting_row*> rows = [] {
        std::vector<const sv_setting_row*> ordered;
        for (const char* key : sv_setting_save_order()) {
            ordered.push_back(sv_setting_row_for(QString::fromLatin1(key)));
        }
        return ordered;
    }();
    for (const sv_setting_row* row : rows) {
        if (row == nullptr || row->save == nullptr || !row->present(window)) {
            continue;
        }
        const QVariant value = row->save(window);
        if (value.isValid()) {
            window.settings.setValue(QString::fromLatin1(row->key), value);
        }
    }
}

std::int64_t sv_image_buffer_budget(std::int64_t mebibytes)
{
    constexpr std::int64_t mebibyte = 1048576;
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max() / mebibyte;
    return std::clamp<std::int64_t>(mebibytes, 0, largest) * mebibyte;
}

int sv_background_grey(int position)
{
    return std::clamp(position / 1000, 0, 255);
}

QString sv_background_style_sheet(int grey)
{
    return QStringLiteral("background:rgb(%1,%1,%1);border-style:none;").arg(grey);
}
