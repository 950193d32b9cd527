// The program started where Qt cannot start its platform: a display that
// does not exist (as over ssh without X) and a platform Qt does not have,
// without a limit and under an address-space limit as shared machines set
// it. The program prints Qt's reason and ends with status 1: no box is
// opened without a GUI, no segmentation fault and no abort.

#include "../../support/capped_process.h"
#include "../../support/sanitizer_build.h"
#include "../../support/test_paths.h"
#include "../../support/unreachable_ml.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace {

// A display number nothing serves on this machine.
QString unused_display()
{
    for (int n = 20000 + static_cast<int>(QCoreApplication::applicationPid() % 5000);; ++n) {
        if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) &&
            !QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))) {
            return QStringLiteral(":%1").arg(n);
        }
    }
}

TEST(start_without_display, prints_the_reason_and_ends_with_status_one)
{
    struct platform_case
    {
        const char* what;
        QString platform;
        QString display;
        // Qt's own words for why, on either stream.
        const char* reason;
    };
    const std::vector<platform_case> platforms = {
        {"a display that does not exist", QStringLiteral("xcb"), unused_display(), "could not connect to display"},
        {"a platform Qt does not have", QStringLiteral("no_such_platform"), QString(),
            "Could not find the Qt platform plugin \"no_such_platform\""},
    };
    // No limit, and a limit below what the window needs.
    const std::vector<rlim_t> limits = {RLIM_INFINITY, rlim_t(512) << 20};

    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("config")));
    for (const platform_case& c : platforms) {
        for (const rlim_t limit : limits) {
            if (limit != RLIM_INFINITY && olv_test::sanitizer_build()) {
                // The sanitizers' runtime cannot start under such a limit.
                continue;
            }
            SCOPED_TRACE(std::string(c.what) + (limit == RLIM_INFINITY ? ", no limit" : ", under 512 MiB"));
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), c.platform);
            if (c.display.isEmpty()) {
                environment.remove(QStringLiteral("DISPLAY"));
            } else {
                environment.insert(QStringLiteral("DISPLAY"), c.display);
            }
            environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
            environment.insert(QStringLiteral("HOME"), home.path());
            environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
            environment.insert(QStringLiteral("SARVELLE_ML_CONNECTION"),
                QString::fromStdString(olv_test::unreachable_ml_connection()));
            olv_test::capped_process program(RLIMIT_AS, limit);
            program.setProcessEnvironment(environment);
            program.start(olv_test::build_path(QStringLiteral("sarvelle/sarvelle")), QStringList());
            ASSERT_TRUE(program.waitForStarted(30000)) << program.errorString().toStdString();
            if (!program.waitForFinished(60000)) {
                ADD_FAILURE() << "the program did not end";
                program.kill();
                program.waitForFinished(10000);
                continue;
            }
            const QString out = QString::fromUtf8(program.readAllStandardOutput());
            const QString err = QString::fromUtf8(program.readAllStandardError());
            EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << "ended by a signal\n" << err.toStdString();
            EXPECT_EQ(program.exitCode(), 1) << err.toStdString();
            EXPECT_TRUE(err.contains(QStringLiteral("Fatal: ")) &&
                        err.contains(QStringLiteral("no Qt platform plugin could be initialized")))
                << err.toStdString();
            EXPECT_TRUE((out + err).contains(QLatin1String(c.reason))) << (out + err).toStdString();
        }
    }
}

} // namespace
