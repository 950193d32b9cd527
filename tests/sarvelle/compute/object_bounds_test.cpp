// The combined rotated mask with the AI readiness, the subject's extremes
// and box (border_shrink with its throttle, fast mode and deferred full
// run), and the default crop box of mask_shrink.
#include "compute/sv_bounds.h"
#include "support/window_fixture.h"

#include "olv/widgets/checkbox.h"

#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace sarvelle_test;
using namespace std::chrono_literals;

namespace {

using points = std::array<QPoint, 4>;
// The value an extreme's point has while no pixel has claimed it. Expected points are compared
// with it wherever a scan finds nothing or cannot set that side.
const QPoint none(-1, -1);

// Looks for the name as a whole word: the mark must be followed by the end of the report, a
// newline or a space. With "border_shrink", a line "<- border_shrink_x" is passed over and the
// search goes on behind it, so a longer timer name cannot satisfy the check.
bool has_timer(const std::string& report, const std::string& name)
{
    const std::string mark = "<- " + name;
    std::size_t at = report.find(mark);
    while (at != std::string::npos) {
        const std::size_t end = at + mark.size();
        if (end == report.size() || report[end] == '\n' || report[end] == ' ') {
            return true;
        }
        at = report.find(mark, end);
    }
    return false;
}

// Collects width times bytes per pixel from each row and leaves out whatever padding follows. Two
// photos with the same pixels then compare equal even if their padding bytes differ.
std::vector<unsigned char> photo_bytes(const photo_image& photo)
{
    std::vector<unsigned char> bytes;
    for (int y = 0; y < photo.height(); ++y) {
        const unsigned char* row = photo.data_row(y);
        bytes.insert(bytes.end(), row, row + static_cast<std::size_t>(photo.width()) * photo.bytes_per_pixel());
    }
    return bytes;
}

// The window with border_shrink's last run a second before the clock.
class object_bounds : public window_fixture
{
protected:
    // The state outlives a single test, so the constructor sets the time of the last run itself.
    // One second is well past the 100 ms throttle, which lets a plain call in a fresh test run.
    object_bounds() { sv_bounds::state().last_end = now - 1s; }

    // A photo of w x h and the working, brush and stain masks.
    void set_masks(int w, int h, const std::function<unsigned char(int, int)>& working,
        const std::function<unsigned char(int, int)>& brush = nullptr,
        const std::function<unsigned char(int, int)>& stain = nullptr)
    {
        load_photo(w, h);
        // 127 is the value of a marking mask where nobody has painted; there the working mask
        // alone decides. A brush or stain function that is left out gives a mask filled with it.
        auto untouched = [](int, int) { return static_cast<unsigned char>(127); };
        window->image_mask_optimized = make_mask(w, h, working);
        window->image_mask_brush = make_mask(w, h, brush ? brush : untouched);
        window->image_mask_stain = make_mask(w, h, stain ? stain : untouched);
    }

    // Returns what the run printed, so an empty string shows that not even the timer line was
    // written. If border_shrink throws, the capture stays open, which is why the test of a
    // throwing run does its own capturing.
    std::string shrink(bool fast, bool force)
    {
        testing::internal::CaptureStdout();
        window->border_shrink(fast, force);
        return testing::internal::GetCapturedStdout();
    }

    // Sentinel results that a run replaces.
    void mark_results()
    {
        // Values that the scans in these tests do not produce, so a leftover can be told from a
        // fresh result. results_untouched repeats the same literals; both places have to change
        // together.
        window->subject_edge_points = {QPoint(7, 7), QPoint(7, 7), QPoint(7, 7), QPoint(7, 7)};
        window->subject_rect = QRect(QPoint(1, 2), QPoint(3, 4));
    }
    bool results_untouched() const
    {
        const points marked{QPoint(7, 7), QPoint(7, 7), QPoint(7, 7), QPoint(7, 7)};
        return window->subject_edge_points == marked && window->subject_rect == QRect(QPoint(1, 2), QPoint(3, 4));
    }

