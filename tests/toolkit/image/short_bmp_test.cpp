// Uncompressed BMP files whose rows the file does not hold in full: one that
// holds at least a quarter of them loads as a damaged file (its reader
// messages name the rows it misses, the rows it holds are shown and the
// others are black), one that holds fewer is refused from its header, before
// its picture is allocated. 24- and 32-bit rows, bottom-up and top-down,
// BI_BITFIELDS masks, and the newest header kind that only the Qt fallback
// reads are checked alike.

#include "olv/image/bmp_rows.h"
#include "olv/image/image_decode.h"
#include "olv/image/image_freeimage.h"

#include <QByteArray>
#include <QString>
#include <QtEndian>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace {

// The blue sample of the picture's row y (top first), held by every pixel of
// it; green is 30 + x, red 200.
int row_blue(int y)
{
    return 10 + y;
}

void put_u16(QByteArray& bytes, int at, int value)
{
    qToLittleEndian<quint16>(quint16(value), bytes.data() + at);
}

void put_u32(QByteArray& bytes, int at, qint64 value)
{
    qToLittleEndian<quint32>(quint32(value), bytes.data() + at);
}

struct bmp_kind
{
    int bits = 24;         // 24 or 32
    bool top_down = false; // a negative height
    bool bitfields = false; // BI_BITFIELDS with its three masks (32 bits)
    int info_size = 40;    // 40, or 124 (the header FreeImage leaves to Qt)
};

// A whole BMP file of width x height of the kind.
QByteArray bmp_file(int width, int height, const bmp_kind& kind)
{
    const int masks = kind.bitfields && kind.info_size == 40 ? 12 : 0;
    const int offset = 14 + kind.info_size + masks;
    const int pitch = (width * kind.bits + 31) / 32 * 4;
    QByteArray bytes(offset + pitch * height, '\0');
    bytes[0] = 'B';
    bytes[1] = 'M';
    put_u32(bytes, 2, bytes.size());
    put_u32(bytes, 10, offset);
    put_u32(bytes, 14, kind.info_size);
    put_u32(bytes, 18, width);
    put_u32(bytes, 22, kind.top_down ? -qint64(height) : qint64(height));
    put_u16(bytes, 26, 1);
    put_u16(bytes, 28, kind.bits);
    put_u32(bytes, 30, kind.bitfields ? 3 : 0);
    put_u32(bytes, 34, pitch * height);
    if (kind.bitfields) {
        // Red, green and blue masks: after the 40-byte header, inside the
        // larger ones.
        put_u32(bytes, 54, 0x00FF0000);
        put_u32(bytes, 58, 0x0000FF00);
        put_u32(bytes, 62, 0x000000FF);
    }
    for (int row = 0; row < height; ++row) {
        const int y = kind.top_down ? row : height - 1 - row;
        char* at = bytes.data() + offset + row * pitch;
        for (int x = 0; x < width; ++x, at += kind.bits / 8) {
            at[0] = char(row_blue(y));
            at[1] = char(30 + x);
            at[2] = char(200);
            if (kind.bits == 32) {
                at[3] = char(0xFF);
            }
        }
    }
    return bytes;
}

// The rows of the picture (top first) that the first size bytes of the file
// hold.
bool row_held(int y, int height, int rows_held, bool top_down)
{
    return top_down ? y < rows_held : y >= height - rows_held;
}

