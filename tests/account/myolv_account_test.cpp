// The account holder against the loopback stand-in: a rejected token is
// forgotten once, every other failed check changes nothing, the background
// timer, the key prefix, the e-mail shown, and the token kept out of the
// settings file (in a token store, or in memory when the keyring fails).
#include "support/account_test_support.h"

#include "../support/message_recorder.h"

#include "account/myolv_account.h"
#include "account/myolv_api.h"
#include "account/token_store.h"
#include "tools/account_standin/account_standin.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using account_test::answer;
using olv_standin::scripted_answer;

// A memory store that records the keys it was asked for and can be told to
// fail like a missing or locked keyring.
class recording_store : public myolv::memory_token_store {
public:
    // The test and the store share this through a shared_ptr, because the store itself is moved
    // into the holder. A test can set failing before the holder exists and read the keys
    // afterwards without touching the store.
    struct log {
        QStringList keys;
        bool failing = false;
    };
    explicit recording_store(std::shared_ptr<log> shared) : log_(std::move(shared)) {}

    // note() runs first in each of the three operations, so a refused call is recorded too. The
    // memory store behind it is reached only when note() returns true.
    outcome read(const QString& key) override { return note(key) ? memory_token_store::read(key) : failure(); }
    outcome write(const QString& key, const QString& value) override
    {
        return note(key) ? memory_token_store::write(key, value) : failure();
    }
    outcome remove(const QString& key) override { return note(key) ? memory_token_store::remove(key) : failure(); }

private:
    // The key is appended before the flag is looked at, so keys.size() counts attempts and not
    // successes. The keyring fallback test relies on this: an unchanged size there means the store
    // was not asked at all.
    bool note(const QString& key)
    {
        log_->keys.append(key);
        return !log_->failing;
    }
    // The fallback test looks for this text in the log, so the two must be changed together.
    static outcome failure()
    {
        outcome o;
        o.ok = false;
        o.error = QStringLiteral("The keyring is locked");
        return o;
    }
    std::shared_ptr<log> log_;
};

// Server, client and log are new for each test. The holder is built inside the test by
// make_holder(), because some tests must first write old settings or make the store fail, and the
// holder's constructor already acts on both.
class AccountHolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        account_test::clear_proxy_environment();
        QCoreApplication::setOrganizationName(QStringLiteral("Olv Account Test Makers"));
        QCoreApplication::setApplicationName(QStringLiteral("Account Holder Test"));
        // An empty application name selects the organisation-wide settings, the same ones the
        // holder opens. They persist between runs, so leftovers would pass for this test's state.
        // The organisation name has to be set before this line, as it decides what is cleared.
        QSettings(QCoreApplication::organizationName(), QString()).clear();
        ASSERT_TRUE(standin.listen());
        client = std::make_unique<myolv_api>(standin.base_url());
        client->set_default_timeout(10000);
        // Without retries a check that times out ends after one try, so one verification means one
        // request.
        client->set_default_retry_count(0);
    }
    void TearDown() override
    {
        // The holder goes before the clear: its QSettings writes unsaved changes when it is
        // destroyed, and those must not land in the settings after they were emptied.
        holder.reset();
        QSettings(QCoreApplication::organizationName(), QString()).clear();
    }

    // A holder on a memory store that already holds `token` (when given).
    myolv_account& make_holder(const QString& prefix = QString(), const QString& token = QString())
    {
        auto store = std::make_unique<recording_store>(store_log);
        if (!token.isEmpty()) {
            // The qualified call goes past the recording override, so seeding a token neither
            // shows up in the key log nor fails when the store is set to fail.
            store->memory_token_store::write(prefix + QStringLiteral("myolv_token"), token);
        }
        // The plain pointer has to be taken before the move, which leaves the local store empty.
        // It owns nothing and may be used only as long as the holder keeps the store.
        store_ = store.get();
        holder = std::make_unique<myolv_account>(client.get(), prefix, QStringLiteral(":/images/Logo_KZ_MyOlv.png"),
                                                 std::move(store));
        return *holder;
    }

    // Reads past the recording override for the same reason as the seeding does, so looking at the
    // result does not change the key log. An absent token reads as an empty string.
    QString stored_token(const QString& prefix = QString())
    {
        return store_->memory_token_store::read(prefix + QStringLiteral("myolv_token")).value;
    }

    // The settings file as it is on disk.
    QByteArray settings_file()
    {
        // QSettings writes changes to disk with a delay. Without the sync the file could still
        // show the state before the last change.
        holder->account_settings.sync();
        QFile file(holder->account_settings.fileName());
        // A file that cannot be opened reads as empty, so a test that looks for absent text also
        // needs one check for text that must be there.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Runs one verification and waits until the client answered it.
    void verify_once(myolv_account& account)
    {
        // Both spies are connected before the check starts, and together they cover either result.
        // The client sends the signals, not the holder, so the wait also ends when the holder
        // ignores the answer.
        QSignalSpy valid(client.get(), &myolv_api::auth_token_valid);
        QSignalSpy invalid(client.get(), &myolv_api::auth_token_invalid);
        account.check_auth_token();
        // ASSERT leaves just this helper, not the calling test, so after a failed wait the
        // caller's own checks still run.
        ASSERT_TRUE(QTest::qWaitFor([&] { return valid.size() + invalid.size() > 0; }, 15000));
        // A short extra run of the event loop lets queued work and a possible second signal
        // arrive, so that counts of exactly one or zero mean something.
        QTest::qWait(20);
    }

    // Members are destroyed in reverse order: the holder before the client it points to, and the
    // client before the server it talks to. Keep this order when adding members.
    olv_standin::account_standin standin;
    std::unique_ptr<myolv_api> client;
    std::shared_ptr<recording_store::log> store_log = std::make_shared<recording_store::log>();
    recording_store* store_ = nullptr;
    std::unique_ptr<myolv_account> holder;
};

