/*
 * Pins down the behaviour of the olv image types: raw pixel blocks with 1, 3 or 4 channels, the
 * QImage-backed image, the shared holder and the unified wrapper that adds EXIF tags and file-kind
 * flags. Small images are built in memory or written to a temporary directory, loaded or copied,
 * and then compared byte by byte or word by word. Templated checks run the same copy, move and
 * size rules over several kinds, with the pixels_of and scribble overloads hiding how each kind
 * stores its pixels. Allocation failures go through a replaceable handler, so a test that provokes
 * one first creates a report_recorder, which restores the former handler when it leaves scope.
 */
#include "olv/image/image_simple.h"
#include "olv/core/out_of_memory.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <QVector>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Helpers

// Records the out-of-memory reports made while it exists, without a box.
class report_recorder
{
public:
    // Installs a handler that appends each reported size to the list. The setter returns the
    // handler it replaces, which is kept so that recorders can nest, provided they are destroyed
    // in reverse order of creation.
    report_recorder()
    {
        // The lambda holds the address of this object, so the recorder must stay where it was
        // built and must outlive the period in which its handler is installed.
        previous_ = olv::set_out_of_memory_handler([this](int w, int h) { sizes.emplace_back(w, h); });
    }
    // Without this the handler would keep a pointer to a destroyed recorder, and the next report
    // would write through it.
    ~report_recorder() { olv::set_out_of_memory_handler(previous_); }

    // A copy would restore the old handler a second time on destruction, while the installed
    // lambda would still point at the first object.
    report_recorder(const report_recorder&) = delete;
    report_recorder& operator=(const report_recorder&) = delete;

    // One width and height pair per report, in the order the reports arrive. Tests read it to
    // check both how often a failure was reported and which size was passed on.
    std::vector<std::pair<int, int>> sizes;

private:
    // Whatever was installed before this recorder, put back by the destructor.
    olv::out_of_memory_handler previous_;
};

// A size Qt refuses at once for 32-bit pixels (width * 32 bits does not fit
// an int), so no memory is actually sought.
constexpr int huge_width = 100000000;
// With the width above, one row needs 100000000 * 32 = 3200000000 bits, more than the 2147483647
// an int can hold, so the height can stay small.
constexpr int huge_height = 3;

// Fills every channel byte of an image_simple with a running pattern.
template <int N>
void fill_pattern(olv::image_simple<N>& image, unsigned char seed)
{
    // size counts pixels, not bytes, hence the factor N. The cast keeps the low 8 bits: with seed
    // 3 the byte at index 37 is 3 + 259 = 262, stored as 6.
    for (std::size_t i = 0; i < image.size * N; ++i) {
        image.data[i] = static_cast<unsigned char>(seed + i * 7);
    }
}

// Returns the pixel bytes as a vector, so that two images can be compared by value whatever their
// addresses are.
template <int N>
std::vector<unsigned char> bytes_of(const olv::image_simple<N>& image)
{
    // An image without a block gives an empty vector, which lets the empty and the filled cases
    // share the same comparisons.
    if (image.data == nullptr) {
        return {};
    }
    return std::vector<unsigned char>(image.data, image.data + image.size * N);
}

// Writes a 1 x 1 (or w x h, all alike) PNG of one ARGB value.
QString write_png(const QTemporaryDir& dir, const char* name, QRgb argb, int w = 1, int h = 1)
{
    // ARGB32 stores colours unmultiplied, so a translucent test colour keeps its exact red, green
    // and blue values when written.
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(argb);
    const QString path = dir.filePath(QString::fromLatin1(name));
    // A non-fatal check, because the ASSERT macros cannot be used in a function that returns a
    // value. If saving fails, the path is still returned and the caller's own size checks fail
    // next.
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

// A 2 x 2 GIF with a 4-colour palette (red, green, blue, white), pixels
// 0 1 / 2 3.
const unsigned char paletted_gif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x02, 0x00, 0x02, 0x00, 0x91, 0x00, 0x00,
    0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00,
    0x02, 0x00, 0x00, 0x02, 0x03, 0x44, 0xA8, 0x15, 0x00, 0x3B};

// Reads one pixel as a 32-bit word. The image must have 4 bytes per pixel and x and y must be
// inside it, since nothing is checked here.
std::uint32_t word_at(const QImage& image, int x, int y)
{
    std::uint32_t word;
    // Stepping from the scan line start keeps the address right whatever the row stride is, and
    // constScanLine does not detach shared pixels. For x = 2 the word is taken from byte 8 of the
    // row.
    std::memcpy(&word, image.constScanLine(y) + x * 4, 4);
    return word;
}

// ---------------------------------------------------------------------------
// Pixel types

struct overload_probe
{
    // The two overloads can coexist because the parameter types are distinct. Were one an alias of
    // the other, this would be a redefinition and would not compile.
    static int pick(olv::pixel_w) { return 1; }
    static int pick(olv::pixel<1, unsigned char>) { return 2; }
};

