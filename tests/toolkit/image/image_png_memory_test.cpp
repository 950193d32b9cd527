// In-memory PNG forms of the image kinds: round trips per kind, what other
// PNG readers see, the empty blocks, and refused blocks that leave the image
// as it was.

#include "olv/image/image_freeimage.h"
#include "olv/image/image_simple.h"

#include "fpng/fpng.h"

#include "support/png_codec_reference.h"
#include "support/png_decoder_support.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <QImage>

#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;
namespace ref = png_reference;
namespace sup = png_decoder_support;

using simple1 = olv::image_unified<olv::image_simple<1, unsigned char>>;
using simple3 = olv::image_unified<olv::image_simple<3, unsigned char>>;
using simple4 = olv::image_unified<olv::image_simple<4, unsigned char>>;
using freeimage = olv::image_unified<olv::image_freeimage>;
using crossbreed = olv::image_unified<olv::image_crossbreed>;

// Hashes the index with wrapping 32-bit arithmetic and keeps the low byte. It holds no state, so
// the same index gives the same byte on every run and in every image kind; index 0 gives 0.
uint8_t noise(uint32_t i)
{
    uint32_t v = i * 0x9E3779B1u;
    v ^= v >> 15;
    v *= 0x2C1B3C6Du;
    v ^= v >> 12;
    return uint8_t(v);
}

// Smooth content with a little noise, so that the Huffman form is used.
uint8_t content(int x, int y, int k)
{
    // The narrowing cast wraps modulo 256: at x 36, y 22, k 3 the sum is 40 + 108 + 44 + 150 = 342
    // plus noise of 0 to 3, stored as 86 to 89. The step of 50 per channel keeps neighbouring
    // channels apart, so exchanged channels show up in a comparison.
    return uint8_t(40 + 3 * x + 2 * y + 50 * k + (noise(uint32_t(y * 1000 + x * 4 + k)) & 3));
}

// Fills an image whose rows follow each other without padding, which is why one running index
// reaches every byte. The other makers write the same content values, so images of equal size can
// be compared across kinds.
template <int N>
olv::image_unified<olv::image_simple<N, unsigned char>> make_simple(int w, int h)
{
    olv::image_unified<olv::image_simple<N, unsigned char>> image(w, h, false);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int k = 0; k < N; ++k) {
                // The cast to size_t comes before the multiplication, so the index is not computed
                // in int. In a 37-pixel-wide image of 4 channels, x 2, y 1, k 3 lands at (37 + 2)
                // * 4 + 3 = 159.
                image.data[(size_t(y) * w + x) * N + k] = content(x, y, k);
            }
        }
    }
    return image;
}

// Writes through data_row, one row at a time, because FreeImage may pad its rows. The loop stores
// 4 bytes a pixel and so relies on the constructor giving a 32-bit bitmap.
freeimage make_freeimage(int w, int h)
{
    freeimage image(w, h, false);
    for (int y = 0; y < h; ++y) {
        unsigned char* row = image.data_row(y);
        for (int x = 0; x < w; ++x) {
            for (int k = 0; k < 4; ++k) {
                row[x * 4 + k] = content(x, y, k);
            }
        }
    }
    return image;
}

// The QImage counterpart of make_freeimage: it also goes row by row and needs the 4 bytes a pixel
// that the constructor is expected to give.
crossbreed make_crossbreed(int w, int h)
{
    crossbreed image(w, h, false);
    for (int y = 0; y < h; ++y) {
        unsigned char* row = image.scanLine(y);
        for (int x = 0; x < w; ++x) {
            for (int k = 0; k < 4; ++k) {
                row[x * 4 + k] = content(x, y, k);
            }
        }
    }
    return image;
}

bytes block_bytes(const olv::memory_plain<char>& block)
{
    return bytes(reinterpret_cast<const uint8_t*>(block.data), reinterpret_cast<const uint8_t*>(block.data) + block.size);
}

// The inverse of block_bytes. An empty vector may return a null data pointer, which memcpy must
// not be given even for zero bytes, so the copy is skipped and the block stays at size 0.
olv::memory_plain<char> make_block(const bytes& b)
{
    olv::memory_plain<char> block(b.size());
    if (!b.empty()) {
        std::memcpy(block.data, b.data(), b.size());
    }
    return block;
}

