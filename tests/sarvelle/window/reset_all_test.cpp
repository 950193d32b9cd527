// Reset: the window back to a fresh start without a photo. Only after a Yes
// are brush files removed, and then only the photo folder's own regular
// files ending in ".brush": never a symbolic link, its target, a file in a
// subfolder or "X.BRUSH".
#include "support/window_fixture.h"

#include "../../support/modal_dialog.h"

#include "olv/widgets/button_dark.h"
#include "olv/widgets/checkbox.h"
#include "olv/widgets/label.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <vector>

namespace {

bool write_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

class reset_all : public sarvelle_test::window_fixture
{
protected:
    reset_all()
    {
        make_workflow_controls();
        MainWindow* w = window.get();
        load_photo(40, 30);
        set_markings(10);
        w->image_background = sarvelle_test::make_photo(80, 60);
        w->image_ai_shadow = sarvelle_test::make_mask(40, 30, [](int, int) { return static_cast<unsigned char>(7); });
        w->image_result = sarvelle_test::result_image(40, 30, true);
        w->ai_mask_ready = true;
        w->ai_shadow_ready = true;
        w->progress_ai->setValue(60);
        w->graphics_view->background_type = 3;
        w->view_mode = 2;
        w->select_view_mode(2);
        w->subject_rect = QRect(3, 4, 10, 10);
        w->rect_crop_user = QRectF(1, 1, 5, 5);
        set_text(&MainWindow::le_photo, "/somewhere/p.png");
        set_text(&MainWindow::le_background, "/somewhere/bg.png");
        set_check(&MainWindow::cb_detect_newcomer, true);
        set_button(&MainWindow::button_highlight_markings, false);
        for (olv::button_dark* MainWindow::*b : placement_buttons) {
            set_button(b, false);
        }
        for (olv::label** title : {&w->label_shift, &w->label_scale, &w->label_offset_x, &w->label_offset_y}) {
            if (*title == nullptr) {
                *title = new olv::label(QString(), w);
            }
        }
        if (w->dial_scale_text == nullptr) {
            w->dial_scale_text = new olv_dial_text(w);
        }
        if (w->tool_group == nullptr) {
            w->tool_group = new QButtonGroup(w);
            for (int id = 0; id < 3; ++id) {
                auto* tool = new olv::button_dark(w);
                tool->setCheckable(true);
                w->tool_group->addButton(tool, id);
            }
        }
        w->tool_group->button(1)->setChecked(true);
        w->dial_scale->setValue_float(50.0f, false);
        w->show();
        for (QWidget* control : placement_controls()) {
            control->show();
        }
    }

    std::vector<QWidget*> placement_controls() const
    {
        MainWindow* w = window.get();
        std::vector<QWidget*> controls = {w->label_shift, w->label_scale, w->dial_scale, w->label_offset_y,
            w->label_offset_x, w->dial_scale_text};
        for (olv::button_dark* MainWindow::*b : placement_buttons) {
            controls.push_back(w->*b);
        }
        return controls;
    }

