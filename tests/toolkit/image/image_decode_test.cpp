// Decoding photo files in the image decoder program: its pictures against
// FreeImage's reading in this process, its failures (stand-in programs that
// crash, hang or reply wrongly) as one-line errors, its memory limit, the
// calling thread's events while it works, and what the photo loader makes of
// it (16-bit grey, refused depths, BMPs only Qt reads, damaged files).

#include "olv/image/decoder_program.h"
#include "olv/image/image_decode.h"
#include "olv/image/image_freeimage.h"
#include "../../support/test_paths.h"

#include "freeimage_fixtures.h"
#include "support/decoder_fakes.h"
#include "../../support/decoder_time_limits.h"
#include "../../support/file_size_cap.h"
#include "../../support/large_hdr.h"
#include "../../support/sanitizer_build.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QStringList>
#include <QTimer>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace fixtures;
using namespace decoder_fakes;

// Limits no stand-in of these tests comes near.
const olv::decoder_time_limits roomy{std::chrono::seconds(60), std::chrono::seconds(240)};

QByteArray png_of(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QImage noise(int width, int height, QImage::Format format)
{
    QImage image(width, height, format);
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        uchar* row = image.scanLine(y);
        for (int i = 0; i < image.bytesPerLine(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            row[i] = uchar(seed >> 24);
        }
    }
    return image;
}

// FreeImage's reading of the bytes in this process.
FIBITMAP* read_here(const QByteArray& bytes)
{
    FIMEMORY* stream =
        FreeImage_OpenMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.constData())), DWORD(bytes.size()));
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromMemory(stream, 0);
    FIBITMAP* bitmap = FreeImage_LoadFromMemory(format, stream, format == FIF_JPEG ? JPEG_ACCURATE : 0);
    FreeImage_CloseMemory(stream);
    return bitmap;
}

bool decode(const QByteArray& bytes, olv::image_decoded& out, std::string& error, olv::image_decode_failure& failure)
{
    return olv::image_decode(bytes.constData(), std::size_t(bytes.size()), -1, out, error, failure);
}

// A picture record followed by the sections before the pixels, the zero
// padding up to the pixels' alignment and pixels (with what follows them),
// as a decoded reply's payload.
QByteArray picture_payload(
    const olv::image_decoder_picture& picture, const QByteArray& pixels, const QByteArray& before = QByteArray())
{
    const std::uint64_t end = sizeof(olv::decoder_reply_header) + sizeof(picture) + std::uint64_t(before.size());
    return QByteArray(reinterpret_cast<const char*>(&picture), int(sizeof(picture))) + before +
           QByteArray(int(olv::image_decoder_pixel_padding(end)), '\0') + pixels;
}

olv::image_decoder_picture grey_picture(std::uint64_t width)
{
    olv::image_decoder_picture picture{};
    picture.format = FIF_PNG;
    picture.type = FIT_BITMAP;
    picture.bpp = 8;
    picture.line_bytes = width;
    return picture;
}

// ---- the program's pictures

TEST(ImageDecoderProcess, PicturesAreFreeImagesReadingByteForByte)
{
    QImage palette_image(7, 5, QImage::Format_Indexed8);
    palette_image.setColorTable({qRgb(255, 0, 0), qRgb(0, 255, 0), qRgba(0, 0, 255, 128)});
    palette_image.fill(1);
    palette_image.setPixel(3, 2, 2);
    QImage grey16(9, 4, QImage::Format_Grayscale16);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 9; ++x) {
            reinterpret_cast<quint16*>(grey16.scanLine(y))[x] = quint16(5000 + 300 * x + 17 * y);
        }
    }
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        noise(33, 17, QImage::Format_RGB32).save(&buffer, "JPEG", 90);
    }
    const struct
    {
        const char* name;
        QByteArray bytes;
        FREE_IMAGE_FORMAT format;
    } table[] = {
        {"RGBA PNG", png_of(noise(13, 6, QImage::Format_ARGB32)), FIF_PNG},
        {"palette PNG", png_of(palette_image), FIF_PNG},
        {"16-bit grey PNG", png_of(grey16), FIF_PNG},
        {"JPEG", jpeg, FIF_JPEG},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        olv::image_decoded decoded;
        std::string error;
        olv::image_decode_failure failure = olv::image_decode_failure::decoder_failed;
        ASSERT_TRUE(decode(row.bytes, decoded, error, failure)) << error;
        EXPECT_EQ(failure, olv::image_decode_failure::none);
        EXPECT_EQ(decoded.picture.format, std::uint32_t(row.format));
        EXPECT_EQ(decoded.messages, "");
        const bitmap_holder read(read_here(row.bytes));
        ASSERT_NE(read.bitmap, nullptr);
        // 24 bits come widened to 32 (opaque alpha), like FreeImage's own
        // conversion.
        const bool widened = FreeImage_GetImageType(read.bitmap) == FIT_BITMAP && FreeImage_GetBPP(read.bitmap) == 24;
        EXPECT_EQ(widened, row.format == FIF_JPEG);
        const bitmap_holder converted(widened ? FreeImage_ConvertTo32Bits(read.bitmap) : nullptr);
        FIBITMAP* const here = widened ? converted.bitmap : read.bitmap;
        ASSERT_NE(here, nullptr);
        EXPECT_EQ(decoded.picture.type, std::uint32_t(FreeImage_GetImageType(here)));
        EXPECT_EQ(decoded.picture.bpp, FreeImage_GetBPP(here));
        EXPECT_EQ(decoded.picture.red_mask, FreeImage_GetRedMask(here));
        EXPECT_EQ(decoded.picture.green_mask, FreeImage_GetGreenMask(here));
        EXPECT_EQ(decoded.picture.blue_mask, FreeImage_GetBlueMask(here));
        ASSERT_EQ(decoded.width, FreeImage_GetWidth(here));
        ASSERT_EQ(decoded.height, FreeImage_GetHeight(here));
        ASSERT_EQ(decoded.picture.line_bytes, FreeImage_GetLine(here));
        EXPECT_EQ(decoded.picture.palette_entries, FreeImage_GetPalette(here) ? FreeImage_GetColorsUsed(here) : 0);
        EXPECT_EQ(decoded.picture.transparency_entries, FreeImage_GetTransparencyCount(here));
        if (decoded.picture.palette_entries > 0) {
            EXPECT_EQ(std::memcmp(decoded.palette, FreeImage_GetPalette(here), decoded.picture.palette_entries * 4), 0);
        }
        // The pixels start aligned, the top row (FreeImage's last) first.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(decoded.pixels) % olv::image_decoder_pixel_alignment, 0u);
        for (unsigned y = 0; y < decoded.height; ++y) {
            EXPECT_EQ(std::memcmp(decoded.pixels + y * decoded.picture.line_bytes,
                          FreeImage_GetScanLine(here, int(decoded.height - 1 - y)), std::size_t(decoded.picture.line_bytes)),
                0)
                << "row " << y;
        }
    }
}

TEST(ImageDecoderProcess, RefusalsCarryTheReadersMessages)
{
    QByteArray png = png_of(noise(8, 8, QImage::Format_RGB32));
    png[20] = char(png[20] ^ 0x55); // inside IHDR: the CRC no longer matches
    const struct
    {
        const char* name;
        QByteArray bytes;
        int format;
        const char* error;
    } table[] = {
        {"unknown bytes", QByteArray("plain text, no picture at all"), -1, "unknown file format"},
        {"damaged PNG", png, FIF_PNG, nullptr},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        olv::image_decoded decoded;
        std::string error;
        olv::image_decode_failure failure = olv::image_decode_failure::none;
        EXPECT_FALSE(decode(row.bytes, decoded, error, failure));
        EXPECT_EQ(failure, olv::image_decode_failure::refused);
        EXPECT_EQ(decoded.refused_format, row.format);
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find('\n'), std::string::npos);
        if (row.error != nullptr) {
            EXPECT_EQ(error, row.error);
        }
        EXPECT_EQ(decoded.pixels, nullptr);
    }
}

