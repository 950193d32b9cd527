// The window box blur: the window sums as a box blur of the window alone
// (edge pixels repeated), each converted the way the whole mask's blur
// converts the pixel at that place. The running sums are scalar (the row
// pass walks four rows at a time); the conversions run four lanes at a time
// in SSE2 with the vector kernels' own instructions (single-precision
// product, cvtps2dq or cvttps2dq, saturating packs), so every value is the
// kernels' value.

#include "olv/mask/mask_window.h"

#include "olv/core/simd_availability.h"
#include "olv/core/threaded_process.h"
#include "olv/mask/mask_kernels.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace olv {

namespace {

// The band (first, last) of position p when extent positions are cut into
// count bands: count - 1 bands of extent / count, the last the rest.
void band_of(int p, int extent, int count, int& first, int& last)
{
    const int size = extent / count;
    const int index = size > 0 ? std::min(p / size, count - 1) : count - 1;
    first = index * size;
    last = index == count - 1 ? extent - 1 : first + size - 1;
}

// The rounding conversion of the vector kernels (cvtps2dq under the default
// rounding mode, ties to even) and the truncating one, both saturated to
// 0..255 as the kernels' packs are.
inline unsigned char rounded(std::int32_t sum, float reciprocal)
{
    const int q = _mm_cvtss_si32(_mm_set_ss(static_cast<float>(sum) * reciprocal));
    return static_cast<unsigned char>(std::min(255, std::max(0, q)));
}

inline unsigned char truncated(std::int32_t sum, float reciprocal)
{
    const int q = static_cast<int>(static_cast<float>(sum) * reciprocal);
    return static_cast<unsigned char>(std::min(255, std::max(0, q)));
}

// out[i] = sums[i] * reciprocal converted to 8 bits for i < n: rounding
// where the lane mask (masks[i], or `all` without masks) is -1, truncating
// where it is 0. Four lanes at a time in the vector kernels' own
// instructions, so the values are the kernels' values.
void convert_sums(const std::int32_t* sums, const std::int32_t* masks, std::int32_t all, float reciprocal,
    unsigned char* out, int n)
{
    const __m128 k = _mm_set1_ps(reciprocal);
    const __m128i uniform = _mm_set1_epi32(all);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i q[4];
        for (int lane = 0; lane < 4; ++lane) {
            const int at = i + 4 * lane;
            const __m128 f =
                _mm_mul_ps(_mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + at))), k);
            const __m128i m =
                masks != nullptr ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(masks + at)) : uniform;
            q[lane] = _mm_or_si128(_mm_and_si128(m, _mm_cvtps_epi32(f)), _mm_andnot_si128(m, _mm_cvttps_epi32(f)));
        }
        // Saturating packs: 0 .. 255, as the kernels' packs.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
            _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3])));
    }
    for (; i < n; ++i) {
        const bool round = (masks != nullptr ? masks[i] : all) != 0;
        out[i] = round ? rounded(sums[i], reciprocal) : truncated(sums[i], reciprocal);
    }
}

// Sum of positions -r .. r - 1 of a line of n values (n >= 1), positions
// clamped into 0 .. n - 1.
std::int32_t start_sum(const unsigned char* line, std::ptrdiff_t step, int n, int r)
{
    const int inside = std::min(r - 1, n - 1);
    std::int32_t sum = (r + 1) * static_cast<std::int32_t>(line[0]);
    for (int k = 1; k <= inside; ++k) {
        sum += line[k * step];
    }
    if (r > n) {
        sum += (r - n) * static_cast<std::int32_t>(line[static_cast<std::ptrdiff_t>(n - 1) * step]);
    }
    return sum;
}

} // namespace

box_blur_paths box_blur_paths::current(QSize mask_size)
{
    box_blur_paths paths;
    paths.mask_size = mask_size;
    paths.band_count = resolved_core_count(0);
    paths.avx2 = use_avx2_body();
    return paths;
}

