#include "workflow/sv_output_compose.h"

#include "olv/core/step_timer.h"
#include "olv/image/image_compose.h"
#include "olv/image/image_scale_internal.h"

#include <QtGlobal>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace {

using crossbreed = olv::image_unified<olv::image_crossbreed>;
using freeimage = olv::image_unified<olv::image_freeimage>;

// Largest canvas side and pixel count the composition asks for: wider rows
// than 2^26 pixels overflow the 32-bit row lengths of the image libraries,
// and 2^34 pixels (64 GiB) are beyond any machine this runs on.
constexpr double max_canvas_side = double(1 << 26);
constexpr double max_canvas_pixels = 17179869184.0;

// A double truncated toward zero into an int; NaN gives 0, values beyond
// the int range its ends.
int truncated(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= double(INT_MAX)) {
        return INT_MAX;
    }
    if (value <= double(INT_MIN)) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

// Refuses (std::bad_alloc) an image of width x height that no image could
// hold, before anything is allocated. Sizes below 1 are left to the callee.
void require_allocatable(double width, double height)
{
    if (!(width <= max_canvas_side && height <= max_canvas_side && std::max(width, 1.0) * std::max(height, 1.0) <=
                                                                       max_canvas_pixels)) {
        qWarning("An output of %.0f x %.0f pixels cannot be allocated.", width, height);
        throw std::bad_alloc();
    }
}

// ---- The two output types

template <typename T>
constexpr bool is_crossbreed = std::is_same<T, crossbreed>::value;

int width_of(const crossbreed& image)
{
    return image.width();
}
int width_of(const freeimage& image)
{
    return image.width();
}
int height_of(const crossbreed& image)
{
    return image.height();
}
int height_of(const freeimage& image)
{
    return image.height();
}

// The source (or a crop of it) as a work image of type T: the crossbreed
// shares the pixels (they are detached when first written), the FreeImage
// kind takes a byte copy.
void to_work(const crossbreed& from, crossbreed& work)
{
    if (!from.isNull() && olv::detail::crossbreed_needs_argb32(from)) {
        static_cast<QImage&>(work) = from.convertToFormat(QImage::Format_ARGB32);
        if (work.isNull()) {
            throw std::bad_alloc();
        }
    } else {
        static_cast<QImage&>(work) = static_cast<const QImage&>(from);
    }
    work.exif_tags.clear();
    work.is_jpeg = work.is_tiff = work.is_raw = false;
}

void to_work(const crossbreed& from, freeimage& work)
{
    work = sv_image_from_qimage(from);
}

// Hands the pixels of from to target without copying them (the
// crossbreed's own moves copy); from is left empty.
void adopt(crossbreed& target, crossbreed& from)
{
    static_cast<QImage&>(target).swap(static_cast<QImage&>(from));
    static_cast<QImage&>(from) = QImage();
    target.exif_tags = std::move(from.exif_tags);
    from.exif_tags.clear();
    target.is_jpeg = from.is_jpeg;
    target.is_tiff = from.is_tiff;
    target.is_raw = from.is_raw;
}

void adopt(freeimage& target, freeimage& from)
{
    target = std::move(from);
}

// A copy that shares where the type allows it (crossbreed: copy on write).
void copy_into(const crossbreed& from, crossbreed& target)
{
    static_cast<QImage&>(target) = static_cast<const QImage&>(from);
    target.exif_tags = from.exif_tags;
    target.is_jpeg = from.is_jpeg;
    target.is_tiff = from.is_tiff;
    target.is_raw = from.is_raw;
}

void copy_into(const freeimage& from, freeimage& target)
{
    target = from;
}

template <typename T>
void clear_output(T& output)
{
    T empty;
    adopt(output, empty);
}

// An image of width x height with every pixel fill (an empty image when
// either side is below 1); std::bad_alloc when it cannot be allocated.
template <typename T>
void make_canvas(double width, double height, olv::pixel_argb fill, T& canvas)
{
    if (!(width >= 1.0 && height >= 1.0)) {
        clear_output(canvas);
        return;
    }
    require_allocatable(width, height);
    T made(static_cast<int>(width), static_cast<int>(height), false);
    if (width_of(made) != static_cast<int>(width) || height_of(made) != static_cast<int>(height)) {
        throw std::bad_alloc();
    }
    made.fill(fill);
    adopt(canvas, made);
}

