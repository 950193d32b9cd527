// The real program started with a photo on a private X server under
// address-space limits (ulimit -v) from well below to just above what the
// window needs. Each start either shows the window with its photo, which
// then closes and ends normally, or ends with status 1 and one line that
// names the limit; none ends by a signal. Where between the two a limit
// falls depends on the machine (its processors, the display's GL driver), so
// every row takes either outcome.

#include "support/program_on_display.h"

#include "../../support/sanitizer_build.h"
#include "../../support/test_image_files.h"
#include "../../support/xvfb_server.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <string>

namespace {

TEST(start_under_address_space_limit, the_window_shows_or_the_limit_is_told_and_no_start_ends_by_a_signal)
{
    if (olv_test::sanitizer_build()) {
        GTEST_SKIP() << "the sanitizers reserve more address space than any of these limits leaves";
    }
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        << "xdotool is needed (scripts/debian-packages.txt)";
    olv_test::xvfb_server server;
    ASSERT_EQ(server.start("1280x1024x24"), std::string());
    const QByteArray& display = server.display();

    int shown = 0;
    int told = 0;
    for (int mebibytes = 250; mebibytes <= 700; mebibytes += 50) {
        SCOPED_TRACE("ulimit -v of " + std::to_string(mebibytes) + " MiB");
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("config")));
        const QString photo = home.filePath(QStringLiteral("photo.png"));
        ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(64, 48), photo, FIF_PNG));

        sarvelle_test::program_on_display program(
            display, home.path(), {photo}, QProcessEnvironment(), qint64(mebibytes) << 20);
        const QString window = program.main_window(120000);
        if (window.isEmpty()) {
            ASSERT_TRUE(program.ended(60000)) << "the program ended by a signal or did not end\n"
                                              << program.output().toStdString();
            EXPECT_EQ(program.exit_code(), 1) << program.output().toStdString();
            // One line names the limit as the session set it, and the
            // window's need or the memory that ran out.
            const QRegularExpressionMatch line =
                QRegularExpression(QStringLiteral("^.*the address-space limit of this session \\(ulimit -v\\).*$"),
                    QRegularExpression::MultilineOption)
                    .match(program.output());
            ASSERT_TRUE(line.hasMatch()) << program.output().toStdString();
            EXPECT_TRUE(line.captured(0).contains(QStringLiteral(" %1 MiB").arg(mebibytes)))
                << line.captured(0).toStdString();
            EXPECT_TRUE(line.captured(0).contains(QStringLiteral("MiB the window needs to start")) ||
                        line.captured(0).contains(QStringLiteral("Not enough memory")))
                << line.captured(0).toStdString();
            ++told;
            continue;
        }
        // The photo opened with the window, and the window ends when it is
        // closed as the window manager's close button closes it.
        EXPECT_FALSE(program.output().contains(QStringLiteral("The window starts without it.")))
            << program.output().toStdString();
        ASSERT_TRUE(sarvelle_test::send_close_message(display, window));
        ASSERT_TRUE(program.ended(60000)) << "the program ended by a signal or did not end\n"
                                          << program.output().toStdString();
        EXPECT_EQ(program.exit_code(), 0) << program.output().toStdString();
        ++shown;
    }
    // The lowest limits are below any window's need.
    EXPECT_GT(told, 0);
    std::printf("%d starts showed the window, %d told the limit\n", shown, told);
}

} // namespace