// The size member counts pixels, not bytes, hence the factor N: 37 x 23 pixels of 4 channels give
// 851 * 4 = 3404 bytes.
template <int N>
bytes pixels_of(const olv::image_simple<N, unsigned char>& image)
{
    return bytes(image.data, image.data + image.size * N);
}

// Gathers the pixel bytes row by row and leaves out the padding at each row's end, so the result
// compares directly with a packed simple image or with decoder output. The row length follows the
// current depth, so it also works after set_bytes_per_pixel.
bytes pixels_of(const olv::image_freeimage& image)
{
    bytes out;
    const size_t row = size_t(image.width()) * size_t(image.bytes_per_pixel());
    for (int y = 0; y < image.height(); ++y) {
        out.insert(out.end(), image.data_row(y), image.data_row(y) + row);
    }
    return out;
}

// The same packing for the QImage kind. QImage gives its depth in bits, hence the division by 8,
// and constScanLine reads a row without detaching shared pixel data.
bytes pixels_of(const olv::image_crossbreed& image)
{
    const QImage& q = image;
    bytes out;
    const size_t row = size_t(q.width()) * size_t(q.depth() / 8);
    for (int y = 0; y < q.height(); ++y) {
        out.insert(out.end(), q.constScanLine(y), q.constScanLine(y) + row);
    }
    return out;
}

