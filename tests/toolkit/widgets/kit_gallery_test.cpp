// The widget kit on a real display: the gallery of the kit's widgets is shown
// on a private Xvfb server by a child process on the xcb platform, grabbed
// from the screen into build/screenshots/kit_gallery.png and checked there:
// the kit's dark background, every widget drawn, the question box's
// buttons drawn from the kit's button image, and the input controls' kit
// indicator images, line-edit borders and panel frame, and the about box
// with the product's logo band. A second screenshot,
// build/screenshots/kit_gallery_colour_picker.png, shows the colour picker's
// magnifier over the gallery's colour bars.
#include "widgets/support/kit_gallery.h"
#include "../../support/test_paths.h"

#include "widgets/support/button_gallery.h"
#include "widgets/support/image_search.h"

#include "../../support/xvfb_server.h"
#include "olv/app/git_version.h"
#include "olv/widgets/black_white_point_optimizer.h"
#include "olv/widgets/colorpicker.h"
#include "olv/widgets/dialog_about.h"
#include "olv/widgets/label.h"
#include "olv/widgets/message_box.h"
#include "olv/widgets/widget_fold.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QGridLayout>
#include <QImage>
#include <QMouseEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QProcessEnvironment>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const char* const png_variable = "OLV_KIT_GALLERY_PNG";
const char* const picker_png_variable = "OLV_KIT_GALLERY_PICKER_PNG";

QString screenshot_path()
{
    return olv_test::build_path(QStringLiteral("screenshots/kit_gallery.png"));
}