template <typename T>
void scale_to(T& image, int width, int height)
{
    if (width_of(image) == width && height_of(image) == height) {
        return;
    }
    require_allocatable(width, height);
    T scaled = image.scaled_bilinear(width, height);
    adopt(image, scaled);
}

// The kind of the image as the band runners know it.
template <typename T>
struct kind_of;
template <>
struct kind_of<crossbreed>
{
    using type = olv::image_crossbreed;
};
template <>
struct kind_of<freeimage>
{
    using type = olv::image_freeimage;
};

// Copies (blend false) or blends with the image's alpha kept (blend true,
// onto the canvas's uniform colour ground) every image pixel (j, i) to
// canvas pixel (j + dx, i + dy) where that lies inside the canvas, in row
// bands over the image on the rectangle runner.
template <typename T>
void place_on_canvas(const T& image, int dx, int dy, bool blend, std::uint32_t ground, T& canvas)
{
    const olv::detail::pixel_rows in = olv::detail::read_rows(image);
    const olv::detail::pixel_rows out = olv::detail::write_rows(canvas);
    if (in.empty() || out.empty()) {
        return;
    }
    // Columns of the image that land inside the canvas.
    const std::int64_t first = std::max<std::int64_t>(0, -static_cast<std::int64_t>(dx));
    const std::int64_t last = std::min<std::int64_t>(in.width, static_cast<std::int64_t>(out.width) - dx);
    if (first >= last) {
        return;
    }
    olv::detail::row_bands<typename kind_of<T>::type>(in.width, in.height, [&](int begin, int end) {
        for (int i = begin; i < end; ++i) {
            const std::int64_t target_row = static_cast<std::int64_t>(i) + dy;
            if (target_row < 0 || target_row >= out.height) {
                continue;
            }
            const auto* from = reinterpret_cast<const std::uint32_t*>(in.row(i)) + first;
            auto* to = reinterpret_cast<std::uint32_t*>(out.row(static_cast<int>(target_row))) + (first + dx);
            const std::size_t count = static_cast<std::size_t>(last - first);
            if (blend) {
                olv::detail::blend_over_colour_row(from, ground, to, count, true);
            } else {
                std::memcpy(to, from, count * 4);
            }
        }
    });
}

// Fully transparent pixels become 0x00FFFFFF, in row bands (rectangle
// runner).
template <typename T>
void fill_transparent_white(T& image)
{
    const olv::detail::pixel_rows rows = olv::detail::write_rows(image);
    if (rows.empty()) {
        return;
    }
    olv::detail::row_bands<typename kind_of<T>::type>(rows.width, rows.height, [&rows](int begin, int end) {
        for (int i = begin; i < end; ++i) {
            auto* p = reinterpret_cast<std::uint32_t*>(rows.row(i));
            for (int j = 0; j < rows.width; ++j) {
                if ((p[j] >> 24) == 0) {
                    p[j] = 0x00FFFFFFu;
                }
            }
        }
    });
}

} // namespace

template <typename T>
void sv_compose_over_colour(T& image, std::uint32_t colour)
{
    const olv::detail::pixel_rows rows = olv::detail::write_rows(image);
    if (rows.empty()) {
        return;
    }
    olv::detail::pixel_range_bands(image, rows, [&rows, colour](int begin, int end) {
        for (int i = begin; i < end; ++i) {
            auto* p = reinterpret_cast<std::uint32_t*>(rows.row(i));
            olv::detail::blend_over_colour_row(p, colour, p, static_cast<std::size_t>(rows.width), false);
        }
    });
}

