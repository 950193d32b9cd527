#pragma once
// The dark dialog in which the user signs in to the account service: a black
// top bar (account logo, product logo, the signed-in e-mail with "Change
// language" and "Logout"), one page at a time below it, and a wait overlay
// over everything while a request runs. Which page shows is decided by a list
// of steps: the first step's page is shown; when it is done the step is
// dropped and the next one shown; when none is left the dialog accepts
// (success) or rejects (failure). A page may push a temporary page over
// itself. Every account key it reads or writes is put behind the account
// holder's key prefix. GUI thread only.

#include "account/myolv_account.h"

#include <QDialog>
#include <QLoggingCategory>
#include <QSettings>
#include <QString>

#include <functional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QResizeEvent;
class myolv_api;

Q_DECLARE_LOGGING_CATEGORY(myolv_dialog_log)

namespace myolv {

class wait_overlay;

// Per-step options, handed unchanged to the page of the step; no page reads
// any so far.
struct StepOptions {
};

// Called when a pushed page is done; may be empty.
using PushedStepDoneFunc = std::function<void()>;

class account_dialog : public QDialog {
    Q_OBJECT
public:
    enum StepType {
        NoStep = 0,
        Login = 1,
    };
    Q_ENUM(StepType)

    struct DialogStep {
        StepType type = NoStep;
        StepOptions options;
    };

    explicit account_dialog(QWidget* parent = nullptr);
    ~account_dialog() override;

    QSettings application_settings;
    // The organisation-wide store of the account keys.
    QSettings account_settings;
    wait_overlay* overlay = nullptr;
    // The remaining steps; the first is the current one.
    std::vector<DialogStep> steps;
    QLabel* logo_label = nullptr;
    QLabel* product_logo_label = nullptr;
    QLabel* logged_in_label = nullptr;
    QLabel* email_label = nullptr;
    QHBoxLayout* content_layout = nullptr;
    QWidget* current_page = nullptr;
    // The page pushed over current_page; null when none.
    QWidget* pushed_page = nullptr;
    // olv::button_dark::enable_padding before the dialog was made.
    bool saved_enable_padding = false;

    // The account holder's key prefix followed by `name`.
    QString account_key(const char* name) const;
    // The client the dialog signs in with: the account holder's, else the
    // process-wide one (null when neither exists).
    static myolv_api* client();

    // Step engine.
    void load_step();
    QWidget* load_step(const DialogStep& step);
    void next_step(bool success);
    void back_step(StepType type);
    void finish_sequence();
    void push_step(const DialogStep& step, const PushedStepDoneFunc& done_func);
    // Page swapping.
    void set_page(QWidget* page);
    void set_page(QWidget* page, QWidget* old_page);
    void push_page(QWidget* page);

    // Asks for the interface language and stores the choice under "lang".
    void change_language();

public slots:
    // Shows the sign-in step alone.
    void login();
    // Signs out on this machine only: nothing is sent to the service.
    void logout();
    void logged_out(myolv_account::login_hint hint = myolv_account::login_hint_none);
    void logged_in_as(QString email);
    void wait(QString message) const;
    void done_waiting() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Puts `page` into content_layout in place of `old_page`.
    void replace_in_layout(QWidget* old_page, QWidget* page);
    void ask_logout();
};

using DialogStep = account_dialog::DialogStep;
using StepType = account_dialog::StepType;

} // namespace myolv
