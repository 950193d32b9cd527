#pragma once

// A photo being opened: from the first read of its file to its first pass
// over the window's images, or to the failure that puts the photo shown
// before back. Every door that opens a photo (a step, the strip, Open, the
// start, Delete's next, the watched folder's newcomer, the companion's
// LoadFiles, the folder runs) opens it inside one such scope, within the
// transition the open holds.
//
// While one lives:
// - a report that the pixels of an image could not be had is a log line
//   alone, and the open fails for memory at its check: an image left
//   without its pixels is no whole photo, and the open tells its own
//   failure once, as a photo not opened;
// - a std::bad_alloc that a handler or a timer run by the open's event
//   processing let reach the event dispatch is noted for the open, which
//   then fails for memory (check), instead of being told beside it;
// - work that the open merely asks for (Auto Calculate's AI mask request,
//   a person's turn of the dial with its delayed update) waits for the
//   open's end (sv_when_photo_whole) and fails on its own, never the open.

#include "workflow/sv_tell.h"

#include <cstdint>
#include <functional>

class MainWindow;

class sv_photo_opening
{
public:
    explicit sv_photo_opening(MainWindow& w);
    ~sv_photo_opening();
    sv_photo_opening(const sv_photo_opening&) = delete;
    sv_photo_opening& operator=(const sv_photo_opening&) = delete;

    // Throws std::bad_alloc when memory failed the open where it was not
    // thrown (an image made without its pixels, an exception that reached
    // the event dispatch while the open processed events), so that the open
    // fails there as one.
    void check() const;

private:
    const sv_memory_told_by_caller memory_;
    sv_photo_opening* const outer_;
    bool memory_escaped_ = false;

    friend bool sv_note_open_memory_escaped();
};

// The leave of the photo shown that a step runs before it opens another
// (the brush write, Auto Save before leaving, the copy into the decoded-image
// cache): no part of any open. While one lives no open counts as under way,
// so that nothing of the leave fails an open around it: a report that the
// pixels of an image could not be had is the leave's (a log line, or the
// failure of the write that met it), and a std::bad_alloc that reaches the
// event dispatch is told as the last action's.
class sv_photo_leaving
{
public:
    sv_photo_leaving();
    ~sv_photo_leaving();
    sv_photo_leaving(const sv_photo_leaving&) = delete;
    sv_photo_leaving& operator=(const sv_photo_leaving&) = delete;

private:
    sv_photo_opening* const hidden_;
    const sv_memory_told_by_caller memory_;
};

// Whether a photo is being opened now.
bool sv_photo_opening_under_way();

// A std::bad_alloc reached the event dispatch: true when a photo is being
// opened, and the open is then failed for memory by its check.
bool sv_note_open_memory_escaped();

// Runs work for the photo the window counted as photo (MainWindow::
// photo_counter): now, when no photo is being opened; else once the
// transition of the open has ended. Never once another photo has taken its
// place (an open that failed put the photo before back, say).
void sv_when_photo_whole(MainWindow& w, std::uint64_t photo, std::function<void()> work);
