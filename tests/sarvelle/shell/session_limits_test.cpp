// The real window under a limit of its session smaller than a photo needs,
// driven by a companion over the command channel: a file-size limit
// (ulimit -f) that the photo's file or decoded picture passes, and an
// address-space limit (ulimit -v, soft and hard) too small to decode the
// photo's picture while the window itself lives well within it; and a
// machine that has no memory for the decoded picture though the address
// space has room (the image decoder refuses its block). LoadFiles of the
// photo is answered, the photo is told with the limit's cause and the limit
// (or as memory), never as damaged or undecodable, a normal photo opens and
// the folder run ExportAllInFolder saves it and names the large one with the
// limit (or memory) among the photos it left out, and the window still
// answers and ends on the companion's Quit. The limit is set in the
// window's process alone, which starts with SIGXFSZ at its default (ending
// the process): this test ignores nothing for it.

#include "support/program_child.h"

#include "../../support/capped_process.h"
#include "../../support/direct_ml_servers.h"
#include "../../support/ipc_peer.h"
#include "../../support/large_hdr.h"
#include "../../support/sanitizer_build.h"
#include "../../support/test_image_files.h"
#include "../../support/test_paths.h"
#include "../../support/window_companion.h"

#include "olv/ipc/ipc_v2_client.h"

#include <gtest/gtest.h>

#include <FreeImage.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

struct cap_case
{
    const char* what;
    int resource;
    rlim_t cap;
    // The photo: picture written as big.png, or (a null picture) a flat
    // HDR picture of hdr_side x hdr_side written as big.hdr.
    QImage picture;
    int hdr_side;
    // The file fits under the limit (what it needs decoded does not).
    bool file_fits;
    // What the window's message says of the cause and of the limit, and the
    // reason a folder run gives.
    const char* cause;
    const char* limit_text;
    const char* reason;
    // The image decoder refuses every block of this many bytes or more, as
    // a machine that commits no more memory than it has refuses them with
    // address space to spare (0: the decoder as built); no limit binds then,
    // and the message has no advice to raise one.
    rlim_t decoder_refuses_from = 0;
};

