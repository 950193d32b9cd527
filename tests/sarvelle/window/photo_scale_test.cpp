// The scale of the photo on the background: the same scale does nothing, a
// new one reaches both items and the dial, one that is no number is the
// default, and on a background the photo
// keeps its centre (each extent truncated, the difference halved toward
// zero) with the offset labels showing where it went.
#include "support/window_fixture.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>

namespace {

class photo_scale : public sarvelle_test::window_fixture
{
protected:
    photo_scale()
    {
        make_workflow_controls();
        MainWindow* w = window.get();
        w->dial_scale->setValue_float(100.0f, false);
        w->label_offset_x = new olv::label(QString(), w);
        w->label_offset_y = new olv::label(QString(), w);
        for (scene_image* item : items()) {
            item->photo_offset = QPoint(10, 20);
        }
    }

    // A background of 2000 x 602 behind a result of 1000 x 301: twice the
    // result's size each way.
    void load_background()
    {
        window->image_background = sarvelle_test::make_photo(2000, 602);
        window->image_result = sarvelle_test::result_image(1000, 301, true);
    }

    std::array<scene_image*, 2> items() const { return {window->scene_image_main, window->scene_image_external}; }

    void expect_offset(QPoint offset)
    {
        for (scene_image* item : items()) {
            EXPECT_EQ(item->photo_offset, offset) << (item->external ? "external" : "main");
        }
        EXPECT_EQ(window->label_offset_x->text(), QString::number(offset.x()));
        EXPECT_EQ(window->label_offset_y->text(), QString::number(offset.y()));
    }
};

TEST_F(photo_scale, the_same_scale_changes_nothing)
{
    load_background();
    QSignalSpy dial_changes(window->dial_scale, &QDial::valueChanged);
    window->controls_changed = false;

    window->set_photo_scale(1.0f);
    EXPECT_FALSE(window->controls_changed);
    EXPECT_EQ(dial_changes.count(), 0);
    EXPECT_EQ(window->scene_image_main->photo_offset, QPoint(10, 20));
    EXPECT_TRUE(window->label_offset_x->text().isEmpty());

    window->set_photo_scale(0.5f);
    window->controls_changed = false;
    window->set_photo_scale(0.5f);
    EXPECT_FALSE(window->controls_changed);
    EXPECT_EQ(dial_changes.count(), 1);
}

TEST_F(photo_scale, a_new_scale_reaches_both_items_and_the_dial_with_notification)
{
    QSignalSpy dial_changes(window->dial_scale, &QDial::valueChanged);
    window->controls_changed = false;

    window->set_photo_scale(0.5f);
    EXPECT_TRUE(window->controls_changed);
    for (scene_image* item : items()) {
        EXPECT_EQ(item->photo_scale, 0.5f);
    }
    ASSERT_EQ(dial_changes.count(), 1);
    EXPECT_EQ(window->dial_scale->value(), 50000);
    // No background: the photo stays where it was, and the labels say so.
    expect_offset(QPoint(10, 20));
}

// A scale that is no number (read from another writer's brush file, say)
// is the scale dial's default, 100 %: the photo goes there as for a scale of
// 1, its centre kept, and the dial shows it.
TEST_F(photo_scale, a_scale_that_is_no_number_is_the_default)
{
    load_background();
    const float infinity = std::numeric_limits<float>::infinity();
    for (const float odd : {std::numeric_limits<float>::quiet_NaN(), infinity, -infinity}) {
        SCOPED_TRACE(odd);
        window->set_photo_scale(0.5f);
        expect_offset(QPoint(510, 170));
        window->controls_changed = false;
        window->set_photo_scale(odd);
        EXPECT_TRUE(window->controls_changed);
        for (scene_image* item : items()) {
            EXPECT_EQ(item->photo_scale, 1.0f) << (item->external ? "external" : "main");
        }
        EXPECT_EQ(window->dial_scale->value(), 100000);
        expect_offset(QPoint(10, 20));
    }
}

TEST_F(photo_scale, on_a_background_the_photo_keeps_its_centre)
{
    load_background();
    struct step {
        float scale;
        QPoint offset;
    };
    // Extents on the background (width x 2, height x 2, truncated):
    // 1.0 → 2000 x 602, 0.5 → 1000 x 301, 0.25 → 500 x 150.
    const step steps[] = {
        {0.5f, QPoint(10 + 500, 20 + 150)},        // (602 - 301) / 2 = 150
        {0.25f, QPoint(510 + 250, 170 + 75)},      // 150.5 truncated to 150, (301 - 150) / 2 = 75
        {0.5f, QPoint(760 - 250, 245 - 75)},       // (150 - 301) / 2 = -75 toward zero
        {1.0f, QPoint(510 - 500, 170 - 150)},      // (301 - 602) / 2 = -150 toward zero, not -151
    };
    for (const step& s : steps) {
        SCOPED_TRACE(s.scale);
        window->controls_changed = false;
        window->set_photo_scale(s.scale);
        EXPECT_TRUE(window->controls_changed);
        expect_offset(s.offset);
    }
}

TEST_F(photo_scale, without_a_result_the_offsets_stay)
{
    window->image_background = sarvelle_test::make_photo(2000, 602);
    window->set_photo_scale(0.5f);
    expect_offset(QPoint(10, 20));
}

} // namespace
