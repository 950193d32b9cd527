// Brush files: the markings, the AI results and the control values kept
// beside every photo.

#include "compute/sv_compute_pass.h"
#include "compute/sv_bounds.h"
#include "window/sv_background_controls.h"
#include "window/sv_mask_cell_mappings.h"
#include "window/sv_mainwindow.h"
#include "window/sv_photo_moved.h"
#include "window/sv_refinement_field.h"
#include "workflow/sv_tell.h"
#include "workflow/sv_auto_ai_mask.h"
#include "workflow/sv_brush_file.h"
#include "workflow/sv_brush_flag_cache.h"
#include "workflow/sv_brush_read_ahead.h"
#include "workflow/scope_exit.h"
#include "workflow/sv_atomic_write.h"
#include "workflow/sv_controls.h"
#include "workflow/sv_file_identity.h"
#include "workflow/sv_hex_text.h"
#include "workflow/sv_photo_loading.h"

#include "olv/metadata/exiftool.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QCoreApplication>
#include <QFileInfo>
#include <QImageReader>
#include <QVariantMap>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace {

using mask_image = olv::image_unified<olv::image_simple<1, unsigned char>>;

// Writes every dial's field from the value its dial stands on: no field
// keeps what was typed or shown on the photo before.
void show_dials_in_use(MainWindow& w)
{
    for (olv_dial* dial : {w.dial_scale, w.dial_lut, w.dial_rotation}) {
        if (dial != nullptr) {
            dial->show_value_in_use();
        }
    }
}

// Whether the values of two lists agree as far as both go (a NaN agrees
// with a NaN).
template <typename T>
bool same_as_far_as_both_go(const std::vector<T>& a, const std::vector<T>& b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t k = 0; k < n; ++k) {
        if (!(a[k] == b[k]) && !(a[k] != a[k] && b[k] != b[k])) {
            return false;
        }
    }
    return true;
}

// The strings a packet holds as settings: all but the last, the end mark,
// once there are three (fewer carry none that the reader applies).
std::vector<std::string> string_settings(const olv::packet& packet)
{
    const std::vector<std::string>& strings = packet.string_values;
    if (strings.size() < 3) {
        return {};
    }
    return std::vector<std::string>(strings.begin(), strings.end() - 1);
}

// The settings text of the packet with its thumbnail left out.
QByteArray without_thumbnail(olv::packet packet)
{
    if (packet.string_values.size() > sv_brush_file::thumbnail_string) {
        packet.string_values[sv_brush_file::thumbnail_string].clear();
    }
    return QByteArray::fromStdString(sv_brush_file::hex_text(packet));
}

// Whether the packet to be written says nothing new against the stored
// "Description" text, read from the file when the photo opened (or written
// into it since); shown is what the window made of it at the load
// (brush_save_record::shown).
//
// While nothing of the photo changed (untouched: no marking made, no control
// moved, no AI result computed, and the settings still as shown at the load),
// the file is kept as it is, whatever the window made of its values: a tag of
// another writer may hold fewer values
// than this program writes (a shorter list, no polygons, no packet at all) or
// more, values the window reshapes as it reads and shows them (a crop it does
// not use while Shrink Mask is off or that the fixed aspect ratio reshapes, a
// mask shift, a value beyond its control's range, a check box stored as
// another number than 1, polygons in another layout), or flags the window
// computes anew (the AI mask and AI shadow ready, the latter following
// whether the shadow service can be reached now). Read again, the file gives
// the photo as it is shown now.
//
// A value that moved since the load though nothing marked it (a way of
// changing it that marks no change) is written, as after a marked change.
// Without a record of the load, an untouched photo keeps a file whose values
// agree with the window's as far as both go.
//
// After a change, the thumbnail is made anew from the photo as it is now, and
// the file's own one may differ from it (one made by an earlier version, or
// none at all) though nothing it shows changed: that alone is no reason to
// rewrite the file.
bool unchanged_since_read(const QByteArray& stored, const QByteArray& shown, olv::packet now, bool untouched)
{
    if (untouched && !shown.isEmpty()) {
        return without_thumbnail(now) == shown;
    }
    const QByteArray text = sv_brush_file::find_packet_text(stored);
    if (text.isEmpty()) {
        return untouched;
    }
    const olv::packet read(hex_decode(std::string_view(text.constData(), static_cast<std::size_t>(text.size()))));
    const std::size_t at = sv_brush_file::thumbnail_string;
    if (read.string_values.size() > at && now.string_values.size() > at) {
        now.string_values[at] = read.string_values[at];
    }
    if (QByteArray::fromStdString(sv_brush_file::hex_text(now)) == stored) {
        return true;
    }
    return untouched && same_as_far_as_both_go(read.int8_values, now.int8_values) &&
           same_as_far_as_both_go(read.uint8_values, now.uint8_values) &&
           same_as_far_as_both_go(read.int16_values, now.int16_values) &&
           same_as_far_as_both_go(read.uint16_values, now.uint16_values) &&
           same_as_far_as_both_go(read.int32_values, now.int32_values) &&
           same_as_far_as_both_go(read.uint32_values, now.uint32_values) &&
           same_as_far_as_both_go(read.int64_values, now.int64_values) &&
           same_as_far_as_both_go(read.uint64_values, now.uint64_values) &&
           same_as_far_as_both_go(read.float_values, now.float_values) &&
           same_as_far_as_both_go(read.double_values, now.double_values) &&
           same_as_far_as_both_go(string_settings(read), string_settings(now));
}

// What a failed write's error number says stood in the way.
sv_brush_obstacle obstacle_of(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return sv_brush_obstacle::folder;
    case ENOSPC:
    case EDQUOT:
        return sv_brush_obstacle::disk_space;
    default:
        return sv_brush_obstacle::other;
    }
}

// What stands at a brush file's path when it is something a brush file
// cannot be written over, in words for the reason given ("a folder"): a
// folder, a FIFO, a device, a socket, or a symbolic link that leads to no
// file (it would be replaced by the file, and whatever the link was made for
// lost). Empty when nothing is there or a regular file is, also through a
// symbolic link (written through the link, into the file it points to).
QString unwritable_kind_at(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat own {};
    if (::lstat(name.constData(), &own) != 0) {
        return QString();
    }
    struct stat target {};
    if (::stat(name.constData(), &target) != 0) {
        return S_ISLNK(own.st_mode)
            ? QCoreApplication::translate("MainWindow", "a symbolic link to a file that cannot be reached")
            : QString();
    }
    if (S_ISREG(target.st_mode)) {
        return QString();
    }
    if (S_ISDIR(target.st_mode)) {
        return QCoreApplication::translate("MainWindow", "a folder");
    }
    if (S_ISFIFO(target.st_mode)) {
        return QCoreApplication::translate("MainWindow", "a FIFO (named pipe)");
    }
    if (S_ISCHR(target.st_mode) || S_ISBLK(target.st_mode)) {
        return QCoreApplication::translate("MainWindow", "a device");
    }
    if (S_ISSOCK(target.st_mode)) {
        return QCoreApplication::translate("MainWindow", "a socket");
    }
    return QCoreApplication::translate("MainWindow", "something other than a file");
}

// What the person or the peer can do before saving again, where the
// obstacle has a remedy of its own; empty otherwise.
QString remedy_for(sv_brush_obstacle obstacle)
{
    switch (obstacle) {
    case sv_brush_obstacle::disk_space:
        return QCoreApplication::translate("MainWindow", "Free space on the disk, then save again.");
    case sv_brush_obstacle::no_aside_name:
        return QCoreApplication::translate(
            "MainWindow", "Remove old .damaged copies of it from its folder, then save again.");
    default:
        return QString();
    }
}