// One rejected check is followed through all its effects: token gone from store and client, hint 1
// in the settings, one log line and one signal. The e-mail address stays, so it can still be
// shown.
TEST_F(AccountHolder, ARejectedTokenIsForgottenWithAHintALogLineAndOneSignal)
{
    myolv_account& account = make_holder(QString(), QStringLiteral("tok-1"));
    EXPECT_EQ(client->auth_token, QStringLiteral("tok-1"));
    account.account_settings.setValue(QStringLiteral("myolv_email"), QStringLiteral("ann@example.com"));
    standin.script("/app-api/v1/users/me", answer(401, "Unauthorized", R"({"error":"token"})"));
    QSignalSpy rejected(&account, &myolv_account::login_token_invalid);
    olv_test::message_recorder log;

    verify_once(account);

    EXPECT_EQ(rejected.size(), 1);
    EXPECT_TRUE(stored_token().isEmpty());
    EXPECT_TRUE(client->auth_token.isEmpty());
    EXPECT_EQ(account.account_settings.value(QStringLiteral("login_hint")).toInt(), 1);
    EXPECT_EQ(account.current_login_hint(), myolv_account::login_hint_logged_out_for_security);
    EXPECT_EQ(account.current_email(), QStringLiteral("ann@example.com"));
    EXPECT_EQ(olv_test::message_recorder::count(
                  QStringLiteral("Invalid auth token found during background auth token check.")),
              1);
    ASSERT_EQ(standin.request_count(), 1);
    EXPECT_EQ(standin.requests()[0].header("Authentication-Token"), QByteArray("tok-1"));

    // A later answer to somebody else's check does not reach the finished
    // verification.
    client->check_auth_token(QStringLiteral("other"));
    // Connecting after the call loses nothing, because the reply is handled in the event loop,
    // which first runs inside wait(). The server still answers 401, so the client does report a
    // rejection and the holder has to ignore it.
    QSignalSpy invalid(client.get(), &myolv_api::auth_token_invalid);
    ASSERT_TRUE(invalid.wait(15000));
    QTest::qWait(20);
    EXPECT_EQ(rejected.size(), 1);
}

// All rows use one account and one spy, so damage done by a row would also show in the rows after
// it. The 401 row matters most: the status alone does not count as a rejection when the body is
// not JSON.
TEST_F(AccountHolder, EveryOtherFailedCheckLeavesTokenAndStateAlone)
{
    struct row {
        const char* name;
        scripted_answer reply;
    };
    scripted_answer silent;
    silent.never_answer = true;
    const std::vector<row> rows = {
        {"timeout", silent},
        {"503", answer(503, "Service Unavailable", "")},
        {"200 that is not JSON", answer(200, "OK", "<html>")},
        {"disabled API", answer(200, "OK", R"({"id":"1"})", {{"X-OLV-Disabled", "Yes"}})},
        {"401 that is not JSON", answer(401, "Unauthorized", "denied")},
    };
    myolv_account& account = make_holder(QString(), QStringLiteral("tok-2"));
    account.account_settings.setValue(QStringLiteral("myolv_email"), QStringLiteral("ann@example.com"));
    // Shortens the row that is never answered: with no retries it ends after 300 ms instead of 10
    // seconds.
    client->set_default_timeout(300);
    QSignalSpy rejected(&account, &myolv_account::login_token_invalid);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        standin.script("/app-api/v1/users/me", r.reply);
        verify_once(account);
        EXPECT_EQ(rejected.size(), 0);
        EXPECT_EQ(stored_token(), QStringLiteral("tok-2"));
        EXPECT_EQ(client->auth_token, QStringLiteral("tok-2"));
        // The key must be absent, not merely 0: a failed check of this kind writes no hint at all.
        EXPECT_FALSE(account.account_settings.contains(QStringLiteral("login_hint")));
        EXPECT_EQ(account.current_email(), QStringLiteral("ann@example.com"));
    }
    // A valid answer changes nothing either.
    standin.script("/app-api/v1/users/me", answer(200, "OK", R"({"id":"u-1","email":"ann@example.com"})"));
    verify_once(account);
    EXPECT_EQ(rejected.size(), 0);
    EXPECT_EQ(stored_token(), QStringLiteral("tok-2"));
}

