#pragma once
// A thread that executes ML tasks: it runs Qt's event loop, and the
// TaskWorker of one record at a time executes its steps there. Which thread
// works on which record, and which worker on which record, is kept in a
// process-wide registry under worker_data_mutex; the registry is read and
// written on the GUI thread.

#include "ml/task_info.h"

#include <QHash>
#include <QMutex>
#include <QThread>
#include <QVector>

class TaskWorker;

class TaskWorkerThread : public QThread {
    Q_OBJECT
public:
    // Appends the new thread to threads.
    explicit TaskWorkerThread(QObject* parent = nullptr);
    // Removes the thread from threads and its entry from busyThreads, and
    // deletes the workers whose deletion has not happened yet. The owner has
    // quit the event loop and waited for the thread before.
    ~TaskWorkerThread() override;

    // Whether busyThreads has an entry for this thread.
    bool isBusy() const;

    // The worker registered for the record, or null.
    static TaskWorker* workerFor(task_info* info);

    // Guards the three members below; held only for registry operations,
    // never while calling out.
    static QMutex worker_data_mutex;
    // Every existing worker thread, in creation order.
    static QVector<TaskWorkerThread*> threads;
    // The record each busy thread works on; a thread without entry is idle.
    static QHash<TaskWorkerThread*, task_info*> busyThreads;
    // The worker of each record that is being worked on.
    static QHash<task_info*, TaskWorker*> busyWorkers;

public slots:
    // Called on the GUI thread: creates the record's worker, registers the
    // thread and the worker as busy with it and moves the worker onto this
    // thread. When the worker's done has been processed on the GUI thread,
    // both entries are removed and the worker is deleted on its thread. The
    // caller connects its own handlers and starts the worker.
    TaskWorker* workOn(task_info* info);
    // Undoes workOn for a worker that was never started: both entries are
    // removed and the worker is deleted (on its thread while the thread
    // runs).
    void withdraw(TaskWorker* worker, task_info* info);

private:
    // Deletes a worker of workers_to_delete: on its thread while the thread
    // runs, else here.
    void delete_worker(TaskWorker* worker);

    // Workers whose done has been processed and whose deletion has not
    // happened yet, under worker_data_mutex. The deletion is posted behind
    // the done events; a test or a shutdown that ends the thread and
    // destroys this object before it runs, or a deletion posted to the
    // thread just after its last flush of deferred deletions, leaves the
    // worker here, and the destructor deletes it.
    QVector<TaskWorker*> workers_to_delete;
};
