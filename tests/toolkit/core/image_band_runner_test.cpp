/*
 * Checks the runner that splits a rectangle, or an image's rows, into bands and hands each one to
 * a function on other threads. Rectangle forms run on a lasting pool per instance, while the
 * pixel-range form passes a pair of iterators and a byte offset and starts threads for the call. A
 * typical test sets the band count, runs a form with a function that records its bands, sorts the
 * record and compares it with the expected split. Bands finish in no fixed order, but they have
 * finished when the call returns, so results are read only after it. Further tests cover
 * detaching, huge images, refused threads, exceptions and nested calls.
 */
#include "olv/core/global_storage.h"
#include "olv/image/image_simple.h"
#include "olv/core/image_threaded_process.h"
#include "support/address_space.h"
#include "support/core_count.h"
#include "../../support/processors.h"

#include <gtest/gtest.h>

#include <QImage>

#include <sys/resource.h>
#include <unistd.h>
#include <QPoint>
#include <QRect>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

// googletest finds PrintTo by argument-dependent lookup, so it has to stand in the namespace of
// QRect, which these macros open when Qt is built inside one.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QRect& r, std::ostream* os)
{
    *os << "QRect(" << r.left() << "," << r.top() << " .. " << r.right() << "," << r.bottom() << ")";
}
QT_END_NAMESPACE

namespace {

using simple1 = olv::image_simple<1>;
using simple3 = olv::image_simple<3>;
using simple4 = olv::image_simple<4>;
using crossbreed = olv::image_crossbreed;

// Workers of an instance's pool.
template <typename Impl, int N>
std::size_t pool_size()
{
    // Reads the pool of this exact Impl and N pair; another N or another kind has a pool of its
    // own.
    return olv::image_band_pool<Impl, N>().workers.size();
}

QRect span(int x1, int y1, int x2, int y2)
{
    // The two corners are inclusive: span(3, 7, 7, 8) is 5 columns wide and 2 rows high, whereas
    // QRect(3, 7, 7, 8) would be 7 by 8.
    return QRect(QPoint(x1, y1), QPoint(x2, y2));
}

// Every test starts with "custom_core_count" unset and puts back what it
// found.
class ImageBandRunner : public toolkit_test::core_count_test
{
};

// Bands one call hands to its band function, sorted by position.
struct recorder
{
    // Guards both containers below, because bands call add from several threads at once.
    std::mutex mutex;
    std::vector<QRect> bands;
    // Being a set, it holds one entry when the bands all received the same image object, however
    // many bands ran.
    std::set<const void*> images;

    void add(const QRect& band, const void* image)
    {
        std::lock_guard<std::mutex> guard(mutex);
        bands.push_back(band);
        images.insert(image);
    }

