#include "workflow/sv_busy_state.h"

#include <QCoreApplication>

#include <algorithm>
#include <utility>

namespace {

using answer = sv_input_answer;
constexpr answer T = answer::taken;
constexpr answer Q = answer::queued;
constexpr answer R = answer::refused;

// What an input does while the window is loading, saving, waiting for an AI
// mask, running through a folder, or showing a dialog of its own.
struct answers
{
    answer while_busy[5];
};

// A step, a thumbnail, Open and Delete would put another photo in place
// under the running step; during an AI wait they end the wait (the photo
// keeps no AI mask; it can be asked for later) and then run, unless a Save
// queued before them waits for that mask: then the wait goes on, the Save
// runs with the mask, and they follow it, with a note over the view. One of
// them is queued at a time (sv_busy_state::leave_queued): pressed again
// meanwhile, they show that note again instead.
constexpr answers leaves_photo{{R, R, Q, R, R}};
// Save asked for during an AI wait runs when the mask is in.
constexpr answers saves_photo{{R, R, Q, R, R}};
// Inputs that start a step of their own, empty what a step works on or open
// a dialog whose event loop would run inside the step.
constexpr answers starts_step{{R, R, R, R, R}};
// A stroke only draws on the markings: it goes on during a load (and is
// kept) and during an AI wait, never while the markings are being written.
// It is drawn at a place in the view, so only onto the photo the view shows
// (the row's last column): while a load has put the new photo in place and
// the view still shows the previous one, it is refused.
constexpr answers drawing{{T, R, T, R, T}};
// One-shot edits of the markings and the photo's placement, crop, rotation
// and LUT: a load puts the photo's own in place (the edit would be lost),
// a save or a folder run is composing the output from them.
constexpr answers photo_edit{{R, R, T, R, T}};
// The output options are read by a running save, not by a load.
constexpr answers output_setting{{T, R, T, R, T}};
// What the view shows and which tool it uses change no photo data.
constexpr answers view_only{{T, T, T, T, T}};
// Waits for the end of whatever runs.
constexpr answers waits{{Q, Q, Q, Q, Q}};

// What a queued input does to a running AI wait.
enum class on_ai_wait
{
    // Nothing: it runs when the wait and its step are over.
    waits,
    // It ends the wait first (the photo keeps no AI mask).
    ends,
    // It needs the AI mask: the wait goes on for it, and no input queued
    // after it ends the wait.
    needs_mask,
};
constexpr on_ai_wait W = on_ai_wait::waits;
constexpr on_ai_wait E = on_ai_wait::ends;
constexpr on_ai_wait M = on_ai_wait::needs_mask;

// The input is made at a place in the view: it is taken only while the
// view shows the current photo.
constexpr bool at_view = true;
constexpr bool anywhere = false;

struct input_row
{
    sv_input input;
    const char* name;
    answers rule;
    on_ai_wait ai_wait;
    bool on_shown_photo;
};

// The one table.
const input_row table[] = {
    {sv_input::next_photo, QT_TRANSLATE_NOOP("sv_busy_state", "Next"), leaves_photo, E, anywhere},
    {sv_input::previous_photo, QT_TRANSLATE_NOOP("sv_busy_state", "Previous"), leaves_photo, E, anywhere},
    {sv_input::thumbnail, QT_TRANSLATE_NOOP("sv_busy_state", "Thumbnail"), leaves_photo, E, anywhere},
    {sv_input::open_photo, QT_TRANSLATE_NOOP("sv_busy_state", "Open Photo"), leaves_photo, E, anywhere},
    {sv_input::delete_photo, QT_TRANSLATE_NOOP("sv_busy_state", "Delete"), leaves_photo, E, anywhere},
    {sv_input::save, QT_TRANSLATE_NOOP("sv_busy_state", "Save"), saves_photo, M, anywhere},
    {sv_input::save_as, QT_TRANSLATE_NOOP("sv_busy_state", "Save As"), saves_photo, M, anywhere},
    {sv_input::save_folder, QT_TRANSLATE_NOOP("sv_busy_state", "Save All in Folder"), starts_step, W, anywhere},
    {sv_input::calculate_mask, QT_TRANSLATE_NOOP("sv_busy_state", "Calculate Mask"), starts_step, W, anywhere},
    {sv_input::auto_ai_mask, QT_TRANSLATE_NOOP("sv_busy_state", "Auto Calculate"), waits, W, anywhere},
    {sv_input::calculate_all, QT_TRANSLATE_NOOP("sv_busy_state", "Calculate All in Folder"), starts_step, W, anywhere},
    {sv_input::open_background, QT_TRANSLATE_NOOP("sv_busy_state", "Open Background"), starts_step, W, anywhere},
    {sv_input::background_step, QT_TRANSLATE_NOOP("sv_busy_state", "Background step"), starts_step, W, anywhere},
    {sv_input::background_type, QT_TRANSLATE_NOOP("sv_busy_state", "Background type"), starts_step, W, anywhere},
    {sv_input::theme, QT_TRANSLATE_NOOP("sv_busy_state", "Theme"), starts_step, W, anywhere},
    {sv_input::reset, QT_TRANSLATE_NOOP("sv_busy_state", "Reset"), starts_step, W, anywhere},
    {sv_input::open_lut, QT_TRANSLATE_NOOP("sv_busy_state", "Open LUT"), starts_step, W, anywhere},
    {sv_input::settings, QT_TRANSLATE_NOOP("sv_busy_state", "Settings"), starts_step, W, anywhere},
    {sv_input::stroke, QT_TRANSLATE_NOOP("sv_busy_state", "Stroke"), drawing, W, at_view},
    {sv_input::paste_markings, QT_TRANSLATE_NOOP("sv_busy_state", "Paste"), photo_edit, W, anywhere},
    {sv_input::clear_markings, QT_TRANSLATE_NOOP("sv_busy_state", "Clear markings"), photo_edit, W, anywhere},
    {sv_input::delete_point, QT_TRANSLATE_NOOP("sv_busy_state", "Delete point"), photo_edit, W, anywhere},
    {sv_input::photo_position, QT_TRANSLATE_NOOP("sv_busy_state", "Photo position"), photo_edit, W, anywhere},
    {sv_input::photo_fit, QT_TRANSLATE_NOOP("sv_busy_state", "Fit photo"), photo_edit, W, anywhere},
    {sv_input::photo_scale, QT_TRANSLATE_NOOP("sv_busy_state", "Photo scale"), photo_edit, W, anywhere},
    {sv_input::crop, QT_TRANSLATE_NOOP("sv_busy_state", "Crop"), photo_edit, W, anywhere},
    {sv_input::rotation, QT_TRANSLATE_NOOP("sv_busy_state", "Rotation"), photo_edit, W, anywhere},
    {sv_input::remove_lut, QT_TRANSLATE_NOOP("sv_busy_state", "Remove LUT"), photo_edit, W, anywhere},
    {sv_input::lut_switch, QT_TRANSLATE_NOOP("sv_busy_state", "LUT on/off"), photo_edit, W, anywhere},
    {sv_input::lut_intensity, QT_TRANSLATE_NOOP("sv_busy_state", "LUT intensity"), photo_edit, W, anywhere},
    {sv_input::mask_option, QT_TRANSLATE_NOOP("sv_busy_state", "Mask option"), photo_edit, W, anywhere},
    {sv_input::background_option, QT_TRANSLATE_NOOP("sv_busy_state", "Background option"), photo_edit, W, anywhere},
    {sv_input::output_option, QT_TRANSLATE_NOOP("sv_busy_state", "Output option"), output_setting, W, anywhere},
    {sv_input::output_folder, QT_TRANSLATE_NOOP("sv_busy_state", "Output folder"), starts_step, W, anywhere},
    {sv_input::tool, QT_TRANSLATE_NOOP("sv_busy_state", "Tool"), view_only, W, anywhere},
    {sv_input::view_control, QT_TRANSLATE_NOOP("sv_busy_state", "View"), view_only, W, anywhere},
    {sv_input::close, QT_TRANSLATE_NOOP("sv_busy_state", "Close"), waits, W, anywhere},
};

const input_row& row_of(sv_input input)
{
    const auto found = std::find_if(std::begin(table), std::end(table),
        [input](const input_row& row) { return row.input == input; });
    return found != std::end(table) ? *found : table[0];
}

QString doing(sv_busy_kind kind)
{
    switch (kind) {
    case sv_busy_kind::loading:
        return QCoreApplication::translate("sv_busy_state", "Loading");
    case sv_busy_kind::saving:
        return QCoreApplication::translate("sv_busy_state", "Saving");
    case sv_busy_kind::ai_wait:
        return QCoreApplication::translate("sv_busy_state", "Waiting for the AI mask of");
    case sv_busy_kind::folder_run:
        return QCoreApplication::translate("sv_busy_state", "Running through the folder at");
    case sv_busy_kind::dialog:
        return QCoreApplication::translate("sv_busy_state", "A dialog is open over");
    case sv_busy_kind::idle:
        break;
    }
    return QString();
}

} // namespace

