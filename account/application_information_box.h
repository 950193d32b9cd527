#pragma once
// Ctrl+Shift+G anywhere in the application: a box with the operating system,
// the build, the component versions, optional extra lines of the installer
// and the signed-in account's user id. It lives with the account client
// because it shows the client's user id. GUI thread only.

#include <QMap>
#include <QString>

#include <optional>

class QWidget;

namespace olv {

class application_information_box
{
public:
    // What the box reports about the program and the machine.
    struct facts {
        QString os;               // QSysInfo::prettyProductName()
        QString abi;              // QSysInfo::buildAbi()
        QString compiler;         // the compiler's name, e.g. g++
        QString compiler_version; // its version text, recorded at build time
        QString application;      // QCoreApplication::applicationName()
        QString version;          // QCoreApplication::applicationVersion()
        QString build;            // build date and time, "Nov 21 2024 11:02:12"
        QString versions;         // git_version::versions_formatted()
    };

    // The facts of this program now.
    static facts current_facts();

    // The box's text: OS, ABI and compiler lines, application and version,
    // build line, component versions, the extra lines "<label>:\t\t<value>"
    // in label order (with a blank line before them, only when there are
    // any), then the account section with the user id or "<unknown>". No
    // line feed at the end.
    static QString text(const facts& facts, const QMap<QString, QString>& extra, const std::optional<QString>& uid);

    // Creates a Ctrl+Shift+G shortcut (child of widget, application-wide
    // context, so it fires in every window while widget exists). extra is
    // copied now; each activation builds the text anew and shows it in an
    // information box with widget as parent, the title "Application
    // Information" and an Ok button.
    static void install(QWidget* widget, QMap<QString, QString> extra);
};

} // namespace olv
