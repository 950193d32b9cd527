// Stepping through the background images of a real folder: the neighbour in
// both directions, the reset Blur and Tinting faders, the loaded-image
// background kind, the Fit click, and the error boxes; the arrows pass over
// pictures that do not open, and a step that finds none changes nothing.

#include "support/workflow_fixture.h"
#include "workflow/support/run_support.h"
#include "workflow/support/saved_files.h"
#include "workflow/support/signed_tiff.h"

#include "../../support/modal_dialog.h"
#include "../../support/test_image_files.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSignalSpy>

#include <set>
#include <vector>

namespace {

// The longest wait for a box: a step writes a brush file through ExifTool
// before it asks, which takes a while on a busy machine.
constexpr int box_wait_ms = 60000;

using sarvelle_test::signed_tiff;
using sarvelle_test::workflow_fixture;
using sarvelle_test::write_bytes;

class background_stepping : public workflow_fixture
{
protected:
    background_stepping()
    {
        olv::image_freeimage::init();
        window->button_zoom_fit = new QPushButton(window.get());
    }

    QString write_png(const QString& name, int w, int h)
    {
        const QString path = file_path(name);
        EXPECT_TRUE(olv_test::write_qimage(olv_test::gradient_image(w, h), path)) << path.toStdString();
        return path;
    }

    // Blur and tinting away from 0, as the user leaves them.
    void set_faders()
    {
        MainWindow& w = *window;
        w.fader_background_blur->set_value(7.0f, false);
        w.le_background_blur->setText("7");
        w.fader_tinting->set_value(5.0f, false);
        w.le_tinting->setText("5");
    }

    // Blur and tinting with their fields at the given values.
    void expect_faders(int blur, int tinting)
    {
        MainWindow& w = *window;
        EXPECT_EQ(w.fader_background_blur->current_value(), static_cast<float>(blur));
        EXPECT_EQ(w.le_background_blur->text(), QString::number(blur));
        EXPECT_EQ(w.fader_tinting->current_value(), static_cast<float>(tinting));
        EXPECT_EQ(w.le_tinting->text(), QString::number(tinting));
    }
    void expect_faders_reset() { expect_faders(0, 0); }
    // As set_faders left them.
    void expect_faders_kept() { expect_faders(7, 5); }


    // The Background cell's arrow: "next" or "previous".
    QAbstractButton* arrow(const char* which) const
    {
        const QString tip = QStringLiteral("Load %1 background (alphabetically)").arg(which);
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
            if (button->toolTip() == tip) {
                return button;
            }
        }
        return nullptr;
    }

    // Clicks the arrow as a person does, every box answered with Ok; the
    // titles of the boxes that showed.
    QStringList click_arrow(const char* which)
    {
        QAbstractButton* button = arrow(which);
        EXPECT_NE(button, nullptr) << which;
        if (button == nullptr) {
            return {};
        }
        sarvelle_test::box_watch boxes;
        testing::internal::CaptureStdout();
        button->click();
        QCoreApplication::processEvents();
        testing::internal::GetCapturedStdout();
        return boxes.titles;
    }

    QSize background_size() const
    {
        return QSize(window->image_background.width(), window->image_background.height());
    }
};

