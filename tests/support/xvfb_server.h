#pragma once
// A private X server for tests that need a real display: xvfb_server starts
// Xvfb with -displayfd, so the server picks a free display number itself and
// tests running in parallel never compete for one. run_on_xcb runs tests of
// the same test binary in a child process on the xcb platform against that
// server, while the parent stays on the offscreen platform of the common test
// main.
//
// Header-only and without Q_OBJECT, so every test folder can include it
// ("../../support/xvfb_server.h" from tests/<folder>/<area>/). xdotool
// types keys and moves windows on such a display as a user would.

#include "sanitizer_build.h"
#include "test_child.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace olv_test {

// An Xvfb server on a display number it picks itself (-displayfd). It is
// terminated with the object, and by the kernel if this process dies first.
class xvfb_server
{
    using steady = std::chrono::steady_clock;

public:
    xvfb_server() = default;
    xvfb_server(const xvfb_server&) = delete;
    xvfb_server& operator=(const xvfb_server&) = delete;
    ~xvfb_server() { stop(); }

    // Empty on success, else why the server did not come up. `screen` is
    // Xvfb's screen geometry and depth.
    std::string start(const char* screen = "640x480x24")
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (program.isEmpty()) {
            return "Xvfb not found on PATH";
        }
        int fds[2];
        if (pipe(fds) != 0) {
            return "pipe failed";
        }
        const std::string path = program.toStdString();
        const std::string fd_text = std::to_string(fds[1]);
        std::vector<std::string> args = {path,   "-displayfd", fd_text, "-screen",  "0",
                                         screen, "-nolisten", "tcp",   "-noreset"};
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        const pid_t parent = getpid();

        pid_ = fork();
        if (pid_ < 0) {
            close(fds[0]);
            close(fds[1]);
            return "fork failed";
        }
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) {
                _exit(127);
            }
            close(fds[0]);
            const int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                dup2(devnull, STDOUT_FILENO);
                dup2(devnull, STDERR_FILENO);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);

        // The server writes its display number and a line end once it accepts
        // connections.
        std::string number;
        const auto deadline = steady::now() + std::chrono::seconds(30);
        bool done = false;
        while (!done) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
            if (left <= 0) {
                break;
            }
            pollfd p{fds[0], POLLIN, 0};
            const int ready = poll(&p, 1, static_cast<int>(left));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready <= 0) {
                break;
            }
            char c = 0;
            const ssize_t n = read(fds[0], &c, 1);
            if (n <= 0) {
                break; // the server ended
            }
            if (c == '\n') {
                done = true;
            } else {
                number.push_back(c);
            }
        }
        close(fds[0]);
        if (!done || number.empty()) {
            stop();
            return "Xvfb did not report a display number";
        }
        display_ = QByteArray(":") + QByteArray::fromStdString(number);
        return std::string();
    }

    void stop()
    {
        if (pid_ <= 0) {
            return;
        }
        kill(pid_, SIGTERM);
        const auto deadline = steady::now() + std::chrono::seconds(5);
        while (steady::now() < deadline) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    const QByteArray& display() const { return display_; }

private:
    pid_t pid_ = -1;
    QByteArray display_;
};

using xcb_child_result = test_child_result;

// The environment of a Qt program on the xcb platform of `display`: this
// process's own, with QT_QPA_PLATFORM and DISPLAY set. In an
// AddressSanitizer build Qt's GL integration stays off
// (QT_XCB_GL_INTEGRATION=none) unless this process's environment chooses
// one: with it, the xcb platform loads the system's GL driver (Mesa's
// software driver on a machine without a GPU), which keeps a block the leak
// checker reports as lost once the driver is unloaded before the check, so a
// window test would fail for the driver's fault, not ours. Nothing the tests
// show draws with GL.
inline QProcessEnvironment xcb_environment(const QByteArray& display)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    if (address_sanitizer_build() && !env.contains(QStringLiteral("QT_XCB_GL_INTEGRATION"))) {
        env.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
    }
    return env;
}

// Runs this test binary again with --gtest_filter=`filter` (disabled tests
// included, so child-only tests are DISABLED_ in the parent run) on the xcb
// platform of `display`, with `extra` added to the environment.
inline xcb_child_result run_on_xcb(const QByteArray& display, const QString& filter,
                                   const QProcessEnvironment& extra = QProcessEnvironment())
{
    QProcessEnvironment env = xcb_environment(display);
    for (const QString& key : extra.keys()) {
        env.insert(key, extra.value(key));
    }
    return run_test_child(filter, env);
}

// Runs xdotool on the display: whether it succeeded (within 30 s), and its
// standard output in output when given.
inline bool xdotool(const QByteArray& display, const QStringList& arguments, QString* output = nullptr)
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        tool.kill();
        tool.waitForFinished(5000);
        return false;
    }
    if (output != nullptr) {
        *output = QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
    }
    return true;
}

} // namespace olv_test
