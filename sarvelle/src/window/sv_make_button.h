#pragma once

#include "olv/widgets/button_dark.h"

#include <QString>

// A new icon button without parent, 23 x 22 pixels; the icon (when the path
// is not empty) centred and tinted light grey, highlighted near white.
olv::button_dark* make_button_with_icon(const QString& icon_path);
