/*
 * Splits the handling of arguments into a pass that edits argc and argv in place and a later one
 * that only reads a QStringList and fills a report. Neither pass prints or exits: they hand back
 * plain values, and the caller acts on them. The passes share no state, so whatever the first
 * leaves in argv is what later readers see. The usage and version texts are built here as strings
 * for the caller to print.
 */
#include "shell/command_line.h"

#include "olv/app/git_version.h"
#include "shell/startup.h"
#include "window/sv_startup_rules.h"

#include <QFileInfo>

#include <cstring>

namespace sarvelle {

namespace {

// Matches whole arguments with case, so "--verbose=1" or "--Help" is not ours. An option added
// elsewhere but not here is reported as unknown by check_arguments.
bool is_ours(const QString& argument)
{
    return argument == QLatin1String("--enable-remote") || argument == QLatin1String("--verbose") ||
           argument == QLatin1String("--help") || argument == QLatin1String("-h") ||
           argument == QLatin1String("--version");
}

} // namespace

early_options read_early_options(int& argc, char** argv)
{
    early_options options;
    // The program path stays in slot 0. With argc of 0, kept is 0 too and nothing below touches
    // argv.
    int kept = argc > 0 ? 1 : 0;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "--verbose") == 0) {
            options.verbose = true;
            continue;
        }
        // Only the first of these options sets the action: "--version --help" gives version. The
        // loop still runs on, so that a later "--verbose" is removed too.
        if (options.what == early_options::action::run) {
            if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
                options.what = early_options::action::help;
            } else if (std::strcmp(argument, "--version") == 0) {
                options.what = early_options::action::version;
            }
        }
        // Since kept never passes i, this overwrites no unread argument. For "sarvelle --verbose
        // a.jpg", i = 2 writes a.jpg to argv[1] and kept becomes 2.
        argv[kept++] = argv[i];
    }
    if (kept < argc) {
        argv[kept] = nullptr;
        argc = kept;
    }
    return options;
}

QString usage_text()
{
    return QStringLiteral(
        "Usage: sarvelle [--verbose] [PHOTO [MASK]]\n"
        "       sarvelle --enable-remote [--verbose]\n"
        "       sarvelle --help | -h | --version\n"
        "\n"
        "Cuts subjects out of photographs.\n"
        "\n"
        "  PHOTO            open this photo at start\n"
        "  PHOTO MASK       a photo and a mask for it: the file whose path sorts first\n"
        "                   is opened as the photo; a separate mask file is not loaded\n"
        "  --enable-remote  let a companion program on this machine drive the window\n"
        "                   (must be the first argument)\n"
        "  --verbose        also write debug lines (timers, parameter dumps) to the\n"
        "                   terminal; the application log always has them\n"
        "  -h, --help       print this text and exit\n"
        "  --version        print the version and exit\n"
        "Qt's own options (-platform, -style, ...) are accepted as well.\n"
        "\n"
        "Environment:\n"
        "  SARVELLE_VERBOSE=1      the same as --verbose\n"
        "  SARVELLE_ML_CONNECTION  the AI service to use\n"
        "                          (default direct://127.0.0.1/GenericBackgroundRemoval)\n"
        "  MYOLV_SERVICE_URL       the account service's address\n"
        "  OLV_EXIFTOOL            the ExifTool script to use for metadata\n"
        "  OLV_IMAGE_DECODER       the image decoder program to use\n"
        "  OLV_IPC_SERVER_NAME     the command channel's name with --enable-remote\n"
        "                          (default olv.sarvelleai.ipc)\n");
}

QString version_text()
{
    return QString::fromLatin1(application_name) + QLatin1Char(' ') + QString::fromLatin1(application_version) +
           QStringLiteral(" (build ") + QString::fromStdString(git_version::version()) + QStringLiteral(")\n");
}

argument_report check_arguments(const QStringList& arguments)
{
    argument_report report;
    // The files are compared with this result as text, so a path returned in another spelling
    // would be reported as not opened.
    const sv_start_files opened = sv_command_line_files(arguments);
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        const QFileInfo file(argument);
        // An existing file whose name begins with "-" goes on to the file checks instead of
        // counting as an option.
        if (argument.startsWith(QLatin1Char('-')) && !file.exists()) {
            if (!is_ours(argument)) {
                // Ends the check at the first unknown option; report_arguments then prints that
                // and the usage, not the file problems gathered so far.
                report.unknown_option = argument;
                return report;
            }
            continue;
        }
        if (!file.exists()) {
            report.file_problems.append(argument + QStringLiteral(": no such file; the window starts without it."));
        } else if (file.isDir()) {
            report.file_problems.append(argument +
                                        QStringLiteral(": is a folder, not a photo; the window starts without it."));
        } else if (argument != opened.photo && argument != opened.mask) {
            report.file_problems.append(argument +
                                        QStringLiteral(": not opened; the window opens one photo given alone, or a "
                                                       "photo and a mask given as the first two arguments."));
        }
    }
    return report;
}

} // namespace sarvelle
