#pragma once

// The program's Qt message handler: one line per message on olv::debug_out
// (debug), standard output (info, warning) or standard error (critical,
// fatal), written and flushed under one process-wide lock so that lines of
// different threads never interleave. A fatal message on the GUI thread of a
// widget application that is up is also shown in a box (Qt then ends the
// process); one that comes while there is no such application (Qt's
// platform could not start, no display) ends the process with status 1
// once its line is written, and one from another thread only writes its
// line.

#include <QString>
#include <QtGlobal>
#include <functional>

class QMutex;

namespace olv {

// The handler's switch: when true every line gets the source location
// " (file:line, function)", when false only fatal lines do. False at start;
// set by install_qt_message_handler. The class exists for this flag only: a
// name before "::" finds the class, while olv::qt_message_handler in a call or
// handed to qInstallMessageHandler is the function below.
struct qt_message_handler
{
    static bool with_context;
};

// Writes one message (see the header comment). The exact libpng text
// "libpng warning: iCCP: known incorrect sRGB profile" is dropped.
void qt_message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// Stores with_context, then installs qt_message_handler (install true) or
// Qt's default handler (install false).
void install_qt_message_handler(bool install, bool with_context);

// Offered every message of the five known types before it is written: the
// type's prefix ("Debug: ", ...), the unformatted message and "\n". Empty at
// start. It runs on the thread that issued the message, outside the lock.
extern std::function<void(QString)> log_message_hook;

// The lock under which the handler writes. Created on first use; null once
// it was destroyed at process exit (the handler then writes unlocked).
QMutex* qt_message_output_mutex();

} // namespace olv
