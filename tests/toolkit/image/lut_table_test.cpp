// The colour lookup table itself: direct and trilinear lookups, lookups that
// stay inside what the table holds, and the blur.

#include "image/support/lut_test_support.h"
#include "support/core_count.h"

#include "olv/image/lut_rgba_variable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using olv::lut_entry;
using olv::lut_rgba_variable;
using lut_test::same_entry;

void expect_entry_near(const lut_entry& actual, const lut_entry& expected, double tolerance)
{
    // These are EXPECT checks, so one bad lookup reports all of its wrong components, alpha
    // included. A failure names this helper's line, not the caller's, so a caller that loops needs
    // its own SCOPED_TRACE.
    EXPECT_NEAR(actual.b, expected.b, tolerance);
    EXPECT_NEAR(actual.g, expected.g, tolerance);
    EXPECT_NEAR(actual.r, expected.r, tolerance);
    EXPECT_NEAR(actual.a, expected.a, tolerance);
}

// Trilinear interpolation in double precision from the grid positions
// v * (e - 1) / span, for comparison with the single-precision lookups.
lut_entry trilinear_reference(const lut_rgba_variable& table, int r, int g, int b, int span)
{
    const int e = static_cast<int>(table.edge_length);
    double pos[3] = {double(r) * (e - 1) / span, double(g) * (e - 1) / span, double(b) * (e - 1) / span};
    int cell[3];
    double f[3];
    for (int k = 0; k < 3; ++k) {
        // The cap at e - 2 keeps cell + 1 on the grid for the top coordinate. With e = 5 and 255
        // of 255 the position is 4, so the cell becomes 3 and the fraction 1, which puts the whole
        // weight on grid point 4.
        cell[k] = std::min(static_cast<int>(pos[k]), e - 2);
        f[k] = pos[k] - cell[k];
    }
    double sum[4] = {0, 0, 0, 0};
    for (int dr = 0; dr < 2; ++dr) {
        for (int dg = 0; dg < 2; ++dg) {
            for (int db = 0; db < 2; ++db) {
                // Each axis gives f to the upper corner and 1 - f to the lower one, so the eight
                // products add up to 1. A corner with an axis fraction of 0 on its upper side
                // contributes nothing.
                const double w = (dr ? f[0] : 1 - f[0]) * (dg ? f[1] : 1 - f[1]) * (db ? f[2] : 1 - f[2]);
                const lut_entry& c = table.entries[lut_rgba_variable::index(e, cell[0] + dr, cell[1] + dg, cell[2] + db)];
                sum[0] += w * c.b;
                sum[1] += w * c.g;
                sum[2] += w * c.r;
                sum[3] += w * c.a;
            }
        }
    }
    return {float(sum[0]), float(sum[1]), float(sum[2]), float(sum[3])};
}

TEST(LutLookup, TopCoordinateGivesTheLastGridPointExactly)
{
    const lut_rgba_variable e33 = lut_test::random_table(33, 1);
    // The top coordinate 16 scales to 16 * 32 / 16 = 32, the last grid point, where there is no
    // further neighbour to blend with.
    EXPECT_TRUE(same_entry(e33.lookup_17(16, 16, 16), e33.entries[lut_rgba_variable::index(33, 32, 32, 32)]));
    // Every point of the 17-grid lies on a grid point of the 33-grid.
    EXPECT_TRUE(same_entry(e33.lookup_17(8, 3, 0), e33.entries[lut_rgba_variable::index(33, 16, 6, 0)]));

    const lut_rgba_variable e17 = lut_test::random_table(17, 2);
    // Here 255 * 16 / 255 has to come out as 16. A scale rounded slightly low would mix in grid
    // point 15.
    EXPECT_TRUE(same_entry(e17.lookup_256(255, 255, 255), e17.entries[lut_rgba_variable::index(17, 16, 16, 16)]));
    EXPECT_TRUE(same_entry(e17.lookup_256(0, 0, 0), e17.entries[0]));
}

