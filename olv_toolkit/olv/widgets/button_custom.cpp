/*
 * Hands a button's painting and drop handling to callbacks, keeping the standard push button
 * behaviour for the mouse.
 */
#include "olv/widgets/button_custom.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QPainter>
#include <QSizePolicy>

namespace olv {

button_custom::button_custom(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
{
    setFocusPolicy(Qt::NoFocus);
    QSizePolicy policy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    policy.setWidthForHeight(true);
    setSizePolicy(policy);
    setStyleSheet(QStringLiteral("QPushButton{color:rgb(198,213,210);border-style:none;border-width:3px;"
                                 "border-image:url(:/gui/button/blank_normal.png) 3 stretch;}"
                                 "QPushButton::hover{color:#f0f0f0;}QToolTip{border:1px solid rgb(99,99,99);"
                                 "background-image:none;background-color:rgb(47,47,47);}"));
}

button_custom::~button_custom() = default;

// The base painting is not run, so the style sheet's border image and the text do not appear
// unless the callback draws them.
void button_custom::paintEvent(QPaintEvent*)
{
    if (paint_callback) {
        QPainter painter(this);
        paint_callback(painter);
    }
}

void button_custom::dragEnterEvent(QDragEnterEvent* event)
{
    // Qt delivers a drop only after the drag was accepted, and sends drag events only once
    // setAcceptDrops(true) is in force.
    event->acceptProposedAction();
}

void button_custom::dropEvent(QDropEvent* event)
{
    if (drop_callback) {
        drop_callback(event);
    } else {
        QPushButton::dropEvent(event);
    }
}

} // namespace olv
