// The box blur of 8-bit masks and 32-bit images, its dispatch and the SIMD
// capability record. Each build is compared bit for bit with the scalar
// model in support/filter_model (which knows which pixels each build rounds,
// truncates or divides for a given band count).

#include "olv/core/cpu_x86.h"
#include "olv/core/exception.h"
#include "olv/core/global_storage.h"
#include "olv/image/image_freeimage.h"
#include "olv/image/image_simple.h"
#include "olv/mask/mask_filters.h"
#include "olv/core/simd_availability.h"

#include "support/address_space.h"
#include "support/filter_model.h"
#include "support/mask_test_support.h"

#include <gtest/gtest.h>

#include <FreeImage.h>
#include <QImage>
#include <lcms2.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fm = filter_model;

using simple1 = olv::image_simple<1>;
using simple4 = olv::image_simple<4>;
using crossbreed = olv::image_crossbreed;
using mask_image = olv::image_unified<simple1>;
using simple4_image = olv::image_unified<simple4>;
using crossbreed_image = olv::image_unified<crossbreed>;
using freeimage_image = olv::image_unified<olv::image_freeimage>;
using int_store = olv::global_storage<std::string, int>;

// The table helpers store the band count under this key and hand the same number to path_plan.
// Both have to agree, because the split into bands decides which pixels a build rounds and which
// it truncates or divides.
const char* const core_key = "custom_core_count";
// Compared as the exact exception text and searched for in the captured stderr output, so a change
// of wording in the library has to be repeated here.
const char* const depth_message = "ERROR: box blur currently only available for a bpp of 1 or 4.";

using mask_test::have_avx2;

// Tests that set a band count belong to this fixture; the capability record tests further down use
// plain TEST because they do not depend on one.
class BoxBlur : public mask_test::core_count_test
{
};

// ---------------------------------------------------------------------------
// Conversions between the images and the model's planes

using mask_test::from_freeimage32;
using mask_test::from_mask;
using mask_test::from_qimage;
using mask_test::from_simple4;
using mask_test::to_crossbreed;
using mask_test::to_freeimage32;
using mask_test::to_mask;
using mask_test::to_simple4;

// The bytes of the bitmap's embedded profile record.
std::vector<unsigned char> profile_of(const olv::image_freeimage& image)
{
    const FIICCPROFILE* profile = image.get_icc_profile();
    // A bitmap without a profile record and one whose record holds no data both give an empty
    // vector. The caller asserts that the vector is not empty before it compares, so two missing
    // profiles cannot pass for equal ones.
    if (profile == nullptr || profile->data == nullptr) {
        return {};
    }
    // The bytes are copied out instead of keeping the pointer, because the comparison takes place
    // after the bitmap has been through a blur.
    const auto* bytes = static_cast<const unsigned char*>(profile->data);
    return std::vector<unsigned char>(bytes, bytes + profile->size);
}

// ---------------------------------------------------------------------------
// Builds by name

using mask_build = void (*)(mask_image&, int, bool, bool);

// Hands out the build without asking whether the processor can run it. Callers check have_avx2()
// or skip first, since calling the AVX2 function on a processor without it ends the process.
mask_build mask_build_of(fm::build b)
{
    return b == fm::build::avx2 ? &olv::blur_box_bpp1_avx2 : &olv::blur_box_bpp1_sse2;
}

// Selects the image class and the matching direct entry point in blur_argb. A new kind needs a
// branch there, a name in kind_name and an entry in all_kinds; the last else in both functions
// would otherwise treat it as freeimage.
enum class kind
{
    simple4,
    crossbreed,
    freeimage,
};

const char* kind_name(kind k)
{
    return k == kind::simple4 ? "simple4" : (k == kind::crossbreed ? "crossbreed" : "freeimage");
}

// The tables loop over this array, so each kind is held to the same model result.
const kind all_kinds[] = {kind::simple4, kind::crossbreed, kind::freeimage};

// The 32-bit build of one kind, called directly.
fm::plane32 blur_argb(kind k, fm::build b, const fm::plane32& input, int radius, bool rows, bool columns)
{
    // Each branch converts the input into a new image, blurs that image in place and converts it
    // back. The caller's plane stays as it was and can serve the next kind, radius or pass. As in
    // mask_build_of, the processor is not checked here.
    const bool avx2 = b == fm::build::avx2;
    if (k == kind::simple4) {
        simple4_image image = to_simple4(input);
        (avx2 ? olv::blur_box_bpp4_avx2_simple4 : olv::blur_box_bpp4_sse2_simple4)(image, radius, rows, columns);
        return from_simple4(image);
    }
    if (k == kind::crossbreed) {
        crossbreed_image image = to_crossbreed(input);
        (avx2 ? olv::blur_box_bpp4_avx2_crossbreed : olv::blur_box_bpp4_sse2_crossbreed)(image, radius, rows, columns);
        return from_qimage(image);
    }
    freeimage_image image = to_freeimage32(input);
    (avx2 ? olv::blur_box_bpp4_avx2_freeimage : olv::blur_box_bpp4_sse2_freeimage)(image, radius, rows, columns);
    return from_freeimage32(image);
}

// The two switches of a blur call with the label that appears in the failure trace.
struct pass_set
{
    bool rows;
    bool columns;
    const char* name;
};

// The fourth combination, both passes off, is left to NothingHappensWithoutPassesOrRadius, because
// there the pixel block must not even be replaced.
const pass_set all_passes[] = {{true, false, "rows"}, {false, true, "columns"}, {true, true, "both"}};

// Reports a difference; returns false once too many cases have failed, so
// that a broken build does not flood the log.
bool report(const std::string& difference, int& failures)
{
    // An empty string from first_difference means that the two planes are equal.
    if (difference.empty()) {
        return true;
    }
    ADD_FAILURE() << difference;
    // The counter belongs to the caller and runs on over a whole table. Failures one to seven
    // return true and the eighth returns false, so a table that stops on false logs at most eight
    // differences.
    return ++failures < 8;
}

// ---------------------------------------------------------------------------
// 8-bit model tables

void check_mask_table(fm::build b, int bands)
{
    // The count is stored before any image is blurred, and the plan below is built from the same
    // number, so that the model predicts the paths for the split that the build really uses.
    int_store::set(core_key, bands);
    const fm::path_plan plan(b, bands);
    const mask_build build = mask_build_of(b);
    // The widths lie around the block sizes 16 and 32: 20 leaves 4 columns after one block of 16,
    // 31 and 33 miss 32 by one on either side, and 67 is two blocks of 32 with 3 left over.
    const int widths[] = {1, 10, 16, 20, 31, 32, 33, 40, 67};
    // The heights lie around the groups of 8 rows: 7 forms none, 8 exactly one, 13 one with 5 rows
    // left, 16 two, and 23 two with 7 left.
    const int heights[] = {1, 5, 7, 8, 13, 16, 23};
    // Radius 70 is larger than the largest width (67) and height (23), so each of its windows
    // covers the whole line and repeated edge pixels on both sides.
    const int radii[] = {1, 2, 5, 20, 70};
    int failures = 0;
    // Round 0 uses random pixels, round 1 a uniform 255. In the uniform image the true average is
    // 255 everywhere, so a lower level in the result can only come from the conversion back to
    // whole numbers.
    for (int content = 0; content < 2; ++content) {
        for (int w : widths) {
            for (int h : heights) {
                // The seed is different for each size, as h stays below 131 (10x5 gives 1315), and
                // the same on each run, so a reported failure can be repeated.
                const fm::plane8 input = content == 0 ? fm::random_plane8(w, h, static_cast<std::uint32_t>(w * 131 + h))
                                                      : fm::plane8(w, h, 255);
                for (int r : radii) {
                    for (const pass_set& passes : all_passes) {
                        SCOPED_TRACE(::testing::Message()
                                     << fm::build_name(b) << " bands " << bands << " " << w << "x" << h << " r " << r
                                     << " " << passes.name << (content == 0 ? " random" : " uniform 255"));
                        // The blur works in place, so each case starts from a fresh image;
                        // otherwise it would blur the result of the case before.
                        mask_image image = to_mask(input);
                        build(image, r, passes.rows, passes.columns);
                        const fm::plane8 expected = fm::box_blur_w8(input, r, passes.rows, passes.columns, plan);
                        // The expected plane goes first and the actual one second, the order used
                        // throughout these tests. Once report gives up, the return leaves all the
                        // nested loops at once.
                        if (!report(fm::first_difference(expected, from_mask(image)), failures)) {
                            return;
                        }
                    }
                }
            }
        }
    }
}

