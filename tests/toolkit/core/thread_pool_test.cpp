/*
 * Exercises worker threads, the pool built on them and a Qt task queue by looking at their public
 * fields and callbacks. Most thread tests hold a worker in a known state: the work raises one
 * atomic flag and then spins on another that the test sets, so the state in between can be checked
 * without relying on timing. Pool tests learn that work is over either by polling idle() or by
 * leaving the scope that owns the pool, whose destructor runs what is still queued. The task queue
 * has no thread of its own here: the test calls execute_task() itself, and a posted Qt event shows
 * whether that call processed events.
 */
#include "olv/core/task_queue.h"
#include "olv/core/thread.h"
#include "olv/core/thread_pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using pool_type = olv::thread_pool<void>;

// Waits without a lock or condition variable, so it works on any atomic flag, the pool's own stop
// field included. There is no timeout: a flag that is not set hangs the calling test.
void spin_until(const std::atomic<bool>& flag)
{
    // The default load is sequentially consistent, so plain data written before the flag was set
    // may be read once the loop has ended.
    while (!flag.load()) {
        std::this_thread::yield();
    }
}

// Runs `action` on a helper thread and fails the whole binary if it does not
// come back within a generous limit: a hang here means a lost wake-up, not a
// slow machine.
template <typename F>
void must_return(F action, const char* what)
{
    // The async policy forces a new thread. With a deferred future wait_for would return at once
    // with another status, and the action would run only inside get().
    auto done = std::async(std::launch::async, action);
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not return\n", what);
        std::fflush(stderr);
        // A normal failure could not leave this function: the future of std::async blocks in its
        // destructor until the action ends, and here it is stuck. _Exit skips destructors and exit
        // handlers, and the non-zero status marks the run as failed.
        std::_Exit(3);
    }
    // get() rethrows what the action threw, so an exception on the helper thread fails the calling
    // test instead of being lost.
    done.get();
}

// Counts newline characters, not pieces of text: "a\nb" gives 1 and "a" gives 0. A report has to
// end its line to be counted.
int count_lines(const std::string& text)
{
    int lines = 0;
    for (char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    return lines;
}

// ---------------------------------------------------------------------------
// olv::thread

TEST(Thread, DefaultConstructedThreadHasIdAndFlagsAndNoHandle)
{
    olv::thread a;
    olv::thread b;
    // An object that has not run anything counts as finished, so polling this flag does not wait
    // for a run nobody started.
    EXPECT_TRUE(a.finished.load());
    EXPECT_FALSE(a.should_stop.load());
    EXPECT_FALSE(a.handle);
    EXPECT_GT(a.id, 0);
    EXPECT_GT(b.id, a.id); // ids are drawn from a counter
}

// Keeps the worker inside its work function through `release` while the flags are checked, then
// lets it go and looks at the order of events. After join() the plain variables can be read
// without the mutex.
TEST(Thread, FlagsFollowTheRunAndFinishCallbacksRunOnTheWorkerInOrder)
{
    std::atomic<bool> release{false};
    std::atomic<bool> work_ran{false};
    std::mutex mutex;
    std::vector<std::string> events;
    std::thread::id work_thread;
    std::thread::id finish_thread;
    bool finished_seen_in_callback = false;

    olv::thread t;
    // The finish lists are filled before start(), because the worker walks them once the work is
    // over and nothing here locks the lists.
    t.on_finish.push_back([&] {
        std::lock_guard<std::mutex> guard(mutex);
        events.push_back("finish");
        finish_thread = std::this_thread::get_id();
    });
    t.on_finish_with_thread.push_back([&](olv::thread& self) {
        std::lock_guard<std::mutex> guard(mutex);
        // Comparing addresses shows that the callback gets the very object the test owns, not a
        // copy or another thread.
        events.push_back(&self == &t ? "finish_with_thread(t)" : "finish_with_thread(other)");
        // Sampled inside the callback, since both flags have to be set before the finish callbacks
        // run and not merely by the time of the join.
        finished_seen_in_callback = self.finished.load() && self.should_stop.load();
    });
    t.start([&](olv::thread& self) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            events.push_back(&self == &t ? "work(t)" : "work(other)");
            work_thread = std::this_thread::get_id();
        }
        // Set after the event is recorded. From here on the work cannot end until `release` is
        // set, which makes the two flag checks below independent of timing.
        work_ran = true;
        spin_until(release);
    });

    spin_until(work_ran);
    EXPECT_FALSE(t.finished.load());
    EXPECT_FALSE(t.should_stop.load());
    release = true;
    ASSERT_TRUE(t.handle);
    t.handle->join();

    EXPECT_TRUE(t.finished.load());
    EXPECT_TRUE(t.should_stop.load());
    EXPECT_FALSE(t.work); // the work function is released after its run
    EXPECT_THAT(events, ::testing::ElementsAre("work(t)", "finish", "finish_with_thread(t)"));
    EXPECT_EQ(finish_thread, work_thread);
    EXPECT_NE(finish_thread, std::this_thread::get_id());
    EXPECT_TRUE(finished_seen_in_callback);
}

