// The task worker's scaling on the test photos: the images it sends for a
// high-definition mask are, byte for byte, the JPEGs of FreeImage's own
// rescale of the photo and of the expanded box, and the photo-sized mask it
// ends with is within one grey level of FreeImage's rescale of the returned
// mask pasted into the box (the masks as they were before the worker scaled
// in bands).
#include "ml/ml_integration.h"
#include "ml/task_worker.h"

#include "support/ml_images.h"
#include "support/segmentation_scenes.h"
#include "support/worker_run.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

namespace {

using bitmap = std::unique_ptr<FIBITMAP, decltype(&FreeImage_Unload)>;

bitmap hold(FIBITMAP* image)
{
    return bitmap(image, &FreeImage_Unload);
}

constexpr enums::StableOrderCode code = enums::Generic_Background_Removal_SD;

// The request JPEG of a scaled image, as the worker encoded it before.
QByteArray request_of(FIBITMAP* scaled)
{
    const bitmap rgb = hold(FreeImage_ConvertTo24Bits(scaled));
    QByteArray jpeg;
    EXPECT_TRUE(encode_request_jpeg(rgb.get(), &jpeg));
    return jpeg;
}

// A network's answer with soft edges and faint values: the subject's truth
// at the network's size, ramps and noise.
QImage network_mask(const QImage& truth, int n, unsigned seed)
{
    const QImage small = truth.scaled(n, n, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_Grayscale8);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-6, 6);
    return ml_test::grey_image(n, n, [&](int x, int y) {
        const int value = qGray(small.pixel(x, y)) * (n + x) / (2 * n) + (y % 17) + noise(random);
        return std::clamp(value, 0, 255);
    });
}

class TaskWorkerScaling : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ml_test::set_up_freeimage();
        olv::ml_integration::register_metatypes();
    }
};

TEST_F(TaskWorkerScaling, HighDefinitionRequestsAndMaskEqualFreeImagesRescaleOnTheTestPhotos)
{
    ml_test::backdrop_scene_options light;
    light.backdrop = ml_test::backdrop_kind::vertical_gradient;
    light.light_subject = true;
    const ml_test::scene scenes[] = {ml_test::cluttered_scene(1200, 900), ml_test::cluttered_scene(700, 1000),
                                     ml_test::backdrop_scene(ml_test::backdrop_scene_options()),
                                     ml_test::backdrop_scene(light)};
    const int n = 256;
    unsigned seed = 1;
    for (const ml_test::scene& s : scenes) {
        const QImage photo = s.photo.convertToFormat(QImage::Format_RGB32);
        SCOPED_TRACE(std::to_string(photo.width()) + " x " + std::to_string(photo.height()));
        ml_test::worker_run run([&](task_info& info) {
            info.hd_mode = true;
            info.steps = {task_step::create_sd_order, task_step::prepare_sd,    task_step::receive_sd_result,
                          task_step::create_hd_order, task_step::prepare_hd,    task_step::receive_hd_result,
                          task_step::process_alpha_mask};
            info.input_image = ml_test::make_photo(photo.width(), photo.height(),
                                                   [&](int x, int y) { return std::uint32_t(photo.pixel(x, y)); });
        });
        FIBITMAP* input = run.info.input_image;
        ASSERT_NE(input, nullptr);

        run.start();
        ASSERT_TRUE(ml_test::wait_for([&] { return run.steps->count() == 1; }));
        run.params(code, ml_test::input_def(n));
        ASSERT_TRUE(ml_test::wait_for([&] { return run.submits->count() == 1; }));
        EXPECT_TRUE(run.submitted(0) == request_of(hold(FreeImage_Rescale(input, n, n, FILTER_BILINEAR)).get()))
            << "the photo's request image differs";

        // The subject's box in network pixels, widened as the service does.
        const QRect net = QRect(s.box.left() * n / photo.width(), s.box.top() * n / photo.height(),
                                s.box.width() * n / photo.width(), s.box.height() * n / photo.height())
                              .adjusted(-9, -7, 11, 6)
                              .intersected(QRect(0, 0, n, n));
        const QJsonArray box{net.left(), net.top(), net.right() + 1, net.bottom() + 1};
        run.data(code, ml_test::output_def(n),
                 QJsonObject{{"image", QString()}, {"precise_bb", box}, {"expanded_bb", box}});
        ASSERT_TRUE(ml_test::wait_for([&] { return run.orders->count() == 2; }));
        const QRect cut = run.info.expanded_box;
        ASSERT_FALSE(cut.isEmpty());

        QObject hd_order;
        run.params(code, ml_test::input_def(n), &hd_order);
        ASSERT_TRUE(ml_test::wait_for([&] { return run.submits->count() == 2; }));
        const bitmap box_scaled = hold(FreeImage_RescaleRect(input, n, n, cut.left(), cut.top(), cut.right() + 1,
                                                             cut.bottom() + 1, FILTER_BILINEAR, 0));
        EXPECT_TRUE(run.submitted(1) == request_of(box_scaled.get())) << "the box's request image differs";

        const QByteArray png = ml_test::png_of(network_mask(s.truth, n, seed++));
        run.data(code, ml_test::output_def(n), QJsonObject{{"image", ml_test::base64_of(png)}, {"precise_bb", box},
                                                           {"expanded_bb", box}});
        ASSERT_TRUE(ml_test::wait_for([&] { return run.dones->count() == 1; }));
        ASSERT_TRUE(run.info.error_text.isEmpty()) << run.info.error_text.toStdString();
        FIBITMAP* mask = run.info.result_image;
        ASSERT_NE(mask, nullptr);

        // The mask as FreeImage made it: faint values cleared, scaled to the
        // box, pasted into an empty photo-sized mask.
        QByteArray bytes = png;
        FIMEMORY* memory = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(bytes.data()), DWORD(bytes.size()));
        const bitmap returned = hold(FreeImage_LoadFromMemory(FIF_PNG, memory, 0));
        FreeImage_CloseMemory(memory);
        ASSERT_NE(returned.get(), nullptr);
        BYTE curve[256];
        for (int i = 0; i < 256; ++i) {
            curve[i] = i < 5 ? 0 : BYTE(i);
        }
        ASSERT_TRUE(FreeImage_AdjustCurve(returned.get(), curve, FICC_BLACK));
        const bitmap scaled = hold(FreeImage_Rescale(returned.get(), cut.width(), cut.height(), FILTER_BILINEAR));
        const bitmap expected = hold(FreeImage_Allocate(photo.width(), photo.height(), 8));
        ASSERT_TRUE(FreeImage_Paste(expected.get(), scaled.get(), cut.left(), cut.top(), 9001));

        ASSERT_EQ(int(FreeImage_GetWidth(mask)), photo.width());
        ASSERT_EQ(int(FreeImage_GetHeight(mask)), photo.height());
        int largest = 0;
        for (int y = 0; y < photo.height(); ++y) {
            for (int x = 0; x < photo.width(); ++x) {
                largest = std::max(largest,
                                   std::abs(ml_test::mask_value(mask, x, y) - ml_test::mask_value(expected.get(), x, y)));
            }
        }
        EXPECT_LE(largest, 1);
    }
}

} // namespace
