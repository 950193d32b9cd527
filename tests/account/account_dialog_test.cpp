// The account dialog's frame: the step engine, the local sign-out, the
// shown e-mail, the wait overlay, the padding switch and the language choice.
#include "support/dialog_fixture.h"

#include "../support/message_recorder.h"

#include "account/error_page.h"
#include "account/wait_overlay.h"

#include "olv/app/language.h"
#include "olv/widgets/button_dark.h"
#include "olv/widgets/label.h"

#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QSettings>

#include <gtest/gtest.h>

#include <memory>

namespace {

using account_test::answer;
using account_test::login_path;
using myolv::account_dialog;

class AccountDialog : public account_test::DialogFixture {
};

TEST_F(AccountDialog, LastStepAcceptsOnSuccessAndRejectsOnFailure)
{
    make_holder();
    for (const bool success : {true, false}) {
        SCOPED_TRACE(success);
        account_dialog dialog;
        // A NoStep entry gives an error_page titled "<NO PAGE>", so the step engine can be
        // exercised with no account request.
        dialog.steps = {myolv::DialogStep{account_dialog::NoStep, {}}};
        dialog.load_step();
        auto* page = qobject_cast<myolv::error_page*>(dialog.current_page);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->title_label->text(), QStringLiteral("<NO PAGE>"));
        // A fresh QDialog's result is 0, which equals Rejected. With -1 set first, the failure
        // case passes only if done(false) really ended the dialog.
        dialog.setResult(-1);
        emit page->done(success);
        EXPECT_EQ(dialog.result(), success ? QDialog::Accepted : QDialog::Rejected);
        // The last step is taken off the list whether it succeeded or failed.
        EXPECT_TRUE(dialog.steps.empty());
    }
}

TEST_F(AccountDialog, BackToLoginShowsThePreviousStepAgainAfterSigningIn)
{
    make_holder();
    // The answer is scripted before the sign-in is sent, so the login request finds it waiting.
    standin.script(login_path, answer(200, "OK", signed_in_body("tok-b")));
    account_dialog dialog;
    dialog.steps = {myolv::DialogStep{account_dialog::NoStep, {}}};
    dialog.load_step();
    QPointer<QWidget> first = dialog.current_page;
    // Going back puts Login in front of the step being left: the list grows from one entry to two,
    // and drops to one again once the sign-in succeeds.
    emit static_cast<myolv::page*>(dialog.current_page)->back_to(account_dialog::Login);
    ASSERT_EQ(dialog.steps.size(), 2u);
    myolv::login_page* page = login_page_of(dialog);
    ASSERT_NE(page, nullptr);
    sign_in(*page, QStringLiteral("b@c.d"), QStringLiteral("pw"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return qobject_cast<myolv::error_page*>(dialog.current_page) != nullptr; },
                                15000));
    // Deferred deletions wait for the event loop. Sending them here makes the QPointer show
    // whether the first page object is really gone and was not kept for reuse.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull()); // a new page object
    EXPECT_EQ(dialog.steps.size(), 1u);
    // The successful sign-in was not the last step, so it must not end the dialog.
    EXPECT_NE(dialog.result(), QDialog::Accepted);
}