// A weak_ptr observes the capture without keeping it alive. The finish callback samples it on the
// worker, so a work function that still existed at that moment would leave released_before_finish
// false.
TEST(Thread, WorkCaptureIsReleasedOnTheWorkerBeforeFinishedIsSet)
{
    std::weak_ptr<int> watch;
    std::atomic<bool> go{false};
    bool released_before_finish = false;
    {
        olv::thread t;
        t.on_finish.push_back([&] { released_before_finish = watch.expired(); });
        {
            auto token = std::make_shared<int>(1);
            watch = token;
            // The token is captured by value and so owned by the work function, while the flag is
            // captured by reference. The end of this scope drops the test's own reference.
            t.start([token, &go](olv::thread&) { spin_until(go); });
        }
        // Only the running work function holds the token now.
        EXPECT_FALSE(watch.expired());
        // Has to come before the join: the worker spins on this flag, and joining first would
        // deadlock.
        go = true;
        t.handle->join();
    }
    EXPECT_TRUE(released_before_finish);
}

// Leaves the scope while the work still loops on should_stop, so it is the destructor that has to
// end it. The flags sampled in the callback prove that the callbacks come before the stop request.
TEST(Thread, DestroyCallbacksRunOnTheDestroyingThreadBeforeTheWorkIsStopped)
{
    std::atomic<bool> started{false};
    std::atomic<bool> work_done{false};
    std::vector<std::string> events;
    std::thread::id destroy_thread;
    bool running_during_destroy_callbacks = false;
    {
        // Work handed to the constructor starts right away; no start() call follows.
        olv::thread t([&](olv::thread& self) {
            started = true;
            while (!self.should_stop.load()) {
                std::this_thread::yield();
            }
            work_done = true;
        });
        // Added while the worker is already running. This list is walked by the destroying thread,
        // which is the one adding to it here.
        t.on_destroy.push_back([&] {
            events.push_back("destroy");
            destroy_thread = std::this_thread::get_id();
            running_during_destroy_callbacks = !t.finished.load() && !t.should_stop.load();
        });
        t.on_destroy_with_thread.push_back(
            [&](olv::thread& self) { events.push_back(&self == &t ? "destroy_with_thread(t)" : "other"); });
        // Without this wait the destructor might begin before the work does, and the test would
        // say nothing about stopping work in progress.
        spin_until(started);
    }
    // The destructor set should_stop, which ended the loop, and joined.
    EXPECT_TRUE(work_done.load());
    EXPECT_THAT(events, ::testing::ElementsAre("destroy", "destroy_with_thread(t)"));
    EXPECT_EQ(destroy_thread, std::this_thread::get_id());
    EXPECT_TRUE(running_during_destroy_callbacks);
}

