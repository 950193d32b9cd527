#pragma once

#include "olv/core/thread_pool.h"

#include <QRect>

#include <functional>

namespace olv {

// The threads this process can run at once: the processors its affinity
// mask lets it use (a process held to some processors by a container's
// cpuset or by taskset gets that count, not the machine's), else
// std::thread::hardware_concurrency(); at least 1. Asked once.
int usable_thread_count();

// The band count a runner uses for a requested count: the count itself when
// it is 1 or more; otherwise the int named value "custom_core_count" (default
// usable_thread_count()); a stored value below 1 again means that count.
// The result is always at least 1.
int resolved_core_count(int count);

// Cuts `rectangle` into `count` bands of whole rows (or whole columns when
// `columns` is true), runs every non-empty band once and returns when every
// band of this call is done.
//
// Band rule: with extent the rectangle's height (rows) or width (columns),
// every band but the last has extent / count rows or columns; the last band
// reaches the far edge and takes the remainder. Bands of size 0 are skipped,
// and an empty rectangle returns at once without calling the band function.
// A count below 1 is resolved by resolved_core_count().
//
// Who runs the bands: a call with one non-empty band runs it on the calling
// thread. A call with more pushes one task fewer than it has bands into
// `pool` and runs bands itself as well; the calling thread and the call's
// tasks take the bands in band order, each band exactly once, so no more
// than `count` bands of a call run at once. When the caller finds no band
// left to take it waits for the band that finishes last: it looks at the
// count for a moment (50 microseconds at most), then sleeps until that band
// wakes it. A call never waits for another call's bands: if every worker is busy elsewhere,
// the caller runs all of its own bands, and its tasks, when their turn
// comes, find nothing left and end at once.
//
// The band function is copied once per band; its copies run at the same time
// on different threads, each on its own band, and are released before the
// call returns.
//
// Failures: the first exception thrown by a band is rethrown on the calling
// thread once every band of the call has finished (the other bands still
// run). A band function must not call a runner on the pool that runs it
// (whether the band runs on a worker or on the caller): such a call throws (a
// std::string from olv::assert_or_throw), as does an empty band function.
void run_bands(thread_pool<void>& pool, QRect rectangle, const std::function<void(QRect)>& band_function, bool columns,
    int count);

// Runs `band_function` over `rectangle` in `count` bands (see run_bands) on
// one pool that lives as long as the process. The pool has one worker per
// usable thread (usable_thread_count()), whatever count the first call asks
// for; calls with more bands than workers run the rest as workers (or the
// caller) come free.
// Calls from different threads may overlap. A band function must not call
// threaded_process itself.
void threaded_process(QRect rectangle, std::function<void(QRect)> band_function, bool columns = false, int count = 0);

} // namespace olv
