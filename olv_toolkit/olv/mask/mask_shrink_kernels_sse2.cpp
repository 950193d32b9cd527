// Baseline kernels of the shrink of 8-bit masks (SSE2 only, the x86-64
// baseline; this unit gets no ISA flag).
//
// Radii up to shrink_common::direct_radius_limit take the direct window:
// the minimum of the 2r + 1 window bytes, 16 outputs per vector (scalar at
// the clamped ends of rows and beyond the last full vector of columns).
// Larger radii keep running counts of the zeros in the windows:
// while a window count fits a signed 16-bit lane (2r + 1 <= 32767) the
// counts are kept in 16-bit lanes: the row pass advances groups of 8 rows
// together (one lane per row, columns gathered by 16-column transposes),
// the column pass groups of 16 adjacent columns (one lane per column).
// Rows and columns outside full groups, and every line for larger radii,
// take the scalar running count. All paths count the same zeros and give
// the same result.

#include "olv/mask/mask_kernels.h"
#include "olv/mask/mask_kernels_common.h"
#include "olv/mask/mask_shrink_kernels.h"
#include "olv/mask/mask_shrink_kernels_common.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace olv {
namespace sse2_kernels {

namespace {

using kernel_common::block_columns;
using kernel_common::group_rows;
using kernel_common::write_columns;
using shrink_common::line;

// The largest radius whose window count (at most 2r + 1) fits a signed
// 16-bit lane.
constexpr int lane16_radius_limit = 16383;

// -1 in each 16-bit lane whose byte is 0: bytes 0-7 of v (low) or 8-15
// (high).
inline __m128i zero_words_low(__m128i zeros)
{
    return _mm_unpacklo_epi8(zeros, zeros);
}

inline __m128i zero_words_high(__m128i zeros)
{
    return _mm_unpackhi_epi8(zeros, zeros);
}

inline __m128i zero_bytes(const unsigned char* p)
{
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

// Rows y0 .. y0 + 7 of the row pass, advanced together (lane k: row y0 + k).
void shrink_row_group(const kernel_plane& source, const kernel_plane& target, std::ptrdiff_t y0, int radius)
{
    constexpr int chunk = shrink_common::group_chunk;
    const int n = source.width;
    const unsigned char* rows[group_rows];
    unsigned char* out_rows[group_rows];
    alignas(16) std::int16_t start[group_rows];
    for (int k = 0; k < group_rows; ++k) {
        const unsigned char* row = line(source, y0 + k);
        rows[k] = row;
        out_rows[k] = line(target, y0 + k);
        start[k] = static_cast<std::int16_t>(shrink_common::start_count([row](int i) { return row[i] == 0; }, n, radius));
    }
    const __m128i zero = _mm_setzero_si128();
    __m128i counts = _mm_load_si128(reinterpret_cast<const __m128i*>(start));
    alignas(16) unsigned char buffer[shrink_common::group_buffer_bytes];
    alignas(16) unsigned char results[(chunk + 1) * group_rows];
    for (std::ptrdiff_t p0 = 0; p0 < n; p0 += chunk) {
        const int count = static_cast<int>(std::min<std::ptrdiff_t>(chunk, n - p0));
        // Two positions per step (16 bytes: position i, then i + 1). An odd
        // count (only in the last chunk, after which the counts are not
        // used) takes one more clamped position, whose result is not
        // written out.
        const unsigned char* added = nullptr;
        const unsigned char* removed = nullptr;
        shrink_common::gather_window_columns(rows, n, p0, count + (count & 1), radius, buffer, &added, &removed);
        for (int i = 0; i < count; i += 2) {
            const __m128i a = zero_bytes(added + i * group_rows);
            const __m128i r = zero_bytes(removed + i * group_rows);
            counts = _mm_sub_epi16(counts, zero_words_low(a));
            const __m128i keep0 = _mm_cmpeq_epi16(counts, zero);
            counts = _mm_add_epi16(counts, zero_words_low(r));
            counts = _mm_sub_epi16(counts, zero_words_high(a));
            const __m128i keep1 = _mm_cmpeq_epi16(counts, zero);
            counts = _mm_add_epi16(counts, zero_words_high(r));
            _mm_store_si128(reinterpret_cast<__m128i*>(results + i * group_rows), _mm_packs_epi16(keep0, keep1));
        }
        for (int b = 0; b < count; b += block_columns) {
            write_columns(out_rows, results + b * group_rows, p0 + b, std::min(block_columns, count - b));
        }
    }
}

constexpr int group_width = 16;
// Groups of one strip that walk down the rows together.
constexpr int strip_groups = 64;

// Columns [begin, end) (end - begin a multiple of 16) of the column pass,
// in groups of 16 adjacent columns.
void shrink_column_groups(
    const kernel_plane& source, const kernel_plane& target, std::ptrdiff_t begin, std::ptrdiff_t end, int radius)
{
    const int height = source.height;
    const std::ptrdiff_t last = height - 1;
    const int inside = std::min(radius - 1, height - 1);
    const __m128i first_weight = _mm_set1_epi16(static_cast<short>(radius + 1));
    const __m128i beyond_weight = _mm_set1_epi16(static_cast<short>(radius > height ? radius - height : 0));
    const __m128i zero = _mm_setzero_si128();
    __m128i counts[strip_groups * 2];

    for (std::ptrdiff_t x0 = begin; x0 < end; x0 += strip_groups * group_width) {
        const int groups = static_cast<int>(std::min<std::ptrdiff_t>(strip_groups, (end - x0) / group_width));
        const unsigned char* first = line(source, 0) + x0;
        const unsigned char* final_row = line(source, last) + x0;
        for (int g = 0; g < groups; ++g) {
            const __m128i f = zero_bytes(first + g * group_width);
            const __m128i l = zero_bytes(final_row + g * group_width);
            counts[2 * g] = _mm_add_epi16(_mm_and_si128(zero_words_low(f), first_weight),
                _mm_and_si128(zero_words_low(l), beyond_weight));
            counts[2 * g + 1] = _mm_add_epi16(_mm_and_si128(zero_words_high(f), first_weight),
                _mm_and_si128(zero_words_high(l), beyond_weight));
        }
        for (int k = 1; k <= inside; ++k) {
            const unsigned char* row = line(source, k) + x0;
            for (int g = 0; g < groups; ++g) {
                const __m128i z = zero_bytes(row + g * group_width);
                counts[2 * g] = _mm_sub_epi16(counts[2 * g], zero_words_low(z));
                counts[2 * g + 1] = _mm_sub_epi16(counts[2 * g + 1], zero_words_high(z));
            }
        }
        for (std::ptrdiff_t p = 0; p < height; ++p) {
            const unsigned char* add = line(source, std::min<std::ptrdiff_t>(p + radius, last)) + x0;
            const unsigned char* sub = line(source, std::max<std::ptrdiff_t>(p - radius, 0)) + x0;
            unsigned char* out = line(target, p) + x0;
            for (int g = 0; g < groups; ++g) {
                const __m128i a = zero_bytes(add + g * group_width);
                __m128i low = _mm_sub_epi16(counts[2 * g], zero_words_low(a));
                __m128i high = _mm_sub_epi16(counts[2 * g + 1], zero_words_high(a));
                const __m128i keep = _mm_packs_epi16(_mm_cmpeq_epi16(low, zero), _mm_cmpeq_epi16(high, zero));
                // Untouched bytes are neither read nor written.
                if (_mm_movemask_epi8(keep) != 0xFFFF) {
                    __m128i* target_bytes = reinterpret_cast<__m128i*>(out + g * group_width);
                    _mm_storeu_si128(target_bytes, _mm_and_si128(_mm_loadu_si128(target_bytes), keep));
                }
                const __m128i s = zero_bytes(sub + g * group_width);
                counts[2 * g] = _mm_add_epi16(low, zero_words_low(s));
                counts[2 * g + 1] = _mm_add_epi16(high, zero_words_high(s));
            }
        }
    }
}

// Direct window (radius at most direct_radius_limit): see the common header.
void shrink_rows_direct(const kernel_plane& source, const kernel_plane& target, int y1, int y2, int radius)
{
    constexpr int lanes = 16;
    const int n = source.width;
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi8(-1);
    for (std::ptrdiff_t y = y1; y <= y2; ++y) {
        const unsigned char* in = line(source, y);
        unsigned char* out = line(target, y);
        int first = 0;
        int end = 0;
        shrink_common::direct_vector_span(n, radius, lanes, &first, &end);
        if (first >= end) {
            shrink_common::shrink_row_direct(in, out, n, radius, 0, n);
            continue;
        }
        shrink_common::shrink_row_direct(in, out, n, radius, 0, first);
        int p = first;
        for (; p < end; p += lanes) {
            const unsigned char* window = in + p - radius;
            __m128i least = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window));
            for (int k = 1; k <= 2 * radius; ++k) {
                least = _mm_min_epu8(least, _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + k)));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + p), _mm_xor_si128(_mm_cmpeq_epi8(least, zero), ones));
        }
        shrink_common::shrink_row_direct(in, out, n, radius, p, n);
    }
}

