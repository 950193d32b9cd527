#pragma once

// "custom_core_count" is process-wide: tests that set it put back what they
// found, so the order in which gtest runs them never matters.

#include "olv/core/global_storage.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace toolkit_test {

// Remembers "custom_core_count" on construction and restores it (or its
// absence) on destruction.
class core_count_guard
{
public:
    core_count_guard()
        : saved_(store::get(key(), INT_MIN))
    {
    }
    ~core_count_guard()
    {
        if (saved_ == INT_MIN) {
            store::erase(key());
        } else {
            store::set(key(), saved_);
        }
    }
    core_count_guard(const core_count_guard&) = delete;
    core_count_guard& operator=(const core_count_guard&) = delete;

    static void set(int count) { store::set(key(), count); }
    static void clear() { store::erase(key()); }

private:
    using store = olv::global_storage<std::string, int>;
    static std::string key() { return "custom_core_count"; }

    int saved_;
};

// A fixture whose tests start with "custom_core_count" unset.
class core_count_test : public ::testing::Test
{
protected:
    core_count_test() { core_count_guard::clear(); }

    static void set_count(int count) { core_count_guard::set(count); }

private:
    core_count_guard guard_;
};

} // namespace toolkit_test
