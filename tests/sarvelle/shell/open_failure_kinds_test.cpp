// The real window, driven by a companion over the command channel, asked to
// open photos that each meet one cause a photo can fail for: a file it may
// not read (mode 000, the window started without the capabilities that let
// root read it anyway), a file that is no picture, an OpenEXR file whose
// header announces a block larger than the file, one whose channel list runs
// on into the next attributes and a PSD of a depth the format does not have
// (each damaged, however little room the session leaves), a sound picture
// that needs more memory than the image decoder is given for any file
// (whatever the session's limit), and, once the window runs under an
// address-space limit that leaves room for a
// decoded picture but not for its 32-bit form, a sound grey JPEG. Each is
// told with ImageNotOpened naming its own cause, the log line says the same
// text, and no photo that did not open takes the place of the one shown:
// the brush file written next is the photo's before, and, the limit raised
// again, a normal photo opens.

#include "support/companion_calls.h"

#include "../../support/ipc_peer.h"
#include "../../support/large_hdr.h"
#include "../../support/sanitizer_build.h"
#include "../../support/test_image_files.h"
#include "../../support/test_paths.h"

#include "olv/image/image_decode.h"
#include "olv/ipc/ipc_v2_client.h"

#include <gtest/gtest.h>

#include <FreeImage.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using sarvelle_test::answered;

// A sound 8-bit grey JPEG of width x height, every pixel mid-grey: the
// decoder hands it over in 1 byte a pixel, the window works in 4.
bool write_grey_jpeg(const QString& path, int width, int height)
{
    FIBITMAP* grey = FreeImage_Allocate(width, height, 8);
    if (grey == nullptr) {
        return false;
    }
    RGBQUAD* palette = FreeImage_GetPalette(grey);
    for (int i = 0; i < 256; ++i) {
        palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = BYTE(i);
    }
    std::memset(FreeImage_GetBits(grey), 128, std::size_t(FreeImage_GetPitch(grey)) * std::size_t(height));
    const bool saved = FreeImage_Save(FIF_JPEG, grey, QFile::encodeName(path).constData(), 50) == TRUE;
    FreeImage_Unload(grey);
    return saved;
}

// A 4 x 4 OpenEXR file one of whose header attributes (of a type no reader
// knows) announces announced bytes where the file holds 4: a reader that
// trusts the header asks for that block before it finds the file's end.
bool write_exr_announcing(const QString& path, std::int32_t announced)
{
    FIBITMAP* picture = FreeImage_AllocateT(FIT_RGBAF, 4, 4);
    if (picture == nullptr) {
        return false;
    }
    const bool saved = FreeImage_Save(FIF_EXR, picture, QFile::encodeName(path).constData(), EXR_NONE) == TRUE;
    FreeImage_Unload(picture);
    QFile file(path);
    if (!saved || !file.open(QIODevice::ReadWrite)) {
        return false;
    }
    QByteArray bytes = file.readAll();
    const QByteArray attribute("screenWindowWidth\0float\0", 24);
    const int at = bytes.indexOf(attribute);
    if (at < 0) {
        return false;
    }
    bytes.replace(at, attribute.size(), QByteArray("screenWindowWidtx\0flobt\0", 24));
    std::memcpy(bytes.data() + at + attribute.size(), &announced, 4);
    return file.seek(0) && file.write(bytes) == bytes.size();
}

// Bytes of address space the process has mapped (/proc/<pid>/statm).
std::uint64_t address_space_of(qint64 pid)
{
    QFile statm(QStringLiteral("/proc/%1/statm").arg(pid));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    return statm.readAll().split(' ').value(0).toULongLong() * std::uint64_t(::sysconf(_SC_PAGESIZE));
}

struct open_case
{
    const char* what;
    QString photo;
    // Parts the message must hold, and parts it must not.
    std::vector<const char*> holds;
    std::vector<const char*> lacks;
};