TEST(Thread, ThreadWaitWaitsForWorkThatEndsByItself)
{
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    std::atomic<bool> saw_stop{false};
    std::atomic<bool> work_done{false};
    std::atomic<bool> destroy_callback_saw_work_done{false};
    // Declared outside the scope because it has to outlive `t`: it sets `release` while the
    // destructor of `t` blocks, and is joined afterwards.
    std::thread releaser;
    {
        olv::thread_wait t([&](olv::thread& self) {
            started = true;
            spin_until(release);
            saw_stop = self.should_stop.load();
            work_done = true;
        });
        // Destroy callbacks of a thread_wait run after its join.
        t.on_destroy.push_back([&] { destroy_callback_saw_work_done = work_done.load(); });
        spin_until(started);
        // Released a little later, while the destructor below is (most
        // likely) already waiting: it must wait without setting should_stop.
        releaser = std::thread([&] {
            // The outcome does not hang on the 20 ms. If the destructor is reached later than
            // that, it finds the work done and the same checks hold.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            release = true;
        });
    }
    releaser.join();
    EXPECT_TRUE(destroy_callback_saw_work_done.load());
    EXPECT_TRUE(work_done.load());
    EXPECT_FALSE(saw_stop.load());
}

// Starts one object twice in a row. `ids` is a plain vector filled by both runs; it needs no lock
// because the second start() joins the first run before the new one begins.
TEST(Thread, StartAgainJoinsTheEarlierRunInsteadOfEndingTheProcess)
{
    std::atomic<int> runs{0};
    std::vector<int> ids;
    olv::thread t;
    t.start([&](olv::thread& self) {
        ids.push_back(self.id);
        ++runs;
    });
    // No join in between: replacing a joinable std::thread would terminate.
    t.start([&](olv::thread& self) {
        ids.push_back(self.id);
        ++runs;
    });
    t.handle->join();
    EXPECT_EQ(runs.load(), 2);
    // Both runs see the same id, so an id belongs to the olv::thread object and not to a single
    // run.
    EXPECT_THAT(ids, ::testing::ElementsAre(t.id, t.id));
    EXPECT_TRUE(t.finished.load());
}