    std::vector<QRect> sorted()
    {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<QRect> result = bands;
        // Row bands differ in top and column bands share it, so top followed by left gives a fixed
        // order for both directions.
        std::sort(result.begin(), result.end(), [](const QRect& a, const QRect& b) {
            return std::make_tuple(a.top(), a.left()) < std::make_tuple(b.top(), b.left());
        });
        return result;
    }
};

// One rectangle form under test: runs the recorder over a rectangle.
struct rectangle_runner
{
    const char* name;
    // Takes the rectangle and whether to split by columns, and returns the sorted bands of that
    // one call.
    std::function<std::vector<QRect>(QRect, bool)> run;
};

// Wraps the form that takes an image. The image is default-constructed and has no pixels of the
// tested size, which is enough because the band function only records its arguments.
template <typename Impl>
rectangle_runner image_form(const char* name)
{
    return {name, [](QRect rect, bool columns) {
                olv::image_unified<Impl> image;
                // Shared ownership keeps the recorder alive for as long as a copy of the band
                // function exists.
                auto rec = std::make_shared<recorder>();
                olv::image_threaded_process<Impl, 0>(
                    image, rect, [rec](olv::image_unified<Impl>& im, QRect band) { rec->add(band, &im); }, columns);
                // An empty set is allowed because an empty rectangle runs no band at all.
                EXPECT_TRUE(rec->images.empty() ||
                            (rec->images.size() == 1 && *rec->images.begin() == static_cast<const void*>(&image)))
                    << "every band receives the caller's image";
                return rec->sorted();
            }};
}

// Wraps the form that names an image kind but takes no image, so the bands receive a rectangle
// only.
template <typename Impl>
rectangle_runner imageless_kind_form(const char* name)
{
    return {name, [](QRect rect, bool columns) {
                auto rec = std::make_shared<recorder>();
                olv::image_threaded_process<Impl, 0>(rect, [rec](QRect band) { rec->add(band, nullptr); }, columns);
                return rec->sorted();
            }};
}

rectangle_runner imageless_form()
{
    return {"image-less", [](QRect rect, bool columns) {
                auto rec = std::make_shared<recorder>();
                // Only the count parameter is given here; no image kind takes part.
                olv::image_threaded_process<0>(rect, [rec](QRect band) { rec->add(band, nullptr); }, columns);
                return rec->sorted();
            }};
}

std::vector<rectangle_runner> all_rectangle_forms()
{
    return {image_form<simple1>("simple<1>"), image_form<simple3>("simple<3>"), image_form<simple4>("simple<4>"),
        image_form<crossbreed>("crossbreed"), imageless_form(), imageless_kind_form<simple1>("image-less simple<1>"),
        imageless_kind_form<crossbreed>("image-less crossbreed")};
}

// One split to check: the stored count, the rectangle and direction, and the bands in sorted
// order. An empty expected list means the function must not be called.
struct band_case
{
    const char* name;
    int count;
    QRect rect;
    bool columns;
    std::vector<QRect> expected;
};

// The rule: each band gets size / count rows or columns and the last one also takes the remainder.
// For 10 rows in 4 bands, 10 / 4 = 2, so three bands of 2 are followed by one of 10 - 6 = 4. For 3
// rows in 8 bands the quotient is 0, so the first seven bands would be empty and are not run, and
// the last takes all 3 rows.
TEST_F(ImageBandRunner, RectangleFormsSplitByTheBandRule)
{
    const std::vector<band_case> cases = {
        {"10 rows in 4 bands", 4, QRect(0, 0, 7, 10), false,
            {QRect(0, 0, 7, 2), QRect(0, 2, 7, 2), QRect(0, 4, 7, 2), QRect(0, 6, 7, 4)}},
        {"10 columns in 4 bands", 4, QRect(0, 0, 10, 3), true,
            {QRect(0, 0, 2, 3), QRect(2, 0, 2, 3), QRect(4, 0, 2, 3), QRect(6, 0, 4, 3)}},
        {"3 rows in 8 bands: one band runs", 8, QRect(0, 0, 5, 3), false, {QRect(0, 0, 5, 3)}},
        {"3 columns in 8 bands: one band runs", 8, QRect(0, 0, 3, 5), true, {QRect(0, 0, 3, 5)}},
        {"columns of a rectangle whose left differs from its top", 2, span(3, 7, 7, 8), true,
            {span(3, 7, 4, 8), span(5, 7, 7, 8)}},
        {"rows of a rectangle whose left differs from its top", 3, span(3, 7, 7, 13), false,
            {span(3, 7, 7, 8), span(3, 9, 7, 10), span(3, 11, 7, 13)}},
        {"count 1 rows", 1, QRect(2, 3, 7, 9), false, {QRect(2, 3, 7, 9)}},
        {"count 1 columns", 1, QRect(2, 3, 7, 9), true, {QRect(2, 3, 7, 9)}},
        {"an empty rectangle", 3, QRect(0, 0, 0, 5), false, {}},
        {"an inverted rectangle", 3, span(5, 5, 2, 9), true, {}},
    };
    for (const rectangle_runner& runner : all_rectangle_forms()) {
        SCOPED_TRACE(runner.name);
        for (const band_case& c : cases) {
            SCOPED_TRACE(c.name);
            // The count is stored anew before each run because the runner reads it on every call.
            set_count(c.count);
            EXPECT_EQ(runner.run(c.rect, c.columns), c.expected);
        }
    }
}

// A template count of 1 wins over the stored 5: one band of 10 rows runs instead of five bands of
// 2, and the pool has a single worker.
TEST_F(ImageBandRunner, FixedCountInstancesIgnoreTheNamedValue)
{
    set_count(5);
    olv::image_unified<simple1> image;
    auto rec = std::make_shared<recorder>();
    olv::image_threaded_process<simple1, 1>(
        image, QRect(0, 0, 4, 10), [rec](olv::image_unified<simple1>&, QRect band) { rec->add(band, nullptr); });
    EXPECT_EQ(rec->sorted(), std::vector<QRect>{QRect(0, 0, 4, 10)});
    EXPECT_EQ((pool_size<simple1, 1>()), 1u);
}

TEST_F(ImageBandRunner, CountChangesChangeTheBandsButNotThePool)
{
    const QRect tall(0, 0, 2, 64);
    for (const rectangle_runner& runner : {image_form<simple4>("simple<4>"), imageless_form()}) {
        SCOPED_TRACE(runner.name);
        set_count(2);
        runner.run(tall, false);
        // The pool has one worker per usable thread, not the first call's
        // count.
        const std::size_t workers_4 = pool_size<simple4, 0>();
        // Both pools are read in both rounds, although the first round has only run the simple<4>
        // form; the size must be right even for a pool that has not run a band.
        const std::size_t workers_0 = pool_size<void, 0>();
        EXPECT_EQ(workers_4, std::size_t(olv::usable_thread_count()));
        EXPECT_EQ(workers_0, std::size_t(olv::usable_thread_count()));

        // Three more bands than the larger pool has workers, so some bands must wait for a worker,
        // yet the rectangle is still split into exactly this many.
        const int more = static_cast<int>(std::max(workers_4, workers_0)) + 3;
        set_count(more);
        EXPECT_EQ(static_cast<int>(runner.run(tall, false).size()), more);
        set_count(2);
        EXPECT_EQ(runner.run(tall, false).size(), 2u);
        // Neither the larger nor the smaller count may have resized the pools.
        EXPECT_EQ((pool_size<simple4, 0>()), workers_4);
        EXPECT_EQ((pool_size<void, 0>()), workers_0);
    }
}

TEST_F(ImageBandRunner, CountsBelowOneUseTheHardwareThreadCount)
{
    // With 4096 rows no band is empty on up to 4096 processors, so the number of recorded bands
    // equals the count.
    const QRect tall(0, 0, 1, 4096);
    for (int stored : {0, -3}) {
        set_count(stored);
        EXPECT_EQ(static_cast<int>(image_form<simple1>("simple<1>").run(tall, false).size()), olv_test::allowed_processors());

        // The image has just 2 rows, but the pixel-range form also calls its function for empty
        // bands, so the number of calls still equals the processor count.
        olv::image_unified<simple1> image(3, 2, true);
        std::atomic<int> calls{0};
        olv::image_threaded_process<simple1, 0>(image,
            [&calls](olv::image_unified<simple1>&, olv::unified_pixel_iterator<simple1>,
                olv::unified_pixel_iterator<simple1>, unsigned int) { ++calls; });
        EXPECT_EQ(calls.load(), olv_test::allowed_processors());
    }
}

// ---------------------------------------------------------------------------
// Pixel-range form

// One call of a pixel-range band function: rows (relative to the image's
// first pixel) and the offset.
struct range_call
{
    // Byte distances instead of pointers, so calls on differently placed images can be compared
    // with computed values.
    std::ptrdiff_t begin_byte;
    std::ptrdiff_t end_byte;
    unsigned int offset;

