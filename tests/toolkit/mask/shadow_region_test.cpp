// The artificial shadow's region build against the whole build: the subject's
// alpha changes inside a rectangle; the view shadowed whole before the change,
// with the area the change reaches recomposed and shadowed by the region
// build, is byte for byte the view shadowed whole after the change. Several
// view sizes, band counts, blur and raise lengths (none, upwards, downwards,
// beyond the view), strengths below and above 1, and changed rectangles at
// the corners, the edges and inside; a buffer of alpha that misses part of
// what the area reads is refused with the view unchanged.

#include "olv/image/image_simple.h"
#include "olv/mask/mask_shadow.h"

#include "support/core_count.h"
#include "support/mask_test_support.h"

#include <gtest/gtest.h>

#include <QPoint>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using mask_image = olv::image_unified<olv::image_simple<1>>;
using view_image = olv::image_unified<olv::image_simple<4>>;
using pixels = std::vector<std::uint32_t>;

class ShadowRegion : public mask_test::core_count_test
{
};

// A subject: random colours, the alpha in plateaus of 255 and 0 with noisy
// ramps between them.
pixels make_view(int w, int h, std::uint32_t seed)
{
    pixels view(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    std::uint32_t state = seed;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            std::uint32_t alpha = state >> 24;
            if ((x / 9 + y / 7) % 3 == 0) {
                alpha = 255;
            } else if ((x / 13 + y / 5) % 4 == 1) {
                alpha = 0;
            }
            view[static_cast<std::size_t>(y) * w + x] = (alpha << 24) | ((state >> 4) & 0xFFFFFFu);
        }
    }
    return view;
}

// The view after a stroke over `changed`: half of it cut away, half made
// solid.
pixels stroked(pixels view, int w, const QRect& changed)
{
    for (int y = changed.top(); y <= changed.bottom(); ++y) {
        for (int x = changed.left(); x <= changed.right(); ++x) {
            std::uint32_t& p = view[static_cast<std::size_t>(y) * w + x];
            p = (p & 0xFFFFFFu) | ((x + y) % 2 == 0 ? 0u : 0xFF000000u);
        }
    }
    return view;
}

void load(view_image& buffer, const pixels& view)
{
    std::memcpy(buffer.data, view.data(), view.size() * 4);
}

pixels contents(const view_image& buffer)
{
    pixels out(buffer.size);
    std::memcpy(out.data(), buffer.data, out.size() * 4);
    return out;
}

olv::image_access<olv::pixel_argb> access(view_image& buffer)
{
    return {reinterpret_cast<olv::pixel_argb*>(buffer.data), buffer.width, buffer.height, 0};
}

mask_image alpha_over(const pixels& view, int w, const QRect& part)
{
    mask_image alpha(part.width(), part.height(), false);
    for (int y = 0; y < part.height(); ++y) {
        for (int x = 0; x < part.width(); ++x) {
            alpha.data[static_cast<std::size_t>(y) * part.width() + x] = static_cast<unsigned char>(
                view[static_cast<std::size_t>(part.top() + y) * w + part.left() + x] >> 24);
        }
    }
    return alpha;
}

struct shadow_row
{
    const char* name;
    float strength;
    float blur;   // the view's t: blur t, mask blur 0.666 t
    float offset; // the view's u: raise u, spread 3.5 u
};

std::string first_difference(const pixels& expected, const pixels& got, int w)
{
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] != got[i]) {
            return "at (" + std::to_string(i % w) + ", " + std::to_string(i / w) + "): whole " +
                   std::to_string(expected[i]) + ", region " + std::to_string(got[i]);
        }
    }
    return "";
}

