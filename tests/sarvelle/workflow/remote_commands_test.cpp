// The remote peer's commands: the window in remote mode with its server under
// a name of its own test, a client peer on the loopback interface that sends
// each command, the answers, the exact log lines, the files written and the
// paths a write is refused for.

#include "support/workflow_fixture.h"
#include "workflow/sv_brush_file.h"
#include "workflow/sv_controls.h"
#include "workflow/sv_dialog_saving.h"
#include "workflow/sv_remote_paths.h"
#include "workflow/support/brush_pictures.h"
#include "workflow/support/brush_settings.h"
#include "workflow/support/file_system_user.h"
#include "workflow/support/run_support.h"
#include "workflow/support/saved_files.h"

#include "../../support/application_quit.h"
#include "../../support/fifo_guard.h"
#include "../../support/ipc_peer.h"
#include "../../support/loopback_network.h"
#include "../../support/modal_dialog.h"
#include "../../support/test_image_files.h"

#include "olv/core/global_storage.h"
#include "olv/ipc/ipc_v2_client.h"
#include "olv/metadata/exiftool.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QMutex>
#include <QProgressBar>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using sarvelle_test::entries;
using sarvelle_test::read_bytes;
using sarvelle_test::write_bytes;

const char* const sig_do_action = "void MainWindow::ipc_do_action(const olv::ipc::IPCFunctionArgsType &)";
const char* const sig_set_path = "void MainWindow::ipc_set_path(const QVariantMap &)";
const char* const sig_load_files = "void MainWindow::ipc_load_files(const QVariantMap &)";
const char* const sig_set_brush = "void MainWindow::ipc_set_brush(const QVariantMap &)";
const char* const sig_save_brush = "void MainWindow::ipc_save_brush(const QVariantMap &)";
const char* const sig_query = "QVariant MainWindow::ipc_query(const QVariantMap &) const";
const char* const sig_save_before = "QVariant MainWindow::ipc_save_before_folder_switch(const QVariantMap &) const";

QString with(const char* signature, const QString& rest)
{
    return QString::fromLatin1(signature) + rest;
}

// Every Qt message with its type while alive; warnings and worse still reach
// the previous handler.
class log_lines
{
public:
    log_lines() { previous() = qInstallMessageHandler(&log_lines::handle); lines().clear(); }
    ~log_lines() { qInstallMessageHandler(previous()); }
    log_lines(const log_lines&) = delete;
    log_lines& operator=(const log_lines&) = delete;

    // How often exactly this line was logged with that type.
    int count(QtMsgType type, const QString& text) const
    {
        int n = 0;
        for (const auto& [t, line] : lines()) {
            n += t == type && line == text ? 1 : 0;
        }
        return n;
    }
    bool has(QtMsgType type, const QString& text) const { return count(type, text) > 0; }
    // Every line of that type that contains part.
    QStringList containing(QtMsgType type, const QString& part) const
    {
        QStringList found;
        for (const auto& [t, line] : lines()) {
            if (t == type && line.contains(part)) {
                found << line;
            }
        }
        return found;
    }
    void clear() { lines().clear(); }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        lines().emplace_back(type, text);
        if (type != QtDebugMsg && type != QtInfoMsg && previous() != nullptr) {
            previous()(type, context, text);
        }
    }
    static std::vector<std::pair<QtMsgType, QString>>& lines()
    {
        static std::vector<std::pair<QtMsgType, QString>> all;
        return all;
    }
    static QtMessageHandler& previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
};

QString description_of(const QString& path)
{
    const olv::exif_tag_map tags = olv::exiftool::read_specific_tags(path, {QStringLiteral("Description")});
    const auto found = tags.find(QStringLiteral("Description"));
    return found != tags.end() ? found->second : QString();
}

// A brush file as an earlier save left it: grey markings at value and a
// settings packet in its "Description" when with_packet.
bool write_markings_file(const QString& path, int w, int h, int value, bool with_packet)
{
    QImage markings(w, h, QImage::Format_Grayscale8);
    markings.fill(value);
    if (!markings.save(path, "PNG")) {
        return false;
    }
    return !with_packet ||
           olv_test::run_exiftool({"-overwrite_original", "-Description=014201050C03000000656E64", path});
}

// The switches and the display name are the process's; each test leaves
// them as it found them.
class process_state_guard
{
public:
    process_state_guard() : display_name_(QGuiApplication::applicationDisplayName()) {}
    ~process_state_guard()
    {
        QGuiApplication::setApplicationDisplayName(display_name_);
        for (const char* name : {"in_remote_mode", "remote_auto_mode", "remote_auto_ai_mode"}) {
            olv::global_bool::erase(name);
        }
    }

private:
    QString display_name_;
};

// The markings are those of a 40 x 30 photo, every one at value.
bool all_at(const sarvelle_test::mask_image& markings, unsigned char value)
{
    if (markings.width != 40 || markings.height != 30) {
        return false;
    }
    for (std::size_t i = 0; i < markings.size; ++i) {
        if (markings.data[i] != value) {
            return false;
        }
    }
    return true;
}

class remote_fixture : public sarvelle_test::workflow_fixture
{
protected:
    remote_fixture()
    {
        olv::image_freeimage::init();
        QDir(folder.path()).mkpath(QStringLiteral("photos"));
        QDir(folder.path()).mkpath(QStringLiteral("out"));
        photos = file_path(QStringLiteral("photos")) + QLatin1Char('/');
        out = file_path(QStringLiteral("out")) + QLatin1Char('/');
        window->save_folder = out;
        window->graphics_view->background_type = 0;
        window->settings.setValue(QStringLiteral("settings_format_png"), true);
        window->settings.setValue(QStringLiteral("settings_format_tiff"), false);
        window->settings.setValue(QStringLiteral("settings_format_jpeg"), false);
        window->settings.setValue(QStringLiteral("settings_format_bmp"), false);
    }

    // Remote mode under a fresh name, the queue resumed and the peer
    // connected.
    void go_remote()
    {
        server_name = olv_test::free_ipc_server_name();
        ASSERT_FALSE(server_name.isEmpty());
        testing::internal::CaptureStdout();
        window->enable_remote_mode(server_name);
        enable_output = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(window->ipc_server.is_listening());
        ASSERT_TRUE(window->start_remote_queue());
        peer = std::make_unique<olv::ipc_v2_client>();
        ASSERT_TRUE(olv_test::connect_ipc_peer(*peer, server_name, window->ipc_server));
    }

    struct reply
    {
        bool answered = false;
        QVariant value;
    };

    // Sends the command and waits for its answer.
    reply send(const QString& command, const QVariantMap& arguments = QVariantMap())
    {
        reply r;
        QPointer<olv::ipc_v2_response> response = peer->call_async(command, arguments);
        r.answered = response->await(60000);
        if (!response.isNull()) {
            r.value = response->get_data();
            response->deleteLater();
        }
        return r;
    }

    // Sends the command; returns what was written on standard error meanwhile.
    std::string send_capturing_stderr(const QString& command, const QVariantMap& arguments)
    {
        testing::internal::CaptureStderr();
        const reply r = send(command, arguments);
        const std::string text = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(r.answered);
        EXPECT_FALSE(r.value.isValid());
        return text;
    }

    // A gradient photo of 40 x 30 written as a PNG file.
    QString write_photo(const QString& path)
    {
        EXPECT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(40, 30), path, FIF_PNG));
        return path;
    }

    // A photo in the photo folder, loaded as a file-open event loads it.
    QString load_gradient_photo(const QString& name)
    {
        const QString path = write_photo(photos + name);
        load_photo_file(path);
        EXPECT_TRUE(static_cast<bool>(window->image_input_rotated));
        return path;
    }

    // A brush file written by the window at path (empty: the photo's own):
    // markings all at value on the background of that type.
    void write_brush(unsigned char value, std::uint8_t type, const QString& path)
    {
        MainWindow& w = *window;
        w.image_mask_brush.fill(olv::pixel<1, unsigned char>{value});
        w.graphics_view->background_type = type;
        w.brush_markings_changed = true;
        testing::internal::CaptureStdout();
        w.save_brush(false, path, true);
        testing::internal::GetCapturedStdout();
    }

    // A black stroke in the markings, marked as changed.
    void change_markings()
    {
        ASSERT_GT(window->image_mask_brush.size, 10u);
        window->image_mask_brush.data[5] = 0;
        window->image_mask_brush.data[6] = 0;
        window->brush_markings_changed = true;
    }

    process_state_guard state_guard;
    log_lines log;
    QString photos;
    QString out;
    QString server_name;
    std::string enable_output;
    std::unique_ptr<olv::ipc_v2_client> peer;
};

class remote_commands : public remote_fixture
{
protected:
    void SetUp() override { go_remote(); }
};

// ---- Remote mode

TEST_F(remote_fixture, remote_mode_registers_the_commands_and_runs_them_once_the_queue_resumes)
{
    QCoreApplication::setApplicationVersion(QStringLiteral("9.8.7"));
    server_name = olv_test::free_ipc_server_name();
    ASSERT_FALSE(server_name.isEmpty());
    const QString display_name = QGuiApplication::applicationDisplayName();

    testing::internal::CaptureStdout();
    window->enable_remote_mode(server_name);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Enabling IPC remote mode\n");
    EXPECT_TRUE(log.has(QtDebugMsg, "Enabling IPC remote mode"));
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), display_name + " [Remote Mode]");
    EXPECT_TRUE(olv::global_bool::get("in_remote_mode", false));
    ASSERT_TRUE(window->ipc_server.is_listening());

    // Commands that arrive during construction wait for the queue.
    peer = std::make_unique<olv::ipc_v2_client>();
    ASSERT_TRUE(olv_test::connect_ipc_peer(*peer, server_name, window->ipc_server));
    QPointer<olv::ipc_v2_response> version =
        peer->call_async("Query", QVariantMap{{"Value", "Version"}});
    EXPECT_FALSE(version->await(300));
    EXPECT_FALSE(log.has(QtDebugMsg, with(sig_query, " called")));

    EXPECT_TRUE(window->start_remote_queue());
    EXPECT_TRUE(log.has(QtDebugMsg, "Staring IPC queue processing."));
    EXPECT_TRUE(olv_test::process_events_until([&] { return log.has(QtDebugMsg, with(sig_query, " called")); }));

    // Every command is registered: a known one logs its handler's line, and
    // the value commands answer.
    EXPECT_EQ(send("Query", {{"Value", "Version"}}).value, QVariant(QStringLiteral("9.8.7")));
    const reply before = send("SaveBeforeFolderChange");
    EXPECT_TRUE(before.answered);
    EXPECT_EQ(before.value, QVariant(false));
    const std::vector<std::pair<const char*, const char*>> void_commands = {{"DoAction", sig_do_action},
        {"SetPath", sig_set_path}, {"LoadFiles", sig_load_files}, {"LoadBrush", sig_set_brush},
        {"SaveBrush", sig_save_brush}};
    for (const auto& [command, signature] : void_commands) {
        SCOPED_TRACE(command);
        testing::internal::CaptureStderr();
        const reply r = send(command);
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(r.answered);
        EXPECT_FALSE(r.value.isValid());
        EXPECT_TRUE(log.has(QtDebugMsg, with(signature, " called")));
    }
    QCoreApplication::setApplicationVersion(QString());
}