    // Another name for the fixture's clock. It moves when a test adds to it, so throttle times are
    // exact to the millisecond however long the test really takes.
    std::chrono::steady_clock::time_point& now = bounds_now;
};

// A working mask with 255 at the listed pixels and 0 elsewhere.
std::function<unsigned char(int, int)> pixels_at(std::vector<QPoint> on, unsigned char value = 255)
{
    // The list is captured by value because the returned function outlives the parameter. Both
    // returns must have the type unsigned char for the lambda's type to be deduced, hence the cast
    // of the 0 below.
    return [on, value](int x, int y) {
        for (const QPoint& p : on) {
            if (p == QPoint(x, y)) {
                return value;
            }
        }
        return static_cast<unsigned char>(0);
    };
}

// The subject pixels are (5,2), (9,2), (17,4), (3,6) and (10,12), which gives left 3, top 2, right
// 17 and bottom 12. The pixels that must not count lie further out, so each wrongly counted one
// would move the box: (1,5) the left edge, (19,8) the right edge, (12,13) the bottom edge.
TEST_F(object_bounds, extremes_and_box_with_markings_in_every_band_split)
{
    // Subject: working values above 0 under untouched markings, a white
    // brush stroke over 0 and a white stain over 0. Not subject: a black
    // stroke over 200, black brush and stain over 100, a black stain over
    // 200, and 0 under untouched markings.
    auto working = [](int x, int y) -> unsigned char {
        const QPoint p(x, y);
        if (p == QPoint(5, 2) || p == QPoint(3, 6)) {
            return 255;
        }
        // 1 is the lowest working value that counts as subject. The pixel shares row 2 with (5,2),
        // so it also checks that the top point stays with the first pixel found in a row.
        if (p == QPoint(9, 2)) {
            return 1;
        }
        if (p == QPoint(1, 5) || p == QPoint(12, 13)) {
            return 200;
        }
        if (p == QPoint(19, 8)) {
            return 100;
        }
        return 0;
    };
    auto brush = [](int x, int y) -> unsigned char {
        const QPoint p(x, y);
        if (p == QPoint(1, 5) || p == QPoint(19, 8)) {
            return 0;
        }
        return p == QPoint(17, 4) ? 255 : 127;
    };
    auto stain = [](int x, int y) -> unsigned char {
        const QPoint p(x, y);
        if (p == QPoint(19, 8) || p == QPoint(12, 13)) {
            return 0;
        }
        return p == QPoint(10, 12) ? 255 : 127;
    };
    set_masks(20, 14, working, brush, stain);
    // The 14 rows do not divide evenly by 3, and with 7 bands each has just two rows, so the
    // extremes come from different bands and have to be merged. The result must be the same for
    // each split.
    for (int bands : {1, 2, 3, 7}) {
        SCOPED_TRACE(bands);
        set_core_count(bands);
        // Without fresh sentinels, a run that did nothing would pass on the results of the band
        // count before it.
        mark_results();
        // These calls are not forced, and the previous round's run has just set the time of the
        // last run. Without the step the throttle would hold back the second and later rounds.
        now += 1s;
        const std::string out = shrink(false, false);
        EXPECT_EQ(window->subject_edge_points, (points{QPoint(3, 6), QPoint(17, 4), QPoint(5, 2), QPoint(10, 12)}));
        EXPECT_EQ(window->subject_rect, QRect(QPoint(3, 2), QPoint(17, 12)));
        EXPECT_TRUE(has_timer(out, "border_shrink"));
        EXPECT_TRUE(has_step(out, "rotate images"));
    }
}

TEST_F(object_bounds, column_zero_and_nothing_found)
{
    // Only column 0: the right point needs a column above 0 and stays unset,
    // while the box's right edge is 0.
    set_masks(9, 8, [](int x, int y) { return static_cast<unsigned char>(x == 0 && y >= 3 && y <= 5 ? 255 : 0); });
    for (int bands : {1, 3}) {
        SCOPED_TRACE(bands);
        set_core_count(bands);
        mark_results();
        shrink(false, true);
        // The right edge starts at 0 and is replaced by strictly larger columns, so column 0 never
        // claims it: the edge is correct but its point stays unset. Row 3 comes first and gives
        // the left and top points; row 5 gives the bottom point.
        EXPECT_EQ(window->subject_edge_points, (points{QPoint(0, 3), none, QPoint(0, 3), QPoint(0, 5)}));
        EXPECT_EQ(window->subject_rect, QRect(QPoint(0, 3), QPoint(0, 5)));
    }

    // Nothing: every point unset, the box as it was.
    window->image_mask_optimized = make_mask(9, 8, [](int, int) { return static_cast<unsigned char>(0); });
    mark_results();
    shrink(false, true);
    // The two results behave differently when nothing is found: the points are overwritten with
    // the unset value, while the box keeps its last contents. Code that reads the box must not
    // take it as proof of a subject.
    EXPECT_EQ(window->subject_edge_points, (points{none, none, none, none}));
    EXPECT_EQ(window->subject_rect, QRect(QPoint(1, 2), QPoint(3, 4)));
}

TEST_F(object_bounds, masks_unfit_for_a_scan_change_nothing)
{
    struct row
    {
        const char* name;
        int working_w, working_h, brush_w, brush_h, stain_w, stain_h;
    };
    // Three reasons to refuse a scan: a missing mask, a side shorter than 3, and masks of
    // different sizes. In the 2 x 2 row the three masks agree in size, so that row can be refused
    // for its smallness alone.
    const row rows[] = {
        {"no working mask", 0, 0, 6, 6, 6, 6},
        {"no brush mask", 6, 6, 0, 0, 6, 6},
        {"working mask 2 x 2", 2, 2, 2, 2, 2, 2},
        {"stain mask 2 wide", 6, 6, 6, 6, 2, 6},
        {"brush mask of another size", 6, 6, 7, 6, 6, 6},
        {"stain mask of another size", 6, 6, 6, 6, 6, 5},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        load_photo(6, 6);
        // Everything is subject here, so a scan that did start would find a box and replace the
        // sentinels.
        auto full = [](int, int) { return static_cast<unsigned char>(255); };
        window->image_mask_optimized = r.working_w > 0 ? make_mask(r.working_w, r.working_h, full) : mask_image();
        window->image_mask_brush = r.brush_w > 0 ? make_mask(r.brush_w, r.brush_h, full) : mask_image();
        window->image_mask_stain = make_mask(r.stain_w, r.stain_h, full);
        // The photo is now 3 wide while the rotated photo is still 6 wide from load_photo. If the
        // run turned or copied the photo before looking at the masks, the width checked below
        // would become 3.
        window->image_input = make_photo(3, 3);
        // Far wider than the masks. A fast run normally cuts such a crop down, so finding it
        // unchanged shows that this step is skipped as well.
        window->rect_crop = QRectF(0.0, 0.0, 100.0, 1.0);
        mark_results();
        const std::string out = shrink(false, true) + shrink(true, true);
        EXPECT_TRUE(results_untouched());
        EXPECT_EQ(window->image_input_rotated.width(), 6);
        EXPECT_EQ(window->rect_crop, QRectF(0.0, 0.0, 100.0, 1.0));
        EXPECT_FALSE(has_timer(out, "border_shrink"));
    }
}

// The scan area: crop, shift, rounding through single precision, the end
// columns of the full and the coarse scan, and crops that are not numbers.
TEST(object_bounds_scan, scan_area)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each row puts one subject pixel into a 30 x 20 mask and says whether the scan area reaches
    // it. Rows in pairs, with the pixel on either side of a limit, pin down where that limit lies.
    struct row
    {
        const char* name;
        QPoint pixel;
        QRectF crop;
        QPoint shift;
        bool coarse;
        bool found;
    };
    // The start is crop minus shift, so crop 5 with shift 1 begins at column 4. It is narrowed to
    // float before rounding: 2.49999999 becomes 2.5 and rounds to 3, which leaves out column 2,
    // while 2.4999 rounds to 2. The end is not rounded: with width 10 the full scan includes
    // column 10, whereas the coarse one needs an end beyond it, such as 10.5. A NaN or infinite
    // crop falls back to the whole mask; a huge finite one is used as it is.
    const row rows[] = {
        {"inside", QPoint(4, 3), QRectF(0, 0, 30, 20), QPoint(0, 0), false, true},
        {"left of the crop", QPoint(4, 3), QRectF(5, 0, 20, 20), QPoint(0, 0), false, false},
        {"crop moved by the shift", QPoint(4, 3), QRectF(5, 0, 20, 20), QPoint(1, 0), false, true},
        {"2.4999 rounds down", QPoint(2, 1), QRectF(2.4999, 0, 10, 10), QPoint(0, 0), false, true},
        {"2.49999999 is 2.5 in single precision", QPoint(2, 1), QRectF(2.49999999, 0, 10, 10), QPoint(0, 0), false,
            false},
        {"row 1.5 rounds away from zero", QPoint(0, 1), QRectF(0, 1.5, 10, 10), QPoint(0, 0), false, false},
        {"row 1.5 starts at row 2", QPoint(0, 2), QRectF(0, 1.5, 10, 10), QPoint(0, 0), false, true},
        {"full scan reaches the end column", QPoint(10, 0), QRectF(0, 0, 10, 10), QPoint(0, 0), false, true},
        {"full scan stops at the end column", QPoint(11, 0), QRectF(0, 0, 10, 10), QPoint(0, 0), false, false},
        {"coarse scan stops before the end column", QPoint(10, 0), QRectF(0, 0, 10, 10), QPoint(0, 0), true, false},
        {"coarse scan past a fractional end", QPoint(10, 0), QRectF(0, 0, 10.5, 10), QPoint(0, 0), true, true},
        {"coarse scan skips columns", QPoint(5, 0), QRectF(0, 0, 30, 20), QPoint(0, 0), true, false},
        {"rows up to the end row", QPoint(0, 5), QRectF(0, 0, 20, 5), QPoint(0, 0), false, true},
        {"rows beyond the end row", QPoint(0, 6), QRectF(0, 0, 20, 5), QPoint(0, 0), false, false},
        {"negative width", QPoint(3, 3), QRectF(5, 0, -10, 20), QPoint(0, 0), false, false},
        {"crop not a number: whole mask", QPoint(29, 19), QRectF(nan, 0, 10, 10), QPoint(0, 0), false, true},
        {"infinite height: whole mask", QPoint(29, 19), QRectF(0, 0, 10, inf), QPoint(0, 0), false, true},
        {"huge width", QPoint(29, 19), QRectF(0, 0, 1e300, 1e300), QPoint(0, 0), false, true},
        {"huge left", QPoint(29, 19), QRectF(1e300, 0, 10, 10), QPoint(0, 0), false, false},
        {"huge negative left", QPoint(29, 19), QRectF(-1e300, -1e300, 1e300, 1e300), QPoint(0, 0), false, false},
        {"extreme shift", QPoint(29, 19), QRectF(0, 0, 30, 20), QPoint(INT_MIN, INT_MAX), false, false},
    };
    core_count_guard cores;
    for (int bands : {1, 3}) {
        cores.set(bands);
        for (const row& r : rows) {
            SCOPED_TRACE(std::string(r.name) + ", bands " + std::to_string(bands));
            const mask_image working = make_mask(30, 20, pixels_at({r.pixel}));
            const mask_image untouched = make_mask(30, 20, [](int, int) { return static_cast<unsigned char>(127); });
            const sv_bounds::extremes e =
                sv_bounds::scan_subject(working, untouched, untouched, r.crop, r.shift, r.coarse);
            EXPECT_EQ(e.found(), r.found);
            if (r.found) {
                // Just the left and top points are compared. For a pixel in column 0 or row 0 the
                // right or bottom point stays unset, because those edges start at 0 and need a
                // strictly larger value. The edges themselves still match, since their starting 0
                // equals the pixel's position.
                EXPECT_EQ(e.points[0], r.pixel);
                EXPECT_EQ(e.points[2], r.pixel);
                EXPECT_EQ(QRect(QPoint(e.left, e.top), QPoint(e.right, e.bottom)), QRect(r.pixel, r.pixel));
            }
        }
    }
}