// The control values, the crop rectangle and the photo's placement.
sv_brush_file::settings read_settings(const MainWindow& w, bool as_shown = false)
{
    using namespace sv_brush_file;
    settings s;
    const std::uint8_t background_kind = w.graphics_view != nullptr ? w.graphics_view->background_type : 0;

    auto& u = s.uint8_values;
    u[shrink_mask] = sv_controls::is_on(w.cb_shrink_mask) ? 1 : 0;
    u[auto_optimize] = sv_controls::is_on(w.cb_auto_optimize) ? 1 : 0;
    u[background_type] = background_kind;
    u[chromakey_color] = static_cast<std::uint8_t>(w.chromakey_color);
    u[mask_blur_alt] = sv_controls::is_on(w.cb_mask_blur_alt) ? 1 : 0;
    u[artificial_shadow] = sv_controls::is_on(w.cb_artificial_shadow) ? 1 : 0;
    u[lut_enabled] = sv_controls::is_on(w.button_lut_enabled) ? 1 : 0;
    u[ai_mask_ready] = w.ai_mask_ready ? 1 : 0;
    u[ai_shadow_ready] = w.ai_shadow_ready ? 1 : 0;

    auto& i = s.int32_values;
    i[mask_shift_x] = w.mask_shift.x();
    i[mask_shift_y] = w.mask_shift.y();
    i[crop_left] = static_cast<std::int32_t>(w.rect_crop.x());
    i[crop_right] = static_cast<std::int32_t>(w.rect_crop.x() + w.rect_crop.width());
    i[crop_top] = static_cast<std::int32_t>(w.rect_crop.y());
    i[crop_bottom] = static_cast<std::int32_t>(w.rect_crop.y() + w.rect_crop.height());
    if (w.scene_image_main != nullptr) {
        i[photo_offset_x] = w.scene_image_main->photo_offset.x();
        i[photo_offset_y] = w.scene_image_main->photo_offset.y();
    }
    i[background_blur] = sv_controls::slider_value(w.fader_background_blur);
    i[chroma_factor] = sv_controls::slider_value(w.dial_chroma_factor);
    i[desaturate_key] = sv_controls::slider_value(w.dial_desaturate_key);
    i[lut_intensity] = sv_controls::slider_value(w.dial_lut);
    i[rotation] = sv_controls::slider_value(w.dial_rotation);
    i[background_tinting] = sv_controls::slider_value(w.fader_tinting);

    auto& f = s.float_values;
    if (w.black_white_point_optimizer != nullptr) {
        f[black_point] = w.black_white_point_optimizer->value_black_manual;
        f[white_point] = w.black_white_point_optimizer->value_white_manual;
        f[middle_point] = w.black_white_point_optimizer->value_midrange;
    }
    if (w.scene_image_main != nullptr) {
        f[photo_scale] = w.scene_image_main->photo_scale;
    }
    // The refinement fields are the values in use; their faders' positions
    // are kept so that they read back as the fields show them.
    const auto refinement = [](const olv::fader* fader, const QLineEdit* field, int cap) {
        const float position = sv_controls::fader_float(fader);
        return field != nullptr ? sv_mask_cell::kept_refinement_position(position, sv_mask_cell::text_in_use(*field), cap)
                                : position;
    };
    f[stain_remover] = refinement(w.fader_stain_remover, w.le_stain_remover, sv_mask_cell::remover_cap);
    f[hole_remover] = refinement(w.fader_hole_remover, w.le_hole_remover, sv_mask_cell::remover_cap);
    f[mask_blur] = refinement(w.fader_mask_blur, w.le_mask_blur, sv_mask_cell::mask_cap);
    f[mask_enlarge] = refinement(w.fader_mask_enlarge, w.le_mask_enlarge, sv_mask_cell::mask_cap);
    f[shadow_blur] = sv_controls::fader_float(w.fader_shadow_blur);
    f[shadow_strength] = sv_controls::fader_float(w.fader_shadow_strength);
    f[shadow_vertical_offset] = sv_controls::fader_float(w.fader_shadow_vertical_offset);

    if (background_kind == 3) {
        s.background_path = sv_controls::text(w.le_background);
    }
    // The picture the photo's file names did not open: the file keeps its
    // reference as it was, until the person chooses another background.
    // As shown, the window's own controls: the picture and the table in
    // use.
    if (!as_shown && w.background_unopened.holds_for(w.photo_counter)) {
        u[background_type] = w.background_unopened.type;
        s.background_path = w.background_unopened.path;
    }
    // So is the lookup table's, until the person chooses another one.
    s.lut_path = !as_shown && w.lut_unopened.holds_for(w.photo_counter) ? w.lut_unopened.path
                                                                         : sv_controls::text(w.le_lut);
    return s;
}

// The mask scaled by nearest neighbour and cut to the rectangle, 0 outside;
// an empty mask stays empty (the pass then makes it with its default).
mask_image scaled_cut(const mask_image& mask, QSize scaled, QRect cut)
{
    if (mask.size == 0 || mask.width <= 0 || mask.height <= 0) {
        return mask_image();
    }
    return mask.scaled_fast(scaled.width(), scaled.height()).cropped(cut.x(), cut.y(), cut.width(), cut.height(), 0);
}

// An 8-bit grey picture's rows as a mask.
mask_image mask_from_grey(const QImage& grey)
{
    mask_image mask(grey.width(), grey.height(), false);
    for (int y = 0; y < grey.height(); ++y) {
        std::copy_n(grey.constScanLine(y), grey.width(),
            mask.data + static_cast<std::ptrdiff_t>(y) * static_cast<std::ptrdiff_t>(grey.width()));
    }
    return mask;
}

// The ARGB image on an opaque black canvas of the size, at its top-left.
QImage on_black_canvas(const QImage& image, QSize size)
{
    if (image.size() == size) {
        return image;
    }
    QImage canvas(size, QImage::Format_ARGB32);
    canvas.fill(0xFF000000u);
    const QImage source = image.convertToFormat(QImage::Format_ARGB32);
    const int w = std::min(size.width(), source.width());
    const int h = std::min(size.height(), source.height());
    for (int y = 0; y < h; ++y) {
        std::copy_n(reinterpret_cast<const QRgb*>(source.constScanLine(y)), w,
            reinterpret_cast<QRgb*>(canvas.scanLine(y)));
    }
    return canvas;
}

} // namespace