// Fixes the memory layout that code relies on when it copies pixels as raw bytes. The byte checks
// expect a little-endian machine, where the lowest byte of the word comes first.
TEST(PixelTypes, LayoutAndByteOrder)
{
    static_assert(!std::is_same<olv::pixel_w, olv::pixel<1, unsigned char>>::value, "distinct types");
    EXPECT_EQ(overload_probe::pick(olv::pixel_w(5)), 1);
    EXPECT_EQ(overload_probe::pick(olv::pixel<1, unsigned char>{5}), 2);

    // A different value in each channel makes any swap visible: 0x80112233 lies in memory as 33 22
    // 11 80.
    const olv::pixel_argb argb = 0x80112233u;
    unsigned char argb_bytes[4];
    std::memcpy(argb_bytes, &argb, 4);
    EXPECT_EQ(argb_bytes[0], 0x33); // blue
    EXPECT_EQ(argb_bytes[1], 0x22); // green
    EXPECT_EQ(argb_bytes[2], 0x11); // red
    EXPECT_EQ(argb_bytes[3], 0x80); // alpha
    EXPECT_EQ(argb.alpha(), 0x80);
    EXPECT_EQ(argb.red(), 0x11);
    EXPECT_EQ(argb.green(), 0x22);
    EXPECT_EQ(argb.blue(), 0x33);
    // The arguments go alpha, red, green, blue, the order of the hex digits and the reverse of the
    // order in memory.
    EXPECT_EQ(static_cast<std::uint32_t>(olv::pixel_argb::from_channels(0x80, 0x11, 0x22, 0x33)), 0x80112233u);

    // The 4-channel pixel has the same memory order as pixel_argb.
    olv::pixel<4> bgra{};
    std::memcpy(&bgra, &argb, 4);
    EXPECT_EQ(bgra.b, 0x33);
    EXPECT_EQ(bgra.a, 0x80);
    // The index follows memory order, so 2 selects red here.
    EXPECT_EQ(bgra[2], 0x11);

    const olv::pixel<3> rgb{1, 2, 3};
    unsigned char rgb_bytes[3];
    std::memcpy(rgb_bytes, &rgb, 3);
    EXPECT_EQ(rgb_bytes[0], 1);
    EXPECT_EQ(rgb_bytes[2], 3);
    EXPECT_EQ(rgb[1], 2);
    // The extra parentheses are needed because the preprocessor would otherwise split the braced
    // list at its commas into several macro arguments.
    EXPECT_TRUE((rgb == olv::pixel<3>{1, 2, 3}));
    EXPECT_TRUE((rgb != olv::pixel<3>{1, 2, 4}));

    olv::pixel_w values[3] = {1, 2, 3};
    const olv::image_access_w8 view{values, 3, 1, 0};
    EXPECT_EQ(view.row(0)[2], 3);
    EXPECT_EQ(sizeof(olv::point_2d), 2 * sizeof(int));
}

// ---------------------------------------------------------------------------
// memory_plain

TEST(MemoryPlain, OwnsMovesAndReleases)
{
    olv::memory_plain<char> empty;
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_EQ(empty.size, 0u);
    // A request for zero elements counts as empty, the same state as default construction.
    EXPECT_TRUE(olv::memory_plain<char>(0).empty());

    olv::memory_plain<char> block(10);
    ASSERT_NE(block.data, nullptr);
    EXPECT_EQ(block.size, 10u);
    std::memset(block.data, 'x', 10);

    olv::memory_plain<char> moved(std::move(block));
    // The moved-from object is read on purpose: both the pointer and the size must be reset, or
    // its destructor and later size checks would act on a block it no longer owns.
    EXPECT_EQ(block.data, nullptr);
    EXPECT_EQ(block.size, 0u);
    EXPECT_EQ(moved.size, 10u);
    EXPECT_EQ(moved.data[9], 'x');

    // Move assignment frees the target's block (checked by the leak checker).
    olv::memory_plain<char> other(3);
    other = std::move(moved);
    EXPECT_EQ(other.size, 10u);
    EXPECT_TRUE(moved.empty());

    // release hands the block to the caller and empties the object. Until adopt takes it back
    // below, nothing would free it.
    char* released = other.release();
    EXPECT_TRUE(other.empty());
    ASSERT_NE(released, nullptr);
    // The size has to be given again, because a bare pointer does not carry it.
    auto adopted = olv::memory_plain<char>::adopt(released, 10);
    EXPECT_EQ(adopted.data, released);
    EXPECT_EQ(adopted.size, 10u);

    // The size counts elements rather than bytes: four 32-bit words report 4, not 16.
    olv::memory_plain<std::uint32_t> words(4);
    EXPECT_EQ(words.size, 4u);
    words.reset();
    EXPECT_TRUE(words.empty());

    static_assert(!std::is_copy_constructible<olv::memory_plain<char>>::value, "move-only");
    // SIZE_MAX / 4 elements of 8 bytes need about twice SIZE_MAX bytes, so the byte count does not
    // fit a size_t and the request must be refused.
    EXPECT_THROW(olv::memory_plain<std::uint64_t>(SIZE_MAX / 4), std::bad_alloc);
}

// ---------------------------------------------------------------------------
// image_simple containers

