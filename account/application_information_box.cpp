/*
 * Collects facts about the program, formats them as text and shows them on a shortcut, with
 * collecting and formatting kept apart so that text() depends on its arguments alone.
 */
#include "account/application_information_box.h"

#include "account/myolv_api.h"
#include "olv/app/git_version.h"
#include "olv/widgets/message_box.h"

#include <QCoreApplication>
#include <QKeySequence>
#include <QShortcut>
#include <QSysInfo>
#include <QWidget>

namespace olv {

namespace {

#if defined(__clang__)
// Tested before __GNUC__, because clang defines that macro too.
constexpr const char* compiler_name = "clang++";
#elif defined(__GNUC__)
constexpr const char* compiler_name = "g++";
#else
constexpr const char* compiler_name = "c++";
#endif

// A missing client and a client without a user id both give an empty optional, which text() shows
// as "<unknown>".
std::optional<QString> current_uid()
{
    const QPointer<myolv_api> api = myolv_api::instance();
    return api ? api->get_uid() : std::nullopt;
}

} // namespace

application_information_box::facts application_information_box::current_facts()
{
    facts f;
    f.os = QSysInfo::prettyProductName();
    f.abi = QSysInfo::buildAbi();
    f.compiler = QString::fromLatin1(compiler_name);
    f.compiler_version = QString::fromLatin1(__VERSION__);
    f.application = QCoreApplication::applicationName();
    f.version = QCoreApplication::applicationVersion();
    // The compiler fills in both macros when it compiles this file, so rebuilding only other files
    // leaves the shown time unchanged.
    f.build = QStringLiteral(__DATE__ " " __TIME__);
    f.versions = QString::fromStdString(git_version::versions_formatted());
    return f;
}

QString application_information_box::text(const facts& f, const QMap<QString, QString>& extra,
                                          const std::optional<QString>& uid)
{
    QString text = QStringLiteral("OS: %1\n").arg(f.os);
    text += QStringLiteral("ABI: %1\n").arg(f.abi);
    text += f.compiler + QStringLiteral(" Version: \"") + f.compiler_version + QStringLiteral("\"\n");
    text += QStringLiteral("\nApplication: ") + f.application + QStringLiteral("\nVersion: ") + f.version +
            QStringLiteral("\n");
    text += QStringLiteral("Build: ") + f.build + QStringLiteral("\n");
    text += QStringLiteral("\n") + f.versions;
    if (!extra.isEmpty()) {
        text += QStringLiteral("\n");
        // QMap iterates in ascending key order, so the order in which the lines were inserted does
        // not matter.
        for (auto it = extra.cbegin(); it != extra.cend(); ++it) {
            text += it.key() + QStringLiteral(":\t\t") + it.value() + QStringLiteral("\n");
        }
    }
    text += QStringLiteral("\nMyOlv Information:");
    text += QStringLiteral("\nUID:\t") + uid.value_or(QStringLiteral("<unknown>"));
    return text;
}

void application_information_box::install(QWidget* widget, QMap<QString, QString> extra)
{
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G), widget);
    shortcut->setContext(Qt::ApplicationShortcut);
    // With the widget as context the connection ends when it is destroyed, so the captured pointer
    // is not used after that. The user id is read on each activation, so a sign-in after install()
    // shows up as well.
    QObject::connect(shortcut, &QShortcut::activated, widget, [widget, extra = std::move(extra)] {
        message_box::information(widget, QStringLiteral("Application Information"),
                                 text(current_facts(), extra, current_uid()), QMessageBox::Ok);
    });
}

} // namespace olv
