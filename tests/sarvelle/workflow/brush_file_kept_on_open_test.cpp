// A photo opened and left without an input keeps its brush file byte for
// byte, and the window shows the values the file holds, on every path that
// opens a photo: the command line, the start-up reopen, Open Photo, a
// thumbnail, the steps, the file-open event, Delete's next photo, the
// watched folder's newcomer and the remote peer's LoadFiles; and it is left
// by a step, the window's destructor, the quit keys (the window's close) or
// the remote peer's Quit. The photo's brush file holds values other than the
// stored settings and the photo shown before (a white background, a
// rotation, a crop, a LUT intensity, markings); each row runs in a window
// built anew over a settings store of its own. A brush file that is kept has
// its bytes and its modification time. The brush file is the window's own or
// one of another writer, whose settings packet holds fewer values than the
// window writes (no AI flags, no tinting, no mask enlargement nor shadow
// values, no polygons).
//
// Two photos of different proportions, one with an AI mask in its brush file
// and one without, stepped back and forth with no wait between the steps and
// with a wait of every number of event-loop passes, keep theirs too: nothing
// of one photo (its subject box) reaches the other's stored thumbnail.

#include "support/photo_cell.h"
#include "support/workflow_fixture.h"
#include "workflow/support/brush_pictures.h"
#include "workflow/support/brush_settings.h"
#include "workflow/support/output_files.h"
#include "workflow/support/pending_timers.h"
#include "workflow/support/saved_files.h"

#include "compute/sv_compute_pass.h"
#include "window/olv_dial.h"
#include "window/sv_mask_cell_mappings.h"
#include "window/sv_start_seams.h"
#include "window/sv_view_geometry.h"
#include "window/widget_theme.h"
#include "window/widget_thumbnail.h"
#include "workflow/sv_brush_file.h"
#include "workflow/sv_controls.h"

#include "../../support/ipc_peer.h"
#include "../../support/modal_dialog.h"
#include "../../support/without_read_override.h"
#include "../../support/quiet_stdout.h"
#include "../../support/test_image_files.h"

#include "olv/core/global_storage.h"
#include "olv/ipc/ipc_v2_client.h"

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using sarvelle_test::brush_picture;
using sarvelle_test::make_mask;
using sarvelle_test::mask_image;
using sarvelle_test::packet_of;
using sarvelle_test::read_bytes;
using sarvelle_test::write_packet;

using olv_test::quiet_stdout;
using bytes = std::vector<unsigned char>;

constexpr int settle_ms = 60000;

// The ways a photo becomes the current one.
enum class opening {
    command_line,
    startup_reopen,
    open_photo,
    thumbnail,
    step_next,
    step_previous,
    file_open,
    delete_next,
    newcomer,
    remote_load_files,
    // A click on b's thumbnail in the window's strip, and on the window's
    // Open Photo button, with the window shown.
    strip_click,
    open_photo_button,
};

// The ways it is left: Next, the window's destructor, the quit keys
// (through the window's close), the remote peer's Quit.
enum class leaving { step_next, close, quit_keys, remote_quit };

// Who wrote b's brush file.
enum class written_by { window, other_writer };

const char* name_of(opening o)
{
    switch (o) {
    case opening::command_line: return "command line";
    case opening::startup_reopen: return "start-up reopen";
    case opening::open_photo: return "Open Photo";
    case opening::thumbnail: return "thumbnail";
    case opening::step_next: return "Next";
    case opening::step_previous: return "Previous";
    case opening::file_open: return "file-open event";
    case opening::delete_next: return "Delete's next photo";
    case opening::newcomer: return "newcomer";
    case opening::remote_load_files: return "remote LoadFiles";
    case opening::strip_click: return "a click on the strip";
    case opening::open_photo_button: return "the Open Photo button";
    }
    return "?";
}

const char* name_of(leaving l)
{
    switch (l) {
    case leaving::step_next: return "Next";
    case leaving::close: return "the window's destructor";
    case leaving::quit_keys: return "the quit keys";
    case leaving::remote_quit: return "the remote peer's Quit";
    }
    return "?";
}

// A file as it lies on the drive: its bytes and its modification time.
struct file_state
{
    QByteArray bytes;
    QDateTime modified;

    static file_state of(const QString& path) { return {read_bytes(path), QFileInfo(path).lastModified()}; }
    bool operator==(const file_state& other) const { return bytes == other.bytes && modified == other.modified; }
};

// Gives the file a modification time well in the past, so that any rewrite
// shows in its time as well.
bool make_old(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) &&
           file.setFileTime(QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC), QFileDevice::FileModificationTime);
}

bytes bytes_of(const mask_image& mask)
{
    return mask.size == 0 ? bytes() : bytes(mask.data, mask.data + mask.size);
}

class brush_file_kept_on_open : public sarvelle_test::workflow_fixture
{
protected:
    brush_file_kept_on_open()
    {
        olv::image_freeimage::init();
        MainWindow::remembered_photo_size = QSize();
        photos = file_path(QStringLiteral("photos")) + QLatin1Char('/');
        pristine = file_path(QStringLiteral("pristine")) + QLatin1Char('/');
        other_writer = file_path(QStringLiteral("other_writer")) + QLatin1Char('/');
        QDir().mkpath(photos);
        QDir().mkpath(pristine);
        QDir().mkpath(other_writer);
        lut = file_path(QStringLiteral("stored.cube"));
    }

    ~brush_file_kept_on_open() override
    {
        peer.reset();
        window.reset();
        sv_set_start_arguments(std::nullopt);
        olv::global_bool::erase("in_remote_mode");
        QSettings(QStringLiteral("Olvanto"), QCoreApplication::applicationName()).clear();
        MainWindow::remembered_photo_size = QSize();
    }

    QString path_of(const char* name) const { return photos + QString::fromLatin1(name); }
    QString brush_b() const { return sv_brush_file::path_for(path_of("b.png")); }

    static int single_shots_pending() { return sarvelle_test::single_shots_pending(); }

    // The window has nothing left to do: no step, nothing queued, no
    // newcomer waiting, and no single-shot timer (the rotation dial's update
    // among them) nor the levels timer left to fire.
    bool idle() const
    {
        return single_shots_pending() == 0 && !window->auto_optimize_timer.isActive() &&
               !window->transition_under_way() && window->after_transition.empty() &&
               !window->is_busy_newcomer_queue && !window->is_busy_saving;
    }

    void settle()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return idle(); }, settle_ms));
        QCoreApplication::processEvents();
    }

    // One pass of the event loop over what comes next (a timer that fires,
    // an event posted); false, without a pass, once the window is idle.
    bool one_pass()
    {
        if (idle()) {
            return false;
        }
        // Wakes the pass should nothing else come.
        QTimer wake;
        wake.setSingleShot(true);
        wake.start(1000);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return true;
    }

    // A window built as the program builds it, over a settings store that
    // holds only the given keys (besides the defaults), started with the
    // arguments.
    void build(const QVariantMap& stored, const QStringList& arguments)
    {
        peer.reset();
        window.reset();
        olv::global_bool::erase("in_remote_mode");
        QSettings store(QStringLiteral("Olvanto"), QCoreApplication::applicationName());
        store.clear();
        for (auto it = stored.begin(); it != stored.end(); ++it) {
            store.setValue(it.key(), it.value());
        }
        store.sync();
        sv_set_start_arguments(QStringList{QStringLiteral("sv")} + arguments);
        MainWindow::register_metatypes();
        {
            const quiet_stdout quiet;
            window = std::make_unique<MainWindow>();
        }
        window->ml_integration.stop();
        window->file_growth_pause = [] {};
        window->save_folder = file_path(QStringLiteral("out")) + QLatin1Char('/');
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->startup_view_restored; }, settle_ms));
        settle();
    }

    // The photo folder as prepared: a, b (with their brush files, b's as
    // the writer left it) and c.
    void restore_folder(written_by writer)
    {
        for (const QString& entry : QDir(photos).entryList(QDir::Files | QDir::Hidden)) {
            QFile::remove(photos + entry);
        }
        for (const QString& entry : QDir(pristine).entryList(QDir::Files)) {
            ASSERT_TRUE(QFile::copy(pristine + entry, photos + entry));
        }
        if (writer == written_by::other_writer) {
            ASSERT_TRUE(QFile::remove(brush_b()));
            ASSERT_TRUE(QFile::copy(other_writer + QStringLiteral("b.brush"), brush_b()));
        }
        ASSERT_TRUE(make_old(brush_b()));
    }

    // Photos a and c of 40 x 30 and b of 48 x 36; a's brush file holds the
    // window's first values, b's a white background, a rotation of 2.5
    // degrees, a crop, a LUT intensity of 40 and markings of its own. Kept
    // in pristine/.
    void prepare()
    {
        QDir().mkpath(file_path(QStringLiteral("out")));
        ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(40, 30), path_of("a.png"), FIF_PNG));
        ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(48, 36), path_of("b.png"), FIF_PNG));
        ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(40, 30), path_of("c.png"), FIF_PNG));
        QByteArray cube = "TITLE \"t\"\nLUT_3D_SIZE 2\n";
        for (int n = 0; n < 8; ++n) {
            cube += n == 1 ? "0.2 0.4 0.6\n" : "0 0 0\n";
        }
        ASSERT_TRUE(sarvelle_test::write_bytes(lut, cube));

        build({}, {});
        MainWindow& w = *window;
        {
            const quiet_stdout quiet;
            w.load_photo(path_of("a.png"), true, true, true, false);
        }
        settle();
        w.brush_markings_changed = true;
        {
            const quiet_stdout quiet;
            w.save_brush(false, QString(), true);
            w.load_photo(path_of("b.png"), true, true, true, false);
        }
        settle();
        w.button_bg_white->click();
        w.dial_rotation->setValue_float(2.5f, true);
        // settle() sees the rotation dial's update waiting.
        ASSERT_GT(single_shots_pending(), 0);
        w.dial_lut->setValue_float(40.0f, true);
        settle();
        w.rect_crop = QRectF(4, 3, 30, 20);
        w.rect_crop_user = w.rect_crop;
        w.rect_crop_manual = true;
        w.image_mask_brush = make_mask(w.image_input_rotated.width(), w.image_input_rotated.height(),
            [](int x, int y) { return static_cast<unsigned char>((x * 5 + y * 11) % 200 + 30); });
        w.update_image_mask_combined_rotated();
        w.brush_markings_changed = true;
        w.controls_changed = true;
        {
            const quiet_stdout quiet;
            w.update_images(nullptr, false);
            w.save_brush(false, QString(), true);
        }
        settle();
        ASSERT_EQ(w.graphics_view->background_type, 1);
        b_markings = bytes_of(w.image_mask_brush);
        b_size = QSize(w.image_mask_brush.width, w.image_mask_brush.height);
        b_crop = w.rect_crop;
        ASSERT_EQ(w.dial_rotation->value(), 2500);
        ASSERT_EQ(w.dial_lut->value(), 40000);
        ASSERT_TRUE(QFileInfo::exists(brush_b()));
        window.reset();
        for (const char* name : {"a.png", "a.brush", "b.png", "b.brush", "c.png"}) {
            ASSERT_TRUE(QFile::copy(path_of(name), pristine + QString::fromLatin1(name)));
        }
        // The same brush file as another writer leaves it: the values the
        // rows check, but shorter lists.
        const QString other = other_writer + QStringLiteral("b.brush");
        ASSERT_TRUE(QFile::copy(brush_b(), other));
        olv::packet packet;
        ASSERT_TRUE(sv_brush_file::packet_in_tags(olv::exiftool::read_tags(other), packet));
        packet.uint8_values.resize(sv_brush_file::ai_mask_ready);
        packet.int32_values.resize(sv_brush_file::background_tinting);
        packet.float_values.resize(sv_brush_file::mask_enlarge);
        // The polygons left out; the end mark stays last.
        ASSERT_EQ(packet.string_values.size(), static_cast<std::size_t>(sv_brush_file::string_count));
        packet.string_values.erase(packet.string_values.begin() + sv_brush_file::polygons_string);
        ASSERT_TRUE(olv::exiftool::write_tags(other,
            {{QStringLiteral("Description"), QString::fromStdString(sv_brush_file::hex_text(packet))}}));
    }

    // The shown photo's markings, AI channels and settings, after a pass,
    // written into its brush file.
    void write_shown_brush_file()
    {
        MainWindow& w = *window;
        w.brush_markings_changed = true;
        {
            const quiet_stdout quiet;
            w.update_images(nullptr, false);
            w.save_brush(false, QString(), true);
        }
        settle();
    }

    // Remote mode under a fresh name, the peer connected.
    void go_remote()
    {
        const QString name = olv_test::free_ipc_server_name();
        ASSERT_FALSE(name.isEmpty());
        {
            const quiet_stdout quiet;
            window->enable_remote_mode(name);
        }
        ASSERT_TRUE(window->start_remote_queue());
        peer = std::make_unique<olv::ipc_v2_client>();
        ASSERT_TRUE(olv_test::connect_ipc_peer(*peer, name, window->ipc_server));
    }

    void show(const char* name)
    {
        const quiet_stdout quiet;
        window->load_photo(path_of(name), true, true, true, false);
    }

    // Opens b the way the row says, starting from a window over the store
    // and the further stored settings given, from a shown in the view mode
    // given (its button clicked; -1: the photo view the window starts in).
    void open_b(opening how, const QVariantMap& further = {}, int view = -1)
    {
        // The stored settings differ from b's brush file in every value the
        // row checks, and name a LUT of their own.
        QVariantMap stored{{QStringLiteral("background_type"), 0}, {QStringLiteral("dial_rotation"), 0.0f},
            {QStringLiteral("dial_lut"), 0.0f}, {QStringLiteral("path_lut"), lut}};
        stored.insert(further);
        switch (how) {
        case opening::command_line: {
            QVariantMap with_last = stored;
            with_last.insert(QStringLiteral("settings_file_last_photo"), path_of("a.png"));
            build(with_last, {path_of("b.png")});
            return;
        }
        case opening::startup_reopen: {
            QVariantMap with_last = stored;
            with_last.insert(QStringLiteral("settings_file_last_photo"), path_of("b.png"));
            build(with_last, {});
            return;
        }
        default:
            break;
        }
        build(stored, {});
        MainWindow& w = *window;
        const quiet_stdout quiet;
        const auto show_a = [&] {
            show("a.png");
            if (view >= 0) {
                QAbstractButton* button = w.view_mode_group->button(view);
                ASSERT_NE(button, nullptr);
                button->click();
                ASSERT_EQ(w.view_mode, view);
            }
        };
        switch (how) {
        case opening::open_photo: {
            ASSERT_NO_FATAL_FAILURE(show_a());
            olv_test::modal_dialog_driver driver(olv_test::set_file_name(path_of("b.png")));
            w.open_photo_clicked();
            EXPECT_TRUE(driver.acted());
            break;
        }
        case opening::thumbnail: {
            ASSERT_NO_FATAL_FAILURE(show_a());
            widget_thumbnail thumbnail(path_of("b.png"), path_of("b.png"), nullptr);
            thumbnail.click();
            break;
        }
        case opening::step_next:
            ASSERT_NO_FATAL_FAILURE(show_a());
            w.button_photo_next->click();
            break;
        case opening::step_previous:
            show("c.png");
            w.button_photo_previous->click();
            break;
        case opening::file_open: {
            ASSERT_NO_FATAL_FAILURE(show_a());
            QFileOpenEvent open(path_of("b.png"));
            QCoreApplication::sendEvent(&w, &open);
            break;
        }
        case opening::delete_next: {
            ASSERT_NO_FATAL_FAILURE(show_a());
            olv_test::modal_dialog_driver question(olv_test::click_button(QDialogButtonBox::Yes));
            w.slot_remove_single();
            EXPECT_TRUE(question.acted());
            break;
        }
        case opening::newcomer:
            QFile::remove(path_of("b.png"));
            sv_controls::set_checked(w.cb_detect_newcomer, true);
            ASSERT_NO_FATAL_FAILURE(show_a());
            w.refresh_detect_newcomer_list();
            ASSERT_TRUE(QFile::copy(pristine + QStringLiteral("b.png"), path_of("b.png")));
            w.newcomer_detector();
            break;
        case opening::remote_load_files: {
            go_remote();
            ASSERT_NO_FATAL_FAILURE(show_a());
            QPointer<olv::ipc_v2_response> reply =
                peer->call_async(QStringLiteral("LoadFiles"), QVariantMap{{QStringLiteral("Photo"), path_of("b.png")}});
            EXPECT_TRUE(reply->await(settle_ms));
            break;
        }
        case opening::strip_click: {
            ASSERT_NO_FATAL_FAILURE(show_a());
            ASSERT_NO_FATAL_FAILURE(show_window());
            settle();
            widget_thumbnail* thumbnail = strip_thumbnail("b.png");
            ASSERT_NE(thumbnail, nullptr) << "the strip shows no thumbnail of b";
            QTest::mouseClick(thumbnail, Qt::LeftButton);
            break;
        }
        case opening::open_photo_button: {
            ASSERT_NO_FATAL_FAILURE(show_a());
            ASSERT_NO_FATAL_FAILURE(show_window());
            settle();
            QPushButton* open = sarvelle_test::open_photo_button(w);
            ASSERT_NE(open, nullptr);
            olv_test::modal_dialog_driver driver(olv_test::set_file_name(path_of("b.png")));
            QTest::mouseClick(open, Qt::LeftButton);
            EXPECT_TRUE(driver.acted());
            break;
        }
        case opening::command_line:
        case opening::startup_reopen:
            break;
        }
    }

    // The thumbnail of the named photo in the window's strip; null when the
    // strip shows none.
    widget_thumbnail* strip_thumbnail(const char* name) const
    {
        for (int i = 0; i < window->thumbnail_layout->count(); ++i) {
            auto* button = qobject_cast<widget_thumbnail*>(window->thumbnail_layout->itemAt(i)->widget());
            if (button != nullptr && button->photo_path == path_of(name)) {
                return button;
            }
        }
        return nullptr;
    }

    // The window shows b with the values of its brush file.
    void expect_b_shown()
    {
        const MainWindow& w = *window;
        ASSERT_EQ(w.photo_file.path, path_of("b.png"));
        EXPECT_EQ(w.graphics_view->background_type, 1);
        EXPECT_TRUE(w.button_bg_white->isChecked());
        EXPECT_EQ(w.dial_rotation->value(), 2500);
        EXPECT_EQ(w.dial_lut->value(), 40000);
        ASSERT_NE(w.dial_lut->line_edit, nullptr);
        EXPECT_EQ(w.dial_lut->line_edit->text(), w.dial_lut->formatted(40.0f)) << "the dial's field shows the intensity in use";
        EXPECT_EQ(w.rect_crop, b_crop);
        EXPECT_EQ(QSize(w.image_mask_brush.width, w.image_mask_brush.height), b_size);
        EXPECT_TRUE(bytes_of(w.image_mask_brush) == b_markings) << "b's markings are shown";
        EXPECT_TRUE(sv_controls::text(w.le_lut).isEmpty()) << "b's brush file names no LUT";
    }

    // The window shown, so that the quit keys reach it as a user's do.
    void show_window()
    {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), settle_ms));
    }

    void leave(leaving how)
    {
        if (how == leaving::close) {
            const quiet_stdout quiet;
            peer.reset();
            window.reset();
            return;
        }
        if (how == leaving::quit_keys || how == leaving::remote_quit) {
            ASSERT_NO_FATAL_FAILURE(show_window());
            const quiet_stdout quiet;
            if (how == leaving::quit_keys) {
                QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
            } else {
                ASSERT_NE(peer, nullptr);
                QPointer<olv::ipc_v2_response> reply = peer->call_async(
                    QStringLiteral("DoAction"), QVariantMap{{QStringLiteral("Name"), QStringLiteral("Quit")}});
                EXPECT_TRUE(reply->await(settle_ms));
            }
            ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, settle_ms)) << "the window stays";
            // The close's own write runs for a person; in remote mode the
            // peer alone writes brush files (SaveBrush), so the Quit writes none.
            EXPECT_EQ(window->brush_written_at_close, how == leaving::quit_keys)
                << (how == leaving::quit_keys ? "the close's own write did not run" : "the remote Quit wrote");
            // The application's quit after the remote Quit has fired.
            ASSERT_TRUE(QTest::qWaitFor([&] { return single_shots_pending() == 0; }, settle_ms));
            peer.reset();
            window.reset();
            return;
        }
        {
            const quiet_stdout quiet;
            window->button_photo_next->click();
        }
        settle();
        EXPECT_EQ(window->photo_file.path, path_of("c.png"));
    }

    // ---- The pair of photos of different proportions

    QString pair_path(const char* name) const { return pair + QString::fromLatin1(name); }
    QString pair_brush(const char* name) const { return sv_brush_file::path_for(pair_path(name)); }

    // The stored settings of the pair's runs: Auto Calculate off.
    static QVariantMap pair_store() { return {{QStringLiteral("auto_ai_mask"), false}}; }
    // The same, with outputs of the photo's size: they show the edge and the
    // shadow around the subject.
    static QVariantMap whole_photo_store()
    {
        QVariantMap store = pair_store();
        store.insert(QStringLiteral("rb_output_keep_size"), true);
        store.insert(QStringLiteral("rb_output_keep_motive"), false);
        return store;
    }

    // Photos p of 64 x 40 and q of 30 x 48 in pair/, each with a brush file
    // the window wrote: p's holds an AI mask (0 subject, 255 background) of
    // a block left of the middle, q's markings of a block low on the left.
    // Kept in pair_pristine/.
    void prepare_pair()
    {
        pair = file_path(QStringLiteral("pair")) + QLatin1Char('/');
        pair_pristine = file_path(QStringLiteral("pair_pristine")) + QLatin1Char('/');
        QDir().mkpath(pair);
        QDir().mkpath(pair_pristine);
        QDir().mkpath(file_path(QStringLiteral("out")));
        ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(64, 40), pair_path("p.png"), FIF_PNG));
        ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(30, 48), pair_path("q.png"), FIF_PNG));

        build(pair_store(), {});
        MainWindow& w = *window;
        ASSERT_FALSE(sv_controls::is_on(w.cb_auto_ai_mask));
        // The new masks shown and written into the photo's brush file, with
        // the subject's box found as a save finds it.
        const auto write_brush_file = [&] {
            w.brush_markings_changed = true;
            {
                const quiet_stdout quiet;
                w.update_images(nullptr, false);
            }
            settle();
            const quiet_stdout quiet;
            w.border_shrink(false, true);
            w.save_brush(false, QString(), true);
        };
        show_pair("p.png");
        settle();
        w.image_mask_ai = make_mask(64, 40, [](int x, int y) {
            return static_cast<unsigned char>(x >= 6 && x < 30 && y >= 8 && y < 33 ? 0 : 255);
        });
        w.update_image_mask_combined_rotated();
        write_brush_file();
        show_pair("q.png");
        settle();
        w.image_mask_brush = make_mask(30, 48, [](int x, int y) {
            return static_cast<unsigned char>(x >= 3 && x < 15 && y >= 26 && y < 45 ? 255 : 0);
        });
        write_brush_file();
        settle();
        window.reset();
        for (const char* name : {"p.png", "p.brush", "q.png", "q.brush"}) {
            ASSERT_TRUE(QFile::copy(pair_path(name), pair_pristine + QString::fromLatin1(name)));
        }
    }

    // The pair as prepared, the brush files with a time in the past.
    void restore_pair()
    {
        for (const QString& entry : QDir(pair).entryList(QDir::Files | QDir::Hidden)) {
            QFile::remove(pair + entry);
        }
        for (const QString& entry : QDir(pair_pristine).entryList(QDir::Files)) {
            ASSERT_TRUE(QFile::copy(pair_pristine + entry, pair + entry));
        }
        ASSERT_TRUE(make_old(pair_brush("p.png")));
        ASSERT_TRUE(make_old(pair_brush("q.png")));
    }

    // A window built over the store and the pair as prepared, after the
    // window before has closed (its close writes what it holds).
    void restart_over_pair(const QVariantMap& store)
    {
        {
            const quiet_stdout quiet;
            window.reset();
        }
        ASSERT_NO_FATAL_FAILURE(restore_pair());
        MainWindow::remembered_photo_size = QSize();
        build(store, {});
    }

    void show_pair(const char* name)
    {
        const quiet_stdout quiet;
        window->load_photo(pair_path(name), true, true, true, false);
    }

    // A click on target (a step button, the strip), after which the window
    // shows the photo at path.
    void click_onto_path(QWidget* target, const QString& path)
    {
        {
            const quiet_stdout quiet;
            QTest::mouseClick(target, Qt::LeftButton);
        }
        settle();
        ASSERT_EQ(window->photo_file.path, path);
    }

    void step_pair(QWidget* button, const char* onto) { click_onto_path(button, pair_path(onto)); }

    // Real keys into a field of the shown window, its text selected first.
    void type_into(QLineEdit* field, const char* text)
    {
        // A save's progress box may have had the focus.
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        field->setFocus();
        ASSERT_TRUE(field->hasFocus());
        field->selectAll();
        QTest::keyClicks(field, QString::fromUtf8(text));
    }

    // Ctrl+S as a person presses it over the view: the pixels of the one
    // output it writes, taken out of the output folder; empty, and a failure, when it wrote another
    // count of files.
    QByteArray save_pixels() { return save_output().pixels; }

    // The output one Ctrl+S writes: its name and pixels (empty on failure).
    struct output
    {
        QString name;
        QByteArray pixels;
        QByteArray bytes;
    };
    output save_output()
    {
        MainWindow& w = *window;
        const QString out = w.save_folder;
        // A box the photo's opening showed may have taken the activation.
        if (w.isVisible()) {
            QApplication::setActiveWindow(&w);
            EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        }
        w.graphics_view->setFocus();
        {
            const quiet_stdout quiet;
            QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
        }
        settle();
        const QStringList written = sarvelle_test::entries(out);
        if (written.size() != 1) {
            ADD_FAILURE() << "Ctrl+S wrote " << written.size() << " files";
            return output();
        }
        const QByteArray pixels = sarvelle_test::read_file(out + written.front()).pixels;
        const QByteArray bytes = read_bytes(out + written.front());
        QFile::remove(out + written.front());
        return {written.front(), pixels, bytes};
    }

    QString pair;
    QString pair_pristine;
    QString photos;
    QString pristine;
    QString other_writer;
    QString lut;
    bytes b_markings;
    QSize b_size;
    QRectF b_crop;
    std::unique_ptr<olv::ipc_v2_client> peer;
};