template <int N>
void check_container(int w, int h)
{
    SCOPED_TRACE(testing::Message() << "N=" << N << " " << w << "x" << h);
    using image = olv::image_simple<N>;
    // A zero in one dimension must not clear the other: a 0 x 5 image still reports height 5,
    // although it holds no block.
    image a(w, h);
    EXPECT_EQ(a.width, w);
    EXPECT_EQ(a.height, h);
    EXPECT_EQ(a.size, static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    EXPECT_EQ(a.bytes_per_pixel(), N);
    // Plain int multiplication is enough for the small sizes of the table. It is not suitable for
    // the extreme sizes, which check_bad_sizes covers.
    const bool has_pixels = w * h != 0;
    EXPECT_EQ(a.raw != nullptr, has_pixels);
    EXPECT_EQ(a.data != nullptr, has_pixels);
    if (has_pixels) {
        const auto data = reinterpret_cast<std::uintptr_t>(a.data);
        const auto raw = reinterpret_cast<std::uintptr_t>(a.raw);
        // The pixels start at a 16-byte boundary between 1 and 16 bytes after raw. A raw address
        // that is already aligned moves on by the full 16, one that ends in hex 8 moves on by 8.
        EXPECT_EQ(data % 16, 0u);
        EXPECT_GE(data, raw + 1);
        EXPECT_LE(data, raw + 16);
        // The block holds size * N + 32 bytes: the last 16 after the pixels
        // are writable.
        std::memset(a.data + a.size * N, 0, 16);
        fill_pattern(a, 3);
    }

    // Copies are deep.
    image copy(a);
    EXPECT_EQ(copy.width, w);
    EXPECT_EQ(copy.height, h);
    EXPECT_EQ(copy.size, a.size);
    EXPECT_EQ(bytes_of(copy), bytes_of(a));
    if (has_pixels) {
        // Equal bytes at different addresses show a second block. Changing the copy's first byte
        // then must leave the original as it was.
        EXPECT_NE(copy.data, a.data);
        const std::vector<unsigned char> before = bytes_of(a);
        copy.data[0] = static_cast<unsigned char>(copy.data[0] + 1);
        EXPECT_EQ(bytes_of(a), before);
    }

    // Copy assignment: a new block, also for an empty source.
    image assigned(2, 2);
    assigned = a;
    EXPECT_EQ(assigned.width, w);
    EXPECT_EQ(assigned.height, h);
    EXPECT_EQ(assigned.size, a.size);
    EXPECT_EQ(bytes_of(assigned), bytes_of(a));
    // Unlike construction, assignment from an empty image leaves a block behind. A non-null raw
    // after an assignment therefore does not mean there are pixels; size does.
    EXPECT_NE(assigned.raw, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(assigned.data) % 16, 0u);
    if (has_pixels) {
        EXPECT_NE(assigned.data, a.data);
    }

    // Self-assignment keeps the pixels.
    const std::vector<unsigned char> before = bytes_of(a);
    unsigned char* const data_before = a.data;
    // Going through a reference keeps compilers from warning about an obvious self-assignment.
    image& self = a;
    a = self;
    // The same address shows that the block was neither freed nor replaced, which would have
    // destroyed the source while it was being read.
    EXPECT_EQ(a.data, data_before);
    EXPECT_EQ(bytes_of(a), before);
    EXPECT_EQ(a.width, w);

    // Moves leave the source empty.
    copy = a;
    // The copy was changed above, so it has just been assigned afresh from a; otherwise its first
    // byte would not match the saved bytes.
    image moved(std::move(copy));
    EXPECT_EQ(moved.width, w);
    EXPECT_EQ(moved.size, a.size);
    EXPECT_EQ(bytes_of(moved), before);
    // Width, height, size and both pointers must all be reset, so that the source looks like a
    // default-constructed image and its destructor has nothing to free.
    EXPECT_EQ(copy.width, 0);
    EXPECT_EQ(copy.height, 0);
    EXPECT_EQ(copy.size, 0u);
    EXPECT_EQ(copy.raw, nullptr);
    EXPECT_EQ(copy.data, nullptr);

    // The target owns a block of its own, so move assignment has to dispose of that one as well as
    // take over the new one.
    image target(1, 1);
    target = std::move(moved);
    EXPECT_EQ(target.width, w);
    EXPECT_EQ(bytes_of(target), before);
    EXPECT_EQ(moved.raw, nullptr);
    EXPECT_EQ(moved.size, 0u);
}

TEST(ImageSimple, SizeCopyAndMoveTable)
{
    // Covers an empty image along each dimension, a single pixel, and 17 x 3, whose byte counts
    // (51, 153 and 204) are not multiples of the 16-byte alignment.
    const std::pair<int, int> sizes[] = {{0, 5}, {5, 0}, {1, 1}, {3, 2}, {17, 3}};
    for (const auto& s : sizes) {
        check_container<1>(s.first, s.second);
        check_container<3>(s.first, s.second);
        check_container<4>(s.first, s.second);
    }
    olv::image_simple<1> empty;
    EXPECT_EQ(empty.width, 0);
    EXPECT_EQ(empty.raw, nullptr);
    // Copy construction from an empty image leaves raw null, whereas copy assignment allocates.
    olv::image_simple<1> empty_copy(empty);
    EXPECT_EQ(empty_copy.raw, nullptr);
    EXPECT_EQ(empty_copy.size, 0u);
}

template <int N>
void check_bad_sizes()
{
    SCOPED_TRACE(testing::Message() << "N=" << N);
    // Negative sizes are empty images, never (-2) * (-3) pixels.
    for (const auto& s : {std::pair<int, int>(-2, -3), {-2, 3}, {3, -2}, {INT_MIN, INT_MIN}}) {
        // Multiplying without a check would turn -2 x -3 into 6 pixels, and INT_MIN cannot even be
        // negated within an int.
        olv::image_simple<N> image(s.first, s.second);
        EXPECT_EQ(image.size, 0u);
        EXPECT_EQ(image.raw, nullptr);
        EXPECT_EQ(image.data, nullptr);
        // Callers loop up to width and height, so these must not stay negative. The exact values
        // are left open here.
        EXPECT_GE(image.width, 0);
        EXPECT_GE(image.height, 0);
    }
    // Sizes no block can hold throw before anything is allocated.
    EXPECT_THROW(olv::image_simple<N>(INT_MAX, INT_MAX), std::bad_alloc);
    // About 2^51 pixels. This count, and even INT_MAX squared times 4, still fits a 64-bit size_t,
    // so an overflow check alone would not refuse these sizes.
    EXPECT_THROW(olv::image_simple<N>(INT_MAX, 1 << 20), std::bad_alloc);
    // The wrapper must let the exception through before it tries to fill pixels that do not exist.
    EXPECT_THROW((olv::image_unified<olv::image_simple<N>>(INT_MAX, INT_MAX, true)), std::bad_alloc);
}

TEST(ImageSimple, NegativeAndImpossibleSizes)
{
    check_bad_sizes<1>();
    check_bad_sizes<3>();
    check_bad_sizes<4>();
}

// ---------------------------------------------------------------------------
// Loading from files

class ImageFiles : public ::testing::Test
{
protected:
    // A fatal failure in SetUp makes googletest skip the test body, so no test writes into a
    // directory that was not created.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // Each test gets a fresh fixture and with it its own directory, which is removed together with
    // its files when the fixture is destroyed.
    QTemporaryDir dir;
};

TEST_F(ImageFiles, ChannelRulesOfThePathConstructors)
{
    // Blue 10, green 20, red 31: grey (10 + 20 + 31) / 3 = 20.
    const QString grey_path = write_png(dir, "grey.png", qRgba(31, 20, 10, 255));
    olv::image_simple<1> grey(grey_path);
    ASSERT_EQ(grey.width, 1);
    ASSERT_EQ(grey.height, 1);
    // 61 / 3 is rounded down to 20. This is the plain mean; Qt's weighted qGray would give (31 *
    // 11 + 20 * 16 + 10 * 5) / 32 = 22.
    EXPECT_EQ(grey.data[0], 20);

    // Pure red shows the channel order: it must land in byte 0 of the 3-channel pixel and in byte
    // 2 of the 4-channel one.
    const QString red_path = write_png(dir, "red.png", qRgba(255, 0, 0, 255), 3, 2);
    olv::image_simple<3> rgb(red_path);
    ASSERT_EQ(rgb.size, 6u);
    for (std::size_t i = 0; i < rgb.size; ++i) {
        // Indexing by i * 3 over all rows assumes that pixels are packed without padding. QImage
        // would pad a 9-byte row to 12 bytes.
        EXPECT_EQ(rgb.data[i * 3 + 0], 255);
        EXPECT_EQ(rgb.data[i * 3 + 1], 0);
        EXPECT_EQ(rgb.data[i * 3 + 2], 0);
    }
    olv::image_simple<4> bgra(red_path);
    ASSERT_EQ(bgra.size, 6u);
    for (std::size_t i = 0; i < bgra.size; ++i) {
        EXPECT_EQ(bgra.data[i * 4 + 0], 0);
        EXPECT_EQ(bgra.data[i * 4 + 1], 0);
        EXPECT_EQ(bgra.data[i * 4 + 2], 255);
        EXPECT_EQ(bgra.data[i * 4 + 3], 255);
    }

    // Alpha is dropped by the 1- and 3-channel loads and kept by the
    // 4-channel load.
    const QString alpha_path = write_png(dir, "alpha.png", qRgba(31, 20, 10, 128));
    olv::image_simple<1> grey_alpha(alpha_path);
    olv::image_simple<3> rgb_alpha(alpha_path);
    olv::image_simple<4> bgra_alpha(alpha_path);
    ASSERT_EQ(grey_alpha.size, 1u);
    ASSERT_EQ(rgb_alpha.size, 1u);
    ASSERT_EQ(bgra_alpha.size, 1u);
    // The grey value equals that of the opaque image above, so alpha is neither averaged in nor
    // used to scale the colours.
    EXPECT_EQ(grey_alpha.data[0], 20);
    EXPECT_EQ(rgb_alpha.data[0], 31);
    EXPECT_EQ(rgb_alpha.data[1], 20);
    EXPECT_EQ(rgb_alpha.data[2], 10);
    EXPECT_EQ(bgra_alpha.data[0], 10);
    EXPECT_EQ(bgra_alpha.data[1], 20);
    EXPECT_EQ(bgra_alpha.data[2], 31);
    EXPECT_EQ(bgra_alpha.data[3], 128);
}

TEST_F(ImageFiles, BlanksAroundThePathAndUnreadableFiles)
{
    const QString path = write_png(dir, "blank.png", qRgba(1, 2, 3, 255), 4, 3);
    olv::image_simple<4> plain(path);
    // Spaces, tabs and newlines on both sides must be stripped before the file is opened.
    olv::image_simple<4> padded(QStringLiteral("  \t") + path + QStringLiteral(" \n"));
    ASSERT_EQ(plain.width, 4);
    EXPECT_EQ(padded.width, 4);
    EXPECT_EQ(padded.height, 3);
    EXPECT_EQ(bytes_of(padded), bytes_of(plain));

    QFile garbage(dir.filePath(QStringLiteral("garbage.png")));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // The data begins with a valid PNG signature, so the format is recognised and reading fails
    // later, in the content.
    garbage.write("\x89PNG\r\n\x1a\nthis is not a picture");
    garbage.close();

    // The counter keeps running across tests, so it is compared with its value from before the
    // loads. An unreadable file gives an empty image and must not count as a lack of memory.
    const int reports = olv::out_of_memory_report_count();
    for (const QString& bad : {dir.filePath(QStringLiteral("missing.png")), garbage.fileName(), QString()}) {
        SCOPED_TRACE(bad.toStdString());
        olv::image_simple<1> one(bad);
        olv::image_simple<3> three(bad);
        olv::image_simple<4> four(bad);
        EXPECT_EQ(one.width, 0);
        EXPECT_EQ(one.height, 0);
        EXPECT_EQ(one.raw, nullptr);
        EXPECT_EQ(three.size, 0u);
        EXPECT_EQ(four.size, 0u);
        olv::image_crossbreed crossbreed(bad);
        EXPECT_TRUE(crossbreed.isNull());
    }
    EXPECT_EQ(olv::out_of_memory_report_count(), reports);
}

// ---------------------------------------------------------------------------
// The QImage-backed image

TEST(ImageCrossbreed, IsAQImageAtOffsetZeroWithAnEmptySecondBase)
{
    static_assert(std::is_base_of<QImage, olv::image_crossbreed>::value, "QImage base");
    olv::image_crossbreed image(3, 2, 0xFF102030u);
    const void* whole = &image;
    const QImage* as_qimage = &image;
    const QPaintDevice* as_device = &image;
    // The QImage and QPaintDevice parts must sit at the very start of the object, so that
    // converting the pointer does not change the address.
    EXPECT_EQ(static_cast<const void*>(as_qimage), whole);
    EXPECT_EQ(static_cast<const void*>(as_device), whole);

    // Seen through this base the image is empty, even though the QImage holds pixels. Code that
    // takes an image_simple<4> must not be handed a crossbreed in the hope of reaching them.
    const olv::image_simple<4>& second = image;
    EXPECT_EQ(second.width, 0);
    EXPECT_EQ(second.height, 0);
    EXPECT_EQ(second.raw, nullptr);
    // Here width is the QImage function, although the second base has a data member of the same
    // name.
    EXPECT_EQ(image.width(), 3);
    EXPECT_EQ(image.height(), 2);
    EXPECT_EQ(image.bytes_per_pixel(), 4);
    EXPECT_EQ(image.format(), QImage::Format_ARGB32);
}

TEST(ImageCrossbreed, FillSetsEveryPixel)
{
    olv::image_crossbreed image(5, 3, 0x80C0FFEEu);
    ASSERT_FALSE(image.isNull());
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(word_at(image, x, y), 0x80C0FFEEu) << x << "," << y;
        }
    }
}

