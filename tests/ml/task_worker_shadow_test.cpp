// Shadow generation in the task worker: the canvas sent to the generator in
// both modes, the level stretch of the returned shadow, its placement on a
// shadow mask of the photo's size and every failure text of the two steps.
#include "ml/ml_integration.h"
#include "ml/task_worker.h"
#include "ml/task_worker_shadow.h"

#include "support/ml_images.h"
#include "support/worker_run.h"

#include <QImage>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

using ml_test::base64_of;
using ml_test::grey_image;
using ml_test::input_def;
using ml_test::make_mask;
using ml_test::make_photo;
using ml_test::mask_value;
using ml_test::output_def;
using ml_test::png_of;
using ml_test::wait_for;
using ml_test::failure_row;
using ml_test::worker_run;

// Opaque colours in 0xAARRGGBB order. Clearing the top byte makes the same colour transparent, as
// the whole-photo test does with blue.
constexpr std::uint32_t red = 0xFFFF0000u;
constexpr std::uint32_t blue = 0xFF0000FFu;
constexpr enums::StableOrderCode shadow_code = enums::Car_ShadowGen;

// The largest difference among red, green and blue, with alpha left out. The images sent are
// JPEGs, which are lossy, so the tests bound this distance at 8 or 12 instead of asking for equal
// colours.
int channel_distance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// One string holds all four fields, so a single comparison covers them and a mismatch prints both
// canvases readably, such as "1200 x 1399 at (100, 50)".
QString canvas_text(const generative_canvas_details& c)
{
    return QStringLiteral("%1 x %2 at (%3, %4)").arg(c.width).arg(c.height).arg(c.x).arg(c.y);
}

// A shadow task's record at its given steps.
std::function<void(task_info&)> shadow_task(QList<task_step> steps, std::function<void(task_info&)> more = {})
{
    // Both arguments are captured by value because the setup runs later, inside worker_run's
    // constructor, when the caller's temporaries are gone. `more` runs last, so it can replace
    // anything set here.
    return [steps, more](task_info& info) {
        info.shadow_order_code = shadow_code;
        info.steps = steps;
        if (more) {
            more(info);
        }
    };
}

// A returned shadow whose levels stay as they are with these parameters:
// every value at 16 or above leaves the dark levels empty, and without a
// safety margin black is 0.
int plain_value(int x, int y)
{
    // The result runs from 16 to 255. One column to the right adds 7 and one row down adds 13
    // before the wrap at 240, so a shadow placed one pixel off shows up as wrong values.
    return 16 + (x * 7 + y * 13) % 240;
}
// The margin has to be an integer: as a double it would be ignored, and the default margin of 4
// would shift the levels, turning 100 into 98.
const QVariantMap plain_levels{{"generated_shadow_mask_histogram_safety_margin", 0}};

class ShadowWorkerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ml_test::set_up_freeimage();
        // The worker's signals and queued calls carry the program's own types. Qt must know them
        // by name before a queued call can copy them or a signal spy can record them.
        olv::ml_integration::register_metatypes();
    }
};

