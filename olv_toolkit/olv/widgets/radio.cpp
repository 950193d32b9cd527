/*
 * Builds a radio button and gives it its look through one style sheet at construction.
 */
#include "olv/widgets/radio.h"

namespace olv {

radio::radio(const QString& text, QWidget* parent) : QRadioButton(text, parent)
{
    init();
}

void radio::init()
{
    // spacing is read only here, so a changed value shows after another init(); the default 4
    // gives "spacing:4px". The call replaces a sheet set before.
    setStyleSheet(
        QString::fromLatin1(
            "QRadioButton{spacing:%1px;}"
            "QRadioButton::indicator:enabled:unchecked{image:url(:/gui/radio/unchecked.png);}"
            "QRadioButton::indicator:enabled:checked{image:url(:/gui/radio/checked.png);}"
            "QRadioButton::indicator:!enabled:unchecked{image:url(:/gui/radio/disabled_unchecked.png);}"
            "QRadioButton::indicator:!enabled:checked{image:url(:/gui/radio/disabled_checked.png);}"
            "QToolTip{border:1px solid rgb(99,99,99);background-image:none;background-color:rgb(47,47,47);}")
            .arg(spacing));
}

} // namespace olv