TEST(ImageCrossbreed, EmptyAndImpossibleSizes)
{
    // Catches the reports of this test, so they can be counted and do not reach the handler that
    // was installed before.
    report_recorder reports;
    // Zero and negative sizes give a null image silently, since no allocation was attempted that
    // could fail.
    for (const auto& s : {std::pair<int, int>(0, 5), {5, 0}, {0, 0}, {-3, 4}}) {
        olv::image_crossbreed empty(s.first, s.second, 0xFFFFFFFFu);
        EXPECT_TRUE(empty.isNull());
    }
    EXPECT_TRUE(reports.sizes.empty());

    olv::image_crossbreed huge(huge_width, huge_height, 0xFF000000u);
    EXPECT_TRUE(huge.isNull());
    // One failure must lead to exactly one report, carrying the size that was asked for.
    ASSERT_EQ(reports.sizes.size(), 1u);
    EXPECT_EQ(reports.sizes[0], std::make_pair(huge_width, huge_height));
}

TEST(ImageCrossbreed, AssignmentSharesAndNullSourcesGiveNullImages)
{
    report_recorder reports;
    QImage source(4, 4, QImage::Format_ARGB32);
    source.fill(0xFF010203u);
    olv::image_crossbreed image(2, 2, 0u);
    image = source;
    // constBits does not detach, so equal addresses prove sharing. Calling bits here would make a
    // private copy and defeat the comparison.
    EXPECT_EQ(image.constBits(), source.constBits()); // shared until written
    EXPECT_EQ(image.width(), 4);

    olv::image_crossbreed other;
    other = image;
    EXPECT_EQ(other.constBits(), source.constBits());

    // A null source is a legitimate value, not a failed allocation, hence no report. The other
    // image keeps its share of the pixels.
    image = QImage();
    EXPECT_TRUE(image.isNull());
    EXPECT_TRUE(reports.sizes.empty());

    olv::image_crossbreed moved(std::move(other));
    EXPECT_TRUE(other.isNull());
    EXPECT_EQ(moved.width(), 4);
}