    // Orders by range only. Calls that tie here, such as several empty bands at 0, are
    // interchangeable when their offsets match too, and operator== checks the offset.
    bool operator<(const range_call& o) const
    {
        return std::tie(begin_byte, end_byte) < std::tie(o.begin_byte, o.end_byte);
    }
    bool operator==(const range_call& o) const
    {
        return begin_byte == o.begin_byte && end_byte == o.end_byte && offset == o.offset;
    }
};

void PrintTo(const range_call& c, std::ostream* os)
{
    *os << "[" << c.begin_byte << ", " << c.end_byte << ") offset " << c.offset;
}

// Runs the pixel-range form once and returns its calls as sorted byte ranges. The caller passes
// first_pixel because the kinds expose their pixels differently: data for the simple kinds,
// constBits for crossbreed.
template <typename Impl>
std::vector<range_call> record_ranges(olv::image_unified<Impl>& image, unsigned char* first_pixel)
{
    std::mutex mutex;
    std::vector<range_call> calls;
    // Capturing locals by reference is sound only because the call does not return before its
    // bands have ended.
    olv::image_threaded_process<Impl, 0>(image,
        [&](olv::image_unified<Impl>& im, olv::unified_pixel_iterator<Impl> begin,
            olv::unified_pixel_iterator<Impl> end, unsigned int offset) {
            EXPECT_EQ(&im, &image);
            // Both iterators carry the first pixel of the image, not of the band, even in later
            // bands.
            EXPECT_EQ(begin.first, first_pixel);
            EXPECT_EQ(end.first, first_pixel);
            // Bands run at the same time, so the shared vector may only grow under the lock.
            std::lock_guard<std::mutex> guard(mutex);
            calls.push_back({begin.pointer - first_pixel, end.pointer - first_pixel, offset});
        });
    std::sort(calls.begin(), calls.end());
    return calls;
}

// Expected calls for rows split into count bands with rows of stride bytes.
std::vector<range_call> expected_ranges(int rows, int count, std::ptrdiff_t stride)
{
    std::vector<range_call> calls;
    // Integer division: 3 rows in 8 bands give 0, so the first seven ranges are empty at byte 0
    // and the last covers all the rows.
    const int band_rows = rows / count;
    for (int i = 0; i < count; ++i) {
        // The cast comes before the multiplication, so the product is computed in the wide type.
        const std::ptrdiff_t begin = static_cast<std::ptrdiff_t>(i) * band_rows * stride;
        // The last band ends at rows and so takes the remainder. For 10 rows, 4 bands and a stride
        // of 7, the bands begin at 0, 14, 28 and 42, and the last ends at 70.
        const std::ptrdiff_t end = (i + 1 < count ? static_cast<std::ptrdiff_t>(i + 1) * band_rows : rows) * stride;
        // The offset handed to a band is the byte position of its first row.
        calls.push_back({begin, end, static_cast<unsigned int>(begin)});
    }
    std::sort(calls.begin(), calls.end());
    return calls;
}

TEST_F(ImageBandRunner, PixelRangeBandsAndOffsetsPerKind)
{
    struct shape
    {
        int width;
        int rows;
        int count;
    };
    // Width, rows and count: a remainder, more bands than rows, a single band, an even split, one
    // row per band, and no rows, which must give three empty calls at 0.
    const shape shapes[] = {{7, 10, 4}, {5, 3, 8}, {3, 6, 1}, {4, 9, 3}, {2, 7, 7}, {6, 0, 3}};
    for (const shape& s : shapes) {
        SCOPED_TRACE(testing::Message() << s.width << "x" << s.rows << " in " << s.count << " bands");
        set_count(s.count);

        olv::image_unified<simple1> one(s.width, s.rows, true);
        // Rows of this kind are packed at one byte per pixel, so the stride is the width; the
        // four-byte kind below uses 4 * width.
        EXPECT_EQ(record_ranges(one, one.data), expected_ranges(s.rows, s.count, s.width));

        olv::image_unified<simple4> four(s.width, s.rows, true);
        EXPECT_EQ(record_ranges(four, four.data), expected_ranges(s.rows, s.count, 4 * s.width));

        // A QImage without rows is a null image with no first pixel to measure from, so the
        // crossbreed checks need at least one row.
        if (s.rows > 0) {
            olv::image_unified<crossbreed> argb(s.width, s.rows, true);
            // constBits gives the address without detaching; bits() could move a shared image to a
            // new block.
            auto* argb_first = const_cast<unsigned char*>(argb.constBits());
            EXPECT_EQ(record_ranges(argb, argb_first), expected_ranges(s.rows, s.count, argb.bytesPerLine()));

            // An 8-bit QImage has padded rows: the stride is bytesPerLine.
            olv::image_unified<crossbreed> grey(QImage(s.width, s.rows, QImage::Format_Grayscale8));
            // Confirms one byte per pixel, so the range check below depends on the row padding: a
            // width of 5 takes 8 bytes per line.
            ASSERT_EQ(grey.bytes_per_pixel(), 1);
            auto* grey_first = const_cast<unsigned char*>(grey.constBits());
            EXPECT_EQ(record_ranges(grey, grey_first), expected_ranges(s.rows, s.count, grey.bytesPerLine()));
        }
    }
}

// Unlike the rectangle forms, which skip empty bands, the pixel-range form calls the function 8
// times: 3 / 8 = 0 rows for the first seven, and 3 rows for the last.
TEST_F(ImageBandRunner, ThreeRowsInEightBandsMakeSevenEmptyCalls)
{
    set_count(8);
    olv::image_unified<simple4> image(5, 3, true);
    const std::vector<range_call> calls = record_ranges(image, image.data);
    ASSERT_EQ(calls.size(), 8u);
    int empty = 0;
    for (const range_call& c : calls) {
        if (c.begin_byte == c.end_byte) {
            ++empty;
            EXPECT_EQ(c.begin_byte, 0);
        } else {
            EXPECT_EQ(c.begin_byte, 0);
            // The one full call spans 3 rows of 5 pixels at 4 bytes, 60 bytes in all.
            EXPECT_EQ(c.end_byte, 3 * 5 * 4);
        }
    }
    EXPECT_EQ(empty, 7);
}

// Walking every band's iterators visits every pixel once, in row order, and
// the iterator's index, x and y name the pixel.
TEST_F(ImageBandRunner, PixelRangeWalkCoversEveryPixelOnce)
{
    // With 7 bands, the 11 rows split into six bands of 1 and one of 5, while the 5-row and 4-row
    // images below make six empty bands, whose loops must end at once.
    for (int count : {1, 2, 3, 7}) {
        SCOPED_TRACE(testing::Message() << "count " << count);
        set_count(count);

        olv::image_unified<simple1> one(9, 11, true);
        olv::image_threaded_process<simple1, 0>(one,
            [](olv::image_unified<simple1>& image, olv::unified_pixel_iterator<simple1> it,
                olv::unified_pixel_iterator<simple1> end, unsigned int) {
                for (; it != end; ++it) {
                    EXPECT_EQ(it.x() + it.y() * image.width, it.index());
                    // Adds to the old value instead of replacing it, so a pixel visited twice
                    // would end up too large. The largest sum, at x 8 and y 10, is 1 + 24 + 170 =
                    // 195 and fits a byte.
                    it->value = static_cast<unsigned char>(it->value + 1 + it.x() * 3 + it.y() * 17);
                }
            });
        for (int y = 0; y < 11; ++y) {
            for (int x = 0; x < 9; ++x) {
                ASSERT_EQ(one.data[y * 9 + x], static_cast<unsigned char>(1 + x * 3 + y * 17)) << x << "," << y;
            }
        }

        olv::image_unified<simple4> four(6, 5, true);
        olv::image_threaded_process<simple4, 0>(four,
            [](olv::image_unified<simple4>&, olv::unified_pixel_iterator<simple4> it,
                olv::unified_pixel_iterator<simple4> end, unsigned int) {
                // Uses the postfix increment, and both (*it) and the arrow below, so these
                // spellings are covered next to the prefix form of the other loops.
                for (; it != end; it++) {
                    (*it).r = static_cast<unsigned char>((*it).r + it.x() + 1);
                    it->g = static_cast<unsigned char>(it->g + it.y() + 1);
                }
            });
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 6; ++x) {
                const unsigned char* p = four.data + (y * 6 + x) * 4;
                // In memory red is byte 2 and green is byte 1 of a pixel. Red and green started at
                // 0, and alpha, which the bands leave alone, must still be 255.
                ASSERT_EQ(p[2], x + 1);
                ASSERT_EQ(p[1], y + 1);
                ASSERT_EQ(p[3], 255);
            }
        }

