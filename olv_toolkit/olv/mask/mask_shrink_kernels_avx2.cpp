// AVX2 kernels of the shrink of 8-bit masks.
//
// Compiled with the baseline flags like every other unit; AVX2 is switched
// on only between the target pragmas below, after the last #include.
// Everything in the region lives in olv::avx2_kernels (helpers in an unnamed
// namespace there), so no shared inline or template function is emitted
// with AVX2 instructions. Nothing here runs unless olv::simd_availability
// reports AVX2.
//
// Radii up to shrink_common::direct_radius_limit take the direct window:
// the minimum of the 2r + 1 window bytes, 32 outputs per vector (scalar at
// the clamped ends of rows and beyond the last full vector of columns).
// Larger radii keep running counts of the zeros in the windows.
// Row pass: groups of 8 rows advance together, one 32-bit count per row
// (lane k: row y0 + k); the columns added to and removed from the windows
// are gathered by 16-column transposes, the results transposed back. Rows
// of a band beyond its last full group take the scalar row.
// Column pass: while a window count fits a signed 16-bit lane (r at most
// 16383), groups of 32 adjacent columns with one 16-bit count per column;
// the columns of a band beyond its last group of 32, and every column for
// larger radii, go in groups of 8 adjacent columns with one 32-bit count
// per column (up to 128 groups walk down the rows together, four
// neighbouring groups sharing one 32-byte load, compare and store). Columns
// beyond the last group of 8 take the scalar columns. Every path counts the
// same zeros, so the result is the same.

#include "olv/mask/mask_kernels.h"
#include "olv/mask/mask_kernels_common.h"
#include "olv/mask/mask_shrink_kernels.h"
#include "olv/mask/mask_shrink_kernels_common.h"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

// GCC takes the target from its pragma, clang from the attribute it applies
// to every function up to the matching pop.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace olv {
namespace avx2_kernels {

namespace {

using kernel_common::block_columns;
using kernel_common::group_rows;
using kernel_common::write_columns;
using shrink_common::line;

// The vector first-window count starts at this many positions.
constexpr int vector_start_minimum = 32;

// Number of zero bytes in p[0 .. n-1].
inline std::int32_t count_zero_bytes(const unsigned char* p, std::ptrdiff_t n)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi8(1);
    __m256i total = _mm256_setzero_si256();
    std::ptrdiff_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i flags = _mm256_and_si256(_mm256_cmpeq_epi8(v, zero), one);
        total = _mm256_add_epi64(total, _mm256_sad_epu8(flags, zero));
    }
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), total);
    std::int64_t count = static_cast<std::int64_t>(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
    for (; i < n; ++i) {
        count += p[i] == 0 ? 1 : 0;
    }
    return static_cast<std::int32_t>(count);
}

// Zeros among positions -r .. r-1 of a row (the same value as
// shrink_common::start_count), counted with vectors when the row part is
// long enough.
inline std::int32_t row_start_count(const unsigned char* row, int n, int radius, bool vector_start)
{
    const int inside = std::min(radius - 1, n - 1);
    if (!vector_start || inside < vector_start_minimum) {
        return shrink_common::start_count([row](int k) { return row[k] == 0; }, n, radius);
    }
    return shrink_common::start_count_from(count_zero_bytes(row + 1, inside), row[0] == 0, row[n - 1] == 0, n, radius);
}

// -1 in each 32-bit lane whose byte of `bytes` (8 bytes) is 0, else 0.
inline __m256i zero_lanes(const unsigned char* bytes)
{
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes));
    return _mm256_cvtepi8_epi32(_mm_cmpeq_epi8(v, _mm_setzero_si128()));
}

// Bit k set when lane k of counts is 0.
inline int empty_lanes(__m256i counts)
{
    return _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(counts, _mm256_setzero_si256())));
}

