// The task worker driven on the test thread: a standard and a
// high-definition background removal from start to the photo-size mask, the
// request images it submits, every failure text of the order, result and
// decoding steps, and the dispatcher's warnings.
#include "ml/ml_integration.h"
#include "../support/test_paths.h"
#include "ml/task_worker.h"

#include "support/captured_messages.h"
#include "support/ml_images.h"
#include "support/worker_run.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

using ml_test::base64_of;
using ml_test::grey_image;
using ml_test::make_photo;
using ml_test::mask_value;
using ml_test::png_of;
using ml_test::wait_for;
using ml_test::input_def;
using ml_test::output_def;
using ml_test::failure_row;
using ml_test::worker_run;

// The values are 0xAARRGGBB and opaque. Tests that need a transparent pixel clear the top byte, so
// blue & 0x00FFFFFF keeps its colour with alpha 0, and a request that ignores alpha shows blue
// where one laid on white shows white.
constexpr std::uint32_t red = 0xFFFF0000u;
constexpr std::uint32_t blue = 0xFF0000FFu;
constexpr std::uint32_t green = 0xFF00FF00u;
constexpr enums::StableOrderCode sd_code = enums::Generic_Background_Removal_SD;

// Builds the answer of the service. A null image string or an undefined box leaves the key out
// altogether, which differs from sending an empty or wrong value; the failure table relies on both
// forms. The default boxes are merely valid, for tests that do not look at them.
QJsonObject result(const QString& image, const QJsonValue& precise = QJsonArray{0, 0, 4, 4},
                   const QJsonValue& expanded = QJsonArray{0, 0, 4, 4})
{
    QJsonObject obj;
    if (!image.isNull()) {
        obj.insert(QStringLiteral("image"), image);
    }
    if (!precise.isUndefined()) {
        obj.insert(QStringLiteral("precise_bb"), precise);
    }
    if (!expanded.isUndefined()) {
        obj.insert(QStringLiteral("expanded_bb"), expanded);
    }
    return obj;
}

QString mask_png(int n, int value)
{
    return base64_of(png_of(grey_image(n, n, [value](int, int) { return value; })));
}

// The largest difference over red, green and blue, with alpha ignored. The request images are
// JPEGs and so never exact, which is why callers compare against a tolerance of 8 instead of
// testing for equality.
int channel_distance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// The sampling factors of the three components in the JPEG's baseline frame
// header, or none.
std::vector<int> sof_sampling(const QByteArray& jpeg)
{
    // The length of 2 is given explicitly because these are raw marker bytes, not text. From the
    // marker on, the component count is at offset 9, and the components follow from offset 10 with
    // three bytes each (id, sampling, table), which puts the sampling bytes at 11, 14 and 17. The
    // 19 bytes demanded below cover all three entries.
    const int at = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    if (at < 0 || at + 19 > jpeg.size() || uchar(jpeg[at + 9]) != 3) {
        return {};
    }
    // Each byte holds the horizontal factor in its high half and the vertical factor in its low
    // half. 0x21 for the first component beside 0x11 for the other two means colour at half the
    // width and full height, which is 4:2:2.
    return {uchar(jpeg[at + 11]), uchar(jpeg[at + 14]), uchar(jpeg[at + 17])};
}

class TaskWorkerTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, not before each test. Qt can carry custom
    // argument types through queued calls and signal spies only when their metatypes are known, so
    // this has to precede the first worker.
    static void SetUpTestSuite()
    {
        ml_test::set_up_freeimage();
        olv::ml_integration::register_metatypes();
    }
};