TEST(session_limits, the_window_tells_a_photo_beyond_a_limit_as_that_limit_and_lives_on)
{
    const char* const file_size_limit = "file-size limit of this session (ulimit -f)";
    const char* const file_size_reason = "too large for the file-size limit, raise it with ulimit -f";
    const std::vector<cap_case> cases = {
        // The window's hand-over of the file to the image decoder meets the
        // limit.
        {"a photo file larger than the limit", RLIMIT_FSIZE, 64 * 1024, olv_test::noise_image(300, 200), 0, false,
            "File too large", file_size_limit, file_size_reason},
        // The decoder's reply (the decoded picture) meets it.
        {"a decoded picture larger than the limit", RLIMIT_FSIZE, 256 * 1024, olv_test::gradient_image(400, 300), 0,
            true, "File too large", file_size_limit, file_size_reason},
        // The decoder's picture and its reply take 3296 MiB; the window
        // needs far less than 3 GiB.
        {"an address space too small to decode the picture", RLIMIT_AS, rlim_t(3) << 30, QImage(), 12000, true,
            "Cannot allocate memory", "address-space limit of this session (ulimit -v)",
            "too large for the address-space limit, raise it with ulimit -v"},
        // The picture's 36 MB block finds no memory, with the address space
        // the decoder is given nearly free: memory, not the file.
        {"a machine without memory for the decoded picture", RLIMIT_FSIZE, RLIM_INFINITY,
            olv_test::gradient_image(4000, 3000), 0, true, "Cannot allocate memory",
            "There was not enough memory for its picture (", "not enough memory", rlim_t(16) << 20},
    };
    for (const cap_case& c : cases) {
        SCOPED_TRACE(c.what);
        if ((c.resource == RLIMIT_AS || c.decoder_refuses_from > 0) && olv_test::sanitizer_build()) {
            // The sanitizers reserve more address space than any limit
            // leaves, and their runtime owns the allocation functions the
            // refusing decoder replaces.
            continue;
        }
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        for (const char* sub : {"config", "runtime", "photos", "out"}) {
            ASSERT_TRUE(QDir(home.path()).mkpath(QString::fromLatin1(sub)));
        }
        QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString photo = home.filePath(c.picture.isNull() ? QStringLiteral("photos/big.hdr")
                                                               : QStringLiteral("photos/big.png"));
        ASSERT_TRUE(c.picture.isNull() ? olv_test::write_flat_hdr(photo, c.hdr_side, c.hdr_side)
                                       : olv_test::write_freeimage(c.picture, photo, FIF_PNG));
        const qint64 file_size = QFileInfo(photo).size();
        ASSERT_EQ(quint64(file_size) <= quint64(c.cap), c.file_fits) << file_size << " bytes";
        // The decoded picture, in the window's 8 bits a channel, or the
        // HDR's 32-bit floats held twice by the decoder.
        const qint64 decoded_size = c.picture.isNull() ? qint64(c.hdr_side) * c.hdr_side * 12 * 2
                                                       : qint64(c.picture.width()) * c.picture.height() * 4;
        ASSERT_GT(quint64(decoded_size), quint64(c.decoder_refuses_from > 0 ? c.decoder_refuses_from : c.cap));
        // A small photo beside it, which the folder run saves.
        const QString small = home.filePath(QStringLiteral("photos/a.png"));
        ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(40, 30), small, FIF_PNG));

        // The folder run asks the AI service for the small photo's mask.
        olv_test::direct_ml_servers servers;
        ASSERT_TRUE(servers.listen(enums::GenericBackgroundRemoval, 64));
        servers.answer_with_ellipses();

        const QString channel = olv_test::free_ipc_server_name();
        ASSERT_FALSE(channel.isEmpty());
        QProcessEnvironment environment = sarvelle_test::program_child_environment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("OLV_IPC_SERVER_NAME"), channel);
        environment.insert(QStringLiteral("SARVELLE_ML_CONNECTION"), servers.connection_string());
        if (c.decoder_refuses_from > 0) {
            environment.insert(QStringLiteral("OLV_IMAGE_DECODER"),
                olv_test::build_path(QStringLiteral("tests/olv_image_decoder_refusing")));
            environment.insert(QStringLiteral("OLV_TEST_DECODER_REFUSES_FROM"), QString::number(c.decoder_refuses_from));
        }
        olv_test::capped_process window(c.resource, c.cap);
        window.setProcessEnvironment(environment);
        window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        window.setStandardOutputFile(QProcess::nullDevice());
        window.start(olv_test::build_path(QStringLiteral("sarvelle/sarvelle")), {QStringLiteral("--enable-remote")});
        ASSERT_TRUE(window.waitForStarted(30000)) << window.errorString().toStdString();

        olv::ipc_v2_client peer;
        std::vector<QVariantMap> notices;
        peer.register_void_command("ActionDone", [&notices](QVariantMap arguments) { notices.push_back(arguments); });
        const bool connected = olv_test::connect_to_window(peer, channel, window);
        ASSERT_TRUE(connected) << "the window's command channel did not listen";

        EXPECT_TRUE(olv_test::answered(peer, QStringLiteral("LoadFiles"), {{QStringLiteral("Photo"), photo}}))
            << "LoadFiles got no answer";
        ASSERT_TRUE(olv_test::process_events_until(
            [&] {
                for (const QVariantMap& notice : notices) {
                    if (notice.value(QStringLiteral("Name")) == QStringLiteral("ImageNotOpened")) {
                        return true;
                    }
                }
                return window.state() != QProcess::Running;
            },
            90000));
        if (window.state() != QProcess::Running) {
            ADD_FAILURE() << "the window ended (exit status " << window.exitStatus() << ", code "
                          << window.exitCode() << ")";
            continue;
        }
        QVariantMap not_opened;
        for (const QVariantMap& notice : notices) {
            if (notice.value(QStringLiteral("Name")) == QStringLiteral("ImageNotOpened")) {
                not_opened = notice;
            }
        }
        EXPECT_EQ(not_opened.value(QStringLiteral("Path")).toString(), photo);
        const QString message = not_opened.value(QStringLiteral("Message")).toString();
        // The limit and its cause, with what to do; a sound photo is never
        // told as damaged.
        EXPECT_TRUE(message.contains(QLatin1String(c.cause))) << message.toStdString();
        EXPECT_TRUE(message.contains(QLatin1String(c.limit_text))) << message.toStdString();
        EXPECT_EQ(message.contains(QStringLiteral("Raise the limit")), c.decoder_refuses_from == 0)
            << message.toStdString();
        EXPECT_FALSE(message.contains(QStringLiteral("damaged"), Qt::CaseInsensitive)) << message.toStdString();
        EXPECT_FALSE(message.contains(QStringLiteral("could not be decoded"))) << message.toStdString();

        // The window still answers.
        QVariant busy;
        EXPECT_TRUE(
            olv_test::answered(peer, QStringLiteral("Query"), {{QStringLiteral("Value"), QStringLiteral("IsBusy")}}, &busy));
        EXPECT_EQ(busy, QVariant(false));

        // A folder run from the small photo goes on past the large one and
        // names it with the limit at its end.
        EXPECT_TRUE(olv_test::answered(peer, QStringLiteral("SetPath"),
            {{QStringLiteral("Name"), QStringLiteral("ExportLocation")},
                {QStringLiteral("Value"), home.filePath(QStringLiteral("out"))}}));
        EXPECT_TRUE(olv_test::answered(peer, QStringLiteral("LoadFiles"), {{QStringLiteral("Photo"), small}}));
        const std::size_t before_run = notices.size();
        EXPECT_TRUE(olv_test::answered(
            peer, QStringLiteral("DoAction"), {{QStringLiteral("Name"), QStringLiteral("ExportAllInFolder")}}));
        QVariantMap run_done;
        EXPECT_TRUE(olv_test::process_events_until(
            [&] {
                for (std::size_t i = before_run; i < notices.size(); ++i) {
                    const QString name = notices[i].value(QStringLiteral("Name")).toString();
                    if (name == QStringLiteral("FolderRunDone") || name == QStringLiteral("AIUnreachable")) {
                        run_done = notices[i];
                        return true;
                    }
                }
                return window.state() != QProcess::Running;
            },
            120000));
        EXPECT_EQ(run_done.value(QStringLiteral("Name")).toString(), QStringLiteral("FolderRunDone"))
            << run_done.value(QStringLiteral("Message")).toString().toStdString();
        const QString expected_entry =
            QFileInfo(photo).fileName() + QStringLiteral(" (") + QLatin1String(c.reason) + QLatin1Char(')');
        const QStringList left_out = run_done.value(QStringLiteral("LeftOut")).toStringList();
        EXPECT_EQ(left_out, QStringList{expected_entry}) << left_out.join(QStringLiteral(" | ")).toStdString();
        const QString summary = run_done.value(QStringLiteral("Message")).toString();
        EXPECT_EQ(summary, QStringLiteral("1 of 2 photos saved; not saved: ") + expected_entry)
            << summary.toStdString();
        EXPECT_EQ(run_done.value(QStringLiteral("Done")).toInt(), 1);
        EXPECT_EQ(run_done.value(QStringLiteral("Total")).toInt(), 2);
        // The run's own word on the photo as it passed names the limit too.
        int told_in_run = 0;
        for (std::size_t i = before_run; i < notices.size(); ++i) {
            if (notices[i].value(QStringLiteral("Name")) == QStringLiteral("ImageNotOpened")) {
                ++told_in_run;
                const QString told = notices[i].value(QStringLiteral("Message")).toString();
                EXPECT_EQ(notices[i].value(QStringLiteral("Path")).toString(), photo);
                EXPECT_TRUE(told.contains(QLatin1String(c.limit_text))) << told.toStdString();
                EXPECT_FALSE(told.contains(QStringLiteral("damaged"), Qt::CaseInsensitive)) << told.toStdString();
            }
        }
        EXPECT_EQ(told_in_run, 1);
        // The normal photo opened under the limit: nothing told of it, and
        // its output is there.
        for (const QVariantMap& notice : notices) {
            EXPECT_NE(notice.value(QStringLiteral("Path")).toString(), small)
                << notice.value(QStringLiteral("Name")).toString().toStdString() << ": "
                << notice.value(QStringLiteral("Message")).toString().toStdString();
        }
        EXPECT_EQ(QDir(home.filePath(QStringLiteral("out"))).entryList(QDir::Files).size(), 1)
            << QDir(home.filePath(QStringLiteral("out"))).entryList(QDir::Files).join(QLatin1Char(' ')).toStdString();

        // The window ends on the companion's word.
        olv_test::expect_quit_ends(peer, window);
    }
}

} // namespace
