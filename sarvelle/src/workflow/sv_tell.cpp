/*
 * Brings failures to whoever can take them: a box when a person is there, otherwise a log line and
 * a notice to the remote peer. sv_tell makes that choice; the helpers for stopped actions and
 * folder runs build an sv_failure and hand it over. The two route functions install handlers for
 * olv's out-of-memory reports and for escaped exceptions, and these let work under way, such as a
 * photo being opened, take the event first. The window's run counters and the memory scopes kept
 * here decide which way a failure goes.
 */
#include "workflow/sv_tell.h"

#include "window/sv_mainwindow.h"
#include "workflow/sv_action_notice.h"
#include "workflow/sv_photo_opening.h"
#include "workflow/sv_start_photo.h"

#include "olv/app/escaped_exception.h"
#include "olv/core/global_storage.h"
#include "olv/core/out_of_memory.h"
#include "olv/widgets/message_box.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QThread>
#include <QDir>
#include <QFileInfo>

namespace {

bool in_remote_mode()
{
    return olv::global_bool::get("in_remote_mode", false);
}

QString one_line(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1Char(' '));
}

} // namespace

sv_failure sv_failure_with(const QString& title, const QString& text, const QString& notice, const QString& path,
    QMessageBox::StandardButtons buttons)
{
    sv_failure told;
    told.title = title;
    told.text = text;
    told.buttons = buttons;
    // Retry is the default wherever it is offered, also next to Cancel.
    told.default_button = buttons.testFlag(QMessageBox::Retry) ? QMessageBox::Retry : QMessageBox::Ok;
    told.notice = notice;
    // Without a "Path" entry the failure cannot be matched to the start photo, which is recognised
    // by its path.
    if (!path.isEmpty()) {
        told.details.insert(QStringLiteral("Path"), path);
    }
    return told;
}

// The unattended counter also counts runs that a person started, so while one is alive the failure
// of a single photo goes to the log and the peer instead of holding up the run with a box.
bool sv_person_present(const MainWindow& w)
{
    return !in_remote_mode() && w.run_account.unattended == 0 && w.folder_run_photo.isEmpty();
}

QMessageBox::StandardButton sv_tell(MainWindow& w, const sv_failure& failure)
{
    // The answer returned when no box is shown. Cancel is preferred where it is offered, so a
    // caller that asks Retry or Cancel is not sent round again with nobody there.
    const QMessageBox::StandardButton unanswered =
        failure.buttons.testFlag(QMessageBox::Cancel) ? QMessageBox::Cancel : QMessageBox::Ok;
    if (sv_tell_start_photo_failure(failure)) {
        return unanswered;
    }
    // A failure that ends a run is kept from the box only by remote mode or by a run that no
    // person started. With one person-started run alive (unattended 1, unstarted 0) its end is
    // therefore still boxed, while an ordinary failure is not.
    const bool box = failure.ends_run ? !in_remote_mode() && w.run_account.unstarted == 0 : sv_person_present(w);
    if (box && failure.plain_box) {
        return QMessageBox::critical(
            failure.parent, failure.title, failure.text, failure.buttons, failure.default_button);
    }
    if (box) {
        switch (failure.icon) {
        case QMessageBox::Warning:
            return olv::message_box::warning(failure.parent, failure.title, failure.text, failure.buttons,
                failure.default_button);
        case QMessageBox::Information:
            return olv::message_box::information(failure.parent, failure.title, failure.text, failure.buttons,
                failure.default_button);
        default:
            return olv::message_box::critical(failure.parent, failure.title, failure.text, failure.buttons,
                failure.default_button);
        }
    }
    qWarning("%s: %s", qUtf8Printable(failure.title), qUtf8Printable(one_line(failure.text)));
    if (!failure.notice.isEmpty()) {
        QVariantMap details = failure.details;
        // A "Message" that the caller put into the details is kept; otherwise the peer gets the
        // full text, with its line breaks.
        if (!details.contains(QStringLiteral("Message"))) {
            details.insert(QStringLiteral("Message"), failure.text);
        }
        sv_send_action_done(w.ipc_server, failure.notice, details);
    }
    return unanswered;
}

