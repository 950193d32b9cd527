/*
 * Checks how a rectangle is cut into row or column bands that run on a thread pool, and what the
 * caller may rely on when the call returns. Most tests go through record(), which lets the bands
 * report to a locked recorder, closes it once the call is back and compares the sorted list with
 * an expected one. A band that reports after closing counts as late. The automatic band count
 * comes from the process-wide "custom_core_count" entry, which tests set or erase and the fixture
 * puts back. Tests that could hang give up after a time limit instead.
 */
#include "olv/core/global_storage.h"
#include "olv/core/thread_pool.h"
#include "olv/core/threaded_process.h"
#include "support/core_count.h"
#include "../../support/processors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QPoint>
#include <QRect>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

// gtest finds this overload by argument-dependent lookup, so it has to live in the namespace of
// QRect, which a Qt build may configure. Failures then show the inclusive corners, the form in
// which span() takes them.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QRect& r, std::ostream* os)
{
    *os << "QRect(" << r.left() << "," << r.top() << " .. " << r.right() << "," << r.bottom() << ")";
}
QT_END_NAMESPACE

namespace {

using int_store = olv::global_storage<std::string, int>;
const char* const core_key = "custom_core_count";

// Collects the bands one call hands to its band function. Bands that arrive
// after the call returned are counted as late.
struct recorder
{
    std::mutex mutex;
    std::vector<QRect> bands;
    bool closed = false;
    int late = 0;

    // A late band is still stored, but it is not in the list that close() has already returned;
    // only the counter tells of it.
    void add(const QRect& band)
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (closed) {
            ++late;
        }
        bands.push_back(band);
    }

    // Closing and copying happen under one lock, so each band is either in the returned list or
    // counted as late. Bands finish in any order; sorting by top, then left, makes the list
    // comparable for rows as well as for columns.
    std::vector<QRect> close()
    {
        std::lock_guard<std::mutex> guard(mutex);
        closed = true;
        std::vector<QRect> sorted = bands;
        std::sort(sorted.begin(), sorted.end(), [](const QRect& a, const QRect& b) {
            return std::make_tuple(a.top(), a.left()) < std::make_tuple(b.top(), b.left());
        });
        return sorted;
    }
};

// The band function shares ownership of the recorder. A band that ran after the call returned
// would therefore still write to a live object and be noticed, instead of touching a dead stack
// frame.
std::vector<QRect> record(QRect rect, bool columns, int count)
{
    auto rec = std::make_shared<recorder>();
    olv::threaded_process(rect, [rec](QRect band) { rec->add(band); }, columns, count);
    return rec->close();
}

// Both corners are inside the rectangle: span(3, 7, 4, 8) is two columns by two rows. Corners can
// also name the whole int range, whose width does not fit an int.
QRect span(int x1, int y1, int x2, int y2)
{
    return QRect(QPoint(x1, y1), QPoint(x2, y2));
}

// Every test starts with "custom_core_count" unset and puts back what it
// found.
class BandRunner : public toolkit_test::core_count_test
{
};

// The expected bands stand in the order close() sorts them, not in the order they run.
struct band_case
{
    const char* name;
    QRect rect;
    bool columns;
    int count;
    std::vector<QRect> expected;
};

TEST_F(BandRunner, BandTables)
{
    // The band size is extent / count, rounded down, and the last band also takes the remainder:
    // 10 rows in 4 bands give 2, 2, 2 and 4. Columns 3..7 in 3 bands have size 1, so they give 3,
    // 4 and 5..7. With fewer pixels than bands the size is 0, the leading bands are empty and one
    // band covers everything. The whole int range has 2^32 columns, or 2^30 for each of 4 bands,
    // so the extent must be computed in a type wider than 32 bits.
    const std::vector<band_case> cases = {
        {"10 rows in 4 bands, the last takes the remainder", QRect(0, 0, 6, 10), false, 4,
            {QRect(0, 0, 6, 2), QRect(0, 2, 6, 2), QRect(0, 4, 6, 2), QRect(0, 6, 6, 4)}},
        {"5 columns in 8 bands: 7 empty bands skipped", QRect(0, 0, 5, 3), true, 8, {QRect(0, 0, 5, 3)}},
        {"count 1 rows", QRect(2, 3, 7, 9), false, 1, {QRect(2, 3, 7, 9)}},
        {"count 1 columns", QRect(2, 3, 7, 9), true, 1, {QRect(2, 3, 7, 9)}},
        {"columns of a rectangle with left != top", QRect(3, 7, 5, 2), true, 2, {span(3, 7, 4, 8), span(5, 7, 7, 8)}},
        {"columns 3..7 in 3 bands", QRect(3, 7, 5, 2), true, 3, {span(3, 7, 3, 8), span(4, 7, 4, 8), span(5, 7, 7, 8)}},
        {"rows at negative coordinates", QRect(-4, -5, 3, 10), false, 3,
            {span(-4, -5, -2, -3), span(-4, -2, -2, 0), span(-4, 1, -2, 4)}},
        {"one row in many bands", QRect(0, 9, 4, 1), false, 5, {QRect(0, 9, 4, 1)}},
        {"extent equal to the count", QRect(0, 0, 4, 2), true, 4,
            {QRect(0, 0, 1, 2), QRect(1, 0, 1, 2), QRect(2, 0, 1, 2), QRect(3, 0, 1, 2)}},
        {"the whole int range in 4 column bands", span(INT_MIN, 0, INT_MAX, 0), true, 4,
            {span(INT_MIN, 0, INT_MIN + (1 << 30) - 1, 0), span(INT_MIN + (1 << 30), 0, -1, 0),
                span(0, 0, (1 << 30) - 1, 0), span(1 << 30, 0, INT_MAX, 0)}},
    };
    for (const band_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(record(c.rect, c.columns, c.count), c.expected);
    }
}

