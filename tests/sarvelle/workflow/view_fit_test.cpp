// The main view's zoom when another photo is shown: every path that shows a
// photo fits the view once when the picture's size changed, after the photo
// is in the scene, and keeps the zoom for a photo of the same size; the Fit
// button then gives the same zoom as the fit the path made.

#include "support/view_fit_zoom.h"
#include "support/workflow_fixture.h"
#include "compute/sv_bounds.h"
#include "workflow/support/run_support.h"

#include "window/widget_thumbnail.h"

#include "../../support/ipc_peer.h"
#include "../../support/modal_dialog.h"
#include "../../support/test_image_files.h"

#include "olv/ipc/ipc_v2_client.h"
#include "olv/widgets/button_dark.h"

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileOpenEvent>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using sarvelle_test::save_folders_fixture;


constexpr int wait_ms = 60000;

class view_fit : public save_folders_fixture
{
protected:
    view_fit()
    {
        MainWindow& w = *window;
        w.file_growth_pause = [] {};
        w.settings.setValue(QStringLiteral("auto_save_only_when_loading"), false);
        w.resize(1200, 900);
        w.show();
        QCoreApplication::processEvents();
    }

    QString path_of(const QString& name) const { return photos + name + QStringLiteral(".png"); }

    void write_photo(const QString& name, QSize size)
    {
        ASSERT_TRUE(olv_test::write_freeimage(
            olv_test::gradient_image(size.width(), size.height()), path_of(name), FIF_PNG));
    }

    // The folder: a and b of one size, c of another.
    void write_folder()
    {
        for (const QString& entry : QDir(photos).entryList(QDir::Files | QDir::Hidden)) {
            QFile::remove(photos + entry);
        }
        write_photo(QStringLiteral("a"), a_size);
        write_photo(QStringLiteral("b"), a_size);
        write_photo(QStringLiteral("c"), c_size);
        window->buffered_images.clear();
    }

    // Nothing of a transition, a queued fit or a folder run is left.
    bool settled() const
    {
        const MainWindow& w = *window;
        return !w.transition_under_way() && w.after_transition.empty() && !w.view_fit_queued &&
               !w.is_busy_saving && !w.is_busy_newcomer_queue;
    }

    // Waits until path is shown and everything has settled; a few more
    // event-loop turns let the zero-delay steps that follow a load run.
    bool shows(const QString& path)
    {
        const bool done = QTest::qWaitFor(
            [&] { return window->photo_file.path == path && window->le_photo->text() == path && settled(); },
            wait_ms);
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
        return done && settled();
    }

    double zoom() const { return window->graphics_view->transform().m11(); }

    const QSize a_size{400, 300};
    const QSize c_size{150, 260};
};