TEST(open_failure_kinds, each_cause_is_told_as_itself_in_the_notice_and_the_log)
{
    if (olv_test::sanitizer_build()) {
        GTEST_SKIP() << "the sanitizers reserve more address space than any limit leaves";
    }
    QTemporaryDir home;
    const QString channel = olv_test::free_ipc_server_name();
    const QProcessEnvironment environment = sarvelle_test::companion_window_home(home, {"photos", "cases"}, channel);
    ASSERT_FALSE(environment.isEmpty());
    const auto at = [&home](const char* name) { return home.filePath(QString::fromLatin1(name)); };

    const QString first = at("photos/first.png");
    const QString second = at("photos/second.png");
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(40, 30), first, FIF_PNG));
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(30, 20), second, FIF_PNG));
    const QString locked = at("cases/locked.png");
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(30, 20), locked, FIF_PNG));
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions()));
    const QString notes = at("cases/notes.png");
    {
        QFile file(notes);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("these bytes are no picture");
    }
    const QString damaged = at("cases/damaged.exr");
    ASSERT_TRUE(write_exr_announcing(damaged, 0x70000000));
    // Two found by fuzzing: an OpenEXR channel list that runs on into the
    // next attributes, and a PSD of a depth the format does not have.
    const QString findings = olv_test::source_path(QStringLiteral("fuzz/library_findings/freeimage_load/"));
    const QString overrun = at("cases/overrun.exr");
    ASSERT_TRUE(QFile::copy(findings + QStringLiteral("exr_channel_list_overrun.exr"), overrun));
    const QString deep = at("cases/deep.psd");
    ASSERT_TRUE(QFile::copy(findings + QStringLiteral("psd_heap_overflow.psd"), deep));
    // 13000 x 14000 in 32-bit float RGB: the reader's picture and the reply
    // take 4166 MiB, more than the decoder is given for an 11 MB file
    // (4 GiB and four times the file), while the machine opens that many
    // pixels.
    const QString beyond = at("cases/beyond.hdr");
    ASSERT_TRUE(olv_test::write_flat_hdr(beyond, 13000, 14000));
    ASSERT_GE(olv::image_pixel_limit(), std::uint64_t(13000) * 14000);
    ASSERT_GT(std::uint64_t(13000) * 14000 * 24,
        olv::image_decoder_memory_limit(std::size_t(QFileInfo(beyond).size())));
    const QString grey = at("cases/grey.jpg");
    ASSERT_TRUE(write_grey_jpeg(grey, 12000, 9000));

    QProcess window;
    window.setProcessEnvironment(environment);
    // Its log: warnings on standard output, the readers' lines on standard
    // error.
    window.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray log;
    QObject::connect(&window, &QProcess::readyReadStandardOutput, [&] { log += window.readAllStandardOutput(); });
    const QString program = olv_test::build_path(QStringLiteral("sarvelle/sarvelle"));
    if (::geteuid() == 0) {
        // Root reads a file of mode 000 by these two capabilities alone: the
        // window runs without them, as any other user would.
        const QString dropped = QStringLiteral("-dac_override,-dac_read_search");
        window.start(QStringLiteral("setpriv"), {QStringLiteral("--inh-caps=") + dropped,
                                                     QStringLiteral("--bounding-set=") + dropped, QStringLiteral("--"),
                                                     program, QStringLiteral("--enable-remote")});
    } else {
        window.start(program, {QStringLiteral("--enable-remote")});
    }
    ASSERT_TRUE(window.waitForStarted(30000)) << window.errorString().toStdString();

    olv::ipc_v2_client peer;
    std::vector<QVariantMap> notices;
    ASSERT_TRUE(sarvelle_test::connect_companion(peer, channel, window, notices))
        << "the window's command channel did not listen";
    ASSERT_TRUE(answered(peer, QStringLiteral("LoadFiles"), {{QStringLiteral("Photo"), first}}));

    // The window as it runs with a photo open, and room for a decoded grey
    // 12000 x 9000 picture (103 MiB) beside it, not for its 32-bit form
    // (412 MiB more): its address-space limit, the soft one that ulimit -S
    // -v sets, lowered to that.
    const std::uint64_t in_use = address_space_of(window.processId());
    ASSERT_GT(in_use, 0u);
    rlimit limit{};
    ASSERT_EQ(::prlimit(pid_t(window.processId()), RLIMIT_AS, nullptr, &limit), 0) << std::strerror(errno);
    const rlimit unlimited = limit;
    limit.rlim_cur = rlim_t(in_use + (std::uint64_t(300) << 20));
    ASSERT_EQ(::prlimit(pid_t(window.processId()), RLIMIT_AS, &limit, nullptr), 0) << std::strerror(errno);

    const std::vector<open_case> cases = {
        {"a file this session may not read", locked,
            {"It could not be read: you have no permission to read it (Permission denied)."},
            {"damaged", "memory", "Is the drive"}},
        {"a file that is no picture", notes, {"It is damaged or is no picture this program can read ("},
            {"permission", "memory", "ulimit"}},
        {"a damaged header announcing a block beyond the file", damaged,
            {"It is damaged or is no picture this program can read (",
                "announces 1879048192 bytes, but the file has "},
            {"ulimit", "Raise the limit", "memory"}},
        {"a channel list that runs on into the next attributes", overrun,
            {"It is damaged or is no picture this program can read (", "its channel list does not end there"},
            {"ulimit", "Raise the limit", "memory"}},
        {"a PSD of a depth the format does not have", deep,
            {"It is damaged or is no picture this program can read (", "65535 bits a channel"},
            {"ulimit", "Raise the limit", "memory", "signal"}},
        {"a picture beyond the decoder's own bound", beyond,
            {"Decoding its picture needs more memory than the image decoder is given (",
                "MiB left of the image decoder's bound of", "It cannot be opened on this machine."},
            {"ulimit", "Raise the limit", "damaged"}},
        {"a picture whose 32-bit form does not fit the address-space limit", grey,
            {"The address-space limit of this session (ulimit -v) is too low",
                "no room for the ", "picture of 12000 x 9000",
                "Cannot allocate memory", "Raise the limit"},
            {"damaged", "permission"}},
    };
    for (const open_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = notices.size();
        EXPECT_TRUE(answered(peer, QStringLiteral("LoadFiles"), {{QStringLiteral("Photo"), c.photo}}))
            << "LoadFiles got no answer";
        QVariantMap told;
        olv_test::process_events_until(
            [&] {
                for (std::size_t i = before; i < notices.size(); ++i) {
                    if (notices[i].value(QStringLiteral("Name")) == QStringLiteral("ImageNotOpened")) {
                        told = notices[i];
                        return true;
                    }
                }
                return window.state() != QProcess::Running;
            },
            90000);
        ASSERT_EQ(window.state(), QProcess::Running) << "the window ended";
        ASSERT_FALSE(told.isEmpty()) << "no ImageNotOpened";
        EXPECT_EQ(told.value(QStringLiteral("Path")).toString(), c.photo);
        const QString message = told.value(QStringLiteral("Message")).toString();
        for (const char* part : c.holds) {
            EXPECT_TRUE(message.contains(QLatin1String(part))) << part << "\nin: " << message.toStdString();
        }
        for (const char* part : c.lacks) {
            EXPECT_FALSE(message.contains(QLatin1String(part), Qt::CaseInsensitive))
                << part << "\nin: " << message.toStdString();
        }
        // The log line says what the companion heard.
        window.waitForReadyRead(0);
        log += window.readAllStandardOutput();
        const QString line = QStringLiteral("Error: Couldn't open %1: ").arg(QFileInfo(c.photo).baseName()) +
                             QString(message).replace(QLatin1Char('\n'), QLatin1Char(' '));
        EXPECT_TRUE(QString::fromUtf8(log).contains(line)) << line.toStdString();
    }

    // The limit raised again (the window's threads need room of their own
    // for their next work), no photo that failed took the place of the one
    // shown: the brush file written now is the first photo's.
    ASSERT_EQ(::prlimit(pid_t(window.processId()), RLIMIT_AS, &unlimited, nullptr), 0) << std::strerror(errno);
    EXPECT_TRUE(answered(peer, QStringLiteral("SaveBrush"), {}));
    EXPECT_TRUE(QFileInfo::exists(at("photos/first.brush")));
    for (const char* name :
        {"cases/grey.brush", "cases/beyond.brush", "cases/damaged.brush", "cases/overrun.brush", "cases/deep.brush"}) {
        EXPECT_FALSE(QFileInfo::exists(at(name))) << name;
    }
    // A normal photo opens, and nothing is told of it.
    const std::size_t before_second = notices.size();
    EXPECT_TRUE(answered(peer, QStringLiteral("LoadFiles"), {{QStringLiteral("Photo"), second}}));
    EXPECT_TRUE(answered(peer, QStringLiteral("SaveBrush"), {}));
    EXPECT_TRUE(QFileInfo::exists(at("photos/second.brush")));
    for (std::size_t i = before_second; i < notices.size(); ++i) {
        EXPECT_NE(notices[i].value(QStringLiteral("Path")).toString(), second)
            << notices[i].value(QStringLiteral("Message")).toString().toStdString();
    }

    sarvelle_test::expect_quit_ends(peer, window);
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace
