/*
 * Crops 32-bit images and blends one over another. A crop copies the part of each row that
 * overlaps the source and fills the rest with a given colour. A blend brings the foreground to the
 * background's size, readies the output, then hands bands of rows to a row kernel. The kernel is
 * the AVX2 or the SSE2 one, chosen once per process, and the SSE2 one works on four pixels at a
 * time with a scalar tail.
 */
#include "olv/image/image_compose.h"

#include "olv/core/simd_availability.h"
#include "olv/image/image_compose_kernels.h"

#include "olv/core/exception.h"
#include "olv/core/out_of_memory.h"
#include "olv/image/image_scale_internal.h"

#include <QImage>

#include <algorithm>
#include <cstring>
#include <emmintrin.h>
#include <new>
#include <type_traits>

namespace olv {

// ---------------------------------------------------------------------------
// Row kernels

namespace compose_kernels {

namespace {

// floor(x / 255) for every 16-bit lane x from 0 to 65279.
inline __m128i div255_epu16(__m128i x)
{
    // Computes (x + 1 + (x >> 8)) >> 8. For x = 65025 that is (65025 + 1 + 254) >> 8 = 255. At
    // 65280 the sum would reach 65536 and wrap to 0, hence the upper limit.
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_set1_epi16(1)), _mm_srli_epi16(x, 8)), 8);
}

// Two pixels in 16-bit lanes: every channel of f over b (see
// image_compose_kernels.h); alpha_lanes holds 255 in the alpha lanes.
inline __m128i blend_two(__m128i f16, __m128i b16, __m128i alpha_lanes, __m128i bias)
{
    // Copies each pixel's alpha, its lane 3, into all four of its lanes, so that one
    // multiplication weights every channel.
    const __m128i fa = _mm_shufflehi_epi16(_mm_shufflelo_epi16(f16, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
    const __m128i inverse = _mm_sub_epi16(_mm_set1_epi16(255), fa);
    // Colour lanes get f * fa + b * (255 - fa): 200 over 100 with alpha 128 gives 25600 + 12700 =
    // 38300, and 150 after the division. In the alpha lane the OR turns f into 255, so the sum is
    // 255 * fa + ba * (255 - fa). No lane passes 65025 + 254 = 65279, the largest value
    // div255_epu16 takes; a bigger bias would overflow it.
    const __m128i sum = _mm_add_epi16(
        _mm_add_epi16(_mm_mullo_epi16(_mm_or_si128(f16, alpha_lanes), fa), _mm_mullo_epi16(b16, inverse)), bias);
    return div255_epu16(sum);
}

// Row selects the background at compile time: pixels from b, or the one colour, in which case b is
// never read and may be null.
template <bool Row>
void blend_pixels(const std::uint32_t* f, const std::uint32_t* b, std::uint32_t colour, std::uint32_t* out,
    std::size_t n, bool keep_alpha)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i alpha_lanes = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
    // The 254 rounds the alpha quotient up, while colours are rounded down. Alpha 128 over 128
    // sums to 48896, which alone gives 191; with the bias, 49150 gives 192.
    const __m128i bias = keep_alpha ? zero : _mm_set_epi16(254, 0, 0, 0, 254, 0, 0, 0);
    // With the alpha kept the background's alpha lane must be 0.
    const std::uint32_t lanes_colour = keep_alpha ? (colour & 0x00FFFFFFu) : colour;
    const __m128i colour16 = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(lanes_colour)), zero);
    std::size_t i = 0;
    // Each group of four is loaded before its result is stored, so out may be the same row as f or
    // b.
    for (; i + 4 <= n; i += 4) {
        const __m128i f8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + i));
        __m128i b_low = colour16;
        __m128i b_high = colour16;
        if constexpr (Row) {
            const __m128i b8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
            b_low = _mm_unpacklo_epi8(b8, zero);
            b_high = _mm_unpackhi_epi8(b8, zero);
        }
        const __m128i low = blend_two(_mm_unpacklo_epi8(f8, zero), b_low, alpha_lanes, bias);
        const __m128i high = blend_two(_mm_unpackhi_epi8(f8, zero), b_high, alpha_lanes, bias);
        // Every lane is at most 255 after the division, so the saturating pack changes no value.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
    }
    const blend_mode mode
        = Row ? blend_mode::blend_with_row : (keep_alpha ? blend_mode::keep_with_colour : blend_mode::blend_with_colour);
    // Handles the last zero to three pixels, so that the vector loop never reads or writes past n;
    // for n = 10 it does pixels 8 and 9.
    for (; i < n; ++i) {
        out[i] = blend_pixel(f[i], Row ? b[i] : colour, mode);
    }
}

} // namespace

void blend_row_sse2(const std::uint32_t* f, const std::uint32_t* b, std::uint32_t colour, std::uint32_t* out,
    std::size_t n, blend_mode mode)
{
    // The colour is ignored when blending with a row, and b is ignored in both colour modes.
    if (mode == blend_mode::blend_with_row) {
        blend_pixels<true>(f, b, 0, out, n, false);
    } else {
        blend_pixels<false>(f, nullptr, colour, out, n, mode == blend_mode::keep_with_colour);
    }
}

} // namespace compose_kernels

