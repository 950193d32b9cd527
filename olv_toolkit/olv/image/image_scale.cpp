// Nearest-neighbour and bilinear resampling of the unified images (see
// image_scale.h).

#include "olv/image/image_scale.h"
#include "olv/core/exception.h"
#include "olv/image/image_scale_internal.h"
#include "olv/image/image_scale_kernels.h"
#include "olv/image/image_scale_kernels_common.h"
#include "olv/core/simd_availability.h"
#include "olv/core/step_timer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace olv {

namespace {

template <typename Impl>
constexpr bool is_freeimage = std::is_same<Impl, image_freeimage>::value;
template <typename Impl>
constexpr bool is_crossbreed = std::is_same<Impl, image_crossbreed>::value;

// Throws std::bad_alloc when a new image of a non-empty size has no pixels.
template <typename Impl>
void require_pixels(const image_unified<Impl>& image, int width, int height)
{
    if (width > 0 && height > 0 && detail::read_rows(image).base == nullptr) {
        throw std::bad_alloc();
    }
}

// A new FreeImage result: a zero 32-bit bitmap converted to bpp bytes per
// pixel.
image_unified<image_freeimage> new_freeimage(int width, int height, int bpp)
{
    image_unified<image_freeimage> result(width, height, false);
    if (bpp != 4 && result) {
        result.set_bytes_per_pixel(bpp);
    }
    require_pixels(result, width, height);
    if (result.bytes_per_pixel() != bpp) {
        throw std::bad_alloc();
    }
    return result;
}

// Copies one pixel of bpp bytes.
inline void copy_pixel(unsigned char* out, const unsigned char* in, int bpp)
{
    switch (bpp) {
    case 1:
        *out = *in;
        break;
    case 4:
        std::memcpy(out, in, 4);
        break;
    default:
        std::memcpy(out, in, static_cast<std::size_t>(bpp));
        break;
    }
}

// Result rows of the nearest-neighbour picks: result pixel (x, y) takes
// source pixel (columns[x], rows_of[y]).
void pick_rows(const detail::pixel_rows& source, const detail::pixel_rows& target, const std::vector<int>& columns,
    const std::vector<int>& rows_of, int first, int end)
{
    const int bpp = source.bpp;
    for (int y = first; y < end; ++y) {
        const unsigned char* in = source.row(rows_of[static_cast<std::size_t>(y)]);
        unsigned char* out = target.row(y);
        if (bpp == 4) {
            for (int x = 0; x < target.width; ++x) {
                std::memcpy(out + static_cast<std::ptrdiff_t>(x) * 4,
                    in + static_cast<std::ptrdiff_t>(columns[static_cast<std::size_t>(x)]) * 4, 4);
            }
        } else if (bpp == 1) {
            for (int x = 0; x < target.width; ++x) {
                out[x] = in[columns[static_cast<std::size_t>(x)]];
            }
        } else {
            for (int x = 0; x < target.width; ++x) {
                copy_pixel(out + static_cast<std::ptrdiff_t>(x) * bpp,
                    in + static_cast<std::ptrdiff_t>(columns[static_cast<std::size_t>(x)]) * bpp, bpp);
            }
        }
    }
}

int limit(long long value, int count)
{
    return static_cast<int>(std::min<long long>(std::max<long long>(value, 0), count - 1));
}

// Truncating rule: trunc(i * (n / m)) in single precision, limited.
std::vector<int> truncating_positions(int n, int m)
{
    std::vector<int> positions(static_cast<std::size_t>(m));
    const float k = static_cast<float>(n) / static_cast<float>(m);
    for (int i = 0; i < m; ++i) {
        const float u = static_cast<float>(i) * k;
        positions[static_cast<std::size_t>(i)] = limit(static_cast<long long>(u), n);
    }
    return positions;
}

// Rounding rule: trunc(i * k (single) + 0.5 (double)), limited.
std::vector<int> rounding_positions(int n, int m)
{
    std::vector<int> positions(static_cast<std::size_t>(m));
    const float k = static_cast<float>(n) / static_cast<float>(m);
    for (int i = 0; i < m; ++i) {
        const float u = static_cast<float>(i) * k;
        positions[static_cast<std::size_t>(i)] = limit(static_cast<long long>(static_cast<double>(u) + 0.5), n);
    }
    return positions;
}

// Fixed-point rule: (i * ((n * 1024) div m) + 1536) div 1024, limited.
std::vector<int> fixed_point_positions(int n, int m)
{
    std::vector<int> positions(static_cast<std::size_t>(m));
    const long long step = (static_cast<long long>(n) * 1024) / m;
    for (int i = 0; i < m; ++i) {
        positions[static_cast<std::size_t>(i)] = limit((static_cast<long long>(i) * step + 1536) / 1024, n);
    }
    return positions;
}

// ---------------------------------------------------------------------------
// Bilinear enlarging

// A column or row of the enlarging rule: the index, its neighbour and the
// 8-bit weight of the neighbour.
struct tap
{
    int index;
    int next;
    int weight;
};

tap make_tap(long long index, int weight, int n)
{
    tap t;
    if (index >= n - 1) {
        // At or past the last sample: both neighbours are the last sample.
        t.index = n - 1;
        t.next = n - 1;
        t.weight = 0;
    } else {
        t.index = static_cast<int>(index < 0 ? 0 : index);
        t.next = t.index + 1;
        t.weight = weight;
    }
    return t;
}

// 8-bit positions: 10-bit fixed point with the offset (m div n) - 480.
std::vector<tap> taps_8bit(int n, int m)
{
    std::vector<tap> taps(static_cast<std::size_t>(m));
    const float k = static_cast<float>(static_cast<double>(static_cast<long long>(n) * 1024) / m);
    const long long offset = static_cast<long long>(m / n) - 480;
    for (int i = 0; i < m; ++i) {
        long long p = static_cast<long long>(static_cast<float>(i) * k) + offset;
        if (p <= 0) {
            p = 0;
        }
        taps[static_cast<std::size_t>(i)] = make_tap(p / 1024, static_cast<int>((p % 1024) / 4), n);
    }
    return taps;
}

// 32-bit positions: single precision, no offset.
std::vector<tap> taps_32bit(int n, int m)
{
    std::vector<tap> taps(static_cast<std::size_t>(m));
    const float k = static_cast<float>(n) / static_cast<float>(m);
    for (int i = 0; i < m; ++i) {
        const float u = static_cast<float>(i) * k;
        const long long c = static_cast<long long>(u);
        const int f = static_cast<int>((u - static_cast<float>(c)) * 256.0f);
        taps[static_cast<std::size_t>(i)] = make_tap(c, std::min(std::max(f, 0), 255), n);
    }
    return taps;
}

// Result rows [first, end) of the enlarging rule for `channels` (1 or 4)
// interleaved channels: the two source rows are blended vertically once per
// result row (only when the row or weight changes), then every result pixel
// blends two neighbours of that row horizontally.
void enlarge_rows(const detail::pixel_rows& source, const detail::pixel_rows& target, const std::vector<tap>& columns,
    const std::vector<tap>& rows, int channels, int first, int end)
{
    const int samples = source.width * channels;
    std::vector<std::uint16_t> blended(static_cast<std::size_t>(samples));
    int blended_row = -1;
    int blended_weight = -1;
    for (int y = first; y < end; ++y) {
        const tap& r = rows[static_cast<std::size_t>(y)];
        if (r.index != blended_row || r.weight != blended_weight) {
            const unsigned char* top = source.row(r.index);
            const unsigned char* bottom = source.row(r.next);
            const unsigned fy = static_cast<unsigned>(r.weight);
            const unsigned gy = 256u - fy;
            for (int i = 0; i < samples; ++i) {
                blended[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>((top[i] * gy + bottom[i] * fy) >> 8);
            }
            blended_row = r.index;
            blended_weight = r.weight;
        }
        unsigned char* out = target.row(y);
        const std::uint16_t* line = blended.data();
        if (channels == 1) {
            for (int x = 0; x < target.width; ++x) {
                const tap& c = columns[static_cast<std::size_t>(x)];
                const unsigned fx = static_cast<unsigned>(c.weight);
                out[x] = static_cast<unsigned char>((line[c.index] * (256u - fx) + line[c.next] * fx) >> 8);
            }
        } else {
            for (int x = 0; x < target.width; ++x) {
                const tap& c = columns[static_cast<std::size_t>(x)];
                const unsigned fx = static_cast<unsigned>(c.weight);
                const unsigned gx = 256u - fx;
                const std::uint16_t* left = line + static_cast<std::ptrdiff_t>(c.index) * 4;
                const std::uint16_t* right = line + static_cast<std::ptrdiff_t>(c.next) * 4;
                unsigned char* o = out + static_cast<std::ptrdiff_t>(x) * 4;
                for (int ch = 0; ch < 4; ++ch) {
                    o[ch] = static_cast<unsigned char>((left[ch] * gx + right[ch] * fx) >> 8);
                }
            }
        }
    }
}

#if defined(__SSE2__)
// The 8-bit enlarging rule, vectorised. The rule blends vertically first and
// truncates, so the horizontal gather cannot move before the vertical blend;
// but the gather is the same for every row, and the vertical blend works on
// each sample alone. So every source row that a band needs is expanded once
// into the result's columns: sample pair (s(c, r), s(c + 1, r)) of result
// column x, as 16-bit values. A result row is then the vertical blend of two
// expanded rows, pair by pair, followed by a multiply-add of each pair with
// the column's weights (256 - fx, fx). Both steps are exact integer
// arithmetic, so the results equal the scalar rule bit for bit.
//
// Vertical blend: (t (256 - fy) + b fy) div 256 = t + floor((b - t) fy / 256),
// which is the high half of ((b - t) * 128) * (2 fy): both factors fit in
// 16 bits (|b - t| * 128 <= 32640, 2 fy <= 510).

constexpr int enlarge8_block = 16; // result pixels per vector step

// Column tables of one call, padded to whole blocks.
struct enlarge8_columns
{
    int width = 0;  // result width
    int padded = 0; // width rounded up to a whole block
    int paired = 0; // columns [0, paired) read source columns index and index + 1
    std::vector<int> index;             // padded entries
    std::vector<int> next;              // padded entries
    std::vector<std::int16_t> weights;  // 2 * padded entries: 256 - fx, fx
};

enlarge8_columns make_enlarge8_columns(const std::vector<tap>& taps)
{
    enlarge8_columns t;
    t.width = static_cast<int>(taps.size());
    t.padded = (t.width + enlarge8_block - 1) / enlarge8_block * enlarge8_block;
    const std::size_t padded = static_cast<std::size_t>(t.padded);
    t.index.assign(padded, 0);
    t.next.assign(padded, 0);
    t.weights.assign(2 * padded, 0);
    for (std::size_t x = 0; x < padded; ++x) {
        // Padding columns repeat the last column with its full weight on
        // the left sample; their results are never stored.
        const tap& c = taps[std::min(x, taps.size() - 1)];
        const int fx = x < taps.size() ? c.weight : 0;
        t.index[x] = c.index;
        t.next[x] = c.next;
        t.weights[2 * x] = static_cast<std::int16_t>(256 - fx);
        t.weights[2 * x + 1] = static_cast<std::int16_t>(fx);
    }
    std::size_t paired = 0;
    while (paired < padded && t.next[paired] == t.index[paired] + 1) {
        ++paired;
    }
    t.paired = static_cast<int>(paired);
    return t;
}

// Expands one source row into the result's columns (2 * padded values).
void expand_row_8bit(const unsigned char* in, const enlarge8_columns& t, std::int16_t* out)
{
    const int* index = t.index.data();
    const __m128i zero = _mm_setzero_si128();
    auto pair_at = [in](int c) {
        std::uint16_t v;
        std::memcpy(&v, in + c, 2);
        return static_cast<int>(v);
    };
    int x = 0;
    for (; x + 8 <= t.paired; x += 8) {
        __m128i g = _mm_cvtsi32_si128(pair_at(index[x]));
        g = _mm_insert_epi16(g, pair_at(index[x + 1]), 1);
        g = _mm_insert_epi16(g, pair_at(index[x + 2]), 2);
        g = _mm_insert_epi16(g, pair_at(index[x + 3]), 3);
        g = _mm_insert_epi16(g, pair_at(index[x + 4]), 4);
        g = _mm_insert_epi16(g, pair_at(index[x + 5]), 5);
        g = _mm_insert_epi16(g, pair_at(index[x + 6]), 6);
        g = _mm_insert_epi16(g, pair_at(index[x + 7]), 7);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x), _mm_unpacklo_epi8(g, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x + 8), _mm_unpackhi_epi8(g, zero));
    }
    for (; x < t.padded; ++x) {
        const std::size_t i = static_cast<std::size_t>(x);
        out[2 * i] = static_cast<std::int16_t>(in[t.index[i]]);
        out[2 * i + 1] = static_cast<std::int16_t>(in[t.next[i]]);
    }
}

