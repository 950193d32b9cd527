#pragma once

// Scope timer: records numbered, labelled steps of one operation and prints
// a timing and throughput report on olv::debug_out when destroyed.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace olv {

class step_timer
{
public:
    struct step
    {
        std::string label;
        std::chrono::steady_clock::time_point time;
        int work_amount;
    };

    // work_amount: bytes the whole operation processes (0: none).
    step_timer(const char* name, bool enabled, std::uint64_t work_amount = 0);
    ~step_timer();

    step_timer(const step_timer&) = delete;
    step_timer& operator=(const step_timer&) = delete;

    // Records the end of a phase, labelled "<index> <text>" (or "<index>"
    // when text is empty); work_amount is the bytes of that phase.
    void add_step(const std::string& text, int work_amount = 0);

    // Public so that a running operation can extend the name and tests can
    // move the start back.
    std::string name;
    std::vector<step> steps;
    bool enabled;
    std::uint64_t work_amount;
    std::chrono::steady_clock::time_point start;

private:
    void print_report() const;
};

} // namespace olv
