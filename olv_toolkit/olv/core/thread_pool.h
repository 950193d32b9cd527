#pragma once

#include "olv/core/thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace olv {

template <typename Result>
class thread_pool;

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
// Destruction runs every task still queued, then joins the workers.
template <>
class thread_pool<void>
{
public:
    using task_type = std::function<void(thread&)>;

    // Starts `count` workers; a count below 1 starts one worker. Idle workers
    // also wake every `idle_wake_interval` to look at `stop`; destruction
    // notifies them at once.
    explicit thread_pool(int count, std::chrono::milliseconds idle_wake_interval = std::chrono::seconds(1))
        : stop(false)
        , running(0)
        , idle_wake(idle_wake_interval)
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

    // Appends a copy of `task` to the queue and wakes one waiting worker.
    void push(const task_type& task)
    {
        std::lock_guard<std::mutex> guard(queue_mutex);
        tasks.push_back(task);
        queue_changed.notify_one();
    }

    void push(task_type&& task)
    {
        std::lock_guard<std::mutex> guard(queue_mutex);
        tasks.push_back(std::move(task));
        queue_changed.notify_one();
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

private:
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
            std::unique_lock<std::mutex> lock(queue_mutex);
            if (!tasks.empty()) {
                running.fetch_add(1);
                task_type task = std::move(tasks.front());
                tasks.pop_front();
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
            queue_changed.wait_for(lock, idle_wake, [this] { return !tasks.empty() || stop.load(); });
        }
    }
};

} // namespace olv