// diff = (bottom - top) * 128 over `count` values (a multiple of 8).
void expanded_difference(const std::int16_t* top, const std::int16_t* bottom, std::int16_t* diff, std::size_t count)
{
    for (std::size_t i = 0; i < count; i += 8) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(diff + i), _mm_slli_epi16(_mm_sub_epi16(b, t), 7));
    }
}

// One result row from the expanded top row, the difference to the lower
// row (unused when fy is 0) and the row weight fy.
// With avx2, the AVX2 kernel does the row's whole 32-pixel steps first.
void blend_row_8bit(const std::int16_t* top, const std::int16_t* diff, int fy, const enlarge8_columns& t,
    bool avx2, unsigned char* out)
{
    const std::int16_t* weights = t.weights.data();
    const int from = avx2 ? avx2_kernels::enlarge8_blend_row(top, diff, fy, weights, t.width, out) : 0;
    const __m128i wy = _mm_set1_epi16(static_cast<short>(2 * fy));
    auto pixels4 = [&](std::ptrdiff_t i) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + i));
        if (fy != 0) {
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(diff + i));
            v = _mm_add_epi16(v, _mm_mulhi_epi16(d, wy));
        }
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + i));
        return _mm_srli_epi32(_mm_madd_epi16(v, w), 8);
    };
    for (int x = from; x < t.padded; x += enlarge8_block) {
        const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(x) * 2;
        const __m128i a = _mm_packs_epi32(pixels4(i), pixels4(i + 8));
        const __m128i b = _mm_packs_epi32(pixels4(i + 16), pixels4(i + 24));
        const __m128i r = _mm_packus_epi16(a, b);
        if (x + enlarge8_block <= t.width) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), r);
        } else {
            alignas(16) unsigned char last[enlarge8_block];
            _mm_store_si128(reinterpret_cast<__m128i*>(last), r);
            std::memcpy(out + x, last, static_cast<std::size_t>(t.width - x));
        }
    }
}

