// The values of the view stage, read from the window's controls and tables
// once per pass on the GUI thread (compiled once, for the baseline).

#include "compute/sv_control_values.h"
#include "compute/sv_view_stages.h"
#include "window/sv_refinement_field.h"

#include "olv/widgets/fader.h"

#include <QAbstractButton>
#include <QLineEdit>

#include <algorithm>
#include <cmath>

namespace sv_view {

namespace {

constexpr std::size_t table_entries = std::size_t(1) << 24;

// A number field as an int for the shadow values: 0 when absent or not an
// integer; negative values are kept (the strength is held to 0 and above
// by its use, the blur and offset go to the filter as they are).
int field_value(const QLineEdit* field)
{
    if (field == nullptr) {
        return 0;
    }
    bool ok = false;
    const int value = field->text().trimmed().toInt(&ok);
    return ok ? value : 0;
}

// The shadow intensity's field: while a person's edit stands in it, its
// value in use (a text over its cap reads as the cap, an emptied field as
// the value it held); a text the program set as field_value reads it.
int strength_value(const QLineEdit* field)
{
    int value = 0;
    return field != nullptr && field->isModified() && sv_mask_cell::value_in_use(field, value) ? value
                                                                                              : field_value(field);
}

} // namespace

void set_lut_values(view_values& values, int dial_value)
{
    const int v = std::min(100000, std::max(0, dial_value));
    const float percent = static_cast<float>(static_cast<double>(v) / 1000.0);
    values.intensity = static_cast<int>(percent / 100.0f * 1024.0f);
    values.lut_full_intensity = values.intensity == 1024;
    values.k = static_cast<int>(std::lround(percent * 256.0f / 100.0f));
    values.k_rest = values.k > 256 ? 0 : 256 - values.k;
    values.f = percent / 100.0f;
}

view_values read_view_values(const MainWindow& window, bool use_view_options)
{
    view_values values;
    set_lut_values(values, window.dial_lut != nullptr ? window.dial_lut->value() : 0);
    const bool has_path = window.le_lut != nullptr && !window.le_lut->text().isEmpty();
    const bool table_complete = window.lut_full.data != nullptr && window.lut_full.count == table_entries;
    values.lut_active = !window.lut_disabled && has_path && values.intensity != 0 && table_complete;
    values.lut = values.lut_active ? window.lut_full.data : nullptr;

    const auto& icc = window.icc_profile_lut;
    values.icc = icc.data != nullptr && icc.size >= table_entries ? reinterpret_cast<const std::uint32_t*>(icc.data)
                                                                  : nullptr;

    const float tint_value = window.fader_tinting != nullptr ? window.fader_tinting->current_value() : 0.0f;
    values.tint = tint_value > 0.0f && sv_controls::is_on(window.button_bg_image);
    values.tint_tables = window.gray_adjust_tables;

    if (use_view_options) {
        values.mask_border = sv_controls::is_on(window.b_mask_border);
        values.markings = window.button_highlight_markings != nullptr && !window.button_highlight_markings->isChecked();
        values.stains = window.button_show_stain_remover != nullptr && !window.button_show_stain_remover->isChecked();
    }

    values.shadow_strength = static_cast<float>(strength_value(window.le_shadow_strength)) / 100.0f;
    values.artificial_shadow = sv_controls::is_on(window.cb_artificial_shadow);
    values.shadow_blur = static_cast<float>(field_value(window.le_shadow_blur)) / 10000.0f;
    values.shadow_offset = static_cast<float>(field_value(window.le_shadow_vertical_offset)) / 1000.0f;
    return values;
}

} // namespace sv_view