// A PNG whose header declares width x height RGBA pixels, with the stream
// of a 4 x 4 picture after it.
QByteArray png_declaring(std::uint32_t width, std::uint32_t height)
{
    QByteArray png = png_of(QImage(4, 4, QImage::Format_ARGB32));
    const auto put32 = [&png](int at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            png[at + i] = char(value >> (24 - 8 * i));
        }
    };
    put32(16, width);
    put32(20, height);
    // The IHDR CRC over type and data.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (int i = 12; i < 29; ++i) {
        crc ^= std::uint8_t(png[i]);
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    put32(29, ~crc);
    return png;
}

TEST(ImageDecoderProcess, APictureLargerThanTheMemoryLimitIsRefused)
{
    // A PNG header declaring 40000 x 40000 RGBA (6.4 GB) and a cut stream:
    // within the address-space limit FreeImage cannot have the bitmap.
    const QByteArray png = png_declaring(40000, 40000);
    std::string error;
    const std::string program = olv::find_image_decoder(error);
    ASSERT_FALSE(program.empty()) << error;
    olv::image_decoded decoded;
    olv::image_decode_failure failure = olv::image_decode_failure::none;
    EXPECT_FALSE(olv::decode_in_image_decoder(program, png.constData(), std::size_t(png.size()), -1,
        roomy, olv::image_decoder_memory_limit(std::size_t(png.size())), 0, decoded, error,
        failure));
    EXPECT_NE(failure, olv::image_decode_failure::none);
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

// The decoder program of this build with the application's bound for the
// file: a photo's picture decodes whatever this build maps besides (the
// sanitizers' shadow memory counts terabytes), and a picture beyond the
// bound is refused with what is left of it and the bound itself.
TEST(ImageDecoderProcess, TheApplicationsBoundDecodesAPhotoAndNamesWhatIsLeftOfIt)
{
    const QByteArray photo = png_of(noise(64, 48, QImage::Format_RGB32));
    olv::image_decoded decoded;
    std::string error;
    olv::image_decode_failure failure = olv::image_decode_failure::decoder_failed;
    ASSERT_TRUE(decode(photo, decoded, error, failure)) << error;
    EXPECT_EQ(failure, olv::image_decode_failure::none);
    EXPECT_EQ(decoded.width, 64u);
    EXPECT_EQ(decoded.height, 48u);

    // 24000 x 24000 RGBA: 2197 MiB for the reader's picture and as much for
    // the reply. The pixel limit stays off, so that the bound is met.
    const QByteArray beyond = png_declaring(24000, 24000);
    const std::string program = olv::find_image_decoder(error);
    ASSERT_FALSE(program.empty()) << error;
    const std::uint64_t bound = olv::image_decoder_memory_limit(std::size_t(beyond.size()));
    olv::image_decoded refused;
    failure = olv::image_decode_failure::none;
    EXPECT_FALSE(olv::decode_in_image_decoder(program, beyond.constData(), std::size_t(beyond.size()), -1, roomy,
        bound, 0, refused, error, failure));
    EXPECT_EQ(failure, olv::image_decode_failure::decoder_bound) << error;
    const QRegularExpressionMatch told =
        QRegularExpression(QStringLiteral("the picture of 24000 x 24000 needs ([0-9]+) MiB to be decoded, more than "
                                          "the ([0-9]+) MiB left of the image decoder's bound of ([0-9]+) MiB for "
                                          "this file"))
            .match(QString::fromStdString(error));
    ASSERT_TRUE(told.hasMatch()) << error;
    const std::uint64_t need = told.captured(1).toULongLong();
    const std::uint64_t left = told.captured(2).toULongLong();
    EXPECT_EQ(need, 4395u);
    EXPECT_EQ(told.captured(3).toULongLong(), bound >> 20);
    EXPECT_LE(left, bound >> 20);
    EXPECT_LT(left, need);
}

// ---- failures of the program

TEST(ImageDecoderProcess, FailuresOfTheProgramAreOneLineErrors)
{
    fake_programs fakes;
    ASSERT_TRUE(fakes.valid());
    static constexpr char other_magic[8] = {'O', 'L', 'V', 'R', 'A', 'W', '1', '\n'};
    const auto decoded_reply = [](std::uint64_t width, std::uint64_t height, const QByteArray& payload) {
        return reply(olv::decoder_decoded, width, height, std::uint64_t(payload.size()), payload,
            olv::image_decoder_magic);
    };
    const auto replying = [&fakes](const char* name, const QByteArray& bytes) {
        return fakes.replying(QString::fromLatin1(name), bytes);
    };
    const olv::image_decoder_picture two_by_two_picture = grey_picture(2);
    const QByteArray two_by_two = decoded_reply(2, 2, picture_payload(two_by_two_picture, QByteArray(4, 'p')));
    // Announces messages but pads as if it had none.
    olv::image_decoder_picture with_messages = grey_picture(2);
    with_messages.message_bytes = 9;
    olv::image_decoder_picture bad_type = grey_picture(2);
    bad_type.type = 9; // RGB16 with 8 bits
    olv::image_decoder_picture long_lines = grey_picture(2);
    long_lines.line_bytes = 3;
    olv::image_decoder_picture big_palette = grey_picture(2);
    big_palette.palette_entries = 257;
    olv::image_decoder_picture profile_beyond = grey_picture(2);
    profile_beyond.profile_bytes = std::uint64_t(1) << 62;
    olv::image_decoder_picture cmyk_wrong = grey_picture(2);
    cmyk_wrong.cmyk_bytes = 4;
    struct row
    {
        const char* name;
        std::string program;
        std::string error; // the error starts with this
    };
    const std::vector<row> table = {
        {"segv", fakes.program(QStringLiteral("segv"), "kill -SEGV $$"),
            "the image decoder stopped with signal 11 (Segmentation fault)"},
        {"abort", fakes.program(QStringLiteral("abort"), "kill -ABRT $$"),
            "the image decoder stopped with signal 6 (Aborted)"},
        {"exit 7", fakes.program(QStringLiteral("exit7"), "echo half a reply >&4; exit 7"),
            "the image decoder ended with exit status 7"},
        {"missing", fakes.file(QStringLiteral("placeholder"), "").toStdString() + ".missing",
            "the image decoder could not be started ("},
        {"no reply", fakes.program(QStringLiteral("silent"), "exit 0"),
            "the image decoder's reply is malformed (0 bytes, shorter than its header)"},
        {"another magic", replying("magic", reply(olv::decoder_decoded, 2, 2, 24, QByteArray(24, 'r'), other_magic)),
            "the image decoder's reply is malformed (unknown header)"},
        {"cut payload", replying("cut", two_by_two.left(two_by_two.size() - 1)),
            "the image decoder's reply is malformed (it announces 92 bytes after its header and has 91)"},
        {"no picture record", replying("short", decoded_reply(2, 2, QByteArray(12, 's'))),
            "the image decoder's reply is malformed (12 bytes, shorter than its picture record)"},
        {"zero height", replying("zero", decoded_reply(2, 0, picture_payload(grey_picture(2), QByteArray()))),
            "the image decoder's reply is malformed (a picture of 2 x 0)"},
        {"depth of another type", replying("type", decoded_reply(2, 2, picture_payload(bad_type, QByteArray(4, 't')))),
            "the image decoder's reply is malformed (type 9 with 8 bits per pixel)"},
        {"lines too long", replying("lines", decoded_reply(2, 2, picture_payload(long_lines, QByteArray(6, 'l')))),
            "the image decoder's reply is malformed (lines of 3 bytes for 2 pixels of 8 bits)"},
        {"palette too long", replying("palette", decoded_reply(2, 2, picture_payload(big_palette, QByteArray(1032, 'c')))),
            "the image decoder's reply is malformed (a palette of 257"},
        {"profile beyond the reply",
            replying("profile", decoded_reply(2, 2, picture_payload(profile_beyond, QByteArray(4, 'i')))),
            "the image decoder's reply is malformed (its sections do not add up"},
        {"pixels missing", replying("pixels", decoded_reply(2, 2, picture_payload(grey_picture(2), QByteArray(3, 'm')))),
            "the image decoder's reply is malformed (its sections do not add up"},
        {"bytes left over", replying("over", decoded_reply(2, 2, picture_payload(grey_picture(2), QByteArray(5, 'o')))),
            "the image decoder's reply is malformed (its sections do not add up"},
        {"pixels not aligned",
            replying("unaligned", decoded_reply(2, 2, QByteArray(reinterpret_cast<const char*>(&two_by_two_picture),
                                                            int(sizeof(two_by_two_picture))) +
                                                            QByteArray(4, 'u'))),
            "the image decoder's reply is malformed (its sections do not add up"},
        {"padding not zero",
            replying("padding", decoded_reply(2, 2, QByteArray(reinterpret_cast<const char*>(&two_by_two_picture),
                                                          int(sizeof(two_by_two_picture))) +
                                                          QByteArray(8, 'z') + QByteArray(4, 'p'))),
            "the image decoder's reply is malformed (the bytes before its pixels are not zero)"},
        {"padding misplaced by a section",
            replying("shifted", decoded_reply(2, 2, picture_payload(with_messages, QByteArray(4, 'p')))),
            "the image decoder's reply is malformed (its sections do not add up"},
        {"CMYK of another size",
            replying("cmyk", decoded_reply(2, 2, picture_payload(cmyk_wrong, QByteArray(8, 'k')))),
            "the image decoder's reply is malformed (4 bytes of CMYK samples for a picture of 2 x 2)"},
        {"unknown status", replying("status", reply(9, 2, 2, 4, "abcd", olv::image_decoder_magic)),
            "the image decoder's reply is malformed (status 9)"},
        {"long reason",
            replying("reason", reply(olv::decoder_refused, 0, 0, 5000, QByteArray(5000, 'r'), olv::image_decoder_magic)),
            "the image decoder's reply is malformed (a reason of 5000 bytes)"},
    };
    const QByteArray input = png_of(noise(4, 4, QImage::Format_RGB32));
    for (const row& r : table) {
        SCOPED_TRACE(r.name);
        ASSERT_FALSE(r.program.empty());
        olv::image_decoded out;
        std::string error;
        olv::image_decode_failure failure = olv::image_decode_failure::none;
        EXPECT_FALSE(olv::decode_in_image_decoder(r.program, input.constData(), std::size_t(input.size()), -1,
            roomy, 0, 0, out, error, failure));
        EXPECT_EQ(failure, olv::image_decode_failure::decoder_failed);
        EXPECT_EQ(error.rfind(r.error, 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(out.pixels, nullptr);
        EXPECT_EQ(out.owner, nullptr);
    }
    // The well-formed reply of the table is taken.
    olv::image_decoded out;
    std::string error;
    olv::image_decode_failure failure = olv::image_decode_failure::decoder_failed;
    ASSERT_TRUE(olv::decode_in_image_decoder(replying("good", two_by_two), input.constData(), std::size_t(input.size()),
        -1, roomy, 0, 0, out, error, failure))
        << error;
    EXPECT_EQ(std::memcmp(out.pixels, "pppp", 4), 0);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(out.pixels) % olv::image_decoder_pixel_alignment, 0u);
}

// The program gets the format hint and the two limits as its arguments and
// the bytes on descriptor 3.
TEST(ImageDecoderProcess, ProgramGetsItsArgumentsAndTheBytes)
{
    fake_programs fakes;
    ASSERT_TRUE(fakes.valid());
    const QByteArray input = QByteArray("any bytes ") + QByteArray(5000, '\x42');
    const QString expected_input = fakes.file(QStringLiteral("input"), input);
    const QString refused = fakes.file(QStringLiteral("refused.reply"),
        reply(olv::decoder_refused, 0, 0, 17, "first\nsecond\tlast", olv::image_decoder_magic));
    const std::string program = fakes.program(QStringLiteral("checking"),
        "[ $# -eq 3 ] && [ \"$1\" = 13 ] && [ \"$2\" = 123456789 ] && [ \"$3\" = 4567 ] || exit 11\n"
        "cmp -s '" + expected_input.toUtf8() + "' /proc/self/fd/3 || exit 12\n"
        "exec cat '" + refused.toUtf8() + "' >&4");
    olv::image_decoded out;
    std::string error;
    olv::image_decode_failure failure = olv::image_decode_failure::none;
    EXPECT_FALSE(olv::decode_in_image_decoder(program, input.constData(), std::size_t(input.size()), 13,
        roomy, 123456789, 4567, out, error, failure));
    EXPECT_EQ(failure, olv::image_decode_failure::refused);
    EXPECT_EQ(error, "second?last");
    EXPECT_EQ(out.messages, "first\nsecond?last");
}

// The decoder is stopped for the processor time it used, not for the time a
// busy machine took: a program that waits (here it sleeps, using no
// processor time) past its processor limit still gives its picture; one that
// spins is stopped at that limit, long before the wall-clock backstop; one
// that spreads its work over four threads (each spinning for 0.6 s of its
// own processor time, 2.4 s together) is not stopped at a limit of 1 s,
// which counts its busiest thread; one
// that waits on nothing for ever is stopped at the backstop. A time-out is
// told apart from the other failures (another try may succeed). Meanwhile a
// timer of this thread keeps ticking.
TEST(ImageDecoderProcess, ATimeLimitIsProcessorTimeWithAWallClockBackstop)
{
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    fake_programs fakes;
    ASSERT_TRUE(fakes.valid());
    const QByteArray payload = picture_payload(grey_picture(2), QByteArray("pppp"));
    const QString good = fakes.file(QStringLiteral("good.reply"),
        reply(olv::decoder_decoded, 2, 2, std::uint64_t(payload.size()), payload));
    const struct
    {
        const char* name;
        QByteArray body;
        olv::decoder_time_limits limits;
        bool decodes;
        std::string error;
        // The least and most wall-clock time the decode may take.
        milliseconds at_least;
        milliseconds at_most;
    } table[] = {
        {"sleeps past its processor limit", "sleep 2\nexec cat '" + good.toUtf8() + "' >&4",
            {milliseconds(500), seconds(120)}, true, "", milliseconds(1900), seconds(100)},
        {"spins", "while :; do :; done", {milliseconds(1000), seconds(120)}, false,
            "the image decoder used 1 s of processor time without finishing and was stopped", milliseconds(1000),
            seconds(100)},
        {"spreads its work over threads",
            "exec perl -e '\n"
            "use threads;\n"
            "use Time::HiRes qw(clock_gettime CLOCK_THREAD_CPUTIME_ID);\n"
            "my @spinning = map { threads->create(sub {\n"
            "    my $turns = 0;\n"
            "    $turns++ while clock_gettime(CLOCK_THREAD_CPUTIME_ID) < 0.6;\n"
            "}) } 1 .. 4;\n"
            "$_->join for @spinning;\n"
            "open(my $in, \"<:raw\", $ARGV[0]) or exit 9;\n"
            "open(my $out, \">&=:raw\", 4) or exit 10;\n"
            "local $/;\n"
            "print $out scalar <$in>;\n"
            "close $out or exit 11;\n"
            "' '" + good.toUtf8() + "'",
            {milliseconds(1000), seconds(120)}, true, "", milliseconds(600), seconds(100)},
        {"waits for ever", "exec sleep 600", {seconds(60), milliseconds(1500)}, false,
            "the image decoder did not finish within 1500 ms and was stopped", milliseconds(1500), seconds(30)},
    };
    const QByteArray input = png_of(noise(4, 4, QImage::Format_RGB32));
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        const std::string program = fakes.program(QString::fromLatin1(row.name).replace(' ', '_'), row.body);
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        timer.start(20);
        olv::image_decoded out;
        std::string error;
        olv::image_decode_failure failure = olv::image_decode_failure::none;
        const auto started = std::chrono::steady_clock::now();
        const bool decoded = olv::decode_in_image_decoder(
            program, input.constData(), std::size_t(input.size()), -1, row.limits, 0, 0, out, error, failure);
        const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
        EXPECT_EQ(decoded, row.decodes) << error;
        EXPECT_GE(took, row.at_least);
        EXPECT_LE(took, row.at_most);
        EXPECT_GE(ticks, 1);
        if (row.decodes) {
            EXPECT_EQ(failure, olv::image_decode_failure::none);
            ASSERT_NE(out.pixels, nullptr);
            EXPECT_EQ(std::memcmp(out.pixels, "pppp", 4), 0);
        } else {
            EXPECT_EQ(failure, olv::image_decode_failure::timed_out);
            EXPECT_EQ(error, row.error);
            EXPECT_EQ(out.pixels, nullptr);
        }
    }
}

TEST(ImageDecoderProcess, TimeAndMemoryLimitsGrowWithTheFile)
{
    using std::chrono::milliseconds;
    EXPECT_EQ(olv::image_decoder_time_limits(963).processor, milliseconds(16000));
    EXPECT_EQ(olv::image_decoder_time_limits(963).wall, milliseconds(64000));
    EXPECT_EQ(olv::image_decoder_time_limits(std::size_t(60) << 20).processor, milliseconds(75000));
    EXPECT_EQ(olv::image_decoder_time_limits(std::size_t(60) << 20).wall, milliseconds(300000));
    {
        const olv_test::scoped_decoder_time_limits chosen(milliseconds(700), milliseconds(2000));
        EXPECT_EQ(olv::image_decoder_time_limits(std::size_t(60) << 20).processor, milliseconds(700));
        EXPECT_EQ(olv::image_decoder_time_limits(963).wall, milliseconds(2000));
    }
    EXPECT_EQ(olv::image_decoder_time_limits(963).processor, milliseconds(16000));
    EXPECT_EQ(olv::image_decoder_memory_limit(0), std::uint64_t(4) << 30);
    EXPECT_EQ(olv::image_decoder_memory_limit(1000), (std::uint64_t(4) << 30) + 4000);
}

// ---- finding the program

TEST(ImageDecoderProgram, TheBuildTreeRootIsTheNearestFolderWithACMakeCache)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString top = QFileInfo(dir.path()).canonicalFilePath();
    ASSERT_TRUE(QDir(top).mkpath(QStringLiteral("tree/inner/tree2/tests/area")));
    ASSERT_TRUE(QDir(top).mkpath(QStringLiteral("plain/deeper")));
    for (const char* cache : {"tree/CMakeCache.txt", "tree/inner/tree2/CMakeCache.txt"}) {
        QFile file(top + QLatin1Char('/') + QLatin1String(cache));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // A folder named like the cache is no cache.
    ASSERT_TRUE(QDir(top).mkpath(QStringLiteral("plain/deeper/CMakeCache.txt")));
    const std::string base = top.toStdString();
    struct row {
        std::string folder;
        std::string root;
    };
    const row rows[] = {
        {base + "/tree", base + "/tree"},
        {base + "/tree/", base + "/tree"},
        {base + "/tree/inner", base + "/tree"},
        {base + "/tree/inner/tree2/tests/area", base + "/tree/inner/tree2"},
        {base + "/plain/deeper", ""},
        {"tree/inner", ""},
        {"", ""},
    };
    for (const row& r : rows) {
        EXPECT_EQ(olv::build_tree_root(r.folder), r.root) << r.folder;
    }
}

TEST(ImageDecoderProgram, ATestInItsBuildTreeFindsTheTreesProgramWithoutTheVariable)
{
    // Nothing of the tree's own path is compiled in: the program is found
    // from where this test runs.
    const scoped_image_decoder unset("");
    std::string error;
    const std::string program = olv::find_image_decoder(error);
    ASSERT_FALSE(program.empty()) << error;
    const std::string tree = olv::build_tree_root(QCoreApplication::applicationDirPath().toStdString());
    ASSERT_FALSE(tree.empty());
    EXPECT_EQ(program.rfind(tree + "/", 0), 0u) << program;
    EXPECT_EQ(QFileInfo(QString::fromStdString(program)).fileName(), QStringLiteral("olv_image_decoder"));
}

// ---- through the photo loader

class ImageDecoderLoading : public testing::Test
{
protected:
    QString path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

    // The photo loader's error for a file that program, as the image
    // decoder, refuses with kind: no picture, and the error in the log.
    static std::string refused_load_error(
        const std::string& program, const QString& file, olv::image_freeimage::failure_kind kind)
    {
        const scoped_image_decoder limited(program);
        olv::image_freeimage image;
        bool loaded = true;
        const captured streams = capture([&] { loaded = image.load(file); });
        EXPECT_FALSE(loaded);
        EXPECT_EQ(image.bitmap, nullptr);
        EXPECT_EQ(image.load_failure(), kind);
        const std::string error = image.load_error().toStdString();
        EXPECT_NE(streams.err.find(error), std::string::npos) << streams.err;
        return error;
    }

    // The bytes decoded by program with the loader's memory bound for them,
    // from this thread (by the program kept running between decodes) or,
    // elsewhere, from a thread of its own (by one started for the decode).
    static bool decode_by(const std::string& program, const QByteArray& bytes, bool elsewhere,
        olv::image_decoded& out, std::string& error, olv::image_decode_failure& failure)
    {
        bool decoded = false;
        on_this_thread_or_elsewhere(elsewhere, [&] {
            decoded = olv::decode_in_image_decoder(program, bytes.constData(), std::size_t(bytes.size()), -1, roomy,
                olv::image_decoder_memory_limit(std::size_t(bytes.size())), 0, out, error, failure);
        });
        return decoded;
    }

    // Runs work on this thread, or elsewhere on a thread of its own.
    static void on_this_thread_or_elsewhere(bool elsewhere, const std::function<void()>& work)
    {
        if (elsewhere) {
            std::thread thread(work);
            thread.join();
        } else {
            work();
        }
    }

    // A program of its own path (name) that runs the shell lines first and
    // then execs the image decoder with its arguments, so that no decoder
    // kept running from an earlier decode takes its files. Empty, with a
    // failure, when there is no decoder.
    std::string decoder_behind(const QString& name, const QByteArray& first)
    {
        std::string error;
        const std::string decoder = olv::find_image_decoder(error);
        EXPECT_FALSE(decoder.empty()) << error;
        EXPECT_TRUE(fakes_.valid());
        return decoder.empty() ? decoder
                               : fakes_.program(name, first + "\nexec '" + QByteArray::fromStdString(decoder) + "' \"$@\"");
    }

    QTemporaryDir dir_;
    fake_programs fakes_;
};

TEST_F(ImageDecoderLoading, ACrashingOrHangingDecoderLeavesNoPictureAndAOneLineError)
{
    ASSERT_TRUE(dir_.isValid());
    ASSERT_TRUE(write_file(path("photo.png"), png_of(noise(4, 4, QImage::Format_RGB32))));
    fake_programs fakes;
    ASSERT_TRUE(fakes.valid());
    {
        const scoped_image_decoder crashing(fakes.program(QStringLiteral("segv"), "kill -SEGV $$"));
        olv::image_freeimage image;
        bool loaded = true;
        const captured streams = capture([&] { loaded = image.load(path("photo.png")); });
        EXPECT_FALSE(loaded);
        EXPECT_EQ(image.bitmap, nullptr);
        EXPECT_EQ(image.load_error(), QStringLiteral("the image decoder stopped with signal 11 (Segmentation fault)"));
        EXPECT_NE(streams.err.find("the image decoder stopped with signal 11"), std::string::npos);
    }
    {
        // The loader's limits (1 s of processor time here, as chosen for
        // tests). A timer of this thread ticks meanwhile.
        const scoped_image_decoder hanging(fakes.program(QStringLiteral("spinner"), "while :; do :; done"));
        const olv_test::scoped_decoder_time_limits limits(std::chrono::seconds(1), std::chrono::seconds(120));
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        timer.start(50);
        olv::image_freeimage image;
        bool loaded = true;
        capture([&] { loaded = image.load(path("photo.png")); });
        EXPECT_FALSE(loaded);
        EXPECT_EQ(image.load_error(),
            QStringLiteral("the image decoder used 1 s of processor time without finishing and was stopped"));
        EXPECT_EQ(image.load_failure(), olv::image_freeimage::failure_kind::timed_out);
        EXPECT_GE(ticks, 10);
    }
}

// The pid the script noted first in the file starts, once that process is
// stopped (its state in /proc); 0 when none is within 60 s.
pid_t first_start_stopped(const QString& starts)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        QFile noted(starts);
        const pid_t pid = noted.open(QIODevice::ReadOnly) ? pid_t(noted.readLine().trimmed().toLong()) : 0;
        if (pid > 0) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            const QByteArray line = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
            const int after_name = line.lastIndexOf(')');
            if (after_name >= 0 && line.mid(after_name + 2, 1) == "T") {
                return pid;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

// The system ends a program whose memory it needs with SIGKILL (on Linux's
// default overcommit: the out-of-memory killer, a container's or a login
// slice's memory limit). A decoder killed so while it holds a decode (here
// the test kills it, stopped in its run) is told as memory, never as a
// crash: by the program kept running on this thread and by one started on
// a thread of its own. The next decode starts the decoder again and reads
// the photo.
TEST_F(ImageDecoderLoading, ADecoderTheSystemKillsWhileItDecodesIsToldAsMemoryAndTheNextStartsAgain)
{
    ASSERT_TRUE(dir_.isValid());
    const QString photo = path("photo.png");
    ASSERT_TRUE(write_file(photo, png_of(noise(64, 48, QImage::Format_RGB32))));
    const std::string told =
        "the system stopped the image decoder with signal 9 (Killed) while it decoded, as it does when memory runs "
        "out";
    for (const bool elsewhere : {false, true}) {
        SCOPED_TRACE(elsewhere ? "on a thread of its own" : "by the program kept running");
        const QString name = elsewhere ? QStringLiteral("elsewhere") : QStringLiteral("here");
        const QString starts = path(elsewhere ? "elsewhere_starts" : "here_starts");
        // Notes each start; stops itself in its first run, for the test.
        const std::string program = decoder_behind(name,
            "echo $$ >> '" + starts.toUtf8() + "'\n" +
                "if [ \"$(wc -l < '" + starts.toUtf8() + "')\" -eq 1 ]; then kill -STOP $$; fi");
        ASSERT_FALSE(program.empty());
        const scoped_image_decoder stand_in(program);
        const auto load = [&](olv::image_freeimage& image) {
            bool loaded = false;
            on_this_thread_or_elsewhere(elsewhere, [&] { loaded = image.load(photo); });
            return loaded;
        };

        pid_t killed = 0;
        std::thread killer([&] {
            killed = first_start_stopped(starts);
            if (killed > 0) {
                ::kill(killed, SIGKILL);
            }
        });
        olv::image_freeimage image;
        bool loaded = true;
        const captured streams = capture([&] { loaded = load(image); });
        killer.join();
        ASSERT_GT(killed, 0) << "the decoder was not seen in its run";
        EXPECT_FALSE(loaded);
        EXPECT_EQ(image.bitmap, nullptr);
        EXPECT_EQ(image.load_failure(), olv::image_freeimage::failure_kind::killed_by_system);
        EXPECT_EQ(image.load_error().toStdString(), told);
        EXPECT_NE(streams.err.find(told), std::string::npos) << streams.err;

        olv::image_freeimage again;
        bool loaded_again = false;
        capture([&] { loaded_again = load(again); });
        EXPECT_TRUE(loaded_again) << again.load_error().toStdString();
        EXPECT_EQ(again.load_failure(), olv::image_freeimage::failure_kind::none);
        ASSERT_NE(again.bitmap, nullptr);
        EXPECT_EQ(FreeImage_GetWidth(again.bitmap), 64u);
        EXPECT_EQ(FreeImage_GetHeight(again.bitmap), 48u);
        QFile noted(starts);
        ASSERT_TRUE(noted.open(QIODevice::ReadOnly));
        const QList<QByteArray> pids = noted.readAll().trimmed().split('\n');
        ASSERT_EQ(pids.size(), 2) << "started again for the next decode";
        EXPECT_EQ(pids[0].toLong(), long(killed));
        EXPECT_NE(pids[1], pids[0]);
    }
}

// Under a file-size limit (ulimit -f), which the memory files handed to the
// decoder and back count against, a file larger than the limit and a file
// within it whose decoded picture is larger are told as that limit, not as
// the readers' refusal: the file may be sound. The decoder is a program of
// its own path, so that no decoder kept running from an earlier decode
// (started without the limit) takes these.
TEST_F(ImageDecoderLoading, AFileOrPictureBeyondTheFileSizeLimitIsToldAsThatLimit)
{
    ASSERT_TRUE(dir_.isValid());
    std::string error;
    const std::string program = decoder_behind(QStringLiteral("limited"), QByteArray());
    ASSERT_FALSE(program.empty());
    QImage plain(400, 300, QImage::Format_RGB32);
    plain.fill(qRgb(40, 90, 160));
    const struct
    {
        const char* name;
        QByteArray bytes;
        rlim_t cap;
        // The file itself is larger than the limit (its picture always is).
        bool file_beyond;
        const char* error;
    } table[] = {
        {"a file larger than the limit", png_of(noise(300, 200, QImage::Format_RGB32)), 64 * 1024, true,
            "the file could not be handed to the image decoder (File too large)"},
        {"a picture larger than the limit", png_of(plain), 128 * 1024, false,
            "the picture of 400 x 300 is larger than the file-size limit (File too large)"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(row.bytes.size() > qint64(row.cap), row.file_beyond) << row.bytes.size();
        ASSERT_TRUE(write_file(path("photo.png"), row.bytes));
        const olv_test::file_size_cap cap(row.cap);
        olv::image_decoded out;
        olv::image_decode_failure failure = olv::image_decode_failure::none;
        EXPECT_FALSE(olv::decode_in_image_decoder(program, row.bytes.constData(), std::size_t(row.bytes.size()),
            -1, roomy, 0, 0, out, error, failure));
        EXPECT_EQ(failure, olv::image_decode_failure::file_size_limit);
        EXPECT_EQ(error, row.error);
        EXPECT_EQ(out.pixels, nullptr);
        EXPECT_EQ(out.refused_format, -1);
        EXPECT_EQ(
            refused_load_error(program, path("photo.png"), olv::image_freeimage::failure_kind::file_size_limit),
            row.error);
    }
}

// A GIF whose one picture declares side x side pixels of 8 bits and holds
// the start of its codes: a reader that cannot read the header alone
// allocates the whole picture first.
QByteArray gif_declaring(std::uint16_t side)
{
    const auto sides = [side] {
        const char low = char(side & 0xFF);
        const char high = char(side >> 8);
        return QByteArray{} + low + high + low + high;
    };
    // The screen with a global table of 256 colours, the picture at 0, 0,
    // code size 8, one block of codes, the end.
    return QByteArray("GIF89a") + sides() + QByteArray("\xF7\x00\x00", 3) + QByteArray(768, '\0') + ',' +
           QByteArray(4, '\0') + sides() + QByteArray("\x00\x08\x02\x00\x01\x00;", 7);
}

// Under an address-space limit the program inherits (ulimit -v 3 GiB, as
// shared machines set it: soft and hard limit, or the soft one alone), a
// photo decodes within it, by the program kept running between decodes and
// by one started for a single decode (off the main thread). A photo whose
// decode needs more than the limit leaves is told as that limit, not as
// undecodable or damaged: told from its header before its pixels are
// decoded, or where a reader reads no header alone, when the reader's own
// allocation meets the limit. A script sets the limit and starts the
// decoder, so that only the program runs under it.
TEST_F(ImageDecoderLoading, UnderAnInheritedAddressSpaceLimitAPhotoDecodesOrIsToldAsThatLimit)
{
    if (olv_test::sanitizer_build()) {
        GTEST_SKIP() << "the sanitizers reserve more address space than a limit can leave";
    }
    ASSERT_TRUE(dir_.isValid());
    // 3296 MiB for the reader's picture and the reply.
    ASSERT_TRUE(olv_test::write_flat_hdr(path("large.hdr"), 12000, 12000));
    QFile large_file(path("large.hdr"));
    ASSERT_TRUE(large_file.open(QIODevice::ReadOnly));
    const std::string limit_text = "under the address-space limit \\(ulimit -v\\) of 3072 MiB \\(Cannot allocate memory\\)";
    const struct
    {
        const char* name;
        QByteArray bytes;
        // What the refusal says; none: the photo decodes.
        const char* told;
    } photos[] = {
        {"normal.png", png_of(noise(400, 300, QImage::Format_RGB32)), nullptr},
        {"large.hdr", large_file.readAll(),
            "the picture of 12000 x 12000 needs 3296 MiB to be decoded, more than the [0-9]+ MiB left "},
        // 4 GiB of pixels.
        {"huge.gif", gif_declaring(65535), "the GIF reader ran out of memory "},
    };
    const struct
    {
        const char* name;
        const char* limit;
    } limits[] = {
        {"soft", "ulimit -S -v 3145728"},
        {"hard", "ulimit -v 3145728"},
    };
    for (const auto& limit : limits) {
        SCOPED_TRACE(limit.name);
        const std::string program = decoder_behind(QString::fromLatin1(limit.name), limit.limit);
        ASSERT_FALSE(program.empty());
        for (const auto& photo : photos) {
            SCOPED_TRACE(photo.name);
            ASSERT_TRUE(write_file(path(photo.name), photo.bytes));
            const std::regex told(photo.told != nullptr ? photo.told + limit_text : std::string());
            for (const bool kept_running : {true, false}) {
                SCOPED_TRACE(kept_running ? "kept running" : "started for one decode");
                olv::image_decoded out;
                olv::image_decode_failure failure = olv::image_decode_failure::none;
                std::string error;
                const bool decoded = decode_by(program, photo.bytes, !kept_running, out, error, failure);
                if (photo.told == nullptr) {
                    EXPECT_TRUE(decoded) << error;
                    EXPECT_EQ(out.width, 400u);
                    EXPECT_EQ(out.height, 300u);
                    continue;
                }
                EXPECT_FALSE(decoded);
                EXPECT_EQ(failure, olv::image_decode_failure::address_space_limit) << error;
                EXPECT_TRUE(std::regex_match(error, told)) << error;
                EXPECT_EQ(out.pixels, nullptr);
            }
            if (photo.told != nullptr) {
                // The photo loader tells it so.
                const std::string loader_error = refused_load_error(
                    program, path(photo.name), olv::image_freeimage::failure_kind::address_space_limit);
                EXPECT_TRUE(std::regex_match(loader_error, told)) << loader_error;
            }
        }
    }
}

// A large-document PSD of width x height pixels (1 x 1 unless given) in 3
// channels whose run-length rows each announce row_bytes bytes of codes:
// its header reads as sound, and its reader asks for a block of the largest
// row before it reads one.
QByteArray psb_with_rows_of(std::uint32_t row_bytes, std::uint32_t width = 1, std::uint32_t height = 1)
{
    QByteArray bytes("8BPS\x00\x02", 6);
    bytes += QByteArray(6, '\0');
    const auto big_endian = [&bytes](std::uint64_t value, int size) {
        for (int i = size - 1; i >= 0; --i) {
            bytes += char((value >> (8 * i)) & 0xFF);
        }
    };
    // Channels, rows, columns, depth, RGB; empty colour-mode, resource and
    // layer sections; run-length rows.
    big_endian(3, 2);
    big_endian(height, 4);
    big_endian(width, 4);
    big_endian(8, 2);
    big_endian(3, 2);
    big_endian(0, 4);
    big_endian(0, 4);
    big_endian(0, 8);
    big_endian(1, 2);
    for (std::uint64_t row = 0; row < 3 * std::uint64_t(height); ++row) {
        big_endian(row_bytes, 4);
    }
    return bytes + QByteArray("\x00\x7f\x00\x7f\x00\x7f", 6);
}

// Files whose damaged headers make a reader ask for far more memory than
// any picture they declare: two found by fuzzing (fuzz/library_findings/
// freeimage_load/), an OpenEXR channel list that runs past its announced
// size into the next attributes, read on as one announcing 1.8 GB, and a PSD
// of 65535 bits a channel, whose reader's allocations and copies go astray;
// and a PSD whose header reads as a sound 1 x 1 picture but whose rows
// announce 4 GB of codes each. Under an inherited address-space limit of
// 256 MiB to 3 GiB each is refused as damaged, by the program kept running
// and by one started for a single decode, and the photo loader tells it so:
// raising the limit would not let it open.
TEST_F(ImageDecoderLoading, ADamagedHeaderIsToldAsDamagedUnderAnyAddressSpaceLimit)
{
    if (olv_test::sanitizer_build()) {
        GTEST_SKIP() << "the sanitizers reserve more address space than a limit can leave";
    }
    ASSERT_TRUE(dir_.isValid());
    const auto finding = [](const char* name) {
        QFile file(olv_test::source_path(QStringLiteral("fuzz/library_findings/freeimage_load/")) +
                   QLatin1String(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        return file.readAll();
    };
    const std::vector<const char*> limits = {"262144", "524288", "1048576", "3145728"};
    const struct
    {
        const char* name;
        QByteArray bytes;
        // How the refusal ends.
        const char* told;
    } files[] = {
        {"exr_channel_list_overrun.exr", finding("exr_channel_list_overrun.exr"),
            "the OpenEXR attribute 'channels' of type 'chlist' announces 54 bytes, but its channel list does not "
            "end there"},
        {"psd_heap_overflow.psd", finding("psd_heap_overflow.psd"),
            "the PSD header declares 65535 bits a channel, a depth no PSD file has (1, 8, 16 or 32)"},
        {"rows.psd", psb_with_rows_of(0xF0000000u),
            "the PSD reader ran out of memory asking for a block of 3840 MiB, though the picture of 1 x 1 its "
            "header declares needs 1 MiB: the file is damaged"},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        ASSERT_FALSE(file.bytes.isEmpty());
        ASSERT_TRUE(write_file(path(file.name), file.bytes));
        for (const char* kib : limits) {
            SCOPED_TRACE(std::string("ulimit -v ") + kib);
            const std::string program = decoder_behind(
                QStringLiteral("limit%1").arg(QLatin1String(kib)), QByteArray("ulimit -v ") + kib);
            ASSERT_FALSE(program.empty());
            for (const bool kept_running : {true, false}) {
                SCOPED_TRACE(kept_running ? "kept running" : "started for one decode");
                olv::image_decoded out;
                olv::image_decode_failure failure = olv::image_decode_failure::none;
                std::string error;
                EXPECT_FALSE(decode_by(program, file.bytes, !kept_running, out, error, failure));
                EXPECT_EQ(failure, olv::image_decode_failure::refused) << error;
                EXPECT_EQ(error, file.told);
            }
            EXPECT_EQ(refused_load_error(program, path(file.name), olv::image_freeimage::failure_kind::refused),
                file.told);
        }
    }
}

// A decode that memory stops is told by the block that found none. A sound
// JPEG of 4000 x 3000 decoded where the machine gives no block of 16 MiB or
// more (a program that refuses them, as a machine that commits no more
// than it has refuses them with address space to spare): told as memory,
// with the block, never as damaged or as a limit, and the photo loader
// tells it as memory. A PSD that declares 12000 x 9000 pixels (721 MiB to
// decode) but whose rows announce 3.75 GiB of codes each, decoded within a
// bound of 1 GiB, which leaves less than twice its decode free: its
// reader's block is far beyond the picture, and the file is told as
// damaged.
TEST_F(ImageDecoderLoading, AMemoryFailureIsToldByTheBlockThatFoundNoMemory)
{
    if (olv_test::sanitizer_build()) {
        GTEST_SKIP() << "the sanitizers' runtime owns the allocation functions the refusing decoder replaces";
    }
    ASSERT_TRUE(dir_.isValid());
    std::string error;
    const std::string decoder = olv::find_image_decoder(error);
    ASSERT_FALSE(decoder.empty()) << error;
    ASSERT_TRUE(fakes_.valid());
    const std::string refusing = fakes_.program(QStringLiteral("refusing"),
        "export OLV_TEST_DECODER_REFUSES_FROM=16777216\nexec '" +
            olv_test::build_path(QStringLiteral("tests/olv_image_decoder_refusing")).toUtf8() + "' \"$@\"");
    QImage plain(4000, 3000, QImage::Format_RGB32);
    plain.fill(qRgb(40, 90, 160));
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(plain.save(&buffer, "JPG"));
    }
    const QByteArray rows = psb_with_rows_of(0xF0000000u, 12000, 9000);
    const struct
    {
        const char* name;
        std::string program;
        QByteArray bytes;
        std::uint64_t bound;
        olv::image_decode_failure failure;
        olv::image_freeimage::failure_kind kind;
        const char* told;
    } files[] = {
        {"sound.jpg", refusing, jpeg, olv::image_decoder_memory_limit(std::size_t(jpeg.size())),
            olv::image_decode_failure::no_memory, olv::image_freeimage::failure_kind::no_memory,
            "the JPEG reader ran out of memory: no memory for a block of 3[4-9] MiB \\(Cannot allocate memory\\)"},
        {"rows.psd", decoder, rows, std::uint64_t(1) << 30, olv::image_decode_failure::refused,
            olv::image_freeimage::failure_kind::refused,
            "the PSD reader ran out of memory asking for a block of 38[0-9][0-9] MiB, though the picture of 12000 x "
            "9000 its header declares needs 721 MiB: the file is damaged"},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        ASSERT_FALSE(file.program.empty());
        const std::regex told(file.told);
        olv::image_decoded out;
        olv::image_decode_failure failure = olv::image_decode_failure::none;
        EXPECT_FALSE(olv::decode_in_image_decoder(file.program, file.bytes.constData(),
            std::size_t(file.bytes.size()), -1, roomy, file.bound, 0, out, error, failure));
        EXPECT_EQ(failure, file.failure) << error;
        EXPECT_TRUE(std::regex_match(error, told)) << error;
        EXPECT_EQ(out.pixels, nullptr);
        // The photo loader, with the application's bound, tells the same.
        ASSERT_TRUE(write_file(path(file.name), file.bytes));
        const std::string loader_error = refused_load_error(file.program, path(file.name), file.kind);
        EXPECT_TRUE(std::regex_match(loader_error, told)) << loader_error;
    }
}

TEST_F(ImageDecoderLoading, SixteenBitGreyWithoutProfileIsScaledLinearlyLikeQt)
{
    ASSERT_TRUE(dir_.isValid());
    // A narrow range of levels: a stretch over the picture's own minimum and
    // maximum would spread them over 0..255.
    const int width = 40;
    const int height = 3;
    QImage grey16(width, height, QImage::Format_Grayscale16);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            reinterpret_cast<quint16*>(grey16.scanLine(y))[x] = quint16(5000 + 250 * x + 97 * y);
        }
    }
    const QImage qt8 = grey16.convertToFormat(QImage::Format_Grayscale8);
    ASSERT_TRUE(write_file(path("grey16.png"), png_of(grey16)));
    {
        const bitmap_holder tiff(FreeImage_AllocateT(FIT_UINT16, width, height, 16));
        for (int y = 0; y < height; ++y) {
            std::memcpy(top_row(tiff.bitmap, y), grey16.constScanLine(y), std::size_t(width) * 2);
        }
        ASSERT_TRUE(save(tiff.bitmap, FIF_TIFF, path("grey16.tif")));
    }
    for (const char* name : {"grey16.png", "grey16.tif"}) {
        SCOPED_TRACE(name);
        olv::image_freeimage image;
        capture([&] { image.load(path(name)); });
        ASSERT_TRUE(static_cast<bool>(image));
        ASSERT_EQ(image.width(), width);
        ASSERT_EQ(image.height(), height);
        ASSERT_EQ(image.bytes_per_pixel(), 4);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const std::uint32_t argb = argb_at(image, x, y);
                const int expected = qt8.constScanLine(y)[x];
                EXPECT_NEAR(int(argb & 0xFF), expected, 1) << x << ", " << y;
                EXPECT_EQ((argb >> 8) & 0xFF, argb & 0xFF);
                EXPECT_EQ((argb >> 16) & 0xFF, argb & 0xFF);
            }
        }
    }
}

