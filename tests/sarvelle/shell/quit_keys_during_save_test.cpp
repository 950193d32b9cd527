// The quit keys pressed, and the close button of the main window pressed,
// while the real program saves a 24-megapixel photo. The program runs as a
// child process on a private X server, with a home and settings folder of
// its own; xdotool types the keys as a user would, and the close button's
// message goes to the window as a window manager sends it. The saving box is
// application-modal, yet the keys reach the window whichever of the two has
// the keyboard focus, and the close button is not dropped: the save runs to
// its end and writes a whole output, then the window closes and the program
// ends on its own.

#include "../../support/test_paths.h"
#include "../../support/unreachable_ml.h"
#include "../../support/xvfb_server.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <string>

namespace {

const QSize photo_size(6000, 4000);

// A 24-megapixel JPEG photo with some content (gradients and a few shapes).
bool write_large_photo(const QString& path)
{
    QImage photo(photo_size, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(photo.scanLine(y));
        for (int x = 0; x < photo.width(); ++x) {
            row[x] = qRgb(x * 255 / photo.width(), y * 255 / photo.height(), (x + y) % 256);
        }
    }
    QPainter painter(&photo);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRect(2000, 1000, 2000, 2000));
    painter.end();
    return photo.save(path, "JPEG", 90);
}

using olv_test::xdotool;

// The first shown window that matches the search (for example "--classname",
// "^sarvelle$"); empty when none.
QString shown_window(const QByteArray& display, const QStringList& search)
{
    QString found;
    xdotool(display, QStringList{QStringLiteral("search"), QStringLiteral("--onlyvisible")} + search, &found);
    return found.section(QLatin1Char('\n'), 0, 0);
}

// The running program, its output so far, and waits for conditions on both.
class program_run
{
public:
    program_run(const QByteArray& display, const QString& home, const QString& photo)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("SARVELLE_VERBOSE"), QStringLiteral("1"));
        env.insert(
            QStringLiteral("SARVELLE_ML_CONNECTION"), QString::fromStdString(olv_test::unreachable_ml_connection()));
        env.insert(QStringLiteral("MYOLV_SERVICE_URL"),
            QStringLiteral("http://127.0.0.1:%1").arg(olv_test::free_loopback_port_number()));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(olv_test::build_path(QStringLiteral("sarvelle/sarvelle")), {photo});
    }
    ~program_run()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }

    // Waits until condition holds or the program ends, at most limit_ms.
    bool wait_for(const std::function<bool()>& condition, int limit_ms)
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
            process_.waitForReadyRead(100);
        }
    }
    // Waits for the program's own end.
    bool ended(int limit_ms)
    {
        const bool done = process_.waitForFinished(limit_ms);
        read();
        return done && process_.exitStatus() == QProcess::NormalExit;
    }

    bool running() const { return process_.state() == QProcess::Running; }
    int exit_code() const { return process_.exitCode(); }
    const QString& output() const { return output_; }

private:
    void read() { output_ += QString::fromLocal8Bit(process_.readAll()); }

    QProcess process_;
    QString output_;
};

// Sends the window manager's close message (WM_DELETE_WINDOW) to the window,
// as the close button of its title bar does; whether it was sent.
bool send_close_message(const QByteArray& display, const QString& window);

// How the user asks for the close while the saving box shows.
enum class close_asked
{
    // The quit keys, with the keyboard focus on the saving box or on the
    // main window.
    keys_over_saving_box,
    keys_over_main_window,
    // The close button of the main window.
    close_button,
};

struct focus_case
{
    const char* name;
    close_asked how;
};