// Rows y0 .. y0 + 7 of the row pass, advanced together.
void shrink_row_group(const kernel_plane& source, const kernel_plane& target, std::ptrdiff_t y0, int radius,
    bool vector_start)
{
    constexpr int chunk = shrink_common::group_chunk;
    const int n = source.width;
    const unsigned char* rows[group_rows];
    unsigned char* out_rows[group_rows];
    alignas(32) std::int32_t start[group_rows];
    for (int k = 0; k < group_rows; ++k) {
        rows[k] = line(source, y0 + k);
        out_rows[k] = line(target, y0 + k);
        start[k] = row_start_count(rows[k], n, radius, vector_start);
    }
    // The counts hold the zeros of positions p - r .. p + r - 1 before
    // position p + r is added.
    __m256i counts = _mm256_load_si256(reinterpret_cast<const __m256i*>(start));
    const __m256i zero = _mm256_setzero_si256();
    // After the two packs of four positions, dword j of lane 0 holds rows
    // 0-3 and dword j of lane 1 rows 4-7 of position j.
    const __m256i position_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    alignas(32) unsigned char buffer[shrink_common::group_buffer_bytes];
    alignas(32) unsigned char results[chunk * group_rows];
    for (std::ptrdiff_t p0 = 0; p0 < n; p0 += chunk) {
        const int count = static_cast<int>(std::min<std::ptrdiff_t>(chunk, n - p0));
        const unsigned char* added = nullptr;
        const unsigned char* removed = nullptr;
        shrink_common::gather_window_columns(rows, n, p0, count, radius, buffer, &added, &removed);
        // zero_lanes is -1 per zero: subtracting adds one. The counts move
        // on by (removed - added) per position, so that only one addition
        // per position depends on the previous one.
        int i = 0;
        for (; i + 4 <= count; i += 4) {
            __m256i keep[4];
            for (int j = 0; j < 4; ++j) {
                const __m256i a = zero_lanes(added + (i + j) * group_rows);
                const __m256i r = zero_lanes(removed + (i + j) * group_rows);
                keep[j] = _mm256_cmpeq_epi32(_mm256_sub_epi32(counts, a), zero);
                counts = _mm256_add_epi32(counts, _mm256_sub_epi32(r, a));
            }
            const __m256i packed = _mm256_packs_epi16(
                _mm256_packs_epi32(keep[0], keep[1]), _mm256_packs_epi32(keep[2], keep[3]));
            _mm256_store_si256(reinterpret_cast<__m256i*>(results + i * group_rows),
                _mm256_permutevar8x32_epi32(packed, position_order));
        }
        for (; i < count; ++i) {
            counts = _mm256_sub_epi32(counts, zero_lanes(added + i * group_rows));
            const std::uint64_t bytes = shrink_common::lane_bytes.entry[empty_lanes(counts)];
            std::memcpy(results + i * group_rows, &bytes, sizeof bytes);
            counts = _mm256_add_epi32(counts, zero_lanes(removed + i * group_rows));
        }
        for (int b = 0; b < count; b += block_columns) {
            write_columns(out_rows, results + b * group_rows, p0 + b, std::min(block_columns, count - b));
        }
    }
}

constexpr int group_width = 8;
// Groups of one strip that walk down the rows together.
constexpr int strip_groups = 128;

// The four 8-column groups of 32 bytes: -1 in each 32-bit lane whose byte
// is 0 (lane j of q[i]: byte 8 i + j).
inline void zero_lanes_32(const unsigned char* bytes, __m256i q[4])
{
    const __m256i z = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes)),
        _mm256_setzero_si256());
    const __m128i low = _mm256_castsi256_si128(z);
    const __m128i high = _mm256_extracti128_si256(z, 1);
    q[0] = _mm256_cvtepi8_epi32(low);
    q[1] = _mm256_cvtepi8_epi32(_mm_srli_si128(low, 8));
    q[2] = _mm256_cvtepi8_epi32(high);
    q[3] = _mm256_cvtepi8_epi32(_mm_srli_si128(high, 8));
}

