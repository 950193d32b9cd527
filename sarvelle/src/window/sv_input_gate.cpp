/*
 * Tags each gated widget with its input as a dynamic property and watches it through one shared
 * event filter. The filter reads the tag back and asks the window's busy state anew for each
 * relevant event, so gated widgets need no update when a step begins or ends.
 */
#include "window/sv_input_gate.h"
#include "window/sv_mainwindow.h"

#include <QAbstractButton>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

namespace {

const char* const input_property = "sv_busy_input";

} // namespace

sv_input_gate::sv_input_gate(MainWindow& window) : QObject(&window), window_(window) {}

void sv_input_gate::add(sv_input input, QWidget* widget)
{
    if (widget == nullptr) {
        return;
    }
    // Adding a widget again replaces its input; Qt keeps a filter object installed only once per
    // widget.
    widget->setProperty(input_property, static_cast<int>(input));
    widget->installEventFilter(this);
}

bool sv_input_gate::input_of(const QObject* widget, sv_input& input)
{
    const QVariant value = widget != nullptr ? widget->property(input_property) : QVariant();
    // An unset property gives an invalid QVariant, which keeps an untagged widget apart from one
    // whose input has the value 0.
    if (!value.isValid()) {
        return false;
    }
    input = static_cast<sv_input>(value.toInt());
    return true;
}

bool sv_input_gate::eventFilter(QObject* watched, QEvent* event)
{
    // The events that would change the widget's value; those that start an
    // input also show the note.
    bool starts = false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
        starts = true;
        break;
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            return false;
        }
        starts = true;
        break;
    }
    case QEvent::MouseMove:
        // A move with a button held is a drag that could turn a dial, so it goes on to the table.
        if (static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton) {
            return false;
        }
        break;
    case QEvent::MouseButtonRelease:
    case QEvent::KeyRelease:
        break;
    default:
        return false;
    }
    sv_input input{};
    // Any answer but taken blocks the event, and nothing is kept here for replay.
    if (!input_of(watched, input) || window_.busy_state.answer(input) == sv_input_answer::taken) {
        return false;
    }
    if (starts) {
        window_.show_refusal(input);
    } else if (auto* button = qobject_cast<QAbstractButton*>(watched)) {
        // A button pressed before the step began is let go without a click.
        button->setDown(false);
    }
    return true;
}