TEST_F(BandRunner, EmptyRectangleNeverCallsTheBandFunction)
{
    // Covers the default rectangle, a zero width, a zero height and corners in reversed order on
    // either axis. Count 0 is included so that the automatic count is also tried on nothing.
    const QRect empties[] = {QRect(), QRect(0, 0, 0, 5), QRect(0, 0, 5, 0), span(5, 0, 2, 3), span(0, 4, 3, 1)};
    for (const QRect& rect : empties) {
        for (bool columns : {false, true}) {
            for (int count : {0, 1, 3}) {
                std::atomic<int> calls{0};
                olv::threaded_process(rect, [&calls](QRect) { ++calls; }, columns, count);
                EXPECT_EQ(calls.load(), 0);
            }
        }
    }
}

struct core_case
{
    int stored; // INT_MIN: unset
    int count;
    int expected; // 0: the hardware thread count
};

TEST_F(BandRunner, BandCountComesFromTheArgumentOrCustomCoreCount)
{
    // A positive argument wins over the stored value, as in stored 3, count 5. An argument of 0 or
    // below falls back to the stored value, so stored 7 with count -1 gives 7. A stored 0 or -2 is
    // treated like an unset entry.
    const core_case cases[] = {
        {INT_MIN, 0, 0}, {3, 0, 3}, {0, 0, 0}, {-2, 0, 0}, {7, -1, 7}, {3, 5, 5}, {INT_MIN, 2, 2}, {1, 0, 1},
    };
    // Tall enough that the band size does not round down to 0 at ordinary processor counts, so the
    // number of bands shows the count used.
    const QRect tall(0, 0, 3, 4096);
    for (const core_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "stored " << c.stored << ", count " << c.count);
        if (c.stored == INT_MIN) {
            int_store::erase(core_key);
        } else {
            int_store::set(core_key, c.stored);
        }
        // The 0 in the table is resolved at run time, because the answer depends on the processors
        // this process may use.
        const int expected = c.expected == 0 ? olv_test::allowed_processors() : c.expected;
        EXPECT_EQ(olv::resolved_core_count(c.count), expected);
        EXPECT_EQ(static_cast<int>(record(tall, false, c.count).size()), std::min(expected, tall.height()));
    }
}