// Result rows [first, end) of the 8-bit enlarging rule. Two expanded source
// rows are kept; the rows of a band move down monotonically, so each source
// row is expanded about once per band.
void enlarge_rows_8bit(const detail::pixel_rows& source, const detail::pixel_rows& target,
    const enlarge8_columns& columns, const std::vector<tap>& rows, int first, int end)
{
    const std::size_t count = 2 * static_cast<std::size_t>(columns.padded);
    std::vector<std::int16_t> buffer(3 * count);
    std::int16_t* slot[2] = {buffer.data(), buffer.data() + count};
    std::int16_t* const diff = buffer.data() + 2 * count;
    int slot_row[2] = {-1, -1};
    int diff_top = -1;
    int diff_bottom = -1;
    const bool avx2 = use_avx2_body();
    auto expanded = [&](int row, int keep) -> const std::int16_t* {
        for (int s = 0; s < 2; ++s) {
            if (slot_row[s] == row) {
                return slot[s];
            }
        }
        const int s = slot_row[0] == keep ? 1 : 0;
        expand_row_8bit(source.row(row), columns, slot[s]);
        slot_row[s] = row;
        return slot[s];
    };
    for (int y = first; y < end; ++y) {
        const tap& r = rows[static_cast<std::size_t>(y)];
        const std::int16_t* top = expanded(r.index, -1);
        if (r.weight != 0 && r.next != r.index) {
            if (diff_top != r.index || diff_bottom != r.next) {
                const std::int16_t* bottom = expanded(r.next, r.index);
                expanded_difference(top, bottom, diff, count);
                diff_top = r.index;
                diff_bottom = r.next;
            }
            blend_row_8bit(top, diff, r.weight, columns, avx2, target.row(y));
        } else {
            blend_row_8bit(top, nullptr, 0, columns, avx2, target.row(y));
        }
    }
}
#endif