// A plain walk over every band's pixels with strict comparisons, merged in
// band order: the model the scan must agree with.
struct model_result
{
    // The merged extremes over all bands, with the points taken from the first band in order that
    // reached them.
    sv_bounds::extremes e;
    // How many bands reached each final extreme.
    std::array<int, 4> reached{};
};

// Works out the expected result for scan_subject one pixel at a time in a single thread. The crop
// must be finite: there is no fallback to the whole mask here, and the random crops of the test
// that calls it meet this.
model_result model_scan(const mask_image& o, const mask_image& b, const mask_image& s, QRectF crop, QPoint shift,
    bool coarse, int bands)
{
    const int w = o.width;
    const int h = o.height;
    const int step = coarse ? 10 : 1;
    const double cx = crop.x() - shift.x();
    const double cy = crop.y() - shift.y();
    const double x_end = cx + crop.width();
    const double y_end = cy + crop.height();
    // The order matters: narrow to float, round half away from zero, then clamp to 0. Rounding the
    // double directly would place a start such as 2.49999999 one column further left than the scan
    // does.
    const long x0 = std::max(std::lround(static_cast<float>(cx)), 0L);
    // The edges start at the opposite ends, left at the width and right at 0, so a first pixel
    // takes over the left and top edges at once. Right and bottom need a column or row above 0.
    auto empty = [w, h] {
        sv_bounds::extremes e;
        e.left = w;
        e.right = 0;
        e.top = h;
        e.bottom = 0;
        return e;
    };
    // Strictly further out replaces, value and point.
    auto take = [](sv_bounds::extremes& into, const sv_bounds::extremes& e) {
        // All four comparisons are made before anything is assigned, since the points below need
        // to know which edges moved and the old edge values are gone by then. On a tie the earlier
        // value and point stay.
        const bool further[4] = {e.left < into.left, e.right > into.right, e.top < into.top, e.bottom > into.bottom};
        if (further[0]) {
            into.left = e.left;
        }
        if (further[1]) {
            into.right = e.right;
        }
        if (further[2]) {
            into.top = e.top;
        }
        if (further[3]) {
            into.bottom = e.bottom;
        }
        for (std::size_t i = 0; i < 4; ++i) {
            if (further[i]) {
                into.points[i] = e.points[i];
            }
        }
    };
    std::vector<sv_bounds::extremes> found;
    const int band_rows = h / bands;
    for (int i = 0; i < bands; ++i) {
        const int y1 = i * band_rows;
        // The last band takes the rows left over by the division: 14 rows in 3 bands give 0 to 3,
        // 4 to 7 and 8 to 13. With fewer rows than bands the division gives 0, the earlier bands
        // end at row -1 and are skipped, and the last one covers everything.
        const int y2 = i + 1 < bands ? (i + 1) * band_rows - 1 : h - 1;
        if (y2 < y1) {
            continue;
        }
        sv_bounds::extremes e = empty();
        bool any = false;
        // Stepping starts anew at each band's first row, so a coarse scan looks at different rows
        // for different band counts. With 14 rows, one band sees rows 0 and 10, while two bands
        // see rows 0 and 7.
        const long r0 = std::max(std::lround(static_cast<float>(cy)), static_cast<long>(y1));
        for (long y = r0; y <= y_end && y <= y2; y += step) {
            // The end column is included in the full scan and excluded in the coarse one, whereas
            // the row loop above includes its end in both.
            for (long x = x0; x <= w - 1 && (coarse ? x < x_end : x <= x_end); x += step) {
                const std::size_t i_px = static_cast<std::size_t>(y) * w + x;
                if (sv_bounds::subject_value(o.data[i_px], b.data[i_px], s.data[i_px]) <= 0) {
                    continue;
                }
                any = true;
                const QPoint p(static_cast<int>(x), static_cast<int>(y));
                // A pixel is treated as extremes of its own and goes through the same strict rule
                // as the merge. Within a band the first pixel in row order therefore wins a tie.
                sv_bounds::extremes pixel;
                pixel.left = pixel.right = p.x();
                pixel.top = pixel.bottom = p.y();
                pixel.points = {p, p, p, p};
                take(e, pixel);
            }
        }
        // Bands without subject are dropped. If they were kept in an image without any subject,
        // their starting edges would equal the merged ones and count as several bands reaching
        // them, and the test would no longer check that the left and top points stay unset.
        if (any) {
            found.push_back(e);
        }
    }
    model_result m;
    m.e = empty();
    for (const sv_bounds::extremes& e : found) {
        take(m.e, e);
    }
    for (const sv_bounds::extremes& e : found) {
        m.reached[0] += e.left == m.e.left;
        // An edge of 0 may just be the starting value that no pixel claimed. Such an edge counts
        // as reached by no band, so the unset point is still compared. Left and top need no such
        // condition, because any pixel lies below their starting values.
        m.reached[1] += e.right == m.e.right && m.e.points[1] != none;
        m.reached[2] += e.top == m.e.top;
        m.reached[3] += e.bottom == m.e.bottom && m.e.points[3] != none;
    }
    return m;
}

