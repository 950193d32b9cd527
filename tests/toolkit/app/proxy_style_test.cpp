// The application style: tool-tip delays copied from the style current at
// construction, and its table of hints.
#include "olv/app/proxy_style.h"

#include <QApplication>
#include <QProxyStyle>
#include <gtest/gtest.h>

namespace {

// An application style with delays no platform style has.
class known_delays_style : public QProxyStyle
{
public:
    // Answers the two delays with fixed odd values and leaves other hints to the base class, so a
    // test that reads 1234 or 4321 knows where it came from.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override
    {
        if (hint == QStyle::SH_ToolTip_WakeUpDelay) {
            return 1234;
        }
        if (hint == QStyle::SH_ToolTip_FallAsleepDelay) {
            return 4321;
        }
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

TEST(proxy_style, copies_both_delays_from_the_current_application_style)
{
    // The application takes ownership of the style. It has to be set before the olv::proxy_style
    // is constructed, as the delays are read at that moment.
    QApplication::setStyle(new known_delays_style);
    olv::proxy_style style;
    EXPECT_EQ(style.tooltip_delay, 1234);
    EXPECT_EQ(style.tooltip_cooldown, 4321);
    // Replaces the style with the odd delays, so that later tests do not pick them up.
    QApplication::setStyle(new QProxyStyle);
}

TEST(proxy_style, hints)
{
    olv::proxy_style style;
    style.set_tooltip_delay(2000);
    style.set_tooltip_cooldown(777);
    const QProxyStyle plain; // the same platform style, unchanged
    struct row
    {
        QStyle::StyleHint hint;
        int expected;
    };
    // The first two hints have fixed answers and the next two return what the setters stored. The
    // last two must pass through unchanged, so their expected values are asked from the plain
    // style.
    const row rows[] = {
        {QStyle::SH_ComboBox_Popup, 0},
        {QStyle::SH_Slider_AbsoluteSetButtons, Qt::LeftButton},
        {QStyle::SH_ToolTip_WakeUpDelay, 2000},
        {QStyle::SH_ToolTip_FallAsleepDelay, 777},
        {QStyle::SH_Slider_PageSetButtons, plain.styleHint(QStyle::SH_Slider_PageSetButtons)},
        {QStyle::SH_Menu_SubMenuPopupDelay, plain.styleHint(QStyle::SH_Menu_SubMenuPopupDelay)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.hint));
        EXPECT_EQ(style.styleHint(r.hint), r.expected);
    }
}

} // namespace