const std::vector<sv_input>& sv_all_inputs()
{
    static const std::vector<sv_input> inputs = [] {
        std::vector<sv_input> all;
        for (const input_row& row : table) {
            all.push_back(row.input);
        }
        return all;
    }();
    return inputs;
}

const std::vector<sv_busy_kind>& sv_all_busy_kinds()
{
    static const std::vector<sv_busy_kind> kinds{sv_busy_kind::loading, sv_busy_kind::saving,
        sv_busy_kind::ai_wait, sv_busy_kind::folder_run, sv_busy_kind::dialog};
    return kinds;
}

sv_input_answer sv_input_rule(sv_input input, sv_busy_kind kind)
{
    if (kind == sv_busy_kind::idle) {
        return answer::taken;
    }
    return row_of(input).rule.while_busy[static_cast<int>(kind) - 1];
}

bool sv_input_ends_ai_wait(sv_input input)
{
    return row_of(input).ai_wait == on_ai_wait::ends;
}

bool sv_input_needs_ai_mask(sv_input input)
{
    return row_of(input).ai_wait == on_ai_wait::needs_mask;
}

bool sv_input_on_shown_photo(sv_input input)
{
    return row_of(input).on_shown_photo;
}

QString sv_input_name(sv_input input)
{
    return QCoreApplication::translate("sv_busy_state", row_of(input).name);
}

