// The two image steps of a shadow-generation task: the canvas sent to the
// generator (the whole photo, or a region around the object with extra space
// below it) and the post-processing of the returned shadow into an 8-bit
// shadow mask of the photo's size in which 0 means no shadow.
#include "ml/task_worker_shadow.h"

#include "ml/task_worker.h"
#include "ml/typed_parameter.h"

#include "olv/image/image_freeimage.h"

#include <QVariant>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// FreeImage's paste copies the pixels as they are with any alpha above 255.
constexpr int paste_plain_copy = 9001;

// Both bounds are exact in double, so the comparison is precise. A NaN fails both comparisons and
// an infinity one of them, which lets shadow_canvas cast to an integer after this check.
bool fits_int(double value)
{
    return value >= double(INT_MIN) && value <= double(INT_MAX);
}

// n x p in single precision, truncated; a product that no unsigned 64-bit
// value holds is taken as the nearest one.
std::uint64_t threshold_of(std::uint64_t n, float p)
{
    // float(n) is exact only up to 2^24. Above that it may round up, so even with p = 1 the
    // threshold can exceed the true count.
    const float product = float(n) * p;
    // Written as a negated comparison so that NaN also gives 0, along with zero and negative
    // products.
    if (!(product > 0.0f)) {
        return 0;
    }
    // 2^64 itself does not fit, hence >=. Casting an out-of-range float to an integer is
    // undefined, so the limit is applied before the cast.
    if (product >= 18446744073709551616.0f) {
        return UINT64_MAX;
    }
    return static_cast<std::uint64_t>(product);
}

// Clamps before the cast, so the result is a valid byte: 127.5 gives 128, -3 gives 0 and 300 gives
// 255.
unsigned char rounded_half_up(float value)
{
    return static_cast<unsigned char>(std::clamp(std::floor(value + 0.5f), 0.0f, 255.0f));
}

// The reserved byte serves as alpha in a 32-bit bitmap, so 255 makes the HD board opaque.
RGBQUAD opaque_white()
{
    RGBQUAD white;
    white.rgbRed = 255;
    white.rgbGreen = 255;
    white.rgbBlue = 255;
    white.rgbReserved = 255;
    return white;
}

// Returns a new bitmap. The caller still owns the one passed in and has to unload both.
FIBITMAP* on_white(FIBITMAP* image)
{
    RGBQUAD white = opaque_white();
    return FreeImage_Composite(image, FALSE, &white, nullptr);
}

// The image scaled to n x n (bilinear, aspect ratio not kept); null when n
// is no size or the scaling fails.
FIBITMAP* scaled_square(FIBITMAP* image, int n)
{
    if (image == nullptr || n <= 0) {
        return nullptr;
    }
    return FreeImage_Rescale(image, n, n, FILTER_BILINEAR);
}

// The fallback applies whenever typed_parameter gives an invalid QVariant. The int and bool forms
// below work the same way.
double double_parameter(const QVariantMap& parameters, const char* key, double fallback)
{
    const QVariant value = typed_parameter(parameters, QLatin1String(key), QVariant::Double);
    return value.isValid() ? value.toDouble() : fallback;
}

int int_parameter(const QVariantMap& parameters, const char* key, int fallback)
{
    const QVariant value = typed_parameter(parameters, QLatin1String(key), QVariant::Int);
    return value.isValid() ? value.toInt() : fallback;
}

bool bool_parameter(const QVariantMap& parameters, const char* key, bool fallback)
{
    const QVariant value = typed_parameter(parameters, QLatin1String(key), QVariant::Bool);
    return value.isValid() ? value.toBool() : fallback;
}

// A null image counts as 0 x 0, so the size checks of the callers also cover a missing photo.
QSize size_of(FIBITMAP* image)
{
    return image != nullptr ? QSize(int(FreeImage_GetWidth(image)), int(FreeImage_GetHeight(image))) : QSize(0, 0);
}

} // namespace

