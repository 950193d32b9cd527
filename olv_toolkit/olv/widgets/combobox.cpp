/*
 * Adapts QComboBox in two ways by overriding its event handlers. The first class keeps the normal
 * list, adds a click signal and can drop wheel events. The second replaces the look with a paint
 * callback and ties the popup request to a panel, which is moved into the box's window when first
 * needed and then shown or hidden by alternate requests.
 */
#include "olv/widgets/combobox.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPoint>
#include <QWheelEvent>

namespace olv {

const char* const combobox::style =
    "QComboBox{padding-left:0.2em;margin-top:0px;margin-bottom:0px;outline:0px;"
    "selection-background-color:rgb(200,210,200);font-size:12px;background-color:rgb(36,36,36);"
    "border: 1px solid rgb(99,99,99);selection-color:#000;}"
    "QComboBox QAbstractItemView{margin-top:0px;margin-bottom:0px;outline:0px;"
    "selection-background-color:rgb(200,210,200);background-color:rgb(36,36,36);border: 1px solid rgb(99,99,99);"
    "selection-color:#000;color:rgb(198,213,210);}"
    "QComboBox QAbstractItemView::item{padding-left:0.5em;}"
    "QComboBox::drop-down{outline:0px;selection-background-color:rgb(200,210,200);border-width:0px;"
    "border-left:1px solid rgb(99,99,99);}"
    "QComboBox::down-arrow{image:url(:/gui/combobox/arrow.png);width:20;}"
    "QToolTip{border:1px solid rgb(99,99,99);background-image:none;background-color:rgb(47,47,47);}"
    "QScrollBar:vertical{border: none; background-color:rgb(47,47,47); width:11px; margin: 0px 0px 0px 0px; }"
    "QScrollBar::handle:vertical{border: 1px solid black; border-radius: 5px; background: rgb(0,0,0); "
    "min-height: 20px;}"
    "QScrollBar::add-line:vertical{background: black; height: 0px; subcontrol-position: bottom; "
    "subcontrol-origin: margin;}"
    "QScrollBar::sub-line:vertical{background: black; height: 0px; subcontrol-position: top; "
    "subcontrol-origin: margin;}";

combobox::combobox(bool ignore_wheel_, QWidget* parent) : QComboBox(parent), ignore_wheel(ignore_wheel_)
{
    setStyleSheet(QString::fromLatin1(style));
}

void combobox::mouseReleaseEvent(QMouseEvent* event)
{
    // The base class handles the release first, so slots see the box after its own reaction.
    QComboBox::mouseReleaseEvent(event);
    emit clicked();
}

void combobox::wheelEvent(QWheelEvent* event)
{
    if (ignore_wheel) {
        // Accepted and dropped: neither the selection nor a parent moves.
        event->accept();
        return;
    }
    QComboBox::wheelEvent(event);
}

button_combobox::button_combobox(QWidget* parent) : QComboBox(parent), panel(new QWidget)
{
    // The explicit hide matters because showPopup tests isHidden() to choose between showing and
    // hiding.
    panel->hide();
}

button_combobox::~button_combobox()
{
    // The panel may have been moved into this box's window; the guard is
    // empty when the window has deleted it already.
    delete panel.data();
}

void button_combobox::mousePressEvent(QMouseEvent* event)
{
    // QComboBox normally opens its popup from within this call, so the panel has usually been
    // switched by the time clicked is emitted.
    QComboBox::mousePressEvent(event);
    emit clicked();
    update();
}

void button_combobox::paintEvent(QPaintEvent*)
{
    // The base painting is never called, so without a callback no frame, text or arrow is drawn.
    if (!paint_callback) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    paint_callback(p);
}

void button_combobox::showPopup()
{
    QComboBox::showPopup();
    // The flag works once: this request clears it and leaves the panel as it was, and the next one
    // acts normally.
    if (suppress_popup) {
        suppress_popup = false;
        update();
        return;
    }
    if (panel) {
        if (panel->isHidden()) {
            QWidget* w = window();
            if (panel->parentWidget() != w) {
                // As a child of the window the panel takes positions in window coordinates, which
                // the mapTo call below supplies.
                panel->setParent(w);
            }
            // The panel overlaps the bottom pixel row of the box: a box at y = 100 with height 24
            // puts it at 123.
            panel->move(mapTo(w, QPoint(0, height() - 1)));
            panel->show();
            // Raising puts the panel above sibling widgets that would otherwise cover it.
            panel->raise();
        } else {
            panel->hide();
            // Closes any list that the base call above has opened.
            hidePopup();
        }
    }
    update();
}

} // namespace olv
