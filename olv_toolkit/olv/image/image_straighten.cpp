/*
 * Estimates how far the foreground of an image leans from the vertical and reduces noisy samples
 * to one angle. correct_rotation picks, per image kind, a way to find a row and a test for
 * foreground, and hands both to straighten_estimate as callables. That function samples rows,
 * takes a centre from each, turns neighbouring centres into slopes and passes these to
 * median_average, whose result becomes degrees through the arctangent. Nothing is stored between
 * calls, and pixels are only read.
 */
#include "olv/image/image_straighten.h"

#include "olv/image/image_freeimage.h"
#include "olv/image/image_simple.h"

#include <QRect>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace olv {

// Takes the vector by value because it sorts it; callers that no longer need theirs can move it
// in. Discarding the outer quarters keeps a few wild slopes from pulling the result. With 8 values
// q is 2, so sorted indices 2 to 5 are summed and divided by 4.
float median_average(std::vector<float> values)
{
    // NaNs compare equal to each other and greater than every number, so the
    // order stays a strict weak ordering whatever the input holds.
    std::sort(values.begin(), values.end(), [](float a, float b) {
        if (std::isnan(a)) {
            return false;
        }
        // Reached only when a is a number, so it sorts before a NaN b. Plain a < b would break the
        // ordering std::sort requires once a NaN appears.
        return std::isnan(b) || a < b;
    });
    const std::size_t n = values.size();
    if (n == 0) {
        return 0.0f;
    }
    // Below four values q would be 0 and the final division would be 0 / 0.
    if (n < 4) {
        float sum = 0.0f;
        for (float v : values) {
            sum += v;
        }
        return sum / static_cast<float>(n);
    }
    const std::size_t q = n / 4;
    float sum = 0.0f;
    for (std::size_t i = q; i < 3 * q; ++i) {
        sum += values[i];
    }
    return sum / static_cast<float>(2 * q);
}

namespace {

// The estimate over an image of width x height whose row y starts at
// row_of(y); foreground(row, x) tells whether pixel x of a row is foreground.
template <typename RowOf, typename Foreground>
float straighten_estimate(int width, int height, QRect region, RowOf row_of, Foreground foreground)
{
    if (width <= 0 || height <= 0) {
        return 0.0f;
    }
    if (region.isNull()) {
        region = QRect(0, 0, width, height);
    }
    // std::clamp needs its lower bound not to exceed the upper, which the early return for empty
    // images guarantees. A region wholly outside the image collapses onto an edge column or row,
    // so nothing is sampled and the result is 0.
    const int left = std::clamp(region.left(), 0, width - 1);
    const int right = std::clamp(region.right(), 0, width - 1);
    const int top = std::clamp(region.top(), 0, height - 1);
    const int bottom = std::clamp(region.bottom(), 0, height - 1);

    std::vector<int> rows;
    std::vector<int> centres;
    // The 64-bit counter keeps y += 15 from overflowing. A full image 40 rows high has bottom 39,
    // so rows 1, 16 and 31 are sampled.
    for (std::int64_t y = std::int64_t(top) + 1; y < std::int64_t(bottom) - 1; y += 15) {
        const unsigned char* row = row_of(static_cast<int>(y));
        int first = left;
        while (first < right && !foreground(row, first)) {
            ++first;
        }
        if (first >= right) {
            continue; // no foreground in columns left .. right - 1
        }
        int last = right - 1;
        // Needs no bounds check: the scan above found foreground at first, and first is at most
        // right - 1.
        while (!foreground(row, last)) {
            --last; // stops at first at the latest
        }
        rows.push_back(static_cast<int>(y));
        centres.push_back((first + last) / 2);
    }
    if (rows.empty()) {
        return 0.0f;
    }

    std::vector<float> slopes;
    // The early return for empty rows keeps size() - 1 from wrapping around. A single sampled row
    // leaves slopes empty, for which median_average gives 0 and so the angle is 0.
    slopes.reserve(rows.size() - 1);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const float dc = static_cast<float>(centres[i] - centres[i - 1]);
        // Rows were pushed in ascending order, so dy is a positive multiple of 15 (more than 15
        // where rows were skipped) and never zero. Centres 100 and 115 on rows 1 and 16 give slope
        // 1, hence 45 degrees.
        const float dy = static_cast<float>(rows[i] - rows[i - 1]);
        slopes.push_back(dc / dy);
    }
    const float m = median_average(std::move(slopes));
    const float angle = std::atan(m);
    return static_cast<float>(static_cast<double>(angle) / 3.141592653589793 * 180.0);
}