TEST_F(remote_fixture, a_server_that_cannot_listen_says_so_on_standard_error_without_a_box)
{
    // Somebody else listens on the port of the name.
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::LocalHost, 0));
    const QString name = olv_test::ipc_name_for_port(occupant.serverPort());
    ASSERT_EQ(olv::ipc_v2::name_to_port(name), occupant.serverPort());

    testing::internal::CaptureStdout();
    window->enable_remote_mode(name);
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(window->ipc_server.is_listening());

    const QString error_text = window->ipc_server.errorString();
    const int error_number = static_cast<int>(window->ipc_server.error());
    int boxes = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&boxes] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            ++boxes;
            dialog->reject();
        }
    });
    watch.start(5);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(window->start_remote_queue());
    const std::string err = testing::internal::GetCapturedStderr();
    QApplication::processEvents();
    EXPECT_EQ(boxes, 0);
    EXPECT_NE(err.find(QString(": remote mode cannot start: the command channel cannot listen on its local port: %1 "
                               "(%2). Is another window already running in remote mode?\n")
                           .arg(error_text)
                           .arg(error_number)
                           .toStdString()),
        std::string::npos)
        << err;
    EXPECT_TRUE(log.has(QtCriticalMsg, QString("Failed to start IPC server: %1 (%2)").arg(error_text).arg(error_number)));
    EXPECT_FALSE(log.has(QtDebugMsg, "Staring IPC queue processing."));
}

// ---- DoAction

TEST_F(remote_commands, do_action_runs_each_action_and_logs_malformed_ones)
{
    window->photo_folder = photos;
    write_photo(photos + "already.png");
    set_check(&MainWindow::cb_ignore_orientation, true);
    window->show();

    struct row
    {
        const char* what;
        QVariantMap arguments;
        QtMsgType type;
        QString line;
        std::string error_output;
        std::function<void()> check;
    };
    MainWindow& w = *window;
    const std::vector<row> rows = {
        {"auto AI on", {{"Name", "EnableAutoAIMode"}}, QtDebugMsg, "IPC: EnableAutoAIMode called", "",
            [&] {
                EXPECT_TRUE(w.cb_auto_ai_mask->isChecked());
                EXPECT_EQ(send("Query", {{"Value", "AutoModeAIActive"}}).value, QVariant(true));
            }},
        {"auto AI off", {{"Name", "DisableAutoAIMode"}}, QtDebugMsg, "IPC: DisableAutoAIMode called", "",
            [&] {
                EXPECT_FALSE(w.cb_auto_ai_mask->isChecked());
                EXPECT_EQ(send("Query", {{"Value", "AutoModeAIActive"}}).value, QVariant(false));
            }},
        {"auto save on", {{"Name", "EnableAutoMode"}}, QtDebugMsg, "IPC: EnableAutoMode called", "",
            [&] {
                EXPECT_TRUE(w.cb_auto_save->isChecked());
                EXPECT_EQ(send("Query", {{"Value", "AutoModeActive"}}).value, QVariant(true));
            }},
        {"auto save off", {{"Name", "DisableAutoMode"}}, QtDebugMsg, "IPC: DisableAutoMode called", "",
            [&] {
                EXPECT_FALSE(w.cb_auto_save->isChecked());
                EXPECT_EQ(send("Query", {{"Value", "AutoModeActive"}}).value, QVariant(false));
            }},
        {"orientation on", {{"Name", "IgnoreOrientation"}, {"Enabled", true}}, QtDebugMsg,
            "IPC: IgnoreOrientation(1) called", "", [&] { EXPECT_TRUE(w.cb_ignore_orientation->isChecked()); }},
        {"orientation without Enabled", {{"Name", "IgnoreOrientation"}}, QtDebugMsg,
            "IPC: IgnoreOrientation(0) called", "", [&] { EXPECT_FALSE(w.cb_ignore_orientation->isChecked()); }},
        {"newcomer list", {{"Name", "RefreshNewcomer"}}, QtDebugMsg, "IPC: RefreshNewcomer called", "",
            [&] { EXPECT_EQ(w.newcomer_known_files.count(photos + "already.png"), 1u); }},
        {"activate", {{"Name", "ActivateWindow"}}, QtDebugMsg, "IPC: ActivateWindow called", "",
            [&] { EXPECT_TRUE(olv_test::process_events_until([&] { return w.isActiveWindow(); }, 2000)); }},
        {"folder save", {{"Name", "ExportAllInFolder"}}, QtDebugMsg, "IPC: ExportAllInFolder called", "", [] {}},
        {"lower case is unknown", {{"Name", "exportallinfolder"}}, QtDebugMsg, QString(),
            "Unknown action for DoAction IPC Call: \"exportallinfolder\"\n", [] {}},
        {"a number as name", {{"Name", 7}}, QtDebugMsg, QString(), "Unknown action for DoAction IPC Call: \"7\"\n",
            [] {}},
        {"no Name", {{"name", "Quit"}}, QtCriticalMsg,
            with(sig_do_action, ": Invalid IPC message format. Does not contain \"Name\" key"), "", [] {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        log.clear();
        const std::string error_output = send_capturing_stderr("DoAction", r.arguments);
        EXPECT_TRUE(log.has(QtDebugMsg, with(sig_do_action, " called")));
        if (r.line.isEmpty()) {
            EXPECT_TRUE(log.containing(QtDebugMsg, "IPC: ").isEmpty());
            EXPECT_EQ(error_output, r.error_output);
        } else {
            EXPECT_TRUE(log.has(r.type, r.line)) << log.containing(r.type, "").join("\n").toStdString();
            EXPECT_EQ(error_output.find("Unknown action"), std::string::npos);
        }
        r.check();
    }
    // Nothing of this is stored.
    EXPECT_FALSE(window->settings.contains("remote_auto_mode"));
    EXPECT_FALSE(window->settings.contains("remote_auto_ai_mode"));
    EXPECT_TRUE(window->isVisible());
}

// ---- SetPath

TEST_F(remote_commands, set_path_sets_the_export_folder_and_refuses_what_is_no_folder)
{
    const QString plain_file = file_path("notes.txt");
    ASSERT_TRUE(write_bytes(plain_file, "text"));
    const QString fresh = file_path("fresh");
    struct row
    {
        const char* what;
        QVariantMap arguments;
        QtMsgType type;
        QString line;
        QString folder; // the export folder afterwards
    };
    const std::vector<row> rows = {
        {"a folder without its slash", {{"Name", "ExportLocation"}, {"Value", fresh}}, QtInfoMsg,
            "IPC: Setting export location", fresh + "/"},
        {"a folder spelled loosely", {{"Name", "ExportLocation"}, {"Value", out + "./x/../"}}, QtInfoMsg,
            "IPC: Setting export location", out},
        {"another name", {{"Name", "PhotoLocation"}, {"Value", "/tmp/p"}}, QtCriticalMsg,
            with(sig_set_path, ": Unknown path name 'PhotoLocation'. Value is '/tmp/p/'"), out},
        {"no Value", {{"Name", "ExportLocation"}}, QtCriticalMsg,
            with(sig_set_path, ": Invalid IPC message format. Does not contain \"Name\" and \"Value\" keys"), out},
        {"no Name", {{"Value", "/tmp/"}}, QtCriticalMsg,
            with(sig_set_path, ": Invalid IPC message format. Does not contain \"Name\" and \"Value\" keys"), out},
        {"a plain file", {{"Name", "ExportLocation"}, {"Value", plain_file}}, QtCriticalMsg,
            with(sig_set_path, QString(": Refused path '%1/': the path is an existing file that is not a folder")
                                   .arg(plain_file)),
            out},
        {"a relative path", {{"Name", "ExportLocation"}, {"Value", "exports"}}, QtCriticalMsg,
            with(sig_set_path, ": Refused path 'exports/': the path is not absolute"), out},
        {"a relative path upwards", {{"Name", "ExportLocation"}, {"Value", "../x"}}, QtCriticalMsg,
            with(sig_set_path, ": Refused path '../x/': the path is not absolute"), out},
        {"an empty path", {{"Name", "ExportLocation"}, {"Value", ""}}, QtCriticalMsg,
            with(sig_set_path, ": Refused path '': the path is empty"), out},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        log.clear();
        window->save_folder = out;
        window->le_output_path->setText(out);
        const std::string error_output = send_capturing_stderr("SetPath", r.arguments);
        EXPECT_TRUE(log.has(QtDebugMsg, with(sig_set_path, " called")));
        EXPECT_TRUE(log.has(r.type, r.line)) << log.containing(r.type, "").join("\n").toStdString();
        EXPECT_EQ(window->save_folder, r.folder);
        EXPECT_EQ(window->le_output_path->text(), r.folder);
    }
    // Nothing is stored, and the refused file is untouched.
    EXPECT_FALSE(window->settings.contains("path_save"));
    EXPECT_EQ(read_bytes(plain_file), QByteArray("text"));
}

TEST_F(remote_commands, set_path_with_a_photo_names_the_output_and_a_refused_path_keeps_the_folder)
{
    load_gradient_photo("shot.png");
    const QString exports = file_path("exports");
    send("SetPath", {{"Name", "ExportLocation"}, {"Value", exports}});
    EXPECT_EQ(window->save_folder, exports + "/");
    EXPECT_EQ(window->le_output_path->text(), exports + "/shot_sv");

    // A plain file is no folder: the next save still goes to the folder set
    // before.
    const QString plain_file = file_path("plain");
    ASSERT_TRUE(write_bytes(plain_file, "x"));
    send("SetPath", {{"Name", "ExportLocation"}, {"Value", plain_file}});
    EXPECT_EQ(window->le_output_path->text(), exports + "/shot_sv");
    testing::internal::CaptureStdout();
    window->save_single(false);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(entries(exports), QStringList{"shot_sv_transparent_background.png"});
    EXPECT_EQ(read_bytes(plain_file), QByteArray("x"));
}

// ---- LoadFiles and LoadBrush

TEST_F(remote_commands, load_files_loads_a_photo_from_any_folder_and_logs_a_missing_key)
{
    QTemporaryDir elsewhere;
    const QString photo = write_photo(elsewhere.filePath("far.png"));
    send("LoadFiles", {{"Photo", photo}});
    EXPECT_TRUE(log.has(QtDebugMsg, with(sig_load_files, " called")));
    EXPECT_EQ(window->photo_file.path, photo);
    EXPECT_EQ(window->image_input.width(), 40);
    EXPECT_EQ(window->le_photo->text(), photo);

    const std::string error_output = send_capturing_stderr("LoadFiles", {{"photo", photo}});
    EXPECT_EQ(error_output,
        with(sig_load_files, " Invalid IPC message format. Does not contain \"Photo\" key\n").toStdString());
}

TEST_F(remote_commands, load_brush_loads_a_named_brush_file_scaled_to_the_photo)
{
    load_gradient_photo("shot.png");
    QTemporaryDir elsewhere;
    const QString brush = elsewhere.filePath("template.brush");
    ASSERT_TRUE(write_markings_file(brush, 20, 15, 255, false));

    send("LoadBrush", {{"Filename", brush}});
    EXPECT_TRUE(log.has(QtDebugMsg, with(sig_set_brush, " called")));
    EXPECT_TRUE(log.has(QtInfoMsg, with(sig_set_brush, QString(": Loading brush '%1', force keep: 0").arg(brush))));
    EXPECT_EQ(window->ipc_brush_path, brush);
    EXPECT_FALSE(window->ipc_brush_pending);
    ASSERT_EQ(window->image_mask_brush.width, 40);
    ASSERT_EQ(window->image_mask_brush.height, 30);
    for (std::size_t i = 0; i < window->image_mask_brush.size; ++i) {
        ASSERT_EQ(window->image_mask_brush.data[i], 255) << i;
    }
}

TEST_F(remote_commands, load_brush_force_keep_is_read_and_cleared_by_the_brush_loading)
{
    load_gradient_photo("shot.png");
    change_markings();
    const QString missing = file_path("gone/template.brush");

    send("LoadBrush", {{"Filename", missing}, {"ForceKeepBrush", true}});
    EXPECT_TRUE(log.has(QtInfoMsg, with(sig_set_brush, QString(": Loading brush '%1', force keep: 1").arg(missing))));
    EXPECT_FALSE(window->ipc_brush_pending);
    // The markings were kept, stroke and all.
    ASSERT_EQ(window->image_mask_brush.width, 40);
    EXPECT_EQ(window->image_mask_brush.data[5], 0);
    EXPECT_EQ(window->image_mask_brush.data[7], 127);
}

TEST_F(remote_commands, load_brush_logs_a_missing_or_empty_file_name)
{
    struct row
    {
        const char* what;
        QVariantMap arguments;
        QString line;
        QString brush_path; // afterwards
    };
    const std::vector<row> rows = {
        {"no Filename", {{"FileName", "/tmp/a.brush"}},
            with(sig_set_brush, ": Invalid IPC message format. Does not contain \"Filename\" key"), "kept"},
        {"empty Filename", {{"Filename", ""}, {"ForceKeepBrush", true}},
            with(sig_set_brush, ": Filename is empty or can't be converted to string"), ""},
        {"a list as Filename", {{"Filename", QVariantList{1, 2}}},
            with(sig_set_brush, ": Filename is empty or can't be converted to string"), ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        log.clear();
        window->ipc_brush_path = "kept";
        window->ipc_brush_pending = false;
        send_capturing_stderr("LoadBrush", r.arguments);
        EXPECT_TRUE(log.has(QtCriticalMsg, r.line));
        EXPECT_EQ(window->ipc_brush_path, r.brush_path);
        EXPECT_FALSE(window->ipc_brush_pending);
        EXPECT_TRUE(log.containing(QtInfoMsg, "Loading brush").isEmpty());
    }
}

// ---- SaveBrush

TEST_F(remote_commands, save_brush_writes_only_where_no_other_file_is_replaced)
{
    load_gradient_photo("shot.png");
    QTemporaryDir elsewhere;
    const QString dir = elsewhere.path() + "/";
    const QString text_file = dir + "notes.txt";
    ASSERT_TRUE(write_bytes(text_file, "notes"));
    const QString text_brush = dir + "text.brush";
    ASSERT_TRUE(write_bytes(text_brush, "not a picture"));
    const QString photo_png = write_photo(dir + "photo.png");
    const QString brush_file = dir + "old.brush";
    ASSERT_TRUE(write_markings_file(brush_file, 40, 30, 200, false));
    const QString packet_png = dir + "kept_settings.png";
    ASSERT_TRUE(write_markings_file(packet_png, 40, 30, 200, true));
    const QString link = dir + "link.brush";
    ASSERT_TRUE(QFile::link(brush_file, link));
    const QString folder_target = dir + "sub.brush";
    ASSERT_TRUE(QDir().mkpath(folder_target));
    const QString with_nul = photo_png + QChar(u'\0') + "x.brush";

    struct row
    {
        const char* what;
        QString name;
        QString reason; // empty: written
    };
    const std::vector<row> rows = {
        {"a relative name", "relative.brush", "the name is not absolute"},
        {"a symbolic link", link, "the target is a symbolic link"},
        {"a text file", text_file, "the existing file is not a PNG brush file"},
        {"a brush name over text", text_brush, "the existing file is not a PNG brush file"},
        {"a PNG photo", photo_png, "the existing file is a PNG file without brush settings"},
        {"a folder", folder_target, "the target is a folder"},
        {"a name with a NUL", with_nul, "the name holds a NUL character"},
        {"a name ending in a slash", dir + "x/", "the name names a folder"},
        {"an existing brush file", brush_file, ""},
        {"a PNG with brush settings", packet_png, ""},
        {"a new name", dir + "new_name.png", ""},
    };
    // A refused name is told as a brush file not written, each time.
    std::vector<QVariantMap> notices;
    peer->register_void_command("ActionDone", [&notices](QVariantMap notice) { notices.push_back(notice); });
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        log.clear();
        notices.clear();
        change_markings();
        const QStringList before = entries(dir);
        const QByteArray bytes_before = read_bytes(r.name);
        const QByteArray link_target_before = read_bytes(brush_file);
        send_capturing_stderr("SaveBrush", {{"FileName", r.name}});
        // The log's C strings end at a NUL.
        QString shown = r.name;
        if (const int nul = shown.indexOf(QChar(u'\0')); nul >= 0) {
            shown.truncate(nul);
        }
        EXPECT_TRUE(log.has(QtDebugMsg, with(sig_save_brush, QString("(%1) called").arg(shown))));
        if (!r.reason.isEmpty()) {
            EXPECT_TRUE(log.has(QtCriticalMsg,
                with(sig_save_brush, QString(": Refused path '%1': %2").arg(shown, r.reason))))
                << log.containing(QtCriticalMsg, "").join("\n").toStdString();
            EXPECT_EQ(entries(dir), before);
            EXPECT_EQ(read_bytes(r.name), bytes_before);
            EXPECT_EQ(read_bytes(brush_file), link_target_before);
            EXPECT_TRUE(QFileInfo(link).isSymLink());
            ASSERT_TRUE(olv_test::process_events_until([&] { return !notices.empty(); }, 10000));
            EXPECT_EQ(notices.front().value("Name").toString(), "BrushNotSaved");
            EXPECT_EQ(notices.front().value("Path").toString(), window->le_photo->text());
            EXPECT_EQ(notices.front().value("BrushPath").toString(), r.name);
            EXPECT_TRUE(notices.front().value("Message").toString().contains(r.reason))
                << notices.front().value("Message").toString().toStdString();
        } else {
            EXPECT_TRUE(log.containing(QtCriticalMsg, "Refused").isEmpty());
            EXPECT_NE(read_bytes(r.name), bytes_before);
            EXPECT_TRUE(description_of(r.name).startsWith("0142")) << description_of(r.name).toStdString();
            // Markings only: a grey picture of the photo's size.
            const olv_test::png_header header = olv_test::read_png_header(r.name);
            EXPECT_EQ(header.colour_type, 0);
            EXPECT_EQ(header.width, 40u);
            send("Query", {{"Value", "IsBusy"}});
            QCoreApplication::processEvents();
            EXPECT_TRUE(notices.empty());
        }
    }
    EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath("relative.brush")));
    EXPECT_EQ(read_bytes(text_file), QByteArray("notes"));
}