// ---------------------------------------------------------------------------
// Bilinear shrinking (box average)

// Both passes of the shrinking rule. The one-dimensional plans are made
// once on the calling thread; pass 1 writes the intermediate image in bands
// of rows, pass 2 reads it in bands of columns after every band of pass 1
// has finished. The intermediate rows are packed (dw * channels bytes) and
// every byte of them is written by pass 1 before pass 2 reads it, so the
// block is not cleared first.
template <typename Impl>
void shrink(const detail::pixel_rows& source, const detail::pixel_rows& target, int channels)
{
    const int sw = source.width;
    const int sh = source.height;
    const int dw = target.width;
    const int dh = target.height;
    const detail::box_plan across = detail::make_box_plan(sw, dw);
    const detail::box_plan down = detail::make_box_plan(sh, dh);
    const bool avx2 = use_avx2_body();
    const auto rows_kernel = avx2 ? &avx2_kernels::shrink_box_rows : &sse2_kernels::shrink_box_rows;
    const auto columns_kernel = avx2 ? &avx2_kernels::shrink_box_columns : &sse2_kernels::shrink_box_columns;
    const std::ptrdiff_t middle_pitch = static_cast<std::ptrdiff_t>(dw) * channels;
    const std::unique_ptr<unsigned char[]> middle(
        new unsigned char[static_cast<std::size_t>(middle_pitch) * static_cast<std::size_t>(sh)]);
    unsigned char* const mid = middle.get();
    detail::row_bands<Impl>(dw, sh, [&](int first, int end) {
        rows_kernel(source.row(first), source.pitch, mid + static_cast<std::ptrdiff_t>(first) * middle_pitch,
            middle_pitch, end - first, channels, across);
    });
    detail::column_bands<Impl>(dw, sh, [&](int first, int end) {
        const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(first) * channels;
        columns_kernel(mid + offset, middle_pitch, target.base + offset, target.pitch, (end - first) * channels, down);
    });
}

