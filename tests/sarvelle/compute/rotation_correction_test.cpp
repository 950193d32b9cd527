// The rotation correction: the robust average, the lean of slanted subjects
// given as a loaded mask image or as white polygons, the sampling of every
// 100th row inside the subject box with empty rows skipped, the clamped box,
// the cases that leave the angle as it was, a finite angle for any mask, and
// "auto correct" in the compute pass.
#include "support/window_fixture.h"

#include "compute/mask_polygon.h"
#include "compute/sv_bounds.h"
#include "compute/sv_rotation.h"

#include <gtest/gtest.h>

#include <QRect>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace sarvelle_test;

namespace {

using subject_shape = std::function<bool(int, int)>;

// atan(0.1) and atan(0.15) in degrees.
constexpr float lean_one_in_ten = 5.7105931f;
constexpr float lean_fifteen_in_hundred = 8.5307656f;

TEST(median_average, middle_of_the_sorted_values)
{
    struct row
    {
        const char* name;
        std::vector<float> values;
        float expected;
    };
    const row rows[] = {
        // q = 1: indices 1 and 2.
        {"seven sorted values", {1, 2, 3, 4, 5, 6, 7}, 2.5f},
        {"four unsorted values", {5, 1, 3, 2}, 2.5f},
        // Sorted -7, -5, 0.1, 0.1, 0.1, 0.1, 9, 20: q = 2, indices 2 to 5.
        {"eight values with outliers", {-5, 0.1f, 20, 0.1f, -7, 0.1f, 9, 0.1f}, 0.1f},
        // q = 2 for nine values too: indices 2 to 5 of 1..9.
        {"nine values", {9, 8, 7, 6, 5, 4, 3, 2, 1}, 4.5f},
        {"no values", {}, 0.0f},
        {"one value", {3}, 0.0f},
        {"three values", {1, 2, 3}, 0.0f},
    };
    for (const row& r : rows) {
        EXPECT_FLOAT_EQ(sv_rotation::median_average(r.values), r.expected) << r.name;
    }
}

// A band 41 columns wide whose left edge is at 60 + y * step / 100 (integer
// division), so its middle moves step columns every 100 rows.
subject_shape band(int step)
{
    return [step](int x, int y) {
        const int left = 60 + y * step / 100;
        return x >= left && x <= left + 40;
    };
}

subject_shape nothing()
{
    return [](int, int) { return false; };
}

class rotation_correction : public window_fixture
{
protected:
    // A photo of w x h with the subject box over all of it, and a loaded
    // 8-bit mask image that is subject (0) where subject(x, y) holds and
    // background (255) elsewhere. The photo's AI mask (a disc) stays.
    void photo_with_mask(int w, int h, const subject_shape& subject)
    {
        load_photo(w, h);
        static_cast<olv::image_freeimage&>(window->image_mask) = olv::image_freeimage(w, h, olv::pixel_w(255));
        for (int y = 0; y < h; ++y) {
            unsigned char* row = window->image_mask.data_row(y);
            for (int x = 0; x < w; ++x) {
                row[x] = subject(x, y) ? 0 : 255;
            }
        }
        window->subject_rect = QRect(0, 0, w, h);
    }

    // The polygon mask of the photo's size: white (255) where subject(x, y)
    // holds, 127 elsewhere.
    void white_polygons(const subject_shape& subject)
    {
        window->image_mask_polygon = make_mask(window->image_input.width(), window->image_input.height(),
            [&](int x, int y) { return static_cast<unsigned char>(subject(x, y) ? 255 : 127); });
    }

    // The lines of printed that start with the estimate's label (the steps it
    // runs print their timer lines too).
    static std::string trace_lines(const std::string& printed)
    {
        std::string lines;
        std::size_t start = 0;
        while (start < printed.size()) {
            std::size_t end = printed.find('\n', start);
            end = end == std::string::npos ? printed.size() : end + 1;
            if (printed.compare(start, 21, "rotation_correction: ") == 0) {
                lines += printed.substr(start, end - start);
            }
            start = end;
        }
        return lines;
    }

    // Runs the estimate; returns what it printed.
    std::string estimate()
    {
        testing::internal::CaptureStdout();
        window->correct_rotation();
        return testing::internal::GetCapturedStdout();
    }

