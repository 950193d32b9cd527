// Failures met while nobody may be there to answer a box: one table of the
// ways the window is driven (a person, a remote peer, the watched folder with
// Auto Calculate and Auto Save, the folder save) and the ways a photo lets it
// down (missing, empty, a FIFO, random bytes, a decoder that crashes, that
// the system kills for memory or that runs into its time limit, a 1-bit
// picture, a cut JPEG, the AI service down, a
// brush file naming a lookup table or a background picture this machine
// does not have). A person gets a box with the real cause and the buttons
// that can help; otherwise no box opens, the failure is a log line and a
// notice to the peer, the window is idle again and takes the next command or
// photo, and a folder run goes on and names once what it left out.

#include "support/workflow_fixture.h"
#include "workflow/scope_exit.h"
#include "workflow/sv_brush_file.h"
#include "workflow/support/damaged_photo.h"
#include "workflow/support/run_support.h"
#include "workflow/support/saved_files.h"

#include "../../support/decoder_time_limits.h"
#include "../../support/ipc_peer.h"
#include "../../support/picture_variants.h"
#include "../../support/message_recorder.h"
#include "../../support/modal_dialog.h"
#include "../../support/test_image_files.h"
#include "../../support/unreachable_ml.h"

#include "ml/direct_ml_protocol.h"
#include "olv/core/global_storage.h"
#include "olv/core/out_of_memory.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QImage>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

enum class mode { interactive, remote, watched_folder, folder_save };
enum class failure {
    missing,
    empty,
    fifo,
    random_bytes,
    decoder_crash,
    decoder_killed,
    decoder_time_limit,
    one_bit,
    damaged_jpeg,
    ai_service_down,
    brush_missing_lut,
    brush_missing_background,
};

struct table_row
{
    mode how;
    failure what;
};

const char* mode_name(mode m);
const char* failure_name(failure f);

void PrintTo(const table_row& row, std::ostream* out)
{
    *out << mode_name(row.how) << " x " << failure_name(row.what);
}

const char* mode_name(mode m)
{
    switch (m) {
    case mode::interactive:
        return "interactive";
    case mode::remote:
        return "remote";
    case mode::watched_folder:
        return "watched_folder";
    case mode::folder_save:
        return "folder_save";
    }
    return "?";
}

const char* failure_name(failure f)
{
    switch (f) {
    case failure::missing:
        return "missing";
    case failure::empty:
        return "empty";
    case failure::fifo:
        return "fifo";
    case failure::random_bytes:
        return "random_bytes";
    case failure::decoder_crash:
        return "decoder_crash";
    case failure::decoder_killed:
        return "decoder_killed";
    case failure::decoder_time_limit:
        return "decoder_time_limit";
    case failure::one_bit:
        return "one_bit";
    case failure::damaged_jpeg:
        return "damaged_jpeg";
    case failure::ai_service_down:
        return "ai_service_down";
    case failure::brush_missing_lut:
        return "brush_missing_lut";
    case failure::brush_missing_background:
        return "brush_missing_background";
    }
    return "?";
}

// The file name of the failing photo: between a.png and c.png, so that a
// folder run meets it second.
QString failing_name(failure f)
{
    switch (f) {
    case failure::missing:
    case failure::empty:
    case failure::fifo:
    case failure::random_bytes:
    case failure::damaged_jpeg:
        return QStringLiteral("b.jpg");
    default:
        return QStringLiteral("b.png");
    }
}

// What the person is shown, or the peer told, for each failure.
struct expected_telling
{
    QString title;
    QString text_part;
    bool retry = false;
    QString notice;
    // In a folder run: "<name> (<reason>)" among the photos not saved;
    // empty when the photo is saved all the same.
    QString left_out;
};

// The stand-in decoder of the time-limit row spins; the window's limits are
// 1 s of processor time for it.
const char* const time_limit_error =
    "the image decoder used 1 s of processor time without finishing and was stopped";

expected_telling expected_for(failure f)
{
    const QString couldnt = QStringLiteral("Error: Couldn't open b");
    switch (f) {
    case failure::missing:
        return {couldnt, "Does it still exist? Is the drive plugged in / reachable?", true, "ImageNotOpened", ""};
    case failure::empty:
        return {couldnt, "The file is empty.", false, "ImageNotOpened", "b.jpg (empty)"};
    case failure::fifo:
        return {couldnt, "It is not a regular file", false, "ImageNotOpened", ""};
    case failure::random_bytes:
        return {couldnt, "It is damaged or is no picture this program can read (Not a JPEG file: ", false,
            "ImageNotOpened", "b.jpg (damaged)"};
    case failure::decoder_crash:
        return {couldnt, "the image decoder stopped with signal 11 (Segmentation fault)", false, "ImageNotOpened",
            "b.png (the image decoder stopped with signal 11 (Segmentation fault))"};
    case failure::decoder_killed:
        // Told as memory, not as a crash: once other programs let go of
        // memory, another try may succeed.
        return {couldnt,
            "There was not enough memory for its picture: the system stopped the image decoder with signal 9 "
            "(Killed) while it decoded, as it does when memory runs out.",
            true, "ImageNotOpened", "b.png (not enough memory)"};
    case failure::decoder_time_limit:
        // Another try may succeed (a folder run makes one by itself).
        return {couldnt, time_limit_error, true, "ImageNotOpened", QStringLiteral("b.png (") + time_limit_error + ")"};
    case failure::one_bit:
        return {couldnt, "is a 1-bit image; photos must have at least 8 bits per channel.", false, "ImageRefused",
            "b.png (1-bit image)"};
    case failure::damaged_jpeg:
        return {"Warning: b.jpg is damaged", "is damaged or incomplete", false, "ImageDamaged",
            "b.jpg (damaged: Premature end of JPEG file)"};
    case failure::ai_service_down:
        return {"Error while getting AI mask", "Error while getting AI mask: ", false, "AIFailed", ""};
    case failure::brush_missing_lut:
        return {"", "Does it still exist? Is the drive plugged in / reachable?", true, "LutNotOpened", ""};
    // The photo opens without the background picture and is saved so.
    case failure::brush_missing_background:
        return {couldnt.left(couldnt.size() - 1) + "gone_background",
            "Does it still exist? Is the drive plugged in / reachable?", true, "BackgroundNotOpened", ""};
    }
    return {};
}

bool uses_decoder_stand_in(failure f)
{
    return f == failure::decoder_crash || f == failure::decoder_killed || f == failure::decoder_time_limit;
}

// Every top-level dialog that shows, with the box's title, text and
// buttons; each is answered at once (Cancel where it has one, else Ok), so
// that none can hold a test.
class dialog_watch
{
public:
    struct seen
    {
        QString title;
        QString text;
        bool retry = false;
        bool ok = false;
        bool cancel = false;
    };