// One single-shot timer serves both the regular cycle and an earlier check, so starting it again
// replaces the pending pass. The test reads isActive() and interval() instead of waiting for half
// an hour.
TEST_F(AccountHolder, TheBackgroundTimerHoldsAtMostOnePassAndIsReadFromItsState)
{
    standin.script("/app-api/v1/users/me", answer(200, "OK", R"({"id":"u-1"})"));
    myolv_account& account = make_holder(QString(), QStringLiteral("tok-3"));
    QTimer& timer = account.background_timer;
    EXPECT_TRUE(timer.isSingleShot());
    // 30 minutes in milliseconds (30 * 60 * 1000). The interval is set from construction on, while
    // the timer starts only with the first pass.
    EXPECT_EQ(timer.interval(), 1800000);
    EXPECT_FALSE(timer.isActive());
    EXPECT_EQ(account.findChildren<QTimer*>().size(), 1);

    account.run_background_token_check();
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(timer.interval(), 1800000);
    // The first request must have arrived before the next step, otherwise the later count of 2
    // could not be tied to the second pass.
    ASSERT_TRUE(QTest::qWaitFor([this] { return standin.request_count() == 1; }, 15000));

    // A negative delay is raised to 0, so the pass runs on the next turn of the event loop. That
    // pass sets the interval back to 1800000 and sends request number 2, which the two waits below
    // observe.
    account.run_background_check(-5);
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(timer.interval(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return timer.interval() == 1800000; }, 5000));
    EXPECT_TRUE(timer.isActive());
    ASSERT_TRUE(QTest::qWaitFor([this] { return standin.request_count() == 2; }, 15000));

    account.run_background_check(60000);
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(timer.interval(), 60000);
    // If the earlier pass were still pending, about 1800000 ms would remain. Anything at or below
    // 60000 shows that the new delay took its place.
    EXPECT_LT(timer.remainingTime(), 120000); // the 30-minute pass is gone

    account.pause_background_checks();
    EXPECT_FALSE(timer.isActive());
    // Pausing twice is allowed; the second call finds an idle timer and changes nothing.
    account.pause_background_checks();
    EXPECT_FALSE(timer.isActive());
    QTest::qWait(20);
    EXPECT_EQ(standin.request_count(), 2);
    EXPECT_EQ(account.findChildren<QTimer*>().size(), 1);
}

TEST_F(AccountHolder, WithAPrefixEveryKeyAndTheKeyringKeyCarryIt)
{
    const QString prefix = QStringLiteral("staging_");
    {
        // The inner scope destroys this QSettings, and so saves its values, before the holder is
        // built. Each value is written with and without the prefix, so reading the wrong key gives
        // a visibly wrong result.
        QSettings legacy(QCoreApplication::organizationName(), QString());
        legacy.setValue(prefix + QStringLiteral("myolv_token"), QStringLiteral("legacy-tok"));
        legacy.setValue(QStringLiteral("myolv_token"), QStringLiteral("unprefixed-tok"));
        legacy.setValue(prefix + QStringLiteral("myolv_email"), QStringLiteral("pre@example.com"));
        legacy.setValue(QStringLiteral("myolv_email"), QStringLiteral("plain@example.com"));
    }
    // No token is passed, so the store starts empty and the constructor has to move the old one
    // over from the settings.
    myolv_account& account = make_holder(prefix);
    EXPECT_EQ(client->auth_token, QStringLiteral("legacy-tok"));
    EXPECT_EQ(account.current_email(), QStringLiteral("pre@example.com"));
    EXPECT_EQ(account.token_key(), QStringLiteral("staging_myolv_token"));

    // A 403 with a JSON body counts as a rejected token, just like a 401.
    standin.script("/app-api/v1/users/me", answer(403, "Forbidden", "{}"));
    verify_once(account);
    EXPECT_EQ(account.account_settings.value(prefix + QStringLiteral("login_hint")).toInt(), 1);
    EXPECT_FALSE(account.account_settings.contains(QStringLiteral("login_hint")));
    EXPECT_FALSE(account.account_settings.contains(prefix + QStringLiteral("myolv_token")));
    // Keys of another prefix are not this account's.
    EXPECT_EQ(account.account_settings.value(QStringLiteral("myolv_token")).toString(),
              QStringLiteral("unprefixed-tok"));
    for (const QString& key : store_log->keys) {
        EXPECT_EQ(key, QStringLiteral("staging_myolv_token"));
    }
    // Moving the token in writes the key, loading it reads the key and the rejection removes it,
    // which makes three calls at least. Without this check an empty list would pass the loop
    // above.
    EXPECT_GE(store_log->keys.size(), 3); // moved in, read, removed
}