TEST_F(view_fit, every_path_that_shows_a_photo_fits_a_new_size_and_keeps_the_zoom_for_the_same_size)
{
    MainWindow& w = *window;
    std::map<QString, std::unique_ptr<widget_thumbnail>> thumbnails;
    std::unique_ptr<olv::ipc_v2_client> peer;
    olv_test::direct_ml_servers servers;

    struct row
    {
        const char* name;
        QString from;
        // Starts the transition; the photo it ends with.
        std::function<QString()> run;
        bool new_size;
    };
    const std::vector<row> rows = {
        {"thumbnail, same size", QStringLiteral("a"),
            [&] {
                thumbnails["b"] = std::make_unique<widget_thumbnail>(path_of("b"), path_of("b"), nullptr);
                thumbnails["b"]->click();
                return path_of("b");
            },
            false},
        {"thumbnail, new size", QStringLiteral("a"),
            [&] {
                thumbnails["c"] = std::make_unique<widget_thumbnail>(path_of("c"), path_of("c"), nullptr);
                thumbnails["c"]->click();
                return path_of("c");
            },
            true},
        {"step, same size", QStringLiteral("a"),
            [&] {
                w.button_photo_next->click();
                return path_of("b");
            },
            false},
        {"step, new size", QStringLiteral("b"),
            [&] {
                w.button_photo_next->click();
                return path_of("c");
            },
            true},
        {"file-open event, new size", QStringLiteral("c"),
            [&] {
                QFileOpenEvent open(path_of("a"));
                QCoreApplication::sendEvent(&w, &open);
                return path_of("a");
            },
            true},
        {"newcomer, new size", QStringLiteral("a"),
            [&] {
                write_photo(QStringLiteral("n"), QSize(500, 120));
                return path_of("n");
            },
            true},
        {"Delete, next photo of the same size", QStringLiteral("a"),
            [&] {
                olv_test::modal_dialog_driver yes(olv_test::click_button(QDialogButtonBox::Yes));
                w.slot_remove_single();
                return path_of("b");
            },
            false},
        {"Delete, next photo of a new size", QStringLiteral("b"),
            [&] {
                olv_test::modal_dialog_driver yes(olv_test::click_button(QDialogButtonBox::Yes));
                w.slot_remove_single();
                return path_of("c");
            },
            true},
        {"Calculate All in Folder, ending at a new size", QStringLiteral("b"),
            [&] {
                if (servers.by_id.empty()) {
                    EXPECT_TRUE(sarvelle_test::start_ellipse_servers(w, servers));
                }
                if (w.button_calculate_mask == nullptr) {
                    w.button_calculate_mask = new olv::button_dark(&w);
                }
                if (w.button_calculate_all == nullptr) {
                    w.button_calculate_all = new olv::button_dark(&w);
                }
                testing::internal::CaptureStdout();
                w.process_folder_ai();
                testing::internal::GetCapturedStdout();
                return path_of("c");
            },
            true},
        // Last: remote mode stays on.
        {"remote LoadFiles, new size", QStringLiteral("a"),
            [&] {
                if (!peer) {
                    const QString server_name = olv_test::free_ipc_server_name();
                    w.enable_remote_mode(server_name);
                    EXPECT_TRUE(w.start_remote_queue());
                    peer = std::make_unique<olv::ipc_v2_client>();
                    EXPECT_TRUE(olv_test::connect_ipc_peer(*peer, server_name, w.ipc_server));
                }
                peer->call_async(
                    QStringLiteral("LoadFiles"), QVariantMap{{QStringLiteral("Photo"), path_of("c")}});
                return path_of("c");
            },
            true},
    };

    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        write_folder();
        w.cb_detect_newcomer->setChecked(std::string(r.name).find("newcomer") == 0);
        load_photo_file(path_of(r.from));
        ASSERT_TRUE(shows(path_of(r.from)));
        // A zoom of the user's own, with the view fitted to the photo first
        // so that the size it shows is the one the next photo is compared
        // with.
        w.button_zoom_fit->click();
        w.zoom(123.0f);
        ASSERT_DOUBLE_EQ(zoom(), 1.23);

        const QString expected = r.run();
        ASSERT_TRUE(shows(expected)) << "shown: " << w.le_photo->text().toStdString();
        const QSize shown(w.image_input_rotated.width(), w.image_input_rotated.height());
        const double after = zoom();
        if (r.new_size) {
            EXPECT_NEAR(after, sarvelle_test::fit_zoom_of(*w.graphics_view, shown), 1e-6 * after)
                << "the view is fitted to the new photo of " << shown.width() << " x " << shown.height();
            // The whole photo lies in the viewport and the navigator's.
            const QRect in_view = w.graphics_view->mapFromScene(QRectF(QPointF(0, 0), QSizeF(shown))).boundingRect();
            EXPECT_TRUE(w.graphics_view->viewport()->rect().adjusted(-1, -1, 1, 1).contains(in_view));
            const QRect in_navigator =
                w.navigation_view->mapFromScene(QRectF(QPointF(0, 0), QSizeF(shown))).boundingRect();
            EXPECT_TRUE(w.navigation_view->viewport()->rect().adjusted(-1, -1, 1, 1).contains(in_navigator))
                << in_navigator.x() << "," << in_navigator.y() << " " << in_navigator.width() << " x "
                << in_navigator.height();
        } else {
            EXPECT_DOUBLE_EQ(after, 1.23) << "a photo of the same size keeps the zoom";
        }

        // The Fit button (Ctrl+0) gives the zoom of a fresh fit.
        w.button_zoom_fit->click();
        EXPECT_NEAR(zoom(), sarvelle_test::fit_zoom_of(*w.graphics_view, shown), 1e-6 * zoom());
        if (r.new_size) {
            EXPECT_DOUBLE_EQ(zoom(), after);
        }
    }
}