    dialog_watch()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(5);
    }
    dialog_watch(const dialog_watch&) = delete;
    dialog_watch& operator=(const dialog_watch&) = delete;

    std::vector<seen> boxes;

    QString titles() const
    {
        QStringList list;
        for (const seen& box : boxes) {
            list << box.title + " | " + box.text;
        }
        return list.join(" || ");
    }

private:
    void poll()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            if (dialog == nullptr || !dialog->isVisible() || dialog->inherits("sv_dialog_saving")) {
                continue;
            }
            seen box;
            box.title = dialog->windowTitle();
            auto* message = qobject_cast<QMessageBox*>(dialog);
            if (message != nullptr) {
                box.text = message->text();
                box.retry = message->button(QMessageBox::Retry) != nullptr;
                box.ok = message->button(QMessageBox::Ok) != nullptr;
                box.cancel = message->button(QMessageBox::Cancel) != nullptr;
            }
            boxes.push_back(box);
            dialog->done(box.cancel ? QMessageBox::Cancel : QMessageBox::Ok);
        }
    }

    QTimer timer_;
};

// OLV_IMAGE_DECODER for a scope.
class scoped_decoder_program
{
public:
    explicit scoped_decoder_program(const QString& program)
    {
        if (const char* before = std::getenv("OLV_IMAGE_DECODER")) {
            previous_ = before;
        }
        setenv("OLV_IMAGE_DECODER", program.toUtf8().constData(), 1);
    }
    ~scoped_decoder_program()
    {
        if (previous_) {
            setenv("OLV_IMAGE_DECODER", previous_->c_str(), 1);
        } else {
            unsetenv("OLV_IMAGE_DECODER");
        }
    }
    scoped_decoder_program(const scoped_decoder_program&) = delete;
    scoped_decoder_program& operator=(const scoped_decoder_program&) = delete;

private:
    std::optional<std::string> previous_;
};

class failure_fixture : public sarvelle_test::save_folders_fixture
{
protected:
    failure_fixture()
    {
        window->settings.setValue("settings_format_png", true);
        window->settings.setValue("settings_format_jpeg", false);
        set_cache_budget_mib(64);
        QDir(folder.path()).mkpath(QStringLiteral("staging"));
        staging = file_path(QStringLiteral("staging")) + QLatin1Char('/');
    }
    ~failure_fixture() override
    {
        window->ml_integration.stop();
        olv::global_bool::erase("in_remote_mode");
    }

    // Runs step with OLV_IMAGE_DECODER pointing at the row's stand-in
    // decoder, when the row has one.
    void with_decoder_of(failure f, const std::function<void()>& step)
    {
        std::optional<scoped_decoder_program> stand_in;
        if (uses_decoder_stand_in(f)) {
            stand_in.emplace(stand_in_program(f));
        }
        const olv_test::scoped_decoder_time_limits limits(std::chrono::seconds(1), std::chrono::seconds(120));
        step();
    }