TEST_F(AccountHolder, CurrentEmailAndLoginHintFromTheSettings)
{
    myolv_account& account = make_holder();
    EXPECT_EQ(account.current_email(), QStringLiteral("Not logged in"));
    // A stored empty address is shown as it is; the fallback text is for a key that does not
    // exist.
    account.account_settings.setValue(QStringLiteral("myolv_email"), QString());
    EXPECT_EQ(account.current_email(), QString());
    account.account_settings.setValue(QStringLiteral("myolv_email"), QStringLiteral("ann@example.com"));
    EXPECT_EQ(account.current_email(), QStringLiteral("ann@example.com"));

    // The value is read as a whole number and only 1 gives the hint. The text "1" converts to 1,
    // while "yes" and "1.5" do not convert and give 0, and 7 is no known hint.
    const std::vector<std::pair<QVariant, myolv_account::login_hint>> hints = {
        {QVariant(), myolv_account::login_hint_none},
        {QVariant(1), myolv_account::login_hint_logged_out_for_security},
        {QVariant(QStringLiteral("1")), myolv_account::login_hint_logged_out_for_security},
        {QVariant(0), myolv_account::login_hint_none},
        {QVariant(QStringLiteral("yes")), myolv_account::login_hint_none},
        {QVariant(QStringLiteral("1.5")), myolv_account::login_hint_none},
        {QVariant(7), myolv_account::login_hint_none},
    };
    for (const auto& [value, expected] : hints) {
        SCOPED_TRACE(value.toString().toStdString());
        // An invalid QVariant in the table means that the key does not exist, so it is removed
        // instead of written.
        if (value.isValid()) {
            account.account_settings.setValue(QStringLiteral("login_hint"), value);
        } else {
            account.account_settings.remove(QStringLiteral("login_hint"));
        }
        EXPECT_EQ(account.current_login_hint(), expected);
    }
}

TEST_F(AccountHolder, TheTokenNeverReachesTheSettingsFile)
{
    {
        QSettings legacy(QCoreApplication::organizationName(), QString());
        legacy.setValue(QStringLiteral("myolv_token"), QStringLiteral("Legacy-Clear-Token"));
        legacy.setValue(QStringLiteral("myolv_email"), QStringLiteral("ann@example.com"));
    }
    myolv_account& account = make_holder();
    EXPECT_EQ(stored_token(), QStringLiteral("Legacy-Clear-Token"));
    EXPECT_EQ(client->auth_token, QStringLiteral("Legacy-Clear-Token"));
    QByteArray file = settings_file();
    EXPECT_FALSE(file.contains("Legacy-Clear-Token")) << file.toStdString();
    EXPECT_FALSE(file.contains("myolv_token")) << file.toStdString();
    // Shows that the file was really read; the two checks before it would also pass on an empty
    // result.
    EXPECT_TRUE(file.contains("ann@example.com")) << file.toStdString();

    // A sign-in, then a background pass.
    account.store_token(QStringLiteral("Fresh-Session-Token"));
    EXPECT_EQ(client->auth_token, QStringLiteral("Fresh-Session-Token"));
    standin.script("/app-api/v1/users/me", answer(200, "OK", R"({"id":"u-1"})"));
    account.run_background_token_check();
    ASSERT_TRUE(QTest::qWaitFor([this] { return standin.request_count() == 1; }, 15000));
    QTest::qWait(20);
    EXPECT_EQ(standin.requests()[0].header("Authentication-Token"), QByteArray("Fresh-Session-Token"));
    EXPECT_EQ(stored_token(), QStringLiteral("Fresh-Session-Token"));
    file = settings_file();
    // The search is case-sensitive: "Token" matches both token values used here but not the key
    // name, which is why the key has a check of its own.
    EXPECT_FALSE(file.contains("Token")) << file.toStdString();
    EXPECT_FALSE(file.contains("myolv_token")) << file.toStdString();
}

