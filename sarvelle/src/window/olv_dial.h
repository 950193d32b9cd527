#pragma once

#include "olv/widgets/lineedit.h"

#include <QDial>
#include <QSignalBlocker>

#include <cmath>

class olv_dial_text;

// The rotary knob of the side-panel cells; holds one floating-point value.
class olv_dial : public QDial
{
    Q_OBJECT

public:
    using QDial::QDial;

    // The float value on the slider: value x 1000, rounded to the nearest
    // step. Without notify no valueChanged signal goes out.
    void setValue_float(float value, bool notify)
    {
        const QSignalBlocker blocker(notify ? nullptr : this);
        setValue(static_cast<int>(std::lround(static_cast<double>(value) * 1000.0)));
    }
};

// The text field that shows and edits an olv_dial's value.
class olv_dial_text : public olv::lineedit
{
    Q_OBJECT

public:
    using olv::lineedit::lineedit;
};
