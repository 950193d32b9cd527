// The integration's routing between queued records, task worker threads,
// the service's orders and the callers' handles.
#include "ml/ml_integration.h"

#include "ml/direct_ml_service.h"
#include "ml/task_worker.h"
#include "ml/task_worker_thread.h"

#include "olv/core/out_of_memory.h"
#include "olv/core/qthread_start.h"
#include "olv/core/thread.h"
#include "olv/core/tsan_handover.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QMutexLocker>
#include <QTimer>

#include <memory>

namespace olv {

namespace {

// The bytes are returned by value. Callers take constData() inside a logging call, which works
// because the temporary lives until the end of that full statement; the pointer must not be kept
// any longer.
QByteArray uuid_text(const task_info* info)
{
    return info->uuid.toString().toUtf8();
}

} // namespace

ml_integration_details::ml_integration_details()
    : QObject(nullptr)
{
}

ml_integration_details::~ml_integration_details()
{
    // Whatever is still known is released without a signal (the
    // integration's stop has normally done so already).
    const QList<task_info*> left = records.keys();
    // The loop walks a copy of the keys because release() erases from records, which would
    // invalidate an iterator into it.
    for (task_info* info : left) {
        release(info);
    }
}

// Takes over info in every case: it is queued, or freed here or in a method called from here, so
// the caller must not touch it afterwards. The handle may be null, and then nothing is signalled.
void ml_integration_details::enqueue(task_info* info, ml_task_handle* handle, ml_api::ml_task* task)
{
    if (stopped) {
        unload_task_images(*info);
        delete info;
        return;
    }
    try {
        record_state state;
        // The serial tells this record from a later one that happens to get the same address. The
        // signal and timer lambdas carry a copy of it, and is_current() and on_deadline() compare
        // it.
        state.serial = next_serial++;
        state.steps_total = info->steps_total;
        // Every wait for the service ends: a record still queued or running
        // at its deadline is ended with a failure.
        std::unique_ptr<QTimer> deadline(new QTimer(this));
        deadline->setSingleShot(true);
        const std::uint64_t serial = state.serial;
        connect(deadline.get(), &QTimer::timeout, this, [this, info, serial] { on_deadline(info, serial); });
        state.deadline = deadline.get();
        // The timer changes owner in two steps. If this insert throws, the unique_ptr still
        // deletes the timer. Once the record is in, release() can find the timer through it, so
        // the unique_ptr may let go on the next line.
        records.insert(info, state);
        deadline.release()->start(time_limit_s * 1000);
        pending.append(info);
        handles.insert(info, handle);
        tasks.insert(info, task);
    } catch (...) {
        // No memory for its place in the queue: the request fails now
        // rather than wait for a worker that never takes it.
        const std::exception_ptr error = std::current_exception();
        qWarning("An ML task could not be queued: %s.", olv::describe_exception(error).c_str());
        // The exception may have come after any of the inserts above. Each removal does nothing
        // when its entry is absent, so the same clean-up fits every point of failure.
        pending.removeOne(info);
        handles.remove(info);
        tasks.remove(info);
        release(info);
        answer_failure(handle, failure_text(QStringLiteral("The ML task could not be queued"), error),
                       olv::is_memory_exception(error));
        return;
    }
    if (handle != nullptr) {
        emit handle->started();
    }
    // A worker thread the system refused before is tried again. A task that
    // no thread can take fails now, as memory that could not be had (a
    // thread is refused for the stack it needs, or at the process limit):
    // it would otherwise wait for its deadline unanswered.
    bool any_running = false;
    for (TaskWorkerThread* thread : qAsConst(workers)) {
        // The call stands left of the || on purpose. With the operands swapped, the first running
        // thread would short-circuit the rest, and of three workers only one would be started.
        any_running = olv::start_qthread(*thread) || any_running;
    }
    if (!any_running) {
        fail_unstarted(info);
        return;
    }
    // At most one idle thread is woken. assign_work() takes the oldest pending record, which need
    // not be the one just queued. If all threads are busy, the record waits until on_done() frees
    // one.
    for (TaskWorkerThread* thread : qAsConst(workers)) {
        if (thread->isRunning() && !thread->isBusy()) {
            assign_work(thread);
            break;
        }
    }
}

void ml_integration_details::answer_failure(ml_task_handle* handle, const QString& message, bool out_of_memory)
{
    // A slot connected to finished() may delete the handle, so it is held by a QPointer and tested
    // again before failed(). The out_of_memory flag is set before failed() so that its slots can
    // read it.
    const QPointer<ml_task_handle> told(handle);
    if (told != nullptr) {
        emit told->finished(false);
    }
    if (told != nullptr) {
        told->out_of_memory = out_of_memory;
        emit told->failed(task_failed, message);
    }
}

QString ml_integration_details::failure_text(const QString& what, const std::exception_ptr& error)
{
    if (olv::is_memory_exception(error)) {
        return what + QStringLiteral(": memory could not hold it.");
    }
    // Both texts are filled in by one arg() call. Two chained calls would also replace a "%1" or
    // "%2" that happens to occur inside the first inserted text.
    return QStringLiteral("%1: %2.").arg(what, QString::fromStdString(olv::describe_exception(error)));
}

void ml_integration_details::fail_unstarted(task_info* info)
{
    qWarning("An ML task failed: no worker thread could be started for it.");
    fail_without_worker(info, QStringLiteral("No thread could be started for the ML task."), true);
}

// Ends a record that no worker is using, whether it is pending or in progress. All entries are
// removed and the record is freed before the handle is told, so a slot that queues a new task
// meets a consistent state. The message must not refer to a string inside info, because it is
// emitted after info has been deleted.
void ml_integration_details::fail_without_worker(task_info* info, const QString& message, bool out_of_memory)
{
    pending.removeOne(info);
    in_progress.removeOne(info);
    // This has to come before release(), which erases the entry that holds the open order.
    close_orders(info);
    const QPointer<ml_task_handle> handle = handles.take(info);
    tasks.remove(info);
    release(info);
    answer_failure(handle, message, out_of_memory);
}

// Hands the oldest pending record to the thread and returns true once its start call is posted. A
// record that can't be handed over is failed and the loop tries the next one, so false means that
// the queue ran empty without anything being started. The thread must be idle when this is called.
bool ml_integration_details::assign_work(TaskWorkerThread* thread)
{
    while (!pending.isEmpty()) {
        const int number = workers.indexOf(thread);
        task_info* info = pending.first();
        const std::uint64_t serial = records.value(info).serial;
        TaskWorker* worker = nullptr;
        bool started = false;
        QString failure = QStringLiteral("The ML task could not be handed to its worker thread.");
        bool out_of_memory = false;
        try {
            // Appending comes before removing so that the record is in at least one list if the
            // append throws. fail_without_worker() clears it from both.
            in_progress.append(info);
            pending.removeFirst();
            qDebug("Assigning %s to worker %d (task %s).", qUtf8Printable(QFileInfo(info->input_path).fileName()),
                   number, uuid_text(info).constData());

            worker = thread->workOn(info);
            // All connections are made before start is posted, so no early signal is lost. They
            // are queued, so the slots run on this object's thread and the lists and maps here
            // need no lock.
            connect(
                worker, &TaskWorker::done, this,
                [this, serial, thread, number](task_info* done_info) { on_done(done_info, serial, thread, number); },
                Qt::QueuedConnection);
            connect(
                worker, &TaskWorker::step_done, this,
                [this, serial](task_info* step_info, task_step) { on_step_done(step_info, serial); },
                Qt::QueuedConnection);
            connect(
                worker, &TaskWorker::create_new_order_at_service, this,
                [this, serial](task_info* order_info, enums::StableOrderCode code) {
                    on_create_order(order_info, serial, code);
                },
                Qt::QueuedConnection);
            connect(
                worker, &TaskWorker::submit_data_to_service, this,
                [this, serial](task_info* submit_info, void* order_context, QByteArray data) {
                    on_submit(submit_info, serial, order_context, data);
                },
                Qt::QueuedConnection);

            const olv::tsan_handover::post to_worker(worker);
            // A queued invokeMethod() only reports whether the call could be posted. It returns
            // false if the method is not found by that name, which the code below treats like an
            // exception.
            started = QMetaObject::invokeMethod(worker, "start", Qt::QueuedConnection);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            out_of_memory = olv::is_memory_exception(error);
            failure = failure_text(QStringLiteral("The ML task could not be handed to its worker thread"), error);
        }
        if (started) {
            return true;
        }
        // Nothing runs the record: it fails now, and the thread takes the
        // next one.
        qWarning("Failed to start worker %p on thread %p (task=%s): %s", static_cast<void*>(worker),
                 static_cast<void*>(thread), uuid_text(info).constData(), qUtf8Printable(failure));
        // The worker is withdrawn while info still exists, since fail_without_worker() deletes the
        // record.
        if (worker != nullptr) {
            thread->withdraw(worker, info);
        }
        fail_without_worker(info, failure, out_of_memory);
    }
    return false;
}

// Guards the slots against signals that arrive after their record has ended. info may already
// dangle here, so it serves only as a lookup key and is not dereferenced. For example, if the
// record with serial 7 is freed and serial 8 gets the same address, a late signal carrying 7 finds
// the entry but fails the comparison.
bool ml_integration_details::is_current(task_info* info, std::uint64_t serial, const char* what) const
{
    const auto it = records.constFind(info);
    if (it != records.constEnd() && it->serial == serial && in_progress.contains(info)) {
        return true;
    }
    qDebug("Dropping %s of an ML task that has already ended.", what);
    return false;
}

// Posts a call to the record's worker by method name. The names and Q_ARG types are matched at run
// time, so a renamed slot or changed parameter shows up only as the failure handled below. Queued
// delivery copies the arguments, so they may come from an order that is deleted soon after.
void ml_integration_details::invoke_worker(task_info* info, enums::StableOrderCode code, const char* method,
                                           QGenericArgument a0, QGenericArgument a1, QGenericArgument a2)
{
    TaskWorker* worker = TaskWorkerThread::workerFor(info);
    if (worker == nullptr) {
        qCritical("%s: Failed to get worker for task %s.", qUtf8Printable(MLServiceInterface::stableOderCodeString(code)),
                  uuid_text(info).constData());
        fail_without_worker(info, QStringLiteral("The ML task has no worker any more."), false);
        return;
    }
    bool invoked = false;
    {
        const olv::tsan_handover::post to_worker(worker);
        invoked = QMetaObject::invokeMethod(worker, method, Qt::QueuedConnection, a0, a1, a2);
    }
    if (!invoked) {
        qCritical("%s: Failed to call %s on the worker of task %s.",
                  qUtf8Printable(MLServiceInterface::stableOderCodeString(code)), method, uuid_text(info).constData());
        end_through_worker(info, QStringLiteral("The ML task's worker could not be reached."));
    }
}

// Asks the worker to end its own task instead of freeing the record here, because the worker may
// be using it on its thread. The record stays in progress until on_done() releases it.
void ml_integration_details::end_through_worker(task_info* info, const QString& message, bool out_of_memory)
{
    // The worker ends its task once; a later error is ignored there.
    TaskWorker* worker = TaskWorkerThread::workerFor(info);
    if (worker == nullptr) {
        // Without this check, a record that is in neither list would be released a second time.
        if (pending.contains(info) || in_progress.contains(info)) {
            fail_without_worker(info, message, out_of_memory);
        }
        return;
    }
    try {
        const olv::tsan_handover::post to_worker(worker);
        QMetaObject::invokeMethod(worker, "mark_error", Qt::QueuedConnection, Q_ARG(QString, message),
                                  Q_ARG(bool, out_of_memory));
    } catch (...) {
        // Not even the call that ends it could be had: its deadline ends it.
        qCritical("The end of ML task %s could not be handed to its worker: %s.", uuid_text(info).constData(),
                  olv::describe_exception(std::current_exception()).c_str());
    }
}

void ml_integration_details::end_for_exception(task_info* info, const std::exception_ptr& error)
{
    qWarning("ML task %s stopped before its request was answered: %s.", uuid_text(info).constData(),
             olv::describe_exception(error).c_str());
    end_through_worker(info, failure_text(QStringLiteral("The ML request could not be handed on"), error),
                       olv::is_memory_exception(error));
}

void ml_integration_details::on_step_done(task_info* info, std::uint64_t serial)
{
    if (!is_current(info, serial, "a finished step")) {
        return;
    }
    // Counted here: the record's step list belongs to the worker thread.
    record_state& state = records[info];
    ++state.steps_done;
    ml_task_handle* handle = handles.value(info);
    if (handle != nullptr) {
        emit handle->progress(state.steps_done, state.steps_total);
    }
}

void ml_integration_details::on_create_order(task_info* info, std::uint64_t serial, enums::StableOrderCode code)
{
    if (!is_current(info, serial, "an order request")) {
        return;
    }
    answering(info, [&] { create_order(info, serial, code); });
}

void ml_integration_details::create_order(task_info* info, std::uint64_t serial, enums::StableOrderCode code)
{
    MLServiceHandle* order = nullptr;
    if (service != nullptr) {
        order = service->createNewOrder(code, info);
        if (order == nullptr) {
            qCritical("ml_service->sendToService returned nullptr handle.");
        }
    }
    if (order == nullptr) {
        // No parameters or result will come for this order: the task ends
        // here and its thread is freed.
        end_through_worker(info, QStringLiteral("Failed to place order %1 at the ML service.")
                                     .arg(MLServiceInterface::stableOderCodeString(code)));
        return;
    }
    // This is the record's one open order. The slots below compare their order with it, so
    // anything that comes from a replaced or closed order is dropped.
    records[info].open_order = order;
    // The connections are made after createNewOrder() has returned, so a signal emitted from
    // inside that call would not be seen here.
    connect(order, &MLServiceHandle::params_ready, this,
            [this, info, serial, code](MLServiceHandle* h) { on_params_ready(info, serial, code, h); });
    connect(order, &MLServiceHandle::finished, this,
            [this, info, serial, code](MLServiceHandle* h) { on_order_finished(info, serial, code, h); });
}

void ml_integration_details::on_params_ready(task_info* info, std::uint64_t serial, enums::StableOrderCode code,
                                             MLServiceHandle* order)
{
    if (!is_current(info, serial, "order parameters")) {
        return;
    }
    if (order == nullptr || records.value(info).open_order != order) {
        qDebug("Dropping parameters of an ML order that is no longer open.");
        return;
    }
    answering(info, [&] {
        // The order's address travels to the worker as an opaque token. on_submit() accepts data
        // only if the token it receives equals the record's open order, and does not dereference
        // the token itself.
        invoke_worker(info, code, "params_from_ml_service", Q_ARG(enums::StableOrderCode, code),
                      Q_ARG(ml_service_input_def, order->io_def.input), Q_ARG(void*, static_cast<void*>(order)));
    });
}

void ml_integration_details::on_order_finished(task_info* info, std::uint64_t serial, enums::StableOrderCode code,
                                               MLServiceHandle* order)
{
    if (!is_current(info, serial, "an order result")) {
        return;
    }
    record_state& state = records[info];
    if (order == nullptr || state.open_order != order) {
        qDebug("Dropping the result of an ML order that is no longer open.");
        return;
    }
    // Cleared before the answer is handled. A second finished() for this order is then dropped,
    // and close_orders() has nothing left to delete if the record ends below.
    state.open_order = nullptr;
    answering(info, [&] {
        // Deletion is deferred because this runs inside the order's own signal, and its error or
        // result is still read below.
        order->deleteLater();
        if (!order->ok) {
            // The service's reason, already in the user's words; the detail
            // was logged where it arose. A request memory could not hold
            // fails as memory.
            end_through_worker(info, order->error, order->out_of_memory);
            return;
        }
        invoke_worker(info, code, "data_from_ml_service", Q_ARG(enums::StableOrderCode, code),
                      Q_ARG(ml_service_output_def, order->io_def.output), Q_ARG(QJsonObject, order->result));
    });
}

void ml_integration_details::on_submit(task_info* info, std::uint64_t serial, void* order_context,
                                       const QByteArray& data)
{
    if (!is_current(info, serial, "order data")) {
        return;
    }
    MLServiceHandle* order = records.value(info).open_order.data();
    if (service == nullptr || order == nullptr || order != order_context) {
        qDebug("Dropping data for an ML order that is no longer open.");
        return;
    }
    answering(info, [&] { service->submitOrderData(order, data); });
}

// As in is_current(), info is only a key until the serial matches. is_current() itself would not
// do here, because it rejects records that are still pending, and those time out as well.
void ml_integration_details::on_deadline(task_info* info, std::uint64_t serial)
{
    const auto it = records.constFind(info);
    if (it == records.constEnd() || it->serial != serial) {
        return;
    }
    // The text is built first because fail_without_worker() frees the record that holds the timer.
    // The interval is in milliseconds, so 90000 reads as 90 s.
    const QString message = QStringLiteral("ML task timed out after %1 s.").arg(it->deadline->interval() / 1000);
    if (in_progress.contains(info)) {
        end_through_worker(info, message);
        return;
    }
    if (pending.contains(info)) {
        fail_without_worker(info, message, false);
    }
}

// Ends a record that ran on a worker: takes it out of every list, keeps what the answer needs,
// frees it, then tells the caller and gives the thread its next record. The outcome depends on
// error_text: empty means success, and cancelled is looked at only when there is an error text.
void ml_integration_details::on_done(task_info* info, std::uint64_t serial, TaskWorkerThread* thread, int number)
{
    if (!is_current(info, serial, "the end")) {
        return;
    }
    const QPointer<ml_task_handle> handle = handles.take(info);
    const QPointer<ml_api::ml_task> task = tasks.take(info);
    qInfo("Worker %d is done with %s (task %s). error='%s'.", number, qUtf8Printable(info->input_path),
          uuid_text(info).constData(), qUtf8Printable(info->error_text));
    in_progress.removeOne(info);
    close_orders(info);

    // These values are copied out because release() deletes info before the signals are sent.
    const bool success = info->error_text.isEmpty();
    const bool cancelled = info->cancelled;
    const QString error_text = info->error_text;
    const bool out_of_memory = info->out_of_memory;
    bool have_result = false;
    // If the caller's task object is gone, have_result stays false and the run is reported as a
    // failure without a result image.
    if (success && task != nullptr) {
        have_result = task->set_result_data(std::any(info->result_image));
    }
    release(info);

    if (handle != nullptr) {
        if (success && have_result) {
            emit handle->finished(true);
        } else if (success) {
            // A success without a result bitmap is no success for the caller.
            emit handle->finished(false);
            if (handle != nullptr) {
                emit handle->failed(task_failed, QStringLiteral("ML task ended without a result image."));
            }
        } else {
            emit handle->finished(false);
            if (handle != nullptr) {
                if (cancelled) {
                    emit handle->failed(task_cancelled, QString());
                } else {
                    handle->out_of_memory = out_of_memory;
                    emit handle->failed(task_failed, error_text);
                }
            }
        }
    }

    // A slot of the signals above may have called enqueue(), which can already have put a record
    // on this idle thread. Handing it a second one would break the rule of one record per thread.
    const auto next = [this, thread] {
        // The thread may have been given a record meanwhile.
        if (!thread->isBusy()) {
            assign_work(thread);
        }
    };
    try {
        QTimer::singleShot(0, this, next);
    } catch (...) {
        // No memory for the call: the next record is handed over now
        // rather than wait for another task's end.
        next();
    }
}

// Must run while the record is still in records and before service is cleared. The order is
// deleted later because this can be reached from one of its own signals.
void ml_integration_details::close_orders(task_info* info)
{
    if (service != nullptr) {
        service->forgetOrder(info);
    }
    const auto it = records.find(info);
    if (it != records.end() && it->open_order != nullptr) {
        it->open_order->deleteLater();
        it->open_order = nullptr;
    }
}

// Frees the record, its timer and its images without signalling. The caller must already have
// taken info out of pending, in_progress, handles and tasks, and no worker may still use it. A
// missing entry is accepted, since enqueue() can fail before the insert; the images and info are
// freed all the same.
void ml_integration_details::release(task_info* info)
{
    const auto it = records.find(info);
    if (it != records.end()) {
        // Released from the deadline's own timeout too: deleted later.
        it->deadline->stop();
        it->deadline->deleteLater();
        records.erase(it);
    }
    unload_task_images(*info);
    delete info;
}

// Shuts down in a fixed order: refuse new records, close orders, end the service, drop waiting
// records, end the threads, then free the records they were running. Done signals that are still
// queued for this object find no matching record afterwards and are dropped by is_current().
void ml_integration_details::stop()
{
    stopped = true;
    for (task_info* info : qAsConst(in_progress)) {
        close_orders(info);
    }
    if (service != nullptr) {
        MLServiceInterface* ending = service;
        // Cleared before the service is deleted, so a slot that runs during its shutdown sees no
        // service instead of one half destroyed.
        service = nullptr;
        // The direct service's network threads end before it is destroyed.
        if (auto* direct = qobject_cast<DirectMLService*>(ending)) {
            direct->stop();
        }
        delete ending;
    }

    // No worker has seen these records yet, so they can be freed while the threads are still
    // running.
    while (!pending.isEmpty()) {
        task_info* info = pending.takeFirst();
        handles.remove(info);
        tasks.remove(info);
        release(info);
    }

    qDebug("Signalling all worker threads to quit.");
    // All threads are told to quit before any is waited for, so they wind down side by side and
    // the wait lasts about as long as the slowest one.
    for (TaskWorkerThread* thread : qAsConst(workers)) {
        thread->quit();
    }
    qDebug("Waiting for all worker threads to have quit their event loops.");
    for (TaskWorkerThread* thread : qAsConst(workers)) {
        thread->wait();
        olv::tsan_handover::thread_ended(thread);
    }

    // The threads have ended: the workers still busy are deleted here, and
    // their records released without a signal.
    while (!in_progress.isEmpty()) {
        task_info* info = in_progress.takeFirst();
        TaskWorker* worker = nullptr;
        {
            // The two maps are static and shared between threads, so they are changed only under
            // this lock. The worker is deleted after the lock is dropped.
            QMutexLocker lock(&TaskWorkerThread::worker_data_mutex);
            worker = TaskWorkerThread::busyWorkers.take(info);
            for (auto it = TaskWorkerThread::busyThreads.begin(); it != TaskWorkerThread::busyThreads.end();) {
                // erase() returns the next valid iterator; advancing an erased one would be
                // undefined.
                it = it.value() == info ? TaskWorkerThread::busyThreads.erase(it) : std::next(it);
            }
        }
        // Deleting the worker from this thread is allowed because its own thread has ended. It
        // goes before release() so that it does not outlive the record it was working on.
        delete worker;
        handles.remove(info);
        tasks.remove(info);
        release(info);
    }
    // A later init starts threads of its own; the ended ones stay children
    // of the integration until it goes.
    workers.clear();
}

} // namespace olv
