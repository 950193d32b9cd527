#pragma once

// The photo named on the command line, opened while the window is being
// built. The window is not shown yet and nobody may be there to answer a
// box, so a photo that cannot be opened (for want of memory among other
// causes) is told on standard error, and the window starts without it.

#include <QString>

class MainWindow;
struct sv_failure;

// Opens path (nothing when empty) with load_photo; until sv_start_first_pass
// has run, a failure to open it told through sv_tell becomes one line on
// standard error: "sarvelle: <path>: <the text on one line> The window
// starts without it." Memory that an open step could not have leaves the
// window without the photo.
void sv_open_start_photo(MainWindow& w, const QString& path);

// Keeps the window as it is before the start opens a photo (the one named
// on the command line, or the stored last photo): should the window start
// without that photo, its controls, background picture and table come back
// as they were before it.
void sv_start_keeps_window(MainWindow& w);

// The first pass over the window's images at the end of its construction:
// memory that the pass cannot have for the start photo leaves the window
// without it (told as above, once), and the pass runs again without it.
void sv_start_first_pass(MainWindow& w);

// For the reports that the pixels of a new image could not be had
// (olv::report_out_of_memory), on the GUI thread: while the window opens its
// start photo, the report is noted instead of opening a box, and the window
// starts without the photo (told as above). True when it was noted.
bool sv_note_start_photo_out_of_memory();

// For sv_tell: writes failure on standard error when it is the start
// photo's ("ImageNotOpened" or "ImageRefused" with its path) while the
// window opens it. True when it was written there.
bool sv_tell_start_photo_failure(const sv_failure& failure);
