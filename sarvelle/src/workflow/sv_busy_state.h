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

#include <functional>
#include <set>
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
    // Marking edits: a brush stroke or polygon point drawn in the view, and
    // the one-shot commands on the markings.
    stroke,
    paste_markings,
    clear_markings,
    delete_point,
    // The photo's placement and look: what the output is composed from.
    photo_position,
    photo_fit,
    photo_scale,
    crop,
    rotation,
    remove_lut,
    lut_switch,
    lut_intensity,
    // The Mask cell's crop and refinement options, the Background cell's
    // blur, tinting and shadow.
    mask_option,
    background_option,
    // The Save cell's output options and its folder dialog.
    output_option,
    output_folder,
    // The choice of the view's tool or mode, and what the view shows
    // (zoom, panning, view mode, highlighting): no photo data changes.
    tool,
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

// A column of the table: the inputs that leave the photo (a step, a
// thumbnail, Open, Delete). Queued during an AI wait, they end the wait (the
// photo keeps no AI mask).
bool sv_input_ends_ai_wait(sv_input input);

// "Next", "Reset", ... as the window's note names the input.
QString sv_input_name(sv_input input);

// The folder save's record of its run: the photos it saved so far and how
// many of them were written.
struct sv_folder_save_record
{
    std::set<QString> saved;
    int written = 0;
    void clear()
    {
        saved.clear();
        written = 0;
    }
};

// A run that asks for AI masks photo after photo (Calculate All in Folder,
// the folder save, an automatic save): a failure saying that the AI service
// cannot be reached is kept for the run's one word, not told per photo.
struct sv_ai_run_record
{
    bool running = false;
    // The first such failure's text.
    QString unreachable;
};

// What the window is doing: the running steps (outermost first), the work
// that waits for their end, and the records of the runs under way. The
// window answers "busy" to its remote peer from this object alone.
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

    // The window is busy for its remote peer: a step runs, work waits for
    // the end of one, a save was asked for and has not started, the saving
    // dialog shows a save, or newcomers wait for their turn.
    bool window_busy() const
    {
        return busy() || !after_steps.empty() || save_asked || save_shown || newcomers_waiting;
    }

    // Work that waits for the end of the running steps, in arrival order.
    std::vector<std::function<void()>> after_steps;
    // A save was asked for (by the remote peer or the folder save's button)
    // and has not started yet.
    bool save_asked = false;
    // The saving dialog shows a save or a folder save under way.
    bool save_shown = false;
    // Newcomers of the watched folder wait for the window to be idle.
    bool newcomers_waiting = false;
    // The running folder save's record.
    sv_folder_save_record folder_save;
    // The running AI run's record.
    sv_ai_run_record ai_run;

private:
    std::vector<sv_busy_kind> steps_;
    bool ai_request_ = false;
    bool ai_wait_ended_ = false;
};
