#include "ml/task_worker_thread.h"

#include "ml/task_worker.h"

#include "olv/core/tsan_handover.h"

#include <QMutexLocker>
#include <QTimer>

QMutex TaskWorkerThread::worker_data_mutex;
QVector<TaskWorkerThread*> TaskWorkerThread::threads;
QHash<TaskWorkerThread*, task_info*> TaskWorkerThread::busyThreads;
QHash<task_info*, TaskWorker*> TaskWorkerThread::busyWorkers;

TaskWorkerThread::TaskWorkerThread(QObject* parent)
    : QThread(parent)
{
    {
        QMutexLocker lock(&worker_data_mutex);
        threads.append(this);
    }
    // Emitted on this thread after its event loop; the owner waits for it.
    connect(
        this, &QThread::finished, this, [this] { olv::tsan_handover::thread_ends(this); }, Qt::DirectConnection);
}

TaskWorkerThread::~TaskWorkerThread()
{
    olv::tsan_handover::thread_ended(this);
    QVector<TaskWorker*> left;
    {
        QMutexLocker lock(&worker_data_mutex);
        threads.removeOne(this);
        busyThreads.remove(this);
        left.swap(workers_to_delete);
    }
    // The thread has ended: nothing runs on it any more.
    qDeleteAll(left);
}

bool TaskWorkerThread::isBusy() const
{
    QMutexLocker lock(&worker_data_mutex);
    return busyThreads.contains(const_cast<TaskWorkerThread*>(this));
}

TaskWorker* TaskWorkerThread::workerFor(task_info* info)
{
    QMutexLocker lock(&worker_data_mutex);
    return busyWorkers.value(info, nullptr);
}

void TaskWorkerThread::delete_worker(TaskWorker* worker)
{
    if (isRunning()) {
        // The thread may be past its last flush of deferred deletions
        // already; until the worker's destruction is seen, it stays listed
        // for the destructor.
        connect(
            worker, &QObject::destroyed, this,
            [this, worker] {
                QMutexLocker lock(&worker_data_mutex);
                workers_to_delete.removeOne(worker);
            },
            Qt::DirectConnection);
        const olv::tsan_handover::post to_worker(worker);
        worker->deleteLater();
        return;
    }
    {
        QMutexLocker lock(&worker_data_mutex);
        if (!workers_to_delete.removeOne(worker)) {
            return;
        }
    }
    // The thread has ended (its owner waited for it) or never ran: nothing
    // else uses the worker any more.
    olv::tsan_handover::thread_ended(this);
    delete worker;
}

TaskWorker* TaskWorkerThread::workOn(task_info* info)
{
    auto* worker = new TaskWorker(info, nullptr);
    {
        QMutexLocker lock(&worker_data_mutex);
        busyThreads.insert(this, info);
        busyWorkers.insert(info, worker);
    }
    // Runs on the GUI thread, which owns this thread object. The worker is
    // deleted from here rather than straight from its done: until the GUI
    // thread has taken it out of the registry, a handler there may still look
    // it up and queue a call to it. Entries that were cleared meanwhile (the
    // integration's stop releases a running worker itself) are left alone.
    // The deletion is posted from here, behind the done events already queued
    // for the caller's handlers (those the worker posted before this handler
    // ran): deleting the worker drops its connections to them on its own
    // thread, so their last use here usually comes first in this thread's
    // own order rather than only through Qt's reference count on each
    // connection, which ThreadSanitizer cannot see. It is an order of events,
    // not a promise: a handler whose event the worker posted after this one
    // ran may come after the deletion and must not rely on the worker.
    connect(worker, &TaskWorker::done, this, [this, worker](task_info* done_info) {
        bool release = false;
        {
            QMutexLocker lock(&worker_data_mutex);
            if (busyThreads.value(this, nullptr) == done_info) {
                busyThreads.remove(this);
            }
            if (busyWorkers.value(done_info, nullptr) == worker) {
                busyWorkers.remove(done_info);
                release = true;
            }
        }
        if (release) {
            {
                QMutexLocker lock(&worker_data_mutex);
                workers_to_delete.append(worker);
            }
            // Posted with this thread object as context: if the object goes
            // first, its destructor deletes the worker instead.
            QTimer::singleShot(0, this, [this, worker] { delete_worker(worker); });
        }
    });
    {
        const olv::tsan_handover::post to_thread(this);
        worker->moveToThread(this);
    }
    return worker;
}

void TaskWorkerThread::withdraw(TaskWorker* worker, task_info* info)
{
    {
        QMutexLocker lock(&worker_data_mutex);
        if (busyThreads.value(this, nullptr) == info) {
            busyThreads.remove(this);
        }
        if (busyWorkers.value(info, nullptr) == worker) {
            busyWorkers.remove(info);
        }
        workers_to_delete.append(worker);
    }
    try {
        delete_worker(worker);
    } catch (...) {
        // Left listed: the destructor deletes it.
    }
}
