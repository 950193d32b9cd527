// Changes made while a photo loads: loading a photo processes events, so a
// stroke or a polygon point can be drawn at any pass of it, and Auto
// Calculate asks for the AI mask inside it. Such a stroke is either refused
// with a note or lands on the photo the view shows, at the photo position
// under the pointer, stays unsaved and is in its photo's brush file after the
// next leave, whether the photo had a brush file or not. The photo arriving
// is larger than the one it replaces, so that a stroke taken onto it at the
// shown photo's pixel position lands elsewhere. During the AI wait the view
// shows the new photo and strokes are taken. The AI mask is written at the
// next leave and not asked for again on the next visit. The photo arrives by
// the real step (the Next key), a thumbnail's click, the operating system's
// file-open event or as a newcomer of the watched folder.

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

// The marking tool a test draws with.
enum class tool { brush, polygon };

const char* name_of(tool used)
{
    return used == tool::brush ? "brush" : "polygon";
}

// The sides of the photos: b, which arrives, is larger than a and c.
constexpr int small_width = 40;
constexpr int small_height = 30;
constexpr int large_width = 160;
constexpr int large_height = 120;

// Where the tests draw, in the pixels of the photo the view shows: the
// middle of a small photo, the top-left part of b.
const QPointF drawn_at(20.0, 15.0);

// Pixels a black brush marked (the markings the tests start from hold none).
long black_pixels(const mask_image& mask)
{
    return mask.size == 0 ? 0 : static_cast<long>(std::count(mask.data, mask.data + mask.size, 0));
}

// The middle of the pixels a black brush marked ((-1, -1) for none).
QPointF black_centre(const mask_image& mask)
{
    double x = 0.0;
    double y = 0.0;
    long count = 0;
    for (int row = 0; row < mask.height; ++row) {
        for (int column = 0; column < mask.width; ++column) {
            if (mask.data[static_cast<std::ptrdiff_t>(row) * mask.width + column] == 0) {
                x += column;
                y += row;
                ++count;
            }
        }
    }
    return count == 0 ? QPointF(-1.0, -1.0) : QPointF(x / count, y / count);
}

std::size_t polygon_points(const MainWindow& w)
{
    std::size_t count = 0;
    for (const mask_polygon& polygon : w.polygons) {
        count += polygon.points.size();
    }
    return count;
}

// What became of one stroke.
struct stroke_record
{
    bool fired = false;
    // The photo in place when the stroke came, its size, and the size of
    // the picture the view showed (the scene's image).
    QString photo;
    QSize photo_size;
    QSize shown_size;
    // The stroke marked the markings, or the window said why it did not
    // (the note's text).
    bool marked = false;
    bool told = false;
    QString note;
    // Where the polygon point landed, in the photo's pixels.
    QPointF point;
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

    // a, b and c in pristine/ (b the larger); with brush files they hold
    // markings alone (no AI mask).
    void prepare(bool with_brush_files)
    {
        testing::internal::CaptureStdout();
        for (const QString& name : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
            const QString path = pristine + name + QStringLiteral(".png");
            const bool large = name == QStringLiteral("b");
            ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(large ? large_width : small_width,
                                                      large ? large_height : small_height),
                path, FIF_PNG));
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
    // shown, the black brush (or polygon) chosen, no polygons and nothing
    // unsaved.
    void start_run(arrival how, tool used = tool::brush)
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
        (used == tool::brush ? window->button_brush_black : window->button_polygon_black)->click();
        window->polygons.clear();
        window->selected_polygon = -1;
        window->selected_node = nullptr;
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