TEST_F(remote_commands, save_brush_without_file_name_saves_the_photos_own_brush_file)
{
    const QString photo = load_gradient_photo("shot.png");
    change_markings();
    const QStringList before = entries(photos);
    // "Filename" is LoadBrush's key; SaveBrush reads "FileName".
    send_capturing_stderr("SaveBrush", {{"Filename", file_path("elsewhere.brush")}});
    EXPECT_TRUE(log.has(QtDebugMsg, with(sig_save_brush, " called")));
    QStringList expected = before;
    expected << "shot.brush";
    expected.sort();
    EXPECT_EQ(entries(photos), expected);
    EXPECT_FALSE(QFileInfo::exists(file_path("elsewhere.brush")));
    EXPECT_TRUE(description_of(photos + "shot.brush").startsWith("0142"));
}

TEST_F(remote_commands, save_brush_named_as_the_own_brush_file_keeps_the_ai_channels)
{
    load_gradient_photo("shot.png");
    window->image_mask_ai = sarvelle_test::make_subject_disc(40, 30);
    change_markings();
    const QString own = sv_brush_file::path_for(window->le_photo->text());
    const QString other = file_path("copy.brush");

    send("SaveBrush", {{"FileName", own}});
    change_markings();
    send("SaveBrush", {{"FileName", other}});

    // The own file packs the markings with the AI channels into a colour
    // picture; any other name gets the markings alone.
    EXPECT_EQ(olv_test::read_png_header(own).colour_type, 2);
    EXPECT_EQ(olv_test::read_png_header(other).colour_type, 0);
}

