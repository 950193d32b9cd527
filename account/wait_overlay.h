#pragma once
// The translucent cover of the account dialog while a request runs: the
// request's message, "Please Wait...", a notice when the wait takes longer
// than the timer's interval, and a Retry button with its reason when the
// request failed. GUI thread only.

#include <QTimer>
#include <QWidget>

class QLabel;
class QPaintEvent;

namespace olv {
class button_dark;
}

namespace myolv {

class wait_overlay : public QWidget {
    Q_OBJECT
public:
    wait_overlay(int timeout_ms, QWidget* parent);
    ~wait_overlay() override;

    // Single-shot; its timeout shows slow_label.
    QTimer timer;
    QLabel* message_label = nullptr;
    QLabel* please_wait_label = nullptr;
    QLabel* slow_label = nullptr;
    QLabel* retry_label = nullptr;
    olv::button_dark* retry_button = nullptr;

    // Shows the overlay with `message`, the slow notice and Retry hidden, and
    // starts the timer.
    void show(const QString& message);
    // Shows Retry (with `text` above it when not empty) and stops the timer.
    void show_retry_button(const QString& text);
    void stop_timer();

signals:
    void retry_clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace myolv
