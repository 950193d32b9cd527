// A photo opened and left without an input keeps its brush file byte for
// byte, and the window shows the values the file holds, on every path that
// opens a photo: the command line, the start-up reopen, Open Photo, a
// thumbnail, the steps, the file-open event, Delete's next photo, the
// watched folder's newcomer and the remote peer's LoadFiles. The photo's
// brush file holds values other than the stored settings and the photo shown
// before (a white background, a rotation, a crop, a LUT intensity, markings);
// each row runs in a window built anew over a settings store of its own.

#include "support/workflow_fixture.h"
#include "workflow/support/brush_pictures.h"
#include "workflow/support/saved_files.h"

#include "window/sv_start_seams.h"
#include "window/widget_thumbnail.h"
#include "workflow/sv_brush_file.h"
#include "workflow/sv_controls.h"

#include "../../support/ipc_peer.h"
#include "../../support/modal_dialog.h"
#include "../../support/test_image_files.h"

#include "olv/core/global_storage.h"
#include "olv/ipc/ipc_v2_client.h"

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QPointer>
#include <QSettings>
#include <QTest>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using sarvelle_test::brush_picture;
using sarvelle_test::make_mask;
using sarvelle_test::mask_image;
using sarvelle_test::read_bytes;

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
};

// The ways it is left.
enum class leaving { step_next, close };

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
    }
    return "?";
}

// The step timers' lines are kept off the test's output while it lives;
// one inside another leaves the outer one capturing.
class quiet_stdout
{
public:
    quiet_stdout()
    {
        if (depth++ == 0) {
            testing::internal::CaptureStdout();
        }
    }
    ~quiet_stdout()
    {
        if (--depth == 0) {
            testing::internal::GetCapturedStdout();
        }
    }
    quiet_stdout(const quiet_stdout&) = delete;
    quiet_stdout& operator=(const quiet_stdout&) = delete;

private:
    static inline int depth = 0;
};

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
        QDir().mkpath(photos);
        QDir().mkpath(pristine);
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

    // Single-shot timers started with QTimer::singleShot and a delay that
    // have not fired yet (Qt keeps each as a child of the event dispatcher
    // until it fires).
    static int single_shots_pending()
    {
        int pending = 0;
        for (const QObject* child : QAbstractEventDispatcher::instance()->children()) {
            if (qstrcmp(child->metaObject()->className(), "QSingleShotTimer") == 0) {
                ++pending;
            }
        }
        return pending;
    }

    // The window has nothing left to do: no step, nothing queued, no
    // newcomer waiting, and no single-shot timer (the rotation dial's update
    // among them) left to fire.
    void settle()
    {
        const bool settled = QTest::qWaitFor(
            [&] {
                return single_shots_pending() == 0 && !window->transition_under_way() &&
                       window->after_transition.empty() && !window->is_busy_newcomer_queue &&
                       !window->is_busy_saving;
            },
            settle_ms);
        ASSERT_TRUE(settled);
        QCoreApplication::processEvents();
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

    // The photo folder as prepared: a, b (with their brush files) and c.
    void restore_folder()
    {
        for (const QString& entry : QDir(photos).entryList(QDir::Files | QDir::Hidden)) {
            QFile::remove(photos + entry);
        }
        for (const QString& entry : QDir(pristine).entryList(QDir::Files)) {
            ASSERT_TRUE(QFile::copy(pristine + entry, photos + entry));
        }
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

    // Opens b the way the row says, starting from a window over the store.
    void open_b(opening how)
    {
        // The stored settings differ from b's brush file in every value the
        // row checks, and name a LUT of their own.
        const QVariantMap stored{{QStringLiteral("background_type"), 0}, {QStringLiteral("dial_rotation"), 0.0f},
            {QStringLiteral("dial_lut"), 0.0f}, {QStringLiteral("path_lut"), lut}};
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
        switch (how) {
        case opening::open_photo: {
            show("a.png");
            olv_test::modal_dialog_driver driver(olv_test::set_file_name(path_of("b.png")));
            w.open_photo_clicked();
            EXPECT_TRUE(driver.acted());
            break;
        }
        case opening::thumbnail: {
            show("a.png");
            widget_thumbnail thumbnail(path_of("b.png"), path_of("b.png"), nullptr);
            thumbnail.click();
            break;
        }
        case opening::step_next:
            show("a.png");
            w.button_photo_next->click();
            break;
        case opening::step_previous:
            show("c.png");
            w.button_photo_previous->click();
            break;
        case opening::file_open: {
            show("a.png");
            QFileOpenEvent open(path_of("b.png"));
            QCoreApplication::sendEvent(&w, &open);
            break;
        }
        case opening::delete_next: {
            show("a.png");
            olv_test::modal_dialog_driver question(olv_test::click_button(QDialogButtonBox::Yes));
            w.slot_remove_single();
            EXPECT_TRUE(question.acted());
            break;
        }
        case opening::newcomer:
            QFile::remove(path_of("b.png"));
            sv_controls::set_checked(w.cb_detect_newcomer, true);
            show("a.png");
            w.refresh_detect_newcomer_list();
            ASSERT_TRUE(QFile::copy(pristine + QStringLiteral("b.png"), path_of("b.png")));
            w.newcomer_detector();
            break;
        case opening::remote_load_files: {
            go_remote();
            show("a.png");
            QPointer<olv::ipc_v2_response> reply =
                peer->call_async(QStringLiteral("LoadFiles"), QVariantMap{{QStringLiteral("Photo"), path_of("b.png")}});
            EXPECT_TRUE(reply->await(settle_ms));
            break;
        }
        case opening::command_line:
        case opening::startup_reopen:
            break;
        }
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

    void leave(leaving how)
    {
        if (how == leaving::close) {
            const quiet_stdout quiet;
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

    QString photos;
    QString pristine;
    QString lut;
    bytes b_markings;
    QSize b_size;
    QRectF b_crop;
    std::unique_ptr<olv::ipc_v2_client> peer;
};

TEST_F(brush_file_kept_on_open, every_path_that_opens_a_photo_shows_its_brush_file_and_leaves_it_as_it_was)
{
    ASSERT_NO_FATAL_FAILURE(prepare());
    const QByteArray before = read_bytes(pristine + QStringLiteral("b.brush"));
    ASSERT_FALSE(before.isEmpty());

    struct row
    {
        opening open;
        leaving leave;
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
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << name_of(r.open) << ", left by "
                                        << (r.leave == leaving::close ? "closing the window" : "Next"));
        MainWindow::remembered_photo_size = QSize();
        restore_folder();
        ASSERT_NO_FATAL_FAILURE(open_b(r.open));
        settle();
        expect_b_shown();
        leave(r.leave);
        EXPECT_TRUE(read_bytes(brush_b()) == before) << "b's brush file was rewritten";
        EXPECT_TRUE(bytes_of(brush_picture(brush_b())) == b_markings);
    }
}

} // namespace