TEST(object_bounds_scan, agrees_with_a_plain_walk_for_every_band_split)
{
    // The fixed seed makes a failing trial come back in the same build. Masks, markings and crops
    // all draw from this one generator, so adding or moving a draw changes the data of everything
    // after it.
    std::mt19937 random(20240611u);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
    // From no subject at all to nearly full. At 0.0005 even the largest mask, 90 x 70, has about
    // three subject pixels, so many bands are empty; at 0.9 several bands tend to share the left
    // and right edges.
    const double densities[] = {0.0, 0.0005, 0.01, 0.2, 0.9};
    core_count_guard cores;
    for (int trial = 0; trial < 240; ++trial) {
        const int w = uniform(3, 90);
        const int h = uniform(3, 70);
        const double density = densities[trial % 5];
        // Working values 0 or above; markings mostly untouched, with black,
        // white and soft strokes.
        auto marking = [&](double touched) {
            return make_mask(w, h, [&](int, int) {
                // The draw is at least 0, so a share of 0.0 leaves the whole mask at 127.
                if (real(0.0, 1.0) >= touched) {
                    return static_cast<unsigned char>(127);
                }
                const int kind = uniform(0, 2);
                return static_cast<unsigned char>(kind == 0 ? 0 : kind == 1 ? 255 : uniform(0, 255));
            });
        };
        const mask_image o = make_mask(w, h, [&](int, int) {
            return static_cast<unsigned char>(real(0.0, 1.0) < density ? uniform(1, 255) : 0);
        });
        const mask_image b = marking(trial % 3 == 0 ? 0.0 : 0.02);
        // Stain strokes appear when the trial number divides by 4, which is an even trial and so
        // one with the whole mask as crop. Cropped trials are marked by the brush alone.
        const mask_image s = marking(trial % 4 == 0 ? 0.01 : 0.0);
        QRectF crop(0, 0, w, h);
        QPoint shift(0, 0);
        // Odd trials get a crop that may start outside the mask, run past its far side or have a
        // negative size, so some of them scan nothing.
        if (trial % 2 == 1) {
            crop = QRectF(real(-4.0, w * 0.6), real(-4.0, h * 0.6), real(-2.0, w + 4.0), real(-2.0, h + 4.0));
            shift = QPoint(uniform(-3, 3), uniform(-3, 3));
        }
        for (bool coarse : {false, true}) {
            for (int bands : {1, 2, 3, 7}) {
                SCOPED_TRACE("trial " + std::to_string(trial) + (coarse ? " coarse" : " full") + ", bands " +
                             std::to_string(bands));
                cores.set(bands);
                const sv_bounds::extremes e = sv_bounds::scan_subject(o, b, s, crop, shift, coarse);
                const model_result m = model_scan(o, b, s, crop, shift, coarse, bands);
                // The edges must match exactly even when several bands reach the same one, since a
                // tie leaves the value alone and affects just the point.
                ASSERT_EQ(e.left, m.e.left);
                ASSERT_EQ(e.right, m.e.right);
                ASSERT_EQ(e.top, m.e.top);
                ASSERT_EQ(e.bottom, m.e.bottom);
                for (int i = 0; i < 4; ++i) {
                    // Which of several bands' equal extremes is reported is
                    // open; a single band's point is not.
                    if (m.reached[i] <= 1) {
                        ASSERT_EQ(e.points[i], m.e.points[i]) << "point " << i;
                    }
                }
            }
        }
    }
}

