#include "olv/app/qt_message_handler.h"

#include "olv/core/debug_output.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace olv {

bool qt_message_handler::with_context = false;

std::function<void(QString)> log_message_hook;

namespace {

// Set once the function-static lock below has been destroyed. A plain atomic
// has no destructor, so it can still be read while other statics go away.
std::atomic<bool> output_mutex_destroyed{false};

struct output_mutex_holder
{
    QMutex mutex;
    ~output_mutex_holder() { output_mutex_destroyed.store(true); }
};

struct message_kind
{
    const char* prefix;
    std::ostream* stream;
};

bool kind_of(QtMsgType type, message_kind& kind)
{
    switch (type) {
    case QtDebugMsg:
        // Debug output: kept in the log, on the terminal only when verbose.
        kind = {"Debug: ", &debug_out()};
        return true;
    case QtWarningMsg:
        kind = {"Warning: ", &std::cout};
        return true;
    case QtCriticalMsg:
        kind = {"Critical: ", &std::cerr};
        return true;
    case QtFatalMsg:
        kind = {"Fatal: ", &std::cerr};
        return true;
    case QtInfoMsg:
        kind = {"Info: ", &std::cout};
        return true;
    }
    return false;
}

// Through the standard streams (not C stdio), so that the application log's
// capture sees the line; written with one call, so that the line stays whole
// beside other output of the stream.
void write_line(std::ostream& stream, const char* prefix, const QByteArray& line)
{
    std::string text(prefix);
    text.append(line.constData(), static_cast<std::size_t>(line.size()));
    text += '\n';
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
    stream.flush();
}

bool on_gui_thread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

// A widget application that has started and is not going away.
bool gui_is_up()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr &&
           !QCoreApplication::startingUp() && !QCoreApplication::closingDown();
}

} // namespace

QMutex* qt_message_output_mutex()
{
    static output_mutex_holder holder;
    return output_mutex_destroyed.load() ? nullptr : &holder.mutex;
}

void qt_message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message == QLatin1String("libpng warning: iCCP: known incorrect sRGB profile")) {
        return;
    }
    message_kind kind{};
    if (!kind_of(type, kind)) {
        return;
    }

    QByteArray line = qFormatLogMessage(type, context, message).toUtf8();
    if ((type == QtFatalMsg || qt_message_handler::with_context) && context.file != nullptr &&
        context.function != nullptr) {
        line += " (";
        line += context.file;
        line += ':';
        line += QByteArray::number(context.line);
        line += ", ";
        line += context.function;
        line += ')';
    }

    if (log_message_hook) {
        log_message_hook(QLatin1String(kind.prefix) + message + QLatin1Char('\n'));
    }

    {
        QMutex* const mutex = qt_message_output_mutex();
        if (mutex != nullptr) {
            QMutexLocker lock(mutex);
            write_line(*kind.stream, kind.prefix, line);
        } else {
            write_line(*kind.stream, kind.prefix, line);
        }
    }

    if (type != QtFatalMsg) {
        return;
    }
    // The box needs a widget application that is up: while the application
    // object is being made (Qt's platform could not start, no display) or
    // taken down there is no GUI to show it. A fatal message from another
    // thread only writes its line, and Qt then ends the process as always.
    if (!on_gui_thread() && QCoreApplication::instance() != nullptr) {
        return;
    }
    if (gui_is_up()) {
        QMessageBox::critical(
            nullptr, QCoreApplication::translate("olv::qt_message_handler", "Fatal error"),
            QCoreApplication::translate("olv::qt_message_handler",
                                        "%1 encountered a fatal error and must be terminated:\n%2")
                .arg(QGuiApplication::applicationDisplayName(), message),
            QMessageBox::Ok);
        return;
    }
    // Without a GUI the reason is all there is to tell: the program ends
    // with status 1 (not an abort with its core dump) before anything of
    // the half-made application object runs again.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
}

void install_qt_message_handler(bool install, bool with_context)
{
    qt_message_handler::with_context = with_context;
    qInstallMessageHandler(install ? &olv::qt_message_handler : nullptr);
}

} // namespace olv
