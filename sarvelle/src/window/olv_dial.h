#pragma once

#include "olv/widgets/lineedit.h"

#include <QDial>

class olv_dial_text;

// The rotary knob of the side-panel cells; holds one floating-point value.
class olv_dial : public QDial
{
    Q_OBJECT

public:
    using QDial::QDial;
};

// The text field that shows and edits an olv_dial's value.
class olv_dial_text : public olv::lineedit
{
    Q_OBJECT

public:
    using olv::lineedit::lineedit;
};
