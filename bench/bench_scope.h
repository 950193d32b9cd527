#pragma once

// Scope helpers of the application's benchmarks: standard output silenced
// (the step timers report there) and "custom_core_count" set for one
// benchmark.

#include "olv/core/global_storage.h"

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

} // namespace olv_bench
