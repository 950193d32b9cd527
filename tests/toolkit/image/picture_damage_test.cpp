// One rule for damaged pictures: a picture is damaged only when some of its
// pixels were not read from the file. JPEGs that libjpeg warns about but
// decodes whole (a JFIF 2.01 header, Se = 0 in a baseline scan header, a
// stray byte between header segments, padding before the end marker, no end
// marker) load with the very pixels of the sound file and no damage; cut
// ones and ones with corrupt scan data are damaged, their reason first. A
// run-length BMP whose codes stop before the picture's end is damaged too,
// the rows its codes did not reach black.

#include "olv/image/bmp_rows.h"
#include "olv/image/image_freeimage.h"

#include "freeimage_fixtures.h"
#include "../../support/picture_variants.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

namespace {

using namespace olv_test;
using fixtures::argb_at;

// A 96 x 64 picture with detail in every block (so that every part of the
// scan data matters).
QImage detailed_picture()
{
    QImage image(96, 64, QImage::Format_RGB32);
    std::uint32_t seed = 12345;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            image.setPixel(x, y, qRgb((x * 5 + int(seed >> 28)) & 255, (y * 4) & 255, (x * y + int(seed >> 26)) & 255));
        }
    }
    return image;
}

struct jpeg_case
{
    const char* name;
    bool progressive;
    std::function<QByteArray(const QByteArray&)> edit;
    // Empty for a picture read whole (it has the sound file's pixels), else
    // what the reason the picture is damaged says.
    QString damage;
};

TEST(PictureDamage, OnlyJpegsWithPixelsNotReadAreDamaged)
{
    const auto no_end_marker = [](const QByteArray& jpeg) { return jpeg.left(jpeg.size() - 2); };
    const QString ended = QStringLiteral("Premature end of JPEG file");
    const jpeg_case cases[] = {
        {"sound", false, [](const QByteArray& jpeg) { return jpeg; }, {}},
        {"JFIF 2.01", false, [](const QByteArray& jpeg) { return jpeg_with_jfif_version(jpeg, 2, 1); }, {}},
        {"Se = 0 in the baseline scan header", false, jpeg_with_se_zero, {}},
        {"a stray byte between two quantisation tables", false,
            [](const QByteArray& jpeg) { return jpeg_with_stray_byte(jpeg, 0xDB, 1, '\x5A'); }, {}},
        {"a stray byte before the scan header", false,
            [](const QByteArray& jpeg) { return jpeg_with_stray_byte(jpeg, 0xDA, 0, '\0'); }, {}},
        {"padding before the end marker", false,
            [](const QByteArray& jpeg) { return jpeg_with_padding_before_end(jpeg, QByteArray(16, '\0')); }, {}},
        {"no end marker", false, no_end_marker, {}},
        {"progressive, padding before the end marker", true,
            [](const QByteArray& jpeg) { return jpeg_with_padding_before_end(jpeg, QByteArray(9, '\0')); }, {}},
        {"progressive, no end marker", true, no_end_marker, {}},
        {"cut 20 bytes into the scan data", false,
            [](const QByteArray& jpeg) { return jpeg.left(jpeg_scan_data_at(jpeg) + 20); }, ended},
        {"cut at a third", false, [](const QByteArray& jpeg) { return jpeg.left(jpeg.size() / 3); }, ended},
        {"cut at two thirds", false, [](const QByteArray& jpeg) { return jpeg.left(jpeg.size() * 2 / 3); }, ended},
        {"cut 40 bytes before the end", false, [](const QByteArray& jpeg) { return jpeg.left(jpeg.size() - 40); },
            ended},
        {"JFIF 2.01 and cut at half", false,
            [](const QByteArray& jpeg) {
                const QByteArray changed = jpeg_with_jfif_version(jpeg, 2, 1);
                return changed.left(changed.size() / 2);
            },
            ended},
        {"progressive, cut between two scans", true,
            [](const QByteArray& jpeg) { return jpeg.left(jpeg.lastIndexOf(QByteArray("\xFF\xDA", 2))); }, ended},
        {"progressive, cut inside a scan", true,
            [](const QByteArray& jpeg) { return jpeg.left(jpeg_segment_at(jpeg, 0xDA, 2) + 60); }, ended},
        {"a marker inside the scan data", false, jpeg_with_marker_in_scan,
            QStringLiteral("Corrupt JPEG data: premature end of data segment")},
    };
    const QByteArray sequential = jpeg_file(detailed_picture());
    const QByteArray progressive = jpeg_file(detailed_picture(), 90, true);
    ASSERT_GT(jpeg_segment_at(progressive, 0xDA, 3), 0) << "the progressive file has several scans";
    olv::image_freeimage sound[2];
    ASSERT_TRUE(sound[0].loadFromData(sequential));
    ASSERT_TRUE(sound[1].loadFromData(progressive));
    for (const jpeg_case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = c.edit(c.progressive ? progressive : sequential);
        ASSERT_FALSE(bytes.isEmpty()) << "the edit found what it changes";
        const olv::image_freeimage& original = sound[c.progressive ? 1 : 0];
        olv::image_freeimage image;
        ASSERT_TRUE(image.loadFromData(bytes)) << image.load_error().toStdString();
        ASSERT_EQ(image.width(), original.width());
        ASSERT_EQ(image.height(), original.height());
        if (c.damage.isEmpty()) {
            EXPECT_TRUE(image.damage().isEmpty()) << image.damage().toStdString();
            EXPECT_EQ(image.reader_messages().isEmpty(), QLatin1String(c.name) == QLatin1String("sound"))
                << "the warning is kept for the log: " << image.reader_messages().toStdString();
            int different = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    different += argb_at(image, x, y) != argb_at(original, x, y) ? 1 : 0;
                }
            }
            EXPECT_EQ(different, 0) << "pixels differ from the sound file's";
        } else {
            EXPECT_TRUE(image.damage().startsWith(c.damage)) << image.damage().toStdString();
            EXPECT_FALSE(image.damage().contains(QLatin1Char('\n')));
            EXPECT_EQ(image.reader_messages().section(QLatin1Char('\n'), 0, 0), image.damage())
                << "the reason comes first among the messages";
        }
    }
}