TEST_F(brush_file_kept_on_open, every_path_that_opens_a_photo_shows_its_brush_file_and_leaves_it_as_it_was)
{
    ASSERT_NO_FATAL_FAILURE(prepare());
    const QByteArray pristine_bytes = read_bytes(pristine + QStringLiteral("b.brush"));
    const QByteArray other_bytes = read_bytes(other_writer + QStringLiteral("b.brush"));
    ASSERT_FALSE(pristine_bytes.isEmpty());
    ASSERT_FALSE(other_bytes.isEmpty());
    ASSERT_NE(other_bytes, pristine_bytes);

    struct row
    {
        opening open;
        leaving leave;
        written_by writer = written_by::window;
    };
    const std::vector<row> rows{
        {opening::command_line, leaving::close},
        {opening::command_line, leaving::step_next},
        {opening::startup_reopen, leaving::close},
        {opening::startup_reopen, leaving::step_next},
        {opening::open_photo, leaving::step_next},
        {opening::thumbnail, leaving::step_next},
        {opening::step_next, leaving::step_next},
        {opening::step_previous, leaving::step_next},
        {opening::file_open, leaving::step_next},
        {opening::delete_next, leaving::step_next},
        {opening::newcomer, leaving::step_next},
        {opening::remote_load_files, leaving::step_next},
        {opening::command_line, leaving::quit_keys},
        {opening::step_next, leaving::quit_keys},
        {opening::remote_load_files, leaving::remote_quit},
        {opening::command_line, leaving::close, written_by::other_writer},
        {opening::startup_reopen, leaving::step_next, written_by::other_writer},
        {opening::thumbnail, leaving::step_next, written_by::other_writer},
        {opening::step_previous, leaving::step_next, written_by::other_writer},
        {opening::newcomer, leaving::step_next, written_by::other_writer},
        {opening::step_next, leaving::quit_keys, written_by::other_writer},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << name_of(r.open) << ", left by " << name_of(r.leave)
                                        << (r.writer == written_by::other_writer ? ", another writer's file" : ""));
        MainWindow::remembered_photo_size = QSize();
        ASSERT_NO_FATAL_FAILURE(restore_folder(r.writer));
        const file_state before = file_state::of(brush_b());
        ASSERT_EQ(before.bytes, r.writer == written_by::other_writer ? other_bytes : pristine_bytes);
        ASSERT_NO_FATAL_FAILURE(open_b(r.open));
        settle();
        expect_b_shown();
        ASSERT_NO_FATAL_FAILURE(leave(r.leave));
        const file_state after = file_state::of(brush_b());
        EXPECT_TRUE(after.bytes == before.bytes) << "b's brush file was rewritten";
        EXPECT_EQ(after.modified, before.modified) << "b's brush file was written";
        EXPECT_TRUE(bytes_of(brush_picture(brush_b())) == b_markings);
    }
}

// Another writer's brush file is kept while its photo is left untouched,
// and takes a change made on the photo at the leave: a value the file lacks
// (the mask enlargement, moved on its fader) or one it holds (the
// background, clicked).
// One photo in one state saves one file: a, which has no colour profile of
// its own (the output carries the working sRGB profile), saved with Ctrl+S,
// again in a window started anew at least a second later (so that a profile
// stamped with the moment it was made would differ), and once more after a
// visit to b, gives the same bytes each time.
TEST_F(brush_file_kept_on_open, a_photo_without_a_profile_saves_the_same_bytes_after_a_restart)
{
    ASSERT_NO_FATAL_FAILURE(prepare());
    ASSERT_NO_FATAL_FAILURE(restore_folder(written_by::window));
    const QVariantMap stored{{QStringLiteral("settings_file_last_photo"), path_of("a.png")}};
    build(stored, {});
    ASSERT_NO_FATAL_FAILURE(show_window());
    ASSERT_EQ(window->photo_file.path, path_of("a.png"));
    const output first = save_output();
    ASSERT_FALSE(first.bytes.isEmpty());
    ASSERT_TRUE(first.bytes.contains("iCCP")) << "the output carries no profile";
    const qint64 second_saved = QDateTime::currentSecsSinceEpoch();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QDateTime::currentSecsSinceEpoch() > second_saved; }, 5000));

    build(stored, {});
    ASSERT_NO_FATAL_FAILURE(show_window());
    ASSERT_EQ(window->photo_file.path, path_of("a.png"));
    const output restarted = save_output();
    EXPECT_EQ(restarted.name, first.name);
    EXPECT_TRUE(restarted.bytes == first.bytes) << "another file after a restart";

    MainWindow& w = *window;
    click_onto_path(w.button_photo_next, path_of("b.png"));
    click_onto_path(w.button_photo_previous, path_of("a.png"));
    EXPECT_TRUE(save_output().bytes == first.bytes) << "another file after a visit to b";
}

TEST_F(brush_file_kept_on_open, another_writers_brush_file_is_rewritten_only_for_a_change_on_its_photo)
{
    ASSERT_NO_FATAL_FAILURE(prepare());
    struct row
    {
        const char* change;
        std::function<void(MainWindow&)> make; // none: no change
        int background;
        bool enlarged;
    };
    const std::vector<row> rows{
        {"nothing", nullptr, 1, false},
        {"the mask enlargement", [](MainWindow& w) { w.fader_mask_enlarge->set_value(40.0f, true); }, 1,
            true},
        {"the background", [](MainWindow& w) { w.button_bg_black->click(); }, 2, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.change);
        MainWindow::remembered_photo_size = QSize();
        ASSERT_NO_FATAL_FAILURE(restore_folder(written_by::other_writer));
        const file_state before = file_state::of(brush_b());
        ASSERT_NO_FATAL_FAILURE(open_b(opening::step_next));
        settle();
        expect_b_shown();
        ASSERT_FALSE(window->controls_changed);
        if (r.make) {
            const quiet_stdout quiet;
            r.make(*window);
        }
        settle();
        const float enlargement = sv_controls::fader_float(window->fader_mask_enlarge);
        ASSERT_EQ(enlargement > 0.0f, r.enlarged);
        ASSERT_NO_FATAL_FAILURE(leave(leaving::step_next));
        const file_state after = file_state::of(brush_b());
        if (!r.make) {
            EXPECT_TRUE(after == before) << "b's brush file was written";
            continue;
        }
        EXPECT_FALSE(after.bytes == before.bytes) << "the change was not written";
        olv::packet packet;
        ASSERT_TRUE(sv_brush_file::packet_in_tags(olv::exiftool::read_tags(brush_b()), packet));
        const sv_brush_file::stored_settings written = sv_brush_file::from_packet(packet);
        EXPECT_EQ(written.values.uint8_values[sv_brush_file::background_type], r.background);
        ASSERT_GT(written.float_length, static_cast<int>(sv_brush_file::mask_enlarge));
        EXPECT_EQ(written.values.float_values[sv_brush_file::mask_enlarge], enlargement);
        EXPECT_EQ(written.values.int32_values[sv_brush_file::rotation], 2500) << "b's rotation is kept";
        EXPECT_TRUE(bytes_of(brush_picture(brush_b())) == b_markings);
    }
}

// Another writer's brush file that holds every value this program writes (a
// full-length settings tag), some of them values the window reshapes as it
// reads and shows them (a crop it cannot use as it stands, a mask shift, a
// fader or dial value beyond its range, polygons in another layout) or a
// flag it computes anew (the AI mask or shadow ready), besides a dust and a
// hole size. b opened with a click on Next, on its thumbnail in the strip or
// on Open Photo (one of them also on the other paths that open a photo), and
// left with a click on Next or on the strip's next thumbnail, with no input,
// keeps the file; an input (a stroke through the view, a click on a
// control, a value typed, a LUT, background or theme chosen, a polygon
// point deleted) writes it.
// The parts of the test below, each a test of its own so that they run side
// by side: the untouched rows opened by each of the three main ways and by
// the other ways, the inputs written, and a value moved without a mark.
enum class reshaped_part { next, strip, open_photo_button, other_openings, inputs, unmarked_value };

const char* name_of(reshaped_part part)
{
    switch (part) {
    case reshaped_part::next: return "opened_by_next";
    case reshaped_part::strip: return "opened_from_the_strip";
    case reshaped_part::open_photo_button: return "opened_by_open_photo";
    case reshaped_part::other_openings: return "opened_by_the_other_ways";
    case reshaped_part::inputs: return "inputs_written";
    case reshaped_part::unmarked_value: return "a_value_moved_without_a_mark_written";
    }
    return "?";
}

class brush_file_reshaped : public brush_file_kept_on_open, public testing::WithParamInterface<reshaped_part>
{
};

INSTANTIATE_TEST_SUITE_P(parts, brush_file_reshaped,
    testing::Values(reshaped_part::next, reshaped_part::strip, reshaped_part::open_photo_button,
        reshaped_part::other_openings, reshaped_part::inputs, reshaped_part::unmarked_value),
    [](const testing::TestParamInfo<reshaped_part>& info) { return std::string(name_of(info.param)); });