    // The estimate where it must leave the angle alone: a preset angle stays
    // and no trace line is printed.
    void expect_unchanged(const std::string& name)
    {
        window->rotation_correction_angle = 1.25f;
        const std::string printed = estimate();
        EXPECT_EQ(window->rotation_correction_angle, 1.25f) << name;
        EXPECT_EQ(trace_lines(printed), "") << name;
    }
};

TEST_F(rotation_correction, lean_of_a_band_in_the_mask_image)
{
    struct row
    {
        const char* name;
        int width;
        int height;
        int step;
        float expected;
        const char* printed;
    };
    // 301 and 803 columns: the mask image's rows are padded to a multiple of
    // 4 bytes, so a view that ignored the padding would shear the band. 700
    // rows: rows 1, 101, ..., 601 are sampled; 500 rows give five samples,
    // the fewest with a middle part.
    const row rows[] = {
        {"vertical bar", 301, 700, 0, 0.0f, "rotation_correction: 0 \n"},
        {"moving right 10 columns per 100 rows", 301, 700, 10, lean_one_in_ten, "rotation_correction: 5.71059 \n"},
        {"moving left 10 columns per 100 rows", 301, 700, -10, -lean_one_in_ten, "rotation_correction: -5.71059 \n"},
        {"moving right one column per row", 803, 700, 100, 45.0f, "rotation_correction: 45 \n"},
        {"five samples", 301, 500, 10, lean_one_in_ten, "rotation_correction: 5.71059 \n"},
    };
    for (const row& r : rows) {
        photo_with_mask(r.width, r.height, band(r.step));
        window->rotation_correction_angle = 33.0f;
        const std::string printed = estimate();
        EXPECT_NEAR(window->rotation_correction_angle, r.expected, 1e-5f) << r.name;
        EXPECT_EQ(trace_lines(printed), r.printed) << r.name;
        EXPECT_EQ(window->subject_rect, QRect(0, 0, r.width, r.height)) << r.name;
    }
}

// Subject only on the given rows, 41 columns around the given middle.
subject_shape rows_with_middles(std::map<int, int> middles)
{
    return [middles](int x, int y) {
        const auto found = middles.find(y);
        return found != middles.end() && x >= found->second - 20 && x <= found->second + 20;
    };
}

TEST_F(rotation_correction, rows_without_subject_are_skipped)
{
    // Rows 101 and 201 are empty: the first slope is 30 / 300 = 0.1, then
    // 0.2, 0.2 and 0.05; the middle part is 0.1 and 0.2. Dividing the first
    // difference by 100 would give 0.3 and a middle part of 0.2 and 0.2.
    photo_with_mask(301, 700, rows_with_middles({{1, 100}, {301, 130}, {401, 150}, {501, 170}, {601, 175}}));
    estimate();
    EXPECT_NEAR(window->rotation_correction_angle, lean_fifteen_in_hundred, 1e-4f);
}

TEST_F(rotation_correction, samples_only_inside_the_clamped_box)
{
    // Beside the band: a block above the box, a bar left of it and a line
    // on its right column, none of which may be sampled.
    const int w = 301;
    const int h = 700;
    const subject_shape slanted = band(10);
    photo_with_mask(w, h,
        [&](int x, int y) { return slanted(x, y) || (x >= 160 && x <= 190 && y <= 240) || x <= 20 || x == 200; });

    // Rows from top + 1 = 250 while below min(bottom - 1, h - 1) = 698:
    // 250, 350, ..., 650 (five samples); columns 30 up to 199.
    window->subject_rect = QRect(QPoint(30, 249), QPoint(200, h + 70));
    estimate();
    EXPECT_NEAR(window->rotation_correction_angle, lean_one_in_ten, 1e-5f);
    EXPECT_EQ(window->subject_rect, QRect(QPoint(30, 249), QPoint(200, h - 1)));

    window->subject_rect = QRect(QPoint(-30, -5), QPoint(w + 50, h + 70));
    estimate();
    EXPECT_EQ(window->subject_rect, QRect(0, 0, w, h));
    // Now the bar and the line are the subject's edges in every row.
    EXPECT_EQ(window->rotation_correction_angle, 0.0f);
}

TEST_F(rotation_correction, angle_unchanged_without_a_usable_estimate)
{
    struct row
    {
        std::string name;
        std::function<void()> set_up;
        // The subject box after the estimate.
        QRect box;
    };
    const std::vector<row> rows = {
        {"no subject in the mask image", [&] { photo_with_mask(301, 700, nothing()); }, QRect(0, 0, 301, 700)},
        {"no mask image and no polygons",
            [&] {
                load_photo(301, 700);
                window->subject_rect = QRect(0, 0, 301, 700);
            },
            QRect(0, 0, 301, 700)},
        {"box within two rows",
            [&] {
                photo_with_mask(301, 700, band(10));
                window->subject_rect = QRect(QPoint(0, 100), QPoint(300, 102));
            },
            QRect(QPoint(0, 100), QPoint(300, 102))},
        {"box of one column",
            [&] {
                photo_with_mask(301, 700, band(0));
                window->subject_rect = QRect(QPoint(80, 0), QPoint(80, 699));
            },
            QRect(QPoint(80, 0), QPoint(80, 699))},
        {"box beyond the photo",
            [&] {
                photo_with_mask(301, 700, band(10));
                window->subject_rect = QRect(QPoint(400, 900), QPoint(500, 1000));
            },
            QRect(QPoint(300, 699), QPoint(300, 699))},
        {"four samples, three slopes", [&] { photo_with_mask(301, 400, band(10)); }, QRect(0, 0, 301, 400)},
        {"polygon mask of another size",
            [&] {
                photo_with_mask(301, 700, nothing());
                window->image_mask_polygon = make_mask(300, 700, [](int, int) { return 255; });
            },
            QRect(0, 0, 301, 700)},
    };
    for (const row& r : rows) {
        r.set_up();
        expect_unchanged(r.name);
        EXPECT_EQ(window->subject_rect, r.box) << r.name;
    }

    // Without a photo the box is not touched either.
    window = std::make_unique<MainWindow>();
    window->subject_rect = QRect(-5, -5, 10, 10);
    expect_unchanged("no photo");
    EXPECT_EQ(window->subject_rect, QRect(-5, -5, 10, 10));
}

TEST_F(rotation_correction, white_polygons_count_with_or_without_a_mask_image)
{
    // Polygons alone; the AI mask (a symmetric disc) plays no part.
    load_photo(301, 700);
    window->subject_rect = QRect(0, 0, 301, 700);
    white_polygons(band(-10));
    estimate();
    EXPECT_NEAR(window->rotation_correction_angle, -lean_one_in_ten, 1e-5f);

    // Polygons over a mask image that has no subject.
    photo_with_mask(301, 700, nothing());
    white_polygons(band(10));
    estimate();
    EXPECT_NEAR(window->rotation_correction_angle, lean_one_in_ten, 1e-5f);
}

TEST_F(rotation_correction, mask_image_of_four_bytes_per_pixel_is_left_out)
{
    // A 32-bit mask image whose bytes, read as an 8-bit mask, would hold
    // subject everywhere.
    load_photo(301, 700);
    window->image_mask = make_photo(301, 700);
    window->subject_rect = QRect(0, 0, 301, 700);
    testing::internal::CaptureStderr();
    expect_unchanged("no polygons");
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_NE(warning.find("4 bytes per pixel"), std::string::npos) << warning;
    EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 1) << warning;

