#include "account/main_window.h"

#include <QtGlobal>

namespace myolv {

main_window::main_window(QWidget* parent, Qt::WindowFlags flags)
    : olv::main_window(parent, flags)
{
}

void main_window::login_token_invalid()
{
    // The re-sign-in prompt arrives with the account dialog; until then the
    // rejection is only recorded in the log.
    qInfo("%s: The stored sign-in token was rejected.", "void myolv::main_window::login_token_invalid()");
}

} // namespace myolv