TEST_P(brush_file_reshaped, a_brush_file_whose_values_the_window_reshapes_is_kept_until_an_input_on_its_photo)
{
    const reshaped_part part = GetParam();
    ASSERT_NO_FATAL_FAILURE(prepare());
    namespace bf = sv_brush_file;
    using edit = std::function<void(olv::packet&)>;
    const auto crop = [](int left, int top, int right, int bottom, bool shrink) -> edit {
        return [=](olv::packet& p) {
            p.uint8_values[bf::shrink_mask] = shrink ? 1 : 0;
            p.int32_values[bf::crop_left] = left;
            p.int32_values[bf::crop_top] = top;
            p.int32_values[bf::crop_right] = right;
            p.int32_values[bf::crop_bottom] = bottom;
        };
    };
    const QVariantMap square{{QStringLiteral("cb_aspect_ratio"), true},
        {QStringLiteral("aspect_ratio_numerator"), 1.0}, {QStringLiteral("aspect_ratio_denominator"), 1.0}};
    // How b is left: a click on Next, on c's thumbnail in the strip, or the
    // quit keys.
    enum class away { next, strip, quit_keys };
    struct row
    {
        const char* file;
        edit change;
        QVariantMap stored; // besides open_b's
        away leave = away::next;
        // Then opened again for each input below.
        bool with_inputs = false;
        // The view mode a shows as b opens (-1: the photo view).
        int view = -1;
    };
    // A crop while Shrink Mask is off, and a background picture named.
    const edit on_background = [crop_off = crop(4, 3, 34, 23, false),
                                   background = bf::utf16le_bytes(path_of("a.png"))](olv::packet& p) {
        crop_off(p);
        p.uint8_values[bf::background_type] = 3;
        p.string_values[bf::background_path_string] = background;
    };
    const std::vector<row> rows{
        {"a crop while Shrink Mask is off, on a background image", on_background, {}, away::next, true},
        {"a crop while Shrink Mask is off, on a background image, opened while the view shows the mask",
            on_background, {}, away::next, false, 1},
        {"a crop while Shrink Mask is off, left by the strip", crop(4, 3, 34, 23, false), {}, away::strip},
        {"a crop while Shrink Mask is off, left by the quit keys", crop(4, 3, 34, 23, false), {}, away::quit_keys},
        {"a crop the fixed aspect ratio reshapes", crop(4, 3, 34, 23, true), square},
        {"a crop the fixed aspect ratio reshapes, left by the strip", crop(4, 3, 34, 23, true), square, away::strip,
            true},
        {"a mask shift",
            [](olv::packet& p) {
                p.int32_values[bf::mask_shift_x] = 3;
                p.int32_values[bf::mask_shift_y] = -2;
            },
            {}},
        {"the AI shadow not ready while the shadow service is away",
            [](olv::packet& p) { p.uint8_values[bf::ai_shadow_ready] = 0; }, {}, away::next, true},
        {"the AI shadow not ready while the shadow service is away, left by the strip",
            [](olv::packet& p) { p.uint8_values[bf::ai_shadow_ready] = 0; }, {}, away::strip},
        {"the AI shadow not ready while the shadow service is away, left by the quit keys",
            [](olv::packet& p) { p.uint8_values[bf::ai_shadow_ready] = 0; }, {}, away::quit_keys},
        {"the AI mask ready with no AI mask in the file",
            [](olv::packet& p) { p.uint8_values[bf::ai_mask_ready] = 1; }, {}},
        {"a background blur beyond its fader's range",
            [](olv::packet& p) { p.int32_values[bf::background_blur] = 5000; }, {}},
        {"a chroma factor beyond its dial's range",
            [](olv::packet& p) { p.int32_values[bf::chroma_factor] = 50000; }, {}},
        {"a rotation beyond its dial's range", [](olv::packet& p) { p.int32_values[bf::rotation] = 200000; }, {}},
        {"a dust remover that is no number",
            [](olv::packet& p) { p.float_values[bf::stain_remover] = std::numeric_limits<float>::quiet_NaN(); }, {}},
        {"Shrink Mask stored as on by a 5", [](olv::packet& p) { p.uint8_values[bf::shrink_mask] = 5; }, {}},
        {"a LUT intensity beyond its dial's range",
            [](olv::packet& p) { p.int32_values[bf::lut_intensity] = 250000; }, {}},
        {"polygons in another writer's layout",
            [](olv::packet& p) {
                p.string_values[bf::polygons_string] =
                    R"([{"white":true,"points":[[5.5,5.0],[30.0,6.0],[20.0,25.0]]}])";
            },
            {}},
    };

    // b's brush file as the row's writer left it, with a time in the past.
    const auto write_b = [&](const row& r) {
        ASSERT_NO_FATAL_FAILURE(restore_folder(written_by::window));
        olv::packet packet;
        ASSERT_TRUE(bf::packet_in_tags(olv::exiftool::read_tags(brush_b()), packet));
        ASSERT_EQ(packet.string_values.size(), static_cast<std::size_t>(bf::string_count));
        // A dust size and a hole size, whose faders run their handlers (and
        // a pass of their own) as the values go in.
        packet.float_values[bf::stain_remover] = 1500.0f;
        packet.float_values[bf::hole_remover] = 1000.0f;
        r.change(packet);
        ASSERT_TRUE(olv::exiftool::write_tags(
            brush_b(), {{QStringLiteral("Description"), QString::fromStdString(bf::hex_text(packet))}}));
        ASSERT_TRUE(make_old(brush_b()));
    };
    const auto open = [&](const row& r, opening how = opening::step_next) {
        MainWindow::remembered_photo_size = QSize();
        ASSERT_NO_FATAL_FAILURE(open_b(how, r.stored, r.view));
        settle();
        ASSERT_EQ(window->photo_file.path, path_of("b.png"));
        ASSERT_NO_FATAL_FAILURE(show_window());
        settle();
        ASSERT_FALSE(window->brush_markings_changed);
        ASSERT_FALSE(window->controls_changed);
    };
    // Leaves b for c with a click on Next or on c's thumbnail in the strip,
    // or closes the window with the quit keys.
    const auto click_away = [&](away how) {
        if (how == away::quit_keys) {
            ASSERT_NO_FATAL_FAILURE(leave(leaving::quit_keys));
            return;
        }
        MainWindow& w = *window;
        QWidget* target = w.button_photo_next;
        if (how == away::strip) {
            target = strip_thumbnail("c.png");
            ASSERT_NE(target, nullptr) << "the strip shows no thumbnail of c";
        }
        {
            const quiet_stdout quiet;
            QTest::mouseClick(target, Qt::LeftButton);
        }
        settle();
        EXPECT_EQ(w.photo_file.path, path_of("c.png"));
    };

    // Each opened by a click on Next, on b's thumbnail in the strip and on
    // the Open Photo button; the chroma factor's also on the other paths
    // that open a photo with a person there.
    std::vector<std::pair<opening, const row*>> openings;
    const std::pair<reshaped_part, opening> main_ways[] = {{reshaped_part::next, opening::step_next},
        {reshaped_part::strip, opening::strip_click}, {reshaped_part::open_photo_button, opening::open_photo_button}};
    for (const auto& [way, how] : main_ways) {
        for (const row& r : rows) {
            if (part == way) {
                openings.emplace_back(how, &r);
            }
        }
    }
    const auto chroma = std::find_if(rows.begin(), rows.end(),
        [](const row& r) { return std::string(r.file).find("chroma factor") != std::string::npos; });
    ASSERT_NE(chroma, rows.end());
    for (const opening how : {opening::command_line, opening::startup_reopen, opening::thumbnail, opening::file_open,
             opening::delete_next, opening::newcomer}) {
        if (part == reshaped_part::other_openings) {
            openings.emplace_back(how, &*chroma);
        }
    }
    for (const auto& [how, r] : openings) {
        SCOPED_TRACE(testing::Message() << r->file << ", opened by " << name_of(how));
        ASSERT_NO_FATAL_FAILURE(write_b(*r));
        const file_state before = file_state::of(brush_b());
        ASSERT_NO_FATAL_FAILURE(open(*r, how));
        ASSERT_NO_FATAL_FAILURE(click_away(r->leave));
        const file_state after = file_state::of(brush_b());
        EXPECT_TRUE(after.bytes == before.bytes) << "b's brush file was rewritten";
        EXPECT_EQ(after.modified, before.modified) << "b's brush file was written";
    }

    // An input on such a photo is written at the leave, with the values the
    // window shows: a stroke, the background, the crop's fixed aspect ratio,
    // the mask blur (a click beside its handle, a value typed), a LUT or a
    // theme.
    struct input
    {
        const char* what;
        std::function<void(MainWindow&)> give;
        bool stroke = false;
        // The background type written; -1: the file's.
        int background = -1;
    };
    const QString chosen_lut = lut;
    const std::vector<input> inputs{
        {"a stroke through the view",
            [](MainWindow& w) {
                QTest::mouseClick(w.button_brush_black, Qt::LeftButton);
                ASSERT_TRUE(w.button_brush_black->isChecked());
                QTest::mouseClick(w.graphics_view->viewport(), Qt::LeftButton, Qt::NoModifier,
                    w.graphics_view->mapFromScene(QPointF(w.image_input_rotated.width() / 2.0,
                        w.image_input_rotated.height() / 2.0)));
            },
            true},
        {"a click on the black background",
            [](MainWindow& w) { QTest::mouseClick(w.button_bg_black, Qt::LeftButton); }, false, 2},
        {"a click on Aspect Ratio", [](MainWindow& w) { QTest::mouseClick(w.cb_aspect_ratio, Qt::LeftButton); }},
        {"a click beside the mask blur's handle",
            [](MainWindow& w) {
                olv::fader* fader = w.fader_mask_blur;
                QTest::mouseClick(
                    fader, Qt::LeftButton, Qt::NoModifier, QPoint(fader->width() - 2, fader->height() / 2));
            }},
        {"a mask blur typed",
            [](MainWindow& w) {
                w.le_mask_blur->selectAll();
                QTest::keyClicks(w.le_mask_blur, QStringLiteral("20"));
            }},
        {"a background opened",
            [background = path_of("c.png")](MainWindow& w) {
                olv::button_dark* open = nullptr;
                for (olv::button_dark* button : w.findChildren<olv::button_dark*>()) {
                    if (button->toolTip() == QLatin1String("Load background image")) {
                        open = button;
                    }
                }
                ASSERT_NE(open, nullptr);
                olv_test::modal_dialog_driver driver(olv_test::set_file_name(background));
                QTest::mouseClick(open, Qt::LeftButton);
                EXPECT_TRUE(driver.acted());
            },
            false, 3},
        {"a LUT opened",
            [chosen_lut](MainWindow& w) {
                olv::button_dark* open = nullptr;
                for (olv::button_dark* button : w.findChildren<olv::button_dark*>()) {
                    if (button->toolTip().startsWith(QLatin1String("Load a lookup table"))) {
                        open = button;
                    }
                }
                ASSERT_NE(open, nullptr);
                olv_test::modal_dialog_driver driver(olv_test::set_file_name(chosen_lut));
                QTest::mouseClick(open, Qt::LeftButton);
                EXPECT_TRUE(driver.acted());
            }},
        {"a theme applied",
            [chosen_lut, background = path_of("a.png")](MainWindow& w) {
                w.add_theme(background, chosen_lut);
                QLayoutItem* last = w.theme_layout->itemAt(w.theme_layout->count() - 1);
                auto* theme = last != nullptr ? qobject_cast<widget_theme*>(last->widget()) : nullptr;
                ASSERT_NE(theme, nullptr);
                QTest::mouseClick(theme->b_apply, Qt::LeftButton);
            }},
    };
    for (const row& r : rows) {
        for (const input& in : inputs) {
            if (part != reshaped_part::inputs || !r.with_inputs) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << r.file << ", then " << in.what);
            ASSERT_NO_FATAL_FAILURE(write_b(r));
            const file_state before = file_state::of(brush_b());
            const int background = sarvelle_test::background_in(brush_b()).type;
            ASSERT_NO_FATAL_FAILURE(open(r));
            {
                const quiet_stdout quiet;
                in.give(*window);
            }
            settle();
            ASSERT_EQ(window->brush_markings_changed, in.stroke) << "the stroke did not land";
            EXPECT_TRUE(in.stroke || window->controls_changed) << "the input was not taken as a change";
            ASSERT_NO_FATAL_FAILURE(click_away(r.leave));
            EXPECT_FALSE(file_state::of(brush_b()).bytes == before.bytes) << "the input was not written";
            olv::packet packet;
            ASSERT_TRUE(bf::packet_in_tags(olv::exiftool::read_tags(brush_b()), packet));
            const bf::stored_settings written = bf::from_packet(packet);
            EXPECT_EQ(written.values.uint8_values[bf::background_type], in.background < 0 ? background : in.background);
            EXPECT_EQ(bytes_of(brush_picture(brush_b())) != b_markings, in.stroke) << "b's markings as written";
        }
    }

    // A point of the polygon in another writer's layout picked with a click
    // and removed with the Delete key: the polygon is written with two points.
    if (part == reshaped_part::inputs) {
        const row& r = rows.back();
        SCOPED_TRACE(testing::Message() << r.file << ", then a point deleted");
        ASSERT_NO_FATAL_FAILURE(write_b(r));
        ASSERT_NO_FATAL_FAILURE(open(r));
        MainWindow& w = *window;
        QApplication::setActiveWindow(&w);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        ASSERT_EQ(w.polygons.size(), 1u);
        {
            const quiet_stdout quiet;
            QTest::mouseClick(w.graphics_view->viewport(), Qt::LeftButton, Qt::NoModifier,
                w.graphics_view->mapFromScene(QPointF(30, 6)));
            ASSERT_NE(w.selected_node, nullptr) << "the click picked no point";
            QTest::keyClick(&w, Qt::Key_Delete);
        }
        settle();
        ASSERT_EQ(w.polygons.front().points.size(), 2u);
        ASSERT_NO_FATAL_FAILURE(click_away(r.leave));
        olv::packet packet;
        ASSERT_TRUE(bf::packet_in_tags(olv::exiftool::read_tags(brush_b()), packet));
        const std::vector<mask_polygon> written = bf::polygons_from_json(
            QByteArray::fromStdString(bf::from_packet(packet).values.polygons), 48, 36);
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written.front().points.size(), 2u) << "the point's removal was not written";
    }

    // A value moved by a way that marks no change of the photo (here the
    // mask blur set as a restore sets it) differs from what the window
    // showed at the load: it is written all the same, never dropped.
    for (const opening how : {opening::step_next, opening::strip_click, opening::open_photo_button}) {
        for (const row& r : {rows.front(), rows.at(6)}) {
            if (part != reshaped_part::unmarked_value) {
                continue;
            }
            SCOPED_TRACE(testing::Message()
                         << r.file << ", opened by " << name_of(how) << ", then a value moved without a mark");
            ASSERT_NO_FATAL_FAILURE(write_b(r));
            const file_state before = file_state::of(brush_b());
            ASSERT_NO_FATAL_FAILURE(open(r, how));
            MainWindow& w = *window;
            const float blur = sv_controls::fader_float(w.fader_mask_blur) + 7.0f;
            w.fader_mask_blur->set_value(blur, false);
            settle();
            ASSERT_FALSE(w.controls_changed);
            ASSERT_FALSE(w.brush_markings_changed);
            ASSERT_NO_FATAL_FAILURE(click_away(r.leave));
            EXPECT_FALSE(file_state::of(brush_b()).bytes == before.bytes) << "the moved value was not written";
            olv::packet packet;
            ASSERT_TRUE(bf::packet_in_tags(olv::exiftool::read_tags(brush_b()), packet));
            EXPECT_EQ(bf::from_packet(packet).values.float_values[bf::mask_blur], blur);
        }
    }
}

// A value typed into a refinement field is the one its photo keeps: p (whose
// brush file holds an AI mask, so that the refinements show in its cut-out)
// left for q, whose value is another, and opened again shows it, and the
// cut-out saved then is the one saved before the leave. The values: an
// enlargement of 4 (q's brush file holds none), whose cut-out differs from
// that of 3; and a dust size of 455, which lies between two positions of its
// fader, with 454 typed on q, which stands on the lower one.
TEST_F(brush_file_kept_on_open, a_value_typed_into_a_refinement_field_is_the_value_its_photo_keeps)
{
    ASSERT_NO_FATAL_FAILURE(prepare_pair());
    struct row
    {
        const char* field_name;
        olv::lineedit* MainWindow::*field;
        const char* typed;
        // Typed on q first; null: q's own value, "0".
        const char* on_q;
        // Typed on p and saved first, for a cut-out that differs; null: none.
        const char* neighbour;
    };
    const row rows[] = {
        {"Mask enlarge", &MainWindow::le_mask_enlarge, "4", nullptr, "3"},
        {"Dust remover", &MainWindow::le_stain_remover, "455", "454", nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.field_name << " " << r.typed);
        ASSERT_NO_FATAL_FAILURE(restore_pair());
        MainWindow::remembered_photo_size = QSize();
        build(pair_store(), {});
        MainWindow& w = *window;
        QLineEdit* const field = w.*r.field;
        show_pair("q.png");
        ASSERT_NO_FATAL_FAILURE(show_window());
        QApplication::setActiveWindow(&w);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        settle();

        const auto type = [&](const char* text) {
            ASSERT_NO_FATAL_FAILURE(type_into(field, text));
            settle();
            ASSERT_EQ(field->text(), QString::fromLatin1(text));
        };

        const std::string on_q = r.on_q != nullptr ? r.on_q : "0";
        if (r.on_q != nullptr) {
            ASSERT_NO_FATAL_FAILURE(type(r.on_q));
        }
        ASSERT_EQ(field->text().toStdString(), on_q);
        ASSERT_NO_FATAL_FAILURE(step_pair(w.button_photo_previous, "p.png"));
        QByteArray neighbour;
        if (r.neighbour != nullptr) {
            ASSERT_NO_FATAL_FAILURE(type(r.neighbour));
            neighbour = save_pixels();
            ASSERT_FALSE(neighbour.isEmpty());
        }
        ASSERT_NO_FATAL_FAILURE(type(r.typed));
        ASSERT_TRUE(w.controls_changed);
        const QByteArray before = save_pixels();
        ASSERT_FALSE(before.isEmpty());
        if (r.neighbour != nullptr) {
            ASSERT_FALSE(before == neighbour) << "the cut-out does not show the value";
        }

        ASSERT_NO_FATAL_FAILURE(step_pair(w.button_photo_next, "q.png"));
        EXPECT_EQ(field->text().toStdString(), on_q) << "q came back with another value";
        ASSERT_NO_FATAL_FAILURE(step_pair(w.button_photo_previous, "p.png"));
        EXPECT_EQ(field->text().toStdString(), r.typed) << "p came back with another value than typed";
        EXPECT_TRUE(save_pixels() == before) << "the cut-out saved after the return differs from the one saved before";
    }
}

// A Mask blur or a Shadow Intensity that the person typed, left over its
// cap or emptied is the value p keeps, with an AI shadow in both photos'
// brush files: the held value typed first with Return, then 150
// left with Return or Tab reads 100, an emptied field (Ctrl+A, BackSpace)
// left with Tab or Return reads the value it held, and a Shadow Intensity
// of 20 with Return reads 20. The fader, the settings store and p's brush
// file hold that value; the cut-out Ctrl+S saves is the same before a visit
// to q (Next), after the return (Previous) and in a new window over the same
// folder and store; q, whose brush file holds what p's held, shows and saves
// its own value.
TEST_F(brush_file_kept_on_open, a_field_typed_left_over_its_cap_or_emptied_is_the_value_its_photo_keeps)
{
    ASSERT_NO_FATAL_FAILURE(prepare_pair());
    namespace bf = sv_brush_file;
    // An AI shadow in both brush files, over the whole photo.
    build(pair_store(), {});
    for (const char* name : {"p.png", "q.png"}) {
        MainWindow& w = *window;
        show_pair(name);
        settle();
        w.image_ai_shadow = make_mask(w.image_input.width(), w.image_input.height(),
            [](int x, int y) { return static_cast<unsigned char>(60 + (x * 7 + y * 5) % 120); });
        w.ai_shadow_ready = true;
        ASSERT_NO_FATAL_FAILURE(write_shown_brush_file());
    }
    window.reset();
    for (const char* name : {"p.png", "q.png"}) {
        const QString brush = QFileInfo(pair_brush(name)).fileName();
        ASSERT_TRUE(QFile::remove(pair_pristine + brush));
        ASSERT_TRUE(QFile::copy(pair + brush, pair_pristine + brush));
    }
    enum class edit { typed_and_return, typed_and_tab, emptied_and_return, emptied_and_tab };
    const auto mask_blur = [](float v) { return sv_mask_cell::refinement_value(v, sv_mask_cell::mask_cap); };
    const auto whole = [](float v) { return static_cast<int>(std::lround(v)); };
    struct row
    {
        const char* name;
        olv::lineedit* MainWindow::*field;
        olv::fader_medium* MainWindow::*blur_fader;
        olv::fader_normal* MainWindow::*shadow_fader;
        const char* key;
        int slot;
        // The value a stored number (fader, store, brush file) reads as.
        int (*reads)(float);
        const char* own;
        const char* held;
        const char* typed; // null: emptied
        edit how;
        const char* shown;
    };
    const row rows[] = {
        {"Mask blur 150 and Return", &MainWindow::le_mask_blur, &MainWindow::fader_mask_blur, nullptr, "mask_blur",
            bf::mask_blur, mask_blur, "0", "10", "150", edit::typed_and_return, "100"},
        {"Mask blur emptied and Tab", &MainWindow::le_mask_blur, &MainWindow::fader_mask_blur, nullptr, "mask_blur",
            bf::mask_blur, mask_blur, "0", "10", nullptr, edit::emptied_and_tab, "10"},
        {"Shadow Intensity 20 and Return", &MainWindow::le_shadow_strength, nullptr,
            &MainWindow::fader_shadow_strength, "shadow_strength", bf::shadow_strength, whole, "88", "30", "20",
            edit::typed_and_return, "20"},
        {"Shadow Intensity 150 and Tab", &MainWindow::le_shadow_strength, nullptr,
            &MainWindow::fader_shadow_strength, "shadow_strength", bf::shadow_strength, whole, "88", "30", "150",
            edit::typed_and_tab, "100"},
        {"Shadow Intensity emptied and Return", &MainWindow::le_shadow_strength, nullptr,
            &MainWindow::fader_shadow_strength, "shadow_strength", bf::shadow_strength, whole, "88", "30", nullptr,
            edit::emptied_and_return, "30"},
    };

    const QVariantMap store = whole_photo_store();
    // The cut-outs of p and q as their brush files hold them.
    ASSERT_NO_FATAL_FAILURE(restore_pair());
    build(store, {});
    show_pair("p.png");
    ASSERT_NO_FATAL_FAILURE(show_window());
    settle();
    const QByteArray p_own = save_pixels();
    show_pair("q.png");
    settle();
    const QByteArray q_own = save_pixels();
    ASSERT_FALSE(p_own.isEmpty());
    ASSERT_FALSE(q_own.isEmpty());

    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_NO_FATAL_FAILURE(restart_over_pair(store));
        const QByteArray q_brush = read_bytes(pair_brush("q.png"));
        MainWindow& w = *window;
        show_pair("p.png");
        ASSERT_NO_FATAL_FAILURE(show_window());
        QApplication::setActiveWindow(&w);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        settle();
        QLineEdit* const field = w.*r.field;
        ASSERT_EQ(field->text(), r.own) << "p's brush file holds another value";
        ASSERT_TRUE(sv_compute::mask_non_uniform(w.image_ai_shadow)) << "p's brush file holds no AI shadow";

        const auto focus_field = [&] {
            // A save's progress box may have had the focus.
            QApplication::setActiveWindow(&w);
            ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
            field->setFocus();
            ASSERT_TRUE(field->hasFocus());
        };
        // The fader, the store and the brush file written as p is left.
        const auto fader_reads = [&] {
            return r.blur_fader != nullptr ? r.reads(sv_controls::fader_float(w.*r.blur_fader))
                                           : r.reads(sv_controls::fader_float(w.*r.shadow_fader));
        };
        const int shown = QString::fromLatin1(r.shown).toInt();

        ASSERT_NO_FATAL_FAILURE(focus_field());
        field->selectAll();
        QTest::keyClicks(field, QString::fromLatin1(r.held));
        QTest::keyClick(field, Qt::Key_Return);
        settle();
        ASSERT_EQ(field->text(), r.held);
        switch (r.how) {
        case edit::typed_and_return:
        case edit::typed_and_tab:
            field->selectAll();
            QTest::keyClicks(field, QString::fromLatin1(r.typed));
            QTest::keyClick(field, r.how == edit::typed_and_return ? Qt::Key_Return : Qt::Key_Tab);
            break;
        case edit::emptied_and_return:
        case edit::emptied_and_tab:
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(field, Qt::Key_Backspace);
            QTest::keyClick(field, r.how == edit::emptied_and_return ? Qt::Key_Return : Qt::Key_Tab);
            break;
        }
        if (r.how == edit::typed_and_tab || r.how == edit::emptied_and_tab) {
            ASSERT_FALSE(field->hasFocus());
        }
        settle();
        EXPECT_EQ(field->text(), r.shown) << "the field after the edit";
        EXPECT_EQ(fader_reads(), shown) << "the fader";
        EXPECT_EQ(r.reads(w.settings.value(QString::fromLatin1(r.key)).toFloat()), shown) << "the settings store";
        const QByteArray before = save_pixels();
        ASSERT_FALSE(before.isEmpty());
        EXPECT_NE(before, p_own) << "the cut-out does not show the value";

        ASSERT_NO_FATAL_FAILURE(step_pair(w.button_photo_next, "q.png"));
        EXPECT_EQ(field->text(), r.own) << "q shows another value than its own";
        EXPECT_EQ(fader_reads(), QString::fromLatin1(r.own).toInt()) << "q's fader";
        EXPECT_TRUE(save_pixels() == q_own) << "q saves another cut-out than its own";
        EXPECT_EQ(r.reads(packet_of(pair_brush("p.png")).float_values.at(static_cast<std::size_t>(r.slot))), shown)
            << "p's brush file";
        ASSERT_NO_FATAL_FAILURE(step_pair(w.button_photo_previous, "p.png"));
        EXPECT_EQ(field->text(), r.shown) << "p came back with another value";
        EXPECT_TRUE(save_pixels() == before) << "the cut-out saved after the return differs from the one saved before";
        EXPECT_EQ(read_bytes(pair_brush("q.png")), q_brush) << "q, left without an input, has another brush file";

        // A new window over the same folder and store.
        {
            const quiet_stdout quiet;
            window.reset();
        }
        QSettings store(QStringLiteral("Olvanto"), QCoreApplication::applicationName());
        QVariantMap kept;
        for (const QString& key : store.allKeys()) {
            kept.insert(key, store.value(key));
        }
        EXPECT_EQ(r.reads(kept.value(QString::fromLatin1(r.key)).toFloat()), shown) << "the store after the close";
        build(kept, {});
        show_pair("p.png");
        ASSERT_NO_FATAL_FAILURE(show_window());
        settle();
        EXPECT_EQ((window.get()->*r.field)->text(), r.shown) << "p after a restart";
        EXPECT_TRUE(save_pixels() == before) << "the cut-out saved after a restart differs from the one saved before";
    }
}

