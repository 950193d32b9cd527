// Transforms to sRGB shared between FreeImage-backed images: loads, copies,
// assignments and reloads of one profile hold one pair, other profiles and
// pixel formats their own; a pair outlives the image that built it while
// another holds it and converts exactly like a freshly built transform; many
// threads copying and loading at once leave nothing behind.
#include "freeimage_fixtures.h"

#include "olv/image/icc_transform_cache.h"
#include "olv/image/image_freeimage.h"
#include "olv/image/png_iccp.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

using fixtures::capture;

namespace {

// Every 8-bit BGRA pixel of a coarse grid over the colour cube (alpha
// varies too).
std::vector<std::uint8_t> grid_pixels()
{
    // Steps of 17 hit both ends of the range: 0, 17, ... 255 are 16 values, so the grid has 16 *
    // 16 * 16 = 4096 pixels or 16384 bytes.
    std::vector<std::uint8_t> pixels;
    for (int b = 0; b < 256; b += 17) {
        for (int g = 0; g < 256; g += 17) {
            for (int r = 0; r < 256; r += 17) {
                // Bytes go in as B, G, R, A to match TYPE_BGRA_8. Alpha follows from the colour: r
                // = 17 and g = 34 give 51.
                pixels.insert(pixels.end(), {std::uint8_t(b), std::uint8_t(g), std::uint8_t(r), std::uint8_t(r ^ g)});
            }
        }
    }
    return pixels;
}

std::vector<std::uint8_t> run(cmsHTRANSFORM transform, const std::vector<std::uint8_t>& pixels)
{
    // The output starts as zeros because Little CMS leaves the alpha byte unwritten unless it is
    // told to copy it. Two runs then compare byte for byte, and a transform that did copy alpha
    // would differ from one that does not.
    std::vector<std::uint8_t> out(pixels.size());
    cmsDoTransform(transform, pixels.data(), out.data(), cmsUInt32Number(pixels.size() / 4));
    return out;
}

// What the image's transforms must do: the pair from profile bytes to the
// built-in sRGB, built afresh (8-bit BGRA, perceptual).
struct fresh_pair
{
    cmsHTRANSFORM forward = nullptr;
    cmsHTRANSFORM reverse = nullptr;

    // Expects bytes that Little CMS can open. The profiles may be closed as soon as the transforms
    // exist, since a transform does not need them afterwards. The transforms are made directly,
    // past the shared cache, which makes them an independent reference.
    explicit fresh_pair(const std::vector<unsigned char>& profile)
    {
        cmsHPROFILE from = cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size()));
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        forward = cmsCreateTransform(from, TYPE_BGRA_8, srgb, TYPE_BGRA_8, INTENT_PERCEPTUAL, 0);
        reverse = cmsCreateTransform(srgb, TYPE_BGRA_8, from, TYPE_BGRA_8, INTENT_PERCEPTUAL, 0);
        cmsCloseProfile(from);
        cmsCloseProfile(srgb);
    }
    // The destructor deletes both handles, so a copy would delete them a second time.
    fresh_pair(const fresh_pair&) = delete;
    fresh_pair& operator=(const fresh_pair&) = delete;
    ~fresh_pair()
    {
        cmsDeleteTransform(forward);
        cmsDeleteTransform(reverse);
    }
};

FIICCPROFILE record_of(const std::vector<unsigned char>& bytes)
{
    // The record only points into bytes and owns nothing, so the vector must outlive it and must
    // not be resized meanwhile. The const_cast is there because the FreeImage struct holds a plain
    // void pointer.
    return FIICCPROFILE{0, DWORD(bytes.size()), const_cast<unsigned char*>(bytes.data())};
}