// A run-length BMP of 16 x 8 pixels, 8 or 4 bits a pixel, whose rows are
// coded by rows(y) (bottom row first), then the end code (0 1).
QByteArray rle_bmp(int bits, const std::function<QByteArray(int y)>& rows)
{
    QByteArray codes;
    for (int y = 0; y < 8; ++y) {
        codes += rows(y);
    }
    return rle_bmp_file(bits, 16, 8, codes + QByteArray("\x00\x01", 2));
}

// Row y in two runs of 8 pixels and the end of the row.
QByteArray two_runs(int y, int bits)
{
    const char left = char(bits == 8 ? 10 + 20 * y : 0x11 * (1 + y));
    const char right = char(bits == 8 ? 15 + 20 * y : 0x11 * (8 + y));
    return QByteArray(1, '\x08') + left + QByteArray(1, '\x08') + right + QByteArray("\x00\x00", 2);
}

// Row y as a literal run of 16 pixels and the end of the row.
QByteArray literal_row(int y, int bits)
{
    QByteArray row("\x00\x10", 2);
    for (int x = 0; x < 16; x += bits == 8 ? 1 : 2) {
        row += char(bits == 8 ? x * 16 + y : 0x10 * (x % 16) + y);
    }
    return row + QByteArray("\x00\x00", 2);
}

