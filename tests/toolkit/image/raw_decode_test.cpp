// The load-flag mapping of the camera-raw noise reduction, LibRaw's
// processing parameters, and decoding in the raw decoder program: its
// pictures against the same decoding in this process, and its failures
// (LibRaw crashing on a crafted file, fake programs that crash, hang or
// reply wrongly). (No FreeImage here: its header and LibRaw's cannot share a
// translation unit.)

#include "olv/image/raw_decode.h"
#include "olv/image/raw_decoder_process.h"
#include "olv/image/raw_decoder_reply.h"
#include "tools/raw_decoder/raw_decode_in_process.h"
#include "tools/raw_decoder/raw_libraw_params.h"

#include "support/dng_fixture.h"
#include "support/raw_decoder_fakes.h"

#include <QByteArray>
#include <QFile>
#include <gtest/gtest.h>
#include <libraw/libraw.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// FreeImage's own raw flags (FreeImage.h).
constexpr int freeimage_raw_flags = 1 | 2 | 4 | 8;

// ---- flag mapping and parameters

TEST(RawLoaderFlags, NoiseReductionFromLoadFlags)
{
    struct row
    {
        int flags;
        int fbdd;
        float threshold;
    };
    const row table[] = {
        {0x140, 2, 150.0f},
        {0x10, 0, 0.0f},
        {0x20, 1, 0.0f},
        {0x40, 2, 0.0f},
        {0x80, 0, 100.0f},
        {0x100, 0, 150.0f},
        {0x200, 0, 180.0f},
        {0, 0, 0.0f},
        // FreeImage's own raw flags do not touch the noise reduction.
        {freeimage_raw_flags, 0, 0.0f},
        {0x2A0, 1, 180.0f},
        // Several bits of one group: the highest one wins.
        {0x10 | 0x40, 2, 0.0f},
        {0x30, 1, 0.0f},
        {0x80 | 0x200, 0, 180.0f},
        {0x180, 0, 150.0f},
    };
    for (const row& r : table) {
        SCOPED_TRACE(r.flags);
        const olv::raw_noise_reduction settings = olv::raw_noise_reduction_from_flags(r.flags);
        EXPECT_EQ(settings.fbdd_noiserd, r.fbdd);
        EXPECT_EQ(settings.threshold, r.threshold);
    }
}

TEST(RawLoaderFlags, ProcessingParametersGiveFreeImagesDefaultOutput)
{
    auto processor = std::make_unique<LibRaw>();
    const libraw_output_params_t defaults = processor->imgdata.params;
    libraw_output_params_t& p = processor->imgdata.params;
    p.half_size = 1; // a leftover from an earlier set-up is reset
    p.user_flip = 3;
    olv::set_raw_decoding_params(p, 0x140);

    EXPECT_EQ(p.shot_select, 0u);
    EXPECT_EQ(p.use_camera_wb, 1);
    EXPECT_EQ(p.use_auto_wb, 1);
    EXPECT_EQ(p.use_camera_matrix, 1);
    EXPECT_EQ(p.half_size, 0);
    EXPECT_EQ(p.output_bps, 16);
    EXPECT_EQ(p.gamm[0], 1.0);
    EXPECT_EQ(p.gamm[1], 1.0);
    EXPECT_EQ(p.no_auto_bright, 1);
    EXPECT_EQ(p.user_qual, 3);
    EXPECT_EQ(p.fbdd_noiserd, 2);
    EXPECT_EQ(p.threshold, 150.0f);
    // Everything else keeps LibRaw's defaults: sRGB output among them.
    EXPECT_EQ(p.output_color, 1);
    EXPECT_EQ(p.output_color, defaults.output_color);
    EXPECT_EQ(p.four_color_rgb, defaults.four_color_rgb);
    EXPECT_EQ(p.highlight, defaults.highlight);
    EXPECT_EQ(p.med_passes, defaults.med_passes);
    EXPECT_EQ(p.bright, defaults.bright);
    EXPECT_EQ(p.user_black, defaults.user_black);
    EXPECT_EQ(p.user_sat, defaults.user_sat);
    EXPECT_EQ(p.output_tiff, defaults.output_tiff);
    // No turn by the file's orientation: loading turns by the EXIF tag once.
    EXPECT_EQ(p.user_flip, 0);
    EXPECT_NE(defaults.user_flip, 0);
}

// ---- decoding in the raw decoder program

using raw_decoder_fakes::fake_programs;
using raw_decoder_fakes::reply;
using raw_decoder_fakes::scoped_raw_decoder;

std::vector<unsigned char> pixels(const olv::raw_decoded& picture)
{
    return std::vector<unsigned char>(picture.rgb16, picture.rgb16 + picture.width * picture.height * 6);
}

