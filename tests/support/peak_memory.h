#pragma once

// The peak resident memory of this process over a stretch of a test, from
// the process's own figures: the kernel's high-water mark (VmHWM) is reset
// through /proc/self/clear_refs when the stretch begins, so what came before
// does not count, and the resident size at that moment is the baseline.

#include <cstdint>
#include <fstream>
#include <string>

namespace olv_test {

// A "VmXXX:" line of /proc/self/status in bytes; -1 when it is missing.
inline std::int64_t status_bytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            return std::stoll(line.substr(prefix.size())) * 1024;
        }
    }
    return -1;
}

class peak_memory
{
public:
    // Starts a stretch; ok() tells whether the high-water mark could be reset.
    peak_memory()
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5" << std::flush;
        reset_ = static_cast<bool>(clear);
        baseline_ = status_bytes("VmRSS");
    }

    bool ok() const { return reset_ && baseline_ >= 0; }

    // How far the resident memory rose above the baseline at its peak.
    std::int64_t rise() const { return status_bytes("VmHWM") - baseline_; }

private:
    bool reset_ = false;
    std::int64_t baseline_ = -1;
};

} // namespace olv_test