// Plays the service by hand. start() gets the worker through the order step only; it then waits
// until params() hands it the network's input size, and again until data() hands it the answer.
// The mask step after that follows without a further call.
TEST_F(TaskWorkerTest, StandardDefinitionEndsWithAPhotoSizeMask)
{
    const int width = 64;
    const int height = 48;
    const int n = 32;
    worker_run run([&](task_info& info) {
        info.steps = {task_step::create_sd_order, task_step::prepare_sd, task_step::receive_sd_result,
                      task_step::process_alpha_mask};
        // Displayed top half red, bottom half blue; the left eight columns
        // are transparent blue.
        info.input_image = make_photo(width, height, [&](int x, int y) {
            // y counts from the displayed top, although FreeImage keeps its rows bottom-up.
            // Different colours above and below make a request that was sent upside down fail the
            // pixel checks further on.
            const std::uint32_t c = y < height / 2 ? red : blue;
            return x < 8 ? (blue & 0x00FFFFFFu) : c;
        });
    });
    // Kept to show at the end that the task still holds the very same bitmap: scaling for the
    // request must not replace the photo.
    FIBITMAP* const photo = run.info.input_image;

    run.start();
    ASSERT_TRUE(wait_for([&] { return run.steps->count() == 1; }));
    // wait_for returns as soon as the count fits, so a surplus signal could still be on its way.
    // Settling first gives the exact counts below their meaning.
    run.settle();
    ASSERT_EQ(run.orders->count(), 1);
    EXPECT_EQ(run.orders->at(0).at(1).value<enums::StableOrderCode>(), sd_code);
    EXPECT_EQ(run.dones->count(), 0);

    // Serves purely as a recognisable address. The worker has to store it as order_context and
    // pass it on with the submitted image, so that the image reaches the order it belongs to.
    QObject handle;
    run.params(sd_code, input_def(n), &handle);
    ASSERT_TRUE(wait_for([&] { return run.submits->count() == 1; }));
    run.settle();
    EXPECT_EQ(run.submits->at(0).at(0).value<task_info*>(), &run.info);
    EXPECT_EQ(run.submits->at(0).at(1).value<void*>(), static_cast<void*>(&handle));
    EXPECT_EQ(run.info.order_context, static_cast<void*>(&handle));
    // The 64 x 48 photo is squeezed to 32 x 32, so the transparent columns 0-7 become 0-3 and the
    // colour change at row 24 moves to row 16. The probes at (20, 3), (20, 28) and (1, 3) stay
    // clear of these edges, where scaling and JPEG blend colours.
    const QImage sent = QImage::fromData(run.submitted(), "JPEG");
    ASSERT_EQ(sent.size(), QSize(n, n));
    EXPECT_LE(channel_distance(sent.pixel(20, 3), qRgb(255, 0, 0)), 8) << "the displayed top is red";
    EXPECT_LE(channel_distance(sent.pixel(20, 28), qRgb(0, 0, 255)), 8);
    EXPECT_LE(channel_distance(sent.pixel(1, 3), qRgb(255, 255, 255)), 8) << "transparent parts lie on white";
    EXPECT_EQ(sof_sampling(run.submitted()), (std::vector<int>{0x21, 0x11, 0x11})) << "4:2:2";

    // Left half below the cut-off, right half above it.
    QJsonObject obj = result(base64_of(png_of(grey_image(n, n, [](int x, int) { return x < 16 ? 4 : 200; }))),
                             QJsonArray{8, 8, 24, 24}, QJsonArray{4, 4, 28, 28});
    run.data(sd_code, output_def(n), obj);
    ASSERT_TRUE(wait_for([&] { return run.dones->count() == 1; }));
    run.settle();

    EXPECT_EQ(run.dones->count(), 1);
    EXPECT_TRUE(run.info.error_text.isEmpty()) << run.info.error_text.toStdString();
    // The numbers are the enumerator values of the finished steps, in order: 2 create_sd_order, 3
    // prepare_sd, 4 receive_sd_result, 8 process_alpha_mask. Renumbering task_step breaks this
    // check and also the failure texts that print a step.
    EXPECT_EQ(run.step_numbers(), (std::vector<int>{2, 3, 4, 8}));
    EXPECT_TRUE(run.info.steps.isEmpty());
    EXPECT_EQ(run.orders->count(), 1);
    EXPECT_EQ(run.submits->count(), 1);
    EXPECT_EQ(run.info.input_image, photo);
    ASSERT_NE(run.info.result_image, nullptr);
    EXPECT_EQ(FreeImage_GetBPP(run.info.result_image), 8u);
    EXPECT_EQ(int(FreeImage_GetWidth(run.info.result_image)), width);
    EXPECT_EQ(int(FreeImage_GetHeight(run.info.result_image)), height);
    // Column 4 of the photo comes from mask column 2, whose value 4 lies below the default cut-off
    // of 5 and becomes 0. Column 60 comes from mask column 30 and keeps 200. Both are far from the
    // edge at column 32, where interpolation mixes the halves.
    EXPECT_EQ(mask_value(run.info.result_image, 4, 20), 0);
    EXPECT_EQ(mask_value(run.info.result_image, 60, 20), 200);
    // Network boxes (x2, y2 one past the end) and the same boxes on the
    // photo: factors 2 and 1.5.
    EXPECT_EQ(run.info.precise_box_net, QRect(QPoint(8, 8), QPoint(23, 23)));
    // The exclusive end is scaled first and then reduced by one, since QRect corners are
    // inclusive: 24 * 2 - 1 = 47 and 24 * 1.5 - 1 = 35. Reducing before scaling would give 46 for
    // the right edge. The expanded box works alike: 28 * 2 - 1 = 55 and 28 * 1.5 - 1 = 41.
    EXPECT_EQ(run.info.precise_box, QRect(QPoint(16, 12), QPoint(47, 35)));
    EXPECT_EQ(run.info.expanded_box_net, QRect(QPoint(4, 4), QPoint(27, 27)));
    EXPECT_EQ(run.info.expanded_box, QRect(QPoint(8, 6), QPoint(55, 41)));
}

