#pragma once

// Keeps what the program prints on standard output (the step timers' lines)
// off the test's output while it lives; one inside another leaves the outer
// one capturing. GoogleTest prints a failure's message on standard output
// too, so when the test has failed by the time the capture ends, what was
// captured goes to standard error: the message is not lost.

#include <gtest/gtest.h>

#include <iostream>
#include <string>

namespace olv_test {

class quiet_stdout
{
public:
    quiet_stdout()
    {
        if (depth++ == 0) {
            testing::internal::CaptureStdout();
        }
    }
    ~quiet_stdout()
    {
        if (--depth == 0) {
            const std::string captured = testing::internal::GetCapturedStdout();
            if (testing::Test::HasFailure()) {
                std::cerr << captured << std::flush;
            }
        }
    }
    quiet_stdout(const quiet_stdout&) = delete;
    quiet_stdout& operator=(const quiet_stdout&) = delete;

private:
    static inline int depth = 0;
};

} // namespace olv_test