TEST_F(BoxBlur, MaskSse2MatchesModelOneBand)
{
    check_mask_table(fm::build::sse2, 1);
}

TEST_F(BoxBlur, MaskSse2MatchesModelTwoBands)
{
    check_mask_table(fm::build::sse2, 2);
}

TEST_F(BoxBlur, MaskSse2MatchesModelThreeBands)
{
    check_mask_table(fm::build::sse2, 3);
}

// Seven bands are more than the rows of the masks of height 1 and 5 and more than the columns of
// the masks of width 1, which covers the case of more bands than lines.
TEST_F(BoxBlur, MaskSse2MatchesModelSevenBands)
{
    check_mask_table(fm::build::sse2, 7);
}

TEST_F(BoxBlur, MaskAvx2MatchesModelOneBand)
{
    // The skip has to come before the table, because the table calls the AVX2 build directly and
    // not through the dispatcher.
    SKIP_WITHOUT_AVX2();
    check_mask_table(fm::build::avx2, 1);
}

TEST_F(BoxBlur, MaskAvx2MatchesModelTwoBands)
{
    SKIP_WITHOUT_AVX2();
    check_mask_table(fm::build::avx2, 2);
}

TEST_F(BoxBlur, MaskAvx2MatchesModelThreeBands)
{
    SKIP_WITHOUT_AVX2();
    check_mask_table(fm::build::avx2, 3);
}

TEST_F(BoxBlur, MaskAvx2MatchesModelSevenBands)
{
    SKIP_WITHOUT_AVX2();
    check_mask_table(fm::build::avx2, 7);
}

// Wider and taller masks than the table: several 16-column transpose
// blocks per row, several 8-row groups per band, column strips of several
// hundred bytes (more than one per band at width 1100).
TEST_F(BoxBlur, LargerMasksMatchModel)
{
    const fm::build builds[] = {fm::build::sse2, fm::build::avx2};
    int failures = 0;
    for (fm::build b : builds) {
        // Skips only the AVX2 round instead of the whole test, so the SSE2 comparison still counts
        // on a processor without AVX2.
        if (b == fm::build::avx2 && !have_avx2()) {
            continue;
        }
        for (int bands : {1, 3}) {
            set_count(bands);
            const fm::path_plan plan(b, bands);
            // None of the widths is a multiple of 16: 161 is ten blocks and 1 column, 300 is
            // eighteen and 12, and 1100 is sixty-eight and 12, so the leftover columns are tested
            // along with the long runs of blocks.
            for (int w : {161, 300, 1100}) {
                for (int h : {45, 130}) {
                    const fm::plane8 input = fm::random_plane8(w, h, static_cast<std::uint32_t>(w + h));
                    // Radius 39 makes a window of 79 rows. In the mask of 45 rows each window
                    // crosses an edge, for example row 22 reads from -17 to 61, while the mask of
                    // 130 rows also has windows that lie wholly inside.
                    for (int r : {3, 39}) {
                        SCOPED_TRACE(::testing::Message() << fm::build_name(b) << " bands " << bands << " " << w << "x"
                                                          << h << " r " << r);
                        mask_image image = to_mask(input);
                        mask_build_of(b)(image, r, true, true);
                        if (!report(fm::first_difference(fm::box_blur_w8(input, r, true, true, plan), from_mask(image)),
                                failures)) {
                            return;
                        }
                    }
                }
            }
        }
    }
}

// 32-bit images of several column strips per band, in every kind.
TEST_F(BoxBlur, LargerColourImagesMatchModel)
{
    // The counter is shared by both builds and both band counts, so the limit in report applies to
    // the test as a whole.
    int failures = 0;
    for (fm::build b : {fm::build::sse2, fm::build::avx2}) {
        if (b == fm::build::avx2 && !have_avx2()) {
            continue;
        }
        for (int bands : {1, 2}) {
            set_count(bands);
            const fm::path_plan plan(b, bands);
            // 517 is 32 blocks of 16 or 16 blocks of 32, each with 5 columns left over. The seed
            // is the band count, so the builds and kinds of one round see the same pixels.
            const fm::plane32 input = fm::random_plane32(517, 21, static_cast<std::uint32_t>(bands));
            for (int r : {2, 33}) {
                // Computed once per radius, outside the loop over the kinds: the model depends on
                // the build and the bands but not on the class that holds the pixels.
                const fm::plane32 expected = fm::box_blur_argb(input, r, true, true, plan);
                for (kind k : all_kinds) {
                    SCOPED_TRACE(::testing::Message()
                                 << kind_name(k) << " " << fm::build_name(b) << " bands " << bands << " r " << r);
                    if (!report(fm::first_difference(expected, blur_argb(k, b, input, r, true, true)), failures)) {
                        return;
                    }
                }
            }
        }
    }
}

// The conversions in numbers: 255s with radius 20 give 41 * 255 = 10455,
// times 1/41 just below 255: truncated 254, rounded 255. The SSE2 column
// pass rounds the first 16 columns of a 20-column band and truncates the
// other 4.
TEST_F(BoxBlur, MaskSse2TruncatesRowsAndTheColumnsBeyondTheVectorPart)
{
    set_count(1);
    mask_image image = to_mask(fm::plane8(20, 6, 255));
    // Radius 20 on 20 columns makes each window 41 taps of 255, most of them repeated edge pixels.
    // The position in the row therefore makes no difference and one expected value holds for the
    // whole mask.
    olv::blur_box_bpp1_sse2(image, 20, true, false);
    for (int i = 0; i < 20 * 6; ++i) {
        ASSERT_EQ(254, image.data[i]) << "row pass, pixel " << i;
    }
    // This pass starts from the 254s that the row pass left. 41 * 254 = 10414, times 1/41 is just
    // below 254, so the rounded columns keep 254 and the truncated ones drop to 253.
    olv::blur_box_bpp1_sse2(image, 20, false, true);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 20; ++x) {
            EXPECT_EQ(x < 16 ? 254 : 253, image.data[y * 20 + x]) << "column pass at (" << x << ", " << y << ")";
        }
    }

    // Radius 10: 21 * 255 * (1/21) stays 255 on every path.
    mask_image small = to_mask(fm::plane8(20, 6, 255));
    // Both passes run, so this covers the truncated rows as well as the rounded and the truncated
    // columns in a single call.
    olv::blur_box_bpp1_sse2(small, 10, true, true);
    for (int i = 0; i < 20 * 6; ++i) {
        ASSERT_EQ(255, small.data[i]);
    }
}

// AVX2 rows: a band of 5 rows forms no group of 8 (all truncated); a band
// of 16 rows is two groups (all rounded).
TEST_F(BoxBlur, MaskAvx2RoundsOnlyRowsInGroupsOfEight)
{
    SKIP_WITHOUT_AVX2();
    // One band keeps all rows together. Split into more bands, the 16 rows could fall into pieces
    // shorter than 8 and would then be truncated too.
    set_count(1);
    for (int h : {5, 16}) {
        mask_image image = to_mask(fm::plane8(9, h, 255));
        olv::blur_box_bpp1_avx2(image, 20, true, false);
        for (int i = 0; i < 9 * h; ++i) {
            // With one row fewer than a full group nothing is rounded, so the expected level
            // depends on the height alone and not on the column.
            ASSERT_EQ(h == 5 ? 254 : 255, image.data[i]) << "height " << h << ", pixel " << i;
        }
    }
}

// Radii far beyond the image are clamped to 4,210,751 and cost O(line)
// per line (a per-tap loop would not finish), and every window reads only
// repeated edge pixels.
TEST_F(BoxBlur, HugeRadiiAreClampedAndMatchModel)
{
    const fm::build builds[] = {fm::build::sse2, fm::build::avx2};
    for (fm::build b : builds) {
        if (b == fm::build::avx2 && !have_avx2()) {
            continue;
        }
        set_count(2);
        const fm::path_plan plan(b, 2);
        const fm::plane8 input = fm::random_plane8(37, 19, 7);
        // The list has the clamp itself, the first radius above it and the largest int. At the
        // clamp a window holds 2 * 4210751 + 1 = 8421503 pixels, and 255 times that is 2147483265,
        // which fits a signed 32-bit int; one radius more gives 2147483775, which does not.
        // INT_MAX has to be clamped before 2 * r + 1 is formed, as that would overflow.
        for (int r : {100, 4210751, 4210752, INT_MAX}) {
            SCOPED_TRACE(::testing::Message() << fm::build_name(b) << " r " << r);
            mask_image image = to_mask(input);
            mask_build_of(b)(image, r, true, true);
            EXPECT_EQ("", fm::first_difference(fm::box_blur_w8(input, r, true, true, plan), from_mask(image)));

            // The 32-bit builds get the same radii, with the size and the plan of the mask, so
            // their clamp is checked against the model as well.
            const fm::plane32 colour = fm::random_plane32(37, 19, 9);
            for (kind k : all_kinds) {
                SCOPED_TRACE(kind_name(k));
                EXPECT_EQ("", fm::first_difference(fm::box_blur_argb(colour, r, true, true, plan),
                                  blur_argb(k, b, colour, r, true, true)));
            }
        }
    }
}