    // The stand-in decoder of the row, as an executable sh script.
    QString stand_in_program(failure f)
    {
        const QString path = staging + QStringLiteral("decoder.sh");
        QFile script(path);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        // The system's kill for memory comes from outside; the stand-in
        // ends the same way.
        script.write(f == failure::decoder_crash    ? QByteArray("#!/bin/sh\nkill -SEGV $$\n")
                     : f == failure::decoder_killed ? QByteArray("#!/bin/sh\nkill -KILL $$\n")
                                                    : "#!/bin/sh\necho started >> '" + starts_file().toUtf8() +
                                                          "'\nwhile :; do :; done\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // The file the time-limit row's stand-in notes each of its starts in.
    QString starts_file() const { return staging + QStringLiteral("decoder_starts"); }

    // How often the time-limit row's stand-in was started.
    int decoder_starts() const
    {
        QFile file(starts_file());
        return file.open(QIODevice::ReadOnly) ? static_cast<int>(file.readAll().count('\n')) : 0;
    }

    static QByteArray random_bytes()
    {
        QByteArray bytes(20 * 1024, '\0');
        std::uint32_t seed = 12345;
        for (char& c : bytes) {
            seed = seed * 1664525u + 1013904223u;
            c = static_cast<char>(seed >> 24);
        }
        return bytes;
    }

    static bool write(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    // A brush file for the photo at path whose settings name a lookup table
    // or a background picture that is not there.
    void write_brush_naming_missing(const QString& path, failure f)
    {
        MainWindow& w = *window;
        testing::internal::CaptureStdout();
        w.load_photo(path, true, true, false, false);
        if (f == failure::brush_missing_lut) {
            w.le_lut->setText(staging + "gone_table.cube");
        } else {
            w.graphics_view->background_type = 3;
            w.le_background->setText(staging + "gone_background.png");
        }
        w.brush_markings_changed = true;
        w.last_brush_save = brush_save_record{};
        w.save_brush(false, QString(), true);
        w.le_lut->setText(QString());
        w.le_background->setText(QString());
        w.graphics_view->background_type = 0;
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(QFileInfo::exists(sv_brush_file::path_for(path)));
    }

    // Makes the failing input in staging/ (nothing for a missing file)
    // and returns its path there. Writing a brush file loads its photo: in
    // the watched folder this is done before the folder is watched.
    QString stage_failing(failure f)
    {
        const QString staged = staging + failing_name(f);
        switch (f) {
        case failure::missing:
            break;
        case failure::empty:
            EXPECT_TRUE(write(staged, QByteArray()));
            break;
        case failure::fifo:
            EXPECT_EQ(mkfifo(staged.toUtf8().constData(), 0600), 0);
            break;
        case failure::random_bytes:
            EXPECT_TRUE(write(staged, random_bytes()));
            break;
        case failure::one_bit: {
            QImage mono(16, 8, QImage::Format_Mono);
            mono.fill(1);
            EXPECT_TRUE(mono.save(staged));
            break;
        }
        case failure::damaged_jpeg:
            EXPECT_TRUE(write(staged, sarvelle_test::cut_jpeg_bytes()));
            break;
        case failure::decoder_crash:
        case failure::decoder_killed:
        case failure::decoder_time_limit:
        case failure::ai_service_down:
            EXPECT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(40, 30), staged, FIF_PNG));
            break;
        case failure::brush_missing_lut:
        case failure::brush_missing_background:
            EXPECT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(40, 30), staged, FIF_PNG));
            write_brush_naming_missing(staged, f);
            break;
        }
        return staged;
    }

    // A good photo with a ready AI mask in its brush file, in staging/.
    QString stage_ready_photo(const QString& name)
    {
        const QString staged = staging + name;
        sarvelle_test::prepare_photo(*window, staged, true);
        return staged;
    }

    // Moves a staged photo (its brush file first, when it has one) to path,
    // so that a watched folder sees it whole.
    static void move_in(const QString& staged, const QString& path)
    {
        const QString brush = sv_brush_file::path_for(staged);
        if (QFileInfo::exists(brush)) {
            ASSERT_TRUE(QFile::rename(brush, sv_brush_file::path_for(path)));
        }
        struct stat info {};
        if (::lstat(staged.toUtf8().constData(), &info) == 0) {
            ASSERT_EQ(::rename(staged.toUtf8().constData(), path.toUtf8().constData()), 0);
        }
    }

    // The failing input at path.
    void make_failing(failure f, const QString& path) { move_in(stage_failing(f), path); }

    void add_ready_photo(const QString& path) { move_in(stage_ready_photo(QFileInfo(path).fileName()), path); }

    bool notice_arrived(const QString& name)
    {
        return olv_test::process_events_until(
            [&] {
                for (const QVariantMap& notice : notices) {
                    if (notice.value("Name").toString() == name) {
                        return true;
                    }
                }
                return false;
            },
            10000);
    }
    QVariantMap notice_named(const QString& name) const
    {
        for (const QVariantMap& notice : notices) {
            if (notice.value("Name").toString() == name) {
                return notice;
            }
        }
        return QVariantMap();
    }

    // The folder runs that leave out what they cannot use and name it at
    // their end.
    enum class folder_run { folder_save, export_all_in_folder, calculate_all };
    struct folder_run_row
    {
        const char* name;
        folder_run kind;
    };
    static constexpr folder_run_row folder_runs[] = {
        {"folder save", folder_run::folder_save},
        {"ExportAllInFolder", folder_run::export_all_in_folder},
        {"Calculate All in Folder", folder_run::calculate_all},
    };

    // Empties the output folder, opens start and runs the folder run over
    // its folder until it ends (ExportAllInFolder from a peer in remote
    // mode, Calculate All in Folder with Auto Save on loading); returns its
    // one word at the end: the notice's message for ExportAllInFolder (no box
    // opens), else the text of the one box, titled after the run.
    QString run_over_folder(folder_run kind, const QString& start)
    {
        MainWindow& w = *window;
        for (const QString& name : QDir(out).entryList(QDir::Files)) {
            QFile::remove(out + name);
        }
        load_photo_file(start);
        dialog_watch watch;
        notices.clear();
        testing::internal::CaptureStdout();
        switch (kind) {
        case folder_run::folder_save:
            w.slot_save_folder();
            EXPECT_TRUE(olv_test::process_events_until([&w] { return w.folder_run_photo.isEmpty(); }, 60000))
                << "the folder run did not end";
            break;
        case folder_run::export_all_in_folder:
            olv::global_bool::set("in_remote_mode", true);
            if (!peer) {
                connect_peer();
            }
            w.ipc_do_action(QVariantMap{{"Name", "ExportAllInFolder"}});
            EXPECT_TRUE(notice_arrived("FolderRunDone"));
            EXPECT_TRUE(olv_test::process_events_until(
                [&w] { return !w.ipc_query(QVariantMap{{"Value", "IsBusy"}}).toBool(); }, 10000))
                << "the window stayed busy after the run";
            olv::global_bool::erase("in_remote_mode");
            break;
        case folder_run::calculate_all:
            w.cb_auto_save->setChecked(true);
            w.settings.setValue("auto_save_only_when_loading", true);
            w.process_folder_ai();
            w.cb_auto_save->setChecked(false);
            w.settings.setValue("auto_save_only_when_loading", false);
            break;
        }
        QApplication::processEvents();
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(w.folder_run_photo.isEmpty());
        if (kind == folder_run::export_all_in_folder) {
            EXPECT_TRUE(watch.boxes.empty()) << watch.titles().toStdString();
            return notice_named("FolderRunDone").value("Message").toString();
        }
        EXPECT_EQ(watch.boxes.size(), 1u) << watch.titles().toStdString();
        if (watch.boxes.empty()) {
            return QString();
        }
        EXPECT_EQ(watch.boxes[0].title,
            kind == folder_run::folder_save ? "Save All in Folder" : "Calculate All in Folder");
        return watch.boxes[0].text;
    }

    void connect_peer()
    {
        const QString name = olv_test::start_ipc_server(window->ipc_server, false);
        ASSERT_FALSE(name.isEmpty());
        peer = std::make_unique<olv::ipc_v2_client>();
        peer->register_void_command("ActionDone", [this](QVariantMap arguments) { notices.push_back(arguments); });
        ASSERT_TRUE(olv_test::connect_ipc_peer(*peer, name, window->ipc_server));
    }

    // The AI service: loopback servers that answer, or (for the row of the
    // service being down) one that is configured but does not listen.
    void set_up_ai(failure f)
    {
        if (f == failure::ai_service_down) {
            MainWindow::register_metatypes();
            window->ml_integration.stop();
            window->ml_integration.init(QString::fromStdString(olv_test::unreachable_ml_connection()), 1);
            ASSERT_TRUE(window->ml_integration.is_initialised());
        } else {
            ASSERT_TRUE(sarvelle_test::start_ellipse_servers(*window, servers));
        }
    }

    void run_interactive(failure f);
    void run_remote(failure f);
    void run_watched_folder(failure f);
    void run_folder_save(failure f);

    QString staging;
    std::unique_ptr<olv::ipc_v2_client> peer;
    std::vector<QVariantMap> notices;
    olv_test::direct_ml_servers servers;
};

class unattended_failures : public failure_fixture, public testing::WithParamInterface<table_row>
{
};

void failure_fixture::run_interactive(failure f)
{
    MainWindow& w = *window;
    const expected_telling expected = expected_for(f);
    add_ready_photo(photos + "a.png");
    load_photo_file(photos + "a.png");
    const QString path = photos + failing_name(f);
    make_failing(f, path);
    if (f == failure::ai_service_down) {
        w.ml_integration.init(QString::fromStdString(olv_test::unreachable_ml_connection()), 1);
        w.cb_auto_ai_mask->setChecked(true);
    }

    dialog_watch watch;
    with_decoder_of(f, [&] {
        load_photo_file(path);
    });
    // Auto Calculate's request starts once the photo is whole.
    EXPECT_TRUE(QTest::qWaitFor([&w] { return !w.transition_under_way() && w.after_transition.empty(); }, 30000));
    ASSERT_EQ(watch.boxes.size(), 1u) << watch.titles().toStdString();
    const dialog_watch::seen& box = watch.boxes.front();
    const QString title = f == failure::brush_missing_lut ? "Error: Couldn't open " + staging + "gone_table.cube"
                                                          : expected.title;
    EXPECT_EQ(box.title, title);
    EXPECT_TRUE(box.text.contains(expected.text_part)) << box.text.toStdString();
    EXPECT_EQ(box.retry, expected.retry) << "Retry only where trying again can help";
    EXPECT_EQ(box.cancel, expected.retry);
    EXPECT_EQ(box.ok, !expected.retry);
    if (f != failure::damaged_jpeg && f != failure::ai_service_down && f != failure::brush_missing_lut &&
        f != failure::brush_missing_background) {
        EXPECT_TRUE(box.text.startsWith("Couldn't open: " + QFileInfo(path).absoluteFilePath()) ||
                    box.text.startsWith(QFileInfo(path).absoluteFilePath()))
            << box.text.toStdString();
        EXPECT_EQ(w.photo_file.path, photos + "a.png") << "the photo shown stays";
    }
    if (f == failure::decoder_time_limit) {
        EXPECT_EQ(decoder_starts(), 1) << "tried again only when the person chooses Retry";
    }
    EXPECT_FALSE(w.transition_under_way());
}