TEST_F(ImageDecoderLoading, OneAndFourBitPicturesAreRefusedByTheirDepth)
{
    ASSERT_TRUE(dir_.isValid());
    QImage mono(16, 8, QImage::Format_Mono);
    mono.fill(0);
    mono.setPixel(3, 3, 1);
    ASSERT_TRUE(write_file(path("mono.png"), png_of(mono)));
    {
        const bitmap_holder four(FreeImage_Allocate(8, 8, 4));
        ASSERT_TRUE(save(four.bitmap, FIF_BMP, path("four.bmp")));
    }
    const struct
    {
        const char* name;
        int bits;
    } table[] = {{"mono.png", 1}, {"four.bmp", 4}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        olv::image_freeimage image;
        bool loaded = true;
        capture([&] { loaded = image.load(path(row.name)); });
        EXPECT_FALSE(loaded);
        EXPECT_EQ(image.refused_bits(), row.bits);
        EXPECT_TRUE(image.load_error().isEmpty());
    }
}

// A 3 x 2 BMP with the V5 header (124 bytes), 32 bits with bit fields and an
// alpha mask: FreeImage's reader of this platform refuses it, Qt reads it.
QByteArray bmp_v5()
{
    QByteArray bytes;
    const auto put = [&bytes](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) {
            bytes += char(value >> (8 * i));
        }
    };
    const int width = 3;
    const int height = 2;
    const std::uint32_t pixels_at = 14 + 124;
    bytes += "BM";
    put(pixels_at + width * height * 4, 4);
    put(0, 4);
    put(pixels_at, 4);
    put(124, 4);        // header size: V5
    put(width, 4);
    put(std::uint32_t(height), 4); // bottom-up
    put(1, 2);          // planes
    put(32, 2);         // bits
    put(3, 4);          // BI_BITFIELDS
    put(width * height * 4, 4);
    put(2835, 4);
    put(2835, 4);
    put(0, 4);
    put(0, 4);
    put(0x00FF0000, 4); // red
    put(0x0000FF00, 4); // green
    put(0x000000FF, 4); // blue
    put(0xFF000000, 4); // alpha
    put(0x73524742, 4); // 'sRGB'
    bytes += QByteArray(36, '\0'); // end points
    put(0, 4);
    put(0, 4);
    put(0, 4);          // gamma
    put(4, 4);          // intent
    put(0, 4);
    put(0, 4);
    put(0, 4);          // reserved
    // Bottom row first: blue, green, red, alpha.
    const std::uint32_t rows[2][3] = {{0xFF102030, 0xFF405060, 0xFF708090}, {0xFFA0B0C0, 0xFFD0E0F0, 0xFF010203}};
    for (int r = 0; r < height; ++r) {
        for (int x = 0; x < width; ++x) {
            put(rows[r][x], 4);
        }
    }
    return bytes;
}

