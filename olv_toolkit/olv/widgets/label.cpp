/*
 * Two QLabel variants: one paints itself through an optional callback, the other reports left
 * presses and redraws its underline as the pointer enters and leaves.
 */
#include "olv/widgets/label.h"

#include <QCursor>
#include <QEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

namespace olv {

label::label(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setStyleSheet(QStringLiteral("QLabel{background:transparent;}QToolTip{border:1px solid rgb(99,99,99);"
                                 "background-image:none;background:rgb(47,47,47);}"));
}

void label::paintEvent(QPaintEvent* event)
{
    // An empty std::function throws when called, so without a callback the normal label painting
    // runs.
    if (!paint_callback) {
        QLabel::paintEvent(event);
        return;
    }
    // The painter ends with this function, so the callback must not keep the reference.
    QPainter p(this);
    paint_callback(p);
}

clickable_label::clickable_label(const QString& text, bool clickable_, QWidget* parent)
    : QLabel(text, parent), clickable(clickable_)
{
    if (clickable) {
        setMouseTracking(true);
        setCursor(Qt::PointingHandCursor);
    }
    apply_style(false);
}

void clickable_label::apply_style(bool underline)
{
    setStyleSheet(QStringLiteral("QLabel { text-decoration: %1; }QToolTip { border:1px solid rgb(99,99,99);"
                                 "background-image:none;background-color:rgb(47,47,47); }")
                      .arg(underline ? QStringLiteral("underline") : QStringLiteral("none")));
}

void clickable_label::mousePressEvent(QMouseEvent* event)
{
    // Not passed on to QLabel, whatever the button.
    press_modifiers = event->modifiers();
    // The modifiers are stored before the signal goes out, so a directly connected slot can read
    // them. `clickable` is not consulted here.
    if (event->button() == Qt::LeftButton) {
        emit clicked();
    }
}

void clickable_label::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    // Cleared for every button, so the modifiers last only from press to release.
    press_modifiers = Qt::NoModifier;
}

void clickable_label::enterEvent(QEvent*)
{
    if (clickable) {
        apply_style(true);
    }
}

void clickable_label::leaveEvent(QEvent*)
{
    if (clickable) {
        apply_style(false);
    }
}

} // namespace olv