// Each band spans the rectangle across the cut, the bands tile the
// rectangle exactly once, and the count of called bands follows the rule.
void check_tiling(const QRect& rect, bool columns, int count, const std::vector<QRect>& bands)
{
    const int w = rect.width();
    const int h = rect.height();
    // One counter per pixel, row by row, relative to the rectangle's corner. For QRect(-5, 11, 9,
    // 40) the pixel (-4, 12) has index 1 * 9 + 1 = 10.
    std::vector<int> hits(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
    for (const QRect& b : bands) {
        // Ends the check at once, since a pixel outside the rectangle would index outside the
        // counters.
        ASSERT_TRUE(rect.contains(b)) << "band outside the rectangle";
        if (columns) {
            EXPECT_EQ(b.top(), rect.top());
            EXPECT_EQ(b.bottom(), rect.bottom());
        } else {
            EXPECT_EQ(b.left(), rect.left());
            EXPECT_EQ(b.right(), rect.right());
        }
        for (int y = b.top(); y <= b.bottom(); ++y) {
            for (int x = b.left(); x <= b.right(); ++x) {
                ++hits[static_cast<std::size_t>(y - rect.top()) * static_cast<std::size_t>(w) +
                       static_cast<std::size_t>(x - rect.left())];
            }
        }
    }
    const int extent = columns ? w : h;
    // For 23 rows and 7 bands the size is 3: six bands of 3 rows and a last one of 5. When the
    // size is 0 a single band is expected.
    const int size = extent / count;
    EXPECT_EQ(static_cast<int>(bands.size()), size >= 1 ? count : 1);
    // The last band is left out because it carries the remainder. Writing i + 1 on the left keeps
    // an empty list from wrapping the unsigned size.
    for (std::size_t i = 0; i + 1 < bands.size(); ++i) {
        EXPECT_EQ(columns ? bands[i].width() : bands[i].height(), size);
    }
    EXPECT_TRUE(std::all_of(hits.begin(), hits.end(), [](int n) { return n == 1; }))
        << "a pixel is missed or covered twice";
}

// The default band count follows the processors the process may use, not
// the machine's: eight workers held to two processors only take turns.
TEST(UsableThreadsDeathTest, FollowTheProcessorsTheProcessIsHeldTo)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // Process id 0 means the calling thread. The mask is kept for the comparison at the end.
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    int first = 0;
    // Picks the lowest processor the process may use. Processor 0 may be outside the mask, and
    // pinning to a forbidden one would fail in the child.
    while (!CPU_ISSET(first, &allowed)) {
        ++first;
    }
    // A process of its own (the count is asked once per process), held to
    // one processor before it asks.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The narrowed mask applies only in the child. It exits with 0 only if the pinning worked and
    // both functions answered 1; _Exit() skips the destructors of static objects.
    EXPECT_EXIT(
        {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(first, &one);
            const bool held = sched_setaffinity(0, sizeof(one), &one) == 0;
            std::_Exit(held && olv::usable_thread_count() == 1 && olv::resolved_core_count(0) == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // The parent still has its full mask, so the count must match that mask.
    EXPECT_EQ(olv::usable_thread_count(), CPU_COUNT(&allowed));
}

TEST_F(BandRunner, EveryPixelIsCoveredExactlyOnce)
{
    // Includes negative origins, a rectangle smaller than most of the counts and a single pixel,
    // so both rounding and the one-band case are reached.
    const QRect rects[] = {QRect(0, 0, 37, 23), QRect(-5, 11, 9, 40), QRect(100, -50, 3, 2), QRect(0, 0, 1, 1)};
    for (const QRect& rect : rects) {
        for (bool columns : {false, true}) {
            for (int count : {1, 2, 3, 4, 7, 8, 16, 33}) {
                SCOPED_TRACE(::testing::Message() << "count " << count << (columns ? " columns" : " rows"));
                check_tiling(rect, columns, count, record(rect, columns, count));
            }
            // The automatic count at the split sizes the project tests with.
            for (int stored : {1, 2, 3, 7}) {
                SCOPED_TRACE(::testing::Message() << "custom_core_count " << stored);
                int_store::set(core_key, stored);
                // The bands are made with count 0 but checked against the stored number, which
                // proves that the entry was used.
                check_tiling(rect, columns, stored, record(rect, columns, 0));
            }
            int_store::erase(core_key);
        }
    }
}

TEST_F(BandRunner, MoreBandsThanWorkersAllRun)
{
    // One row per band, then two columns per band: far more bands than a usual pool has threads,
    // so many must wait their turn, and still none may be lost.
    EXPECT_EQ(record(QRect(0, 0, 2, 300), false, 300).size(), 300u);
    EXPECT_EQ(record(QRect(0, 0, 300, 2), true, 150).size(), 150u);
}

TEST_F(BandRunner, BandFunctionCopiesAreReleasedBeforeTheCallReturns)
{
    auto token = std::make_shared<int>(0);
    olv::threaded_process(QRect(0, 0, 16, 16), [token](QRect) {}, false, 4);
    // Only the local pointer may be left. A copy of the function still held by a queued or
    // finished task would keep the count above 1, along with whatever else a caller captured.
    EXPECT_EQ(token.use_count(), 1);
}

TEST_F(BandRunner, ThrowingBandSurfacesOnTheCallerAfterEveryBandIsDone)
{
    // The first band throws at once; the others finish only after that, and
    // slowly, so a call that rethrew early would miss them.
    std::atomic<bool> thrown{false};
    auto rec = std::make_shared<recorder>();
    std::string caught;
    try {
        // Eight rows in 4 bands start at rows 0, 2, 4 and 6; the one at row 0 throws before it can
        // report.
        olv::threaded_process(QRect(0, 0, 4, 8),
            [&thrown, rec](QRect band) {
                if (band.top() == 0) {
                    thrown = true;
                    throw std::string("band 0 failed");
                }
                // The other bands spin until band 0 has thrown, so this works only as long as band
                // 0 is not queued behind them.
                while (!thrown.load()) {
                    std::this_thread::yield();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                rec->add(band);
            },
            false, 4);
    } catch (const std::string& e) {
        caught = e;
    }
    EXPECT_EQ(caught, "band 0 failed");
    // Three bands in the list and none late: the call came back only after the slow ones had
    // finished.
    EXPECT_EQ(rec->close(), (std::vector<QRect>{QRect(0, 2, 4, 2), QRect(0, 4, 4, 2), QRect(0, 6, 4, 2)}));
    EXPECT_EQ(rec->late, 0);

    // The runner keeps working afterwards.
    EXPECT_EQ(record(QRect(0, 0, 4, 8), false, 4).size(), 4u);
}

TEST_F(BandRunner, WhenEveryBandThrowsOneOfTheExceptionsSurfaces)
{
    std::atomic<int> calls{0};
    try {
        olv::threaded_process(QRect(0, 0, 10, 10),
            [&calls](QRect band) {
                ++calls;
                throw std::runtime_error("band at " + std::to_string(band.top()));
            },
            false, 5);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        // Which of the five exceptions surfaces is left open, so only the common start of the text
        // is compared.
        EXPECT_THAT(e.what(), ::testing::StartsWith("band at "));
    }
    // A throwing band does not cancel the others; all five are still called.
    EXPECT_EQ(calls.load(), 5);
}

TEST_F(BandRunner, BandCallingItsOwnRunnerThrowsInsteadOfHanging)
{
    std::atomic<int> inner_calls{0};
    std::string caught;
    try {
        // The inner call is refused even though it has a single band. Its exception leaves the
        // outer band function and reaches the caller like that of any other band.
        olv::threaded_process(QRect(0, 0, 2, 2),
            [&inner_calls](QRect) { olv::threaded_process(QRect(0, 0, 2, 2), [&inner_calls](QRect) { ++inner_calls; }, false, 1); },
            false, 1);
    } catch (const std::string& e) {
        caught = e;
    }
    // The text contains the condition of the check itself, so renaming its variables changes what
    // this test must look for.
    EXPECT_THAT(caught, ::testing::HasSubstr("running_band_pool != &pool"));
    EXPECT_EQ(inner_calls.load(), 0);
}

TEST_F(BandRunner, EmptyBandFunctionThrowsOnTheCallerUnlessThereIsNothingToDo)
{
    // The null pointer becomes an empty std::function. It is reported as a std::string on the
    // calling thread, while an empty rectangle returns normally because there is nothing to call.
    EXPECT_THROW(olv::threaded_process(QRect(0, 0, 4, 4), nullptr, false, 2), std::string);
    EXPECT_NO_THROW(olv::threaded_process(QRect(), nullptr, false, 2));
}

TEST_F(BandRunner, RunBandsOnAnotherPoolFromInsideABandIsAllowed)
{
    // A band of one pool may use a runner on a different pool.
    olv::thread_pool<void> inner_pool(2);
    std::atomic<int> inner_calls{0};
    olv::threaded_process(QRect(0, 0, 4, 4),
        [&](QRect) { olv::run_bands(inner_pool, QRect(0, 0, 6, 6), [&](QRect) { ++inner_calls; }, true, 3); }, false,
        2);
    // Two outer bands each start three inner ones. Capturing by reference works because neither
    // call returns before its bands are done.
    EXPECT_EQ(inner_calls.load(), 6);
}

TEST_F(BandRunner, ConcurrentCallersEachSeeExactlyTheirOwnBands)
{
    struct caller
    {
        QRect rect;
        bool columns;
        int count;
        std::vector<QRect> expected;
    };
    // 13 rows in 3 bands have size 4, giving 4, 4 and 5 rows; 8 columns in 4 bands give 2 each.
    // The two rectangles share no column, so a band delivered to the wrong caller shows up as a
    // mismatch.
    const caller callers[2] = {
        {QRect(0, 0, 7, 13), false, 3, {span(0, 0, 6, 3), span(0, 4, 6, 7), span(0, 8, 6, 12)}},
        {QRect(1000, 0, 8, 13), true, 4,
            {span(1000, 0, 1001, 12), span(1002, 0, 1003, 12), span(1004, 0, 1005, 12), span(1006, 0, 1007, 12)}},
    };
    // Each recorder is kept until the end, so a band that arrives long after its call is still
    // counted.
    std::vector<std::shared_ptr<recorder>> all[2];
    // Each thread writes only its own element, and the main thread reads both after the joins, so
    // no lock is needed.
    int wrong[2] = {0, 0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            // Both threads wait at this gate, so that their calls overlap instead of running one
            // after the other.
            while (!go.load()) {
                std::this_thread::yield();
            }
            const caller& c = callers[t];
            for (int call = 0; call < 500; ++call) {
                auto rec = std::make_shared<recorder>();
                all[t].push_back(rec);
                olv::threaded_process(c.rect,
                    [rec](QRect band) {
                        // Gives the other caller a chance to run in the middle of a call.
                        std::this_thread::yield();
                        rec->add(band);
                    },
                    c.columns, c.count);
                if (rec->close() != c.expected) {
                    ++wrong[t];
                }
            }
        });
    }
    go = true;
    // A call that waits for another call's bands, or miscounts, may never
    // return: fail the binary instead of hanging until the test timeout.
    auto joined = std::async(std::launch::async, [&threads] {
        for (auto& th : threads) {
            th.join();
        }
    });
    if (joined.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        std::fprintf(stderr, "concurrent band runner calls did not return\n");
        std::fflush(stderr);
        // Leaves without destructors: the future's destructor would wait for the same joins, so an
        // ordinary return would hang as well.
        std::_Exit(3);
    }
    joined.get();
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);
    // No band of any call arrived after its call had returned.
    int late = 0;
    for (const auto& list : all) {
        for (const auto& rec : list) {
            std::lock_guard<std::mutex> guard(rec->mutex);
            late += rec->late;
        }
    }
    EXPECT_EQ(late, 0);
}

} // namespace