TEST(PictureDamage, RunLengthBmpsWhoseCodesStopShortAreDamaged)
{
    for (int bits : {8, 4}) {
        const QByteArray runs = rle_bmp(bits, [bits](int y) { return two_runs(y, bits); });
        const QByteArray literals = rle_bmp(bits, [bits](int y) { return literal_row(y, bits); });
        const int codes_at = runs.size() - 8 * 6 - 2;
        const int literal_row_bytes = 2 + 16 * bits / 8 + 2;
        // The rows: the last one without its end-of-row code, then a jump
        // past the top.
        const QByteArray jump = rle_bmp(bits, [bits](int y) {
            return y < 3 ? two_runs(y, bits) : y == 3 ? QByteArray("\x00\x02\x00\x09", 4) : QByteArray();
        });
        const struct
        {
            const char* name;
            QByteArray bytes;
            int rows_held; // 8: whole
            // Whether a file of 8-bit pixels opens.
            bool opens;
        } cases[] = {
            {"runs, whole", runs, 8, true},
            {"runs, no end code", runs.left(runs.size() - 2), 8, true},
            {"runs, cut after 5 rows", runs.left(codes_at + 5 * 6), 5, true},
            {"runs, cut inside the 4th row", runs.left(codes_at + 3 * 6 + 3), 3, true},
            {"runs, cut after the first row", runs.left(codes_at + 6), 1, true},
            {"literal rows, whole", literals, 8, true},
            {"literal rows, cut after 6 rows", literals.left(codes_at + 6 * literal_row_bytes), 6, true},
            {"literal rows, cut inside the 7th row's run", literals.left(codes_at + 6 * literal_row_bytes + 5), 6,
                false},
            {"a jump past the top row", jump, 8, true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + c.name);
            const auto* data = reinterpret_cast<const unsigned char*>(c.bytes.constData());
            const olv::bmp_rle_rows walked = olv::bmp_rle_walk(data, std::size_t(c.bytes.size()));
            EXPECT_EQ(walked.rows, 8u);
            EXPECT_EQ(walked.held, std::uint64_t(c.rows_held));
            olv::image_freeimage image;
            const bool loaded = image.loadFromData(c.bytes);
            if (bits == 4 && c.rows_held == 8) {
                // FreeImage's reader takes a whole 4-bit file, which photos
                // refuse for its depth.
                EXPECT_FALSE(loaded);
                EXPECT_EQ(image.refused_bits(), 4);
                continue;
            }
            // Qt's reader, which takes the files FreeImage's refuses, gives
            // up on a cut literal run of 8-bit pixels.
            ASSERT_EQ(loaded, c.opens || bits == 4) << image.load_error().toStdString();
            if (!loaded) {
                continue;
            }
            ASSERT_EQ(image.width(), 16);
            ASSERT_EQ(image.height(), 8);
            if (c.rows_held == 8) {
                EXPECT_TRUE(image.damage().isEmpty()) << image.damage().toStdString();
            } else {
                EXPECT_EQ(image.damage(), QStringLiteral("the file ends after %1 of the picture's 8 rows").arg(c.rows_held));
            }
            // The rows the codes reached show: the bottom ones.
            const QByteArray& whole = QByteArray(c.name).startsWith("literal") ? literals : runs;
            if (QByteArray(c.name).startsWith("a jump") || bits == 4) {
                continue;
            }
            olv::image_freeimage sound;
            ASSERT_TRUE(sound.loadFromData(whole));
            for (int row = 0; row < c.rows_held; ++row) {
                const int y = 7 - row;
                for (int x = 0; x < 16; ++x) {
                    ASSERT_EQ(argb_at(image, x, y), argb_at(sound, x, y)) << "row " << y << ", pixel " << x;
                }
            }
            // The others are black, not whatever the memory held.
            for (int y = 0; y < 8 - c.rows_held; ++y) {
                for (int x = 0; x < 16; ++x) {
                    ASSERT_EQ(argb_at(image, x, y), 0xFF000000u) << "row " << y << ", pixel " << x;
                }
            }
        }
    }
}

// Whatever the bytes, the walk ends and counts no more rows than there are.
TEST(PictureDamage, TheRunLengthWalkIsBoundedOnAnyBytes)
{
    QByteArray bytes = rle_bmp(8, [](int y) { return two_runs(y, 8); });
    for (int cut = 0; cut <= bytes.size(); ++cut) {
        const olv::bmp_rle_rows walked =
            olv::bmp_rle_walk(reinterpret_cast<const unsigned char*>(bytes.constData()), std::size_t(cut));
        EXPECT_LE(walked.held, walked.rows);
    }
    // Neither another compression nor a negative height is a run-length BMP.
    QByteArray other = bytes;
    qToLittleEndian<quint32>(0, other.data() + 30);
    EXPECT_EQ(olv::bmp_rle_walk(reinterpret_cast<const unsigned char*>(other.constData()), std::size_t(other.size())).rows, 0u);
    QByteArray top_down = bytes;
    qToLittleEndian<qint32>(-8, top_down.data() + 22);
    EXPECT_EQ(
        olv::bmp_rle_walk(reinterpret_cast<const unsigned char*>(top_down.constData()), std::size_t(top_down.size())).rows, 0u);
}

} // namespace