namespace {

// Takes the output's pixels for work when the output already is a writable
// 32-bit image of width x height that shares its pixels with nothing (the
// previous preview); otherwise gives work a new image. Its pixels are not
// set.
void reuse_or_make(crossbreed& output, int width, int height, crossbreed& work)
{
    const QImage& held = output;
    if (!held.isNull() && held.width() == width && held.height() == height &&
        held.format() == QImage::Format_ARGB32 && held.isDetached()) {
        adopt(work, output);
        return;
    }
    require_allocatable(width, height);
    crossbreed made(width, height, false);
    if (made.isNull()) {
        throw std::bad_alloc();
    }
    adopt(work, made);
}

void reuse_or_make(freeimage& output, int width, int height, freeimage& work)
{
    if (output && output.width() == width && output.height() == height && output.bytes_per_pixel() == 4) {
        adopt(work, output);
        return;
    }
    require_allocatable(width, height);
    freeimage made(width, height, false);
    if (!made) {
        throw std::bad_alloc();
    }
    adopt(work, made);
}

// "Keep original size" on a colour in one step: the copy of the source and
// its composition over the colour write each output pixel once (the same
// pixels as a copy composed in place). False, with nothing done, for a
// source that is empty or not ARGB32.
template <typename T>
bool compose_copy_over_colour(const crossbreed& source, std::uint32_t colour, T& output, T& work)
{
    if (source.isNull() || olv::detail::crossbreed_needs_argb32(source)) {
        return false;
    }
    reuse_or_make(output, source.width(), source.height(), work);
    const olv::detail::pixel_rows in = olv::detail::read_rows(source);
    const olv::detail::pixel_rows out = olv::detail::write_rows(work);
    olv::detail::pixel_range_bands(work, out, [&in, &out, colour](int begin, int end) {
        for (int i = begin; i < end; ++i) {
            olv::detail::blend_over_colour_row(reinterpret_cast<const std::uint32_t*>(in.row(i)), colour,
                reinterpret_cast<std::uint32_t*>(out.row(i)), static_cast<std::size_t>(out.width), false);
        }
    });
    return true;
}

std::uint32_t canvas_colour(int background_kind)
{
    if (background_kind == 1) {
        return 0xFFFFFFFFu;
    }
    return background_kind == 0 ? 0x00000000u : 0xFF000000u;
}

// The end of a composition: the saving output takes the rotated photo's
// profile; the output carries no tags and cleared flags.
template <typename T>
void finish(T& output, const freeimage& icc_source, bool embed_profile)
{
    output.exif_tags.clear();
    output.is_jpeg = output.is_tiff = output.is_raw = false;
    if constexpr (!is_crossbreed<T>) {
        if (embed_profile && output) {
            output.set_icc_profile(icc_source.get_icc_profile());
        }
    } else {
        (void)icc_source;
        (void)embed_profile;
    }
}

// The photo layer over a background of width x height: the source scaled by
// r * s with its top-left corner at the offset, transparent elsewhere; empty
// when there is no photo. short_of is set, before each picture is made, to
// what a lack of memory there is told as: the photo at its own size (a crop
// or a copy of the source) or the background's layer.
freeimage photo_layer(const sv_output_options& options, const sv_background_inputs& background,
    const crossbreed& source, sv_compose_status& short_of)
{
    const int wb = background.size.width();
    const int hb = background.size.height();
    if (background.photo_width <= 0 || source.isNull()) {
        return freeimage();
    }
    const float r = static_cast<float>(wb) / static_cast<float>(background.photo_width);
    const float s = options.photo_scale;
    const int ox = options.photo_offset.x();
    const int oy = options.photo_offset.y();
    const olv::pixel_argb clear(0x00000000u);
    if (s > 1.0f) {
        const float k = r * s;
        short_of = sv_compose_status::no_memory_for_photo;
        const crossbreed crop = source.cropped(truncated(-ox / k), truncated(-oy / k), truncated(wb / k),
            truncated(hb / k), clear);
        freeimage layer = sv_image_from_qimage(crop);
        short_of = sv_compose_status::no_memory_for_background;
        scale_to(layer, wb, hb);
        return layer;
    }
    const float scaled_width = static_cast<float>(source.width()) * s * r;
    const float scaled_height = r * static_cast<float>(source.height()) * s;
    require_allocatable(scaled_width, scaled_height);
    const long width = lroundf(scaled_width);
    const long height = lroundf(scaled_height);
    const bool same = source.width() == width && source.height() == height;
    short_of = same ? sv_compose_status::no_memory_for_photo : sv_compose_status::no_memory_for_background;
    const crossbreed scaled
        = same ? crossbreed() : source.scaled_bilinear(static_cast<int>(width), static_cast<int>(height));
    const freeimage placed = sv_image_from_qimage(same ? source : scaled);
    short_of = sv_compose_status::no_memory_for_background;
    return placed.cropped(-ox, -oy, wb, hb, clear);
}

} // namespace