TEST_F(background_stepping, steps_through_the_folder_in_both_directions)
{
    MainWindow& w = *window;
    const QString a = write_png("A.png", 30, 20);
    const QString b = file_path("b.jpg");
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(60, 40), b, FIF_JPEG));
    const QString c = write_png("c.png", 60, 40);
    write_png(".d.png", 60, 40);
    ASSERT_TRUE(write_bytes(file_path("notes.txt"), "notes"));
    w.load_background(b, false, false);
    ASSERT_EQ(w.le_background->text(), b);
    // The view's fit for the first background's size is over before the
    // steps are counted.
    QCoreApplication::processEvents();
    set_cache_budget_mib(64);
    w.view_mode = 3;
    w.scene_image_main->photo_offset = QPoint(4, 5);
    QSignalSpy clicks(w.button_zoom_fit, &QAbstractButton::clicked);

    struct row
    {
        bool previous;
        QString expected;
        QSize size;
        int clicks;
    };
    const std::vector<row> rows{
        {false, c, {60, 40}, 0}, {false, a, {30, 20}, 1}, {true, c, {60, 40}, 2}, {true, b, {60, 40}, 2}};
    for (const row& r : rows) {
        SCOPED_TRACE((r.previous ? "back to " : "on to ") + r.expected.toStdString());
        const QString from = w.le_background->text();
        set_faders();
        w.controls_changed = false;
        w.graphics_view->background_type = 0;
        w.external_image_calls.clear();

        if (r.previous) {
            w.background_previous();
        } else {
            w.background_next();
        }
        QCoreApplication::processEvents();

        EXPECT_EQ(w.le_background->text(), r.expected);
        EXPECT_EQ(w.settings.value("settings_file_last_background").toString(), from);
        expect_faders_reset();
        EXPECT_EQ(QSize(w.image_background_original.width(), w.image_background_original.height()), r.size);
        EXPECT_EQ(w.image_background_original.bytes_per_pixel(), 4);
        EXPECT_EQ(background_size(), r.size);
        EXPECT_EQ(w.image_background_view.width(), r.size.width());
        EXPECT_TRUE(w.background_changed);
        EXPECT_EQ(w.external_image_calls.size(), 1u);
        EXPECT_EQ(w.graphics_view->background_type, 3);
        EXPECT_TRUE(w.controls_changed);
        EXPECT_EQ(clicks.count(), r.clicks) << "Fit follows a change of size";
        EXPECT_EQ(w.file_set_backgrounds, (std::set<QString>{a, b, c}));
        EXPECT_TRUE(w.buffered_images.empty()) << "no cache use";
        EXPECT_EQ(w.view_mode, 3);
        EXPECT_EQ(w.scene_image_main->photo_offset, QPoint(4, 5));
    }

    // An empty path field does nothing at all.
    w.le_background->clear();
    set_faders();
    w.background_next();
    EXPECT_EQ(w.le_background_blur->text(), "7");
    EXPECT_EQ(w.settings.value("settings_file_last_background").toString(), c);
}

TEST_F(background_stepping, a_background_missing_from_its_folder_ends_the_step_with_a_box)
{
    MainWindow& w = *window;
    const QString a = write_png("a.png", 30, 20);
    w.load_background(a, false, false);
    const QString gone = file_path("gone.png");
    w.le_background->setText(gone);
    set_faders();

    olv_test::modal_dialog_driver driver(olv_test::click_button(QDialogButtonBox::Ok), box_wait_ms);
    w.background_next();
    ASSERT_TRUE(driver.acted());
    EXPECT_EQ(driver.title(), "Error: Couldn't step through the background images");
    EXPECT_EQ(driver.text(), "Couldn't step through the background images. Try reloading a background image.");
    EXPECT_EQ(w.le_background->text(), gone);
    EXPECT_EQ(background_size(), QSize(30, 20));
    // A step that ends without a picture changes nothing.
    EXPECT_EQ(w.settings.value("settings_file_last_background").toString(), a);
    expect_faders_kept();
}

