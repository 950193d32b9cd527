// The keyring token store against a private Secret Service: a child process
// of this test binary under dbus-run-session (a session bus of its own) with
// an unlocked keyring daemon under a temporary HOME, never the user's own bus
// or keyring. Without them the test skips. A holder made on the keyring finds
// the token again after a restart, and the settings file never holds it.
#include "support/account_test_support.h"

#include "account/myolv_account.h"
#include "account/myolv_api.h"
#include "account/token_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace {

// The private service's session bus ends with the child process that uses
// it; a bus that went away under a running process would end that process.
constexpr const char* child_marker = "OLV_KEYRING_CHILD";
constexpr const char* skip_marker = "keyring child skipped: ";

// In the child: starts an unlocked keyring daemon on the child's own session
// bus. Empty when it runs; else why not.
QString start_keyring_daemon(QProcess& daemon)
{
    const QString keyring_daemon = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (keyring_daemon.isEmpty()) {
        return QStringLiteral("gnome-keyring-daemon is not installed");
    }
    daemon.start(keyring_daemon,
                 {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!daemon.waitForStarted(5000)) {
        return QStringLiteral("gnome-keyring-daemon did not start");
    }
    daemon.write("private-test-keyring"); // the password of the new login keyring
    daemon.closeWriteChannel();
    return QString();
}

void stop(QProcess& process)
{
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
}

TEST(KeyringTokenStore, KeepsTheTokenAcrossARestartAndOutOfTheSettingsFile)
{
    const QString run_session = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    if (run_session.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty()) {
        GTEST_SKIP() << "no private Secret Service: dbus-run-session or gnome-keyring-daemon is not installed";
    }
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QDir(home.path()).mkpath(QStringLiteral("run"));
    QFile::setPermissions(home.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.insert(QLatin1String(child_marker), QStringLiteral("1"));

    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(run_session, {QStringLiteral("--"), QCoreApplication::applicationFilePath(),
                              QStringLiteral("--gtest_also_run_disabled_tests"),
                              QStringLiteral("--gtest_filter=keyring_child.*")});
    ASSERT_TRUE(child.waitForStarted(10000));
    const bool finished = child.waitForFinished(120000);
    if (!finished) {
        stop(child);
    }
    const QString output = QString::fromLocal8Bit(child.readAll());
    ASSERT_TRUE(finished) << "the keyring child did not finish:\n" << output.toStdString();
    const int skip = output.indexOf(QLatin1String(skip_marker));
    if (skip >= 0) {
        GTEST_SKIP() << output.mid(skip).section(QLatin1Char('\n'), 0, 0).toStdString();
    }
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QLatin1String("[  PASSED  ] 1 test"))) << output.toStdString();
}

// Runs in the child made above, on the private session bus.
TEST(keyring_child, DISABLED_token_survives_a_restart)
{
    if (!qEnvironmentVariableIsSet(child_marker)) {
        GTEST_SKIP() << "runs only on the private session bus of its parent test";
    }
    QCoreApplication::setOrganizationName(QStringLiteral("Olv Keyring Test Makers"));
    QCoreApplication::setApplicationName(QStringLiteral("Keyring Test"));
    QProcess daemon;
    const QString why_not = start_keyring_daemon(daemon);
    if (!why_not.isEmpty()) {
        std::printf("%s%s\n", skip_marker, qPrintable(why_not));
        return;
    }

    // The daemon takes a moment to own its name on the bus, and a moment
    // more to make and unlock the login keyring with the password it reads:
    // until then reads answer but writes meet a locked collection. Wait until
    // a probe item can be written, bounded.
    myolv::keyring_token_store store(QCoreApplication::organizationName(), 2000);
    const QString probe = QStringLiteral("keyring_test_probe");
    myolv::token_store::outcome ready;
    for (int attempt = 0; attempt < 40; ++attempt) {
        ready = store.write(probe, QStringLiteral("probe"));
        if (ready.ok) {
            break;
        }
        QTest::qWait(250);
    }
    if (!ready.ok) {
        std::printf("%sthe private keyring did not take an item: %s\n", skip_marker, qPrintable(ready.error));
        stop(daemon);
        return;
    }
    EXPECT_TRUE(store.remove(probe).ok);
    const myolv::token_store::outcome first = store.read(QStringLiteral("p_myolv_token"));
    EXPECT_TRUE(first.ok) << first.error.toStdString();
    EXPECT_TRUE(first.value.isEmpty());

    {
        QSettings legacy(QCoreApplication::organizationName(), QString());
        legacy.setValue(QStringLiteral("p_myolv_token"), QStringLiteral("Keyring-Legacy-Token"));
    }
    QString settings_path;
    {
        myolv_api client(QStringLiteral("https://accounts.example.invalid"));
        myolv_account account(&client, QStringLiteral("p_"), QStringLiteral(":/images/Logo_KZ_MyOlv.png"));
        settings_path = account.account_settings.fileName();
        EXPECT_EQ(client.auth_token, QStringLiteral("Keyring-Legacy-Token"));
        account.store_token(QStringLiteral("Keyring-Session-Token"));
    }
    EXPECT_EQ(store.read(QStringLiteral("p_myolv_token")).value, QStringLiteral("Keyring-Session-Token"));
    // The next start finds the token in the keyring.
    {
        myolv_api client(QStringLiteral("https://accounts.example.invalid"));
        myolv_account account(&client, QStringLiteral("p_"), QStringLiteral(":/images/Logo_KZ_MyOlv.png"));
        EXPECT_EQ(client.auth_token, QStringLiteral("Keyring-Session-Token"));
        account.remove_stored_token();
    }
    const myolv::token_store::outcome after = store.read(QStringLiteral("p_myolv_token"));
    EXPECT_TRUE(after.ok) << after.error.toStdString();
    EXPECT_TRUE(after.value.isEmpty());

    QFile file(settings_path);
    const QByteArray contents = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    EXPECT_FALSE(contents.contains("Token")) << contents.toStdString();
    stop(daemon);
}

TEST(KeyringTokenStore, WithoutAnyBusEveryCallFailsWithAReason)
{
    // No session bus at all: the store fails, it does not hang or crash.
    const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/olv-test-bus");
    myolv::keyring_token_store store(QStringLiteral("Olv Keyring Test Makers"), 3000);
    for (const myolv::token_store::outcome& o :
         {store.read(QStringLiteral("k")), store.write(QStringLiteral("k"), QStringLiteral("v")),
          store.remove(QStringLiteral("k"))}) {
        EXPECT_FALSE(o.ok);
        EXPECT_FALSE(o.error.isEmpty());
    }
    if (saved.isNull()) {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    } else {
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
    }
}

} // namespace
