/*
 * Fills three inherited style-sheet pieces with fixed rules for a borderless look and has
 * button_dark rebuild the sheet from them.
 */
#include "olv/widgets/button_dark_flat.h"

namespace olv {

button_dark_flat::button_dark_flat(const QString& text, QWidget* parent)
    : button_dark(text, parent)
{
    stylesheet_base = QStringLiteral(
        "QPushButton{color:rgb(146,152,148);border-style:none;border-width:3px;"
        "border-image:url(:/gui/button/blank_normal.png) 3 stretch;font-size:12px;background:transparent;}"
        "QPushButton::hover{color:#d0d0d0;}QToolTip{border:1px solid rgb(99,99,99);background-image:none;"
        "background-color:rgb(47,47,47);color:rgb(228,228,228);font-size:10px;}");
    stylesheet_checked = QStringLiteral("QPushButton::checked      {color:rgb(228,228,228);}"
                                        "QPushButton::checked:hover{color:rgb(255,255,255);}");
    stylesheet_pressed = QStringLiteral("QPushButton::checked      {color:rgb(228,228,228);}");
    setContentsMargins(0, 0, 0, 0);
    // Assigning the pieces does not touch the widget; this rebuild applies them, so it has to
    // follow the three assignments.
    update_stylesheet();
}

button_dark_flat::~button_dark_flat() = default;

} // namespace olv
