#pragma once
// The account side of the application's start-up: the account translator,
// the client of the account service with its base address and timeout, and
// the account holder; once the main window exists, the holder's report of a
// rejected token goes to the window's prompt and the background pass runs
// once. GUI thread only.

#include "account/token_store.h"

#include <QString>

#include <memory>

class QApplication;
class myolv_account;
class myolv_api;

namespace myolv {

class main_window;

// The product logo the account dialog shows.
extern const char* const product_logo_path; // ":/images/Logo_KZ_MyOlv.png"

struct account_services {
    myolv_api* api = nullptr;
    myolv_account* account = nullptr;
};

// Before the main window exists: installs the translator
// ":/translations/myolv_<suffix>" (child of `app`), creates the process-wide
// client with the configured base address and its request timeout, and the
// account holder (child of `app`) with the environment's key prefix and the
// product logo. The holder keeps its token in `store`, by default the
// desktop keyring.
account_services set_up_account(QApplication& app, std::unique_ptr<token_store> store = nullptr);

// After the main window exists: connects the holder's login_token_invalid()
// to the window's slot and runs the background pass once.
void connect_account(const account_services& services, main_window* window);

} // namespace myolv