// ---------------------------------------------------------------------------
// Per-kind set-up

template <typename Impl>
struct scale_traits;

template <>
struct scale_traits<image_simple<1, unsigned char>>
{
    static constexpr const char* bilinear_function = "image_unified<Impl> olv::image_unified<olv::image_simple<1>>::"
                                                     "scaled_bilinear(int, int) const [Impl = olv::image_simple<1>]";
};
template <>
struct scale_traits<image_simple<4, unsigned char>>
{
    static constexpr const char* bilinear_function = "image_unified<Impl> olv::image_unified<olv::image_simple<4>>::"
                                                     "scaled_bilinear(int, int) const [Impl = olv::image_simple<4>]";
};
template <>
struct scale_traits<image_freeimage>
{
    static constexpr const char* bilinear_function = "image_unified<Impl> olv::image_unified<olv::image_freeimage>::"
                                                     "scaled_bilinear(int, int) const [Impl = olv::image_freeimage]";
};
template <>
struct scale_traits<image_crossbreed>
{
    static constexpr const char* bilinear_function = "image_unified<Impl> olv::image_unified<olv::image_crossbreed>::"
                                                     "scaled_bilinear(int, int) const [Impl = olv::image_crossbreed]";
};

const char* const stf_timer_name
    = "olv::image_unified<olv::image_freeimage> olv::image_unified<olv::image_freeimage>::scaled_and_translated_fast("
      "int, int, int, int, float, bool) const [Impl = olv::image_freeimage]";

// The result of scaled_bilinear as created: in-memory blocks unset, the
// crossbreed ARGB32 filled with 0xFFFFFFFF, FreeImage zero (8-bit for 1 byte
// per pixel, else 32-bit).
template <typename Impl>
image_unified<Impl> bilinear_result(int width, int height, int bpp)
{
    if constexpr (is_freeimage<Impl>) {
        if (bpp == 1) {
            image_unified<image_freeimage> result;
            static_cast<image_freeimage&>(result) = image_freeimage(width, height, pixel<1, unsigned char>{0});
            require_pixels(result, width, height);
            return result;
        }
        image_unified<image_freeimage> result(width, height, false);
        require_pixels(result, width, height);
        return result;
    } else {
        (void)bpp;
        image_unified<Impl> result(width, height, false);
        require_pixels(result, width, height);
        if constexpr (is_crossbreed<Impl>) {
            result.fill_pixels(pixel_argb(0xFFFFFFFFu));
        }
        return result;
    }
}

} // namespace