TEST_F(TaskWorkerTest, RequestImageFollowsTheAlphaModeAndKeepsAPhotoOfTheNetworkSize)
{
    const struct {
        int alpha_mode;
        QRgb transparent_part;
    } rows[] = {{1, qRgb(255, 255, 255)}, {0, qRgb(0, 0, 255)}, {7, qRgb(0, 0, 255)}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.alpha_mode);
        worker_run run([&](task_info& info) {
            info.steps = {task_step::prepare_sd};
            info.input_alpha_mode = row.alpha_mode;
            info.input_image = make_photo(16, 16, [](int x, int) { return x < 8 ? (blue & 0x00FFFFFFu) : red; });
        });
        // A deep copy of the pixel rows, taken before the worker sees the photo; the pitch counts
        // any padding at the end of a row. The photo already has the network's size, so an
        // implementation that skips scaling could composite straight into it, and the comparison
        // below would catch that.
        const QByteArray before(reinterpret_cast<const char*>(FreeImage_GetBits(run.info.input_image)),
                                int(FreeImage_GetPitch(run.info.input_image) * 16));
        // start() is not called: prepare_sd is at the head of the list, and it is the arrival of
        // the parameters that runs it.
        run.params(sd_code, input_def(16));
        ASSERT_TRUE(wait_for([&] { return run.submits->count() == 1; }));
        const QImage sent = QImage::fromData(run.submitted(), "JPEG");
        ASSERT_EQ(sent.size(), QSize(16, 16));
        EXPECT_LE(channel_distance(sent.pixel(2, 8), row.transparent_part), 8);
        EXPECT_LE(channel_distance(sent.pixel(13, 8), qRgb(255, 0, 0)), 8);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(FreeImage_GetBits(run.info.input_image)), before.size()),
                  before);
        EXPECT_EQ(run.step_numbers(), (std::vector<int>{3}));
        EXPECT_EQ(run.dones->count(), 0);
    }
}