// An edit still open in Mask blur (a number typed, or the field emptied,
// the focus still in it) when another photo opens by a door without a
// click, a companion's LoadFiles or the watched folder's newcomer: the edit
// ends for q, on which it was typed, and p shows, computes and saves its own
// value. The newcomer's leave writes the value into q's brush file; in
// remote mode only SaveBrush writes it, so q's stays as it was.
TEST_F(brush_file_kept_on_open, an_edit_open_as_another_photo_opens_without_a_click_stays_with_its_photo)
{
    ASSERT_NO_FATAL_FAILURE(prepare_pair());
    enum class door { load_files, newcomer };
    struct row
    {
        const char* name;
        door by;
        const char* typed; // null: emptied
        int kept;
    };
    const row rows[] = {
        {"7 typed, LoadFiles", door::load_files, "7", 7},
        {"emptied, LoadFiles", door::load_files, nullptr, 10},
        {"7 typed, a newcomer", door::newcomer, "7", 7},
        {"emptied, a newcomer", door::newcomer, nullptr, 10},
    };
    const auto type = [this](QLineEdit* field, const char* text) {
        // A save's progress box may have had the focus.
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        field->setFocus();
        ASSERT_TRUE(field->hasFocus());
        field->selectAll();
        QTest::keyClicks(field, QString::fromLatin1(text));
    };

    // p's cut-out with its own blur (0), and with the blurs typed on q.
    ASSERT_NO_FATAL_FAILURE(restore_pair());
    build(whole_photo_store(), {});
    show_pair("p.png");
    ASSERT_NO_FATAL_FAILURE(show_window());
    settle();
    const QByteArray p_own = save_pixels();
    ASSERT_FALSE(p_own.isEmpty());
    for (const char* other : {"7", "10"}) {
        ASSERT_NO_FATAL_FAILURE(type(window->le_mask_blur, other));
        QTest::keyClick(window->le_mask_blur, Qt::Key_Return);
        settle();
        ASSERT_NE(save_pixels(), p_own) << "p's cut-out does not show a blur of " << other;
    }

    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_NO_FATAL_FAILURE(restart_over_pair(whole_photo_store()));
        const QByteArray q_brush = read_bytes(pair_brush("q.png"));
        MainWindow& w = *window;
        if (r.by == door::load_files) {
            ASSERT_NO_FATAL_FAILURE(go_remote());
        } else {
            ASSERT_TRUE(QFile::remove(pair_path("p.png")));
            sv_controls::set_checked(w.cb_detect_newcomer, true);
        }
        show_pair("q.png");
        ASSERT_NO_FATAL_FAILURE(show_window());
        settle();
        QLineEdit* const field = w.le_mask_blur;
        ASSERT_EQ(field->text(), "0");
        ASSERT_NO_FATAL_FAILURE(type(field, "10"));
        QTest::keyClick(field, Qt::Key_Return);
        settle();
        if (r.typed != nullptr) {
            ASSERT_NO_FATAL_FAILURE(type(field, r.typed));
        } else {
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(field, Qt::Key_Backspace);
        }
        ASSERT_TRUE(field->hasFocus());
        ASSERT_EQ(field->text(), QString::fromLatin1(r.typed != nullptr ? r.typed : ""));

        {
            const quiet_stdout quiet;
            if (r.by == door::load_files) {
                QPointer<olv::ipc_v2_response> reply = peer->call_async(
                    QStringLiteral("LoadFiles"), QVariantMap{{QStringLiteral("Photo"), pair_path("p.png")}});
                EXPECT_TRUE(reply->await(settle_ms));
            } else {
                w.refresh_detect_newcomer_list();
                ASSERT_TRUE(QFile::copy(pair_pristine + QStringLiteral("p.png"), pair_path("p.png")));
                w.newcomer_detector();
            }
        }
        settle();
        ASSERT_EQ(w.photo_file.path, pair_path("p.png"));
        EXPECT_FALSE(field->hasFocus()) << "the edit did not end";
        EXPECT_EQ(field->text(), "0") << "p shows another value than its own";
        EXPECT_EQ(w.fader_mask_blur->value(), 0);
        EXPECT_EQ(sv_mask_cell::refinement_value(w.settings.value(QStringLiteral("mask_blur")).toFloat(), 100), 0)
            << "the settings store";
        EXPECT_TRUE(save_pixels() == p_own) << "p saves another cut-out than its own";
        if (r.by == door::newcomer) {
            const float written = packet_of(pair_brush("q.png")).float_values.at(sv_brush_file::mask_blur);
            EXPECT_EQ(sv_mask_cell::refinement_value(written, 100), r.kept) << "q's brush file";
        } else {
            EXPECT_EQ(read_bytes(pair_brush("q.png")), q_brush) << "LoadFiles wrote q's brush file";
        }
    }
}

// The slider position of a fader or dial of the window.
template <typename T>
std::function<int(const MainWindow&)> position_of(T* MainWindow::*member)
{
    return [member](const MainWindow& w) { return sv_controls::slider_value(w.*member); };
}

// The text of a field of the window (empty where the window has none).
std::function<QString(const MainWindow&)> field_of(olv::lineedit* MainWindow::*member)
{
    return [member](const MainWindow& w) { return sv_controls::text(w.*member); };
}

// The text of a dial's own field.
std::function<QString(const MainWindow&)> dial_field_of(olv_dial* MainWindow::*member)
{
    return [member](const MainWindow& w) {
        const olv_dial* dial = w.*member;
        return dial != nullptr && dial->line_edit != nullptr ? dial->line_edit->text() : QString();
    };
}

// b between its neighbours: a before it, c after it, each with a brush file
// of its own.
class brush_file_between_neighbours : public brush_file_kept_on_open
{
protected:
    // A visit of b: after the photo named, by the button, left by it again
    // onto the next photo.
    struct visit
    {
        const char* after;
        olv::button_dark* MainWindow::*button;
        const char* onto;
    };

    // b opened with a click on Next after a and left for c, then with a
    // click on Previous after c and left for a.
    static std::vector<visit> visits()
    {
        return {{"a.png", &MainWindow::button_photo_next, "c.png"},
            {"c.png", &MainWindow::button_photo_previous, "a.png"}};
    }

    // The folder as prepared, c given a copy of a's brush file (the two are
    // of one size), each packet edited (on_a: a's); then a window over the
    // default settings showing a.
    void prepare_neighbours(const std::function<void(olv::packet&, bool on_a)>& edit)
    {
        ASSERT_NO_FATAL_FAILURE(restore_folder(written_by::window));
        const QString brush_a = sv_brush_file::path_for(path_of("a.png"));
        const QString brush_c = sv_brush_file::path_for(path_of("c.png"));
        ASSERT_TRUE(QFile::copy(brush_a, brush_c));
        for (const bool on_a : {true, false}) {
            olv::packet packet = packet_of(on_a ? brush_a : brush_c);
            ASSERT_EQ(packet.float_values.size(), static_cast<std::size_t>(sv_brush_file::float_count));
            ASSERT_EQ(packet.int32_values.size(), static_cast<std::size_t>(sv_brush_file::int32_count));
            edit(packet, on_a);
            ASSERT_TRUE(write_packet(on_a ? brush_a : brush_c, packet));
        }
        build({}, {});
        ASSERT_NO_FATAL_FAILURE(show_window());
        show("a.png");
        settle();
    }

    // b's brush file as prepared with the packet given, opened from the
    // visit's photo with a click on its button.
    void open_b_from(const visit& v, const olv::packet& packet)
    {
        MainWindow& w = *window;
        ASSERT_EQ(w.photo_file.path, path_of(v.after));
        ASSERT_TRUE(QFile::remove(brush_b()));
        ASSERT_TRUE(QFile::copy(pristine + QStringLiteral("b.brush"), brush_b()));
        ASSERT_TRUE(write_packet(brush_b(), packet));
        ASSERT_NO_FATAL_FAILURE(click_onto(w.*v.button, "b.png"));
    }

    // A stroke of the black brush through the middle of the view.
    void stroke()
    {
        MainWindow& w = *window;
        if (!w.button_brush_black->isChecked()) {
            QTest::mouseClick(w.button_brush_black, Qt::LeftButton);
        }
        EXPECT_TRUE(w.button_brush_black->isChecked());
        {
            const quiet_stdout quiet;
            QTest::mouseClick(w.graphics_view->viewport(), Qt::LeftButton, Qt::NoModifier,
                w.graphics_view->mapFromScene(
                    QPointF(w.image_input_rotated.width() / 2.0, w.image_input_rotated.height() / 2.0)));
        }
        settle();
        EXPECT_TRUE(w.brush_markings_changed) << "the stroke did not land";
    }

    // A stroke, and the leave by the visit's button: b's settings as
    // written then.
    olv::packet stroke_and_leave(const visit& v)
    {
        stroke();
        click_onto(window.get()->*v.button, v.onto);
        return packet_of(brush_b());
    }

    void click_onto(QWidget* target, const char* onto) { click_onto_path(target, path_of(onto)); }

    // The folder prepared, with luts/ (returned, ending in "/") holding
    // cut_short.cube, a .cube of edge 2 that holds two of its eight entries;
    // a's brush file names the fixture's table, c's none. The window shows a.
    QString prepare_with_tables()
    {
        prepare();
        if (HasFatalFailure()) {
            return QString();
        }
        const QString folder = file_path(QStringLiteral("luts")) + QLatin1Char('/');
        QDir().mkpath(folder);
        EXPECT_TRUE(sarvelle_test::write_bytes(
            folder + QStringLiteral("cut_short.cube"), "TITLE \"t\"\nLUT_3D_SIZE 2\n0 0 0\n0.2 0.4 0.6\n"));
        // A whole table nobody but its owner may read (the tests drop the
        // right of root to read it anyway), an empty one and one of words.
        EXPECT_TRUE(QFile::copy(lut, folder + QStringLiteral("locked.cube")));
        EXPECT_TRUE(QFile::setPermissions(folder + QStringLiteral("locked.cube"), QFileDevice::Permissions()));
        EXPECT_TRUE(sarvelle_test::write_bytes(folder + QStringLiteral("empty.cube"), QByteArray()));
        EXPECT_TRUE(sarvelle_test::write_bytes(folder + QStringLiteral("words.cube"), "no table\nin here\n"));
        prepare_neighbours([this](olv::packet& packet, bool on_a) {
            packet.string_values.at(sv_brush_file::lut_path_string) =
                on_a ? sv_brush_file::utf16le_bytes(lut) : std::string();
        });
        return folder;
    }

    // The Open button of the LUT row.
    QPushButton* open_lut_button() const
    {
        QPushButton* open = nullptr;
        for (QPushButton* button : window->findChildren<QPushButton*>()) {
            if (button->toolTip().startsWith(QStringLiteral("Load a lookup table"))) {
                open = button;
            }
        }
        return open;
    }
};

// A value of a brush file's settings packet that its control cannot take as
// it stands (no number, an infinity, below or beyond the control's range)
// is put into the control's range as the photo opens: the control's default
// for no finite number, the nearest end of its range for one beyond it, and
// for a rotation the angle turned by whole turns into the dial's range (200
// degrees is -160, -200 is 160). b, whose brush file holds such a value for
// every control the packet feeds, is opened with a click on Next after a and
// with a click on Previous after c, whose brush files hold other values of
// their own for every control: it shows the same value both times, in the
// control and its field, and a stroke through the view then writes the same
// value into its brush file at the leave, never a neighbour's.
TEST_F(brush_file_between_neighbours, a_value_its_control_cannot_take_is_shown_and_kept_alike_after_any_photo)
{
    ASSERT_NO_FATAL_FAILURE(prepare());
    namespace bf = sv_brush_file;
    using M = MainWindow;
    enum class odd { no_number, plus_infinity, minus_infinity, below, beyond };
    const auto name_of_odd = [](odd kind) {
        switch (kind) {
        case odd::no_number: return "no number";
        case odd::plus_infinity: return "+infinity";
        case odd::minus_infinity: return "-infinity";
        case odd::below: return "below the range";
        case odd::beyond: return "beyond the range";
        }
        return "?";
    };
    struct control
    {
        const char* name;
        // A value of the float list, else of the int32 list.
        bool in_floats;
        int slot;
        std::function<int(const M&)> position;
        std::function<QString(const M&)> text;
        // The field's text for the control at a value.
        std::function<QString(const M&, double)> text_at;
        double lowest;
        double highest;
        double fallback;
        // a's and c's values.
        double on_a;
        double on_c;
        // The values below and beyond the range the file holds, and what
        // they are shown as.
        double below;
        double beyond;
        double below_shown;
        double beyond_shown;
    };
    const auto refinement_text = [](int cap) {
        return [cap](const M&, double v) { return sv_mask_cell::refinement_text(static_cast<float>(v), cap); };
    };
    const auto whole_text = [](const M&, double v) { return QString::number(static_cast<int>(v)); };
    const auto dial_text = [](olv_dial* M::*member) {
        return [member](const M& w, double v) {
            const olv_dial* dial = w.*member;
            return dial->line_edit != nullptr ? dial->formatted(static_cast<float>(v / 1000.0)) : QString();
        };
    };
    const auto shadow_field = [](olv::lineedit* M::*member) {
        return [member](const M& w, double v) {
            return w.*member != nullptr ? QString::number(v, 'g', 6) : QString();
        };
    };
    const std::vector<control> controls{
        {"Dust remover", true, bf::stain_remover, position_of(&M::fader_stain_remover), field_of(&M::le_stain_remover),
            refinement_text(sv_mask_cell::remover_cap), 0, 3000, 0, 1500, 2500, -7, 30000, 0, 3000},
        {"Hole remover", true, bf::hole_remover, position_of(&M::fader_hole_remover), field_of(&M::le_hole_remover),
            refinement_text(sv_mask_cell::remover_cap), 0, 3000, 0, 1000, 2000, -7, 30000, 0, 3000},
        {"Mask blur", true, bf::mask_blur, position_of(&M::fader_mask_blur), field_of(&M::le_mask_blur),
            refinement_text(sv_mask_cell::mask_cap), 0, 2000, 0, 800, 1500, -7, 20000, 0, 2000},
        {"Mask enlarge", true, bf::mask_enlarge, position_of(&M::fader_mask_enlarge), field_of(&M::le_mask_enlarge),
            refinement_text(sv_mask_cell::mask_cap), 0, 2000, 0, 700, 1200, -7, 20000, 0, 2000},
        {"shadow blur", true, bf::shadow_blur, position_of(&M::fader_shadow_blur), field_of(&M::le_shadow_blur),
            shadow_field(&M::le_shadow_blur), 0, 900, 150, 300, 600, -7, 9000, 0, 900},
        {"Shadow Intensity", true, bf::shadow_strength, position_of(&M::fader_shadow_strength),
            field_of(&M::le_shadow_strength), whole_text, 0, 100, 88, 40, 70, -7, 1000, 0, 100},
        {"shadow vertical offset", true, bf::shadow_vertical_offset, position_of(&M::fader_shadow_vertical_offset),
            field_of(&M::le_shadow_vertical_offset), shadow_field(&M::le_shadow_vertical_offset), 0, 200, 50, 120, 20,
            -7, 2000, 0, 200},
        {"background blur", false, bf::background_blur, position_of(&M::fader_background_blur),
            field_of(&M::le_background_blur), whole_text, 0, 100, 5, 20, 60, -7, 1000, 0, 100},
        {"Recover Colors", false, bf::chroma_factor, position_of(&M::dial_chroma_factor),
            dial_field_of(&M::dial_chroma_factor), dial_text(&M::dial_chroma_factor), 0, 10000, 0, 3000, 7000, -7000,
            70000, 0, 10000},
        {"Desaturate Key", false, bf::desaturate_key, position_of(&M::dial_desaturate_key),
            dial_field_of(&M::dial_desaturate_key), dial_text(&M::dial_desaturate_key), 0, 100000, 0, 40000, 80000,
            -7000, 700000, 0, 100000},
        {"LUT intensity", false, bf::lut_intensity, position_of(&M::dial_lut), dial_field_of(&M::dial_lut),
            dial_text(&M::dial_lut), 0, 100000, 100000, 60000, 20000, -7000, 700000, 0, 100000},
        {"rotation", false, bf::rotation, position_of(&M::dial_rotation), dial_field_of(&M::dial_rotation),
            dial_text(&M::dial_rotation), -180000, 180000, 0, 30000, -45000, -200000, 200000, 160000, -160000},
        {"background tinting", false, bf::background_tinting, position_of(&M::fader_tinting),
            field_of(&M::le_tinting), whole_text, 0, 100, 0, 30, 70, -7, 1000, 0, 100},
    };
    const auto put = [](olv::packet& packet, const control& c, double value) {
        if (c.in_floats) {
            packet.float_values.at(static_cast<std::size_t>(c.slot)) = static_cast<float>(value);
        } else {
            packet.int32_values.at(static_cast<std::size_t>(c.slot)) = static_cast<std::int32_t>(value);
        }
    };
    const auto held = [](const olv::packet& packet, const control& c) {
        return c.in_floats ? static_cast<double>(packet.float_values.at(static_cast<std::size_t>(c.slot)))
                           : static_cast<double>(packet.int32_values.at(static_cast<std::size_t>(c.slot)));
    };

    ASSERT_NO_FATAL_FAILURE(prepare_neighbours([&](olv::packet& packet, bool on_a) {
        for (const control& c : controls) {
            put(packet, c, on_a ? c.on_a : c.on_c);
        }
    }));
    const olv::packet b_packet = packet_of(pristine + QStringLiteral("b.brush"));
    ASSERT_EQ(b_packet.float_values.size(), static_cast<std::size_t>(bf::float_count));
    ASSERT_EQ(b_packet.int32_values.size(), static_cast<std::size_t>(bf::int32_count));
    MainWindow& w = *window;

    for (const odd kind : {odd::no_number, odd::plus_infinity, odd::minus_infinity, odd::below, odd::beyond}) {
        SCOPED_TRACE(name_of_odd(kind));
        // The controls the kind applies to, each with the value b's file
        // holds and the one it is shown and kept as.
        struct case_of_control
        {
            const control* c;
            double stored;
            double shown;
        };
        std::vector<case_of_control> cases;
        for (const control& c : controls) {
            const bool number_kind = kind == odd::below || kind == odd::beyond;
            if (!number_kind && !c.in_floats) {
                continue;
            }
            const float infinity = std::numeric_limits<float>::infinity();
            switch (kind) {
            case odd::no_number:
                cases.push_back({&c, std::numeric_limits<double>::quiet_NaN(), c.fallback});
                break;
            case odd::plus_infinity: cases.push_back({&c, infinity, c.fallback}); break;
            case odd::minus_infinity: cases.push_back({&c, -infinity, c.fallback}); break;
            case odd::below: cases.push_back({&c, c.below, c.below_shown}); break;
            case odd::beyond: cases.push_back({&c, c.beyond, c.beyond_shown}); break;
            }
        }
        olv::packet odd_packet = b_packet;
        for (const case_of_control& k : cases) {
            put(odd_packet, *k.c, k.stored);
        }
        for (const visit& v : visits()) {
            SCOPED_TRACE(testing::Message() << "b opened after " << v.after);
            ASSERT_NO_FATAL_FAILURE(open_b_from(v, odd_packet));
            for (const case_of_control& k : cases) {
                SCOPED_TRACE(k.c->name);
                EXPECT_EQ(k.c->position(w), static_cast<int>(k.shown)) << "the control's position";
                EXPECT_EQ(k.c->text(w), k.c->text_at(w, k.shown)) << "the field";
            }
            const olv::packet written = stroke_and_leave(v);
            ASSERT_EQ(written.float_values.size(), static_cast<std::size_t>(bf::float_count));
            ASSERT_EQ(written.int32_values.size(), static_cast<std::size_t>(bf::int32_count));
            for (const case_of_control& k : cases) {
                EXPECT_EQ(held(written, *k.c), k.shown) << k.c->name << " as written";
            }
        }
    }
}

