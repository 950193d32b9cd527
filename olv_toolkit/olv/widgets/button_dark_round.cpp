/*
 * Swaps the flat button's base rule for a rounded box and rebuilds the sheet, keeping the checked
 * and pressed pieces set by button_dark_flat.
 */
#include "olv/widgets/button_dark_round.h"

namespace olv {

button_dark_round::button_dark_round(const QString& text, QWidget* parent)
    : button_dark_flat(text, parent)
{
    stylesheet_base = QStringLiteral(
        "QPushButton{color:rgb(146,152,148);border:1px solid rgb(75,75,75);background-color:rgb(68,68,68);"
        "border-radius:5px;font-size:12px;}QPushButton::checked{color:#d0d0d0;border:1px solid rgb(120,120,120);"
        "background-color:rgb(113,113,113);}QPushButton::hover{color:#d0d0d0;border:1px solid rgb(120,120,120);"
        "background-color:rgb(133,133,133);}QToolTip{border:1px solid rgb(99,99,99);background-image:none;"
        "background-color:rgb(47,47,47);color:rgb(228,228,228);font-size:10px;}");
    // The flat constructor has already applied its own base, so a second rebuild is needed to show
    // this one.
    update_stylesheet();
}

button_dark_round::~button_dark_round() = default;

} // namespace olv
