// The image decoder program kept running between decodes: one program serves
// the main thread's decodes one after the other; one that ended, refused a
// file or is busy with a decode is never handed the next one.
#include "olv/image/image_decode.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTimer>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

QByteArray png_of(int width, int height, QRgb colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The image decoder programs this process has started that are still
// running (or not yet reaped).
std::vector<pid_t> running_decoders()
{
    std::vector<pid_t> found;
    const QString own = QString::number(::getpid());
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number) {
            continue;
        }
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // pid (comm) state ppid ...; comm may hold spaces and brackets.
        const QByteArray text = stat.readAll();
        const int open = text.indexOf('(');
        const int close = text.lastIndexOf(')');
        if (open < 0 || close < open) {
            continue;
        }
        const QByteArray name = text.mid(open + 1, close - open - 1);
        const QList<QByteArray> rest = text.mid(close + 2).split(' ');
        if (rest.size() > 1 && rest[1] == own.toLatin1() && QByteArray("olv_image_decoder").startsWith(name)) {
            found.push_back(pid);
        }
    }
    return found;
}

struct decode_result
{
    bool decoded = false;
    std::size_t width = 0;
    std::size_t height = 0;
    std::string error;
    olv::image_decode_failure failure = olv::image_decode_failure::none;
};

decode_result decode(const QByteArray& bytes)
{
    decode_result result;
    olv::image_decoded out;
    result.decoded = olv::image_decode(bytes.constData(), std::size_t(bytes.size()), -1, out, result.error,
        result.failure);
    result.width = out.width;
    result.height = out.height;
    return result;
}

TEST(DecoderKeptRunning, TheMainThreadsDecodesShareOneProgram)
{
    const decode_result first = decode(png_of(30, 20, qRgb(10, 20, 30)));
    ASSERT_TRUE(first.decoded) << first.error;
    EXPECT_EQ(first.width, 30u);
    EXPECT_EQ(first.height, 20u);
    const std::vector<pid_t> after_first = running_decoders();
    ASSERT_EQ(after_first.size(), 1u) << "one program waits for the next decode";

    for (int i = 0; i < 5; ++i) {
        const decode_result next = decode(png_of(12 + i, 7, qRgb(200, 100, i)));
        ASSERT_TRUE(next.decoded) << next.error;
        EXPECT_EQ(next.width, std::size_t(12 + i));
        EXPECT_EQ(next.height, 7u);
    }
    EXPECT_EQ(running_decoders(), after_first) << "the same program decoded them all";
}

TEST(DecoderKeptRunning, AProgramThatEndedBetweenDecodesIsReplacedWithoutAnError)
{
    const QByteArray photo = png_of(16, 16, qRgb(1, 2, 3));
    ASSERT_TRUE(decode(photo).decoded);
    const std::vector<pid_t> kept = running_decoders();
    ASSERT_EQ(kept.size(), 1u);
    // Killed from outside (or by the end of the thread that started it):
    // the next file still decodes, in a new program.
    ASSERT_EQ(::kill(kept[0], SIGKILL), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::kill(kept[0], 0) == 0 && std::chrono::steady_clock::now() < deadline) {
        // Not reaped yet: a zombie still answers kill(0); its state says it is gone.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(kept[0]));
        if (!stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ")) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const decode_result again = decode(photo);
    ASSERT_TRUE(again.decoded) << again.error;
    const std::vector<pid_t> now = running_decoders();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0], kept[0]);
}

TEST(DecoderKeptRunning, ARefusedFileEndsTheProgramAndTheNextFileGetsANewOne)
{
    ASSERT_TRUE(decode(png_of(8, 8, qRgb(9, 9, 9))).decoded);
    const std::vector<pid_t> before = running_decoders();
    ASSERT_EQ(before.size(), 1u);

    // Bytes no reader takes, then a PNG cut short inside its pixel data.
    QByteArray cut = png_of(64, 64, qRgb(50, 60, 70));
    cut.truncate(cut.size() / 2);
    for (const QByteArray& bad : {QByteArray(300, 'z'), cut}) {
        const decode_result refused = decode(bad);
        EXPECT_FALSE(refused.decoded);
        EXPECT_FALSE(refused.error.empty());
        EXPECT_TRUE(running_decoders().empty()) << "a program that gave up on a file is not kept";
    }
    const decode_result good = decode(png_of(5, 4, qRgb(1, 1, 1)));
    ASSERT_TRUE(good.decoded) << good.error;
    const std::vector<pid_t> after = running_decoders();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0], before[0]);
}

TEST(DecoderKeptRunning, ADecodeStartedWhileAnotherWaitsGetsItsOwnProgram)
{
    // The main thread processes its events while it waits for the decoder;
    // a decode started from one of them must not be handed to the program
    // that is still busy with the first file.
    const QByteArray large = png_of(3000, 2000, qRgb(120, 130, 140));
    const QByteArray small = png_of(9, 3, qRgb(4, 5, 6));
    decode_result inner;
    bool inner_ran = false;
    QTimer nested;
    nested.setSingleShot(true);
    QObject::connect(&nested, &QTimer::timeout, [&] {
        inner = decode(small);
        inner_ran = true;
    });
    nested.start(0);
    const decode_result outer = decode(large);
    ASSERT_TRUE(inner_ran) << "the timer fired while the first decode waited";
    ASSERT_TRUE(outer.decoded) << outer.error;
    EXPECT_EQ(outer.width, 3000u);
    EXPECT_EQ(outer.height, 2000u);
    ASSERT_TRUE(inner.decoded) << inner.error;
    EXPECT_EQ(inner.width, 9u);
    EXPECT_EQ(inner.height, 3u);
    EXPECT_EQ(running_decoders().size(), 1u) << "only the kept program is left";
}

TEST(DecoderKeptRunning, DecodesOnOtherThreadsUseProgramsOfTheirOwn)
{
    ASSERT_TRUE(decode(png_of(6, 6, qRgb(7, 7, 7))).decoded);
    const std::vector<pid_t> kept = running_decoders();
    ASSERT_EQ(kept.size(), 1u);
    std::vector<decode_result> results(3);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&results, i] { results[i] = decode(png_of(10 + int(i), 10, qRgb(0, 0, int(i)))); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
        ASSERT_TRUE(results[i].decoded) << results[i].error;
        EXPECT_EQ(results[i].width, 10 + i);
    }
    EXPECT_EQ(running_decoders(), kept) << "their programs ended with their decodes";
}

} // namespace
