// The composition's members on the main window: the preview that the compute
// pass composes in view mode 4, the saving build, the guard without a
// background image and image_from_qimage.

#include "support/window_fixture.h"

#include "workflow/sv_output_compose.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace sarvelle_test;

namespace {

using freeimage = olv::image_unified<olv::image_freeimage>;

std::vector<std::uint32_t> words(const freeimage& image)
{
    std::vector<std::uint32_t> out;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(image.data_row(y));
        out.insert(out.end(), row, row + image.width());
    }
    return out;
}

// Sets a setting of the window's store and removes it again.
class setting_scope
{
public:
    setting_scope(QSettings& settings, const QString& key, const QVariant& value)
        : settings_(settings)
        , key_(key)
    {
        settings_.setValue(key_, value);
    }
    ~setting_scope() { settings_.remove(key_); }
    setting_scope(const setting_scope&) = delete;
    setting_scope& operator=(const setting_scope&) = delete;

private:
    QSettings& settings_;
    QString key_;
};

class compose_members : public window_fixture
{
};

TEST_F(compose_members, view_mode_4_pass_shows_the_composed_result)
{
    load_photo(64, 48);
    set_markings(127);
    // The subject fills the photo, so its box is the whole photo and the
    // output is cut to no smaller box than the result.
    window->image_mask_ai = make_mask(64, 48, [](int, int) { return static_cast<unsigned char>(255); });
    window->image_mask_rotated = window->image_mask_ai;
    // Transparent pixels in the photo's left half.
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 32; x += 3) {
            reinterpret_cast<std::uint32_t*>(window->image_input_rotated.data_row(y))[x] &= 0x00FFFFFFu;
        }
    }
    window->view_mode = 4;
    setting_scope white(window->settings, QStringLiteral("fill_transparent_with_white"), true);
    // The pass composes the photo view into the result (block mode 0), then
    // the output from the result, as in view mode 4.
    std::unique_ptr<MainWindow::update_images_parameters> block = own_block();
    block->mode = 0;
    run_pass(std::move(block));

    const std::vector<std::uint32_t> result = pixels_of(window->image_result);
    const std::vector<std::uint32_t> output = pixels_of(window->image_output);
    ASSERT_EQ(output.size(), result.size());
    ASSERT_FALSE(result.empty());
    int whitened = 0;
    for (std::size_t i = 0; i < result.size(); ++i) {
        if ((result[i] >> 24) == 0) {
            ASSERT_EQ(output[i], 0x00FFFFFFu) << i;
            ++whitened;
        } else {
            ASSERT_EQ(output[i], result[i]) << i;
        }
    }
    EXPECT_GT(whitened, 0);
}

TEST_F(compose_members, saving_build_copies_the_source_and_takes_the_photos_profile)
{
    load_photo(30, 20);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    window->image_input_rotated.set_icc_profile(static_cast<void*>(srgb));
    cmsCloseProfile(srgb);
    const olv::image_unified<olv::image_crossbreed> source = window->image_input_rotated.to_crossbreed();

    freeimage output;
    QString name = QStringLiteral("photo");
    EXPECT_EQ(window->save_without_background(output, name, source), sv_compose_status::composed);
    EXPECT_EQ(name, QStringLiteral("photo_transparent_background"));
    EXPECT_EQ(words(output), pixels_of(source));
    const FIICCPROFILE* expected = window->image_input_rotated.get_icc_profile();
    const FIICCPROFILE* got = output.get_icc_profile();
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->size, expected->size);
    EXPECT_EQ(std::memcmp(got->data, expected->data, expected->size), 0);
}

TEST_F(compose_members, over_a_background_without_one_loaded_fails_with_an_empty_output)
{
    load_photo(30, 20);
    const olv::image_unified<olv::image_crossbreed> source = window->image_input_rotated.to_crossbreed();
    freeimage saved(4, 4, true);
    olv::image_unified<olv::image_crossbreed> preview(4, 4, true);
    QString name = QStringLiteral("photo");
    EXPECT_EQ(window->save_with_background(saved, name, source), sv_compose_status::no_background);
    EXPECT_EQ(window->save_with_background(preview, name, source), sv_compose_status::no_background);
    EXPECT_FALSE(static_cast<bool>(saved));
    EXPECT_TRUE(preview.isNull());
    EXPECT_EQ(name, QStringLiteral("photo"));
}

TEST(image_from_qimage, copies_the_pixel_bytes)
{
    QImage argb(5, 3, QImage::Format_ARGB32);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            argb.setPixel(x, y, colour_at(x, y));
        }
    }
    const freeimage copy = MainWindow::image_from_qimage(argb);
    ASSERT_EQ(copy.width(), 5);
    ASSERT_EQ(copy.height(), 3);
    EXPECT_EQ(copy.bytes_per_pixel(), 4);
    EXPECT_EQ(words(copy), pixels_of(olv::image_unified<olv::image_crossbreed>(argb)));
    EXPECT_TRUE(copy.exif_tags.empty());
    EXPECT_FALSE(copy.is_jpeg || copy.is_tiff || copy.is_raw);
    EXPECT_EQ(copy.get_icc_profile()->size, 0u);

    // A QImage of another depth is read as ARGB32, not past its rows.
    QImage rgb(5, 3, QImage::Format_RGB888);
    rgb.fill(QColor(10, 20, 30));
    EXPECT_EQ(words(MainWindow::image_from_qimage(rgb)), std::vector<std::uint32_t>(15, 0xFF0A141Eu));

    EXPECT_FALSE(static_cast<bool>(MainWindow::image_from_qimage(QImage())));
}

} // namespace