TEST_F(AccountHolder, AFailingKeyringFallsBackToMemoryForTheRunWithOneLineWithoutTheToken)
{
    {
        QSettings legacy(QCoreApplication::organizationName(), QString());
        legacy.setValue(QStringLiteral("myolv_token"), QStringLiteral("Legacy-Secret-Token"));
    }
    // Has to be set before the holder is built, because the constructor already calls the store.
    // The recorder is created early too, so that it catches the line logged during construction.
    store_log->failing = true;
    olv_test::message_recorder log;
    myolv_account& account = make_holder();

    // The legacy token left the file and serves this run from memory.
    EXPECT_EQ(client->auth_token, QStringLiteral("Legacy-Secret-Token"));
    // The old token leaves the file even though the keyring refused it; from then on it lives in
    // memory alone.
    EXPECT_FALSE(settings_file().contains("Legacy-Secret-Token"));
    EXPECT_EQ(olv_test::message_recorder::count(QStringLiteral("The desktop keyring is not available")), 1);
    EXPECT_TRUE(olv_test::message_recorder::contains(QStringLiteral("The keyring is locked")));

    // The number of attempts so far. The write, remove and write that follow must leave it
    // unchanged, since after the first failure the holder stays with memory.
    const int keyring_calls = store_log->keys.size();
    account.store_token(QStringLiteral("Next-Secret-Token"));
    account.remove_stored_token();
    account.store_token(QStringLiteral("Last-Secret-Token"));
    EXPECT_EQ(store_log->keys.size(), keyring_calls); // the failed keyring is not asked again
    EXPECT_EQ(olv_test::message_recorder::count(QStringLiteral("The desktop keyring is not available")), 1);
    for (const QString& line : olv_test::message_recorder::all()) {
        // All three token values end in "Secret-Token", so one search covers each of them.
        EXPECT_FALSE(line.contains(QLatin1String("Secret-Token"))) << line.toStdString();
    }
    EXPECT_FALSE(settings_file().contains("Secret-Token"));

    // The rejected token is forgotten from memory too.
    standin.script("/app-api/v1/users/me", answer(401, "Unauthorized", "{}"));
    QSignalSpy rejected(&account, &myolv_account::login_token_invalid);
    verify_once(account);
    EXPECT_EQ(rejected.size(), 1);
    EXPECT_TRUE(client->auth_token.isEmpty());
}

// With no token the header is left out entirely, not sent empty. The holder does not decide for
// itself that nobody is signed in: it asks, and the 401 leads to the same signal as for a rejected
// token.
TEST_F(AccountHolder, WithoutATokenTheCheckGoesOutWithoutTheHeaderAndTheServiceDecides)
{
    myolv_account& account = make_holder();
    EXPECT_TRUE(client->auth_token.isEmpty());
    standin.script("/app-api/v1/users/me", answer(401, "Unauthorized", R"({"error":"no token"})"));
    QSignalSpy rejected(&account, &myolv_account::login_token_invalid);
    verify_once(account);
    ASSERT_EQ(standin.request_count(), 1);
    EXPECT_FALSE(standin.requests()[0].has_header("Authentication-Token"));
    EXPECT_EQ(rejected.size(), 1);
}

// Uses no fixture, so that the test controls the holder's whole lifetime. The null check at the
// start also requires that earlier tests in the process left no holder behind.
TEST(AccountHolderInstance, IsNullUntilAHolderExistsAndAfterItIsGone)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Olv Account Test Makers"));
    EXPECT_TRUE(myolv_account::instance().isNull());
    {
        // The braces are needed: with round brackets the line would declare a function. The empty
        // address does no harm, as this test sends nothing.
        myolv_api client{QString()};
        myolv_account account(&client, QString(), QStringLiteral(":/images/Logo_KZ_MyOlv.png"),
                              std::make_unique<myolv::memory_token_store>());
        EXPECT_EQ(myolv_account::instance().data(), &account);
        EXPECT_EQ(account.product_logo, QStringLiteral(":/images/Logo_KZ_MyOlv.png"));
        EXPECT_EQ(account.api, &client);
        EXPECT_EQ(account.account_settings.organizationName(), QStringLiteral("Olv Account Test Makers"));
        EXPECT_TRUE(account.account_settings.applicationName().isEmpty());
    }
    EXPECT_TRUE(myolv_account::instance().isNull());
}

} // namespace