// Both passes off: no scratch, no change, the pixel block stays the same.
// Radius 0 or less through the member or the dispatcher: nothing at all.
TEST_F(BoxBlur, NothingHappensWithoutPassesOrRadius)
{
    const fm::plane8 input = fm::random_plane8(33, 9, 3);
    for (mask_build build : {&olv::blur_box_bpp1_sse2, &olv::blur_box_bpp1_avx2}) {
        // The list holds function pointers, so the AVX2 entry is recognised by comparing
        // addresses.
        if (build == &olv::blur_box_bpp1_avx2 && !have_avx2()) {
            continue;
        }
        mask_image image = to_mask(input);
        // The address is kept in addition to the pixels, because equal pixels alone would not show
        // whether the image had been moved into a new block.
        const unsigned char* block = image.data;
        build(image, 5, false, false);
        EXPECT_EQ(block, image.data);
        EXPECT_EQ("", fm::first_difference(input, from_mask(image)));
    }
    // INT_MIN cannot be negated or doubled within an int, so the test for a radius of 0 or less
    // has to come before any arithmetic with it.
    for (int r : {0, -1, INT_MIN}) {
        mask_image image = to_mask(input);
        // The member and the dispatcher run one after the other on the same image, and a change by
        // either shows in the single comparison below.
        image.blur_box(r, true, true);
        olv::blur_box_bpp1(image, r, true, true);
        EXPECT_EQ("", fm::first_difference(input, from_mask(image)));

        simple4_image colour = to_simple4(fm::random_plane32(5, 4, 1));
        const fm::plane32 before = from_simple4(colour);
        colour.blur_box(r, true, true);
        olv::blur_box_bpp4(colour, r, true, true);
        EXPECT_EQ("", fm::first_difference(before, from_simple4(colour)));

        // Also an image the member refuses for any radius above 0.
        crossbreed_image rgb(QImage(7, 3, QImage::Format_RGB888));
        // A QImage built from a size alone has undefined pixels. Filling it first gives the later
        // comparison something definite to work on.
        rgb.fill(Qt::red);
        // copy() makes a deep copy. A plain assignment would share the pixel block and could hide
        // a write that goes past Qt's sharing.
        const QImage copy = rgb.copy();
        EXPECT_NO_THROW(rgb.blur_box(r, true, true));
        // The cast selects the comparison of QImage, which looks at the picture and not at the
        // members that the wrapper adds.
        EXPECT_EQ(copy, static_cast<const QImage&>(rgb));
    }
}

// Empty images: nothing to do, nothing thrown.
TEST_F(BoxBlur, EmptyImagesAreLeftAlone)
{
    // A default-built mask has no pixels at all; the 32-bit image below is empty in one dimension
    // only, with width 0 and height 5. The dimensions are read again at the end to show that they
    // were not reset.
    mask_image empty;
    EXPECT_NO_THROW(olv::blur_box_bpp1_sse2(empty, 3, true, true));
    EXPECT_NO_THROW(empty.blur_box(3, true, false));
    simple4_image empty4(0, 5, false);
    EXPECT_NO_THROW(olv::blur_box_bpp4_sse2_simple4(empty4, 3, true, true));
    EXPECT_EQ(0, empty.width);
    EXPECT_EQ(5, empty4.height);
}

// ---------------------------------------------------------------------------
// Single passes and what the image keeps

TEST_F(BoxBlur, SinglePassesKeepMetadataAndMatchModel)
{
    set_count(2);
    // One plan serves the mask and the colour half, because both call SSE2 builds directly and run
    // with the same two bands.
    const fm::path_plan sse2_plan(fm::build::sse2, 2);
    const fm::plane8 input = fm::random_plane8(40, 13, 11);
    for (const pass_set& passes : all_passes) {
        SCOPED_TRACE(passes.name);
        mask_image image = to_mask(input);
        image.exif_tags[QStringLiteral("Orientation")] = QStringLiteral("Rotate 90 CW");
        image.is_jpeg = true;
        image.is_raw = true;
        olv::blur_box_bpp1_sse2(image, 4, passes.rows, passes.columns);
        EXPECT_EQ("", fm::first_difference(fm::box_blur_w8(input, 4, passes.rows, passes.columns, sse2_plan),
                          from_mask(image)));
        ASSERT_EQ(1u, image.exif_tags.size());
        EXPECT_EQ(QStringLiteral("Rotate 90 CW"), image.exif_tags.begin()->second);
        EXPECT_TRUE(image.is_jpeg);
        // Only this flag was left unset. Checking it next to the two set ones would reveal flags
        // that were mixed up or set wholesale.
        EXPECT_FALSE(image.is_tiff);
        EXPECT_TRUE(image.is_raw);
        EXPECT_EQ(40, image.width);
        EXPECT_EQ(13, image.height);
    }

    const fm::plane32 colour = fm::random_plane32(21, 6, 12);
    for (const pass_set& passes : all_passes) {
        SCOPED_TRACE(passes.name);
        // One expected plane for the three kinds below; each kind then adds the metadata that its
        // own class can carry.
        const fm::plane32 expected = fm::box_blur_argb(colour, 3, passes.rows, passes.columns, sse2_plan);

        simple4_image plain = to_simple4(colour);
        plain.exif_tags[QStringLiteral("Make")] = QStringLiteral("Camera");
        plain.is_tiff = true;
        olv::blur_box_bpp4_sse2_simple4(plain, 3, passes.rows, passes.columns);
        EXPECT_EQ("", fm::first_difference(expected, from_simple4(plain)));
        EXPECT_EQ(1u, plain.exif_tags.size());
        EXPECT_TRUE(plain.is_tiff);

        crossbreed_image qt = to_crossbreed(colour);
        qt.exif_tags[QStringLiteral("Make")] = QStringLiteral("Camera");
        qt.is_jpeg = true;
        // The text and the resolution are stored in the QImage itself and not in the wrapper, so
        // they would be lost if the blur put a newly made QImage in its place.
        qt.setText(QStringLiteral("Comment"), QStringLiteral("kept"));
        qt.setDotsPerMeterX(5000);
        olv::blur_box_bpp4_sse2_crossbreed(qt, 3, passes.rows, passes.columns);
        EXPECT_EQ("", fm::first_difference(expected, from_qimage(qt)));
        EXPECT_EQ(1u, qt.exif_tags.size());
        EXPECT_TRUE(qt.is_jpeg);
        EXPECT_EQ(QStringLiteral("kept"), qt.text(QStringLiteral("Comment")));
        EXPECT_EQ(5000, qt.dotsPerMeterX());
        EXPECT_EQ(QImage::Format_ARGB32, qt.format());

        freeimage_image photo = to_freeimage32(colour);
        photo.exif_tags[QStringLiteral("Make")] = QStringLiteral("Camera");
        photo.is_raw = true;
        // The handle is closed directly after it has been handed over. The checks below read the
        // profile later, so they depend on what the image itself holds and not on the handle.
        cmsHPROFILE profile = cmsCreate_sRGBProfile();
        photo.set_icc_profile(static_cast<void*>(profile));
        cmsCloseProfile(profile);
        ASSERT_NE(nullptr, photo.get_icc_profile());
        // Taken before the blur and compared byte for byte afterwards; an empty result would make
        // that comparison meaningless, hence the assertion that follows.
        const std::vector<unsigned char> profile_before = profile_of(photo);
        ASSERT_FALSE(profile_before.empty());
        FreeImage_SetDotsPerMeterX(photo.bitmap, 3780);
        // The blur has to write into the bitmap the image already has. A replaced bitmap would
        // show here as another address, even if its pixels, resolution and profile were all right.
        const FIBITMAP* bitmap = photo.bitmap;
        olv::blur_box_bpp4_sse2_freeimage(photo, 3, passes.rows, passes.columns);
        EXPECT_EQ("", fm::first_difference(expected, from_freeimage32(photo)));
        EXPECT_EQ(1u, photo.exif_tags.size());
        EXPECT_TRUE(photo.is_raw);
        EXPECT_EQ(bitmap, photo.bitmap);
        EXPECT_EQ(3780u, FreeImage_GetDotsPerMeterX(photo.bitmap));
        ASSERT_NE(nullptr, photo.get_icc_profile());
        EXPECT_EQ(profile_before, profile_of(photo));
        EXPECT_NE(nullptr, photo.icc_profile);
        EXPECT_NE(nullptr, photo.get_icc_profile_transform());
    }
}

