/*
 * Scales bitmaps in parallel with one weight table per axis, built once and then only read by the
 * bands. rescale and rescale_rect allocate their result while rescale_into writes into a bitmap it
 * is given, and all of them reach scale_scanlines. covered_channels decides beforehand whether a
 * bitmap takes this path or goes to FreeImage. Callers count rows from the top, and these are
 * turned into bottom-up scanline numbers before scaling. The order of additions and the rounding
 * to bytes between the passes are part of the result, so a faster loop has to keep both.
 */
#include "ml/banded_rescale.h"

#include "olv/core/threaded_process.h"

#include <QRect>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include <emmintrin.h>

namespace olv_ml {
namespace {

// The taps of one destination column (row): source pixels [left, right)
// with their weights, from `first` in the table's weight list.
struct contribution {
    // Both bounds count from the left column or bottom scanline of the source rectangle, not of
    // the whole bitmap.
    int left = 0;
    int right = 0;
    // An index stays valid when the weight list reallocates while it is being built; a pointer
    // would not.
    std::size_t first = 0;
};

// The weights of all outputs lie back to back: the i-th weight of a tap, weights[first + i],
// belongs to source pixel left + i.
struct weights_table {
    std::vector<contribution> taps;
    std::vector<double> weights;
};

// A triangle of height 1 at 0 that falls to 0 at distance 1: 0.25 gives 0.75, and 1.0 or more
// gives 0.
double bilinear_kernel(double value)
{
    value = std::fabs(value);
    return value < 1.0 ? 1.0 - value : 0.0;
}

// The engine's weights for dst_size outputs from src_size inputs (both at
// least 1): the kernel widened by the reduction factor when shrinking,
// normalised unless the sum is 0 or already 1, zero weights at the right
// dropped.
weights_table bilinear_weights(unsigned dst_size, unsigned src_size)
{
    // Shrinking 4 pixels to 2 gives scale 0.5, width 2, kernel_scale 0.5 and offset 1. When
    // growing, width and kernel_scale both stay 1.
    const double scale = double(dst_size) / double(src_size);
    const double width = scale < 1.0 ? 1.0 / scale : 1.0;
    const double kernel_scale = scale < 1.0 ? scale : 1.0;
    const double offset = 0.5 / scale;
    weights_table table;
    table.taps.resize(dst_size);
    // Room for the untrimmed taps of every output, so that the pushes below need not reallocate.
    table.weights.reserve(std::size_t(dst_size) * std::size_t(2 * std::ceil(width) + 1));
    for (unsigned u = 0; u < dst_size; ++u) {
        // The middle of output u in source coordinates. From 4 to 2 the centres are 1 and 3, and
        // output 0 reads the source pixels [0, 3), output 1 the pixels [1, 4).
        const double centre = double(u) / scale + offset;
        const int left = std::max(0, int(centre - width + 0.5));
        const int right = std::min(int(centre + width + 0.5), int(src_size));
        contribution& tap = table.taps[u];
        tap.left = left;
        tap.right = right;
        tap.first = table.weights.size();
        double total = 0;
        for (int s = left; s < right; ++s) {
            const double weight = kernel_scale * bilinear_kernel(kernel_scale * (double(s) + 0.5 - centre));
            table.weights.push_back(weight);
            total += weight;
        }
        // Outputs at the edge lose the taps outside the source and would come out too dark. From 4
        // to 2, output 0 has the weights 0.375, 0.375 and 0.125 with the sum 0.875, which become
        // 3/7, 3/7 and 1/7.
        if (total > 0 && total != 1) {
            for (std::size_t i = tap.first; i < table.weights.size(); ++i) {
                table.weights[i] /= total;
            }
        }
        // A pixel exactly at the kernel's edge weighs 0. At equal sizes output u first gets the
        // pixels u and u + 1 with weights 1 and 0, and is left with pixel u alone.
        while (tap.right > tap.left && table.weights[tap.first + std::size_t(tap.right - tap.left - 1)] == 0) {
            --tap.right;
        }
        // The list must shrink along with the tap, as the next output takes its `first` from the
        // list's size.
        table.weights.resize(tap.first + std::size_t(tap.right - tap.left));
    }
    return table;
}

// Adding 0.5 before the cut to int rounds halves upward: 127.4 gives 127 and 127.5 gives 128.
unsigned char to_byte(double sum)
{
    return static_cast<unsigned char>(std::clamp(int(sum + 0.5), 0, 255));
}

// One row of the horizontal pass: pixels of `channels` bytes.
template <int channels>
void filter_row(const unsigned char* in, unsigned char* out, const weights_table& table)
{
    const std::size_t outputs = table.taps.size();
    for (std::size_t x = 0; x < outputs; ++x) {
        const contribution& tap = table.taps[x];
        const double* weight = table.weights.data() + tap.first;
        const unsigned char* pixel = in + std::ptrdiff_t(tap.left) * channels;
        double sum[channels] = {};
        // With no taps the sums stay 0 and the output pixel becomes 0.
        const int count = tap.right - tap.left;
        for (int i = 0; i < count; ++i) {
            for (int c = 0; c < channels; ++c) {
                sum[c] += weight[i] * double(pixel[c]);
            }
            pixel += channels;
        }
        for (int c = 0; c < channels; ++c) {
            out[c] = to_byte(sum[c]);
        }
        out += channels;
    }
}

// The 4-byte row with the four sums in two SSE2 registers: the same
// products and additions, in the same order, as the plain loop.
void filter_row_4(const unsigned char* in, unsigned char* out, const weights_table& table)
{
    const __m128i zero = _mm_setzero_si128();
    const std::size_t outputs = table.taps.size();
    for (std::size_t x = 0; x < outputs; ++x) {
        const contribution& tap = table.taps[x];
        const double* weight = table.weights.data() + tap.first;
        const unsigned char* pixel = in + std::ptrdiff_t(tap.left) * 4;
        __m128d low = _mm_setzero_pd();
        __m128d high = _mm_setzero_pd();
        const int count = tap.right - tap.left;
        for (int i = 0; i < count; ++i) {
            std::int32_t bytes;
            // memcpy needs no alignment and reads exactly four bytes, so the last pixel of a row
            // is not overrun.
            std::memcpy(&bytes, pixel, 4);
            // Interleaving with zeros twice widens the four bytes to four 32-bit integers. The
            // conversion to double takes the lower two, so `low` sums channels 0 and 1, and the
            // shift by 8 bytes brings channels 2 and 3 down for `high`.
            const __m128i wide = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero), zero);
            const __m128d w = _mm_set1_pd(weight[i]);
            low = _mm_add_pd(low, _mm_mul_pd(w, _mm_cvtepi32_pd(wide)));
            high = _mm_add_pd(high, _mm_mul_pd(w, _mm_cvtepi32_pd(_mm_srli_si128(wide, 8))));
            pixel += 4;
        }
        double sum[4];
        _mm_storeu_pd(sum, low);
        _mm_storeu_pd(sum + 2, high);
        for (int c = 0; c < 4; ++c) {
            out[c] = to_byte(sum[c]);
        }
        out += 4;
    }
}

