#pragma once

#include <QProxyStyle>

namespace olv {

// The application style: the platform's default style with plain combo box
// lists, sliders whose groove jumps to a left click, and tool-tip delays of
// our own.
class proxy_style : public QProxyStyle
{
    Q_OBJECT

public:
    // Proxies the platform's default style. Both tool-tip delays start as the
    // values of the application style current at construction.
    proxy_style();

    // How long, in ms, the pointer must rest before a tool tip shows.
    int tooltip_delay;
    // How long, in ms, after a tool tip closed another one shows at once.
    int tooltip_cooldown;

    int styleHint(QStyle::StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* data = nullptr) const override;

public slots:
    void set_tooltip_delay(int delay);
    void set_tooltip_cooldown(int delay);
};

} // namespace olv
