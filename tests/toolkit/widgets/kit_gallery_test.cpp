// The widget kit on a real display: the gallery of the kit's widgets is shown
// on a private Xvfb server by a child process on the xcb platform, grabbed
// from the screen into build/screenshots/kit_gallery.png and checked there:
// the kit's dark background, every widget drawn, and the question box's
// buttons drawn from the kit's button image.
#include "widgets/support/kit_gallery.h"

#include "../../support/xvfb_server.h"
#include "olv/widgets/message_box.h"

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcessEnvironment>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

const char* const png_variable = "OLV_KIT_GALLERY_PNG";

QString screenshot_path()
{
    return QStringLiteral(OLV_BINARY_DIR "/screenshots/kit_gallery.png");
}

bool near(QRgb a, QRgb b, int tolerance = 2)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
           && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

std::string describe(QRgb p)
{
    return "rgb(" + std::to_string(qRed(p)) + "," + std::to_string(qGreen(p)) + "," + std::to_string(qBlue(p)) + ")";
}

TEST(kit_gallery, screenshot_on_a_private_x_server)
{
    olv_test::xvfb_server server;
    ASSERT_EQ(server.start("1600x1200x24"), std::string());

    const QString path = screenshot_path();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile::remove(path);

    QProcessEnvironment env;
    env.insert(QString::fromLatin1(png_variable), path);
    const olv_test::xcb_child_result child =
        olv_test::run_on_xcb(server.display(), QStringLiteral("kit_gallery_child.*"), env);
    EXPECT_TRUE(child.passed()) << child.output.toStdString();

    const QImage shot(path);
    ASSERT_FALSE(shot.isNull()) << "no screenshot at " << path.toStdString();
    EXPECT_TRUE(near(shot.pixel(1, 1), olv_test::kit_background.rgb(), 0));
}

// The gallery's window content as the X server shows it, once it has been
// painted (bounded wait: the first grabs may precede the first paint).
QImage grab_when_painted(QWidget& window)
{
    QElapsedTimer clock;
    clock.start();
    QImage shot;
    while (clock.elapsed() < 20000) {
        QCoreApplication::processEvents();
        shot = window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        if (shot.size() == window.size() && near(shot.pixel(1, 1), olv_test::kit_background.rgb(), 0)
            && near(shot.pixel(shot.width() - 2, shot.height() - 2), olv_test::kit_background.rgb(), 0)) {
            // One more round so that late paints of the children are in.
            QTest::qWait(200);
            return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        }
        QTest::qWait(50);
    }
    return shot;
}

// Runs only as the child of screenshot_on_a_private_x_server.
TEST(kit_gallery_child, DISABLED_gallery_on_xcb)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QString path = qEnvironmentVariable(png_variable);
    ASSERT_FALSE(path.isEmpty());

    olv_test::kit_gallery gallery;
    gallery.move(0, 0);
    gallery.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&gallery, 20000));
    const QImage shot = grab_when_painted(gallery);
    ASSERT_EQ(shot.size(), gallery.size());
    ASSERT_TRUE(shot.save(path, "PNG"));

    // The kit's background around and between the widgets.
    const QRgb dark = olv_test::kit_background.rgb();
    for (const QPoint p : {QPoint(2, 2), QPoint(shot.width() - 3, 2), QPoint(2, shot.height() - 3),
                           QPoint(shot.width() - 3, shot.height() - 3), QPoint(shot.width() / 2, 4)}) {
        EXPECT_TRUE(near(shot.pixel(p), dark, 0)) << p.x() << "," << p.y() << ": " << describe(shot.pixel(p));
    }

    // Every widget drawn: a share of its area differs from the background.
    ASSERT_FALSE(gallery.shown().empty());
    for (const auto& [name, widget] : gallery.shown()) {
        SCOPED_TRACE(name.toStdString());
        const QRect area(widget->mapTo(&gallery, QPoint(0, 0)), widget->size());
        ASSERT_TRUE(shot.rect().contains(area)) << "outside the window: enlarge the screen or add columns";
        ASSERT_GT(area.width() * area.height(), 0);
        int drawn = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                drawn += !near(shot.pixel(x, y), dark, 24);
            }
        }
        EXPECT_GE(drawn, std::max(20, area.width() * area.height() / 200));
    }

    // The question box: its own dark background and buttons drawn from the
    // kit's button image stretched with 3-pixel edges.
    auto* box = gallery.findChild<olv::message_box*>();
    ASSERT_NE(box, nullptr);
    const QPoint box_origin = box->mapTo(&gallery, QPoint(0, 0));
    EXPECT_TRUE(near(shot.pixel(box_origin + QPoint(2, 2)), dark, 0)) << describe(shot.pixel(box_origin));
    const QImage piece = QImage(QStringLiteral(":/gui/button/dark_normal.png")).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(piece.size(), QSize(9, 9));
    for (const QMessageBox::StandardButton which : {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel}) {
        QAbstractButton* button = box->button(which);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible());
        const QPoint o = button->mapTo(&gallery, QPoint(0, 0));
        const int middle = button->height() / 2;
        EXPECT_TRUE(near(shot.pixel(o + QPoint(0, middle)), piece.pixel(0, 4))) << describe(shot.pixel(o));
        EXPECT_TRUE(near(shot.pixel(o + QPoint(1, 1)), piece.pixel(1, 1)))
            << describe(shot.pixel(o + QPoint(1, 1)));
        EXPECT_TRUE(near(shot.pixel(o + QPoint(button->width() - 1, middle)), piece.pixel(8, 4)));
        EXPECT_TRUE(near(shot.pixel(o), dark)) << "the image's cut corner shows the background";
    }
}

} // namespace
