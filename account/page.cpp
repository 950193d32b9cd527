/*
 * Builds the error line of the account dialog's pages, hidden until set_error() gets some text,
 * and turns the short push_step signal into the full one.
 */
#include "account/page.h"

#include <QLabel>

namespace myolv {

const char* const page::error_style = "font-weight: bold; background-color: rgb(255, 12, 0); padding-top: 0.5em; "
                                      "padding-bottom: 0.5em; border-radius: 5px;";

page::page(const StepOptions& options_, account_dialog* dialog_)
    : QWidget(dialog_), dialog(dialog_), options(options_)
{
    error_label = new QLabel(this);
    error_label->setTextFormat(Qt::PlainText);
    error_label->setWordWrap(true);
    error_label->setStyleSheet(QLatin1String(error_style));
    error_label->hide();
    // A step pushed without a callback is emitted again with a default-constructed
    // PushedStepDoneFunc, so a receiver needs to connect to the two-argument signal only.
    connect(this, qOverload<const DialogStep&>(&page::push_step), this,
            [this](const DialogStep& step) { emit push_step(step, PushedStepDoneFunc()); });
}

void page::set_error(QString message)
{
    error_label->setText(message);
    error_label->setVisible(!message.isEmpty());
}

void page::clear_error()
{
    set_error(QString());
}

} // namespace myolv
