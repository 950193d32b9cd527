#pragma once
// The application's quit in a test process. The program asks the application
// to quit (a remote Quit, the close's quit) while QCoreApplication::exec()
// runs; a test process never runs it, and a quit asked there stays asked:
// every event loop started later in the process (a box's, a dialog's, a
// wait's) returns at once, until exec() has run and returned, which clears
// it. Header-only, for the test main and the tests.

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace olv_test {

// Whether the application has been told to quit: an event loop started now
// returns at once (else it runs one pass of the events).
inline bool quit_requested()
{
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&loop] { loop.exit(1); });
    return loop.exec() == -1;
}

// Clears a quit asked earlier, so that the event loops of later tests in the
// same process run: one short run of the application's loop, which clears
// it on its return. aboutToQuit reaches nobody (the process goes on): the
// application's signals are blocked meanwhile. Only outside every event
// loop (between tests).
inline void clear_quit_request()
{
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || !quit_requested()) {
        return;
    }
    const bool blocked = application->blockSignals(true);
    QTimer::singleShot(0, application, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    application->blockSignals(blocked);
}

} // namespace olv_test