namespace {

// Scopes of sv_memory_told_by_caller alive on the GUI thread.
int memory_told_by_caller = 0;

// The innermost of them: a scope that ends hands the reports it saw to the
// one around it as answered, so that no scope fails again for a report an
// inner one told.
sv_memory_told_by_caller* innermost_told_scope = nullptr;

// False also while no application object exists.
bool on_gui_thread()
{
    const QCoreApplication* const application = QCoreApplication::instance();
    return application != nullptr && QThread::currentThread() == application->thread();
}

} // namespace

sv_memory_told_by_caller::sv_memory_told_by_caller()
    : reports_before_(olv::out_of_memory_report_count())
    , outer_(innermost_told_scope)
{
    ++memory_told_by_caller;
    innermost_told_scope = this;
}

sv_memory_told_by_caller::~sv_memory_told_by_caller()
{
    --memory_told_by_caller;
    // Scopes end in the reverse order of their start; one that does not
    // (none should) leaves the chain as it finds it.
    if (innermost_told_scope == this) {
        innermost_told_scope = outer_;
        if (outer_ != nullptr) {
            // Say the outer scope started at count 5 and this one saw the count go from 5 to 7:
            // the outer gets 2 as answered, and its reported() finds 7 - 5 - 2 = 0. One more
            // report after that makes it 1, and the outer scope fails for it.
            outer_->answered_inside_ += olv::out_of_memory_report_count() - reports_before_;
        }
    }
}

bool sv_memory_told_by_caller::reported() const
{
    // Reports seen by an inner scope still count here while that scope lives, as they are
    // subtracted only once it has ended.
    return olv::out_of_memory_report_count() - reports_before_ - answered_inside_ > 0;
}

void sv_route_out_of_memory_reports()
{
    static bool routed = false;
    // A second installation would capture the first handler as the previous one and chain the two.
    if (routed) {
        return;
    }
    routed = true;
    // Setting an empty handler is how the current one is obtained, since the call returns the
    // handler it replaces. The lambda below needs it at its creation, to capture it.
    olv::out_of_memory_handler before = olv::set_out_of_memory_handler(olv::out_of_memory_handler());
    olv::set_out_of_memory_handler([before](int width, int height) {
        MainWindow* const w = MainWindow::instance;
        // The start's photo fails its open on such a report (an open holds
        // a scope of the caller's own).
        if (on_gui_thread() && sv_note_start_photo_out_of_memory()) {
            return;
        }
        // No box and no notice here: the owner of the scope learns of the report through
        // reported() and tells it with its own failure.
        if (memory_told_by_caller > 0 && on_gui_thread()) {
            qInfo("No memory for an image of %d x %d pixels; the work under way tells it.", width, height);
            return;
        }
        if (w != nullptr && on_gui_thread() && !sv_person_present(*w)) {
            sv_tell(*w, sv_failure_with(olv::out_of_memory_title(), olv::out_of_memory_text(width, height),
                            QStringLiteral("OutOfMemory")));
            return;
        }
        // Reports from other threads arrive here directly, as each of the cases above asks for the
        // GUI thread.
        if (before) {
            before(width, height);
        } else {
            olv::show_out_of_memory_box(width, height);
        }
    });
}

namespace {

// A paint or a timer tick that fails the same way every time comes again by
// itself as soon as a box about it closes. After such a box, the same
// failure from the same kind of receiver and event within this time is the
// log line only; the person's own input is told every time.
constexpr qint64 repeat_quiet_ms = 10000;

bool comes_by_itself(int event_type)
{
    return event_type == QEvent::Paint || event_type == QEvent::UpdateRequest || event_type == QEvent::Timer;
}

void tell_escaped(const olv::escaped_exception& escaped)
{
    MainWindow* const w = MainWindow::instance;
    if (w == nullptr || w->closing_down) {
        return;
    }
    // Memory that a handler or a timer run while a photo opens could not
    // have fails that open, which tells it once as a photo not opened.
    if (escaped.memory && sv_note_open_memory_escaped()) {
        return;
    }
    static QString last_boxed;
    static QElapsedTimer since_box;
    const bool box = sv_person_present(*w);
    // For the cause "boom", the class "Panel" and event number 1 the key is "boom|Panel|1".
    const QString key = escaped.what + QLatin1Char('|') + escaped.receiver_class + QLatin1Char('|') +
                        QString::number(escaped.event_type);
    // Only the failure boxed last is remembered: with two failures that take turns, each differs
    // from the one before and is boxed again.
    if (box && comes_by_itself(escaped.event_type) && key == last_boxed && since_box.isValid() &&
        since_box.elapsed() < repeat_quiet_ms) {
        return;
    }
    sv_tell_stopped(*w, QCoreApplication::translate("MainWindow", "The last action"), escaped.memory, escaped.what);
    if (box) {
        last_boxed = key;
        // Started after the box has been answered, so the quiet time runs from its closing; a box
        // left open for a minute would otherwise have used it up.
        since_box.start();
    }
}

} // namespace

