#pragma once

#include "olv/core/thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace olv {

template <typename Result>
class thread_pool;

// Calls ready() until it returns true (then returns true) or `interval` has
// passed (then returns false), pausing between calls and giving the
// processor to other threads now and then. For waits that usually end within
// microseconds, where sleeping and being woken would cost more.
template <typename Ready>
bool spin_until(Ready ready, std::chrono::microseconds interval)
{
    const auto until = std::chrono::steady_clock::now() + interval;
    for (int look = 1;; ++look) {
        if (ready()) {
            return true;
        }
#if defined(__SSE2__)
        _mm_pause();
#endif
        if (look % 16 == 0) {
            if (std::chrono::steady_clock::now() >= until) {
                return false;
            }
            std::this_thread::yield();
        }
    }
}

// A fixed set of workers that take tasks from one first-in-first-out queue.
// A task receives the thread object of the worker that runs it.
//
// The pool is idle when the queue is empty and no task is running; since
// `running` goes up under the lock that removes a task and down only after
// the task has returned, an idle pool has completed every task pushed before.
//
// Tasks run without the lock, so a task may push further tasks; it must not
// wait for its own pool to become idle (it counts itself as running).
//
// An exception that leaves a task is caught by the worker, reported with one
// line on standard error, and the worker carries on with the next task.
//
// Waking: a worker that finds the queue empty keeps looking for up to
// `spin_interval` (50 microseconds unless the constructor says otherwise;
// yielding the processor between looks) before it sleeps on
// the queue's condition; a push wakes sleeping workers only, so a burst of
// short calls hands its tasks to workers that are still awake without a
// system call per task.
//
// Destruction runs every task still queued, then joins the workers.
template <>
class thread_pool<void>
{
public:
    using task_type = std::function<void(thread&)>;

    // How long an idle worker keeps looking at the queue before it sleeps,
    // unless the constructor is told otherwise.
    static constexpr std::chrono::microseconds default_spin_interval{50};

    // Starts `count` workers; a count below 1 starts one worker. Idle workers
    // also wake every `idle_wake_interval` to look at `stop`; destruction
    // notifies them at once.
    // `spin` is how long an idle worker keeps looking at the queue before it
    // sleeps (zero: it sleeps at once).
    explicit thread_pool(int count, std::chrono::milliseconds idle_wake_interval = std::chrono::seconds(1),
        std::chrono::microseconds spin = default_spin_interval)
        : stop(false)
        , running(0)
        , idle_wake(idle_wake_interval)
        , spin_interval(spin)
    {
        const int worker_count = count < 1 ? 1 : count;
        workers.reserve(static_cast<std::size_t>(worker_count));
        try {
            for (int i = 0; i < worker_count; ++i) {
                workers.push_back(std::make_unique<thread_wait>([this](thread& self) { worker_loop(self); }));
            }
        } catch (...) {
            // A refused thread: let the workers already started leave their
            // loops, join them, and report the failure.
            shut_down();
            throw;
        }
    }

    ~thread_pool()
    {
        shut_down();
    }

    thread_pool(const thread_pool&) = delete;
    thread_pool& operator=(const thread_pool&) = delete;


    // Appends a copy of `task` to the queue and wakes one sleeping worker.
    void push(const task_type& task) { push(task, 1); }

    void push(task_type&& task)
    {
        int wake = 0;
        {
            std::unique_lock<std::mutex> guard(queue_mutex, std::defer_lock);
            lock_queue(guard);
            tasks.push_back(std::move(task));
            queued.fetch_add(1, std::memory_order_release);
            wake = sleeping > 0 ? 1 : 0;
        }
        wake_sleepers(wake);
    }

    // Appends `copies` copies of `task` under one lock and wakes as many
    // sleeping workers as there are new tasks (fewer when fewer sleep). If
    // memory runs out part way, the copies already appended stay queued and
    // std::bad_alloc leaves the call.
    void push(const task_type& task, int copies)
    {
        int wake = 0;
        std::exception_ptr refused;
        {
            std::unique_lock<std::mutex> guard(queue_mutex, std::defer_lock);
            lock_queue(guard);
            int added = 0;
            try {
                for (; added < copies; ++added) {
                    tasks.push_back(task);
                }
            } catch (...) {
                refused = std::current_exception();
            }
            queued.fetch_add(added, std::memory_order_release);
            wake = added < sleeping ? added : sleeping;
        }
        wake_sleepers(wake);
        if (refused) {
            std::rethrow_exception(refused);
        }
    }

    // True when the queue is empty and no task is running, tested under the
    // queue lock.
    bool idle()
    {
        std::lock_guard<std::mutex> guard(queue_mutex);
        return tasks.empty() && running.load() == 0;
    }

    std::vector<std::unique_ptr<thread_wait>> workers;
    std::deque<task_type> tasks;
    std::mutex queue_mutex;
    std::atomic<bool> stop;
    std::condition_variable queue_changed;
    std::atomic<std::int64_t> running;
    std::chrono::milliseconds idle_wake;
    const std::chrono::microseconds spin_interval;

private:
    // Tasks in the queue, readable without the lock (workers look at it
    // while they spin); changed under the lock with the queue.
    std::atomic<std::int64_t> queued{0};
    // Workers waiting on queue_changed; guarded by queue_mutex.
    int sleeping = 0;

    // Takes the queue lock, first trying for a moment without sleeping:
    // it is only ever held for a few instructions, and a worker that goes
    // to sleep on it costs a system call to it and to whoever wakes it.
    static void lock_queue(std::unique_lock<std::mutex>& lock)
    {
        for (int attempt = 0; attempt < 64; ++attempt) {
            if (lock.try_lock()) {
                return;
            }
#if defined(__SSE2__)
            _mm_pause();
#endif
        }
        lock.lock();
    }

    void wake_sleepers(int count)
    {
        for (int i = 0; i < count; ++i) {
            queue_changed.notify_one();
        }
    }

    // Looks at the queue without the lock for up to spin_interval; true when
    // a task (or the stop) turned up.
    bool spin_for_work(const thread& self)
    {
        return spin_until(
            [this, &self] {
                return queued.load(std::memory_order_acquire) > 0 || stop.load(std::memory_order_relaxed) ||
                       self.should_stop.load(std::memory_order_relaxed);
            },
            spin_interval);
    }

    void shut_down()
    {
        {
            std::lock_guard<std::mutex> guard(queue_mutex);
            stop.store(true);
        }
        queue_changed.notify_all();
        // Each worker drains the queue before it leaves; destroy from the
        // last to the first.
        while (!workers.empty()) {
            workers.pop_back();
        }
    }

    void worker_loop(thread& self)
    {
        while (!self.should_stop.load()) {
            std::unique_lock<std::mutex> lock(queue_mutex, std::defer_lock);
            lock_queue(lock);
            if (!tasks.empty()) {
                running.fetch_add(1);
                task_type task = std::move(tasks.front());
                tasks.pop_front();
                queued.fetch_sub(1, std::memory_order_relaxed);
                lock.unlock();
                try {
                    task(self);
                } catch (...) {
                    report_exception("olv::thread_pool: a task threw", std::current_exception());
                }
                // Release the task's captures before it stops counting as
                // running, so an idle pool holds no captured state.
                task = nullptr;
                running.fetch_sub(1);
                continue;
            }
            if (stop.load()) {
                break;
            }
            lock.unlock();
            if (spin_for_work(self)) {
                continue;
            }
            lock_queue(lock);
            ++sleeping;
            queue_changed.wait_for(lock, idle_wake, [this] { return !tasks.empty() || stop.load(); });
            --sleeping;
        }
    }
};

} // namespace olv
