/*
 * Starts a QThread and asks isRunning afterwards, since start returns nothing. A thread already
 * running counts as success, before any armed refusal is looked at.
 */
#include "olv/core/qthread_start.h"

#include "olv/core/thread.h"

#include <cstring>

namespace olv {

bool start_qthread(QThread& thread, QThread::Priority priority)
{
    if (thread.isRunning()) {
        return true;
    }
    if (const int refused = take_thread_start_refusal()) {
        qWarning("QThread::start: Thread creation error: %s", std::strerror(refused));
        return false;
    }
    thread.start(priority);
    return thread.isRunning();
}

} // namespace olv