TEST(LutLookup, DirectEdgeReadsEveryEntryWithoutInterpolation)
{
    const lut_rgba_variable e17 = lut_test::random_table(17, 3);
    for (int r = 0; r < 17; ++r) {
        for (int g = 0; g < 17; ++g) {
            for (int b = 0; b < 17; ++b) {
                // ASSERT stops at the first wrong entry. A swapped axis would otherwise report
                // thousands of the 4913 points.
                ASSERT_TRUE(same_entry(e17.lookup_17(r, g, b), e17.entries[lut_rgba_variable::index(17, r, g, b)]))
                    << r << " " << g << " " << b;
            }
        }
    }
}

TEST(LutLookup, EdgeTwoIdentityInterpolatesRed)
{
    const lut_rgba_variable identity = lut_test::identity_table(2);
    // Edge 2 has a single cell, so red 128 lies 128/255 of the way from 0 to 1. Green and blue
    // stay on grid point 0 and must not pick up any of it.
    const lut_entry at = identity.lookup_256(128, 0, 0);
    EXPECT_FLOAT_EQ(at.r, 128.0f / 255.0f);
    EXPECT_EQ(at.g, 0.0f);
    EXPECT_EQ(at.b, 0.0f);
    EXPECT_EQ(at.a, 1.0f);
}

TEST(LutLookup, TrilinearBlendMatchesADoubleModelOnEachAxis)
{
    // Distinct random entries catch an exchanged axis or a wrong weight.
    for (std::uint32_t e : {2u, 5u, 33u}) {
        const lut_rgba_variable table = lut_test::random_table(e, 10 + e);
        struct point
        {
            int r, g, b;
        };
        // The points include 255, where the cell is capped, and 254, just below it. The three
        // coordinates of each point differ, so exchanged axes change the result.
        for (const point p : {point{1, 2, 3}, point{200, 17, 90}, point{255, 0, 128}, point{37, 254, 255}}) {
            SCOPED_TRACE("edge " + std::to_string(e) + " at " + std::to_string(p.r) + " " + std::to_string(p.g) + " "
                + std::to_string(p.b));
            expect_entry_near(table.lookup_256(p.r, p.g, p.b), trilinear_reference(table, p.r, p.g, p.b, 255), 2e-6);
        }
        // On the 17-grid, edge 5 puts red 3 at 3 * 4 / 16 = 0.75, between grid points, while edge
        // 33 puts it exactly on grid point 6.
        expect_entry_near(table.lookup_17(3, 11, 7), trilinear_reference(table, 3, 11, 7, 16), 2e-6);
    }
}

TEST(LutLookup, CoordinatesOutsideTheGridAreClamped)
{
    const lut_rgba_variable table = lut_test::random_table(9, 4);
    EXPECT_TRUE(same_entry(table.lookup_256(-40, 300, 255), table.lookup_256(0, 255, 255)));
    EXPECT_TRUE(same_entry(table.lookup_17(17, -1, 99), table.lookup_17(16, 0, 16)));
}

TEST(LutLookup, IncompleteTablesAnswerZerosInsteadOfReadingPastTheEntries)
{
    lut_rgba_variable short_table = lut_test::random_table(17, 5);
    // edge_length still says 17, but only 100 of the 4913 entries are left. The top point would be
    // entry 4912, so the lookup has to compare the index or the size with what is really held.
    short_table.entries.resize(100);
    EXPECT_TRUE(same_entry(short_table.lookup_17(16, 16, 16), lut_entry{}));
    EXPECT_TRUE(same_entry(short_table.lookup_256(255, 255, 255), lut_entry{}));

    lut_rgba_variable empty;
    // With no entries at all, edge 0 has no grid point, edge 1 has no cell to interpolate in, and
    // edge 256 would let lookup_256 read directly at index 16777215.
    for (std::uint32_t e : {0u, 1u, 2u, 256u}) {
        empty.edge_length = e;
        EXPECT_TRUE(same_entry(empty.lookup_256(255, 255, 255), lut_entry{})) << e;
        EXPECT_TRUE(same_entry(empty.lookup_17(16, 16, 16), lut_entry{})) << e;
    }
}

