#include "workflow/sv_busy_state.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

using answer = sv_input_answer;
constexpr answer T = answer::taken;
constexpr answer Q = answer::queued;
constexpr answer R = answer::refused;

struct input_row
{
    sv_input input;
    const char* name;
    // Loading, saving, AI wait, folder run, dialog.
    answer while_busy[5];
};

// The one table. A step, a thumbnail, Open and Delete would put another
// photo in place under the running step; Save, Reset, the LUT, the settings
// and the background controls would change or empty what the step is
// writing. Save asked for during an AI wait runs when the mask is in; the
// close waits for the end of whatever runs. Strokes and the view's controls
// only draw on the markings or move the view: they go on during a load and
// an AI wait (a stroke made while a photo loads is kept and saved). A step,
// a thumbnail, Open or Delete during an AI wait ends the wait (the photo
// keeps no AI mask; it can be asked for later) and then runs.
const input_row table[] = {
    {sv_input::next_photo, QT_TRANSLATE_NOOP("sv_busy_state", "Next"), {R, R, Q, R, R}},
    {sv_input::previous_photo, QT_TRANSLATE_NOOP("sv_busy_state", "Previous"), {R, R, Q, R, R}},
    {sv_input::thumbnail, QT_TRANSLATE_NOOP("sv_busy_state", "Thumbnail"), {R, R, Q, R, R}},
    {sv_input::open_photo, QT_TRANSLATE_NOOP("sv_busy_state", "Open Photo"), {R, R, Q, R, R}},
    {sv_input::delete_photo, QT_TRANSLATE_NOOP("sv_busy_state", "Delete"), {R, R, Q, R, R}},
    {sv_input::save, QT_TRANSLATE_NOOP("sv_busy_state", "Save"), {R, R, Q, R, R}},
    {sv_input::save_as, QT_TRANSLATE_NOOP("sv_busy_state", "Save As"), {R, R, Q, R, R}},
    {sv_input::save_folder, QT_TRANSLATE_NOOP("sv_busy_state", "Save All in Folder"), {R, R, R, R, R}},
    {sv_input::calculate_mask, QT_TRANSLATE_NOOP("sv_busy_state", "Calculate Mask"), {R, R, R, R, R}},
    {sv_input::auto_ai_mask, QT_TRANSLATE_NOOP("sv_busy_state", "Auto Calculate"), {Q, Q, Q, Q, Q}},
    {sv_input::calculate_all, QT_TRANSLATE_NOOP("sv_busy_state", "Calculate All in Folder"), {R, R, R, R, R}},
    {sv_input::open_background, QT_TRANSLATE_NOOP("sv_busy_state", "Open Background"), {R, R, R, R, R}},
    {sv_input::background_step, QT_TRANSLATE_NOOP("sv_busy_state", "Background step"), {R, R, R, R, R}},
    {sv_input::background_type, QT_TRANSLATE_NOOP("sv_busy_state", "Background type"), {R, R, R, R, R}},
    {sv_input::theme, QT_TRANSLATE_NOOP("sv_busy_state", "Theme"), {R, R, R, R, R}},
    {sv_input::reset, QT_TRANSLATE_NOOP("sv_busy_state", "Reset"), {R, R, R, R, R}},
    {sv_input::open_lut, QT_TRANSLATE_NOOP("sv_busy_state", "Open LUT"), {R, R, R, R, R}},
    {sv_input::settings, QT_TRANSLATE_NOOP("sv_busy_state", "Settings"), {R, R, R, R, R}},
    {sv_input::stroke, QT_TRANSLATE_NOOP("sv_busy_state", "Stroke"), {T, R, T, R, T}},
    {sv_input::view_control, QT_TRANSLATE_NOOP("sv_busy_state", "View"), {T, T, T, T, T}},
    {sv_input::close, QT_TRANSLATE_NOOP("sv_busy_state", "Close"), {Q, Q, Q, Q, Q}},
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
    return row_of(input).while_busy[static_cast<int>(kind) - 1];
}

bool sv_input_ends_ai_wait(sv_input input)
{
    return input == sv_input::next_photo || input == sv_input::previous_photo || input == sv_input::thumbnail ||
           input == sv_input::open_photo || input == sv_input::delete_photo;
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
    QString what = doing(kind());
    if (!photo.isEmpty()) {
        what += QLatin1Char(' ') + photo;
    }
    return QCoreApplication::translate("sv_busy_state", "%1 \u2014 %2 is ignored").arg(what, sv_input_name(input));
}
