#pragma once
// Runs tests of the running test binary again in a child process, with an
// environment of the caller's making (another Qt platform, a library
// preloaded), while the parent stays as the common test main set it up.
// Header-only ("../../support/test_child.h").

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <gtest/gtest.h>

namespace olv_test {

struct test_child_result
{
    bool finished = false; // false: it did not start or did not end in time
    int exit_code = -1;
    QString output;        // standard output and error together

    // Whether the child ended normally with every selected test passed.
    bool passed(int tests = 1) const
    {
        return finished && exit_code == 0
               && output.contains(QStringLiteral("[  PASSED  ] %1 test").arg(tests));
    }
};

// Runs this test binary again with --gtest_filter=`filter` (disabled tests
// included, so child-only tests may be DISABLED_ in the parent run) in
// `environment`; killed after timeout_ms.
inline test_child_result run_test_child(const QString& filter, const QProcessEnvironment& environment,
                                        int timeout_ms = 120000)
{
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=") + filter, QStringLiteral("--gtest_also_run_disabled_tests")});
    test_child_result result;
    if (!child.waitForStarted(30000)) {
        result.output = QStringLiteral("child process did not start");
        return result;
    }
    if (!child.waitForFinished(timeout_ms)) {
        child.kill();
        child.waitForFinished(10000);
        result.output = QString::fromLocal8Bit(child.readAll()) + QStringLiteral("\nchild process did not finish");
        return result;
    }
    result.output = QString::fromLocal8Bit(child.readAll());
    result.finished = child.exitStatus() == QProcess::NormalExit;
    result.exit_code = child.exitCode();
    return result;
}

// The --gtest_filter pattern of the running test alone ("suite.name"), for
// running it again in a child.
inline QString current_test_filter()
{
    const ::testing::TestInfo& test = *::testing::UnitTest::GetInstance()->current_test_info();
    return QString::fromLatin1(test.test_suite_name()) + QLatin1Char('.') + QString::fromLatin1(test.name());
}

} // namespace olv_test
