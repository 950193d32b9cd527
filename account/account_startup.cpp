/*
 * Sets up the account service in two phases, first the client and the holder that uses it, then
 * the link from the holder to the main window, with the result of the first call passed to the
 * second.
 */
#include "account/account_startup.h"

#include "account/main_window.h"
#include "account/myolv_account.h"
#include "account/myolv_api.h"
#include "account/service_environment.h"

#include "olv/app/language.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTranslator>

#include <utility>

namespace myolv {

const char* const product_logo_path = ":/images/Logo_KZ_MyOlv.png";

account_services set_up_account(QApplication& app, std::unique_ptr<token_store> store)
{
    auto* translator = new QTranslator(&app);
    // Without a translation for the current language the source texts stay in use.
    if (translator->load(QStringLiteral(":/translations/myolv_%1").arg(olv::get_language_suffix(QStringLiteral("lang"))))) {
        QCoreApplication::installTranslator(translator);
    }

    const service_environment environment = configured_environment();
    account_services services;
    services.api = myolv_api::init(environment.base_url, nullptr);
    services.api->set_default_timeout(environment.request_timeout);
    services.account = new myolv_account(services.api, environment.key_prefix,
                                         QString::fromLatin1(product_logo_path), std::move(store), &app);
    return services;
}

void connect_account(const account_services& services, main_window* window)
{
    if (services.account == nullptr) {
        return;
    }
    if (window != nullptr) {
        QObject::connect(services.account, &myolv_account::login_token_invalid, window,
                         &main_window::login_token_invalid);
    }
    // Runs after the connection is made, so the window hears of a token rejected by this check.
    // The check also runs without a window.
    services.account->run_background_token_check();
}

} // namespace myolv