TEST_F(ImageFiles, CrossbreedReadsAPalettedGifAsArgb32)
{
    const QString path = dir.filePath(QStringLiteral("palette.gif"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(paletted_gif), sizeof(paletted_gif));
    file.close();
    // Qt's reader does not deliver ARGB32 itself.
    ASSERT_NE(QImage(path).format(), QImage::Format_ARGB32);

    olv::image_crossbreed image(path);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.format(), QImage::Format_ARGB32);
    EXPECT_EQ(image.bytes_per_pixel(), 4);
    // The words are opaque because the palette has no transparency. Pixel (1, 0) has index 1 and
    // so becomes green.
    EXPECT_EQ(word_at(image, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(word_at(image, 1, 0), 0xFF00FF00u);
    EXPECT_EQ(word_at(image, 0, 1), 0xFF0000FFu);
    EXPECT_EQ(word_at(image, 1, 1), 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------
// The holder

TEST(QimageHolder, SizeConstructorIsZeroFilledAndReportsFailures)
{
    report_recorder reports;
    // QImage itself leaves new pixels uninitialised, so the zeros expected below have to be
    // written by the holder.
    olv::qimage_holder holder(QSize(3, 2), QImage::Format_ARGB32);
    ASSERT_TRUE(holder);
    ASSERT_FALSE(holder->isNull());
    EXPECT_EQ(holder.width(), 3);
    EXPECT_EQ(holder.height(), 2);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(word_at(*holder, x, y), 0u) << x << "," << y;
        }
    }
    // Also the padding of an 8-bit image with rows of 4 bytes.
    olv::qimage_holder grey(QSize(3, 2), QImage::Format_Grayscale8);
    // Three grey pixels per row are padded to 4 bytes, so the loop visits 2 * 4 = 8 bytes instead
    // of 6.
    for (int i = 0; i < grey->sizeInBytes(); ++i) {
        EXPECT_EQ(grey->constBits()[i], 0);
    }
    EXPECT_TRUE(reports.sizes.empty());

    // A size of 0 x 0 asks for nothing and stays silent.
    olv::qimage_holder none(QSize(0, 0), QImage::Format_ARGB32);
    EXPECT_TRUE(none->isNull());
    EXPECT_TRUE(reports.sizes.empty());

    // With one side zero the holder does report, unlike image_crossbreed, which treats 0 x 5 as a
    // plain empty image.
    olv::qimage_holder thin(QSize(0, 5), QImage::Format_ARGB32);
    EXPECT_TRUE(thin->isNull());
    ASSERT_EQ(reports.sizes.size(), 1u);
    EXPECT_EQ(reports.sizes[0], std::make_pair(0, 5));

    olv::qimage_holder huge(QSize(huge_width, huge_height), QImage::Format_ARGB32);
    EXPECT_TRUE(huge->isNull());
    ASSERT_EQ(reports.sizes.size(), 2u);
    EXPECT_EQ(reports.sizes[1], std::make_pair(huge_width, huge_height));
}

TEST(QimageHolder, EmptyHolderTakesAnEmptyImage)
{
    olv::qimage_holder holder;
    // This must come before any accessor: asking for the width gives the holder a null image,
    // after which it tests true.
    EXPECT_FALSE(holder);
    EXPECT_EQ(holder.width(), 0);
    ASSERT_TRUE(holder);
    EXPECT_TRUE(holder->isNull());
    EXPECT_EQ(holder.height(), 0);

    olv::qimage_holder other;
    // Conversion also fills the empty source holder, and the result holds a null image of its own
    // rather than nothing.
    olv::qimage_holder converted = other.convert_to_format(QImage::Format_RGB32);
    EXPECT_TRUE(other);
    ASSERT_TRUE(converted);
    EXPECT_TRUE(converted->isNull());
}

TEST_F(ImageFiles, HolderReadsSharesAndConverts)
{
    const QString path = write_png(dir, "holder.png", qRgba(200, 100, 50, 255), 2, 2);
    olv::qimage_holder holder(path);
    ASSERT_FALSE(holder->isNull());
    EXPECT_EQ(holder.width(), 2);

    olv::qimage_holder shared = holder;
    // Copying a holder shares the same QImage object instead of copying it, so the use count rises
    // to 2.
    EXPECT_EQ(shared.get(), holder.get());
    EXPECT_EQ(holder.use_count(), 2);

    olv::qimage_holder rgb = holder.convert_to_format(QImage::Format_RGB888);
    EXPECT_EQ(rgb->format(), QImage::Format_RGB888);
    EXPECT_EQ(rgb->pixel(1, 1), qRgb(200, 100, 50));
    // Conversion yields a separate image, so the holders sharing the original are not affected.
    EXPECT_NE(rgb.get(), holder.get());

    QVector<QRgb> table;
    for (int i = 0; i < 256; ++i) {
        table.push_back(qRgb(i, i, i));
    }
    // The caller's table becomes the colour table of the result, so all 256 greys stay in it
    // although the picture has a single colour.
    olv::qimage_holder indexed = holder.convert_to_format(QImage::Format_Indexed8, table, Qt::ThresholdDither);
    EXPECT_EQ(indexed->format(), QImage::Format_Indexed8);
    EXPECT_EQ(indexed->colorCount(), 256);

    olv::qimage_holder missing(dir.filePath(QStringLiteral("none.png")));
    // A failed load gives a holder with a null image, so callers have to test isNull and not just
    // the holder.
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->isNull());
}

// ---------------------------------------------------------------------------
// The out-of-memory report

TEST(OutOfMemoryReport, TextsHandlerAndCounter)
{
    EXPECT_EQ(olv::out_of_memory_title(), QStringLiteral("Out Of Memory while creating an image."));
    EXPECT_EQ(olv::out_of_memory_text(640, 480),
        QStringLiteral("There seems to be not enough usable memory.\nYou can work with smaller images or use a 64-bit "
                       "version of this program to avoid this problem. 640 480"));

    // Earlier tests may have raised the counter, so the check at the end is relative to this
    // value.
    const int before = olv::out_of_memory_report_count();
    {
        report_recorder reports;
        olv::report_out_of_memory(7, 9);
        ASSERT_EQ(reports.sizes.size(), 1u);
        EXPECT_EQ(reports.sizes[0], std::make_pair(7, 9));
    }
    // The count goes up even when a custom handler takes the report, and it is read here after the
    // recorder has gone.
    EXPECT_EQ(olv::out_of_memory_report_count(), before + 1);
}

// The test main installs a handler that writes to standard error, so a
// report on the GUI thread never waits for a modal box.
TEST(OutOfMemoryReport, TestBinariesReportWithoutABox)
{
    // Capturing has to start before the report and end with GetCapturedStderr, which also restores
    // the stream.
    testing::internal::CaptureStderr();
    olv::report_out_of_memory(3, 4);
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_NE(written.find("Out Of Memory while creating an image.\n"), std::string::npos);
    EXPECT_NE(written.find("avoid this problem. 3 4\n"), std::string::npos);
}

TEST(OutOfMemoryReport, TheDefaultBoxWritesToStandardErrorOffTheGuiThread)
{
    testing::internal::CaptureStderr();
    // A thread other than the GUI thread must not open a widget, so the text has to go to standard
    // error instead.
    std::thread worker([] { olv::show_out_of_memory_box(12, 34); });
    // Joining before the capture is read makes sure the whole message has been written.
    worker.join();
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_NE(written.find("Out Of Memory while creating an image.\n"), std::string::npos);
    EXPECT_NE(written.find("There seems to be not enough usable memory.\n"), std::string::npos);
    EXPECT_NE(written.find("avoid this problem. 12 34\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The unified image

template <typename Impl>
void tag(olv::image_unified<Impl>& image)
{
    // Sets one tag and two of the three flags. Leaving is_tiff false lets expect_tagged notice a
    // copy that mixes up the flags.
    image.exif_tags[QStringLiteral("Orientation")] = QStringLiteral("Rotate 90 CW");
    image.is_jpeg = true;
    image.is_raw = true;
}

// Checks metadata as all or nothing: either exactly what tag sets, or no tags and no flags at all.
template <typename Impl>
void expect_tagged(const olv::image_unified<Impl>& image, bool tagged)
{
    EXPECT_EQ(image.exif_tags.size(), tagged ? 1u : 0u);
    EXPECT_EQ(image.is_jpeg, tagged);
    EXPECT_FALSE(image.is_tiff);
    EXPECT_EQ(image.is_raw, tagged);
}

TEST(ImageUnified, SizeConstructorsPerKind)
{
    olv::image_unified<olv::image_simple<1>> one(5, 3, true);
    ASSERT_EQ(one.size, 15u);
    for (std::size_t i = 0; i < one.size; ++i) {
        EXPECT_EQ(one.data[i], 0);
    }
    expect_tagged(one, false);

    olv::image_unified<olv::image_simple<3>> three(2, 2, true);
    for (std::size_t i = 0; i < three.size * 3; ++i) {
        EXPECT_EQ(three.data[i], 0);
    }

    olv::image_unified<olv::image_simple<4>> four(3, 3, true);
    for (std::size_t i = 0; i < four.size; ++i) {
        // An initialised 4-channel image is opaque black, so alpha is 255 while the colours are 0.
        // Clearing the whole block to zero would make it transparent.
        EXPECT_EQ(four.data[i * 4 + 0], 0);
        EXPECT_EQ(four.data[i * 4 + 1], 0);
        EXPECT_EQ(four.data[i * 4 + 2], 0);
        EXPECT_EQ(four.data[i * 4 + 3], 255);
    }
    // Without initialisation the pixel values are unspecified, so just the size and the presence
    // of a block are checked.
    olv::image_unified<olv::image_simple<4>> unset(3, 3, false);
    EXPECT_EQ(unset.size, 9u);
    EXPECT_NE(unset.data, nullptr);

    olv::image_unified<olv::image_crossbreed> opaque(4, 2, true);
    ASSERT_FALSE(opaque.isNull());
    EXPECT_EQ(opaque.format(), QImage::Format_ARGB32);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) {
            // The same opaque black as in the 4-channel case, here as one word.
            EXPECT_EQ(word_at(opaque, x, y), 0xFF000000u);
        }
    }
    expect_tagged(opaque, false);
    olv::image_unified<olv::image_crossbreed> blank(4, 2, false);
    EXPECT_EQ(blank.format(), QImage::Format_ARGB32);
    EXPECT_EQ(blank.width(), 4);
}

TEST(ImageUnified, CrossbreedSizeConstructorReportsOnce)
{
    report_recorder reports;
    // Both settings are tried, so that neither the filling path nor the other one adds a second
    // report.
    for (bool initialised : {true, false}) {
        olv::image_unified<olv::image_crossbreed> empty(0, 5, initialised);
        EXPECT_TRUE(empty.isNull());
    }
    EXPECT_TRUE(reports.sizes.empty());
    for (bool initialised : {true, false}) {
        // Cleared on each pass, so that the expected count stays 1 for both settings.
        reports.sizes.clear();
        olv::image_unified<olv::image_crossbreed> huge(huge_width, huge_height, initialised);
        EXPECT_TRUE(huge.isNull());
        ASSERT_EQ(reports.sizes.size(), 1u) << initialised;
        EXPECT_EQ(reports.sizes[0], std::make_pair(huge_width, huge_height));
    }
}

TEST(ImageUnified, CrossbreedFromAQImageIsADeepCopyInTheSourceFormat)
{
    QImage source(3, 2, QImage::Format_RGB888);
    source.fill(QColor(10, 20, 30));
    olv::image_unified<olv::image_crossbreed> copy(source);
    // The source format is kept, so an image made this way may have 3 bytes per pixel. Code that
    // steps by 4 bytes has to check the format first.
    EXPECT_EQ(copy.format(), QImage::Format_RGB888);
    EXPECT_NE(copy.constBits(), source.constBits());
    // Repainting the source after the copy must not show through.
    source.fill(QColor(0, 0, 0));
    EXPECT_EQ(copy.pixel(2, 1), qRgb(10, 20, 30));
    expect_tagged(copy, false);

    olv::image_crossbreed crossbreed(2, 2, 0xFF445566u);
    olv::image_unified<olv::image_crossbreed> from_crossbreed(crossbreed);
    EXPECT_NE(from_crossbreed.constBits(), crossbreed.constBits());
    EXPECT_EQ(word_at(from_crossbreed, 1, 1), 0xFF445566u);

    // Braces are needed here: with round brackets this line would declare a function instead of an
    // object.
    olv::image_unified<olv::image_crossbreed> from_null{QImage()};
    EXPECT_TRUE(from_null.isNull());
}

// Pixels of any kind as bytes, for comparing copies.
std::vector<unsigned char> pixels_of(const olv::image_unified<olv::image_crossbreed>& image)
{
    std::vector<unsigned char> bytes;
    for (int y = 0; y < image.height(); ++y) {
        // Copies width * 4 bytes per row, so the image must have a 32-bit format. A null image has
        // height 0 and gives an empty vector.
        bytes.insert(bytes.end(), image.constScanLine(y), image.constScanLine(y) + image.width() * 4);
    }
    return bytes;
}

template <int N>
std::vector<unsigned char> pixels_of(const olv::image_unified<olv::image_simple<N>>& image)
{
    return bytes_of(image);
}

void scribble(olv::image_unified<olv::image_crossbreed>& image)
{
    // bits detaches the QImage if its pixels are shared, so the write reaches this image alone.
    // Flipping all bits guarantees a changed byte.
    image.bits()[0] ^= 0xFF;
}

template <int N>
void scribble(olv::image_unified<olv::image_simple<N>>& image)
{
    // Needs at least one pixel, because an empty image has no byte to flip.
    image.data[0] ^= 0xFF;
}

// Runs copy and move in both forms, construction and assignment, on one kind. The last argument
// tells whether a moved-from image still has its pixels: true for the crossbreed, false for the
// image_simple kinds.
template <typename Impl>
void check_unified_copies(const olv::image_unified<Impl>& prototype, bool move_keeps_source)
{
    using image = olv::image_unified<Impl>;
    const std::vector<unsigned char> pixels = pixels_of(prototype);
    // An empty prototype would make the comparisons meaningless and leave scribble without a byte
    // to change.
    ASSERT_FALSE(pixels.empty());

    // Copy construction: deep, map and flags copied.
    image source(prototype);
    tag(source);
    image copy(source);
    expect_tagged(copy, true);
    EXPECT_EQ(pixels_of(copy), pixels);
    scribble(copy);
    EXPECT_EQ(pixels_of(source), pixels);

    // Copy assignment, also onto a tagged target; self-assignment.
    image assigned(prototype);
    assigned = source;
    expect_tagged(assigned, true);
    EXPECT_EQ(pixels_of(assigned), pixels);
    scribble(assigned);
    EXPECT_EQ(pixels_of(source), pixels);
    image& self = assigned;
    // The target was scribbled on, so its present bytes are saved and used as the reference for
    // self-assignment.
    const std::vector<unsigned char> assigned_pixels = pixels_of(assigned);
    assigned = self;
    EXPECT_EQ(pixels_of(assigned), assigned_pixels);
    expect_tagged(assigned, true);

    // Assigning an untagged empty image clears the map and the flags.
    assigned = image();
    // Old metadata must not survive on an image whose pixels have been replaced.
    expect_tagged(assigned, false);
    EXPECT_TRUE(pixels_of(assigned).empty());

    // Move construction: the map moves, the flags are copied.
    image moved_from(source);
    image moved(std::move(moved_from));
    expect_tagged(moved, true);
    EXPECT_EQ(pixels_of(moved), pixels);
    EXPECT_TRUE(moved_from.exif_tags.empty());
    EXPECT_EQ(pixels_of(moved_from).empty(), !move_keeps_source);
    if (move_keeps_source) {
        EXPECT_EQ(pixels_of(moved_from), pixels);
        // The source still has pixels after the move, so changing the new image must not alter
        // them.
        scribble(moved);
        EXPECT_EQ(pixels_of(moved_from), pixels);
    }

    // Move assignment onto an image that holds pixels of its own.
    image move_target(prototype);
    // Changes the target first. It then matches the expected pixels only if the assignment really
    // replaced them.
    scribble(move_target);
    image move_source(source);
    move_target = std::move(move_source);
    expect_tagged(move_target, true);
    EXPECT_EQ(pixels_of(move_target), pixels);
    EXPECT_TRUE(move_source.exif_tags.empty());
    EXPECT_EQ(pixels_of(move_source).empty(), !move_keeps_source);
}

template <int N>
olv::image_unified<olv::image_simple<N>> patterned_simple(int w, int h)
{
    // No initial fill is needed, because the pattern overwrites every channel byte.
    olv::image_unified<olv::image_simple<N>> image(w, h, false);
    fill_pattern(image, 11);
    return image;
}

TEST(ImageUnified, CopyAndMoveTablePerKind)
{
    {
        SCOPED_TRACE("image_simple<1>");
        check_unified_copies(patterned_simple<1>(5, 3), false);
    }
    {
        SCOPED_TRACE("image_simple<3>");
        check_unified_copies(patterned_simple<3>(4, 2), false);
    }
    {
        SCOPED_TRACE("image_simple<4>");
        check_unified_copies(patterned_simple<4>(3, 3), false);
    }
    {
        SCOPED_TRACE("image_crossbreed");
        olv::image_unified<olv::image_crossbreed> image(4, 3, true);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 4; ++x) {
                // Red grows with x and green with y, so all 12 pixels differ and a swapped row or
                // column would show. Alpha 200 checks that translucency survives.
                image.setPixel(x, y, qRgba(x * 40, y * 60, 7, 200));
            }
        }
        check_unified_copies(image, true);
    }
}