void failure_fixture::run_remote(failure f)
{
    MainWindow& w = *window;
    const expected_telling expected = expected_for(f);
    add_ready_photo(photos + "a.png");
    add_ready_photo(photos + "c.png");
    load_photo_file(photos + "a.png");
    const QString path = photos + failing_name(f);
    make_failing(f, path);
    if (f == failure::ai_service_down) {
        w.ml_integration.init(QString::fromStdString(olv_test::unreachable_ml_connection()), 1);
        w.cb_auto_ai_mask->setChecked(true);
    }
    olv::global_bool::set("in_remote_mode", true);
    connect_peer();

    dialog_watch watch;
    const olv_test::message_recorder log;
    testing::internal::CaptureStdout();
    with_decoder_of(f, [&] {
        w.ipc_load_files(QVariantMap{{"Photo", path}});
    });
    ASSERT_TRUE(notice_arrived(expected.notice)) << log.all().join('\n').toStdString();
    const QVariantMap notice = notice_named(expected.notice);
    EXPECT_TRUE(notice.value("Message").toString().contains(expected.text_part))
        << notice.value("Message").toString().toStdString();
    if (f == failure::brush_missing_lut) {
        EXPECT_EQ(notice.value("Path").toString(), staging + "gone_table.cube");
    } else if (f == failure::brush_missing_background) {
        EXPECT_EQ(notice.value("Path").toString(), staging + "gone_background.png");
    } else if (f != failure::ai_service_down) {
        EXPECT_EQ(notice.value("Path").toString(), path);
    }
    EXPECT_TRUE(log.contains(expected.text_part)) << "a warning line in the log";
    EXPECT_TRUE(watch.boxes.empty()) << watch.titles().toStdString();
    if (f == failure::decoder_time_limit) {
        EXPECT_EQ(decoder_starts(), 2) << "nobody can choose Retry: tried once more";
    }
    // Idle again once the work queued for the end of the load has run.
    EXPECT_TRUE(olv_test::process_events_until(
        [&w] { return !w.ipc_query(QVariantMap{{"Value", "IsBusy"}}).toBool(); }, 10000));

    // The next command runs.
    w.ml_integration.stop();
    w.cb_auto_ai_mask->setChecked(false);
    w.ipc_load_files(QVariantMap{{"Photo", photos + "c.png"}});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(w.photo_file.path, photos + "c.png");
    EXPECT_TRUE(watch.boxes.empty()) << watch.titles().toStdString();
    EXPECT_TRUE(olv_test::process_events_until(
        [&w] { return !w.ipc_query(QVariantMap{{"Value", "IsBusy"}}).toBool(); }, 10000));
}

void failure_fixture::run_watched_folder(failure f)
{
    MainWindow& w = *window;
    const expected_telling expected = expected_for(f);
    set_up_ai(f);
    // Everything that loads a photo to be made is made before the folder is
    // watched.
    const QString staged_failing = stage_failing(f);
    const QString staged_next = stage_ready_photo(QStringLiteral("d.png"));
    add_ready_photo(photos + "a.png");
    QObject::connect(&w.newcomer_watcher, &QFileSystemWatcher::directoryChanged, &w, &MainWindow::newcomer_detector,
        Qt::UniqueConnection);
    w.file_growth_pause = [] {};
    w.cb_detect_newcomer->setChecked(true);
    w.cb_auto_ai_mask->setChecked(true);
    w.cb_auto_save->setChecked(true);
    load_photo_file(photos + "a.png");
    ASSERT_EQ(w.newcomer_watcher.directories(), QStringList{w.photo_folder});
    connect_peer();

    dialog_watch watch;
    const olv_test::message_recorder log;
    testing::internal::CaptureStdout();
    const QString path = photos + failing_name(f);
    with_decoder_of(f, [&] {
        move_in(staged_failing, path);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return w.newcomer_known_files.count(path) == 1 && !w.is_busy_newcomer_queue; }, 30000));
    });
    const QString notice_name = f == failure::ai_service_down ? QStringLiteral("AIUnreachable") : expected.notice;
    EXPECT_TRUE(notice_arrived(notice_name)) << log.all().join('\n').toStdString();
    if (f != failure::ai_service_down) {
        EXPECT_TRUE(notice_named(notice_name).value("Message").toString().contains(expected.text_part))
            << notice_named(notice_name).value("Message").toString().toStdString();
    }
    if (f == failure::decoder_time_limit) {
        EXPECT_EQ(decoder_starts(), 2) << "tried once more before it was passed over";
    }
    if (f == failure::ai_service_down) {
        EXPECT_TRUE(notice_named(notice_name)
                        .value("Message")
                        .toString()
                        .endsWith("The watched folder stopped: 1 of 1 photos were left unsaved."))
            << notice_named(notice_name).value("Message").toString().toStdString();
        EXPECT_FALSE(QFileInfo::exists(out + "b_sv_transparent_background.png")) << "no output without its AI mask";
    }
    EXPECT_TRUE(watch.boxes.empty()) << watch.titles().toStdString();

    // The next new photo is taken.
    if (f == failure::ai_service_down) {
        w.ml_integration.stop();
        ASSERT_TRUE(sarvelle_test::start_ellipse_servers(w, servers));
    }
    move_in(staged_next, photos + "d.png");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return w.photo_file.path == photos + "d.png" && w.newcomer_known_files.count(photos + "d.png") == 1 &&
                   !w.is_busy_newcomer_queue;
        },
        30000));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(watch.boxes.empty()) << watch.titles().toStdString();
    if (f == failure::damaged_jpeg) {
        // Its Auto Save, when the next photo came, wrote nothing and said so.
        EXPECT_FALSE(QFileInfo::exists(out + "b_sv_transparent_background.png"));
        ASSERT_TRUE(notice_arrived("SaveFailed"));
        EXPECT_EQ(notice_named("SaveFailed").value("Path").toString(), path);
        EXPECT_EQ(notice_named("SaveFailed").value("Message").toString(),
            QFileInfo(path).absoluteFilePath() +
                " is damaged or incomplete (Premature end of JPEG file); an unattended run does not save its "
                "cut-out. Open the photo to check the picture and save it yourself.");
    }
}

