/*
 * Runs a function on its own operating-system thread and reports what it throws. start() stores
 * the function in work, then creates the std::thread whose body is do_work(), which calls it, sets
 * the flags and runs the finish callbacks. A later start() or the destructor joins the handle. The
 * refusal counter lets start() throw as if the system had no room for a thread.
 */
#include "olv/core/thread.h"

#include <cstdio>
#include <mutex>
#include <system_error>

namespace olv {

namespace {

// Ids count up from 1; the lock keeps two objects constructed at once from drawing the same one.
int next_thread_id()
{
    static std::mutex mutex;
    static int counter = 0;
    std::lock_guard<std::mutex> guard(mutex);
    return ++counter;
}

std::atomic<int> refused_starts{0};
std::atomic<int> refusal_error{EAGAIN};

} // namespace

int refuse_thread_starts(int count, int error)
{
    // The code is stored before the count, so a start that takes one of the new refusals finds the
    // new code.
    refusal_error.store(error);
    return refused_starts.exchange(count > 0 ? count : 0);
}

int take_thread_start_refusal()
{
    int left = refused_starts.load();
    while (left > 0) {
        // A failed exchange reloads left, so the loop retries with the current count, and two
        // concurrent starts cannot take the same refusal.
        if (refused_starts.compare_exchange_weak(left, left - 1)) {
            return refusal_error.load();
        }
    }
    return 0;
}

thread::thread(const std::function<void(thread&)>& work_function)
    : id(next_thread_id())
    , finished(true)
    , should_stop(false)
{
    start(work_function);
}

thread::thread()
    : id(next_thread_id())
    , finished(true)
    , should_stop(false)
{
}

thread::~thread()
{
    for (auto& callback : on_destroy) {
        if (callback) {
            callback();
        }
    }
    for (auto& callback : on_destroy_with_thread) {
        if (callback) {
            callback(*this);
        }
    }
    should_stop.store(true);
    if (handle && handle->joinable()) {
        handle->join();
    }
}

void thread::start(const std::function<void(thread&)>& work_function)
{
    // Replacing a joinable std::thread would end the process, and the
    // earlier run may still read `work`: wait for it first.
    if (handle && handle->joinable()) {
        handle->join();
    }
    finished.store(false);
    should_stop.store(false);
    // Assigned before the std::thread is created, because do_work() reads it on the new thread.
    work = work_function;
    try {
        if (const int refused = take_thread_start_refusal()) {
            throw std::system_error(std::error_code(refused, std::generic_category()));
        }
        handle = std::make_shared<std::thread>(&thread::do_work, this);
    } catch (...) {
        work = nullptr;
        finished.store(true);
        throw;
    }
}

void thread::do_work()
{
    try {
        if (work) {
            work(*this);
        }
    } catch (...) {
        report_exception("olv::thread: the work function threw", std::current_exception());
    }
    // Release what the work function captured, here and before the flags
    // change.
    work = nullptr;
    // From here the object reads as finished while its finish callbacks may still be running; a
    // join waits for those too.
    finished.store(true);
    should_stop.store(true);
    for (auto& callback : on_finish) {
        try {
            if (callback) {
                callback();
            }
        } catch (...) {
            report_exception("olv::thread: a finish callback threw", std::current_exception());
        }
    }
    for (auto& callback : on_finish_with_thread) {
        try {
            if (callback) {
                callback(*this);
            }
        } catch (...) {
            report_exception("olv::thread: a finish callback threw", std::current_exception());
        }
    }
}

thread_wait::~thread_wait()
{
    // Runs before ~thread(), which then finds nothing left to join; the destroy callbacks
    // therefore run after the work has ended.
    if (handle && handle->joinable()) {
        handle->join();
    }
}

std::string describe_exception(const std::exception_ptr& error)
{
    std::string text;
    if (!error) {
        text = "no exception";
    } else {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            text = e.what();
        } catch (const std::string& s) {
            text = s;
        } catch (const char* s) {
            text = s ? s : "";
        } catch (...) {
            text = "unknown exception";
        }
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    // Line ends left inside the text become spaces, so two lines "a" and "b" come out as "a b".
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

void report_exception(const char* where, const std::exception_ptr& error) noexcept
{
    try {
        const std::string line = std::string(where ? where : "") + ": " + describe_exception(error) + "\n";
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    } catch (...) {
        // A fixed text needs no string to be built, which may be what failed above.
        std::fputs("olv: an exception was caught and could not be described\n", stderr);
    }
}

} // namespace olv