// Walks through the conditions for starting a run on one clock, so each step depends on the time
// the previous run left behind.
TEST_F(object_bounds, throttle_force_and_first_run)
{
    set_masks(8, 6, pixels_at({QPoint(2, 3)}));
    const points found{QPoint(2, 3), QPoint(2, 3), QPoint(2, 3), QPoint(2, 3)};

    // The last run ended 50 ms ago: a plain call does nothing.
    sv_bounds::state().last_end = now - 50ms;
    mark_results();
    EXPECT_EQ(shrink(false, false), "");
    EXPECT_TRUE(results_untouched());

    // Forced, it runs, and a plain call right after it does nothing again.
    EXPECT_TRUE(has_timer(shrink(false, true), "border_shrink"));
    EXPECT_EQ(window->subject_edge_points, found);
    mark_results();
    // The clock stood still during the forced run, so that run ended at the old time and exactly
    // 99 ms have passed, one short of the limit. It also shows that a forced run restarts the
    // throttle.
    now += 99ms;
    shrink(false, false);
    EXPECT_TRUE(results_untouched());

    // 100 ms after the last run a plain call runs.
    now += 1ms;
    // The refused call in between did not move the time of the last run; otherwise just 1 ms would
    // have passed here. Exactly 100 ms is enough.
    shrink(false, false);
    EXPECT_EQ(window->subject_edge_points, found);

    // The first run of the process is not held back, and clears the flag.
    sv_bounds::state().first_run = true;
    mark_results();
    shrink(false, false);
    EXPECT_EQ(window->subject_edge_points, found);
    EXPECT_FALSE(sv_bounds::state().first_run);
    mark_results();
    shrink(false, false);
    EXPECT_TRUE(results_untouched());

    // While a run is going on, nothing starts.
    sv_bounds::state().busy = true;
    // Neither force nor fast mode gets past the busy flag, unlike the throttle.
    shrink(false, true);
    shrink(true, false);
    EXPECT_TRUE(results_untouched());
    // The state is shared with the tests that follow; a flag left set would block all their runs.
    sv_bounds::state().busy = false;
}