// ---------------------------------------------------------------------------
// Reading the options

QRect sv_subject_box(const sv_output_options& options)
{
    if (!options.shrink_rect_as_subject_size) {
        return options.subject_rect;
    }
    const QRectF& r = options.rect_crop;
    return QRect(qRound(r.x()), qRound(r.y()), qRound(r.width()), qRound(r.height()));
}

bool sv_requested_size(const sv_output_options& options, double& x, double& y)
{
    const int ix = options.size_x.toInt(nullptr, 10);
    const int iy = options.size_y.toInt(nullptr, 10);
    if (ix <= 0 || iy <= 0) {
        return false;
    }
    x = options.size_x.toDouble();
    y = options.size_y.toDouble();
    return true;
}

int sv_border_width_unclamped(const sv_output_options& options, QRect box)
{
    const double w = box.width();
    const double h = box.height();
    if (options.size == sv_output_options::size_option::specific) {
        if (options.size_border_pixels) {
            return options.size_border.toInt(nullptr, 10);
        }
        const double p = options.size_border.toDouble();
        double x = 0.0;
        double y = 0.0;
        if (sv_requested_size(options, x, y)) {
            return truncated(w / h > x / y ? x * p / 100.0 : y * p / 100.0);
        }
        return truncated(p * std::max(w, h) / 100.0);
    }
    if (options.size == sv_output_options::size_option::keep_subject) {
        if (options.keep_subject_border_pixels) {
            return options.keep_subject_border.toInt(nullptr, 10);
        }
        return truncated(options.keep_subject_border.toDouble() * std::max(w, h) / 100.0);
    }
    return 0;
}

int sv_border_width(const sv_output_options& options, QRect box)
{
    return std::max(0, sv_border_width_unclamped(options, box));
}

QString sv_background_base_name(const QString& path)
{
    QString base = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = base.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        base.truncate(dot);
    }
    return base;
}

olv::image_unified<olv::image_freeimage> sv_image_from_qimage(const QImage& image)
{
    if (!image.isNull() && image.depth() != 32) {
        return sv_image_from_qimage(image.convertToFormat(QImage::Format_ARGB32));
    }
    freeimage result(image.width(), image.height(), false);
    if (image.width() <= 0 || image.height() <= 0) {
        return result;
    }
    if (!result) {
        throw std::bad_alloc();
    }
    const std::size_t row_bytes = static_cast<std::size_t>(image.width()) * 4;
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(result.data_row(y), image.constScanLine(y), row_bytes);
    }
    return result;
}

// ---------------------------------------------------------------------------
// Centre and border

template <typename T>
void sv_center_image(const T& image, int dx, int dy, int background_kind, T& result)
{
    olv::step_timer timer("center_image", true);
    if (dx == 0 && dy == 0) {
        copy_into(image, result);
        return;
    }
    T canvas;
    make_canvas(width_of(image), height_of(image), canvas_colour(background_kind), canvas);
    place_on_canvas(image, dx, dy, false, 0, canvas);
    adopt(result, canvas);
}

template <typename T>
void sv_add_border(const T& image, int border, int background_kind, bool fill_transparent_with_white, T& result)
{
    if (border <= 0) {
        copy_into(image, result);
        return;
    }
    std::uint32_t ground = canvas_colour(background_kind);
    if (background_kind == 0 && fill_transparent_with_white) {
        ground = 0x00FFFFFFu;
    }
    T canvas;
    make_canvas(width_of(image) + 2.0 * border, height_of(image) + 2.0 * border, ground, canvas);
    place_on_canvas(image, border, border, background_kind != 0, ground, canvas);
    adopt(result, canvas);
}

// ---------------------------------------------------------------------------
// The two compositions

