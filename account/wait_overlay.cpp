/*
 * Draws a dark cover with the state of a running request and offers a retry after a failure. A
 * round begins with show(), which resets the labels and starts the timer; if that runs out, the
 * slow notice appears. show_retry_button() ends the wait, and a click on Retry begins the next one
 * and emits retry_clicked, leaving the request itself to the receiver.
 */
#include "account/wait_overlay.h"

#include "olv/widgets/button_dark.h"

#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace myolv {

wait_overlay::wait_overlay(int timeout_ms, QWidget* parent) : QWidget(parent), timer(this)
{
    timer.setSingleShot(true);
    timer.setInterval(timeout_ms);

    message_label = new QLabel(this);
    message_label->setTextFormat(Qt::PlainText);
    message_label->setAlignment(Qt::AlignCenter);
    please_wait_label = new QLabel(tr("Please Wait..."), this);
    please_wait_label->setAlignment(Qt::AlignCenter);
    slow_label = new QLabel(tr("This is taking longer than usual."), this);
    slow_label->setAlignment(Qt::AlignCenter);
    slow_label->hide();
    retry_label = new QLabel(this);
    retry_label->setTextFormat(Qt::PlainText);
    retry_label->setAlignment(Qt::AlignCenter);
    retry_label->setWordWrap(true);
    retry_label->hide();
    retry_button = new olv::button_dark(tr("Retry"), this);
    retry_button->setFixedWidth(retry_button->sizeHint().width());
    retry_button->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addStretch(2);
    layout->addWidget(message_label);
    layout->addWidget(please_wait_label);
    layout->addWidget(slow_label);
    layout->addSpacing(50);
    layout->addWidget(retry_button, 0, Qt::AlignHCenter);
    layout->addWidget(retry_label);
    layout->addStretch(1);

    connect(&timer, &QTimer::timeout, slow_label, &QWidget::show);
    connect(retry_button, &QPushButton::clicked, this, [this] {
        retry_label->hide();
        retry_label->clear();
        // Stays disabled until show_retry_button() enables it again, so one failure gives at most
        // one retry_clicked.
        retry_button->setEnabled(false);
        // Started before the signal: if a handler calls show_retry_button() at once, its stop must
        // come after this start.
        timer.start();
        emit retry_clicked();
    });
}

wait_overlay::~wait_overlay()
{
    stop_timer();
}

void wait_overlay::show(const QString& message)
{
    message_label->setText(message);
    slow_label->hide();
    retry_label->clear();
    retry_label->hide();
    retry_button->hide();
    // Starting a running timer begins the full interval again, so each message gets its own wait.
    timer.start();
    // Qualified because show(const QString&) hides the base class's show() without arguments.
    QWidget::show();
    raise();
}

void wait_overlay::show_retry_button(const QString& text)
{
    retry_label->setText(text);
    retry_label->setVisible(!text.isEmpty());
    retry_button->show();
    retry_button->setEnabled(true);
    stop_timer();
}

void wait_overlay::stop_timer()
{
    if (timer.isActive()) {
        timer.stop();
    }
}

void wait_overlay::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // Alpha 192 of 255 is about 75% opaque, so what lies below stays faintly visible.
    painter.fillRect(event->rect(), QColor(10, 10, 10, 192));
}

} // namespace myolv