void sv_route_escaped_exceptions()
{
    static bool routed = false;
    if (routed) {
        return;
    }
    routed = true;
    olv::set_escaped_exception_handler(&tell_escaped);
}

void sv_tell_stopped(MainWindow& w, const QString& what, bool memory, const QString& cause)
{
    // The memory text has no place for the cause, so cause is dropped in this case.
    if (memory) {
        sv_tell_beyond_memory(w, what);
        return;
    }
    sv_tell(w, sv_failure_with(QCoreApplication::translate("MainWindow", "Error"),
                   QCoreApplication::translate("MainWindow", "%1 stopped: %2").arg(what, cause),
                   QStringLiteral("ActionFailed")));
}

void sv_tell_beyond_memory(MainWindow& w, const QString& what, bool ends_run)
{
    sv_failure told = sv_failure_with(olv::out_of_memory_title(),
        QCoreApplication::translate("MainWindow",
            "%1 stopped: the memory it needed could not be had.\nClose other programs or work with smaller photos, "
            "and try again.")
            .arg(what),
        QStringLiteral("OutOfMemory"));
    told.ends_run = ends_run;
    sv_tell(w, told);
}

// Counts the run for as long as the object lives. A run started by a person adds 1 to unattended
// alone; any other adds 1 to both counters, so unstarted is never raised without unattended.
sv_unattended_run::sv_unattended_run(MainWindow& w, bool started_by_person)
    : w_(w), started_by_person_(started_by_person)
{
    ++w_.run_account.unattended;
    if (!started_by_person_) {
        ++w_.run_account.unstarted;
    }
}

sv_unattended_run::~sv_unattended_run()
{
    --w_.run_account.unattended;
    // Tests the same stored flag as the constructor, so that exactly what was added is taken away.
    if (!started_by_person_) {
        --w_.run_account.unstarted;
    }
}

void sv_note_left_out(MainWindow& w, const QString& path, const QString& reason)
{
    // The watched folder has no end to name them at.
    if (w.run_account.unattended == w.run_account.unstarted && w.folder_run_photo.isEmpty()) {
        // Equal counters mean that no run started by a person is alive: 0 and 0 without a run, 1
        // and 1 in one that nobody started. Such a run gives 1 and 0, and the photo is noted.
        return;
    }
    const QString name = QFileInfo(path).fileName();
    for (const QString& entry : w.run_account.left_out) {
        // The " (" belongs to the comparison: "b.jpg (" does not match an entry for "b.jpg.tif". A
        // photo noted twice keeps its first reason, and files of the same name in different
        // folders count as one.
        if (entry.startsWith(name + QStringLiteral(" ("))) {
            return;
        }
    }
    w.run_account.left_out.append(QStringLiteral("%1 (%2)").arg(name, reason));
}

