#pragma once

// Scope helpers of the application's benchmarks: standard output silenced
// (the step timers report there), "custom_core_count" set for one
// benchmark, the offscreen platform and the run with the window released
// quietly at the end.

#include "olv/core/global_storage.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <string>

namespace olv_bench {

// Standard output switched off while it lives.
class quiet_output
{
public:
    quiet_output()
        : saved_(std::cout.rdbuf(nullptr))
    {
    }
    ~quiet_output()
    {
        std::cout.rdbuf(saved_);
        std::cout.clear();
    }
    quiet_output(const quiet_output&) = delete;
    quiet_output& operator=(const quiet_output&) = delete;

private:
    std::streambuf* saved_;
};

// "custom_core_count" for one benchmark (a count below 1 leaves it alone);
// unset again afterwards (every hardware thread).
class core_count
{
public:
    explicit core_count(int count)
        : active_(count > 0)
    {
        if (active_) {
            olv::global_storage<std::string, int>::set("custom_core_count", count);
        }
    }
    ~core_count()
    {
        if (active_) {
            olv::global_storage<std::string, int>::erase("custom_core_count");
        }
    }
    core_count(const core_count&) = delete;
    core_count& operator=(const core_count&) = delete;

private:
    bool active_;
};

// Registers a benchmark timed in real time and reported in `unit`.
inline void register_real_time(const char* name, void (*function)(benchmark::State&), benchmark::TimeUnit unit)
{
    benchmark::RegisterBenchmark(name, function)->UseRealTime()->Unit(unit);
}

// The offscreen platform unless the caller chose one: the window's
// benchmarks need a QApplication but no screen.
inline void prefer_offscreen_platform()
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
}

// Runs the registered benchmarks, then release() with standard output
// silenced: the window's own timers report when it goes, and the results
// stay the only output (--benchmark_format=json).
template <typename Release>
int run_benchmarks_then(int& argc, char** argv, Release release)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    quiet_output quiet;
    release();
    return 0;
}

} // namespace olv_bench
