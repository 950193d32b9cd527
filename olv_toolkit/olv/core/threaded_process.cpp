#include "olv/core/threaded_process.h"

#include "olv/core/exception.h"
#include "olv/core/global_storage.h"

#include <QPoint>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <thread>
#include <utility>

namespace olv {

namespace {

// The pool whose band this thread is running at the moment, if any.
thread_local const thread_pool<void>* running_band_pool = nullptr;

// Completion state of one call, owned by the calling thread. A band task's
// last access to it is the increment of `finished`.
struct band_call
{
    std::atomic<int> finished{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;
};

void wait_for_bands(const band_call& call, int count)
{
    while (call.finished.load(std::memory_order_acquire) < count) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

} // namespace

int resolved_core_count(int count)
{
    if (count >= 1) {
        return count;
    }
    const int hardware = static_cast<int>(std::thread::hardware_concurrency());
    int resolved = global_storage<std::string, int>::get("custom_core_count", hardware);
    if (resolved < 1) {
        resolved = hardware;
    }
    return resolved < 1 ? 1 : resolved;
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

    band_call call;
    const thread_pool<void>* const pool_address = &pool;
    auto make_band = [&](std::int64_t start, std::int64_t end) {
        return columns ? QRect(QPoint(static_cast<int>(start), static_cast<int>(top)),
                             QPoint(static_cast<int>(end), static_cast<int>(bottom)))
                       : QRect(QPoint(static_cast<int>(left), static_cast<int>(start)),
                             QPoint(static_cast<int>(right), static_cast<int>(end)));
    };
    auto push_band = [&](const QRect& band) {
        pool.push([state = &call, pool_address, band, function = band_function](thread&) mutable {
            const thread_pool<void>* const outer = running_band_pool;
            running_band_pool = pool_address;
            try {
                // The copy is released here, before the band counts as done.
                std::function<void(QRect)> local = std::move(function);
                local(band);
            } catch (...) {
                bool expected = false;
                if (state->failed.compare_exchange_strong(expected, true)) {
                    state->error = std::current_exception();
                }
            }
            running_band_pool = outer;
            state->finished.fetch_add(1, std::memory_order_acq_rel);
        });
    };

    int pushed = 0;
    try {
        if (size >= 1) {
            for (std::int64_t i = 0; i + 1 < count; ++i) {
                const std::int64_t start = first + i * size;
                push_band(make_band(start, start + size - 1));
                ++pushed;
            }
        }
        const std::int64_t last_start = first + (static_cast<std::int64_t>(count) - 1) * size;
        const std::int64_t far_edge = first + extent - 1;
        if (last_start <= far_edge) {
            push_band(make_band(last_start, far_edge));
            ++pushed;
        }
    } catch (...) {
        // Bands already queued refer to this call: let them finish first.
        wait_for_bands(call, pushed);
        throw;
    }

    wait_for_bands(call, pushed);
    if (call.error) {
        std::rethrow_exception(call.error);
    }
}

void threaded_process(QRect rectangle, std::function<void(QRect)> band_function, bool columns, int count)
{
    count = resolved_core_count(count);
    static thread_pool<void> threads(count);
    run_bands(threads, rectangle, band_function, columns, count);
}

} // namespace olv
