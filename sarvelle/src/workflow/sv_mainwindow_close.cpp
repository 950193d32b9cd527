// The window's close: it waits for what the window is doing (a step, work
// queued behind one, a folder run, a dialog over the window), asks for the
// last auto save, writes the current photo's brush file and lets the window
// go only when that is written or a person chose to close anyway.

#include "window/sv_mainwindow.h"

#include "workflow/scope_exit.h"
#include "workflow/sv_controls.h"
#include "workflow/sv_dialog_saving.h"
#include "workflow/sv_photo_leave.h"
#include "workflow/sv_photo_transition.h"
#include "workflow/sv_tell.h"

#include "olv/widgets/message_box.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

namespace {

// What a close that waits says over the view; empty where the running step
// ends by itself in a moment (a load, a save, an AI wait).
QString close_wait_note(const MainWindow& w)
{
    // The folder save runs photo by photo from the event loop: between two
    // photos no step is held, but its saving dialog shows the run.
    if (!w.folder_run_photo.isEmpty()) {
        return QCoreApplication::translate("MainWindow", "The window closes when the run ends; Cancel stops it");
    }
    if (w.busy_state.kind() == sv_busy_kind::folder_run) {
        return QCoreApplication::translate("MainWindow", "The window closes when the run ends; Abort stops it");
    }
    if (w.busy_state.kind() == sv_busy_kind::dialog || w.dialog_over_window() != nullptr) {
        return QCoreApplication::translate("MainWindow", "The window closes when the dialog is closed");
    }
    return QString();
}

// The waiting close's note goes (the close runs, or was given up).
void end_close_note(MainWindow& w)
{
    if (w.close_note.isEmpty()) {
        return;
    }
    if (w.busy_note != nullptr && w.busy_note->isVisible() && w.busy_note->text() == w.close_note) {
        w.busy_note->hide();
    }
    w.close_note.clear();
}

} // namespace

void MainWindow::closeEvent(QCloseEvent* e)
{
    // Asked for again while the close's own questions show: that close goes
    // on, and this one is dropped.
    if (close_running) {
        e->ignore();
        return;
    }
    // The window closes once the photo is in place and its files written.
    if (close_waits()) {
        e->ignore();
        return;
    }
    close_told = false;
    end_close_note(*this);
    close_running = true;
    const scope_exit running([this] { close_running = false; });
    // The close's questions run event loops of their own: newcomers, remote
    // commands and file-open events wait until the close is decided, so the
    // photo asked about is the one saved and written.
    const sv_transition_guard questions(*this, sv_busy_kind::dialog);

    const auto only_when_loading = [this] {
        return settings.value(QStringLiteral("auto_save_only_when_loading"), false).toBool();
    };
    // 1. The last auto save.
    if (sv_controls::is_on(cb_auto_save) && !only_when_loading()) {
        // Nobody may be there to answer (a remote peer's Quit, which ends
        // the window at once): the window closes without this save, as it
        // did while the question waited; the peer asks for its saves itself
        // (SaveBeforeFolderChange).
        QMessageBox::StandardButton answer = QMessageBox::No;
        if (sv_person_present(*this)) {
            answer = olv::message_box::question(this, tr("Save current image?"),
                tr("You have activated the \"auto save\" function and the current image was not saved so far.\nDo "
                   "you want to save it before closing Sarvelle?"),
                QMessageBox::Yes | QMessageBox::No | QMessageBox::Abort, QMessageBox::Yes);
        } else {
            qInfo("Closing without asking whether to save the current image: nobody may be there to answer.");
        }
        if (answer == QMessageBox::Abort) {
            e->ignore();
            return;
        }
        if (answer == QMessageBox::Yes && !only_when_loading()) {
            // The output only: the brush file is written below, once.
            auto_save();
        }
    }

    // 2. The markings and settings of the photo, while the user can still
    // act on a failure.
    if (!write_brush_at_close()) {
        e->ignore();
        return;
    }

    // 3.
    settings.setValue(QStringLiteral("window_geometry"), saveGeometry());

    // 4.
    if (external_view != nullptr && external_view->isVisible()) {
        external_view->close();
    }
    e->accept();
    if (quit_after_close) {
        // Not in the window's context: the window may be deleted on close.
        QTimer::singleShot(50, QCoreApplication::instance(), [] { QCoreApplication::quit(); });
    }
}

bool MainWindow::close_waits()
{
    QWidget* const dialog = dialog_over_window();
    const bool folder_save_between_photos = !folder_run_photo.isEmpty();
    if (!transition_under_way() && after_transition.empty() && dialog == nullptr && !folder_save_between_photos) {
        return false;
    }
    if (close_queued) {
        // Pressed again: the note says again why nothing happens yet.
        if (!close_note.isEmpty()) {
            show_busy_note(close_note);
        }
        return true;
    }
    const auto again = [this] {
        close_queued = false;
        close();
    };
    if (transition_under_way()) {
        if (!input_waits(sv_input::close, again)) {
            return false;
        }
        close_queued = busy_state.answer(sv_input::close) == sv_input_answer::queued;
    } else if (!after_transition.empty()) {
        // Work queued behind the last step runs first, in its order.
        when_no_transition(again);
        close_queued = true;
    } else {
        // A dialog or box that no step holds, or the folder save between
        // two of its photos: tried again when a step ends or a modal dialog
        // goes.
        close_retry_pending = true;
        close_queued = true;
    }
    if (close_queued && !close_told) {
        close_told = true;
        qInfo("The window closes once the running work has ended.");
        const QString note = close_wait_note(*this);
        if (!note.isEmpty()) {
            close_note = note;
            show_busy_note(note);
        }
    }
    return true;
}

void MainWindow::request_close()
{
    if (close_running || closing_down || !isVisible()) {
        return;
    }
    close();
}

void MainWindow::retry_close()
{
    if (!close_retry_pending) {
        return;
    }
    close_retry_pending = false;
    close_queued = false;
    close();
}

QWidget* MainWindow::dialog_over_window() const
{
    QWidget* const modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal == static_cast<const QWidget*>(saving_dialog) || modal == this) {
        return nullptr;
    }
    return modal;
}

bool MainWindow::write_brush_at_close()
{
    if (current_photo().path.isEmpty() || brush_left_to_peer("The close")) {
        return true;
    }
    // The write's own notices go to the log: the close tells a failure.
    closing_down = true;
    const scope_exit told_by_the_close([this] { closing_down = false; });
    brush_written_at_close = sv_write_brush_before_leaving(*this, sv_leave::window);
    return brush_written_at_close;
}
