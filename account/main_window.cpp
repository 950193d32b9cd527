#include "account/main_window.h"

#include "account/account_dialog.h"
#include "account/myolv_account.h"

#include <QCoreApplication>
#include <QPointer>

namespace myolv {

main_window::main_window(QWidget* parent, Qt::WindowFlags flags)
    : olv::main_window(parent, flags)
{
}

void main_window::login_token_invalid()
{
    const QPointer<myolv_account> holder = myolv_account::instance();
    if (!holder.isNull()) {
        holder->pause_background_checks();
    }
    // Disabled before the dialog is made: a dialog made after its parent was
    // disabled stays enabled, while disabling the parent afterwards would
    // disable the dialog too.
    setEnabled(false);
    auto* dialog = new account_dialog(this);
    connect(dialog, &QDialog::finished, this, [this, dialog, holder](int result) {
        setEnabled(true);
        dialog->deleteLater();
        if (result == QDialog::Accepted) {
            if (!holder.isNull()) {
                holder->run_background_check(60000);
            }
            return;
        }
        QCoreApplication::quit();
    });
    dialog->login();
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
}

} // namespace myolv
