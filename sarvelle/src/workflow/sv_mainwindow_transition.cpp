// The photo transition: one owner of "the current photo is changing or being
// written", and the work that waits for its end.

#include "window/sv_input_gate.h"
#include "window/sv_mainwindow.h"
#include "workflow/sv_controls.h"
#include "workflow/sv_dialog_saving.h"
#include "workflow/sv_file_identity.h"
#include "workflow/sv_photo_leave.h"
#include "workflow/sv_photo_transition.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <memory>

#include <utility>

namespace {

// The note over the view goes if it still says text.
void hide_note(QLabel* note, const QString& text)
{
    if (!text.isEmpty() && note != nullptr && note->isVisible() && note->text() == text) {
        note->hide();
    }
}

} // namespace

sv_transition_guard::sv_transition_guard(MainWindow& window, sv_busy_kind kind)
    : window_(window)
{
    window_.enter_transition(kind);
}

sv_transition_guard::~sv_transition_guard()
{
    window_.leave_transition();
}

void MainWindow::enter_transition(sv_busy_kind kind)
{
    const bool first = !busy_state.busy();
    busy_state.enter(kind);
    if (first) {
        if (!ipc_server.command_queue_paused()) {
            ipc_server.pause_command_queue();
            transition_paused_queue = true;
        }
        // A step that lasts longer than a moment shows the busy cursor.
        if (!busy_cursor_timer.isActive() && !busy_cursor_shown) {
            busy_cursor_timer.start();
        }
    }
}

void MainWindow::connect_busy_timers()
{
    busy_cursor_timer.setSingleShot(true);
    busy_cursor_timer.setInterval(400);
    connect(&busy_cursor_timer, &QTimer::timeout, this, [this] {
        // Not over a dialog or box the user is to work in (the settings, a
        // file dialog, a question): only the saving dialog shows work under
        // way.
        QWidget* modal = QApplication::activeModalWidget();
        const bool user_dialog = busy_state.kind() == sv_busy_kind::dialog ||
                                 (modal != nullptr && modal != static_cast<QWidget*>(saving_dialog));
        if (transition_under_way() && !busy_cursor_shown && !user_dialog) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            busy_cursor_shown = true;
        }
    });
    busy_note_timer.setSingleShot(true);
    busy_note_timer.setInterval(4000);
    connect(&busy_note_timer, &QTimer::timeout, this, [this] {
        if (busy_note == nullptr) {
            return;
        }
        // A waiting close's note stays while the close waits.
        if (!close_note.isEmpty()) {
            if (busy_note->text() != close_note) {
                show_busy_note(close_note);
            }
            return;
        }
        // So does the note of a step that waits behind a Save.
        if (!busy_state.queued_leave_note().isEmpty()) {
            show_busy_note(busy_state.queued_leave_note());
            return;
        }
        busy_note->hide();
    });
}

void MainWindow::leave_transition()
{
    if (!busy_state.busy()) {
        return;
    }
    busy_state.leave();
    if (busy_state.busy()) {
        return;
    }
    busy_cursor_timer.stop();
    if (busy_cursor_shown) {
        busy_cursor_shown = false;
        QApplication::restoreOverrideCursor();
    }
    if (transition_paused_queue) {
        transition_paused_queue = false;
        ipc_server.resume_command_queue();
    }
    if (!after_transition.empty()) {
        // From the event loop: the caller that ended the transition may
        // still be on its way out.
        QTimer::singleShot(0, this, &MainWindow::run_after_transition);
    }
    if (close_retry_pending) {
        QTimer::singleShot(0, this, &MainWindow::retry_close);
    }
}

void MainWindow::run_after_transition()
{
    while (!after_transition.empty() && !transition_under_way()) {
        std::function<void()> work = std::move(after_transition.front());
        after_transition.erase(after_transition.begin());
        work();
    }
}

bool MainWindow::refuse_while_busy(sv_input input)
{
    if (busy_state.answer(input) != sv_input_answer::refused) {
        return false;
    }
    show_refusal(input);
    return true;
}

void MainWindow::show_refusal(sv_input input)
{
    show_busy_note(busy_state.refusal_note(input, QFileInfo(sv_controls::text(le_photo)).fileName()));
}

void MainWindow::gate_widget_input(sv_input input, std::initializer_list<QWidget*> widgets)
{
    if (input_gate == nullptr) {
        input_gate = new sv_input_gate(*this);
    }
    for (QWidget* widget : widgets) {
        input_gate->add(input, widget);
    }
}

