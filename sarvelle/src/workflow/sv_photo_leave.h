#pragma once

// The brush file written as the current photo is left: by a step, a
// thumbnail, Open Photo, a file-open event, Delete when the photo is still
// there, the watched folder's newcomer, a folder run or the window's close.
// A brush file that cannot be written is handled alike for all of them.

class MainWindow;

// What leaves the photo, for the words of the box.
enum class sv_leave
{
    // Another photo (or none) takes its place.
    photo,
    // The window closes.
    window,
};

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
