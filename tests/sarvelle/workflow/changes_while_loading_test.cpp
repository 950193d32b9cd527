// Changes made while a photo loads: loading a photo processes events, so a
// stroke can be drawn at any pass of it, and Auto Calculate asks for the AI
// mask inside it. Such a stroke is either refused with a note or stays
// unsaved and is in its photo's brush file after the next leave, whether the
// photo had a brush file or not; the AI mask is written at the next leave and
// not asked for again on the next visit. The photo arrives by the real step
// (the Next key), a thumbnail's click, the operating system's file-open
// event or as a newcomer of the watched folder.

#include "support/workflow_fixture.h"
#include "workflow/support/brush_pictures.h"
#include "workflow/support/pass_probe.h"
#include "workflow/support/run_support.h"

#include "window/olv_graphics_view.h"
#include "window/widget_thumbnail.h"
#include "workflow/sv_brush_file.h"
#include "workflow/sv_controls.h"

#include "../../support/ipc_peer.h"
#include "../../support/test_image_files.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QImage>
#include <QLabel>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

namespace {

using sarvelle_test::mask_image;

// The longest a load with its stroke may take to settle.
constexpr int settle_ms = 60000;

enum class arrival { step_key, thumbnail, file_open, newcomer };

const char* name_of(arrival how)
{
    switch (how) {
    case arrival::step_key: return "step_key";
    case arrival::thumbnail: return "thumbnail";
    case arrival::file_open: return "file_open";
    case arrival::newcomer: return "newcomer";
    }
    return "?";
}

const auto all_arrivals =
    testing::Values(arrival::step_key, arrival::thumbnail, arrival::file_open, arrival::newcomer);

// Pixels a black brush marked (the markings the tests start from hold none).
long black_pixels(const mask_image& mask)
{
    return mask.size == 0 ? 0 : static_cast<long>(std::count(mask.data, mask.data + mask.size, 0));
}

// What became of one stroke.
struct stroke_record
{
    bool fired = false;
    // The photo shown when the stroke came.
    QString photo;
    // The stroke marked the markings, or the window said why it did not.
    bool marked = false;
    bool told = false;
};

class changes_while_loading : public sarvelle_test::save_folders_fixture
{
protected:
    changes_while_loading()
    {
        MainWindow::remembered_photo_size = QSize();
        QDir(folder.path()).mkpath(QStringLiteral("pristine"));
        pristine = file_path(QStringLiteral("pristine")) + QLatin1Char('/');
        window->settings.setValue(QStringLiteral("auto_save_only_when_loading"), false);
        window->file_growth_pause = [] {};
        sv_controls::set_checked(window->cb_detect_newcomer, true);
        window->resize(1200, 900);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    ~changes_while_loading() override { MainWindow::remembered_photo_size = QSize(); }

    QString path_of(const QString& name) const { return photos + name + QStringLiteral(".png"); }
    QString brush_of(const QString& name) const { return sv_brush_file::path_for(path_of(name)); }

    // a, b and c in pristine/; with brush files they hold markings alone
    // (no AI mask).
    void prepare(bool with_brush_files)
    {
        testing::internal::CaptureStdout();
        for (const QString& name : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
            const QString path = pristine + name + QStringLiteral(".png");
            ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(40, 30), path, FIF_PNG));
            if (with_brush_files) {
                window->last_brush_save = brush_save_record{};
                window->load_photo(path, true, true, true, false);
                window->brush_markings_changed = true;
                window->save_brush(false, QString(), true);
                ASSERT_TRUE(QFileInfo::exists(sv_brush_file::path_for(path))) << path.toStdString();
            }
        }
        testing::internal::GetCapturedStdout();
    }

    // The folder as prepared (without b when it arrives as a newcomer), a
    // shown, the black brush chosen and nothing unsaved.
    void start_run(arrival how)
    {
        const QStringList watched = window->newcomer_watcher.directories();
        if (!watched.isEmpty()) {
            window->newcomer_watcher.removePaths(watched);
        }
        for (const QString& entry : QDir(photos).entryList(QDir::Files | QDir::Hidden)) {
            QFile::remove(photos + entry);
        }
        for (const QString& entry : QDir(pristine).entryList(QDir::Files | QDir::Hidden)) {
            if (how == arrival::newcomer && entry == QStringLiteral("b.png")) {
                continue;
            }
            ASSERT_TRUE(QFile::copy(pristine + entry, photos + entry));
        }
        if (!watched.isEmpty()) {
            window->newcomer_watcher.addPaths(watched);
        }
        window->buffered_images.clear();
        window->thumbnail_cache.clear();
        window->last_brush_save = brush_save_record{};
        MainWindow::remembered_photo_size = QSize();
        load_photo_file(path_of(QStringLiteral("a")));
        window->refresh_detect_newcomer_list();
        // The file-open event below opens a photo, not a mask.
        window->file_open_timer.start -= std::chrono::seconds(100);
        ASSERT_TRUE(olv_test::process_events_until([this] { return idle(); }, settle_ms));
        window->cancel_tools();
        window->button_brush_black->click();
        window->brush_markings_changed = false;
        window->controls_changed = false;
    }