QString picker_screenshot_path()
{
    return olv_test::build_path(QStringLiteral("screenshots/kit_gallery_colour_picker.png"));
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
    const QString picker_path = picker_screenshot_path();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile::remove(path);
    QFile::remove(picker_path);

    QProcessEnvironment env;
    env.insert(QString::fromLatin1(png_variable), path);
    env.insert(QString::fromLatin1(picker_png_variable), picker_path);
    const olv_test::xcb_child_result child =
        olv_test::run_on_xcb(server.display(), QStringLiteral("kit_gallery_child.*"), env);
    EXPECT_TRUE(child.passed(2)) << child.output.toStdString();

    const QImage shot(path);
    ASSERT_FALSE(shot.isNull()) << "no screenshot at " << path.toStdString();
    EXPECT_TRUE(near(shot.pixel(1, 1), olv_test::kit_background.rgb(), 0));

    const QImage picker_shot(picker_path);
    ASSERT_FALSE(picker_shot.isNull()) << "no screenshot at " << picker_path.toStdString();
    EXPECT_EQ(picker_shot.size(), shot.size());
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

// The levels editor in the screenshot (o: its top-left corner there): the
// track image where no histogram covers it, the histogram polygon over the
// track where the bins are high, the gradient bar black before the black
// point and white after the white point, and the balls of the knots.
void check_levels_editor(const QImage& shot, const olv::black_white_point_optimizer& editor, QPoint o)
{
    const QImage track = QImage(QStringLiteral(":/gui/background_histogram_b_w.png")).convertToFormat(QImage::Format_RGB32);
    const QImage ball = QImage(QStringLiteral(":/gui/ball.png")).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(track.size(), QSize(363, 80));
    ASSERT_EQ(ball.size(), QSize(15, 15));

    const qreal knots[] = {editor.first_knot->pos().x(), editor.second_knot->pos().x(),
                           editor.midrange_knot->pos().x()};
    const auto clear_of_knots = [&knots](int x) {
        return std::all_of(std::begin(knots), std::end(knots), [x](qreal k) { return std::abs(x - k) > 9; });
    };
    // The largest bin value drawn around column x.
    const auto bins_at = [&editor](int x) {
        const int centre = static_cast<int>((x - 10) * 256.0 / 359.0);
        float largest = 0;
        for (int i = std::max(0, centre - 2); i <= std::min(255, centre + 2); ++i) {
            largest = std::max(largest, editor.histogram.bins[static_cast<std::size_t>(i)]);
        }
        return largest;
    };

    int bare_column = -1;
    int filled_column = -1;
    for (int x = 14; x < 364; ++x) {
        if (!clear_of_knots(x)) {
            continue;
        }
        if (bare_column < 0 && bins_at(x) == 0) {
            bare_column = x;
        }
        if (filled_column < 0 && bins_at(x) >= 0.5f) {
            filled_column = x;
        }
    }
    ASSERT_GE(bare_column, 0) << "no empty stretch of the histogram clear of the knots";
    ASSERT_GE(filled_column, 0) << "no high stretch of the histogram clear of the knots";
    for (int y : {30, 50, 80}) {
        EXPECT_TRUE(near(shot.pixel(o + QPoint(bare_column, y)), track.pixel(bare_column - 8, y - 15)))
            << "track at " << bare_column << "," << y << ": " << describe(shot.pixel(o + QPoint(bare_column, y)));
        EXPECT_FALSE(near(shot.pixel(o + QPoint(filled_column, y)), track.pixel(filled_column - 8, y - 15), 8))
            << "histogram at " << filled_column << "," << y;
    }

    const int bar_y = 100;
    const int black_end = static_cast<int>(std::floor(8 + 362 * editor.value_black));
    const int white_end = static_cast<int>(std::ceil(8 + 362 * editor.value_white));
    for (int x = 10; x < black_end - 1; ++x) {
        if (clear_of_knots(x)) {
            ASSERT_TRUE(near(shot.pixel(o + QPoint(x, bar_y)), qRgb(0, 0, 0))) << "gradient bar at " << x;
        }
    }
    for (int x = white_end + 1; x < 368; ++x) {
        if (clear_of_knots(x)) {
            ASSERT_TRUE(near(shot.pixel(o + QPoint(x, bar_y)), qRgb(255, 255, 255))) << "gradient bar at " << x;
        }
    }

    // Each ball: its middle as in the knot image (the knots at y 0, the
    // midrange knot at y 107).
    const QRgb middle = ball.pixel(7, 7);
    ASSERT_GT(qAlpha(middle), 250);
    const qreal ys[] = {0, 0, 107};
    for (int k = 0; k < 3; ++k) {
        const QPoint at = o + QPoint(static_cast<int>(std::lround(knots[k])), static_cast<int>(ys[k]) + 7);
        EXPECT_TRUE(near(shot.pixel(at), middle, 24)) << "knot " << k << ": " << describe(shot.pixel(at));
    }
}

// The input form: indicators drawn from the kit's images, the line edits'
// borders by state and the panel's frame round the form.
void check_input_form(const QImage& shot, const QWidget& gallery)
{
    auto* form = gallery.findChild<QWidget*>(QStringLiteral("input_form"));
    ASSERT_NE(form, nullptr);
    const auto area = [&gallery, form](const char* name) {
        auto* widget = form->findChild<QWidget*>(QString::fromLatin1(name));
        return widget ? QRect(widget->mapTo(&gallery, QPoint(0, 0)), widget->size()) : QRect();
    };
    const struct
    {
        const char* widget;
        const char* image;
    } indicators[] = {
        {"form_auto", ":/gui/checkbox/checked.png"},
        {"form_shadow", ":/gui/checkbox/unchecked.png"},
        {"form_disabled", ":/gui/checkbox/disabled_checked.png"},
        {"form_fine", ":/gui/radio/checked.png"},
        {"form_coarse", ":/gui/radio/unchecked.png"},
    };
    for (const auto& i : indicators) {
        const QImage image(QString::fromLatin1(i.image));
        ASSERT_FALSE(image.isNull()) << i.image;
        EXPECT_GE(olv_test::find_opaque_image(shot, image, area(i.widget)).x(), 0) << i.widget << ": " << i.image;
    }

    const QRect name = area("form_name");
    const QRect name_disabled = area("form_name_disabled");
    ASSERT_FALSE(name.isEmpty());
    ASSERT_FALSE(name_disabled.isEmpty());
    const QPoint middle_left(0, name.height() / 2);
    EXPECT_TRUE(near(shot.pixel(name.topLeft() + middle_left), qRgb(99, 99, 99), 0))
        << describe(shot.pixel(name.topLeft() + middle_left));
    EXPECT_TRUE(near(shot.pixel(name.topLeft() + QPoint(2, 2)), qRgb(38, 38, 38), 0));
    EXPECT_TRUE(near(shot.pixel(name_disabled.topLeft() + middle_left), qRgb(75, 75, 75), 0))
        << describe(shot.pixel(name_disabled.topLeft() + middle_left));

    const QImage border = QImage(QStringLiteral(":/gui/panel/border.png")).convertToFormat(QImage::Format_ARGB32);
    const QPoint o = form->mapTo(&gallery, QPoint(0, 0));
    const int mid_y = form->height() / 2;
    const int mid_x = form->width() / 2;
    // Up to the rounding of the stretched image.
    const struct
    {
        QPoint at;
        QPoint in_image;
    } edges[] = {{{0, mid_y}, {0, 4}},
                 {{mid_x, 0}, {4, 0}},
                 {{form->width() - 1, mid_y}, {8, 4}},
                 {{mid_x, form->height() - 1}, {4, 8}},
                 {{2, mid_y}, {2, 4}}};
    for (const auto& e : edges) {
        EXPECT_TRUE(near(shot.pixel(o + e.at), border.pixel(e.in_image)))
            << "panel edge at " << e.at.x() << "," << e.at.y() << ": " << describe(shot.pixel(o + e.at));
    }
}

// Each fader of the board shows the frame of its sheet for its value over
// the kit's background; the open section shows its content, the closed one
// only its header.
void check_faders_and_sections(const QImage& shot, QWidget& gallery)
{
    const struct
    {
        const char* kind;
        const char* sheet;
        QPoint first;
        int pitch;
        QSize size;
    } kinds[] = {
        {"small", ":/gui/fader/fader_small.png", QPoint(2, 10), 32, QSize(81, 12)},
        {"medium", ":/gui/fader/fader_medium_no_center_mark.png", QPoint(8, 9), 40, QSize(185, 22)},
        {"normal", ":/gui/fader/fader_normal_no_center_mark.png", QPoint(10, 9), 40, QSize(230, 22)},
    };
    for (const olv_test::fader_board_entry& entry : olv_test::fader_board_entries()) {
        const auto kind = std::find_if(std::begin(kinds), std::end(kinds),
                                       [&entry](const auto& k) { return entry.kind == QLatin1String(k.kind); });
        ASSERT_NE(kind, std::end(kinds));
        auto* fader = gallery.findChild<QWidget*>(QStringLiteral("fader_%1_%2").arg(entry.kind).arg(entry.value));
        ASSERT_NE(fader, nullptr) << entry.kind.toStdString() << " " << entry.value;
        ASSERT_EQ(fader->size(), kind->size);
        QImage expected(kind->size, QImage::Format_RGB32);
        expected.fill(olv_test::kit_background);
        {
            QPainter painter(&expected);
            const int frame = entry.value * 120 / 100;
            painter.drawImage(QPoint(0, 0), QImage(QString::fromLatin1(kind->sheet)),
                              QRect(kind->first + QPoint(0, kind->pitch * frame), kind->size));
        }
        const QPoint o = fader->mapTo(&gallery, QPoint(0, 0));
        int differing = 0;
        for (int y = 0; y < kind->size.height(); ++y) {
            for (int x = 0; x < kind->size.width(); ++x) {
                differing += !near(shot.pixel(o + QPoint(x, y)), expected.pixel(x, y), 3);
            }
        }
        EXPECT_EQ(differing, 0) << entry.kind.toStdString() << " fader at " << entry.value;
    }

    auto* open = gallery.findChild<olv::widget_fold*>(QStringLiteral("fold_open"));
    auto* closed = gallery.findChild<olv::widget_fold*>(QStringLiteral("fold_closed"));
    ASSERT_NE(open, nullptr);
    ASSERT_NE(closed, nullptr);
    EXPECT_FALSE(open->is_folded());
    EXPECT_TRUE(closed->is_folded());
    EXPECT_GT(open->content_area()->height(), 30);
    EXPECT_EQ(closed->content_area()->height(), 0);
    EXPECT_EQ(open->height(), closed->height() + open->content_area()->height());
}

// The about box: the band shows the product's Head.png, the logo label our
// logo smoothly scaled over it, and the version line, the website link, the
// library link and the notice with the build's commit are drawn.
void check_about_box(const QImage& shot, QWidget& gallery)
{
    auto* about = gallery.findChild<olv::dialog_about*>();
    ASSERT_NE(about, nullptr);
    auto* band = about->findChild<QWidget*>(QStringLiteral("logobg"));
    ASSERT_NE(band, nullptr);
    auto* logo = band->findChild<olv::label*>();
    ASSERT_NE(logo, nullptr);
    ASSERT_EQ(logo->size(), QSize(246, 75));

    const QImage head = QImage(QStringLiteral(":/images/Head.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(head.height(), 97);
    const QPoint band_origin = band->mapTo(&gallery, QPoint(0, 0));
    for (const QPoint p : {QPoint(3, 3), QPoint(5, 60), QPoint(band->width() - 4, 90)}) {
        EXPECT_TRUE(near(shot.pixel(band_origin + p), head.pixel(p.x() % head.width(), p.y())))
            << "band at " << p.x() << "," << p.y() << ": " << describe(shot.pixel(band_origin + p));
    }

    // The logo scaled over the band, drawn here the way the label paints it.
    QImage expected(logo->size(), QImage::Format_RGB32);
    {
        QPainter p(&expected);
        const QPoint logo_in_band = logo->mapTo(band, QPoint(0, 0));
        p.drawImage(QPoint(0, 0), head, QRect(logo_in_band, logo->size()));
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(expected.rect(), QImage(QStringLiteral(":/images/logo.png")));
    }
    const QPoint logo_origin = logo->mapTo(&gallery, QPoint(0, 0));
    int differing = 0;
    int logo_pixels = 0;
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            differing += !near(shot.pixel(logo_origin + QPoint(x, y)), expected.pixel(x, y), 3);
            logo_pixels += !near(expected.pixel(x, y), head.pixel((logo->x() + x) % head.width(), logo->y() + y), 24);
        }
    }
    EXPECT_GT(logo_pixels, 1500) << "the logo stands out from the band";
    EXPECT_LE(differing, expected.width() * expected.height() / 100) << "the logo as drawn";

    // The texts: as set up by the gallery and drawn in the screenshot.
    auto* grid = qobject_cast<QGridLayout*>(about->main_layout->itemAt(1)->layout());
    ASSERT_NE(grid, nullptr);
    auto* version = qobject_cast<QLabel*>(grid->itemAtPosition(0, 1)->widget());
    auto* website = qobject_cast<QLabel*>(grid->itemAtPosition(2, 1)->widget());
    auto* library_link = qobject_cast<QLabel*>(about->main_layout->itemAt(2)->widget());
    auto* notice = qobject_cast<QLabel*>(about->main_layout->itemAt(3)->widget());
    ASSERT_TRUE(version && website && library_link && notice);
    EXPECT_EQ(version->text(), QStringLiteral("2.6.9 - 64 Bit Sarvelle AI"));
    EXPECT_TRUE(website->text().contains(QStringLiteral("href=\"https://www.example.org/\"")));
    EXPECT_TRUE(notice->text().endsWith(QStringLiteral("(%1)").arg(QString::fromStdString(git_version::version()))));
    const auto drawn_in = [&](QWidget* widget, QRgb colour, int tolerance) {
        const QRect area(widget->mapTo(&gallery, QPoint(0, 0)), widget->size());
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                n += near(shot.pixel(x, y), colour, tolerance);
            }
        }
        return n;
    };
    const QRgb text = qRgb(198, 213, 210);
    EXPECT_GE(drawn_in(version, text, 40), 20) << "the version line";
    EXPECT_GE(drawn_in(website, qRgb(114, 138, 132), 24), 20) << "the website link in #728a84";
    EXPECT_GE(drawn_in(library_link, text, 40), 20) << "the library link";
    EXPECT_GE(drawn_in(notice, text, 40), 20) << "the notice";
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

    // The cell grid, laid out as computed by hand: columns of 80 and 160 px,
    // rows of 32 and 64 px.
    auto* cell_grid = gallery.findChild<QWidget*>(QStringLiteral("cell_grid"));
    ASSERT_NE(cell_grid, nullptr);
    ASSERT_EQ(cell_grid->size(), olv_test::cell_grid_size);
    const auto grid_widget = [cell_grid](const char* name) {
        return cell_grid->findChild<QWidget*>(QString::fromLatin1(name))->geometry();
    };
    EXPECT_EQ(grid_widget("cell_grid_caption"), QRect(4, 4, 72, 24));  // margin 4 in the 80 x 32 box
    EXPECT_EQ(grid_widget("cell_grid_apply"), QRect(110, 4, 100, 24)); // 100 x 24 centred in 160 x 32
    EXPECT_EQ(grid_widget("cell_grid_note"), QRect(6, 38, 228, 52));   // padding 6 in the 240 x 64 box
    const QPoint grid_origin = cell_grid->mapTo(&gallery, QPoint(0, 0));
    const auto grid_pixel = [&shot, grid_origin](int x, int y) { return shot.pixel(grid_origin + QPoint(x, y)); };
    EXPECT_TRUE(near(grid_pixel(1, 1), dark, 0)) << "outside the caption's margin: " << describe(grid_pixel(1, 1));
    EXPECT_TRUE(near(grid_pixel(5, 5), qRgb(80, 110, 150))) << "caption background: " << describe(grid_pixel(5, 5));
    EXPECT_TRUE(near(grid_pixel(90, 2), dark, 0)) << "beside the button: " << describe(grid_pixel(90, 2));
    EXPECT_TRUE(near(grid_pixel(2, 34), qRgb(60, 60, 60))) << "note padding: " << describe(grid_pixel(2, 34));
    EXPECT_TRUE(near(grid_pixel(237, 93), qRgb(60, 60, 60))) << "note padding: " << describe(grid_pixel(237, 93));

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

    // The levels editor with a mask's histogram and its estimated points.
    auto* levels = gallery.findChild<olv::black_white_point_optimizer*>();
    ASSERT_NE(levels, nullptr);
    check_levels_editor(shot, *levels, levels->mapTo(&gallery, QPoint(0, 0)));

    olv_test::expect_button_icons(shot, gallery);
    check_input_form(shot, gallery);
    check_faders_and_sections(shot, gallery);
    check_about_box(shot, gallery);
}

