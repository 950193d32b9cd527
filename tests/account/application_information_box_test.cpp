// The application information box: its text, and the application-wide
// Ctrl+Shift+G shortcut that shows it.
#include "account/application_information_box.h"

#include "account/myolv_api.h"
#include "olv/app/git_version.h"

#include "../support/modal_dialog.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QShortcut>
#include <QSysInfo>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using box = olv::application_information_box;

// Checks the box in three steps: the text built from fixed facts, the facts gathered from the
// running build, and the shortcut that brings the box up. The fixed facts make the whole text
// predictable, so it can be compared character by character, while the live facts are compared
// with the Qt calls and macros that yield the same values. The last test installs the shortcut on
// one window and presses the keys in another.
box::facts sample_facts()
{
    box::facts f;
    f.os = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
    f.abi = QStringLiteral("x86_64-little_endian-lp64");
    f.compiler = QStringLiteral("g++");
    f.compiler_version = QStringLiteral("12.2.0");
    f.application = QStringLiteral("Sarvelle AI");
    f.version = QStringLiteral("2.6.9");
    f.build = QStringLiteral("Nov 21 2024 11:02:12");
    f.versions = QStringLiteral("Component: application\tVersion: ef6a850\n"
                                "Component: olv_toolkit\tVersion: ecb847c-dirty\n");
    return f;
}

// What text() must make of sample_facts(), shared by the rows below. The versions end with a line
// break of their own, so each tail starts with one more to give the blank line before the next
// section.
const char* const head = "OS: Debian GNU/Linux 12 (bookworm)\n"
                         "ABI: x86_64-little_endian-lp64\n"
                         "g++ Version: \"12.2.0\"\n"
                         "\n"
                         "Application: Sarvelle AI\n"
                         "Version: 2.6.9\n"
                         "Build: Nov 21 2024 11:02:12\n"
                         "\n"
                         "Component: application\tVersion: ef6a850\n"
                         "Component: olv_toolkit\tVersion: ecb847c-dirty\n";

TEST(application_information_text, with_and_without_extra_lines_and_user_id)
{
    struct row {
        const char* name;
        // A QMap iterates in key order, so the row that lists Window before Cache still expects
        // Cache first.
        QMap<QString, QString> extra;
        std::optional<QString> uid;
        const char* tail;
    };
    const row rows[] = {
        {"no extra lines, no user id", {}, std::nullopt, "\nMyOlv Information:\nUID:\t<unknown>"},
        {"no extra lines, a user id", {}, QStringLiteral("u-1234"), "\nMyOlv Information:\nUID:\tu-1234"},
        {"two extra lines in label order",
         {{QStringLiteral("Window"), QStringLiteral("main")}, {QStringLiteral("Cache"), QStringLiteral("12 MB")}},
         QStringLiteral("u-1234"),
         "\nCache:\t\t12 MB\nWindow:\t\tmain\n\nMyOlv Information:\nUID:\tu-1234"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(box::text(sample_facts(), r.extra, r.uid), QString::fromLatin1(head) + QString::fromLatin1(r.tail));
    }
}

TEST(application_information_text, facts_of_this_build)
{
    const box::facts f = box::current_facts();
    EXPECT_EQ(f.os, QSysInfo::prettyProductName());
    EXPECT_EQ(f.abi, QSysInfo::buildAbi());
    EXPECT_EQ(f.compiler, QStringLiteral("g++"));
    // The macro is expanded in this test's own translation unit, so the check holds when the test
    // and the box are built by the same compiler.
    EXPECT_EQ(f.compiler_version, QStringLiteral(__VERSION__));
    EXPECT_EQ(f.application, QCoreApplication::applicationName());
    EXPECT_EQ(f.version, QCoreApplication::applicationVersion());
    // Only the shape is checked, as the exact build time can't be known here. A one-digit day is
    // padded with a blank, as in "Nov  5 2024 09:03:07", which is why a blank may stand in for the
    // first digit.
    EXPECT_TRUE(QRegExp(QStringLiteral("[A-Z][a-z][a-z] [ 0-9]\\d \\d{4} \\d\\d:\\d\\d:\\d\\d")).exactMatch(f.build))
        << f.build.toStdString();
    EXPECT_EQ(f.versions, QString::fromStdString(git_version::versions_formatted()));
}

TEST(application_information_box, shortcut_shows_the_box_from_another_window)
{
    ASSERT_TRUE(myolv_api::instance().isNull()); // no account client: "<unknown>"
    QMainWindow owner;
    QMap<QString, QString> extra{{QStringLiteral("Label"), QStringLiteral("value")}};
    box::install(&owner, extra);
    extra.insert(QStringLiteral("Later"), QStringLiteral("ignored")); // copied at install

    const QList<QShortcut*> shortcuts = owner.findChildren<QShortcut*>();
    ASSERT_EQ(shortcuts.size(), 1);
    EXPECT_EQ(shortcuts[0]->key(), QKeySequence(QStringLiteral("Ctrl+Shift+G")));
    // The application context lets the shortcut fire while a window other than its owner is
    // active; the key press below goes to such a window.
    EXPECT_EQ(shortcuts[0]->context(), Qt::ApplicationShortcut);

    owner.show();
    QMainWindow other;
    other.show();
    other.activateWindow();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));

    QWidget* parent = nullptr;
    // The driver must exist before the key press: it has to find and close the modal box while the
    // press is still being handled, since acted() is asserted right after.
    olv_test::modal_dialog_driver driver([&parent](QWidget& modal) {
        parent = modal.parentWidget();
        auto* message = qobject_cast<QMessageBox*>(&modal);
        // A failed assertion here leaves only the lambda, not the test.
        ASSERT_NE(message, nullptr);
        message->button(QMessageBox::Ok)->click();
    });
    QTest::keyClick(&other, Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(driver.acted());
    EXPECT_EQ(driver.title(), QStringLiteral("Application Information"));
    EXPECT_TRUE(driver.text().endsWith(QStringLiteral("\nLabel:\t\tvalue\n\nMyOlv Information:\nUID:\t<unknown>")))
        << driver.text().toStdString();
    EXPECT_FALSE(driver.text().contains(QStringLiteral("Later")));
    EXPECT_EQ(parent, &owner);
}

} // namespace
