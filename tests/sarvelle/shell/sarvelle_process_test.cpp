// The real program: started as a child process on the offscreen platform with
// a settings folder of its own, it reaches its event loop and logs in the
// program's line format.
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include "../../support/test_paths.h"

namespace {

TEST(sarvelle_process, starts_its_event_loop_and_logs_in_the_program_format)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("config")));

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    // The start's debug line reaches the terminal only when verbose.
    environment.insert(QStringLiteral("SARVELLE_VERBOSE"), QStringLiteral("1"));
    program.setProcessEnvironment(environment);
    program.start(olv_test::build_path(QStringLiteral("sarvelle/sarvelle")), QStringList());
    ASSERT_TRUE(program.waitForStarted(30000)) << program.errorString().toStdString();

    const QRegularExpression started(
        QStringLiteral("^Debug: \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d int main\\(int, char\\*\\*\\): Event loop started\\.$"),
        QRegularExpression::MultilineOption);
    QByteArray output;
    QElapsedTimer waited;
    waited.start();
    while (!started.match(QString::fromUtf8(output)).hasMatch() && waited.elapsed() < 60000 &&
           program.state() == QProcess::Running) {
        program.waitForReadyRead(1000);
        output += program.readAllStandardOutput();
    }
    const bool still_running = program.state() == QProcess::Running;
    program.kill();
    program.waitForFinished(30000);
    output += program.readAllStandardOutput();
    const QByteArray errors = program.readAllStandardError();

    EXPECT_TRUE(still_running) << "exit code " << program.exitCode() << "\n" << errors.toStdString();
    EXPECT_TRUE(started.match(QString::fromUtf8(output)).hasMatch()) << output.toStdString();
    // Nothing went wrong on the way there.
    EXPECT_FALSE(errors.contains("Critical: ")) << errors.toStdString();
    EXPECT_FALSE(errors.contains("Fatal: ")) << errors.toStdString();
}

} // namespace
