// Remote mode and the handlers of the remote peer's commands. The peer is a
// program of the same user (the server accepts no other) that drives the
// window: it loads photos and brush files from wherever it likes, sets the
// export folder, switches the automatic modes, starts the folder save, asks
// for state and quits the application.
//
// Safety rules of this unit:
// - malformed commands are logged, never answered with a box;
// - a SaveBrush name is absolute, no symbolic link, and replaces nothing but
//   a PNG brush file; the write goes through sv_atomic_write;
// - an export folder is absolute and not an existing plain file;
// - a SaveBrush aimed at the photo's own brush file keeps its AI channels;
// - a LoadBrush file is read whole before anything of the photo changes,
//   with the lookup table and the background picture it names;
// - a command refused for its file or path is told to the peer.

#include "window/sv_mainwindow.h"

#include "olv/core/global_storage.h"
#include "olv/core/out_of_memory.h"
#include "workflow/sv_action_notice.h"
#include "workflow/sv_brush_file.h"
#include "workflow/scope_exit.h"
#include "workflow/sv_brush_read_ahead.h"
#include "workflow/sv_controls.h"
#include "workflow/sv_remote_commands.h"
#include "workflow/sv_remote_paths.h"
#include "workflow/sv_tell.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <new>

namespace {

// The handlers' own names in the log, one text each.
const char* const sig_do_action = "void MainWindow::ipc_do_action(const olv::ipc::IPCFunctionArgsType &)";
const char* const sig_set_path = "void MainWindow::ipc_set_path(const QVariantMap &)";
const char* const sig_load_files = "void MainWindow::ipc_load_files(const QVariantMap &)";
const char* const sig_set_brush = "void MainWindow::ipc_set_brush(const QVariantMap &)";
const char* const sig_save_brush = "void MainWindow::ipc_save_brush(const QVariantMap &)";
const char* const sig_query = "QVariant MainWindow::ipc_query(const QVariantMap &) const";
const char* const sig_save_before_folder_switch =
    "QVariant MainWindow::ipc_save_before_folder_switch(const QVariantMap &) const";

// A line on standard error, ended and flushed at once.
void error_line(const QString& text)
{
    std::fprintf(stderr, "%s\n", qUtf8Printable(text));
    std::fflush(stderr);
}

void log_refused(const char* signature, const QString& path, const QString& reason)
{
    qCritical("%s: Refused path '%s': %s", signature, qUtf8Printable(path), qUtf8Printable(reason));
}

// A SaveBrush that writes nothing before any write is tried (a refused
// name, no photo): told as a write that failed is.
void tell_brush_not_written(MainWindow& w, const QString& photo, const QString& brush, const QString& reason)
{
    sv_tell_about_brush(w, photo, brush, QStringLiteral("BrushNotSaved"),
        QCoreApplication::translate("MainWindow", "The brush file %1 is not written: %2.\nNo file was changed.")
            .arg(brush, reason));
}

// Tells that what (a work named as the subject of "... stopped") stopped
// with error: memory as memory, anything else with its text.
void tell_stopped(MainWindow& w, const QString& what, const std::exception_ptr& error)
{
    if (olv::is_memory_exception(error)) {
        sv_tell_beyond_memory(w, what);
    } else {
        sv_tell(w, sv_failure_with(QCoreApplication::translate("MainWindow", "Error"),
                       QCoreApplication::translate("MainWindow", "%1 stopped: %2").arg(what, sv_exception_text(error)),
                       QStringLiteral("ActionFailed")));
    }
}

// The peer's command handler, which an exception ends there: memory that
// the command cannot have (a thread that cannot start among it) is told as
// memory (a log line and "OutOfMemory"), anything else with its text (a log
// line and "ActionFailed"); the command is answered with nothing, and the
// channel goes on with the next command.
template <typename Handler>
auto telling_failures(MainWindow& w, const QString& command, Handler handler)
{
    return [&w, command, handler](const QVariantMap& arguments) -> decltype(handler(arguments)) {
        try {
            return handler(arguments);
        } catch (...) {
            tell_stopped(w, QCoreApplication::translate("MainWindow", "The command %1").arg(command),
                std::current_exception());
            return decltype(handler(arguments))();
        }
    };
}

bool auto_save_only_when_loading(const QSettings& settings)
{
    return settings.value(QStringLiteral("auto_save_only_when_loading"), false).toBool();
}

} // namespace