// A background picture that b's brush file names but that does not open
// (moved, renamed, on a drive that is not plugged in) is told in a box, and
// b opens without a background picture, whether the photo before showed one
// (a) or none (c): Ctrl+S composes b alone, with no background's name in the
// output's name and the same pixels after either neighbour. b opened and
// left without an input keeps its brush file byte for byte; a stroke and a
// leave write back the reference b's file held, never a's.
TEST_F(brush_file_between_neighbours, a_background_picture_that_does_not_open_leaves_its_photo_without_one)
{
    ASSERT_NO_FATAL_FAILURE(prepare());
    namespace bf = sv_brush_file;
    const QString folder = file_path(QStringLiteral("backgrounds")) + QLatin1Char('/');
    QDir().mkpath(folder);
    const QString picture = folder + QStringLiteral("bg_a.png");
    const QString missing = folder + QStringLiteral("gone.png");
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(80, 60), picture, FIF_PNG));
    // a on the picture, c on the transparent type without one.
    ASSERT_NO_FATAL_FAILURE(prepare_neighbours([&](olv::packet& packet, bool on_a) {
        packet.uint8_values.at(bf::background_type) = on_a ? 3 : 0;
        packet.string_values.at(bf::background_path_string) = on_a ? bf::utf16le_bytes(picture) : std::string();
    }));
    MainWindow& w = *window;
    ASSERT_TRUE(w.image_background) << "a shows its background picture";
    ASSERT_EQ(sv_controls::text(w.le_background), picture);
    olv::packet b_packet = packet_of(pristine + QStringLiteral("b.brush"));
    b_packet.uint8_values.at(bf::background_type) = 3;
    b_packet.string_values.at(bf::background_path_string) = bf::utf16le_bytes(missing);

    // b shown without a background picture, after the box that told of it.
    const auto expect_b_alone = [&] {
        EXPECT_FALSE(w.image_background) << "b shows the picture of the photo before";
        EXPECT_TRUE(sv_controls::text(w.le_background).isEmpty()) << "the field names another picture";
        EXPECT_NE(w.graphics_view->background_type, 3);
    };
    QByteArray composed;
    for (const visit& v : visits()) {
        SCOPED_TRACE(testing::Message() << "b opened after " << v.after);
        {
            olv_test::modal_dialog_driver box(olv_test::click_button(QDialogButtonBox::Cancel));
            ASSERT_NO_FATAL_FAILURE(open_b_from(v, b_packet));
            EXPECT_TRUE(box.acted()) << "no box told of the picture";
        }
        ASSERT_NO_FATAL_FAILURE(expect_b_alone());
        const QByteArray kept = read_bytes(brush_b());
        ASSERT_NO_FATAL_FAILURE(click_onto(w.*v.button, v.onto));
        EXPECT_TRUE(read_bytes(brush_b()) == kept) << "b's brush file changed without an input";

        // Back onto b, from the other side.
        {
            olv_test::modal_dialog_driver box(olv_test::click_button(QDialogButtonBox::Cancel));
            ASSERT_NO_FATAL_FAILURE(click_onto(
                w.*(v.button == &MainWindow::button_photo_next ? &MainWindow::button_photo_previous
                                                               : &MainWindow::button_photo_next),
                "b.png"));
            EXPECT_TRUE(box.acted());
        }
        ASSERT_NO_FATAL_FAILURE(expect_b_alone());
        const output saved = save_output();
        ASSERT_FALSE(saved.pixels.isEmpty());
        EXPECT_FALSE(saved.name.contains(QStringLiteral("bg_a"))) << qPrintable(saved.name);
        EXPECT_FALSE(saved.name.contains(QStringLiteral("gone"))) << qPrintable(saved.name);
        if (composed.isEmpty()) {
            composed = saved.pixels;
        } else {
            EXPECT_TRUE(saved.pixels == composed) << "b is composed otherwise after the other neighbour";
        }

        const olv::packet written = stroke_and_leave(v);
        ASSERT_GT(written.string_values.size(), static_cast<std::size_t>(bf::background_path_string));
        EXPECT_EQ(bf::from_utf16le_bytes(written.string_values.at(bf::background_path_string)), missing);
        EXPECT_EQ(written.uint8_values.at(bf::background_type), 3);
    }
    // a shows its own picture again, with the photo's placement on it.
    EXPECT_EQ(w.photo_file.path, path_of("a.png"));
    EXPECT_TRUE(w.image_background);
    EXPECT_EQ(sv_controls::text(w.le_background), picture);
    EXPECT_TRUE(w.dial_scale->isVisibleTo(&w)) << "the placement's controls stay hidden";
}

// A lookup table that b's brush file names but that does not open (moved,
// on a drive that is not plugged in) or cannot be read (cut short) is told
// in a box, and b opens without a LUT, whether the photo before showed one
// (a) or none (c): the LUT field is empty and Ctrl+S writes the pixels b
// saves with no LUT named at all. b opened and left without an input keeps
// its brush file byte for byte; a stroke and a leave write back the table
// b's file names, with its LUT switch and intensity, never a's table.
TEST_F(brush_file_between_neighbours, a_lookup_table_that_does_not_open_leaves_its_photo_without_one)
{
    QString folder;
    ASSERT_NO_FATAL_FAILURE(folder = prepare_with_tables());
    namespace bf = sv_brush_file;
    const QString cut_short = folder + QStringLiteral("cut_short.cube");
    MainWindow& w = *window;
    ASSERT_EQ(sv_controls::text(w.le_lut), lut) << "a shows its LUT";
    // b's table on and at full intensity, so that any table shows.
    olv::packet b_packet = packet_of(pristine + QStringLiteral("b.brush"));
    b_packet.uint8_values.at(bf::lut_enabled) = 1;
    b_packet.int32_values.at(bf::lut_intensity) = 100000;
    const auto b_with_lut = [&](const QString& path) {
        olv::packet packet = b_packet;
        packet.string_values.at(bf::lut_path_string) = bf::utf16le_bytes(path);
        return packet;
    };

    // b's output with no LUT named, and with a's table, which differ.
    ASSERT_NO_FATAL_FAILURE(open_b_from(visits().front(), b_with_lut(QString())));
    const QByteArray alone = save_pixels();
    ASSERT_NO_FATAL_FAILURE(click_onto(w.button_photo_previous, "a.png"));
    ASSERT_NO_FATAL_FAILURE(open_b_from(visits().front(), b_with_lut(lut)));
    ASSERT_FALSE(alone.isEmpty());
    ASSERT_TRUE(save_pixels() != alone) << "the table does not show in b's output";
    ASSERT_NO_FATAL_FAILURE(click_onto(w.button_photo_previous, "a.png"));

    const olv_test::without_read_override as_a_user;
    ASSERT_TRUE(olv_test::without_read_override::cannot_read(folder + QStringLiteral("locked.cube")));
    const struct
    {
        const char* name;
        QString path;
        // The box's button that gives up on the table.
        QDialogButtonBox::StandardButton answer;
        // What the box says besides the path.
        const char* reason;
    } rows[] = {
        {"missing", folder + QStringLiteral("gone.cube"), QDialogButtonBox::Cancel, "Does it still exist?"},
        {"cut short", cut_short, QDialogButtonBox::Ok, "Less values than dimension^3"},
        {"not readable", folder + QStringLiteral("locked.cube"), QDialogButtonBox::Ok, "Permission denied"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const olv::packet packet = b_with_lut(r.path);
        for (const visit& v : visits()) {
            SCOPED_TRACE(testing::Message() << "b opened after " << v.after);
            {
                olv_test::box_recorder boxes;
                boxes.answer = [&r](QWidget& modal) {
                    olv_test::click_button(r.answer)(modal);
                    return true;
                };
                ASSERT_NO_FATAL_FAILURE(open_b_from(v, packet));
                ASSERT_EQ(boxes.texts.size(), 1) << "no box, or more than one, told of the table";
                EXPECT_TRUE(boxes.texts.front().contains(r.path) && boxes.texts.front().contains(r.reason))
                    << boxes.texts.front().toStdString();
            }
            EXPECT_TRUE(sv_controls::text(w.le_lut).isEmpty()) << "the field names another table";
            const QByteArray kept = read_bytes(brush_b());
            ASSERT_NO_FATAL_FAILURE(click_onto(w.*v.button, v.onto));
            EXPECT_TRUE(read_bytes(brush_b()) == kept) << "b's brush file changed without an input";

            // Back onto b, from the other side.
            {
                olv_test::modal_dialog_driver box(olv_test::click_button(r.answer));
                ASSERT_NO_FATAL_FAILURE(click_onto(
                    w.*(v.button == &MainWindow::button_photo_next ? &MainWindow::button_photo_previous
                                                                   : &MainWindow::button_photo_next),
                    "b.png"));
                EXPECT_TRUE(box.acted());
            }
            EXPECT_TRUE(sv_controls::text(w.le_lut).isEmpty()) << "the field names another table";
            EXPECT_TRUE(save_pixels() == alone) << "b is composed with a table";

            const olv::packet written = stroke_and_leave(v);
            ASSERT_GT(written.string_values.size(), static_cast<std::size_t>(bf::lut_path_string));
            EXPECT_EQ(bf::from_utf16le_bytes(written.string_values.at(bf::lut_path_string)), r.path);
            EXPECT_EQ(written.uint8_values.at(bf::lut_enabled), 1);
            EXPECT_EQ(written.int32_values.at(bf::lut_intensity), 100000);
        }
        // a shows its own table again.
        EXPECT_EQ(w.photo_file.path, path_of("a.png"));
        EXPECT_EQ(sv_controls::text(w.le_lut), lut);
    }

    // The person's choice on b ends the reference: a table opened, or the
    // Remove button. The Open dialog's own Cancel chooses none and keeps it.
    QPushButton* open_lut = open_lut_button();
    ASSERT_NE(open_lut, nullptr);
    const QString gone = rows[0].path;
    const struct
    {
        const char* name;
        std::function<void()> choose;
        QString written;
    } choices[] = {
        {"a table opened",
            [&] {
                olv_test::modal_dialog_driver dialog(olv_test::set_file_name(lut));
                open_lut->click();
                EXPECT_TRUE(dialog.acted());
            },
            lut},
        {"the Open dialog cancelled",
            [&] {
                olv_test::modal_dialog_driver dialog(olv_test::cancel_file_dialog());
                open_lut->click();
                EXPECT_TRUE(dialog.acted());
            },
            gone},
        {"Remove", [&] { QTest::mouseClick(w.button_lut_remove, Qt::LeftButton); }, QString()},
    };
    const visit from_a = visits().front();
    for (const auto& c : choices) {
        SCOPED_TRACE(c.name);
        {
            olv_test::modal_dialog_driver box(olv_test::click_button(QDialogButtonBox::Cancel));
            ASSERT_NO_FATAL_FAILURE(open_b_from(from_a, b_with_lut(gone)));
            EXPECT_TRUE(box.acted());
        }
        c.choose();
        settle();
        const olv::packet written = stroke_and_leave(from_a);
        ASSERT_GT(written.string_values.size(), static_cast<std::size_t>(bf::lut_path_string));
        EXPECT_EQ(bf::from_utf16le_bytes(written.string_values.at(bf::lut_path_string)), c.written);
        // Back onto a past b, whose file then names no table.
        ASSERT_TRUE(write_packet(brush_b(), b_with_lut(QString())));
        ASSERT_NO_FATAL_FAILURE(click_onto(w.button_photo_previous, "b.png"));
        ASSERT_NO_FATAL_FAILURE(click_onto(w.button_photo_previous, "a.png"));
    }
}

// A lookup table chosen with the Open button of the LUT row that cannot be
// read (a .cube cut short) changes nothing of the photo: the box names the
// file, and the LUT field, the view, the cut-out Ctrl+S saves, the stored
// "path_lut" and b's brush file (left without another input) keep what they
// had, whether b showed a table of its own or its file names one that did
// not open.
TEST_F(brush_file_between_neighbours, a_lookup_table_chosen_that_cannot_be_read_changes_nothing_of_the_photo)
{
    QString folder;
    ASSERT_NO_FATAL_FAILURE(folder = prepare_with_tables());
    namespace bf = sv_brush_file;
    const QString cut_short = folder + QStringLiteral("cut_short.cube");
    MainWindow& w = *window;
    QPushButton* open_lut = open_lut_button();
    ASSERT_NE(open_lut, nullptr);
    // The box of a table that does not open gives it up with Cancel (its
    // default button tries again); any other box is answered with Ok.
    const auto give_up = [](QWidget& modal) {
        auto* box = qobject_cast<QMessageBox*>(&modal);
        QAbstractButton* cancel = box != nullptr ? box->button(QMessageBox::Cancel) : nullptr;
        if (cancel != nullptr) {
            cancel->click();
        }
        return cancel != nullptr;
    };
    const struct
    {
        const char* name;
        // The table b's brush file names.
        QString named;
        bool told_at_opening;
        QString shown;
    } rows[] = {
        {"b with a table of its own", lut, false, lut},
        {"b whose table did not open", folder + QStringLiteral("gone.cube"), true, QString()},
    };
    const olv_test::without_read_override as_a_user;
    ASSERT_TRUE(olv_test::without_read_override::cannot_read(folder + QStringLiteral("locked.cube")));
    // The tables chosen, with what the box says of each besides its path.
    const std::pair<QString, const char*> chosen_tables[] = {
        {cut_short, "Less values than dimension^3 are not supported."},
        {folder + QStringLiteral("locked.cube"), "could not be opened: Permission denied."},
        {folder + QStringLiteral("empty.cube"), "The file is empty."},
        {folder + QStringLiteral("words.cube"), "The file holds no lookup table"},
    };
    for (const auto& r : rows) {
      for (const auto& [chosen_table, reason] : chosen_tables) {
        SCOPED_TRACE(r.name);
        SCOPED_TRACE(chosen_table.toStdString());
        olv::packet packet = packet_of(pristine + QStringLiteral("b.brush"));
        packet.uint8_values.at(bf::lut_enabled) = 1;
        packet.int32_values.at(bf::lut_intensity) = 100000;
        packet.string_values.at(bf::lut_path_string) = bf::utf16le_bytes(r.named);
        {
            olv_test::box_recorder boxes;
            boxes.answer = give_up;
            ASSERT_NO_FATAL_FAILURE(open_b_from(visits().front(), packet));
            EXPECT_EQ(boxes.titles.size(), r.told_at_opening ? 1 : 0);
        }
        ASSERT_EQ(sv_controls::text(w.le_lut), r.shown);
        const QString stored = w.settings.value(QStringLiteral("path_lut")).toString();
        const std::vector<std::uint32_t> view = sarvelle_test::pixels_of(w.image_result);
        ASSERT_FALSE(view.empty());
        const QByteArray saved = save_pixels();
        ASSERT_FALSE(saved.isEmpty());
        const QByteArray brush = read_bytes(brush_b());

        // The Open dialog answered with the file; the box that follows with Ok.
        QStringList told;
        bool chosen = false;
        {
            olv_test::box_recorder boxes;
            boxes.answer = [&](QWidget& modal) {
                if (qobject_cast<QFileDialog*>(&modal) == nullptr) {
                    return false;
                }
                chosen = true;
                olv_test::set_file_name(chosen_table)(modal);
                return true;
            };
            QTest::mouseClick(open_lut, Qt::LeftButton);
            settle();
            told = boxes.texts;
        }
        EXPECT_TRUE(chosen) << "no file dialog";
        ASSERT_EQ(told.size(), 1) << "no box, or more than one";
        EXPECT_TRUE(told.front().contains(chosen_table) && told.front().contains(QString::fromUtf8(reason)))
            << "the box names no file or no reason: " << told.front().toStdString();
        EXPECT_EQ(sv_controls::text(w.le_lut).toStdString(), r.shown.toStdString()) << "the field";
        EXPECT_EQ(w.settings.value(QStringLiteral("path_lut")).toString().toStdString(), stored.toStdString())
            << "the settings store";
        EXPECT_TRUE(sarvelle_test::pixels_of(w.image_result) == view) << "the view";
        EXPECT_TRUE(save_pixels() == saved) << "Ctrl+S saves another cut-out";
        ASSERT_NO_FATAL_FAILURE(click_onto(w.button_photo_next, "c.png"));
        EXPECT_TRUE(read_bytes(brush_b()) == brush) << "b's brush file was written";
        {
            olv_test::box_recorder boxes;
            boxes.answer = give_up;
            ASSERT_NO_FATAL_FAILURE(click_onto(w.button_photo_previous, "b.png"));
        }
        EXPECT_EQ(sv_controls::text(w.le_lut).toStdString(), r.shown.toStdString()) << "the field on the return";
        EXPECT_TRUE(save_pixels() == saved) << "Ctrl+S saves another cut-out on the return";
        ASSERT_NO_FATAL_FAILURE(click_onto(w.button_photo_previous, "a.png"));
      }
    }
}

// a, b and c, each with an AI mask in its brush file and the fixture's table
// at full intensity, its LUT switch (the eye) on or off as a row says.
class lut_switch_per_photo : public brush_file_between_neighbours
{
protected:
    using switches = std::array<bool, 3>;
    static constexpr std::array<const char*, 3> names{"a.png", "b.png", "c.png"};

    // The brush files of a, b and c with a disc of subject in their AI
    // masks, kept in with_ai/; then the cut-outs Ctrl+S saves of each with
    // the table and without one, taken in a window whose switch and stored
    // "lut_disabled" agree (both on, as a new window starts).
    void prepare_switches()
    {
        ASSERT_NO_FATAL_FAILURE(prepare());
        ASSERT_NO_FATAL_FAILURE(restore_folder(written_by::window));
        with_ai = file_path(QStringLiteral("with_ai")) + QLatin1Char('/');
        QDir().mkpath(with_ai);
        build({}, {});
        MainWindow& w = *window;
        for (const char* name : names) {
            show(name);
            settle();
            w.image_mask_ai = sarvelle_test::make_subject_disc(w.image_input.width(), w.image_input.height());
            w.update_image_mask_combined_rotated();
            w.brush_markings_changed = true;
            {
                const quiet_stdout quiet;
                w.save_brush(false, QString(), true);
            }
            settle();
            ASSERT_TRUE(w.ai_mask_ready) << name;
        }
        window.reset();
        for (const char* name : names) {
            const QString brush = sv_brush_file::path_for(path_of(name));
            ASSERT_TRUE(QFile::copy(brush, with_ai + QFileInfo(brush).fileName()));
        }

        for (const bool table : {true, false}) {
            ASSERT_NO_FATAL_FAILURE(restore_switches({true, true, true}, table));
            build({}, {});
            ASSERT_NO_FATAL_FAILURE(show_window());
            for (const char* name : names) {
                show(name);
                settle();
                ASSERT_TRUE(window->button_lut_enabled->isChecked());
                (table ? with_table : without_table)[name] = save_pixels();
            }
        }
        for (const char* name : names) {
            ASSERT_FALSE(with_table[name].isEmpty()) << name;
            ASSERT_FALSE(with_table[name] == without_table[name]) << "the table does not show in " << name;
        }
    }

    // The brush files as prepared, each naming the table (or none) with its
    // switch as given for a, b and c.
    void restore_switches(const switches& on, bool table = true, const std::array<int, 3>& intensities = {100, 100, 100})
    {
        namespace bf = sv_brush_file;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const QString brush = sv_brush_file::path_for(path_of(names[i]));
            QFile::remove(brush);
            ASSERT_TRUE(QFile::copy(with_ai + QFileInfo(brush).fileName(), brush));
            olv::packet packet = packet_of(brush);
            ASSERT_GT(packet.uint8_values.size(), static_cast<std::size_t>(bf::lut_enabled));
            packet.uint8_values.at(bf::lut_enabled) = on[i] ? 1 : 0;
            packet.int32_values.at(bf::lut_intensity) = intensities[i] * 1000;
            packet.string_values.at(bf::lut_path_string) = table ? bf::utf16le_bytes(lut) : std::string();
            ASSERT_TRUE(write_packet(brush, packet));
        }
    }

    // The window over a store whose "lut_disabled" is given, started on a
    // (or the photo named).
    void start_on_a(bool stored_off, const char* name = "a.png")
    {
        build({{QStringLiteral("lut_disabled"), stored_off},
                  {QStringLiteral("settings_file_last_photo"), path_of(name)}},
            {});
        ASSERT_NO_FATAL_FAILURE(show_window());
        ASSERT_EQ(window->photo_file.path, path_of(name));
    }

    // The cut-out Ctrl+S saves of the named photo with its table applied or
    // not.
    const QByteArray& expected(const char* name, bool table)
    {
        return (table ? with_table : without_table)[name];
    }

    QString with_ai;
    std::map<std::string, QByteArray> with_table;
    std::map<std::string, QByteArray> without_table;
};