// The mean the picker reports for the 5 x 5 square of the colour bars
// centred on p (integer division per channel).
QColor mean_of_bars(QPoint p)
{
    int red = 0;
    int green = 0;
    int blue = 0;
    for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
            const QColor c = olv_test::colour_bar_at(p + QPoint(dx, dy));
            red += c.red();
            green += c.green();
            blue += c.blue();
        }
    }
    return QColor(red / 25, green / 25, blue / 25);
}

void send_mouse(QWidget& receiver, QEvent::Type type, QPoint global, Qt::MouseButton button)
{
    QMouseEvent e(type, QPointF(receiver.mapFromGlobal(global)), QPointF(global), button, Qt::NoButton,
                  Qt::NoModifier);
    QApplication::sendEvent(&receiver, &e);
}

// Runs only as the child of screenshot_on_a_private_x_server: a pick of five
// pixels on the gallery where four colour bars meet, the magnifier with the
// enlarged pixels, the grid and the ring of their mean grabbed from the
// screen, then a release on the white bar.
TEST(kit_gallery_child, DISABLED_colour_picker_on_xcb)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QString path = qEnvironmentVariable(picker_png_variable);
    ASSERT_FALSE(path.isEmpty());

    olv_test::kit_gallery gallery;
    gallery.move(0, 0);
    gallery.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&gallery, 20000));
    ASSERT_EQ(grab_when_painted(gallery).size(), gallery.size());
    auto* bars = gallery.findChild<QWidget*>(QStringLiteral("colour_bars"));
    ASSERT_NE(bars, nullptr);

    olv::colorpicker picker(&gallery);
    std::vector<QColor> hovered;
    std::vector<QColor> picked;
    QObject::connect(&picker, &olv::colorpicker::hovering, [&hovered](QColor c) { hovered.push_back(c); });
    QObject::connect(&picker, &olv::colorpicker::picked, [&picked](QColor c) { picked.push_back(c); });
    picker.show_overlay(true);
    picker.pick(5);
    ASSERT_TRUE(picker.is_picking());

    // x 88..89 cyan over red, x 90..92 green over magenta; y 58..59 the top
    // bars, y 60..62 the bottom ones.
    const QPoint corner(90, 60);
    hovered.clear();
    send_mouse(gallery, QEvent::MouseMove, bars->mapToGlobal(corner), Qt::NoButton);
    ASSERT_EQ(hovered.size(), 1u);
    const QColor mean = mean_of_bars(corner);
    EXPECT_EQ(hovered[0], mean) << describe(hovered[0].rgb()) << " instead of " << describe(mean.rgb());

    olv::colorpicking_overlay* magnifier = picker.details().overlay.data();
    ASSERT_NE(magnifier, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(magnifier, 20000));
    const QPoint gallery_origin = gallery.mapToGlobal(QPoint(0, 0));
    const QPoint m = magnifier->pos() - gallery_origin;
    EXPECT_EQ(m, bars->mapTo(&gallery, corner) + QPoint(10, 10)) << "right of and below the cursor";

    // The screen with the magnifier over the gallery, once the ring is drawn.
    const auto grab_screen = [&gallery, gallery_origin] {
        return gallery.screen()
            ->grabWindow(0, gallery_origin.x(), gallery_origin.y(), gallery.width(), gallery.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    QImage shot;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000) {
        QCoreApplication::processEvents();
        shot = grab_screen();
        if (shot.size() == gallery.size() && near(shot.pixel(m + QPoint(4, 37)), mean.rgb(), 0)) {
            QTest::qWait(200);
            shot = grab_screen();
            break;
        }
        QTest::qWait(50);
    }
    ASSERT_EQ(shot.size(), gallery.size());
    ASSERT_TRUE(shot.save(path, "PNG"));

    // The ring of the mean, each sampled pixel an 11 x 11 block, the grid.
    for (const QPoint p : {QPoint(4, 37), QPoint(37, 4), QPoint(70, 37), QPoint(37, 70)}) {
        EXPECT_TRUE(near(shot.pixel(m + p), mean.rgb(), 0)) << "ring at " << p.x() << "," << p.y() << ": "
                                                             << describe(shot.pixel(m + p));
    }
    const QRgb black = qRgb(0, 0, 0);
    for (int j = 0; j < 5; ++j) {
        for (int i = 0; i < 5; ++i) {
            const QPoint block = m + QPoint(10 + 11 * i, 10 + 11 * j);
            const QColor expected = olv_test::colour_bar_at(corner + QPoint(i - 2, j - 2));
            EXPECT_TRUE(near(shot.pixel(block + QPoint(5, 5)), expected.rgb(), 0))
                << "block " << i << "," << j << ": " << describe(shot.pixel(block + QPoint(5, 5)));
            EXPECT_TRUE(near(shot.pixel(block + QPoint(10, 5)), black, 0)) << "grid right of " << i << "," << j;
            EXPECT_TRUE(near(shot.pixel(block + QPoint(5, 10)), black, 0)) << "grid below " << i << "," << j;
        }
    }
    // The bars themselves beside the magnifier.
    const QPoint bars_origin = bars->mapTo(&gallery, QPoint(0, 0));
    EXPECT_TRUE(near(shot.pixel(bars_origin + QPoint(15, 30)), qRgb(255, 255, 255), 0));
    EXPECT_TRUE(near(shot.pixel(bars_origin + QPoint(15, 90)), qRgb(0, 0, 0), 0));

    // A release on the white bar picks white and ends the pick.
    send_mouse(gallery, QEvent::MouseButtonRelease, bars->mapToGlobal(QPoint(15, 30)), Qt::LeftButton);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0], QColor(Qt::white));
    EXPECT_FALSE(picker.is_picking());
    EXPECT_FALSE(magnifier->isVisible());
}

} // namespace
