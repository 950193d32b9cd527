#pragma once
// Reads the inner state of a direct ML connection for the tests (the
// connection names this struct as its friend).

#include "ml/direct_ml_connection.h"

#include <QMutexLocker>

struct direct_ml_connection_probe {
    static NetworkWorker* worker(DirectMLServiceConnection& connection) { return connection.worker; }
    static bool thread_running(DirectMLServiceConnection& connection) { return connection.thread.isRunning(); }
    // The confirmed images that await their result.
    static int pending(DirectMLServiceConnection& connection)
    {
        QMutexLocker lock(&connection.mutex);
        return connection.pending_results.size();
    }
};
