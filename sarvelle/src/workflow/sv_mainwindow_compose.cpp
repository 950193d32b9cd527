// The output composition's members: they read the Save cell, the settings
// and the photo's placement once and hand them to the templates of
// sv_output_compose.

#include "window/sv_mainwindow.h"
#include "workflow/sv_controls.h"
#include "workflow/sv_output_compose.h"

#include <new>

namespace {

using crossbreed = olv::image_unified<olv::image_crossbreed>;
using freeimage = olv::image_unified<olv::image_freeimage>;

} // namespace

// Builds a new snapshot on every call and caches nothing, so a change in the controls, settings or
// placement reaches the next caller. A missing widget or scene item gives a fallback value or
// leaves the struct's default.
sv_output_options MainWindow::output_options() const
{
    using sv_controls::is_on;
    sv_output_options options;
    // Tested in this order, the first button that is on decides. With none of the three on,
    // options.size keeps the default that sv_output_options gives it.
    if (is_on(rb_output_size)) {
        options.size = sv_output_options::size_option::specific;
    } else if (is_on(rb_output_keep_motive)) {
        options.size = sv_output_options::size_option::keep_subject;
    } else if (is_on(rb_output_only_center)) {
        options.size = sv_output_options::size_option::only_center;
    }
    options.size_x = sv_controls::text(le_output_size_x);
    options.size_y = sv_controls::text(le_output_size_y);
    options.size_border = sv_controls::text(le_output_size_border);
    options.size_border_pixels = is_on(rb_output_size_px);
    options.keep_subject_border = sv_controls::text(le_output_keep_motive_border);
    options.keep_subject_border_pixels = is_on(rb_output_keep_motive_px);
    options.shrink_rect_as_subject_size = is_on(cb_output_shrink_rect_as_subject_size);
    // Only index 1 means fill; a missing combo box, no selection (-1) or another index gives
    // false.
    options.fill = combo_output_scaling != nullptr && combo_output_scaling->currentIndex() == 1;
    options.background_kind = graphics_view != nullptr ? graphics_view->background_type : 0;
    options.background_blur = sv_controls::fader_value(fader_background_blur);
    options.background_path = sv_controls::text(le_background);
    // The defaults differ while nothing is stored: the background name is appended, but
    // transparent areas are not filled with white.
    options.append_background_name = settings.value(QStringLiteral("settings_append_background_name"), true).toBool();
    options.fill_transparent_with_white = settings.value(QStringLiteral("fill_transparent_with_white"), false).toBool();
    if (scene_image_main != nullptr) {
        options.photo_scale = scene_image_main->photo_scale;
        options.photo_offset = scene_image_main->photo_offset;
    }
    options.mask_shift = mask_shift;
    // This is the rectangle the window has stored. The two save members replace it in their own
    // copy with the result of subject_box().
    options.subject_rect = subject_rect;
    options.rect_crop = rect_crop;
    return options;
}

// The output's subject crop and border come from this photo's subject box,
// found now.
template <typename Image>
sv_compose_status MainWindow::save_with_background(Image& output, QString& name, const crossbreed& source)
{
    // The struct points at the window's original background instead of copying it, so that picture
    // must stay in place until the composition returns. The photo width comes from the unturned
    // image_input, although the turned photo is what gets composed.
    sv_background_inputs background;
    background.original = &image_background_original;
    background.size = QSize(image_background.width(), image_background.height());
    background.photo_width = image_input.width();
    sv_output_options options = output_options();
    options.subject_rect = subject_box();
    return sv_compose_over_background(options, background, source, image_input_rotated, output, name);
}

template <typename Image>
sv_compose_status MainWindow::save_without_background(Image& output, QString& name, const crossbreed& source)
{
    sv_output_options options = output_options();
    options.subject_rect = subject_box();
    return sv_compose_plain(options, source, image_input_rotated, output, name);
}

template <typename Image>
Image MainWindow::center_image(Image& image, int dx, int dy) const
{
    Image result;
    try {
        sv_center_image(image, dx, dy, output_options().background_kind, result);
    } catch (const std::bad_alloc&) {
        // Memory may run out with result partly filled; a new empty image keeps a half-made one
        // from the caller, who must check for empty.
        result = Image();
    }
    return result;
}

// The width is worked out from the subject box found now, not from the stored subject_rect. If
// memory runs out while the border is made, the returned image is empty.
template <typename Image>
Image MainWindow::add_border(Image& image)
{
    const sv_output_options options = output_options();
    Image result;
    try {
        sv_add_border(image, sv_border_width(options, subject_box()), options.background_kind,
            options.fill_transparent_with_white, result);
    } catch (const std::bad_alloc&) {
        result = Image();
    }
    return result;
}

// The parameter hides the member function subject_box(), so the width follows the caller's
// rectangle, while add_border uses the photo's own.
int MainWindow::calc_border_width(QRect subject_box)
{
    return sv_border_width(output_options(), subject_box);
}

// An empty result can mean that memory ran out, as only std::bad_alloc is caught here.
olv::image_unified<olv::image_freeimage> MainWindow::image_from_qimage(const QImage& image)
{
    try {
        return sv_image_from_qimage(image);
    } catch (const std::bad_alloc&) {
        return freeimage();
    }
}

// The template bodies live in this source file, so other units can link only to the types
// instantiated here. Another output image type needs its own lines; the source stays a crossbreed
// in each save.
template sv_compose_status MainWindow::save_with_background<crossbreed>(crossbreed&, QString&, const crossbreed&);
template sv_compose_status MainWindow::save_with_background<freeimage>(freeimage&, QString&, const crossbreed&);
template sv_compose_status MainWindow::save_without_background<crossbreed>(crossbreed&, QString&, const crossbreed&);
template sv_compose_status MainWindow::save_without_background<freeimage>(freeimage&, QString&, const crossbreed&);
template crossbreed MainWindow::center_image<crossbreed>(crossbreed&, int, int) const;
template freeimage MainWindow::center_image<freeimage>(freeimage&, int, int) const;
template crossbreed MainWindow::add_border<crossbreed>(crossbreed&);
template freeimage MainWindow::add_border<freeimage>(freeimage&);