// An exception that left a std::thread function would call std::terminate, so it has to be caught
// on the worker. Stderr is captured until the object is gone, when the report is complete.
TEST(Thread, ThrowingWorkIsReportedOnOneLineAndTheRunStillFinishes)
{
    bool finish_ran = false;
    ::testing::internal::CaptureStderr();
    {
        olv::thread t;
        t.on_finish.push_back([&] { finish_ran = true; });
        t.start([](olv::thread&) { throw std::runtime_error("work broke"); });
        t.handle->join();
        EXPECT_TRUE(t.finished.load());
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(finish_ran);
    EXPECT_THAT(err, ::testing::HasSubstr("work broke"));
    EXPECT_EQ(count_lines(err), 1);
}

// ---------------------------------------------------------------------------
// olv::thread_pool<void>

TEST(ThreadPool, CountBelowOneStartsOneWorkerThatRunsTasks)
{
    // Zero, its neighbour below and a value far below are all raised to one worker, and the ten
    // tasks show that this worker really runs.
    for (int count : {0, -1, -100}) {
        SCOPED_TRACE(count);
        std::atomic<int> ran{0};
        {
            pool_type pool(count);
            EXPECT_EQ(pool.workers.size(), 1u);
            for (int i = 0; i < 10; ++i) {
                // No wait for idle() is needed: the destructor runs what is queued, and `ran`
                // outlives the pool.
                pool.push([&](olv::thread&) { ++ran; });
            }
        }
        EXPECT_EQ(ran.load(), 10);
    }
}

TEST(ThreadPool, CountGivesThatManyWorkersAndTasksGetTheirWorkersThreadObject)
{
    pool_type pool(3);
    ASSERT_EQ(pool.workers.size(), 3u);
    std::mutex mutex;
    // Being declared after the pool, the mutex and this vector are destroyed before it. The idle()
    // wait below makes sure that no task uses them any more by then.
    std::vector<const olv::thread*> seen;
    for (int i = 0; i < 30; ++i) {
        pool.push([&](olv::thread& self) {
            std::lock_guard<std::mutex> guard(mutex);
            seen.push_back(&self);
        });
    }
    while (!pool.idle()) {
        std::this_thread::yield();
    }
    std::lock_guard<std::mutex> guard(mutex);
    ASSERT_EQ(seen.size(), 30u);
    // Checks only that each pointer belongs to some worker. It does not ask that all three took
    // part, since one quick worker may run all 30 tasks.
    for (const olv::thread* t : seen) {
        bool is_worker = false;
        for (const auto& w : pool.workers) {
            is_worker = is_worker || t == w.get();
        }
        EXPECT_TRUE(is_worker);
    }
}

// `order` is filled without a lock because a single worker runs the tasks one after another, and
// the pool is gone before the vector is read.
TEST(ThreadPool, OneWorkerRunsTasksInPushOrder)
{
    std::vector<int> order;
    {
        pool_type pool(1);
        for (int i = 0; i < 200; ++i) {
            pool.push([&order, i](olv::thread&) { order.push_back(i); });
        }
    }
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
}

TEST(ThreadPool, WorkersRunTasksAtTheSameTime)
{
    // Four tasks that each wait for all four to have started: this ends only
    // when four workers take tasks concurrently.
    std::atomic<int> arrived{0};
    pool_type pool(4);
    for (int i = 0; i < 4; ++i) {
        pool.push([&](olv::thread&) {
            ++arrived;
            // With fewer than four tasks running at once the counter would stop short of 4, so a
            // failure shows as a hang and not as a failed check.
            while (arrived.load() < 4) {
                std::this_thread::yield();
            }
        });
    }
    while (!pool.idle()) {
        std::this_thread::yield();
    }
    EXPECT_EQ(arrived.load(), 4);
}

// The first task blocks the only worker, so the second is certain to stay queued. That gives a
// moment at which both halves of the idle condition are false.
TEST(ThreadPool, IdleMeansQueueEmptyAndNothingRunning)
{
    pool_type pool(1);
    EXPECT_TRUE(pool.idle());

    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    std::atomic<bool> second_ran{false};
    pool.push([&](olv::thread&) {
        started = true;
        spin_until(release);
    });
    pool.push([&](olv::thread&) { second_ran = true; });
    spin_until(started);
    EXPECT_FALSE(pool.idle()); // one running, one queued
    release = true;
    while (!pool.idle()) {
        std::this_thread::yield();
    }
    // Idle implies every task pushed before has completed.
    EXPECT_TRUE(second_ran.load());
    EXPECT_EQ(pool.running.load(), 0);
    EXPECT_TRUE(pool.tasks.empty());
}

// The task owns a copy of the token, which makes the count 2 while the task exists. A count of 1
// as soon as idle() is true means the worker destroys the task before it stops counting as
// running.
TEST(ThreadPool, IdlePoolHoldsNoTaskCaptures)
{
    auto token = std::make_shared<int>(5);
    pool_type pool(2);
    pool.push([token](olv::thread&) {});
    while (!pool.idle()) {
        std::this_thread::yield();
    }
    EXPECT_EQ(token.use_count(), 1);
}

TEST(ThreadPool, TasksStillQueuedAtDestructionAllRunBeforeTheDestructorReturns)
{
    std::atomic<int> ran{0};
    {
        auto pool = std::make_unique<pool_type>(1);
        // The task uses this raw pointer because reset() changes the unique_ptr before it deletes
        // the pool, and reading it on the worker at the same time would be a data race.
        pool_type* raw = pool.get();
        // The first task holds the only worker until destruction has begun,
        // so the other 50 are still queued when stop is set.
        pool->push([raw, &ran](olv::thread&) {
            spin_until(raw->stop);
            ++ran;
        });
        for (int i = 0; i < 50; ++i) {
            pool->push([&ran](olv::thread&) { ++ran; });
        }
        pool.reset();
        EXPECT_EQ(ran.load(), 51);
    }
}

// The outer task counts itself and then pushes five more, 1 + 5 = 6. The wait ends when it has
// counted itself, so the scope may close while it is still pushing; those late tasks have to run
// as well.
TEST(ThreadPool, TaskMayPushIntoItsOwnPool)
{
    std::atomic<int> ran{0};
    {
        pool_type pool(2);
        pool.push([&](olv::thread&) {
            ++ran;
            for (int i = 0; i < 5; ++i) {
                pool.push([&](olv::thread&) { ++ran; });
            }
        });
        while (ran.load() < 1) {
            std::this_thread::yield();
        }
    }
    EXPECT_EQ(ran.load(), 6);
}

TEST(ThreadPool, DestroyingAnIdlePoolWakesItsWorkersAtOnce)
{
    // The idle wake-up is set far beyond any test timeout, so the destructor
    // returns only if stop reaches the sleeping workers by notification.
    must_return(
        [] {
            for (int round = 0; round < 3; ++round) {
                // All four workers have to be woken: a single one left asleep would keep the
                // destructor waiting for up to 24 hours.
                pool_type pool(4, std::chrono::hours(24));
                pool.push([](olv::thread&) {});
                while (!pool.idle()) {
                    std::this_thread::yield();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5)); // let the workers go to sleep
            }
        },
        "destroying an idle pool");
}