inline __m128i bytes_at(const unsigned char* row, std::ptrdiff_t x)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
}

// Clears the bytes of out at x whose window minimum is 0. Where no byte
// changes, the image is neither read nor written: most of a mask lies away
// from transparent pixels, and its lines then stay clean in the cache.
inline void clear_where_zero(unsigned char* out, std::ptrdiff_t x, __m128i least)
{
    const __m128i cleared = _mm_cmpeq_epi8(least, _mm_setzero_si128());
    if (_mm_movemask_epi8(cleared) != 0) {
        __m128i* const to = reinterpret_cast<__m128i*>(out + x);
        _mm_storeu_si128(to, _mm_andnot_si128(cleared, bytes_at(out, x)));
    }
}

// Rows y and y + 1 together: their windows share the rows y - r + 1 ..
// y + r, whose minimum is taken once.
void shrink_columns_direct(const kernel_plane& source, const kernel_plane& target, int x1, int x2, int radius)
{
    constexpr int lanes = 16;
    const std::ptrdiff_t last = source.height - 1;
    // Rows y - r .. y + r + 1, clamped: the window of y is rows[0 .. 2r],
    // the window of y + 1 is rows[1 .. 2r + 1].
    const unsigned char* rows[2 * shrink_common::direct_radius_limit + 2];
    const std::ptrdiff_t x_end = static_cast<std::ptrdiff_t>(x2) + 1;
    for (std::ptrdiff_t y = 0; y <= last; y += 2) {
        shrink_common::window_rows(source, y, radius, rows);
        rows[2 * radius + 1] = line(source, std::min<std::ptrdiff_t>(y + radius + 1, last));
        const bool pair = y + 1 <= last;
        unsigned char* out = line(target, y);
        unsigned char* next = pair ? line(target, y + 1) : nullptr;
        std::ptrdiff_t x = x1;
        for (; x + lanes <= x_end; x += lanes) {
            __m128i shared = bytes_at(rows[1], x);
            for (int k = 2; k <= 2 * radius; ++k) {
                shared = _mm_min_epu8(shared, bytes_at(rows[k], x));
            }
            clear_where_zero(out, x, _mm_min_epu8(shared, bytes_at(rows[0], x)));
            if (pair) {
                clear_where_zero(next, x, _mm_min_epu8(shared, bytes_at(rows[2 * radius + 1], x)));
            }
        }
        shrink_common::shrink_column_direct_tail(rows, radius, out, x, x_end);
        if (pair) {
            shrink_common::shrink_column_direct_tail(rows + 1, radius, next, x, x_end);
        }
    }
}

} // namespace

