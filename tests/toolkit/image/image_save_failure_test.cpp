// Saves that fail while writing (a full disk, a quota) leave the file that
// was there byte for byte and nothing staged beside it. A child run of this
// binary lowers its own file size limit (RLIMIT_FSIZE, with SIGXFSZ ignored so
// that writes fail with EFBIG instead of ending the process) and saves over
// files the parent prepared; the parent then checks the folder.

#include "olv/image/image_freeimage.h"
#include "olv/image/image_save.h"
#include "olv/image/image_simple.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

using olv::image_freeimage;
using olv::image_unified;
using olv::save_libraries;

constexpr const char* child_dir_variable = "OLV_SAVE_FAILURE_DIR";
// Far below every encoded file of the test image, above the old files.
constexpr rlim_t size_limit = 4096;

enum class kind
{
    freeimage,
    crossbreed,
};

struct save_case
{
    const char* name;
    const char* format;
    int quality;
    save_libraries library;
    kind of;
};

// PNG at every compression level the quality selects (-1 is the default
// level, 0 stored, 10 to 90 levels 1 to 9), TIFF, JPEG, BMP, TGA, the fast
// PNG in both forms and Qt's writers of the crossbreed kind.
const std::vector<save_case>& cases()
{
    static const std::vector<save_case> all = [] {
        std::vector<save_case> c;
        static const char* const png_names[] = {"png-default.png", "png-0.png", "png-10.png", "png-20.png",
            "png-30.png", "png-40.png", "png-50.png", "png-60.png", "png-70.png", "png-80.png", "png-90.png"};
        const int png_qualities[] = {-1, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90};
        for (int i = 0; i < 11; ++i) {
            c.push_back({png_names[i], "", png_qualities[i], save_libraries::freeimage, kind::freeimage});
        }
        c.push_back({"photo.tif", "", 100, save_libraries::freeimage, kind::freeimage});
        c.push_back({"photo.jpg", "", 100, save_libraries::freeimage, kind::freeimage});
        c.push_back({"named.out", "JPG", 90, save_libraries::freeimage, kind::freeimage});
        c.push_back({"photo.bmp", "", 100, save_libraries::freeimage, kind::freeimage});
        c.push_back({"photo.tga", "", 100, save_libraries::freeimage, kind::freeimage});
        c.push_back({"fast-one-pass.png", "", 100, save_libraries::fpng, kind::freeimage});
        c.push_back({"fast-two-pass.png", "", 10, save_libraries::fpng, kind::freeimage});
        c.push_back({"qt.png", "", -1, save_libraries::freeimage, kind::crossbreed});
        c.push_back({"qt.jpg", "", 95, save_libraries::freeimage, kind::crossbreed});
        return c;
    }();
    return all;
}

// Noise that no encoder squeezes below the limit.
image_unified<image_freeimage> noisy_image()
{
    image_unified<image_freeimage> image(160, 120, true);
    std::uint32_t state = 0x12345678u;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            state = state * 1664525u + 1013904223u;
            image.get(x, y) = olv::pixel_argb(0xFF000000u | (state >> 8));
        }
    }
    return image;
}

QByteArray old_contents(const char* name)
{
    return QByteArray("the user's file ") + name;
}

// ---------------------------------------------------------------------------
// The child: every save must fail under the limit. Skipped when not started
// by the parent test below.

TEST(SaveFailureChild, EverySaveFailsUnderTheFileSizeLimit)
{
    const QString folder = QString::fromLocal8Bit(qgetenv(child_dir_variable));
    if (folder.isEmpty()) {
        GTEST_SKIP() << "runs as the child of WriteFailuresKeepTheOldFile only";
    }
    const image_unified<image_freeimage> image = noisy_image();
    const image_unified<olv::image_crossbreed> crossbreed = image.to_crossbreed();
    ASSERT_FALSE(crossbreed.isNull());

    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    limit.rlim_cur = size_limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);

    for (const save_case& c : cases()) {
        SCOPED_TRACE(c.name);
        const QString target = folder + QLatin1Char('/') + QString::fromLatin1(c.name);
        const QString format = QString::fromLatin1(c.format);
        const bool saved = c.of == kind::freeimage
                               ? image.save(target, format, c.quality, c.library, false, false, true)
                               : crossbreed.save(target, format, c.quality, c.library, false, false, true);
        EXPECT_FALSE(saved);
    }
}

// ---------------------------------------------------------------------------
// The parent

TEST(SaveFailure, WriteFailuresKeepTheOldFileAndLeaveNothingStaged)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList names;
    for (const save_case& c : cases()) {
        QFile file(dir.filePath(QString::fromLatin1(c.name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(old_contents(c.name)), old_contents(c.name).size());
        file.close();
        names << QString::fromLatin1(c.name);
    }
    names.sort();

    // Without the limit, every case writes a file far larger than it.
    {
        QTemporaryDir scratch;
        ASSERT_TRUE(scratch.isValid());
        const image_unified<image_freeimage> image = noisy_image();
        const image_unified<olv::image_crossbreed> crossbreed = image.to_crossbreed();
        for (const save_case& c : cases()) {
            SCOPED_TRACE(c.name);
            const QString target = scratch.filePath(QString::fromLatin1(c.name));
            const QString format = QString::fromLatin1(c.format);
            ASSERT_TRUE(c.of == kind::freeimage
                            ? image.save(target, format, c.quality, c.library, false, false, true)
                            : crossbreed.save(target, format, c.quality, c.library, false, false, true));
            EXPECT_GT(QFile(target).size(), qint64(4 * size_limit));
        }
    }

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(child_dir_variable), dir.path());
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=SaveFailureChild.EverySaveFailsUnderTheFileSizeLimit")});
    ASSERT_TRUE(child.waitForStarted(30000));
    const bool finished = child.waitForFinished(300000);
    if (!finished) {
        child.kill();
        child.waitForFinished(10000);
    }
    const std::string output = child.readAll().toStdString();
    ASSERT_TRUE(finished) << output;
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(child.exitCode(), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;

    // The old files, byte for byte, and nothing else.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name), names);
    for (const save_case& c : cases()) {
        QFile file(dir.filePath(QString::fromLatin1(c.name)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.name;
        EXPECT_EQ(file.readAll(), old_contents(c.name)) << c.name;
    }
}

} // namespace
