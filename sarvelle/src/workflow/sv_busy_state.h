#pragma once

// What the window is doing, and what each input does meanwhile.
//
// The workflow's long steps process events (see sv_photo_transition.h), so
// the user's inputs arrive while a photo loads, a save runs, an AI mask is
// awaited or a folder run goes on. sv_busy_state is the one record of that
// state: every step that holds the photo transition names what it is doing,
// and sv_input_rule is the one table that says, for every input, what
// happens while the window is busy:
// - taken: the input does its work at once;
// - queued: it runs when the window is idle again;
// - refused: it does nothing, and the window says why in its status line.

#include <QString>

#include <vector>

enum class sv_busy_kind
{
    idle,
    // A photo or background is loaded, stepped to, deleted or changed.
    loading,
    // A brush file or an output is written.
    saving,
    // An AI mask is being computed.
    ai_wait,
    // Calculate All in Folder or Save All in Folder.
    folder_run,
    // A dialog of the window (a LUT's file dialog, the settings) is open.
    dialog,
};

enum class sv_input
{
    next_photo,
    previous_photo,
    thumbnail,
    open_photo,
    delete_photo,
    save,
    save_as,
    save_folder,
    calculate_mask,
    auto_ai_mask,
    calculate_all,
    open_background,
    background_step,
    background_type,
    theme,
    reset,
    open_lut,
    settings,
    stroke,
    view_control,
    close,
};

enum class sv_input_answer
{
    taken,
    queued,
    refused,
};

// Every input of the table, in declaration order.
const std::vector<sv_input>& sv_all_inputs();
// Every busy kind (idle excluded).
const std::vector<sv_busy_kind>& sv_all_busy_kinds();

// The table: what input does while the window is doing kind. Idle takes
// every input.
sv_input_answer sv_input_rule(sv_input input, sv_busy_kind kind);

// The inputs that leave the photo (a step, a thumbnail, Open, Delete): queued
// during an AI wait, they end the wait (the photo keeps no AI mask).
bool sv_input_ends_ai_wait(sv_input input);

// "Next", "Reset", ... as the window's note names the input.
QString sv_input_name(sv_input input);

// The running steps of the window, outermost first.
class sv_busy_state
{
public:
    void enter(sv_busy_kind kind);
    void leave();
    bool busy() const { return !steps_.empty(); }
    // What the window is doing, as the table reads it: a folder run anywhere
    // in the steps, else a save anywhere in them, else the innermost step.
    sv_busy_kind kind() const;
    // The table's answer for input now.
    sv_input_answer answer(sv_input input) const { return sv_input_rule(input, kind()); }
    // "Saving shot_01.jpg — Next is ignored" (photo may be empty).
    QString refusal_note(sv_input input, const QString& photo) const;

    // An input asked the running AI wait to end without its answer; the
    // wait and the request's later steps read it. Cleared when the last AI
    // wait step is left.
    void end_ai_wait() { ai_wait_ended_ = true; }
    bool ai_wait_ended() const { return ai_wait_ended_; }
    // An AI mask request is on its way (one at a time).
    bool ai_request_running() const { return ai_request_; }
    void set_ai_request_running(bool running) { ai_request_ = running; }

private:
    std::vector<sv_busy_kind> steps_;
    bool ai_request_ = false;
    bool ai_wait_ended_ = false;
};