// Sharing is judged in two ways: by comparing the transform handles of images, and by counting
// live pairs against the number found in SetUp. The count is global, so each test must start and
// end without pairs that are merely kept for reuse.
class IccTransformSharing : public testing::Test
{
protected:
    static void SetUpTestSuite() { olv::image_freeimage::init(); }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Kept pairs are dropped before counting. Otherwise a pair left by an earlier test could
        // vanish or be reused midway and shift every count measured from pairs_before.
        olv::detail::forget_kept_icc_transform_pairs();
        pairs_before = olv::detail::live_icc_transform_pairs();
    }

    void TearDown() override { olv::detail::forget_kept_icc_transform_pairs(); }

    // A small PNG photo carrying profile.
    QString png_with_profile(const QString& name, const std::vector<unsigned char>& profile)
    {
        QImage image(6, 4, QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // The largest values are 40 * 5 = 200 and 60 * 3 = 180, so no channel overflows.
                // Every pixel is opaque.
                image.setPixel(x, y, qRgba(40 * x, 60 * y, 128, 255));
            }
        }
        const QString file = dir.filePath(name);
        EXPECT_TRUE(image.save(file, "PNG"));
        // An empty vector means a photo without an embedded profile; the PNG is then left as Qt
        // wrote it.
        if (!profile.empty()) {
            EXPECT_TRUE(olv::png_set_iccp_file(file, profile));
        }
        return file;
    }

    static olv::image_freeimage loaded(const QString& file)
    {
        olv::image_freeimage image;
        // Whatever the load prints is captured to keep the test log quiet. Capturing is not
        // thread-safe, so this helper is only for single-threaded use.
        capture([&] { image.load(file); });
        return image;
    }

    static void expect_shared(const olv::image_freeimage& a, const olv::image_freeimage& b, const char* what)
    {
        // The null checks come first because two images without transforms would otherwise pass as
        // sharing.
        EXPECT_NE(a.icc_profile_transform, nullptr) << what;
        EXPECT_NE(a.icc_profile_transform_reverse, nullptr) << what;
        EXPECT_EQ(a.icc_profile_transform, b.icc_profile_transform) << what;
        EXPECT_EQ(a.icc_profile_transform_reverse, b.icc_profile_transform_reverse) << what;
    }

    QTemporaryDir dir;
    // Number of pairs alive when the test began; expectations are written as this plus the pairs
    // the test should have added.
    std::size_t pairs_before = 0;
};

TEST_F(IccTransformSharing, LoadsCopiesAssignmentsAndReloadsOfOneProfileShareOnePair)
{
    const std::vector<unsigned char> profile = fixtures::linear_rgb_profile();
    const QString file = png_with_profile("linear.png", profile);
    const olv::image_freeimage first = loaded(file);
    // Stops here if there is no transform at all, since every comparison below is made against
    // this image.
    ASSERT_NE(first.icc_profile_transform, nullptr);
    EXPECT_EQ(fixtures::record_bytes(first.get_icc_profile()), profile);

    const olv::image_freeimage second = loaded(file);
    expect_shared(first, second, "two loads of one file");

    const olv::image_freeimage copy(first);
    expect_shared(first, copy, "copy");

    // Same 6 by 4 size as the photo. The next case starts from 2 by 9, so assignment is tried both
    // with a matching bitmap and with one of another shape; the pair must be taken over either
    // way.
    olv::image_freeimage same_shape(6, 4, true);
    same_shape = first;
    expect_shared(first, same_shape, "assignment over an equal bitmap");

    olv::image_freeimage other_shape(2, 9, true);
    other_shape = first;
    expect_shared(first, other_shape, "assignment over another bitmap");

    olv::image_freeimage details(3, 3, true);
    details.copy_impl_details(first);
    expect_shared(first, details, "copy_impl_details");

    olv::image_freeimage record(3, 3, true);
    // Here the pair is found from raw profile bytes, without a file or another image being
    // involved, so the lookup must go by content.
    FIICCPROFILE bytes = record_of(profile);
    record.set_icc_profile(&bytes);
    expect_shared(first, record, "set_icc_profile with the same bytes");

    olv::image_freeimage reloaded = loaded(file);
    // The image already holds the pair when it loads the same file again. Letting go of the old
    // pair and finding the new one must end at the same handles.
    capture([&] { reloaded.load(file); });
    expect_shared(first, reloaded, "reload");

    olv::image_freeimage moved(std::move(reloaded));
    expect_shared(first, moved, "move");
    // Looks at the source after the move on purpose: it must have given up its handle, so that
    // just one of the two images accounts for the pair.
    EXPECT_EQ(reloaded.icc_profile_transform, nullptr);

    // All the images above are still alive, yet only one pair was added. A pair built twice and
    // dropped late, or one made on the side, would show here.
    EXPECT_EQ(olv::detail::live_icc_transform_pairs(), pairs_before + 1);
}

