#pragma once

// The program's command line, read in two steps around the application
// object:
//
// - Before it exists (no display needed): "--help" / "-h" and "--version"
//   anywhere end the program after printing, the first of them counting;
//   "--verbose" is taken out of the arguments, so that everything after reads
//   them as if it had not been given.
// - Once it exists (Qt has taken its own options, such as "-platform" or
//   "-style", out of the arguments): an argument that begins with "-", is not
//   one of ours and does not name an existing file is an unknown option; a
//   file argument that does not exist, is a folder, or is a file that the
//   window's rule leaves unopened is reported, and the window starts without
//   it.
//
// How the window then reads the arguments (remote mode, the photo and the
// mask) is sv_startup_rules.h's.

#include <QString>
#include <QStringList>

namespace sarvelle {

// The environment variable that --verbose sets to "1" before the log starts.
inline constexpr const char* verbose_variable = "SARVELLE_VERBOSE";

// What the first step found.
struct early_options
{
    enum class action
    {
        run,
        help,
        version,
    };
    action what = action::run;
    bool verbose = false;
};

// The first step over main's arguments. Removes every "--verbose" from argv
// (argc shrinks; argv[argc] stays a null pointer).
early_options read_early_options(int& argc, char** argv);

// The usage: the command forms, the options and the environment variables
// the program reads. Ends with a newline.
QString usage_text();

// "Sarvelle AI <version> (build <commit>)" and a newline.
QString version_text();

// What the second step found in the arguments (program path first).
struct argument_report
{
    // The first unknown option, or empty.
    QString unknown_option;
    // One line (without newline) per file argument the window cannot open.
    QStringList file_problems;
};
argument_report check_arguments(const QStringList& arguments);

} // namespace sarvelle