TEST(LutLookup, PackedOnlyTableAnswersFromItsWords)
{
    // Multiplying by an odd number and then applying XOR maps different indexes to different
    // words, so a lookup that reads the wrong word cannot find the expected value there.
    const lut_rgba_variable table = lut_test::packed_table([](std::uint32_t i) { return (i * 2654435761u) ^ 0x5A000000u; });
    ASSERT_TRUE(table.entries.empty());
    for (const std::uint32_t colour : {0u, 0x123456u, 0xFFFFFFu, 0x800001u}) {
        // The index is red, green and blue from the high byte down: 0x123456 is red 0x12, green
        // 0x34, blue 0x56. The word holds blue in its lowest byte and alpha in its highest, so
        // colour 0 with word 0x5A000000 gives alpha 90/255 and zeros elsewhere.
        const std::uint32_t word = table.packed.data[colour];
        const lut_entry at = table.lookup_256(colour >> 16, (colour >> 8) & 0xFF, colour & 0xFF);
        EXPECT_FLOAT_EQ(at.b, (word & 0xFF) / 255.0f);
        EXPECT_FLOAT_EQ(at.g, ((word >> 8) & 0xFF) / 255.0f);
        EXPECT_FLOAT_EQ(at.r, ((word >> 16) & 0xFF) / 255.0f);
        EXPECT_FLOAT_EQ(at.a, (word >> 24) / 255.0f);
    }
    // The 17-grid's top lies within a rounding step of the last word.
    const lut_entry top = table.lookup_17(16, 16, 16);
    const lut_entry last = table.lookup_256(255, 255, 255);
    EXPECT_NEAR(top.b, last.b, 1e-4);
    EXPECT_NEAR(top.g, last.g, 1e-4);
    EXPECT_NEAR(top.r, last.r, 1e-4);
    EXPECT_NEAR(top.a, last.a, 1e-4);
}

TEST(LutTable, CopiesAreDeep)
{
    lut_rgba_variable original = lut_test::packed_table([](std::uint32_t i) { return i; });
    // The table now has both entries and packed words, so one copy covers both kinds of storage.
    original.entries = lut_test::random_table(2, 6).entries;
    original.title = "title";
    lut_rgba_variable copy = original;
    // With a shared pointer the write to the copy's word 5 below would show up in the original.
    ASSERT_NE(copy.packed.data, original.packed.data);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(copy.packed.data) % 16, 0u);
    lut_test::expect_same_table(copy, original);
    copy.packed.data[5] = 99;
    copy.entries[0].r = 7;
    EXPECT_EQ(original.packed.data[5], 5u);
    EXPECT_NE(original.entries[0].r, 7.0f);

    // Assignment is checked apart from copy construction, since each can go wrong on its own.
    lut_rgba_variable assigned;
    assigned = original;
    lut_test::expect_same_table(assigned, original);
}

// ---------------------------------------------------------------------------
// Blur

// An edge-3 table that is zero everywhere but 1 at one grid point (alpha 0).
lut_rgba_variable delta_table(std::uint32_t hot_r, std::uint32_t hot_g, std::uint32_t hot_b)
{
    return lut_test::table_of(3, [=](std::uint32_t r, std::uint32_t g, std::uint32_t b) {
        const float v = (r == hot_r && g == hot_g && b == hot_b) ? 1.0f : 0.0f;
        // Alpha starts at 0 so that the blur tests can tell an alpha set to 1 from one that was
        // merely kept.
        return lut_entry{v, v, v, 0.0f};
    });
}

class LutBlur : public toolkit_test::core_count_test
{
};

TEST_F(LutBlur, NoPositiveRadiusChangesNothing)
{
    // NaN compares false with everything, so a test such as radius <= 0 would let it through to
    // the weights.
    for (const float radius : {0.0f, -1.0f, std::nanf("")}) {
        SCOPED_TRACE(radius);
        lut_rgba_variable table = lut_test::random_table(5, 7);
        const lut_rgba_variable before = table;
        table.blur(radius);
        lut_test::expect_same_table(table, before);
    }
}

