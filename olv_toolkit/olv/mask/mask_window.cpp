// The window box blur: the window sums as a box blur of the window alone
// (edge pixels repeated), each converted the way the whole mask's blur
// converts the pixel at that place. Scalar code: windows are small, and
// scalar single-precision products equal the vector kernels' lane products.

#include "olv/mask/mask_window.h"

#include "olv/core/simd_availability.h"
#include "olv/core/threaded_process.h"
#include "olv/mask/mask_kernels.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

void blur_box_window(image_unified<image_simple<1>>& window, QPoint origin, const box_blur_paths& paths, int radius,
    bool rows_pass, bool columns_pass)
{
    const int w = window.width;
    const int h = window.height;
    if (radius <= 0 || window.data == nullptr || w <= 0 || h <= 0 || (!rows_pass && !columns_pass)) {
        return;
    }
    const int r = std::min(radius, box_radius_limit);
    const float reciprocal = 1.0f / static_cast<float>(2 * r + 1);
    const std::ptrdiff_t stride = w;
    std::vector<unsigned char> rows(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));

    // Row pass, window -> rows (or straight back into the window when it
    // is the only pass).
    if (!rows_pass) {
        std::copy(window.data, window.data + rows.size(), rows.data());
    }
    for (int j = 0; rows_pass && j < h; ++j) {
        const unsigned char* in = window.data + j * stride;
        unsigned char* out = rows.data() + j * stride;
        const bool round = paths.row_rounds(origin.y() + j);
        std::int32_t sum = start_sum(in, 1, w, r);
        for (int p = 0; p < w; ++p) {
            sum += in[std::min(p + r, w - 1)];
            out[p] = round ? rounded(sum, reciprocal) : truncated(sum, reciprocal);
            sum -= in[std::max(p - r, 0)];
        }
    }
    if (!columns_pass) {
        std::copy(rows.begin(), rows.end(), window.data);
        return;
    }

    // Column pass, rows -> window, all columns walking down together.
    std::vector<std::int32_t> sums(static_cast<std::size_t>(w));
    std::vector<unsigned char> round(static_cast<std::size_t>(w));
    for (int i = 0; i < w; ++i) {
        sums[static_cast<std::size_t>(i)] = start_sum(rows.data() + i, stride, h, r);
        round[static_cast<std::size_t>(i)] = paths.column_rounds(origin.x() + i) ? 1 : 0;
    }
    for (int p = 0; p < h; ++p) {
        const unsigned char* add = rows.data() + std::min(p + r, h - 1) * stride;
        const unsigned char* sub = rows.data() + std::max(p - r, 0) * stride;
        unsigned char* out = window.data + p * stride;
        for (int i = 0; i < w; ++i) {
            std::int32_t& sum = sums[static_cast<std::size_t>(i)];
            sum += add[i];
            out[i] = round[static_cast<std::size_t>(i)] != 0 ? rounded(sum, reciprocal) : truncated(sum, reciprocal);
            sum -= sub[i];
        }
    }
}

} // namespace olv
