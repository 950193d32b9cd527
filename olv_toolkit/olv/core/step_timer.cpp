/*
 * Takes steady-clock times at construction, at each add_step and at destruction, and turns them
 * into a report. The destructor prints only if enabled is set at that moment; steps are recorded
 * either way. The report gives the whole run first, then each phase measured from the step before
 * it, then the time after the last step.
 */
#include "olv/core/step_timer.h"

#include "olv/core/debug_output.h"

#include <iostream>

namespace olv {

namespace {

using clock_type = std::chrono::steady_clock;

// Whole microseconds of the difference, as seconds.
double seconds_between(clock_type::time_point from, clock_type::time_point to)
{
    // The integer division drops the rest: 1999 ns becomes 1 microsecond, and 999 ns becomes 0,
    // which is why print_report tests for a time above zero before it divides by it.
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
    return static_cast<double>(nanoseconds / 1000) / 1000000.0;
}

double throughput(double amount, double seconds)
{
    // Bytes per second over 1024 cubed: 2147483648 bytes in 2 s give 1.
    return amount / seconds / 1024 / 1024 / 1024;
}

} // namespace

step_timer::step_timer(const char* name_, bool enabled_, std::uint64_t work_amount_)
    : name(name_ ? name_ : "")
    , enabled(enabled_)
    , work_amount(work_amount_)
    , start(clock_type::now())
{
}

step_timer::~step_timer()
{
    if (!enabled) {
        return;
    }
    try {
        print_report();
    } catch (...) {
        // A report must never end the process, also not during unwinding.
    }
}

void step_timer::add_step(const std::string& text, int work_amount_)
{
    // The size before the push is the index, so the first step is labelled 0.
    std::string label = std::to_string(steps.size());
    if (!text.empty()) {
        label += " ";
        label += text;
    }
    const auto now = clock_type::now();
    steps.push_back(step{std::move(label), now, work_amount_});
}

void step_timer::print_report() const
{
    std::ostream& out = debug_out();
    const auto now = clock_type::now();
    const double total = seconds_between(start, now);
    if (!name.empty()) {
        out << total << " \t<- " << name;
        if (work_amount != 0 && total > 0) {
            out << " \t" << throughput(static_cast<double>(work_amount), total) << " GB/s";
        }
    } else {
        out << "timer time: " << total;
    }
    out << std::endl;

    auto previous = start;
    for (const step& s : steps) {
        const double duration = seconds_between(previous, s.time);
        out << "  " << duration << " \t<- " << s.label;
        if (s.work_amount != 0 && duration > 0) {
            out << " \t" << throughput(static_cast<double>(s.work_amount), duration) << " GB/s";
        }
        out << std::endl;
        previous = s.time;
    }

    if (!steps.empty()) {
        const auto end = clock_type::now();
        out << "  " << seconds_between(steps.back().time, end) << " to end" << std::endl;
    }
}

} // namespace olv