// AddressSanitizer and ThreadSanitizer catch a fault themselves, report it
// and end the program with a status of their own.
bool sanitizer_build()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

TEST(RawDecoderProcess, PicturesAreTheInProcessDecodingsByteForByte)
{
    dng_fixture::dng_options o;
    o.sample = dng_fixture::noisy_halves;
    const QByteArray dng = dng_fixture::make_dng(o);
    std::string program_error;
    ASSERT_FALSE(olv::find_raw_decoder(program_error).empty()) << program_error;
    for (int flags : {0, 0x140, 0x40, 0x200}) {
        SCOPED_TRACE(flags);
        olv::raw_decoded isolated;
        olv::raw_decoded local;
        std::string error;
        olv::raw_failure failure = olv::raw_failure::decoder_failed;
        ASSERT_TRUE(olv::libraw_decode(dng.constData(), std::size_t(dng.size()), flags, isolated, error, failure))
            << error;
        EXPECT_EQ(failure, olv::raw_failure::none);
        ASSERT_TRUE(olv::libraw_decode_in_process(dng.constData(), std::size_t(dng.size()), flags, local, error))
            << error;
        EXPECT_EQ(isolated.width, 96u);
        EXPECT_EQ(isolated.height, 64u);
        ASSERT_EQ(isolated.width, local.width);
        ASSERT_EQ(isolated.height, local.height);
        ASSERT_NE(isolated.owner, nullptr);
        EXPECT_TRUE(pixels(isolated) == pixels(local));
    }
}