// Calculate All in Folder holds the window for the whole run: each photo it
// shows is fitted while it is shown when its size differs from the last one,
// not once at the run's end.
TEST_F(view_fit, calculate_all_fits_each_photo_of_a_new_size_while_it_is_shown)
{
    MainWindow& w = *window;
    olv_test::direct_ml_servers servers;
    ASSERT_TRUE(sarvelle_test::start_ellipse_servers(w, servers));
    if (w.button_calculate_mask == nullptr) {
        w.button_calculate_mask = new olv::button_dark(&w);
    }
    if (w.button_calculate_all == nullptr) {
        w.button_calculate_all = new olv::button_dark(&w);
    }
    write_folder();
    load_photo_file(path_of("a"));
    ASSERT_TRUE(shows(path_of("a")));

    // The photos the run shows, in order, with their sizes; the photos the
    // view was fitted for during the run.
    std::vector<std::pair<QString, QSize>> shown;
    std::set<QString> fitted_during_run;
    bool running = true;
    const QMetaObject::Connection seen =
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, &w, [&] {
            if (running && (shown.empty() || shown.back().first != w.photo_file.path)) {
                shown.emplace_back(w.photo_file.path, QSize(w.image_input_rotated.width(), w.image_input_rotated.height()));
            }
        });
    const QMetaObject::Connection fits = QObject::connect(w.button_zoom_fit, &QAbstractButton::clicked, &w, [&] {
        if (running) {
            fitted_during_run.insert(w.photo_file.path);
        }
    });
    w.zoom(123.0f);
    testing::internal::CaptureStdout();
    w.process_folder_ai();
    testing::internal::GetCapturedStdout();
    running = false;
    QObject::disconnect(seen);
    QObject::disconnect(fits);

    int new_sizes = 0;
    for (std::size_t i = 1; i < shown.size(); ++i) {
        if (shown[i].second != shown[i - 1].second) {
            ++new_sizes;
            EXPECT_EQ(fitted_during_run.count(shown[i].first), 1u)
                << shown[i].first.toStdString() << " was shown at the last photo's zoom";
        }
    }
    EXPECT_GE(new_sizes, 1) << "the run showed c after a photo of another size";
}

// A fit made right after the photo changed size, while the scene still has
// the previous photo's rectangle, fits the new photo (giving the scene its
// new rectangle afterwards used to rescale the fitted view by the change of
// the diagonal: a 6000 x 4000 photo after a 600 x 400 one came out at a
// tenth of its fit).
TEST_F(view_fit, a_fit_while_the_scene_has_the_previous_photos_rectangle_fits_the_new_photo)
{
    MainWindow& w = *window;
    w.view_mode = 0;
    w.image_input_rotated = sarvelle_test::make_photo(600, 400);
    w.fit(true);
    ASSERT_EQ(w.graphics_view->sceneRect(), QRectF(0, 0, 600, 400));

    w.image_input_rotated = sarvelle_test::make_photo(6000, 4000);
    w.fit(true);
    EXPECT_NEAR(zoom(), sarvelle_test::fit_zoom_of(*w.graphics_view, QSize(6000, 4000)), 1e-6 * zoom());
    EXPECT_EQ(w.graphics_view->sceneRect(), QRectF(0, 0, 6000, 4000));
    const QRect in_navigator = w.navigation_view->mapFromScene(QRectF(0, 0, 6000, 4000)).boundingRect();
    EXPECT_TRUE(w.navigation_view->viewport()->rect().adjusted(-1, -1, 1, 1).contains(in_navigator));

    // Without a picture the zoom is 100 %, not the fit of an empty item.
    w.image_input_rotated = olv::image_unified<olv::image_freeimage>();
    w.fit(true);
    EXPECT_DOUBLE_EQ(zoom(), 1.0);
}