namespace detail {

box_plan make_box_plan(int n, int m)
{
    // The budget walk of the rule, recorded once. Whole samples of output j
    // follow each other from the sample after the previous split one; the
    // split sample (budget left over, 0 < b < m) ends output j with b / m of
    // its value and starts output j + 1 with the rest. At the start of
    // output j the budget is (j + 1) n - k m, so a sample k is only taken
    // while k m < (j + 1) n <= m n: every index stays below n.
    box_plan plan;
    plan.n = n;
    plan.m = m;
    plan.scale = static_cast<float>(m) / static_cast<float>(n);
    plan.outputs.resize(static_cast<std::size_t>(m));
    long long budget = n;
    int k = 0;
    int head = -1;
    float head_weight = 0.0f;
    for (int j = 0; j < m; ++j) {
        box_output& e = plan.outputs[static_cast<std::size_t>(j)];
        e.head = head;
        e.head_weight = head_weight;
        e.first = k;
        while (budget >= m) {
            ++k;
            budget -= m;
        }
        e.count = k - e.first;
        if (budget > 0) {
            e.tail = k;
            e.tail_weight = static_cast<float>(budget) / static_cast<float>(m);
            budget -= m;
        }
        if (budget != 0) {
            head = k;
            head_weight = static_cast<float>(-budget) / static_cast<float>(m);
            ++k;
        } else {
            head = -1;
            head_weight = 0.0f;
        }
        budget += n;
    }
    return plan;
}

void box_average_line(const unsigned char* in, std::ptrdiff_t in_step, int n, unsigned char* out,
    std::ptrdiff_t out_step, int m)
{
    if (n <= 0 || m <= 0) {
        return;
    }
    box_line(in, in_step, out, out_step, make_box_plan(n, m));
}

} // namespace detail

// ---------------------------------------------------------------------------
// scaled_fast

template <typename Impl>
image_unified<Impl> image_unified<Impl>::scaled_fast(int width, int height) const
{
    static_assert(!std::is_same<Impl, image_simple<3, unsigned char>>::value, "no scaled_fast for 3 channels");
    if constexpr (is_crossbreed<Impl>) {
        if (detail::crossbreed_needs_argb32(*this)) {
            return detail::crossbreed_as_argb32(*this).scaled_fast(width, height);
        }
    }
    const detail::pixel_rows source = detail::read_rows(*this);
    if constexpr (is_freeimage<Impl>) {
        const int dw = width < 1 ? 10 : width;
        const int dh = height < 1 ? 10 : height;
        if (source.width < 3 || source.height < 3 || source.base == nullptr || source.bpp < 1) {
            return *this;
        }
        image_unified result = new_freeimage(dw, dh, source.bpp);
        const detail::pixel_rows target = detail::write_rows(result);
        const std::vector<int> columns = source.bpp == 1 ? rounding_positions(source.width, dw)
                                                         : fixed_point_positions(source.width, dw);
        const std::vector<int> rows
            = source.bpp == 1 ? rounding_positions(source.height, dh) : fixed_point_positions(source.height, dh);
        detail::pixel_range_bands(result, target,
            [&](int first, int end) { pick_rows(source, target, columns, rows, first, end); });
        return result;
    } else {
        const int dw = width < 1 ? 1 : width;
        const int dh = height < 1 ? 1 : height;
        if (source.width < 1 || source.height < 1 || source.base == nullptr) {
            return *this;
        }
        image_unified result(dw, dh, false);
        require_pixels(result, dw, dh);
        const detail::pixel_rows target = detail::write_rows(result);
        const std::vector<int> columns = truncating_positions(source.width, dw);
        const std::vector<int> rows = truncating_positions(source.height, dh);
        detail::row_bands<Impl>(
            dw, dh, [&](int first, int end) { pick_rows(source, target, columns, rows, first, end); });
        return result;
    }
}