TEST_F(object_bounds, fast_mode_coarse_now_exact_after_the_deferred_run)
{
    // A coarse scan's rows depend on the band split. One band steps from row 0 to rows 10 and 20;
    // with two bands the second would start at row 15 and the expected box would be wrong.
    set_core_count(1);
    // A block at columns 5 .. 27 and rows 5 .. 24: the coarse scan sees
    // columns and rows 10 and 20 of it.
    set_masks(40, 30,
        [](int x, int y) { return static_cast<unsigned char>(x >= 5 && x <= 27 && y >= 5 && y <= 24 ? 90 : 0); });
    window->rect_crop = QRectF(0, 0, 40, 30);
    // The fast run neither rotates the photo nor rebuilds the combined mask.
    window->image_input_rotated = make_photo(40, 30);
    // The address of the first row identifies the pixel buffer. If it is unchanged after the run,
    // the photo was not replaced by a turned one.
    const unsigned char* rotated_photo = window->image_input_rotated.data_row(0);
    window->image_mask_rotated = make_mask(40, 30, [](int, int) { return static_cast<unsigned char>(9); });
    // The dial counts thousandths of a degree, so this is 30 degrees. At that angle a rebuilt mask
    // or photo would differ clearly from what was put in place above.
    set_dial(&MainWindow::dial_rotation, 30000);

    // No time has passed since the last run and the call is not forced, yet it is expected to run:
    // the throttle does not hold back a fast run.
    sv_bounds::state().last_end = now;
    const std::string out = shrink(true, false);
    EXPECT_TRUE(has_timer(out, "border_shrink"));
    EXPECT_FALSE(has_step(out, "rotate images"));
    EXPECT_EQ(window->image_input_rotated.data_row(0), rotated_photo);
    EXPECT_EQ(bytes_of(window->image_mask_rotated), std::vector<unsigned char>(40 * 30, 9));
    EXPECT_EQ(window->subject_rect, QRect(QPoint(10, 10), QPoint(20, 20)));
    // Of the sampled pixels, (10,10), (20,10), (10,20) and (20,20) are subject. Ties go to the
    // first in row order, so the right point is (20,10) and the bottom point (10,20).
    EXPECT_EQ(window->subject_edge_points, (points{QPoint(10, 10), QPoint(20, 10), QPoint(10, 10), QPoint(10, 20)}));

    // 200 ms later the full run gives the exact box (the clock has moved on
    // past the throttle by then).
    set_dial(&MainWindow::dial_rotation, 0);
    // Two clocks are at work: the timer of the deferred run follows real time, while the throttle
    // reads the test's clock, which moves by hand. Without this step the deferred run would find
    // no time passed since the fast one.
    now += 1s;
    testing::internal::CaptureStdout();
    // The wait processes events, which is what lets the timer fire. It ends as soon as the box is
    // exact; the 10 seconds are just the limit for a slow machine.
    const bool exact = QTest::qWaitFor(
        [&] { return window->subject_rect == QRect(QPoint(5, 5), QPoint(27, 24)); }, 10000);
    const std::string later = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(exact);
    EXPECT_EQ(window->subject_edge_points, (points{QPoint(5, 5), QPoint(27, 5), QPoint(5, 5), QPoint(5, 24)}));
    EXPECT_TRUE(has_step(later, "rotate images"));
}

TEST_F(object_bounds, fast_mode_keeps_the_crop_inside_the_brush_mask)
{
    // With one band the coarse rows start at the crop's top, row 2; the next would be row 12,
    // beyond the mask.
    set_core_count(1);
    set_masks(20, 10, [](int x, int) { return static_cast<unsigned char>(x >= 12 ? 255 : 0); });
    // Wider and taller than the mask: cut to it. The coarse scan looks at
    // columns 4 and 14 of row 2.
    window->rect_crop = QRectF(4.0, 2.0, 30.0, 30.0);
    shrink(true, false);
    // The position stays and the size is cut to what is left of the mask: 20 - 4 = 16 wide and 10
    // - 2 = 8 high.
    EXPECT_EQ(window->rect_crop, QRectF(4.0, 2.0, 16.0, 8.0));
    EXPECT_EQ(window->subject_rect, QRect(QPoint(14, 2), QPoint(14, 2)));

    // Starting beyond the mask: the width turns negative and nothing is
    // scanned.
    window->rect_crop = QRectF(30.0, 0.0, 5.0, 10.0);
    mark_results();
    shrink(true, false);
    // The same subtraction gives 20 - 30 = -10. The scan then ends at column 20, before its start
    // at 30, so the points are reset and the box keeps its old contents.
    EXPECT_EQ(window->rect_crop, QRectF(30.0, 0.0, -10.0, 10.0));
    EXPECT_EQ(window->subject_edge_points, (points{none, none, none, none}));
    EXPECT_EQ(window->subject_rect, QRect(QPoint(1, 2), QPoint(3, 4)));

    // A plain run does not touch the crop.
    window->rect_crop = QRectF(4.0, 2.0, 30.0, 30.0);
    shrink(false, true);
    EXPECT_EQ(window->rect_crop, QRectF(4.0, 2.0, 30.0, 30.0));
    // The full run looks at each column and finds the real left edge at 12, where the coarse one
    // reported 14. The oversized crop does no harm here because the scan stops at the mask's last
    // column and row.
    EXPECT_EQ(window->subject_rect, QRect(QPoint(12, 2), QPoint(19, 9)));
}

