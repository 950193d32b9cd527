#pragma once

#include "olv/app/main_window.h"

namespace myolv {

// Base of the application's main window on the account side: it answers the
// account client's report that the stored sign-in token was rejected.
class main_window : public olv::main_window {
    Q_OBJECT
public:
    explicit main_window(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

public slots:
    // Locks the window and asks the user to sign in again once the account
    // service rejected the stored token: signing in unlocks it and resumes
    // the background checks a minute later; closing the prompt quits.
    void login_token_invalid();
};

} // namespace myolv