// Chosen once per row, so the inner loops run with a fixed channel count. The default case stands
// for 4: covered_channels gives 1, 3, 4 or 0, and 0 is turned away before scaling starts.
void filter_row(const unsigned char* in, unsigned char* out, const weights_table& table, int channels)
{
    switch (channels) {
    case 1:
        filter_row<1>(in, out, table);
        break;
    case 3:
        filter_row<3>(in, out, table);
        break;
    default:
        filter_row_4(in, out, table);
        break;
    }
}

// One output row of the vertical pass: the weighted sum of rows[0..count)
// over `bytes` bytes, in tap order.
void filter_column(const unsigned char* const* rows, const double* weight, int count, std::size_t bytes,
                   std::vector<double>& sums, unsigned char* out)
{
    // Clears what the previous row left in the shared buffer; with no taps the row is written as
    // zeros.
    sums.assign(bytes, 0.0);
    double* sum = sums.data();
    const __m128i zero = _mm_setzero_si128();
    // Rows form the outer loop so that memory is read in sequence. Each byte has its own sum, so
    // its products are still added in tap order.
    for (int i = 0; i < count; ++i) {
        const unsigned char* row = rows[i];
        const double w = weight[i];
        const __m128d wide_w = _mm_set1_pd(w);
        // Eight bytes at a time in SSE2 (the same products and sums as the
        // plain loop that ends the row).
        std::size_t k = 0;
        // The bound keeps the eight-byte load inside the row: with 30 bytes the blocks start at 0,
        // 8 and 16, and the plain loop does bytes 24 to 29.
        for (; k + 8 <= bytes; k += 8) {
            const __m128i words = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + k)), zero);
            const __m128i low = _mm_unpacklo_epi16(words, zero);
            const __m128i high = _mm_unpackhi_epi16(words, zero);
            // Each part carries two values in its lower half, the half that the conversion to
            // double reads. Part p therefore adds to the sums k + 2p and k + 2p + 1.
            const __m128i parts[4] = {low, _mm_srli_si128(low, 8), high, _mm_srli_si128(high, 8)};
            for (int p = 0; p < 4; ++p) {
                double* at = sum + k + std::size_t(2 * p);
                _mm_storeu_pd(at, _mm_add_pd(_mm_loadu_pd(at), _mm_mul_pd(wide_w, _mm_cvtepi32_pd(parts[p]))));
            }
        }
        for (; k < bytes; ++k) {
            sum[k] += w * double(row[k]);
        }
    }
    for (std::size_t k = 0; k < bytes; ++k) {
        out[k] = to_byte(sum[k]);
    }
}