// Side margins are a fraction of the box's width, top and bottom margins a fraction of its height.
// A 200 x 100 box with lr 0.25, t 0.25 and b 0.5 gets margins of 50, 25 and 50: the canvas is 300
// x 175 and the box sits at (50, 25) in it.
std::optional<generative_canvas_details> shadow_canvas(const QRect& bounds, double lr, double t, double b)
{
    // QRect's right and bottom are inclusive, hence the + 1. The 64-bit arithmetic keeps extreme
    // corners from overflowing int.
    const std::int64_t w = std::int64_t(bounds.right()) - bounds.left() + 1;
    const std::int64_t h = std::int64_t(bounds.bottom()) - bounds.top() + 1;
    if (w <= 0 || h <= 0) {
        return std::nullopt;
    }
    const double m = std::trunc(lr * double(w));
    const double mt = std::trunc(t * double(h));
    const double mb = std::trunc(b * double(h));
    // Has to come before the casts below, which are undefined for a double the integer type cannot
    // hold.
    if (!fits_int(m) || !fits_int(mt) || !fits_int(mb)) {
        return std::nullopt;
    }
    // Twice a margin that fits int may not fit int itself, so the sums are made in 64 bits and
    // checked before narrowing.
    const std::int64_t cw = w + 2 * std::int64_t(m);
    const std::int64_t ch = h + std::int64_t(mt) + std::int64_t(mb);
    // Negative fractions shrink the canvas and can leave it without area.
    if (cw <= 0 || ch <= 0 || cw > INT_MAX || ch > INT_MAX) {
        return std::nullopt;
    }
    generative_canvas_details canvas;
    canvas.width = int(cw);
    canvas.height = int(ch);
    canvas.x = int(m);
    canvas.y = int(mt);
    return canvas;
}

// Looks at the d levels at the background's end of the histogram and walks inward from that end
// until the share p of their pixels is covered. The level reached, moved further inward by
// safety_margin, becomes the cut; the curve flattens everything on the background's side of it and
// stretches the rest over the full range.
shadow_levels shadow_level_stretch(const std::array<std::uint64_t, 256>& hist, bool inverted, float p,
                                   int target_diff, int safety_margin)
{
    shadow_levels out;
    // Only the upper end is limited. A target_diff of 0 or less examines no bins, and level then
    // keeps its initial value.
    const int d = std::min(target_diff, 256);
    if (inverted) {
        // The background gathers at the bright end.
        const std::int64_t lo = 256 - std::int64_t(d);
        std::int64_t level = 255;
        if (d >= 1) {
            for (std::int64_t k = lo; k <= 255; ++k) {
                out.examined += hist[size_t(k)];
            }
            out.threshold = threshold_of(out.examined, p);
            // One below the examined range means the threshold was not reached, as with p above 1.
            // The cut below then uses lo instead.
            level = lo - 1;
            std::uint64_t sum = 0;
            for (std::int64_t k = 255; k >= lo; --k) {
                sum += hist[size_t(k)];
                // A threshold of 0, as from an empty histogram, is met by the first bin, so level
                // becomes 255.
                if (sum >= out.threshold) {
                    level = k;
                    break;
                }
            }
        }
        // At least 1, because the curve divides by it. Example: d = 10, p = 0.75, margin 2, with
        // 600 pixels at 255 and 400 at 252. The threshold is 750, level is 252 and white is 250,
        // so 125 maps to 128 and 250 or more to 255.
        const std::int64_t white = std::max<std::int64_t>(1, std::max(level, lo) - safety_margin);
        out.level = int(level);
        out.cut = int(std::min<std::int64_t>(white, INT_MAX));
        for (int i = 0; i < 256; ++i) {
            out.curve[size_t(i)] = rounded_half_up(std::min(1.0f, float(i) / float(white)) * 255.0f);
        }
        return out;
    }
    // The background gathers at the dark end.
    std::int64_t level = 0;
    if (d >= 1) {
        for (int k = 0; k < d; ++k) {
            out.examined += hist[size_t(k)];
        }
        out.threshold = threshold_of(out.examined, p);
        // Stays at d, one past the examined bins, when the sum never reaches the threshold.
        level = d;
        std::uint64_t sum = 0;
        for (int k = 0; k < d; ++k) {
            sum += hist[size_t(k)];
            if (sum >= out.threshold) {
                level = k;
                break;
            }
        }
    }
    // At most 254, so that the divisor 255 - black is at least 1. With 600 pixels at 0, 400 at 3,
    // d = 10, p = 0.75 and margin 2, level is 3 and black is 5: values up to 5 become 0 and 130
    // becomes 128.
    const std::int64_t black = std::min<std::int64_t>(std::min<std::int64_t>(level, d) + safety_margin, 254);
    out.level = int(level);
    out.cut = int(std::max<std::int64_t>(black, INT_MIN));
    for (int i = 0; i < 256; ++i) {
        const float above = float(std::max<std::int64_t>(0, i - black));
        out.curve[size_t(i)] = rounded_half_up(above / float(255 - black) * 255.0f);
    }
    return out;
}

