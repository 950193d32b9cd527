// One state, one file: Ctrl+S pressed again and again on a photo left as it
// is writes the same bytes in every format every time, with the artificial
// shadow on and a soft mask edge (pixels whose colours the shadow's last
// step scales by their alpha). Between the saves, blocks of other sizes stay
// taken, so that each save composes its output in another place of memory.

#include "support/workflow_fixture.h"
#include "workflow/support/run_support.h"
#include "workflow/support/saved_files.h"

#include "../../support/ipc_peer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QTest>

#include <memory>
#include <vector>

namespace {

using sarvelle_test::entries;
using sarvelle_test::read_bytes;

class repeated_save : public sarvelle_test::save_folders_fixture
{
protected:
    repeated_save()
    {
        for (const char* format : {"png", "tiff", "jpeg", "bmp"}) {
            window->settings.setValue(QStringLiteral("settings_format_") + format, true);
        }
    }
};

TEST_F(repeated_save, an_unchanged_state_with_the_artificial_shadow_saves_one_file)
{
    MainWindow& w = *window;
    // The artificial shadow comes from the settings store (as the window
    // starts) into the photo's brush file, and from there when the photo
    // opens again.
    w.settings.setValue("artificial_shadow", true);
    w.restore_settings();
    const QString photo = photos + "X.png";
    sarvelle_test::prepare_photo(w, photo, true);
    ASSERT_FALSE(HasFailure());
    load_photo_file(photo);
    ASSERT_TRUE(w.cb_artificial_shadow->isChecked());
    w.show();
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));

    // Mask blur 3, typed.
    w.le_mask_blur->setFocus();
    QTest::keyClick(w.le_mask_blur, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(w.le_mask_blur, "3");
    QTest::keyClick(w.le_mask_blur, Qt::Key_Return);
    ASSERT_EQ(w.le_mask_blur->text(), "3");
    ASSERT_TRUE(olv_test::process_events_until([&w] { return !w.is_busy(); }, 30000));

    // Every format's file of each save, by name.
    QMap<QString, QSet<QByteArray>> files;
    std::vector<std::unique_ptr<char[]>> taken;
    for (int save = 0; save < 10; ++save) {
        SCOPED_TRACE(save);
        w.graphics_view->setFocus();
        testing::internal::CaptureStdout();
        QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(olv_test::process_events_until([&w] { return !w.is_busy_saving && !w.is_busy(); }, 60000));
        const QStringList names = entries(out);
        ASSERT_EQ(names, QStringList({"X_sv.bmp", "X_sv.jpg", "X_sv_transparent_background.png",
                             "X_sv_transparent_background.tif"}));
        for (const QString& name : names) {
            files[name].insert(read_bytes(out + name));
        }
        // Blocks of 16 to 160 bytes stay taken: the next output lies
        // elsewhere.
        taken.emplace_back(new char[static_cast<std::size_t>(16 * (save + 1))]);
    }
    for (auto file = files.cbegin(); file != files.cend(); ++file) {
        EXPECT_EQ(file.value().size(), 1)
            << file.key().toStdString() << ": " << file.value().size() << " different files";
    }

    // The file holds what the test is about: a soft edge, and the shadow
    // (alpha above 0 and no colour, where the photo was cut away).
    const QImage saved = QImage::fromData(*files.value("X_sv_transparent_background.png").cbegin())
                             .convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(saved.isNull());
    int soft = 0;
    int shadow = 0;
    for (int y = 0; y < saved.height(); ++y) {
        for (int x = 0; x < saved.width(); ++x) {
            const QRgb pixel = saved.pixel(x, y);
            const int alpha = qAlpha(pixel);
            soft += alpha > 0 && alpha < 255 ? 1 : 0;
            shadow += alpha > 0 && (pixel & 0xFFFFFFu) == 0 ? 1 : 0;
        }
    }
    EXPECT_GT(soft, 50);
    EXPECT_GT(shadow, 10);
}

} // namespace
