/*
 * Answers four style hints itself and leaves the others to the proxied style. The two tool-tip
 * delays live in public fields, seeded from the current application style; a slot only stores the
 * new value, which is returned when the hint is next queried.
 */
#include "olv/app/proxy_style.h"

#include <QApplication>

namespace olv {

proxy_style::proxy_style()
    : QProxyStyle()
    , tooltip_delay(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, nullptr, nullptr))
    , tooltip_cooldown(QApplication::style()->styleHint(QStyle::SH_ToolTip_FallAsleepDelay, nullptr, nullptr, nullptr))
{
}

int proxy_style::styleHint(QStyle::StyleHint hint, const QStyleOption* option, const QWidget* widget,
                           QStyleHintReturn* data) const
{
    switch (hint) {
    case QStyle::SH_ComboBox_Popup:
        return 0;
    case QStyle::SH_Slider_AbsoluteSetButtons:
        // This hint is a mask of mouse buttons, not a yes or no.
        return Qt::LeftButton;
    case QStyle::SH_ToolTip_WakeUpDelay:
        return tooltip_delay;
    case QStyle::SH_ToolTip_FallAsleepDelay:
        return tooltip_cooldown;
    default:
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
}

void proxy_style::set_tooltip_delay(int delay)
{
    tooltip_delay = delay;
}

void proxy_style::set_tooltip_cooldown(int delay)
{
    tooltip_cooldown = delay;
}

} // namespace olv
