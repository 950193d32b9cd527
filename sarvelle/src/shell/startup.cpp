#include "shell/startup.h"

#include "olv/app/language.h"
#include "olv/app/proxy_style.h"
#include "olv/app/qt_message_handler.h"
#include "olv/core/tsan_handover.h"
#include "olv/widgets/widget_kit.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstdio>

namespace sarvelle {

void prepare_process()
{
    // First, while this is the only thread (ThreadSanitizer builds only).
    olv::tsan_handover::install();
    qSetMessagePattern(QString::fromLatin1(message_pattern));
    olv::install_qt_message_handler(true, false);

    QCoreApplication::setOrganizationName(QString::fromLatin1(organization_name));
    QCoreApplication::setOrganizationDomain(QString::fromLatin1(organization_domain));
    QCoreApplication::setApplicationName(QString::fromLatin1(application_name));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(application_version));
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QGuiApplication::setApplicationDisplayName(QCoreApplication::organizationName() + QStringLiteral(" - ") +
                                               QCoreApplication::applicationName());
}

namespace {

// Installed whatever load() answers: a missing catalogue leaves the texts in
// English.
void install_translator(QApplication& app, const QString& file_name, const QString& directory = QString())
{
    auto* translator = new QTranslator(&app);
    translator->load(file_name, directory);
    QCoreApplication::installTranslator(translator);
}

} // namespace

void set_up_application(QApplication& app)
{
    olv::init_widget_kit();

    auto* style = new olv::proxy_style;
    style->set_tooltip_delay(2000);
    QApplication::setStyle(style);

    olv::supported_languages.append(QLocale(QLocale::French, QLocale::AnyCountry));
    const QString suffix = olv::get_language_suffix(QStringLiteral("lang"));
    install_translator(app, QStringLiteral("qt_") + suffix, QLibraryInfo::location(QLibraryInfo::TranslationsPath));
    install_translator(app, QStringLiteral(":/translations/") + suffix);
    install_translator(app, QStringLiteral(":/translations/toolkit_") + suffix);
}

bool report_arguments(const QStringList& arguments)
{
    const argument_report report = check_arguments(arguments);
    if (!report.unknown_option.isEmpty()) {
        std::fprintf(stderr, "sarvelle: unknown option \"%s\"\n%s", qUtf8Printable(report.unknown_option),
            qUtf8Printable(usage_text()));
        std::fflush(stderr);
        return false;
    }
    for (const QString& problem : report.file_problems) {
        std::fprintf(stderr, "sarvelle: %s\n", qUtf8Printable(problem));
    }
    std::fflush(stderr);
    return true;
}

} // namespace sarvelle