bool MainWindow::input_waits(sv_input input, std::function<void()> again)
{
    switch (busy_state.answer(input)) {
    case sv_input_answer::taken:
        return false;
    case sv_input_answer::queued: {
        const bool leaves = sv_input_ends_ai_wait(input);
        if (leaves && busy_state.leave_queued()) {
            // One leave at a time: the one queued first runs, and the user
            // sees where it ends before stepping on. Its note shows again.
            show_busy_note(busy_state.leave_again_note(input));
            return true;
        }
        // A leave that ends the AI wait asks about a brush file it cannot
        // write (Delete: its own question) before the wait ends: staying
        // keeps the request under way.
        std::uint64_t discarded = UINT64_MAX;
        std::uint64_t deletion = UINT64_MAX;
        if (leaves) {
            switch (sv_leave_first_during_ai_wait(*this, input)) {
            case sv_leave_first::stays:
                if (input == sv_input::thumbnail) {
                    // The strip scrolls back to the photo that stays.
                    scroll_to_current_thumbnail();
                }
                return true;
            case sv_leave_first::discarded:
                discarded = photo_counter;
                break;
            case sv_leave_first::deletion_confirmed:
                deletion = photo_counter;
                break;
            case sv_leave_first::not_asked:
            case sv_leave_first::goes_on:
                break;
            }
        }
        // A step away from the photo does not wait for its AI mask: the
        // wait ends now, without the mask, and the step follows. A Save
        // queued before it needs that mask: the wait goes on, the Save runs
        // with the mask, and the step follows the Save, which the note over
        // the view says while they wait.
        QString note;
        if (busy_state.kind() == sv_busy_kind::ai_wait && leaves) {
            if (busy_state.end_ai_wait_for(input)) {
                qInfo("%s ends the wait for the AI mask.", qUtf8Printable(sv_input_name(input)));
            } else {
                note = sv_busy_state::behind_save_note(input, QFileInfo(sv_controls::text(le_photo)).fileName());
            }
        }
        if (leaves) {
            busy_state.set_leave_queued(input, note);
            again = [this, work = std::move(again), discarded, deletion] {
                hide_note(busy_note, busy_state.queued_leave_note());
                busy_state.clear_leave_queued();
                const sv_leave_agreed discard_agreed(*this, &MainWindow::leave_discard_agreed, discarded);
                const sv_leave_agreed deletion_agreed(*this, &MainWindow::delete_agreed, deletion);
                work();
            };
        }
        if (!note.isEmpty()) {
            show_busy_note(note);
        }
        // Held by the queued work until it has run.
        std::shared_ptr<sv_ai_mask_claim> claim = busy_state.claim_ai_mask(input);
        when_no_transition([work = std::move(again), claim = std::move(claim)] { work(); });
        return true;
    }
    case sv_input_answer::refused:
        refuse_while_busy(input);
        return true;
    }
    return true;
}

void MainWindow::take_input(sv_input input, std::function<void()> work)
{
    if (!input_waits(input, work)) {
        work();
    }
}

void MainWindow::show_busy_note(const QString& text)
{
    QWidget* over = graphics_view != nullptr ? static_cast<QWidget*>(graphics_view) : static_cast<QWidget*>(this);
    // A drag or key repeat refused again and again is logged once.
    if (busy_note == nullptr || !busy_note->isVisible() || busy_note->text() != text) {
        qInfo("%s", qUtf8Printable(text));
    }
    if (busy_note == nullptr || busy_note->parentWidget() != over) {
        delete busy_note;
        busy_note = new QLabel(over);
        busy_note->setObjectName(QStringLiteral("busy_note"));
        busy_note->setAttribute(Qt::WA_TransparentForMouseEvents);
        busy_note->setStyleSheet(QStringLiteral("background-color:rgba(20,20,20,200);color:rgb(235,235,235);"
                                                "padding:6px 10px;border-radius:4px;background-image:none;"));
    }
    busy_note->setText(text);
    busy_note->adjustSize();
    busy_note->move(std::max(0, (over->width() - busy_note->width()) / 2), 12);
    busy_note->show();
    busy_note->raise();
    // Drawn now: the step that refused the input may not let the event loop
    // run again before the note's time is up.
    busy_note->repaint();
    busy_note_timer.start();
}

void MainWindow::when_no_transition(std::function<void()> work)
{
    if (!work) {
        return;
    }
    if (!transition_under_way() && after_transition.empty()) {
        work();
        return;
    }
    after_transition.push_back(std::move(work));
    if (!transition_under_way()) {
        // Earlier work is waiting for its turn already: this joins it.
        QTimer::singleShot(0, this, &MainWindow::run_after_transition);
    }
}

sv_current_photo MainWindow::current_photo() const
{
    sv_current_photo photo;
    photo.path = sv_controls::text(le_photo);
    photo.identity = sv_file_identity(photo.path);
    photo.transition = photo_counter;
    return photo;
}

bool MainWindow::is_current(const sv_current_photo& photo) const
{
    return photo.transition == photo_counter && photo.path == sv_controls::text(le_photo);
}
