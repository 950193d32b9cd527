// fill and translated of every image kind (see image_scale.h).

#include "olv/image/image_scale.h"
#include "olv/image/image_scale_internal.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace olv {

namespace {

// Writes `count` pixels of `bpp` bytes (1, 3 or 4), all equal to `value`.
void fill_run(unsigned char* out, std::ptrdiff_t count, const unsigned char* value, int bpp)
{
    if (bpp == 1) {
        std::memset(out, value[0], static_cast<std::size_t>(count));
    } else if (bpp == 4) {
        // The value arrives as plain bytes without a known alignment, so it is copied into a word
        // and not read through a cast. The output is written as 32-bit words, so rows of 4-byte
        // pixels must start on a 4-byte boundary.
        std::uint32_t word;
        std::memcpy(&word, value, 4);
        std::uint32_t* words = reinterpret_cast<std::uint32_t*>(out);
        std::fill(words, words + count, word);
    } else {
        // 16 pixels at a time from a prepared pattern, the rest pixel by pixel.
        unsigned char pattern[16 * 4];
        for (int i = 0; i < 16; ++i) {
            std::memcpy(pattern + i * bpp, value, static_cast<std::size_t>(bpp));
        }
        const std::size_t chunk = static_cast<std::size_t>(16 * bpp);
        std::ptrdiff_t x = 0;
        // With count 37 the blocks start at x = 0 and 16; a third would need 48 pixels, so the
        // loop below writes 32 to 36 singly. A count under 16 uses that loop alone.
        for (; x + 16 <= count; x += 16) {
            std::memcpy(out + x * bpp, pattern, chunk);
        }
        for (; x < count; ++x) {
            std::memcpy(out + x * bpp, value, static_cast<std::size_t>(bpp));
        }
    }
}

// The kind's pixel as bytes in memory order.
template <typename Value>
void value_bytes(const Value& value, unsigned char* bytes)
{
    // Copying an object's bytes is defined only for trivially copyable types. The caller's buffer
    // must hold sizeof(Value) bytes; both callers pass four.
    static_assert(std::is_trivially_copyable<Value>::value, "pixels are bytes");
    std::memcpy(bytes, &value, sizeof(Value));
}

// Overload resolution prefers this non-template for pixel_argb. On a little-endian machine
// 0xFF102030 becomes the bytes 30 20 10 FF.
inline void value_bytes(const pixel_argb& value, unsigned char* bytes)
{
    const std::uint32_t word = value.value;
    std::memcpy(bytes, &word, 4);
}

// These two kinds can hold other depths at run time, so fill_pixels and translated check for four
// bytes per pixel before using a four-byte value.
template <typename Impl>
constexpr bool is_argb_kind = std::is_same<Impl, image_freeimage>::value || std::is_same<Impl, image_crossbreed>::value;

// Fills every pixel of `rows` in bands of rows.
template <typename Impl>
void fill_rows(const detail::pixel_rows& rows, const unsigned char* value)
{
    if (rows.empty()) {
        return;
    }
    // The lambda captures this array by copy, so the bands do not depend on the caller's buffer.
    // For one or three bytes per pixel the rest stays zero and is not read.
    unsigned char bytes[4] = {0, 0, 0, 0};
    std::memcpy(bytes, value, static_cast<std::size_t>(rows.bpp));
    const detail::pixel_rows r = rows;
    detail::row_bands<Impl>(r.width, r.height, [r, bytes](int first, int end) {
        for (int y = first; y < end; ++y) {
            fill_run(r.row(y), r.width, bytes, r.bpp);
        }
    });
}

// A new image of the source's kind and size for translated: the in-memory
// blocks unset, the crossbreed ARGB32, the FreeImage kind a zero 32-bit
// bitmap. Throws std::bad_alloc when the pixels cannot be had.
template <typename Impl>
image_unified<Impl> new_like(int width, int height)
{
    image_unified<Impl> result(width, height, false);
    // A zero-sized image may well be null, so a failed allocation is reported only when pixels
    // were asked for.
    if (width > 0 && height > 0) {
        if constexpr (std::is_same<Impl, image_crossbreed>::value) {
            if (result.isNull()) {
                throw std::bad_alloc();
            }
        } else if constexpr (std::is_same<Impl, image_freeimage>::value) {
            if (!result) {
                throw std::bad_alloc();
            }
        }
    }
    return result;
}

} // namespace

template <typename Impl>
void image_unified<Impl>::fill_pixels(drawing_value_type value)
{
    if constexpr (std::is_same<Impl, image_simple<1, unsigned char>>::value) {
        fill(value);
    } else {
        // Probing through read access lets an empty image or an unsupported depth return before
        // write access is requested.
        const detail::pixel_rows probe = detail::read_rows(*this);
        if (probe.empty()) {
            return;
        }
        if constexpr (is_argb_kind<Impl>) {
            if (probe.bpp != 4) {
                detail::print_unsupported_depth("fill", probe.bpp);
                return;
            }
        }
        unsigned char bytes[4];
        value_bytes(value, bytes);
        fill_rows<Impl>(detail::write_rows(*this), bytes);
    }
}