TEST_F(IccTransformSharing, OtherProfilesAndPixelFormatsGetTheirOwnPair)
{
    const std::vector<unsigned char> linear = fixtures::linear_rgb_profile();
    const olv::image_freeimage photo = loaded(png_with_profile("linear.png", linear));
    ASSERT_NE(photo.icc_profile_transform, nullptr);

    struct variant
    {
        const char* what;
        // A function rather than an image, because each variant is built twice: once to compare
        // with the photo and once more to compare with its own twin.
        std::function<olv::image_freeimage()> make;
    };
    const std::vector<variant> variants = {
        {"another profile",
            [&] {
                olv::image_freeimage image(6, 4, true);
                const std::vector<unsigned char> srgb = fixtures::srgb_profile();
                FIICCPROFILE record = record_of(srgb);
                image.set_icc_profile(&record);
                return image;
            }},
        {"16-bit channels",
            [&] {
                // The copy starts with the photo's 8-bit pair. After the conversion its own record
                // is set again, and the transforms that result must belong to the 16-bit layout;
                // feeding 64-bit pixels to an 8-bit transform would misread them.
                olv::image_freeimage image(photo);
                image.convert_to_64_bits();
                image.set_icc_profile(image.get_icc_profile());
                return image;
            }},
        {"the built-in sRGB of a photo without profile",
            [&] { return loaded(png_with_profile("plain.png", {})); }},
    };
    for (const variant& v : variants) {
        const olv::image_freeimage image = v.make();
        ASSERT_NE(image.icc_profile_transform, nullptr) << v.what;
        // The photo is alive throughout, so its handles cannot be freed and handed out again.
        // Different addresses therefore really mean different transforms.
        EXPECT_NE(image.icc_profile_transform, photo.icc_profile_transform) << v.what;
        EXPECT_NE(image.icc_profile_transform_reverse, photo.icc_profile_transform_reverse) << v.what;
        // Equal images of the variant share among themselves.
        const olv::image_freeimage again = v.make();
        expect_shared(image, again, v.what);
    }

    // A copy of the photo without profile carries the built-in sRGB saved to
    // bytes: reopened, it is not the built-in profile Little CMS made, so the
    // copy does not take the loaded image's pair.
    const olv::image_freeimage plain = loaded(png_with_profile("plain2.png", {}));
    const olv::image_freeimage plain_copy(plain);
    // The copy must still be able to convert; it just uses a pair of its own.
    ASSERT_NE(plain_copy.icc_profile_transform, nullptr);
    EXPECT_NE(plain_copy.icc_profile_transform, plain.icc_profile_transform);
}

TEST_F(IccTransformSharing, ProfilesDifferingOnlyInDateAndIdShareAndConvertAlike)
{
    std::vector<unsigned char> a = fixtures::linear_rgb_profile();
    std::vector<unsigned char> b = a;
    // The header date begins at byte 24 with six big-endian 16-bit numbers. Byte 25 is the low
    // half of the year and byte 35 the low half of the seconds.
    b[24 + 1] ^= 0x01; // year
    b[24 + 11] ^= 0x07; // seconds
    // The ID takes up bytes 84 to 99; changing its first and last byte covers both ends of the
    // range that must be ignored.
    b[84] = 0x5A;       // profile ID
    b[99] = 0xA5;

    olv::image_freeimage first(4, 4, true);
    olv::image_freeimage second(4, 4, true);
    FIICCPROFILE record_a = record_of(a);
    FIICCPROFILE record_b = record_of(b);
    first.set_icc_profile(&record_a);
    second.set_icc_profile(&record_b);
    expect_shared(first, second, "date and ID apart");

    // Little CMS builds the same transforms from both.
    const fresh_pair from_a(a);
    const fresh_pair from_b(b);
    const std::vector<std::uint8_t> pixels = grid_pixels();
    EXPECT_EQ(run(from_a.forward, pixels), run(from_b.forward, pixels));
    EXPECT_EQ(run(from_a.reverse, pixels), run(from_b.reverse, pixels));

    // A colour byte apart is another profile.
    std::vector<unsigned char> c = a;
    // The last byte lies in the tag data, not the header, so it has to count. The first image
    // still holds its pair, so an unequal handle cannot be a matter of a reused address.
    c[c.size() - 1] ^= 0x01;
    olv::image_freeimage third(4, 4, true);
    FIICCPROFILE record_c = record_of(c);
    third.set_icc_profile(&record_c);
    EXPECT_NE(third.icc_profile_transform, first.icc_profile_transform);
}