TEST(ImageUnified, CroppedEdgeCases)
{
    olv::image_unified<olv::image_simple<1>> row(4, 1, false);
    for (int i = 0; i < 4; ++i) {
        row.data[i] = static_cast<unsigned char>(i + 1);
    }
    tag(row);

    struct crop_case
    {
        // The requested rectangle, which may lie partly or wholly outside the source, followed by
        // the size the result must have.
        int x, y, w, h;
        int expected_w, expected_h;
        std::vector<unsigned char> expected;
    };
    // Output pixels outside the source take the fill value 9. With x = -2 and width 4, the columns
    // read source positions -2, -1, 0 and 1, giving 9, 9, 1, 2. Width and height 0 give the whole
    // 4 x 1 row, and height -5 becomes 1. The INT_MAX row checks that adding the column to x does
    // not overflow.
    const crop_case cases[] = {
        {-2, 0, 4, 1, 4, 1, {9, 9, 1, 2}},
        {0, 0, 0, 0, 4, 1, {1, 2, 3, 4}},
        {2, 0, 4, 1, 4, 1, {3, 4, 9, 9}},
        {0, -1, 4, 2, 4, 2, {9, 9, 9, 9, 1, 2, 3, 4}},
        {1, 0, 2, -5, 2, 1, {2, 3}},
        {-10, 0, 3, 1, 3, 1, {9, 9, 9}},
        {4, 0, 2, 1, 2, 1, {9, 9}},
        {-1, 0, 6, 2, 6, 2, {9, 1, 2, 3, 4, 9, 9, 9, 9, 9, 9, 9}},
        {INT_MAX, INT_MIN, 2, 1, 2, 1, {9, 9}},
    };
    for (const crop_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
        // The fill value 9 does not occur among the source pixels 1 to 4, so filled and copied
        // positions cannot be confused.
        const auto result = row.cropped(c.x, c.y, c.w, c.h, 9);
        EXPECT_EQ(result.width, c.expected_w);
        EXPECT_EQ(result.height, c.expected_h);
        EXPECT_EQ(bytes_of(result), c.expected);
        // The source is tagged, yet the cropped result must carry no metadata.
        expect_tagged(result, false);
    }
    const olv::image_unified<olv::image_simple<1>> empty;
    // The size falls back to that of the source, which is zero as well, so the result stays empty.
    const auto cropped_empty = empty.cropped(0, 0, 0, 0, 9);
    EXPECT_EQ(cropped_empty.size, 0u);
    // An empty source with an explicit size still yields an image, made of the fill value
    // throughout.
    EXPECT_EQ(bytes_of(empty.cropped(0, 0, 2, 2, 9)), std::vector<unsigned char>(4, 9));
}