// Each photo's cut-out follows the LUT switch its own brush file holds, as
// its eye shows it, whatever switch the photo before had or the store held
// at the start: b off between a and c on, stepped with clicks on Next and
// with Ctrl+Left, in a window started with the switch on and with it off;
// every photo on after the eye was clicked off on a; and a theme applied on
// a photo whose eye is on, in a window started with the switch off.
TEST_F(lut_switch_per_photo, a_step_or_a_start_saves_each_photo_with_its_own_switch)
{
    ASSERT_NO_FATAL_FAILURE(prepare_switches());
    enum class move { start, next_click, previous_keys, eye_click, theme };
    struct step
    {
        move how;
        const char* onto;
        bool eye;
    };
    struct row
    {
        const char* name;
        bool stored_off;
        switches files;
        std::vector<step> steps;
    };
    const std::vector<step> through_b{{move::start, "a.png", true}, {move::next_click, "b.png", false},
        {move::next_click, "c.png", true}, {move::previous_keys, "b.png", false}};
    const std::vector<row> rows{
        {"b off between a and c on, started with the switch on", false, {true, false, true}, through_b},
        {"b off between a and c on, started with the switch off", true, {true, false, true}, through_b},
        {"every photo on, the eye clicked off on a", false, {true, true, true},
            {{move::start, "a.png", true}, {move::eye_click, "a.png", false}, {move::next_click, "b.png", true},
                {move::previous_keys, "a.png", false}}},
        {"a theme on a photo whose eye is on, started with the switch off", true, {true, false, true},
            {{move::start, "a.png", true}, {move::theme, "a.png", true}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_NO_FATAL_FAILURE(restore_switches(r.files));
        for (const step& s : r.steps) {
            SCOPED_TRACE(s.onto);
            if (s.how == move::start) {
                const quiet_stdout quiet;
                ASSERT_NO_FATAL_FAILURE(start_on_a(r.stored_off));
            }
            MainWindow& w = *window;
            const quiet_stdout quiet;
            switch (s.how) {
            case move::start:
                break;
            case move::next_click:
                QTest::mouseClick(w.button_photo_next, Qt::LeftButton);
                break;
            case move::previous_keys:
                QApplication::setActiveWindow(&w);
                ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
                w.graphics_view->setFocus();
                QTest::keyClick(&w, Qt::Key_Left, Qt::ControlModifier);
                break;
            case move::eye_click:
                QTest::mouseClick(w.button_lut_enabled, Qt::LeftButton);
                break;
            case move::theme: {
                w.add_theme(QString(), lut);
                QLayoutItem* last = w.theme_layout->itemAt(w.theme_layout->count() - 1);
                auto* theme = last != nullptr ? qobject_cast<widget_theme*>(last->widget()) : nullptr;
                ASSERT_NE(theme, nullptr);
                QTest::mouseClick(theme->b_apply, Qt::LeftButton);
                break;
            }
            }
            settle();
            ASSERT_EQ(window->photo_file.path, path_of(s.onto));
            EXPECT_EQ(window->button_lut_enabled->isChecked(), s.eye) << "the eye";
            EXPECT_TRUE(save_pixels() == expected(s.onto, s.eye))
                << "Ctrl+S saves " << s.onto << (s.eye ? " without" : " with") << " the table";
        }
    }
}

// A step onto b, whose brush file has the table switched off at another
// intensity than the photo before (50 after 100, or after 60 typed into the
// LUT intensity field there), leaves b's eye off: the dial takes b's
// intensity without acting as a person's turn of it, which would switch the
// table on. By a click on Next from a and by Ctrl+Left from c; Ctrl+S then
// saves b's own cut-out, the one without the table, and a stroke and a
// leave write the switch off and b's intensity into b's brush file.
TEST_F(lut_switch_per_photo, a_step_takes_a_photo_s_intensity_without_switching_its_table_on)
{
    ASSERT_NO_FATAL_FAILURE(prepare_switches());
    namespace bf = sv_brush_file;
    struct row
    {
        const char* name;
        const char* from;
        const char* typed; // into the intensity field before the step; null: nothing
        bool next_click;   // else Ctrl+Left
    };
    const row rows[] = {
        {"Next from a at 100", "a.png", nullptr, true},
        {"Next from a with 60 typed", "a.png", "60", true},
        {"Ctrl+Left from c at 100", "c.png", nullptr, false},
        {"Ctrl+Left from c with 60 typed", "c.png", "60", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_NO_FATAL_FAILURE(restore_switches({true, false, true}, true, {100, 50, 100}));
        {
            const quiet_stdout quiet;
            ASSERT_NO_FATAL_FAILURE(start_on_a(false, r.from));
        }
        MainWindow& w = *window;
        ASSERT_TRUE(w.button_lut_enabled->isChecked());
        if (r.typed != nullptr) {
            ASSERT_NO_FATAL_FAILURE(type_into(w.dial_lut_text, r.typed));
            QTest::keyClick(w.dial_lut_text, Qt::Key_Return);
            settle();
            ASSERT_FLOAT_EQ(w.dial_lut->value_float, 60.0f) << "the field did not take the keys";
        }
        {
            const quiet_stdout quiet;
            if (r.next_click) {
                QTest::mouseClick(w.button_photo_next, Qt::LeftButton);
            } else {
                QApplication::setActiveWindow(&w);
                ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
                w.graphics_view->setFocus();
                QTest::keyClick(&w, Qt::Key_Left, Qt::ControlModifier);
            }
            settle();
        }
        ASSERT_EQ(w.photo_file.path, path_of("b.png"));
        EXPECT_FALSE(w.button_lut_enabled->isChecked()) << "the eye";
        EXPECT_TRUE(w.lut_disabled);
        EXPECT_EQ(w.dial_lut->value(), 50000);
        EXPECT_EQ(w.dial_lut_text->text(), QStringLiteral("50.0%"));
        EXPECT_TRUE(save_pixels() == expected("b.png", false)) << "Ctrl+S saves b with the table";

        stroke();
        click_onto(r.next_click ? w.button_photo_next : w.button_photo_previous, r.next_click ? "c.png" : "a.png");
        const olv::packet written = packet_of(brush_b());
        ASSERT_GT(written.uint8_values.size(), static_cast<std::size_t>(bf::lut_enabled));
        EXPECT_EQ(written.uint8_values.at(bf::lut_enabled), 0) << "b's brush file has the table on";
        EXPECT_EQ(written.int32_values.at(bf::lut_intensity), 50000);
    }
}

// A folder run (Process Folder, clicked) saves every photo with the switch
// its own brush file holds: b off between a and c on, from a window started
// with the switch on and with it off.
TEST_F(lut_switch_per_photo, a_folder_run_saves_each_photo_with_its_own_switch)
{
    ASSERT_NO_FATAL_FAILURE(prepare_switches());
    for (const bool stored_off : {false, true}) {
        SCOPED_TRACE(stored_off ? "started with the switch off" : "started with the switch on");
        ASSERT_NO_FATAL_FAILURE(restore_switches({true, false, true}));
        ASSERT_NO_FATAL_FAILURE(start_on_a(stored_off));
        MainWindow& w = *window;
        const QString out = w.save_folder;
        ASSERT_TRUE(sarvelle_test::entries(out).isEmpty());
        olv_test::box_recorder boxes;
        {
            const quiet_stdout quiet;
            QTest::mouseClick(w.button_process_folder, Qt::LeftButton);
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return sarvelle_test::entries(out).size() == 3 && w.folder_run_photo.isEmpty() && idle(); },
                settle_ms))
                << "the run did not save three photos";
        }
        settle();
        EXPECT_TRUE(boxes.titles.isEmpty()) << qPrintable(boxes.titles.join(QLatin1Char('\n')));
        const switches files{true, false, true};
        for (std::size_t i = 0; i < names.size(); ++i) {
            const char* name = names[i];
            SCOPED_TRACE(name);
            const QString stem = QFileInfo(path_of(name)).completeBaseName() + QLatin1Char('_');
            QStringList written;
            for (const QString& entry : sarvelle_test::entries(out)) {
                if (entry.startsWith(stem)) {
                    written << entry;
                }
            }
            ASSERT_EQ(written.size(), 1) << qPrintable(sarvelle_test::entries(out).join(QLatin1Char(' ')));
            EXPECT_TRUE(sarvelle_test::read_file(out + written.front()).pixels == expected(name, files[i]))
                << "saved" << (files[i] ? " without" : " with") << " the table";
        }
        for (const QString& entry : sarvelle_test::entries(out)) {
            QFile::remove(out + entry);
        }
    }
}

// An AI shadow that a brush file holds lies at the file's own rotation, the
// angle its photo opens at, whatever angle the photo shown before or the
// stored settings gave the dial. a (0 degrees), b (25) and c (-40), three
// copies of one photo, each have an AI mask and an AI shadow of their own in
// their brush files. Ctrl+S on a after b (a click on Previous) and at a
// start whose stored rotation is 25 writes the pixels a gives at a start at
// 0; b after a (Next) and after c (Previous) writes the pixels b gives at a
// start at 25. Each time a stroke and a leave then write the photo's own
// shadow back into its brush file. So does a's brush file loaded on b as a
// companion's template (SaveBrush writes a's shadow into b's file), and a
// folder run from c saves a and b as their starts do.
TEST_F(brush_file_between_neighbours, an_ai_shadow_lies_at_its_files_rotation_after_any_photo_or_start)
{
    namespace bf = sv_brush_file;
    using M = MainWindow;
    QDir().mkpath(file_path(QStringLiteral("out")));
    const QString kept = file_path(QStringLiteral("turned")) + QLatin1Char('/');
    QDir().mkpath(kept);
    const struct
    {
        const char* name;
        int rotation;
        int seed;
    } files[] = {{"a.png", 0, 1}, {"b.png", 25000, 2}, {"c.png", -40000, 3}};
    const auto brush_of = [&](const char* name) { return sv_brush_file::path_for(path_of(name)); };
    const auto kept_brush_of = [&](const char* name) { return kept + QFileInfo(brush_of(name)).fileName(); };

    // The brush files as the window writes them at 0 degrees, then given
    // their rotations.
    build(whole_photo_store(), {});
    for (const auto& f : files) {
        ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(40, 30), path_of(f.name), FIF_PNG));
        MainWindow& w = *window;
        show(f.name);
        settle();
        ASSERT_EQ(w.dial_rotation->value(), 0);
        w.image_mask_ai = make_mask(40, 30, [](int x, int y) {
            return static_cast<unsigned char>(x >= 8 && x < 24 && y >= 6 && y < 26 ? 0 : 255);
        });
        w.image_ai_shadow = make_mask(40, 30, [seed = f.seed](int x, int y) {
            return static_cast<unsigned char>(40 + (x * 7 * seed + y * 5) % 150);
        });
        w.update_image_mask_combined_rotated();
        ASSERT_NO_FATAL_FAILURE(write_shown_brush_file());
    }
    window.reset();
    for (const auto& f : files) {
        olv::packet packet = packet_of(brush_of(f.name));
        ASSERT_EQ(packet.int32_values.size(), static_cast<std::size_t>(bf::int32_count));
        packet.int32_values.at(bf::rotation) = f.rotation;
        ASSERT_TRUE(write_packet(brush_of(f.name), packet));
        ASSERT_TRUE(QFile::copy(brush_of(f.name), kept_brush_of(f.name)));
        ASSERT_TRUE(sv_compute::mask_non_uniform(sarvelle_test::brush_ai_shadow(kept_brush_of(f.name))));
    }
    const auto own_angle = [&](const char* name) {
        for (const auto& f : files) {
            if (qstrcmp(f.name, name) == 0) {
                return f.rotation;
            }
        }
        return -1;
    };

    enum class opened { at_start, by_step, as_template, by_folder_run };
    struct row
    {
        const char* name;
        opened how;
        // The photo whose brush file the window shows.
        const char* photo;
        // The stored rotation at the start.
        float stored;
        // The photo shown before, the button that steps from it onto the
        // photo, and the photo a click on Next after the stroke steps onto.
        const char* before;
        olv::button_dark* M::*step;
        const char* onto;
    };
    // The first row of each photo gives the pixels the others must write.
    const row rows[] = {
        {"a at a start at 0 degrees", opened::at_start, "a.png", 0.0f, nullptr, nullptr, "b.png"},
        {"a after b", opened::by_step, "a.png", 0.0f, "b.png", &M::button_photo_previous, "b.png"},
        {"a at a start at 25 degrees", opened::at_start, "a.png", 25.0f, nullptr, nullptr, "b.png"},
        {"b at a start at 25 degrees", opened::at_start, "b.png", 25.0f, nullptr, nullptr, "c.png"},
        {"b after a", opened::by_step, "b.png", 0.0f, "a.png", &M::button_photo_next, "c.png"},
        {"b after c", opened::by_step, "b.png", 0.0f, "c.png", &M::button_photo_previous, "c.png"},
        {"a's brush file as a companion's template on b", opened::as_template, "a.png", 0.0f, "b.png", nullptr,
            nullptr},
        {"a and b in a folder run from c", opened::by_folder_run, nullptr, 0.0f, "c.png", nullptr, nullptr},
    };
    std::map<std::string, QByteArray> own_pixels;
    const auto expect_own_pixels = [&](const char* photo, const QByteArray& pixels) {
        ASSERT_FALSE(pixels.isEmpty());
        const auto first = own_pixels.emplace(photo, pixels);
        EXPECT_TRUE(first.second || first.first->second == pixels) << photo << " is saved otherwise";
    };
    const auto expect_own_shadow = [&](const char* photo, const char* written) {
        EXPECT_TRUE(bytes_of(sarvelle_test::brush_ai_shadow(brush_of(written))) ==
                    bytes_of(sarvelle_test::brush_ai_shadow(kept_brush_of(photo))))
            << "the brush file of " << written << " holds another shadow than " << photo << "'s own";
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        for (const auto& f : files) {
            ASSERT_TRUE(QFile::remove(brush_of(f.name)));
            ASSERT_TRUE(QFile::copy(kept_brush_of(f.name), brush_of(f.name)));
        }
        QVariantMap store = whole_photo_store();
        store.insert(QStringLiteral("dial_rotation"), r.stored);
        if (r.how == opened::at_start) {
            store.insert(QStringLiteral("settings_file_last_photo"), path_of(r.photo));
        }
        build(store, {});
        MainWindow& w = *window;
        ASSERT_NO_FATAL_FAILURE(show_window());
        if (r.before != nullptr) {
            if (r.how == opened::as_template) {
                ASSERT_NO_FATAL_FAILURE(go_remote());
            }
            show(r.before);
            settle();
            ASSERT_EQ(w.dial_rotation->value(), own_angle(r.before));
        }

        if (r.how == opened::by_folder_run) {
            const QString out = w.save_folder;
            {
                const quiet_stdout quiet;
                QTest::mouseClick(w.button_process_folder, Qt::LeftButton);
                ASSERT_TRUE(QTest::qWaitFor([&] { return !w.folder_run_photo.isEmpty(); }, settle_ms));
                ASSERT_TRUE(QTest::qWaitFor([&] { return w.folder_run_photo.isEmpty(); }, settle_ms));
            }
            settle();
            for (const char* photo : {"a.png", "b.png"}) {
                SCOPED_TRACE(photo);
                const QString base = QFileInfo(path_of(photo)).completeBaseName() + QLatin1Char('_');
                const QStringList written = QDir(out).entryList({base + QLatin1Char('*')}, QDir::Files);
                ASSERT_EQ(written.size(), 1) << qPrintable(sarvelle_test::entries(out).join(QLatin1Char(' ')));
                expect_own_pixels(photo, sarvelle_test::read_file(out + written.front()).pixels);
            }
            for (const QString& file : QDir(out).entryList(QDir::Files)) {
                QFile::remove(out + file);
            }
            continue;
        }
        if (r.how == opened::as_template) {
            QPointer<olv::ipc_v2_response> reply = peer->call_async(
                QStringLiteral("LoadBrush"), QVariantMap{{QStringLiteral("Filename"), kept_brush_of(r.photo)}});
            ASSERT_TRUE(reply->await(settle_ms));
            settle();
        } else if (r.how == opened::by_step) {
            ASSERT_NO_FATAL_FAILURE(click_onto(w.*r.step, r.photo));
        }
        ASSERT_EQ(w.dial_rotation->value(), own_angle(r.photo));
        expect_own_pixels(r.photo, save_pixels());

        stroke();
        if (r.how == opened::as_template) {
            // In remote mode only the companion's SaveBrush writes.
            QPointer<olv::ipc_v2_response> reply = peer->call_async(QStringLiteral("SaveBrush"), QVariantMap());
            ASSERT_TRUE(reply->await(settle_ms));
            settle();
            expect_own_shadow(r.photo, r.before);
        } else {
            ASSERT_NO_FATAL_FAILURE(click_onto(w.button_photo_next, r.onto));
            expect_own_shadow(r.photo, r.photo);
        }
    }
}