// A template loaded with LoadBrush from another brush file is a change of
// the photo's markings and settings: SaveBrush without a name writes both
// into the photo's own brush file, as the window shows them. The photo's own
// brush file loaded again is no change, and stays as it was.
TEST_F(remote_commands, save_brush_after_a_template_writes_the_templates_markings_and_settings)
{
    MainWindow& w = *window;
    const QString photo = write_photo(photos + "shot.png");
    const QString own = sv_brush_file::path_for(photo);
    const QString template_brush = file_path("template.brush");
    load_photo_file(photo);
    // Both written by the window: the template with markings at 60 on
    // white, the photo's own with markings at 200 on a transparent ground.
    write_brush(60, 1, template_brush);
    write_brush(200, 0, QString());
    const QByteArray own_before = read_bytes(own);
    ASSERT_FALSE(own_before.isEmpty());

    struct row
    {
        const char* what;
        QString loaded;
        unsigned char markings;
        int type;
    };
    const std::vector<row> rows{
        {"a template", template_brush, 60, 1},
        {"the photo's own brush file", own, 200, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(write_bytes(own, own_before));
        w.buffered_images.clear();
        send("LoadFiles", {{"Photo", photo}});
        ASSERT_EQ(w.photo_file.path, photo);
        ASSERT_TRUE(all_at(w.image_mask_brush, 200));

        send("LoadBrush", {{"Filename", r.loaded}});
        EXPECT_TRUE(all_at(w.image_mask_brush, r.markings)) << "the window shows the loaded markings";
        EXPECT_EQ(w.graphics_view->background_type, r.type);

        send("SaveBrush");
        EXPECT_TRUE(all_at(sarvelle_test::brush_picture(own), r.markings));
        EXPECT_EQ(sarvelle_test::background_in(own).type, r.type);
        if (r.loaded == own) {
            EXPECT_TRUE(read_bytes(own) == own_before) << "nothing changed, nothing is written";
        }
    }
}

// The peer's notices on its connection: each one the window sent before the
// last command was answered.
class notice_log
{
public:
    explicit notice_log(olv::ipc_v2_client& peer)
    {
        peer.register_void_command("ActionDone", [this](QVariantMap notice) { all.push_back(notice); });
    }
    // The names of the notices that have come; a Query's answer first makes
    // sure that everything sent before it is there.
    QStringList names(olv::ipc_v2_client& peer)
    {
        QPointer<olv::ipc_v2_response> answer = peer.call_async("Query", QVariantMap{{"Value", "IsBusy"}});
        EXPECT_TRUE(answer->await(60000));
        if (!answer.isNull()) {
            answer->deleteLater();
        }
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QStringList found;
        for (const QVariantMap& notice : all) {
            found << notice.value("Name").toString();
        }
        return found;
    }
    std::vector<QVariantMap> all;
};

// LoadBrush of a file that cannot be read whole (no picture in it, a brush
// file cut short, nothing at the path) changes nothing of the photo: its
// markings, AI mask and shadow, controls and unsaved state stay, so the next
// SaveBrush leaves its brush file byte for byte; the peer hears each one. A
// file read whole replaces the markings and the AI channels with its own
// (none for a file without them), as the window shows and SaveBrush writes.
TEST_F(remote_commands, load_brush_of_a_file_not_read_whole_changes_nothing_and_is_told)
{
    MainWindow& w = *window;
    notice_log notices(*peer);
    const QString photo = write_photo(photos + "p.png");
    const QString own = sv_brush_file::path_for(photo);
    load_photo_file(photo);
    // The photo's own brush file: markings at 200 and an AI mask (a disc).
    w.image_mask_ai = sarvelle_test::make_subject_disc(40, 30);
    write_brush(200, 0, QString());
    // Once read back and saved by the peer, the file holds exactly what the
    // window shows of the photo.
    send("LoadFiles", {{"Photo", photo}});
    send("SaveBrush");
    const QByteArray own_before = read_bytes(own);
    ASSERT_EQ(olv_test::read_png_header(own).colour_type, 2) << "packed with the AI mask";

    QTemporaryDir elsewhere;
    const QString dir = elsewhere.path() + "/";
    // Whole files: one packed with an AI mask of its own (left half subject),
    // one of markings alone.
    const sarvelle_test::mask_image half =
        sarvelle_test::make_mask(40, 30, [](int x, int) { return static_cast<unsigned char>(x < 20 ? 0 : 255); });
    w.image_mask_ai = half;
    const QString with_ai = dir + "with_ai.brush";
    write_brush(60, 1, with_ai);
    ASSERT_EQ(olv_test::read_png_header(with_ai).colour_type, 2);
    const QString markings_only = dir + "markings_only.brush";
    ASSERT_TRUE(write_markings_file(markings_only, 40, 30, 60, true));
    const QString text = dir + "notes.brush";
    ASSERT_TRUE(write_bytes(text, "not a picture"));
    const QString cut = dir + "cut.brush";
    const QByteArray whole = read_bytes(with_ai);
    ASSERT_TRUE(write_bytes(cut, whole.left(whole.size() * 6 / 10)));
    const QString missing = dir + "gone/template.brush";

    struct row
    {
        const char* what;
        QString file;
        bool read_whole;
        const sarvelle_test::mask_image* ai; // read whole: its AI mask, or none
        int background_type = 0;             // afterwards
    };
    const std::vector<row> rows = {
        {"a text file", text, false, nullptr},
        {"a brush file cut at 60 %", cut, false, nullptr},
        {"nothing at the path", missing, false, nullptr},
        {"a whole brush file with an AI mask", with_ai, true, &half, 1},
        {"a whole brush file of markings alone", markings_only, true, nullptr, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(write_bytes(own, own_before));
        w.buffered_images.clear();
        send("LoadFiles", {{"Photo", photo}});
        ASSERT_EQ(w.photo_file.path, photo);
        ASSERT_TRUE(all_at(w.image_mask_brush, 200));
        ASSERT_TRUE(w.ai_mask_ready);
        const std::vector<unsigned char> ai_before = sarvelle_test::bytes_of(w.image_mask_ai);
        const std::vector<unsigned char> shadow_before = sarvelle_test::bytes_of(w.image_ai_shadow);
        const QString template_before = w.ipc_brush_path;
        notices.all.clear();

        send("LoadBrush", {{"Filename", r.file}});
        const QStringList told = notices.names(*peer);
        if (!r.read_whole) {
            ASSERT_EQ(told, QStringList{"BrushNotLoaded"});
            const QVariantMap& notice = notices.all.front();
            EXPECT_EQ(notice.value("Path").toString(), photo);
            EXPECT_EQ(notice.value("BrushPath").toString(), r.file);
            EXPECT_TRUE(notice.value("Message").toString().contains(r.file))
                << notice.value("Message").toString().toStdString();
            EXPECT_EQ(log.containing(QtCriticalMsg, QString("Brush '%1' not loaded: ").arg(r.file)).size(), 1);
            EXPECT_TRUE(all_at(w.image_mask_brush, 200)) << "the markings stay";
            EXPECT_EQ(sarvelle_test::bytes_of(w.image_mask_ai), ai_before) << "the AI mask stays";
            EXPECT_EQ(sarvelle_test::bytes_of(w.image_ai_shadow), shadow_before);
            EXPECT_TRUE(w.ai_mask_ready);
            EXPECT_EQ(w.graphics_view->background_type, 0);
            EXPECT_FALSE(w.brush_markings_changed);
            EXPECT_FALSE(w.controls_changed);
            EXPECT_EQ(w.ipc_brush_path, template_before) << "not taken for the photos to come";

            send("SaveBrush");
            EXPECT_TRUE(read_bytes(own) == own_before) << "the photo's brush file changed";
            EXPECT_EQ(notices.names(*peer), QStringList{"BrushNotLoaded"});
            continue;
        }
        EXPECT_TRUE(told.isEmpty()) << told.join(", ").toStdString();
        EXPECT_TRUE(all_at(w.image_mask_brush, 60));
        EXPECT_EQ(w.graphics_view->background_type, r.background_type);
        EXPECT_EQ(w.ipc_brush_path, r.file);
        sarvelle_test::mask_image saved_markings;
        sarvelle_test::mask_image saved_ai;
        send("SaveBrush");
        sarvelle_test::read_brush_channels(own, saved_markings, saved_ai);
        EXPECT_TRUE(all_at(saved_markings, 60));
        if (r.ai != nullptr) {
            EXPECT_EQ(sarvelle_test::bytes_of(w.image_mask_ai), sarvelle_test::bytes_of(*r.ai));
            EXPECT_EQ(sarvelle_test::bytes_of(saved_ai), sarvelle_test::bytes_of(*r.ai));
        } else {
            for (const unsigned char value : sarvelle_test::bytes_of(w.image_mask_ai)) {
                ASSERT_EQ(value, 0) << "no AI mask in the window";
            }
            EXPECT_EQ(saved_ai.size, 0u) << "no AI mask in the brush file";
        }
        EXPECT_TRUE(notices.names(*peer).isEmpty());
    }
}

// Without a photo a LoadBrush names the brush file for the photos to come
// that have none of their own: only a file read whole is taken, and the peer
// hears of each other one.
TEST_F(remote_commands, load_brush_without_a_photo_takes_only_a_file_read_whole)
{
    notice_log notices(*peer);
    const QString text = file_path("notes.brush");
    ASSERT_TRUE(write_bytes(text, "not a picture"));
    const QString whole = file_path("whole.brush");
    ASSERT_TRUE(write_markings_file(whole, 40, 30, 60, true));
    const QString cut = file_path("cut.brush");
    ASSERT_TRUE(write_bytes(cut, read_bytes(whole).left(read_bytes(whole).size() * 6 / 10)));
    const QString missing = file_path("gone.brush");

    for (const QString& file : {text, cut, missing, whole}) {
        SCOPED_TRACE(file.toStdString());
        notices.all.clear();
        send("LoadBrush", {{"Filename", file}});
        const QStringList told = notices.names(*peer);
        if (file == whole) {
            EXPECT_TRUE(told.isEmpty()) << told.join(", ").toStdString();
            EXPECT_EQ(window->ipc_brush_path, whole);
        } else {
            ASSERT_EQ(told, QStringList{"BrushNotLoaded"});
            EXPECT_EQ(notices.all.front().value("Path").toString(), QString());
            EXPECT_EQ(notices.all.front().value("BrushPath").toString(), file);
            EXPECT_TRUE(window->ipc_brush_path.isEmpty());
        }
    }
    // The photo without a brush file of its own gets the markings of the
    // file taken.
    send("LoadFiles", {{"Photo", write_photo(photos + "p.png")}});
    EXPECT_TRUE(all_at(window->image_mask_brush, 60));
}

// Photos opened after a LoadBrush that have no brush file of their own start
// from the template fitted to their size, as the photo it was loaded on:
// its markings (a packed template's markings channel, never its AI
// channels) scaled to the photo. A photo it cannot be fitted to (more than
// twice the photo's sides) starts with blank markings, and the peer hears
// so each time; the photos after it start from the template again.
TEST_F(remote_commands, photos_without_a_brush_file_start_from_a_template_of_another_size_fitted)
{
    MainWindow& w = *window;
    notice_log notices(*peer);
    // 1.5 times the sides of the 40 x 30 photos.
    const sarvelle_test::mask_image markings =
        sarvelle_test::make_mask(60, 45, [](int x, int y) { return static_cast<unsigned char>(x * 4 + y); });
    const std::vector<unsigned char> fitted = sarvelle_test::bytes_of(markings.scaled_bilinear(40, 30));
    QImage grey(60, 45, QImage::Format_Grayscale8);
    QImage packed(60, 45, QImage::Format_ARGB32);
    for (int y = 0; y < 45; ++y) {
        for (int x = 0; x < 60; ++x) {
            const int value = markings.data[y * 60 + x];
            grey.scanLine(y)[x] = static_cast<uchar>(value);
            packed.setPixel(x, y, qRgba(value, 255 - value, 40, 255));
        }
    }
    struct row
    {
        const char* what;
        QImage picture;
    };
    const std::vector<row> rows = {
        {"markings alone", grey},
        {"packed with an AI mask and shadow", packed},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const row& r = rows[i];
        SCOPED_TRACE(r.what);
        const QString template_brush = file_path(QString("template_%1.brush").arg(i));
        ASSERT_TRUE(r.picture.save(template_brush, "PNG"));
        const QString first = write_photo(photos + QString("first_%1.png").arg(i));
        const QString later = write_photo(photos + QString("later_%1.png").arg(i));
        notices.all.clear();

        send("LoadFiles", {{"Photo", first}});
        send("LoadBrush", {{"Filename", template_brush}});
        ASSERT_EQ(w.photo_file.path, first);
        ASSERT_TRUE(sarvelle_test::bytes_of(w.image_mask_brush) == fitted) << "the photo it was loaded on";

        send("LoadFiles", {{"Photo", later}});
        ASSERT_EQ(w.photo_file.path, later);
        ASSERT_FALSE(QFileInfo::exists(sv_brush_file::path_for(later)));
        ASSERT_EQ(w.image_mask_brush.width, 40);
        ASSERT_EQ(w.image_mask_brush.height, 30);
        EXPECT_TRUE(sarvelle_test::bytes_of(w.image_mask_brush) == fitted)
            << "a later photo does not start from the template fitted to it";
        EXPECT_TRUE(notices.names(*peer).isEmpty()) << notices.names(*peer).join(", ").toStdString();
    }

    // 20 x 15: the template is more than twice its sides.
    const QString small = photos + "small.png";
    ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(20, 15), small, FIF_PNG));
    const QString template_brush = w.ipc_brush_path;
    ASSERT_EQ(template_brush, file_path("template_1.brush"));
    for (int time = 1; time <= 2; ++time) {
        SCOPED_TRACE(time);
        notices.all.clear();
        send("LoadFiles", {{"Photo", small}});
        ASSERT_EQ(w.photo_file.path, small);
        ASSERT_EQ(notices.names(*peer), QStringList{"BrushNotLoaded"});
        const QVariantMap& notice = notices.all.front();
        EXPECT_EQ(notice.value("Path").toString(), small);
        EXPECT_EQ(notice.value("BrushPath").toString(), template_brush);
        const QString message = notice.value("Message").toString();
        EXPECT_TRUE(message.contains("larger than twice the photo's sides")) << message.toStdString();
        EXPECT_TRUE(message.contains("blank markings")) << message.toStdString();
        ASSERT_EQ(w.image_mask_brush.width, 20);
        ASSERT_EQ(w.image_mask_brush.height, 15);
        EXPECT_TRUE(sarvelle_test::bytes_of(w.image_mask_brush) == std::vector<unsigned char>(20 * 15, 127));
        EXPECT_EQ(w.ipc_brush_path, template_brush) << "the template is kept for the photos to come";
        EXPECT_FALSE(QFileInfo::exists(sv_brush_file::path_for(small)));
        send("LoadFiles", {{"Photo", photos + "later_0.png"}});
        EXPECT_TRUE(sarvelle_test::bytes_of(w.image_mask_brush) == fitted);
    }
}