template <typename T>
sv_compose_status sv_compose_over_background(const sv_output_options& options, const sv_background_inputs& background,
    const crossbreed& source, const freeimage& icc_source, T& output, QString& name)
{
    const int wb = background.size.width();
    const int hb = background.size.height();
    if (wb <= 0 || hb <= 0 || background.original == nullptr || !*background.original) {
        clear_output(output);
        return sv_compose_status::no_background;
    }
    // What a lack of memory is told as: every layer is made at the
    // background's size, whatever the size asked, until the last scale.
    sv_compose_status short_of = sv_compose_status::no_memory_for_background;
    try {
        // 1. Name.
        if (options.append_background_name) {
            name += QLatin1Char('_') + sv_background_base_name(options.background_path);
        }
        // 3. Background layer, in the photo's profile, blurred five times.
        freeimage layer = *background.original;
        layer.convert_to_32_bits();
        if (!layer || layer.bytes_per_pixel() != 4) {
            throw std::bad_alloc();
        }
        layer.create_transform(icc_source.icc_profile);
        layer.apply_icc_profile(layer.get_icc_profile_transform());
        for (int pass = 0; pass < 5; ++pass) {
            layer.blur_box(options.background_blur, true, true);
        }
        // 4. and 5. The photo layer over it.
        const freeimage photo = photo_layer(options, background, source, short_of);
        short_of = sv_compose_status::no_memory_for_background;
        olv::image_blend_alpha<olv::policy_alpha_mul>(layer, photo, output);
        // 6.
        if (options.fill_transparent_with_white) {
            fill_transparent_white(output);
        }
        // 7. The largest size of the background's aspect within the request.
        double x = 0.0;
        double y = 0.0;
        if (options.size == sv_output_options::size_option::specific && sv_requested_size(options, x, y)) {
            const double aspect = static_cast<double>(wb) / static_cast<double>(hb);
            if (aspect > x / y) {
                y = x / aspect;
            } else {
                x = y * aspect;
            }
            short_of = sv_compose_status::no_memory;
            scale_to(output, truncated(x), truncated(y));
        }
        finish(output, icc_source, true);
        return sv_compose_status::composed;
    } catch (const std::bad_alloc&) {
        clear_output(output);
        return short_of;
    }
}

template <typename T>
sv_compose_status sv_compose_plain(
    const sv_output_options& options, const crossbreed& source, const freeimage& icc_source, T& output, QString& name)
{
    using option = sv_output_options::size_option;
    // What a lack of memory is told as: the output's picture, but for the
    // subject cut out of the photo at its own size before it is scaled.
    sv_compose_status short_of = sv_compose_status::no_memory;
    try {
        // 1.
        QRect box = sv_subject_box(options);
        const int border = sv_border_width(options, box);
        if (sv_border_width_unclamped(options, box) < 0 ||
            sv_border_width_unclamped(options, options.subject_rect) < 0) {
            qWarning("A negative border width was given; no border is added.");
        }
        // 2. Size option.
        T work;
        const olv::pixel_argb black(0xFF000000u);
        const bool coloured_ground = options.background_kind == 1 || options.background_kind == 2;
        const std::uint32_t ground = options.background_kind == 1 ? 0xFFFFFFFFu : 0xFF000000u;
        bool ground_applied = false;
        if (options.size == option::specific) {
            if (options.shrink_rect_as_subject_size) {
                box.translate(-options.mask_shift);
            }
            short_of = sv_compose_status::no_memory_for_photo;
            to_work(source.cropped(box.x(), box.y(), box.width(), box.height(), black), work);
            short_of = sv_compose_status::no_memory;
            double x = 0.0;
            double y = 0.0;
            if (sv_requested_size(options, x, y)) {
                const double canvas_x = x - 2.0 * border;
                const double canvas_y = y - 2.0 * border;
                double w = 0.0;
                double h = 0.0;
                if (box.width() >= 1 && box.height() >= 1 && canvas_x >= 1.0 && canvas_y >= 1.0) {
                    const double aspect = static_cast<double>(box.width()) / static_cast<double>(box.height());
                    if (aspect > canvas_x / canvas_y) {
                        w = canvas_x;
                        h = canvas_x / aspect;
                    } else {
                        w = canvas_y * aspect;
                        h = canvas_y;
                    }
                    w = std::trunc(w);
                    h = std::trunc(h);
                }
                if (w < 1.0 || h < 1.0) {
                    adopt(output, work);
                    finish(output, icc_source, false);
                    return sv_compose_status::stopped_early;
                }
                require_allocatable(w, h);
                scale_to(work, static_cast<int>(w), static_cast<int>(h));
                if (options.fill) {
                    T canvas;
                    make_canvas(std::trunc(canvas_x), std::trunc(canvas_y), canvas_colour(options.background_kind),
                        canvas);
                    const int cw = width_of(canvas);
                    const int ch = height_of(canvas);
                    const int iw = static_cast<int>(w);
                    const int ih = static_cast<int>(h);
                    const bool wider = static_cast<double>(iw) / ih > static_cast<double>(cw) / ch;
                    const int dx = wider ? 0 : cw / 2 - iw / 2;
                    const int dy = wider ? ch / 2 - ih / 2 : 0;
                    place_on_canvas(work, dx, dy, false, 0, canvas);
                    adopt(work, canvas);
                }
            }
        } else if (options.size == option::keep_subject) {
            to_work(source.cropped(box.x(), box.y(), box.width(), box.height(), black), work);
        } else if (options.size == option::only_center) {
            to_work(source, work);
            const int dx = width_of(work) / 2 - (box.left() + box.right()) / 2;
            const int dy = height_of(work) / 2 - (box.top() + box.bottom()) / 2;
            T centred;
            sv_center_image(work, dx, dy, options.background_kind, centred);
            adopt(work, centred);
        } else if (coloured_ground && compose_copy_over_colour(source, ground, output, work)) {
            ground_applied = true;
        } else {
            to_work(source, work);
        }
        // 3. Ground.
        if (options.background_kind == 0) {
            if (options.fill_transparent_with_white) {
                fill_transparent_white(work);
            }
            if (options.append_background_name) {
                name += QStringLiteral("_transparent_background");
            }
        } else if (coloured_ground) {
            if (options.append_background_name) {
                name += options.background_kind == 1 ? QStringLiteral("_white_background")
                                                     : QStringLiteral("_black_background");
            }
            if (!ground_applied) {
                sv_compose_over_colour(work, ground);
            }
        }
        // 4. Border, measured on the automatic subject box. Without one the
        // work is the output as it is (no copy of it is made).
        const int frame = sv_border_width(options, options.subject_rect);
        if ((options.size == option::specific || options.size == option::keep_subject) && frame > 0) {
            T framed;
            sv_add_border(work, frame, options.background_kind, options.fill_transparent_with_white, framed);
            adopt(work, framed);
        }
        adopt(output, work);
        finish(output, icc_source, true);
        return sv_compose_status::composed;
    } catch (const std::bad_alloc&) {
        clear_output(output);
        return short_of;
    }
}

