// The task worker's steps whose copy of a photo, mask or shadow finds no
// memory (one allocation of a megabyte or more refused, as the end of the
// machine's memory or of the session's address space refuses it): each
// ends its task once with its own text and marks the failure as memory, so
// that the window tells it as memory instead of the step's internal name.
// A step that fails for anything else leaves the mark off.
#include "ml/ml_integration.h"
#include "ml/task_worker.h"

#include "support/ml_images.h"
#include "support/worker_run.h"
#include "../sarvelle/workflow/failing_allocations.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace {

using ml_test::make_mask;
using ml_test::make_photo;
using ml_test::wait_for;
using ml_test::worker_run;

constexpr enums::StableOrderCode mask_code = enums::Generic_Background_Removal_SD;
constexpr enums::StableOrderCode shadow_code = enums::Car_ShadowGen;
constexpr std::uint32_t grey = 0xFF808080u;
// Smaller than every photo-sized copy below (1600 x 1200 pixels, 1.8 MiB at
// 8 bits) and than the high-definition request (640 x 640 at 32 bits),
// larger than every copy of the network's size (320 x 320).
constexpr std::size_t large_block = std::size_t(1) << 20;
const QRect inside_the_photo(QPoint(200, 100), QPoint(1399, 1099));

struct memory_row {
    const char* what;
    std::function<void(task_info&)> setup;
    // Starts the step once the record is set up.
    std::function<void(worker_run&)> drive;
    QString expected;
    // The step failed for want of memory: an allocation was refused.
    bool out_of_memory;
    // Which allocation of large_block or more is refused.
    long refused = 1;
};

// A record at steps with a photo of 1600 x 1200, then more.
std::function<void(task_info&)> at(QList<task_step> steps, std::function<void(task_info&)> more = {})
{
    return [steps, more](task_info& info) {
        info.shadow_order_code = shadow_code;
        info.steps = steps;
        info.input_image = make_photo(1600, 1200, [](int, int) { return grey; });
        if (more) {
            more(info);
        }
    };
}

// The network's answer of 320 x 320 as the record's result.
void network_result(task_info& info)
{
    info.result_image = make_mask(320, 320, [](int x, int) { return x % 256; });
}

// Opaque noise: its JPEG is larger than a megabyte.
std::uint32_t noise(int x, int y)
{
    std::uint32_t h = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return 0xFF000000u | (h & 0xFFFFFFu);
}

void start(worker_run& run)
{
    run.start();
}

// The service's parameters for the step, its network of n x n.
std::function<void(worker_run&)> parameters(enums::StableOrderCode code, bool hd, int n = 320)
{
    return [code, hd, n](worker_run& run) {
        ml_service_input_def def = ml_test::input_def(n);
        def.parameters = {{QStringLiteral("supports_hd_mode"), hd}};
        run.params(code, def);
    };
}

class TaskWorkerMemory : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ml_test::set_up_freeimage();
        olv::ml_integration::register_metatypes();
    }
};

TEST_F(TaskWorkerMemory, ACopyThatFindsNoMemoryFailsTheTaskAsMemory)
{
    if (!olv_test::failing_allocations_available()) {
        GTEST_SKIP() << "a sanitizer's runtime owns the allocation functions";
    }
    const std::vector<memory_row> rows = {
        {"the high-definition request's cut of the box", at({task_step::prepare_hd, task_step::receive_hd_result},
             [](task_info& info) { info.expanded_box = inside_the_photo; }),
            parameters(mask_code, false, 640), QStringLiteral("prepare_hd: FreeImage_Composite failed"), true},
        {"the mask scaled to the photo", at({task_step::process_alpha_mask}, network_result), start,
            QStringLiteral("Failed to scale mask to original size."), true},
        {"the high-definition mask of the photo's size", at({task_step::process_alpha_mask},
             [](task_info& info) {
                 network_result(info);
                 info.hd_mode = true;
                 info.expanded_box = inside_the_photo;
             }),
            start,
            QStringLiteral("Failed to paste original scale HD mask into alpha channel (at 200, 100, mask size: "
                           "1200, 1000, original size: 1600, 1200)."),
            true},
        {"the shadow request's copy of the photo", at({task_step::prepare_shadow_gen, task_step::process_shadow}),
            parameters(shadow_code, false), QStringLiteral("prepare_shadow_gen sd: Failed to clone original_image."),
            true},
        {"the shadow scaled to the photo", at({task_step::process_shadow}, network_result), start,
            QStringLiteral("process_shadow !FreeImage_Rescale"), true},
        {"the high-definition shadow of the photo's size", at({task_step::process_shadow},
             [](task_info& info) {
                 network_result(info);
                 info.shadow_hd_mode = true;
                 info.precise_box = inside_the_photo;
                 info.canvas = generative_canvas_details{400, 300, 10, 10};
             }),
            start, QStringLiteral("process_shadow !FreeImage_AllocateEx shadow_alpha"), true},
        // The request of a photo of the network's size (composited onto
        // white first: the first large copy) written as JPEG: the file's
        // bytes find no memory, and the writer says so without an
        // exception passing through the encoder.
        {"the request's JPEG file",
            [](task_info& info) {
                info.steps = {task_step::prepare_sd, task_step::receive_sd_result};
                info.input_image = make_photo(1024, 1024, noise);
            },
            parameters(mask_code, false, 1024),
            QStringLiteral("Failed to save  to QByteArray based buffer: no memory for the file's bytes."), true, 2},
        // Failures of the inputs, not of memory.
        {"a high-definition box outside the photo", at({task_step::prepare_hd, task_step::receive_hd_result},
             [](task_info& info) { info.expanded_box = QRect(QPoint(0, 0), QPoint(1999, 99)); }),
            parameters(mask_code, false), QStringLiteral("prepare_hd: FreeImage_Composite failed"), false},
        {"no shadow to scale", at({task_step::process_shadow}), start,
            QStringLiteral("process_shadow !FreeImage_Rescale"), false},
    };
    for (const memory_row& row : rows) {
        SCOPED_TRACE(row.what);
        worker_run run(row.setup);
        olv_test::fail_allocation(large_block, row.refused);
        row.drive(run);
        const bool done = wait_for([&] { return run.dones->count() > 0; });
        run.settle();
        EXPECT_EQ(olv_test::stop_failing_allocations(), row.out_of_memory);
        ASSERT_TRUE(done);
        EXPECT_EQ(run.dones->count(), 1);
        EXPECT_EQ(run.info.error_text.toStdString(), row.expected.toStdString());
        EXPECT_EQ(run.info.out_of_memory, row.out_of_memory);
        EXPECT_EQ(run.info.result_image, nullptr);
        EXPECT_EQ(run.submits->count(), 0);
    }
}

} // namespace