TEST_F(AccountDialog, FinishSequenceMakesTheCurrentStepTheLast)
{
    make_holder();
    account_dialog dialog;
    dialog.steps = {myolv::DialogStep{account_dialog::NoStep, {}}, myolv::DialogStep{account_dialog::Login, {}}};
    dialog.load_step();
    auto* page = static_cast<myolv::page*>(dialog.current_page);
    // Login still stands behind the current step. Without this signal, done(true) would move on to
    // Login instead of accepting the dialog.
    emit page->finish_sequence();
    dialog.setResult(-1);
    emit page->done(true);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(AccountDialog, PushedPageReturnsToTheOriginalAndOnlyOneIsPushed)
{
    make_holder();
    olv_test::message_recorder recorder;
    account_dialog dialog;
    dialog.steps = {myolv::DialogStep{account_dialog::NoStep, {}}};
    dialog.load_step();
    QWidget* original = dialog.current_page;
    int done_calls = 0;
    // A pushed page stands outside the steps list: current_page stays the original, and the list
    // still has its one entry at the end. The callback counts how often the pushed page reports
    // that it is done.
    dialog.push_step(myolv::DialogStep{account_dialog::NoStep, {}}, [&] { ++done_calls; });
    QPointer<QWidget> pushed = dialog.pushed_page;
    ASSERT_FALSE(pushed.isNull());
    // isHidden() reads the widget's own hidden flag, so it tells the pages apart though the dialog
    // is never shown; isVisible() would be false for both.
    EXPECT_TRUE(original->isHidden());
    EXPECT_EQ(dialog.current_page, original);

    // A second push while one page is up is refused with a message in the log, and the first
    // pushed page stays.
    dialog.push_step(myolv::DialogStep{account_dialog::Login, {}}, {});
    EXPECT_EQ(olv_test::message_recorder::count(
                  QStringLiteral("Trying to push step Login but there already is a pushed page.")),
              1);
    EXPECT_EQ(dialog.pushed_page, pushed.data());

    // The callback runs for done(false) too, so whoever pushes a page cannot take the call as a
    // sign of success.
    emit static_cast<myolv::page*>(pushed.data())->done(false);
    EXPECT_EQ(done_calls, 1);
    EXPECT_EQ(dialog.pushed_page, nullptr);
    EXPECT_FALSE(original->isHidden());
    EXPECT_EQ(dialog.steps.size(), 1u);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(pushed.isNull());
}

TEST_F(AccountDialog, LogoutRemovesTheTokenTheEmailAndTheHint)
{
    make_holder(QStringLiteral("tok-l"));
    QSettings settings = account_settings();
    // The settings are filled before the dialog is built, because its constructor reads the e-mail
    // into the label.
    settings.setValue(QStringLiteral("myolv_email"), QStringLiteral("ann@example.com"));
    settings.setValue(QStringLiteral("login_hint"), 1);
    account_dialog dialog;
    EXPECT_EQ(dialog.email_label->text(), QStringLiteral("ann@example.com"));
    EXPECT_FALSE(dialog.email_label->isHidden());
    dialog.logout();
    EXPECT_TRUE(client->auth_token.isEmpty());
    EXPECT_TRUE(stored_token().isEmpty());
    EXPECT_EQ(settings.value(QStringLiteral("login_hint")).toInt(), 0);
    EXPECT_TRUE(settings.value(QStringLiteral("myolv_email")).toString().isEmpty());
    // The token's key itself must be gone; an empty value left under it would fail here.
    EXPECT_FALSE(settings.contains(QStringLiteral("myolv_token")));
    EXPECT_TRUE(dialog.email_label->isHidden());
    EXPECT_EQ(standin.request_count(), 0); // local only
}

TEST_F(AccountDialog, EmptyEmailHidesTheLabelsAndIsStored)
{
    make_holder();
    QSettings settings = account_settings();
    settings.setValue(QStringLiteral("myolv_email"), QStringLiteral("ann@example.com"));
    account_dialog dialog;
    dialog.logged_in_as(QString());
    EXPECT_TRUE(dialog.logged_in_label->isHidden());
    EXPECT_TRUE(dialog.email_label->isHidden());
    // The empty e-mail is stored as a value. Since value() also gives an empty text for a missing
    // key, only contains() tells the two apart.
    EXPECT_TRUE(settings.contains(QStringLiteral("myolv_email")));
    EXPECT_EQ(settings.value(QStringLiteral("myolv_email")).toString(), QString());
    EXPECT_EQ(holder->current_email(), QString());
    dialog.logged_in_as(QStringLiteral("bo@example.com"));
    EXPECT_FALSE(dialog.email_label->isHidden());
    EXPECT_EQ(settings.value(QStringLiteral("myolv_email")).toString(), QStringLiteral("bo@example.com"));
}

TEST_F(AccountDialog, OverlayShowsTheSlowNoticeOnTimeoutAndCoversTheDialog)
{
    make_holder();
    account_dialog dialog;
    dialog.resize(900, 700);
    dialog.show();
    myolv::wait_overlay* overlay = dialog.overlay;
    EXPECT_EQ(overlay->timer.interval(), 5000);
    EXPECT_TRUE(overlay->timer.isSingleShot());
    dialog.wait(QStringLiteral("Working"));
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_TRUE(overlay->timer.isActive());
    EXPECT_TRUE(overlay->slow_label->isHidden());
    // The timeout, without waiting five seconds.
    QMetaObject::invokeMethod(&overlay->timer, "timeout", Qt::DirectConnection);
    EXPECT_FALSE(overlay->slow_label->isHidden());
    EXPECT_EQ(overlay->slow_label->text(), QStringLiteral("This is taking longer than usual."));

    // The overlay must follow a resize made while it is showing. The events are processed first so
    // that the new size has reached it.
    dialog.resize(1000, 800);
    QCoreApplication::processEvents();
    EXPECT_EQ(overlay->geometry(), QRect(0, 0, dialog.width(), dialog.height()));
    dialog.done_waiting();
    EXPECT_TRUE(overlay->isHidden());
    EXPECT_FALSE(overlay->timer.isActive());
}

TEST_F(AccountDialog, DialogKeepsThePaddingSwitchOnWhileItLives)
{
    make_holder();
    // The switch is static, shared by the whole program. Starting from false shows that the
    // constructor turns it on and the destructor puts the saved value back.
    olv::button_dark::enable_padding = false;
    {
        account_dialog dialog;
        EXPECT_TRUE(olv::button_dark::enable_padding);
        EXPECT_FALSE(dialog.saved_enable_padding);
        EXPECT_GE(dialog.minimumWidth(), 800);
        EXPECT_TRUE(dialog.styleSheet().startsWith(QStringLiteral("myolv--account_dialog")));
    }
    EXPECT_FALSE(olv::button_dark::enable_padding);
}

TEST_F(AccountDialog, LanguageChoiceStoresTheSuffixAndCancelLeavesIt)
{
    make_holder();
    QSettings().setValue(QStringLiteral("lang"), QStringLiteral("de"));
    account_dialog dialog;
    {
        // change_language() blocks in a modal box, so the driver that answers it must exist before
        // the call. The inner scope ends this driver before the next one is made.
        olv_test::modal_dialog_driver cancel(olv_test::reject());
        dialog.change_language();
        EXPECT_TRUE(cancel.acted());
    }
    EXPECT_EQ(QSettings().value(QStringLiteral("lang")).toString(), QStringLiteral("de"));

    QStringList box_titles;
    // Held out here so that the second driver outlives the handler that creates it; the restart
    // box opens only after that handler has returned. It is declared after box_titles, which its
    // handler writes to, and so is destroyed first.
    std::unique_ptr<olv_test::modal_dialog_driver> restart;
    // Choose English, then answer "Continue working" in the restart box.
    olv_test::modal_dialog_driver choose([&](QWidget& modal) {
        auto* input = qobject_cast<QInputDialog*>(&modal);
        ASSERT_NE(input, nullptr);
        // The box opens on the stored language, "de", shown by its native name.
        EXPECT_EQ(input->textValue(), QLocale(QLocale::German).nativeLanguageName());
        input->setTextValue(QLocale(QLocale::English).nativeLanguageName());
        input->accept();
        restart = std::make_unique<olv_test::modal_dialog_driver>([&](QWidget& box) {
            box_titles.append(box.windowTitle());
            olv_test::click_button(QDialogButtonBox::Yes)(box);
        });
    });
    dialog.change_language();
    // What is stored is the short suffix "en", not the native name picked in the box, and it is
    // kept though the restart was put off.
    EXPECT_EQ(QSettings().value(QStringLiteral("lang")).toString(), QStringLiteral("en"));
    EXPECT_EQ(box_titles, QStringList{QStringLiteral("Application language changed")});
}

} // namespace