TEST_F(ImageDecoderLoading, BmpWithTheV5HeaderIsReadThroughQt)
{
    ASSERT_TRUE(dir_.isValid());
    ASSERT_TRUE(write_file(path("v5.bmp"), bmp_v5()));
    ASSERT_FALSE(QImage(path("v5.bmp")).isNull());
    olv::image_freeimage image;
    capture([&] { image.load(path("v5.bmp")); });
    ASSERT_TRUE(static_cast<bool>(image));
    ASSERT_EQ(image.width(), 3);
    ASSERT_EQ(image.height(), 2);
    // Row 0 of the loaded image is the top row: the file's second row.
    EXPECT_EQ(argb_at(image, 0, 0), 0xFFA0B0C0u);
    EXPECT_EQ(argb_at(image, 2, 0), 0xFF010203u);
    EXPECT_EQ(argb_at(image, 1, 1), 0xFF405060u);
}

// A loaded picture's pixels are the decoder's reply used in place. Copies,
// moves and a bitmap taken with release_bitmap keep their pixels after the
// image that loaded them is gone, and a write into one of them changes no
// other (reading unmapped pixels would end this test with a signal).
TEST_F(ImageDecoderLoading, PixelsUsedInPlaceOutliveTheImageThatLoadedThem)
{
    ASSERT_TRUE(dir_.isValid());
    const QImage picture = noise(37, 11, QImage::Format_RGB32);
    ASSERT_TRUE(write_file(path("rgb.png"), png_of(picture)));
    const auto expected = [&picture](int x, int y) { return 0xFF000000u | (picture.pixel(x, y) & 0xFFFFFFu); };
    const auto same_pixels = [&](const auto& pixel_at) {
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                if (pixel_at(x, y) != expected(x, y)) {
                    return ::testing::AssertionFailure() << "pixel " << x << ", " << y;
                }
            }
        }
        return ::testing::AssertionSuccess();
    };
    olv::image_freeimage copy;
    olv::image_freeimage assigned(2, 2, true);
    FIBITMAP* released = nullptr;
    {
        olv::image_freeimage loaded;
        capture([&] { loaded.load(path("rgb.png")); });
        ASSERT_TRUE(static_cast<bool>(loaded));
        ASSERT_EQ(loaded.bytes_per_pixel(), 4);
        ASSERT_EQ(loaded.width(), picture.width());
        ASSERT_EQ(loaded.height(), picture.height());
        // Widened to 32 bits, the top row first.
        EXPECT_TRUE(same_pixels([&loaded](int x, int y) { return argb_at(loaded, x, y); }));
        copy = olv::image_freeimage(loaded);
        assigned = loaded;
        olv::image_freeimage moved(std::move(loaded));
        ASSERT_TRUE(static_cast<bool>(moved));
        const std::uint32_t written = 0x12345678u;
        std::memcpy(moved.data_row(0), &written, 4);
        released = moved.release_bitmap();
        ASSERT_NE(released, nullptr);
        EXPECT_EQ(moved.bitmap, nullptr);
    }
    const bitmap_holder holder(released);
    ASSERT_EQ(FreeImage_GetBPP(released), 32u);
    std::uint32_t first = 0;
    std::memcpy(&first, FreeImage_GetScanLine(released, 0), 4);
    EXPECT_EQ(first, 0x12345678u);
    EXPECT_TRUE(same_pixels([released, &expected](int x, int y) {
        if (x == 0 && y == 0) {
            return expected(0, 0); // the pixel written above
        }
        std::uint32_t value = 0;
        std::memcpy(&value, FreeImage_GetScanLine(released, y) + 4 * x, 4);
        return value;
    }));
    EXPECT_TRUE(same_pixels([&copy](int x, int y) { return argb_at(copy, x, y); }));
    EXPECT_TRUE(same_pixels([&assigned](int x, int y) { return argb_at(assigned, x, y); }));
}