void MainWindow::enable_remote_mode(const QString& server_name)
{
    qDebug("Enabling IPC remote mode");
    std::fprintf(stdout, "Enabling IPC remote mode\n");
    std::fflush(stdout);
    QGuiApplication::setApplicationDisplayName(
        QGuiApplication::applicationDisplayName() + QStringLiteral(" [Remote Mode]"));
    olv::global_bool::set("in_remote_mode", true);

    const auto void_command = [this](const QString& name, void (MainWindow::*handler)(const QVariantMap&)) {
        ipc_server.register_void_command(
            name, telling_failures(*this, name, [this, handler](const QVariantMap& a) { (this->*handler)(a); }));
    };
    const auto command = [this](const QString& name, QVariant (MainWindow::*handler)(const QVariantMap&) const) {
        ipc_server.register_command(
            name, telling_failures(*this, name, [this, handler](const QVariantMap& a) { return (this->*handler)(a); }));
    };
    void_command(QStringLiteral("DoAction"), &MainWindow::ipc_do_action);
    void_command(QStringLiteral("SetPath"), &MainWindow::ipc_set_path);
    void_command(QStringLiteral("LoadFiles"), &MainWindow::ipc_load_files);
    void_command(QStringLiteral("LoadBrush"), &MainWindow::ipc_set_brush);
    void_command(QStringLiteral("SaveBrush"), &MainWindow::ipc_save_brush);
    command(QStringLiteral("Query"), &MainWindow::ipc_query);
    command(QStringLiteral("SaveBeforeFolderChange"), &MainWindow::ipc_save_before_folder_switch);

    ipc_server.start(server_name, true);
}

void MainWindow::report_remote_start_failure()
{
    // Nobody may be there to answer a box: the reason goes to standard error,
    // where the program that started the window reads it.
    const QString error_text = ipc_server.errorString();
    const int error_number = static_cast<int>(ipc_server.error());
    qCritical("Failed to start IPC server: %s (%d)", qUtf8Printable(error_text), error_number);
    error_line(QCoreApplication::translate("MainWindow",
        "%1: remote mode cannot start: the command channel cannot listen on its local port: %2 (%3). Is another "
        "window already running in remote mode?")
                   .arg(QCoreApplication::applicationName(), error_text)
                   .arg(error_number));
}

bool MainWindow::start_remote_queue()
{
    if (ipc_server.is_listening()) {
        qDebug("Staring IPC queue processing.");
        // A query reads state only: it is answered also while a photo
        // transition holds the other commands back.
        ipc_server.run_while_paused(QStringLiteral("Query"));
        ipc_server.resume_command_queue();
        return true;
    }
    report_remote_start_failure();
    return false;
}

void MainWindow::ipc_do_action(const olv::ipc::IPCFunctionArgsType& arguments)
{
    qDebug("%s called", sig_do_action);
    const sv_remote::do_action_request request = sv_remote::read_do_action(arguments);
    if (!request.has_name) {
        qCritical("%s: Invalid IPC message format. Does not contain \"Name\" key", sig_do_action);
        return;
    }
    const QByteArray name = request.name.toUtf8();
    if (request.what == sv_remote::action::unknown) {
        error_line(QStringLiteral("Unknown action for DoAction IPC Call: \"") + request.name + QLatin1Char('"'));
        return;
    }
    if (request.what == sv_remote::action::ignore_orientation) {
        qDebug("IPC: %s(%d) called", name.constData(), request.enabled ? 1 : 0);
    } else {
        qDebug("IPC: %s called", name.constData());
    }

    switch (request.what) {
    case sv_remote::action::export_all_in_folder:
        // Counts as busy from now on; the run waits for a transition that
        // runs when its turn comes.
        save_pending = true;
        QTimer::singleShot(0, this, &MainWindow::slot_save_folder);
        break;
    case sv_remote::action::activate_window:
        activateWindow();
        raise();
        break;
    case sv_remote::action::enable_auto_ai_mode:
    case sv_remote::action::disable_auto_ai_mode: {
        // Only the checked state: the box's handler answers clicks.
        const bool on = request.what == sv_remote::action::enable_auto_ai_mode;
        sv_controls::set_checked(cb_auto_ai_mask, on);
        olv::global_bool::set("remote_auto_ai_mode", on);
        break;
    }
    case sv_remote::action::enable_auto_mode:
    case sv_remote::action::disable_auto_mode: {
        const bool on = request.what == sv_remote::action::enable_auto_mode;
        sv_controls::set_checked(cb_auto_save, on);
        olv::global_bool::set("remote_auto_mode", on);
        break;
    }
    case sv_remote::action::refresh_newcomer: {
        // The strip's buttons read their brush files, which processes events.
        const sv_transition_guard transition(*this);
        refresh_detect_newcomer_list();
        update_thumbnails();
        break;
    }
    case sv_remote::action::quit:
        // The close path of the window's own inputs: during a step, or while
        // work queued behind one waits, the close waits its turn; the
        // application ends once the window has closed, never before.
        QTimer::singleShot(50, this, [this] {
            quit_after_close = true;
            close();
        });
        QCoreApplication::processEvents();
        break;
    case sv_remote::action::ignore_orientation:
        sv_controls::set_checked(cb_ignore_orientation, request.enabled);
        break;
    case sv_remote::action::unknown:
        break;
    }
}