// A fast run leaves a timer behind that calls into the window 200 ms later. Destroying the window
// has to cancel that call, or it would work on a deleted object.
TEST_F(object_bounds, deferred_run_goes_with_the_window)
{
    set_masks(8, 6, pixels_at({QPoint(2, 3)}));
    shrink(true, false);
    window.reset();
    // Moves the clock past the throttle, so that a deferred run that still fired would not be
    // hidden by being refused.
    now += 1s;
    // A later timer fires after the 200 ms one would have.
    bool passed = false;
    QTimer::singleShot(250, [&passed] { passed = true; });
    EXPECT_TRUE(QTest::qWaitFor([&passed] { return passed; }, 10000));
    EXPECT_FALSE(sv_bounds::state().busy.load());
}

TEST_F(object_bounds, busy_flag_is_cleared_when_a_run_throws)
{
    set_masks(8, 6, pixels_at({QPoint(2, 3)}));
    // An 8-bit photo cannot be turned: the rotation throws before it
    // allocates anything.
    static_cast<olv::image_freeimage&>(window->image_input) = olv::image_freeimage(8, 6, olv::pixel_w{7});
    // 12 degrees. At angle 0 the photo is merely copied and nothing would throw.
    set_dial(&MainWindow::dial_rotation, 12000);
    // Captured here rather than through shrink, whose closing call would be skipped by the
    // exception. The capture is ended below whether or not the run threw.
    testing::internal::CaptureStdout();
    bool threw = false;
    try {
        window->border_shrink(false, true);
    } catch (...) {
        threw = true;
    }
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(threw);
    EXPECT_FALSE(sv_bounds::state().busy.load());

    // The next run works.
    set_dial(&MainWindow::dial_rotation, 0);
    mark_results();
    shrink(false, true);
    EXPECT_EQ(window->subject_rect, QRect(QPoint(2, 3), QPoint(2, 3)));
}

TEST_F(object_bounds, rotation_of_the_photo_and_the_combined_mask)
{
    set_masks(31, 17, pixels_at({QPoint(2, 3)}));
    // A gradient in both directions, so that nearly any shift or turn changes the bytes. The cast
    // wraps at 256, which happens in the last corner: 30 * 8 + 16 becomes 0.
    window->image_mask_ai = make_mask(31, 17, [](int x, int y) { return static_cast<unsigned char>(x * 8 + y); });

    // Angle 0: plain copies.
    window->image_input_rotated = photo_image();
    shrink(false, true);
    EXPECT_EQ(photo_bytes(window->image_input_rotated), photo_bytes(window->image_input));
    EXPECT_EQ(bytes_of(window->image_mask_rotated), bytes_of(window->image_mask_ai));

    // Dial plus correction, nearest and bilinear.
    window->rotation_correction_angle = 0.25f;
    // 12500 on the dial is 12.5 degrees, and the correction of 0.25 makes 12.75 in total.
    set_dial(&MainWindow::dial_rotation, 12500);
    for (bool bilinear : {false, true}) {
        SCOPED_TRACE(bilinear);
        set_check(&MainWindow::cb_rotation_bilinear, bilinear);
        EXPECT_FLOAT_EQ(sv_bounds::rotation_angle(*window), 12.75f);
        shrink(false, true);
        // The expected bytes come from the same rotation function, so this checks that the run
        // passes on the right angle and interpolation, not the resampling itself.
        EXPECT_EQ(photo_bytes(window->image_input_rotated), photo_bytes(window->image_input.rotated(12.75f, bilinear)));
        EXPECT_EQ(bytes_of(window->image_mask_rotated), bytes_of(window->image_mask_ai.rotated(12.75f, bilinear)));
        EXPECT_NE(bytes_of(window->image_mask_rotated), bytes_of(window->image_mask_ai));
    }

    // The correction alone turns too; the dial's absence counts as 0.
    delete window->dial_rotation;
    // The pointer is cleared along with the deletion because the angle calculation tells a missing
    // dial by null. Deleting the widget also takes it out of its parent, so the window will not
    // delete it again.
    window->dial_rotation = nullptr;
    window->rotation_correction_angle = -3.0f;
    EXPECT_FLOAT_EQ(sv_bounds::rotation_angle(*window), -3.0f);
    window->update_image_mask_combined_rotated();
    // The bilinear box is still ticked from the last round of the loop, hence the true. The
    // function is called directly here, so neither the throttle nor the scan plays a part.
    EXPECT_EQ(bytes_of(window->image_mask_rotated), bytes_of(window->image_mask_ai.rotated(-3.0f, true)));
}

