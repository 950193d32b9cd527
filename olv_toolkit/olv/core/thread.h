#pragma once

#include <atomic>
#include <cerrno>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace olv {

// One operating-system thread that runs a work function with access to its
// own thread object.
//
// Flags: `finished` is true while no work runs (after construction and once
// the work function has returned), `should_stop` is set when the work has
// returned and by the destructor before it joins; long-running work polls it
// to end early.
//
// Callbacks: `on_finish` and then `on_finish_with_thread` run on the worker
// thread after the work function; register them before `start`.
// `on_destroy` and then `on_destroy_with_thread` run on the destroying thread,
// before the join, while the work may still be running.
//
// An exception that leaves the work function or a finish callback is caught
// on the worker thread and reported with one line on standard error; it
// never ends the process.
class thread
{
public:
    // Draws an id and starts a run of `work_function` at once.
    explicit thread(const std::function<void(thread&)>& work_function);
    // Draws an id; nothing is started.
    thread();
    // Runs the destroy callbacks, sets `should_stop` and joins the work.
    ~thread();

    thread(const thread&) = delete;
    thread& operator=(const thread&) = delete;

    // Starts a run of `work_function` on a new operating-system thread. A
    // previous run of this object that has not been joined yet is joined
    // first. If the system refuses the thread, std::system_error leaves the
    // call and the object keeps its earlier handle, with `finished` true.
    void start(const std::function<void(thread&)>& work_function);

    // The body of the operating-system thread.
    void do_work();

    std::shared_ptr<std::thread> handle;
    int id;
    std::atomic<bool> finished;
    std::atomic<bool> should_stop;
    std::vector<std::function<void()>> on_destroy;
    std::vector<std::function<void(thread&)>> on_destroy_with_thread;
    std::vector<std::function<void()>> on_finish;
    std::vector<std::function<void(thread&)>> on_finish_with_thread;
    std::function<void(thread&)> work;
};

// A thread whose destructor waits until the work function returns by itself:
// it joins without setting `should_stop` first.
class thread_wait : public thread
{
public:
    using thread::thread;
    virtual ~thread_wait();
};

// Makes the next `count` thread starts of this process (olv::thread::start,
// and olv::start_qthread) fail as a system without room for another thread
// fails them: with std::system_error of code `error` (EAGAIN: the
// address-space or the process limit reached). A count of 0 disarms it. For
// tests of the paths a refused thread takes. Returns how many refusals armed
// before were still untaken.
int refuse_thread_starts(int count, int error = EAGAIN);

// Takes one refusal armed by refuse_thread_starts: its error code, or 0 when
// none is armed.
int take_thread_start_refusal();

// Text of an exception caught with catch (...): what() of a std::exception,
// the text of a thrown std::string or C string, else "unknown exception".
// Trailing line ends are removed, so the text fits on one line.
std::string describe_exception(const std::exception_ptr& error);

// Writes "<where>: <description of error>" and a line end to standard error.
// Never throws.
void report_exception(const char* where, const std::exception_ptr& error) noexcept;

} // namespace olv
