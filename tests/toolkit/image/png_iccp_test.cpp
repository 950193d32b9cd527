// The iCCP chunk of PNG files: writing a profile into an encoded PNG and
// reading it back, with damaged and foreign input.
#include "freeimage_fixtures.h"

#include "olv/image/png_iccp.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace {

// The alpha of 200 and the position-dependent red and green let a test check one pixel exactly. At
// the default 5 x 4 size the largest values are 4 * 40 = 160 and 3 * 50 = 150. qRgba keeps only
// the low 8 bits, so colours repeat once x passes 6 or y passes 5.
QByteArray encoded_png(int width = 5, int height = 4)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(x, y, qRgba(x * 40, y * 50, 90, 200));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Chunk types in file order.
std::vector<std::string> chunk_types(const QByteArray& png)
{
    std::vector<std::string> types;
    // Skips the 8-byte PNG signature.
    int offset = 8;
    // A chunk takes at least 12 bytes: 4 of length, 4 of type and 4 of CRC. An empty one such as
    // IEND is exactly that long, so the last chunk is still listed.
    while (offset + 12 <= png.size()) {
        const auto* at = reinterpret_cast<const unsigned char*>(png.constData()) + offset;
        // PNG lengths are big-endian. The casts come before the shifts because a byte of 128 or
        // more, promoted to int, would not fit after << 24.
        const std::uint32_t length = (std::uint32_t(at[0]) << 24) | (std::uint32_t(at[1]) << 16) |
                                     (std::uint32_t(at[2]) << 8) | std::uint32_t(at[3]);
        types.emplace_back(reinterpret_cast<const char*>(at + 4), 4);
        // The length counts the data alone. IHDR has 13 data bytes, so the offset goes from 8 to 8
        // + 13 + 12 = 33.
        offset += static_cast<int>(length) + 12;
    }
    return types;
}

// Gives the first position of the type, or -1 when no chunk has it.
int index_of(const std::vector<std::string>& types, const std::string& type)
{
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (types[i] == type) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

TEST(PngIccp, WrittenProfilesReadBackAndDecode)
{
    const std::vector<unsigned char> srgb = fixtures::srgb_profile();
    const QByteArray plain = encoded_png();
    EXPECT_TRUE(olv::png_read_iccp(plain).empty());

    const QByteArray with = olv::png_with_iccp(plain, srgb);
    ASSERT_FALSE(with.isEmpty());
    EXPECT_EQ(olv::png_read_iccp(with), srgb);
    const std::vector<std::string> types = chunk_types(with);
    EXPECT_EQ(types.front(), "IHDR");
    // PNG wants iCCP before PLTE and IDAT; directly after IHDR satisfies both.
    EXPECT_EQ(index_of(types, "iCCP"), 1);
    EXPECT_EQ(types.back(), "IEND");

    // Another decoder accepts the file and sees the profile.
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(with, "PNG"));
    // Pixel (3, 2) was written as 3 * 40 = 120 and 2 * 50 = 100, so adding the chunk left the
    // image data as it was.
    EXPECT_EQ(decoded.pixel(3, 2), qRgba(120, 100, 90, 200));
    EXPECT_TRUE(decoded.colorSpace().isValid());
    EXPECT_EQ(decoded.colorSpace(), QColorSpace(QColorSpace::SRgb));

    // A second profile replaces the first; sRGB chunks go as well.
    const std::vector<unsigned char> linear = fixtures::linear_rgb_profile();
    // The input already holds a profile, so a writer that only inserted would leave two iCCP
    // chunks.
    const QByteArray replaced = olv::png_with_iccp(with, linear, "Another one");
    EXPECT_EQ(olv::png_read_iccp(replaced), linear);
    const std::vector<std::string> replaced_types = chunk_types(replaced);
    EXPECT_EQ(std::count(replaced_types.begin(), replaced_types.end(), "iCCP"), 1);
    EXPECT_EQ(index_of(replaced_types, "sRGB"), -1);
}