// Columns [begin, end) of the column pass (end - begin a multiple of 8), in
// groups of 8 adjacent columns, four neighbouring groups sharing their loads
// and stores.
void shrink_column_groups(
    const kernel_plane& source, const kernel_plane& target, std::ptrdiff_t begin, std::ptrdiff_t end, int radius)
{
    const int height = source.height;
    const std::ptrdiff_t last = height - 1;
    const int inside = std::min(radius - 1, height - 1);
    const __m256i first_weight = _mm256_set1_epi32(radius + 1);
    const __m256i beyond_weight = _mm256_set1_epi32(radius > height ? radius - height : 0);
    const __m256i zero = _mm256_setzero_si256();
    // After the two packs, dword j of lane 0 holds columns 8 j .. 8 j + 3
    // and dword j of lane 1 columns 8 j + 4 .. 8 j + 7.
    const __m256i column_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    __m256i counts[strip_groups];

    for (std::ptrdiff_t x0 = begin; x0 < end; x0 += strip_groups * group_width) {
        const int groups = static_cast<int>(std::min<std::ptrdiff_t>(strip_groups, (end - x0) / group_width));
        const int quads = groups / 4;
        // First windows, positions -r .. r-1 of each column, clamped.
        const unsigned char* first = line(source, 0) + x0;
        const unsigned char* final_row = line(source, last) + x0;
        for (int g = 0; g < groups; ++g) {
            // zero_lanes is -1 (all bits) per zero: the AND keeps the weight.
            counts[g] = _mm256_add_epi32(_mm256_and_si256(zero_lanes(first + g * group_width), first_weight),
                _mm256_and_si256(zero_lanes(final_row + g * group_width), beyond_weight));
        }
        for (int k = 1; k <= inside; ++k) {
            const unsigned char* row = line(source, k) + x0;
            for (int g = 0; g < groups; ++g) {
                counts[g] = _mm256_sub_epi32(counts[g], zero_lanes(row + g * group_width));
            }
        }
        for (std::ptrdiff_t p = 0; p < height; ++p) {
            const unsigned char* add = line(source, std::min<std::ptrdiff_t>(p + radius, last)) + x0;
            const unsigned char* sub = line(source, std::max<std::ptrdiff_t>(p - radius, 0)) + x0;
            unsigned char* out = line(target, p) + x0;
            for (int q = 0; q < quads; ++q) {
                __m256i* c = counts + 4 * q;
                __m256i z[4];
                zero_lanes_32(add + q * 32, z);
                for (int j = 0; j < 4; ++j) {
                    c[j] = _mm256_sub_epi32(c[j], z[j]);
                }
                const __m256i w01 = _mm256_packs_epi32(_mm256_cmpeq_epi32(c[0], zero), _mm256_cmpeq_epi32(c[1], zero));
                const __m256i w23 = _mm256_packs_epi32(_mm256_cmpeq_epi32(c[2], zero), _mm256_cmpeq_epi32(c[3], zero));
                const __m256i keep = _mm256_permutevar8x32_epi32(_mm256_packs_epi16(w01, w23), column_order);
                // Untouched bytes are neither read nor written.
                if (_mm256_movemask_epi8(keep) != -1) {
                    __m256i* target_bytes = reinterpret_cast<__m256i*>(out + q * 32);
                    _mm256_storeu_si256(target_bytes, _mm256_and_si256(_mm256_loadu_si256(target_bytes), keep));
                }
                zero_lanes_32(sub + q * 32, z);
                for (int j = 0; j < 4; ++j) {
                    c[j] = _mm256_add_epi32(c[j], z[j]);
                }
            }
            for (int g = 4 * quads; g < groups; ++g) {
                const __m256i c = _mm256_sub_epi32(counts[g], zero_lanes(add + g * group_width));
                const int keep = empty_lanes(c);
                if (keep != 0xFF) {
                    std::uint64_t pixels;
                    std::memcpy(&pixels, out + g * group_width, sizeof pixels);
                    pixels &= shrink_common::lane_bytes.entry[keep];
                    std::memcpy(out + g * group_width, &pixels, sizeof pixels);
                }
                counts[g] = _mm256_add_epi32(c, zero_lanes(sub + g * group_width));
            }
        }
    }
}