// ---------------------------------------------------------------------------
// scaled_and_translated_fast

namespace {

// A centring offset as int, truncated toward zero. A NaN or infinite scale
// gives a value no pixel can use: 0 (the NaN scale selects nothing anyway);
// values beyond the int range are clamped, which selects the same (no)
// pixels as the exact value would.
int offset_to_int(float value)
{
    if (std::isnan(value)) {
        return 0;
    }
    constexpr float lowest = -2147483648.0f;
    constexpr float highest = 2147483520.0f; // the largest float below 2^31
    return static_cast<int>(std::clamp(value, lowest, highest));
}

} // namespace

template <typename Impl>
image_unified<Impl> image_unified<Impl>::scaled_and_translated_fast(
    int x_offset, int y_offset, int width, int height, float scale, bool centre) const
{
    static_assert(!std::is_same<Impl, image_simple<3, unsigned char>>::value,
        "no scaled_and_translated_fast for 3 channels");
    if constexpr (is_crossbreed<Impl>) {
        if (detail::crossbreed_needs_argb32(*this)) {
            return detail::crossbreed_as_argb32(*this).scaled_and_translated_fast(
                x_offset, y_offset, width, height, scale, centre);
        }
    }
    const detail::pixel_rows source = detail::read_rows(*this);
    image_unified result;
    int ox = x_offset;
    int oy = y_offset;
    int dw = 0;
    int dh = 0;
    std::unique_ptr<step_timer> timer;
    if constexpr (is_freeimage<Impl>) {
        const long long amount = static_cast<long long>(std::max(width, source.width)) *
                                 std::max(height, source.height) * source.bpp;
        timer = std::make_unique<step_timer>(
            (std::string(stf_timer_name) + " " + std::to_string(width) + "x" + std::to_string(height)).c_str(), true,
            static_cast<std::uint64_t>(amount > 0 ? amount : 0));
        dw = width <= 0 ? 10 : width;
        dh = height <= 0 ? 10 : height;
        if (source.width < 3 || source.height < 3 || source.base == nullptr) {
            result = image_unified(dw, dh, true);
            require_pixels(result, dw, dh);
            return result;
        }
        if (centre) {
            ox = offset_to_int(static_cast<float>(dw / 2) - static_cast<float>(source.width / 2) * scale);
            oy = offset_to_int(static_cast<float>(dh / 2) - static_cast<float>(source.height / 2) * scale);
        }
        if (source.bpp != 1 && source.bpp != 4) {
            throw exception("ERROR: only 1 and 4 BPP supported");
        }
        result = new_freeimage(dw, dh, source.bpp);
    } else {
        (void)centre;
        dw = width <= 0 ? 2 : width;
        dh = height <= 0 ? 2 : height;
        result = image_unified(dw, dh, false);
        require_pixels(result, dw, dh);
        drawing_value_type zero;
        std::memset(&zero, 0, sizeof zero);
        result.fill_pixels(zero);
    }
    if (source.empty()) {
        return result;
    }
    const detail::pixel_rows target = detail::write_rows(result);
    const int bpp = source.bpp;
    const float fox = static_cast<float>(ox);
    const float foy = static_cast<float>(oy);
    const float sw = static_cast<float>(source.width);
    const float sh = static_cast<float>(source.height);
    detail::row_bands<Impl>(dw, dh, [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            const float v = static_cast<float>(y) * scale + foy;
            // Truncation toward zero: (-1, 0) selects row 0; NaN fails both tests.
            if (!(v > -1.0f && v < sh)) {
                continue;
            }
            const unsigned char* in = source.row(static_cast<int>(v));
            unsigned char* out = target.row(y);
            for (int x = 0; x < dw; ++x) {
                const float u = static_cast<float>(x) * scale + fox;
                if (u > -1.0f && u < sw) {
                    copy_pixel(out + static_cast<std::ptrdiff_t>(x) * bpp,
                        in + static_cast<std::ptrdiff_t>(static_cast<int>(u)) * bpp, bpp);
                }
            }
        }
    });
    return result;
}

// ---------------------------------------------------------------------------
// scaled_bilinear