void shrink_rows_w8(const kernel_plane& source, const kernel_plane& target, int y1, int y2, int radius, bool)
{
    if (radius <= shrink_common::direct_radius_limit) {
        shrink_rows_direct(source, target, y1, y2, radius);
        return;
    }
    std::ptrdiff_t y = y1;
    if (radius <= lane16_radius_limit) {
        for (; y + group_rows - 1 <= y2; y += group_rows) {
            shrink_row_group(source, target, y, radius);
        }
    }
    for (; y <= y2; ++y) {
        shrink_common::shrink_row(line(source, y), line(target, y), source.width, radius);
    }
}

void shrink_columns_w8(const kernel_plane& source, const kernel_plane& target, int x1, int x2, int radius, bool)
{
    if (radius <= shrink_common::direct_radius_limit) {
        shrink_columns_direct(source, target, x1, x2, radius);
        return;
    }
    std::ptrdiff_t vector_end = x1;
    if (radius <= lane16_radius_limit) {
        const std::ptrdiff_t columns = static_cast<std::ptrdiff_t>(x2) - x1 + 1;
        vector_end = x1 + group_width * (columns / group_width);
        shrink_column_groups(source, target, x1, vector_end, radius);
    }
    shrink_common::shrink_columns(source, target, static_cast<int>(vector_end), x2 + 1, radius);
}

} // namespace sse2_kernels
} // namespace olv
