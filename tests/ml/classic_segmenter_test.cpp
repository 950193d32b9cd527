// The classical backend of the local direct ML service on scenes the test
// draws: the mask (>= 128) against the drawn subject on uniform and gradient
// backdrops, dark on light and light on dark, a subject standing on the
// bottom edge; the precise box against the subject's box; an empty scene;
// and the boxes' growth and clamping.
#include "tools/ml_service/classic_segmenter.h"

#include "support/segmentation_scenes.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using ml_test::backdrop_kind;
using ml_test::backdrop_scene;
using ml_test::backdrop_scene_options;
using olv_standin::classic_alpha_mask;
using olv_standin::direct_result;

struct scene_case {
    const char* name;
    backdrop_kind backdrop;
    bool light_subject;
    bool touch_bottom;
    double min_iou;
};

class ClassicSceneTest : public ::testing::TestWithParam<scene_case> {};

TEST_P(ClassicSceneTest, MaskMatchesTheDrawnSubjectAndThePreciseBoxItsBounds)
{
    const scene_case& c = GetParam();
    backdrop_scene_options options;
    options.backdrop = c.backdrop;
    options.light_subject = c.light_subject;
    options.touch_bottom = c.touch_bottom;
    const ml_test::scene s = backdrop_scene(options);
    ASSERT_FALSE(s.box.isEmpty());

    const direct_result r = classic_alpha_mask(s.photo);
    ASSERT_EQ(r.image.format(), QImage::Format_Grayscale8);
    ASSERT_EQ(r.image.size(), s.photo.size());
    EXPECT_GE(ml_test::mask_iou(r.image, s.truth, [](int v) { return v >= 128; }), c.min_iou);

    // Exclusive ends against the drawn box's inclusive ones.
    EXPECT_NEAR(r.precise_bb[0], s.box.left(), 2);
    EXPECT_NEAR(r.precise_bb[1], s.box.top(), 2);
    EXPECT_NEAR(r.precise_bb[2], s.box.right() + 1, 2);
    EXPECT_NEAR(r.precise_bb[3], s.box.bottom() + 1, 2);
    if (c.touch_bottom) {
        EXPECT_EQ(r.precise_bb[3], 512);
        EXPECT_EQ(r.expanded_bb[3], 512);
    }
    // The feathered edge: values between 0 and 255 exist only next to it.
    bool has_partial = false;
    for (int y = 0; y < r.image.height() && !has_partial; ++y) {
        for (int x = 0; x < r.image.width(); ++x) {
            const int v = r.image.constScanLine(y)[x];
            if (v > 0 && v < 255) {
                has_partial = true;
                break;
            }
        }
    }
    EXPECT_TRUE(has_partial);
}

INSTANTIATE_TEST_SUITE_P(
    Backdrops, ClassicSceneTest,
    ::testing::Values(scene_case{"DarkOnUniformLight", backdrop_kind::uniform, false, false, 0.95},
                      scene_case{"LightOnUniformDark", backdrop_kind::uniform, true, false, 0.95},
                      scene_case{"DarkOnVerticalGradient", backdrop_kind::vertical_gradient, false, false, 0.9},
                      scene_case{"LightOnDarkVerticalGradient", backdrop_kind::vertical_gradient, true, false, 0.9},
                      scene_case{"StandingOnTheBottomEdge", backdrop_kind::uniform, false, true, 0.95},
                      scene_case{"StandingOnTheBottomEdgeOfAGradient", backdrop_kind::vertical_gradient, false, true,
                                 0.9}),
    [](const ::testing::TestParamInfo<scene_case>& info) { return std::string(info.param.name); });