    // Puts b in place of a as the user or the folder does.
    void bring_b(arrival how)
    {
        switch (how) {
        case arrival::step_key:
            window->button_photo_next->click();
            break;
        case arrival::thumbnail:
            thumbnail_b =
                std::make_unique<widget_thumbnail>(path_of(QStringLiteral("b")), path_of(QStringLiteral("b")), nullptr);
            thumbnail_b->click();
            break;
        case arrival::file_open: {
            QFileOpenEvent open(path_of(QStringLiteral("b")));
            QCoreApplication::sendEvent(window.get(), &open);
            break;
        }
        case arrival::newcomer:
            QFile::copy(pristine + QStringLiteral("b.png"), path_of(QStringLiteral("b")));
            window->newcomer_detector();
            break;
        }
    }

    bool idle() const
    {
        return !window->transition_under_way() && window->after_transition.empty() && !window->is_busy_saving &&
               !window->is_busy_newcomer_queue;
    }

    // A click of the brush on the middle of the photo, as the view receives
    // it.
    void stroke(stroke_record& seen)
    {
        seen.fired = true;
        seen.photo = window->photo_file.path;
        if (window->busy_note != nullptr) {
            window->busy_note->hide();
        }
        const long before = black_pixels(window->image_mask_brush);
        QWidget* port = window->graphics_view->viewport();
        const QPoint at = window->graphics_view->mapFromScene(QPointF(20.0, 15.0));
        QTest::mousePress(port, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, at);
        seen.marked = black_pixels(window->image_mask_brush) > before;
        seen.told = window->busy_note != nullptr && window->busy_note->isVisible() &&
                    window->busy_note->text().contains(QStringLiteral("Stroke"));
    }

    // The next leave: the step from b to c.
    void leave_b()
    {
        ASSERT_EQ(window->photo_file.path, path_of(QStringLiteral("b")));
        testing::internal::CaptureStdout();
        window->button_photo_next->click();
        const bool settled = olv_test::process_events_until([this] { return idle(); }, settle_ms);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(settled);
        ASSERT_EQ(window->photo_file.path, path_of(QStringLiteral("c")));
    }

    QString pristine;
    std::unique_ptr<widget_thumbnail> thumbnail_b;
};

class strokes_while_loading : public changes_while_loading,
                              public testing::WithParamInterface<std::tuple<arrival, bool>>
{
};

TEST_P(strokes_while_loading, a_stroke_at_every_pass_is_refused_with_a_note_or_written_at_the_next_leave)
{
    const arrival how = std::get<0>(GetParam());
    const bool with_brush_files = std::get<1>(GetParam());
    ASSERT_NO_FATAL_FAILURE(prepare(with_brush_files));

    // The stroke itself, on the idle window, marks the markings.
    ASSERT_NO_FATAL_FAILURE(start_run(how));
    stroke_record idle_stroke;
    stroke(idle_stroke);
    ASSERT_TRUE(idle_stroke.marked) << "the test's stroke does not reach the markings";

    int total = -1;
    int marked = 0;
    int refused = 0;
    for (int k = 1; total < 0 || k <= total; ++k) {
        const std::string where = std::string(name_of(how)) + (with_brush_files ? " with" : " without") +
                                  " brush files, stroke at pass " + std::to_string(k);
        ASSERT_NO_FATAL_FAILURE(start_run(how));
        stroke_record seen;
        sarvelle_test::pass_probe probe(k, [this, &seen] { stroke(seen); }, nullptr);
        testing::internal::CaptureStdout();
        bring_b(how);
        // Only the load's own passes count; a stroke posted into its last
        // one comes right after it.
        probe.stop();
        const int passes = probe.passes();
        const bool fired = probe.fired();
        const bool settled = olv_test::process_events_until(
            [this, &seen, fired] { return idle() && (!fired || seen.fired); }, settle_ms);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(settled) << where << ": the load did not settle";
        if (total < 0) {
            ASSERT_GT(passes, 0) << name_of(how) << " processed no events";
        }
        // The number of passes varies from load to load (the helper
        // programs' answers wake the loop at their own pace): every pass
        // number any load reached is tried.
        total = std::max(total, passes);
        ASSERT_EQ(window->photo_file.path, path_of(QStringLiteral("b"))) << where;
        if (!fired) {
            // This load made fewer passes.
            continue;
        }
        const QString photo = seen.photo;
        ASSERT_NO_FATAL_FAILURE(leave_b()) << where;

        if (!seen.marked) {
            EXPECT_TRUE(seen.told) << where << ": the stroke marked nothing and the window did not say why";
            ++refused;
            continue;
        }
        ++marked;
        const mask_image held = sarvelle_test::brush_picture(sv_brush_file::path_for(photo));
        EXPECT_GT(black_pixels(held), 0) << where << ": the stroke on " << QFileInfo(photo).fileName().toStdString()
                                         << " is not in its brush file";
        if (HasFailure()) {
            break;
        }
    }
    EXPECT_GT(marked, 0) << "no stroke came while the photo loaded";
    RecordProperty("passes", total);
    RecordProperty("marked", marked);
    RecordProperty("refused", refused);
}