    // A click of the tool at drawn_at of the picture the view shows, as the
    // view receives it.
    void stroke(stroke_record& seen, tool used = tool::brush)
    {
        seen.fired = true;
        seen.photo = window->photo_file.path;
        seen.photo_size = QSize(window->image_input_rotated.width(), window->image_input_rotated.height());
        seen.shown_size = window->image_result.size();
        if (window->busy_note != nullptr) {
            window->busy_note->hide();
        }
        const long before = black_pixels(window->image_mask_brush);
        const std::size_t points_before = polygon_points(*window);
        QWidget* port = window->graphics_view->viewport();
        const QPoint at = window->graphics_view->mapFromScene(drawn_at);
        QTest::mousePress(port, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, at);
        if (used == tool::brush) {
            seen.marked = black_pixels(window->image_mask_brush) > before;
        } else {
            seen.marked = polygon_points(*window) > points_before;
            if (seen.marked && window->selected_node != nullptr) {
                seen.point = QPointF(window->selected_node->first * static_cast<float>(seen.photo_size.width()),
                    window->selected_node->second * static_cast<float>(seen.photo_size.height()));
            }
        }
        seen.told = window->busy_note != nullptr && window->busy_note->isVisible() &&
                    window->busy_note->text().contains(QStringLiteral("Stroke"));
        seen.note = seen.told ? window->busy_note->text() : QString();
    }