// ---- Query

TEST_F(remote_commands, query_answers_by_value_and_logs_unknown_values)
{
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3"));
    MainWindow& w = *window;
    struct row
    {
        const char* what;
        QVariantMap arguments;
        std::function<void()> set_up;
        QVariant answer;
        QtMsgType type;
        QString line; // empty: only the handler's line
    };
    const std::vector<row> rows = {
        {"version", {{"Value", "Version"}}, [] {}, QStringLiteral("1.2.3"), QtDebugMsg, QString()},
        {"idle", {{"Value", "IsBusy"}}, [] {}, false, QtDebugMsg,
            "ipc_query IsBusy=0 (is_busy_saving=0, is_busy_newcomer_queue=0)."},
        {"saving", {{"Value", "IsBusy"}}, [&] { w.is_busy_saving = true; }, true, QtDebugMsg,
            "ipc_query IsBusy=1 (is_busy_saving=1, is_busy_newcomer_queue=0)."},
        {"newcomers", {{"Value", "IsBusy"}}, [&] { w.is_busy_newcomer_queue = true; }, true, QtDebugMsg,
            "ipc_query IsBusy=1 (is_busy_saving=0, is_busy_newcomer_queue=1)."},
        {"auto mode at start", {{"Value", "AutoModeActive"}}, [] {}, false, QtDebugMsg, QString()},
        {"auto AI mode at start", {{"Value", "AutoModeAIActive"}}, [] {}, false, QtDebugMsg, QString()},
        {"unknown value", {{"Value", "Colour"}}, [] {}, QVariant(), QtCriticalMsg,
            with(sig_query, ": Unknow value 'Colour'.")},
        {"other case", {{"Value", "version"}}, [] {}, QVariant(), QtCriticalMsg,
            with(sig_query, ": Unknow value 'version'.")},
        {"no Value", {{"value", "Version"}}, [] {}, QVariant(), QtCriticalMsg, with(sig_query, ": Unknow value ''.")},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        log.clear();
        w.is_busy_saving = false;
        w.is_busy_newcomer_queue = false;
        r.set_up();
        testing::internal::CaptureStderr();
        const reply answer = send("Query", r.arguments);
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(answer.answered);
        EXPECT_EQ(answer.value, r.answer);
        EXPECT_EQ(answer.value.isValid(), r.answer.isValid());
        EXPECT_TRUE(log.has(QtDebugMsg, with(sig_query, " called")));
        if (!r.line.isEmpty()) {
            EXPECT_TRUE(log.has(r.type, r.line));
        } else {
            EXPECT_TRUE(log.containing(QtCriticalMsg, "").isEmpty());
        }
    }
    w.is_busy_saving = false;
    w.is_busy_newcomer_queue = false;
    QCoreApplication::setApplicationVersion(QString());
}

// ---- SaveBeforeFolderChange

TEST_F(remote_commands, save_before_folder_change_answers_as_the_query_and_saves_once)
{
    struct row
    {
        const char* what;
        bool auto_save;
        bool photo;
        bool only_when_loading;
        bool answer;
        QString line; // empty: only the handler's line
    };
    const std::vector<row> rows = {
        {"auto save off", false, true, false, false, QString()},
        {"only when loading", true, true, true, false,
            with(sig_save_before, ": Not necessary: Automatically saving right after image is loaded.")},
        {"no photo", true, false, false, false, with(sig_save_before, ": Not necessary: No input image.")},
        {"a photo and auto save", true, true, false, true, with(sig_save_before, ": Saving result.")},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        window->save_folder = out;
        if (r.photo) {
            load_gradient_photo("shot.png");
        } else {
            window->image_input = sarvelle_test::photo_image();
        }
        set_check(&MainWindow::cb_auto_save, r.auto_save);
        window->settings.setValue("auto_save_only_when_loading", r.only_when_loading);
        log.clear();

        EXPECT_EQ(send("Query", {{"Value", "NeedsSaveBeforeFolderSwitch"}}).value, QVariant(r.answer));
        testing::internal::CaptureStdout();
        const reply answer = send("SaveBeforeFolderChange");
        EXPECT_TRUE(answer.answered);
        EXPECT_EQ(answer.value, QVariant(r.answer));
        EXPECT_TRUE(log.has(QtDebugMsg, with(sig_save_before, " called")));
        if (!r.line.isEmpty()) {
            EXPECT_TRUE(log.has(QtDebugMsg, r.line));
        }
        if (r.answer) {
            EXPECT_TRUE(olv_test::process_events_until([&] { return !entries(out).isEmpty(); }, 20000));
            // Give a second save its chance to show.
            olv_test::process_events_until([] { return false; }, 300);
            EXPECT_EQ(entries(out), QStringList{"shot_sv_transparent_background.png"});
        } else {
            olv_test::process_events_until([] { return false; }, 100);
            EXPECT_TRUE(entries(out).isEmpty());
        }
        testing::internal::GetCapturedStdout();
    }
}

// ---- Saving the whole folder on the peer's word

class remote_folder_save : public remote_commands
{
protected:
    ~remote_folder_save() override { window->ml_integration.stop(); }

    // p1.png to p4.png with brush files holding a ready AI mask; p2.png is
    // the photo in the window.
    void prepare_ready_folder()
    {
        for (const char* name : {"p1.png", "p2.png", "p3.png", "p4.png"}) {
            sarvelle_test::prepare_photo(*window, photos + name, true);
        }
        load_photo_file(photos + "p2.png");
    }

    // Waits until the run that the peer started has come and gone.
    bool wait_for_run_end()
    {
        const bool started = olv_test::process_events_until([this] { return window->is_busy_saving; }, 20000);
        const bool ended = olv_test::process_events_until(
            [this] { return !window->is_busy_saving && window->folder_run_photo.isEmpty(); }, 60000);
        QApplication::processEvents();
        return started && ended;
    }

    const QStringList all_outputs{"p1_sv_transparent_background.png", "p2_sv_transparent_background.png",
        "p3_sv_transparent_background.png", "p4_sv_transparent_background.png"};
    sarvelle_test::box_watch boxes;
};

TEST_F(remote_folder_save, export_all_in_folder_saves_every_photo_of_the_folder)
{
    prepare_ready_folder();
    set_check(&MainWindow::cb_auto_save, false);
    testing::internal::CaptureStdout();
    const reply r = send("DoAction", {{"Name", "ExportAllInFolder"}});
    EXPECT_TRUE(r.answered);
    EXPECT_FALSE(r.value.isValid());
    EXPECT_TRUE(wait_for_run_end());
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(log.has(QtDebugMsg, "IPC: ExportAllInFolder called"));
    EXPECT_EQ(entries(out), all_outputs);
    EXPECT_EQ(window->le_photo->text(), photos + "p2.png") << "back at the photo it started from";
    EXPECT_FALSE(window->saving_dialog->isVisible());
    EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join(", ").toStdString();
}

