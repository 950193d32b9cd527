#pragma once

// The one path through which the workflow tells the user about a failure.
// A person may be there to answer a box, or nobody is: in remote mode and
// while an unattended run goes on (Calculate All in Folder, the folder save
// and the remote ExportAllInFolder, the watched folder taking its new
// photos) no box may wait for a click. There the failure becomes one
// warning line in the log and, when a remote peer is connected, an
// "ActionDone" notice, and the caller goes on as if the box had been
// answered with Cancel (or Ok, where the box has no Cancel).

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <exception>

class MainWindow;
class QWidget;

// What an unattended run has to say once it ends.
struct sv_run_account
{
    // Unattended runs under way (Calculate All in Folder, the folder save,
    // the watched folder taking new photos), and how many of them nobody
    // started (the watched folder): their closing word is no box either.
    int unattended = 0;
    int unstarted = 0;
    // The photos the running folder run left out, "<file name> (<reason>)"
    // each, in the order they were met.
    QStringList left_out;
};

// One failure as the user is told about it.
struct sv_failure
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::Critical;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton default_button = QMessageBox::Ok;
    // The name of the "ActionDone" notice told to a peer, with details
    // ("Path" and the like; "Message" is the text unless details hold one).
    QString notice;
    QVariantMap details;
    // The one word at the end of an unattended run (what it left out, why
    // it stopped): a box when the window is not in remote mode and a person
    // started the run.
    bool ends_run = false;
    // The box is Qt's own, not the kit's; parent is the box's parent.
    bool plain_box = false;
    QWidget* parent = nullptr;
};

