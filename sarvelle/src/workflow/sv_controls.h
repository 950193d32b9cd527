#pragma once

// Null-safe access to the side panel's controls for the photo workflow,
// beside the compute pass's reads (sv_controls::is_on and the others in
// compute/sv_control_values.h). The workflow runs also while a control has
// not been made (the window builds its cells late, tests make only what they
// need): an absent field reads as empty text, an absent check box as
// unchecked, and a write to an absent control does nothing. GUI thread only.

#include "compute/sv_control_values.h"

#include "olv/widgets/fader.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QLineEdit>
#include <QString>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace sv_controls {

inline QString text(const QLineEdit* field)
{
    return field != nullptr ? field->text() : QString();
}

// The integer position of a slider, fader or dial: 0 when absent.
inline int slider_value(const QAbstractSlider* slider)
{
    return slider != nullptr ? slider->value() : 0;
}

// A fader's value in its own units (10^(position / 100000) on a
// logarithmic fader, the position otherwise): 0 when absent.
inline float fader_float(const olv::fader* fader)
{
    return fader != nullptr ? fader->current_value() : 0.0f;
}

inline void set_text(QLineEdit* field, const QString& text)
{
    if (field != nullptr) {
        field->setText(text);
    }
}

inline void set_checked(QAbstractButton* button, bool on)
{
    if (button != nullptr) {
        button->setChecked(on);
    }
}

// The label of a button, radio button or check box.
inline void set_label(QAbstractButton* button, const QString& label)
{
    if (button != nullptr) {
        button->setText(label);
    }
}

inline void set_fader_value(olv::fader* fader, float value, bool notify)
{
    if (fader != nullptr) {
        fader->set_value(value, notify);
    }
}

// A value from outside the window (a brush file) as the fader takes it:
// held to the fader's range, and the fader's default where it is no finite
// number, so that the fader never refuses it and keeps the value it held.
// The value itself where the fader is absent.
inline float fader_input(const olv::fader* fader, float value)
{
    if (fader == nullptr) {
        return value;
    }
    if (!std::isfinite(value)) {
        return static_cast<float>(fader->default_value);
    }
    if (!fader->log_scale) {
        return std::clamp(value, static_cast<float>(fader->minimum()),
            std::max(static_cast<float>(fader->minimum()), static_cast<float>(fader->maximum())));
    }
    // The bounds in user units, rounded inward to single precision: the
    // fader compares the value with them in double precision.
    const double lowest = std::pow(10.0, fader->minimum() / 100000.0);
    const double highest = std::pow(10.0, fader->maximum() / 100000.0);
    float lo = static_cast<float>(lowest);
    float hi = static_cast<float>(highest);
    if (static_cast<double>(lo) < lowest) {
        lo = std::nextafter(lo, std::numeric_limits<float>::infinity());
    }
    if (static_cast<double>(hi) > highest) {
        hi = std::nextafter(hi, 0.0f);
    }
    return std::clamp(value, lo, std::max(lo, hi));
}

// A level from outside the window (a brush file) as the levels editor takes
// it: a share of its track, held to 0..1, and the fallback where it is no
// finite number.
inline float level_input(float value, float fallback)
{
    return std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : fallback;
}

// A black and a white point from outside the window, each a level (black 0
// and white 1 where no finite number), and in order: the editor's left knot
// is the black one, so crossed points are shown and computed the other way
// round, and the pair is taken so, which keeps the range between them.
inline void levels_input(float& black, float& white)
{
    black = level_input(black, 0.0f);
    white = level_input(white, 1.0f);
    if (black > white) {
        std::swap(black, white);
    }
}

} // namespace sv_controls