// The mask view of a photo without a mask yet shows a mask of the photo's
// size: F2 then Ctrl+0 fit that rectangle, at 0 degrees and turned.
TEST_F(view_fit, the_mask_view_of_a_photo_without_a_mask_fits_the_photos_rectangle)
{
    MainWindow& w = *window;
    // Every pass ends with a full bounds run, as on a running window: it
    // makes the combined mask again from the (missing) AI mask.
    sv_bounds::state().clock = [this] {
        bounds_now += std::chrono::seconds(1);
        return bounds_now;
    };
    const QSize size(1600, 1200);
    write_photo(QStringLiteral("big"), size);
    load_photo_file(path_of(QStringLiteral("big")));
    ASSERT_TRUE(shows(path_of(QStringLiteral("big"))));
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    for (const float degrees : {0.0f, 10.0f}) {
        SCOPED_TRACE(degrees);
        if (degrees != 0.0f) {
            w.dial_rotation->setValue_float(degrees, true);
            ASSERT_TRUE(QTest::qWaitFor([&] { return w.last_ai_shadow_angle == degrees && settled(); }, wait_ms));
        }
        ASSERT_EQ(QSize(w.image_input_rotated.width(), w.image_input_rotated.height()), size);
        QTest::keyClick(&w, Qt::Key_F1);
        QTest::keyClick(&w, Qt::Key_F2);
        ASSERT_EQ(w.view_mode, 1);
        QTest::keyClick(&w, Qt::Key_0, Qt::ControlModifier);
        ASSERT_TRUE(QTest::qWaitFor([&] { return settled(); }, wait_ms));
        QCoreApplication::processEvents();
        ASSERT_EQ(w.image_mask_rotated.size, 0u) << "no mask yet";
        EXPECT_EQ(w.graphics_view->sceneRect(), QRectF(QPointF(0, 0), QSizeF(size)));
        EXPECT_NEAR(zoom(), sarvelle_test::fit_zoom_of(*w.graphics_view, size), 1e-6 * zoom());
        // The whole photo-sized mask is inside the viewport.
        const QRect shown = w.graphics_view->mapFromScene(QRectF(QPointF(0, 0), QSizeF(size))).boundingRect();
        EXPECT_TRUE(w.graphics_view->viewport()->rect().adjusted(-1, -1, 1, 1).contains(shown));

        // A brush click lands on the mask where the view shows it.
        if (!w.button_brush_black->isChecked()) {
            w.button_brush_black->click();
        }
        const QPoint drawn(1200 - static_cast<int>(degrees) * 40, 300);
        const QPoint away(300, 900);
        ASSERT_GT(w.image_mask_brush.size, 0u);
        const auto brush_at = [&w](QPoint p) {
            return w.image_mask_brush.data[static_cast<std::size_t>(p.y()) * w.image_mask_brush.width + p.x()];
        };
        const unsigned char untouched = brush_at(away);
        QWidget* port = w.graphics_view->viewport();
        const QPoint at = w.graphics_view->mapFromScene(QPointF(drawn));
        QTest::mousePress(port, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, at);
        EXPECT_EQ(brush_at(drawn), 0) << "the stroke is where it was drawn";
        EXPECT_EQ(brush_at(away), untouched);
    }
}

} // namespace
