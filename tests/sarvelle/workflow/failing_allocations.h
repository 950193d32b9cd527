#pragma once
// Makes one allocation of the test's process fail, as a process meets the
// end of its memory or of its address-space limit there: malloc and its
// kin return null (with ENOMEM) and operator new throws std::bad_alloc.
// Only allocations of at least a given size count, so that the failure
// falls on the pictures and masks of a photo, not on Qt's small blocks.
// Linked into one test binary of its own (failing_allocations.cpp replaces
// the C library's allocation functions there). Unavailable in sanitizer
// builds, whose runtime owns those functions.

#include <cstddef>

namespace olv_test {

// Whether this binary can make allocations fail.
bool failing_allocations_available();

// From now on, the count-th allocation (1 is the next one) of at least
// min_bytes fails; every other allocation succeeds.
void fail_allocation(std::size_t min_bytes, long count);

// From now on, the count-th allocation of at least min_bytes and every
// later one of that size fail, as where memory cannot hold a picture of the
// photo at all; smaller ones succeed.
void fail_allocations_from(std::size_t min_bytes, long count);

// No allocation fails any more. Returns whether the armed failure happened.
bool stop_failing_allocations();

} // namespace olv_test