void failure_fixture::run_folder_save(failure f)
{
    MainWindow& w = *window;
    const expected_telling expected = expected_for(f);
    set_up_ai(f);
    const bool ai_down = f == failure::ai_service_down;
    // Good photos are decoded before the run (the stand-in decoders decode
    // nothing): they come from the window's cache.
    sarvelle_test::prepare_photo(w, photos + "a.png", !ai_down);
    sarvelle_test::prepare_photo(w, photos + "c.png", !ai_down);
    const QString path = photos + failing_name(f);
    make_failing(f, path);
    load_photo_file(photos + "a.png");
    connect_peer();

    dialog_watch watch;
    const olv_test::message_recorder log;
    testing::internal::CaptureStdout();
    with_decoder_of(f, [&] {
        w.slot_save_folder();
        EXPECT_TRUE(olv_test::process_events_until([&w] { return w.folder_run_photo.isEmpty(); }, 60000));
    });
    QApplication::processEvents();
    testing::internal::GetCapturedStdout();
    const QString failing_output = QFileInfo(path).completeBaseName() + "_sv_transparent_background.png";

    if (ai_down) {
        // Stopped at the first photo, with one box for the run.
        ASSERT_EQ(watch.boxes.size(), 1u) << watch.titles().toStdString();
        EXPECT_EQ(watch.boxes[0].title, "Error while getting AI mask");
        EXPECT_TRUE(watch.boxes[0].text.endsWith("Save All in Folder stopped: 3 of 3 photos were left unsaved."))
            << watch.boxes[0].text.toStdString();
        EXPECT_TRUE(sarvelle_test::entries(out).isEmpty());
        return;
    }
    QStringList written{"a_sv_transparent_background.png", "c_sv_transparent_background.png"};
    if (expected.left_out.isEmpty()) {
        written << failing_output;
        written.sort();
        EXPECT_TRUE(watch.boxes.empty()) << watch.titles().toStdString();
    } else {
        // The run went on past the photo and names it once at its end.
        ASSERT_EQ(watch.boxes.size(), 1u) << watch.titles().toStdString();
        EXPECT_EQ(watch.boxes[0].title, "Save All in Folder");
        EXPECT_EQ(watch.boxes[0].text, "2 of 3 photos saved; not saved: " + expected.left_out);
    }
    EXPECT_EQ(sarvelle_test::entries(out), written);
    if (f == failure::decoder_time_limit) {
        EXPECT_EQ(decoder_starts(), 2) << "tried once more before it was left out";
    }
    EXPECT_TRUE(notice_arrived(expected.notice)) << log.all().join('\n').toStdString();
    EXPECT_FALSE(w.is_busy_saving);
    EXPECT_FALSE(w.transition_under_way());
}

TEST_P(unattended_failures, is_told_with_its_cause_and_holds_nothing_up)
{
    const table_row row = GetParam();
    switch (row.how) {
    case mode::interactive:
        run_interactive(row.what);
        break;
    case mode::remote:
        run_remote(row.what);
        break;
    case mode::watched_folder:
        run_watched_folder(row.what);
        break;
    case mode::folder_save:
        run_folder_save(row.what);
        break;
    }
}

// Every failure for a person and for a peer; the folder runs with the
// failures a folder can hold (its listing shows no FIFO, and a photo goes
// missing only between listing and loading).
std::vector<table_row> table()
{
    std::vector<table_row> rows;
    const failure every[] = {failure::missing, failure::empty, failure::fifo, failure::random_bytes,
        failure::decoder_crash, failure::decoder_killed, failure::decoder_time_limit, failure::one_bit,
        failure::damaged_jpeg, failure::ai_service_down, failure::brush_missing_lut,
        failure::brush_missing_background};
    for (mode m : {mode::interactive, mode::remote}) {
        for (failure f : every) {
            rows.push_back({m, f});
        }
    }
    const failure in_folders[] = {failure::empty, failure::random_bytes, failure::decoder_crash,
        failure::decoder_killed, failure::decoder_time_limit, failure::one_bit, failure::damaged_jpeg,
        failure::ai_service_down, failure::brush_missing_lut, failure::brush_missing_background};
    for (mode m : {mode::watched_folder, mode::folder_save}) {
        for (failure f : in_folders) {
            rows.push_back({m, f});
        }
    }
    return rows;
}

// ExportAllInFolder in remote mode: the run goes on past the photos it cannot
// open or refuses and tells the peer once, at its end, what it left out; no
// box opens, and the peer sees the window idle again.
TEST_F(failure_fixture, export_all_in_folder_names_what_it_left_out_in_one_notice)
{
    MainWindow& w = *window;
    ASSERT_TRUE(sarvelle_test::start_ellipse_servers(w, servers));
    sarvelle_test::prepare_photo(w, photos + "a.png", true);
    sarvelle_test::prepare_photo(w, photos + "d.png", true);
    move_in(stage_failing(failure::one_bit), photos + "b_onebit.png");
    move_in(stage_failing(failure::random_bytes), photos + "x.jpg");
    load_photo_file(photos + "a.png");
    olv::global_bool::set("in_remote_mode", true);
    connect_peer();

    dialog_watch watch;
    testing::internal::CaptureStdout();
    w.ipc_do_action(QVariantMap{{"Name", "ExportAllInFolder"}});
    EXPECT_TRUE(w.ipc_query(QVariantMap{{"Value", "IsBusy"}}).toBool());
    ASSERT_TRUE(notice_arrived("FolderRunDone"));
    EXPECT_TRUE(olv_test::process_events_until(
        [&w] { return !w.ipc_query(QVariantMap{{"Value", "IsBusy"}}).toBool(); }, 10000));
    testing::internal::GetCapturedStdout();
    const QVariantMap done = notice_named("FolderRunDone");
    EXPECT_EQ(done.value("Message").toString(),
        "2 of 4 photos saved; not saved: b_onebit.png (1-bit image), x.jpg (damaged)");
    EXPECT_EQ(done.value("Done").toInt(), 2);
    EXPECT_EQ(done.value("Total").toInt(), 4);
    EXPECT_EQ(done.value("LeftOut").toStringList(), (QStringList{"b_onebit.png (1-bit image)", "x.jpg (damaged)"}));
    int saved = 0;
    for (const QVariantMap& notice : notices) {
        saved += notice.value("Name").toString() == "ImageSaved" ? 1 : 0;
    }
    EXPECT_EQ(saved, 2);
    EXPECT_EQ(sarvelle_test::entries(out),
        (QStringList{"a_sv_transparent_background.png", "d_sv_transparent_background.png"}));
    EXPECT_TRUE(watch.boxes.empty()) << watch.titles().toStdString();
}