TEST_F(object_bounds, readiness_and_progress)
{
    const mask_image varied = make_subject_disc(12, 10);
    // Has pixels but no variation: such a mask counts as not ready, just like an empty one.
    const mask_image uniform = make_mask(12, 10, [](int, int) { return static_cast<unsigned char>(255); });
    const mask_image empty;
    struct row
    {
        const char* name;
        // References to the three masks declared above, which have to outlive the table.
        const mask_image& mask;
        const mask_image& shadow;
        float shadow_angle;
        bool shadows_offered;
        bool mask_ready;
        bool shadow_ready;
        int progress;
    };
    // The current angle is 2.5 degrees.
    const row rows[] = {
        {"both usable", varied, varied, 2.5f, true, true, true, 100},
        {"uniform mask, usable shadow", uniform, varied, 2.5f, true, false, true, 50},
        {"shadow made at another angle", varied, varied, 2.4f, true, true, false, 50},
        {"uniform shadow", varied, uniform, 2.5f, true, true, false, 50},
        {"no shadow, no mask", empty, empty, 2.5f, true, false, false, 0},
        {"shadows not offered", varied, empty, 0.0f, false, true, true, 100},
        {"shadows not offered, uniform mask", uniform, varied, 2.5f, false, false, true, 0},
        {"shadows not offered, no mask", empty, empty, 2.5f, false, false, true, 0},
    };
    set_dial(&MainWindow::dial_rotation, 2500);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        window->image_mask_ai = r.mask;
        window->image_ai_shadow = r.shadow;
        window->rotation_total_angle = r.shadow_angle;
        window->ml_integration.set_generate_shadow_mask_available(r.shadows_offered);
        EXPECT_EQ(window->ml_integration.generate_shadow_mask_available(), r.shadows_offered);

        window->show_ai_progress = true;
        // 77 is none of the expected values, so it shows whether the bar was written to. The
        // reference stays in use after the second set_progress_ai call below.
        QProgressBar& bar = set_progress_ai(77);
        window->update_image_mask_combined_rotated();
        EXPECT_EQ(window->ai_mask_ready, r.mask_ready);
        EXPECT_EQ(window->ai_shadow_ready, r.shadow_ready);
        EXPECT_EQ(bar.value(), r.progress);
        // The combined mask has the dimensions of the AI mask even when turned by 2.5 degrees, and
        // is empty when the AI mask is.
        EXPECT_EQ(window->image_mask_rotated.width, r.mask.width);
        EXPECT_EQ(window->image_mask_rotated.size, r.mask.size);

        // While the AI request code runs its own pass the bar stays.
        window->show_ai_progress = false;
        set_progress_ai(77);
        window->update_image_mask_combined_rotated();
        EXPECT_EQ(bar.value(), 77);
    }
    // Without the bar nothing else changes.
    delete window->progress_ai;
    // The update has to cope with a missing bar while progress display is switched on, and still
    // work out the readiness.
    window->progress_ai = nullptr;
    window->show_ai_progress = true;
    window->image_mask_ai = varied;
    window->update_image_mask_combined_rotated();
    EXPECT_TRUE(window->ai_mask_ready);
}

// Runs a complete pass instead of calling border_shrink directly, to show that the pass includes
// the step and that the box fits the working mask the pass has made.
TEST_F(object_bounds, pass_ends_with_the_bounds)
{
    set_core_count(2);
    load_photo(48, 36);
    const std::string out = run_pass();
    EXPECT_TRUE(has_step(out, "border shrink"));
    EXPECT_TRUE(has_timer(out, "border_shrink"));
    // The working mask is the combined mask turned into opacity: the box is
    // where the combined mask is below 255.
    int left = 48, right = -1, top = 36, bottom = -1;
    for (int y = 0; y < 36; ++y) {
        for (int x = 0; x < 48; ++x) {
            if (window->image_mask_optimized.data[y * 48 + x] > 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    ASSERT_LE(left, right);
    EXPECT_EQ(window->subject_rect, QRect(QPoint(left, top), QPoint(right, bottom)));
}

TEST_F(object_bounds, mask_shrink_default_crop_box)
{
    struct row
    {
        int w, h;
        QRectF crop;
    };
    // The photo and the starting crop both have the size given in the row. For 10 x 10 and 2 x 2
    // the expected box equals the starting crop, so there the cleared manual flag and the timer
    // line are what shows that the function ran.
    const row rows[] = {
        {1000, 1000, QRectF(97, 97, 804, 804)},
        {5000, 2500, QRectF(505, 250, 3980, 1995)},
        {50, 50, QRectF(0, 0, 49, 49)},
        {10, 10, QRectF(0, 0, 10, 10)},
        {2, 2, QRectF(0, 0, 2, 2)},
    };
    // Both masks are 3 x 3 throughout, whatever the photo's size, so the differences between the
    // expected boxes do not come from them.
    auto small = [](int, int) { return static_cast<unsigned char>(127); };
    for (const row& r : rows) {
        SCOPED_TRACE(std::to_string(r.w) + " x " + std::to_string(r.h));
        window->image_input_rotated = photo_image(r.w, r.h, false);
        window->image_mask_rotated = make_mask(3, 3, small);
        window->image_mask_brush = make_mask(3, 3, small);
        window->rect_crop = QRectF(0, 0, r.w, r.h);
        // Set beforehand so that the reset can be seen: a default crop box replaces a crop made by
        // hand and clears its flag.
        window->rect_crop_manual = true;
        testing::internal::CaptureStdout();
        window->mask_shrink();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(window->rect_crop, r.crop);
        EXPECT_FALSE(window->rect_crop_manual);
        EXPECT_TRUE(has_timer(out, "mask_shrink"));
    }

    // Without the combined mask or the brush mask: nothing changes.
    for (int missing = 0; missing < 2; ++missing) {
        SCOPED_TRACE(missing);
        window->image_input_rotated = photo_image(1000, 1000, false);
        window->image_mask_rotated = missing == 0 ? mask_image() : make_mask(3, 3, small);
        window->image_mask_brush = missing == 1 ? mask_image() : make_mask(3, 3, small);
        window->rect_crop = QRectF(1, 2, 3, 4);
        window->rect_crop_manual = true;
        testing::internal::CaptureStdout();
        window->mask_shrink();
        // The function leaves before its timer starts, so nothing is printed, and the crop and its
        // manual flag survive.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(window->rect_crop, QRectF(1, 2, 3, 4));
        EXPECT_TRUE(window->rect_crop_manual);
    }
}

} // namespace