namespace detail {

namespace {

void blend_row(const std::uint32_t* f, const std::uint32_t* b, std::uint32_t colour, std::uint32_t* out,
    std::size_t n, compose_kernels::blend_mode mode)
{
    // Tested on the first call only, so all rows of a picture go through the same kernel.
    static const bool avx2 = use_avx2_body();
    if (avx2) {
        compose_kernels::blend_row_avx2(f, b, colour, out, n, mode);
    } else {
        compose_kernels::blend_row_sse2(f, b, colour, out, n, mode);
    }
}

} // namespace

void blend_alpha_mul_row(const std::uint32_t* f, const std::uint32_t* b, std::uint32_t* out, std::size_t n)
{
    blend_row(f, b, 0, out, n, compose_kernels::blend_mode::blend_with_row);
}

void blend_over_colour_row(const std::uint32_t* p, std::uint32_t colour, std::uint32_t* out, std::size_t n,
    bool keep_alpha)
{
    if (keep_alpha) {
        blend_row(p, nullptr, colour, out, n, compose_kernels::blend_mode::keep_with_colour);
    } else {
        // An opaque background gives alpha 255 by the multiply rule.
        blend_row(p, nullptr, colour | 0xFF000000u, out, n, compose_kernels::blend_mode::blend_with_colour);
    }
}

} // namespace detail

// ---------------------------------------------------------------------------
// Crop

namespace {

// Pixel rows of the crop result: row i, columns j, from the source rows.
void crop_rows(const detail::pixel_rows& source, const detail::pixel_rows& target, int x, int y, pixel_argb fill)
{
    const std::int64_t out_width = target.width;
    // First and last bound the source columns the crop covers, last excluded. The 64-bit sums keep
    // x + out_width from overflowing int.
    const std::int64_t first = std::max<std::int64_t>(x, 0);
    const std::int64_t last = std::min<std::int64_t>(static_cast<std::int64_t>(x) + out_width, source.width);
    for (int i = 0; i < target.height; ++i) {
        auto* out = reinterpret_cast<std::uint32_t*>(target.row(i));
        const std::int64_t source_row = static_cast<std::int64_t>(y) + i;
        // A row above or below the source, or a crop lying wholly to its left or right, has
        // nothing to copy. Leaving here also keeps the lengths below from going negative.
        if (source.empty() || source_row < 0 || source_row >= source.height || first >= last) {
            std::fill(out, out + out_width, fill.value);
            continue;
        }
        // With x = -2, a target width of 10 and a source width of 5, first is 0 and last is 5: 2
        // filled pixels, 5 copied, then 3 filled.
        const std::int64_t before = first - x;
        const std::int64_t inside = last - first;
        std::fill(out, out + before, fill.value);
        std::memcpy(out + before, source.row(static_cast<int>(source_row)) + first * 4,
            static_cast<std::size_t>(inside) * 4);
        std::fill(out + before + inside, out + out_width, fill.value);
    }
}

constexpr const char* crossbreed_crop_function
    = "image_unified<Impl> olv::image_unified<olv::image_crossbreed>::cropped(int, int, int, int, olv::pixel_argb) "
      "const";
constexpr const char* freeimage_crop_function
    = "image_unified<Impl> olv::image_unified<olv::image_freeimage>::cropped(int, int, int, int, olv::pixel_argb) "
      "const";

} // namespace

template <>
image_unified<image_crossbreed> image_unified<image_crossbreed>::cropped(
    int x, int y, int width_, int height_, pixel_argb fill) const
{
    const QImage& self = *this;
    OLV_ASSERT(self.isNull() || self.depth() == 32, "bytes_per_pixel()==4", crossbreed_crop_function);
    // One return object only, so that the result is never copied (the
    // crossbreed's moves copy pixels).
    image_unified converted;
    // Points at the image to read, so that pixels are converted only when the format calls for it.
    // The converted image is declared outside the block because its rows are read further down.
    const image_unified* source = this;
    if (!self.isNull() && detail::crossbreed_needs_argb32(self)) {
        converted = detail::crossbreed_as_argb32(*this);
        source = &converted;
    }
    // A side of zero or less means the full source side, whatever the offset: width 0 with x = 10
    // on a source 100 wide gives 90 copied columns and 10 filled ones.
    if (width_ <= 0) {
        width_ = self.width();
    }
    if (height_ <= 0) {
        height_ = self.height();
    }
    image_unified result(width_, height_, false);
    // A side can still be zero here only when the source has none. This comes before the null
    // test, so an empty result is returned and not taken for a failed allocation.
    if (width_ <= 0 || height_ <= 0) {
        return result;
    }
    if (result.isNull()) {
        throw std::bad_alloc();
    }
    crop_rows(detail::read_rows(*source), detail::write_rows(result), x, y, fill);
    return result;
}