// Reverses shadow_canvas: finds where the canvas lies on the photo and keeps the overlap. For a
// box at (20, 100), a 300 x 175 canvas with the box at (50, 25) and a 400 x 220 photo, the canvas
// starts at (-30, 75). The source runs from (30, 0) to (299, 144) and goes to (0, 75).
shadow_placement place_shadow_canvas(const QRect& bounds, const generative_canvas_details& canvas,
                                     const QSize& photo)
{
    const std::int64_t dx = std::int64_t(bounds.left()) - canvas.x;
    const std::int64_t dy = std::int64_t(bounds.top()) - canvas.y;
    const std::int64_t x0 = std::max<std::int64_t>(0, dx);
    const std::int64_t y0 = std::max<std::int64_t>(0, dy);
    // Columns and rows of the canvas that hang over the photo's left and top edges are skipped in
    // the source.
    const std::int64_t sx0 = std::max<std::int64_t>(0, -dx);
    const std::int64_t sy0 = std::max<std::int64_t>(0, -dy);
    // Exclusive ends in canvas coordinates: the canvas's own edge or the photo's far edge,
    // whichever comes first.
    const std::int64_t end_x = std::min<std::int64_t>(canvas.width, photo.width() - x0 + sx0);
    const std::int64_t end_y = std::min<std::int64_t>(canvas.height, photo.height() - y0 + sy0);
    // Without any overlap the source stays empty, which process_shadow tests before copying.
    if (end_x <= sx0 || end_y <= sy0) {
        return {};
    }
    shadow_placement out;
    out.destination = QPoint(int(x0), int(y0));
    out.source = QRect(QPoint(int(sx0), int(sy0)), QPoint(int(end_x - 1), int(end_y - 1)));
    return out;
}