// A companion's template whose background is white, loaded with LoadBrush
// on b, whose brush file names a background picture that does not open: the
// template's background takes the place of b's reference, so SaveBrush
// writes the white type and no picture into b's brush file. The view and
// Ctrl+S show white, and b opened again from that file saves the same.
TEST_F(brush_file_kept_on_open, a_templates_plain_background_takes_the_place_of_a_picture_that_did_not_open)
{
    ASSERT_NO_FATAL_FAILURE(prepare());
    ASSERT_NO_FATAL_FAILURE(restore_folder(written_by::window));
    namespace bf = sv_brush_file;
    // The template: b's brush file as prepared, on white.
    const QString template_brush = file_path(QStringLiteral("template.brush"));
    ASSERT_TRUE(QFile::copy(pristine + QStringLiteral("b.brush"), template_brush));
    ASSERT_EQ(sarvelle_test::background_in(template_brush).type, 1);
    // b's own brush file names a picture that is gone.
    const QString gone = file_path(QStringLiteral("moved/bgB.png"));
    olv::packet own = packet_of(brush_b());
    own.uint8_values.at(bf::background_type) = 3;
    own.string_values.at(bf::background_path_string) = bf::utf16le_bytes(gone);
    ASSERT_TRUE(write_packet(brush_b(), own));

    build({}, {});
    ASSERT_NO_FATAL_FAILURE(show_window());
    ASSERT_NO_FATAL_FAILURE(go_remote());
    MainWindow& w = *window;
    const auto call = [&](const char* command, const QVariantMap& arguments) {
        QPointer<olv::ipc_v2_response> reply = peer->call_async(QString::fromLatin1(command), arguments);
        EXPECT_TRUE(reply->await(settle_ms)) << command;
        settle();
    };
    const auto load_files = [&](const char* name) {
        call("LoadFiles", {{QStringLiteral("Photo"), path_of(name)}});
        ASSERT_EQ(w.photo_file.path, path_of(name));
    };
    ASSERT_NO_FATAL_FAILURE(load_files("b.png"));
    ASSERT_FALSE(w.image_background) << "b shows a picture";
    ASSERT_NE(w.graphics_view->background_type, 3);

    call("LoadBrush", {{QStringLiteral("Filename"), template_brush}});
    EXPECT_EQ(w.graphics_view->background_type, 1);
    EXPECT_TRUE(w.button_bg_white->isChecked());
    const QByteArray on_white = save_pixels();
    ASSERT_FALSE(on_white.isEmpty());

    call("SaveBrush", {});
    const sarvelle_test::recorded_background written = sarvelle_test::background_in(brush_b());
    EXPECT_EQ(written.type, 1) << "b's brush file holds another type than the template's";
    EXPECT_TRUE(written.path.isEmpty()) << "b's brush file still names " << qPrintable(written.path);

    // b again, as its brush file holds it now.
    ASSERT_NO_FATAL_FAILURE(load_files("a.png"));
    ASSERT_NO_FATAL_FAILURE(load_files("b.png"));
    EXPECT_EQ(w.graphics_view->background_type, 1);
    EXPECT_TRUE(w.button_bg_white->isChecked());
    EXPECT_TRUE(save_pixels() == on_white) << "b saves another background";
}

// The levels and the photo scale of another writer's settings packet
// (no number, beyond the ranges, black and white crossed) are taken as the
// levels editor and the scale dial hold them: a level held to 0..1 (black 0,
// white 1, middle 0.5 where no finite number), black and white in order
// (the editor's left knot is the black one), the scale held to the dial's
// 0.1 % to 10000 % (100 % where no finite number). b shows them alike after
// a and after c, its scale field never reads "nan", and a stroke and a leave
// write them back so. On a background picture, b with a scale that is no
// number stays in the composite and saves the cut-out it saves at 100 %.
TEST_F(brush_file_between_neighbours, levels_and_a_photo_scale_out_of_their_ranges_are_taken_into_them)
{
    ASSERT_NO_FATAL_FAILURE(prepare());
    namespace bf = sv_brush_file;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    struct row
    {
        const char* name;
        // black, white, middle and scale as the file holds them, and as b
        // takes them.
        std::array<float, 4> stored;
        std::array<float, 4> taken;
        const char* scale_shown;
    };
    const row rows[] = {
        {"no number", {nan, nan, nan, nan}, {0.0f, 1.0f, 0.5f, 1.0f}, "100%"},
        {"beyond the ranges", {-3.0f, 5.0f, 7.0f, 500.0f}, {0.0f, 1.0f, 1.0f, 100.0f}, "10000%"},
        {"crossed", {0.75f, 0.25f, 0.25f, -2.0f}, {0.25f, 0.75f, 0.25f, 0.1f / 100.0f}, "0.10%"},
        {"crossed beyond the range", {5.0f, -3.0f, -1.0f, infinity}, {0.0f, 1.0f, 0.0f, 1.0f}, "100%"},
    };
    // a and c hold levels and a scale of their own.
    ASSERT_NO_FATAL_FAILURE(prepare_neighbours([&](olv::packet& packet, bool on_a) {
        const std::array<float, 4> own = on_a ? std::array<float, 4>{0.1f, 0.9f, 0.3f, 0.5f}
                                              : std::array<float, 4>{0.2f, 0.6f, 0.7f, 2.0f};
        std::copy(own.begin(), own.end(), packet.float_values.begin());
    }));
    MainWindow& w = *window;
    const olv::packet b_packet = packet_of(pristine + QStringLiteral("b.brush"));
    const auto scale_field = [&] { return w.dial_scale->line_edit->text(); };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        olv::packet odd = b_packet;
        std::copy(r.stored.begin(), r.stored.end(), odd.float_values.begin());
        for (const visit& v : visits()) {
            SCOPED_TRACE(testing::Message() << "b opened after " << v.after);
            ASSERT_NO_FATAL_FAILURE(open_b_from(v, odd));
            const olv::black_white_point_optimizer& levels = *w.black_white_point_optimizer;
            EXPECT_EQ(levels.value_black_manual, r.taken[0]);
            EXPECT_EQ(levels.value_white_manual, r.taken[1]);
            EXPECT_EQ(levels.value_midrange, r.taken[2]);
            EXPECT_LE(levels.value_black, levels.value_white) << "the black point lies beyond the white point";
            EXPECT_EQ(w.scene_image_main->photo_scale, r.taken[3]);
            EXPECT_EQ(scale_field(), QString::fromLatin1(r.scale_shown));
            const olv::packet written = stroke_and_leave(v);
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(written.float_values.at(static_cast<std::size_t>(k)), r.taken[static_cast<std::size_t>(k)])
                    << "float " << k << " as written";
            }
        }
    }

    // On a background picture: the scale that is no number saves what 100 %
    // saves.
    const QString picture = file_path(QStringLiteral("backgrounds")) + QStringLiteral("/bg.png");
    QDir().mkpath(QFileInfo(picture).absolutePath());
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(80, 60), picture, FIF_PNG));
    olv::packet on_picture = b_packet;
    on_picture.uint8_values.at(bf::background_type) = 3;
    on_picture.string_values.at(bf::background_path_string) = bf::utf16le_bytes(picture);
    on_picture.float_values.at(bf::photo_scale) = 1.0f;
    const visit v = visits().front();
    show(v.after);
    settle();
    ASSERT_NO_FATAL_FAILURE(open_b_from(v, on_picture));
    ASSERT_TRUE(w.image_background);
    const QByteArray at_full = save_pixels();
    ASSERT_FALSE(at_full.isEmpty());
    show(v.after);
    settle();
    on_picture.float_values.at(bf::photo_scale) = nan;
    ASSERT_NO_FATAL_FAILURE(open_b_from(v, on_picture));
    ASSERT_TRUE(w.image_background);
    EXPECT_EQ(scale_field(), QStringLiteral("100%"));
    olv_test::box_recorder boxes;
    const QByteArray saved = save_pixels();
    EXPECT_TRUE(boxes.texts.isEmpty()) << qPrintable(boxes.texts.join(QLatin1Char('\n')));
    ASSERT_FALSE(saved.isEmpty()) << "Ctrl+S failed";
    EXPECT_TRUE(saved == at_full) << "b is composed otherwise than at 100 %";
}

// A value typed into a dial's field beyond the dial's range, with real keys
// and Return, is put into the range and is the value the photo keeps: the
// rotation 200 is turned to -160, a LUT intensity of 150 is held at 100 and a
// photo scale of 0 at 0.1 %. The field shows the value used, Ctrl+S saves
// the cut-out that the value typed in range saves, a's brush file holds it
// after a visit to b, and the field shows it again on the return.
TEST_F(brush_file_kept_on_open, a_value_typed_beyond_a_dial_s_range_is_the_value_its_photo_keeps)
{
    ASSERT_NO_FATAL_FAILURE(prepare());
    namespace bf = sv_brush_file;
    const QString picture = file_path(QStringLiteral("backgrounds")) + QStringLiteral("/bg.png");
    QDir().mkpath(QFileInfo(picture).absolutePath());
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(80, 60), picture, FIF_PNG));
    enum class needs { nothing, lut, background };
    struct row
    {
        const char* name;
        olv_dial* MainWindow::*dial;
        needs setting;
        const char* first;
        // Typed in range for the same value as the one beyond it; null where
        // the field cannot take that value's text.
        const char* in_range;
        const char* beyond;
        float value;
        const char* shown;
        // Where a's brush file holds it, and as what.
        bool in_floats;
        int slot;
        double stored;
    };
    const row rows[] = {
        {"rotation", &MainWindow::dial_rotation, needs::nothing, "30", "-160", "200", -160.0f, "-160.00°", false,
            bf::rotation, -160000.0},
        {"LUT intensity", &MainWindow::dial_lut, needs::lut, "40", "100", "150", 100.0f, "100%", false,
            bf::lut_intensity, 100000.0},
        {"photo scale", &MainWindow::dial_scale, needs::background, "50", nullptr, "0", 0.1f, "0.10%", true,
            bf::photo_scale, static_cast<double>(0.1f / 100.0f)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_NO_FATAL_FAILURE(restore_folder(written_by::window));
        build({}, {});
        MainWindow& w = *window;
        show("a.png");
        ASSERT_NO_FATAL_FAILURE(show_window());
        settle();
        if (r.setting == needs::lut) {
            const quiet_stdout quiet;
            w.load_lut(lut);
        } else if (r.setting == needs::background) {
            const quiet_stdout quiet;
            ASSERT_TRUE(w.load_background(picture, true, true));
        }
        settle();
        if (r.setting == needs::background) {
            // The picture shown, and with it the placement's dial.
            QTest::mouseClick(w.button_bg_image, Qt::LeftButton);
            settle();
            ASSERT_EQ(w.graphics_view->background_type, 3);
        }
        olv_dial* const dial = w.*r.dial;
        QLineEdit* const field = dial->line_edit;
        ASSERT_NE(field, nullptr);
        const auto type = [&](const char* text) {
            ASSERT_NO_FATAL_FAILURE(type_into(field, text));
            ASSERT_EQ(field->text(), QString::fromUtf8(text)) << "the field refused the keys";
            QTest::keyClick(field, Qt::Key_Return);
            settle();
            ASSERT_FALSE(field->hasFocus());
        };

        QByteArray typed_in_range;
        if (r.in_range != nullptr) {
            ASSERT_NO_FATAL_FAILURE(type(r.in_range));
            ASSERT_EQ(field->text(), QString::fromUtf8(r.shown));
            typed_in_range = save_pixels();
            ASSERT_FALSE(typed_in_range.isEmpty());
        }
        ASSERT_NO_FATAL_FAILURE(type(r.first));
        ASSERT_NE(field->text(), QString::fromUtf8(r.shown));
        ASSERT_NO_FATAL_FAILURE(type(r.beyond));
        EXPECT_EQ(field->text(), QString::fromUtf8(r.shown)) << "the field";
        EXPECT_EQ(dial->value_in_use(), r.value) << "the dial";
        EXPECT_EQ(dial->value(), dial->position_of(r.value)) << "the dial's slider";
        if (r.in_range != nullptr) {
            EXPECT_TRUE(save_pixels() == typed_in_range) << "Ctrl+S saves another cut-out than the value in range";
        }

        {
            const quiet_stdout quiet;
            QTest::mouseClick(w.button_photo_next, Qt::LeftButton);
        }
        settle();
        ASSERT_EQ(w.photo_file.path, path_of("b.png"));
        const olv::packet written = packet_of(sv_brush_file::path_for(path_of("a.png")));
        ASSERT_EQ(written.int32_values.size(), static_cast<std::size_t>(bf::int32_count));
        ASSERT_EQ(written.float_values.size(), static_cast<std::size_t>(bf::float_count));
        EXPECT_EQ(r.in_floats ? static_cast<double>(written.float_values.at(static_cast<std::size_t>(r.slot)))
                              : static_cast<double>(written.int32_values.at(static_cast<std::size_t>(r.slot))),
            r.stored)
            << "a's brush file";
        {
            const quiet_stdout quiet;
            QTest::mouseClick(w.button_photo_previous, Qt::LeftButton);
        }
        settle();
        ASSERT_EQ(w.photo_file.path, path_of("a.png"));
        EXPECT_EQ(field->text(), QString::fromUtf8(r.shown)) << "a came back with another value";
    }
}

// A value another writer stored between two whole positions of a fader is
// written back as a position that reads as the window shows it: Mask
// enlarge 602.5 (4, where 602 reads 3 and 603 reads 4), a dust size of
// 2602.5 (400, where 2602 reads 399) and a shadow intensity of 50.7, whose
// field shows whole numbers (51). b, which holds them, is opened after a,
// whose faders stand on 602, 2602 and 50, and after c, whose faders stand
// elsewhere; it shows 4, 400 and 51 both times, and after a stroke and a
// leave its brush file holds positions that read 4, 400 and 51.
TEST_F(brush_file_between_neighbours, a_value_between_two_fader_positions_is_written_back_as_it_reads)
{
    ASSERT_NO_FATAL_FAILURE(prepare());
    namespace bf = sv_brush_file;
    // The number a position reads as in the field.
    using reading = std::function<int(float)>;
    const auto refinement = [](int cap) -> reading {
        return [cap](float position) { return sv_mask_cell::refinement_value(position, cap); };
    };
    const reading fader_position = [](float position) { return static_cast<int>(position); };
    struct row
    {
        const char* name;
        int slot;
        olv::lineedit* MainWindow::*field;
        reading reads;
        float on_b;
        float on_a;
        float on_c;
        int shown;
    };
    const row rows[] = {
        {"Mask enlarge", bf::mask_enlarge, &MainWindow::le_mask_enlarge, refinement(sv_mask_cell::mask_cap), 602.5f,
            602.0f, 1200.0f, 4},
        {"Dust remover", bf::stain_remover, &MainWindow::le_stain_remover, refinement(sv_mask_cell::remover_cap),
            2602.5f, 2602.0f, 1000.0f, 400},
        {"Shadow Intensity", bf::shadow_strength, &MainWindow::le_shadow_strength, fader_position, 50.7f, 50.0f, 70.0f,
            51},
    };
    olv::packet packet_b = packet_of(pristine + QStringLiteral("b.brush"));
    for (const row& r : rows) {
        ASSERT_NE(r.reads(std::floor(r.on_b)), r.shown);
        packet_b.float_values.at(static_cast<std::size_t>(r.slot)) = r.on_b;
    }
    ASSERT_NO_FATAL_FAILURE(prepare_neighbours([&](olv::packet& packet, bool on_a) {
        for (const row& r : rows) {
            packet.float_values.at(static_cast<std::size_t>(r.slot)) = on_a ? r.on_a : r.on_c;
        }
    }));
    MainWindow& w = *window;
    for (const visit& v : visits()) {
        SCOPED_TRACE(testing::Message() << "b opened after " << v.after);
        ASSERT_NO_FATAL_FAILURE(open_b_from(v, packet_b));
        for (const row& r : rows) {
            EXPECT_EQ(sv_controls::text(w.*r.field), QString::number(r.shown)) << r.name << " as shown";
        }
        const olv::packet written = stroke_and_leave(v);
        for (const row& r : rows) {
            const float position = written.float_values.at(static_cast<std::size_t>(r.slot));
            EXPECT_EQ(r.reads(position), r.shown) << r.name << " written as " << position;
        }
    }
}

// The thumbnail a brush file stores, as a picture; null when it holds none.
QImage stored_thumbnail(const QString& brush, const QString& photo)
{
    olv::packet packet;
    if (!sv_brush_file::packet_in_tags(olv::exiftool::read_tags(brush), packet)) {
        return QImage();
    }
    return sv_brush_file::thumbnail_picture(sv_brush_file::from_packet(packet).values.thumbnail, photo);
}

TEST_F(brush_file_kept_on_open, two_photos_of_different_proportions_stepped_back_and_forth_keep_their_brush_files)
{
    ASSERT_NO_FATAL_FAILURE(prepare_pair());
    ASSERT_NO_FATAL_FAILURE(restore_pair());
    const std::vector<QString> brushes{pair_brush("p.png"), pair_brush("q.png")};
    std::vector<file_state> before;
    for (const QString& brush : brushes) {
        before.push_back(file_state::of(brush));
        ASSERT_FALSE(before.back().bytes.isEmpty());
    }
    const QImage p_thumbnail = stored_thumbnail(brushes[0], pair_path("p.png"));
    const QImage q_thumbnail = stored_thumbnail(brushes[1], pair_path("q.png"));
    ASSERT_FALSE(p_thumbnail.isNull());
    ASSERT_FALSE(q_thumbnail.isNull());
    ASSERT_NE(p_thumbnail.size(), q_thumbnail.size()) << "the photos' subject boxes differ in proportions";

    build(pair_store(), {});
    show_pair("p.png");
    settle();
    MainWindow& w = *window;

    // Both brush files as they were.
    const auto kept = [&](const std::string& when) {
        for (std::size_t i = 0; i < brushes.size(); ++i) {
            const file_state now = file_state::of(brushes[i]);
            if (!(now == before[i])) {
                return testing::AssertionFailure() << QFileInfo(brushes[i]).fileName().toStdString() << " was "
                                                   << (now.bytes == before[i].bytes ? "written again" : "rewritten")
                                                   << " " << when;
            }
        }
        return testing::AssertionSuccess();
    };
    const auto step = [&](bool next) {
        const quiet_stdout quiet;
        (next ? w.button_photo_next : w.button_photo_previous)->click();
    };

    // No wait between the steps: each leave comes while the photo's own
    // timers (the levels timer, the view's follow-up passes) still wait.
    for (int round = 0; round < 6; ++round) {
        step(true);
        step(false);
        ASSERT_TRUE(kept("in round " + std::to_string(round) + " of the steps with no wait"));
    }
    settle();
    EXPECT_EQ(w.photo_file.path, pair_path("p.png"));
    ASSERT_TRUE(kept("once the steps with no wait settled"));

    // A wait of every number of event-loop passes after each step, up to
    // the number after which the window is idle again.
    for (int passes = 1;; ++passes) {
        ASSERT_LT(passes, 500) << "the window never became idle after a step";
        bool idle_within = true;
        for (const bool next : {true, false}) {
            step(next);
            int done = 0;
            while (done < passes && one_pass()) {
                ++done;
            }
            idle_within = idle_within && done < passes;
        }
        ASSERT_TRUE(kept("with waits of " + std::to_string(passes) + " event-loop passes"));
        if (idle_within) {
            break;
        }
    }
    settle();
    EXPECT_EQ(w.photo_file.path, pair_path("p.png"));
    ASSERT_TRUE(kept("once the steps with waits settled"));

    // The strip shows the photo left with its own crop (the current one
    // shows the view's result).
    const auto shown = [&](const char* name) {
        return w.thumbnail_cache[sv_brush_file::key_for(pair_path(name))].convertToFormat(QImage::Format_ARGB32);
    };
    EXPECT_TRUE(shown("q.png") == q_thumbnail.convertToFormat(QImage::Format_ARGB32)) << "q's strip thumbnail";
    step(true);
    settle();
    EXPECT_TRUE(shown("p.png") == p_thumbnail.convertToFormat(QImage::Format_ARGB32)) << "p's strip thumbnail";
    ASSERT_TRUE(kept("once q is shown again"));

    {
        const quiet_stdout quiet;
        window.reset();
    }
    EXPECT_TRUE(kept("by the window's close"));
}

