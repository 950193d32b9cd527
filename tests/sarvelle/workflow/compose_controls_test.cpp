// The composition's members read the Save cell, the background controls, the
// settings and the photo's placement: the options they hand on, and the
// members that work from them.

#include "support/workflow_fixture.h"

#include "workflow/sv_output_compose.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace sarvelle_test;

namespace {

using crossbreed = olv::image_unified<olv::image_crossbreed>;
using freeimage = olv::image_unified<olv::image_freeimage>;
using option = sv_output_options::size_option;

class compose_controls : public workflow_fixture
{
};

// Every control is set first and the options are read once afterwards, so a value that lands in
// the wrong field shows up. The numbers differ between neighbouring fields for that reason, for
// instance photo_offset (3, -4) against mask_shift (2, 5).
TEST_F(compose_controls, options_come_from_the_controls_and_settings)
{
    MainWindow& w = *window;
    struct row
    {
        // Names the row in the failure trace, since the loop runs the same check for each button.
        const char* what;
        // A pointer to member, so that the table can name a button without a window; the loop
        // binds it to w.
        olv::radio* MainWindow::*button;
        option expected;
    };
    const row rows[] = {
        {"keep original", &MainWindow::rb_output_keep_size, option::keep_original},
        {"specific size", &MainWindow::rb_output_size, option::specific},
        {"keep subject", &MainWindow::rb_output_keep_motive, option::keep_subject},
        {"only centre", &MainWindow::rb_output_only_center, option::only_center},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        (w.*r.button)->setChecked(true);
        // The options are read anew for each row, so a size choice kept from the row before would
        // fail here.
        EXPECT_EQ(w.output_options().size, r.expected);
    }

    w.le_output_size_x->setText(QStringLiteral("800"));
    w.le_output_size_y->setText(QStringLiteral("600"));
    w.le_output_size_border->setText(QStringLiteral("12"));
    w.rb_output_size_percent->setChecked(true);
    w.le_output_keep_motive_border->setText(QStringLiteral("7"));
    w.rb_output_keep_motive_px->setChecked(true);
    w.cb_output_shrink_rect_as_subject_size->setChecked(true);
    w.combo_output_scaling->setCurrentIndex(0);
    w.graphics_view->background_type = 2;
    w.fader_background_blur->set_value(7.0f, false);
    w.le_background->setText(QStringLiteral("/pictures/sea.png"));
    // Both settings get the opposite of their default, false where it is true and true where it is
    // false. A key that was not read would therefore fail the checks below.
    w.settings.setValue(QStringLiteral("settings_append_background_name"), false);
    w.settings.setValue(QStringLiteral("fill_transparent_with_white"), true);
    w.scene_image_main->photo_scale = 1.5f;
    w.scene_image_main->photo_offset = QPoint(3, -4);
    w.mask_shift = QPoint(2, 5);
    w.subject_rect = QRect(10, 20, 30, 40);
    w.rect_crop = QRectF(1.5, 2.5, 3.5, 4.5);

    // A copy taken at this point: later changes to the controls do not reach it, which is why the
    // default checks further down call output_options() again.
    const sv_output_options o = w.output_options();
    EXPECT_EQ(o.size_x, QStringLiteral("800"));
    EXPECT_EQ(o.size_y, QStringLiteral("600"));
    EXPECT_EQ(o.size_border, QStringLiteral("12"));
    // The percent button is checked for this border and the pixel button for the subject border,
    // so the two units must be read separately.
    EXPECT_FALSE(o.size_border_pixels);
    EXPECT_EQ(o.keep_subject_border, QStringLiteral("7"));
    EXPECT_TRUE(o.keep_subject_border_pixels);
    EXPECT_TRUE(o.shrink_rect_as_subject_size);
    EXPECT_FALSE(o.fill);
    EXPECT_EQ(o.background_kind, 2);
    EXPECT_EQ(o.background_blur, 7);
    EXPECT_EQ(o.background_path, QStringLiteral("/pictures/sea.png"));
    EXPECT_FALSE(o.append_background_name);
    EXPECT_TRUE(o.fill_transparent_with_white);
    EXPECT_FLOAT_EQ(o.photo_scale, 1.5f);
    EXPECT_EQ(o.photo_offset, QPoint(3, -4));
    EXPECT_EQ(o.mask_shift, QPoint(2, 5));
    EXPECT_EQ(o.subject_rect, QRect(10, 20, 30, 40));
    EXPECT_EQ(o.rect_crop, QRectF(1.5, 2.5, 3.5, 4.5));

    // The defaults of the two settings.
    w.settings.remove(QStringLiteral("settings_append_background_name"));
    w.settings.remove(QStringLiteral("fill_transparent_with_white"));
    // With its key removed, the background name is appended, while transparent areas are not
    // filled with white.
    EXPECT_TRUE(w.output_options().append_background_name);
    EXPECT_FALSE(w.output_options().fill_transparent_with_white);
    w.combo_output_scaling->setCurrentIndex(1);
    EXPECT_TRUE(w.output_options().fill);
}

TEST_F(compose_controls, border_centre_and_members_follow_the_save_cell)
{
    MainWindow& w = *window;
    w.subject_rect = QRect(0, 0, 100, 400);
    w.rb_output_keep_motive->setChecked(true);
    w.le_output_keep_motive_border->setText(QStringLiteral("10"));
    w.rb_output_keep_motive_percent->setChecked(true);
    // Ten percent is taken of the longer side here: 400 gives 40, where the width of 100 would
    // give 10.
    EXPECT_EQ(w.calc_border_width(QRect(0, 0, 100, 400)), 40);
    w.rb_output_keep_motive_px->setChecked(true);
    EXPECT_EQ(w.calc_border_width(QRect(0, 0, 100, 400)), 10);
    w.le_output_keep_motive_border->setText(QStringLiteral("-3"));
    // A negative border counts as none, so -3 gives 0 and not a shrunken frame.
    EXPECT_EQ(w.calc_border_width(QRect(0, 0, 100, 400)), 0);
    w.le_output_keep_motive_border->setText(QStringLiteral("2"));

    // add_border measures on subject_rect; white ground for kind 1.
    w.graphics_view->background_type = 1;
    crossbreed image(3, 2, false);
    // Alpha 0 with a colour other than white, so that pixels from the image can be told from the
    // opaque white ground.
    image.fill(olv::pixel_argb(0x00102030u));
    const crossbreed framed = w.add_border(image);
    // The border of 2 pixels goes on both sides: 3 + 2 * 2 = 7 wide and 2 + 2 * 2 = 6 high.
    ASSERT_EQ(framed.width(), 7);
    ASSERT_EQ(framed.height(), 6);
    EXPECT_EQ(framed.pixel(0, 0), 0xFFFFFFFFu);
    // The image's own first pixel now lies at (2, 2). It keeps its alpha of 0, but its colour
    // 102030 has become white.
    EXPECT_EQ(framed.pixel(2, 2), 0x00FFFFFFu);

    // center_image fills with the kind's colour.
    freeimage saved = MainWindow::image_from_qimage(image);
    const freeimage moved = w.center_image(saved, 1, 0);
    // Reads the first four bytes of the row as one pixel. The source has no opaque pixel, so this
    // value can only come from the fill.
    EXPECT_EQ(*reinterpret_cast<const std::uint32_t*>(moved.data_row(0)), 0xFFFFFFFFu);
}

TEST_F(compose_controls, save_with_background_composes_what_the_view_shows)
{
    MainWindow& w = *window;
    load_photo(40, 30);
    w.image_background_original = make_photo(80, 60);
    w.image_background = w.image_background_original;
    w.graphics_view->background_type = 3;
    // Only the name is used from this path, as the background's pixels are set directly above. The
    // second dot tests that just the last suffix is dropped, which leaves "beach.v2".
    w.le_background->setText(QStringLiteral("/pictures/beach.v2.jpg"));
    w.scene_image_main->photo_scale = 0.5f;
    w.scene_image_main->photo_offset = QPoint(10, 5);
    w.fader_background_blur->set_value(0.0f, false);
    const crossbreed source = w.image_input_rotated.to_crossbreed();

    crossbreed preview;
    freeimage saved;
    QString preview_name;
    QString saved_name = QStringLiteral("photo");
    EXPECT_EQ(w.save_with_background(preview, preview_name, source), sv_compose_status::composed);
    // The same composition into the other image type; the name passed in is extended in place,
    // from "photo" to "photo_beach.v2".
    EXPECT_EQ(w.save_with_background(saved, saved_name, source), sv_compose_status::composed);
    EXPECT_EQ(saved_name, QStringLiteral("photo_beach.v2"));

    // Holds a pointer to the window's background, so that image must stay in place until the
    // composition below has run.
    sv_background_inputs inputs{&w.image_background_original, QSize(80, 60), 40};
    crossbreed expected;
    QString name;
    // The expected picture comes from the free function with the same options and source. The test
    // thus shows that both members pass on the window's state correctly, not that the composed
    // pixels are right in themselves.
    ASSERT_EQ(sv_compose_over_background(w.output_options(), inputs, source, w.image_input_rotated, expected, name),
        sv_compose_status::composed);
    EXPECT_EQ(pixels_of(preview), pixels_of(expected));
    // Converted back first, so that both sides are compared in the same pixel type.
    EXPECT_EQ(pixels_of(saved.to_crossbreed()), pixels_of(expected));
}

} // namespace