bool box_blur_paths::row_rounds(int y) const
{
    if (!avx2) {
        return false;
    }
    int y1 = 0;
    int y2 = 0;
    band_of(y, mask_size.height(), std::max(1, band_count), y1, y2);
    // Groups of 8 rows from y1 while the group's first row is at most
    // L = 8 * floor((y2 - 7) / 8).
    const int span = y2 - 7;
    const int limit = 8 * (span >= 0 ? span / 8 : -((-span + 7) / 8));
    const int group = y1 + 8 * ((y - y1) / 8);
    return group <= limit;
}

void box_blur_paths::row_band(int y, int& y1, int& y2) const
{
    band_of(y, mask_size.height(), std::max(1, band_count), y1, y2);
}

bool box_blur_paths::column_rounds(int x) const
{
    int x1 = 0;
    int x2 = 0;
    band_of(x, mask_size.width(), std::max(1, band_count), x1, x2);
    const int group = avx2 ? 32 : 16;
    const int n = x2 - x1 + 1;
    return x < x1 + group * (n / group);
}

namespace {

// One window blur: the sizes, the conversions and the working rows.
struct window_blur
{
    unsigned char* window;
    int w;
    int h;
    int r;
    float reciprocal;
    QPoint origin;
    const box_blur_paths& paths;
    std::unique_ptr<unsigned char[]> rows; // the row pass's result
    std::vector<std::int32_t> round;    // per column, -1 where it rounds
    std::vector<std::int32_t> sums;     // per column, for the column pass

    window_blur(unsigned char* data, int width, int height, int radius, QPoint at, const box_blur_paths& p)
        : window(data)
        , w(width)
        , h(height)
        , r(std::min(radius, box_radius_limit))
        , reciprocal(1.0f / static_cast<float>(2 * r + 1))
        , origin(at)
        , paths(p)
        , rows(new unsigned char[static_cast<std::size_t>(width) * static_cast<std::size_t>(height)])
        , round(static_cast<std::size_t>(width))
        , sums(static_cast<std::size_t>(width))
    {
        for (int i = 0; i < w; ++i) {
            round[static_cast<std::size_t>(i)] = paths.column_rounds(origin.x() + i) ? -1 : 0;
        }
    }

    // The row pass over rows j1 .. j2, four rows at a time where it can
    // (four running sums that do not wait on each other).
    void row_pass(int j1, int j2)
    {
        int j = j1;
        for (; j + 3 <= j2; j += 4) {
            rows_together<4>(j);
        }
        for (; j <= j2; ++j) {
            rows_together<1>(j);
        }
    }

    // Rows j .. j + K - 1: the running sums of each row, then their
    // conversion, in chunks of a local line per row. Positions
    // r .. w - 1 - r read no clamped position.
    template <int K>
    void rows_together(int j)
    {
        constexpr int chunk_size = 256;
        std::int32_t chunk[K][chunk_size];
        const unsigned char* in[K];
        std::int32_t sum[K];
        for (int k = 0; k < K; ++k) {
            in[k] = window + static_cast<std::ptrdiff_t>(j + k) * w;
            sum[k] = start_sum(in[k], 1, w, r);
        }
        const int inner_first = std::min(r, w);
        const int inner_end = std::max(inner_first, w - r);
        for (int first = 0; first < w; first += chunk_size) {
            const int end = std::min(w, first + chunk_size);
            int p = first;
            for (; p < std::min(end, inner_first); ++p) {
                for (int k = 0; k < K; ++k) {
                    sum[k] += in[k][std::min(p + r, w - 1)];
                    chunk[k][p - first] = sum[k];
                    sum[k] -= in[k][std::max(p - r, 0)];
                }
            }
            for (; p < std::min(end, inner_end); ++p) {
                for (int k = 0; k < K; ++k) {
                    sum[k] += in[k][p + r];
                    chunk[k][p - first] = sum[k];
                    sum[k] -= in[k][p - r];
                }
            }
            for (; p < end; ++p) {
                for (int k = 0; k < K; ++k) {
                    sum[k] += in[k][std::min(p + r, w - 1)];
                    chunk[k][p - first] = sum[k];
                    sum[k] -= in[k][std::max(p - r, 0)];
                }
            }
            for (int k = 0; k < K; ++k) {
                const std::int32_t all = paths.row_rounds(origin.y() + j + k) ? -1 : 0;
                convert_sums(chunk[k], nullptr, all, reciprocal,
                    rows.get() + static_cast<std::ptrdiff_t>(j + k) * w + first, end - first);
            }
        }
    }