void sv_tell_run_end(MainWindow& w, const QString& run_title, const QString& verb, int done, int total,
    const sv_damaged_brushes& damaged)
{
    const QStringList left_out = w.run_account.left_out;
    // Emptied before the early return, so that the next run starts with an empty list even when
    // this one has nothing to tell.
    w.run_account.left_out.clear();
    if (left_out.isEmpty() && damaged.empty()) {
        return;
    }
    const auto listed = [](const QStringList& list) { return list.join(QStringLiteral(", ")); };
    QString text = QCoreApplication::translate("MainWindow", "%1 of %2 photos %3").arg(done).arg(total).arg(verb);
    if (!left_out.isEmpty()) {
        // Both texts go into one arg call, so a "%1" inside a file name is not taken for a place
        // marker. With 8 of 10 done and the verb "saved" the text reads "8 of 10 photos saved; not
        // saved: a.jpg (reason)".
        text += QCoreApplication::translate("MainWindow", "; not %1: %2").arg(verb, listed(left_out));
    }
    if (!damaged.kept_aside.isEmpty()) {
        text += QCoreApplication::translate("MainWindow", "; brush files not read whole, kept aside at their rewrite: %1")
                    .arg(listed(damaged.kept_aside));
    }
    if (!damaged.no_aside_name.isEmpty()) {
        text += QCoreApplication::translate("MainWindow",
            "; brush files not read whole and not rewritten, their AI mask unsaved, as no name is left to keep them "
            "aside (remove old .damaged copies of them, then calculate again): %1")
                    .arg(listed(damaged.no_aside_name));
    }
    if (!damaged.not_written.isEmpty()) {
        text += QCoreApplication::translate("MainWindow",
            "; brush files not read whole and not rewritten, their AI mask unsaved, as the new file could not be "
            "written (they are left as they were): %1")
                    .arg(listed(damaged.not_written));
    }
    if (!damaged.left_as_they_were.isEmpty()) {
        text += QCoreApplication::translate("MainWindow",
            "; brush files not read whole, left as they were (nothing new to write into them): %1")
                    .arg(listed(damaged.left_as_they_were));
    }
    sv_failure told;
    told.title = run_title;
    told.text = text;
    told.icon = QMessageBox::Warning;
    told.notice = QStringLiteral("FolderRunDone");
    told.details = QVariantMap{{QStringLiteral("Done"), done}, {QStringLiteral("Total"), total},
        {QStringLiteral("LeftOut"), left_out}};
    if (!damaged.empty()) {
        // The peer gets the four lists joined into one; which case a brush file belongs to stands
        // only in the message text.
        told.details.insert(QStringLiteral("DamagedBrush"),
            damaged.kept_aside + damaged.no_aside_name + damaged.not_written + damaged.left_as_they_were);
    }
    told.ends_run = true;
    sv_tell(w, told);
}

// Sends the same notice as the end of a run, with 0 of 0 photos, so a peer that waits for that
// notice hears of a run that never began.
void sv_tell_run_not_started(MainWindow& w, const QString& run_title, const QString& text)
{
    sv_failure told;
    told.title = run_title;
    told.text = text;
    told.icon = QMessageBox::Warning;
    told.notice = QStringLiteral("FolderRunDone");
    told.details = QVariantMap{{QStringLiteral("Done"), 0}, {QStringLiteral("Total"), 0},
        {QStringLiteral("LeftOut"), QStringList()}};
    told.ends_run = true;
    sv_tell(w, told);
}

QString sv_run_without_photo_text()
{
    return QCoreApplication::translate(
        "MainWindow", "There's no photo whose folder could be gone through.\nYou need to load a photo first.");
}

QString sv_run_without_folder_text(const QString& folder)
{
    return QCoreApplication::translate("MainWindow",
        "Can't go through a folder that is gone or can't be read:\n\"%1\"\nDoes it still exist? Is the drive "
        "plugged in / reachable?")
        .arg(QDir::toNativeSeparators(folder));
}

bool sv_run_folder_readable(const QString& folder)
{
    const QFileInfo info(folder);
    // Entering a folder takes the execute permission as well: with read permission alone its names
    // can be listed, but its files cannot be opened.
    return info.isDir() && info.isReadable() && info.isExecutable();
}

QString sv_exception_text(const std::exception_ptr& error)
{
    if (!error) {
        return QString();
    }
    // An exception_ptr gives no access to what it holds, so the exception is thrown again and
    // sorted by the handlers. One not derived from std::exception has no text of its own and gets
    // a general one.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QCoreApplication::translate("MainWindow", "an error of unknown kind");
    }
}
