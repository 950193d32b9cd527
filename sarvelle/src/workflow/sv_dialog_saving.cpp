/*
 * Shows the progress of a save and takes the request to cancel it. The panel does no saving
 * itself: Cancel sets a flag that the saver tests, and the saver moves the bar and calls calc_eta,
 * which turns the time since show and the bar's position into the label's text. One panel serves
 * many runs, so the flag and the bar's range carry over from one to the next unless the saver sets
 * them.
 */
#include "workflow/sv_dialog_saving.h"

#include "window/sv_mainwindow.h"

#include "olv/widgets/button_dark.h"
#include "olv/widgets/progressbar.h"
#include "olv/widgets/qt_layout.h"
#include "olv/widgets/qt_property.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>

#include <algorithm>
#include <chrono>
#include <cmath>

sv_dialog_saving::sv_dialog_saving(MainWindow* parent)
    : QDialog(parent)
    , timer(nullptr, true)
{
    namespace property = olv::qt::property;
    setStyleSheet(QStringLiteral(
        "background-color:rgb(47,47,47);color:rgb(198,213,210);border-color:rgb(99,99,99);font: bold 12px;"));
    setFixedSize(285, 130);
    // The customize hint drops the default title bar buttons, so the title stands without a close
    // button.
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    setSizeGripEnabled(false);
    setWindowTitle(QCoreApplication::translate("QDialog", "Saving..."));

    auto* outer = new olv::qt::layout(this, 1, false);
    auto* inner = new olv::qt::layout(1, false);
    outer->add(inner, property::margin(15, 10));

    auto* caption = new QLabel(QCoreApplication::translate("QDialog", "Saving... please wait."));
    caption->setAlignment(Qt::AlignHCenter);
    inner->add(caption, property::style_sheet(QStringLiteral("font-size:14px;")), property::row_height(20));

    progress_bar = new QProgressBar;
    olv::style_progressbar(progress_bar);
    inner->add(progress_bar, property::margin_left(0), property::margin_bottom(0));

    auto* row = new olv::qt::layout(1, true);
    inner->add(row, property::height(30), property::margin_bottom(0));
    label_eta = new QLabel;
    label_eta->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    row->add(label_eta);
    button_cancel = new olv::button_dark(QCoreApplication::translate("QDialog", "Cancel"));
    row->add(button_cancel, property::width(100), property::margin_right(0));

    cancelled = false;
    timer.start = std::chrono::steady_clock::now();
    connect(button_cancel, &QAbstractButton::clicked, this, [this] { on_cancel(); });
}

void sv_dialog_saving::on_cancel()
{
    cancelled = true;
    hide();
}

void sv_dialog_saving::show(bool with_progress)
{
    button_cancel->setVisible(with_progress);
    label_eta->setVisible(with_progress);
    // The busy range stays on the bar afterwards, so a later run with progress has to set its own
    // range; this branch is skipped then.
    if (!with_progress) {
        progress_bar->setRange(0, 0);
        progress_bar->reset();
    }
    label_eta->setText(QString());
    QWidget::show();
    // Restarted here because the constructor's start time dates from when the panel was built,
    // which would count the idle time before the run.
    timer.start = std::chrono::steady_clock::now();
}

void sv_dialog_saving::calc_eta()
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - timer.start);
    const double seconds = static_cast<double>(elapsed.count()) / 1000000.0;
    label_eta->setText(eta_text(seconds, progress_bar->value(), progress_bar->maximum()));
}

QString sv_dialog_saving::eta_text(double elapsed_s, int value, int maximum)
{
    const float e = static_cast<float>(elapsed_s);
    // Divided as floats, so a maximum of 0 gives infinity or no number instead of an integer
    // division by zero. The test below turns these away, along with a value of 0 and the negative
    // value a reset bar can hold.
    const float fraction = static_cast<float>(value) / static_cast<float>(maximum);
    float estimate = e;
    if (std::isfinite(fraction) && fraction > 0.0f) {
        // 10 s at 1 of 4 gives 10 / 0.25 = 40 s. At 5 of 4 the quotient would be 8 s, less than
        // has passed, so the elapsed 10 s is taken.
        estimate = std::max(e, e / fraction);
    }
    return QCoreApplication::translate("QDialog", "%1s / ~%2s")
        .arg(QString::number(static_cast<double>(e), 'f', 1), QString::number(static_cast<double>(estimate), 'f', 1));
}