        olv::image_unified<crossbreed> argb(7, 4, true);
        olv::image_threaded_process<crossbreed, 0>(argb,
            [](olv::image_unified<crossbreed>&, olv::unified_pixel_iterator<crossbreed> it,
                olv::unified_pixel_iterator<crossbreed> end, unsigned int) {
                for (; it != end; ++it) {
                    *it = olv::pixel_argb(0xFF000000u | static_cast<std::uint32_t>(it.index()));
                }
            });
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 7; ++x) {
                // The index runs on across rows and bands: the pixel at x 3, y 2 holds 2 * 7 + 3 =
                // 17 in its low bits.
                ASSERT_EQ(argb.pixel(x, y), 0xFF000000u | static_cast<std::uint32_t>(y * 7 + x));
            }
        }
    }
}

// A crossbreed that shares its pixels with another QImage is detached before
// the bands write, so the other image keeps its pixels.
TEST_F(ImageBandRunner, CrossbreedIsDetachedBeforeBandsWrite)
{
    set_count(3);
    QImage other(4, 6, QImage::Format_ARGB32);
    other.fill(0xFF111111u);
    olv::image_unified<crossbreed> image;
    // Assigning through the base type makes the image share the pixel block of other, as QImage
    // copies do until one of them is written.
    static_cast<crossbreed&>(image) = other;
    // Without a shared block at the start, the checks below would pass even if nothing were
    // detached.
    ASSERT_EQ(image.constBits(), other.constBits());

    olv::image_threaded_process<crossbreed, 0>(image,
        [](olv::image_unified<crossbreed>&, olv::unified_pixel_iterator<crossbreed> it,
            olv::unified_pixel_iterator<crossbreed> end, unsigned int) {
            for (; it != end; ++it) {
                *it = olv::pixel_argb(0xFF222222u);
            }
        });
    EXPECT_EQ(other.pixel(3, 5), 0xFF111111u);
    EXPECT_EQ(image.pixel(3, 5), 0xFF222222u);

    // The first run gave the image its own block, so it has to share again before the rectangle
    // form is tried.
    static_cast<crossbreed&>(image) = other;
    unsigned char* const row0 = const_cast<unsigned char*>(image.constBits()); // the shared block
    olv::image_threaded_process<crossbreed, 0>(
        image, QRect(0, 0, 4, 6), [row0](olv::image_unified<crossbreed>& im, QRect band) {
            // The address must have changed before the band starts. The old block stays valid for
            // the comparison because other still holds it.
            EXPECT_NE(const_cast<unsigned char*>(im.constBits()), row0);
            for (int y = band.top(); y <= band.bottom(); ++y) {
                // constScanLine does not detach. scanLine could do so on a shared image, in the
                // middle of a band while others are writing.
                auto* row = reinterpret_cast<std::uint32_t*>(const_cast<unsigned char*>(im.constScanLine(y)));
                for (int x = band.left(); x <= band.right(); ++x) {
                    row[x] = 0xFF333333u;
                }
            }
        });
    EXPECT_EQ(other.pixel(0, 0), 0xFF111111u);
    EXPECT_EQ(image.pixel(0, 0), 0xFF333333u);
}