// (byte 0 + byte 1 + byte 2) / 3 > 128 in integer division, for 4-byte
// pixels.
inline bool foreground_mean_bgr(const unsigned char* row, int x)
{
    const unsigned char* p = row + static_cast<std::ptrdiff_t>(x) * 4;
    return (static_cast<unsigned>(p[0]) + p[1] + p[2]) / 3 > 128;
}

} // namespace

template <typename Impl>
float image_unified<Impl>::correct_rotation(QRect region) const
{
    if constexpr (std::is_same<Impl, image_simple<1, unsigned char>>::value) {
        // The stride is held as ptrdiff_t so that y * w is computed in that type rather than in
        // int. The rows of this kind are addressed as tightly packed, without padding.
        const std::ptrdiff_t w = this->width;
        const unsigned char* base = this->data;
        return straighten_estimate(
            this->width, this->height, region, [&](int y) { return base + y * w; },
            [](const unsigned char* row, int x) { return row[x] > 128; });
    } else if constexpr (std::is_same<Impl, image_simple<3, unsigned char>>::value) {
        const std::ptrdiff_t pitch = std::ptrdiff_t(this->width) * 3;
        const unsigned char* base = this->data;
        return straighten_estimate(
            this->width, this->height, region, [&](int y) { return base + y * pitch; },
            [](const unsigned char* row, int x) {
                const unsigned char* p = row + static_cast<std::ptrdiff_t>(x) * 3;
                return (static_cast<unsigned>(p[0]) + p[1] + p[2]) / 3 > 128;
            });
    } else if constexpr (std::is_same<Impl, image_simple<4, unsigned char>>::value) {
        const std::ptrdiff_t pitch = std::ptrdiff_t(this->width) * 4;
        const unsigned char* base = this->data;
        return straighten_estimate(
            this->width, this->height, region, [&](int y) { return base + y * pitch; },
            [](const unsigned char* row, int x) {
                const unsigned char* p = row + static_cast<std::ptrdiff_t>(x) * 4;
                const double mean = (static_cast<unsigned>(p[0]) + p[1] + p[2]) / 3.0;
                // Rounding shifts the threshold slightly against the integer test of the other
                // kinds: bytes summing to 386 have mean 128.67, which rounds to 129 and counts as
                // foreground here, while 386 / 3 in integers is 128 and does not.
                return std::round(mean) > 128.0;
            });
    } else if constexpr (std::is_same<Impl, image_crossbreed>::value) {
        // Only ARGB-style 32-bit pixels are read; a QImage of another depth
        // would be read past its rows.
        if (this->isNull() || this->bytes_per_pixel() != 4) {
            return 0.0f;
        }
        // The stride comes from QImage because its scan lines may be longer than width * 4.
        // constBits() reads without detaching, so a shared pixel block is not copied.
        const std::ptrdiff_t pitch = this->bytesPerLine();
        const unsigned char* base = this->constBits();
        return straighten_estimate(
            this->width(), this->height(), region, [&](int y) { return base + y * pitch; }, foreground_mean_bgr);
    } else {
        // Makes a newly added image kind fail to compile here instead of silently falling into the
        // FreeImage branch.
        static_assert(std::is_same<Impl, image_freeimage>::value, "unknown image kind");
        if (this->bytes_per_pixel() != 4) {
            return 0.0f;
        }
        // Each sampled row is looked up through data_row, so no stride or row order in memory is
        // assumed.
        return straighten_estimate(
            this->width(), this->height(), region,
            [this](int y) { return static_cast<const unsigned char*>(this->data_row(y)); }, foreground_mean_bgr);
    }
}

// The template body lives in this source file, so other translation units can link only against
// the kinds instantiated here. A new kind needs a line here as well as a branch above.
template float image_unified<image_simple<1, unsigned char>>::correct_rotation(QRect) const;
template float image_unified<image_simple<3, unsigned char>>::correct_rotation(QRect) const;
template float image_unified<image_simple<4, unsigned char>>::correct_rotation(QRect) const;
template float image_unified<image_crossbreed>::correct_rotation(QRect) const;
template float image_unified<image_freeimage>::correct_rotation(QRect) const;

} // namespace olv
