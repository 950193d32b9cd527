/*
 * Computes a rotated picture by walking over the result and asking, for each result pixel, which
 * source position lands on it. rotate() calls pixel() once per result position; pixel() turns that
 * position back into the source and either copies the nearest pixel or blends the four around it,
 * with indices clamped so that positions outside repeat the border. split_rows() stands apart and
 * only computes row ranges. Nothing is shared between calls, so the order of pixels does not
 * matter. The mix of single and double precision decides the last bit of a result, so a rewrite of
 * the arithmetic can change bytes.
 */
#include "rotate_model.h"

#include <algorithm>
#include <cmath>

namespace rotate_model {

namespace {

int clamp_to(int v, int last)
{
    return std::clamp(v, 0, last);
}

const unsigned char* at(const plane& p, int x, int y)
{
    // Widening to ptrdiff_t before multiplying keeps large offsets out of int range; x and y must
    // already lie inside the plane.
    return p.data + static_cast<std::ptrdiff_t>(y) * p.stride + static_cast<std::ptrdiff_t>(x) * p.bytes_per_pixel;
}

// floor(t + 0.5), the product t in single precision, the 0.5 in double.
int round_term(float t)
{
    return static_cast<int>(std::floor(static_cast<double>(t) + 0.5));
}

} // namespace

float radians(float degrees)
{
    const float turns = degrees / 180.0f;
    return static_cast<float>(static_cast<double>(turns) * 3.141592653589793);
}

void pixel(const plane& source, float radians, bool bilinear, int x, int y, unsigned char* out)
{
    const float s = std::sin(radians);
    const float c = std::cos(radians);
    const float cx = static_cast<float>(source.width) * 0.5f;
    const float cy = static_cast<float>(source.height) * 0.5f;
    const float dx = static_cast<float>(x) - cx;
    const float dy = static_cast<float>(y) - cy;
    // In a 4x4 plane at a quarter turn (c near 0, s = 1), result (0, 0) has dx = dy = -2 and maps
    // to sx = 0, sy = 4, which is clamped to row 3 below.
    const float sx = cx + (c * dx + s * dy);
    const float sy = cy + (c * dy - s * dx);
    const int last_x = source.width - 1;
    const int last_y = source.height - 1;
    const int n = source.bytes_per_pixel;

    if (!bilinear) {
        // In the default rounding mode nearbyint sends ties to the even number, 2.5 to 2 and 3.5
        // to 4.
        const int i = clamp_to(static_cast<int>(std::nearbyint(sx)), last_x);
        const int j = clamp_to(static_cast<int>(std::nearbyint(sy)), last_y);
        std::copy(at(source, i, j), at(source, i, j) + n, out);
        return;
    }

    const float fl_x = std::floor(sx);
    const float fl_y = std::floor(sy);
    const float fx = sx - fl_x;
    const float fy = sy - fl_y;
    const int x0 = clamp_to(static_cast<int>(fl_x), last_x);
    const int x1 = clamp_to(static_cast<int>(fl_x) + 1, last_x);
    const int y0 = clamp_to(static_cast<int>(fl_y), last_y);
    const int y1 = clamp_to(static_cast<int>(fl_y) + 1, last_y);
    for (int k = 0; k < n; ++k) {
        const int p00 = at(source, x0, y0)[k];
        const int p01 = at(source, x0, y1)[k];
        const int p10 = at(source, x1, y0)[k];
        const int p11 = at(source, x1, y1)[k];
        if (n == 3) {
            // Each product is rounded by itself, so the sum can pass 255: two halves of 255 give
            // 128 + 128 = 256, hence the min.
            const int left = std::min(255, round_term(fy * static_cast<float>(p01)) +
                                               round_term((1.0f - fy) * static_cast<float>(p00)));
            const int right = std::min(255, round_term(fy * static_cast<float>(p11)) +
                                                round_term((1.0f - fy) * static_cast<float>(p10)));
            out[k] = static_cast<unsigned char>(std::min(255, round_term(fx * static_cast<float>(right)) +
                                                                  round_term((1.0f - fx) * static_cast<float>(left))));
        } else {
            // Here rounding happens once, after the whole blend, unlike in the 3-byte branch.
            const float v = (1.0f - fx) * ((1.0f - fy) * static_cast<float>(p00) + fy * static_cast<float>(p01)) +
                            fx * ((1.0f - fy) * static_cast<float>(p10) + fy * static_cast<float>(p11));
            out[k] = static_cast<unsigned char>(std::clamp(static_cast<int>(std::nearbyint(v)), 0, 255));
        }
    }
}

std::vector<std::pair<int, int>> split_rows(int height, int count)
{
    std::vector<std::pair<int, int>> bands;
    const int n = count < 1 ? 1 : count;
    // 10 rows in 3 bands give {0,2}, {3,5}, {6,9}; 2 rows in 4 bands have step 0 and leave just
    // {0,1}.
    const int step = height / n;
    for (int i = 0; i < n; ++i) {
        const int first = i * step;
        const int end = i + 1 < n ? first + step : height;
        if (end > first) {
            bands.emplace_back(first, end - 1);
        }
    }
    return bands;
}

std::vector<unsigned char> rotate(const plane& source, float radians, bool bilinear)
{
    const std::size_t row_bytes = static_cast<std::size_t>(source.width) * source.bytes_per_pixel;
    std::vector<unsigned char> result(row_bytes * static_cast<std::size_t>(source.height));
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < source.width; ++x) {
            const std::size_t at_byte
                = static_cast<std::size_t>(y) * row_bytes + static_cast<std::size_t>(x) * source.bytes_per_pixel;
            pixel(source, radians, bilinear, x, y, result.data() + at_byte);
        }
    }
    return result;
}

} // namespace rotate_model