INSTANTIATE_TEST_SUITE_P(table, strokes_while_loading,
    testing::Combine(all_arrivals, testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<arrival, bool>>& info) {
        return std::string(name_of(std::get<0>(info.param))) +
               (std::get<1>(info.param) ? "__with_brush_files" : "__without_brush_files");
    });

class auto_mask_while_loading : public changes_while_loading, public testing::WithParamInterface<arrival>
{
};

// The AI mask Auto Calculate asks for while a photo with a brush file loads
// is written at the next leave; the next visit reads it from the brush file
// and asks the service nothing.
TEST_P(auto_mask_while_loading, the_mask_is_written_at_the_next_leave_and_not_asked_for_again)
{
    const arrival how = GetParam();
    ASSERT_NO_FATAL_FAILURE(prepare(true));
    olv_test::direct_ml_servers servers;
    ASSERT_TRUE(sarvelle_test::start_ellipse_servers(*window, servers));
    sv_controls::set_checked(window->cb_auto_ai_mask, true);
    ASSERT_NO_FATAL_FAILURE(start_run(how));
    ASSERT_TRUE(window->ai_mask_ready) << "a's mask on loading a";
    mask_image brush;
    mask_image ai;
    sarvelle_test::read_brush_channels(brush_of(QStringLiteral("b")), brush, ai);
    ASSERT_EQ(ai.size, 0u) << "b's brush file starts without an AI mask";

    testing::internal::CaptureStdout();
    const int before_b = sarvelle_test::orders_received(servers);
    bring_b(how);
    const bool settled = olv_test::process_events_until([this] { return idle(); }, settle_ms);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(settled);
    ASSERT_EQ(window->photo_file.path, path_of(QStringLiteral("b")));
    ASSERT_TRUE(window->ai_mask_ready) << "b's mask was asked for while b loaded";
    EXPECT_GT(sarvelle_test::orders_received(servers), before_b);
    EXPECT_TRUE(window->brush_markings_changed) << "the mask came after the brush file was read";
    const std::vector<unsigned char> computed = sarvelle_test::bytes_of(window->image_mask_ai);

    ASSERT_NO_FATAL_FAILURE(leave_b());
    sarvelle_test::read_brush_channels(brush_of(QStringLiteral("b")), brush, ai);
    ASSERT_GT(ai.size, 0u) << "b's brush file holds no AI mask after the leave";
    EXPECT_EQ(sarvelle_test::bytes_of(ai), computed);

    // The next visit, from the drive: no order.
    window->buffered_images.clear();
    const int before_visit = sarvelle_test::orders_received(servers);
    testing::internal::CaptureStdout();
    window->button_photo_previous->click();
    const bool back = olv_test::process_events_until([this] { return idle(); }, settle_ms);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(back);
    ASSERT_EQ(window->photo_file.path, path_of(QStringLiteral("b")));
    EXPECT_TRUE(window->ai_mask_ready);
    EXPECT_EQ(sarvelle_test::orders_received(servers), before_visit) << "b's mask was asked for again";
    EXPECT_EQ(sarvelle_test::bytes_of(window->image_mask_ai), computed);
}

INSTANTIATE_TEST_SUITE_P(table, auto_mask_while_loading, all_arrivals,
    [](const testing::TestParamInfo<arrival>& info) { return std::string(name_of(info.param)); });

} // namespace