TEST_F(LutBlur, TentWeightsOfRadiusOneAndOneHalf)
{
    const double s2 = std::sqrt(2.0);
    const double s3 = std::sqrt(3.0);
    struct row
    {
        float radius;
        // Each weight is radius + 1 minus the distance to the neighbour (0, 1, sqrt 2 or sqrt 3),
        // but not below 0. For radius 0.5 the corner would be 1.5 - 1.732, hence 0.
        double centre, face, edge, corner;
    };
    const row rows[] = {
        {1.0f, 2.0, 1.0, 2.0 - s2, 2.0 - s3},
        {0.5f, 1.5, 0.5, 1.5 - s2, 0.0},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.radius);
        // At the centre of an edge-3 cube every neighbour is inside, so all 27
        // weights add up once.
        const double total = w.centre + 6 * w.face + 12 * w.edge + 8 * w.corner;
        // With the only 1 in the middle, every grid point meets it at exactly one offset, so each
        // result is that offset's weight over the total. For radius 1 the total is about 17.173
        // and the centre keeps 2 / 17.173 = 0.1165.
        lut_rgba_variable table = delta_table(1, 1, 1);
        table.blur(w.radius);
        auto at = [&](int r, int g, int b) { return table.entries[lut_rgba_variable::index(3, r, g, b)]; };
        EXPECT_NEAR(at(1, 1, 1).r, w.centre / total, 1e-6);
        EXPECT_NEAR(at(0, 1, 1).g, w.face / total, 1e-6);
        EXPECT_NEAR(at(1, 2, 1).b, w.face / total, 1e-6);
        EXPECT_NEAR(at(0, 0, 1).r, w.edge / total, 1e-6);
        EXPECT_NEAR(at(2, 1, 0).r, w.edge / total, 1e-6);
        EXPECT_NEAR(at(0, 0, 0).r, w.corner / total, 1e-6);
        EXPECT_NEAR(at(2, 0, 2).b, w.corner / total, 1e-6);
        for (const lut_entry& e : table.entries) {
            // The source alpha is 0 everywhere, so the blur has to write 1 and not average alpha.
            ASSERT_EQ(e.a, 1.0f);
        }
    }
}

TEST_F(LutBlur, ClampedNeighboursAtTheBorderCountAgain)
{
    // For grid point (0, 0, 0) the offsets whose components are all -1 or 0
    // land on the point itself: the centre, three faces, three edges and one
    // corner.
    const double s2 = std::sqrt(2.0);
    const double s3 = std::sqrt(3.0);
    const double total = 2 + 6 + 12 * (2 - s2) + 8 * (2 - s3);
    lut_rgba_variable table = delta_table(0, 0, 0);
    table.blur(1.0f);
    // The offsets that land on the hot point add up to about 7.025 of 17.173, so it keeps about
    // 0.409. Leaving out the outside neighbours would change both numbers.
    EXPECT_NEAR(table.entries[0].g, (2 + 3 + 3 * (2 - s2) + (2 - s3)) / total, 1e-6);
    // The neighbours of (2, 2, 2) lie in 1..2 on every axis: nothing of the
    // hot corner arrives there.
    EXPECT_EQ(table.entries[lut_rgba_variable::index(3, 2, 2, 2)].g, 0.0f);
}

TEST_F(LutBlur, BandCountDoesNotChangeTheResult)
{
    // Every run starts from a copy of source because blur works in place. Edge 9 does not divide
    // evenly by 2 or 7, so uneven bands are covered too.
    const lut_rgba_variable source = lut_test::random_table(9, 8);
    lut_rgba_variable single = source;
    toolkit_test::core_count_guard::set(1);
    single.blur(1.7f);
    for (int count : {2, 3, 7}) {
        SCOPED_TRACE(count);
        toolkit_test::core_count_guard::set(count);
        lut_rgba_variable table = source;
        table.blur(1.7f);
        lut_test::expect_same_table(table, single);
    }
}

TEST_F(LutBlur, PackedOnlyTableIsLeftAlone)
{
    lut_rgba_variable table = lut_test::packed_table([](std::uint32_t i) { return i; });
    // Blur works on entries. Without any it must neither build them nor alter the packed words.
    table.blur(2.0f);
    EXPECT_TRUE(table.entries.empty());
    EXPECT_EQ(table.packed.data[12345], 12345u);
}

} // namespace