#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
// Row addresses of images of 2 GiB and more are computed in 64 bits. The
// pixels are never touched, so the block costs address space only.
TEST_F(ImageBandRunner, PixelRangeAddressesBeyondTwoGibibytes)
{
    set_count(2);
    std::unique_ptr<olv::image_unified<simple4>> image;
    try {
        // 65536 * 4 * 8193 is 2147745792 bytes, one row of 262144 bytes above 2 GiB. Passing false
        // leaves the pixels unfilled, so creating the image does not touch them.
        image = std::make_unique<olv::image_unified<simple4>>(65536, 8193, false);
    } catch (const std::bad_alloc&) {
        GTEST_SKIP() << "no address space for a 2 GiB image";
    }
    const std::vector<range_call> calls = record_ranges(*image, image->data);
    const std::ptrdiff_t stride = 4 * 65536;
    ASSERT_EQ(calls.size(), 2u);
    // 8193 / 2 = 4096 rows go to the first band and the remaining 4097 to the second.
    EXPECT_EQ(calls[0].end_byte, 4096 * stride);
    EXPECT_EQ(calls[1].begin_byte, 4096 * stride);
    EXPECT_EQ(calls[1].end_byte, 8193 * stride);
    EXPECT_GT(calls[1].end_byte, static_cast<std::ptrdiff_t>(INT_MAX));
    // The offset is an unsigned int, and 4096 * 262144 = 1073741824 still fits.
    EXPECT_EQ(calls[1].offset, 4096u * 4u * 65536u);
}
#endif

