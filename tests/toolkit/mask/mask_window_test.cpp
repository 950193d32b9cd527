// The window box blur: a window cut from a mask with a margin and blurred
// gives its inner pixels the values of the whole mask's blur, for both
// builds, several band counts, radii and window places (mask corners and
// edges, the inside, band borders, masks smaller than the band count), and
// for repeated blurs with a margin of one radius per blur; the row pass
// alone likewise.

#include "olv/image/image_simple.h"
#include "olv/mask/mask_filters.h"
#include "olv/mask/mask_window.h"
#include "olv/core/simd_availability.h"

#include "support/core_count.h"
#include "support/mask_test_support.h"

#include <gtest/gtest.h>

#include <QPoint>
#include <QRect>
#include <QSize>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

using mask_image = olv::image_unified<olv::image_simple<1>>;
using whole_blur = void (*)(mask_image&, int, bool, bool);

class MaskWindow : public mask_test::core_count_test
{
};

// Mask content with plateaus, ramps and single specks, so that both
// conversions meet sums on and off the halves.
mask_image make_mask(int w, int h, std::uint32_t seed)
{
    mask_image mask(w, h, false);
    std::uint32_t state = seed;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            unsigned char v;
            if ((x / 7 + y / 5) % 3 == 0) {
                v = 255;
            } else if ((x / 11 + y / 3) % 4 == 1) {
                v = 0;
            } else {
                v = static_cast<unsigned char>(state >> 24);
            }
            mask.data[static_cast<std::size_t>(y) * w + x] = v;
        }
    }
    return mask;
}

mask_image cut(const mask_image& mask, const QRect& area)
{
    mask_image window(area.width(), area.height(), false);
    for (int y = 0; y < area.height(); ++y) {
        std::memcpy(window.data + static_cast<std::size_t>(y) * area.width(),
            mask.data + static_cast<std::size_t>(area.top() + y) * mask.width + area.left(),
            static_cast<std::size_t>(area.width()));
    }
    return window;
}

// Compares the window's pixels over `inner` (mask coordinates) with the
// whole blurred mask; returns the first difference as text, or "".
std::string first_difference(const mask_image& whole, const mask_image& window, const QRect& area, const QRect& inner)
{
    for (int y = inner.top(); y <= inner.bottom(); ++y) {
        for (int x = inner.left(); x <= inner.right(); ++x) {
            const int expected = whole.data[static_cast<std::size_t>(y) * whole.width + x];
            const int got =
                window.data[static_cast<std::size_t>(y - area.top()) * area.width() + (x - area.left())];
            if (expected != got) {
                return "at (" + std::to_string(x) + ", " + std::to_string(y) + "): whole " + std::to_string(expected) +
                       ", window " + std::to_string(got);
            }
        }
    }
    return "";
}

// The part of `area` at least `margin` from every window edge that is not a
// mask edge.
QRect inner_of(const QRect& area, int margin, int w, int h)
{
    return QRect(QPoint(area.left() == 0 ? 0 : area.left() + margin, area.top() == 0 ? 0 : area.top() + margin),
        QPoint(area.right() == w - 1 ? w - 1 : area.right() - margin,
            area.bottom() == h - 1 ? h - 1 : area.bottom() - margin));
}

struct size_row
{
    int w;
    int h;
};

void check_build(bool avx2)
{
    const whole_blur blur = avx2 ? &olv::blur_box_bpp1_avx2 : &olv::blur_box_bpp1_sse2;
    const size_row sizes[] = {{1, 1}, {5, 3}, {37, 29}, {130, 90}, {301, 257}};
    const int band_counts[] = {1, 2, 3, 7, 8};
    const int radii[] = {1, 2, 5, 13};
    for (const size_row& s : sizes) {
        for (int bands : band_counts) {
            toolkit_test::core_count_guard::set(bands);
            const olv::box_blur_paths paths = olv::box_blur_paths::current(QSize(s.w, s.h));
            ASSERT_EQ(paths.band_count, bands);
            ASSERT_EQ(paths.avx2, olv::use_avx2_body());
            olv::box_blur_paths build_paths = paths;
            build_paths.avx2 = avx2;
            for (int radius : radii) {
                // Both passes, and the row pass alone.
                for (const bool columns : {true, false}) {
                    const mask_image source = make_mask(s.w, s.h, static_cast<std::uint32_t>(s.w * 31 + radius));
                    mask_image whole = source;
                    blur(whole, radius, true, columns);
                    // Windows: the whole mask, each corner, the middle, one
                    // across the first band border, a thin strip.
                    const int mw = std::max(1, s.w / 3);
                    const int mh = std::max(1, s.h / 3);
                    const int border = std::max(0, s.h / bands - 4);
                    const QRect places[] = {
                        QRect(0, 0, s.w, s.h),
                        QRect(0, 0, mw + radius, mh + radius),
                        QRect(s.w - mw, s.h - mh, mw, mh),
                        QRect(s.w / 3, s.h / 3, mw + 2 * radius, mh + 2 * radius),
                        QRect(s.w / 4, border, mw + 2 * radius, 8 + 2 * radius),
                        QRect(0, s.h / 2, s.w, 1 + 2 * radius),
                    };
                    for (const QRect& place : places) {
                        const QRect area = place.intersected(QRect(0, 0, s.w, s.h));
                        if (area.isEmpty()) {
                            continue;
                        }
                        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + ", " + std::to_string(bands) +
                                     " bands, radius " + std::to_string(radius) + ", window at " +
                                     std::to_string(area.left()) + "," + std::to_string(area.top()) + " " +
                                     std::to_string(area.width()) + "x" + std::to_string(area.height()) +
                                     (columns ? "" : ", rows only"));
                        mask_image window = cut(source, area);
                        olv::blur_box_window(window, area.topLeft(), build_paths, radius, true, columns);
                        QRect inner = inner_of(area, radius, s.w, s.h);
                        if (!columns) {
                            // Only the row pass reads beyond a pixel's row.
                            inner = QRect(QPoint(inner.left(), area.top()), QPoint(inner.right(), area.bottom()));
                        }
                        if (inner.isEmpty()) {
                            continue;
                        }
                        const std::string difference = first_difference(whole, window, area, inner);
                        ASSERT_EQ(difference, "");
                    }
                }
            }
        }
    }
}

