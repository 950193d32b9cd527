// The account side of the main window: a token rejected by the service locks
// the window behind the window-modal account dialog; signing in unlocks it and
// resumes the background checks a minute later; closing the dialog quits.
// The tests that reach quit() are tests of their own: quit() stays in force
// for the rest of the process.
#include "support/dialog_fixture.h"

#include "account/main_window.h"

#include <QDialog>
#include <QLabel>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using account_test::answer;
using account_test::login_path;
using account_test::me_path;

class AccountPrompt : public account_test::DialogFixture {
protected:
    // The holder with a token the stand-in rejects, the window shown and
    // connected, and the background pass run: the prompt opens.
    myolv::account_dialog* reject_token_during_work()
    {
        standin.script(me_path, answer(401, "Unauthorized", R"({"error":"token"})"));
        make_holder(QStringLiteral("stale"));
        window.show();
        QObject::connect(holder.get(), &myolv_account::login_token_invalid, &window,
                         &myolv::main_window::login_token_invalid);
        holder->run_background_token_check();
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.findChild<myolv::account_dialog*>() != nullptr; }, 15000));
        return window.findChild<myolv::account_dialog*>();
    }

    // Waits (bounded) until the dialog was deleted.
    static bool wait_gone(const QPointer<myolv::account_dialog>& dialog)
    {
        return QTest::qWaitFor(
            [&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return dialog.isNull();
            },
            15000);
    }

    myolv::main_window window;
};

TEST_F(AccountPrompt, RejectedTokenLocksTheWindowBehindTheSignInPage)
{
    myolv::account_dialog* dialog = reject_token_during_work();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(window.isEnabled());
    EXPECT_FALSE(holder->background_timer.isActive());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->isEnabled());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->parentWidget(), &window);
    myolv::login_page* page = login_page_of(*dialog);
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->hint_label->isHidden());
    EXPECT_TRUE(page->isEnabled());
    EXPECT_TRUE(page->email_edit->text().isEmpty());
    EXPECT_TRUE(page->password_edit->text().isEmpty());
    EXPECT_EQ(standin.request_count(), 1);
}

TEST_F(AccountPrompt, SigningInUnlocksTheWindowAndChecksAgainAMinuteLater)
{
    QPointer<myolv::account_dialog> dialog = reject_token_during_work();
    ASSERT_FALSE(dialog.isNull());
    standin.script(login_path, answer(200, "OK", signed_in_body("fresh")));
    sign_in(*login_page_of(*dialog), QStringLiteral("ann@example.com"), QStringLiteral("pw"));
    ASSERT_TRUE(wait_gone(dialog));
    EXPECT_TRUE(window.isEnabled());
    EXPECT_EQ(stored_token(), QStringLiteral("fresh"));
    ASSERT_TRUE(holder->background_timer.isActive());
    EXPECT_EQ(holder->background_timer.interval(), 60000);
    EXPECT_GT(holder->background_timer.remainingTime(), 50000);

    // The pass that follows it goes back to the 30-minute cycle.
    standin.script(me_path, answer(200, "OK", R"({"id":"u-1","email":"ann@example.com"})"));
    holder->run_background_token_check();
    EXPECT_EQ(holder->background_timer.interval(), myolv_account::background_interval_ms);
}

TEST_F(AccountPrompt, NoBackgroundCheckWhenTheHolderIsGone)
{
    QPointer<myolv::account_dialog> dialog = reject_token_during_work();
    ASSERT_FALSE(dialog.isNull());
    olv_standin::scripted_answer slow = answer(200, "OK", signed_in_body("fresh"));
    slow.delay_ms = 200;
    standin.script(login_path, slow);
    sign_in(*login_page_of(*dialog), QStringLiteral("ann@example.com"), QStringLiteral("pw"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return standin.request_count() == 2; }, 15000));
    holder.reset(); // gone before the answer arrives
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isNull() || dialog->result() == QDialog::Accepted; }, 15000));
    ASSERT_TRUE(wait_gone(dialog));
    EXPECT_TRUE(window.isEnabled());
}

TEST_F(AccountPrompt, ClosingThePromptQuitsTheApplication)
{
    QPointer<myolv::account_dialog> dialog = reject_token_during_work();
    ASSERT_FALSE(dialog.isNull());
    QEventLoop loop;
    bool timed_out = false;
    QTimer::singleShot(0, dialog.data(), [&] { dialog->close(); });
    QTimer::singleShot(15000, &loop, [&] {
        timed_out = true;
        loop.exit(2);
    });
    const int code = loop.exec();
    EXPECT_FALSE(timed_out);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(window.isEnabled());
}

} // namespace