TEST(quit_keys_during_save, the_save_writes_its_whole_output_and_then_the_program_ends)
{
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        << "xdotool is needed (scripts/debian-packages.txt)";
    olv_test::xvfb_server server;
    ASSERT_EQ(server.start("1600x1200x24"), std::string());
    const QByteArray& display = server.display();

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QDir dir(folder.path());
    ASSERT_TRUE(dir.mkpath(QStringLiteral("photos")) && dir.mkpath(QStringLiteral("out")));
    const QString photo = dir.filePath(QStringLiteral("photos/shot.jpg"));
    ASSERT_TRUE(write_large_photo(photo));
    const QDir out(dir.filePath(QStringLiteral("out")));

    const focus_case cases[] = {
        {"the saving box has the focus", close_asked::keys_over_saving_box},
        {"the main window has the focus", close_asked::keys_over_main_window},
        {"the close button of the main window", close_asked::close_button},
    };
    for (const focus_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh home and settings folder: the outputs go to out/ as PNG only.
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        {
            QSettings settings(home.filePath(QStringLiteral("config/Olvanto/Sarvelle AI.conf")), QSettings::IniFormat);
            settings.setValue(QStringLiteral("path_save"), out.path() + QLatin1Char('/'));
            settings.setValue(QStringLiteral("settings_format_png"), true);
            settings.setValue(QStringLiteral("settings_format_tiff"), false);
            settings.setValue(QStringLiteral("settings_format_jpeg"), false);
            settings.setValue(QStringLiteral("settings_format_bmp"), false);
            settings.sync();
            ASSERT_EQ(settings.status(), QSettings::NoError);
        }
        for (const QString& name : out.entryList(QDir::Files | QDir::Hidden)) {
            ASSERT_TRUE(QFile::remove(out.filePath(name)));
        }

        program_run program(display, home.path(), photo);
        QString main_window;
        ASSERT_TRUE(program.wait_for(
            [&] {
                if (!program.output().contains(QStringLiteral("Event loop started."))) {
                    return false;
                }
                main_window = shown_window(display, {QStringLiteral("--classname"), QStringLiteral("^sarvelle$")});
                return !main_window.isEmpty();
            },
            120000))
            << program.output().toStdString();

        // Save, as a user starts it from the keyboard.
        ASSERT_TRUE(xdotool(display, {"windowfocus", "--sync", main_window}));
        ASSERT_TRUE(xdotool(display, {"key", "--clearmodifiers", "ctrl+s"}));
        QString saving_box;
        ASSERT_TRUE(program.wait_for(
            [&] {
                saving_box = shown_window(display, {QStringLiteral("--name"), QStringLiteral("^Saving")});
                return !saving_box.isEmpty();
            },
            120000))
            << "the saving box did not show\n" << program.output().toStdString();

        // The keys while the box shows and the output is not written yet.
        const bool on_main_window = c.how != close_asked::keys_over_saving_box;
        ASSERT_TRUE(xdotool(display, {"windowfocus", "--sync", on_main_window ? main_window : saving_box}));
        ASSERT_TRUE(out.entryList({QStringLiteral("*.png")}, QDir::Files).isEmpty())
            << "the save ended before the keys could be pressed";
        // Where the keys go, for the report when they are lost.
        QString focus_at_keys;
        xdotool(display, {"getwindowfocus"}, &focus_at_keys);
        const std::string windows = "keyboard focus on window " + focus_at_keys.toStdString() + " (main window " +
                                    main_window.toStdString() + ", saving box " + saving_box.toStdString() + ")\n";
        if (c.how == close_asked::close_button) {
            ASSERT_TRUE(send_close_message(display, main_window));
        } else {
            ASSERT_TRUE(xdotool(display, {"key", "--clearmodifiers", "ctrl+q"}));
        }

        // The save ends with its output; the close follows on its own.
        const auto output_written = [&] { return !out.entryList({QStringLiteral("*.png")}, QDir::Files).isEmpty(); };
        EXPECT_TRUE(program.wait_for(output_written, 240000) || output_written()) << program.output().toStdString();
        ASSERT_TRUE(program.ended(90000))
            << "the program did not end on its own; " << windows << program.output().toStdString();
        EXPECT_EQ(program.exit_code(), 0) << program.output().toStdString();
        // The keys reached the close while the save ran.
        EXPECT_TRUE(program.output().contains(QStringLiteral("The window closes once the running work has ended.")))
            << program.output().toStdString();

        // One whole output, nothing staged left beside it.
        const QStringList written = out.entryList(QDir::Files | QDir::Hidden);
        ASSERT_EQ(written.size(), 1) << written.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(written.first().endsWith(QStringLiteral(".png")));
        QImageReader reader(out.filePath(written.first()));
        EXPECT_EQ(reader.size(), photo_size);
        const QImage output = reader.read();
        EXPECT_FALSE(output.isNull()) << reader.errorString().toStdString();
        EXPECT_EQ(output.size(), photo_size);
    }
}

} // namespace

// Xlib last: it defines macros such as None, Bool and Status.
#include <X11/Xlib.h>

namespace {

bool send_close_message(const QByteArray& display, const QString& window)
{
    bool ok = false;
    const Window target = window.toULong(&ok);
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
    const bool sent = XSendEvent(connection, target, False, NoEventMask, &message) != 0;
    XSync(connection, False);
    XCloseDisplay(connection);
    return sent;
}

} // namespace