TEST(PngIccp, RefusesWhatItCannotWrite)
{
    const std::vector<unsigned char> srgb = fixtures::srgb_profile();
    const QByteArray plain = encoded_png();
    EXPECT_TRUE(olv::png_with_iccp(plain, {}).isEmpty());
    EXPECT_TRUE(olv::png_with_iccp(QByteArray("GIF89a not a png"), srgb).isEmpty());
    EXPECT_TRUE(olv::png_with_iccp(plain, srgb, QByteArray()).isEmpty());
    // PNG limits a profile name to 1 to 79 bytes; 80 is the first length too long, and the empty
    // name above is the other end.
    EXPECT_TRUE(olv::png_with_iccp(plain, srgb, QByteArray(80, 'n')).isEmpty());
    EXPECT_TRUE(olv::png_with_iccp(plain.left(plain.size() - 5), srgb).isEmpty()); // no IEND
}

TEST(PngIccp, DamagedChunksGiveNoProfile)
{
    const std::vector<unsigned char> srgb = fixtures::srgb_profile();
    const QByteArray good = olv::png_with_iccp(encoded_png(), srgb);
    // The undamaged file must read back first, or the empty results below would prove nothing.
    ASSERT_EQ(olv::png_read_iccp(good), srgb);
    // The iCCP chunk starts right after IHDR at offset 33.
    const int chunk = 33;
    ASSERT_EQ(good.mid(chunk + 4, 4), QByteArray("iCCP"));

    QByteArray bad_crc = good;
    // The chunk's data starts at chunk + 8, so this flips one bit of data byte 22 while the stored
    // CRC stays as it was.
    bad_crc[chunk + 30] = static_cast<char>(bad_crc[chunk + 30] ^ 1);
    EXPECT_TRUE(olv::png_read_iccp(bad_crc).empty());

    EXPECT_TRUE(olv::png_read_iccp(good.left(chunk + 40)).empty()); // truncated chunk
    EXPECT_TRUE(olv::png_read_iccp(QByteArray()).empty());
    EXPECT_TRUE(olv::png_read_iccp(QByteArray("\x89PNG\r\n\x1a\n", 8)).empty());
    EXPECT_TRUE(olv::png_read_iccp(nullptr, 100).empty());

    // A chunk that is well formed but holds no ICC profile.
    const std::vector<unsigned char> garbage(300, 0x5A);
    // The writer takes bytes that are no profile, so the empty result below comes from the
    // reader's own check.
    const QByteArray with_garbage = olv::png_with_iccp(encoded_png(), garbage);
    ASSERT_FALSE(with_garbage.isEmpty());
    EXPECT_TRUE(olv::png_read_iccp(with_garbage).empty());

    // A profile chunk after the first IDAT is not taken.
    const QByteArray plain = encoded_png();
    const int iend = plain.size() - 12;
    // The two files differ in size by the whole iCCP chunk, 12 bytes of framing included, as long
    // as writing a profile changes nothing else. That chunk is spliced in before the 12-byte IEND.
    const QByteArray moved = plain.left(iend) + good.mid(chunk, good.size() - plain.size()) + plain.mid(iend);
    ASSERT_EQ(chunk_types(moved)[chunk_types(moved).size() - 2], "iCCP");
    EXPECT_TRUE(olv::png_read_iccp(moved).empty());
}

TEST(PngIccp, FileFormRewritesInPlace)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::vector<unsigned char> srgb = fixtures::srgb_profile();
    const QString png = dir.filePath("picture.png");
    ASSERT_TRUE(fixtures::write_file(png, encoded_png()));
    EXPECT_TRUE(olv::png_set_iccp_file(png, srgb));
    EXPECT_EQ(olv::png_read_iccp(fixtures::read_file(png)), srgb);

    const QString other = dir.filePath("other.png");
    ASSERT_TRUE(fixtures::write_file(other, QByteArray("not a png at all")));
    EXPECT_FALSE(olv::png_set_iccp_file(other, srgb));
    // A refused file must keep its old contents.
    EXPECT_EQ(fixtures::read_file(other), QByteArray("not a png at all"));
    EXPECT_FALSE(olv::png_set_iccp_file(dir.filePath("missing.png"), srgb));
}

} // namespace