// ---------------------------------------------------------------------------
// 32-bit model tables

void check_argb_table(fm::build b, int bands)
{
    // The 32-bit counterpart of check_mask_table, with the same rule that the stored count and the
    // count of the plan are equal. It has fewer heights and radii, since each case runs once per
    // kind.
    int_store::set(core_key, bands);
    const fm::path_plan plan(b, bands);
    const int widths[] = {1, 10, 16, 20, 31, 32, 33, 40, 67};
    const int heights[] = {1, 5, 13};
    const int radii[] = {1, 2, 5, 20};
    int failures = 0;
    for (int content = 0; content < 2; ++content) {
        for (int w : widths) {
            for (int h : heights) {
                // As h stays below 17 the seeds differ from size to size; 10x5, for instance,
                // gives 175.
                const fm::plane32 input = content == 0
                                              ? fm::random_plane32(w, h, static_cast<std::uint32_t>(w * 17 + h))
                                              : fm::plane32(w, h, 0xFFFFFFFFu);
                for (int r : radii) {
                    for (const pass_set& passes : all_passes) {
                        // The model runs once for each pass setting and the three kinds are
                        // compared with that one result, which also keeps the table quick.
                        const fm::plane32 expected = fm::box_blur_argb(input, r, passes.rows, passes.columns, plan);
                        for (kind k : all_kinds) {
                            SCOPED_TRACE(::testing::Message()
                                         << kind_name(k) << " " << fm::build_name(b) << " bands " << bands << " " << w
                                         << "x" << h << " r " << r << " " << passes.name
                                         << (content == 0 ? " random" : " uniform 255"));
                            if (!report(fm::first_difference(
                                            expected, blur_argb(k, b, input, r, passes.rows, passes.columns)),
                                    failures)) {
                                return;
                            }
                        }
                    }
                }
            }
        }
    }
}

TEST_F(BoxBlur, ColourSse2MatchesModelOneBand)
{
    check_argb_table(fm::build::sse2, 1);
}

TEST_F(BoxBlur, ColourSse2MatchesModelTwoBands)
{
    check_argb_table(fm::build::sse2, 2);
}

TEST_F(BoxBlur, ColourSse2MatchesModelThreeBands)
{
    check_argb_table(fm::build::sse2, 3);
}

TEST_F(BoxBlur, ColourSse2MatchesModelSevenBands)
{
    // With seven bands the images of height 1 and 5 have fewer rows than bands, as in the mask
    // tables.
    check_argb_table(fm::build::sse2, 7);
}

TEST_F(BoxBlur, ColourAvx2MatchesModelOneBand)
{
    SKIP_WITHOUT_AVX2();
    check_argb_table(fm::build::avx2, 1);
}

TEST_F(BoxBlur, ColourAvx2MatchesModelTwoBands)
{
    SKIP_WITHOUT_AVX2();
    check_argb_table(fm::build::avx2, 2);
}

TEST_F(BoxBlur, ColourAvx2MatchesModelThreeBands)
{
    SKIP_WITHOUT_AVX2();
    check_argb_table(fm::build::avx2, 3);
}

TEST_F(BoxBlur, ColourAvx2MatchesModelSevenBands)
{
    SKIP_WITHOUT_AVX2();
    check_argb_table(fm::build::avx2, 7);
}

// Which columns round and which divide: rows alternate 0 and 2 in every
// channel, so a 3-row window holds 2 or 4: rounded 1 either way, divided 0
// or 1. With one band 20 pixels wide the SSE2 build rounds columns 0-15 and
// divides 16-19, every row included; the AVX2 build (G = 32) divides all 20.
TEST_F(BoxBlur, ColourColumnsBeyondTheVectorPartDivide)
{
    set_count(1);
    // The columns alternate between dark and light rows, and all pixels of a row are equal. A
    // difference along a row of the result can therefore come only from the path that its column
    // takes.
    fm::plane32 input(20, 7);
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 20; ++x) {
            input.at(x, y) = y % 2 == 1 ? 0x02020202u : 0u;
        }
    }
    const fm::build builds[] = {fm::build::sse2, fm::build::avx2};
    for (fm::build b : builds) {
        if (b == fm::build::avx2 && !have_avx2()) {
            continue;
        }
        // 20 columns hold one whole block of 16 for SSE2 but no whole block of 32 for AVX2, so the
        // vector part ends at column 16 or at column 0.
        const int vector_columns = b == fm::build::sse2 ? 16 : 0;
        for (kind k : all_kinds) {
            SCOPED_TRACE(::testing::Message() << kind_name(k) << " " << fm::build_name(b));
            // The row pass stays off, because the expected levels below are those of the column
            // conversion alone.
            const fm::plane32 result = blur_argb(k, b, input, 1, false, true);
            for (int y = 0; y < 7; ++y) {
                // Window sums: the inner even rows 2 + 0 + 2 = 4; the odd
                // rows 0 + 2 + 0 and the edge rows 0 and 6 (0, 0, 2 and
                // 2, 0, 0 with the edge repeated) 2. Rounded: 1 either way;
                // divided: 1 or 0.
                const int sum = (y % 2 == 0 && y != 0 && y != 6) ? 4 : 2;
                for (int x = 0; x < 20; ++x) {
                    const bool rounded = x < vector_columns;
                    // The division is an integer one: 4 / 3 gives 1 and 2 / 3 gives 0. Rounded,
                    // 1.33 and 0.67 both become 1, so only windows with the sum 2 tell the two
                    // paths apart.
                    const std::uint32_t level = rounded ? 1u : static_cast<std::uint32_t>(sum / 3);
                    // The multiplication puts the level into all four bytes; as the level is 0 or
                    // 1, nothing carries from one byte to the next.
                    ASSERT_EQ(level * 0x01010101u, result.at(x, y)) << "pixel (" << x << ", " << y << ")";
                }
            }
        }
    }
}

// Four different channel planes: each channel of the result is the blur of
// that channel alone (with the 32-bit conversion rules), so no channel leaks
// into another, whatever the byte position.
TEST_F(BoxBlur, ColourChannelsAreBlurredIndependently)
{
    set_count(3);
    const int w = 45;
    const int h = 11;
    // Two random planes stand on the outside and the constants 0 and 255 in the middle. A leak
    // into the 0 plane would raise it and a leak into the 255 plane would lower it, so either
    // shows at once.
    const fm::plane8 planes[4] = {fm::random_plane8(w, h, 1), fm::plane8(w, h, 0), fm::plane8(w, h, 255),
        fm::random_plane8(w, h, 4)};
    fm::plane32 input(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Channel c takes the bits from 8 * c to 8 * c + 7, the same numbering that channel(c)
            // and the shift further down rely on.
            input.at(x, y) = static_cast<std::uint32_t>(planes[0].at(x, y)) |
                             (static_cast<std::uint32_t>(planes[1].at(x, y)) << 8) |
                             (static_cast<std::uint32_t>(planes[2].at(x, y)) << 16) |
                             (static_cast<std::uint32_t>(planes[3].at(x, y)) << 24);
        }
    }
    const fm::build builds[] = {fm::build::sse2, fm::build::avx2};
    for (fm::build b : builds) {
        if (b == fm::build::avx2 && !have_avx2()) {
            continue;
        }
        const fm::path_plan plan(b, 3);
        for (kind k : all_kinds) {
            SCOPED_TRACE(::testing::Message() << kind_name(k) << " " << fm::build_name(b));
            const fm::plane32 result = blur_argb(k, b, input, 6, true, true);
            for (int c = 0; c < 4; ++c) {
                SCOPED_TRACE(::testing::Message() << "channel " << c);
                // The one-channel image through the 32-bit rules: only
                // channel c is set.
                fm::plane32 alone(w, h);
                // The other three channels stay 0 in this image. If the model's result for channel
                // c equals that of the full image, the neighbours had no influence on it.
                for (std::size_t i = 0; i < alone.pixels.size(); ++i) {
                    alone.pixels[i] = static_cast<std::uint32_t>(planes[c].pixels[i]) << (8 * c);
                }
                EXPECT_EQ("", fm::first_difference(fm::box_blur_argb(alone, 6, true, true, plan).channel(c),
                                  result.channel(c)));
            }
            // The constant planes have to come back exactly as they went in: with radius 6 a
            // window sums 13 * 255 = 3315, and the expected level is still 255.
            EXPECT_EQ("", fm::first_difference(planes[1], result.channel(1)));
            EXPECT_EQ("", fm::first_difference(planes[2], result.channel(2)));
        }
    }
}