// The largest radius whose window count (at most 2r + 1) fits a signed
// 16-bit lane.
constexpr int lane16_radius_limit = 16383;
constexpr int wide_group_width = 32;
constexpr int wide_strip_groups = 32;

// -1 in each byte of 32 that is 0.
inline __m256i zero_bytes_32(const unsigned char* p)
{
    return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), _mm256_setzero_si256());
}

// Columns [begin, end) (end - begin a multiple of 32) of the column pass
// for radii up to lane16_radius_limit: groups of 32 adjacent columns with
// 16-bit counts (the unpacks and the pack work within 128-bit lanes and undo
// each other, so the bytes come back in column order).
void shrink_column_groups_16(
    const kernel_plane& source, const kernel_plane& target, std::ptrdiff_t begin, std::ptrdiff_t end, int radius)
{
    const int height = source.height;
    const std::ptrdiff_t last = height - 1;
    const int inside = std::min(radius - 1, height - 1);
    const __m256i first_weight = _mm256_set1_epi16(static_cast<short>(radius + 1));
    const __m256i beyond_weight = _mm256_set1_epi16(static_cast<short>(radius > height ? radius - height : 0));
    const __m256i zero = _mm256_setzero_si256();
    __m256i counts[wide_strip_groups * 2];

    for (std::ptrdiff_t x0 = begin; x0 < end; x0 += wide_strip_groups * wide_group_width) {
        const int groups = static_cast<int>(std::min<std::ptrdiff_t>(wide_strip_groups, (end - x0) / wide_group_width));
        const unsigned char* first = line(source, 0) + x0;
        const unsigned char* final_row = line(source, last) + x0;
        for (int g = 0; g < groups; ++g) {
            const __m256i f = zero_bytes_32(first + g * wide_group_width);
            const __m256i l = zero_bytes_32(final_row + g * wide_group_width);
            counts[2 * g] = _mm256_add_epi16(_mm256_and_si256(_mm256_unpacklo_epi8(f, f), first_weight),
                _mm256_and_si256(_mm256_unpacklo_epi8(l, l), beyond_weight));
            counts[2 * g + 1] = _mm256_add_epi16(_mm256_and_si256(_mm256_unpackhi_epi8(f, f), first_weight),
                _mm256_and_si256(_mm256_unpackhi_epi8(l, l), beyond_weight));
        }
        for (int k = 1; k <= inside; ++k) {
            const unsigned char* row = line(source, k) + x0;
            for (int g = 0; g < groups; ++g) {
                const __m256i z = zero_bytes_32(row + g * wide_group_width);
                counts[2 * g] = _mm256_sub_epi16(counts[2 * g], _mm256_unpacklo_epi8(z, z));
                counts[2 * g + 1] = _mm256_sub_epi16(counts[2 * g + 1], _mm256_unpackhi_epi8(z, z));
            }
        }
        for (std::ptrdiff_t p = 0; p < height; ++p) {
            const unsigned char* add = line(source, std::min<std::ptrdiff_t>(p + radius, last)) + x0;
            const unsigned char* sub = line(source, std::max<std::ptrdiff_t>(p - radius, 0)) + x0;
            unsigned char* out = line(target, p) + x0;
            for (int g = 0; g < groups; ++g) {
                const __m256i a = zero_bytes_32(add + g * wide_group_width);
                const __m256i low = _mm256_sub_epi16(counts[2 * g], _mm256_unpacklo_epi8(a, a));
                const __m256i high = _mm256_sub_epi16(counts[2 * g + 1], _mm256_unpackhi_epi8(a, a));
                const __m256i keep =
                    _mm256_packs_epi16(_mm256_cmpeq_epi16(low, zero), _mm256_cmpeq_epi16(high, zero));
                // Untouched bytes are neither read nor written.
                if (_mm256_movemask_epi8(keep) != -1) {
                    __m256i* target_bytes = reinterpret_cast<__m256i*>(out + g * wide_group_width);
                    _mm256_storeu_si256(target_bytes, _mm256_and_si256(_mm256_loadu_si256(target_bytes), keep));
                }
                const __m256i s = zero_bytes_32(sub + g * wide_group_width);
                counts[2 * g] = _mm256_add_epi16(low, _mm256_unpacklo_epi8(s, s));
                counts[2 * g + 1] = _mm256_add_epi16(high, _mm256_unpackhi_epi8(s, s));
            }
        }
    }
}

