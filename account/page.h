#pragma once
// The base of the account dialog's pages: the owning dialog, the step's
// options, a red error line, and the signals through which a page drives the
// dialog's steps. GUI thread only.

#include "account/account_dialog.h"

#include <QWidget>

class QLabel;

namespace myolv {

class page : public QWidget {
    Q_OBJECT
public:
    page(const StepOptions& options, account_dialog* dialog);

    // The look of the red error line (and of the sign-in page's banner).
    static const char* const error_style;

    account_dialog* dialog;
    StepOptions options;
    // Plain text: it may carry text from the service.
    QLabel* error_label = nullptr;

signals:
    void done(bool success);
    void back_to(myolv::account_dialog::StepType type);
    void finish_sequence();
    void push_step(const myolv::account_dialog::DialogStep& step, const myolv::PushedStepDoneFunc& done_func);
    void push_step(const myolv::account_dialog::DialogStep& step);

public slots:
    // Shows `message` on the error line; an empty message hides it.
    void set_error(QString message);
    void clear_error();
};

} // namespace myolv
