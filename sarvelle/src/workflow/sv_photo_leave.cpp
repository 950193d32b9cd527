// The brush file written as the current photo is left, and what a person is
// asked, or the log and the peer are told, when it cannot be written.

#include "workflow/sv_photo_leave.h"

#include "window/sv_mainwindow.h"
#include "workflow/sv_busy_state.h"
#include "workflow/sv_brush_file.h"
#include "workflow/sv_delete.h"
#include "workflow/sv_tell.h"

#include "olv/core/out_of_memory.h"
#include "olv/widgets/message_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QVariantMap>

namespace {

// The sentence of the box that says what the person can do before trying
// again, fitting what kept the brush file from being written: to make the
// folder writable only where the folder is the cause.
QString advice_for(sv_brush_obstacle obstacle, sv_leave leave)
{
    const bool window = leave == sv_leave::window;
    switch (obstacle) {
    case sv_brush_obstacle::folder:
        return window ? QCoreApplication::translate("MainWindow",
                            "Keep the window open to make the folder writable or to save the output elsewhere.")
                      : QCoreApplication::translate("MainWindow",
                            "Stay on this photo to make the folder writable or to save the output elsewhere.");
    case sv_brush_obstacle::not_regular_file:
        return window ? QCoreApplication::translate("MainWindow",
                            "Keep the window open to remove or rename what is at that path, or to save the "
                            "output elsewhere.")
                      : QCoreApplication::translate("MainWindow",
                            "Stay on this photo to remove or rename what is at that path, or to save the "
                            "output elsewhere.");
    case sv_brush_obstacle::disk_space:
        return window ? QCoreApplication::translate("MainWindow",
                            "Keep the window open to free space on the disk or to save the output elsewhere.")
                      : QCoreApplication::translate("MainWindow",
                            "Stay on this photo to free space on the disk or to save the output elsewhere.");
    case sv_brush_obstacle::no_aside_name:
        return window ? QCoreApplication::translate("MainWindow",
                            "Keep the window open to remove old .damaged copies of its brush file from its folder.")
                      : QCoreApplication::translate("MainWindow",
                            "Stay on this photo to remove old .damaged copies of its brush file from its folder.");
    case sv_brush_obstacle::none:
    case sv_brush_obstacle::other:
        break;
    }
    return window ? QCoreApplication::translate("MainWindow", "Keep the window open to save the output elsewhere.")
                  : QCoreApplication::translate("MainWindow", "Stay on this photo to save the output elsewhere.");
}

// Installed on a box's buttons: the arrow keys, whatever the modifiers, do
// not hand the focus on to the next button. A Qt button passes the focus on
// at an arrow key, and an auto-default button that takes the focus becomes
// the default, so a second press of the step key that opened the box (a
// double tap, key repeat) would make Return and Space pick the button that
// discards. Tab, the mouse and a mnemonic still choose any button.
class arrow_keys_keep_focus : public QObject
{
protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) {
            return false;
        }
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
            return true;
        default:
            return false;
        }
    }
};

// Asks whether to stay or to go on without the markings. Only the button
// named go_on goes on: Esc and the box's own close button stay, as the
// default button does. The focus starts on the default, and the keys that
// step photos leave it there.
bool chosen_to_go_on(MainWindow& w, const QString& title, const QString& text, const QString& stay,
    const QString& go_on)
{
    olv::message_box box(QMessageBox::Critical, title, text, QMessageBox::NoButton, &w);
    olv::message_box::prepare(box, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    box.button(QMessageBox::Yes)->setText(stay);
    box.button(QMessageBox::No)->setText(go_on);
    return sv_ask_keeping_safe_default(box, QMessageBox::Yes) == QMessageBox::No;
}

} // namespace

QMessageBox::StandardButton sv_ask_keeping_safe_default(QMessageBox& box, QMessageBox::StandardButton safe)
{
    arrow_keys_keep_focus keep_focus;
    QAbstractButton* const safe_button = box.button(safe);
    box.setDefaultButton(safe);
    box.setEscapeButton(safe_button);
    for (QAbstractButton* button : box.buttons()) {
        button->installEventFilter(&keep_focus);
    }
    safe_button->setFocus();
    box.exec();
    QAbstractButton* const clicked = box.clickedButton();
    if (olv::message_box::verbose) {
        qDebug("MessageBox \"%s\" \"%s\": %s", box.windowTitle().toUtf8().constData(),
            box.text().toUtf8().constData(), clicked != nullptr ? clicked->text().toUtf8().constData() : "");
    }
    return box.standardButton(clicked);
}