TEST(short_bmp, rows_are_checked_against_the_file_size)
{
    olv::image_freeimage::init();
    constexpr int width = 13; // 24-bit rows of 39 bytes, padded to 40
    constexpr int height = 20;
    const struct
    {
        const char* name;
        bmp_kind kind;
    } kinds[] = {
        {"24-bit bottom-up", {24, false, false, 40}},
        {"24-bit top-down", {24, true, false, 40}},
        {"32-bit bottom-up", {32, false, false, 40}},
        {"32-bit top-down with bit fields", {32, true, true, 40}},
        {"32-bit bottom-up with bit fields", {32, false, true, 40}},
        {"24-bit bottom-up, newest header", {24, false, false, 124}},
        {"32-bit bottom-up with bit fields, newest header", {32, false, true, 124}},
    };
    const struct
    {
        const char* name;
        // The rows the cut file holds whole; how many bytes of the next row
        // it keeps.
        int rows_held;
        int bytes_of_next_row;
        // The last row's padding may be left out.
        bool without_last_padding;
        bool loads;
    } cuts[] = {
        {"whole", height, 0, false, true},
        {"whole but the last row's padding", height, 0, true, true},
        {"one row short", height - 1, 0, false, true},
        {"half, cut inside a row", height / 2, 17, false, true},
        {"a quarter of the rows", height / 4, 0, false, true},
        {"fewer than a quarter of the rows", height / 4 - 1, 5, false, false},
        {"the header alone", 0, 0, false, false},
    };
    for (const auto& kind : kinds) {
        const QByteArray whole = bmp_file(width, height, kind.kind);
        const int pitch = (width * kind.kind.bits + 31) / 32 * 4;
        const int offset = whole.size() - pitch * height;
        for (const auto& cut : cuts) {
            SCOPED_TRACE(std::string(kind.name) + ", " + cut.name);
            const int padding = pitch - width * kind.kind.bits / 8;
            const int size = cut.without_last_padding ? whole.size() - padding
                                                      : offset + cut.rows_held * pitch + cut.bytes_of_next_row;
            if (cut.without_last_padding && padding == 0) {
                continue;
            }
            const QByteArray bytes = whole.left(size);
            olv::image_freeimage image;
            const bool loaded = image.loadFromData(bytes);
            ASSERT_EQ(loaded, cut.loads) << image.load_error().toStdString();
            if (!cut.loads) {
                EXPECT_EQ(image.load_failure(), olv::image_freeimage::failure_kind::refused);
                EXPECT_TRUE(image.load_error().contains(QStringLiteral("declares a picture of 13 x 20")))
                    << image.load_error().toStdString();
                continue;
            }
            ASSERT_EQ(image.width(), width);
            ASSERT_EQ(image.height(), height);
            const bool whole_rows = cut.rows_held == height;
            if (whole_rows) {
                EXPECT_TRUE(image.reader_messages().isEmpty()) << image.reader_messages().toStdString();
                EXPECT_TRUE(image.damage().isEmpty()) << image.damage().toStdString();
            } else {
                EXPECT_EQ(image.reader_messages().section(QLatin1Char('\n'), 0, 0),
                    QStringLiteral("the file ends after %1 of the picture's 20 rows").arg(cut.rows_held));
                EXPECT_EQ(image.damage(), image.reader_messages().section(QLatin1Char('\n'), 0, 0));
            }
            for (int y = 0; y < height; ++y) {
                const olv::pixel_argb pixel = image.get(width - 1, y);
                const int blue = pixel.blue();
                const int green = pixel.green();
                const int red = pixel.red();
                if (row_held(y, height, cut.rows_held, kind.kind.top_down)) {
                    ASSERT_EQ(blue, row_blue(y)) << "row " << y;
                    ASSERT_EQ(green, 30 + width - 1) << "row " << y;
                    ASSERT_EQ(red, 200) << "row " << y;
                } else {
                    ASSERT_EQ(blue | green | red, 0) << "row " << y << " is not black";
                }
            }
        }
    }
}

// 254 bytes declaring 19800 x 19800 x 24 bits: refused from the header by a
// decoder whose address space could not even hold the picture's rows.
TEST(short_bmp, a_header_bomb_is_refused_before_its_picture_is_allocated)
{
    QByteArray bomb = bmp_file(4, 4, bmp_kind{});
    put_u32(bomb, 18, 19800);
    put_u32(bomb, 22, 19800);
    bomb = bomb.left(254);
    bomb.append(QByteArray(254 - bomb.size(), '\x55'));
    ASSERT_EQ(bomb.size(), 254);
    olv::image_freeimage::init();
    const olv::bmp_row_layout rows =
        olv::bmp_rows(reinterpret_cast<const unsigned char*>(bomb.constData()), std::size_t(bomb.size()));
    EXPECT_EQ(rows.rows, 19800u);
    EXPECT_EQ(rows.needed, std::uint64_t(59400) * 19799 + 59400);
    EXPECT_TRUE(olv::bmp_far_too_short(rows, std::size_t(bomb.size())));

    std::string error;
    const std::string program = olv::find_image_decoder(error);
    ASSERT_FALSE(program.empty()) << error;
    olv::image_decoded out;
    olv::image_decode_failure failure = olv::image_decode_failure::none;
    // Well below the 1.1 GiB of its 24-bit rows and the 1.5 GiB of its
    // 32-bit picture; no pixel limit.
    const std::uint64_t address_space = std::uint64_t(384) << 20;
    EXPECT_FALSE(olv::decode_in_image_decoder(program, bomb.constData(), std::size_t(bomb.size()), -1,
        olv::decoder_time_limits{std::chrono::seconds(120), std::chrono::seconds(480)}, address_space, 0, out, error,
        failure));
    EXPECT_EQ(failure, olv::image_decode_failure::refused) << error;
    EXPECT_EQ(error,
        "the BMP file declares a picture of 19800 x 19800, whose pixels need at least 1176120000 bytes, but "
        "holds 254 bytes");
    // Not refused for its pixel count, and handed to no other reader.
    EXPECT_EQ(out.refused_width, 0u);
    EXPECT_EQ(out.refused_format, -1);

    // The window's loader says the same and keeps no picture.
    olv::image_freeimage image;
    EXPECT_FALSE(image.loadFromData(bomb));
    EXPECT_EQ(image.load_failure(), olv::image_freeimage::failure_kind::refused);
    EXPECT_TRUE(image.load_error().contains(QStringLiteral("declares a picture of 19800 x 19800")))
        << image.load_error().toStdString();
    EXPECT_FALSE(static_cast<bool>(image));
}

} // namespace