template <typename Impl>
image_unified<Impl> image_unified<Impl>::scaled_bilinear(int width, int height) const
{
    static_assert(!std::is_same<Impl, image_simple<3, unsigned char>>::value, "no scaled_bilinear for 3 channels");
    const int dw = width < 1 ? 10 : width;
    const int dh = height < 1 ? 10 : height;
    detail::pixel_rows source = detail::read_rows(*this);
    const int bpp = source.bpp;
    if (source.empty()) {
        return bilinear_result<Impl>(dw, dh, bpp);
    }
    assert_or_throw(bpp == 1 || bpp == 4, "../../../olv_toolkit/olv/image_simple", 4824,
        scale_traits<Impl>::bilinear_function, "bpp==1||bpp==4");
    image_unified result = bilinear_result<Impl>(dw, dh, bpp);

    // A crossbreed of another format (8 bits per pixel, premultiplied,
    // RGBA byte order) is read as its ARGB32 conversion.
    image_unified<image_crossbreed> converted;
    if constexpr (is_crossbreed<Impl>) {
        if (detail::crossbreed_needs_argb32(*this)) {
            converted = detail::crossbreed_as_argb32(*this);
            source = detail::read_rows(converted);
        }
    }
    const int channels = source.bpp;
    const detail::pixel_rows target = detail::write_rows(result);

    if (source.width < dw || source.height < dh) {
        step_timer timer("upscaling", true,
            static_cast<std::uint64_t>(dw) * static_cast<std::uint64_t>(dh) * static_cast<std::uint64_t>(channels));
        if (channels == 1) {
            const std::vector<tap> rows = taps_8bit(source.height, dh);
#if defined(__SSE2__)
            const enlarge8_columns columns = make_enlarge8_columns(taps_8bit(source.width, dw));
            detail::pixel_range_bands(result, target,
                [&](int first, int end) { enlarge_rows_8bit(source, target, columns, rows, first, end); });
#else
            const std::vector<tap> columns = taps_8bit(source.width, dw);
            detail::pixel_range_bands(result, target,
                [&](int first, int end) { enlarge_rows(source, target, columns, rows, 1, first, end); });
#endif
        } else {
            const std::vector<tap> columns = taps_32bit(source.width, dw);
            const std::vector<tap> rows = taps_32bit(source.height, dh);
            detail::row_bands<Impl>(
                dw, dh, [&](int first, int end) { enlarge_rows(source, target, columns, rows, 4, first, end); });
        }
    } else {
        shrink<Impl>(source, target, channels);
    }
    return result;
}

template image_unified<image_simple<1, unsigned char>> image_unified<image_simple<1, unsigned char>>::scaled_fast(
    int, int) const;
template image_unified<image_simple<4, unsigned char>> image_unified<image_simple<4, unsigned char>>::scaled_fast(
    int, int) const;
template image_unified<image_crossbreed> image_unified<image_crossbreed>::scaled_fast(int, int) const;
template image_unified<image_freeimage> image_unified<image_freeimage>::scaled_fast(int, int) const;

template image_unified<image_simple<1, unsigned char>>
image_unified<image_simple<1, unsigned char>>::scaled_and_translated_fast(int, int, int, int, float, bool) const;
template image_unified<image_simple<4, unsigned char>>
image_unified<image_simple<4, unsigned char>>::scaled_and_translated_fast(int, int, int, int, float, bool) const;
template image_unified<image_crossbreed> image_unified<image_crossbreed>::scaled_and_translated_fast(
    int, int, int, int, float, bool) const;
template image_unified<image_freeimage> image_unified<image_freeimage>::scaled_and_translated_fast(
    int, int, int, int, float, bool) const;

template image_unified<image_simple<1, unsigned char>> image_unified<image_simple<1, unsigned char>>::scaled_bilinear(
    int, int) const;
template image_unified<image_simple<4, unsigned char>> image_unified<image_simple<4, unsigned char>>::scaled_bilinear(
    int, int) const;
template image_unified<image_crossbreed> image_unified<image_crossbreed>::scaled_bilinear(int, int) const;
template image_unified<image_freeimage> image_unified<image_freeimage>::scaled_bilinear(int, int) const;

} // namespace olv