void TaskWorker::prepare_shadow_gen(const ml_service_input_def& def)
{
    // Unlike the other parameters this one has no fallback: without it the task ends.
    const QVariant hd = typed_parameter(info->network_parameters, QStringLiteral("supports_hd_mode"), QVariant::Bool);
    if (!hd.isValid()) {
        mark_error(QStringLiteral("prepare_shadow_gen: Network is missing parameter supports_hd_mode"));
        return;
    }
    // Kept in the record because process_shadow has to undo the same geometry when the shadow
    // comes back.
    info->shadow_hd_mode = hd.toBool();
    const int n = def.image_size.width();
    FIBITMAP* input = info->input_image;

    FIBITMAP* image = nullptr;
    // The whole photo is squeezed into the n x n square; process_shadow later stretches the shadow
    // back to the photo's proportions.
    if (!info->shadow_hd_mode) {
        // The photo's copy, its square and that on white fail only for want
        // of memory.
        FIBITMAP* clone = input != nullptr ? FreeImage_Clone(input) : nullptr;
        if (clone == nullptr) {
            // The second argument marks the failure as memory. A missing photo is not one, so it
            // is true only when there was something to clone.
            mark_error(QStringLiteral("prepare_shadow_gen sd: Failed to clone original_image."), input != nullptr);
            return;
        }
        FIBITMAP* scaled = scaled_square(clone, n);
        FreeImage_Unload(clone);
        if (scaled == nullptr) {
            mark_error(QStringLiteral("prepare_shadow_gen sd: Failed to scale to ml_edge_length."), n > 0);
            return;
        }
        image = on_white(scaled);
        FreeImage_Unload(scaled);
        if (image == nullptr) {
            mark_error(QStringLiteral("prepare_shadow_gen sd: Failed to add white background."), true);
            return;
        }
    } else {
        const QVariantMap& parameters = info->network_parameters;
        const QRect bounds = info->precise_box;
        const std::optional<generative_canvas_details> canvas = shadow_canvas(
            bounds,
            double_parameter(parameters, "extra_space_left_right", shadow_parameters::default_extra_space_left_right),
            double_parameter(parameters, "extra_space_top", shadow_parameters::default_extra_space_top),
            double_parameter(parameters, "extra_space_bottom", shadow_parameters::default_extra_space_bottom));
        // FreeImage is never asked for a canvas without area, nor for a
        // region outside the photo (its copy would swap reversed corners).
        if (!canvas) {
            mark_error(QStringLiteral("prepare_shadow_gen hd: !FreeImage_AllocateEx"));
            return;
        }
        // process_shadow needs this size and offset to scale the returned shadow and place it on
        // the photo.
        info->canvas = *canvas;
        const QSize photo = size_of(input);
        // A missing photo has size 0 x 0 and always fails here, so FreeImage_Copy below never gets
        // a null input.
        if (bounds.left() < 0 || bounds.top() < 0 || bounds.right() >= photo.width()
            || bounds.bottom() >= photo.height()) {
            mark_error(QStringLiteral("prepare_shadow_gen hd: !FreeImage_Copy"));
            return;
        }
        RGBQUAD white = opaque_white();
        // From here on the canvas has an area and the region lies inside the
        // photo: what fails, fails for want of memory.
        FIBITMAP* board = FreeImage_AllocateEx(canvas->width, canvas->height, 32, &white, 0, nullptr, 0, 0, 0);
        if (board == nullptr) {
            mark_error(QStringLiteral("prepare_shadow_gen hd: !FreeImage_AllocateEx"), true);
            return;
        }
        // FreeImage's right and bottom are exclusive.
        FIBITMAP* region =
            FreeImage_Copy(input, bounds.left(), bounds.top(), bounds.right() + 1, bounds.bottom() + 1);
        if (region == nullptr) {
            FreeImage_Unload(board);
            mark_error(QStringLiteral("prepare_shadow_gen hd: !FreeImage_Copy"), true);
            return;
        }
        FIBITMAP* composited = on_white(region);
        FreeImage_Unload(region);
        if (composited == nullptr) {
            FreeImage_Unload(board);
            mark_error(QStringLiteral("prepare_shadow_gen hd: !FreeImage_Composite"), true);
            return;
        }
        // Cleared so that the message below cannot carry text left by an earlier FreeImage call.
        olv::last_freeimage_error.clear();
        if (!FreeImage_Paste(board, composited, canvas->x, canvas->y, paste_plain_copy)) {
            FreeImage_Unload(composited);
            FreeImage_Unload(board);
            mark_error(QStringLiteral("prepare_shadow_gen hd: !FreeImage_Paste ") + olv::last_freeimage_error);
            return;
        }
        FreeImage_Unload(composited);
        image = scaled_square(board, n);
        FreeImage_Unload(board);
        if (image == nullptr) {
            mark_error(QStringLiteral("prepare_shadow_gen hd: Failed to scale to ml_edge_length."), n > 0);
            return;
        }
    }

    // encode_request_jpeg takes a 24-bit image, while the HD board was allocated with 32 bits. A
    // failed conversion leaves image null, which the encoder answers with false.
    if (FreeImage_GetBPP(image) != 24) {
        FIBITMAP* rgb = FreeImage_ConvertTo24Bits(image);
        FreeImage_Unload(image);
        image = rgb;
    }
    QByteArray jpeg;
    // The canvas's RGB form fails only for want of memory.
    bool no_memory = image == nullptr;
    bool jpeg_memory = false;
    const bool encoded = encode_request_jpeg(image, &jpeg, &jpeg_memory);
    no_memory = no_memory || jpeg_memory;
    if (image != nullptr) {
        FreeImage_Unload(image);
    }
    if (!encoded) {
        mark_error(QStringLiteral("Failed to save shadow gen canvas of %1 to QByteArray based buffer: %2.")
                       .arg(info->input_path, olv::last_freeimage_error),
            no_memory);
        return;
    }
    emit submit_data_to_service(info, info->order_context, jpeg);
    // The next step is not started here, since it needs the service's answer; data_from_ml_service
    // runs it when that arrives.
    do_step_done(task_step::prepare_shadow_gen, false);
}