// The AI service going away in the middle of a folder save counts as out of
// reach: the run stops at that photo with one word whose count includes it.
TEST_F(failure_fixture, a_service_lost_during_the_folder_save_stops_it_once_with_the_right_count)
{
    MainWindow& w = *window;
    ASSERT_TRUE(sarvelle_test::start_ellipse_servers(w, servers));
    for (const char* name : {"a.png", "b.png", "c.png", "d.png"}) {
        sarvelle_test::prepare_photo(w, photos + name, false);
    }
    load_photo_file(photos + "a.png");
    dialog_watch watch;
    testing::internal::CaptureStdout();
    // The servers stop once the first photo has been sent.
    QMetaObject::Connection stop = QObject::connect(w.saving_dialog->progress_bar, &QProgressBar::valueChanged,
        [this](int value) {
            if (value == 1) {
                servers.by_id.clear();
            }
        });
    w.slot_save_folder();
    EXPECT_TRUE(olv_test::process_events_until([&w] { return w.folder_run_photo.isEmpty(); }, 60000));
    QObject::disconnect(stop);
    QApplication::processEvents();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(sarvelle_test::entries(out), QStringList{"a_sv_transparent_background.png"});
    ASSERT_EQ(watch.boxes.size(), 1u) << watch.titles().toStdString();
    EXPECT_EQ(watch.boxes[0].title, "Error while getting AI mask");
    EXPECT_TRUE(watch.boxes[0].text.endsWith("Save All in Folder stopped: 3 of 4 photos were left unsaved."))
        << watch.boxes[0].text.toStdString();
}

// Memory that cannot be had for a new image is told without a box in remote
// mode; with a person there the report goes where it went before.
TEST_F(failure_fixture, a_report_of_missing_memory_waits_for_nobody_in_remote_mode)
{
    olv::global_bool::set("in_remote_mode", true);
    connect_peer();
    dialog_watch watch;
    const olv_test::message_recorder log;
    olv::report_out_of_memory(12, 34);
    ASSERT_TRUE(notice_arrived("OutOfMemory"));
    EXPECT_EQ(notice_named("OutOfMemory").value("Message").toString(), olv::out_of_memory_text(12, 34));
    EXPECT_TRUE(log.contains(olv::out_of_memory_title()));
    EXPECT_TRUE(watch.boxes.empty()) << watch.titles().toStdString();
}

// A decode stopped at its time limit on a busy machine may succeed when
// tried again: the folder save tries once more by itself, and the photo is
// saved like any other.
TEST_F(failure_fixture, a_folder_save_tries_a_timed_out_photo_once_more)
{
    MainWindow& w = *window;
    ASSERT_TRUE(sarvelle_test::start_ellipse_servers(w, servers));
    sarvelle_test::prepare_photo(w, photos + "a.png", true);
    sarvelle_test::prepare_photo(w, photos + "c.png", true);
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(40, 30), photos + "b.png", FIF_PNG));
    load_photo_file(photos + "a.png");
    std::string error;
    const std::string decoder = olv::find_image_decoder(error);
    ASSERT_FALSE(decoder.empty()) << error;
    // Spins at its first start, as a decoder starved of its processor share
    // would run out of time; the real decoder from the second on.
    const QString path = staging + QStringLiteral("slow_once.sh");
    QFile script(path);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho started >> '" + starts_file().toUtf8() + "'\n"
                 "if [ \"$(wc -l < '" + starts_file().toUtf8() + "')\" -eq 1 ]; then while :; do :; done; fi\n"
                 "exec '" + QByteArray::fromStdString(decoder) + "' \"$@\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    dialog_watch watch;
    testing::internal::CaptureStdout();
    {
        const scoped_decoder_program stand_in(path);
        const olv_test::scoped_decoder_time_limits limits(std::chrono::seconds(1), std::chrono::seconds(120));
        w.slot_save_folder();
        EXPECT_TRUE(olv_test::process_events_until([&w] { return w.folder_run_photo.isEmpty(); }, 60000));
    }
    QApplication::processEvents();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(decoder_starts(), 2);
    EXPECT_TRUE(watch.boxes.empty()) << watch.titles().toStdString();
    EXPECT_EQ(sarvelle_test::entries(out), (QStringList{"a_sv_transparent_background.png",
                                               "b_sv_transparent_background.png", "c_sv_transparent_background.png"}));
}

// Damaged photos in the folder runs: neither the folder save (a person
// started it), ExportAllInFolder (a peer) nor Calculate All in Folder with
// Auto Save on loading writes a cut-out of them; each goes on and names them
// with the reader's reason in its one word at the end (a cut JPEG opens as
// far as it can be read; a cut PNG is refused). The log line of the run does
// not count as telling a person: a person who steps onto the cut JPEG
// afterwards gets its box, and may save it.
TEST_F(failure_fixture, folder_runs_leave_damaged_photos_unsaved_and_a_person_is_told_later)
{
    MainWindow& w = *window;
    ASSERT_TRUE(sarvelle_test::start_ellipse_servers(w, servers));
    sarvelle_test::prepare_photo(w, photos + "a.png", true);
    sarvelle_test::prepare_photo(w, photos + "e.png", true);
    move_in(stage_failing(failure::one_bit), photos + "b_onebit.png");
    ASSERT_TRUE(write(photos + "c_cut.jpg", sarvelle_test::cut_jpeg_bytes()));
    ASSERT_TRUE(write(photos + "d_cut.png", sarvelle_test::cut_png_bytes()));
    // An uncompressed BMP that holds half of its rows: shown as far as it
    // goes when a person opens it, never saved by a run.
    {
        QImage picture(40, 30, QImage::Format_RGB888);
        picture.fill(QColor(40, 160, 90));
        QByteArray bmp;
        QBuffer buffer(&bmp);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(picture.save(&buffer, "BMP"));
        buffer.close();
        ASSERT_EQ(bmp.size(), 54 + 30 * 120) << "a 24-bit BMP with the 40-byte header";
        ASSERT_TRUE(write(photos + "c_half.bmp", bmp.left(54 + 15 * 120)));
    }
    const QString left_out_text =
        "b_onebit.png (1-bit image), c_cut.jpg (damaged: Premature end of JPEG file), c_half.bmp (damaged: the file "
        "ends after 15 of the picture's 30 rows), d_cut.png (damaged)";
    for (const folder_run_row& row : folder_runs) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(run_over_folder(row.kind, photos + "a.png"), row.kind == folder_run::calculate_all
                                                        ? "2 of 6 photos given an AI mask; not given an AI mask: " +
                                                              left_out_text
                                                        : "2 of 6 photos saved; not saved: " + left_out_text);
        EXPECT_EQ(sarvelle_test::entries(out),
            (QStringList{"a_sv_transparent_background.png", "e_sv_transparent_background.png"}));
    }

    // A person steps from a.png onto the cut JPEG (past the 1-bit photo,
    // told with its own box): its box shows now, and the person may save it.
    load_photo_file(photos + "a.png");
    dialog_watch watch;
    testing::internal::CaptureStdout();
    const bool stepped = w.photo_next_or_prev(true, true, false, false, true);
    QApplication::processEvents();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(stepped);
    EXPECT_EQ(w.photo_file.path, photos + "c_cut.jpg");
    ASSERT_EQ(watch.boxes.size(), 2u) << watch.titles().toStdString();
    EXPECT_EQ(watch.boxes[0].title, "Error: Couldn't open b_onebit");
    EXPECT_EQ(watch.boxes[1].title, "Warning: c_cut.jpg is damaged");
    testing::internal::CaptureStdout();
    const bool saved = w.save(QString());
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(saved);
    EXPECT_TRUE(QFileInfo::exists(out + "c_cut_sv_transparent_background.png"));
    EXPECT_EQ(watch.boxes.size(), 2u) << watch.titles().toStdString();
}