TEST(RawDecoderProcess, LibRawCrashOnACraftedFileIsAClearErrorHere)
{
    // Debian's LibRaw 0.20.2 reads far out of bounds on this file and dies
    // with SIGSEGV (fuzz/library_findings/README.md); this process goes on.
    QFile file(QStringLiteral(OLV_SOURCE_DIR "/fuzz/library_findings/raw_decode/libraw_cfa_pattern_segv.dng"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_EQ(bytes.size(), 866);
    olv::raw_decoded out;
    std::string error;
    olv::raw_failure failure = olv::raw_failure::none;
    EXPECT_FALSE(olv::libraw_decode(bytes.constData(), std::size_t(bytes.size()), 0, out, error, failure));
    EXPECT_EQ(failure, olv::raw_failure::decoder_failed);
    EXPECT_EQ(out.rgb16, nullptr);
    EXPECT_EQ(out.owner, nullptr);
    if (sanitizer_build()) {
        EXPECT_EQ(error.rfind("the raw decoder ", 0), 0u) << error;
    } else {
        EXPECT_EQ(error.rfind("the raw decoder stopped with signal 11", 0), 0u) << error;
    }
}

TEST(RawDecoderProcess, RefusalsCarryLibRawsReason)
{
    const QByteArray dng = dng_fixture::make_dng(dng_fixture::dng_options());
    dng_fixture::dng_options mono;
    mono.cfa = false;
    const std::vector<QByteArray> cases = {dng.left(6),
        QByteArray("this is not a camera raw file at all, just some text bytes"), QByteArray(4096, '\0'),
        dng_fixture::make_dng(mono)};
    for (const QByteArray& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        olv::raw_decoded out;
        std::string error;
        std::string local_error;
        olv::raw_failure failure = olv::raw_failure::none;
        EXPECT_FALSE(olv::libraw_decode(bytes.constData(), std::size_t(bytes.size()), 0x140, out, error, failure));
        EXPECT_FALSE(olv::libraw_decode_in_process(bytes.constData(), std::size_t(bytes.size()), 0x140, out, local_error));
        EXPECT_EQ(failure, olv::raw_failure::refused);
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error, local_error);
    }
    olv::raw_decoded out;
    std::string error;
    olv::raw_failure failure = olv::raw_failure::none;
    EXPECT_FALSE(olv::libraw_decode(nullptr, 0, 0, out, error, failure));
    EXPECT_EQ(error, "no data");
    EXPECT_EQ(failure, olv::raw_failure::refused);
}

TEST(RawDecoderProcess, FailuresOfTheProgramAreDecoderFailures)
{
    fake_programs fakes;
    ASSERT_TRUE(fakes.valid());
    const std::string not_executable = fakes.file(QStringLiteral("plain_file"), "exit 0\n").toStdString();
    const QByteArray two_by_two = reply(olv::raw_decoder_decoded, 2, 2, 24, QByteArray(24, '\x11'));
    struct row
    {
        const char* name;
        std::string program;
        std::string error; // the error starts with this
    };
    const auto replying = [&fakes](const char* name, const QByteArray& bytes) {
        return fakes.replying(QString::fromLatin1(name), bytes);
    };
    QByteArray bad_magic = two_by_two;
    bad_magic[0] = 'X';
    QByteArray header_only = two_by_two.left(int(sizeof(olv::raw_decoder_reply_header)));
    const std::vector<row> table = {
        {"segv", fakes.program(QStringLiteral("segv"), "kill -SEGV $$"),
            "the raw decoder stopped with signal 11 (Segmentation fault)"},
        {"abort", fakes.program(QStringLiteral("abort"), "kill -ABRT $$"),
            "the raw decoder stopped with signal 6 (Aborted)"},
        {"exit 7", fakes.program(QStringLiteral("exit7"), "echo half a reply >&4; exit 7"),
            "the raw decoder ended with exit status 7"},
        {"missing", fakes.file(QStringLiteral("placeholder"), "").toStdString() + ".missing",
            "the raw decoder could not be started ("},
        {"not executable", not_executable, "the raw decoder could not be started (" + not_executable + ": Permission"},
        {"no reply", fakes.program(QStringLiteral("silent"), "exit 0"),
            "the raw decoder's reply is malformed (0 bytes, shorter than its header)"},
        {"text reply", fakes.program(QStringLiteral("text"), "echo decoded >&4"),
            "the raw decoder's reply is malformed (8 bytes, shorter than its header)"},
        {"bad magic", replying("bad_magic", bad_magic), "the raw decoder's reply is malformed (unknown header)"},
        {"cut payload", replying("cut", two_by_two.left(two_by_two.size() - 1)),
            "the raw decoder's reply is malformed (it announces 24 bytes after its header and has 23)"},
        {"long payload", replying("long", two_by_two + "x"),
            "the raw decoder's reply is malformed (it announces 24 bytes after its header and has 25)"},
        {"header only", replying("header_only", header_only), "the raw decoder's reply is malformed (it announces 24"},
        {"size mismatch", replying("mismatch", reply(olv::raw_decoder_decoded, 2, 2, 12, QByteArray(12, 'a'))),
            "the raw decoder's reply is malformed (12 bytes for a picture of 2 x 2)"},
        {"zero width", replying("zero", reply(olv::raw_decoder_decoded, 0, 5, 0, QByteArray())),
            "the raw decoder's reply is malformed (a picture of 0 x 5)"},
        // Sides whose product wraps around 64 bits to the payload's size.
        {"wrapping sides",
            replying("wrap", reply(olv::raw_decoder_decoded, (std::uint64_t(1) << 62) + 1, 4, 24, QByteArray(24, 'w'))),
            "the raw decoder's reply is malformed (a picture of 4611686018427387905 x 4)"},
        {"side too long", replying("wide", reply(olv::raw_decoder_decoded, 65536, 1, 393216, QByteArray(393216, 'w'))),
            "the raw decoder's reply is malformed (a picture of 65536 x 1)"},
        {"unknown status", replying("status", reply(9, 2, 2, 24, QByteArray(24, 's'))),
            "the raw decoder's reply is malformed (status 9)"},
        {"long reason", replying("reason", reply(olv::raw_decoder_refused, 0, 0, 5000, QByteArray(5000, 'r'))),
            "the raw decoder's reply is malformed (a reason of 5000 bytes)"},
    };
    const QByteArray dng = dng_fixture::make_dng(dng_fixture::dng_options());
    for (const row& r : table) {
        SCOPED_TRACE(r.name);
        ASSERT_FALSE(r.program.empty());
        olv::raw_decoded out;
        std::string error;
        olv::raw_failure failure = olv::raw_failure::none;
        EXPECT_FALSE(olv::decode_in_raw_decoder(r.program, dng.constData(), std::size_t(dng.size()), 0,
            std::chrono::seconds(60), out, error, failure));
        EXPECT_EQ(failure, olv::raw_failure::decoder_failed);
        EXPECT_EQ(error.rfind(r.error, 0), 0u) << error;
        EXPECT_EQ(out.rgb16, nullptr);
        EXPECT_EQ(out.owner, nullptr);
    }
}

TEST(RawDecoderProcess, AHangingProgramIsStoppedAtTheTimeLimit)
{
    fake_programs fakes;
    ASSERT_TRUE(fakes.valid());
    const std::string sleeper = fakes.program(QStringLiteral("sleeper"), "exec sleep 600");
    const QByteArray dng = dng_fixture::make_dng(dng_fixture::dng_options());
    olv::raw_decoded out;
    std::string error;
    olv::raw_failure failure = olv::raw_failure::none;
    EXPECT_FALSE(olv::decode_in_raw_decoder(sleeper, dng.constData(), std::size_t(dng.size()), 0,
        std::chrono::milliseconds(300), out, error, failure));
    EXPECT_EQ(failure, olv::raw_failure::decoder_failed);
    EXPECT_EQ(error, "the raw decoder did not finish within 300 ms and was stopped");
    EXPECT_EQ(out.owner, nullptr);
}

TEST(RawDecoderProcess, ProgramGetsTheFlagsAndTheBytesAndItsReplyIsTaken)
{
    // The fake answers only when its one argument is the flags in decimal,
    // descriptor 3 holds exactly the file bytes and a descriptor this
    // process left open across exec did not reach it. (The shell opens the
    // script at 10 or above, so the open one is kept below 10.)
    fake_programs fakes;
    ASSERT_TRUE(fakes.valid());
    const int inheritable = ::fcntl(STDERR_FILENO, F_DUPFD, 5);
    ASSERT_GE(inheritable, 5);
    ASSERT_LT(inheritable, 10);
    struct closer
    {
        int fd;
        ~closer() { ::close(fd); }
    } close_inheritable{inheritable};
    const QByteArray input = QByteArray("not a real raw file, but any bytes will do ") + QByteArray(3000, '\x7f');
    const QString expected_input = fakes.file(QStringLiteral("input"), input);
    QByteArray picture;
    for (int i = 0; i < 3 * 2 * 6; ++i) {
        picture += char(i * 7);
    }
    const QString decoded = fakes.file(QStringLiteral("decoded.reply"), reply(olv::raw_decoder_decoded, 3, 2, 36, picture));
    const QString refused =
        fakes.file(QStringLiteral("refused.reply"), reply(olv::raw_decoder_refused, 0, 0, 14, "Out of order\tx"));
    const std::string program = fakes.program(QStringLiteral("checking"),
        "[ $# -eq 1 ] || exit 11\n"
        "cmp -s '" + expected_input.toUtf8() + "' /proc/self/fd/3 || exit 12\n"
        "[ -e /proc/$$/fd/" + QByteArray::number(inheritable) + " ] && exit 13\n"
        "[ -e /proc/$$/fd/4 ] || exit 15\n"
        "case \"$1\" in\n"
        "  320) exec cat '" + decoded.toUtf8() + "' >&4 ;;\n"
        "  -5) exec cat '" + refused.toUtf8() + "' >&4 ;;\n"
        "esac\n"
        "exit 14");

    olv::raw_decoded out;
    std::string error;
    olv::raw_failure failure = olv::raw_failure::decoder_failed;
    ASSERT_TRUE(olv::decode_in_raw_decoder(program, input.constData(), std::size_t(input.size()), 320,
        std::chrono::seconds(60), out, error, failure))
        << error;
    EXPECT_EQ(failure, olv::raw_failure::none);
    ASSERT_EQ(out.width, 3u);
    ASSERT_EQ(out.height, 2u);
    EXPECT_EQ(std::memcmp(out.rgb16, picture.constData(), 36), 0);
    // The picture stays readable after the reply's descriptor is gone, for
    // as long as the result is kept.
    const olv::raw_decoded kept = out;
    out = olv::raw_decoded();
    EXPECT_EQ(std::memcmp(kept.rgb16, picture.constData(), 36), 0);

    // A refusal: the reason, with control characters made visible.
    EXPECT_FALSE(olv::decode_in_raw_decoder(program, input.constData(), std::size_t(input.size()), -5,
        std::chrono::seconds(60), out, error, failure));
    EXPECT_EQ(failure, olv::raw_failure::refused);
    EXPECT_EQ(error, "Out of order?x");
}

TEST(RawDecoderProcess, ProgramIsFoundThroughTheEnvironmentBeforeTheBuildTree)
{
    std::string error;
    const std::string built = olv::find_raw_decoder(error);
    ASSERT_FALSE(built.empty()) << error;
    EXPECT_EQ(built.substr(built.rfind('/') + 1), "olv_raw_decoder");

    fake_programs fakes;
    ASSERT_TRUE(fakes.valid());
    const std::string fake = fakes.program(QStringLiteral("fake"), "exit 0");
    {
        const scoped_raw_decoder named(fake);
        EXPECT_EQ(olv::find_raw_decoder(error), fake);
    }
    {
        // A name that is no executable file is passed over.
        const scoped_raw_decoder named(fakes.file(QStringLiteral("data"), "x").toStdString());
        EXPECT_EQ(olv::find_raw_decoder(error), built);
    }
    {
        // libraw_decode uses what it finds.
        const scoped_raw_decoder named(fake);
        const QByteArray dng = dng_fixture::make_dng(dng_fixture::dng_options());
        olv::raw_decoded out;
        olv::raw_failure failure = olv::raw_failure::none;
        EXPECT_FALSE(olv::libraw_decode(dng.constData(), std::size_t(dng.size()), 0, out, error, failure));
        EXPECT_EQ(failure, olv::raw_failure::decoder_failed);
        EXPECT_EQ(error.rfind("the raw decoder's reply is malformed (0 bytes", 0), 0u) << error;
    }
}

} // namespace