// A run of scanlines: scanline y at bits + y * pitch.
struct scanlines {
    // A view that owns nothing: the bitmap must outlive it. The pitch includes the padding at the
    // end of a row, so it may exceed the bytes in use.
    unsigned char* bits = nullptr;
    std::ptrdiff_t pitch = 0;
    unsigned char* line(int y) const
    {
        return bits + std::ptrdiff_t(y) * pitch;
    }
};

// Destination rows scaled per band and the rows kept at once.
constexpr int rows_per_step = 32;

// Scales the source rectangle (src_width x src_height pixels, its bottom
// scanline at `src`, `src` already pointing at its left column) into the
// destination rectangle (dst_width x dst_height, likewise).
void scale_scanlines(const scanlines& src, int src_width, int src_height, const scanlines& dst, int dst_width,
                     int dst_height, int channels, int bands)
{
    // Built before the bands start and not changed afterwards, so the threads share both tables
    // without a lock.
    const weights_table across = bilinear_weights(unsigned(dst_width), unsigned(src_width));
    const weights_table down = bilinear_weights(unsigned(dst_height), unsigned(src_height));
    // The order of the passes can change the result, because the first pass is rounded to bytes
    // before the second reads it. Equal widths go horizontal first.
    const bool horizontal_first = dst_width <= src_width;
    const std::size_t dst_bytes = std::size_t(dst_width) * std::size_t(channels);
    const std::size_t src_bytes = std::size_t(src_width) * std::size_t(channels);

    // Only the height of this rectangle matters: its rows stand for destination rows, and a band
    // writes no rows but its own.
    olv::threaded_process(
        QRect(0, 0, 1, dst_height),
        [&](QRect band) {
            // Scratch memory local to the call, so bands never share it, and reused from step to
            // step.
            std::vector<double> sums;
            std::vector<const unsigned char*> rows;
            std::vector<unsigned char> held;
            for (int y0 = band.top(); y0 <= band.bottom(); y0 += rows_per_step) {
                // QRect::bottom() is the last row itself, hence the + 1. A band of rows 0 to 69
                // runs as 0 to 31, 32 to 63 and 64 to 69, which bounds the size of `held`.
                const int y1 = std::min(y0 + rows_per_step, band.bottom() + 1);
                if (horizontal_first) {
                    // The source rows these destination rows read, filtered
                    // across once.
                    int first = down.taps[std::size_t(y0)].left;
                    int last = down.taps[std::size_t(y0)].right;
                    for (int y = y0 + 1; y < y1; ++y) {
                        first = std::min(first, down.taps[std::size_t(y)].left);
                        last = std::max(last, down.taps[std::size_t(y)].right);
                    }
                    // The max keeps a negative span from becoming a huge unsigned size.
                    held.resize(std::size_t(std::max(last - first, 0)) * dst_bytes);
                    for (int r = first; r < last; ++r) {
                        filter_row(src.line(r), held.data() + std::size_t(r - first) * dst_bytes, across, channels);
                    }
                    for (int y = y0; y < y1; ++y) {
                        const contribution& tap = down.taps[std::size_t(y)];
                        rows.clear();
                        for (int r = tap.left; r < tap.right; ++r) {
                            // `held` starts at source row `first`, so row r lies r - first rows
                            // in. The pointers hold because `held` is not resized again before
                            // they are used.
                            rows.push_back(held.data() + std::size_t(r - first) * dst_bytes);
                        }
                        filter_column(rows.data(), down.weights.data() + tap.first, tap.right - tap.left, dst_bytes,
                                      sums, dst.line(y));
                    }
                } else {
                    // When the width grows, one row at source width is enough: each destination
                    // row is summed down first and then widened straight into dst.
                    held.resize(src_bytes);
                    for (int y = y0; y < y1; ++y) {
                        const contribution& tap = down.taps[std::size_t(y)];
                        rows.clear();
                        for (int r = tap.left; r < tap.right; ++r) {
                            rows.push_back(src.line(r));
                        }
                        filter_column(rows.data(), down.weights.data() + tap.first, tap.right - tap.left, src_bytes,
                                      sums, held.data());
                        filter_row(held.data(), dst.line(y), across, channels);
                    }
                }
            }
        },
        false, bands);
}