namespace {

// Fails the test binary instead of hanging when a runner call never
// returns.
void join_bounded(std::thread& worker, const char* what)
{
    // The join runs in a task of its own because std::thread has no join with a time limit. The
    // future's destructor waits for the task, which is why the failing path has to leave through
    // _Exit().
    auto joined = std::async(std::launch::async, [&worker] { worker.join(); });
    if (joined.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not return\n", what);
        std::fflush(stderr);
        std::_Exit(3);
    }
}

TEST_F(BandRunner, ACallNeverWaitsForAnotherCallsBands)
{
    // Every worker of the pool, and the first caller, run bands of the first
    // call that block until a second call on the same pool has returned:
    // the second call can only finish if nothing of it waits behind them.
    olv::thread_pool<void> pool(2);
    // first_running shows that the first call's bands are in place, second_returned releases them,
    // and gave_up records that they were released by the clock instead.
    std::atomic<int> first_running{0};
    std::atomic<bool> second_returned{false};
    std::atomic<bool> gave_up{false};
    std::thread first([&] {
        // Three bands for two workers: the third can start only if the calling thread runs bands
        // as well, which then keeps that thread busy too.
        olv::run_bands(pool, QRect(0, 0, 4, 3),
            [&](QRect) {
                ++first_running;
                // Shorter than the 120 seconds in join_bounded(): if the second call does wait,
                // the first gives up, both return and the failure is reported below instead of
                // ending the whole binary.
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (!second_returned.load()) {
                    if (std::chrono::steady_clock::now() > limit) {
                        gave_up = true;
                        return;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            },
            false, 3);
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (first_running.load() < 3 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Must not end the test here: the first thread is still joinable, and destroying it in that
    // state would terminate the program.
    EXPECT_EQ(first_running.load(), 3) << "the first call's bands did not all start";

    auto rec = std::make_shared<recorder>();
    std::thread second([&] {
        // With the workers and the first caller blocked, this thread has to run both bands itself.
        // Five columns in 2 bands have size 2, so the bands are 2 and 3 columns wide.
        olv::run_bands(pool, QRect(0, 0, 5, 4), [rec](QRect band) { rec->add(band); }, true, 2);
        second_returned = true;
    });
    // Joined first, because the first call's bands wait for this one to return.
    join_bounded(second, "the second call");
    join_bounded(first, "the first call");
    EXPECT_FALSE(gave_up.load()) << "the second call waited for the first call's bands";
    EXPECT_EQ(rec->close(), (std::vector<QRect>{QRect(0, 0, 2, 4), QRect(2, 0, 3, 4)}));
    EXPECT_EQ(rec->late, 0);
}

} // namespace
