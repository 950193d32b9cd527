// The account part of start-up against the loopback stand-in: the client
// with its timeout, the holder, and exactly one token check once the main
// window is connected.
#include "support/account_test_support.h"

#include "account/account_startup.h"
#include "account/main_window.h"
#include "account/myolv_account.h"
#include "account/service_environment.h"

#include <QApplication>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

// Runs set_up_account and then connect_account with a scripted HTTP answer and a memory store that
// already holds a token, checking the state after each step. Set-up yields a client with the
// address from the environment variable and the token from the store, and sends nothing; only
// connecting the window leads to the single request. The variable, the application names and the
// settings outlive the test body, so the names and the variable are set before set-up and the
// variable and the settings are cleared at the end.
TEST(AccountStartup, SetsUpTheClientAndTheHolderAndChecksTheTokenOnce)
{
    account_test::clear_proxy_environment();
    QCoreApplication::setOrganizationName(QStringLiteral("Olv Startup Test Makers"));
    QCoreApplication::setApplicationName(QStringLiteral("Account Startup Test"));
    olv_standin::account_standin standin;
    ASSERT_TRUE(standin.listen());
    standin.script("/app-api/v1/users/me", account_test::answer(200, "OK", R"({"id":"u-1","email":"a@b.c"})"));
    qputenv(myolv::service_url_variable, standin.base_url().toUtf8());

    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    auto store = std::make_unique<myolv::memory_token_store>();
    // The key carries no prefix here; the client's auth_token must equal this value as soon as
    // set-up returns.
    store->write(QStringLiteral("myolv_token"), QStringLiteral("tok"));
    const myolv::account_services services = myolv::set_up_account(*app, std::move(store));
    ASSERT_NE(services.api, nullptr);
    EXPECT_EQ(services.api, myolv_api::instance().data());
    EXPECT_EQ(services.api->base_url, standin.base_url());
    EXPECT_EQ(services.api->default_timeout, 5000);
    EXPECT_EQ(services.api->auth_token, QStringLiteral("tok"));
    ASSERT_NE(services.account, nullptr);
    EXPECT_EQ(myolv_account::instance().data(), services.account);
    EXPECT_EQ(services.account->product_logo, QStringLiteral(":/images/Logo_KZ_MyOlv.png"));
    EXPECT_EQ(standin.request_count(), 0);

    myolv::main_window window;
    myolv::connect_account(services, &window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return standin.request_count() >= 1; }, 15000));
    // The wait above ends at the first request, so these 200 ms of event handling give a duplicate
    // check time to arrive before the count is compared.
    QTest::qWait(200);
    EXPECT_EQ(standin.request_count(), 1);
    EXPECT_EQ(standin.requests().at(0).target, QByteArray("/app-api/v1/users/me"));
    EXPECT_TRUE(services.account->background_timer.isActive());
    // The holder's signal reaches the window's prompt.
    EXPECT_TRUE(QObject::disconnect(services.account, &myolv_account::login_token_invalid, &window,
                                    &myolv::main_window::login_token_invalid));
    qunsetenv(myolv::service_url_variable);
    QSettings(QCoreApplication::organizationName(), QString()).clear();
}

} // namespace