    white_polygons(band(10));
    testing::internal::CaptureStderr();
    estimate();
    testing::internal::GetCapturedStderr();
    EXPECT_NEAR(window->rotation_correction_angle, lean_one_in_ten, 1e-5f) << "white polygons";
}

TEST_F(rotation_correction, angle_stays_finite_for_any_mask)
{
    std::mt19937 random(20261214);
    auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    for (int round = 0; round < 40; ++round) {
        const int w = between(1, 420);
        const int h = between(1, 1300);
        // A few rectangles of subject and some scattered pixels.
        std::vector<QRect> blocks;
        for (int i = between(0, 6); i > 0; --i) {
            blocks.push_back(QRect(between(-20, w), between(-20, h), between(1, w), between(1, h)));
        }
        const int scatter = between(0, 50);
        const unsigned seed = static_cast<unsigned>(random());
        photo_with_mask(w, h, [&](int x, int y) {
            for (const QRect& b : blocks) {
                if (b.contains(x, y)) {
                    return true;
                }
            }
            return static_cast<int>((static_cast<unsigned>(x) * 2654435761u ^ static_cast<unsigned>(y) * 40503u ^
                                        seed) %
                                    1000u) < scatter;
        });
        if (between(0, 1) == 1) {
            const int column = between(0, w);
            white_polygons([&](int x, int y) { return (x + y / 3) % (w + 1) == column; });
        }
        window->subject_rect =
            QRect(QPoint(between(-50, w + 50), between(-50, h + 50)), QPoint(between(-50, w + 50), between(-50, h + 50)));
        window->rotation_correction_angle = 0.5f;
        estimate();
        const float angle = window->rotation_correction_angle;
        EXPECT_TRUE(std::isfinite(angle)) << "round " << round;
        EXPECT_LT(std::fabs(angle), 90.0f) << "round " << round;
        const QRect box = window->subject_rect;
        EXPECT_TRUE(box.left() >= 0 && box.right() < w && box.top() >= 0 && box.bottom() < h) << "round " << round;
    }
}

TEST_F(rotation_correction, auto_correct_turns_the_photo_in_the_compute_pass)
{
    // A white parallelogram: 60..100 wide at the top, 160..200 at the
    // bottom, so the middle moves 100 columns over 700 rows (atan(1 / 7),
    // about 8.13 degrees).
    load_photo(400, 700);
    set_dial(&MainWindow::dial_rotation, 2000);
    mask_polygon shape;
    shape.points = {{0.15f, 0.0f}, {0.25f, 0.0f}, {0.5f, 1.0f}, {0.4f, 1.0f}};
    shape.white = true;
    window->polygons = {shape};
    window->subject_rect = QRect(0, 0, 400, 700);

    set_check(&MainWindow::cb_rotation_correction, false);
    std::string printed = run_pass();
    EXPECT_EQ(window->rotation_correction_angle, 0.0f);
    EXPECT_FLOAT_EQ(sv_bounds::rotation_angle(*window), 2.0f);

    set_check(&MainWindow::cb_rotation_correction, true);
    window->subject_rect = QRect(0, 0, 400, 700);
    printed = run_pass();
    EXPECT_NE(trace_lines(printed), "") << printed;
    EXPECT_NEAR(window->rotation_correction_angle, 8.13f, 0.5f);
    EXPECT_FLOAT_EQ(sv_bounds::rotation_angle(*window), 2.0f + window->rotation_correction_angle);
}

} // namespace