TEST_F(background_stepping, an_empty_or_vanished_folder_asks_to_retry)
{
    MainWindow& w = *window;
    const QString sub = QDir(folder.path()).filePath("sub");
    const QString x = sub + "/x.png";
    const QString y = sub + "/y.png";
    w.le_background->setText(x);
    const QString text = QStringLiteral(
        "Can't step through a directory that is empty or can't be reached:\n\"%1/\"\nDoes it still exist? Is the "
        "drive plugged in / reachable?")
                             .arg(sub);

    {
        SCOPED_TRACE("Cancel");
        set_faders();
        olv_test::modal_dialog_driver driver(olv_test::click_button(QDialogButtonBox::Cancel), box_wait_ms);
        w.background_previous();
        ASSERT_TRUE(driver.acted());
        EXPECT_EQ(driver.title(), "Error: Empty directory: " + sub + "/");
        EXPECT_EQ(driver.text(), text);
        EXPECT_EQ(w.le_background->text(), x);
        EXPECT_FALSE(static_cast<bool>(w.image_background));
        expect_faders_kept();
    }
    {
        // Retry lists again: the folder is back meanwhile.
        SCOPED_TRACE("Retry");
        olv_test::modal_dialog_driver driver([&](QWidget& box) {
            QDir().mkpath(sub);
            olv_test::write_qimage(olv_test::gradient_image(30, 20), x);
            olv_test::write_qimage(olv_test::gradient_image(16, 12), y);
            olv_test::click_button(QDialogButtonBox::Retry)(box);
        }, box_wait_ms);
        w.background_previous();
        ASSERT_TRUE(driver.acted());
        EXPECT_EQ(w.le_background->text(), y);
        EXPECT_EQ(background_size(), QSize(16, 12));
    }
}

TEST_F(background_stepping, a_file_that_cannot_be_opened_keeps_the_background)
{
    MainWindow& w = *window;
    struct row
    {
        const char* folder;
        const char* name;
        QByteArray bytes;
    };
    // A file that is no picture, and a picture without a 32-bit form.
    const std::vector<row> rows{{"broken", "b.png", "not a picture"}, {"signed", "b.tif", signed_tiff(6, 4)}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.folder);
        ASSERT_TRUE(QDir(folder.path()).mkdir(r.folder));
        const QString a = write_png(QString("%1/a.png").arg(r.folder), 30, 20);
        const QString b = file_path(QString("%1/%2").arg(r.folder, r.name));
        ASSERT_FALSE(r.bytes.isEmpty());
        ASSERT_TRUE(write_bytes(b, r.bytes));
        w.load_background(a, false, false);
        w.graphics_view->background_type = 1;

        // Reading it again cannot help: the box names the cause and offers
        // Ok alone.
        const QString cause = r.name == QLatin1String("b.tif")
                                  ? QStringLiteral("It has no form with 8 bits per channel.")
                                  : QStringLiteral("It is damaged or is no picture this program can read (");
        olv_test::modal_dialog_driver driver(olv_test::click_button(QDialogButtonBox::Ok), box_wait_ms);
        w.background_next();
        ASSERT_TRUE(driver.acted());
        EXPECT_EQ(driver.title(), "Error: Couldn't open b");
        EXPECT_TRUE(driver.text().startsWith("Couldn't open: " + b + "\n" + cause)) << driver.text().toStdString();
        EXPECT_EQ(w.le_background->text(), a);
        EXPECT_EQ(background_size(), QSize(30, 20));
        EXPECT_EQ(w.image_background_original.bytes_per_pixel(), 4);
        EXPECT_EQ(w.graphics_view->background_type, 1);

        // Loading the file itself asks the same way.
        olv_test::modal_dialog_driver again(olv_test::click_button(QDialogButtonBox::Ok), box_wait_ms);
        w.load_background(b, false, false);
        ASSERT_TRUE(again.acted());
        EXPECT_EQ(again.title(), "Error: Couldn't open b");
        EXPECT_EQ(background_size(), QSize(30, 20));
        EXPECT_EQ(w.image_background_original.bytes_per_pixel(), 4);
    }
}

