#pragma once

// The real program run as a child process on a display (a private X server
// of the test), with a home and settings folder of its own, its output
// collected; and what a user or a window manager does to its windows there.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

namespace sarvelle_test {

// The running program, its output so far, and waits for conditions on both.
class program_on_display
{
public:
    // Starts the built program on display with arguments, HOME at home and
    // its settings under home/config, verbose, reaching no ML or account
    // service; extra is added to (or, where a value is empty, removed from)
    // the environment.
    // With address_space_bytes above 0 the program runs under that
    // address-space limit (soft and hard, as ulimit -v sets it); with
    // processors (a list as taskset -c takes it, "0,1") on those processors
    // alone, as a container's cpuset holds it.
    program_on_display(const QByteArray& display, const QString& home, const QStringList& arguments,
        const QProcessEnvironment& extra = QProcessEnvironment(), qint64 address_space_bytes = 0,
        const QString& processors = QString());
    ~program_on_display();
    program_on_display(const program_on_display&) = delete;
    program_on_display& operator=(const program_on_display&) = delete;

    // Waits until condition holds or the program ends, at most limit_ms.
    bool wait_for(const std::function<bool()>& condition, int limit_ms);
    // Waits for the program's own end (or takes the end it had); true when
    // it ended normally.
    bool ended(int limit_ms);
    // Waits (at most limit_ms) until a window that matches the xdotool
    // search shows; its id, empty when none showed.
    QString shown_window(const QStringList& search, int limit_ms);
    // Waits (at most limit_ms) until the event loop runs and the main window
    // of this program shows; its id, empty when it did not.
    QString main_window(int limit_ms);

    bool running() const { return process_.state() == QProcess::Running; }
    qint64 pid() const { return process_.processId(); }
    int exit_code() const { return process_.exitCode(); }
    const QString& output() const { return output_; }

private:
    void read();

    QByteArray display_;
    QProcess process_;
    QString output_;
};

// The first shown window that matches the xdotool search (for example
// "--classname", "^sarvelle$"); empty when none.
QString shown_window(const QByteArray& display, const QStringList& search);

// Sends the window manager's close message (WM_DELETE_WINDOW) to the window,
// as the close button of its title bar does; whether it was sent.
bool send_close_message(const QByteArray& display, const QString& window);

} // namespace sarvelle_test
