// Brush files: the markings, the AI results and the control values kept
// beside every photo.

#include "compute/sv_compute_pass.h"
#include "window/sv_mainwindow.h"
#include "workflow/sv_brush_file.h"
#include "workflow/sv_atomic_write.h"
#include "workflow/sv_controls.h"

#include "olv/metadata/exiftool.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>

namespace {

using mask_image = olv::image_unified<olv::image_simple<1, unsigned char>>;

// The control values, the crop rectangle and the photo's placement.
sv_brush_file::settings read_settings(const MainWindow& w)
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
    f[stain_remover] = sv_controls::fader_float(w.fader_stain_remover);
    f[hole_remover] = sv_controls::fader_float(w.fader_hole_remover);
    f[mask_blur] = sv_controls::fader_float(w.fader_mask_blur);
    f[mask_enlarge] = sv_controls::fader_float(w.fader_mask_enlarge);
    f[shadow_blur] = sv_controls::fader_float(w.fader_shadow_blur);
    f[shadow_strength] = sv_controls::fader_float(w.fader_shadow_strength);
    f[shadow_vertical_offset] = sv_controls::fader_float(w.fader_shadow_vertical_offset);

    if (background_kind == 3) {
        s.background_path = sv_controls::text(w.le_background);
    }
    s.lut_path = sv_controls::text(w.le_lut);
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

// Copies the file's bytes into the staged file the atomic writer reserved.
bool copy_file_into(const QString& source, const QString& staged)
{
    QFile in(source);
    QFile out(staged);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    char buffer[1 << 16];
    for (;;) {
        const qint64 n = in.read(buffer, sizeof buffer);
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        if (out.write(buffer, n) != n) {
            return false;
        }
    }
    return out.flush();
}

} // namespace

// A photo without a brush file and without kept markings: blank markings and
// a blank stain mask of the rotated photo's size, the combined mask rebuilt
// and both change flags cleared.
void MainWindow::load_brush(bool, QString)
{
    const int w = image_input_rotated.width();
    const int h = image_input_rotated.height();
    image_mask_brush = olv::image_unified<olv::image_simple<1, unsigned char>>(w, h, false);
    image_mask_brush.fill(olv::pixel<1, unsigned char>{127});
    image_mask_stain = olv::image_unified<olv::image_simple<1, unsigned char>>(w, h, false);
    image_mask_stain.fill(olv::pixel<1, unsigned char>{127});
    update_image_mask_combined_rotated();
    brush_markings_changed = false;
    controls_changed = false;
}

// The brush file is written in one step: the image and its "Description"
// tag go into a hidden file beside it, which then replaces it; when only the
// tag changes, a copy of the file gets the new tag. A failed image or tag
// write leaves the file there exactly as it was (and no file where there was
// none), so a brush file never lacks its settings.
void MainWindow::save_brush(bool settings_only, const QString& path, bool packed)
{
    olv::step_timer timer("save_brush", true);
    const bool markings_changed = brush_markings_changed;
    // A deletion is under way: nothing is written.
    if (brush_save_blocked) {
        return;
    }

    // A photo path that is empty or names a folder has no brush file.
    const QString photo = sv_controls::text(le_photo);
    if (photo.isEmpty()) {
        return;
    }
    const QString file = path.isEmpty() ? sv_brush_file::path_for(photo) : path;
    if (file.isEmpty() || QFileInfo(file).isDir()) {
        return;
    }
    const bool exists = QFileInfo::exists(file);

    if (image_mask_brush.size == 0) {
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

    // The image is rewritten when the markings changed or the file is new;
    // the AI channels go along when asked for and one of them holds data.
    const bool write_image = !((!markings_changed || settings_only) && exists);
    const bool packed_form = packed && (sv_compute::mask_non_uniform(image_mask_ai) ||
                                           sv_compute::mask_non_uniform(image_ai_shadow));

    const QByteArray text = QByteArray::fromStdString(sv_brush_file::hex_text(make_brush_settings(true)));
    if (!write_image) {
        timer.add_step("save_brush image saving");
        // Nothing changed since the file was read.
        if (last_brush_save.path == file && last_brush_save.text == text) {
            return;
        }
    }

    const olv::exif_tag_map tags{{QStringLiteral("Description"), QString::fromLatin1(text)}};
    const sv_write_step write_tag = [&](const QString& staged) {
        const bool ok = olv::exiftool::write_tags(staged, tags);
        timer.add_step("save_brush exiftool::write_tags");
        return ok;
    };
    sv_write_step write_content;
    if (write_image) {
        write_content = [&](const QString& staged) {
            bool ok = false;
            if (packed_form) {
                olv::image_unified<olv::image_freeimage> image;
                image.pack(image_mask_brush, image_mask_ai, image_ai_shadow);
                ok = image.save(staged, QStringLiteral("PNG"), 83, olv::save_libraries::freeimage, false, true, false);
            } else {
                ok = image_mask_brush.save(
                    staged, QStringLiteral("PNG"), 83, olv::save_libraries::freeimage, false, true, false);
            }
            timer.add_step("save_brush image saving");
            return ok;
        };
    } else {
        write_content = [&](const QString& staged) { return copy_file_into(file, staged); };
    }
    if (!sv_atomic_write(file, write_content, write_tag, sv_metadata_failure::aborts)) {
        qWarning("save_brush: the brush file %s was not written; the file there is left as it was",
            qUtf8Printable(file));
    }
}

olv::packet MainWindow::make_brush_settings(bool with_thumbnail)
{
    sv_brush_file::settings values = read_settings(*this);

    const int photo_width = image_input_rotated.width();
    const int photo_height = image_input_rotated.height();
    if (with_thumbnail && subject_rect.isValid() && image_input_rotated && photo_width > 0 && photo_height > 0) {
        olv::step_timer timer("saving thumbnail", true);
        const QRect box = subject_rect;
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
        update_images(std::move(params), false);

        if (!thumbnail.isNull()) {
            const QImage picture = on_black_canvas(thumbnail, size);
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            if (picture.save(&buffer, "PNG")) {
                values.thumbnail.assign(png.constData(), static_cast<std::size_t>(png.size()));
            }
            const QString key = sv_brush_file::key_for(sv_controls::text(le_photo));
            thumbnail_cache[key] = picture.copy();
            thumbnail_cache_key = key;
        }
    }

    values.polygons = sv_brush_file::polygons_json(polygons, photo_width, photo_height);
    return sv_brush_file::to_packet(values);
}
