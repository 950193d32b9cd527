// The quit keys and the main window's close button while the program's own
// Help window shows (the desktop has no browser to open the help page in).
// The real program runs as a child process on a private X server, with a
// home and settings folder of its own and a PATH on which no browser is
// found; xdotool presses H and then the quit keys as a user would, in the
// Help window or in the main window, or the close button's message goes to
// the main window as a window manager sends it. Each time the whole program
// ends: the Help window does not keep it running.

#include "support/program_on_display.h"

#include "../../support/xvfb_server.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <string>

namespace {

using olv_test::xdotool;

enum class close_asked
{
    keys_in_the_help_window,
    keys_in_the_main_window,
    close_button_of_the_main_window,
};

struct close_case
{
    const char* name;
    close_asked how;
};

// An environment in which the desktop finds no browser: PATH holds only
// perl (ExifTool's interpreter), ExifTool is named directly, and no
// variable names a browser or a desktop.
QProcessEnvironment without_a_browser(const QString& bin)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), bin);
    const QString exiftool = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
    if (!exiftool.isEmpty() && qEnvironmentVariableIsEmpty("OLV_EXIFTOOL")) {
        env.insert(QStringLiteral("OLV_EXIFTOOL"), exiftool);
    }
    for (const char* name : {"BROWSER", "DEFAULT_BROWSER", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
             "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"}) {
        env.insert(QString::fromLatin1(name), QString()); // removed
    }
    return env;
}

TEST(quit_with_the_help_window, the_quit_keys_and_the_close_button_end_the_program)
{
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        << "xdotool is needed (scripts/debian-packages.txt)";
    olv_test::xvfb_server server;
    ASSERT_EQ(server.start("1600x1200x24"), std::string());
    const QByteArray& display = server.display();

    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString perl = QStandardPaths::findExecutable(QStringLiteral("perl"));
    ASSERT_FALSE(perl.isEmpty());
    ASSERT_TRUE(QFile::link(perl, QDir(bin.path()).filePath(QStringLiteral("perl"))));

    const close_case cases[] = {
        {"the quit keys in the Help window", close_asked::keys_in_the_help_window},
        {"the quit keys in the main window", close_asked::keys_in_the_main_window},
        {"the close button of the main window", close_asked::close_button_of_the_main_window},
    };
    for (const close_case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        sarvelle_test::program_on_display program(display, home.path(), {}, without_a_browser(bin.path()));
        const QString main_window = program.main_window(120000);
        ASSERT_FALSE(main_window.isEmpty()) << program.output().toStdString();

        // H opens the help; without a browser it shows in the Help window.
        ASSERT_TRUE(xdotool(display, {"windowfocus", "--sync", main_window}));
        ASSERT_TRUE(xdotool(display, {"key", "--clearmodifiers", "h"}));
        const QString help_window = program.shown_window({QStringLiteral("--name"), QStringLiteral("^Help")}, 60000);
        ASSERT_FALSE(help_window.isEmpty()) << "the Help window did not show\n" << program.output().toStdString();
        EXPECT_TRUE(program.wait_for(
            [&] { return program.output().contains(QStringLiteral("could not open the help page")); }, 60000))
            << program.output().toStdString();

        switch (c.how) {
        case close_asked::keys_in_the_help_window:
            ASSERT_TRUE(xdotool(display, {"windowfocus", "--sync", help_window}));
            ASSERT_TRUE(xdotool(display, {"key", "--clearmodifiers", "ctrl+q"}));
            break;
        case close_asked::keys_in_the_main_window:
            ASSERT_TRUE(xdotool(display, {"windowfocus", "--sync", main_window}));
            ASSERT_TRUE(xdotool(display, {"key", "--clearmodifiers", "ctrl+q"}));
            break;
        case close_asked::close_button_of_the_main_window:
            ASSERT_TRUE(sarvelle_test::send_close_message(display, main_window));
            break;
        }
        ASSERT_TRUE(program.ended(60000)) << "the program did not end\n" << program.output().toStdString();
        EXPECT_EQ(program.exit_code(), 0) << program.output().toStdString();
    }
}

} // namespace