void MainWindow::ipc_set_path(const QVariantMap& arguments)
{
    qDebug("%s called", sig_set_path);
    const sv_remote::set_path_request request = sv_remote::read_set_path(arguments);
    if (!request.has_keys) {
        qCritical("%s: Invalid IPC message format. Does not contain \"Name\" and \"Value\" keys", sig_set_path);
        return;
    }
    // A refused path leaves the export folder as it was; the peer hears why
    // and which folder stays.
    const auto tell_refused = [this, &request](const QString& reason) {
        sv_send_action_done(ipc_server, QStringLiteral("PathNotSet"),
            QVariantMap{{QStringLiteral("PathName"), request.name}, {QStringLiteral("Path"), request.path},
                {QStringLiteral("Message"),
                    QCoreApplication::translate("MainWindow", "%1 '%2' is not set: %3. The export folder stays %4.")
                        .arg(request.name, request.path, reason, save_folder)}});
    };
    if (!request.export_location) {
        qCritical("%s: Unknown path name '%s'. Value is '%s'", sig_set_path, qUtf8Printable(request.name),
            qUtf8Printable(request.path));
        tell_refused(
            QCoreApplication::translate("MainWindow", "the path name is unknown (ExportLocation is the only one)"));
        return;
    }
    const sv_path_verdict verdict = check_export_dir(request.path);
    if (!verdict.allowed) {
        log_refused(sig_set_path, request.path, verdict.reason);
        tell_refused(verdict.reason);
        return;
    }
    qInfo("IPC: Setting export location");
    const QString folder = sv_export_folder(request.path);
    sv_controls::set_text(le_output_path, folder);
    save_folder = folder;
    // With a photo loaded the field names the output again at once: the bare
    // folder would make the next automatic save write "<folder>_..." files.
    if (image_input) {
        set_output_filename();
    }
}

void MainWindow::ipc_load_files(const QVariantMap& arguments)
{
    qDebug("%s called", sig_load_files);
    const sv_remote::load_files_request request = sv_remote::read_load_files(arguments);
    if (!request.has_photo) {
        error_line(QString::fromLatin1(sig_load_files) +
                   QStringLiteral(" Invalid IPC message format. Does not contain \"Photo\" key"));
        return;
    }
    const sv_transition_guard transition(*this);
    // The photo left keeps its brush file as it is, also where its markings
    // changed after the peer's last SaveBrush: those changes are given up,
    // and the strip shows the photo as its brush file holds it.
    if (brush_left_to_peer("LoadFiles")) {
        brush_saved_photo = UINT64_MAX;
        if (brush_markings_changed || controls_changed) {
            show_stored_thumbnail(current_photo().path);
        }
    }
    load_photo(request.photo, true, true, true, true);
    update_thumbnails();
}

bool MainWindow::brush_left_to_peer(const char* leave) const
{
    if (!olv::global_bool::get("in_remote_mode", false)) {
        return false;
    }
    const QString photo = current_photo().path;
    if (!photo.isEmpty() && image_input && (brush_markings_changed || controls_changed)) {
        qWarning("%s: the changed markings and settings of '%s' are not written into its brush file: in remote mode "
                 "only SaveBrush writes it.",
            leave, qUtf8Printable(photo));
    }
    return true;
}