// ---------------------------------------------------------------------------
// Concurrency and failures

#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
// Virtual memory of this process, in bytes.
// In a child process whose address space leaves room for about two thread
// stacks: the pixel-range form cannot start all its threads, joins the bands
// already running and lets std::system_error out.
void refused_threads_child()
{
    // There is no fixture here, so the count is stored directly. The process ends in this
    // function, so the old value need not be put back.
    olv::global_storage<std::string, int>::set("custom_core_count", 16);
    // Created before the limit is set, so that the limit meets the threads and not this
    // allocation.
    olv::image_unified<simple1> image(4, 64, true);
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    // The exit codes tell the outcomes apart: 0 for the expected error with its bands joined, 1
    // for an error with unjoined bands or with all 16 started, 2 for no error, 3 when the limit
    // could not be set, and 4 for another exception.
    if (!toolkit_test::limit_address_space((24u << 20))) {
        _exit(3);
    }
    try {
        olv::image_threaded_process<simple1, 0>(image,
            [&](olv::image_unified<simple1>&, olv::unified_pixel_iterator<simple1>,
                olv::unified_pixel_iterator<simple1>, unsigned int) {
                ++started;
                // Keeps a started band busy for a while, so a runner that threw without joining
                // would leave finished behind started.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                ++finished;
            });
    } catch (const std::system_error&) {
        // Every band that started has been joined.
        _exit(started.load() == finished.load() && started.load() < 16 ? 0 : 1);
    } catch (...) {
        _exit(4);
    }
    _exit(2); // every thread started: the limit did not bite
}