// Goes through both rounds. The first answer supplies only the box; the second request is the
// photo cut to that box, and the second mask is scaled back to the box and pasted into an
// otherwise black mask of the photo's size.
TEST_F(TaskWorkerTest, HighDefinitionSendsTheExpandedBoxAndPastesTheMaskThere)
{
    const int width = 64;
    const int height = 48;
    const int n = 32;
    // The network box [8, 8, 24, 24] lands on (16, 12)-(47, 35) of the photo.
    const QRect box(QPoint(16, 12), QPoint(47, 35));
    worker_run run([&](task_info& info) {
        info.hd_mode = true;
        info.steps = {task_step::create_sd_order, task_step::prepare_sd,    task_step::receive_sd_result,
                      task_step::create_hd_order, task_step::prepare_hd,    task_step::receive_hd_result,
                      task_step::process_alpha_mask};
        // Green fills exactly the box, so a cut that is shifted or too large brings red into the
        // request image.
        info.input_image = make_photo(width, height, [&](int x, int y) { return box.contains(x, y) ? green : red; });
    });

    run.start();
    ASSERT_TRUE(wait_for([&] { return run.steps->count() == 1; }));
    run.params(sd_code, input_def(n));
    ASSERT_TRUE(wait_for([&] { return run.submits->count() == 1; }));
    // The standard result's image is not decoded in high definition.
    run.data(sd_code, output_def(n),
             result(QStringLiteral("bm90IGFuIGltYWdl"), QJsonArray{8, 8, 24, 24}, QJsonArray{8, 8, 24, 24}));
    // The second order needs no call from the test, because create_hd_order runs by itself once
    // the standard result is taken in. The image text sent above makes the same receive step fail
    // in a standard run, as the failure table shows.
    ASSERT_TRUE(wait_for([&] { return run.orders->count() == 2; }));
    run.settle();
    EXPECT_EQ(run.orders->at(1).at(1).value<enums::StableOrderCode>(), sd_code);
    EXPECT_EQ(run.info.expanded_box, box);
    // The standard answer must leave no mask behind in this mode; the mask comes from the second
    // answer.
    EXPECT_EQ(run.info.result_image, nullptr);

    QObject hd_handle;
    run.params(sd_code, input_def(n), &hd_handle);
    ASSERT_TRUE(wait_for([&] { return run.submits->count() == 2; }));
    run.settle();
    EXPECT_EQ(run.submits->at(1).at(1).value<void*>(), static_cast<void*>(&hd_handle));
    EXPECT_EQ(run.info.order_context, nullptr) << "cleared once the high-definition image is submitted";
    const QImage sent = QImage::fromData(run.submitted(1), "JPEG");
    ASSERT_EQ(sent.size(), QSize(n, n));
    // Four points three pixels in from the corners, and the middle. A cut that missed the box by a
    // good margin on one side would show red in at least two of the corners.
    for (const QPoint& p : {QPoint(2, 2), QPoint(29, 2), QPoint(16, 16), QPoint(2, 29), QPoint(29, 29)}) {
        EXPECT_LE(channel_distance(sent.pixel(p), qRgb(0, 255, 0)), 8) << p.x() << "," << p.y();
    }

    // This answer carries the default boxes of [0, 0, 4, 4]. The paste must still land on the box
    // from the first answer, so the boxes of the second one must not replace it.
    run.data(sd_code, output_def(n), result(mask_png(n, 200)));
    ASSERT_TRUE(wait_for([&] { return run.dones->count() == 1; }));
    run.settle();
    EXPECT_TRUE(run.info.error_text.isEmpty()) << run.info.error_text.toStdString();
    EXPECT_EQ(run.step_numbers(), (std::vector<int>{2, 3, 4, 5, 6, 7, 8}));
    FIBITMAP* mask = run.info.result_image;
    ASSERT_NE(mask, nullptr);
    ASSERT_EQ(int(FreeImage_GetWidth(mask)), width);
    ASSERT_EQ(int(FreeImage_GetHeight(mask)), height);
    // The box is 32 x 24 pixels, so the 32 x 32 mask shrinks in height only, and because it is
    // uniform every pixel inside must be exactly 200. Counting the misses gives one failure
    // message instead of up to 3072.
    int wrong = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            wrong += mask_value(mask, x, y) != (box.contains(x, y) ? 200 : 0);
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(TaskWorkerTest, HighDefinitionBoxOutsideThePhotoFails)
{
    // Through the worker: a network box beyond the network's edge gives a
    // photo box beyond the photo, and nothing can be cut.
    worker_run run([&](task_info& info) {
        info.hd_mode = true;
        info.steps = {task_step::receive_sd_result, task_step::create_hd_order, task_step::prepare_hd,
                      task_step::receive_hd_result, task_step::process_alpha_mask};
        info.input_image = make_photo(64, 48, [](int, int) { return red; });
    });
    run.data(sd_code, output_def(32), result(QString(), QJsonArray{0, 0, 8, 8}, QJsonArray{0, 0, 40, 40}));
    ASSERT_TRUE(wait_for([&] { return run.orders->count() == 1; }));
    // The box is stored as computed, without clamping: 40 * 2 - 1 = 79 and 40 * 1.5 - 1 = 59 for a
    // photo whose last pixel is (63, 47). The order is placed all the same, and the failure
    // appears only when prepare_hd tries to cut.
    EXPECT_EQ(run.info.expanded_box, QRect(QPoint(0, 0), QPoint(79, 59)));
    run.params(sd_code, input_def(32));
    ASSERT_TRUE(wait_for([&] { return run.dones->count() == 1; }));
    EXPECT_EQ(run.info.error_text, QStringLiteral("prepare_hd: FreeImage_Composite failed"));
    EXPECT_EQ(run.submits->count(), 0);
}

TEST_F(TaskWorkerTest, AlphaMaskPasteOutsideThePhotoFails)
{
    // Each box leaves the 64 x 48 photo on another side: to the right (69 is past 63), to the left
    // by one pixel, and at the bottom by one row (48 is past 47). The last two show that a single
    // pixel outside is enough.
    const QRect boxes[] = {QRect(QPoint(40, 10), QPoint(69, 29)), QRect(QPoint(-1, 0), QPoint(9, 9)),
                           QRect(QPoint(0, 40), QPoint(9, 48))};
    for (const QRect& box : boxes) {
        SCOPED_TRACE(box.x());
        worker_run run([&](task_info& info) {
            info.hd_mode = true;
            info.steps = {task_step::process_alpha_mask};
            info.input_image = make_photo(64, 48, [](int, int) { return red; });
            // Stands in for a mask already received, so the run can begin at the last step without
            // any answer from the service.
            info.result_image = ml_test::make_mask(32, 32, [](int, int) { return 100; });
            info.expanded_box = box;
        });
        run.start();
        ASSERT_TRUE(wait_for([&] { return run.dones->count() == 1; }));
        // The mask size in the text is that of the box, since the mask has been scaled to it
        // before pasting. The first box gives "at 40, 10" and "30, 20", not the 32 x 32 it started
        // with.
        EXPECT_EQ(run.info.error_text,
                  QStringLiteral("Failed to paste original scale HD mask into alpha channel (at %1, %2, mask size: "
                                 "%3, %4, original size: 64, 48).")
                      .arg(box.left())
                      .arg(box.top())
                      .arg(box.width())
                      .arg(box.height()));
        // On failure the mask is dropped, so a caller never finds a half-processed one beside an
        // error text.
        EXPECT_EQ(run.info.result_image, nullptr);
    }

    // No expanded_box is set here, so there is no size to scale to, and the task ends one stage
    // earlier than above, with the text of the scaling.
    worker_run empty_box([&](task_info& info) {
        info.hd_mode = true;
        info.steps = {task_step::process_alpha_mask};
        info.input_image = make_photo(64, 48, [](int, int) { return red; });
        info.result_image = ml_test::make_mask(32, 32, [](int, int) { return 100; });
    });
    empty_box.start();
    ASSERT_TRUE(wait_for([&] { return empty_box.dones->count() == 1; }));
    EXPECT_EQ(empty_box.info.error_text, QStringLiteral("Failed to scale HD mask to original size."));
    EXPECT_EQ(empty_box.info.result_image, nullptr);
}

TEST_F(TaskWorkerTest, CutOffClearsFaintValuesBeforeScaling)
{
    struct row {
        QVariantMap parameters;
        int value;
        int expected;
    };
    const QVariantMap none;
    // Only the integer form takes effect. With 50.0 the value 10 survives and 4 is cleared, which
    // is the default cut-off of 5 at work; with the integer 50 the value 49 is cleared and 50
    // stays.
    const QVariantMap as_double{{"set_alpha_mask_to_0_below", 50.0}};
    const QVariantMap as_int{{"set_alpha_mask_to_0_below", 50}};
    const QVariantMap off{{"set_alpha_mask_to_0_below", 0}};
    const QVariantMap all{{"set_alpha_mask_to_0_below", 256}};
    // A value equal to the cut-off is kept, hence 4 becomes 0 and 5 stays 5. A cut-off of 0 clears
    // nothing, and 256 lies above every 8-bit value and clears even 255.
    const std::vector<row> rows = {
        {none, 0, 0},        {none, 1, 0},        {none, 4, 0},       {none, 5, 5},      {none, 6, 6},
        {none, 255, 255},    {as_double, 10, 10}, {as_double, 4, 0},  {as_int, 49, 0},   {as_int, 50, 50},
        {off, 1, 1},         {all, 255, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(QString("%1 -> %2 with %3")
                         .arg(r.value)
                         .arg(r.expected)
                         .arg(r.parameters.value("set_alpha_mask_to_0_below").toString())
                         .toStdString());
        worker_run run([&](task_info& info) {
            info.steps = {task_step::process_alpha_mask};
            info.network_parameters = r.parameters;
            info.input_image = make_photo(40, 30, [](int, int) { return red; });
            // A uniform mask keeps its value when it is enlarged from 16 x 16 to 40 x 30, so the
            // two opposite corners read below show the effect of the cut-off alone.
            info.result_image = ml_test::make_mask(16, 16, [&](int, int) { return r.value; });
        });
        run.start();
        ASSERT_TRUE(wait_for([&] { return run.dones->count() == 1; }));
        EXPECT_TRUE(run.info.error_text.isEmpty());
        ASSERT_NE(run.info.result_image, nullptr);
        EXPECT_EQ(int(FreeImage_GetWidth(run.info.result_image)), 40);
        EXPECT_EQ(int(FreeImage_GetHeight(run.info.result_image)), 30);
        EXPECT_EQ(mask_value(run.info.result_image, 0, 0), r.expected);
        EXPECT_EQ(mask_value(run.info.result_image, 39, 29), r.expected);
    }
}

TEST_F(TaskWorkerTest, APaletteMaskIsReadByItsGreyValues)
{
    // An 8-bit palette PNG whose palette runs from white to black: index i
    // shows the grey 255 - i.
    QImage indexed(16, 16, QImage::Format_Indexed8);
    QVector<QRgb> palette;
    for (int i = 0; i < 256; ++i) {
        palette.append(qRgb(255 - i, 255 - i, 255 - i));
    }
    indexed.setColorTable(palette);
    // Index 100 shows the grey 255 - 100 = 155. Code that took the stored indices for mask values
    // would yield 100.
    indexed.fill(100);
    const QByteArray png = png_of(indexed);
    ASSERT_GT(png.size(), 26);
    // Byte 25 is the colour type: 8 bytes of signature, 8 of chunk length and name, 4 each for
    // width and height, and 1 for the bit depth come before it. The check makes sure the encoder
    // did not turn the image into plain greyscale, which would leave the palette untested.
    ASSERT_EQ(int(uchar(png[25])), 3) << "PNG colour type: palette";

    worker_run run([&](task_info& info) {
        info.steps = {task_step::receive_sd_result, task_step::process_alpha_mask};
        info.input_image = make_photo(20, 20, [](int, int) { return red; });
    });
    run.data(sd_code, output_def(16), result(base64_of(png)));
    ASSERT_TRUE(wait_for([&] { return run.dones->count() == 1; }));
    EXPECT_TRUE(run.info.error_text.isEmpty()) << run.info.error_text.toStdString();
    ASSERT_NE(run.info.result_image, nullptr);
    EXPECT_EQ(mask_value(run.info.result_image, 10, 10), 155);
}

TEST_F(TaskWorkerTest, EachFailureEndsTheTaskOnceWithItsText)
{
    // Gives each row its own bitmap, made when the row's set-up runs.
    const auto photo = [](task_info& info) { info.input_image = make_photo(16, 16, [](int, int) { return red; }); };
    // The steps are copied into the returned function: an initializer list's
    // array ends with the call that made it.
    const auto at = [photo](std::initializer_list<task_step> step_list) {
        return [photo, steps = QList<task_step>(step_list)](task_info& info) {
            photo(info);
            info.steps = steps;
            info.input_path = QStringLiteral("p.jpg");
        };
    };
    // The definition is fixed at 16 x 16, and that is the bound the "image too large" rows are
    // measured against. The object and the code are captured by value because the action runs long
    // after this call has returned.
    const auto data = [](QJsonObject obj, enums::StableOrderCode code = sd_code) {
        return [obj, code](worker_run& run) { run.data(code, output_def(16), obj); };
    };
    const auto params = [](ml_service_input_def def, enums::StableOrderCode code = sd_code) {
        return [def, code](worker_run& run) { run.params(code, def); };
    };
    const auto start = [](worker_run& run) { run.start(); };
    // A valid mask of the requested size, so rows that send it with a bad box or a wrong step can
    // fail for that reason alone.
    const QString image = mask_png(16, 128);
    QImage rgb(16, 16, QImage::Format_RGB888);
    rgb.fill(Qt::gray);
    // Answers that are no PNG: an XBM (FreeImage reads those whole), and the
    // kept findings of FreeImage's readers (a PSD that overflows its heap,
    // an EXR and an XBM whose readers never end).
    QByteArray xbm_wide;
    {
        QImage mono(16385, 1, QImage::Format_Mono);
        mono.fill(1);
        QBuffer buffer(&xbm_wide);
        buffer.open(QIODevice::WriteOnly);
        mono.save(&buffer, "XBM");
    }
    ASSERT_FALSE(xbm_wide.isEmpty());
    const auto finding = [](const char* name) {
        QFile file(olv_test::source_path(QStringLiteral("fuzz/library_findings/freeimage_load/")) + QLatin1String(name));
        // EXPECT is used because ASSERT returns without a value, which does not compile in a
        // function returning a byte array. A file that cannot be opened therefore still gives a
        // row, with empty data, and is reported here by name.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        return file.readAll();
    };
    // A PNG whose header declares 40000 x 40000, with no pixels after it.
    QByteArray png_huge = png_of(grey_image(2, 2, [](int, int) { return 1; })).left(33);
    for (int k = 0; k < 2; ++k) {
        const char side[4] = {0, 0, char(0x9C), 0x40};
        png_huge.replace(16 + 4 * k, 4, side, 4);
    }
    // The truncated row keeps 40 bytes of this. The header ends at byte 33 and declares 16 x 16,
    // so the size check passes and the error comes from the PNG reader itself.
    const QByteArray valid_png = png_of(grey_image(16, 16, [](int, int) { return 9; }));
    // The steps are copied into the returned function: an initializer list's
    // array ends with the call that made it.
    const auto shadow = [photo](std::initializer_list<task_step> step_list) {
        return [photo, steps = QList<task_step>(step_list)](task_info& info) {
            photo(info);
            info.order_code = enums::Car_BackgroundRemoval_Studio_SD;
            info.shadow_order_code = enums::Car_ShadowGen;
            info.steps = steps;
        };
    };

    // The type numbers in the box texts are those of QJsonValue: 3 is a string, 4 an array, 128
    // undefined. A value that is not an array converts to an empty one, hence length 0. Boxes are
    // checked before the image: the empty answer lacks both and reports the precise box. A shadow
    // order has no such check, so its empty answer already fails at the mask.
    const std::vector<failure_row> rows = {
        {"missing precise box", at({task_step::receive_sd_result}),
         data(result(image, QJsonValue::Undefined)),
         "No valid precise bounding box received: type=128, when converted to array length is 0."},
        {"expanded box of three", at({task_step::receive_sd_result}),
         data(result(image, QJsonArray{0, 0, 4, 4}, QJsonArray{0, 0, 4})),
         "No valid expanded bounding box received: type=4, when converted to array length is 3."},
        {"precise box as text", at({task_step::receive_sd_result}), data(result(image, QStringLiteral("0,0,4,4"))),
         "No valid precise bounding box received: type=3, when converted to array length is 0."},
        {"empty result of a failed order", at({task_step::receive_sd_result}), data(QJsonObject()),
         "No valid precise bounding box received: type=128, when converted to array length is 0."},
        {"24-bit result image", at({task_step::receive_sd_result}), data(result(base64_of(png_of(rgb)))),
         "Expected a single-channel 8 bit/pixel mask for p.jpg. Got 24 bit/pixel instead."},
        {"no image", at({task_step::receive_sd_result}), data(result(QString())),
         "Failed to load mask for 'p.jpg' from memory: 'the answer is not a PNG image'."},
        {"image not text", at({task_step::receive_sd_result}),
         data(QJsonObject{{"image", 5}, {"precise_bb", QJsonArray{0, 0, 4, 4}}, {"expanded_bb", QJsonArray{0, 0, 4, 4}}}),
         "Failed to load mask for 'p.jpg' from memory: 'the answer is not a PNG image'."},
        {"image not decodable", at({task_step::receive_sd_result}), data(result(QStringLiteral("bm90IGFuIGltYWdl"))),
         "Failed to load mask for 'p.jpg' from memory: 'the answer is not a PNG image'."},
        {"PSD answer", at({task_step::receive_sd_result}), data(result(base64_of(finding("psd_heap_overflow.psd")))),
         "Failed to load mask for 'p.jpg' from memory: 'the answer is not a PNG image'."},
        {"EXR answer", at({task_step::receive_hd_result}), data(result(base64_of(finding("exr_endless_decode.exr")))),
         "Failed to load mask for 'p.jpg' from memory: 'the answer is not a PNG image'."},
        {"XBM answer", at({task_step::receive_hd_result}), data(result(base64_of(finding("xbm_endless_loop.xbm")))),
         "Failed to load mask for 'p.jpg' from memory: 'the answer is not a PNG image'."},
        {"PNG declaring 40000 x 40000", at({task_step::receive_sd_result}), data(result(base64_of(png_huge))),
         "Failed to load mask for 'p.jpg' from memory: 'image too large (40000 x 40000, more than the request's 16 x "
         "16)'."},
        {"PNG one column wider than the request", at({task_step::receive_sd_result}),
         data(result(base64_of(png_of(grey_image(17, 16, [](int, int) { return 1; }))))),
         "Failed to load mask for 'p.jpg' from memory: 'image too large (17 x 16, more than the request's 16 x 16)'."},
        {"truncated PNG", at({task_step::receive_sd_result}), data(result(base64_of(valid_png.left(40)))),
         "Failed to load mask for 'p.jpg' from memory: 'Read error: invalid or corrupted PNG file'."},
        {"image wider than the bound", at({task_step::receive_hd_result}),
         data(result(base64_of(png_of(grey_image(16385, 1, [](int, int) { return 1; }))))),
         "Failed to load mask for 'p.jpg' from memory: 'image too large (16385 x 1, more than the request's 16 x 16)'."},
        {"image taller than the bound", at({task_step::receive_hd_result}),
         data(result(base64_of(png_of(grey_image(2, 20000, [](int, int) { return 1; }))))),
         "Failed to load mask for 'p.jpg' from memory: 'image too large (2 x 20000, more than the request's 16 x 16)'."},
        {"image in a format read whole", at({task_step::receive_hd_result}), data(result(base64_of(xbm_wide))),
         "Failed to load mask for 'p.jpg' from memory: 'the answer is not a PNG image'."},
        {"result of another code", at({task_step::receive_sd_result}), data(result(image), enums::Fashion_Background_Removal_HD),
         "Unimplemented net_role 7."},
        {"parameters of another code", at({task_step::prepare_sd}), params(input_def(16), enums::Fashion_Background_Removal_SD),
         "params_from_ml_service: Unimplemented order_code 6."},
        {"parameters while an order is placed", at({task_step::create_hd_order, task_step::prepare_hd}),
         params(input_def(16)), "Received params from ML service but current step 5 isn't a receive one."},
        {"parameters with no step left", at({}), params(input_def(16)),
         "Received params from ML service but remaining steps is empty."},
        {"result with no step left", at({}), data(result(image)),
         "Received data from ML service but remaining steps is empty."},
        {"result while the image is prepared", at({task_step::prepare_sd}), data(result(image)),
         "Received data from ML service but current step 3 isn't a receive one."},
        {"default definition", at({task_step::prepare_sd}), params(ml_service_input_def()),
         "prepare_sd: FreeImage_Rescale(-1,-1) failed"},
        {"no photo", [](task_info& info) { info.steps = {task_step::prepare_sd}; }, params(input_def(16)),
         "prepare_sd: FreeImage_Rescale(16,16) failed"},
        {"JPEG cannot hold the size",
         at({task_step::prepare_sd}),
         [](worker_run& run) {
             // Scaling the photo to 70000 x 1 succeeds; it is the JPEG encoder that refuses a side
             // above 65500, so this row reaches the saving step.
             ml_service_input_def def = input_def(1);
             def.image_size = QSize(70000, 1);
             run.params(sd_code, def);
         },
         "Failed to save p.jpg to QByteArray based buffer: Maximum supported image dimension is 65500 pixels."},
        {"high-definition box outside the photo, no composite",
         [at](task_info& info) {
             // The box ends at column 16 of a photo whose last column is 15. With alpha mode 0
             // nothing is composited, so the failed cut is noticed only on saving. The test of a
             // box outside the photo covers the same cause ending in the composite text.
             at({task_step::prepare_hd})(info);
             info.input_alpha_mode = 0;
             info.expanded_box = QRect(QPoint(4, 4), QPoint(16, 10));
         },
         params(input_def(16)), "Failed to save HD aread of p.jpg to QByteArray based buffer: ."},
        {"shadow parameters without supports_hd_mode", shadow({task_step::prepare_shadow_gen}),
         params(input_def(16), enums::Car_ShadowGen),
         "prepare_shadow_gen: Network is missing parameter supports_hd_mode"},
        {"shadow post-processing without a shadow", shadow({task_step::process_shadow}), start,
         "process_shadow !FreeImage_Rescale"},
        {"empty result of a shadow order", shadow({task_step::receive_generated_shadow}),
         data(QJsonObject(), enums::Car_ShadowGen), "Failed to load mask for '' from memory: 'the answer is not a PNG image'."},
        {"cut-off without a mask", at({task_step::process_alpha_mask}), start,
         "p.jpg: !process_alpha_mask: FreeImage_AdjustCurve failed."},
        {"standard mask without a photo",
         [](task_info& info) {
             // Neither photo nor path is set. The cut-off works on the mask alone and succeeds;
             // only scaling needs the photo, for its size.
             info.steps = {task_step::process_alpha_mask};
             info.result_image = ml_test::make_mask(8, 8, [](int, int) { return 9; });
         },
         start, "Failed to scale mask to original size."},
    };

    ml_test::expect_each_failure(rows);
}

TEST_F(TaskWorkerTest, DoneComesOnceAndNothingRunsAfterIt)
{
    worker_run run([](task_info& info) {
        info.steps = {task_step::receive_sd_result, task_step::process_alpha_mask};
        info.input_image = make_photo(8, 8, [](int, int) { return red; });
    });
    // Ends the task before any step has run. The three calls that follow each try to move it on: a
    // second error, a valid answer for the step at the head, and a direct report of that step as
    // done.
    run.worker->mark_error(QStringLiteral("time limit"));
    // Queued, so it arrives only once events are processed, after the direct calls below. It must
    // neither replace the first text nor signal the end again.
    QMetaObject::invokeMethod(run.worker.get(), "mark_error", Qt::QueuedConnection, Q_ARG(QString, QStringLiteral("late")));
    run.data(sd_code, output_def(8), result(mask_png(8, 100)));
    run.worker->do_step_done(task_step::receive_sd_result, true);
    run.settle();
    EXPECT_EQ(run.dones->count(), 1);
    EXPECT_EQ(run.info.error_text, QStringLiteral("time limit"));
    EXPECT_EQ(run.steps->count(), 0);
    // Both steps are still listed, which shows that the answer and the step report were dropped
    // whole and not merely kept from signalling.
    EXPECT_EQ(run.info.steps.size(), 2);
    EXPECT_EQ(run.info.result_image, nullptr);

    worker_run cancelled([](task_info& info) {
        info.steps = {task_step::create_sd_order};
        // Set before the start, so the flag has to be looked at before the first step is carried
        // out: no order may go out.
        info.cancelled = true;
    });
    cancelled.start();
    ASSERT_TRUE(wait_for([&] { return cancelled.dones->count() == 1; }));
    EXPECT_EQ(cancelled.info.error_text, QStringLiteral("Cancelled"));
    EXPECT_EQ(cancelled.orders->count(), 0);

    // With no steps at all the task is finished at once, and that counts as success: the end is
    // signalled with an empty error text.
    worker_run empty;
    empty.start();
    ASSERT_TRUE(wait_for([&] { return empty.dones->count() == 1; }));
    EXPECT_TRUE(empty.info.error_text.isEmpty());
}

TEST_F(TaskWorkerTest, DispatcherWarnsAboutStepsEnteredOnlyByTheService)
{
    // A null text marks steps for which the dispatcher does nothing and says nothing. In all nine
    // rows the worker stays on its step: no end is signalled, and the list keeps its one entry.
    const std::pair<task_step, const char*> rows[] = {
        {task_step::prepare_sd, "execute_task_step hit task_step::prepare_sd. Should be via params_from_ml_service."},
        {task_step::receive_sd_result,
         "execute_task_step hit task_step::receive_sd_result. Should be via data_from_ml_service."},
        {task_step::prepare_hd, "execute_task_step hit task_step::prepare_hd. Should be via params_from_ml_service."},
        {task_step::receive_hd_result,
         "execute_task_step hit task_step::receive_hd_result. Should be via data_from_ml_service."},
        {task_step::prepare_shadow_gen,
         "execute_task_step hit task_step::prepare_shadow_gen. Should be via params_from_ml_service."},
        {task_step::receive_generated_shadow,
         "execute_task_step hit task_step::receive_generated_shadow. Should be via data_from_ml_service."},
        {task_step::read_metadata, nullptr},
        {task_step::apply_alpha_mask, nullptr},
        {task_step::send_to_cnr, nullptr},
    };
    olv_test::message_capture capture;
    for (const auto& [step, warning] : rows) {
        SCOPED_TRACE(int(step));
        olv_test::message_capture::clear();
        // The capture is written as step = step because a structured binding cannot be captured by
        // its plain name in C++17.
        worker_run run([step = step](task_info& info) { info.steps = {step}; });
        run.start();
        run.settle();
        std::vector<olv_test::captured_message> expected;
        if (warning != nullptr) {
            expected.push_back({QtWarningMsg, QStringLiteral("default"), QString::fromLatin1(warning)});
        }
        EXPECT_EQ(olv_test::message_capture::take(), expected);
        EXPECT_EQ(run.dones->count(), 0);
        EXPECT_EQ(run.steps->count(), 0);
        EXPECT_EQ(run.info.steps.size(), 1);
    }

    // A step other than the head: a warning, and the head goes all the same.
    worker_run run([](task_info& info) { info.steps = {task_step::prepare_sd, task_step::receive_sd_result}; });
    // The list holds steps 3 and 4. Reporting 2 warns and removes 3; reporting 4 then matches the
    // head and empties the list without a warning; reporting 8 finds nothing left and only warns.
    // The signal carries the number that was reported, not the one removed, so 2 and 4 are
    // expected below.
    run.worker->do_step_done(task_step::create_sd_order, false);
    run.worker->do_step_done(task_step::receive_sd_result, false);
    run.worker->do_step_done(task_step::process_alpha_mask, true);
    run.settle();
    EXPECT_EQ(olv_test::message_capture::take(),
              (std::vector<olv_test::captured_message>{
                  {QtWarningMsg, "default", "do_step_done(2, 0) called but current step is 3."},
                  {QtWarningMsg, "default", "do_step_done(8, 1) called but step list is empty."}}));
    EXPECT_EQ(run.step_numbers(), (std::vector<int>{2, 4}));
    EXPECT_TRUE(run.info.steps.isEmpty());
    EXPECT_EQ(run.dones->count(), 0);
}

} // namespace
