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
// Two more columns: what a queued input does to a running AI wait (ends
// it, needs its mask, or waits for it), and whether the input is made at a
// place in the view, so that it is taken only while the view shows the
// current photo.

#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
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
// photo keeps no AI mask) unless an input that needs the mask was queued
// before them.
bool sv_input_ends_ai_wait(sv_input input);
// The same column: the inputs that need the AI mask (Save, Save As).
// Queued during an AI wait, they keep it going until the mask is in (or the
// wait fails), and run with it before any input queued after them.
bool sv_input_needs_ai_mask(sv_input input);
// The last column: the input is made at a place in the view (a stroke or a
// polygon point). It is taken only while the view shows the current photo.
bool sv_input_on_shown_photo(sv_input input);

// "Next", "Reset", ... as the window's note names the input.
QString sv_input_name(sv_input input);

// The folder save's record of its run: the photos it saved so far and how
// many of them were written.
struct sv_folder_save_record
{
    std::set<QString> saved;
    int written = 0;
    // The photos of the folder that no path can open, counted in the run.
    int unnamable = 0;
    // The photo the running call works on (its AI mask, its brush file, its
    // output), with the output size asked for it; empty while the call
    // steps to the next photo.
    QString on;
    QSizeF asked;
    // The last photo given up by the step: after it, the step was opening
    // the next listed photo.
    QString stepped_from;
    // Why the output of on could not be saved for want of memory ("not
    // enough memory for an output of <w> x <h> pixels"); empty when its save
    // met no such want.
    QString memory_reason;
    // Set while the run writes the brush file of on: a write that memory
    // cannot serve (ENOMEM) is not told by the write; it sets
    // brush_beyond_memory instead, and the photo's one save failure tells it.
    bool writing_brush = false;
    bool brush_beyond_memory = false;
    void clear()
    {
        writing_brush = false;
        brush_beyond_memory = false;
        saved.clear();
        written = 0;
        unnamable = 0;
        on.clear();
        asked = QSizeF();
        stepped_from.clear();
        memory_reason.clear();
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
    // Why the last AI mask request failed in the run (told already), for
    // the run's one word; the run empties it before each photo.
    QString mask_failure;
};

// Held by queued work that needs the AI mask of the running wait (see
// sv_busy_state::claim_ai_mask).
class sv_ai_mask_claim
{
public:
    explicit sv_ai_mask_claim(std::shared_ptr<int> claims);
    ~sv_ai_mask_claim();
    sv_ai_mask_claim(const sv_ai_mask_claim&) = delete;
    sv_ai_mask_claim& operator=(const sv_ai_mask_claim&) = delete;

private:
    std::shared_ptr<int> claims_;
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
    // The table's answer for input now: its rule for what the window is
    // doing, and refused for an input at a place in the view while the view
    // shows another photo than the current one.
    sv_input_answer answer(sv_input input) const;
    // "Saving shot_01.jpg — Next is ignored" (photo may be empty); "Loading
    // big.jpg — Stroke is ignored" while the view still shows the photo
    // before it.
    QString refusal_note(sv_input input, const QString& photo) const;

    // A photo was put in place and the view still shows the previous one
    // (true), or the view has drawn the current photo (false).
    void set_view_behind(bool behind) { view_behind_ = behind; }
    bool view_behind() const { return view_behind_; }

    // An input asked the running AI wait to end without its answer; the
    // wait and the request's later steps read it. Cleared when the last AI
    // wait step is left.
    void end_ai_wait() { ai_wait_ended_ = true; }
    bool ai_wait_ended() const { return ai_wait_ended_; }
    // An input is queued: during an AI wait, one that leaves the photo ends
    // the wait (true), unless an input that needs the mask was queued before
    // it and has not run yet (its claim lives).
    bool end_ai_wait_for(sv_input input);
    // What end_ai_wait_for would answer now, without ending the wait.
    bool ai_wait_ends_for(sv_input input) const;
    // The running AI wait is the person's: it waits for the mask of the
    // photo the view shows, and nothing but loads and AI waits runs around
    // it (no save or folder run needs its mask). The Calculate Mask button
    // holds one around the request's own; Auto Calculate asks inside the load
    // of the photo it opens, once the load has shown that photo.
    bool ai_wait_on_shown_photo() const;
    // An input that needs the AI mask is queued during an AI wait: while the
    // claim lives (the queued work holds it until it has run), no input
    // ends the wait. Null for any other input or state.
    std::shared_ptr<sv_ai_mask_claim> claim_ai_mask(sv_input input);
    // A leave of the photo (a step, a thumbnail, Open, Delete) is queued and
    // has not run yet: it is the one that runs; another leave meanwhile is
    // not queued (the user sees where the queued one ends before stepping
    // on). Its note stays over the view while it waits behind a Save.
    bool leave_queued() const { return leave_.has_value(); }
    void set_leave_queued(sv_input input, const QString& note)
    {
        leave_ = input;
        leave_note_ = note;
    }
    void clear_leave_queued()
    {
        leave_.reset();
        leave_note_.clear();
    }
    // The note of the queued leave: "Next follows the save of a.jpg, which
    // waits for its AI mask" (empty when it does not wait behind a Save).
    const QString& queued_leave_note() const { return leave_note_; }
    // What a leave pressed while another is queued shows: the queued one's
    // note ("Next is queued" when it has none), and "— Previous is ignored"
    // after it when the press is another input than the queued one.
    QString leave_again_note(sv_input input) const;
    // The note of a leave queued behind a Save that waits for the AI mask of
    // photo.
    static QString behind_save_note(sv_input input, const QString& photo);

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
    bool view_behind_ = false;
    std::optional<sv_input> leave_;
    QString leave_note_;
    // Queued inputs that need the AI mask and have not run yet.
    std::shared_ptr<int> mask_claims_ = std::make_shared<int>(0);
};
