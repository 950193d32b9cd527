#pragma once
// A page with an optional picture, a title, a text and an optional action
// button. GUI thread only.

#include "account/page.h"

class QLabel;

namespace olv {
class button_dark;
}

namespace myolv {

class error_page : public page {
    Q_OBJECT
public:
    error_page(const QString& title, const QString& text, const StepOptions& options, account_dialog* dialog);

    QLabel* icon_label = nullptr;
    QLabel* title_label = nullptr;
    QLabel* text_label = nullptr;
    olv::button_dark* action_button = nullptr;

signals:
    void action_button_clicked();

public slots:
    // The picture at `value` (a file or resource path), 256 pixels wide.
    void set_icon(QString value);
    void set_title(QString value);
    void set_text(QString value);
    // Shows the button with `text`, at most three quarters of the page wide.
    void show_action_button(QString text);
};

} // namespace myolv