// The arrows pass over a picture that does not open, in their direction and
// around the folder's ends, telling each as they meet it: a.png, b.png (no
// picture), c.png, x.png (no picture).
TEST_F(background_stepping, the_arrows_pass_over_pictures_that_do_not_open)
{
    MainWindow& w = *window;
    const QString a = write_png("a.png", 30, 20);
    ASSERT_TRUE(write_bytes(file_path("b.png"), "not a picture"));
    const QString c = write_png("c.png", 60, 40);
    ASSERT_TRUE(write_bytes(file_path("x.png"), "not a picture either"));
    w.load_background(a, false, false);

    struct row
    {
        const char* arrow;
        QString from;
        QString passed_over;
        QString lands;
        QSize size;
    };
    const std::vector<row> rows{
        {"next", a, "b", c, {60, 40}},
        {"next", c, "x", a, {30, 20}},
        {"previous", a, "x", c, {60, 40}},
        {"previous", c, "b", a, {30, 20}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.arrow) + " from " + r.from.toStdString());
        ASSERT_EQ(w.le_background->text().toStdString(), r.from.toStdString());
        set_faders();
        w.graphics_view->background_type = 1;
        const QStringList boxes = click_arrow(r.arrow);
        EXPECT_EQ(boxes, QStringList{"Error: Couldn't open " + r.passed_over});
        EXPECT_EQ(w.le_background->text().toStdString(), r.lands.toStdString());
        EXPECT_EQ(background_size(), r.size);
        EXPECT_EQ(w.settings.value("settings_file_last_background").toString().toStdString(), r.from.toStdString());
        EXPECT_EQ(w.graphics_view->background_type, 3);
        expect_faders_reset();
    }
}

// When no other picture of the folder opens, an arrow ends where it started
// and changes nothing: field, stored last background, picture, type, Blur
// and Tinting.
TEST_F(background_stepping, a_step_that_finds_no_picture_changes_nothing)
{
    MainWindow& w = *window;
    const QString a = write_png("a.png", 30, 20);
    ASSERT_TRUE(write_bytes(file_path("b.png"), "not a picture"));
    ASSERT_TRUE(write_bytes(file_path("c.jpg"), "no picture either"));
    w.load_background(a, false, false);
    const QString stored = file_path("stored_before.png");
    for (const char* which : {"next", "previous"}) {
        SCOPED_TRACE(which);
        set_faders();
        w.graphics_view->background_type = 1;
        w.button_bg_white->setChecked(true);
        w.settings.setValue("settings_file_last_background", stored);
        w.controls_changed = false;
        w.external_image_calls.clear();

        const QStringList boxes = click_arrow(which);
        EXPECT_EQ(boxes, (std::string(which) == "next" ? QStringList{"Error: Couldn't open b", "Error: Couldn't open c"}
                                                       : QStringList{"Error: Couldn't open c", "Error: Couldn't open b"}));
        EXPECT_EQ(w.le_background->text(), a);
        EXPECT_EQ(w.settings.value("settings_file_last_background").toString(), stored);
        EXPECT_EQ(background_size(), QSize(30, 20));
        EXPECT_EQ(w.graphics_view->background_type, 1);
        EXPECT_TRUE(w.button_bg_white->isChecked());
        EXPECT_FALSE(w.controls_changed);
        EXPECT_TRUE(w.external_image_calls.empty());
        expect_faders_kept();
    }

    // The folder's only picture is read again; when it no longer opens, the
    // step ends on it with nothing changed.
    ASSERT_TRUE(QFile::remove(file_path("b.png")));
    ASSERT_TRUE(QFile::remove(file_path("c.jpg")));
    // Loading a background forgets the files listed before.
    w.load_background(a, false, false);
    set_faders();
    EXPECT_EQ(click_arrow("next"), QStringList());
    EXPECT_EQ(w.le_background->text(), a);
    expect_faders_reset();
    ASSERT_TRUE(write_bytes(a, "no longer a picture"));
    set_faders();
    w.graphics_view->background_type = 1;
    EXPECT_EQ(click_arrow("next"), QStringList{"Error: Couldn't open a"});
    EXPECT_EQ(background_size(), QSize(30, 20));
    EXPECT_EQ(w.graphics_view->background_type, 1);
    expect_faders_kept();
}

} // namespace