// ---------------------------------------------------------------------------
// Members, messages and kinds

TEST_F(BoxBlur, AllKindsGiveTheSameResult)
{
    set_count(2);
    const fm::plane32 input = fm::random_plane32(70, 9, 5);
    simple4_image plain = to_simple4(input);
    crossbreed_image qt = to_crossbreed(input);
    freeimage_image photo = to_freeimage32(input);
    // These are the member calls, so the build is the one the process record picks. All three take
    // the same one, which is why they can be compared with each other without a model.
    plain.blur_box(7, true, true);
    qt.blur_box(7, true, true);
    photo.blur_box(7, true, true);
    EXPECT_EQ("", fm::first_difference(from_simple4(plain), from_qimage(qt)));
    EXPECT_EQ("", fm::first_difference(from_simple4(plain), from_freeimage32(photo)));
    // Guards against a blur that does nothing: three unchanged images would also agree with one
    // another.
    EXPECT_NE("", fm::first_difference(input, from_qimage(qt)));
}

TEST_F(BoxBlur, CrossbreedMembersRefuseOtherDepths)
{
    // These formats have 3 and 2 bytes per pixel, so neither the one-byte path nor the four-byte
    // path fits.
    for (QImage::Format format : {QImage::Format_RGB888, QImage::Format_RGB16}) {
        SCOPED_TRACE(static_cast<int>(format));
        crossbreed_image image(QImage(6, 4, format));
        image.fill(Qt::green);
        // A deep copy taken before the call; the refusal has to come before the first pixel is
        // written.
        const QImage before = image.copy();
        ::testing::internal::CaptureStderr();
        try {
            image.blur_box(2, true, true);
            // A non-fatal failure lets the code run on to GetCapturedStderr. The capture must be
            // ended there, because a second CaptureStderr in the next round is not allowed while
            // one is still active.
            ADD_FAILURE() << "no exception";
        } catch (const olv::exception& e) {
            EXPECT_STREQ(depth_message, e.what());
        }
        const std::string err = ::testing::internal::GetCapturedStderr();
        // Searches instead of comparing the whole text, so other output on stderr does not disturb
        // the check. The line break is part of what is expected.
        EXPECT_NE(std::string::npos, err.find(std::string(depth_message) + "\n"));
        EXPECT_EQ(before, static_cast<const QImage&>(image));
    }
}

TEST_F(BoxBlur, FreeImageMembersRefuseOtherDepths)
{
    for (int bpp : {3, 2, 8}) {
        SCOPED_TRACE(bpp);
        freeimage_image image = to_freeimage32(fm::random_plane32(6, 5, 2));
        image.set_bytes_per_pixel(bpp);
        // Stops here if the conversion did not take place, since an image still at 4 bytes per
        // pixel would be blurred and the checks below would mean nothing.
        ASSERT_EQ(bpp, image.bytes_per_pixel());
        auto bytes_of = [&image] {
            // Reads from row 0 over 5 full lines, padding included; the 5 is the height given
            // above. The image is captured by reference, so each call sees its current bytes.
            return std::vector<unsigned char>(image.data_row(0), image.data_row(0) + image.bytes_per_line() * 5);
        };
        const std::vector<unsigned char> before = bytes_of();
        ::testing::internal::CaptureStderr();
        try {
            image.blur_box(2, true, false);
            ADD_FAILURE() << "no exception";
        } catch (const olv::exception& e) {
            EXPECT_STREQ(depth_message, e.what());
        }
        EXPECT_NE(std::string::npos, ::testing::internal::GetCapturedStderr().find(depth_message));
        EXPECT_EQ(before, bytes_of());
        // With a radius of 0 or less the member returns before it looks at the depth, so even an
        // unsupported image is accepted without an exception.
        EXPECT_NO_THROW(image.blur_box(0, true, true));
        EXPECT_NO_THROW(image.blur_box(-3, true, true));
    }

    freeimage_image empty;
    // Unlike the empty mask, an empty FreeImage image is refused by the member for a radius above
    // 0.
    EXPECT_THROW(empty.blur_box(1, true, true), olv::exception);
    try {
        // The dispatcher asserts the depth before it looks at the radius, so radius 0 does not
        // avoid the check here. The assertion arrives as a thrown std::string and not as an
        // olv::exception.
        olv::blur_box_bpp4(empty, 0, true, true);
        ADD_FAILURE() << "no assertion";
    } catch (const std::string& text) {
        EXPECT_NE(std::string::npos,
            text.find(" in void olv::blur_box_bpp4(olv::image_unified<olv::image_freeimage> &, int, bool, bool)\n"));
    }
}

// A FreeImage mask (one byte per pixel, rows padded to 4 bytes) is blurred
// like an 8-bit mask.
TEST_F(BoxBlur, EightBitFreeImageIsBlurredAsAMask)
{
    set_count(3);
    const fm::plane8 input = fm::random_plane8(23, 10, 9);
    freeimage_image image(23, 10, false);
    image.set_bytes_per_pixel(1);
    ASSERT_EQ(1, image.bytes_per_pixel());
    // 23 bytes are padded to 24, so byte 23 of each row is padding. The assertion comes first
    // because the rows are filled and read up to that byte below.
    ASSERT_GT(image.bytes_per_line(), 23);
    for (int y = 0; y < 10; ++y) {
        // Copied row by row, as the plane has 23 bytes per row and the image has 24; a single copy
        // would shift each further row by one byte.
        std::memcpy(image.data_row(y), &input.pixels[static_cast<std::size_t>(y) * 23], 23);
        // The marker value shows whether the blur writes beyond the 23 pixels of a row. Reading
        // padding as pixels would show in the comparison of the rows.
        std::memset(image.data_row(y) + 23, 0xAB, static_cast<std::size_t>(image.bytes_per_line() - 23));
    }
    for (const pass_set& passes : all_passes) {
        SCOPED_TRACE(passes.name);
        // Each pass setting works on its own copy, so the unblurred image stays available for the
        // next round.
        freeimage_image copy = image;
        copy.blur_box(4, passes.rows, passes.columns);
        mask_image reference = to_mask(input);
        // The reference takes the member path too, so both sides use the same build and the same
        // three bands, whatever the processor offers.
        reference.blur_box(4, passes.rows, passes.columns);
        const fm::plane8 expected = from_mask(reference);
        for (int y = 0; y < 10; ++y) {
            ASSERT_EQ(0, std::memcmp(copy.data_row(y), &expected.pixels[static_cast<std::size_t>(y) * 23], 23))
                << "row " << y;
            EXPECT_EQ(0xAB, copy.data_row(y)[23]) << "row padding of row " << y;
        }
    }
}

// get_clamped of the FreeImage kind: clamped, and asserting 4 bytes per
// pixel through get().
TEST_F(BoxBlur, FreeImageClampedAccessor)
{
    fm::plane32 input(3, 2);
    // Pixel i holds i + 1 in each channel. The six values are all different, so an access to a
    // wrong pixel cannot go unnoticed.
    for (int i = 0; i < 6; ++i) {
        input.pixels[static_cast<std::size_t>(i)] = 0x01010101u * static_cast<std::uint32_t>(i + 1);
    }
    const freeimage_image image = to_freeimage32(input);
    EXPECT_EQ(input.at(0, 0), image.get_clamped(-1, -9).value);
    // 3 and 2 are the first coordinates beyond a 3x2 image, so this case catches a clamp to the
    // width or height instead of to one less.
    EXPECT_EQ(input.at(2, 1), image.get_clamped(3, 2).value);
    EXPECT_EQ(input.at(0, 1), image.get_clamped(-4, 1).value);
    // Compares addresses and not values: inside the image the accessor refers to the stored pixel
    // itself and not to a copy of it.
    EXPECT_EQ(&image.get(1, 1), &image.get_clamped(1, 1));

    const olv::image_freeimage grey(4, 4, olv::pixel_w(5));
    ASSERT_EQ(1, grey.bytes_per_pixel());
    try {
        grey.get_clamped(0, 0);
        ADD_FAILURE() << "no assertion";
    } catch (const std::string& text) {
        // The message names get and not get_clamped, because the clamped accessor passes the
        // corrected coordinates on and the assertion fails there.
        EXPECT_EQ(0u, text.find("assert \"bpp_==4\" failed at "));
        EXPECT_NE(std::string::npos, text.find(" in olv::pixel_argb &olv::image_freeimage::get(int, int) const\n"));
    }
}

