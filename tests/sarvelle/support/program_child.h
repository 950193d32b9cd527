#pragma once

// Test binaries that run themselves as the program: the test (parent) starts
// the same binary again in a child mode, with a settings folder of its own,
// and the child goes through the program's start-up (one application object
// per process). Header-only, for binaries with a main of their own.
//   <mode flag>         the child mode
//   --config-home DIR   the settings folder of the child

#include "shell/startup.h"

#include "../../support/unreachable_ml.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <vector>

namespace sarvelle_test {

// The command line split into the child's mode, its settings folder and the
// rest (argv[0] first, null-terminated in arguments; count excludes the
// terminator).
struct program_child_arguments
{
    bool child = false;
    // Which of the mode flags was given (-1: none).
    int mode = -1;
    QString config_home;
    std::vector<char*> arguments;
    int count = 0;
};

inline program_child_arguments split_program_child_arguments(
    int argc, char** argv, std::initializer_list<const char*> mode_flags)
{
    program_child_arguments split;
    for (int i = 0; i < argc; ++i) {
        int mode = 0;
        for (const char* flag : mode_flags) {
            if (std::strcmp(argv[i], flag) == 0) {
                break;
            }
            ++mode;
        }
        if (mode < static_cast<int>(mode_flags.size())) {
            split.child = true;
            split.mode = mode;
        } else if (std::strcmp(argv[i], "--config-home") == 0 && i + 1 < argc) {
            split.config_home = QString::fromLocal8Bit(argv[++i]);
        } else {
            split.arguments.push_back(argv[i]);
        }
    }
    split.count = static_cast<int>(split.arguments.size());
    split.arguments.push_back(nullptr);
    return split;
}

// In the child: a home folder of its own (home, kept by the caller) and the
// settings folder the parent named, read once by Qt. False when either is
// missing.
inline bool set_up_program_child_folders(const QTemporaryDir& home, const QString& config_home)
{
    if (!home.isValid() || config_home.isEmpty()) {
        std::fprintf(stderr, "cannot set up the child's folders\n");
        return false;
    }
    setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", config_home.toLocal8Bit().constData(), 1);
    return true;
}

// The child's environment: offscreen, no ML service and no account service
// behind their connections (loopback ports where nothing listens).
inline QProcessEnvironment program_child_environment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(
        QStringLiteral("SARVELLE_ML_CONNECTION"), QString::fromStdString(olv_test::unreachable_ml_connection()));
    environment.insert(QStringLiteral("MYOLV_SERVICE_URL"),
        QStringLiteral("http://127.0.0.1:%1").arg(olv_test::free_loopback_port_number()));
    return environment;
}

struct program_child_result
{
    // -2 for a crash, -1 when the child did not end in time.
    int exit_code = -1;
    QString out;
    QString err;
};

// Runs this binary with the arguments and environment and waits for its end
// (killed after timeout_ms).
inline program_child_result run_program_child(
    const QStringList& arguments, const QProcessEnvironment& environment, int timeout_ms)
{
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    program_child_result result;
    if (!child.waitForFinished(timeout_ms)) {
        child.kill();
        child.waitForFinished(10000);
        result.err = QStringLiteral("the child did not end");
        return result;
    }
    result.exit_code = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -2;
    result.out = QString::fromUtf8(child.readAllStandardOutput());
    result.err = QString::fromUtf8(child.readAllStandardError());
    return result;
}

// The main of such a binary: the tests, or in a child mode the program's
// start-up with Window (before_start runs first, in the child, with the index
// of the mode flag given).
template <class Window>
int program_child_main(int argc, char** argv, std::initializer_list<const char*> mode_flags,
    const std::function<void(int)>& before_start = {})
{
    program_child_arguments split = split_program_child_arguments(argc, argv, mode_flags);
    if (!split.child) {
        testing::InitGoogleTest(&split.count, split.arguments.data());
        QCoreApplication app(split.count, split.arguments.data());
        return RUN_ALL_TESTS();
    }
    QTemporaryDir home;
    if (!set_up_program_child_folders(home, split.config_home)) {
        return 1;
    }
    if (before_start) {
        before_start(split.mode);
    }
    return sarvelle::run_application<Window>(split.count, split.arguments.data());
}

} // namespace sarvelle_test