TEST(ImageBandRunnerDeathTest, RefusedBandThreadsAreJoinedAndReported)
{
    // The threadsafe style runs the test binary again for the child, instead of continuing in a
    // fork of a process that may already have pool threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(refused_threads_child(), ::testing::ExitedWithCode(0), "");
}
#endif

// Runs body on a helper thread and fails (ending the process, since a hung
// runner cannot be cancelled) when it does not finish within a generous
// bound.
void run_bounded(const std::function<void()>& body)
{
    auto done = std::async(std::launch::async, body);
    if (done.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
        std::cerr << "band runner calls did not finish: deadlock" << std::endl;
        // Returning is not possible here: the destructor of a future from std::async waits for the
        // body, and would hang along with it.
        std::abort();
    }
    // Passes on an exception that the body threw on the helper thread.
    done.get();
}

TEST_F(ImageBandRunner, TwoThreadsCallTheSameInstanceAtOnce)
{
    set_count(3);
    std::atomic<int> failures{0};
    auto caller = [&failures](int seed) {
        olv::image_unified<simple1> image(16, 24, true);
        for (int call = 0; call < 200; ++call) {
            // Changes the rectangle's height from call to call, with the two callers one step
            // apart. The number of bands stays at the stored 3: for a value of 1, 6 rows become
            // three bands of 2.
            const int bands = 1 + (call + seed) % 4;
            // Each call gets fresh counters, shared with the band function, so a band that ran
            // late would still write to live memory.
            auto done = std::make_shared<std::atomic<int>>(0);
            auto rows = std::make_shared<std::atomic<int>>(0);
            // The image-less form of the kind shares the pool, so alternate.
            if (call % 2 == 0) {
                olv::image_threaded_process<simple1, 0>(image, QRect(0, 0, 16, bands * 6),
                    [done, rows](olv::image_unified<simple1>&, QRect band) {
                        std::this_thread::sleep_for(std::chrono::microseconds(20));
                        rows->fetch_add(band.height());
                        done->fetch_add(1);
                    });
            } else {
                olv::image_threaded_process<simple1, 0>(QRect(0, 0, 16, bands * 6), [done, rows](QRect band) {
                    rows->fetch_add(band.height());
                    done->fetch_add(1);
                });
            }
            // All of this call's bands have finished when it returns.
            if (done->load() != 3 || rows->load() != bands * 6) {
                ++failures;
            }
            std::this_thread::yield();
            // Looks again after yielding, so a band that ran after its call had returned would be
            // counted as a failure.
            if (done->load() != 3) {
                ++failures;
            }
        }
    };
    run_bounded([&] {
        std::thread first(caller, 0);
        std::thread second(caller, 1);
        first.join();
        second.join();
    });
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(ImageBandRunner, AThrowingBandReachesTheCallerAndThePoolStaysUsable)
{
    set_count(4);
    olv::image_unified<simple4> image(3, 8, true);
    // Repeats on the same pools, so a worker lost to an exception, or an exception kept from an
    // earlier call, would show up in a later round.
    for (int round = 0; round < 3; ++round) {
        std::atomic<int> ran{0};
        try {
            olv::image_threaded_process<simple4, 0>(
                image, QRect(0, 0, 3, 8), [&ran](olv::image_unified<simple4>&, QRect band) {
                    ++ran;
                    // 8 rows in 4 bands start at 0, 2, 4 and 6, so exactly one band throws.
                    if (band.top() == 2) {
                        throw std::runtime_error("band 2 failed");
                    }
                });
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "band 2 failed");
        }
        EXPECT_EQ(ran.load(), 4) << "the other bands still ran";

        // A failed toolkit assertion inside a band arrives as its std::string.
        EXPECT_THROW((olv::image_threaded_process<0>(QRect(0, 0, 2, 8),
                         [](QRect) {
                             OLV_ASSERT(false, "bpp_==4", "olv::pixel_argb &olv::image_freeimage::get(int, int) const");
                         })),
            std::string);

        std::atomic<int> ranges{0};
        EXPECT_THROW((olv::image_threaded_process<simple4, 0>(image,
                         [&ranges](olv::image_unified<simple4>&, olv::unified_pixel_iterator<simple4>,
                             olv::unified_pixel_iterator<simple4>, unsigned int offset) {
                             ++ranges;
                             // A stride of 12 bytes and 2 rows per band give the offsets 0, 24, 48
                             // and 72, so three of the four bands throw, and the caller receives a
                             // single exception.
                             if (offset != 0) {
                                 throw std::logic_error("range");
                             }
                         })),
            std::logic_error);
        EXPECT_EQ(ranges.load(), 4);

        // The same instances work afterwards.
        std::atomic<int> after{0};
        olv::image_threaded_process<simple4, 0>(
            image, QRect(0, 0, 3, 8), [&after](olv::image_unified<simple4>&, QRect) { ++after; });
        EXPECT_EQ(after.load(), 4);
        olv::image_threaded_process<0>(QRect(0, 0, 2, 8), [&after](QRect) { ++after; });
        // Four more bands from the image-less instance on top of the four counted above.
        EXPECT_EQ(after.load(), 8);
    }
}