// Decodes a block with the fast decoder to the given channel count.
bytes fast_decode(const olv::memory_plain<char>& block, uint32_t channels, uint32_t* w = nullptr, uint32_t* h = nullptr)
{
    bytes out;
    uint32_t width = 0, height = 0, c = 0;
    // Zero is the decoder's success code. The check does not stop the test: after a failure the
    // caller still gets whatever is in out, and its own comparison then fails too. The channel
    // count found in the file lands in c and is not passed on.
    EXPECT_EQ(fpng::fpng_decode_memory(block.data, uint32_t(block.size), out, width, height, c, channels), 0);
    if (w) {
        *w = width;
    }
    if (h) {
        *h = height;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Round trips

TEST(ImagePngMemory, FourByteSimpleImageRoundTripsAndOtherReadersSeeRedAndBlueExchanged)
{
    // libpng is looked up while the test runs. If it cannot be loaded the test fails with this
    // message instead of being skipped.
    ASSERT_TRUE(ref::libpng_api::get().loaded()) << "libpng16.so.16 is needed";
    const simple4 source = make_simple<4>(37, 23);
    const olv::memory_plain<char> block = source.save_to_memory_fpng();
    ASSERT_FALSE(block.empty());
    ASSERT_GT(block.size, 58u);

    // libpng reads the bytes blue, green, red, alpha as red, green, blue,
    // alpha: the image's blue is the PNG's red.
    const ref::decoded_image d = ref::libpng_decode(block_bytes(block), 4);
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.pixels.size(), source.size * 4);
    for (size_t i = 0; i < source.size; ++i) {
        const olv::pixel<4>& px = reinterpret_cast<const olv::pixel<4>*>(source.data)[i];
        ASSERT_EQ(d.pixels[i * 4 + 0], px[0]) << i; // PNG red = image blue
        ASSERT_EQ(d.pixels[i * 4 + 2], px[2]) << i; // PNG blue = image red
    }
    // Compares every byte, so it also covers green and alpha, which the loop above leaves out.
    EXPECT_TRUE(d.pixels == pixels_of(source));

    // The target starts with another size and with two flags set. A load has to replace the size
    // and pixels but leave the flags alone, which the checks below confirm, including is_tiff
    // staying false.
    simple4 target = make_simple<4>(3, 2);
    target.is_jpeg = true;
    target.is_raw = true;
    ASSERT_TRUE(target.load_from_memory_fpng(block));
    EXPECT_EQ(target.width, 37);
    EXPECT_EQ(target.height, 23);
    EXPECT_EQ(target.size, size_t(37 * 23));
    EXPECT_TRUE(pixels_of(target) == pixels_of(source));
    EXPECT_TRUE(target.is_jpeg);
    EXPECT_FALSE(target.is_tiff);
    EXPECT_TRUE(target.is_raw);
}

TEST(ImagePngMemory, ThreeByteSimpleImageRoundTripsWithTrueColours)
{
    ASSERT_TRUE(ref::libpng_api::get().loaded()) << "libpng16.so.16 is needed";
    const simple3 source = make_simple<3>(50, 31);
    const olv::memory_plain<char> block = source.save_to_memory_fpng();
    ASSERT_FALSE(block.empty());
    const ref::decoded_image d = ref::libpng_decode(block_bytes(block), 3);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_TRUE(d.pixels == pixels_of(source)); // red, green, blue as stored

    // Starts from a default-constructed image, so the load has to set up the pixel storage itself.
    simple3 target;
    ASSERT_TRUE(target.load_from_memory_fpng(block));
    EXPECT_EQ(target.width, 50);
    EXPECT_EQ(target.height, 31);
    EXPECT_TRUE(pixels_of(target) == pixels_of(source));
}

TEST(ImagePngMemory, FourByteKindsShareTheirBytes)
{
    // The FreeImage and QImage kinds keep blue, green, red, alpha too: a
    // block of any of them loads byte for byte into any other.
    const simple4 s = make_simple<4>(19, 11);
    const freeimage f = make_freeimage(19, 11);
    const crossbreed c = make_crossbreed(19, 11);
    // These two checks let one expected buffer stand for all three sources. If the makers
    // disagreed, a mismatch further down would say nothing about saving or loading.
    ASSERT_TRUE(pixels_of(s) == pixels_of(f));
    ASSERT_TRUE(pixels_of(s) == pixels_of(c));
    const bytes expected = pixels_of(s);

    std::vector<olv::memory_plain<char>> blocks;
    blocks.push_back(s.save_to_memory_fpng());
    blocks.push_back(f.save_to_memory_fpng());
    blocks.push_back(c.save_to_memory_fpng());
    for (size_t i = 0; i < blocks.size(); ++i) {
        // The number follows the push order above: 0 is the simple kind, 1 FreeImage, 2 QImage.
        SCOPED_TRACE("saved by kind " + std::to_string(i));
        const olv::memory_plain<char>* block = &blocks[i];
        ASSERT_FALSE(block->empty());
        // Decodes without any image class, so a fault in saving can be told apart from one in
        // loading: if this fails, the block itself is wrong.
        EXPECT_TRUE(fast_decode(*block, 4) == expected);

        simple4 to_simple;
        ASSERT_TRUE(to_simple.load_from_memory_fpng(*block));
        EXPECT_TRUE(pixels_of(to_simple) == expected);

        // Both this target and the QImage one below start at another size, so their loads must
        // resize as well as copy.
        freeimage to_freeimage(2, 2, true);
        ASSERT_TRUE(to_freeimage.load_from_memory_fpng(*block));
        EXPECT_EQ(to_freeimage.width(), 19);
        EXPECT_EQ(to_freeimage.height(), 11);
        EXPECT_EQ(to_freeimage.bytes_per_pixel(), 4);
        EXPECT_TRUE(pixels_of(to_freeimage) == expected);

        crossbreed to_crossbreed(5, 5, true);
        ASSERT_TRUE(to_crossbreed.load_from_memory_fpng(*block));
        EXPECT_EQ(to_crossbreed.QImage::width(), 19);
        EXPECT_EQ(to_crossbreed.QImage::height(), 11);
        EXPECT_EQ(to_crossbreed.format(), QImage::Format_ARGB32);
        EXPECT_TRUE(pixels_of(to_crossbreed) == expected);
    }
}

TEST(ImagePngMemory, OneChannelImageLoadsTheMeanOfTheColours)
{
    const simple3 rgb = make_simple<3>(21, 9);
    const simple4 bgra = make_simple<4>(21, 9);
    std::vector<olv::memory_plain<char>> blocks;
    blocks.push_back(rgb.save_to_memory_fpng());
    blocks.push_back(bgra.save_to_memory_fpng());
    for (const olv::memory_plain<char>& b : blocks) {
        const olv::memory_plain<char>* block = &b;
        // Asking for 3 channels drops the alpha of the 4-byte block, so it cannot enter the mean.
        // Red and blue may be exchanged between the two blocks, but a sum does not depend on their
        // order.
        const bytes decoded = fast_decode(*block, 3);
        simple1 grey = make_simple<1>(4, 4);
        ASSERT_TRUE(grey.load_from_memory_fpng(*block));
        ASSERT_EQ(grey.width, 21);
        ASSERT_EQ(grey.height, 9);
        ASSERT_EQ(grey.size, size_t(21 * 9));
        for (size_t i = 0; i < grey.size; ++i) {
            // The sum is taken in unsigned, since three bytes can reach 765, and the division
            // rounds down: 40, 91 and 141 add up to 272 and give 90, not 91.
            const unsigned mean = (unsigned(decoded[i * 3]) + decoded[i * 3 + 1] + decoded[i * 3 + 2]) / 3;
            ASSERT_EQ(grey.data[i], mean) << i;
        }
    }
}

TEST(ImagePngMemory, FreeImageLoadLeavesNoProfile)
{
    freeimage image = make_freeimage(8, 6);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    image.set_icc_profile(static_cast<void*>(srgb));
    cmsCloseProfile(srgb);
    // These assertions make sure a profile and its transform are present before the load. Without
    // them the null checks afterwards could pass on an image that never had any.
    ASSERT_NE(image.icc_profile, nullptr);
    ASSERT_NE(image.icc_profile_transform, nullptr);
    ASSERT_NE(image.get_icc_profile(), nullptr);
    ASSERT_GT(image.get_icc_profile()->size, 0);

    const simple4 other = make_simple<4>(13, 7);
    const olv::memory_plain<char> block = other.save_to_memory_fpng();
    ASSERT_TRUE(image.load_from_memory_fpng(block));
    EXPECT_EQ(image.width(), 13);
    EXPECT_EQ(image.height(), 7);
    EXPECT_EQ(image.icc_profile, nullptr);
    EXPECT_EQ(image.icc_profile_transform, nullptr);
    EXPECT_EQ(image.icc_profile_transform_reverse, nullptr);
    // FreeImage can hand out a profile structure even when the bitmap has no profile, so a null
    // pointer, null data and a size of 0 all count as none.
    const FIICCPROFILE* embedded = image.get_icc_profile();
    EXPECT_TRUE(embedded == nullptr || embedded->data == nullptr || embedded->size == 0);
    EXPECT_TRUE(pixels_of(image) == pixels_of(other));
}

TEST(ImagePngMemory, PaddedRowsArePackedBeforeEncoding)
{
    // 24-bit FreeImage rows are padded to a multiple of 4 bytes.
    freeimage image = make_freeimage(5, 4);
    image.set_bytes_per_pixel(3);
    ASSERT_EQ(image.bytes_per_pixel(), 3);
    // Five pixels of 3 bytes take 15 bytes, rounded up to 16. A width whose rows came out at a
    // multiple of 4 would have no padding and would test nothing here.
    ASSERT_EQ(image.bytes_per_line(), 16);
    const bytes packed = pixels_of(image);
    ASSERT_EQ(packed.size(), size_t(5 * 4 * 3));

    const olv::memory_plain<char> block = image.save_to_memory_fpng();
    ASSERT_FALSE(block.empty());
    uint32_t w = 0, h = 0;
    // If the padding byte were encoded as pixel data, every row after the first would be shifted,
    // and this comparison would fail.
    EXPECT_TRUE(fast_decode(block, 3, &w, &h) == packed);
    EXPECT_EQ(w, 5u);
    EXPECT_EQ(h, 4u);

    // Read back, the image is 32-bit with opaque alpha.
    freeimage back;
    ASSERT_TRUE(back.load_from_memory_fpng(block));
    ASSERT_EQ(back.bytes_per_pixel(), 4);
    const bytes four = pixels_of(back);
    // 20 is the pixel count, 5 x 4. The steps differ, 4 bytes in the loaded image and 3 in the
    // packed source, which has no alpha to compare with.
    for (size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(four[i * 4 + 0], packed[i * 3 + 0]);
        EXPECT_EQ(four[i * 4 + 1], packed[i * 3 + 1]);
        EXPECT_EQ(four[i * 4 + 2], packed[i * 3 + 2]);
        EXPECT_EQ(four[i * 4 + 3], 255);
    }

    // A QImage kind of a 3-byte format pads its rows likewise.
    QImage rgb888(7, 3, QImage::Format_RGB888);
    for (int y = 0; y < 3; ++y) {
        // Here x counts bytes, not pixels: 7 pixels of 3 bytes make 21. QImage aligns its rows to
        // 4 bytes, so each takes 24, and the assertion below confirms that there is padding.
        for (int x = 0; x < 21; ++x) {
            rgb888.scanLine(y)[x] = content(x, y, 0);
        }
    }
    ASSERT_NE(rgb888.bytesPerLine(), 21);
    const crossbreed c(rgb888);
    const olv::memory_plain<char> cblock = c.save_to_memory_fpng();
    ASSERT_FALSE(cblock.empty());
    EXPECT_TRUE(fast_decode(cblock, 3) == pixels_of(c));
}

// ---------------------------------------------------------------------------
// Empty blocks and refusals

TEST(ImagePngMemory, NothingToEncodeGivesAnEmptyBlock)
{
    EXPECT_TRUE(simple1().save_to_memory_fpng().empty());
    EXPECT_TRUE(simple3().save_to_memory_fpng().empty());
    EXPECT_TRUE(simple4().save_to_memory_fpng().empty());
    EXPECT_TRUE(freeimage().save_to_memory_fpng().empty());
    EXPECT_TRUE(crossbreed().save_to_memory_fpng().empty());
    // Only one side is zero here and in the next line, unlike the default-constructed images
    // above, so both width and height have to be considered.
    EXPECT_TRUE(simple3(0, 5, true).save_to_memory_fpng().empty());
    EXPECT_TRUE(simple4(5, 0, true).save_to_memory_fpng().empty());

    // One channel: the encoder takes 3 or 4.
    const olv::memory_plain<char> grey = make_simple<1>(9, 9).save_to_memory_fpng();
    EXPECT_TRUE(grey.empty());
    EXPECT_EQ(grey.size, 0u);

    // FreeImage bitmaps of 1 and 8 bytes per pixel.
    freeimage eight_bit = make_freeimage(6, 4);
    eight_bit.set_bytes_per_pixel(1);
    // Confirms that the depth really changed. Otherwise the empty block expected next could not be
    // put down to the 1-byte format.
    ASSERT_EQ(eight_bit.bytes_per_pixel(), 1);
    EXPECT_TRUE(eight_bit.save_to_memory_fpng().empty());
    freeimage sixteen_bit = make_freeimage(6, 4);
    sixteen_bit.set_bytes_per_pixel(8);
    ASSERT_EQ(sixteen_bit.bytes_per_pixel(), 8);
    EXPECT_TRUE(sixteen_bit.save_to_memory_fpng().empty());
}

// One input that load_from_memory_fpng must refuse; the name appears in the trace of a failed
// check.
struct refused_block
{
    std::string name;
    bytes data;
};

// Builds the refused inputs, most of them from one good 12 x 10 block. The images they are loaded
// into are 4 x 3, so a load that took over the size before failing would be noticed.
std::vector<refused_block> refused_blocks()
{
    const simple4 source = make_simple<4>(12, 10);
    const bytes good = block_bytes(source.save_to_memory_fpng());
    std::vector<refused_block> t;
    t.push_back({"empty", {}});
    {
        bytes libpng_file;
        // This is a valid PNG holding the same pixels. It is refused because the fast decoder
        // reads only files written by its own encoder.
        EXPECT_TRUE(sup::libpng_encode(pixels_of(source), 12, 10, 4, libpng_file));
        t.push_back({"written by libpng", libpng_file});
    }
    // Keeps the first half, so the signature and header are still in place and the damage shows
    // only further on.
    t.push_back({"cut short", bytes(good.begin(), good.begin() + long(good.size() / 2))});
    {
        bytes b = good;
        // XOR with a non-zero value changes the byte whatever it was, so the block is certain to
        // differ from the good one. The two offsets need a block of at least 62 bytes.
        b[60] ^= 0x55; // inside the stream
        b[61] ^= 0x0F;
        t.push_back({"damaged stream", b});
    }
    t.push_back({"not a PNG", bytes(200, 0x42)});
    return t;
}

// Offers every refused block to the same image in turn and compares with one snapshot taken at the
// start, so a change made by any of them is caught. The image must have gone through mark first,
// because the flag and the single tag are checked here and are not part of the snapshot.
template <typename Image, typename Snapshot>
void expect_refusals_leave(Image& image, const Snapshot& snapshot)
{
    const auto before = snapshot(image);
    for (const refused_block& r : refused_blocks()) {
        SCOPED_TRACE(r.name);
        const olv::memory_plain<char> block = make_block(r.data);
        EXPECT_FALSE(image.load_from_memory_fpng(block));
        EXPECT_TRUE(snapshot(image) == before);
        EXPECT_TRUE(image.is_tiff);
        EXPECT_EQ(image.exif_tags.size(), 1u);
    }
}

template <typename Image>
void mark(Image& image)
{
    // Sets values a fresh image would not have, so a load that reset them would be noticed. The
    // one tag matches the count of 1 checked in expect_refusals_leave.
    image.is_tiff = true;
    image.exif_tags = {{QString("Make"), QString("Test")}};
}

TEST(ImagePngMemory, RefusedBlocksLeaveEveryKindAsItWas)
{
    {
        simple1 image = make_simple<1>(4, 3);
        mark(image);
        expect_refusals_leave(image, [](const simple1& i) { return std::make_tuple(i.width, i.height, pixels_of(i)); });
    }
    {
        simple3 image = make_simple<3>(4, 3);
        mark(image);
        expect_refusals_leave(image, [](const simple3& i) { return std::make_tuple(i.width, i.height, pixels_of(i)); });
    }
    {
        simple4 image = make_simple<4>(4, 3);
        mark(image);
        expect_refusals_leave(image, [](const simple4& i) { return std::make_tuple(i.width, i.height, pixels_of(i)); });
    }
    {
        freeimage image = make_freeimage(4, 3);
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        image.set_icc_profile(static_cast<void*>(srgb));
        cmsCloseProfile(srgb);
        mark(image);
        // A successful load drops the profile, but a refused one must keep it, so the snapshot
        // also records whether the profile and its transform exist. It compares their presence,
        // not the pointers themselves.
        expect_refusals_leave(image, [](const freeimage& i) {
            return std::make_tuple(i.width(), i.height(), pixels_of(i), i.icc_profile != nullptr,
                i.icc_profile_transform != nullptr);
        });
    }
    {
        crossbreed image = make_crossbreed(4, 3);
        mark(image);
        expect_refusals_leave(image, [](const crossbreed& i) {
            return std::make_tuple(i.QImage::width(), i.QImage::height(), pixels_of(i));
        });
    }
}

TEST(ImagePngMemory, BlocksOf4GiBAreRefusedUnread)
{
    // The decoder's sizes are 32-bit: a block that claims 2^32 bytes is
    // refused before a byte of it is read.
    simple4 image = make_simple<4>(3, 3);
    const bytes before = pixels_of(image);
    // Only 16 bytes really exist behind the claimed size, so a decoder that trusted the claim
    // would read outside the allocation.
    char* small = static_cast<char*>(std::malloc(16));
    ASSERT_NE(small, nullptr);
    std::memset(small, 0, 16);
    // Cut to 32 bits, 2^32 becomes 0, so the size has to be checked before it is narrowed. The
    // block adopts the pointer, and the test does not free it itself.
    const olv::memory_plain<char> claim = olv::memory_plain<char>::adopt(small, size_t(1) << 32);
    EXPECT_FALSE(image.load_from_memory_fpng(claim));
    EXPECT_TRUE(pixels_of(image) == before);
}

} // namespace
