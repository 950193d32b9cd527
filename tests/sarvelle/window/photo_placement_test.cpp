// The photo's place on a background image: fitting a tall or a wide photo
// into the background, the placement titles that only a background image
// shows, and the levels editor's histogram of the AI mask.
#include "support/window_fixture.h"

#include <gtest/gtest.h>

#include <QString>

#include <array>
#include <cstdint>

#include <vector>

namespace {

// The constructor gives each test a window whose scale dial stands at 100 and whose offset, shift
// and scale labels exist. The tests then set the images, masks or background type on that window,
// call one MainWindow method, and read the result back from the scene items, the labels or the
// histogram.
class photo_placement : public sarvelle_test::window_fixture
{
protected:
    photo_placement()
    {
        make_workflow_controls();
        MainWindow* w = window.get();
        w->dial_scale->setValue_float(100.0f, false);
        // A label that is already there is kept. A new one takes the window as its Qt parent,
        // which deletes it.
        for (olv::label** label : {&w->label_offset_x, &w->label_offset_y, &w->label_shift, &w->label_scale}) {
            if (*label == nullptr) {
                *label = new olv::label(QString(), w);
            }
        }
    }
};

TEST_F(photo_placement, fit_centres_a_tall_photo_across_and_a_wide_photo_down)
{
    struct row
    {
        const char* what;
        QSize photo;
        QSize background; // empty: none
        float scale;
        QPoint offset;
    };
    // Scale 1 makes the photo as wide as the background. In the first row the height limits the
    // fit: 2000 becomes 1000, so the width is 500, the scale 500 / 2000 = 0.25 and the left margin
    // (2000 - 500) / 2 = 750. In the second row the width limits it: the height becomes 500, which
    // leaves (1000 - 500) / 2 = 250 above.
    const std::vector<row> rows = {
        {"tall photo on a wide background", {1000, 2000}, {2000, 1000}, 0.25f, {750, 0}},
        {"wide photo on a square background", {2000, 1000}, {1000, 1000}, 1.0f, {0, 250}},
        {"odd sizes truncate", {301, 999}, {1001, 333}, 0.1002331f, {449, 0}},
        {"no background", {100, 80}, {}, 0.5f, {0, 0}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        MainWindow& w = *window;
        // Scale and offsets start from values the fit has to replace. Without a background the
        // scale of 0.5 stays, and just the offset goes to zero.
        w.set_photo_scale(0.5f);
        for (scene_image* item : {w.scene_image_main, w.scene_image_external}) {
            item->photo_offset = QPoint(37, -12);
        }
        w.image_input_rotated = sarvelle_test::make_photo(r.photo.width(), r.photo.height());
        w.image_background = r.background.isEmpty()
            ? sarvelle_test::photo_image()
            : sarvelle_test::make_photo(r.background.width(), r.background.height());
        // Cleared last, because set_photo_scale above raises the flag itself when the scale
        // changes.
        w.controls_changed = false;

        w.fit_photo_into_background();

        EXPECT_TRUE(w.controls_changed);
        EXPECT_FLOAT_EQ(w.scene_image_main->photo_scale, r.scale);
        for (scene_image* item : {w.scene_image_main, w.scene_image_external}) {
            EXPECT_EQ(item->photo_offset, r.offset) << (item->external ? "external" : "main");
        }
        EXPECT_EQ(w.label_offset_x->text(), QString::number(r.offset.x()));
        EXPECT_EQ(w.label_offset_y->text(), QString::number(r.offset.y()));
    }
}

TEST_F(photo_placement, the_shift_and_scale_titles_show_only_on_a_background_image)
{
    MainWindow& w = *window;
    // isVisible() is false for a child of a hidden window, so the window has to be shown first.
    w.show();
    struct row
    {
        int background_type;
        bool display;
        bool shown;
    };
    const std::vector<row> rows = {{3, true, true}, {3, false, false}, {0, true, false}, {1, true, false},
        {2, true, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "type " << r.background_type << " display " << r.display);
        w.graphics_view->background_type = static_cast<std::uint8_t>(r.background_type);
        // Starting from the opposite request makes the two rows of type 3 a real change, not a
        // state left by the row before.
        w.display_shift_scale(!r.shown);
        w.display_shift_scale(r.display);
        EXPECT_EQ(w.label_shift->isVisible(), r.shown);
        EXPECT_EQ(w.label_scale->isVisible(), r.shown);
        // The form without an argument displays.
        w.display_shift_scale();
        EXPECT_EQ(w.label_shift->isVisible(), r.background_type == 3);
    }
}

TEST_F(photo_placement, the_histogram_counts_the_ai_mask_and_an_empty_mask_empties_it)
{
    MainWindow& w = *window;
    // A quarter of the pixels at 0, the rest at 255: bin i counts value
    // 255 - i.
    w.image_mask_ai = sarvelle_test::make_mask(8, 8, [](int x, int y) {
        return static_cast<unsigned char>(x < 4 && y < 4 ? 0 : 255);
    });
    w.update_histogram();
    const std::array<float, 256>& bins = w.black_white_point_optimizer->histogram.bins;
    // Value 0 lands in bin 255 - 0 = 255 with 16 of the 64 pixels, and value 255 in bin 0 with the
    // other 48. The test compares the two heights and does not fix how they are scaled.
    EXPECT_GT(bins[255], 0.0f);
    EXPECT_GT(bins[0], bins[255]);
    for (int i = 1; i < 255; ++i) {
        EXPECT_EQ(bins[static_cast<std::size_t>(i)], 0.0f) << i;
    }

    // The bins still hold the mask from above, so zeros here show that an empty mask clears old
    // counts.
    w.image_mask_ai = sarvelle_test::mask_image();
    w.update_histogram();
    for (float bin : w.black_white_point_optimizer->histogram.bins) {
        EXPECT_EQ(bin, 0.0f);
    }
}

} // namespace