// Direct window (radius at most direct_radius_limit): see the common header.
void shrink_rows_direct(const kernel_plane& source, const kernel_plane& target, int y1, int y2, int radius)
{
    constexpr int lanes = 32;
    const int n = source.width;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_set1_epi8(-1);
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
            __m256i least = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window));
            for (int k = 1; k <= 2 * radius; ++k) {
                least = _mm256_min_epu8(least, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(window + k)));
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + p), _mm256_xor_si256(_mm256_cmpeq_epi8(least, zero), ones));
        }
        shrink_common::shrink_row_direct(in, out, n, radius, p, n);
    }
}

inline __m256i bytes_at(const unsigned char* row, std::ptrdiff_t x)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
}

// Clears the bytes of out at x whose window minimum is 0. Where no byte
// changes, the image is neither read nor written: most of a mask lies away
// from transparent pixels, and its lines then stay clean in the cache.
inline void clear_where_zero(unsigned char* out, std::ptrdiff_t x, __m256i least)
{
    const __m256i cleared = _mm256_cmpeq_epi8(least, _mm256_setzero_si256());
    if (_mm256_movemask_epi8(cleared) != 0) {
        __m256i* const to = reinterpret_cast<__m256i*>(out + x);
        _mm256_storeu_si256(to, _mm256_andnot_si256(cleared, bytes_at(out, x)));
    }
}

// Rows y and y + 1 together: their windows share the rows y - r + 1 ..
// y + r, whose minimum is taken once.
void shrink_columns_direct(const kernel_plane& source, const kernel_plane& target, int x1, int x2, int radius)
{
    constexpr int lanes = 32;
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
            __m256i shared = bytes_at(rows[1], x);
            for (int k = 2; k <= 2 * radius; ++k) {
                shared = _mm256_min_epu8(shared, bytes_at(rows[k], x));
            }
            clear_where_zero(out, x, _mm256_min_epu8(shared, bytes_at(rows[0], x)));
            if (pair) {
                clear_where_zero(next, x, _mm256_min_epu8(shared, bytes_at(rows[2 * radius + 1], x)));
            }
        }
        shrink_common::shrink_column_direct_tail(rows, radius, out, x, x_end);
        if (pair) {
            shrink_common::shrink_column_direct_tail(rows + 1, radius, next, x, x_end);
        }
    }
}

} // namespace

void shrink_rows_w8(const kernel_plane& source, const kernel_plane& target, int y1, int y2, int radius,
    bool vector_start)
{
    if (radius <= shrink_common::direct_radius_limit) {
        shrink_rows_direct(source, target, y1, y2, radius);
        return;
    }
    std::ptrdiff_t y = y1;
    for (; y + group_rows - 1 <= y2; y += group_rows) {
        shrink_row_group(source, target, y, radius, vector_start);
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
    const std::ptrdiff_t columns = static_cast<std::ptrdiff_t>(x2) - x1 + 1;
    std::ptrdiff_t wide_end = x1;
    if (radius <= lane16_radius_limit) {
        wide_end = x1 + wide_group_width * (columns / wide_group_width);
        shrink_column_groups_16(source, target, x1, wide_end, radius);
    }
    const std::ptrdiff_t vector_end = wide_end + group_width * ((x2 + 1 - wide_end) / group_width);
    shrink_column_groups(source, target, wide_end, vector_end, radius);
    shrink_common::shrink_columns(source, target, static_cast<int>(vector_end), x2 + 1, radius);
}

} // namespace avx2_kernels
} // namespace olv

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
