#pragma once

#include <cstdlib>
#include <iostream>
#include <streambuf>

namespace olv_bench {

// True when the benchmark runs as a CI smoke test: inputs shrink so that one
// run of every benchmark costs seconds.
inline bool smoke()
{
    const char* v = std::getenv("OLV_BENCH_SMOKE");
    return v != nullptr && *v != '\0' && *v != '0';
}

// Picks the full-size or the smoke-test value.
inline int size(int full, int small)
{
    return smoke() ? small : full;
}

// Standard output swallowed while an object lives (loaders report their
// profile decision on every load, timers their steps).
class quiet_stdout
{
public:
    quiet_stdout()
        : saved_(std::cout.rdbuf(&sink_))
    {
    }
    ~quiet_stdout() { std::cout.rdbuf(saved_); }
    quiet_stdout(const quiet_stdout&) = delete;
    quiet_stdout& operator=(const quiet_stdout&) = delete;

private:
    struct null_buffer : std::streambuf
    {
        int overflow(int c) override { return traits_type::not_eof(c); }
        std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    } sink_;
    std::streambuf* saved_;
};

} // namespace olv_bench