// ExportAllInFolder that cannot start (no photo ever loaded, none after a
// LoadFiles that failed, the photo's folder gone) tells the peer why with
// FolderRunDone: nothing done of nothing, no photo left out, the reason in
// the message; the window is idle again and has tried to write nothing.
TEST_F(remote_folder_save, an_export_all_in_folder_that_cannot_start_says_why)
{
    // An AI service that answers: a run that went as far as asking for the
    // photo's AI mask would then try to write its brush file.
    olv_test::direct_ml_servers servers;
    ASSERT_TRUE(sarvelle_test::start_ellipse_servers(*window, servers));
    notice_log notices(*peer);
    const QString trip = file_path("trip");
    struct row
    {
        const char* what;
        std::function<void()> arrange;
        QString reason;
    };
    const std::vector<row> rows = {
        {"no photo ever loaded", [] {}, "You need to load a photo first."},
        {"a LoadFiles that failed", [&] { send("LoadFiles", {{"Photo", photos + "gone.png"}}); },
            "You need to load a photo first."},
        {"the photo's folder gone",
            [&] {
                ASSERT_TRUE(QDir().mkpath(trip));
                send("LoadFiles", {{"Photo", write_photo(trip + "/t.png")}});
                ASSERT_EQ(window->le_photo->text(), trip + "/t.png");
                ASSERT_TRUE(QDir(trip).removeRecursively());
            },
            "Can't go through a folder that is gone or can't be read:\n\"" + trip + "\""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        testing::internal::CaptureStdout();
        r.arrange();
        notices.all.clear();
        const reply answer = send("DoAction", {{"Name", "ExportAllInFolder"}});
        EXPECT_TRUE(answer.answered);
        const auto done = [&notices]() -> const QVariantMap* {
            for (const QVariantMap& notice : notices.all) {
                if (notice.value("Name").toString() == "FolderRunDone") {
                    return &notice;
                }
            }
            return nullptr;
        };
        EXPECT_TRUE(olv_test::process_events_until([&] { return done() != nullptr; }, 20000));
        EXPECT_TRUE(olv_test::process_events_until(
            [this] { return !window->ipc_query(QVariantMap{{"Value", "IsBusy"}}).toBool(); }, 20000));
        testing::internal::GetCapturedStdout();
        ASSERT_NE(done(), nullptr);
        EXPECT_EQ(done()->value("Done"), QVariant(0));
        EXPECT_EQ(done()->value("Total"), QVariant(0));
        EXPECT_EQ(done()->value("LeftOut").toStringList(), QStringList());
        const QString message = done()->value("Message").toString();
        EXPECT_TRUE(message.contains(r.reason)) << message.toStdString();
        EXPECT_EQ(notices.names(*peer), QStringList{"FolderRunDone"}) << "nothing tried: no output, no brush file";
        EXPECT_TRUE(window->folder_run_photo.isEmpty());
        EXPECT_FALSE(window->saving_dialog->isVisible());
        EXPECT_TRUE(entries(out).isEmpty());
    }
    EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join(", ").toStdString();
}

// The peer asks for the save before a folder change while the folder run is
// on its second photo: the answer comes, the single save runs, and the run
// still saves every photo and ends.
TEST_F(remote_folder_save, a_folder_save_survives_a_save_before_folder_change_during_its_run)
{
    prepare_ready_folder();
    set_check(&MainWindow::cb_auto_save, true);
    QPointer<olv::ipc_v2_response> answer;
    const QMetaObject::Connection progress = QObject::connect(window->saving_dialog->progress_bar,
        &QProgressBar::valueChanged, [this, &answer](int value) {
            if (value == 1 && answer.isNull()) {
                answer = peer->call_async("SaveBeforeFolderChange", QVariantMap());
            }
        });
    testing::internal::CaptureStdout();
    const reply r = send("DoAction", {{"Name", "ExportAllInFolder"}});
    EXPECT_TRUE(r.answered);
    EXPECT_TRUE(wait_for_run_end());
    QObject::disconnect(progress);
    ASSERT_FALSE(answer.isNull()) << "the request went out during the run";
    EXPECT_TRUE(answer->await(20000));
    EXPECT_EQ(answer->get_data(), QVariant(true));
    answer->deleteLater();
    // The single save that the answer announced has its turn after the run.
    EXPECT_TRUE(olv_test::process_events_until([this] { return !window->is_busy_saving; }, 20000));
    olv_test::process_events_until([] { return false; }, 200);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(log.has(QtDebugMsg, with(sig_save_before, ": Saving result.")));
    EXPECT_EQ(entries(out), all_outputs);
    EXPECT_FALSE(window->is_busy_saving);
    EXPECT_TRUE(window->folder_run_photo.isEmpty());
    EXPECT_FALSE(window->saving_dialog->isVisible());
    EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join(", ").toStdString();
}

// A SetPath that sets nothing (a relative path, a plain file, an empty path,
// a name other than ExportLocation) is told to the peer with the name, the
// path and why; the export folder stays the one set before, where
// ExportAllInFolder then saves every photo.
TEST_F(remote_folder_save, a_refused_set_path_is_told_and_the_export_stays_in_the_folder_set_before)
{
    prepare_ready_folder();
    set_check(&MainWindow::cb_auto_save, false);
    notice_log notices(*peer);
    const QString exports = file_path("exports");
    send("SetPath", {{"Name", "ExportLocation"}, {"Value", exports}});
    ASSERT_EQ(window->save_folder, exports + "/");
    const QString plain_file = file_path("plain");
    ASSERT_TRUE(write_bytes(plain_file, "x"));
    const QString other = file_path("other");

    struct row
    {
        const char* what;
        QString name;
        QString value;
        QString reason;
        QString told; // the path the notice names
    };
    const std::vector<row> rows = {
        {"a relative path", "ExportLocation", "exports", "the path is not absolute", "exports/"},
        {"a plain file", "ExportLocation", plain_file, "the path is an existing file that is not a folder",
            plain_file + "/"},
        {"an empty path", "ExportLocation", "", "the path is empty", ""},
        {"an unknown name", "PhotoLocation", other, "the path name is unknown", other + "/"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        notices.all.clear();
        send("SetPath", {{"Name", r.name}, {"Value", r.value}});
        ASSERT_EQ(notices.names(*peer), QStringList{"PathNotSet"});
        const QVariantMap& notice = notices.all.front();
        EXPECT_EQ(notice.value("PathName").toString(), r.name);
        EXPECT_EQ(notice.value("Path").toString(), r.told);
        const QString message = notice.value("Message").toString();
        EXPECT_TRUE(message.contains(r.reason)) << message.toStdString();
        EXPECT_TRUE(message.contains(exports + "/")) << message.toStdString();
        EXPECT_EQ(window->save_folder, exports + "/");
    }

    notices.all.clear();
    testing::internal::CaptureStdout();
    send("DoAction", {{"Name", "ExportAllInFolder"}});
    EXPECT_TRUE(wait_for_run_end());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(entries(exports), all_outputs);
    EXPECT_TRUE(entries(out).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(other));
    EXPECT_EQ(read_bytes(plain_file), QByteArray("x"));
    EXPECT_EQ(notices.names(*peer).count("ImageSaved"), 4);
}

// ---- The path checks themselves

TEST(remote_paths, export_folders_are_cleaned_absolute_folders)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("f");
    ASSERT_TRUE(write_bytes(file, "x"));
    struct row
    {
        QString value;
        QString folder;
        bool allowed;
    };
    const std::vector<row> rows = {
        {dir.path(), dir.path() + "/", true},
        {dir.path() + "//a/./b/../", dir.path() + "/a/", true},
        {"/", "/", true},
        {file, file + "/", false},
        {file + "/", file + "/", false},
        {"rel/dir", "rel/dir/", false},
        {"", "", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.value.toStdString());
        EXPECT_EQ(sv_export_folder(r.value), r.folder);
        const sv_path_verdict verdict = check_export_dir(r.value);
        EXPECT_EQ(verdict.allowed, r.allowed);
        EXPECT_EQ(verdict.reason.isEmpty(), r.allowed);
    }
}

TEST(remote_paths, same_file_compares_through_the_folders_links)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("real"));
    ASSERT_TRUE(QFile::link(dir.filePath("real"), dir.filePath("alias")));
    EXPECT_TRUE(sv_same_file(dir.filePath("real/a.brush"), dir.filePath("alias/a.brush")));
    EXPECT_TRUE(sv_same_file(dir.filePath("real/a.brush"), dir.filePath("real/../real/a.brush")));
    // A link is followed before the ".." after it, for a file that is not
    // there yet too.
    ASSERT_TRUE(QDir(dir.path()).mkpath("far/deep"));
    ASSERT_TRUE(QFile::link(dir.filePath("far/deep"), dir.filePath("real/down")));
    EXPECT_FALSE(sv_same_file(dir.filePath("real/a.brush"), dir.filePath("real/down/../a.brush")));
    EXPECT_TRUE(sv_same_file(dir.filePath("far/a.brush"), dir.filePath("real/down/../a.brush")));
    EXPECT_FALSE(sv_same_file(dir.filePath("real/a.brush"), dir.filePath("real/b.brush")));
    EXPECT_FALSE(sv_same_file(QString(), dir.filePath("real/a.brush")));
}

// ---- Quit: it ends the application's event loops until the test main clears
// it after the test.

TEST_F(remote_commands, quit_closes_the_window)
{
    window->show();
    ASSERT_TRUE(window->isVisible());
    const reply r = send("DoAction", {{"Name", "Quit"}});
    EXPECT_TRUE(r.answered);
    EXPECT_TRUE(log.has(QtDebugMsg, "IPC: Quit called"));
    EXPECT_TRUE(olv_test::process_events_until([&] { return !window->isVisible(); }, 5000));
    EXPECT_TRUE(olv_test::process_events_until(&olv_test::quit_requested, 5000))
        << "the application was never told to quit";
}

// With Auto Save on, a close in remote mode asks nothing (nobody may be
// there to answer): the window closes without saving, as the quit that
// follows the close always ended the question's box unanswered.
TEST_F(remote_commands, quit_with_auto_save_on_closes_without_saving)
{
    load_gradient_photo("shot.png");
    set_check(&MainWindow::cb_auto_save, true);
    window->show();
    // Looks at the modal boxes without answering them.
    QStringList boxes;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (QWidget* modal = olv_test::answerable_modal_widget(); modal != nullptr && boxes.isEmpty()) {
            boxes << modal->windowTitle();
        }
    });
    watch.start(5);
    const reply r = send("DoAction", {{"Name", "Quit"}});
    EXPECT_TRUE(r.answered);
    EXPECT_TRUE(olv_test::process_events_until([&] { return !window->isVisible(); }, 10000));
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(", ").toStdString();
    EXPECT_TRUE(entries(out).isEmpty());
    EXPECT_TRUE(olv_test::process_events_until(&olv_test::quit_requested, 5000))
        << "the application was never told to quit";
}

