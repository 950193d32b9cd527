// The photo transition: one owner of "the current photo is changing or being
// written", and the work that waits for its end.

#include "window/sv_mainwindow.h"
#include "workflow/sv_controls.h"
#include "workflow/sv_file_identity.h"
#include "workflow/sv_photo_transition.h"

#include <QTimer>

#include <utility>

sv_transition_guard::sv_transition_guard(MainWindow& window)
    : window_(window)
{
    window_.enter_transition();
}

sv_transition_guard::~sv_transition_guard()
{
    window_.leave_transition();
}

void MainWindow::enter_transition()
{
    if (transition_depth++ == 0 && !ipc_server.command_queue_paused()) {
        ipc_server.pause_command_queue();
        transition_paused_queue = true;
    }
}

void MainWindow::leave_transition()
{
    if (transition_depth <= 0 || --transition_depth > 0) {
        return;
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
}

void MainWindow::run_after_transition()
{
    while (!after_transition.empty() && !transition_under_way()) {
        std::function<void()> work = std::move(after_transition.front());
        after_transition.erase(after_transition.begin());
        work();
    }
}

bool MainWindow::refuse_during_transition(const char* input) const
{
    if (!transition_under_way()) {
        return false;
    }
    qInfo("%s is ignored: the photo is changing or being saved.", input);
    return true;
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