// The peer's Quit arrives while a photo's decode hangs (a decoder waiting on
// nothing, stopped at the wall-clock limit): the decode is not tried again,
// so the Quit is answered and the window closes after the first read's
// limit, not after a second read's. (Quit: it ends the application's event
// loops for the rest of the process; each test runs in its own under ctest.)
TEST_F(failure_fixture, a_remote_quit_during_a_hanging_decode_waits_for_no_second_read)
{
    MainWindow& w = *window;
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(40, 30), photos + "b.png", FIF_PNG));
    const QString path = staging + QStringLiteral("hangs.sh");
    ASSERT_TRUE(write(path, "#!/bin/sh\necho started >> '" + starts_file().toUtf8() + "'\nexec sleep 600\n"));
    QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QString name = olv_test::free_ipc_server_name();
    ASSERT_FALSE(name.isEmpty());
    testing::internal::CaptureStdout();
    w.enable_remote_mode(name);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(w.start_remote_queue());
    olv::ipc_v2_client remote;
    ASSERT_TRUE(olv_test::connect_ipc_peer(remote, name, w.ipc_server));
    w.show();

    const std::chrono::seconds wall_limit(3);
    const scoped_decoder_program stand_in(path);
    const olv_test::scoped_decoder_time_limits limits(std::chrono::seconds(120), wall_limit);
    const olv_test::message_recorder log;
    dialog_watch watch;
    // The Quit goes out once the decode runs (the load processes events
    // meanwhile); the time runs from then until its answer.
    QElapsedTimer since_quit;
    QPointer<olv::ipc_v2_response> quit;
    bool quit_sent = false;
    QTimer send_quit;
    QObject::connect(&send_quit, &QTimer::timeout, [&] {
        if (!quit_sent && decoder_starts() >= 1) {
            quit_sent = true;
            since_quit.start();
            quit = remote.call_async("DoAction", {{"Name", "Quit"}});
        }
    });
    send_quit.start(5);
    std::optional<std::chrono::milliseconds> answered_after;
    QTimer answer_watch;
    QObject::connect(&answer_watch, &QTimer::timeout, [&] {
        if (quit_sent && !answered_after && (quit.isNull() || quit->is_ready())) {
            answered_after = std::chrono::milliseconds(since_quit.elapsed());
        }
    });
    answer_watch.start(5);
    QPointer<olv::ipc_v2_response> load = remote.call_async("LoadFiles", {{"Photo", photos + "b.png"}});
    ASSERT_TRUE(olv_test::process_events_until([&] { return answered_after.has_value(); }, 60000))
        << (quit_sent ? "the Quit was never answered" : "the decode never started");
    EXPECT_TRUE(load.isNull() || load->await(1000)) << "the LoadFiles was never answered";
    EXPECT_TRUE(olv_test::process_events_until([&w] { return !w.isVisible(); }, 10000)) << "the window did not close";

    EXPECT_EQ(decoder_starts(), 1) << "the decode was tried again with the close waiting";
    EXPECT_FALSE(log.contains("it is read once more")) << log.all().join('\n').toStdString();
    // Within the first read's limit, with room for a busy machine, but well
    // short of the end of a second read (twice the limit).
    EXPECT_LT(*answered_after, wall_limit + std::chrono::milliseconds(2000));
    EXPECT_TRUE(watch.boxes.empty()) << watch.titles().toStdString();
}

