#include "shell/startup.h"

#include "olv/app/language.h"
#include "olv/app/proxy_style.h"
#include "olv/app/qt_message_handler.h"
#include "olv/core/sanitizer_build.h"
#include "olv/core/threaded_process.h"
#include "olv/core/tsan_handover.h"
#include "olv/image/image_decode.h"
#include "olv/widgets/widget_kit.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <malloc.h>

#include <cstdio>

namespace sarvelle {

namespace {

constexpr std::uint64_t mebibyte = std::uint64_t(1) << 20;

// The limit to weigh the start against: 0 for none, and in the sanitizer
// builds (see address_space_allows).
std::uint64_t inherited_limit()
{
    return olv::sanitized_build() ? 0 : olv::address_space_limit();
}

// Bytes in whole MiB, rounded down for the limit, up for the need.
unsigned long long mebibytes(std::uint64_t bytes, bool round_up = false)
{
    return (bytes + (round_up ? mebibyte - 1 : 0)) / mebibyte;
}

} // namespace

std::uint64_t platform_address_space_need()
{
    return 144 * mebibyte;
}

std::uint64_t window_address_space_need()
{
    // 346 MiB without the pools and 8.5 MiB for each of their threads, with
    // a quarter more: 432 MiB and 11 MiB a thread.
    const std::uint64_t pool_threads = 2 * std::uint64_t(olv::usable_thread_count()) + 1;
    return 432 * mebibyte + pool_threads * 11 * mebibyte;
}

void start_under_address_space_limit()
{
    if (inherited_limit() > 0) {
        ::mallopt(M_ARENA_MAX, 1);
    }
}

bool address_space_allows(std::uint64_t need)
{
    const std::uint64_t limit = inherited_limit();
    if (limit == 0 || limit >= need) {
        return true;
    }
    std::fprintf(stderr,
        "sarvelle: the address-space limit of this session (ulimit -v) is %llu MiB, less than the %llu MiB the "
        "window needs to start. Raise the limit and start it again.\n",
        mebibytes(limit), mebibytes(need, true));
    std::fflush(stderr);
    return false;
}

void tell_start_out_of_memory(const char* what, const char* why)
{
    const std::uint64_t limit = inherited_limit();
    if (limit > 0) {
        qCritical("%s: Not enough memory to %s (%s) under the address-space limit of this session (ulimit -v) of %llu "
                  "MiB. Raise the limit and start it again.",
            "int main(int, char**)", what, why, mebibytes(limit));
    } else {
        qCritical("%s: Not enough memory to %s (%s).", "int main(int, char**)", what, why);
    }
}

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