// The bytes per pixel of a bitmap this covers, or 0.
int covered_channels(FIBITMAP* image, FREE_IMAGE_FILTER filter)
{
    if (filter != FILTER_BILINEAR || image == nullptr || !FreeImage_HasPixels(image)
        || FreeImage_GetImageType(image) != FIT_BITMAP) {
        return 0;
    }
    switch (FreeImage_GetBPP(image)) {
    case 32:
        return 4;
    case 24:
        return 3;
    case 8:
        // Weighted sums make sense only where the byte is itself the grey level; averaged indices
        // into another palette would give unrelated colours.
        return FreeImage_GetColorType(image) == FIC_MINISBLACK && !FreeImage_IsTransparent(image) ? 1 : 0;
    default:
        return 0;
    }
}

// FreeImage_GetBits points at the bottom scanline, so bottom_row counts upwards from there.
scanlines lines_of(FIBITMAP* image, int left, int bottom_row, int channels)
{
    scanlines lines;
    lines.pitch = std::ptrdiff_t(FreeImage_GetPitch(image));
    lines.bits = FreeImage_GetBits(image) + std::ptrdiff_t(bottom_row) * lines.pitch
        + std::ptrdiff_t(left) * channels;
    return lines;
}

// The sums are taken in 64 bits, as left + width can exceed an int. The image must not be null.
bool inside(FIBITMAP* image, int left, int top, int width, int height)
{
    return left >= 0 && top >= 0 && width >= 1 && height >= 1
        && std::int64_t(left) + width <= std::int64_t(FreeImage_GetWidth(image))
        && std::int64_t(top) + height <= std::int64_t(FreeImage_GetHeight(image));
}

} // namespace