    // The column pass over columns i1 .. i2, rows -> window, the columns
    // walking down together: per row, sixteen columns at a time, the sums
    // gain the entering row, give their values and lose the leaving row.
    void column_pass(int i1, int i2)
    {
        const int n = i2 - i1 + 1;
        std::int32_t* const sum = sums.data() + i1;
        const std::int32_t* const masks = round.data() + i1;
        const unsigned char* source = rows.get() + i1;
        for (int i = 0; i < n; ++i) {
            sum[i] = start_sum(source + i, w, h, r);
        }
        const __m128 k = _mm_set1_ps(reciprocal);
        const __m128i zero = _mm_setzero_si128();
        for (int p = 0; p < h; ++p) {
            const unsigned char* add = source + static_cast<std::ptrdiff_t>(std::min(p + r, h - 1)) * w;
            const unsigned char* sub = source + static_cast<std::ptrdiff_t>(std::max(p - r, 0)) * w;
            unsigned char* out = window + static_cast<std::ptrdiff_t>(p) * w + i1;
            int i = 0;
            for (; i + 16 <= n; i += 16) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(add + i));
                const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sub + i));
                const __m128i a16[2] = {_mm_unpacklo_epi8(a, zero), _mm_unpackhi_epi8(a, zero)};
                const __m128i d16[2] = {_mm_unpacklo_epi8(d, zero), _mm_unpackhi_epi8(d, zero)};
                __m128i q[4];
                for (int lane = 0; lane < 4; ++lane) {
                    __m128i* at = reinterpret_cast<__m128i*>(sum + i + 4 * lane);
                    const __m128i a32 = (lane % 2 == 0) ? _mm_unpacklo_epi16(a16[lane / 2], zero)
                                                        : _mm_unpackhi_epi16(a16[lane / 2], zero);
                    const __m128i d32 = (lane % 2 == 0) ? _mm_unpacklo_epi16(d16[lane / 2], zero)
                                                        : _mm_unpackhi_epi16(d16[lane / 2], zero);
                    const __m128i total = _mm_add_epi32(_mm_loadu_si128(at), a32);
                    const __m128 f = _mm_mul_ps(_mm_cvtepi32_ps(total), k);
                    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(masks + i + 4 * lane));
                    q[lane] = _mm_or_si128(
                        _mm_and_si128(m, _mm_cvtps_epi32(f)), _mm_andnot_si128(m, _mm_cvttps_epi32(f)));
                    _mm_storeu_si128(at, _mm_sub_epi32(total, d32));
                }
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                    _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3])));
            }
            for (; i < n; ++i) {
                sum[i] += add[i];
                out[i] = masks[i] != 0 ? rounded(sum[i], reciprocal) : truncated(sum[i], reciprocal);
                sum[i] -= sub[i];
            }
        }
    }
};

} // namespace

void blur_box_window(image_unified<image_simple<1>>& window, QPoint origin, const box_blur_paths& paths, int radius,
    bool rows_pass, bool columns_pass)
{
    const int w = window.width;
    const int h = window.height;
    if (radius <= 0 || window.data == nullptr || w <= 0 || h <= 0 || (!rows_pass && !columns_pass)) {
        return;
    }
    window_blur blur(window.data, w, h, radius, origin, paths);
    // Row pass, window -> rows (or straight back into the window when it
    // is the only pass).
    if (rows_pass) {
        blur.row_pass(0, h - 1);
    } else {
        std::copy(window.data, window.data + window.size, blur.rows.get());
    }
    if (columns_pass) {
        blur.column_pass(0, w - 1);
    } else {
        std::copy(blur.rows.get(), blur.rows.get() + window.size, window.data);
    }
}

} // namespace olv