// Markings the peer did not save with SaveBrush (a template loaded with
// LoadBrush, a stroke drawn after the peer's last SaveBrush) are written by
// nothing but SaveBrush: after LoadFiles of another photo and after Quit the
// photo's own brush file keeps its bytes, or is still absent, and a warning
// line names the photo; SaveBrush writes the template's markings and
// settings into it, and once it has, nothing is left to name. A copy the
// peer keeps elsewhere (SaveBrush with a FileName) saves nothing of the
// photo: its markings and AI mask are still written by the next SaveBrush,
// and still named at a leave. So does a copy whose name reads like the
// photo's own brush file but leads elsewhere: "<photos>/link/../shot.brush",
// where link is a folder elsewhere, is a file beside that folder.
enum class template_leave
{
    quit,
    load_files,
    save_brush,
};

struct template_case
{
    const char* name;
    template_leave leave;
    // The photo has a brush file of its own before the template is loaded.
    bool own_file;
    // The peer saved the template with SaveBrush.
    bool saved;
    // A stroke was drawn after that save.
    bool stroke;
    // The peer then kept a copy with SaveBrush FileName=<copy>.
    bool copied = false;
    // An AI mask came for the photo before the copy.
    bool ai = false;
    // The copy's FileName goes through a link to a folder elsewhere and ".."
    // back out of it, and no file is there yet.
    bool through_link = false;
};

void PrintTo(const template_case& c, std::ostream* out)
{
    *out << c.name;
}

const template_case template_cases[] = {
    {"quit_with_an_own_brush_file", template_leave::quit, true, false, false},
    {"quit_without_an_own_brush_file", template_leave::quit, false, false, false},
    {"load_files_with_an_own_brush_file", template_leave::load_files, true, false, false},
    {"load_files_without_an_own_brush_file", template_leave::load_files, false, false, false},
    {"save_brush_with_an_own_brush_file", template_leave::save_brush, true, false, false},
    {"save_brush_without_an_own_brush_file", template_leave::save_brush, false, false, false},
    {"quit_after_save_brush_and_a_stroke", template_leave::quit, false, true, true},
    {"load_files_after_save_brush_and_a_stroke", template_leave::load_files, false, true, true},
    {"quit_after_save_brush", template_leave::quit, false, true, false},
    {"load_files_after_save_brush", template_leave::load_files, false, true, false},
    {"save_brush_after_a_copy", template_leave::save_brush, true, false, false, true},
    {"save_brush_after_a_stroke_and_a_copy", template_leave::save_brush, true, false, true, true},
    {"save_brush_after_save_brush_a_stroke_and_a_copy", template_leave::save_brush, false, true, true, true},
    {"save_brush_after_an_ai_mask_and_a_copy", template_leave::save_brush, true, true, false, true, true},
    {"load_files_after_save_brush_a_stroke_and_a_copy", template_leave::load_files, false, true, true, true},
    {"quit_after_save_brush_an_ai_mask_and_a_copy", template_leave::quit, true, true, false, true, true},
    {"save_brush_after_a_copy_through_a_folder_link", template_leave::save_brush, true, false, false, true, false,
        true},
    {"load_files_after_a_copy_through_a_folder_link", template_leave::load_files, true, false, false, true, false,
        true},
};

class remote_template : public remote_commands, public testing::WithParamInterface<template_case>
{
};