TEST_F(IccTransformSharing, PairOutlivesTheImageThatBuiltItAndConvertsLikeAFreshOne)
{
    const std::vector<unsigned char> profile = fixtures::linear_rgb_profile();
    const QString file = png_with_profile("linear.png", profile);
    // Held by pointer so that the image which caused the pair to be built can be destroyed in the
    // middle of the test.
    std::unique_ptr<olv::image_freeimage> builder(new olv::image_freeimage(loaded(file)));
    olv::image_freeimage copy(*builder);
    builder.reset();
    // Forgetting only drops pairs that no image holds. The order matters: with the builder gone
    // and the kept pairs dropped, nothing but the copy can be keeping the transforms alive.
    olv::detail::forget_kept_icc_transform_pairs();
    // The copy is the pair's only holder now.
    EXPECT_EQ(olv::detail::live_icc_transform_pairs(), pairs_before + 1);

    const fresh_pair fresh(profile);
    const std::vector<std::uint8_t> pixels = grid_pixels();
    ASSERT_NE(copy.icc_profile_transform, nullptr);
    // Compared byte for byte with no tolerance: a shared transform must give exactly what a newly
    // built one gives.
    EXPECT_EQ(run(copy.icc_profile_transform, pixels), run(fresh.forward, pixels));
    EXPECT_EQ(run(copy.icc_profile_transform_reverse, pixels), run(fresh.reverse, pixels));

    // A pair no image holds is kept for the next photo with the profile,
    // then let go after enough others.
    {
        const olv::image_freeimage next = loaded(file);
        expect_shared(copy, next, "the next photo while a copy lives");
    }
    // Remembered because the copy is about to be emptied by the move; the handle is needed later
    // to recognise the pair.
    cmsHTRANSFORM forward = copy.icc_profile_transform;
    {
        // The move takes the last reference out of the copy, and the end of this block destroys
        // its new owner. From then on no image holds the pair.
        const olv::image_freeimage gone(std::move(copy));
        EXPECT_EQ(gone.icc_profile_transform, forward);
    }
    EXPECT_EQ(olv::detail::live_icc_transform_pairs(), pairs_before + 1) << "kept after its last image";
    const olv::image_freeimage next = loaded(file);
    // The same handle comes back, so the load picked up the kept pair instead of building another.
    // The conversion after it shows that the pair is still usable.
    EXPECT_EQ(next.icc_profile_transform, forward);
    EXPECT_EQ(run(next.icc_profile_transform, pixels), run(fresh.forward, pixels));

    std::vector<olv::image_freeimage> others;
    // The bound is inclusive, so one more profile is made than the cache keeps. With a limit of 4,
    // five are made and the oldest has to go.
    for (std::size_t i = 0; i <= olv::kept_unused_icc_transform_pairs; ++i) {
        std::vector<unsigned char> other = fixtures::linear_rgb_profile();
        // XOR with i + 1, never zero here, gives each round its own last byte, different from the
        // original profile and from the other rounds. No two rounds can share a pair.
        other[other.size() - 1] = static_cast<unsigned char>(other[other.size() - 1] ^ (i + 1));
        // The image dies at the end of each round, so its pair is unused at once and competes for
        // a place among the kept ones.
        olv::image_freeimage image(2, 2, true);
        FIICCPROFILE record = record_of(other);
        image.set_icc_profile(&record);
        ASSERT_NE(image.icc_profile_transform, nullptr);
    }
    // Nothing holds the others now: the most recent of them stay known, with
    // the pair next holds.
    EXPECT_EQ(olv::detail::live_icc_transform_pairs(), pairs_before + olv::kept_unused_icc_transform_pairs + 1);
}

TEST_F(IccTransformSharing, TransformsToOtherTargetsStayTheImagesOwn)
{
    const std::vector<unsigned char> profile = fixtures::linear_rgb_profile();
    const olv::image_freeimage photo = loaded(png_with_profile("linear.png", profile));
    olv::image_freeimage display(photo);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // The copy begins with the photo's shared pair and must let go of it without deleting it. Even
    // though the target is sRGB again, a transform made for a target passed in is not shared.
    display.create_transform(srgb);
    cmsCloseProfile(srgb);
    ASSERT_NE(display.icc_profile_transform, nullptr);
    EXPECT_NE(display.icc_profile_transform, photo.icc_profile_transform);

    olv::image_freeimage dummy(photo);
    dummy.create_dummy_transform();
    ASSERT_NE(dummy.icc_profile_transform, nullptr);
    EXPECT_NE(dummy.icc_profile_transform, photo.icc_profile_transform);

    // Letting them go leaves the shared pair alone.
    display.destroy_transforms();
    dummy.destroy_transforms();
    EXPECT_EQ(display.icc_profile_transform, nullptr);
    const fresh_pair fresh(profile);
    const std::vector<std::uint8_t> pixels = grid_pixels();
    // The photo still converts exactly like a fresh transform after both copies have dropped
    // theirs.
    EXPECT_EQ(run(photo.icc_profile_transform, pixels), run(fresh.forward, pixels));
}

