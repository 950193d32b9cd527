#pragma once
// The account dialog's world for a test: the loopback stand-in of the
// service, a client pointed at it, and the account holder with a memory
// token store whose contents the test can see; empty settings before and
// after.

#include "account_test_support.h"

#include "account/account_dialog.h"
#include "account/login_page.h"
#include "account/myolv_account.h"
#include "account/myolv_api.h"
#include "account/token_store.h"
#include "account/wait_overlay.h"
#include "olv/widgets/button_dark.h"
#include "olv/widgets/lineedit.h"
#include "tools/account_standin/account_standin.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace account_test {

inline const char* const login_path = "/api/auth/login";
inline const char* const me_path = "/app-api/v1/users/me";

class DialogFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        clear_proxy_environment();
        QCoreApplication::setOrganizationName(QStringLiteral("Olv Dialog Test Makers"));
        QCoreApplication::setApplicationName(QStringLiteral("Account Dialog Test"));
        clear_settings();
        ASSERT_TRUE(standin.listen());
        client = std::make_unique<myolv_api>(standin.base_url());
        client->set_default_timeout(10000);
        client->set_default_retry_count(0);
    }
    void TearDown() override
    {
        holder.reset();
        clear_settings();
    }
    static void clear_settings()
    {
        QSettings(QCoreApplication::organizationName(), QString()).clear();
        QSettings().clear();
    }
    // The holder, with `token` already in its store (none when empty).
    void make_holder(const QString& token = QString())
    {
        auto owned = std::make_unique<myolv::memory_token_store>();
        store = owned.get();
        if (!token.isEmpty()) {
            store->write(QStringLiteral("myolv_token"), token);
        }
        holder = std::make_unique<myolv_account>(client.get(), QString(), QString(), std::move(owned));
    }
    QString stored_token() const { return store->read(QStringLiteral("myolv_token")).value; }
    static QSettings account_settings() { return QSettings(QCoreApplication::organizationName(), QString()); }

    static myolv::login_page* login_page_of(myolv::account_dialog& dialog)
    {
        return qobject_cast<myolv::login_page*>(dialog.current_page);
    }
    // Types into the page's fields and clicks Login.
    static void sign_in(myolv::login_page& page, const QString& email, const QString& password)
    {
        page.email_edit->setText(email);
        page.password_edit->setText(password);
        page.login_button->click();
    }
    // Waits (bounded) until the page is enabled again or the dialog ended.
    static bool wait_answer(myolv::account_dialog& dialog, myolv::login_page* page)
    {
        QPointer<myolv::login_page> guard(page);
        return QTest::qWaitFor(
            [&] { return dialog.result() != 0 || guard.isNull() || (guard->isEnabled() && dialog.overlay->isHidden()); },
            15000);
    }
    static QByteArray signed_in_body(const QByteArray& token)
    {
        return R"({"response":{"user":{"authentication_token":")" + token + R"("}}})";
    }

    olv_standin::account_standin standin;
    std::unique_ptr<myolv_api> client;
    myolv::memory_token_store* store = nullptr;
    std::unique_ptr<myolv_account> holder;
};

} // namespace account_test