void sv_tell_about_brush(MainWindow& w, const QString& photo, const QString& brush, const QString& notice,
    const QString& text)
{
    const QString key = notice + QLatin1Char(':') + QFileInfo(photo).absoluteFilePath();
    // Nobody there: the peer hears of each write that failed, and of each
    // photo opened without the template it expects.
    const bool every_time =
        (notice == QLatin1String("BrushNotSaved") || notice == QLatin1String("BrushNotLoaded")) &&
        !sv_person_present(w);
    if (!every_time && w.brush_problems_told.contains(key)) {
        return;
    }
    sv_failure told;
    told.title = QCoreApplication::translate("MainWindow", "Warning: the brush file of %1")
                     .arg(QFileInfo(photo.isEmpty() ? brush : photo).fileName());
    told.text = text;
    told.icon = QMessageBox::Warning;
    told.notice = notice;
    told.details = QVariantMap{{QStringLiteral("Path"), photo}, {QStringLiteral("BrushPath"), brush}};
    if (w.closing_down || (w.brush_failure_told_by_leave && notice == QLatin1String("BrushNotSaved"))) {
        // No box and no peer to tell here: the log keeps it.
        qWarning("%s: %s", qUtf8Printable(told.title),
            qUtf8Printable(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '))));
        return;
    }
    if (!every_time) {
        w.brush_problems_told.insert(key);
    }
    sv_tell(w, told);
}

namespace {

// What a brush file not read whole took with it besides its markings.
struct damaged_brush_losses
{
    // The settings packet was read (the controls show the file's values).
    bool settings_read = true;
    // The file held AI results, or may have (its settings were not read).
    bool ai_results = false;
};

// Tells once per photo that its brush file was not read whole: why, what was
// lost (markings, AI mask and shadow, settings) and exactly when the file is
// moved aside.
void sv_tell_damaged_brush(MainWindow& w, const QString& photo, const QString& brush,
    const sv_brush_file::picture_damage& damage, const damaged_brush_losses& losses)
{
    const QString aside = sv_brush_file::damaged_path_for(brush);
    const QString kept = aside.isEmpty() ? QString() : QFileInfo(aside).fileName();
    QStringList lines;
    lines << QCoreApplication::translate("MainWindow", "The brush file %1 could not be read whole (%2).")
                 .arg(QFileInfo(brush).absoluteFilePath(), damage.problem);
    if (damage.rows_read <= 0) {
        lines << QCoreApplication::translate("MainWindow", "None of its markings could be read: this photo shows no "
                                                           "markings.");
    } else if (damage.rows_read < damage.rows) {
        lines << QCoreApplication::translate("MainWindow",
            "Only %1 of the %2 rows of its markings could be read; the rest of this photo shows no markings.")
                     .arg(damage.rows_read)
                     .arg(damage.rows);
    } else {
        lines << QCoreApplication::translate("MainWindow", "All of its markings could be read.");
    }
    if (losses.ai_results) {
        lines << QCoreApplication::translate("MainWindow",
            "Its AI mask and AI shadow are not used: they count as not computed and are computed again.");
    }
    if (!losses.settings_read) {
        lines << QCoreApplication::translate("MainWindow",
            "Its settings could not be read: the controls keep the values they had.");
    }
    if (kept.isEmpty()) {
        lines << QCoreApplication::translate("MainWindow",
            "The file stays as it is. No name is left to keep it aside (every name for a .damaged copy is taken), "
            "so no new brush file can be written for this photo: remove old .damaged copies of it from its folder "
            "before you change anything here.");
    } else {
        lines << QCoreApplication::translate("MainWindow",
            "The file stays as it is while nothing of this photo changes. The first save after a change (a stroke, "
            "a control, the AI mask computed) keeps it as %1 and writes a new brush file.")
                     .arg(kept);
    }
    sv_tell_about_brush(w, photo, brush, QStringLiteral("BrushDamaged"), lines.join(QLatin1Char('\n')));
}

} // namespace

namespace {

// The markings of a brush file that is not the photo's own (the peer's
// template, the fallback brush) for a rotated photo of photo_size: the
// picture read whole within twice the photo's sides, its markings channel
// (the red one of a packed picture: its AI channels are another photo's)
// fitted to the photo as a restore fits the photo's own file. Empty, with
// why in problem, when the picture cannot be read whole; empty without a
// problem when there is no photo.
mask_image borrowed_markings(const QString& path, QSize photo_size, QString& problem)
{
    QImage picture;
    problem = sv_brush_file::read_template(path, photo_size, picture);
    if (!problem.isEmpty() || picture.isNull()) {
        return mask_image();
    }
    try {
        mask_image markings;
        if (picture.depth() == 8) {
            markings = mask_from_grey(picture.convertToFormat(QImage::Format_Grayscale8));
        } else {
            mask_image ai;
            mask_image shadow;
            const olv::image_unified<olv::image_crossbreed> colour(picture.convertToFormat(QImage::Format_ARGB32));
            colour.unpack_rgb(markings, ai, shadow);
        }
        if (markings.width != photo_size.width() || markings.height != photo_size.height()) {
            qInfo("load_brush: the brush image of '%s' is %d x %d, the photo %d x %d; the markings are rescaled",
                qUtf8Printable(path), markings.width, markings.height, photo_size.width(), photo_size.height());
            markings = markings.scaled_bilinear(photo_size.width(), photo_size.height());
        }
        return markings;
    } catch (const std::bad_alloc&) {
        qWarning("load_brush: not enough memory to read the picture of '%s'.", qUtf8Printable(path));
        problem = QCoreApplication::translate("MainWindow", "there is not enough memory to read its picture");
        return mask_image();
    }
}

} // namespace

void sv_masks_of_picture(const QImage& picture, sv_mask_image& markings, sv_mask_image& ai, sv_mask_image& shadow)
{
    mask_image read_markings;
    mask_image read_ai;
    mask_image read_shadow;
    if (picture.depth() == 8) {
        read_markings = mask_from_grey(picture.convertToFormat(QImage::Format_Grayscale8));
        read_ai = mask_image(picture.width(), picture.height(), false);
        read_ai.fill(olv::pixel<1, unsigned char>{0});
        read_shadow = mask_image(picture.width(), picture.height(), false);
        read_shadow.fill(olv::pixel<1, unsigned char>{0});
    } else {
        const olv::image_unified<olv::image_crossbreed> colour(picture.convertToFormat(QImage::Format_ARGB32));
        colour.unpack_rgb(read_markings, read_ai, read_shadow);
    }
    markings = std::move(read_markings);
    ai = std::move(read_ai);
    shadow = std::move(read_shadow);
}

bool sv_fit_brush_masks(QSize fitted, QSize photo, sv_mask_image& markings, sv_mask_image& ai, sv_mask_image& shadow)
{
    if (fitted.width() <= 0 || fitted.height() <= 0 || markings.size == 0 ||
        (markings.width == fitted.width() && markings.height == fitted.height())) {
        return false;
    }
    const auto fit = [](const mask_image& channel, QSize size) {
        return channel.size != 0 && (channel.width != size.width() || channel.height != size.height())
                   ? channel.scaled_bilinear(size.width(), size.height())
                   : mask_image();
    };
    mask_image fitted_markings = markings.scaled_bilinear(fitted.width(), fitted.height());
    mask_image fitted_ai = fit(ai, photo);
    mask_image fitted_shadow = fit(shadow, photo);
    markings = std::move(fitted_markings);
    if (fitted_ai.size != 0) {
        ai = std::move(fitted_ai);
    }
    if (fitted_shadow.size != 0) {
        shadow = std::move(fitted_shadow);
    }
    return true;
}

QSize MainWindow::remembered_photo_size;

bool MainWindow::should_load_fallback_brush()
{
    const QString fallback = settings.value(QStringLiteral("settings_fallback_brush"), QString()).toString();
    return !fallback.isEmpty() && QFileInfo(fallback).isFile();
}

// Gives the current photo its markings, AI results, control values, crop
// rectangle, polygons and thumbnail from its brush file, or, without one, the
// kept, named, fallback or blank markings.
void MainWindow::load_brush(bool restore_auto_optimize, QString path, const QImage* picture_read)
{
    const sv_transition_guard transition(*this);
    olv::step_timer timer("load_brush", true);
    mask_shift = QPoint(0, 0);
    ai_mask_ready = false;
    ai_shadow_ready = false;
    if (progress_ai != nullptr) {
        progress_ai->setValue(0);
    }

    if (olv::black_white_point_optimizer* levels = black_white_point_optimizer;
        levels != nullptr && levels->value_white_manual < 0.001f) {
        levels->disable_notifier();
        scope_exit notify_again([levels] { levels->enable_notifier(); });
        levels->set_value_black_manual(0.0f);
        levels->set_value_white_manual(1.0f);
        levels->reset_knots();
        levels->set_value_black_manual(0.0f);
        levels->set_value_white_manual(1.0f);
        notify_again.run();
        levels->update();
        levels->update_value_midrange_by_value();
    }

    const QString own_brush = sv_brush_file::path_for(current_photo().path);
    if (path.isEmpty()) {
        path = own_brush;
    }
    timer.add_step("pre loading");

    // The current images go into the cache under the brush file they came
    // from, only when that is the photo's own file: the peer's template and
    // the fallback brush are never cached with this photo's edits. With AI
    // results the three channels are kept together, packed as the brush file
    // packs them.
    // A brush file not read whole is not cached: its markings are not what
    // the file holds, and the file is read (and told) again. Nor are
    // markings changed since the file was read and not written into it (a
    // stroke left unsaved by the remote peer's LoadFiles, or replaced by its
    // LoadBrush): under the file's unchanged time they would come back in
    // its place.
    // The cache only saves a read: a copy that memory cannot hold is not
    // kept, and the file is read again when the photo opens again.
    if (image_mask_brush.size != 0 && brush_file_is_own && !brush_file.path.isEmpty() && brush_damage.isEmpty() &&
        !brush_markings_changed) {
        if (sv_compute::mask_non_uniform(image_mask_ai) || sv_compute::mask_non_uniform(image_ai_shadow)) {
            olv::image_unified<olv::image_freeimage> packed;
            try {
                packed.pack(image_mask_brush, image_mask_ai, image_ai_shadow);
            } catch (const std::bad_alloc&) {
                qWarning("load_brush: not enough memory to keep the markings of '%s' among the recent images.",
                    qUtf8Printable(brush_file.path));
                packed = olv::image_unified<olv::image_freeimage>();
            }
            if (packed) {
                store_buffered_image(packed, brush_file.path, brush_file.last_modified, 2);
            }
        } else {
            store_buffered_mask(image_mask_brush, brush_file.path, brush_file.last_modified, 2);
        }
    }

    // No events are processed from here until the file's markings are in
    // place: a stroke would land on the markings they replace.
    brush_damage.clear();
    brush_file.path = path;
    brush_file_is_own = !path.isEmpty() && path == own_brush;
    if (image_mask_ai.width != image_input.width() || image_mask_ai.height != image_input.height()) {
        // The previous photo's, of another size, would give the mask view its
        // geometry until this photo's AI mask comes: this photo has none.
        image_mask_ai = mask_image();
    } else if (image_mask_ai.size != 0) {
        image_mask_ai.fill(olv::pixel<1, unsigned char>{0});
    }
    image_ai_shadow = mask_image();

    const int W = image_input_rotated.width();
    const int H = image_input_rotated.height();
    const float current_angle = sv_bounds::rotation_angle(*this);
    // What a brush file taken whole derived for this photo before anything
    // of it changed: from here on it is only moved into place.
    sv_brush_copies* const made = picture_read != nullptr ? sv_brush_copies_read_ahead(path) : nullptr;
    const QFileInfo brush_info(path);
    const bool brush_exists = picture_read != nullptr || (!path.isEmpty() && brush_info.isFile());
    // A brush file read as far as its damaged picture goes: the photo's own
    // is told at the end of this read, with the markings in place (during a
    // load, before the load's pass shows the photo).
    std::optional<sv_brush_file::picture_damage> damaged_picture;
    bool damaged_picture_held_ai = false;
    // The peer's template or the fallback brush that this photo, without a
    // brush file of its own, cannot start from, and why: told at the end.
    QString borrowed_refused;
    QString borrowed_problem;
    if (brush_exists) {
        olv::step_timer loading("load brush", true);
        image_mask_brush = mask_image();
        std::string source;
        QDateTime found_time;
        olv::image_unified<olv::image_freeimage> packed;
        if (picture_read == nullptr) {
            try {
                packed = find_buffered_image(path, found_time, 2);
            } catch (const std::bad_alloc&) {
                // No memory for the copy out of the cache: the file is read.
                packed = olv::image_unified<olv::image_freeimage>();
            }
        }
        bool read = false;
        if (packed) {
            packed.unpack_rgb(image_mask_brush, image_mask_ai, image_ai_shadow);
            brush_file.last_modified = found_time;
            source = " from buffered images ";
            read = true;
        } else {
            if (picture_read == nullptr) {
                image_mask_brush = find_buffered_mask(path, found_time, 2);
            }
            if (image_mask_brush.size != 0) {
                brush_file.last_modified = found_time;
                source = " from buffered images ";
            } else {
                try {
                    QImage picture;
                    sv_brush_file::picture_damage damage;
                    const sv_brush_file::picture_outcome outcome = picture_read != nullptr
                        ? sv_brush_file::picture_outcome::read
                        : sv_brush_file::read_picture(
                              path, sv_brush_file::picture_bound(QSize(W, H)), picture, &damage);
                    if (picture_read != nullptr) {
                        picture = *picture_read;
                    }
                    if (outcome == sv_brush_file::picture_outcome::damaged) {
                        damaged_picture = damage;
                        // Nothing placed (a picture not read at all): blank
                        // markings of the photo's size.
                        if (picture.isNull() && W > 0 && H > 0) {
                            picture = QImage(W, H, QImage::Format_Grayscale8);
                            picture.fill(127);
                        }
                    }
                    if (made != nullptr) {
                        image_mask_brush = std::move(made->markings);
                        image_mask_ai = std::move(made->ai);
                        image_ai_shadow = std::move(made->shadow);
                        read = true;
                    } else if (!picture.isNull()) {
                        sv_masks_of_picture(picture, image_mask_brush, image_mask_ai, image_ai_shadow);
                        read = true;
                    }
                    if (image_mask_brush.size == 0 && outcome == sv_brush_file::picture_outcome::read) {
                        image_mask_brush.load(path, true, false, false);
                    }
                } catch (const std::bad_alloc&) {
                    // A sound file that memory cannot hold is no damage, and
                    // blank markings in its place would be written over it
                    // at the next leave: the load fails for memory, where
                    // it began (the open of the photo tells it).
                    qWarning("load_brush: not enough memory to read the picture of '%s'.", qUtf8Printable(path));
                    image_mask_brush = mask_image();
                    throw;
                }
                brush_file.last_modified = brush_info.lastModified();
                source = " from drive ";
            }
        }
        if (damaged_picture) {
            // The AI channels of a file not read whole count as not
            // computed: what was read of them is not used (Auto Calculate
            // and the folder runs compute them again).
            damaged_picture_held_ai = sv_compute::mask_non_uniform(image_mask_ai) ||
                                      sv_compute::mask_non_uniform(image_ai_shadow);
            if (image_mask_ai.size != 0) {
                image_mask_ai.fill(olv::pixel<1, unsigned char>{0});
            }
            image_ai_shadow = mask_image();
            if (brush_file_is_own) {
                brush_damage = damaged_picture->problem;
                // The strip's dot for this file: no AI results.
                sv_brush_flag_cache::file_stamp stamp;
                if (sv_brush_flag_cache::stamp_of(path, stamp)) {
                    sv_brush_flag_cache::store(path, stamp, sv_brush_file::ai_flags());
                }
            }
        }
        if (read) {
            fit_restored_channels(W, H);
            update_histogram();
            // Until the file's rotation is on the dial (below), the
            // channels count as lying where the dial stands.
            rotation_total_angle = current_angle;
            if (made == nullptr) {
                update_image_mask_combined_rotated();
            }
        }
        loading.name += source + path.toStdString();
    } else {
        const bool keep = ipc_brush_pending || settings.value(QStringLiteral("settings_keep_brush"), false).toBool();
        if (keep && image_mask_brush.size != 0) {
            const bool odd_size = image_mask_brush.width == 10 || image_mask_brush.height == 10;
            if (!odd_size && (image_mask_brush.width != W || image_mask_brush.height != H) && W > 0 && H > 0) {
                image_mask_brush = image_mask_brush.scaled_bilinear(W, H);
            }
        } else if (!ipc_brush_path.isEmpty() || should_load_fallback_brush()) {
            const QString borrowed = !ipc_brush_path.isEmpty()
                                         ? ipc_brush_path
                                         : settings.value(QStringLiteral("settings_fallback_brush")).toString();
            image_mask_brush = borrowed_markings(borrowed, QSize(W, H), borrowed_problem);
            if (borrowed_problem.isEmpty()) {
                path = borrowed;
            } else {
                // Neither its markings nor its settings: the photo starts
                // as one without any brush file, and is told why.
                borrowed_refused = borrowed;
                image_mask_brush = mask_image(W, H, false);
                image_mask_brush.fill(olv::pixel<1, unsigned char>{127});
            }
        } else {
            image_mask_brush = mask_image(W, H, false);
            image_mask_brush.fill(olv::pixel<1, unsigned char>{127});
        }
    }

    // The markings and controls are now those of the file: what changes from
    // here on (a stroke or a control moved while the load goes on, the AI
    // mask Auto Calculate asks for) is unsaved and written at the next
    // leave. The load's own settings below do not count as changes.
    brush_markings_changed = false;
    controls_changed = false;
    std::optional<sv_file_values_scope> file_values(std::in_place, *this, true);
    // Every dial's field shows the value its dial stands on once the file's
    // values are in, whether or not one of them moved the dial.
    const scope_exit dial_fields([this] { show_dials_in_use(*this); });

    // The combined mask made ahead comes with the file's angle, below.
    if (made == nullptr) {
        update_image_mask_combined_rotated();
    }
    ipc_brush_pending = false;
    timer.add_step("actual loading/creating");
    if (made != nullptr && made->stain.width == W && made->stain.height == H) {
        image_mask_stain = std::move(made->stain);
    } else {
        image_mask_stain = mask_image(W, H, false);
        image_mask_stain.fill(olv::pixel<1, unsigned char>{127});
    }

    // The crop rectangle: the previous photo's scaled to this one, or the
    // whole photo for the first.
    const QSize remembered = remembered_photo_size;
    if (remembered.width() > 0 && remembered.height() > 0) {
        const float sx = static_cast<float>(W) / static_cast<float>(remembered.width());
        const float sy = static_cast<float>(H) / static_cast<float>(remembered.height());
        const QRectF& saved = rect_crop_user;
        const float x = static_cast<float>(saved.x()) * sx;
        const float y = static_cast<float>(saved.y()) * sy;
        const float width = static_cast<float>(saved.x() + saved.width()) * sx - x;
        const float height = static_cast<float>(saved.y() + saved.height()) * sy - y;
        rect_crop = QRectF(x, y, width, height);
    } else if (!rect_crop_manual) {
        rect_crop = QRectF(0.0, 0.0, W, H);
        if (sv_controls::is_on(cb_shrink_mask)) {
            mask_shrink();
        }
    }
    if (rect_crop.x() + rect_crop.width() > W - 1) {
        rect_crop.setWidth(W - 1 - rect_crop.x());
    }
    if (rect_crop.y() + rect_crop.height() > H - 1) {
        rect_crop.setHeight(H - 1 - rect_crop.y());
    }
    remembered_photo_size = QSize(W, H);
    if (rect_crop.width() > 1 && rect_crop.height() > 1) {
        rect_crop_user = rect_crop;
    }
    timer.add_step("A");
    file_values.reset();

    if (!path.isEmpty() && QFileInfo(path).isFile()) {
        apply_brush_settings(restore_auto_optimize, path, timer);
    } else {
        last_brush_save = brush_save_record();
    }
    // The AI shadow a brush file holds was written at the file's rotation,
    // which is now on the dial (the dial keeps its angle for a file without
    // one, and the photo opens at that): it lies at the angle the photo
    // opens at, whatever angle the photo shown before had. The photo and the
    // AI mask are turned to that angle here, once: the dial queues no update
    // for an angle a brush file sets, and the open's first pass (or the
    // caller's) follows.
    const float opened_at = sv_bounds::rotation_angle(*this);
    sv_take_ai_shadow_at(*this, opened_at);
    if (made != nullptr && made->angle == opened_at) {
        // Made ahead for this angle.
        if (opened_at != current_angle) {
            image_input_rotated = std::move(made->turned);
        }
        sv_bounds::take_combined_rotated(*this, std::move(made->combined));
    } else if (opened_at != current_angle || made != nullptr) {
        if (opened_at != current_angle) {
            sv_make_rotated_photo(*this);
        }
        update_image_mask_combined_rotated();
    }
    // The file's markings and values are in place, and all that is made of
    // them for this photo.
    if (made != nullptr) {
        made->held = false;
    }

    timer.add_step("B");
    for (scene_image* item : {scene_image_main, scene_image_external}) {
        if (item != nullptr) {
            item->photo_offset_shown = item->photo_offset;
        }
    }
    timer.add_step("C");

    // A damaged brush file is told before Auto Calculate's wait (asked for
    // below, run once the photo is whole): a leave during that wait may
    // write the brush file, and the file is told before it is moved aside.
    if (damaged_picture) {
        if (brush_file_is_own) {
            const sv_brush_file::ai_flags stored_flags = sv_brush_file::ai_flags_in_description(last_brush_save.text);
            const bool settings_read = !sv_brush_file::find_packet_text(last_brush_save.text).isEmpty();
            sv_tell_damaged_brush(*this, current_photo().path, path, *damaged_picture,
                damaged_brush_losses{settings_read,
                    damaged_picture_held_ai || stored_flags.ai_mask || !settings_read});
        } else {
            qWarning("load_brush: the brush file '%s' is damaged (%s); %d of its %d rows were read.",
                qUtf8Printable(path), qUtf8Printable(damaged_picture->problem), damaged_picture->rows_read,
                damaged_picture->rows);
        }
    }
    if (!borrowed_refused.isEmpty()) {
        const QString photo = current_photo().path;
        sv_tell_about_brush(*this, photo, borrowed_refused, QStringLiteral("BrushNotLoaded"),
            QCoreApplication::translate("MainWindow",
                "%1 has no brush file of its own, and the brush file %2 that such photos start from cannot be used "
                "for it: %3.\nThe photo starts with blank markings and keeps the settings shown before.")
                .arg(QFileInfo(photo).fileName(), QFileInfo(borrowed_refused).absoluteFilePath(), borrowed_problem));
    }

    // Auto Calculate's request is no part of an open: it starts once the
    // photo is whole, and fails on its own.
    if (sv_ask_auto_ai_mask(*this)) {
        timer.add_step("calc_ai_mask");
    }

    QCoreApplication::processEvents();
    update_thumbnails();
    timer.add_step("update_thumbnails");
    QCoreApplication::processEvents();
    update_polygons();
    timer.add_step("update_polygons");
    QCoreApplication::processEvents();
}

void MainWindow::note_brush_settings_shown()
{
    if (!brush_settings_shown_pending) {
        return;
    }
    brush_settings_shown_pending = false;
    if (!last_brush_save.path.isEmpty() && !brush_markings_changed && !controls_changed) {
        last_brush_save.shown = without_thumbnail(make_brush_settings(false));
    }
}

// A brush image of another size than the rotated photo (the photo was resized
// after the brush file was written): the markings are rescaled to the
// rotated photo and the AI channels to the photo.
void MainWindow::fit_restored_channels(int width, int height)
{
    const int brush_width = image_mask_brush.width;
    const int brush_height = image_mask_brush.height;
    const QSize photo = image_input ? QSize(image_input.width(), image_input.height()) : QSize(width, height);
    if (sv_fit_brush_masks(QSize(width, height), photo, image_mask_brush, image_mask_ai, image_ai_shadow)) {
        qWarning("load_brush: the brush image is %d x %d, the photo %d x %d; the markings are rescaled", brush_width,
            brush_height, width, height);
    }
}

// Steps 10 and 11 of loading a brush file: the "Description" tag's packet
// applied to the controls, in the order the values depend on each other.
void MainWindow::apply_brush_settings(bool restore_auto_optimize, const QString& path, olv::step_timer& timer)
{
    // Read already where the file is taken whole (the peer's LoadBrush).
    QByteArray description;
    if (!sv_description_read_ahead(path, description)) {
        const olv::exif_tag_map tags = olv::exiftool::read_tags(path);
        const auto found = tags.find(QStringLiteral("Description"));
        description = found != tags.end() ? found->second.toUtf8() : QByteArray();
    }
    last_brush_save.text = description;
    last_brush_save.path = path;
    // The values as shown are taken at the window's first pass once every
    // value of the file is in place, which shapes them: not at a pass that
    // a control set with its handler runs on the way (a refinement fader's,
    // the rotation's, while the background or the LUT loads), which sees the
    // values half set, or the handler's own mark of a change.
    last_brush_save.shown.clear();
    brush_settings_shown_pending = false;
    scope_exit take_shown_at_next_pass([this] { brush_settings_shown_pending = true; });
    timer.add_step("exiftool::read_tags");
    polygons.clear();
    apply_settings_text(restore_auto_optimize, description, path, timer);
}

void MainWindow::apply_settings_text(
    bool restore_auto_optimize, const QByteArray& description, const QString& path, olv::step_timer& timer)
{
    namespace bf = sv_brush_file;
    // The values go into the controls without processing events, except
    // while the background and the lookup table load.
    std::optional<sv_file_values_scope> file_values(std::in_place, *this, true);
    // Every dial's field shows the value its dial stands on once the file's
    // values are in, whether or not one of them moved the dial.
    const scope_exit dial_fields([this] { show_dials_in_use(*this); });

    const QByteArray text = bf::find_packet_text(description);
    if (text.isEmpty()) {
        return;
    }
    const olv::packet packet(hex_decode(std::string_view(text.constData(), static_cast<std::size_t>(text.size()))));
    const bf::stored_settings read = bf::from_packet(packet);
    const sv_brush_file::settings& s = read.values;
    const auto& u = s.uint8_values;
    const auto& i = s.int32_values;
    const auto& f = s.float_values;

    if (read.int32_length > bf::mask_shift_y) {
        mask_shift = QPoint(i[bf::mask_shift_x], i[bf::mask_shift_y]);
    } else if (read.int32_length > bf::mask_shift_x) {
        mask_shift.setX(i[bf::mask_shift_x]);
    }

    // The levels editor tells no change while the file's points go in, and
    // tells the person's again however the apply ends.
    scope_exit levels_notify;
    if (olv::black_white_point_optimizer* levels = black_white_point_optimizer) {
        levels->disable_notifier();
        levels_notify.arm([levels] { levels->enable_notifier(); });
        // The points as the editor holds them: shares of its track. A point
        // the file lacks stays where it is.
        float black = read.float_length > bf::black_point ? f[bf::black_point] : levels->value_black_manual;
        float white = read.float_length > bf::white_point ? f[bf::white_point] : levels->value_white_manual;
        sv_controls::levels_input(black, white);
        if (read.float_length > bf::black_point) {
            levels->set_value_black_manual(black);
        }
        if (read.float_length > bf::white_point) {
            levels->set_value_white_manual(white);
        }
        for (int round = 0; round < 2; ++round) {
            if (read.float_length > bf::black_point) {
                levels->set_value_black(black);
            }
            if (read.float_length > bf::white_point) {
                levels->set_value_white(white);
            }
        }
        levels->set_value_midrange(
            read.float_length > bf::middle_point ? sv_controls::level_input(f[bf::middle_point], 0.5f) : 0.5f);
    }
    if (read.float_length > bf::photo_scale) {
        set_photo_scale(f[bf::photo_scale]);
    }
    if (olv::black_white_point_optimizer* levels = black_white_point_optimizer) {
        levels->update_value_midrange_by_value();
    }
    levels_notify.run();

    const std::array<olv::fader*, 7> faders{fader_stain_remover, fader_hole_remover, fader_mask_blur,
        fader_mask_enlarge, fader_shadow_blur, fader_shadow_strength, fader_shadow_vertical_offset};
    // The field of each fader, with the cap its text is written under (0: a
    // whole number); the shadow blur and offset show none.
    using field_and_cap = std::pair<QLineEdit*, int>;
    const std::array<field_and_cap, 6> fields{field_and_cap{le_stain_remover, sv_mask_cell::remover_cap},
        field_and_cap{le_hole_remover, sv_mask_cell::remover_cap}, field_and_cap{le_mask_blur, sv_mask_cell::mask_cap},
        field_and_cap{le_mask_enlarge, sv_mask_cell::mask_cap}, field_and_cap{nullptr, 0},
        field_and_cap{le_shadow_strength, 0}};
    for (int k = 0; k < static_cast<int>(faders.size()) && read.float_length > bf::stain_remover + k; ++k) {
        olv::fader* const fader = faders[static_cast<std::size_t>(k)];
        // Held to the fader's range, its default where the file holds no
        // number: never the value of the photo shown before.
        float value = sv_controls::fader_input(fader, f[bf::stain_remover + k]);
        // The shadow intensity's field shows a whole number, which the pass
        // uses: a fraction goes in as that number, so that the fader, the
        // field and the value written back agree, whatever the fader held.
        if (fader == fader_shadow_strength) {
            value = std::round(value);
        }
        sv_controls::set_fader_value(fader, value, true);
        if (k >= static_cast<int>(fields.size())) {
            continue;
        }
        const auto [field, cap] = fields[static_cast<std::size_t>(k)];
        if (field == nullptr) {
            continue;
        }
        const QString shown =
            cap > 0 ? sv_mask_cell::refinement_text(value, cap) : QString::number(static_cast<int>(value));
        // A value between two of a refinement fader's positions, where the
        // fader already stood on the lower one: it did not move, and its
        // handler shows and stores the value all the same (not the blur's,
        // whose handler writes the slider's position).
        if (cap > 0 && fader != nullptr && fader != fader_mask_blur && fader->on_change &&
            static_cast<int>(value) == fader->value() && field->text() != shown) {
            fader->on_change(value);
        }
        // Every field shows its fader's value as the photo opens, whether or
        // not the fader moved or its handler wrote the field (a handler
        // leaves a field with the focus as it is).
        if (field->text() != shown) {
            field->setText(shown);
        }
    }

    if (read.uint8_length > bf::shrink_mask) {
        sv_controls::set_checked(cb_shrink_mask, u[bf::shrink_mask] != 0);
    }
    if (read.uint8_length > bf::auto_optimize && restore_auto_optimize) {
        sv_controls::set_checked(cb_auto_optimize, u[bf::auto_optimize] != 0);
    }
    if (read.uint8_length > bf::background_type) {
        const int kind = u[bf::background_type];
        if (graphics_view != nullptr) {
            graphics_view->background_type = u[bf::background_type];
        }
        olv::button_dark* button = kind == 0 ? button_bg_transparent
            : kind == 1                      ? button_bg_white
            : kind == 2                      ? button_bg_black
                                             : button_bg_image;
        sv_controls::set_checked(button, true);
        // A plain background of the file (a template's on the photo shown)
        // takes the place of a picture the photo's own file names but that
        // did not open: that reference is not written back any more.
        if (button != button_bg_image) {
            background_unopened = unopened_background();
        }
    }
    if (read.uint8_length > bf::chromakey_color) {
        chromakey_color = u[bf::chromakey_color];
        const std::array<QAbstractButton*, 3> toggles{cb_mask_blur_alt, cb_artificial_shadow, button_lut_enabled};
        for (int k = 0; k < 3 && read.uint8_length > bf::mask_blur_alt + k; ++k) {
            sv_controls::set_checked(toggles[static_cast<std::size_t>(k)], u[bf::mask_blur_alt + k] != 0);
        }
    }

    if (read.int32_length >= 6) {
        rect_crop = QRectF(i[bf::crop_left], i[bf::crop_top], static_cast<double>(i[bf::crop_right]) - i[bf::crop_left],
            static_cast<double>(i[bf::crop_bottom]) - i[bf::crop_top]);
        rect_crop_manual = true;
        if (rect_crop.width() > 1 && rect_crop.height() > 1) {
            rect_crop_user = rect_crop;
        }
    }
    timer.add_step("set optimizer");

    if (read.string_length >= 3) {
        file_values.reset();
        {
            const sv_file_values_scope background_values(*this, false);
            // A picture that does not open (moved, on a drive not plugged
            // in, named on another machine) was told about; the photo opens
            // without a background picture, never on the one shown before,
            // and its brush file keeps the name and type it holds until the
            // person chooses another background.
            if (load_background(s.background_path, true, false)) {
                // The file's picture opened (or is the one shown already):
                // no reference of one that did not open is written back.
                background_unopened = unopened_background();
            } else if (!s.background_path.isEmpty()) {
                background_unopened = {{s.background_path, photo_counter},
                    read.uint8_length > bf::background_type ? u[bf::background_type] : std::uint8_t{3}};
                drop_background_picture();
            }
            // The type's own controls, whether or not its button was
            // clicked: the photo shown before may have had another type.
            sv_show_background_type_controls(*this);
        }
        QCoreApplication::processEvents();
        timer.add_step("load_background");
        {
            const sv_file_values_scope lut_values(*this, false);
            // Likewise a table that does not open or cannot be read: the
            // photo opens without a LUT, never with the one of the photo
            // before, and its brush file keeps the name until the person
            // chooses another table.
            // A table that memory cannot hold fails the open as any part
            // of the photo does.
            const sv_lut_memory_fails_open memory_fails;
            if (load_lut(s.lut_path)) {
                lut_unopened = unopened_reference();
            } else {
                lut_unopened = {s.lut_path, photo_counter};
                reset_lut();
            }
        }
        QCoreApplication::processEvents();
        timer.add_step("load_lut");
        file_values.emplace(*this, true);
    }
    if (read.string_length >= 4 && !path.isEmpty()) {
        olv::step_timer thumbnail_timer("loading thumbnail", true);
        thumbnail_cache[bf::key_for(path)] = bf::thumbnail_picture(s.thumbnail, path);
    }
    if (read.string_length >= 5 && !path.isEmpty()) {
        polygons = bf::polygons_from_json(QByteArray::fromStdString(s.polygons), image_input_rotated.width(),
            image_input_rotated.height());
    }

    if (read.int32_length >= 9) {
        // The Shift numbers follow: set_photo_scale above showed the offset
        // held then, the photo's before.
        sv_place_photo(*this, QPoint(i[bf::photo_offset_x], i[bf::photo_offset_y]));
        const float blur = sv_controls::fader_input(fader_background_blur, static_cast<float>(i[bf::background_blur]));
        sv_controls::set_fader_value(fader_background_blur, blur, false);
        sv_controls::set_text(le_background_blur, QString::number(static_cast<int>(blur)));
    }
    const std::array<olv_dial*, 3> dials{dial_chroma_factor, dial_desaturate_key, dial_lut};
    for (int k = 0; k < 3; ++k) {
        if (read.int32_length <= bf::chroma_factor + k) {
            return;
        }
        if (olv_dial* dial = dials[static_cast<std::size_t>(k)]) {
            // The dial's own value from now on (slider, field and the value
            // a later event compares against), without its handler: the
            // LUT intensity's would switch the table on as a person's turn
            // of the dial does.
            dial->set_own_value(i[bf::chroma_factor + k] / 1000.0);
        }
    }
    if (read.int32_length <= bf::rotation) {
        return;
    }
    if (dial_rotation != nullptr) {
        // The dial queues no update of its own for the file's angle; a
        // person's turn after the apply does, however the apply ends.
        const scope_exit from_person_again(
            [this, before = rotation_from_brush_file] { rotation_from_brush_file = before; });
        rotation_from_brush_file = true;
        dial_rotation->setValue_float(dial_rotation->in_range(i[bf::rotation] / 1000.0), true);
    }
    if (read.int32_length <= bf::background_tinting) {
        return;
    }
    const float tinting = sv_controls::fader_input(fader_tinting, static_cast<float>(i[bf::background_tinting]));
    sv_controls::set_fader_value(fader_tinting, tinting, false);
    sv_controls::set_text(le_tinting, QString::number(static_cast<int>(tinting)));
}

// The brush file is written in one step: the image and its "Description"
// tag go into a hidden file beside it, which then replaces it; when only the
// tag changes, a copy of the file gets the new tag. A failed image or tag
// write leaves the file there exactly as it was (and no file where there was
// none), so a brush file never lacks its settings.
void MainWindow::save_brush(bool settings_only, const QString& path, bool packed)
{
    const sv_transition_guard transition(*this, sv_busy_kind::saving);
    olv::step_timer timer("save_brush", true);
    const bool markings_changed = brush_markings_changed;
    brush_save_failure.clear();
    brush_save_obstacle = sv_brush_obstacle::none;
    brush_kept_aside.clear();
    // A deletion is under way: nothing is written.
    if (brush_save_blocked) {
        return;
    }
    // Saved for this photo, or nothing to save: a mark set after this is a
    // late change that sv_write_late_markings writes before the photo is
    // left. A write that failed keeps its mark and is not tried again then.
    const scope_exit record_save([this, photo = photo_counter] {
        brush_saved_photo = brush_markings_changed ? UINT64_MAX : photo;
    });

    // A photo path that is empty or names a folder has no brush file. The
    // file is written for this photo only: once another photo has taken its
    // place (the tag writer processes events), nothing is written.
    const sv_current_photo owner = current_photo();
    const QString photo = owner.path;
    if (photo.isEmpty()) {
        return;
    }
    const QString own_path = sv_brush_file::path_for(photo);
    const QString file = path.isEmpty() ? own_path : path;
    if (file.isEmpty()) {
        return;
    }
    // Only the photo's own brush file holds the photo's work: writing it
    // takes the markings, the AI channels and the controls as saved. Any
    // other file (the peer's copy) gets the picture whatever it held before,
    // and the photo's changes stay unsaved for its own file.
    const bool own_file = path.isEmpty() || sv_same_file(file, own_path);
    const bool picture_new = markings_changed || !own_file;
    // Only a regular file is replaced or copied: the copy's open would wait
    // for a writer of a FIFO for ever, a device such as /dev/zero never
    // ends, and a folder is no file at all. Such a path is left alone and
    // the markings stay unsaved, as for any write that failed.
    const QString standing = unwritable_kind_at(file);
    if (!standing.isEmpty()) {
        qWarning("save_brush: %s is no regular file; nothing is written there", qUtf8Printable(file));
        brush_save_failure = QCoreApplication::translate("MainWindow", "it is %1, not a regular file").arg(standing);
        brush_save_obstacle = sv_brush_obstacle::not_regular_file;
        sv_tell_about_brush(*this, photo, file, QStringLiteral("BrushNotSaved"),
            QCoreApplication::translate("MainWindow",
                "%1 is %2, not a regular file, so the markings and settings of this photo cannot be saved in "
                "it.\nIt is left as it is; what you change on this photo stays unsaved.")
                .arg(QFileInfo(file).absoluteFilePath(), standing));
        return;
    }
    const bool exists = QFileInfo::exists(file);
    // A brush file that is no whole PNG (a truncated one), or whose picture
    // does not decode whole, cannot take new tags: when there is something
    // to save, it is kept aside and a new one is written.
    const QSize bound =
        sv_brush_file::picture_bound(QSize(image_input_rotated.width(), image_input_rotated.height()));
    const bool damaged =
        exists && (!sv_brush_file::whole_png(file) || !sv_brush_file::picture_decodes_whole(file, bound));

    if (image_mask_brush.size == 0 && !damaged) {
        if (!markings_changed) {
            return;
        }
        if (exists) {
            load_brush(false, file);
        }
        if (image_mask_brush.size == 0) {
            image_mask_brush = mask_image(100, 100, false);
            image_mask_brush.fill(olv::pixel<1, unsigned char>{127});
        }
    }
    timer.add_step("save_brush pre saving");

    // The image is rewritten when the markings changed, the file is new or
    // it is not the photo's own; the AI channels go along when asked for and
    // one of them holds data.
    const bool write_image = damaged || !((!picture_new || settings_only) && exists);
    const bool packed_form = packed && (sv_compute::mask_non_uniform(image_mask_ai) ||
                                           sv_compute::mask_non_uniform(image_ai_shadow));

    // A damaged file stays as it is while there is nothing new to keep: the
    // box that told of it says so.
    if (damaged && !picture_new && !controls_changed) {
        qInfo("save_brush: %s is damaged and nothing of this photo changed; it is left as it is",
            qUtf8Printable(file));
        return;
    }
    const olv::packet settings_now = make_brush_settings(true);
    const QByteArray text = QByteArray::fromStdString(sv_brush_file::hex_text(settings_now));
    if (!write_image || (damaged && !picture_new)) {
        timer.add_step("save_brush image saving");
        // Nothing changed since the file was read or written; a thumbnail
        // that comes out otherwise now is no change, nor is what the window
        // made of the file's values while the photo is untouched.
        if (last_brush_save.path == file &&
            (last_brush_save.text == text ||
                unchanged_since_read(last_brush_save.text, last_brush_save.shown, settings_now,
                    !markings_changed && !controls_changed))) {
            return;
        }
    }
    if (image_mask_brush.size == 0) {
        // A damaged file whose picture could not be read: blank markings.
        image_mask_brush = mask_image(100, 100, false);
        image_mask_brush.fill(olv::pixel<1, unsigned char>{127});
    }
    // reason: the system's word for the failure, when there is one, and
    // obstacle what stood in the way; the text ends with the obstacle's
    // remedy where it has one.
    const auto tell_not_saved = [&](const QString& reason, sv_brush_obstacle obstacle) {
        brush_save_failure =
            !reason.isEmpty() ? reason : QCoreApplication::translate("MainWindow", "the file was not completed");
        brush_save_obstacle = obstacle;
        const QString remedy = remedy_for(obstacle);
        // A folder that is gone (a drive unplugged, the folder removed) is
        // told to a person by whatever finds the photo gone; the log line
        // says the rest. Nobody there: the peer's SaveBrush may have named
        // a file in a folder that never was, and hears of it like of any
        // other write that failed.
        if (!QFileInfo(QFileInfo(file).absolutePath()).isDir()) {
            brush_save_failure = QCoreApplication::translate("MainWindow", "its folder is gone");
            brush_save_obstacle = sv_brush_obstacle::other;
            if (sv_person_present(*this)) {
                return;
            }
        }
        sv_tell_about_brush(*this, photo, file, QStringLiteral("BrushNotSaved"),
            QCoreApplication::translate("MainWindow",
                "The brush file %1 could not be written: %2.\nThe markings and settings of this photo are not "
                "saved; the file there is left as it was, and your changes to this photo stay unsaved.")
                    .arg(QFileInfo(file).absoluteFilePath(), brush_save_failure) +
                (remedy.isEmpty() ? QString() : QLatin1Char('\n') + remedy));
    };
    QString aside;
    if (damaged) {
        int error = 0;
        aside = sv_brush_file::move_aside_damaged(file, &error);
        if (aside.isEmpty()) {
            if (markings_changed) {
                brush_markings_changed = true;
            }
            QString why;
            sv_brush_obstacle obstacle = obstacle_of(error);
            if (error == EEXIST) {
                why = QCoreApplication::translate("MainWindow",
                    "it is damaged, and no name is left to keep it aside (every name for a .damaged copy is taken)");
                obstacle = sv_brush_obstacle::no_aside_name;
            } else if (error != 0) {
                why = qt_error_string(error);
            }
            tell_not_saved(why, obstacle);
            return;
        }
        qWarning("save_brush: %s is damaged; it is kept as %s and a new one is written", qUtf8Printable(file),
            qUtf8Printable(aside));
    }

    const olv::exif_tag_map tags{{QStringLiteral("Description"), QString::fromLatin1(text)}};
    // Each step's errno (why it failed) outlives the timer's note.
    const auto timed = [&timer](const char* step, bool ok) {
        const int error = errno;
        timer.add_step(step);
        errno = error;
        return ok;
    };
    const sv_write_step write_tag = [&](const QString& staged) {
        return timed("save_brush exiftool::write_tags", olv::exiftool::write_tags(staged, tags));
    };
    sv_write_step write_content;
    if (write_image) {
        write_content = [&](const QString& staged) {
            // The markings are taken now for the photo's own file: a change
            // from here on is unsaved again.
            if (own_file) {
                brush_markings_changed = false;
            }
            bool ok = false;
            if (packed_form) {
                olv::image_unified<olv::image_freeimage> image;
                image.pack(image_mask_brush, image_mask_ai, image_ai_shadow);
                ok = image.save(staged, QStringLiteral("PNG"), 83, olv::save_libraries::freeimage, false, true, false);
            } else {
                ok = image_mask_brush.save(
                    staged, QStringLiteral("PNG"), 83, olv::save_libraries::freeimage, false, true, false);
            }
            return timed("save_brush image saving", ok);
        };
    } else {
        write_content = [&](const QString& staged) { return sv_copy_file_into(file, staged); };
    }
    const auto still_owner = [this, &owner] { return is_current(owner); };
    // The photo's own file takes the controls as they were when its settings
    // were read above: once it is written, a leave no longer counts them as
    // a change of this photo (in remote mode it would log them as not
    // written); a control moved while the file is written is a change again.
    const bool controls_were_changed = controls_changed;
    if (own_file) {
        controls_changed = false;
    }
    if (!sv_atomic_write(file, write_content, write_tag, sv_metadata_failure::aborts, still_owner)) {
        if (controls_were_changed && still_owner()) {
            controls_changed = true;
        }
        const QString reason = sv_atomic_write_failure();
        const int error = sv_atomic_write_error();
        if (!aside.isEmpty()) {
            sv_brush_file::move_back(aside, file);
        }
        if (!still_owner()) {
            qWarning("save_brush: the photo changed while the brush file %s was being written; the file there is "
                     "left as it was",
                qUtf8Printable(file));
        } else {
            qWarning("save_brush: the brush file %s was not written; the file there is left as it was",
                qUtf8Printable(file));
        }
        // The markings stay unsaved, so that the next leave tries again.
        if (markings_changed) {
            brush_markings_changed = true;
        }
        if (still_owner() && error == ENOMEM && busy_state.folder_save.writing_brush) {
            // The folder save's photo: its one save failure tells it.
            brush_save_failure = reason;
            brush_save_obstacle = sv_brush_obstacle::other;
            busy_state.folder_save.brush_beyond_memory = true;
        } else if (still_owner()) {
            tell_not_saved(reason, obstacle_of(error));
        }
        return;
    }
    // The picture just written decodes whole: the next save need not read it
    // back to know.
    sv_brush_file::note_written(file, bound);
    // What the photo's own file holds now: a later save of the same settings
    // writes nothing, and one back to the values read before writes them.
    if (own_file) {
        last_brush_save.text = text;
        last_brush_save.path = own_path;
        last_brush_save.shown = without_thumbnail(settings_now);
    }
    if (!aside.isEmpty()) {
        brush_kept_aside = aside;
        sv_tell_about_brush(*this, photo, file, QStringLiteral("BrushDamaged"),
            QCoreApplication::translate("MainWindow",
                "The brush file %1 was damaged and could not be updated.\nIt is kept as %2, and a new brush file "
                "holds this photo's markings and settings.")
                .arg(QFileInfo(file).absoluteFilePath(), QFileInfo(aside).fileName()));
    }
}

olv::packet MainWindow::make_brush_settings(bool with_thumbnail)
{
    sv_brush_file::settings values = read_settings(*this);

    const int photo_width = image_input_rotated.width();
    const int photo_height = image_input_rotated.height();
    // The thumbnail is cut to this photo's subject box, found now: the one
    // the view last found may still be another photo's.
    const QRect box = with_thumbnail ? subject_box() : QRect();
    if (with_thumbnail && box.isValid() && image_input_rotated && photo_width > 0 && photo_height > 0) {
        olv::step_timer timer("saving thumbnail", true);
        const QSize size = sv_brush_file::thumbnail_size(box);
        const float s = std::min({static_cast<float>(size.height()) / static_cast<float>(box.height()),
            static_cast<float>(size.width()) / static_cast<float>(box.width()), 1.0f});
        // Scaled down before cutting, so the cost does not grow with the
        // photo; every size at least one pixel.
        const QSize scaled(std::max(1, static_cast<int>(static_cast<float>(photo_width) * s)),
            std::max(1, static_cast<int>(static_cast<float>(photo_height) * s)));
        const QRect cut(static_cast<int>(static_cast<float>(box.left()) * s),
            static_cast<int>(static_cast<float>(box.top()) * s),
            std::max(1, static_cast<int>(static_cast<float>(box.width()) * s)),
            std::max(1, static_cast<int>(static_cast<float>(box.height()) * s)));

        mask_image rotated = scaled_cut(image_mask_rotated, scaled, cut);
        mask_image stain = scaled_cut(image_mask_stain, scaled, cut);
        mask_image optimized = scaled_cut(image_mask_optimized, scaled, cut);
        mask_image brush = scaled_cut(image_mask_brush, scaled, cut);
        mask_image polygon = scaled_cut(image_mask_polygon, scaled, cut);
        olv::image_unified<olv::image_freeimage> photo = image_input_rotated.scaled_fast(scaled.width(), scaled.height());
        photo.convert_to_32_bits();
        photo = photo.cropped(cut.x(), cut.y(), cut.width(), cut.height(), olv::pixel_argb(0));

        olv::image_unified<olv::image_crossbreed> thumbnail(size.width(), size.height(), true);
        auto params = std::make_unique<update_images_parameters>();
        params->rect = QRect();
        params->main_window = this;
        params->image_input_rotated = photo.to_image_access_argb32();
        params->image_mask_rotated = &rotated;
        params->image_mask_stain = &stain;
        params->image_mask_optimized = &optimized;
        params->image_mask_brush = &brush;
        params->image_mask_polygon = &polygon;
        params->image_ai_shadow = sv_compute::mask_non_uniform(image_ai_shadow) ? &image_ai_shadow : nullptr;
        params->image_result = &thumbnail;
        // The crop in the cut's pixels, so the thumbnail shows what the main
        // view shows.
        params->rect_crop = QRectF(rect_crop.x() * s - cut.x(), rect_crop.y() * s - cut.y(), rect_crop.width() * s,
            rect_crop.height() * s);
        params->use_view_options = false;
        params->mode = 3;
        {
            // The pass makes the cut's working mask with the window's crop
            // and mask shift, so for this pass they are measured in the
            // cut's pixels too; the photo's own come back after it.
            const scope_exit restore_crop([this, crop = rect_crop, shift = mask_shift] {
                rect_crop = crop;
                mask_shift = shift;
            });
            rect_crop = params->rect_crop;
            mask_shift = QPoint(qRound(static_cast<float>(mask_shift.x()) * s),
                qRound(static_cast<float>(mask_shift.y()) * s));
            update_images(std::move(params), false);
        }

        if (!thumbnail.isNull()) {
            const QImage picture = on_black_canvas(thumbnail, size);
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            if (picture.save(&buffer, "PNG")) {
                values.thumbnail.assign(png.constData(), static_cast<std::size_t>(png.size()));
            }
            const QString key = sv_brush_file::key_for(current_photo().path);
            thumbnail_cache[key] = picture.copy();
            thumbnail_cache_key = key;
        }
    }

    values.polygons = sv_brush_file::polygons_json(polygons, photo_width, photo_height);
    return sv_brush_file::to_packet(values);
}

QByteArray sv_shown_settings_text(const MainWindow& w)
{
    const std::string text = sv_brush_file::hex_text(sv_brush_file::to_packet(read_settings(w, true)));
    return QByteArray(text.data(), static_cast<int>(text.size()));
}