FIBITMAP* rescale_rect(FIBITMAP* src, int dst_width, int dst_height, int left, int top, int right, int bottom,
                       FREE_IMAGE_FILTER filter, int bands)
{
    // Corners far apart overflow an int: 2000000000 less -2000000000 is 4000000000, which the test
    // below refuses.
    const std::int64_t width = std::int64_t(right) - left;
    const std::int64_t height = std::int64_t(bottom) - top;
    if (src == nullptr || dst_width < 1 || dst_height < 1 || width > INT32_MAX || height > INT32_MAX
        || !inside(src, left, top, int(width), int(height))) {
        return nullptr;
    }
    const int channels = covered_channels(src, filter);
    if (channels == 0) {
        // `bands` has no effect on this path.
        return FreeImage_RescaleRect(src, dst_width, dst_height, left, top, right, bottom, filter, 0);
    }
    FIBITMAP* dst = FreeImage_Allocate(dst_width, dst_height, int(FreeImage_GetBPP(src)), FI_RGBA_RED_MASK,
                                       FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
    if (dst == nullptr) {
        return nullptr;
    }
    // Turns the top-based rectangle into its lowest scanline: in an image 100 high, top 10 and
    // height 30 give 60, so scanlines 60 to 89 are read.
    const int bottom_row = int(FreeImage_GetHeight(src)) - int(height) - top;
    try {
        scale_scanlines(lines_of(src, left, bottom_row, channels), int(width), int(height),
                        lines_of(dst, 0, 0, channels), dst_width, dst_height, channels, bands);
    } catch (const std::bad_alloc&) {
        // As FreeImage does: no memory, no result.
        FreeImage_Unload(dst);
        return nullptr;
    } catch (...) {
        // A band thread that could not start: the caller tells it; the
        // result made for it goes.
        FreeImage_Unload(dst);
        throw;
    }
    FreeImage_CloneMetadata(dst, src);
    return dst;
}

FIBITMAP* rescale(FIBITMAP* src, int dst_width, int dst_height, FREE_IMAGE_FILTER filter, int bands)
{
    // Tested here because the width and height are read before rescale_rect can make its own test.
    if (src == nullptr) {
        return nullptr;
    }
    return rescale_rect(src, dst_width, dst_height, 0, 0, int(FreeImage_GetWidth(src)),
                        int(FreeImage_GetHeight(src)), filter, bands);
}

bool rescale_into(FIBITMAP* src, FIBITMAP* dst, int left, int top, int width, int height, FREE_IMAGE_FILTER filter,
                  int bands)
{
    // The depths must agree, since one channel count serves for stepping through both bitmaps.
    if (src == nullptr || dst == nullptr || !inside(dst, left, top, width, height)
        || FreeImage_GetBPP(src) != FreeImage_GetBPP(dst) || FreeImage_GetImageType(dst) != FIT_BITMAP) {
        return false;
    }
    const int channels = covered_channels(src, filter);
    if (channels == 0) {
        // The intermediate bitmap belongs to this function and is unloaded whether or not the
        // paste succeeds.
        FIBITMAP* scaled = FreeImage_Rescale(src, width, height, filter);
        const bool pasted = scaled != nullptr && FreeImage_Paste(dst, scaled, left, top, 256);
        if (scaled != nullptr) {
            FreeImage_Unload(scaled);
        }
        return pasted;
    }
    const int bottom_row = int(FreeImage_GetHeight(dst)) - height - top;
    // Other exceptions pass on to the caller. dst is the caller's, so nothing is released here.
    try {
        scale_scanlines(lines_of(src, 0, 0, channels), int(FreeImage_GetWidth(src)), int(FreeImage_GetHeight(src)),
                        lines_of(dst, left, bottom_row, channels), width, height, channels, bands);
    } catch (const std::bad_alloc&) {
        // The area may be partly written.
        return false;
    }
    return true;
}

} // namespace olv_ml