TEST_F(ImageDecoderLoading, ADamagedFileLoadsAsFarAsItCanBeReadAndSaysSo)
{
    ASSERT_TRUE(dir_.isValid());
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        noise(256, 256, QImage::Format_RGB32).save(&buffer, "JPEG", 95);
    }
    ASSERT_TRUE(write_file(path("whole.jpg"), jpeg));
    ASSERT_TRUE(write_file(path("cut.jpg"), jpeg.left(jpeg.size() / 3)));
    olv::image_freeimage whole;
    capture([&] { whole.load(path("whole.jpg")); });
    ASSERT_TRUE(static_cast<bool>(whole));
    EXPECT_TRUE(whole.reader_messages().isEmpty());
    EXPECT_TRUE(whole.damage().isEmpty());

    olv::image_freeimage cut;
    const captured streams = capture([&] { cut.load(path("cut.jpg")); });
    ASSERT_TRUE(static_cast<bool>(cut));
    EXPECT_EQ(cut.width(), 256);
    EXPECT_EQ(cut.height(), 256);
    EXPECT_TRUE(cut.reader_messages().contains(QStringLiteral("Premature end of JPEG file"))) << cut.reader_messages().toStdString();
    EXPECT_EQ(cut.damage(), QStringLiteral("Premature end of JPEG file"));
    EXPECT_NE(streams.err.find("Premature end of JPEG file"), std::string::npos);
    // The top rows were read: they are the whole file's.
    EXPECT_EQ(argb_at(cut, 5, 2), argb_at(whole, 5, 2));
}

} // namespace