QSizeF sv_asked_output_size(const sv_output_options& options, QSize photo, QSize background)
{
    using option = sv_output_options::size_option;
    double x = 0.0;
    double y = 0.0;
    if (options.size == option::specific && sv_requested_size(options, x, y)) {
        return QSizeF(x, y);
    }
    if (options.background_kind == 3) {
        return QSizeF(background);
    }
    if (options.size == option::specific || options.size == option::keep_subject) {
        const QRect box = sv_subject_box(options);
        const double border = 2.0 * sv_border_width(options, options.subject_rect);
        return QSizeF(box.width() + border, box.height() + border);
    }
    return QSizeF(photo);
}

// ---------------------------------------------------------------------------
// The two builds

template sv_compose_status sv_compose_over_background<crossbreed>(const sv_output_options&,
    const sv_background_inputs&, const crossbreed&, const freeimage&, crossbreed&, QString&);
template sv_compose_status sv_compose_over_background<freeimage>(const sv_output_options&,
    const sv_background_inputs&, const crossbreed&, const freeimage&, freeimage&, QString&);
template sv_compose_status sv_compose_plain<crossbreed>(
    const sv_output_options&, const crossbreed&, const freeimage&, crossbreed&, QString&);
template sv_compose_status sv_compose_plain<freeimage>(
    const sv_output_options&, const crossbreed&, const freeimage&, freeimage&, QString&);
template void sv_center_image<crossbreed>(const crossbreed&, int, int, int, crossbreed&);
template void sv_center_image<freeimage>(const freeimage&, int, int, int, freeimage&);
template void sv_compose_over_colour<crossbreed>(crossbreed&, std::uint32_t);
template void sv_compose_over_colour<freeimage>(freeimage&, std::uint32_t);
template void sv_add_border<crossbreed>(const crossbreed&, int, int, bool, crossbreed&);
template void sv_add_border<freeimage>(const freeimage&, int, int, bool, freeimage&);