// A crossbreed of one byte per pixel is blurred like an 8-bit mask.
TEST_F(BoxBlur, EightBitCrossbreedIsBlurredAsAMask)
{
    set_count(2);
    const fm::plane8 input = fm::random_plane8(23, 10, 8);
    QImage grey(23, 10, QImage::Format_Grayscale8);
    for (int y = 0; y < 10; ++y) {
        // The scan lines of a QImage are aligned to 4 bytes, so the rows of 23 bytes are copied
        // one by one here as well.
        std::memcpy(grey.scanLine(y), &input.pixels[static_cast<std::size_t>(y) * 23], 23);
    }
    for (const pass_set& passes : all_passes) {
        SCOPED_TRACE(passes.name);
        // Built anew from grey in each round. The two may share pixels, so the blur has to leave
        // grey as it is for the next pass setting.
        crossbreed_image image(grey);
        ASSERT_EQ(1, image.bytes_per_pixel());
        image.exif_tags[QStringLiteral("Make")] = QStringLiteral("Camera");
        image.blur_box(3, passes.rows, passes.columns);

        mask_image reference = to_mask(input);
        reference.blur_box(3, passes.rows, passes.columns);
        const fm::plane8 expected = from_mask(reference);
        // Makes sure that the blur changes this input at all; otherwise an image that was skipped
        // would match the reference.
        EXPECT_NE("", fm::first_difference(input, expected));
        for (int y = 0; y < 10; ++y) {
            ASSERT_EQ(0, std::memcmp(image.constScanLine(y), &expected.pixels[static_cast<std::size_t>(y) * 23], 23))
                << "row " << y;
        }
        EXPECT_EQ(QImage::Format_Grayscale8, image.format());
        EXPECT_EQ(1u, image.exif_tags.size());
    }
}

// Writing goes to the image's own pixels: a QImage sharing them before the
// call keeps the old pixels.
TEST_F(BoxBlur, SharedCrossbreedPixelsAreDetachedFirst)
{
    const fm::plane32 input = fm::random_plane32(19, 8, 6);
    // The second round runs the row pass alone, so the separation from the shared pixels is shown
    // for a single pass as well as for both.
    for (bool both : {true, false}) {
        crossbreed_image image = to_crossbreed(input);
        const QImage other = image; // shares the pixel block
        // constBits is used for the addresses because bits() on a shared, non-const QImage would
        // itself separate the pixels and spoil the check.
        ASSERT_EQ(other.constBits(), image.constBits());
        image.blur_box(2, true, both);
        EXPECT_EQ("", fm::first_difference(input, from_qimage(other)));
        EXPECT_NE("", fm::first_difference(input, from_qimage(image)));
        EXPECT_NE(other.constBits(), image.constBits());
    }

    QImage grey(9, 9, QImage::Format_Grayscale8);
    grey.fill(0);
    // A single bright pixel in the middle: the row pass leaves 255 / 3 = 85 there, and the column
    // pass averages 0, 85 and 0 to 28.33, hence the 28 expected below.
    grey.scanLine(4)[4] = 255;
    crossbreed_image mask_like(grey);
    const QImage other = mask_like;
    mask_like.blur_box(1, true, true);
    EXPECT_EQ(255, other.constScanLine(4)[4]);
    EXPECT_EQ(28, mask_like.constScanLine(4)[4]); // 255 / 9, rounded
}

TEST_F(BoxBlur, DispatcherAssertionsNameTheDispatcher)
{
    crossbreed_image grey(QImage(4, 4, QImage::Format_Grayscale8));
    // Radius 0 is included to show that the depth is asserted before the radius is tested.
    for (int radius : {3, 0}) {
        try {
            olv::blur_box_bpp4(grey, radius, true, true);
            ADD_FAILURE() << "no assertion for radius " << radius;
        } catch (const std::string& text) {
            EXPECT_EQ(0u, text.find("assert \"img.bytes_per_pixel()==4\" failed at ")) << text;
            const std::string function =
                " in void olv::blur_box_bpp4(olv::image_unified<olv::image_crossbreed> &, int, bool, bool)\n";
            // Checked before the subtraction below: the sizes are unsigned, so a shorter text
            // would wrap round to a huge start position and substr would throw.
            ASSERT_GE(text.size(), function.size());
            // Only the beginning and the end of the message are compared, which leaves out the
            // source position between them.
            EXPECT_EQ(function, text.substr(text.size() - function.size())) << text;
        }
    }
}

// get_clamped of the QImage kind: coordinates clamped into the image.
TEST_F(BoxBlur, CrossbreedClampedAccessor)
{
    fm::plane32 input(3, 2);
    for (int i = 0; i < 6; ++i) {
        // The top byte runs from 0x11 to 0x66 and the lowest byte is always 7, so the six pixels
        // differ and each has more than one byte set.
        input.pixels[static_cast<std::size_t>(i)] = 0x11000000u * static_cast<std::uint32_t>(i + 1) + 7;
    }
    const crossbreed_image image = to_crossbreed(input);
    EXPECT_EQ(input.at(0, 0), image.get_clamped(-5, -5)->value);
    EXPECT_EQ(input.at(2, 1), image.get_clamped(99, 99)->value);
    EXPECT_EQ(input.at(1, 0), image.get_clamped(1, -1)->value);
    EXPECT_EQ(input.at(2, 0), image.get_clamped(7, 0)->value);
    // This accessor returns a pointer, and an image without pixels gives a null pointer because
    // there is no edge pixel to clamp to.
    EXPECT_EQ(nullptr, crossbreed().get_clamped(0, 0));
}

// ---------------------------------------------------------------------------
// Dispatch

// Content on which the two builds differ: 255s, radius 20, 16 rows. The
// SSE2 row pass truncates every row (254), the AVX2 one rounds its two
// groups of 8 rows (255).
TEST_F(BoxBlur, MemberAndDispatcherTakeTheBuildOfTheRecord)
{
    // One band keeps the 16 rows together as two groups of 8, which is what makes the two builds
    // differ on this content.
    set_count(1);
    const fm::plane8 input(40, 16, 255);
    mask_image sse2 = to_mask(input);
    olv::blur_box_bpp1_sse2(sse2, 20, true, false);
    mask_image member = to_mask(input);
    member.blur_box(20, true, false);
    mask_image dispatched = to_mask(input);
    olv::blur_box_bpp1(dispatched, 20, true, false);
    EXPECT_EQ("", fm::first_difference(from_mask(member), from_mask(dispatched)));
    if (have_avx2()) {
        mask_image avx2 = to_mask(input);
        olv::blur_box_bpp1_avx2(avx2, 20, true, false);
        EXPECT_EQ("", fm::first_difference(from_mask(avx2), from_mask(member)));
        // Confirms that the content really separates the builds. Without this, the equality above
        // would also hold if the member had taken the SSE2 build.
        EXPECT_NE("", fm::first_difference(from_mask(sse2), from_mask(member)));
    } else {
        EXPECT_EQ("", fm::first_difference(from_mask(sse2), from_mask(member)));
    }

    // The 32-bit dispatcher: 255s in a band of 20 columns, radius 20, rows
    // off. SSE2 rounds 16 columns and divides 4; AVX2 divides all 20; both
    // keep 255 (the division is exact): so look at the alternating pattern
    // instead, where rounding gives 1 and dividing 0.
    fm::plane32 colour(20, 5);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 20; ++x) {
            colour.at(x, y) = y % 2 == 1 ? 0x02020202u : 0u;
        }
    }
    simple4_image image = to_simple4(colour);
    // Radius 1 with the row pass off is the setting of ColourColumnsBeyondTheVectorPartDivide,
    // where columns 0 to 15 differ between the builds wherever the window sum is 2.
    image.blur_box(1, false, true);
    const fm::plane32 expected =
        blur_argb(kind::simple4, have_avx2() ? fm::build::avx2 : fm::build::sse2, colour, 1, false, true);
    EXPECT_EQ("", fm::first_difference(expected, from_simple4(image)));
}

