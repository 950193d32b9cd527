// A background picture that does not open changes nothing: Open Background
// on a file the decoder cannot read shows its box, and the background field,
// the stored last background and background folder, the background type, the
// output's name and the photo's brush file still name the picture used
// before. Choosing the same file again shows the box again.

#include "workflow/support/brush_settings.h"
#include "workflow/support/run_support.h"
#include "workflow/support/saved_files.h"

#include "workflow/sv_brush_file.h"
#include "workflow/sv_controls.h"

#include "../../support/modal_dialog.h"
#include "../../support/test_image_files.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <memory>

namespace {

using sarvelle_test::background_in;
using sarvelle_test::entries;
using sarvelle_test::recorded_background;

class background_open_failure : public sarvelle_test::save_folders_fixture
{
protected:
    background_open_failure()
    {
        window->settings.setValue(QStringLiteral("settings_format_png"), true);
        window->settings.setValue(QStringLiteral("settings_format_tiff"), false);
        window->settings.setValue(QStringLiteral("settings_format_jpeg"), false);
        window->settings.setValue(QStringLiteral("settings_format_bmp"), false);
    }

    // The Background cell's "Load background image" button.
    QAbstractButton* open_button() const
    {
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
            if (button->toolTip() == QStringLiteral("Load background image")) {
                return button;
            }
        }
        return nullptr;
    }

    // Open Background with the file chosen; with a box expected, the box is
    // answered with Ok. Returns once the window's own click of the image
    // type, queued for the end of the step, has had its turn.
    void open_background(const QString& path, bool box_expected)
    {
        std::unique_ptr<olv_test::modal_dialog_driver> box;
        olv_test::modal_dialog_driver dialog([&](QWidget& modal) {
            if (box_expected) {
                box = std::make_unique<olv_test::modal_dialog_driver>(olv_test::click_button(QDialogButtonBox::Ok));
            }
            olv_test::set_file_name(path)(modal);
        });
        testing::internal::CaptureStdout();
        open_button()->click();
        const bool idle = QTest::qWaitFor(
            [&] {
                return dialog.acted() && !window->transition_under_way() && window->after_transition.empty();
            },
            10000);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(idle);
        EXPECT_TRUE(dialog.acted());
        EXPECT_EQ(box != nullptr && box->acted(), box_expected) << "a box comes exactly for a failed picture";
        if (box != nullptr && box->acted()) {
            EXPECT_EQ(box->title(), QStringLiteral("Error: Couldn't open broken"));
        }
    }
};

TEST_F(background_open_failure, a_picture_that_does_not_open_leaves_the_previous_background_named_everywhere)
{
    MainWindow& w = *window;
    ASSERT_NE(open_button(), nullptr);
    QDir().mkpath(file_path(QStringLiteral("backgrounds")));
    QDir().mkpath(file_path(QStringLiteral("elsewhere")));
    const QString photo = photos + QStringLiteral("X.png");
    const QString good = file_path(QStringLiteral("backgrounds/garden.png"));
    const QString bad = file_path(QStringLiteral("elsewhere/broken.png"));
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(40, 30), photo, FIF_PNG));
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(60, 40), good, FIF_PNG));
    ASSERT_TRUE(sarvelle_test::write_bytes(bad, QByteArray("\x89PNG\r\n\x1a\n this is no picture", 28)));
    load_photo_file(photo);

    open_background(good, false);
    ASSERT_EQ(w.graphics_view->background_type, 3);
    ASSERT_EQ(sv_controls::text(w.le_background), good);
    const QString good_folder = QFileInfo(good).absolutePath() + QLatin1Char('/');

    // Twice, on the image type and on white: the type stays as it was too.
    for (const int type : {3, 1}) {
        SCOPED_TRACE(testing::Message() << "background type " << type);
        if (type == 1) {
            w.button_bg_white->click();
        }
        ASSERT_EQ(w.graphics_view->background_type, type);
        open_background(bad, true);
        EXPECT_EQ(sv_controls::text(w.le_background).toStdString(), good.toStdString());
        EXPECT_EQ(w.settings.value(QStringLiteral("settings_file_last_background")).toString().toStdString(),
            good.toStdString());
        EXPECT_EQ(w.settings.value(QStringLiteral("path_background")).toString().toStdString(),
            good_folder.toStdString());
        EXPECT_EQ(w.graphics_view->background_type, type);
        EXPECT_EQ(w.image_background_original.width(), 60);
    }
    w.button_bg_image->click();
    ASSERT_EQ(w.graphics_view->background_type, 3);

    testing::internal::CaptureStdout();
    w.slot_save_single();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(entries(out).join(QLatin1Char(' ')).toStdString(), "X_sv_garden.png");

    w.brush_markings_changed = true;
    testing::internal::CaptureStdout();
    w.save_brush(false, QString(), true);
    testing::internal::GetCapturedStdout();
    const recorded_background recorded = background_in(sv_brush_file::path_for(photo));
    EXPECT_EQ(recorded.type, 3);
    EXPECT_EQ(recorded.path.toStdString(), good.toStdString());
}

} // namespace
