/*
 * Runs the built program as a child process and watches it from two sides: the text it prints and
 * the windows that xdotool finds on its display. The constructor starts it, and the waits for
 * windows all go through wait_for, which polls a condition while it drains the pipe. The collected
 * output therefore grows only during a wait or in ended(), not in between. Closing a window goes
 * over a separate, short-lived Xlib connection.
 */
#include "support/program_on_display.h"

#include "../../support/test_paths.h"
#include "../../support/unreachable_ml.h"
#include "../../support/xvfb_server.h"

#include <QElapsedTimer>

namespace sarvelle_test {

program_on_display::program_on_display(const QByteArray& display, const QString& home,
    const QStringList& arguments, const QProcessEnvironment& extra, qint64 address_space_bytes,
    const QString& processors)
    : display_(display)
{
    QProcessEnvironment env = olv_test::xcb_environment(display);
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("SARVELLE_VERBOSE"), QStringLiteral("1"));
    env.insert(QStringLiteral("SARVELLE_ML_CONNECTION"), QString::fromStdString(olv_test::unreachable_ml_connection()));
    env.insert(QStringLiteral("MYOLV_SERVICE_URL"),
        QStringLiteral("http://127.0.0.1:%1").arg(olv_test::free_loopback_port_number()));
    // Applied last, so a key given here wins over the settings above, HOME included.
    for (const QString& key : extra.keys()) {
        const QString value = extra.value(key);
        if (value.isEmpty()) {
            env.remove(key);
        } else {
            env.insert(key, value);
        }
    }
    process_.setProcessEnvironment(env);
    // Error output joins standard output in one stream, so a condition on the collected text sees
    // both.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // taskset and prlimit set the processors and the limit on themselves and
    // then become the next program: the process is the program's own.
    QStringList command{olv_test::build_path(QStringLiteral("sarvelle/sarvelle"))};
    // Each prefix goes in front of what is there, so with both set the line reads "taskset -c 0,1
    // prlimit --as=N:N -- program", and the program's own arguments follow at the end.
    if (address_space_bytes > 0) {
        command = QStringList{QStringLiteral("prlimit"), QStringLiteral("--as=%1:%1").arg(address_space_bytes),
                      QStringLiteral("--")} +
                  command;
    }
    if (!processors.isEmpty()) {
        command = QStringList{QStringLiteral("taskset"), QStringLiteral("-c"), processors} + command;
    }
    const QString first = command.takeFirst();
    process_.start(first, command + arguments);
}

program_on_display::~program_on_display()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(10000);
    }
}

// Output is read before the condition is tested, and the condition before the end or the limit, so
// it is tested at least once and can still hold on the last text of a program that has ended. The
// limit is checked only between rounds, so a slow condition can overrun it.
bool program_on_display::wait_for(const std::function<bool()>& condition, int limit_ms)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        read();
        if (condition()) {
            return true;
        }
        if (process_.state() == QProcess::NotRunning || waited.elapsed() > limit_ms) {
            return false;
        }
        // Short slices keep conditions that don't depend on output, such as a window showing,
        // tested about every 100 ms in a silent program.
        process_.waitForReadyRead(100);
    }
}

bool program_on_display::ended(int limit_ms)
{
    // waitForFinished answers false for a program that has already ended.
    const bool done = process_.state() == QProcess::NotRunning || process_.waitForFinished(limit_ms);
    // Collects what was printed up to the end; a program ended by a signal counts as not normal
    // below.
    read();
    return done && process_.exitStatus() == QProcess::NormalExit;
}

QString program_on_display::shown_window(const QStringList& search, int limit_ms)
{
    QString found;
    wait_for(
        [&] {
            // The qualified name is needed: the member of the same name hides the free function.
            found = sarvelle_test::shown_window(display_, search);
            return !found.isEmpty();
        },
        limit_ms);
    return found;
}

QString program_on_display::main_window(int limit_ms)
{
    QString found;
    wait_for(
        [&] {
            // Until this line is in the output, xdotool isn't run at all.
            if (!output_.contains(QStringLiteral("Event loop started."))) {
                return false;
            }
            // Several programs may share the display: this one's window
            // (--all: xdotool otherwise takes windows that match either).
            found = sarvelle_test::shown_window(display_,
                {QStringLiteral("--all"), QStringLiteral("--pid"), QString::number(pid()), QStringLiteral("--classname"),
                    QStringLiteral("^sarvelle$")});
            return !found.isEmpty();
        },
        limit_ms);
    return found;
}

void program_on_display::read()
{
    output_ += QString::fromLocal8Bit(process_.readAll());
}

QString shown_window(const QByteArray& display, const QStringList& search)
{
    QString found;
    olv_test::xdotool(display, QStringList{QStringLiteral("search"), QStringLiteral("--onlyvisible")} + search, &found);
    // xdotool prints one id per line: "111\n222" gives "111", and no output gives an empty string.
    return found.section(QLatin1Char('\n'), 0, 0);
}

} // namespace sarvelle_test

// Xlib last: it defines macros such as None, Bool and Status.
#include <X11/Xlib.h>

namespace sarvelle_test {

bool send_close_message(const QByteArray& display, const QString& window)
{
    bool ok = false;
    // The id is read as decimal; an empty or malformed one leaves ok false and no connection is
    // opened.
    const ::Window target = window.toULong(&ok);
    Display* connection = ok ? XOpenDisplay(display.constData()) : nullptr;
    if (connection == nullptr) {
        return false;
    }
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = target;
    message.xclient.message_type = XInternAtom(connection, "WM_PROTOCOLS", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = static_cast<long>(XInternAtom(connection, "WM_DELETE_WINDOW", False));
    message.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the X server delivers the event to the client that created the
    // window.
    const bool sent = XSendEvent(connection, target, False, NoEventMask, &message) != 0;
    // Waits until the server has processed the request before the connection closes.
    XSync(connection, False);
    XCloseDisplay(connection);
    return sent;
}

} // namespace sarvelle_test