void MainWindow::ipc_set_brush(const QVariantMap& arguments)
{
    qDebug("%s called", sig_set_brush);
    const sv_remote::load_brush_request request = sv_remote::read_load_brush(arguments);
    if (!request.has_filename) {
        qCritical("%s: Invalid IPC message format. Does not contain \"Filename\" key", sig_set_brush);
        return;
    }
    if (request.filename.isEmpty()) {
        ipc_brush_path.clear();
        qCritical("%s: Filename is empty or can't be converted to string", sig_set_brush);
        return;
    }
    const sv_transition_guard transition(*this);
    qInfo("%s: Loading brush '%s', force keep: %d", sig_set_brush, qUtf8Printable(request.filename),
        request.force_keep ? 1 : 0);
    const int width = image_input_rotated.width();
    const int height = image_input_rotated.height();
    // The file is read whole before anything of the photo changes, and so
    // are the lookup table and the background picture its settings name,
    // and every copy the load derives from them for this photo is made
    // then too: one that cannot be (missing, cut short, no picture, damaged,
    // more than memory holds) leaves the markings, the AI channels, the
    // controls and the photo's state of changes as they were, is told once,
    // here, and is not taken for the photos to come either.
    QImage picture;
    sv_brush_read_ahead ahead;
    QString cause;
    {
        const sv_memory_told_by_caller memory_told;
        try {
            cause = sv_brush_file::read_template(request.filename, QSize(width, height), picture);
            if (cause.isEmpty()) {
                cause = sv_read_brush_ahead(*this, request.filename, picture, ahead);
            }
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            cause = olv::is_memory_exception(error)
                        ? QCoreApplication::translate("MainWindow", "there is not enough memory to read it")
                        : QCoreApplication::translate("MainWindow", "its reading stopped (%1)")
                              .arg(sv_exception_text(error));
        }
    }
    if (!cause.isEmpty()) {
        const QString photo = current_photo().path;
        qCritical("%s: Brush '%s' not loaded: %s", sig_set_brush, qUtf8Printable(request.filename),
            qUtf8Printable(cause));
        sv_send_action_done(ipc_server, QStringLiteral("BrushNotLoaded"),
            QVariantMap{{QStringLiteral("Path"), photo}, {QStringLiteral("BrushPath"), request.filename},
                {QStringLiteral("Message"),
                    QCoreApplication::translate("MainWindow", "The brush file %1 was not loaded: %2. %3")
                        .arg(request.filename, cause,
                            photo.isEmpty()
                                ? QCoreApplication::translate("MainWindow", "Nothing was changed.")
                                : QCoreApplication::translate("MainWindow", "Nothing of %1 was changed.")
                                      .arg(QFileInfo(photo).fileName()))}});
        return;
    }
    ipc_brush_path = request.filename;
    ipc_brush_pending = request.force_keep;
    // Once the file's markings, values and the copies made for them are in
    // place, what follows (the polygons' raster, the strip, the pass) shows
    // them: where it fails, the file is loaded all the same and the view's
    // refresh is told as what stopped.
    std::exception_ptr refresh_failed;
    // A picture that memory could not hold on the way is told once, below
    // or by the command's handler, not by each report.
    const sv_memory_told_by_caller memory_told;
    {
        const sv_brush_read_ahead_in_use read_ahead(ahead);
        // The file's values go in without a pass of their own (a control's
        // handler would run one on values half set, asking for the copies
        // of the background again): the one pass below shows them.
        const scope_exit resume_updates([this, suspended = updates_suspended] { updates_suspended = suspended; });
        updates_suspended = true;
        try {
            load_brush(true, request.filename, picture.isNull() ? nullptr : &picture);
        } catch (...) {
            if (ahead.copies.held) {
                throw;
            }
            refresh_failed = std::current_exception();
        }
    }

    // Markings and settings taken from another brush file (a template) are a
    // change of this photo's: the next save writes them into its own brush
    // file, as the window shows them.
    if (width != 0 && height != 0 && QFileInfo(request.filename).isFile() &&
        !sv_same_file(request.filename, sv_brush_file::path_for(current_photo().path))) {
        brush_markings_changed = true;
        controls_changed = true;
    }
    if (width != 0 && height != 0 && !refresh_failed) {
        try {
            if (image_mask_brush.width != width || image_mask_brush.height != height) {
                image_mask_brush = image_mask_brush.scaled_bilinear(width, height);
            }
            update_images(nullptr, false);
        } catch (...) {
            refresh_failed = std::current_exception();
        }
    }
    const QString refresh =
        QCoreApplication::translate("MainWindow", "The view's refresh after the brush file %1 was loaded")
            .arg(request.filename);
    if (refresh_failed) {
        tell_stopped(*this, refresh, refresh_failed);
    } else if (memory_told.reported()) {
        // A picture of the view that memory could not hold, left empty.
        sv_tell_beyond_memory(*this, refresh);
    }
}

