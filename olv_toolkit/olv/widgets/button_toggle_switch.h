#pragma once

#include "olv/widgets/button_toggle.h"

#include <QString>

#include <memory>

class QMouseEvent;
class QPaintEvent;
class QWidget;

namespace olv {

// A toggle button drawn by one of two background images, `image_on` while
// checked and `image_off` otherwise. With toggle_on_press a press switches at
// once (a left press on a switch that is on switches it off at the release,
// as a plain click does). GUI thread only.
class button_toggle_switch : public button_toggle
{
    Q_OBJECT

public:
    // Neither keeps one checked nor draws the toggle button's frame.
    button_toggle_switch(const QString& image_off, const QString& image_on, bool toggle_on_press,
                         std::shared_ptr<group_list> group = nullptr, QWidget* parent = nullptr);
    ~button_toggle_switch() override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;

    QString image_off;
    QString image_on;
    bool toggle_on_press = false;

private:
    // Builds the sheet for the current state and applies it when it differs.
    void apply_stylesheet();

    // The press switched already, so the click of its release does not.
    bool switched_on_press = false;
};

} // namespace olv