// Throws a std::string, a std::exception and an int. The string brings its own newline and the
// runtime_error has none, yet each report takes one line; an extra newline after the string would
// make the count 4.
TEST(ThreadPool, ThrowingTaskIsReportedOnOneLineAndThePoolCarriesOn)
{
    ::testing::internal::CaptureStderr();
    std::atomic<int> after{0};
    {
        pool_type pool(1);
        pool.push([](olv::thread&) { throw std::string("assert \"x\" failed at f.cpp:1 in g\n"); });
        pool.push([](olv::thread&) { throw std::runtime_error("runtime trouble"); });
        pool.push([](olv::thread&) { throw 42; });
        for (int i = 0; i < 5; ++i) {
            pool.push([&](olv::thread&) { ++after; });
        }
        // This loop also tests the bookkeeping: a throwing task that stayed counted as running
        // would keep idle() false for good.
        while (!pool.idle()) {
            std::this_thread::yield();
        }
        EXPECT_EQ(pool.running.load(), 0);
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(after.load(), 5);
    EXPECT_EQ(count_lines(err), 3);
    EXPECT_THAT(err, ::testing::HasSubstr("assert \"x\" failed at f.cpp:1 in g\n"));
    EXPECT_THAT(err, ::testing::HasSubstr("runtime trouble\n"));
    EXPECT_THAT(err, ::testing::HasSubstr("unknown exception\n"));
}

// Each task has a counter of its own, so a lost task shows as 0 and a repeated one as 2. In one
// common sum the two could cancel out.
TEST(ThreadPool, ManyProducersEveryTaskRunsOnce)
{
    constexpr int producers = 4;
    constexpr int per_producer = 500;
    std::vector<std::atomic<int>> hits(producers * per_producer);
    {
        pool_type pool(3);
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p) {
            threads.emplace_back([&, p] {
                for (int i = 0; i < per_producer; ++i) {
                    // Gives each producer its own block of indices: producer 2 with i = 7 hits 2 *
                    // 500 + 7 = 1007.
                    const int index = p * per_producer + i;
                    pool.push([&hits, index](olv::thread&) { ++hits[static_cast<std::size_t>(index)]; });
                }
            });
        }
        // The producers push through a reference to the pool, so they are joined while it still
        // exists. The pool's destructor then runs what is left in the queue.
        for (auto& t : threads) {
            t.join();
        }
    }
    for (const auto& h : hits) {
        ASSERT_EQ(h.load(), 1);
    }
}