// A click into the LUT intensity field and out with nothing typed changes
// nothing of b, whose brush file has its table switched off at intensity
// 50: b opened at the start and from the strip, the field left by Return, by
// a click on the view and by Tab. The eye stays off, the photo unmarked,
// Ctrl+S saves b without the table and the leave leaves b's brush file as it
// was. 80 typed and Return is a person's turn of the dial: it switches the
// table on.
TEST_F(lut_switch_per_photo, a_click_into_the_intensity_field_and_out_changes_nothing)
{
    ASSERT_NO_FATAL_FAILURE(prepare_switches());
    enum class door { start, strip };
    enum class way_out { return_key, view_click, tab };
    const std::pair<door, const char*> doors[] = {{door::start, "the start"}, {door::strip, "a click on the strip"}};
    const std::pair<way_out, const char*> ways[] = {
        {way_out::return_key, "Return"}, {way_out::view_click, "a click on the view"}, {way_out::tab, "Tab"}};
    // b opened by the door, its brush file's bytes as they stand then.
    const auto open_b = [&](door how) {
        EXPECT_NO_FATAL_FAILURE(restore_switches({true, false, true}, true, {100, 50, 100}));
        {
            const quiet_stdout quiet;
            EXPECT_NO_FATAL_FAILURE(start_on_a(false, how == door::start ? "b.png" : "a.png"));
        }
        if (how == door::strip) {
            settle();
            widget_thumbnail* thumbnail = strip_thumbnail("b.png");
            EXPECT_NE(thumbnail, nullptr) << "the strip shows no thumbnail of b";
            if (thumbnail != nullptr) {
                click_onto(thumbnail, "b.png");
            }
        }
        settle();
        return read_bytes(brush_b());
    };
    const auto click_into_field = [&] {
        MainWindow& w = *window;
        QApplication::setActiveWindow(&w);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        QTest::mouseClick(w.dial_lut_text, Qt::LeftButton);
        EXPECT_TRUE(w.dial_lut_text->hasFocus()) << "the click did not reach the field";
    };
    for (const auto& [how, door_name] : doors) {
        for (const auto& [way, way_name] : ways) {
            SCOPED_TRACE(door_name);
            SCOPED_TRACE(way_name);
            const QByteArray brush = open_b(how);
            ASSERT_FALSE(HasFailure());
            MainWindow& w = *window;
            ASSERT_EQ(w.photo_file.path, path_of("b.png"));
            ASSERT_FALSE(w.button_lut_enabled->isChecked());
            ASSERT_EQ(w.dial_lut->value(), 50000);
            ASSERT_FALSE(w.controls_changed);
            ASSERT_NO_FATAL_FAILURE(click_into_field());
            switch (way) {
            case way_out::return_key:
                QTest::keyClick(w.dial_lut_text, Qt::Key_Return);
                break;
            case way_out::view_click:
                QTest::mouseClick(w.graphics_view->viewport(), Qt::LeftButton, Qt::NoModifier,
                    w.graphics_view->viewport()->rect().center());
                break;
            case way_out::tab:
                QTest::keyClick(w.dial_lut_text, Qt::Key_Tab);
                break;
            }
            settle();
            EXPECT_FALSE(w.dial_lut_text->hasFocus()) << "the field kept the focus";
            EXPECT_FALSE(w.button_lut_enabled->isChecked()) << "the eye";
            EXPECT_TRUE(w.lut_disabled);
            EXPECT_FALSE(w.controls_changed) << "b is marked changed";
            EXPECT_EQ(w.dial_lut->value(), 50000);
            EXPECT_EQ(w.dial_lut_text->text(), QStringLiteral("50.0%"));
            EXPECT_TRUE(save_pixels() == expected("b.png", false)) << "Ctrl+S saves b with the table";
            ASSERT_NO_FATAL_FAILURE(click_onto(w.button_photo_next, "c.png"));
            EXPECT_TRUE(read_bytes(brush_b()) == brush) << "the leave wrote b's brush file";
        }

        // A value typed is the person's: the table comes on.
        SCOPED_TRACE(door_name);
        open_b(how);
        ASSERT_FALSE(HasFailure());
        MainWindow& w = *window;
        ASSERT_FALSE(w.button_lut_enabled->isChecked());
        ASSERT_NO_FATAL_FAILURE(click_into_field());
        w.dial_lut_text->selectAll();
        QTest::keyClicks(w.dial_lut_text, QStringLiteral("80"));
        QTest::keyClick(w.dial_lut_text, Qt::Key_Return);
        settle();
        EXPECT_TRUE(w.button_lut_enabled->isChecked()) << "80 typed left the table off";
        EXPECT_FALSE(w.lut_disabled);
        EXPECT_TRUE(w.controls_changed);
        EXPECT_EQ(w.dial_lut->value(), 80000);
        const QByteArray with_80 = save_pixels();
        EXPECT_FALSE(with_80.isEmpty());
        EXPECT_FALSE(with_80 == expected("b.png", false)) << "Ctrl+S saves b without the table";
    }
}

// Every field beside a dial or a fader that an open sets: focused and left
// with nothing typed after b opened (at the start and from the strip), it
// leaves b unmarked and its brush file as it was.
TEST_F(brush_file_kept_on_open, a_field_focused_and_left_with_nothing_typed_changes_nothing)
{
    ASSERT_NO_FATAL_FAILURE(prepare());
    using M = MainWindow;
    const std::vector<std::pair<const char*, std::function<QLineEdit*(M&)>>> fields{
        {"LUT intensity", [](M& w) { return static_cast<QLineEdit*>(w.dial_lut_text); }},
        {"rotation", [](M& w) { return static_cast<QLineEdit*>(w.dial_rotation_text); }},
        {"Dust remover", [](M& w) { return static_cast<QLineEdit*>(w.le_stain_remover); }},
        {"Hole remover", [](M& w) { return static_cast<QLineEdit*>(w.le_hole_remover); }},
        {"Mask enlarge", [](M& w) { return static_cast<QLineEdit*>(w.le_mask_enlarge); }},
        {"Mask blur", [](M& w) { return static_cast<QLineEdit*>(w.le_mask_blur); }},
        {"Shadow Intensity", [](M& w) { return static_cast<QLineEdit*>(w.le_shadow_strength); }},
        {"Brush smoothness", [](M& w) { return static_cast<QLineEdit*>(w.le_brush_smoothness); }},
        {"aspect ratio numerator", [](M& w) { return static_cast<QLineEdit*>(w.le_aspect_ratio_numerator); }},
        {"aspect ratio denominator", [](M& w) { return static_cast<QLineEdit*>(w.le_aspect_ratio_denominator); }},
    };
    for (const bool from_strip : {false, true}) {
        for (const auto& [name, field_of_window] : fields) {
            SCOPED_TRACE(from_strip ? "from the strip" : "at the start");
            SCOPED_TRACE(name);
            ASSERT_NO_FATAL_FAILURE(restore_folder(written_by::window));
            const QByteArray brush = read_bytes(brush_b());
            {
                const quiet_stdout quiet;
                build({{QStringLiteral("settings_file_last_photo"), path_of(from_strip ? "a.png" : "b.png")}}, {});
            }
            ASSERT_NO_FATAL_FAILURE(show_window());
            MainWindow& w = *window;
            for (olv::widget_fold* fold : {w.fold_mask, w.fold_background, w.fold_shadow}) {
                if (fold != nullptr && fold->is_folded()) {
                    fold->open();
                }
            }
            settle();
            if (from_strip) {
                widget_thumbnail* thumbnail = strip_thumbnail("b.png");
                ASSERT_NE(thumbnail, nullptr) << "the strip shows no thumbnail of b";
                ASSERT_NO_FATAL_FAILURE(click_onto_path(thumbnail, path_of("b.png")));
            }
            ASSERT_EQ(w.photo_file.path, path_of("b.png"));
            ASSERT_FALSE(w.controls_changed);
            QLineEdit* field = field_of_window(w);
            ASSERT_NE(field, nullptr);
            const QString text = field->text();
            QApplication::setActiveWindow(&w);
            ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
            field->setFocus(Qt::MouseFocusReason);
            ASSERT_TRUE(field->hasFocus()) << "the field takes no focus";
            w.graphics_view->setFocus(Qt::TabFocusReason);
            settle();
            EXPECT_FALSE(field->hasFocus());
            EXPECT_EQ(field->text(), text);
            EXPECT_FALSE(w.controls_changed) << "b is marked changed";
            ASSERT_NO_FATAL_FAILURE(click_onto_path(w.button_photo_next, path_of("c.png")));
            EXPECT_TRUE(read_bytes(brush_b()) == brush) << "the leave wrote b's brush file";
        }
    }
}

// A theme tile whose table is there but cannot be opened changes nothing of
// the photo a, which shows a table of its own: a table in a folder that
// cannot be searched (mode 600) and one of mode 000 in a readable folder,
// the window reading as an ordinary user. The box names the file and the
// system's reason; the LUT field, the view, Ctrl+S, the stored "path_lut",
// the eye and a's brush file at the leave stay as they were.
TEST_F(brush_file_between_neighbours, a_theme_table_that_cannot_be_opened_leaves_the_photo_s_own)
{
    QString folder;
    ASSERT_NO_FATAL_FAILURE(folder = prepare_with_tables());
    MainWindow& w = *window;
    const QString closed = folder + QStringLiteral("closed");
    ASSERT_TRUE(QDir().mkpath(closed));
    ASSERT_TRUE(QFile::copy(lut, closed + QStringLiteral("/t.cube")));
    ASSERT_TRUE(QFile::setPermissions(closed, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    // The folder searchable again for the clean-up.
    struct searchable_again
    {
        QString folder;
        ~searchable_again() { QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner); }
    } const clean_up{closed};
    const olv_test::without_read_override as_a_user;
    ASSERT_TRUE(as_a_user.lowered());
    const QString brush_a = sv_brush_file::path_for(path_of("a.png"));
    for (const QString& table : {closed + QStringLiteral("/t.cube"), folder + QStringLiteral("locked.cube")}) {
        SCOPED_TRACE(table.toStdString());
        ASSERT_TRUE(olv_test::without_read_override::cannot_read(table));
        ASSERT_EQ(w.photo_file.path, path_of("a.png"));
        ASSERT_EQ(sv_controls::text(w.le_lut), lut);
        const bool eye = w.button_lut_enabled->isChecked();
        const QString stored = w.settings.value(QStringLiteral("path_lut")).toString();
        ASSERT_EQ(stored, lut);
        const std::vector<std::uint32_t> view = sarvelle_test::pixels_of(w.image_result);
        ASSERT_FALSE(view.empty());
        const QByteArray saved = save_pixels();
        ASSERT_FALSE(saved.isEmpty());
        const QByteArray brush = read_bytes(brush_a);
        ASSERT_FALSE(brush.isEmpty());

        w.add_theme(QString(), table);
        QLayoutItem* last = w.theme_layout->itemAt(w.theme_layout->count() - 1);
        auto* tile = last != nullptr ? qobject_cast<widget_theme*>(last->widget()) : nullptr;
        ASSERT_NE(tile, nullptr);
        QStringList told;
        {
            olv_test::box_recorder boxes;
            const quiet_stdout quiet;
            // The click as an ordinary user makes it (the table's reader
            // starts no program).
            const olv_test::real_user_not_root ordinary_user;
            ASSERT_TRUE(ordinary_user.lowered());
            QTest::mouseClick(tile->b_apply, Qt::LeftButton);
            settle();
            told = boxes.texts;
        }
        ASSERT_EQ(told.size(), 1) << "no box, or more than one";
        EXPECT_TRUE(told.front().contains(table) && told.front().contains(QStringLiteral("Permission denied")))
            << "the box names no file or no reason: " << told.front().toStdString();
        EXPECT_EQ(sv_controls::text(w.le_lut).toStdString(), lut.toStdString()) << "the field";
        EXPECT_EQ(w.settings.value(QStringLiteral("path_lut")).toString().toStdString(), stored.toStdString())
            << "the settings store";
        EXPECT_EQ(w.button_lut_enabled->isChecked(), eye) << "the eye";
        EXPECT_TRUE(sarvelle_test::pixels_of(w.image_result) == view) << "the view";
        EXPECT_TRUE(save_pixels() == saved) << "Ctrl+S saves another cut-out";
        ASSERT_NO_FATAL_FAILURE(click_onto(w.button_photo_next, "b.png"));
        EXPECT_TRUE(read_bytes(brush_a) == brush) << "a's brush file was written";
        ASSERT_NO_FATAL_FAILURE(click_onto(w.button_photo_previous, "a.png"));
        w.theme_layout->removeWidget(tile);
        delete tile;
    }
}

// The Photo cell's step arrows stand in one place whether or not the photo
// shown has a background picture (which shows the Shift and Scale controls):
// a person clicking Next again and again steps on, and never lands on a
// Shift arrow that nudges the photo. b's brush file names a background
// picture and an offset of its own, which the click after b keeps.
TEST_F(brush_file_kept_on_open, the_step_arrows_keep_their_place_on_a_photo_with_a_background_picture)
{
    namespace bf = sv_brush_file;
    ASSERT_NO_FATAL_FAILURE(prepare());
    ASSERT_NO_FATAL_FAILURE(restore_folder(written_by::window));
    const QString picture = file_path(QStringLiteral("backdrop.png"));
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(80, 60), picture, FIF_PNG));
    olv::packet packet = packet_of(brush_b());
    packet.string_values.at(bf::background_path_string) = bf::utf16le_bytes(picture);
    packet.uint8_values.at(bf::background_type) = 3;
    packet.int32_values.at(bf::photo_offset_x) = -12;
    packet.int32_values.at(bf::photo_offset_y) = -6;
    ASSERT_TRUE(write_packet(brush_b(), packet));
    ASSERT_TRUE(make_old(brush_b()));
    const QByteArray brush = read_bytes(brush_b());
    {
        const quiet_stdout quiet;
        build({{QStringLiteral("settings_file_last_photo"), path_of("a.png")}}, {});
    }
    ASSERT_NO_FATAL_FAILURE(show_window());
    MainWindow& w = *window;
    ASSERT_EQ(w.photo_file.path, path_of("a.png"));
    ASSERT_FALSE(w.button_offset_right->isVisible());
    const auto place_of_next = [&] {
        return w.button_photo_next->mapTo(&w, w.button_photo_next->rect().center());
    };
    const QPoint place = place_of_next();
    // A click at the place where Next stood, on whatever stands there now.
    const auto click_there = [&](const QString& onto) {
        QWidget* there = w.childAt(place);
        ASSERT_NE(there, nullptr);
        EXPECT_TRUE(there == w.button_photo_next || w.button_photo_next->isAncestorOf(there))
            << "another control stands where Next stood";
        click_onto_path(there, onto);
    };
    ASSERT_NO_FATAL_FAILURE(click_there(path_of("b.png")));
    ASSERT_EQ(w.graphics_view->background_type, 3);
    ASSERT_TRUE(w.button_offset_right->isVisible()) << "b shows no Shift controls";
    EXPECT_EQ(place_of_next(), place) << "Next moved";
    ASSERT_NO_FATAL_FAILURE(click_there(path_of("c.png")));
    EXPECT_TRUE(read_bytes(brush_b()) == brush) << "b's brush file was written";
}


// The Shift numbers under the Photo cell's arrows read the offset of the
// photo shown. b and c lie on one background picture, each at an offset of
// its own, c at a scale of its own too; c reached from b by a click on its
// thumbnail in the strip and by Ctrl+Right shows its own offset in the
// numbers, never b's (or b's moved by c's scale), and a click on a Shift
// arrow moves the number by one step, as it moves the photo.
TEST_F(brush_file_kept_on_open, the_shift_numbers_read_the_offset_of_the_photo_reached)
{
    namespace bf = sv_brush_file;
    ASSERT_NO_FATAL_FAILURE(prepare());
    const QString picture = file_path(QStringLiteral("backdrop.png"));
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(400, 300), picture, FIF_PNG));
    const QString brush_c = sv_brush_file::path_for(path_of("c.png"));
    const QPoint b_offset(30, 10);
    const QPoint c_offset(-128, -64);

    enum class door { strip, ctrl_right };
    for (const door d : {door::strip, door::ctrl_right}) {
        SCOPED_TRACE(d == door::strip ? "c's thumbnail clicked" : "Ctrl+Right");
        // The folder as prepared, b and c on the picture (c with a copy of
        // a's brush file), once the window before has written c's shift.
        {
            const quiet_stdout quiet;
            window.reset();
        }
        ASSERT_NO_FATAL_FAILURE(restore_folder(written_by::window));
        ASSERT_TRUE(QFile::copy(sv_brush_file::path_for(path_of("a.png")), brush_c));
        for (const auto& [brush, offset, scale] :
            {std::make_tuple(brush_b(), b_offset, 1.0f), std::make_tuple(brush_c, c_offset, 1.5f)}) {
            olv::packet packet = packet_of(brush);
            packet.string_values.at(bf::background_path_string) = bf::utf16le_bytes(picture);
            packet.uint8_values.at(bf::background_type) = 3;
            packet.int32_values.at(bf::photo_offset_x) = offset.x();
            packet.int32_values.at(bf::photo_offset_y) = offset.y();
            packet.float_values.at(bf::photo_scale) = scale;
            ASSERT_TRUE(write_packet(brush, packet));
        }
        build({}, {});
        ASSERT_NO_FATAL_FAILURE(show_window());
        MainWindow& w = *window;
        show("b.png");
        settle();
        ASSERT_EQ(w.photo_file.path, path_of("b.png"));
        ASSERT_EQ(w.scene_image_main->photo_offset, b_offset);
        EXPECT_EQ(w.label_offset_x->text(), QString::number(b_offset.x()));
        EXPECT_EQ(w.label_offset_y->text(), QString::number(b_offset.y()));
        if (d == door::strip) {
            widget_thumbnail* thumbnail = strip_thumbnail("c.png");
            ASSERT_NE(thumbnail, nullptr) << "the strip shows no thumbnail of c";
            ASSERT_NO_FATAL_FAILURE(click_onto_path(thumbnail, path_of("c.png")));
        } else {
            QApplication::setActiveWindow(&w);
            ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
            w.graphics_view->setFocus();
            {
                const quiet_stdout quiet;
                QTest::keyClick(&w, Qt::Key_Right, Qt::ControlModifier);
            }
            settle();
            ASSERT_EQ(w.photo_file.path, path_of("c.png"));
        }
        ASSERT_EQ(w.graphics_view->background_type, 3);
        EXPECT_NEAR(w.scene_image_main->photo_scale, 1.5f, 1e-6f);
        ASSERT_EQ(w.scene_image_main->photo_offset, c_offset) << "c is not placed at its own offset";
        EXPECT_EQ(w.label_offset_x->text(), QString::number(c_offset.x()));
        EXPECT_EQ(w.label_offset_y->text(), QString::number(c_offset.y()));

        // One click on the right arrow and one on the lower one, no key held.
        ASSERT_TRUE(w.button_offset_right->isVisible()) << "c shows no Shift controls";
        const int step = sv_view::shift_value(Qt::NoModifier);
        QTest::mouseClick(w.button_offset_right, Qt::LeftButton);
        QTest::mouseClick(w.button_offset_down, Qt::LeftButton);
        settle();
        const QPoint moved = c_offset + QPoint(step, step);
        EXPECT_EQ(w.scene_image_main->photo_offset, moved);
        EXPECT_EQ(w.label_offset_x->text(), QString::number(moved.x())) << "the number jumped";
        EXPECT_EQ(w.label_offset_y->text(), QString::number(moved.y())) << "the number jumped";
    }
}

} // namespace
