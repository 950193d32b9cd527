/*
 * Shows the checked state as a background image by swapping the style sheet, and can move the
 * switching from the release to the press. A switch made on press sets a flag that makes
 * nextCheckState ignore the click Qt produces on the release. The paint handler also refreshes the
 * sheet, which picks up state changes made elsewhere, such as by the group.
 */
#include "olv/widgets/button_toggle_switch.h"

#include <QMouseEvent>

#include <utility>

namespace olv {

button_toggle_switch::button_toggle_switch(const QString& image_off_, const QString& image_on_,
                                           bool toggle_on_press_, std::shared_ptr<group_list> group_,
                                           QWidget* parent)
    : button_toggle(QString(), std::move(group_), false, false, parent),
      image_off(image_off_),
      image_on(image_on_),
      toggle_on_press(toggle_on_press_)
{
    apply_stylesheet();
}

button_toggle_switch::~button_toggle_switch() = default;

void button_toggle_switch::apply_stylesheet()
{
    const QString sheet = QStringLiteral("QPushButton{background-image:url(") + (isChecked() ? image_on : image_off)
                          + QStringLiteral(");}QToolTip{border:1px solid rgb(99,99,99);background-image:none;"
                                           "background-color:rgb(47,47,47);}");
    // Setting a sheet restyles and repaints the widget; as paintEvent calls this too, an
    // unconditional call would keep triggering new paints.
    if (sheet != styleSheet()) {
        setStyleSheet(sheet);
    }
}

void button_toggle_switch::paintEvent(QPaintEvent* event)
{
    button_toggle::paintEvent(event);
    apply_stylesheet();
}

void button_toggle_switch::mousePressEvent(QMouseEvent* event)
{
    button_toggle::mousePressEvent(event);
    update();
    apply_stylesheet();
    // A left press on an unchecked switch checks it here. On a checked one nothing happens yet,
    // the flag stays false and the click at release unchecks it.
    if (toggle_on_press && !(event->button() == Qt::LeftButton && isChecked())) {
        setChecked(!isChecked());
        switched_on_press = true;
    }
}

void button_toggle_switch::mouseReleaseEvent(QMouseEvent* event)
{
    // The base handler produces the click and with it nextCheckState, so the flag may be cleared
    // only after this call.
    button_toggle::mouseReleaseEvent(event);
    switched_on_press = false;
    update();
    apply_stylesheet();
}

void button_toggle_switch::nextCheckState()
{
    if (switched_on_press) {
        return;
    }
    button_toggle::nextCheckState();
}

} // namespace olv