// ---------------------------------------------------------------------------
// The capability record

// CPUID leaves of a made-up processor: leaf 0 (highest leaf 7), leaf 1 ECX
// and EDX, leaf 7 EBX and ECX.
struct fake_cpu
{
    std::uint32_t leaf1_ecx = 0;
    std::uint32_t leaf1_edx = 0;
    std::uint32_t leaf7_ebx = 0;
    std::uint32_t leaf7_ecx = 0;
    // The answer to the query for the register state that the operating system saves; 0 stands for
    // none.
    std::uint64_t xcr0 = 0;

    FeatureDetector::cpu_x86 record() const
    {
        // The lambdas hold a copy of the values and not the this pointer, so they do not depend on
        // how long the fake_cpu object lives.
        const fake_cpu self = *this;
        return FeatureDetector::cpu_x86(
            [self](int* regs, int leaf) {
                // The registers come in the order EAX, EBX, ECX, EDX. They are cleared first, so a
                // leaf that is not modelled reports no features instead of leftover values.
                regs[0] = regs[1] = regs[2] = regs[3] = 0;
                if (leaf == 0) {
                    // Leaf 0 reports the highest leaf available. It has to be at least 7, or a
                    // detector that honours it would not ask for the leaf with the AVX2 and
                    // AVX-512 bits.
                    regs[0] = 7;
                } else if (leaf == 1) {
                    regs[2] = static_cast<int>(self.leaf1_ecx);
                    regs[3] = static_cast<int>(self.leaf1_edx);
                } else if (leaf == 7) {
                    regs[1] = static_cast<int>(self.leaf7_ebx);
                    regs[2] = static_cast<int>(self.leaf7_ecx);
                }
            },
            [self](unsigned int) { return self.xcr0; });
    }
};

constexpr std::uint32_t bit(int i)
{
    // The constant is unsigned because bit 31 is used as well, and shifting a signed 1 that far
    // would reach the sign bit. Valid indexes are 0 to 31.
    return 1u << i;
}

// Every leaf-1 SSE bit, AVX, OSXSAVE; AVX2 and all AVX-512 bits of leaf 7.
fake_cpu full_cpu(std::uint64_t xcr0)
{
    fake_cpu cpu;
    cpu.leaf1_edx = bit(25) | bit(26);
    // Bit 27 is OSXSAVE and bit 28 is AVX; the cases below clear the first to take away the
    // operating system's support while the processor still reports AVX.
    cpu.leaf1_ecx = bit(0) | bit(9) | bit(19) | bit(20) | bit(27) | bit(28);
    cpu.leaf7_ebx = bit(5) | bit(16) | bit(17) | bit(21) | bit(26) | bit(27) | bit(28) | bit(30) | bit(31);
    cpu.leaf7_ecx = bit(1);
    cpu.xcr0 = xcr0;
    return cpu;
}

std::vector<bool> flags_of(const olv::simd_availability& s)
{
    // The order matters to the callers: six SSE flags at 0 to 5, AVX at 6, AVX2 at 7 and the nine
    // AVX-512 flags from 8 on, 17 in total. The tests below index and count by this layout.
    return {s.sse, s.sse2, s.sse3, s.ssse3, s.sse4_1, s.sse4_2, s.avx, s.avx2, s.avx512_f, s.avx512_bw, s.avx512_cd,
        s.avx512_dq, s.avx512_er, s.avx512_ifma, s.avx512_pf, s.avx512_vbmi, s.avx512_vl};
}

TEST(SimdRecord, FlagsAreCopiedOnlyUnderTheOperatingSystemConditions)
{
    // The six SSE flags are expected in each case, also where no AVX state is saved, since they do
    // not depend on the state mask.
    const std::vector<bool> sse(6, true);
    auto expect = [&](const fake_cpu& cpu, bool avx, bool avx2, bool avx512, const char* label) {
        SCOPED_TRACE(label);
        const olv::simd_availability record(cpu.record());
        std::vector<bool> expected = sse;
        expected.push_back(avx);
        expected.push_back(avx2);
        // Appends nine equal values, so the expected list has 6 + 1 + 1 + 9 = 17 entries like
        // flags_of.
        expected.insert(expected.end(), 9, avx512);
        EXPECT_EQ(expected, flags_of(record));
        // The choice of the build has to follow the usable AVX2 flag and not the bit that the
        // processor reports.
        EXPECT_EQ(avx2, olv::use_avx2_body(record));
    };
    // The three masks differ in the state they declare as saved: 0x3 has bits 0 and 1, 0x7 adds
    // bit 2 for AVX, and 0xE7 adds bits 5 to 7 for AVX-512.
    expect(full_cpu(0xE7), true, true, true, "everything saved");
    expect(full_cpu(0x7), true, true, false, "no AVX-512 state: the nine AVX-512 flags stay false");
    expect(full_cpu(0x3), false, false, false, "no AVX state: AVX2 reported but not usable");

    fake_cpu no_osxsave = full_cpu(0xE7);
    // The state mask still says that everything is saved, but without OSXSAVE it must not be
    // believed, so AVX and all that builds on it stay false.
    no_osxsave.leaf1_ecx &= ~bit(27);
    expect(no_osxsave, false, false, false, "no OSXSAVE");

    fake_cpu avx_only = full_cpu(0x7);
    // This clears the AVX-512 bits of the register along with the AVX2 bit. The VBMI bit in the
    // other register remains set but has no effect, as mask 0x7 declares no AVX-512 state.
    avx_only.leaf7_ebx = 0;
    expect(avx_only, true, false, false, "AVX without AVX2");

    // Each AVX-512 flag lands in its own field (F, then BW, CD, DQ, ER,
    // IFMA, PF, VBMI, VL).
    const int leaf7_bits[] = {16, 30, 28, 17, 27, 21, 26, -1, 31};
    for (int i = 0; i < 9; ++i) {
        fake_cpu one = full_cpu(0xE7);
        // AVX2 stays on, so the processor differs from round to round only in the one AVX-512 bit.
        one.leaf7_ebx = bit(5);
        one.leaf7_ecx = 0;
        if (leaf7_bits[i] >= 0) {
            one.leaf7_ebx |= bit(leaf7_bits[i]);
        } else {
            one.leaf7_ecx = bit(1);
        }
        const std::vector<bool> flags = flags_of(olv::simd_availability(one.record()));
        for (int j = 0; j < 9; ++j) {
            // The comparison forms a 9 by 9 table that is true on the diagonal only. Two swapped
            // fields would fail here, though they pass the cases above where all nine flags are
            // equal.
            EXPECT_EQ(i == j, flags[static_cast<std::size_t>(8 + j)]) << "bit for flag " << i << ", field " << j;
        }
    }

    // Nothing set: everything false, the SSE2 body.
    const olv::simd_availability none(fake_cpu().record());
    EXPECT_EQ(std::vector<bool>(17, false), flags_of(none));
    EXPECT_FALSE(olv::use_avx2_body(none));
}

TEST(SimdRecord, ProcessRecordFollowsTheHostDetector)
{
    const olv::simd_availability& record = olv::simd_availability::instance();
    const FeatureDetector::cpu_x86& host = FeatureDetector::cpu_x86::instance();
    // A record built afresh from the host detector has to give the same flags as the one that the
    // process keeps.
    EXPECT_EQ(flags_of(olv::simd_availability(host)), flags_of(record));
    EXPECT_EQ(host.avx2 && host.os_avx, record.avx2);
    // Equal addresses show that the free function returns the same object and not a second record
    // with equal content.
    EXPECT_EQ(&record, &olv::get_simd_capabilities());
    const olv::simd_capabilities& alias = olv::get_simd_capabilities();
    EXPECT_EQ(record.avx2, alias.avx2);
    // Every x86-64 processor has SSE2.
    EXPECT_TRUE(record.sse2);

    // Under an emulated processor the expected AVX2 flag is given.
    if (const char* expected = std::getenv("OLV_EXPECT_AVX2")) {
        // Only the text 1 stands for an expected AVX2; any other value expects its absence, and
        // without the variable nothing is checked.
        EXPECT_EQ(std::string(expected) == "1", record.avx2);
    }
}

