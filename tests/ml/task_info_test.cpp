// The task record: the values of a new record, the fixed step numbers and
// the release of the two bitmaps the record owns.
#include "ml/task_info.h"

#include <gtest/gtest.h>

namespace {

TEST(MlTaskInfo, NewRecordHoldsTheDefaults)
{
    const task_info info;
    EXPECT_TRUE(info.uuid.isNull());
    EXPECT_TRUE(info.error_text.isEmpty());
    EXPECT_FALSE(info.cancelled);
    EXPECT_FALSE(info.hd_mode);
    // Starts at 1, unlike the filters and order codes, which start at 0.
    EXPECT_EQ(info.input_alpha_mode, 1);
    EXPECT_EQ(info.sd_rescale_filter, 0);
    EXPECT_EQ(info.hd_rescale_filter, 0);
    EXPECT_EQ(info.mask_rescale_filter, 0);
    EXPECT_EQ(info.steps_total, 0);
    EXPECT_TRUE(info.steps.isEmpty());
    EXPECT_EQ(int(info.order_code), 0);
    EXPECT_EQ(int(info.shadow_order_code), 0);
    EXPECT_TRUE(info.input_path.isEmpty());
    EXPECT_EQ(info.input_image, nullptr);
    EXPECT_EQ(info.order_context, nullptr);
    EXPECT_TRUE(info.network_parameters.isEmpty());
    // The corners of a QRect are inclusive, so an empty box at (0, 0) has its right and bottom at
    // -1. They are checked one by one because code that reads right() or bottom() directly meets
    // -1, not 0.
    for (const QRect& box : {info.expanded_box_net, info.expanded_box, info.precise_box_net, info.precise_box}) {
        EXPECT_EQ(box, QRect());
        EXPECT_EQ(box.left(), 0);
        EXPECT_EQ(box.top(), 0);
        EXPECT_EQ(box.right(), -1);
        EXPECT_EQ(box.bottom(), -1);
    }
    EXPECT_EQ(info.result_image, nullptr);
    EXPECT_FALSE(info.shadow_hd_mode);
    EXPECT_EQ(info.canvas.width, 0);
    EXPECT_EQ(info.canvas.height, 0);
    EXPECT_EQ(info.canvas.x, 0);
    EXPECT_EQ(info.canvas.y, 0);

    const ml_service_input_def input;
    // A default QSize is -1 x -1, which is invalid, so a size that was never given differs from a
    // given 0 x 0.
    EXPECT_EQ(input.image_size, QSize(-1, -1));
    EXPECT_EQ(input.image_type, 0);
    EXPECT_TRUE(input.parameters.isEmpty());
    const ml_service_output_def output;
    EXPECT_EQ(output.image_size, QSize(-1, -1));
    EXPECT_EQ(output.output_type, 0);
    EXPECT_TRUE(output.output_type_name.isEmpty());
}

TEST(MlTaskInfo, StepsKeepTheirNumbers)
{
    // The numbers are written out so that a step inserted or moved in the enumeration fails here
    // instead of shifting those after it. The worker tests compare finished steps by the same
    // numbers, such as 10 to 13 for a shadow.
    const std::pair<task_step, int> steps[] = {
        {task_step::read_metadata, 0},
        {task_step::load_input_image, 1},
        {task_step::create_sd_order, 2},
        {task_step::prepare_sd, 3},
        {task_step::receive_sd_result, 4},
        {task_step::create_hd_order, 5},
        {task_step::prepare_hd, 6},
        {task_step::receive_hd_result, 7},
        {task_step::process_alpha_mask, 8},
        {task_step::apply_alpha_mask, 9},
        {task_step::create_shadow_gen_order, 10},
        {task_step::prepare_shadow_gen, 11},
        {task_step::receive_generated_shadow, 12},
        {task_step::process_shadow, 13},
        {task_step::apply_shadow, 14},
        {task_step::save_result_image, 15},
        {task_step::write_metadata, 16},
        {task_step::send_to_cnr, 17},
    };
    for (const auto& [step, number] : steps) {
        EXPECT_EQ(static_cast<int>(step), number);
    }
}

TEST(MlTaskInfo, UnloadReleasesBothBitmapsOnce)
{
    task_info info;
    // Both allocations must succeed first, or the null checks after the release would prove
    // nothing.
    info.input_image = FreeImage_Allocate(4, 3, 32);
    info.result_image = FreeImage_Allocate(4, 3, 8);
    ASSERT_NE(info.input_image, nullptr);
    ASSERT_NE(info.result_image, nullptr);
    // The release takes the record by reference and leaves both pointers null; a pointer left in
    // place would be freed again by the second call.
    unload_task_images(info);
    EXPECT_EQ(info.input_image, nullptr);
    EXPECT_EQ(info.result_image, nullptr);
    unload_task_images(info); // nothing left: a second call is harmless

    task_info only_result;
    // A null photo must not keep the result from being released.
    only_result.result_image = FreeImage_Allocate(2, 2, 8);
    unload_task_images(only_result);
    EXPECT_EQ(only_result.result_image, nullptr);
}

} // namespace