TEST_F(ImageBandRunner, ABandMustNotCallItsOwnRunner)
{
    set_count(2);
    // Bounded, because a nested call that was accepted could leave the workers waiting for bands
    // that no free worker can run.
    run_bounded([] {
        olv::image_unified<crossbreed> image(4, 4, true);
        std::atomic<int> inner_bands{0};
        // Another instance may be called from a band.
        olv::image_threaded_process<crossbreed, 0>(
            image, QRect(0, 0, 4, 4), [&inner_bands](olv::image_unified<crossbreed>&, QRect) {
                olv::image_threaded_process<simple1, 0>(QRect(0, 0, 2, 2), [&inner_bands](QRect) { ++inner_bands; });
            });
        // Two outer bands each start two inner ones, 2 * 2 = 4.
        EXPECT_EQ(inner_bands.load(), 4);

        // Its own instance, directly or through the image-less form of the
        // same kind, is refused.
        EXPECT_THROW((olv::image_threaded_process<crossbreed, 0>(image, QRect(0, 0, 4, 4),
                         [](olv::image_unified<crossbreed>& im, QRect) {
                             olv::image_threaded_process<crossbreed, 0>(
                                 im, QRect(0, 0, 1, 1), [](olv::image_unified<crossbreed>&, QRect) {});
                         })),
            std::string);
        // The image-less call names the same kind and count and therefore uses the same pool, so
        // it is refused too. The refusal is thrown inside the band and reaches the outer caller
        // like any other band exception.
        EXPECT_THROW((olv::image_threaded_process<crossbreed, 0>(image, QRect(0, 0, 4, 4),
                         [](olv::image_unified<crossbreed>&, QRect) {
                             olv::image_threaded_process<crossbreed, 0>(QRect(0, 0, 1, 1), [](QRect) {});
                         })),
            std::string);
        EXPECT_THROW((olv::image_threaded_process<0>(QRect(0, 0, 4, 4),
                         [](QRect) { olv::image_threaded_process<0>(QRect(0, 0, 1, 1), [](QRect) {}); })),
            std::string);
    });
}

TEST_F(ImageBandRunner, BadCallsAreRefusedOnTheCallingThread)
{
    olv::image_unified<simple1> image(2, 2, true);
    // An empty band function is refused in all four forms, even though the rectangle and the image
    // are valid.
    EXPECT_THROW((olv::image_threaded_process<simple1, 0>(image, QRect(0, 0, 2, 2), nullptr)), std::string);
    EXPECT_THROW((olv::image_threaded_process<simple1, 0>(QRect(0, 0, 2, 2), nullptr)), std::string);
    EXPECT_THROW((olv::image_threaded_process<0>(QRect(0, 0, 2, 2), nullptr)), std::string);
    EXPECT_THROW((olv::image_threaded_process<simple1, 0>(image, nullptr)), std::string);

    // A 1-bit image cannot be walked pixel by pixel: refused before any band.
    olv::image_unified<crossbreed> mono(QImage(8, 2, QImage::Format_Mono));
    // With 8 pixels in a byte there is no whole number of bytes per pixel, which is reported as 0
    // and leaves an iterator no step to take.
    ASSERT_EQ(mono.bytes_per_pixel(), 0);
    std::atomic<int> calls{0};
    EXPECT_THROW((olv::image_threaded_process<crossbreed, 0>(mono,
                     [&calls](olv::image_unified<crossbreed>&, olv::unified_pixel_iterator<crossbreed>,
                         olv::unified_pixel_iterator<crossbreed>, unsigned int) { ++calls; })),
        std::string);
    // No call at all, not even one with an empty range, shows that the check comes before the
    // bands start.
    EXPECT_EQ(calls.load(), 0);
}

} // namespace