// Result pixel (x, y) comes from source pixel (x - dx, y - dy); where that lies outside the
// source, the fill value shows.
template <typename Impl>
image_unified<Impl> image_unified<Impl>::translated(int dx, int dy, drawing_value_type fill) const
{
    if (dx == 0 && dy == 0) {
        return *this;
    }
    if constexpr (std::is_same<Impl, image_crossbreed>::value) {
        // The rows are copied as ARGB32 words into an ARGB32 result.
        if (static_cast<const QImage&>(*this).depth() == 32 && detail::crossbreed_needs_argb32(*this)) {
            // The recursion ends only because the converted image must no longer need conversion.
            return detail::crossbreed_as_argb32(*this).translated(dx, dy, fill);
        }
    }
    const detail::pixel_rows source = detail::read_rows(*this);
    if constexpr (is_argb_kind<Impl>) {
        if (!source.empty() && source.bpp != 4) {
            // An unsupported depth gives back the unshifted pixels, with the tags and file flags
            // reset.
            detail::print_unsupported_depth("translated", source.bpp);
            image_unified copy(*this);
            copy.exif_tags.clear();
            copy.is_jpeg = false;
            copy.is_tiff = false;
            copy.is_raw = false;
            return copy;
        }
    }
    const int w = source.width > 0 ? source.width : 0;
    const int h = source.height > 0 ? source.height : 0;
    image_unified result = new_like<Impl>(w, h);
    const detail::pixel_rows target = detail::write_rows(result);
    if (target.empty() || source.empty()) {
        return result;
    }
    unsigned char bytes[4];
    value_bytes(fill, bytes);
    // The whole target is filled before copying: new_like may leave pixels unset, and the early
    // return below relies on them being written.
    fill_rows<Impl>(target, bytes);

    // Widened before negating, since the lowest int has no positive int counterpart.
    const long long shift = dx < 0 ? -static_cast<long long>(dx) : static_cast<long long>(dx);
    if (shift >= w) {
        return result;
    }
    // For w = 10 and dx = 3, run is 7: source columns 0 to 6 land in 3 to 9. With dx = -3, source
    // columns 3 to 9 land in 0 to 6.
    const std::ptrdiff_t run = static_cast<std::ptrdiff_t>(w - shift);
    const int bpp = source.bpp;
    // Positive dx moves the content right: the run starts at result column dx.
    const std::ptrdiff_t out_start = dx > 0 ? static_cast<std::ptrdiff_t>(shift) : 0;
    const std::ptrdiff_t in_start = dx > 0 ? 0 : static_cast<std::ptrdiff_t>(shift);
    const long long shift_y = dy;
    detail::row_bands<Impl>(w, h, [=](int first, int end) {
        for (int y = first; y < end; ++y) {
            // With dy = 2, rows 0 and 1 give -2 and -1 and keep the fill; row 2 reads source row
            // 0. A dy of at least the height, either way, skips every row.
            const long long from = y - shift_y;
            if (from < 0 || from >= h) {
                continue;
            }
            std::memcpy(target.row(y) + out_start * bpp, source.row(static_cast<int>(from)) + in_start * bpp,
                static_cast<std::size_t>(run * bpp));
        }
    });
    return result;
}

// The template bodies live in this source file, so other translation units can link only to the
// kinds instantiated here. A new kind needs an entry for both fill_pixels and translated.
template void image_unified<image_simple<1, unsigned char>>::fill_pixels(pixel<1, unsigned char>);
template void image_unified<image_simple<3, unsigned char>>::fill_pixels(pixel<3, unsigned char>);
template void image_unified<image_simple<4, unsigned char>>::fill_pixels(pixel<4, unsigned char>);
template void image_unified<image_crossbreed>::fill_pixels(pixel_argb);
template void image_unified<image_freeimage>::fill_pixels(pixel_argb);

template image_unified<image_simple<1, unsigned char>> image_unified<image_simple<1, unsigned char>>::translated(
    int, int, pixel<1, unsigned char>) const;
template image_unified<image_simple<3, unsigned char>> image_unified<image_simple<3, unsigned char>>::translated(
    int, int, pixel<3, unsigned char>) const;
template image_unified<image_simple<4, unsigned char>> image_unified<image_simple<4, unsigned char>>::translated(
    int, int, pixel<4, unsigned char>) const;
template image_unified<image_crossbreed> image_unified<image_crossbreed>::translated(int, int, pixel_argb) const;
template image_unified<image_freeimage> image_unified<image_freeimage>::translated(int, int, pixel_argb) const;

} // namespace olv