namespace {

// How a leave's write of the brush file ended.
enum class leave_answer
{
    // Written, nothing to keep, or nobody there to ask: the leave goes on.
    goes_on,
    // The person chose in the box to leave and discard the changes.
    discarded,
    // The person chose to stay.
    stays,
};

leave_answer write_brush_before_leaving(MainWindow& w, sv_leave leave);

} // namespace

sv_leave_tells_brush_failure::sv_leave_tells_brush_failure(MainWindow& w)
    : w_(w)
    , before_(w.brush_failure_told_by_leave)
{
    w_.brush_failure_told_by_leave = true;
}

sv_leave_tells_brush_failure::~sv_leave_tells_brush_failure()
{
    w_.brush_failure_told_by_leave = before_;
}

void sv_end_open_edit(MainWindow& w)
{
    QWidget* const focus = QApplication::focusWidget();
    if (qobject_cast<QLineEdit*>(focus) != nullptr && w.isAncestorOf(focus)) {
        focus->clearFocus();
    }
}

bool sv_write_brush_before_leaving(MainWindow& w, sv_leave leave)
{
    sv_end_open_edit(w);
    return write_brush_before_leaving(w, leave) != leave_answer::stays;
}

bool sv_leave_asks_ahead(const MainWindow& w, sv_input input)
{
    return sv_input_ends_ai_wait(input) && w.busy_state.ai_wait_on_shown_photo() && !w.busy_state.leave_queued() &&
           w.busy_state.ai_wait_ends_for(input) && sv_person_present(w);
}

sv_leave_first sv_leave_first_during_ai_wait(MainWindow& w, sv_input input)
{
    if (!sv_leave_asks_ahead(w, input)) {
        return sv_leave_first::not_asked;
    }
    if (input == sv_input::delete_photo) {
        return sv_delete_confirmed(w) ? sv_leave_first::deletion_confirmed : sv_leave_first::stays;
    }
    switch (write_brush_before_leaving(w, sv_leave::photo)) {
    case leave_answer::stays:
        return sv_leave_first::stays;
    case leave_answer::discarded:
        return sv_leave_first::discarded;
    case leave_answer::goes_on:
        break;
    }
    return sv_leave_first::goes_on;
}

sv_leave_agreed::sv_leave_agreed(MainWindow& w, std::uint64_t MainWindow::*record, std::uint64_t photo)
    : w_(w)
    , record_(record)
    , before_(w.*record)
{
    w_.*record_ = photo;
}

sv_leave_agreed::~sv_leave_agreed()
{
    w_.*record_ = before_;
}