void sv_busy_state::enter(sv_busy_kind kind)
{
    steps_.push_back(kind == sv_busy_kind::idle ? sv_busy_kind::loading : kind);
}

void sv_busy_state::leave()
{
    if (!steps_.empty()) {
        steps_.pop_back();
    }
    if (std::find(steps_.begin(), steps_.end(), sv_busy_kind::ai_wait) == steps_.end()) {
        ai_wait_ended_ = false;
    }
}

sv_input_answer sv_busy_state::answer(sv_input input) const
{
    if (view_behind_ && sv_input_on_shown_photo(input)) {
        return answer::refused;
    }
    return sv_input_rule(input, kind());
}

sv_ai_mask_claim::sv_ai_mask_claim(std::shared_ptr<int> claims)
    : claims_(std::move(claims))
{
    ++*claims_;
}

sv_ai_mask_claim::~sv_ai_mask_claim()
{
    --*claims_;
}

bool sv_busy_state::ai_wait_ends_for(sv_input input) const
{
    return kind() == sv_busy_kind::ai_wait && sv_input_ends_ai_wait(input) && *mask_claims_ == 0;
}

bool sv_busy_state::ai_wait_on_shown_photo() const
{
    return !steps_.empty() && steps_.back() == sv_busy_kind::ai_wait && !view_behind_ &&
           std::all_of(steps_.begin(), steps_.end(), [](sv_busy_kind step) {
               return step == sv_busy_kind::ai_wait || step == sv_busy_kind::loading;
           });
}

bool sv_busy_state::end_ai_wait_for(sv_input input)
{
    if (!ai_wait_ends_for(input)) {
        return false;
    }
    end_ai_wait();
    return true;
}

std::shared_ptr<sv_ai_mask_claim> sv_busy_state::claim_ai_mask(sv_input input)
{
    if (kind() != sv_busy_kind::ai_wait || !sv_input_needs_ai_mask(input)) {
        return nullptr;
    }
    // The count is shared: a claim held by work still queued at the
    // window's end may outlive this object.
    return std::make_shared<sv_ai_mask_claim>(mask_claims_);
}

sv_busy_kind sv_busy_state::kind() const
{
    if (steps_.empty()) {
        return sv_busy_kind::idle;
    }
    // A folder run, then a save, anywhere in the steps ranks above what they
    // do inside: an AI wait inside a save is the save's, and a step must not
    // end it (the output would be written without its mask).
    for (const sv_busy_kind outer : {sv_busy_kind::folder_run, sv_busy_kind::saving}) {
        if (std::find(steps_.begin(), steps_.end(), outer) != steps_.end()) {
            return outer;
        }
    }
    return steps_.back();
}

QString sv_busy_state::refusal_note(sv_input input, const QString& photo) const
{
    // Refused because the view still shows the previous photo: the new one
    // is being loaded.
    const bool behind = view_behind_ && sv_input_on_shown_photo(input) &&
                        sv_input_rule(input, kind()) != answer::refused;
    QString what = doing(behind && kind() != sv_busy_kind::ai_wait ? sv_busy_kind::loading : kind());
    if (!photo.isEmpty()) {
        what += QLatin1Char(' ') + photo;
    }
    return QCoreApplication::translate("sv_busy_state", "%1 \u2014 %2 is ignored").arg(what, sv_input_name(input));
}

QString sv_busy_state::behind_save_note(sv_input input, const QString& photo)
{
    return QCoreApplication::translate("sv_busy_state", "%1 follows the save of %2, which waits for its AI mask")
        .arg(sv_input_name(input), photo);
}

QString sv_busy_state::leave_again_note(sv_input input) const
{
    if (!leave_) {
        return QString();
    }
    QString note = leave_note_.isEmpty()
        ? QCoreApplication::translate("sv_busy_state", "%1 is queued").arg(sv_input_name(*leave_))
        : leave_note_;
    if (input != *leave_) {
        note = QCoreApplication::translate("sv_busy_state", "%1 \u2014 %2 is ignored").arg(note, sv_input_name(input));
    }
    return note;
}