    // What a stroke fired during b's load must show: refused with its note
    // (while the view still showed a, the note says b is loading), or taken
    // onto the photo the view showed, at drawn_at of it; a brush stroke is
    // in that photo's brush file after the leave.
    void check_stroke(const stroke_record& seen, tool used, const std::string& where, int& marked, int& refused)
    {
        const bool shown = seen.shown_size == seen.photo_size;
        if (!seen.marked) {
            EXPECT_TRUE(seen.told) << where << ": the stroke marked nothing and the window did not say why";
            if (!shown) {
                EXPECT_EQ(seen.note, QString::fromUtf8("Loading b.png \u2014 Stroke is ignored")) << where;
            }
            ++refused;
            return;
        }
        ++marked;
        EXPECT_TRUE(shown) << where << ": the stroke was taken onto "
                           << QFileInfo(seen.photo).fileName().toStdString() << " ("
                           << seen.photo_size.width() << " x " << seen.photo_size.height()
                           << ") while the view showed a picture of " << seen.shown_size.width() << " x "
                           << seen.shown_size.height();
        if (used == tool::polygon) {
            EXPECT_NEAR(seen.point.x(), drawn_at.x(), 1.0) << where;
            EXPECT_NEAR(seen.point.y(), drawn_at.y(), 1.0) << where;
            return;
        }
        const mask_image held = sarvelle_test::brush_picture(sv_brush_file::path_for(seen.photo));
        EXPECT_GT(black_pixels(held), 0) << where << ": the stroke on "
                                         << QFileInfo(seen.photo).fileName().toStdString()
                                         << " is not in its brush file";
        const QPointF centre = black_centre(held);
        EXPECT_NEAR(centre.x(), drawn_at.x(), 3.0) << where << ": the stroke is not where it was drawn";
        EXPECT_NEAR(centre.y(), drawn_at.y(), 3.0) << where << ": the stroke is not where it was drawn";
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
                              public testing::WithParamInterface<std::tuple<arrival, bool, tool>>
{
protected:
    // Fires a stroke (or polygon point) at each pass of b's load in turn,
    // from a fresh start each time, until every pass any load reached was
    // tried, and checks each; counts the strokes taken (on b alone in
    // taken_on_b) and refused.
    // With work_after, what the load asked for to run once b was whole
    // (Auto Calculate's request and its wait) counts as part of the load.
    void stroke_at_every_pass(arrival how, tool used, const std::string& name, int& marked, int& taken_on_b,
        int& refused, bool work_after = false)
    {
        int total = -1;
        for (int k = 1; total < 0 || k <= total; ++k) {
            const std::string where = name + ", stroke at pass " + std::to_string(k);
            ASSERT_NO_FATAL_FAILURE(start_run(how, used));
            stroke_record seen;
            sarvelle_test::pass_probe probe(k, [this, &seen, used] { stroke(seen, used); }, nullptr);
            testing::internal::CaptureStdout();
            bring_b(how);
            if (work_after) {
                olv_test::process_events_until([this] { return idle(); }, settle_ms);
            }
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
            ASSERT_NO_FATAL_FAILURE(leave_b()) << where;
            check_stroke(seen, used, where, marked, refused);
            if (seen.marked && seen.photo == path_of(QStringLiteral("b"))) {
                ++taken_on_b;
            }
            if (HasFailure()) {
                break;
            }
        }
        RecordProperty("passes", total);
    }
};

TEST_P(strokes_while_loading, a_stroke_at_every_pass_is_refused_with_a_note_or_lands_where_it_was_drawn)
{
    const arrival how = std::get<0>(GetParam());
    const bool with_brush_files = std::get<1>(GetParam());
    const tool used = std::get<2>(GetParam());
    ASSERT_NO_FATAL_FAILURE(prepare(with_brush_files));

    // The stroke itself, on the idle window, marks the markings.
    ASSERT_NO_FATAL_FAILURE(start_run(how, used));
    stroke_record idle_stroke;
    stroke(idle_stroke, used);
    ASSERT_TRUE(idle_stroke.marked) << "the test's stroke does not reach the markings";

    int marked = 0;
    int taken_on_b = 0;
    int refused = 0;
    const std::string name = std::string(name_of(how)) + (with_brush_files ? " with" : " without") +
                             " brush files, " + name_of(used);
    // Each stroke fired is checked where it lands; the first load's own
    // passes make sure at least one came.
    stroke_at_every_pass(how, used, name, marked, taken_on_b, refused);
    RecordProperty("marked", marked);
    RecordProperty("taken_on_b", taken_on_b);
    RecordProperty("refused", refused);
}

INSTANTIATE_TEST_SUITE_P(table, strokes_while_loading,
    testing::Combine(all_arrivals, testing::Bool(), testing::Values(tool::brush, tool::polygon)),
    [](const testing::TestParamInfo<std::tuple<arrival, bool, tool>>& info) {
        return std::string(name_of(std::get<0>(info.param))) +
               (std::get<1>(info.param) ? "__with_brush_files__" : "__without_brush_files__") +
               name_of(std::get<2>(info.param));
    });

class strokes_during_the_ai_wait : public strokes_while_loading
{
};

// With Auto Calculate b's AI mask is asked for once b is whole; the view
// shows b for the whole wait, so strokes drawn then are taken onto b where
// they appear.
TEST_P(strokes_during_the_ai_wait, a_stroke_at_every_pass_is_refused_with_a_note_or_lands_where_it_was_drawn)
{
    const arrival how = std::get<0>(GetParam());
    const bool with_brush_files = std::get<1>(GetParam());
    const tool used = std::get<2>(GetParam());
    ASSERT_NO_FATAL_FAILURE(prepare(with_brush_files));
    olv_test::direct_ml_servers servers;
    ASSERT_TRUE(sarvelle_test::start_ellipse_servers(*window, servers));
    sv_controls::set_checked(window->cb_auto_ai_mask, true);

    int marked = 0;
    int taken_on_b = 0;
    int refused = 0;
    const std::string name = std::string(name_of(how)) + (with_brush_files ? " with" : " without") +
                             " brush files, Auto Calculate, " + name_of(used);
    stroke_at_every_pass(how, used, name, marked, taken_on_b, refused, true);
    EXPECT_GT(taken_on_b, 0) << "no stroke was taken onto b while it waited for its AI mask";
    RecordProperty("marked", marked);
    RecordProperty("refused", refused);
}

INSTANTIATE_TEST_SUITE_P(table, strokes_during_the_ai_wait,
    testing::Combine(all_arrivals, testing::Values(true), testing::Values(tool::brush, tool::polygon)),
    [](const testing::TestParamInfo<std::tuple<arrival, bool, tool>>& info) {
        return std::string(name_of(std::get<0>(info.param))) + "__" + name_of(std::get<2>(info.param));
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
