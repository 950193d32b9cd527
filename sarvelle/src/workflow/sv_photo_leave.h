#pragma once

// The brush file written as the current photo is left: by a step, a
// thumbnail, Open Photo, a file-open event, Delete when the photo is still
// there, the watched folder's newcomer, a folder run, Reset or the window's
// close.
// A brush file that cannot be written is handled alike for all of them.

#include <QMessageBox>

#include <cstdint>

class MainWindow;
enum class sv_input;

// What leaves the photo, for the words of the box.
enum class sv_leave
{
    // Another photo (or none) takes its place.
    photo,
    // The window closes.
    window,
};

// An edit still open in a field of the window (a text typed, the focus
// still in it) ends as a click elsewhere ends it: the field shows its value
// in use, which stays the current photo's. Runs before the photo is left and
// before another takes its place, whatever the door (a companion's
// LoadFiles, the watched folder's newcomer), so that the new photo's values
// are shown and used in every field.
void sv_end_open_edit(MainWindow& w);

// Writes the current photo's brush file before it is left. True when the
// leave goes on: the file was written, there was nothing to write, the photo
// has nothing to keep (no marking, AI result or control changed since it
// opened; a failed write is then a log line only), nobody is there to answer
// (remote mode, an unattended run: the log line and the notice
// "BrushNotSaved"), or the person chose in the box to leave and discard the
// changes (which then count as unchanged). False when the person chose to
// stay (the default, Esc and the box's close button): the photo, its
// markings and their unsaved marks are as they were. A failure is told at
// every leave, however often it was told before.
bool sv_write_brush_before_leaving(MainWindow& w, sv_leave leave = sv_leave::photo);

// What came of a leave asked ahead of the AI wait it would end.
enum class sv_leave_first
{
    // Not asked ahead: the leave writes the brush file (and asks) when it runs.
    not_asked,
    // The person chose to stay (or not to delete): the leave does not run,
    // the wait goes on.
    stays,
    // The brush file was written, or there was nothing to keep: the wait
    // ends and the leave runs, writing the file again.
    goes_on,
    // The person chose to leave and discard the changes: the wait ends, and
    // the leave runs without asking again (sv_leave_agreed).
    discarded,
    // The person confirmed Delete: the wait ends, and Delete runs without
    // asking again (sv_leave_agreed).
    deletion_confirmed,
};

// A leave the person can still call off asks ahead during the AI wait it
// would end: the wait for the mask of the photo shown (Calculate Mask, the
// Auto Calculate check box, or Auto Calculate's request inside the load of
// the photo it opens, once that photo shows), with the person there, and no
// Save queued before it that needs the mask. Not while the view still shows
// the photo before, nor inside a save or a folder run, whose steps need the
// mask.
bool sv_leave_asks_ahead(const MainWindow& w, sv_input input);

// A step, a thumbnail, Open Photo (once its photo is chosen) or Delete
// pressed while the AI request the person asked for on the photo shown
// waits for its answer (sv_leave_asks_ahead): the leave ends that wait, so
// the person is asked first, while the request goes on (an answer that
// arrives while the box is open lands on the photo). A step, a thumbnail and
// Open Photo write the brush file, asking when it cannot be written; Delete
// asks its own question, since the photo's brush file goes with the photo.
// Staying (or not deleting) leaves the photo as it was, the request
// included.
sv_leave_first sv_leave_first_during_ai_wait(MainWindow& w, sv_input input);

// Held while a leave the person agreed to ahead runs: the window's record
// (leave_discard_agreed, delete_agreed) names photo (a photo_counter;
// UINT64_MAX for none), so that the leave does not ask that photo's question
// again, and gets back its value at the end.
class sv_leave_agreed
{
public:
    sv_leave_agreed(MainWindow& w, std::uint64_t MainWindow::*record, std::uint64_t photo);
    ~sv_leave_agreed();
    sv_leave_agreed(const sv_leave_agreed&) = delete;
    sv_leave_agreed& operator=(const sv_leave_agreed&) = delete;

private:
    MainWindow& w_;
    std::uint64_t MainWindow::*record_;
    std::uint64_t before_;
};

// While it lives, what save_brush has to say about a brush file it could
// not write goes to the log only: the caller tells it (the leave above, or
// the output save a leave runs after it).
class sv_leave_tells_brush_failure
{
public:
    explicit sv_leave_tells_brush_failure(MainWindow& w);
    ~sv_leave_tells_brush_failure();
    sv_leave_tells_brush_failure(const sv_leave_tells_brush_failure&) = delete;
    sv_leave_tells_brush_failure& operator=(const sv_leave_tells_brush_failure&) = delete;

private:
    MainWindow& w_;
    bool before_;
};

// Runs box (its buttons in place) with safe as its default button, its Esc
// button and the one that has the focus at the start, which the arrow keys,
// whatever the modifiers, do not hand on: an arrow key still held as the box
// opens (a step's Ctrl+Right, key repeat) never lets Return or Space pick
// another button. Tab, the mouse and a mnemonic still choose any button. The
// box's close button answers as Esc does. Returns the button chosen.
QMessageBox::StandardButton sv_ask_keeping_safe_default(QMessageBox& box, QMessageBox::StandardButton safe);