TEST(ClassicSegmenterTest, EmptySceneGivesAnEmptyMaskAndWholeImageBoxes)
{
    for (backdrop_kind backdrop : {backdrop_kind::uniform, backdrop_kind::vertical_gradient}) {
        backdrop_scene_options options;
        options.backdrop = backdrop;
        options.with_subject = false;
        const direct_result r = classic_alpha_mask(backdrop_scene(options).photo);
        ASSERT_EQ(r.image.size(), QSize(512, 512));
        for (int y = 0; y < 512; ++y) {
            const uchar* line = r.image.constScanLine(y);
            ASSERT_EQ(std::count(line, line + 512, 0), 512) << "row " << y;
        }
        EXPECT_EQ(r.precise_bb, (std::array<int, 4>{0, 0, 512, 512}));
        EXPECT_EQ(r.expanded_bb, (std::array<int, 4>{0, 0, 512, 512}));
    }
}

TEST(ClassicSegmenterTest, WorksOnOtherEdgesAndRefusesWhatIsOutOfBounds)
{
    backdrop_scene_options options;
    options.width = 200;
    options.height = 200;
    const ml_test::scene s = backdrop_scene(options);
    const direct_result r = classic_alpha_mask(s.photo);
    ASSERT_EQ(r.image.size(), QSize(200, 200));
    EXPECT_GE(ml_test::mask_iou(r.image, s.truth, [](int v) { return v >= 128; }), 0.9);

    EXPECT_THROW(classic_alpha_mask(QImage()), std::invalid_argument);
    EXPECT_THROW(classic_alpha_mask(QImage(16385, 1, QImage::Format_RGB32)), std::invalid_argument);
}

TEST(ClassicSegmenterTest, SmallSpecksAreDroppedAndHolesOfOnePixelClosed)
{
    // A dark square with a one-pixel hole, and a 3-pixel speck far away.
    QImage photo(256, 256, QImage::Format_RGB32);
    photo.fill(qRgb(230, 230, 230));
    for (int y = 80; y < 160; ++y) {
        for (int x = 80; x < 160; ++x) {
            photo.setPixel(x, y, qRgb(40, 40, 40));
        }
    }
    photo.setPixel(120, 120, qRgb(230, 230, 230));
    for (int x = 20; x < 23; ++x) {
        photo.setPixel(x, 20, qRgb(40, 40, 40));
    }
    const direct_result r = classic_alpha_mask(photo);
    EXPECT_EQ(r.image.constScanLine(20)[20], 0);
    EXPECT_EQ(r.image.constScanLine(120)[120], 255);
    // The 3 x 3 smoothing may carry the sharp edge one pixel outwards.
    EXPECT_NEAR(r.precise_bb[0], 80, 1);
    EXPECT_NEAR(r.precise_bb[1], 80, 1);
    EXPECT_NEAR(r.precise_bb[2], 160, 1);
    EXPECT_NEAR(r.precise_bb[3], 160, 1);
}

struct box_case {
    QRect subject;
    std::array<int, 4> precise;
    std::array<int, 4> expanded;
};

TEST(SubjectBoxesTest, GrowByAtLeastEightOrATenthAndStayInside)
{
    const box_case cases[] = {
        // A tenth of 200 (20) beside, 8 above and below (a tenth of 50 is less).
        {QRect(100, 100, 200, 50), {100, 100, 300, 150}, {80, 92, 320, 158}},
        // Clamped at the top-left corner.
        {QRect(0, 0, 10, 10), {0, 0, 10, 10}, {0, 0, 18, 18}},
        // Clamped at the bottom-right corner.
        {QRect(412, 462, 100, 50), {412, 462, 512, 512}, {402, 454, 512, 512}},
        // One pixel.
        {QRect(256, 256, 1, 1), {256, 256, 257, 257}, {248, 248, 265, 265}},
    };
    for (const box_case& c : cases) {
        direct_result r;
        r.image = QImage(512, 512, QImage::Format_Grayscale8);
        r.image.fill(0);
        for (int y = c.subject.top(); y <= c.subject.bottom(); ++y) {
            for (int x = c.subject.left(); x <= c.subject.right(); ++x) {
                r.image.scanLine(y)[x] = 128;
            }
        }
        r.image.scanLine(0)[511] = 127; // below 128: not subject
        olv_standin::set_subject_boxes(r);
        EXPECT_EQ(r.precise_bb, c.precise);
        EXPECT_EQ(r.expanded_bb, c.expanded);
    }
}

} // namespace
