// The registry of task worker threads: idle and busy threads, the worker of
// a record, and the clean-up when a worker is done or a thread goes away.
#include "ml/ml_integration.h"
#include "ml/task_worker.h"
#include "ml/task_worker_thread.h"

#include "support/ml_images.h"

#include "olv/core/tsan_handover.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QPointer>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

class TaskWorkerThreadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { olv::ml_integration::register_metatypes(); }

    static bool registered(TaskWorkerThread* thread)
    {
        QMutexLocker lock(&TaskWorkerThread::worker_data_mutex);
        return TaskWorkerThread::threads.contains(thread);
    }
    static bool busy_entry(TaskWorkerThread* thread)
    {
        QMutexLocker lock(&TaskWorkerThread::worker_data_mutex);
        return TaskWorkerThread::busyThreads.contains(thread);
    }
};

TEST_F(TaskWorkerThreadTest, AThreadIsBusyFromWorkOnUntilItsWorkersDoneIsProcessed)
{
    TaskWorkerThread thread;
    thread.start();
    EXPECT_TRUE(registered(&thread));
    EXPECT_FALSE(thread.isBusy());

    task_info info;
    EXPECT_EQ(TaskWorkerThread::workerFor(&info), nullptr);
    TaskWorker* worker = thread.workOn(&info);
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(worker->thread(), &thread);
    EXPECT_EQ(worker->info, &info);
    EXPECT_EQ(worker->parent(), nullptr);
    EXPECT_TRUE(thread.isBusy());
    EXPECT_EQ(TaskWorkerThread::workerFor(&info), worker);

    // The worker ends on its thread; the registry keeps it until the GUI
    // thread has processed done, and the worker is deleted after that.
    QPointer<TaskWorker> watch(worker);
    // Counted on this thread, as the integration hears done.
    int done = 0;
    QObject context;
    QObject::connect(worker, &TaskWorker::done, &context, [&done] { ++done; }, Qt::QueuedConnection);
    {
        const olv::tsan_handover::post to_worker(worker);
        QMetaObject::invokeMethod(worker, "mark_error", Qt::QueuedConnection, Q_ARG(QString, QStringLiteral("stop")));
    }
    ASSERT_TRUE(ml_test::wait_for([&] { return !thread.isBusy(); }));
    // Heard after the registry's own handler of done.
    ASSERT_TRUE(ml_test::wait_for([&] { return done == 1; }));
    EXPECT_EQ(TaskWorkerThread::workerFor(&info), nullptr);
    EXPECT_EQ(info.error_text, QStringLiteral("stop"));
    ASSERT_TRUE(ml_test::wait_for([&] { return watch.isNull(); }));

    thread.quit();
    ASSERT_TRUE(thread.wait(10000));
}

// A handler of done that ends the worker's thread (or destroys it) before
// the registry's posted deletion runs leaves the worker to be deleted on the
// GUI thread instead; either way it is deleted exactly once, and a thread
// object destroyed there takes its worker with it rather than leaving the
// deletion to an event that may never run (an application closing at that
// moment). (Whether the deletion runs before or after such a handler depends
// on when the GUI thread picks up the first of the worker's posted events,
// so the test does not assume an order.)
TEST_F(TaskWorkerThreadTest, AWorkerIsDeletedWhenItsThreadEndsInAHandlerOfDone)
{
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "thread destroyed" : "thread quit");
        auto thread = std::make_unique<TaskWorkerThread>();
        thread->start();
        task_info info;
        TaskWorker* worker = thread->workOn(&info);
        QPointer<TaskWorker> watch(worker);
        bool handled = false;
        bool gone_with_thread = false;
        QObject context;
        QObject::connect(
            worker, &TaskWorker::done, &context,
            [&] {
                thread->quit();
                thread->wait();
                if (destroy) {
                    thread.reset();
                    gone_with_thread = watch.isNull();
                }
                handled = true;
            },
            Qt::QueuedConnection);
        {
            const olv::tsan_handover::post to_worker(worker);
            QMetaObject::invokeMethod(worker, "mark_error", Qt::QueuedConnection, Q_ARG(QString, QStringLiteral("x")));
        }
        ASSERT_TRUE(ml_test::wait_for([&] { return handled; }));
        if (destroy) {
            EXPECT_TRUE(gone_with_thread);
        }
        ASSERT_TRUE(ml_test::wait_for([&] { return watch.isNull(); }));
        EXPECT_EQ(TaskWorkerThread::workerFor(&info), nullptr);
        EXPECT_EQ(info.error_text, QStringLiteral("x"));
    }
}

TEST_F(TaskWorkerThreadTest, DestroyingAThreadRemovesItAndItsBusyEntry)
{
    task_info info;
    TaskWorker* worker = nullptr;
    TaskWorkerThread* raw = nullptr;
    {
        TaskWorkerThread first;
        TaskWorkerThread second;
        raw = &first;
        {
            QMutexLocker lock(&TaskWorkerThread::worker_data_mutex);
            const int at = TaskWorkerThread::threads.indexOf(&first);
            ASSERT_GE(at, 0);
            EXPECT_EQ(TaskWorkerThread::threads.indexOf(&second), at + 1) << "creation order";
        }
        worker = first.workOn(&info);
        EXPECT_TRUE(busy_entry(&first));
        EXPECT_FALSE(second.isBusy());
    }
    EXPECT_FALSE(registered(raw));
    EXPECT_FALSE(busy_entry(raw));
    // The worker entry belongs to the record; its owner clears it.
    EXPECT_EQ(TaskWorkerThread::workerFor(&info), worker);
    {
        QMutexLocker lock(&TaskWorkerThread::worker_data_mutex);
        TaskWorkerThread::busyWorkers.remove(&info);
    }
    delete worker;
}

TEST_F(TaskWorkerThreadTest, ALateDoneOfAWorkerReleasedMeanwhileChangesNothing)
{
    TaskWorkerThread thread;
    thread.start();
    task_info first;
    TaskWorker* worker = thread.workOn(&first);
    std::atomic<bool> done{false};
    QObject::connect(worker, &TaskWorker::done, worker, [&done] { done = true; }, Qt::DirectConnection);
    {
        const olv::tsan_handover::post to_worker(worker);
        QMetaObject::invokeMethod(worker, "mark_error", Qt::QueuedConnection, Q_ARG(QString, QStringLiteral("x")));
    }
    // Done is queued to this thread but not processed: meanwhile the owner
    // releases the worker itself and gives the thread a new record.
    for (int i = 0; i < 1000 && !done; ++i) {
        QThread::msleep(10);
    }
    ASSERT_TRUE(done);
    thread.quit();
    ASSERT_TRUE(thread.wait(10000));
    olv::tsan_handover::thread_ended(&thread);
    {
        QMutexLocker lock(&TaskWorkerThread::worker_data_mutex);
        TaskWorkerThread::busyWorkers.remove(&first);
        TaskWorkerThread::busyThreads.remove(&thread);
    }
    delete worker;
    task_info second;
    TaskWorker* next = thread.workOn(&second);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(thread.isBusy());
    EXPECT_EQ(TaskWorkerThread::workerFor(&second), next);
    {
        QMutexLocker lock(&TaskWorkerThread::worker_data_mutex);
        TaskWorkerThread::busyWorkers.remove(&second);
        TaskWorkerThread::busyThreads.remove(&thread);
    }
    delete next;
}

} // namespace