// A critical failure with buttons (Retry, when offered, is the default), the
// notice and, when path is not empty, "Path" among its details.
sv_failure sv_failure_with(const QString& title, const QString& text, const QString& notice,
    const QString& path = QString(), QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// True while a person is there to answer a box: not in remote mode and no
// unattended run under way.
bool sv_person_present(const MainWindow& w);

// Tells failure: the box, when a person is present (for ends_run: when not
// in remote mode and no run that nobody started goes on), and the button
// chosen;
// otherwise the warning line "<title>: <text>" (on one line) and the notice,
// and Cancel when the box offers it, else Ok.
QMessageBox::StandardButton sv_tell(MainWindow& w, const sv_failure& failure);

// Tells the user what became of a brush file through the workflow's telling
// path: a warning box when a person is there, else a log line and an
// "ActionDone" notice with the name notice, the photo's path ("Path"), the
// brush file's path ("BrushPath") and the text. A box comes once per photo
// and kind (notice), and so does the word about a damaged file; a write that
// failed while nobody is there (the peer's SaveBrush, an unattended run) is
// told every time, so that a peer that saves again learns that again nothing
// was written, and so is a photo that cannot start from the template
// ("BrushNotLoaded"). While the window is being closed, and for a write that failed
// while the photo is being left, only the log line, which does not count as
// told: the close or the leave tells what it could not write.
// The title names the photo's file (the brush file's when no photo is
// loaded).
void sv_tell_about_brush(MainWindow& w, const QString& photo, const QString& brush, const QString& notice,
    const QString& text);

// From the first call on, a report that the pixels of a new image could not
// be had (olv::report_out_of_memory) made on the GUI thread while nobody is
// there to answer a box goes through sv_tell (notice "OutOfMemory") for
// MainWindow::instance, and one made while the window opens its start photo
// is noted for that open (sv_start_photo.h); any other report goes to the
// handler installed before.
void sv_route_out_of_memory_reports();

// While one lives, a report that the pixels of a new image could not be
// had, made on the GUI thread, is a log line alone: the work under way (a
// save) tells its lack of memory itself, once, as what it is. Whether a
// report came while it lived is kept. Scopes nest (GUI thread only): the
// reports that came while a scope inside it lived are that scope's, whose
// work told them (or failed with them), never this one's again.
class sv_memory_told_by_caller
{
public:
    sv_memory_told_by_caller();
    ~sv_memory_told_by_caller();
    sv_memory_told_by_caller(const sv_memory_told_by_caller&) = delete;
    sv_memory_told_by_caller& operator=(const sv_memory_told_by_caller&) = delete;

    // Whether a report came while this one lived, and no scope inside it.
    bool reported() const;

private:
    int reports_before_;
    // Reports that scopes inside this one saw.
    int answered_inside_ = 0;
    sv_memory_told_by_caller* const outer_;
};

// From the first call on, an exception that a handler, a timer, a step, a
// command or a pass threw and that reached the event dispatch (see
// olv/app/escaped_exception.h) is told for MainWindow::instance as the
// last action stopped: a std::bad_alloc as memory (sv_tell_beyond_memory,
// notice "OutOfMemory"), anything else with its text (notice
// "ActionFailed"); the window goes on. A std::bad_alloc caught while a photo
// is being opened fails that open instead, which tells it once
// (sv_photo_opening.h). Nothing more than the log line while
// the window is being closed, nor, with a person there, for a paint or a
// timer tick that fails the same way again within ten seconds after its box
// closed.
void sv_route_escaped_exceptions();

// Work that memory could not serve, caught where the work began (a
// std::bad_alloc never reaches the event loop): "<what> stopped: the memory
// it needed could not be had." and the advice, under the out-of-memory
// title, told by sv_tell with the notice "OutOfMemory"; ends_run for the
// one word of a run that ends with it.
void sv_tell_beyond_memory(MainWindow& w, const QString& what, bool ends_run = false);

// Work that stopped where it began: with memory, sv_tell_beyond_memory;
// otherwise the box "Error" with "<what> stopped: <cause>", unattended the
// notice "ActionFailed".
void sv_tell_stopped(MainWindow& w, const QString& what, bool memory, const QString& cause);

// The text of an exception for a person: what it says of itself, or that
// its kind is not known.
QString sv_exception_text(const std::exception_ptr& error);

// Counts an unattended run for as long as it lives; started_by_person is
// false for the watched folder's.
class sv_unattended_run
{
public:
    sv_unattended_run(MainWindow& w, bool started_by_person);
    ~sv_unattended_run();
    sv_unattended_run(const sv_unattended_run&) = delete;
    sv_unattended_run& operator=(const sv_unattended_run&) = delete;

private:
    MainWindow& w_;
    bool started_by_person_;
};

// While a folder run goes on (the folder save, Calculate All in Folder),
// notes "<file name> (<reason>)" among the photos it left out, once per file.
void sv_note_left_out(MainWindow& w, const QString& path, const QString& reason);

// The brush files a folder run found not read whole though it handled
// their photos (their AI results computed again), by what became of them at
// the photo's leave; "<file name> (<reason>)" each.
struct sv_damaged_brushes
{
    // Kept aside and rewritten; for the photo the run ends on, to be kept
    // aside when it is left.
    QStringList kept_aside;
    // Not rewritten: every spare name for keeping them aside is taken.
    QStringList no_aside_name;
    // Not rewritten: the write failed (the reason ends with its cause).
    QStringList not_written;
    // Left as they were: nothing new was to be written into them.
    QStringList left_as_they_were;

    bool empty() const
    {
        return kept_aside.isEmpty() && no_aside_name.isEmpty() && not_written.isEmpty() &&
               left_as_they_were.isEmpty();
    }
};

// The end of a folder run: "<done> of <total> photos <verb>" and, when the
// run left photos out, "; not <verb>: " with their list. Told once (a box
// with Ok where sv_failure::ends_run gives one, else a log line and the notice
// "FolderRunDone" with "Message", "Done", "Total" and "LeftOut"); a run
// that left no photo out is told nothing. The list is emptied.
// damaged names the brush files the run found not read whole, a clause per
// kind, also with no photo left out ("DamagedBrush" in the notice lists
// them all): "; brush files not read whole, kept aside at their rewrite: ",
// one that says those without a spare name were not rewritten and advises
// removing old .damaged copies, one for those whose write failed, and
// "; brush files not read whole, left as they were: ".
void sv_tell_run_end(MainWindow& w, const QString& run_title, const QString& verb, int done, int total,
    const sv_damaged_brushes& damaged = sv_damaged_brushes());

// A folder run that cannot start (no photo is loaded, its folder is gone or
// cannot be read), told once as its end would be: a box titled run_title
// with the text where sv_failure::ends_run gives one, else a log line and the
// notice "FolderRunDone" with the text as "Message", "Done" and "Total" 0
// and an empty "LeftOut".
void sv_tell_run_not_started(MainWindow& w, const QString& run_title, const QString& text);

// The texts of sv_tell_run_not_started: no photo is loaded; the folder
// cannot be listed (it is gone or cannot be read).
QString sv_run_without_photo_text();
QString sv_run_without_folder_text(const QString& folder);

// Whether folder, as a folder run would list it, is there and can be read.
bool sv_run_folder_readable(const QString& folder);
