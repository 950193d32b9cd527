// The main window as the program starts it, photographed on a private X
// server with a 1280 x 1024 screen. The test (parent) starts Xvfb and runs
// this binary again as the program (child): the child goes through the
// program's own start-up with a fresh home and settings folder, waits until
// the window is painted, grabs it through the X server into a PNG in the
// build tree, reports where the cells of the side panel lie and closes the
// window.

#include "shell/startup.h"
#include "window/sv_mainwindow.h"
#include "../../support/test_paths.h"

#include "../../support/unreachable_ml.h"
#include "../../support/xvfb_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace {

const char* const child_variable = "SV_SCREENSHOT_PNG";

QString screenshot_path()
{
    return olv_test::build_path(QStringLiteral("screenshots/main_window.png"));
}

bool is_central_colour(QRgb p)
{
    return qRed(p) == 47 && qGreen(p) == 47 && qBlue(p) == 47;
}

// Where a shown section lies in the window; empty when it is absent or
// hidden.
QRect place_of(const MainWindow& window, const QWidget* fold)
{
    if (fold == nullptr || !fold->isVisible()) {
        return QRect();
    }
    return QRect(fold->mapTo(&window, QPoint(0, 0)), fold->size());
}

// The rectangle reported as "<name>=x,y,w,h"; empty when it is missing.
QRect reported_place(const QString& output, const QString& name)
{
    const int at = output.indexOf(name + QLatin1Char('='));
    if (at < 0) {
        return QRect();
    }
    const QStringList numbers =
        output.mid(at + name.size() + 1).section(QLatin1Char(' '), 0, 0).section(QLatin1Char('\n'), 0, 0).split(
            QLatin1Char(','));
    if (numbers.size() != 4) {
        return QRect();
    }
    return QRect(numbers[0].toInt(), numbers[1].toInt(), numbers[2].toInt(), numbers[3].toInt());
}

// In the child: once the window is shown and painted, grab it, report the
// places of the side panel's cells and close the window (which
// ends the program).
void photograph_when_ready()
{
    auto* clock = new QElapsedTimer;
    clock->start();
    auto* poll = new QTimer(QCoreApplication::instance());
    QObject::connect(poll, &QTimer::timeout, [poll, clock] {
        MainWindow* window = MainWindow::instance;
        const bool timed_out = clock->elapsed() > 60000;
        if (!timed_out && (window == nullptr || !window->isVisible() || clock->elapsed() < 1500)) {
            return;
        }
        if (window == nullptr) {
            std::fprintf(stdout, "no window\n");
            std::fflush(stdout);
            std::_Exit(3);
        }
        const QImage shot =
            window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QPoint probe(window->width() - 30, window->height() - 30);
        if (!timed_out && (shot.size() != window->size() || !is_central_colour(shot.pixel(probe)))) {
            return; // not painted yet
        }
        poll->stop();
        const QString path = qEnvironmentVariable(child_variable);
        QDir().mkpath(QFileInfo(path).absolutePath());
        const bool saved = shot.save(path, "PNG");
        std::fprintf(stdout, "saved=%d window=%dx%d", saved ? 1 : 0, window->width(), window->height());
        const std::pair<const char*, const QWidget*> cells[] = {{"theme", window->fold_theme},
            {"photo", window->fold_photo}, {"mask", window->fold_mask}, {"background", window->fold_background},
            {"save", window->fold_save}, {"navigator", window->fold_navigator},
            {"modifications", window->fold_shadow}};
        for (const auto& cell : cells) {
            const QRect place = place_of(*window, cell.second);
            std::fprintf(stdout, " %s=%d,%d,%d,%d", cell.first, place.x(), place.y(), place.width(), place.height());
        }
        std::fprintf(stdout, "\n");
        std::fflush(stdout);
        delete clock;
        window->close();
    });
    poll->start(100);
}

void child_startup()
{
    if (qEnvironmentVariableIsSet(child_variable)) {
        QTimer::singleShot(0, [] { photograph_when_ready(); });
    }
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(child_startup)

TEST(window_screenshot, the_started_window_on_a_1280_by_1024_screen)
{
    olv_test::xvfb_server server;
    ASSERT_EQ(server.start("1280x1024x24"), std::string());
    const QString path = screenshot_path();
    QFile::remove(path);

    QProcess child;
    QProcessEnvironment env = olv_test::xcb_environment(server.display());
    env.insert(QString::fromLatin1(child_variable), path);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    ASSERT_TRUE(child.waitForStarted(30000));
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished(10000);
        FAIL() << "the program did not end: " << child.readAll().toStdString();
    }
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();

    const QImage shot(path);
    ASSERT_FALSE(shot.isNull()) << "no screenshot at " << path.toStdString() << "\n" << output.toStdString();
    EXPECT_EQ(shot.size(), QSize(1260, 880));
    // The dark central widget shows below the side panel's cells.
    EXPECT_TRUE(is_central_colour(shot.pixel(shot.width() - 30, shot.height() - 30)));

    // Every cell is shown; the side panel scrolls, so what of them lies inside
    // the window is drawn (not one flat colour). The first cells fill the top
    // of the panel.
    int drawn_cells = 0;
    bool photo_drawn = false;
    for (const char* name : {"navigator", "photo", "mask", "background", "modifications", "theme", "save"}) {
        SCOPED_TRACE(name);
        const QRect place = reported_place(output, QString::fromLatin1(name));
        ASSERT_FALSE(place.isEmpty()) << output.toStdString();
        const QRect cell = place.intersected(QRect(QPoint(0, 0), shot.size()));
        if (cell.height() < 10) {
            continue; // scrolled below the window
        }
        ++drawn_cells;
        if (std::string(name) == "photo") {
            photo_drawn = true;
        }
        QSet<QRgb> colours;
        for (int y = cell.top(); y <= cell.bottom(); y += 2) {
            for (int x = cell.left(); x <= cell.right(); x += 2) {
                colours.insert(shot.pixel(x, y));
            }
        }
        EXPECT_GT(colours.size(), 2);
    }
    EXPECT_GE(drawn_cells, 2);
    EXPECT_TRUE(photo_drawn); // near the top of the panel

    // The Navigator cell is the topmost one: always inside the window, its
    // overview framed in the cell's border colour.
    const QRect navigator = reported_place(output, QStringLiteral("navigator"));
    ASSERT_TRUE(QRect(QPoint(0, 0), shot.size()).contains(navigator)) << output.toStdString();
    int frame_pixels = 0;
    for (int y = navigator.top(); y <= navigator.bottom(); ++y) {
        for (int x = navigator.left(); x <= navigator.right(); ++x) {
            const QRgb p = shot.pixel(x, y);
            frame_pixels += qRed(p) == 55 && qGreen(p) == 63 && qBlue(p) == 61 ? 1 : 0;
        }
    }
    // Both sides of a 240 x 150 frame two pixels wide, at least.
    EXPECT_GE(frame_pixels, 2 * 2 * 150) << output.toStdString();
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(child_variable)) {
        // The program itself, with a fresh home and settings folder and no
        // ML service behind its connection.
        char home[] = "/tmp/sv_screenshot_home_XXXXXX";
        if (mkdtemp(home) == nullptr) {
            return 2;
        }
        setenv("HOME", home, 1);
        setenv("XDG_CONFIG_HOME", home, 1);
        setenv("SARVELLE_ML_CONNECTION", olv_test::unreachable_ml_connection().c_str(), 1);
        const int status = sarvelle::run_application<MainWindow>(argc, argv);
        QDir(QString::fromLocal8Bit(home)).removeRecursively();
        return status;
    }
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