namespace {

// The leave's write of the brush file. Memory that the write could not have
// (thrown, or an image made without its pixels) is a write that failed, for
// want of memory: told as the leave tells any failed write, with the
// markings and controls still marked as unsaved.
void write_brush_for_leave(MainWindow& w)
{
    const sv_leave_tells_brush_failure told_here(w);
    const sv_memory_told_by_caller memory_told;
    const std::uint64_t photo = w.photo_counter;
    const bool markings_changed = w.brush_markings_changed;
    const bool controls_changed = w.controls_changed;
    bool out_of_memory = false;
    try {
        w.save_brush(false, QString(), true);
    } catch (...) {
        if (!olv::is_memory_exception(std::current_exception())) {
            throw;
        }
        out_of_memory = true;
    }
    if (!out_of_memory && !(memory_told.reported() && !w.brush_save_failure.isEmpty())) {
        return;
    }
    qWarning("The brush file of '%s' could not be written: the memory it needed could not be had.",
        qUtf8Printable(w.current_photo().path));
    if (w.photo_counter == photo) {
        w.brush_markings_changed = w.brush_markings_changed || markings_changed;
        w.controls_changed = w.controls_changed || controls_changed;
        w.brush_saved_photo = UINT64_MAX;
    }
    w.brush_save_failure = QCoreApplication::translate("MainWindow", "the memory it needed could not be had");
    w.brush_save_obstacle = sv_brush_obstacle::other;
}

leave_answer write_brush_before_leaving(MainWindow& w, sv_leave leave)
{
    const QString photo = w.current_photo().path;
    if (photo.isEmpty()) {
        return leave_answer::goes_on;
    }
    // Changed since the photo opened: a stroke or polygon, an AI mask or
    // shadow computed (both mark the markings), a control moved.
    const bool work = w.brush_markings_changed || w.controls_changed;
    write_brush_for_leave(w);
    if (w.brush_save_failure.isEmpty()) {
        return leave_answer::goes_on;
    }
    const QString file = QFileInfo(sv_brush_file::path_for(photo)).absoluteFilePath();
    if (!work) {
        qInfo("The brush file %s could not be written (%s); the photo has no change to keep and is left.",
            qUtf8Printable(file), qUtf8Printable(w.brush_save_failure));
        return leave_answer::goes_on;
    }

    const bool window = leave == sv_leave::window;
    sv_failure told;
    told.title =
        QCoreApplication::translate("MainWindow", "The markings of %1 are not saved").arg(QFileInfo(photo).fileName());
    told.notice = QStringLiteral("BrushNotSaved");
    told.details = QVariantMap{{QStringLiteral("Path"), photo}, {QStringLiteral("BrushPath"), file}};
    // The changes are given up: a save run on the way out (the automatic
    // save of the output) does not try the file again, the markings in
    // memory no longer pass for the file's (the next photo's load keeps them
    // in the decoded-image cache under the file's time, and a return to
    // the photo would show them), and the strip shows the photo as its
    // brush file holds it, without them.
    const auto discard = [&w, &photo, window] {
        w.brush_markings_changed = false;
        w.controls_changed = false;
        w.brush_file.last_modified = QDateTime();
        if (!window) {
            w.show_stored_thumbnail(photo);
        }
    };
    // The person chose in the box before this leave began to give these
    // markings up: not asked twice.
    if (w.leave_discard_agreed == w.photo_counter) {
        qWarning("%s: %s", qUtf8Printable(told.title), "the photo is left, and its changes with it, as chosen.");
        discard();
        return leave_answer::discarded;
    }
    if (!sv_person_present(w)) {
        // The log line and the peer's notice; the leave goes on.
        told.text = (window ? QCoreApplication::translate("MainWindow",
                                  "The brush file %1 could not be written: %2.\nThe markings and settings of this "
                                  "photo are lost as the window closes.")
                            : QCoreApplication::translate("MainWindow",
                                  "The brush file %1 could not be written: %2.\nThe markings and settings of this "
                                  "photo are lost as another photo takes its place."))
                        .arg(file, w.brush_save_failure);
        sv_tell(w, told);
        discard();
        return leave_answer::goes_on;
    }
    told.text = (window ? QCoreApplication::translate("MainWindow",
                              "The brush file %1 could not be written: %2.\nIf the window closes now, the markings "
                              "and settings of this photo are lost.")
                        : QCoreApplication::translate("MainWindow",
                              "The brush file %1 could not be written: %2.\nIf you leave this photo now, its "
                              "markings and settings are lost."))
                    .arg(file, w.brush_save_failure) +
        QLatin1Char(' ') + advice_for(w.brush_save_obstacle, leave);
    const bool go_on = window
        ? chosen_to_go_on(w, told.title, told.text, QCoreApplication::translate("MainWindow", "Keep Window Open"),
              QCoreApplication::translate("MainWindow", "Close Anyway"))
        : chosen_to_go_on(w, told.title, told.text, QCoreApplication::translate("MainWindow", "Stay on This Photo"),
              QCoreApplication::translate("MainWindow", "Leave and Discard Changes"));
    if (go_on) {
        qWarning("%s: %s", qUtf8Printable(told.title),
            window ? "the window closes anyway." : "the photo is left, and its changes with it.");
        discard();
        return leave_answer::discarded;
    }
    qInfo("%s: %s", qUtf8Printable(told.title), window ? "the window stays open." : "the photo stays.");
    return leave_answer::stays;
}

} // namespace