// Stretches the levels while the mask still has the network's polarity, inverts it if needed so
// that 0 means no shadow, and scales it back to the area that was sent. In HD mode the part of the
// canvas that lies on the photo is then pasted onto an empty mask.
void TaskWorker::process_shadow()
{
    const QVariantMap& parameters = info->network_parameters;
    const bool inverted = bool_parameter(parameters, "generated_shadow_mask_is_inverted", false);
    const float p = float(double_parameter(parameters, "generated_shadow_mask_cutoff_percent",
                                           double(shadow_parameters::default_cutoff_percent)));
    const int target_diff =
        int_parameter(parameters, "generated_shadow_mask_target_diff", shadow_parameters::default_target_diff);
    const int safety_margin = int_parameter(parameters, "generated_shadow_mask_histogram_safety_margin",
                                            shadow_parameters::default_histogram_safety_margin);

    // Levels. Without a shadow the histogram stays empty and the scaling
    // below reports the failure.
    std::array<std::uint64_t, 256> hist{};
    DWORD counts[256] = {};
    // The counts are widened to 64 bits so that summing bins cannot overflow.
    if (info->result_image != nullptr && FreeImage_GetHistogram(info->result_image, counts, FICC_BLACK)) {
        std::copy(std::begin(counts), std::end(counts), hist.begin());
    }
    shadow_levels levels = shadow_level_stretch(hist, inverted, p, target_diff, safety_margin);
    if (info->result_image != nullptr) {
        FreeImage_AdjustCurve(info->result_image, levels.curve.data(), FICC_BLACK);
    }
    // The stretch has pushed an inverted mask's background to 255, and inverting turns that into
    // 0. With inversion on, a missing shadow is reported here, before the scaling is reached.
    if (inverted && (info->result_image == nullptr || !FreeImage_Invert(info->result_image))) {
        if (info->result_image != nullptr) {
            FreeImage_Unload(info->result_image);
            info->result_image = nullptr;
        }
        mark_error(QStringLiteral("process_shadow !FreeImage_Invert"));
        return;
    }

    // Size and place.
    const QSize photo = size_of(info->input_image);
    const bool whole_photo = !info->shadow_hd_mode;
    // The network's square goes back to the size it was squeezed from: the photo, or in HD mode
    // the canvas.
    const QSize target = whole_photo ? photo : QSize(info->canvas.width, info->canvas.height);
    FIBITMAP* scaled = nullptr;
    // A shadow scaled to a size fails only for want of memory.
    const bool scalable = info->result_image != nullptr && target.width() > 0 && target.height() > 0;
    if (scalable) {
        scaled = FreeImage_Rescale(info->result_image, target.width(), target.height(), FILTER_BILINEAR);
    }
    // The network-sized mask is released whether or not scaling worked, and the pointer is cleared
    // so that the record holds no freed bitmap when the task fails.
    if (info->result_image != nullptr) {
        FreeImage_Unload(info->result_image);
        info->result_image = nullptr;
    }
    if (scaled == nullptr) {
        mark_error(QStringLiteral("process_shadow !FreeImage_Rescale"), scalable);
        return;
    }
    if (whole_photo) {
        info->result_image = scaled;
        do_step_done(task_step::process_shadow, true);
        return;
    }

    FIBITMAP* shadow = nullptr;
    if (photo.width() > 0 && photo.height() > 0) {
        // Photo pixels that the canvas does not cover keep this 0, meaning no shadow.
        RGBQUAD black = {0, 0, 0, 0};
        shadow = FreeImage_AllocateEx(photo.width(), photo.height(), 8, &black, 0, nullptr, 0, 0, 0);
    }
    if (shadow == nullptr) {
        FreeImage_Unload(scaled);
        mark_error(QStringLiteral("process_shadow !FreeImage_AllocateEx shadow_alpha"),
            photo.width() > 0 && photo.height() > 0);
        return;
    }
    const shadow_placement place = place_shadow_canvas(info->precise_box, info->canvas, photo);
    FIBITMAP* part = nullptr;
    if (!place.source.isEmpty()) {
        const QRect& s = place.source;
        // The source's corners are inclusive, while FreeImage_Copy takes exclusive right and
        // bottom values.
        part = FreeImage_Copy(scaled, s.left(), s.top(), s.right() + 1, s.bottom() + 1);
    }
    // A canvas that misses the photo leaves part null and also ends the task, but not as a memory
    // failure.
    if (part == nullptr
        || !FreeImage_Paste(shadow, part, place.destination.x(), place.destination.y(), paste_plain_copy)) {
        // The copy of a part inside the canvas fails only for want of
        // memory.
        const bool no_memory = part == nullptr && !place.source.isEmpty();
        if (part != nullptr) {
            FreeImage_Unload(part);
        }
        FreeImage_Unload(shadow);
        FreeImage_Unload(scaled);
        mark_error(QStringLiteral("process_shadow !FreeImage_Paste onto black"), no_memory);
        return;
    }
    FreeImage_Unload(part);
    FreeImage_Unload(scaled);
    // The record takes over the photo-sized mask; the scaled canvas and the copied part are
    // already released.
    info->result_image = shadow;
    do_step_done(task_step::process_shadow, true);
}
