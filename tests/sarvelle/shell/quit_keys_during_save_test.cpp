// The quit keys pressed, and the close button of the main window pressed,
// while the real program saves a 24-megapixel photo. The program runs as a
// child process on a private X server, with a home and settings folder of
// its own; xdotool types the keys as a user would, and the close button's
// message goes to the window as a window manager sends it. The saving box is
// application-modal, yet the keys reach the window whichever of the two has
// the keyboard focus, and the close button is not dropped: the save runs to
// its end and writes a whole output, then the window closes and the program
// ends on its own.

#include "support/program_on_display.h"

#include "../../support/xvfb_server.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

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
using sarvelle_test::send_close_message;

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

        sarvelle_test::program_on_display program(display, home.path(), {photo});
        const QString main_window = program.main_window(120000);
        ASSERT_FALSE(main_window.isEmpty()) << program.output().toStdString();

        // Save, as a user starts it from the keyboard.
        ASSERT_TRUE(xdotool(display, {"windowfocus", "--sync", main_window}));
        ASSERT_TRUE(xdotool(display, {"key", "--clearmodifiers", "ctrl+s"}));
        const QString saving_box = program.shown_window({QStringLiteral("--name"), QStringLiteral("^Saving")}, 120000);
        ASSERT_FALSE(saving_box.isEmpty()) << "the saving box did not show\n" << program.output().toStdString();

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