TEST_F(ShadowRegion, RegionBuildGivesTheWholeBuildsPixels)
{
    const QSize sizes[] = {{97, 61}, {61, 97}, {200, 150}};
    const int band_counts[] = {1, 2, 3, 7};
    const shadow_row rows[] = {
        {"blur and raise", 0.6f, 0.03f, 0.04f},
        {"raised upwards, strong", 2.5f, 0.04f, -0.03f},
        {"no shadow blur", 0.9f, 0.0f, 0.05f},
        {"no raise or spread", 0.45f, 0.05f, 0.0f},
        {"raised beyond the view", 0.7f, 0.02f, 1.5f},
    };
    int partial_areas = 0;
    int reaching_changes = 0;
    for (const QSize& size : sizes) {
        const int w = size.width();
        const int h = size.height();
        const QRect changes[] = {
            QRect(0, 0, 6, 5),
            QRect(w - 7, h - 6, 7, 6),
            QRect(w / 2, 0, 9, 4),
            QRect(0, h / 2, 5, 8),
            QRect(w / 3, h / 3, 10, 7),
            QRect(w / 2, h / 2, 1, 1),
        };
        const pixels before = make_view(w, h, static_cast<std::uint32_t>(w * 7 + h));
        view_image buffer(w, h, false);
        for (int bands : band_counts) {
            set_count(bands);
            for (const shadow_row& r : rows) {
                const float t = r.blur;
                const float u = r.offset;
                const olv::shadow_artificial_lengths lengths =
                    olv::shadow_artificial_lengths::of(size, t, 0.666f * t, u, 3.5f * u);
                for (const QRect& change : changes) {
                    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + ", " + std::to_string(bands) +
                                 " bands, " + r.name + ", change at " + std::to_string(change.x()) + "," +
                                 std::to_string(change.y()));
                    const pixels after = stroked(before, w, change);
                    load(buffer, after);
                    buffer.shadow_artificial(r.strength, t, 0.666f * t, u, 3.5f * u);
                    const pixels expected = contents(buffer);
                    load(buffer, before);
                    buffer.shadow_artificial(r.strength, t, 0.666f * t, u, 3.5f * u);
                    const pixels shown = contents(buffer);

                    const QRect area = olv::shadow_artificial_area(size, change, lengths);
                    ASSERT_TRUE(area.contains(change));
                    const QRect source = olv::shadow_artificial_source(size, area, lengths);
                    for (int y = area.top(); y <= area.bottom(); ++y) {
                        std::memcpy(buffer.data + (static_cast<std::size_t>(y) * w + area.left()) * 4,
                            after.data() + static_cast<std::size_t>(y) * w + area.left(),
                            static_cast<std::size_t>(area.width()) * 4);
                    }
                    olv::shadow_artificial_region(access(buffer), area, alpha_over(after, w, source),
                        source.topLeft(), r.strength, t, 0.666f * t, u, 3.5f * u);
                    ASSERT_EQ(first_difference(expected, contents(buffer), w), "");

                    partial_areas += area != QRect(QPoint(0, 0), size) ? 1 : 0;
                    for (int y = 0; y < h; ++y) {
                        for (int x = 0; x < w; ++x) {
                            const std::size_t i = static_cast<std::size_t>(y) * w + x;
                            if (!change.contains(x, y) && shown[i] != expected[i]) {
                                ++reaching_changes;
                                y = h;
                                break;
                            }
                        }
                    }
                }
            }
        }
    }
    // The cases do test something: areas short of the view, and changes
    // whose shadow reaches beyond the changed pixels.
    EXPECT_GT(partial_areas, 100);
    EXPECT_GT(reaching_changes, 100);
}

TEST_F(ShadowRegion, AreaAndSourceGrowByTheReach)
{
    const QSize size(400, 300);
    const olv::shadow_artificial_lengths lengths =
        olv::shadow_artificial_lengths::of(size, 0.01f, 0.00666f, 0.01f, 0.035f);
    EXPECT_EQ(lengths.shadow_radius, 4);
    EXPECT_EQ(lengths.mask_radius, 2);
    EXPECT_EQ(lengths.raise, 4);
    EXPECT_EQ(lengths.spread_radius, 14);
    // Sideways the spread and three mask blurs, upwards and downwards three
    // shadow blurs or the raise and three mask blurs.
    EXPECT_EQ(lengths.sideways(), 20);
    EXPECT_EQ(lengths.above(), 12);
    EXPECT_EQ(lengths.below(), 12);
    const QRect changed(100, 100, 10, 10);
    EXPECT_EQ(olv::shadow_artificial_area(size, changed, lengths), QRect(80, 88, 50, 34));
    EXPECT_EQ(olv::shadow_artificial_source(size, changed, lengths), QRect(80, 88, 50, 34));
    EXPECT_EQ(olv::shadow_artificial_area(size, QRect(0, 290, 5, 10), lengths), QRect(0, 278, 25, 22));

    const olv::shadow_artificial_lengths low = olv::shadow_artificial_lengths::of(size, 0.0f, 0.0f, 0.03f, 0.0f);
    EXPECT_EQ(low.raise, 12);
    EXPECT_EQ(low.above(), 0);
    EXPECT_EQ(low.below(), 12);
    // A change reaches the rows above it; the area reads the rows below.
    EXPECT_EQ(olv::shadow_artificial_area(size, changed, low), QRect(100, 88, 10, 22));
    EXPECT_EQ(olv::shadow_artificial_source(size, changed, low), QRect(100, 100, 10, 22));
}

TEST_F(ShadowRegion, AlphaThatMissesTheSourceIsRefused)
{
    const int w = 80;
    const int h = 60;
    const pixels view = make_view(w, h, 5);
    view_image buffer(w, h, false);
    load(buffer, view);
    const QSize size(w, h);
    const olv::shadow_artificial_lengths lengths =
        olv::shadow_artificial_lengths::of(size, 0.03f, 0.02f, 0.04f, 0.14f);
    const QRect area = olv::shadow_artificial_area(size, QRect(30, 30, 4, 4), lengths);
    const QRect source = olv::shadow_artificial_source(size, area, lengths);
    const QRect short_of_it = source.adjusted(1, 0, 0, 0);
    EXPECT_THROW(olv::shadow_artificial_region(access(buffer), area, alpha_over(view, w, short_of_it),
                     short_of_it.topLeft(), 0.8f, 0.03f, 0.02f, 0.04f, 0.14f),
        std::string);
    EXPECT_EQ(contents(buffer), view);
    // An area outside the view likewise.
    EXPECT_THROW(olv::shadow_artificial_region(access(buffer), QRect(70, 50, 20, 20), alpha_over(view, w, source),
                     source.topLeft(), 0.8f, 0.03f, 0.02f, 0.04f, 0.14f),
        std::string);
    EXPECT_EQ(contents(buffer), view);
}

} // namespace