// A batch of copies under one push: every copy runs exactly once, whether the
// workers are asleep when it arrives (no looking before sleeping, and an idle
// wake-up far beyond the test's bound, so only the push can wake them) or
// still looking at the queue. Rounds of different sizes, some larger and
// some smaller than the worker count.
TEST(ThreadPool, PushedCopiesEachRunOnceWhetherWorkersSleepOrLook)
{
    for (const auto spin : {std::chrono::microseconds(0), pool_type::default_spin_interval}) {
        SCOPED_TRACE(::testing::Message() << "looking for " << spin.count() << " microseconds");
        pool_type pool(3, std::chrono::hours(1), spin);
        std::atomic<int> ran{0};
        int expected = 0;
        // With three workers, 1 and 2 leave some without a copy, 3 can give one to each, and 7 and
        // 50 make workers take several. The second 1 tries a small batch after a larger one.
        // `expected` grows to 1, 3, 6, 13, 14 and 64.
        for (int copies : {1, 2, 3, 7, 1, 50}) {
            pool.push([&ran](olv::thread&) { ++ran; }, copies);
            expected += copies;
            must_return(
                [&] {
                    // The count alone is not enough: a copy may have counted itself while its
                    // worker is still marked as running. Waiting for idle() too lets each round
                    // start from a quiet pool.
                    while (ran.load() < expected || !pool.idle()) {
                        std::this_thread::yield();
                    }
                },
                "a batch of pushed copies");
            EXPECT_EQ(ran.load(), expected);
        }
    }
}

// ---------------------------------------------------------------------------
// olv::task_queue

TEST(TaskQueue, EmptyQueueDoesNothingAndProcessesNoEvents)
{
    olv::task_queue queue;
    bool posted_ran = false;
    QObject context;
    // The posted call serves as a probe: it runs only when something processes Qt events on this
    // thread, so `posted_ran` tells whether execute_task() did.
    QMetaObject::invokeMethod(&context, [&] { posted_ran = true; }, Qt::QueuedConnection);
    queue.execute_task();
    EXPECT_FALSE(posted_ran);
    QCoreApplication::processEvents(); // leave nothing behind for other tests
    EXPECT_TRUE(posted_ran);
}

// Each call uses up one entry, the empty function included, so three calls take the size from 3 to
// 2, 1 and 0.
TEST(TaskQueue, RunsTheFirstFunctionRemovesItAndProcessesEvents)
{
    olv::task_queue queue;
    std::vector<int> ran;
    bool posted_ran = false;
    queue.tasks.push_back([&] { ran.push_back(1); });
    queue.tasks.push_back(nullptr); // an empty function is skipped silently
    queue.tasks.push_back([&] { ran.push_back(3); });
    QObject context;
    QMetaObject::invokeMethod(&context, [&] { posted_ran = true; }, Qt::QueuedConnection);

    queue.execute_task();
    EXPECT_THAT(ran, ::testing::ElementsAre(1));
    EXPECT_EQ(queue.tasks.size(), 2u);
    // The test has not processed events itself up to here, so the probe can have run only inside
    // execute_task().
    EXPECT_TRUE(posted_ran);

    queue.execute_task();
    EXPECT_THAT(ran, ::testing::ElementsAre(1));
    EXPECT_EQ(queue.tasks.size(), 1u);

    queue.execute_task();
    EXPECT_THAT(ran, ::testing::ElementsAre(1, 3));
    EXPECT_TRUE(queue.tasks.empty());
}

TEST(TaskQueue, FunctionMayAppendToTheQueue)
{
    // Appending may reallocate the vector; the running function must not
    // live in it.
    olv::task_queue queue;
    std::vector<int> ran;
    queue.tasks.push_back([&] {
        ran.push_back(1);
        for (int i = 0; i < 100; ++i) {
            queue.tasks.push_back([&ran, i] { ran.push_back(100 + i); });
        }
        ran.push_back(2);
    });
    // Runs the one function it took and leaves the 100 entries added meanwhile to later calls,
    // which take them from the front: the next one appends 100.
    queue.execute_task();
    EXPECT_THAT(ran, ::testing::ElementsAre(1, 2));
    ASSERT_EQ(queue.tasks.size(), 100u);
    queue.execute_task();
    EXPECT_THAT(ran, ::testing::ElementsAre(1, 2, 100));
}

TEST(TaskQueue, ExecuteTaskIsASlot)
{
    olv::task_queue queue;
    bool ran = false;
    queue.tasks.push_back([&] { ran = true; });
    // A call by name goes through the meta-object and fails at run time if execute_task is not
    // registered there. The direct connection makes it run before invokeMethod returns.
    ASSERT_TRUE(QMetaObject::invokeMethod(&queue, "execute_task", Qt::DirectConnection));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(queue.tasks.empty());
}

} // namespace
