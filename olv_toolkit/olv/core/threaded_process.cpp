#include "olv/core/threaded_process.h"

#include "olv/core/exception.h"
#include "olv/core/global_storage.h"

#include <QPoint>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace olv {

namespace {

// How long a caller whose bands all run elsewhere looks at their count
// before it sleeps.
constexpr std::chrono::microseconds spin_interval{50};

// The pool whose band this thread is running at the moment, if any.
thread_local const thread_pool<void>* running_band_pool = nullptr;

// Marks this thread as running a band of `pool` while it lives.
class band_scope
{
public:
    explicit band_scope(const thread_pool<void>* pool)
        : outer_(running_band_pool)
    {
        running_band_pool = pool;
    }
    ~band_scope() { running_band_pool = outer_; }
    band_scope(const band_scope&) = delete;
    band_scope& operator=(const band_scope&) = delete;

private:
    const thread_pool<void>* outer_;
};

// One call of run_bands with more than one band. The calling thread and the
// pool tasks of the call take bands by index from `next`; whoever takes a
// band runs it, so a band is started only by a thread that is free to run
// it. The band that finishes last wakes the caller.
//
// Pool tasks own a share of the record: a task that is still queued when
// every band is done (its worker busy with another call's bands) finds
// nothing left to take and only drops its share, long after the call has
// returned.
struct band_call
{
    band_call(const thread_pool<void>* pool_, std::vector<QRect> bands_, const std::function<void(QRect)>& function_)
        : pool(pool_)
        , bands(std::move(bands_))
        , function(&function_)
        , unfinished(static_cast<int>(bands.size()))
    {
    }

    const thread_pool<void>* const pool;
    const std::vector<QRect> bands;
    // The caller's band function. Read only to copy it for a band that has
    // been taken and not finished, so the caller's object is still alive.
    const std::function<void(QRect)>* const function;

    std::atomic<int> next{0};
    std::atomic<int> unfinished;

    std::mutex mutex;
    std::condition_variable all_done;
    bool done = false;             // guarded by mutex
    std::exception_ptr error;      // the first failure; guarded by mutex

    // Takes and runs bands until none is left. Returns without waiting for
    // bands that other threads are running.
    void run_available()
    {
        for (;;) {
            const int index = next.fetch_add(1, std::memory_order_relaxed);
            if (index >= static_cast<int>(bands.size())) {
                return;
            }
            run_band(bands[static_cast<std::size_t>(index)]);
        }
    }

    void run_band(const QRect& band)
    {
        {
            const band_scope scope(pool);
            try {
                // Each band runs its own copy, released before the band
                // counts as done.
                std::function<void(QRect)> local = *function;
                local(band);
            } catch (...) {
                std::lock_guard<std::mutex> guard(mutex);
                if (!error) {
                    error = std::current_exception();
                }
            }
        }
        if (unfinished.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> guard(mutex);
            done = true;
            all_done.notify_one();
        }
    }

    // Sleeps until every band is done and takes the first failure out of
    // the record: the exception then belongs to the caller alone, whichever
    // thread drops the record's last share.
    //
    // Bands of a short call usually end within microseconds of the caller's
    // last one: the caller looks at the count for a moment before it sleeps,
    // so that no wake-up is needed then.
    std::exception_ptr wait()
    {
        spin_until([this] { return unfinished.load(std::memory_order_acquire) == 0; }, spin_interval);
        std::unique_lock<std::mutex> lock(mutex);
        all_done.wait(lock, [this] { return done || unfinished.load(std::memory_order_acquire) == 0; });
        return std::move(error);
    }
};

} // namespace

int usable_thread_count()
{
    // Asked once: both queries read the system's processor lists every time.
    static const int usable = [] {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
            const int count = CPU_COUNT(&allowed);
            if (count >= 1) {
                return count;
            }
        }
        const int hardware = static_cast<int>(std::thread::hardware_concurrency());
        return hardware < 1 ? 1 : hardware;
    }();
    return usable;
}

int resolved_core_count(int count)
{
    if (count >= 1) {
        return count;
    }
    const int usable = usable_thread_count();
    const int resolved = global_storage<std::string, int>::get("custom_core_count", usable);
    return resolved < 1 ? usable : resolved;
}

void run_bands(thread_pool<void>& pool, QRect rectangle, const std::function<void(QRect)>& band_function, bool columns,
    int count)
{
    OLV_ASSERT(running_band_pool != &pool, "running_band_pool != &pool", "olv::run_bands");
    count = resolved_core_count(count);

    // 64-bit arithmetic: the extent of a rectangle spanning the whole int
    // range does not fit an int.
    const std::int64_t left = rectangle.left();
    const std::int64_t top = rectangle.top();
    const std::int64_t right = rectangle.right();
    const std::int64_t bottom = rectangle.bottom();
    const std::int64_t width = right - left + 1;
    const std::int64_t height = bottom - top + 1;
    if (width < 1 || height < 1) {
        return;
    }
    OLV_ASSERT(static_cast<bool>(band_function), "band_function", "olv::run_bands");

    const std::int64_t first = columns ? left : top;
    const std::int64_t extent = columns ? width : height;
    const std::int64_t size = count == 1 ? extent : extent / count;

    auto make_band = [&](std::int64_t start, std::int64_t end) {
        return columns ? QRect(QPoint(static_cast<int>(start), static_cast<int>(top)),
                             QPoint(static_cast<int>(end), static_cast<int>(bottom)))
                       : QRect(QPoint(static_cast<int>(left), static_cast<int>(start)),
                             QPoint(static_cast<int>(right), static_cast<int>(end)));
    };
    const std::int64_t last_start = first + (static_cast<std::int64_t>(count) - 1) * size;
    const std::int64_t far_edge = first + extent - 1;

    // A single band runs on the calling thread: handing it to a worker and
    // waiting for it would only add the hand-over.
    if (size < 1 || count == 1) {
        const band_scope scope(&pool);
        std::function<void(QRect)> local = band_function;
        local(make_band(last_start, far_edge));
        return;
    }

    std::vector<QRect> bands;
    bands.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i + 1 < count; ++i) {
        const std::int64_t start = first + i * size;
        bands.push_back(make_band(start, start + size - 1));
    }
    bands.push_back(make_band(last_start, far_edge));

    auto call = std::make_shared<band_call>(&pool, std::move(bands), band_function);
    // The caller runs bands too, so one task fewer than bands is enough to
    // keep `count` bands going at once.
    const int helpers = static_cast<int>(call->bands.size()) - 1;
    try {
        pool.push([call](thread&) { call->run_available(); }, helpers);
    } catch (const std::bad_alloc&) {
        // No room for another task: the bands it would have taken are left
        // to the caller and the tasks already queued, so the call still
        // does all of its work.
    }
    call->run_available();
    const std::exception_ptr error = call->wait();
    if (error) {
        std::rethrow_exception(error);
    }
}

void threaded_process(QRect rectangle, std::function<void(QRect)> band_function, bool columns, int count)
{
    // One worker per usable thread, whatever the first call asks for: the
    // caller runs bands as well, so a call of that many bands never waits
    // for a free worker.
    static thread_pool<void> threads(usable_thread_count());
    run_bands(threads, rectangle, band_function, columns, count);
}

} // namespace olv