// Each row checks the geometry twice, once through shadow_canvas alone and once through the
// worker's prepare step. For the small box of 10 x 20, the margins are 1 left and right, 1 above
// and 6 below, which gives 12 x 27.
TEST_F(ShadowWorkerTest, ObjectModeCanvasGeometry)
{
    struct row {
        const char* what;
        QSize photo;
        QRect bounds;
        QVariantMap parameters;
        generative_canvas_details expected;
    };
    const QVariantMap defaults{{"supports_hd_mode", true}};
    QVariantMap given = defaults;
    given.insert("extra_space_left_right", 0.25);
    given.insert("extra_space_top", 0.5);
    given.insert("extra_space_bottom", 1.0);
    // These margins have the wrong type for the worker's lookup, so the defaults apply. If they
    // were used, the 10 x 20 box would get a canvas of 30 x 61 instead of 12 x 27.
    QVariantMap int_margins = defaults;
    int_margins.insert("extra_space_left_right", 1);
    int_margins.insert("extra_space_bottom", 2);
    const std::vector<row> rows = {
        // 0.3499999940395355 x 1000 = 349.99999 is truncated.
        {"w = h = 1000", QSize(2000, 1500), QRect(QPoint(1000, 500), QPoint(1999, 1499)), defaults, {1200, 1399, 100, 50}},
        {"at the left edge", QSize(2000, 1500), QRect(QPoint(0, 500), QPoint(999, 1499)), defaults, {1200, 1399, 100, 50}},
        // 0.1 x 10 and 0.05 x 20 are just above 1 in single precision,
        // 0.35 x 20 just below 7.
        {"a small box", QSize(40, 40), QRect(QPoint(5, 5), QPoint(14, 24)), defaults, {12, 27, 1, 1}},
        {"the canvas reaches below the photo", QSize(40, 32), QRect(QPoint(10, 10), QPoint(29, 29)), defaults,
         {24, 27, 2, 1}},
        {"given margins", QSize(40, 40), QRect(QPoint(8, 4), QPoint(27, 13)), given, {30, 25, 5, 5}},
        {"integer margins are not doubles", QSize(40, 40), QRect(QPoint(5, 5), QPoint(14, 24)), int_margins,
         {12, 27, 1, 1}},
        {"a single pixel", QSize(4, 4), QRect(QPoint(3, 3), QPoint(3, 3)), defaults, {1, 1, 0, 0}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::optional<generative_canvas_details> direct = shadow_canvas(
            r.bounds, r.parameters.value("extra_space_left_right", shadow_parameters::default_extra_space_left_right)
                          .toDouble(),
            r.parameters.value("extra_space_top", shadow_parameters::default_extra_space_top).toDouble(),
            r.parameters.value("extra_space_bottom", shadow_parameters::default_extra_space_bottom).toDouble());
        ASSERT_TRUE(direct.has_value());
        if (r.parameters != int_margins) {
            EXPECT_EQ(canvas_text(*direct), canvas_text(r.expected));
        }

        worker_run run(shadow_task({task_step::prepare_shadow_gen}, [&](task_info& info) {
            info.input_image = make_photo(r.photo.width(), r.photo.height(), [](int, int) { return blue; });
            info.precise_box = r.bounds;
        }));
        run.params(shadow_code, [&] {
            ml_service_input_def def = input_def(16);
            def.parameters = r.parameters;
            return def;
        }());
        // Waiting for either outcome lets a failed task reach the check of its error text at once
        // instead of using up the whole time limit.
        ASSERT_TRUE(wait_for([&] { return run.submits->count() == 1 || run.dones->count() == 1; }));
        EXPECT_TRUE(run.info.error_text.isEmpty()) << run.info.error_text.toStdString();
        EXPECT_TRUE(run.info.shadow_hd_mode);
        EXPECT_EQ(canvas_text(run.info.canvas), canvas_text(r.expected));
        // The canvas is squeezed to the network's square whatever its shape: 1200 x 1399 is sent
        // as 16 x 16 too.
        EXPECT_EQ(QImage::fromData(run.submitted(), "JPEG").size(), QSize(16, 16));
    }
    // The default margins are the single-precision values.
    EXPECT_EQ(shadow_parameters::default_extra_space_left_right, double(0.1f));
    EXPECT_EQ(shadow_parameters::default_extra_space_top, double(0.05f));
    // The precision matters for the result: 1000 x 0.35 in double precision rounds to 350 and
    // would make the first canvas 1400 high, not 1399.
    EXPECT_EQ(shadow_parameters::default_extra_space_bottom, double(0.35f));
    // Bounds without area or a canvas without area have no canvas.
    EXPECT_FALSE(shadow_canvas(QRect(QPoint(5, 5), QPoint(4, 9)), 0.1, 0.05, 0.35));
    // Inclusive corners make a bottom one above the top a height of 0.
    EXPECT_FALSE(shadow_canvas(QRect(QPoint(5, 5), QPoint(9, 4)), 0.1, 0.05, 0.35));
    // A width of 10 with two margins of -5 leaves 0 columns.
    EXPECT_FALSE(shadow_canvas(QRect(QPoint(0, 0), QPoint(9, 9)), -0.5, 0.05, 0.35));
    // A bottom margin of 1e13 rows does not fit an int, so there must be no canvas rather than a
    // wrapped height.
    EXPECT_FALSE(shadow_canvas(QRect(QPoint(0, 0), QPoint(9, 9)), 0.1, 0.05, 1e12));
    // The width itself, 2^32 columns, is beyond an int before any margin is added.
    EXPECT_FALSE(shadow_canvas(QRect(QPoint(INT_MIN, 0), QPoint(INT_MAX, 9)), 0.1, 0.05, 0.35));
}

TEST_F(ShadowWorkerTest, AnObjectModeTaskSendsTheObjectOnWhiteAndEndsWithAPhotoSizeShadow)
{
    const int n = 64;
    const QRect bounds(QPoint(1000, 500), QPoint(1999, 1499));
    worker_run run(shadow_task({task_step::create_shadow_gen_order, task_step::prepare_shadow_gen,
                                task_step::receive_generated_shadow, task_step::process_shadow},
                               [&](task_info& info) {
                                   // The object is red on a blue photo.
                                   info.input_image = make_photo(2000, 1500, [&](int x, int y) {
                                       // Two colours tell the object from its surroundings: blue
                                       // in the image sent would mean that the canvas margins were
                                       // filled from the photo.
                                       return bounds.contains(x, y) ? red : blue;
                                   });
                               }));
    // The box must be in the record before the parameters arrive, since the prepare step cuts the
    // object and sizes the canvas by it.
    run.info.precise_box = bounds;
    run.start();
    ASSERT_TRUE(wait_for([&] { return run.orders->count() == 1; }));
    EXPECT_EQ(run.orders->at(0).at(1).value<enums::StableOrderCode>(), shadow_code);

    // Only the address of this object matters. It goes in as the order's context and has to come
    // back unchanged with the submitted data, so that the data can be matched to its order.
    QObject handle;
    ml_service_input_def def = input_def(n);
    def.parameters = {{"supports_hd_mode", true}};
    run.params(shadow_code, def, &handle);
    ASSERT_TRUE(wait_for([&] { return run.submits->count() == 1; }));
    EXPECT_EQ(run.submits->at(0).at(1).value<void*>(), static_cast<void*>(&handle));
    const QImage sent = QImage::fromData(run.submitted(), "JPEG");
    ASSERT_EQ(sent.size(), QSize(n, n));
    // The canvas (1200 x 1399, the object at (100, 50)) scaled to 64 x 64:
    // the object spans columns 5.3 to 58.7 and rows 2.3 to 48.0; the margins
    // are white, not the photo around the object.
    for (const QPoint& p : {QPoint(32, 25), QPoint(10, 6), QPoint(54, 45)}) {
        // The points keep some pixels away from the object's edges, where scaling and JPEG blend
        // red with white; the bound of 12 leaves room for what loss remains.
        EXPECT_LE(channel_distance(sent.pixel(p), qRgb(255, 0, 0)), 12) << p.x() << "," << p.y();
    }
    // The points lie left, right, above and below the object, and the last one in the lower left
    // corner, so each margin is probed.
    for (const QPoint& p : {QPoint(1, 30), QPoint(62, 30), QPoint(32, 0), QPoint(32, 55), QPoint(2, 62)}) {
        EXPECT_LE(channel_distance(sent.pixel(p), qRgb(255, 255, 255)), 12) << p.x() << "," << p.y();
    }

    // A shadow below the object: bright on black in the canvas's lower
    // part, from network row 40 (canvas row 874, photo row 1324).
    QJsonObject obj{{"image", base64_of(png_of(grey_image(n, n, [](int, int y) { return y >= 40 ? 200 : 0; })))}};
    run.data(shadow_code, output_def(n), obj);
    ASSERT_TRUE(wait_for([&] { return run.dones->count() == 1; }));
    // Runs whatever is still queued before the steps are read, so that a step reported twice or
    // too late would be seen.
    run.settle();
    EXPECT_TRUE(run.info.error_text.isEmpty()) << run.info.error_text.toStdString();
    // Steps 10 to 13 are the order, the preparation, the receipt and the processing, each reported
    // once and in this order.
    EXPECT_EQ(run.step_numbers(), (std::vector<int>{10, 11, 12, 13}));
    FIBITMAP* shadow = run.info.result_image;
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(FreeImage_GetBPP(shadow), 8u);
    EXPECT_EQ(int(FreeImage_GetWidth(shadow)), 2000);
    EXPECT_EQ(int(FreeImage_GetHeight(shadow)), 1500);
    // The canvas lies at (900, 450); its rows from 1050 on are below the
    // photo.
    EXPECT_EQ(mask_value(shadow, 500, 1400), 0) << "left of the canvas";
    // Photo row 1000 is canvas row 550 and about network row 25, in the dark part. Row 1450 below
    // is canvas row 1000, about network row 46, in the bright part.
    EXPECT_EQ(mask_value(shadow, 1500, 1000), 0) << "the object";
    // 200 stretched by black 4: 196 / 251 x 255 = 199.1.
    EXPECT_EQ(mask_value(shadow, 1500, 1450), 199);
    // Column 950 is canvas column 50, inside the left margin, and row 1499 is the photo's last.
    // The shadow therefore reaches beyond the object's width and down to the edge where the canvas
    // is clipped.
    EXPECT_EQ(mask_value(shadow, 950, 1499), 199);
}

TEST_F(ShadowWorkerTest, WholePhotoModeSendsThePhotoOnWhiteAndScalesTheShadowToThePhoto)
{
    const int width = 40;
    const int height = 30;
    // Displayed left half transparent blue, right half red.
    worker_run run(shadow_task({task_step::prepare_shadow_gen, task_step::receive_generated_shadow,
                                task_step::process_shadow},
                               [&](task_info& info) {
                                   // The left half keeps its blue under an alpha of 0. Laid on
                                   // white it must come out white; blue in the JPEG would mean
                                   // that the alpha was ignored.
                                   info.input_image = make_photo(width, height, [](int x, int) {
                                       return x < 20 ? (blue & 0x00FFFFFFu) : red;
                                   });
                                   // This box has no area, and the object mode would refuse it.
                                   // The task still succeeds, which shows that the whole-photo
                                   // mode does not depend on the box.
                                   info.precise_box = QRect(QPoint(-50, -50), QPoint(-60, -60));
                               }));
    // Kept to show below that the prepare step works on a copy and leaves the record's photo in
    // place.
    FIBITMAP* const photo = run.info.input_image;
    ml_service_input_def def = input_def(16);
    def.parameters = {{"supports_hd_mode", false}};
    run.params(shadow_code, def);
    ASSERT_TRUE(wait_for([&] { return run.submits->count() == 1; }));
    EXPECT_FALSE(run.info.shadow_hd_mode);
    EXPECT_EQ(canvas_text(run.info.canvas), canvas_text({})) << "no canvas in the whole-photo mode";
    const QImage sent = QImage::fromData(run.submitted(), "JPEG");
    ASSERT_EQ(sent.size(), QSize(16, 16));
    // Column 3 of 16 falls near photo column 9, in the transparent half, and column 13 near column
    // 34, in the red half. Both are far from the seam at column 20.
    EXPECT_LE(channel_distance(sent.pixel(3, 8), qRgb(255, 255, 255)), 8);
    EXPECT_LE(channel_distance(sent.pixel(13, 8), qRgb(255, 0, 0)), 8);
    EXPECT_EQ(run.info.input_image, photo);
    EXPECT_EQ(run.step_numbers(), (std::vector<int>{11}));

    // Top half 0, bottom half 200: 32 of the 64 pixels are dark, thr 30,
    // level 0, black 4.
    QJsonObject obj{{"image", base64_of(png_of(grey_image(8, 8, [](int, int y) { return y < 4 ? 0 : 200; })))}};
    // The answer is 8 x 8 although the request was 16 x 16: its size comes from the output
    // definition, and the shadow is scaled from there to 40 x 30.
    run.data(shadow_code, output_def(8), obj);
    ASSERT_TRUE(wait_for([&] { return run.dones->count() == 1; }));
    EXPECT_TRUE(run.info.error_text.isEmpty()) << run.info.error_text.toStdString();
    ASSERT_NE(run.info.result_image, nullptr);
    EXPECT_EQ(int(FreeImage_GetWidth(run.info.result_image)), width);
    EXPECT_EQ(int(FreeImage_GetHeight(run.info.result_image)), height);
    // The first and last rows are the farthest from the seam in the middle, where bilinear scaling
    // mixes the two levels.
    for (int x : {0, 20, 39}) {
        EXPECT_EQ(mask_value(run.info.result_image, x, 0), 0);
        EXPECT_EQ(mask_value(run.info.result_image, x, 29), 199);
    }
}

// A normal shadow is examined from level 0 up over D levels, an inverted one from 255 down. The
// walk stops at the first level where the running count reaches p times the examined pixels. The
// cut lies S further in: 50 + 950 pixels reach 950 at level 250, so white becomes 246, and 123 x
// 255 / 246 = 127.5 is rounded to 128.
TEST_F(ShadowWorkerTest, LevelStretchOfBothBranches)
{
    struct row {
        const char* what;
        std::vector<std::pair<int, std::uint64_t>> counts; // value, pixels
        bool inverted;
        float p;
        int d;
        int s;
        std::uint64_t examined;
        std::uint64_t threshold;
        int level;
        int cut;
        std::vector<std::pair<int, int>> curve; // entry, value
    };
    const float p = shadow_parameters::default_cutoff_percent;
    // If no level reaches the threshold, a normal shadow is cut at D + S, here 16 + 4 = 20, and an
    // inverted one at 256 - D - S, here 236. With D = 0 nothing is examined and the same sums give
    // 4 and 252. An examined count of 0 with D = 16 is different: its threshold of 0 is met at the
    // first level.
    const std::vector<row> rows = {
        {"inverted, the 16 brightest levels empty", {{100, 5000}}, true, p, 16, 4, 0, 0, 255, 251,
         {{0, 0}, {100, 102}, {250, 254}, {251, 255}, {255, 255}}},
        // 0.95f x 1000 rounds to 950 in single precision.
        {"inverted, found below the top", {{255, 50}, {250, 950}, {30, 400}}, true, p, 16, 4, 1000, 950, 250, 246,
         {{123, 128}, {246, 255}}},
        {"inverted, no level reaches the threshold", {{250, 100}}, true, 2.0f, 16, 4, 100, 200, 239, 236,
         {{236, 255}, {235, 254}}},
        {"inverted, rounded half up", {{100, 5}}, true, p, 16, 253, 0, 0, 255, 2, {{1, 128}, {2, 255}}},
        {"normal, 9600 of 10000 dark pixels at 0", {{0, 9600}, {10, 400}, {200, 5000}}, false, p, 16, 4, 10000, 9500,
         0, 4, {{0, 0}, {4, 0}, {5, 1}, {200, 199}, {255, 255}}},
        {"normal, found above the bottom", {{0, 100}, {3, 9900}}, false, p, 16, 4, 10000, 9500, 3, 7,
         {{7, 0}, {8, 1}, {255, 255}}},
        {"normal, no level reaches the threshold", {{5, 100}}, false, 1.5f, 16, 4, 100, 150, 16, 20,
         {{20, 0}, {21, 1}, {255, 255}}},
        {"normal, a cut-off share above what any count holds", {{0, 10}}, false, 1e30f, 16, 4, 10, UINT64_MAX, 16, 20,
         {{20, 0}}},
        {"normal, a negative share", {{5, 10}}, false, -1.0f, 16, 4, 10, 0, 0, 4, {{4, 0}}},
        // The clamps.
        {"inverted, D = 0 walks nothing", {{255, 100}}, true, p, 0, 4, 0, 0, 255, 252, {{252, 255}, {126, 128}}},
        {"normal, D = 0 walks nothing", {{0, 100}}, false, p, 0, 4, 0, 0, 0, 4, {{4, 0}, {5, 1}}},
        {"inverted, D = 300 is 256", {{100, 5000}}, true, p, 300, 4, 5000, 4750, 100, 96, {{96, 255}, {48, 128}}},
        {"normal, D = 300 is 256", {{100, 5000}}, false, p, 300, 4, 5000, 4750, 100, 104,
         {{104, 0}, {105, 2}, {255, 255}}},
        {"inverted, a safety margin of 300 keeps white at 1", {{100, 50}}, true, p, 16, 300, 0, 0, 255, 1,
         {{0, 0}, {1, 255}, {255, 255}}},
        {"normal, a safety margin of 300 keeps black at 254", {{100, 50}}, false, p, 16, 300, 0, 0, 0, 254,
         {{0, 0}, {254, 0}, {255, 255}}},
        {"normal, extreme D and S", {{100, 50}}, false, p, INT_MIN, INT_MAX, 0, 0, 0, -1,
         {{0, 1}, {255, 255}}},
        {"inverted, extreme D and S", {{100, 50}}, true, p, INT_MIN, INT_MIN, 0, 0, 255, INT_MAX, {{255, 0}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // The braces set every level to 0; the rows list only the levels that hold pixels.
        std::array<std::uint64_t, 256> hist{};
        for (const auto& [value, count] : r.counts) {
            hist[size_t(value)] = count;
        }
        const shadow_levels levels = shadow_level_stretch(hist, r.inverted, r.p, r.d, r.s);
        EXPECT_EQ(levels.examined, r.examined);
        EXPECT_EQ(levels.threshold, r.threshold);
        EXPECT_EQ(levels.level, r.level);
        EXPECT_EQ(levels.cut, r.cut);
        for (const auto& [entry, value] : r.curve) {
            EXPECT_EQ(int(levels.curve[size_t(entry)]), value) << "entry " << entry;
        }
        // The rows name a few entries only. A curve that never falls rules out a wrapped or
        // misplaced value among the others.
        EXPECT_TRUE(std::is_sorted(levels.curve.begin(), levels.curve.end()));
    }
    // 0.95f is slightly below 0.95, but the single-precision product rounds to exactly 9500.
    // Multiplied in double precision it would stay below and be truncated to 9499.
    EXPECT_EQ(std::uint64_t(10000.0f * p), 9500u);
}

// A parameter of the wrong type falls back to its default, and each row picks levels for which the
// default and the given value lead to different pixels. Otherwise an ignored parameter could not
// be told from a used one.
TEST_F(ShadowWorkerTest, TheWorkerAppliesTheLevelsWithTheTypedParameters)
{
    struct row {
        const char* what;
        QVariantMap parameters;
        std::function<int(int, int)> shadow;
        std::vector<std::pair<QPoint, int>> expected;
    };
    // In the last row all 128 pixels are examined and the threshold is 121. The 64 at 255 are too
    // few, so the walk ends at level 0 and white is held at 1. 0 stays 0 and 255 stays 255, and
    // the inversion then swaps them.
    const std::vector<row> rows = {
        // White 251: 255 becomes 255 and is inverted to 0; 60 becomes 61 and
        // then 194.
        {"an inverted shadow is bright on 0 afterwards", {{"generated_shadow_mask_is_inverted", true}},
         [](int x, int) { return x < 4 ? 60 : 255; },
         {{QPoint(0, 0), 194}, {QPoint(15, 7), 0}}},
        {"a normal shadow keeps its side", {{"generated_shadow_mask_is_inverted", false}},
         [](int x, int) { return x < 4 ? 200 : 0; },
         {{QPoint(0, 0), 199}, {QPoint(15, 7), 0}}},
        // All at 100: with D = 16 the dark levels are empty (black 4, 100
        // becomes 98); with D = 255 the walk stops at 100 (black 104).
        {"target_diff as a double is ignored", {{"generated_shadow_mask_target_diff", 255.0}},
         [](int, int) { return 100; },
         {{QPoint(3, 3), 98}}},
        {"target_diff as an integer is used", {{"generated_shadow_mask_target_diff", 255}},
         [](int, int) { return 100; },
         {{QPoint(3, 3), 0}}},
        {"safety margin as an integer", {{"generated_shadow_mask_histogram_safety_margin", 0}},
         [](int, int) { return 100; },
         {{QPoint(3, 3), 100}}},
        {"safety margin as a double is ignored", {{"generated_shadow_mask_histogram_safety_margin", 0.0}},
         [](int, int) { return 100; },
         {{QPoint(3, 3), 98}}},
        // 64 pixels at 0 and 32 at 8: p = 0.4 stops the walk at 0 (black
        // 4, 8 becomes 4); the default 0.95 goes on to 8 (black 12).
        {"cut-off share as a double", {{"generated_shadow_mask_cutoff_percent", 0.4}},
         [](int x, int) { return x < 8 ? 0 : (x < 12 ? 8 : 200); },
         {{QPoint(0, 0), 0}, {QPoint(9, 0), 4}, {QPoint(13, 0), 199}}},
        {"cut-off share as a text is ignored", {{"generated_shadow_mask_cutoff_percent", "0.4"}},
         [](int x, int) { return x < 8 ? 0 : (x < 12 ? 8 : 200); },
         {{QPoint(9, 0), 0}, {QPoint(13, 0), 197}}},
        {"the clamps through the worker: D = 0, S = 300",
         {{"generated_shadow_mask_target_diff", 0}, {"generated_shadow_mask_histogram_safety_margin", 300}},
         [](int x, int) { return x < 8 ? 254 : 255; },
         {{QPoint(0, 0), 0}, {QPoint(15, 0), 255}}},
        {"the clamps through the worker: D = 300, inverted",
         {{"generated_shadow_mask_target_diff", 300}, {"generated_shadow_mask_is_inverted", true}},
         [](int x, int) { return x < 8 ? 0 : 255; },
         {{QPoint(0, 0), 255}, {QPoint(15, 0), 0}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        worker_run run(shadow_task({task_step::process_shadow}, [&](task_info& info) {
            // The photo and the shadow have the same size, so scaling leaves the levels alone and
            // the expected values can be exact.
            info.input_image = make_photo(16, 8, [](int, int) { return red; });
            info.result_image = make_mask(16, 8, r.shadow);
            // The task starts at process_shadow, so the parameters are put into the record by hand
            // instead of arriving with the service's answer.
            info.network_parameters = r.parameters;
        }));
        run.start();
        ASSERT_TRUE(wait_for([&] { return run.dones->count() == 1; }));
        EXPECT_TRUE(run.info.error_text.isEmpty()) << run.info.error_text.toStdString();
        ASSERT_NE(run.info.result_image, nullptr);
        for (const auto& [at, value] : r.expected) {
            EXPECT_EQ(mask_value(run.info.result_image, at.x(), at.y()), value) << at.x() << "," << at.y();
        }
    }
}

TEST_F(ShadowWorkerTest, TheCanvasIsPlacedOnAPhotoSizeMaskAndClippedAtTheEdges)
{
    struct row {
        const char* what;
        QRect bounds;
        generative_canvas_details canvas;
    };
    const QSize photo(60, 40);
    const std::vector<row> rows = {
        {"inside the photo", QRect(QPoint(20, 10), QPoint(29, 19)), {12, 14, 1, 1}},
        {"first canvas column dropped at the left edge", QRect(QPoint(0, 10), QPoint(9, 19)), {12, 14, 1, 1}},
        {"first canvas rows dropped at the top edge", QRect(QPoint(5, 0), QPoint(14, 9)), {12, 15, 1, 3}},
        {"clipped at the right and the bottom", QRect(QPoint(50, 30), QPoint(59, 39)), {14, 16, 2, 1}},
        {"larger than the photo on every side", QRect(QPoint(0, 0), QPoint(59, 39)), {80, 60, 10, 5}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        worker_run run(shadow_task({task_step::process_shadow}, [&](task_info& info) {
            info.input_image = make_photo(photo.width(), photo.height(), [](int, int) { return red; });
            info.shadow_hd_mode = true;
            info.precise_box = r.bounds;
            info.canvas = r.canvas;
            info.network_parameters = plain_levels;
            // The shadow already has the canvas's size, so no scaling blurs the pattern and each
            // pixel can be compared exactly.
            info.result_image = make_mask(r.canvas.width, r.canvas.height, plain_value);
        }));
        run.start();
        ASSERT_TRUE(wait_for([&] { return run.dones->count() == 1; }));
        EXPECT_TRUE(run.info.error_text.isEmpty()) << run.info.error_text.toStdString();
        EXPECT_EQ(run.step_numbers(), (std::vector<int>{13}));
        FIBITMAP* shadow = run.info.result_image;
        ASSERT_NE(shadow, nullptr);
        ASSERT_EQ(FreeImage_GetBPP(shadow), 8u);
        ASSERT_EQ(int(FreeImage_GetWidth(shadow)), photo.width());
        ASSERT_EQ(int(FreeImage_GetHeight(shadow)), photo.height());
        // The canvas offset is the object's place inside the canvas, so subtracting it from the
        // box gives the canvas's corner on the photo. With the box at column 0 and an offset of 1
        // the canvas starts at -1, and photo column 0 shows canvas column 1.
        const QRect area(r.bounds.left() - r.canvas.x, r.bounds.top() - r.canvas.y, r.canvas.width, r.canvas.height);
        // Counts the wrong pixels so that a shift gives one message instead of up to 2400.
        int wrong = 0;
        for (int y = 0; y < photo.height(); ++y) {
            for (int x = 0; x < photo.width(); ++x) {
                const int expected = area.contains(x, y) ? plain_value(x - area.left(), y - area.top()) : 0;
                wrong += mask_value(shadow, x, y) != expected;
            }
        }
        EXPECT_EQ(wrong, 0);
    }

    // The part inside the photo, in canvas pixels.
    const struct {
        QRect bounds;
        generative_canvas_details canvas;
        QPoint destination;
        QRect source;
    } parts[] = {
        {QRect(QPoint(0, 500), QPoint(999, 1499)), {1200, 1399, 100, 50}, QPoint(0, 450),
         QRect(QPoint(100, 0), QPoint(1199, 1049))},
        {QRect(QPoint(1000, 500), QPoint(1999, 1499)), {1200, 1399, 100, 50}, QPoint(900, 450),
         QRect(QPoint(0, 0), QPoint(1099, 1049))},
        {QRect(QPoint(3000, 0), QPoint(3009, 9)), {12, 12, 1, 1}, QPoint(), QRect()},
        {QRect(QPoint(INT_MIN, INT_MIN), QPoint(INT_MIN + 9, INT_MIN + 9)), {12, 12, 1, 1}, QPoint(), QRect()},
    };
    for (const auto& part : parts) {
        SCOPED_TRACE(part.bounds.left());
        // In the first row the canvas starts at column -100 and row 450. Its first 100 columns are
        // dropped, and 1500 - 450 = 1050 rows fit, hence the source rows 0 to 1049. The last two
        // rows have no part inside the photo; one of them starts at INT_MIN - 1, which an int
        // cannot hold, and must still come out empty.
        const shadow_placement place = place_shadow_canvas(part.bounds, part.canvas, QSize(2000, 1500));
        EXPECT_EQ(place.destination, part.destination);
        EXPECT_EQ(place.source, part.source);
    }
}

TEST_F(ShadowWorkerTest, EachFailureEndsTheTaskWithItsText)
{
    const auto photo = [](int bits = 32) {
        return [bits](task_info& info) {
            // The photo is 40 x 30, so the last inclusive corner inside it is (39, 29). The rows
            // that end at column 40 or row 30 are out by a single pixel.
            info.input_image = make_photo(40, 30, [](int, int) { return red; });
            if (bits != 32) {
                FIBITMAP* other = FreeImage_ConvertTo24Bits(info.input_image);
                // The conversion makes a new bitmap and leaves the old one to its owner, so the
                // old one is released here, after it was read and before its pointer is replaced.
                FreeImage_Unload(info.input_image);
                info.input_image = other;
            }
        };
    };
    const auto prepare = [](QVariantMap parameters, QRect bounds = QRect(QPoint(10, 10), QPoint(19, 19)), int n = 16) {
        return [parameters, bounds, n](worker_run& run) {
            run.info.precise_box = bounds;
            // Without an edge length the definition keeps its default size of -1 x -1, to which
            // nothing can be scaled.
            ml_service_input_def def = n > 0 ? input_def(n) : ml_service_input_def();
            def.parameters = parameters;
            run.params(shadow_code, def);
        };
    };
    const auto start = [](worker_run& run) { run.start(); };
    const QVariantMap hd{{"supports_hd_mode", true}};
    const QVariantMap sd{{"supports_hd_mode", false}};
    QVariantMap negative_top = hd;
    // On a box of 10 x 10 this margin is -5 rows. The canvas is still 12 x 8, so it can be
    // allocated, but the object would start above it and the paste fails.
    negative_top.insert("extra_space_top", -0.5);
    // The flag is looked up before the box is used: the row that lacks both a flag and an area
    // ends with this text, not with the canvas's.
    const QString no_flag = QStringLiteral("prepare_shadow_gen: Network is missing parameter supports_hd_mode");
    const QString no_canvas = QStringLiteral("prepare_shadow_gen hd: !FreeImage_AllocateEx");
    const QString no_copy = QStringLiteral("prepare_shadow_gen hd: !FreeImage_Copy");
    const auto prepared = [photo](QList<task_step> steps = {task_step::prepare_shadow_gen}) {
        return shadow_task(steps, photo());
    };
    // A shadow waiting for process_shadow in the object mode.
    const auto placed = [](std::function<void(task_info&)> more) {
        // Builds a record that would succeed, and `more` then breaks one thing in it, so that a
        // row's text can be traced to that one cause.
        return shadow_task({task_step::process_shadow}, [more](task_info& info) {
            info.input_image = make_photo(40, 30, [](int, int) { return red; });
            info.result_image = make_mask(8, 8, [](int, int) { return 100; });
            info.shadow_hd_mode = true;
            info.precise_box = QRect(QPoint(10, 10), QPoint(19, 19));
            info.canvas = {12, 14, 1, 1};
            if (more) {
                more(info);
            }
        });
    };

    // The prepare rows follow the step's own order: flag, canvas, cut of the object, paste, white
    // background, scaling. A row has to pass the earlier stages to reach its own text. The margin
    // of -1.0 leaves 10 - 20 columns and stops at the canvas, and the box at column 60 puts the
    // canvas at 59, right of the 40 columns of the photo.
    const std::vector<failure_row> rows = {
        {"no supports_hd_mode", prepared(), prepare({}), no_flag},
        {"supports_hd_mode as a number", prepared(), prepare({{"supports_hd_mode", 1.0}}), no_flag},
        {"supports_hd_mode as a text", prepared(), prepare({{"supports_hd_mode", "true"}}), no_flag},
        {"no supports_hd_mode and bounds without area", prepared(),
         prepare({}, QRect(QPoint(10, 10), QPoint(5, 5))), no_flag},
        {"right left of left", prepared(), prepare(hd, QRect(QPoint(10, 10), QPoint(8, 19))), no_canvas},
        {"bottom above top", prepared(), prepare(hd, QRect(QPoint(10, 10), QPoint(19, 9))), no_canvas},
        {"margins that leave no canvas", prepared(), prepare({{"supports_hd_mode", true}, {"extra_space_left_right", -1.0}}),
         no_canvas},
        {"bounds left of the photo", prepared(), prepare(hd, QRect(QPoint(-1, 10), QPoint(19, 19))), no_copy},
        {"bounds above the photo", prepared(), prepare(hd, QRect(QPoint(10, -1), QPoint(19, 19))), no_copy},
        {"bounds reaching the photo's right edge", prepared(), prepare(hd, QRect(QPoint(10, 10), QPoint(40, 19))),
         no_copy},
        {"bounds reaching the photo's bottom edge", prepared(), prepare(hd, QRect(QPoint(10, 10), QPoint(19, 30))),
         no_copy},
        {"object mode without a photo", shadow_task({task_step::prepare_shadow_gen}), prepare(hd), no_copy},
        {"a negative top margin", prepared(), prepare(negative_top), "prepare_shadow_gen hd: !FreeImage_Paste "},
        {"object mode, a 24-bit photo", shadow_task({task_step::prepare_shadow_gen}, photo(24)), prepare(hd),
         "prepare_shadow_gen hd: !FreeImage_Composite"},
        {"object mode, no edge length", prepared(), prepare(hd, QRect(QPoint(10, 10), QPoint(19, 19)), 0),
         "prepare_shadow_gen hd: Failed to scale to ml_edge_length."},
        {"whole photo, no photo", shadow_task({task_step::prepare_shadow_gen}), prepare(sd),
         "prepare_shadow_gen sd: Failed to clone original_image."},
        {"whole photo, no edge length", prepared(), prepare(sd, QRect(), 0),
         "prepare_shadow_gen sd: Failed to scale to ml_edge_length."},
        {"whole photo, a 24-bit photo", shadow_task({task_step::prepare_shadow_gen}, photo(24)), prepare(sd),
         "prepare_shadow_gen sd: Failed to add white background."},
        {"inverted without a shadow",
         shadow_task({task_step::process_shadow},
                     [](task_info& info) { info.network_parameters = {{"generated_shadow_mask_is_inverted", true}}; }),
         start, "process_shadow !FreeImage_Invert"},
        {"whole photo, no photo to scale to",
         shadow_task({task_step::process_shadow},
                     [](task_info& info) { info.result_image = make_mask(8, 8, [](int, int) { return 100; }); }),
         start, "process_shadow !FreeImage_Rescale"},
        {"object mode, no canvas", placed([](task_info& info) { info.canvas = {}; }), start,
         "process_shadow !FreeImage_Rescale"},
        {"object mode, no photo",
         placed([](task_info& info) {
             // The record owns the photo, so it is released before the pointer is cleared.
             // Clearing alone would leak it, and releasing alone would have worker_run's
             // destructor free it again.
             FreeImage_Unload(info.input_image);
             info.input_image = nullptr;
         }),
         start, "process_shadow !FreeImage_AllocateEx shadow_alpha"},
        {"object mode, the canvas beside the photo",
         placed([](task_info& info) { info.precise_box = QRect(QPoint(60, 10), QPoint(69, 19)); }), start,
         "process_shadow !FreeImage_Paste onto black"},
    };

    // Also checks that a failed task leaves no result image, so the shadow that some rows put into
    // the record must be gone by the end.
    ml_test::expect_each_failure(rows);
}

} // namespace