// The first use from 8 threads at once, in a fresh process: all get the
// same record.
void first_use_from_threads_child()
{
    constexpr int count = 8;
    std::mutex mutex;
    std::condition_variable ready;
    bool go = false;
    // The vector gets its full size before the threads start. Each thread writes only its own
    // element and nothing is reallocated, so the writes need no lock.
    std::vector<const olv::simd_availability*> seen(count, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                // Holds the threads back until all are created, so that their first calls fall as
                // close together as possible. The predicate also lets a thread through that
                // arrives after the notification.
                ready.wait(lock, [&] { return go; });
            }
            // Runs after the lock has been released. Inside the locked block the mutex would let
            // the threads through one by one, and the first use would no longer be simultaneous.
            seen[static_cast<std::size_t>(i)] = &olv::simd_availability::instance();
        });
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        go = true;
    }
    ready.notify_all();
    // Joining before the set is built makes the pointers written by the threads visible here.
    for (std::thread& t : threads) {
        t.join();
    }
    const std::set<const olv::simd_availability*> distinct(seen.begin(), seen.end());
    // Status 0 needs one single address that is not null. _exit ends the child at once, without
    // running static destructors or exit handlers.
    _exit(distinct.size() == 1 && *distinct.begin() != nullptr ? 0 : 1);
}

TEST(SimdRecordDeathTest, FirstUseFromEightThreadsBuildsOneRecord)
{
    // In this style the child is a newly started process that runs only this test, so no earlier
    // test can have created the record already.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(first_use_from_threads_child(), ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// Concurrency and failures

// Two threads blurring two different masks at once give the pixels of one
// call after the other.
TEST_F(BoxBlur, TwoThreadsBlurTwoMasksAtOnce)
{
    // Set before the threads start, so both of them and the expected results use the same number
    // of bands.
    set_count(3);
    const fm::plane8 a = fm::random_plane8(150, 90, 21);
    // The sizes are swapped and the radii and passes differ between the two jobs, so scratch data
    // shared by mistake would lead to wrong pixels.
    const fm::plane8 b = fm::random_plane8(90, 150, 22);
    mask_image expected_a = to_mask(a);
    mask_image expected_b = to_mask(b);
    // The reference results come from the same dispatcher, called one after the other; the test
    // compares concurrent with sequential use and not with the model.
    olv::blur_box_bpp1(expected_a, 9, true, true);
    olv::blur_box_bpp1(expected_b, 4, true, false);
    std::atomic<int> mismatches{0};
    auto worker = [&mismatches](const fm::plane8& input, const fm::plane8& expected, int radius, bool columns) {
        // Thirty rounds give the two threads many chances to overlap. Mismatches are only counted
        // here and are judged in the main thread after both have ended.
        for (int i = 0; i < 30; ++i) {
            mask_image image = to_mask(input);
            olv::blur_box_bpp1(image, radius, true, columns);
            if (!fm::first_difference(expected, from_mask(image)).empty()) {
                ++mismatches;
            }
        }
    };
    const fm::plane8 result_a = from_mask(expected_a);
    const fm::plane8 result_b = from_mask(expected_b);
    // std::thread copies its arguments unless they are wrapped in std::cref. The planes outlive
    // the threads because both are joined before the end of the test.
    std::thread first(worker, std::cref(a), std::cref(result_a), 9, true);
    std::thread second(worker, std::cref(b), std::cref(result_b), 4, false);
    first.join();
    second.join();
    EXPECT_EQ(0, mismatches.load());
}

#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
// In a child process whose address space has no room for a second image of
// the mask's size: the scratch allocation throws std::bad_alloc and the mask
// is unchanged.
void scratch_allocation_failure_child()
{
    const int w = 4096;
    const int h = 4096; // 16 MiB
    // The mask is allocated before the limit is set; the other way round, this allocation would be
    // the one to fail.
    mask_image image(w, h, false);
    for (std::size_t i = 0; i < image.size; ++i) {
        // The byte can be computed again from its index (i = 37 gives 259, stored as 3), so the
        // check after the failure needs no second copy, for which there would be no room.
        image.data[i] = static_cast<unsigned char>(i * 7);
    }
    // 4 << 20 is 4 MiB, a quarter of the 16 MiB that a scratch image of this size takes. If the
    // limit cannot be set, the child reports it with its own status instead of a misleading
    // result.
    if (!toolkit_test::limit_address_space((4u << 20))) {
        _exit(3);
    }
    // The exit status tells the outcomes apart: 0 for an unchanged mask after the failure, 1 for a
    // changed one, 2 if the allocation succeeded, 3 if there was no limit and 4 for another
    // exception.
    try {
        olv::blur_box_bpp1_sse2(image, 5, true, true);
    } catch (const std::bad_alloc&) {
        for (std::size_t i = 0; i < image.size; ++i) {
            if (image.data[i] != static_cast<unsigned char>(i * 7)) {
                _exit(1);
            }
        }
        _exit(0);
    } catch (...) {
        _exit(4);
    }
    _exit(2); // the allocation did not fail
}

TEST(BoxBlurDeathTest, ScratchAllocationFailureLeavesTheMaskUnchanged)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The address space is limited in the child only, so the tests that follow in this process
    // keep their memory.
    EXPECT_EXIT(scratch_allocation_failure_child(), ::testing::ExitedWithCode(0), "");
}
#endif

// ---------------------------------------------------------------------------
// Emulated processors (run by the "emulated" CTest tests)

// A small set of both builds against the model; the AVX2 half runs only
// where the record allows it. Under an emulated processor without AVX2 or
// SSE4.1 this proves the SSE2 builds and the dispatch need neither.
TEST_F(BoxBlur, EmulationSmoke)
{
    int failures = 0;
    for (fm::build b : {fm::build::sse2, fm::build::avx2}) {
        if (b == fm::build::avx2 && !have_avx2()) {
            continue;
        }
        for (int bands : {1, 3}) {
            set_count(bands);
            const fm::path_plan plan(b, bands);
            // 41 columns are two blocks of 16 with 9 left over and 17 rows are two groups of 8
            // with 1 left over, so a small image reaches the vector part as well as the remainder.
            const fm::plane8 mask_input = fm::random_plane8(41, 17, 3);
            const fm::plane32 colour_input = fm::random_plane32(41, 9, 4);
            for (const pass_set& passes : all_passes) {
                SCOPED_TRACE(::testing::Message()
                             << fm::build_name(b) << " bands " << bands << " " << passes.name);
                mask_image image = to_mask(mask_input);
                mask_build_of(b)(image, 4, passes.rows, passes.columns);
                // The return value is not used, so the test runs through to the end; with at most
                // 2 * 2 * 3 * 4 = 48 comparisons the log stays readable.
                report(fm::first_difference(fm::box_blur_w8(mask_input, 4, passes.rows, passes.columns, plan),
                           from_mask(image)),
                    failures);
                for (kind k : all_kinds) {
                    report(fm::first_difference(
                               fm::box_blur_argb(colour_input, 4, passes.rows, passes.columns, plan),
                               blur_argb(k, b, colour_input, 4, passes.rows, passes.columns)),
                        failures);
                }
            }
        }
    }
    // Through the member: whatever build the record picks.
    mask_image image = to_mask(fm::random_plane8(20, 20, 5));
    // Which build runs depends on the processor, so only the call itself is checked: an
    // instruction that the processor lacks would end the process here.
    EXPECT_NO_THROW(image.blur_box(3, true, true));
}

// Calls the AVX2 build directly, whatever the record says. Only run on
// request (OLV_ISA_PROBE=1): under an emulated processor without AVX it must
// end the process with SIGILL, which shows that the emulator enforces the
// processor model.
TEST_F(BoxBlur, EmulationProbeCallsTheAvx2BuildDirectly)
{
    const char* probe = std::getenv("OLV_ISA_PROBE");
    if (probe == nullptr || std::string(probe) != "1") {
        // GTEST_SKIP leaves the test at once, so an ordinary run does not reach the unchecked call
        // below.
        GTEST_SKIP() << "probe for emulated processors only (OLV_ISA_PROBE=1)";
    }
    set_count(1);
    // 16 rows in one band are two full groups of 8 and 64 columns are two blocks of 32, so the
    // vector parts of both passes are reached.
    mask_image image = to_mask(fm::random_plane8(64, 16, 1));
    olv::blur_box_bpp1_avx2(image, 3, true, true);
    // Printed only if the call returned, so the output shows whether the process survived the AVX2
    // instructions.
    std::printf("AVX2 build ran\n");
}

} // namespace