    // The state of a fresh start, whatever the answer about brush files.
    void expect_fresh_start()
    {
        MainWindow& w = *window;
        EXPECT_FALSE(w.image_input);
        EXPECT_FALSE(w.image_input_rotated);
        EXPECT_FALSE(w.image_background);
        EXPECT_EQ(w.image_mask_ai.size, 0u);
        EXPECT_EQ(w.image_mask_rotated.size, 0u);
        EXPECT_EQ(w.image_mask_brush.size, 0u);
        EXPECT_EQ(w.image_mask_polygon.size, 0u);
        EXPECT_EQ(w.image_mask_stain.size, 0u);
        EXPECT_TRUE(w.image_result.isNull());
        EXPECT_EQ(w.image_ai_shadow.size, 40u * 30u) << "the AI shadow stays";
        EXPECT_FALSE(w.ai_mask_ready);
        EXPECT_FALSE(w.ai_shadow_ready);
        EXPECT_EQ(w.progress_ai->value(), 0);
        EXPECT_EQ(w.graphics_view->background_type, 0);
        EXPECT_EQ(w.dial_scale->value(), 100000);
        EXPECT_EQ(w.view_mode, 0);
        EXPECT_TRUE(w.view_mode_group->button(0)->isChecked());
        EXPECT_TRUE(w.le_photo->text().isEmpty());
        EXPECT_TRUE(w.le_background->text().isEmpty());
        EXPECT_FALSE(w.cb_detect_newcomer->isChecked());
        for (QWidget* control : placement_controls()) {
            EXPECT_TRUE(control->isHidden()) << control->metaObject()->className();
        }
        EXPECT_EQ(w.rect_crop, QRectF(0, 0, 0, 0));
        EXPECT_EQ(w.rect_crop_user, QRectF(0, 0, 0, 0));
        EXPECT_EQ(w.subject_rect.left(), 0);
        EXPECT_EQ(w.subject_rect.top(), 0);
        EXPECT_EQ(w.subject_rect.right(), -1);
        EXPECT_EQ(w.subject_rect.bottom(), -1);
        EXPECT_EQ(w.tool_group->checkedButton(), nullptr);
        EXPECT_TRUE(w.button_highlight_markings->isChecked());
        EXPECT_FLOAT_EQ(w.black_white_point_optimizer->value_black, 0.0f);
        EXPECT_FLOAT_EQ(w.black_white_point_optimizer->value_white, 1.0f);
        for (float bin : w.black_white_point_optimizer->histogram.bins) {
            EXPECT_EQ(bin, 0.0f);
        }
    }

    static constexpr olv::button_dark* MainWindow::*placement_buttons[] = {&MainWindow::button_bg_image,
        &MainWindow::button_fit_photo, &MainWindow::button_offset_up, &MainWindow::button_offset_down,
        &MainWindow::button_offset_left, &MainWindow::button_offset_right};
};

TEST_F(reset_all, without_a_photo_folder_it_asks_nothing)
{
    window->photo_folder.clear();
    bool asked = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&asked] {
        if (olv_test::answerable_modal_widget() != nullptr) {
            asked = true;
            if (auto* dialog = qobject_cast<QDialog*>(olv_test::answerable_modal_widget())) {
                dialog->reject();
            }
        }
    });
    watch.start(5);
    window->reset_all();
    QApplication::processEvents();
    EXPECT_FALSE(asked);
    expect_fresh_start();
}

TEST_F(reset_all, only_yes_removes_the_folders_own_regular_brush_files)
{
    QTemporaryDir folder;
    QTemporaryDir elsewhere;
    const QString photos = folder.path() + "/";
    ASSERT_TRUE(QDir(folder.path()).mkpath("sub"));
    for (const char* name : {"a.png", "a.brush", "b.png.brush", ".hidden.brush", "X.BRUSH", "notes.txt",
             "sub/c.brush"}) {
        ASSERT_TRUE(write_file(photos + name)) << name;
    }
    const QString target = elsewhere.filePath("target.brush");
    ASSERT_TRUE(write_file(target));
    ASSERT_TRUE(QFile::link(target, photos + "link.brush"));
    const QStringList removed = {"a.brush", "b.png.brush", ".hidden.brush"};
    const QStringList kept = {"a.png", "X.BRUSH", "notes.txt", "sub/c.brush", "link.brush"};

    struct row
    {
        const char* what;
        QDialogButtonBox::StandardButton answer;
        bool removes;
    };
    const std::vector<row> rows = {{"No", QDialogButtonBox::No, false}, {"Yes", QDialogButtonBox::Yes, true}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        window->photo_folder = photos;
        olv_test::modal_dialog_driver driver(olv_test::click_button(r.answer));
        window->reset_all();
        EXPECT_TRUE(driver.acted());
        EXPECT_EQ(driver.title(), "Delete all brush files?");
        EXPECT_EQ(driver.text(), "Sarvelle saves drawn brushes and some other information in files ending with "
                                 ".brush.\nDo you want to remove all .brush files in \"" + photos + "\"?");
        for (const QString& name : removed) {
            EXPECT_EQ(QFileInfo::exists(photos + name), !r.removes) << name.toStdString();
        }
        for (const QString& name : kept) {
            EXPECT_TRUE(QFileInfo(photos + name).isSymLink() || QFileInfo::exists(photos + name))
                << name.toStdString();
        }
        EXPECT_TRUE(QFileInfo::exists(target)) << "the link's target";
        expect_fresh_start();
    }
}

} // namespace