TEST_F(IccTransformSharing, ConcurrentLoadsAndCopiesLeaveNothingBehind)
{
    const std::vector<unsigned char> linear = fixtures::linear_rgb_profile();
    const std::vector<unsigned char> srgb = fixtures::srgb_profile();
    const QString file = png_with_profile("linear.png", linear);
    std::vector<std::uint8_t> expected_linear;
    std::vector<std::uint8_t> expected_srgb;
    const std::vector<std::uint8_t> pixels = grid_pixels();
    {
        // The expected results are worked out before the threads start and are only read
        // afterwards, so they need no lock. The reference pairs are gone by the end of this block.
        const fresh_pair a(linear);
        const fresh_pair b(srgb);
        expected_linear = run(a.forward, pixels);
        expected_srgb = run(b.forward, pixels);
    }
    {
        // The source lives in this inner block so that it is destroyed before the final count.
        const olv::image_freeimage source = loaded(file);
        ASSERT_NE(source.icc_profile_transform, nullptr);
        constexpr int threads = 4;
        constexpr int rounds = 50;
        // Threads only count mismatches here, and the main thread checks the total once they are
        // done.
        std::atomic<int> wrong{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            // The thread number is captured by value because the loop goes on changing it.
            // Everything else is by reference, which holds because the threads are joined before
            // those variables go away.
            workers.emplace_back([&, t] {
                // One load per thread: each goes through the image decoder.
                // (Standard output is not captured: that is not thread-safe.)
                olv::image_freeimage own;
                own.load(file);
                for (int i = 0; i < rounds; ++i) {
                    const olv::image_freeimage copy(source);
                    olv::image_freeimage other(3, 3, true);
                    // The profile alternates by round and by thread: in round 0 threads 0 and 2
                    // take the linear one, 1 and 3 the sRGB one. Both pairs are thus looked up,
                    // built and released at the same time.
                    const std::vector<unsigned char>& bytes = (i + t) % 2 == 0 ? linear : srgb;
                    FIICCPROFILE record = record_of(bytes);
                    other.set_icc_profile(&record);
                    // Assigns in rounds 0, 3, 6 and so on. The image already holds the same pair,
                    // so this takes and releases references while other threads do likewise.
                    if (i % 3 == 0) {
                        own = copy;
                    }
                    if (i % 7 == 0) {
                        // Happens in rounds 0, 7, 14 and so on, while other threads are using the
                        // cache. The linear pair must survive because the source holds it; the
                        // sRGB pair may be dropped between uses and built again.
                        olv::detail::forget_kept_icc_transform_pairs();
                    }
                    // The source is alive the whole time, so copies and the loaded image must keep
                    // showing its handle in every round. Both conversions are checked too, which
                    // would reveal a pair released too early. Comparing the addresses of the
                    // vectors tells which profile this round used.
                    if (copy.icc_profile_transform != source.icc_profile_transform ||
                        own.icc_profile_transform != source.icc_profile_transform ||
                        run(copy.icc_profile_transform, pixels) != expected_linear ||
                        run(other.icc_profile_transform, pixels) != (&bytes == &linear ? expected_linear : expected_srgb)) {
                        ++wrong;
                    }
                }
            });
        }
        // Joining comes first: the threads use the source, the counter and the expected pixels by
        // reference, and the count is final only once all have ended.
        for (std::thread& worker : workers) {
            worker.join();
        }
        EXPECT_EQ(wrong.load(), 0);
    }
    // Kept pairs still count as live, so they are dropped first. What remains above the starting
    // number would be a reference that some image or thread failed to give back.
    olv::detail::forget_kept_icc_transform_pairs();
    EXPECT_EQ(olv::detail::live_icc_transform_pairs(), pairs_before);
}

} // namespace