// JPEGs that libjpeg warns about but decodes whole (a JFIF 2.01 header, Se
// = 0 in the scan header, a stray byte between header segments, padding
// before the end marker) are no damaged photos: opening one shows no box and
// every folder run saves them. Only the photos whose pixels were not all
// read (cut at several lengths, a marker inside the scan data, a run-length
// BMP whose codes stop short) are named in the run's one word at its end.
TEST_F(failure_fixture, folder_runs_save_whole_photos_a_reader_warns_about_and_name_only_the_damaged)
{
    MainWindow& w = *window;
    ASSERT_TRUE(sarvelle_test::start_ellipse_servers(w, servers));
    sarvelle_test::prepare_photo(w, photos + "a.png", true);
    const QByteArray jpeg = olv_test::jpeg_file(sarvelle_test::noise_image(40, 30, 5));
    ASSERT_FALSE(jpeg.isEmpty());
    const struct
    {
        const char* name;
        QByteArray bytes;
    } whole[] = {
        {"w_jfif_201.jpg", olv_test::jpeg_with_jfif_version(jpeg, 2, 1)},
        {"w_se_zero.jpg", olv_test::jpeg_with_se_zero(jpeg)},
        {"w_stray_byte.jpg", olv_test::jpeg_with_stray_byte(jpeg, 0xDB, 1, '\x5A')},
        {"w_padded.jpg", olv_test::jpeg_with_padding_before_end(jpeg, QByteArray(16, '\0'))},
    };
    // Each whole copy opens without a box and gets its mask, like a.png.
    {
        dialog_watch watch;
        for (const auto& photo : whole) {
            SCOPED_TRACE(photo.name);
            ASSERT_FALSE(photo.bytes.isEmpty());
            ASSERT_TRUE(write(photos + photo.name, photo.bytes));
            testing::internal::CaptureStdout();
            w.last_brush_save = brush_save_record{};
            w.load_photo(photos + photo.name, true, true, true, false);
            QApplication::processEvents();
            testing::internal::GetCapturedStdout();
            ASSERT_EQ(w.photo_file.path, photos + photo.name);
            w.image_mask_ai = sarvelle_test::make_subject_disc(40, 30);
            w.update_image_mask_combined_rotated();
            w.brush_markings_changed = true;
            w.save_brush(false, QString(), true);
            ASSERT_TRUE(QFileInfo::exists(sv_brush_file::path_for(photos + photo.name)));
        }
        EXPECT_TRUE(watch.boxes.empty()) << watch.titles().toStdString();
    }
    ASSERT_TRUE(write(photos + "x_cut_at_two_thirds.jpg", jpeg.left(jpeg.size() * 2 / 3)));
    ASSERT_TRUE(write(photos + "x_cut_early_in_scan.jpg", jpeg.left(olv_test::jpeg_scan_data_at(jpeg) + 20)));
    ASSERT_TRUE(write(photos + "x_cut_before_end.jpg", jpeg.left(jpeg.size() - 40)));
    ASSERT_TRUE(write(photos + "x_marker_in_scan.jpg", olv_test::jpeg_with_marker_in_scan(jpeg)));
    // A run-length BMP (8 bits, 16 x 8 pixels: a run of 16 and the end of
    // the row for each row, then the end of the picture) cut inside its 6th
    // row.
    {
        QByteArray codes;
        for (int y = 0; y < 8; ++y) {
            codes += QByteArray(1, '\x10') + char(20 * y) + QByteArray("\0\0", 2);
        }
        codes += QByteArray("\0\1", 2);
        const QByteArray bmp = olv_test::rle_bmp_file(8, 16, 8, codes);
        ASSERT_TRUE(write(photos + "y_rle8_cut.bmp", bmp.left(bmp.size() - codes.size() + 5 * 4 + 2)));
    }
    const QString left_out_text =
        "x_cut_at_two_thirds.jpg (damaged: Premature end of JPEG file), x_cut_before_end.jpg (damaged: Premature "
        "end of JPEG file), x_cut_early_in_scan.jpg (damaged: Premature end of JPEG file), x_marker_in_scan.jpg "
        "(damaged: Corrupt JPEG data: premature end of data segment), y_rle8_cut.bmp (damaged: the file ends after 5 "
        "of the picture's 8 rows)";
    const QStringList saved = {"a_sv_transparent_background.png", "w_jfif_201_sv_transparent_background.png",
        "w_padded_sv_transparent_background.png", "w_se_zero_sv_transparent_background.png",
        "w_stray_byte_sv_transparent_background.png"};
    for (const folder_run_row& row : folder_runs) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(run_over_folder(row.kind, photos + "a.png").toStdString(),
            (row.kind == folder_run::calculate_all
                    ? "5 of 10 photos given an AI mask; not given an AI mask: " + left_out_text
                    : "5 of 10 photos saved; not saved: " + left_out_text)
                .toStdString());
        EXPECT_EQ(sarvelle_test::entries(out), saved);
    }
}

// A photo whose name is not UTF-8 (Latin-1 bytes, as on a card mounted with
// another character set) cannot be opened by any path, but each folder run
// still counts it, names it with its bytes shown and leaves nothing of it
// out of its account; in remote mode the peer hears ImageNotOpened for it
// once and finds it in FolderRunDone's Total and LeftOut. Other files with
// such names (no image pattern, a link) are no photos of the folder.
TEST_F(failure_fixture, folder_runs_count_and_name_a_photo_whose_name_is_not_utf8)
{
    MainWindow& w = *window;
    ASSERT_TRUE(sarvelle_test::start_ellipse_servers(w, servers));
    sarvelle_test::prepare_photo(w, photos + "a.png", true);
    sarvelle_test::prepare_photo(w, photos + "d.png", true);
    const QByteArray root = QFile::encodeName(photos);
    const QByteArray latin1_photo = root + "caf\xE9.jpg";
    const QByteArray latin1_text = root + "notes\xE9.txt";
    const QByteArray latin1_link = root + "lien\xE9.png";
    // QTemporaryDir cannot remove what it cannot name.
    const scope_exit remove_raw([&] {
        for (const QByteArray& raw : {latin1_photo, latin1_text, latin1_link}) {
            ::unlink(raw.constData());
        }
    });
    for (const QByteArray& raw : {latin1_photo, latin1_text}) {
        const QByteArray bytes = olv_test::jpeg_file(sarvelle_test::noise_image(40, 30, 5));
        const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())), bytes.size());
        ::close(fd);
    }
    ASSERT_EQ(::symlink(QFile::encodeName(photos + "a.png").constData(), latin1_link.constData()), 0);

    const QString shown = photos + "caf\\xE9.jpg";
    const QString left_out = "caf\\xE9.jpg (name not valid UTF-8, rename the file)";
    for (const folder_run_row& row : folder_runs) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(run_over_folder(row.kind, photos + "a.png").toStdString(),
            (row.kind == folder_run::calculate_all ? "2 of 3 photos given an AI mask; not given an AI mask: " + left_out
                                                   : "2 of 3 photos saved; not saved: " + left_out)
                .toStdString());
        EXPECT_EQ(sarvelle_test::entries(out),
            (QStringList{"a_sv_transparent_background.png", "d_sv_transparent_background.png"}));
        if (row.kind != folder_run::export_all_in_folder) {
            continue;
        }
        const QVariantMap done = notice_named("FolderRunDone");
        EXPECT_EQ(done.value("Done").toInt(), 2);
        EXPECT_EQ(done.value("Total").toInt(), 3);
        EXPECT_EQ(done.value("LeftOut").toStringList(), QStringList{left_out});
        int not_opened = 0;
        for (const QVariantMap& notice : notices) {
            not_opened += notice.value("Name").toString() == "ImageNotOpened" ? 1 : 0;
        }
        EXPECT_EQ(not_opened, 1);
        const QVariantMap told = notice_named("ImageNotOpened");
        EXPECT_EQ(told.value("Path").toString(), shown);
        const QString message = told.value("Message").toString();
        EXPECT_TRUE(message.contains("Couldn't open: " + shown)) << message.toStdString();
        EXPECT_TRUE(message.contains("not valid UTF-8")) << message.toStdString();
        EXPECT_TRUE(message.contains("Rename the file")) << message.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(table, unattended_failures, testing::ValuesIn(table()),
    [](const testing::TestParamInfo<table_row>& info) {
        return std::string(mode_name(info.param.how)) + "_" + failure_name(info.param.what);
    });

} // namespace