TEST_P(remote_template, only_save_brush_writes_the_photos_own_brush_file)
{
    const template_case& c = GetParam();
    MainWindow& w = *window;
    const QString photo = write_photo(photos + "shot.png");
    const QString other = write_photo(photos + "other.png");
    const QString own = sv_brush_file::path_for(photo);
    const QString template_brush = file_path("template.brush");
    load_photo_file(photo);
    // Written by the window: the template with markings at 60 on white, the
    // photo's own (where there is one) with markings at 200 on a transparent
    // ground.
    write_brush(60, 1, template_brush);
    if (c.own_file) {
        write_brush(200, 0, QString());
    }
    ASSERT_EQ(QFileInfo::exists(own), c.own_file);

    w.buffered_images.clear();
    send("LoadFiles", {{"Photo", photo}});
    ASSERT_EQ(w.photo_file.path, photo);
    send("LoadBrush", {{"Filename", template_brush}});
    ASSERT_TRUE(all_at(w.image_mask_brush, 60)) << "the window shows the template's markings";
    if (c.saved) {
        send("SaveBrush");
        ASSERT_TRUE(all_at(sarvelle_test::brush_picture(own), 60));
    }
    if (c.stroke) {
        change_markings();
    }
    if (c.ai) {
        // As an AI request's answer gives it.
        w.image_mask_ai = sarvelle_test::make_subject_disc(40, 30);
        w.ai_mask_ready = true;
        w.brush_markings_changed = true;
    }
    // The name the peer gives, and where the system puts the file.
    QString copy_name = file_path("copy.brush");
    QString copy = copy_name;
    if (c.through_link) {
        ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("elsewhere/sub")));
        ASSERT_TRUE(QFile::link(file_path("elsewhere/sub"), photos + "link"));
        copy_name = photos + "link/../" + QFileInfo(own).fileName();
        copy = file_path("elsewhere/") + QFileInfo(own).fileName();
    }
    if (c.copied) {
        send("SaveBrush", {{"FileName", copy_name}});
        ASSERT_TRUE(QFileInfo::exists(copy)) << "the copy is not where the system puts it";
        ASSERT_TRUE(sarvelle_test::bytes_of(sarvelle_test::brush_picture(copy)) ==
                    sarvelle_test::bytes_of(w.image_mask_brush))
            << "the copy holds other markings than the window shows";
        if (c.through_link) {
            EXPECT_TRUE(all_at(sarvelle_test::brush_picture(own), 200))
                << "the copy was written over the photo's own brush file";
        }
    }
    const bool own_there = QFileInfo::exists(own);
    const QByteArray own_before = own_there ? read_bytes(own) : QByteArray();
    log.clear();

    switch (c.leave) {
    case template_leave::quit: {
        w.show();
        const reply r = send("DoAction", {{"Name", "Quit"}});
        EXPECT_TRUE(r.answered);
        EXPECT_TRUE(olv_test::process_events_until([&w] { return !w.isVisible(); }, 10000))
            << "the window did not close";
        break;
    }
    case template_leave::load_files:
        send("LoadFiles", {{"Photo", other}});
        ASSERT_EQ(w.photo_file.path, other);
        EXPECT_FALSE(QFileInfo::exists(sv_brush_file::path_for(other)));
        break;
    case template_leave::save_brush:
        send("SaveBrush");
        break;
    }

    const QStringList unwritten = log.containing(QtWarningMsg, QStringLiteral("are not written into its brush file"));
    if (c.leave == template_leave::save_brush) {
        sarvelle_test::mask_image saved_markings;
        sarvelle_test::mask_image saved_ai;
        sarvelle_test::read_brush_channels(own, saved_markings, saved_ai);
        EXPECT_TRUE(sarvelle_test::bytes_of(saved_markings) == sarvelle_test::bytes_of(w.image_mask_brush))
            << "the photo's own brush file holds other markings than the window shows";
        if (c.stroke) {
            ASSERT_EQ(saved_markings.size, 40u * 30u);
            EXPECT_EQ(saved_markings.data[5], 0) << "the stroke is not in the photo's own brush file";
            EXPECT_EQ(saved_markings.data[7], 60);
        } else {
            EXPECT_TRUE(all_at(saved_markings, 60)) << "the template's markings are not in the photo's brush file";
        }
        if (c.ai) {
            EXPECT_TRUE(sarvelle_test::bytes_of(saved_ai) == sarvelle_test::bytes_of(w.image_mask_ai))
                << "the AI mask is not in the photo's own brush file";
            EXPECT_TRUE(sv_brush_file::ai_flags_in_description(description_of(own).toLatin1()).ai_mask);
        }
        if (c.copied) {
            EXPECT_TRUE(sarvelle_test::bytes_of(sarvelle_test::brush_picture(copy)) ==
                        sarvelle_test::bytes_of(saved_markings))
                << "the copy holds other markings than the photo's brush file";
        }
        EXPECT_EQ(sarvelle_test::background_in(own).type, 1);
        EXPECT_TRUE(unwritten.isEmpty()) << unwritten.join('\n').toStdString();
    } else {
        ASSERT_EQ(QFileInfo::exists(own), own_there) << "a brush file was written for the photo left";
        if (own_there) {
            EXPECT_TRUE(read_bytes(own) == own_before) << "the photo's own brush file changed";
        }
        // Saved and unchanged since (a copy saves nothing of the photo):
        // nothing to name.
        if (c.saved && !c.stroke && !c.ai) {
            EXPECT_TRUE(unwritten.isEmpty()) << unwritten.join('\n').toStdString();
        } else {
            ASSERT_EQ(unwritten.size(), 1) << unwritten.join('\n').toStdString();
            EXPECT_TRUE(unwritten[0].contains(photo)) << unwritten[0].toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(leaves, remote_template, testing::ValuesIn(template_cases),
    [](const testing::TestParamInfo<template_case>& info) { return std::string(info.param.name); });

// LoadFiles leaves the photo's brush file as it is, and so the photo left
// comes back as that file holds it: a return with LoadFiles shows the file's
// markings (or, without a file, those the photo opened with), never the
// stroke or template given up, and the strip shows the photo as a fresh
// strip of the folder shows it.
enum class unsaved_change
{
    stroke,
    template_brush,
    stroke_then_template,
};

struct unsaved_case
{
    const char* name;
    // The photo has a brush file of its own.
    bool own_file;
    unsaved_change change;
};

void PrintTo(const unsaved_case& c, std::ostream* out)
{
    *out << c.name;
}

const unsaved_case unsaved_cases[] = {
    {"stroke_on_the_own_brush_file", true, unsaved_change::stroke},
    {"stroke_without_a_brush_file", false, unsaved_change::stroke},
    {"template_on_the_own_brush_file", true, unsaved_change::template_brush},
    {"stroke_then_template_on_the_own_brush_file", true, unsaved_change::stroke_then_template},
};

class remote_return : public remote_commands, public testing::WithParamInterface<unsaved_case>
{
};

TEST_P(remote_return, a_photo_left_with_load_files_comes_back_as_its_brush_file_holds_it)
{
    const unsaved_case& c = GetParam();
    MainWindow& w = *window;
    // The decoded-image cache on, as in a session.
    set_cache_budget_mib(64);
    const QString photo = write_photo(photos + "shot.png");
    const QString other = write_photo(photos + "other.png");
    const QString own = sv_brush_file::path_for(photo);
    const QString template_brush = file_path("template.brush");
    // The template written while the other photo is shown; the photo's own
    // file (where there is one) with its stored thumbnail.
    load_photo_file(other);
    write_brush(60, 1, template_brush);
    load_photo_file(photo);
    if (c.own_file) {
        write_brush(200, 0, QString());
    }
    ASSERT_EQ(QFileInfo::exists(own), c.own_file);
    // As in a session that saved nothing yet: the view's passes draw the
    // strip's thumbnail of the photo shown.
    w.buffered_images.clear();
    w.thumbnail_cache_key.clear();

    send("LoadFiles", {{"Photo", photo}});
    ASSERT_EQ(w.photo_file.path, photo);
    const std::vector<unsigned char> opened = sarvelle_test::bytes_of(w.image_mask_brush);
    if (c.own_file) {
        ASSERT_TRUE(all_at(w.image_mask_brush, 200));
    }
    if (c.change != unsaved_change::template_brush) {
        change_markings();
        run_pass();
    }
    if (c.change != unsaved_change::stroke) {
        send("LoadBrush", {{"Filename", template_brush}});
        ASSERT_TRUE(all_at(w.image_mask_brush, 60));
        run_pass();
    }
    const QByteArray own_before = c.own_file ? read_bytes(own) : QByteArray();

    send("LoadFiles", {{"Photo", other}});
    ASSERT_EQ(w.photo_file.path, other);
    ASSERT_EQ(QFileInfo::exists(own), c.own_file);
    if (c.own_file) {
        ASSERT_TRUE(read_bytes(own) == own_before) << "the photo's own brush file changed";
    }

    // The strip against a fresh strip of the folder.
    const QString key = sv_brush_file::key_for(photo);
    const auto shown = w.thumbnail_cache.find(key);
    const bool shown_any = shown != w.thumbnail_cache.end();
    const QImage shown_picture = shown_any ? shown->second : QImage();
    w.thumbnail_cache.erase(key);
    w.thumbnail_folder.clear();
    w.load_thumbnails(photo);
    const auto fresh = w.thumbnail_cache.find(key);
    ASSERT_EQ(fresh != w.thumbnail_cache.end(), c.own_file);
    EXPECT_EQ(shown_any, c.own_file) << "the strip shows a thumbnail no brush file holds";
    if (shown_any && c.own_file) {
        EXPECT_EQ(shown_picture, fresh->second) << "the strip shows markings given up";
    }

    send("LoadFiles", {{"Photo", photo}});
    ASSERT_EQ(w.photo_file.path, photo);
    EXPECT_TRUE(sarvelle_test::bytes_of(w.image_mask_brush) == opened)
        << "the photo came back with markings its brush file does not hold";
    if (c.own_file) {
        EXPECT_EQ(w.graphics_view->background_type, 0) << "the photo came back with the template's background";
    }
    EXPECT_FALSE(w.brush_markings_changed);
}

INSTANTIATE_TEST_SUITE_P(changes, remote_return, testing::ValuesIn(unsaved_cases),
    [](const testing::TestParamInfo<unsaved_case>& info) { return std::string(info.param.name); });

// A SaveBrush that writes nothing (a FIFO or a folder where the brush file
// goes, a folder that takes no file) is told every time: the second
// SaveBrush brings its "BrushNotSaved" notice as the first did, with the
// photo, the brush file and the text, before the command's answer, which is
// the empty value of every SaveBrush and never more.
enum class in_the_way
{
    fifo,
    folder_at_the_path,
    read_only_folder,
};

struct unwritable_case
{
    const char* name;
    in_the_way what;
    // A word of the notice's reason; null where the system words it.
    const char* reason;
};

void PrintTo(const unwritable_case& c, std::ostream* out)
{
    *out << c.name;
}

class remote_unwritable_brush : public remote_commands, public testing::WithParamInterface<unwritable_case>
{
};

TEST_P(remote_unwritable_brush, every_save_brush_that_writes_nothing_is_told)
{
    const unwritable_case& c = GetParam();
    MainWindow& w = *window;
    std::vector<QVariantMap> notices;
    peer->register_void_command("ActionDone", [&notices](QVariantMap notice) { notices.push_back(notice); });
    // The folder's other user (a test run as root writes as nobody) reaches
    // the photo folder.
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
    const QString photo = write_photo(photos + "p.png");
    const QString own = sv_brush_file::path_for(photo);
    const QString template_brush = file_path("template.brush");
    load_photo_file(photo);
    write_brush(60, 1, template_brush);
    std::unique_ptr<olv_test::fifo_guard> fifo;
    if (c.what == in_the_way::fifo) {
        fifo = std::make_unique<olv_test::fifo_guard>(own);
        ASSERT_TRUE(fifo->made());
    }
    if (c.what == in_the_way::folder_at_the_path) {
        ASSERT_TRUE(QDir().mkpath(own));
    }
    const bool read_only = c.what == in_the_way::read_only_folder;

    send("LoadFiles", {{"Photo", photo}});
    ASSERT_EQ(w.photo_file.path, photo);
    send("LoadBrush", {{"Filename", template_brush}});
    ASSERT_TRUE(all_at(w.image_mask_brush, 60));
    struct writable_again
    {
        QString folder;
        ~writable_again() { ::chmod(QFile::encodeName(folder).constData(), 0755); }
    } restore{photos};
    if (read_only) {
        ASSERT_EQ(::chmod(QFile::encodeName(photos).constData(), 0555), 0);
    }
    const QStringList before = entries(photos);
    notices.clear();

    for (std::size_t save = 1; save <= 2; ++save) {
        SCOPED_TRACE(save);
        reply r;
        {
            const sarvelle_test::scoped_file_system_user nobody(read_only);
            r = send("SaveBrush");
        }
        EXPECT_TRUE(r.answered);
        EXPECT_FALSE(r.value.isValid());
        // Sent before the answer; the client runs it from a zero-time timer.
        ASSERT_TRUE(olv_test::process_events_until([&] { return notices.size() >= save; }, 10000));
        const QVariantMap& notice = notices.back();
        EXPECT_EQ(notice.value("Name").toString(), "BrushNotSaved");
        EXPECT_EQ(notice.value("Path").toString(), photo);
        EXPECT_EQ(notice.value("BrushPath").toString(), own);
        EXPECT_TRUE(notice.value("Message").toString().contains(QFileInfo(own).absoluteFilePath()))
            << notice.value("Message").toString().toStdString();
        if (c.reason != nullptr) {
            EXPECT_TRUE(notice.value("Message").toString().contains(QLatin1String(c.reason)))
                << notice.value("Message").toString().toStdString();
        }
        EXPECT_EQ(entries(photos), before);
        EXPECT_TRUE(w.brush_markings_changed) << "the template's markings count as saved";
    }
    // Nothing else was said.
    send("Query", {{"Value", "IsBusy"}});
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(notices.size(), 2u);
    if (!read_only) {
        EXPECT_TRUE(QFileInfo(own).exists() && !QFileInfo(own).isFile()) << "what stood there was replaced";
    }
}

INSTANTIATE_TEST_SUITE_P(places, remote_unwritable_brush,
    testing::Values(unwritable_case{"fifo", in_the_way::fifo, "not a regular file"},
        unwritable_case{"folder_at_the_path", in_the_way::folder_at_the_path, "is a folder, not a regular file"},
        unwritable_case{"read_only_folder", in_the_way::read_only_folder, nullptr}),
    [](const testing::TestParamInfo<unwritable_case>& info) { return std::string(info.param.name); });

// Runs action once from the event loop, soon after a message with exactly
// that text has been logged (the earlier handler still gets every message).
class after_message
{
public:
    after_message(const QString& text, std::function<void()> action)
    {
        state().text = text;
        state().action = std::move(action);
        state().previous = qInstallMessageHandler(&after_message::handle);
    }
    ~after_message()
    {
        qInstallMessageHandler(state().previous);
        state() = {};
    }
    after_message(const after_message&) = delete;
    after_message& operator=(const after_message&) = delete;

private:
    struct hook
    {
        QString text;
        std::function<void()> action;
        QtMessageHandler previous = nullptr;
    };
    static hook& state()
    {
        static hook h;
        return h;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (state().previous != nullptr) {
            state().previous(type, context, text);
        }
        if (state().action && text == state().text) {
            QTimer::singleShot(0, std::exchange(state().action, {}));
        }
    }
};

// The peer's Quit arrives just before a newcomer's step begins (the step
// starts while the Quit's command still processes events): the close waits
// for the step, which writes the brush file of the photo it leaves (remote
// mode too), and the application is told to quit only once the window has
// closed.
TEST_F(remote_commands, quit_just_before_a_newcomer_step_closes_the_window_after_the_step)
{
    MainWindow& w = *window;
    const QString first = load_gradient_photo("first.png");
    change_markings();
    w.cb_detect_newcomer->setChecked(true);
    // The arrival is taken when the test starts the newcomer's step, not
    // when the folder's watcher notices it.
    w.newcomer_watcher.removePath(w.photo_folder);
    const QString arrival = write_photo(photos + "second.png");
    w.show();

    // Inside the newcomer's load: the step goes on until the close has come
    // and past the moment a quit scheduled beside the close (100 ms after the
    // command) would have ended the event loop.
    bool step_held = false;
    bool close_waited = false;
    bool shown_while_waiting = false;
    bool quit_while_waiting = true;
    w.file_growth_pause = [&] {
        if (step_held) {
            return;
        }
        step_held = true;
        close_waited = olv_test::process_events_until([&] { return w.close_queued; }, 20000);
        bool past_quit_time = false;
        QTimer::singleShot(300, [&past_quit_time] { past_quit_time = true; });
        olv_test::process_events_until([&] { return past_quit_time; }, 20000);
        shown_while_waiting = w.isVisible();
        quit_while_waiting = olv_test::quit_requested();
    };
    const after_message newcomer_starts(QStringLiteral("IPC: Quit called"), [&w] { w.newcomer_detector(); });

    const reply r = send("DoAction", {{"Name", "Quit"}});
    EXPECT_TRUE(r.answered);
    ASSERT_TRUE(step_held) << "the newcomer's step did not run";
    EXPECT_TRUE(close_waited) << "the close never came during the step";
    EXPECT_TRUE(shown_while_waiting) << "the window closed during the step";
    EXPECT_FALSE(quit_while_waiting) << "the application was told to quit during the step";

    EXPECT_TRUE(olv_test::process_events_until([&] { return !w.isVisible(); }, 20000));
    EXPECT_EQ(sv_controls::text(w.le_photo), arrival) << "the newcomer's step did not end";
    // The photo the newcomer replaced has its markings in its brush file.
    const QString brush = sv_brush_file::path_for(first);
    const QImage markings(brush);
    ASSERT_FALSE(markings.isNull()) << brush.toStdString();
    EXPECT_EQ(markings.size(), QSize(40, 30));
    EXPECT_EQ(qGray(markings.pixel(5, 0)), 0);
    EXPECT_TRUE(sv_brush_file::holds_settings_packet(brush));
    EXPECT_TRUE(olv_test::process_events_until(&olv_test::quit_requested, 20000))
        << "the application was never told to quit";
}

} // namespace
