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
#include <QEvent>
#include <QLibraryInfo>
#include <QTimer>
#include <QTranslator>
#include <QWindow>

#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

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

std::uint64_t thread_address_space()
{
    // Every thread of the process (the pools', Qt's and the program's own)
    // gets the C library's default stack, whose size follows ulimit -s, and
    // a guard page below it.
    pthread_attr_t attributes;
    std::size_t stack = 0;
    std::size_t guard = 0;
    if (::pthread_getattr_default_np(&attributes) == 0) {
        ::pthread_attr_getstacksize(&attributes, &stack);
        ::pthread_attr_getguardsize(&attributes, &guard);
        ::pthread_attr_destroy(&attributes);
    }
    if (stack == 0) {
        stack = 8 * mebibyte;
    }
    return std::uint64_t(stack) + std::uint64_t(guard);
}

std::uint64_t window_address_space_need()
{
    // See startup.h: 210 MiB besides the threads' stacks, with a quarter
    // more, and a stack for each of 10 threads and 5 more per usable
    // processor.
    const std::uint64_t threads = 10 + 5 * std::uint64_t(olv::usable_thread_count());
    return 264 * mebibyte + threads * thread_address_space();
}

std::uint64_t first_paint_address_space_need()
{
    // See startup.h: 21 MiB measured, and room for the backing store of a
    // window on a screen of 3840 x 2160 (27 MiB more than on 1280 x 1024).
    return 48 * mebibyte;
}

std::uint64_t address_space_in_use()
{
    // The first field of statm: the mapped size in pages (VmSize).
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    const long page = ::sysconf(_SC_PAGESIZE);
    if (!(statm >> pages) || page <= 0) {
        return 0;
    }
    return pages * std::uint64_t(page);
}

std::uint64_t peak_address_space()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmPeak:", 0) == 0) {
            return std::stoull(line.substr(7)) * 1024;
        }
    }
    return 0;
}

void start_under_address_space_limit()
{
    if (inherited_limit() == 0) {
        return;
    }
    ::mallopt(M_ARENA_MAX, 1);
    // Read by Qt's xcb platform as it connects to the display, so set before
    // the application object exists (a value the session set stays). The
    // shared-memory segments the window's pictures would go through are
    // mapped into this process at sizes nobody can foresee (the window's,
    // the screen's); without them the pictures go to the X server in
    // requests. The window draws no OpenGL: without Qt's GL integration the
    // system's GL driver (the software one maps some 160 MiB of libraries)
    // is not loaded merely to choose the windows' visuals.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) {
        qputenv("QT_XCB_NO_MITSHM", "1");
    }
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) {
        qputenv("QT_XCB_GL_INTEGRATION", "none");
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

bool address_space_allows_first_paint()
{
    if (inherited_limit() == 0) {
        return true;
    }
    const std::uint64_t in_use = address_space_in_use();
    qDebug("%s: The window is built; %llu MiB of address space in use.", "int main(int, char**)",
        mebibytes(in_use, true));
    return in_use == 0 || address_space_allows(in_use + first_paint_address_space_need());
}

namespace {

// Writes the peak address space once the window has shown and painted (the
// event after its first expose, which paints at once), then goes.
class first_paint_report : public QObject
{
public:
    explicit first_paint_report(QWindow* window) : QObject(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* window = qobject_cast<QWindow*>(watched);
        if (event->type() == QEvent::Expose && window != nullptr && window->isExposed() && !reported_) {
            reported_ = true;
            QTimer::singleShot(0, this, [this] {
                qDebug("%s: The window is painted; the start's address space peaked at %llu MiB.",
                    "int main(int, char**)", mebibytes(peak_address_space(), true));
                deleteLater();
            });
        }
        return false;
    }

private:
    bool reported_ = false;
};

} // namespace

void report_first_paint(QWidget& window)
{
    if (QWindow* handle = window.windowHandle()) {
        handle->installEventFilter(new first_paint_report(handle));
    }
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
