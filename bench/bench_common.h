#pragma once

#include <cstdlib>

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

} // namespace olv_bench
