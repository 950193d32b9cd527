// Where the account client finds its service: the production environment
// names no host; the address comes from MYOLV_SERVICE_URL, else from the
// application setting "myolv_service_url", else nowhere, and then the client
// sends nothing.
#include "support/account_test_support.h"

#include "account/myolv_api.h"
#include "account/service_environment.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QSettings>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Pins down how the client's service address is chosen and what the client does when there is
// none. The fixture gives the tests their own settings store and clears both address sources
// before and after each test, because the environment and the settings outlive a single test. The
// cases go from the built-in defaults, through the resolved address, to a client built on an empty
// one.
class ServiceEnvironment : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A default-constructed QSettings picks its store by these two names, so they must be set
        // before the remove() below.
        QCoreApplication::setOrganizationName(QStringLiteral("Olv Test Makers"));
        QCoreApplication::setApplicationName(QStringLiteral("Service Environment Test"));
        qunsetenv(myolv::service_url_variable);
        QSettings().remove(QLatin1String(myolv::service_url_setting));
    }
    void TearDown() override
    {
        qunsetenv(myolv::service_url_variable);
        QSettings().remove(QLatin1String(myolv::service_url_setting));
    }
};

TEST_F(ServiceEnvironment, ProductionNamesNoHostWaitsFiveSecondsAndHasNoKeyPrefix)
{
    EXPECT_TRUE(myolv::default_production_environment.base_url.isEmpty());
    EXPECT_EQ(myolv::default_production_environment.request_timeout, 5000);
    EXPECT_TRUE(myolv::default_production_environment.key_prefix.isEmpty());
}

TEST_F(ServiceEnvironment, TheVariableWinsOverTheSettingAndTrailingSlashesGo)
{
    struct row {
        const char* name;
        // Null and "" differ: a variable that is set but empty still beats the setting, so the
        // last row expects no address.
        const char* variable; // nullptr: unset
        const char* setting;  // nullptr: absent
        QString expected;
    };
    const std::vector<row> rows = {
        {"nothing configured", nullptr, nullptr, ""},
        {"the setting", nullptr, "https://accounts.example.org/", "https://accounts.example.org"},
        {"the variable", "http://127.0.0.1:8123//", nullptr, "http://127.0.0.1:8123"},
        {"both", " https://from-variable.example.org ", "https://from-setting.example.org",
         "https://from-variable.example.org"},
        {"an empty variable over a setting", "", "https://from-setting.example.org", ""},
    };
    // Rows share one process, so each sets or removes both sources; otherwise the second row's
    // setting would still be there in the third.
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.variable != nullptr) {
            qputenv(myolv::service_url_variable, r.variable);
        } else {
            qunsetenv(myolv::service_url_variable);
        }
        QSettings settings;
        if (r.setting != nullptr) {
            settings.setValue(QLatin1String(myolv::service_url_setting), QString::fromUtf8(r.setting));
        } else {
            settings.remove(QLatin1String(myolv::service_url_setting));
        }
        settings.sync();
        EXPECT_EQ(myolv::configured_service_url(), r.expected);
        const myolv::service_environment environment = myolv::configured_environment();
        EXPECT_EQ(environment.base_url, r.expected);
        EXPECT_EQ(environment.request_timeout, 5000);
        EXPECT_TRUE(environment.key_prefix.isEmpty());
    }
}

TEST_F(ServiceEnvironment, WithNothingConfiguredNoRequestLeavesTheProcess)
{
    account_test::clear_proxy_environment();
    myolv_api client(myolv::configured_environment().base_url);
    client.set_auth_token(QStringLiteral("token"));
    api_result* sign_in = client.login(QStringLiteral("a@b.c"), QStringLiteral("secret"));
    client.check_auth_token(QString());
    // Replies are children of the manager that made them, so an empty list means no request was
    // started. The check after the wait covers one started later from the event loop.
    EXPECT_TRUE(client.network->findChildren<QNetworkReply*>().isEmpty());
    // Connected only after login() has returned, so the test needs done() to arrive from the event
    // loop; an emission inside login() would go uncounted.
    account_test::done_counter done(sign_in);
    ASSERT_TRUE(done.wait(5000));
    EXPECT_EQ(done.count(), 1);
    EXPECT_EQ(sign_in->error, api_error::network_error);
    EXPECT_TRUE(client.network->findChildren<QNetworkReply*>().isEmpty());
}

} // namespace
