#pragma once

// The busy table's gate for widgets that hold their own state.
//
// A dial, a switch, a radio button or an option field changes its own value
// before any handler runs, so a handler can no longer refuse the input
// without putting the value back. For these widgets the gate sits in front:
// while the input table refuses the widget's input, its mouse presses,
// clicks, wheel turns and typed keys never reach it, and the window says why
// in its note. Focus moves (Tab) and hovering pass.

#include "workflow/sv_busy_state.h"

#include <QObject>

class MainWindow;
class QWidget;

class sv_input_gate : public QObject
{
public:
    explicit sv_input_gate(MainWindow& window);
    // From now on, widget's input is input of the table.
    void add(sv_input input, QWidget* widget);
    // The table's input a gated widget stands for (or false).
    static bool input_of(const QObject* widget, sv_input& input);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MainWindow& window_;
};