TEST(ImageUnified, ToCrossbreedCopiesPixelsButNoMetadata)
{
    auto four = patterned_simple<4>(5, 3);
    tag(four);
    const auto converted = four.to_crossbreed();
    ASSERT_FALSE(converted.isNull());
    EXPECT_EQ(converted.format(), QImage::Format_ARGB32);
    EXPECT_EQ(converted.width(), 5);
    EXPECT_EQ(converted.height(), 3);
    // The bytes can be compared directly because 4-channel pixels are stored in the same order as
    // ARGB32 words.
    EXPECT_EQ(pixels_of(converted), bytes_of(four));
    expect_tagged(converted, false);

    const olv::image_unified<olv::image_simple<4>> empty_four;
    // An empty source converts to a null image, not to one with invented pixels.
    EXPECT_TRUE(empty_four.to_crossbreed().isNull());

    olv::image_unified<olv::image_crossbreed> crossbreed(3, 2, true);
    // The low alpha of 0x12 would reveal a conversion that forces pixels to be opaque or
    // multiplies colours by alpha.
    crossbreed.setPixel(1, 1, 0x12345678u);
    tag(crossbreed);
    const auto again = crossbreed.to_crossbreed();
    EXPECT_EQ(pixels_of(again), pixels_of(crossbreed));
    // Different addresses show that the pixels were copied at once rather than shared until the
    // first write.
    EXPECT_NE(again.constBits(), crossbreed.constBits());
    expect_tagged(again, false);

    // The plain crossbreed converts too, as a deep copy.
    olv::image_crossbreed plain(2, 2, 0xFF0000FFu);
    const auto plain_copy = plain.to_crossbreed();
    EXPECT_NE(plain_copy.constBits(), plain.constBits());
    EXPECT_EQ(word_at(plain_copy, 1, 1), 0xFF0000FFu);
}

} // namespace