TEST_F(MaskWindow, InnerPixelsMatchTheWholeMaskSse2)
{
    check_build(false);
}

TEST_F(MaskWindow, InnerPixelsMatchTheWholeMaskAvx2)
{
    SKIP_WITHOUT_AVX2();
    check_build(true);
}

TEST_F(MaskWindow, RepeatedBlursKeepAMarginOfOneRadiusEach)
{
    // Three blurs of radius 4 on 8 bands of a 200 x 160 mask, the window
    // across a band border with a margin of 12: the current build.
    toolkit_test::core_count_guard::set(8);
    const int w = 200;
    const int h = 160;
    const mask_image source = make_mask(w, h, 7u);
    mask_image whole = source;
    const QRect area(40, 10, 60, 40);
    mask_image window = cut(source, area);
    const olv::box_blur_paths paths = olv::box_blur_paths::current(QSize(w, h));
    for (int k = 0; k < 3; ++k) {
        whole.blur_box(4, true, true);
        olv::blur_box_window(window, area.topLeft(), paths, 4);
    }
    EXPECT_EQ(first_difference(whole, window, area, inner_of(area, 12, w, h)), "");
}

TEST_F(MaskWindow, PathsFollowTheBandRules)
{
    // 8 bands of 100 rows: 12 each, the last 16. AVX2 rows: groups of 8
    // from the band's first row while the group starts at most at
    // 8 * floor((last - 7) / 8).
    olv::box_blur_paths paths;
    paths.mask_size = QSize(100, 100);
    paths.band_count = 8;
    paths.avx2 = true;
    // Band 12..23: L = 16, groups at 12 (rounding) and 20 (not).
    EXPECT_TRUE(paths.row_rounds(12));
    EXPECT_TRUE(paths.row_rounds(19));
    EXPECT_FALSE(paths.row_rounds(20));
    EXPECT_FALSE(paths.row_rounds(23));
    // Last band 84..99: L = 88, groups at 84 and 92 (not).
    EXPECT_TRUE(paths.row_rounds(91));
    EXPECT_FALSE(paths.row_rounds(92));
    // Column bands of 12 columns: no group of 32 fits, the last band of 16
    // neither; SSE2 groups of 16 fit the last band only.
    EXPECT_FALSE(paths.column_rounds(0));
    EXPECT_FALSE(paths.column_rounds(90));
    paths.avx2 = false;
    EXPECT_FALSE(paths.row_rounds(12));
    EXPECT_TRUE(paths.column_rounds(84));
    EXPECT_TRUE(paths.column_rounds(99));
    EXPECT_FALSE(paths.column_rounds(83));
    // More bands than rows: one band of every row.
    paths.mask_size = QSize(5, 5);
    paths.band_count = 8;
    EXPECT_FALSE(paths.column_rounds(4));
}

TEST_F(MaskWindow, NothingHappensWithoutRadiusOrPixels)
{
    mask_image window = make_mask(9, 7, 3u);
    const mask_image before = window;
    const olv::box_blur_paths paths = olv::box_blur_paths::current(QSize(20, 20));
    olv::blur_box_window(window, QPoint(2, 2), paths, 0);
    olv::blur_box_window(window, QPoint(2, 2), paths, -3);
    EXPECT_EQ(0, std::memcmp(window.data, before.data, before.size));
    mask_image empty;
    olv::blur_box_window(empty, QPoint(0, 0), paths, 2);
    EXPECT_EQ(empty.data, nullptr);
}

} // namespace
