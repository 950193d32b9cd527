#pragma once

// One photo transition at a time.
//
// The workflow's long steps (loading or stepping to a photo, reading and
// writing its brush file, saving its output, the folder runs, the AI
// requests, deleting it) process pending events so that the saving dialog,
// the progress bars and Cancel stay alive. An input handled inside such a
// step must not start a second one: the current photo's path, images, masks
// and controls would then belong to two photos at once.
//
// Every such step holds an sv_transition_guard for as long as it runs
// (nested steps of one transition simply hold it again). While it is held:
// - the user's inputs are taken, queued or refused (with a note in the
//   window) as the input table of sv_busy_state.h says for the step's kind;
// - file-open events, the window's close, the folder save's next photo and
//   a save the remote peer asked for wait until it is released;
// - the remote command queue is paused (queries are still answered);
// - the watched folder's newcomers wait for the half-second upkeep.
// Every write of a brush file or an output captures the current photo when it
// starts and writes nothing once another photo has taken its place.

#include "workflow/sv_busy_state.h"

#include <QString>

#include <cstdint>

class MainWindow;

// The current photo as the workflow's writes see it.
struct sv_current_photo
{
    // The Photo cell's path field.
    QString path;
    // sv_file_identity(path).
    QString identity;
    // The window's photo counter: one more for every photo put in place.
    std::uint64_t transition = 0;
};

// Holds the window's photo transition from construction to destruction, on
// every path out (errors, Cancel and exceptions included).
class sv_transition_guard
{
public:
    // kind: what the step does (the input table reads it).
    explicit sv_transition_guard(MainWindow& window, sv_busy_kind kind = sv_busy_kind::loading);
    ~sv_transition_guard();
    sv_transition_guard(const sv_transition_guard&) = delete;
    sv_transition_guard& operator=(const sv_transition_guard&) = delete;

private:
    MainWindow& window_;
};