void MainWindow::ipc_save_brush(const QVariantMap& arguments)
{
    const sv_transition_guard transition(*this);
    const sv_remote::save_brush_request request = sv_remote::read_save_brush(arguments);
    const QString photo = current_photo().path;
    const QString own = sv_brush_file::path_for(photo);
    if (request.filename.isEmpty()) {
        qDebug("%s called", sig_save_brush);
        if (own.isEmpty()) {
            tell_brush_not_written(*this, photo, own,
                QCoreApplication::translate("MainWindow", "no photo is loaded"));
            return;
        }
        save_brush(false, QString(), true);
        return;
    }
    qDebug("%s(%s) called", sig_save_brush, qUtf8Printable(request.filename));
    const sv_path_verdict verdict = check_brush_write(request.filename);
    if (!verdict.allowed) {
        log_refused(sig_save_brush, request.filename, verdict.reason);
        tell_brush_not_written(*this, photo, request.filename, verdict.reason);
        return;
    }
    if (own.isEmpty()) {
        tell_brush_not_written(*this, photo, request.filename,
            QCoreApplication::translate("MainWindow", "no photo is loaded"));
        return;
    }
    // The photo's own brush file keeps its AI channels; any other name gets
    // the markings alone.
    save_brush(false, request.filename, sv_same_file(request.filename, own));
}

QVariant MainWindow::ipc_query(const QVariantMap& arguments) const
{
    qDebug("%s called", sig_query);
    const sv_remote::query_request request = sv_remote::read_query(arguments);
    switch (request.what) {
    case sv_remote::query_value::auto_mode_ai_active:
        return olv::global_bool::get("remote_auto_ai_mode", false);
    case sv_remote::query_value::auto_mode_active:
        return olv::global_bool::get("remote_auto_mode", false);
    case sv_remote::query_value::version:
        return QCoreApplication::applicationVersion();
    case sv_remote::query_value::is_busy: {
        // A transition under way, or one promised to the peer, counts from
        // its first instruction on.
        const bool busy = is_busy();
        qDebug("ipc_query IsBusy=%d (is_busy_saving=%d, is_busy_newcomer_queue=%d).", busy ? 1 : 0,
            is_busy_saving ? 1 : 0, is_busy_newcomer_queue ? 1 : 0);
        return busy;
    }
    case sv_remote::query_value::needs_save_before_folder_switch:
        return static_cast<bool>(image_input) && sv_controls::is_on(cb_auto_save) &&
               !auto_save_only_when_loading(settings);
    case sv_remote::query_value::unknown:
        break;
    }
    qCritical("%s: Unknow value '%s'.", sig_query, qUtf8Printable(request.value));
    return QVariant();
}

QVariant MainWindow::ipc_save_before_folder_switch(const QVariantMap&) const
{
    qDebug("%s called", sig_save_before_folder_switch);
    if (auto_save_only_when_loading(settings)) {
        qDebug("%s: Not necessary: Automatically saving right after image is loaded.", sig_save_before_folder_switch);
        return false;
    }
    if (!sv_controls::is_on(cb_auto_save)) {
        return false;
    }
    if (!image_input) {
        qDebug("%s: Not necessary: No input image.", sig_save_before_folder_switch);
        return false;
    }
    qDebug("%s: Saving result.", sig_save_before_folder_switch);
    // The save runs from the event loop, after the answer has gone out, and
    // once any transition under way has ended; the peer sees IsBusy from now
    // on.
    MainWindow* self = const_cast<MainWindow*>(this);
    self->save_pending = true;
    QTimer::singleShot(0, self, [self] {
        self->when_no_transition([self] {
            self->save_pending = false;
            self->save_single(false);
        });
    });
    return true;
}
