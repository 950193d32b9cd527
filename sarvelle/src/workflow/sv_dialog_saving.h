#pragma once

// The small panel the main window shows while it writes output images: a
// "Saving... please wait." line, a progress bar and, for runs over several
// images, the elapsed and estimated time with a Cancel button. The window
// makes one and reuses it for every run; GUI thread only.
//
// A saver clears cancelled, calls show (with progress for a run over several
// images), raises the dialog and processes pending events; it sets the bar's
// range and value, tests cancelled after composing each image and writes
// nothing once it is set; after each written image it increases the bar's
// value by 1 and calls calc_eta; it hides the dialog at the end.

#include "olv/core/step_timer.h"

#include <QDialog>
#include <QString>

class MainWindow;
class QLabel;
class QProgressBar;

namespace olv {
class button_dark;
}

class sv_dialog_saving : public QDialog
{
    Q_OBJECT

public:
    // Builds the panel (hidden), with cancelled false and the timer started.
    explicit sv_dialog_saving(MainWindow* parent);

    // Shows or hides the Cancel button and the time label by with_progress;
    // without progress the bar becomes Qt's busy indicator (range 0..0) and
    // is reset. Clears the time label, shows the dialog and starts the timer
    // at that moment. cancelled is left as it is.
    void show(bool with_progress);
    using QDialog::show;

    // Writes the time label from the time since show and the bar's value
    // and maximum (eta_text).
    void calc_eta();

    // The time label's text for elapsed_s seconds at value of maximum:
    // "%1s / ~%2s" with the elapsed seconds and the estimate max(e, e /
    // (value / maximum)), computed in float, each with one decimal
    // ("10.0s / ~40.0s" after 10 s at 1 of 4). Without a finite estimate
    // (a value or maximum of 0) the estimate is the elapsed time.
    static QString eta_text(double elapsed_s, int value, int maximum);

    QProgressBar* progress_bar = nullptr;
    olv::button_dark* button_cancel = nullptr;
    QLabel* label_eta = nullptr;
    // Set by Cancel; the savers test it and clear it before a run.
    bool cancelled = false;
    // Unnamed and enabled: its start time is the start of the current run.
    olv::step_timer timer;

private:
    // Cancel: sets cancelled and hides the dialog.
    void on_cancel();
};