namespace {

// Files found by fuzzing that crash or hang FreeImage's readers of this
// platform (fuzz/library_findings/freeimage_load/): through the photo loader
// each ends with its one-line error, the hang at the loader's time limit or
// at its wall-clock backstop, while a timer of this thread keeps ticking; one
// whose header gives it away is refused before its reader runs (for its
// pixel count, or as damaged: the reader's one line then says why).
TEST(ImageDecoderLibraryFindings, EachEndsWithItsOneLineErrorWithinTheLimit)
{
    // A reader caught in a loop uses its 16 s of processor time; the wall
    // clock's backstop (64 s) stops one that waits on nothing, and also one
    // that loops on a machine so busy that it gets less than a quarter of a
    // processor. Either way the loader stops it with its one-line error.
    const QString hang = QStringLiteral("the image decoder used 16 s of processor time without finishing and was stopped");
    const QString backstop = QStringLiteral("the image decoder did not finish within 64 s and was stopped");
    const QStringList stopped{hang, backstop};
    const struct
    {
        const char* file;
        // The error starts with one of these.
        QStringList errors;
        // Refused as damaged from its header: the reader's format as the
        // one line names it.
        const char* damaged = nullptr;
    } table[] = {
        // A depth of 65535 bits a channel, which sends the reader's copies
        // past the end of its blocks: damaged, told from the header before
        // the reader runs.
        {"psd_heap_overflow.psd",
            {QStringLiteral("the PSD header declares 65535 bits a channel, a depth no PSD file has (1, 8, 16 or 32)")},
            "fif=20, format=PSD"},
        // Its header's width of 23 digits declares far more pixels than the
        // loader opens: it is refused from the header, before the reader
        // that would overflow.
        {"pbm_header_overflow.pbm", {}},
        {"xbm_endless_loop.xbm", stopped},
        {"exr_endless_decode.exr", stopped},
        // An attribute announcing about 1.9 GB in a file of a few hundred
        // bytes: damaged, told from the header before the reader, which
        // would allocate it and then never return (or, under a session's
        // address-space limit, fail for that limit).
        {"exr_huge_attribute.exr", {QStringLiteral("the OpenEXR attribute ")}, "fif=29, format=EXR"},
        // A channel list that runs past its announced size into the next
        // attributes, which its reader then reads as one announcing 1.8 GB:
        // damaged, told from the header.
        {"exr_channel_list_overrun.exr",
            {QStringLiteral("the OpenEXR attribute 'channels' of type 'chlist' announces 54 bytes, but its channel "
                            "list does not end there")},
            "fif=29, format=EXR"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.file);
        const QString path = olv_test::source_path(QStringLiteral("fuzz/library_findings/freeimage_load/")) +
                             QString::fromLatin1(row.file);
        ASSERT_TRUE(QFileInfo::exists(path));
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        timer.start(50);
        olv::image_unified<olv::image_freeimage> photo;
        bool loaded = true;
        const captured streams = capture([&] { loaded = photo.load(path, false, false, true); });
        EXPECT_FALSE(loaded);
        EXPECT_FALSE(static_cast<bool>(photo));
        if (row.errors.isEmpty()) {
            EXPECT_FALSE(photo.refused_size().isEmpty());
            continue;
        }
        const QString error = photo.load_error();
        const bool known = std::any_of(row.errors.begin(), row.errors.end(), [&](const QString& start) {
            return error.startsWith(start) && (start.endsWith(QLatin1Char(' ')) || error == start);
        });
        EXPECT_TRUE(known) << error.toStdString();
        // One line on standard error, with the same text.
        const std::string line = row.damaged != nullptr
            ? "FreeImage Error (" + std::string(row.damaged) + " Format): '" + error.toStdString() + "'\n"
            : "Can't load " + path.toStdString() + ": " + error.toStdString() + ".\n";
        EXPECT_NE(streams.err.find(line), std::string::npos) << streams.err;
        if (row.damaged != nullptr) {
            EXPECT_EQ(photo.load_failure(), olv::image_freeimage::failure_kind::refused);
        }
        if (stopped.contains(error)) {
            EXPECT_GE(ticks, 10);
        }
    }
}

} // namespace