// Follows the same steps as the crossbreed crop, but reads the source directly with no format
// conversion.
template <>
image_unified<image_freeimage> image_unified<image_freeimage>::cropped(
    int x, int y, int width_, int height_, pixel_argb fill) const
{
    OLV_ASSERT(!*this || bytes_per_pixel() == 4, "bytes_per_pixel()==4", freeimage_crop_function);
    if (width_ <= 0) {
        width_ = width();
    }
    if (height_ <= 0) {
        height_ = height();
    }
    image_unified result(width_, height_, false);
    if (width_ <= 0 || height_ <= 0) {
        return result;
    }
    if (!result) {
        throw std::bad_alloc();
    }
    crop_rows(detail::read_rows(*this), detail::write_rows(result), x, y, fill);
    return result;
}

// ---------------------------------------------------------------------------
// Blend

namespace {

constexpr const char* blend_function = "void olv::image_blend_alpha(const olv::image_unified<olv::image_freeimage>&, "
                                       "const olv::image_unified<olv::image_freeimage>&, olv::image_unified<OutImpl>&)";

// Makes output a writable 32-bit image of width x height with empty
// metadata and false flags; its pixels are not set. Reuses the pixels it
// already has at that size.
void prepare_output(image_unified<image_crossbreed>& output, int width, int height)
{
    QImage& pixels = output;
    if (pixels.isNull() || pixels.width() != width || pixels.height() != height ||
        pixels.format() != QImage::Format_ARGB32) {
        QImage fresh(width, height, QImage::Format_ARGB32);
        if (fresh.isNull()) {
            // The old picture is released before the failure is reported, so output is left null
            // and not holding stale pixels.
            pixels = QImage();
            report_out_of_memory(width, height);
            throw std::bad_alloc();
        }
        pixels.swap(fresh);
    }
    output.exif_tags.clear();
    output.is_jpeg = output.is_tiff = output.is_raw = false;
}

void prepare_output(image_unified<image_freeimage>& output, int width, int height)
{
    if (!output || output.width() != width || output.height() != height || output.bytes_per_pixel() != 4) {
        output = image_unified<image_freeimage>(width, height, false);
        if (!output) {
            throw std::bad_alloc();
        }
    } else {
        // Reused pixels would otherwise keep the colour profile and transforms of the picture they
        // held before.
        output.set_icc_profile(static_cast<FIICCPROFILE*>(nullptr));
        output.destroy_transforms();
    }
    output.exif_tags.clear();
    output.is_jpeg = output.is_tiff = output.is_raw = false;
}

} // namespace

template <typename Policy, typename OutImpl>
void image_blend_alpha(const image_unified<image_freeimage>& background, const image_unified<image_freeimage>& foreground,
    image_unified<OutImpl>& output)
{
    // The row kernels have the blending rule built in, so another policy must fail to compile and
    // not silently get this one.
    static_assert(std::is_same<Policy, policy_alpha_mul>::value, "the blend knows the policy_alpha_mul rule");
    const int width = background.width();
    const int height = background.height();
    // The background alone sets the output size, so without one the output becomes empty, whatever
    // the foreground.
    if (!background || width <= 0 || height <= 0) {
        output = image_unified<OutImpl>();
        return;
    }
    OLV_ASSERT(background.bytes_per_pixel() == 4, "background.bytes_per_pixel()==4", blend_function);
    OLV_ASSERT(!foreground || foreground.bytes_per_pixel() == 4, "foreground.bytes_per_pixel()==4", blend_function);

    const image_unified<image_freeimage>* front = &foreground;
    // Declared outside the block because front and the rows read from it point into this image
    // until the blend is done.
    image_unified<image_freeimage> scaled;
    if (foreground.width() != width || foreground.height() != height) {
        scaled = foreground.scaled_bilinear(width, height);
        front = &scaled;
    }
    try {
        prepare_output(output, width, height);
    } catch (...) {
        // Output may be partly changed when preparing fails; it is emptied before the exception
        // goes on to the caller.
        output = image_unified<OutImpl>();
        throw;
    }

    // Rows are taken only after prepare_output, which may replace the output's pixels and would
    // leave earlier row pointers dangling.
    const detail::pixel_rows b = detail::read_rows(background);
    const detail::pixel_rows f = detail::read_rows(*front);
    const detail::pixel_rows o = detail::write_rows(output);
    // The body writes only output rows first to last - 1, so separate bands never write the same
    // pixels. It captures the row views by reference and so must finish before this function
    // returns.
    detail::pixel_range_bands(output, o, [&b, &f, &o](int first, int last) {
        for (int y = first; y < last; ++y) {
            detail::blend_alpha_mul_row(reinterpret_cast<const std::uint32_t*>(f.row(y)),
                reinterpret_cast<const std::uint32_t*>(b.row(y)), reinterpret_cast<std::uint32_t*>(o.row(y)),
                static_cast<std::size_t>(o.width));
        }
    });
}

// The template's body lives in this source file, so each output type that callers use needs its
// own instantiation here.
template void image_blend_alpha<policy_alpha_mul, image_crossbreed>(const image_unified<image_freeimage>&,
    const image_unified<image_freeimage>&, image_unified<image_crossbreed>&);
template void image_blend_alpha<policy_alpha_mul, image_freeimage>(const image_unified<image_freeimage>&,
    const image_unified<image_freeimage>&, image_unified<image_freeimage>&);

} // namespace olv
