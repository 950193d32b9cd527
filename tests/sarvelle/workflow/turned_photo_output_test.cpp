// A turned photo's output keeps the photo's metadata: on the single save and
// a folder run, with the angle set in the window or restored from the brush
// file, the PNG, TIFF and JPEG outputs carry the photo's tags and its ICC
// profile (a wide-gamut profile, so that a lost profile shows), and their
// pixels are turned. The window's turned photo keeps its colour transform
// and display table. The BMP output, which cannot carry the profile, holds
// the photo's colours in sRGB.

#include "support/workflow_fixture.h"
#include "compute/sv_bounds.h"
#include "workflow/sv_brush_file.h"
#include "workflow/support/output_files.h"
#include "workflow/support/run_support.h"
#include "workflow/support/saved_files.h"

#include "../../support/rgb_profile.h"
#include "../../support/test_image_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <lcms2.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

using sarvelle_test::exiftool_text;
using sarvelle_test::read_back;
using sarvelle_test::read_file;

enum class save_path { single, folder };
enum class angle_from { window, brush_file };

struct row
{
    const char* name;
    save_path path;
    angle_from angle;
};

void PrintTo(const row& r, std::ostream* os)
{
    *os << r.name;
}

const char* const output_files[] = {"X_sv_transparent_background.png", "X_sv_transparent_background.tif", "X_sv.jpg"};

// The bytes of an RGB profile of the white point, primaries and gamma.
QByteArray rgb_profile_bytes(const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries, double gamma)
{
    cmsHPROFILE profile = olv_test::make_rgb_profile(white, primaries, gamma);
    cmsUInt32Number size = 0;
    QByteArray bytes;
    if (cmsSaveProfileToMem(profile, nullptr, &size)) {
        bytes.resize(static_cast<int>(size));
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) {
            bytes.clear();
        }
    }
    cmsCloseProfile(profile);
    return bytes;
}

// Adobe RGB (1998)'s white point, primaries and tone curve.
QByteArray wide_gamut_profile()
{
    return rgb_profile_bytes(
        {0.3127, 0.3290, 1.0}, {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}}, 563.0 / 256.0);
}

// A still wider gamut: ProPhoto RGB's D50 white point and primaries, gamma
// 1.8.
QByteArray widest_gamut_profile()
{
    return rgb_profile_bytes(
        {0.3457, 0.3585, 1.0}, {{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}}, 1.8);
}

class photo_output_fixture : public sarvelle_test::save_folders_fixture
{
protected:
    photo_output_fixture()
    {
        // Every pass looks for the subject's bounds, so the bounds run turns
        // the photo again after each change of the angle.
        sv_bounds::state().clock = [this] {
            bounds_now += std::chrono::seconds(1);
            return bounds_now;
        };
        for (const char* key : {"settings_format_png", "settings_format_tiff", "settings_format_jpeg"}) {
            window->settings.setValue(key, true);
        }
        window->settings.setValue("settings_format_bmp", false);
        QDir(folder.path()).mkpath("others");
        QDir(folder.path()).mkpath("out0");
    }
    ~photo_output_fixture() override { window->ml_integration.stop(); }

    // X.jpg, a gradient with the profile (none when empty) and three tags,
    // loaded with a brush file at 0 degrees that holds a ready AI mask.
    void prepare_photo(const QByteArray& profile = wide_gamut_profile())
    {
        icc = profile;
        photo = photos + "X.jpg";
        ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(40, 30), photo, FIF_JPEG, 95));
        QStringList tags{"-overwrite_original", "-Artist=Ann Example", "-Copyright=Example Rights",
            "-ImageDescription=A gradient", photo};
        if (!icc.isEmpty()) {
            const QString icc_path = file_path("wide.icc");
            ASSERT_TRUE(sarvelle_test::write_bytes(icc_path, icc));
            tags.insert(1, "-ICC_Profile<=" + icc_path);
        }
        ASSERT_TRUE(olv_test::run_exiftool(tags));
        load_photo_file(photo);
        MainWindow& w = *window;
        ASSERT_TRUE(static_cast<bool>(w.image_input_rotated));
        w.image_mask_ai = sarvelle_test::make_subject_disc(40, 30);
        // Outputs of the photo's size at every angle.
        ASSERT_NE(w.rb_output_keep_size, nullptr);
        w.rb_output_keep_size->setChecked(true);
        w.update_image_mask_combined_rotated();
        write_brush_file();
    }

    void write_brush_file()
    {
        MainWindow& w = *window;
        testing::internal::CaptureStdout();
        w.last_brush_save = brush_save_record{};
        w.brush_markings_changed = true;
        w.save_brush(false, QString(), true);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(QFileInfo::exists(sv_brush_file::path_for(photo)));
    }

    // The rotation dial turned as a person turns it, and its update waited for.
    void turn_dial(float degrees)
    {
        MainWindow& w = *window;
        w.dial_rotation->setValue_float(degrees, true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.last_ai_shadow_angle == degrees; }, 10000)) << degrees;
    }

    // The photo's brush file stores the angle; the window shows another
    // photo at 0 degrees, then the photo again: the angle comes from its
    // brush file.
    void restore_from_brush_file(float degrees)
    {
        turn_dial(degrees);
        write_brush_file();
        const QString other = file_path("others/Y.png");
        ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(40, 30), other, FIF_PNG));
        load_photo_file(other);
        turn_dial(0.0f);
        load_photo_file(photo);
        ASSERT_EQ(window->photo_file.path, photo);
    }

    // The save of the row's path into target.
    void save(save_path path, const QString& target)
    {
        MainWindow& w = *window;
        w.save_folder = target;
        w.set_output_filename();
        testing::internal::CaptureStdout();
        if (path == save_path::single) {
            w.save_single(false);
        } else {
            w.slot_save_folder();
            EXPECT_TRUE(QTest::qWaitFor([&w] { return w.folder_run_photo.isEmpty(); }, 60000))
                << "the run did not end";
        }
        testing::internal::GetCapturedStdout();
    }

    // Every output of the save in target carries the photo's profile and
    // tags.
    void expect_photo_metadata(const QString& target)
    {
        for (const char* file : output_files) {
            SCOPED_TRACE(file);
            const QString path = target + file;
            const read_back back = read_file(path);
            ASSERT_NE(back.format, FIF_UNKNOWN) << path.toStdString();
            EXPECT_EQ(back.width, 40);
            EXPECT_EQ(back.height, 30);
            EXPECT_EQ(back.pixels.size(), 40 * 30 * 4);
            EXPECT_EQ(back.icc, icc);
            const QString tags = exiftool_text(path, {"Artist", "Copyright", "ImageDescription"});
            EXPECT_TRUE(tags.contains(QRegularExpression("Artist\\s*: Ann Example"))) << tags.toStdString();
            EXPECT_TRUE(tags.contains(QRegularExpression("Copyright\\s*: Example Rights"))) << tags.toStdString();
            EXPECT_TRUE(tags.contains(QRegularExpression("ImageDescription\\s*: A gradient"))) << tags.toStdString();
        }
    }

    QByteArray icc;
    QString photo;
    sarvelle_test::box_watch boxes;
};

class turned_photo_output : public photo_output_fixture, public testing::WithParamInterface<row>
{
};

TEST_P(turned_photo_output, every_format_keeps_the_photos_profile_and_tags_at_0_and_at_an_angle)
{
    const row& r = GetParam();
    MainWindow& w = *window;
    prepare_photo();
    if (HasFatalFailure()) {
        return;
    }
    const QString out0 = file_path("out0") + "/";
    save(r.path, out0);
    {
        SCOPED_TRACE("at 0 degrees");
        expect_photo_metadata(out0);
    }

    testing::internal::CaptureStderr();
    if (r.angle == angle_from::window) {
        turn_dial(10.0f);
    } else {
        restore_from_brush_file(10.0f);
    }
    ASSERT_EQ(w.dial_rotation->value(), 10000);
    ASSERT_FLOAT_EQ(sv_bounds::rotation_angle(w), 10.0f);

    // The window's turned photo: its profile, its transform and the display
    // table that a profile other than sRGB needs.
    ASSERT_NE(w.image_input_rotated.get_icc_profile(), nullptr);
    EXPECT_EQ(QByteArray(static_cast<const char*>(w.image_input_rotated.get_icc_profile()->data),
                  static_cast<int>(w.image_input_rotated.get_icc_profile()->size)),
        icc);
    EXPECT_NE(w.image_input_rotated.icc_profile, nullptr);
    EXPECT_NE(w.image_input_rotated.get_icc_profile_transform(), nullptr);
    EXPECT_TRUE(w.image_input_rotated.exif_tags == w.image_input.exif_tags) << "the photo's tags";
    EXPECT_EQ(w.image_input_rotated.is_jpeg, w.image_input.is_jpeg);
    EXPECT_TRUE(w.image_input_rotated.is_jpeg);
    EXPECT_NE(w.icc_profile_lut.data, nullptr);

    save(r.path, out);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.find("Can't create transform"), std::string::npos) << errors;
    EXPECT_EQ(w.dial_rotation->value(), 10000);
    {
        SCOPED_TRACE("at 10 degrees");
        expect_photo_metadata(out);
        for (const char* file : output_files) {
            SCOPED_TRACE(file);
            EXPECT_NE(read_file(out + file).pixels, read_file(out0 + file).pixels) << "the output is turned";
        }
    }
    EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join(" | ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(paths_and_angles, turned_photo_output,
    testing::Values(row{"single_save_angle_set_in_the_window", save_path::single, angle_from::window},
        row{"single_save_angle_from_the_brush_file", save_path::single, angle_from::brush_file},
        row{"folder_save_angle_set_in_the_window", save_path::folder, angle_from::window},
        row{"folder_save_angle_from_the_brush_file", save_path::folder, angle_from::brush_file}),
    [](const testing::TestParamInfo<row>& info) { return std::string(info.param.name); });

// The pixels (FreeImage's 32-bit form) converted from the profile to sRGB as
// Little CMS converts them, alpha kept; empty when the profile cannot be used.
QByteArray in_srgb(const QByteArray& pixels, const QByteArray& icc)
{
    cmsHPROFILE from = cmsOpenProfileFromMem(icc.constData(), static_cast<cmsUInt32Number>(icc.size()));
    cmsHPROFILE to = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform = from != nullptr ? cmsCreateTransform(from, TYPE_BGRA_8, to, TYPE_BGRA_8,
                                                    INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA)
                                              : nullptr;
    QByteArray converted;
    if (transform != nullptr) {
        converted.resize(pixels.size());
        cmsDoTransform(transform, pixels.constData(), converted.data(), static_cast<cmsUInt32Number>(pixels.size() / 4));
        cmsDeleteTransform(transform);
    }
    if (from != nullptr) {
        cmsCloseProfile(from);
    }
    cmsCloseProfile(to);
    return converted;
}

// The largest difference of one colour channel between two pixel blocks of
// the same size, and the number of pixels whose alpha differs.
struct pixel_difference
{
    int colour = 0;
    int alpha_mismatches = 0;
};

pixel_difference difference(const QByteArray& a, const QByteArray& b)
{
    pixel_difference d;
    for (int i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
        for (int c = 0; c < 3; ++c) {
            d.colour = std::max(d.colour, std::abs(int(std::uint8_t(a[i + c])) - int(std::uint8_t(b[i + c]))));
        }
        d.alpha_mismatches += a[i + 3] != b[i + 3] ? 1 : 0;
    }
    return d;
}

enum class photo_profile { adobe_rgb, widest_gamut, none };

struct colour_row
{
    const char* name;
    photo_profile profile;
    save_path path;
    float degrees;
};

void PrintTo(const colour_row& r, std::ostream* os)
{
    *os << r.name;
}

class output_without_profile : public photo_output_fixture, public testing::WithParamInterface<colour_row>
{
};

// The BMP output cannot carry the photo's profile: its pixels are the PNG
// output's (which carries the profile) converted to sRGB, within rounding,
// and transparent where the PNG is. An sRGB photo's BMP has the PNG's pixels
// as they are.
TEST_P(output_without_profile, bmp_holds_the_photos_colours_in_srgb)
{
    const colour_row& r = GetParam();
    MainWindow& w = *window;
    window->settings.setValue("settings_format_tiff", false);
    window->settings.setValue("settings_format_jpeg", false);
    window->settings.setValue("settings_format_bmp", true);
    prepare_photo(r.profile == photo_profile::adobe_rgb      ? wide_gamut_profile()
                  : r.profile == photo_profile::widest_gamut ? widest_gamut_profile()
                                                             : QByteArray());
    if (HasFatalFailure()) {
        return;
    }
    if (r.degrees != 0.0f) {
        turn_dial(r.degrees);
        ASSERT_FLOAT_EQ(sv_bounds::rotation_angle(w), r.degrees);
    }
    testing::internal::CaptureStderr();
    save(r.path, out);
    testing::internal::GetCapturedStderr();

    const read_back png = read_file(out + "X_sv_transparent_background.png");
    const read_back bmp = read_file(out + "X_sv.bmp");
    ASSERT_EQ(png.format, FIF_PNG);
    ASSERT_EQ(bmp.format, FIF_BMP);
    ASSERT_EQ(bmp.width, png.width);
    ASSERT_EQ(bmp.height, png.height);
    ASSERT_EQ(bmp.pixels.size(), png.pixels.size());
    EXPECT_EQ(bmp.bpp, 32u) << "the BMP keeps the transparency";
    EXPECT_TRUE(bmp.icc.isEmpty());
    if (r.profile == photo_profile::none) {
        EXPECT_EQ(bmp.pixels, png.pixels);
    } else {
        EXPECT_EQ(png.icc, icc) << "the PNG carries the photo's profile";
        const QByteArray expected = in_srgb(png.pixels, png.icc);
        ASSERT_EQ(expected.size(), png.pixels.size());
        // The profile moves the colours far: an output left in the photo's
        // colour space would show.
        ASSERT_GT(difference(expected, png.pixels).colour, 10);
        const pixel_difference d = difference(bmp.pixels, expected);
        EXPECT_LE(d.colour, 2);
        EXPECT_EQ(d.alpha_mismatches, 0);
    }
    EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join(" | ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(profiles_paths_and_angles, output_without_profile,
    testing::Values(colour_row{"adobe_rgb_single_save_at_0", photo_profile::adobe_rgb, save_path::single, 0.0f},
        colour_row{"adobe_rgb_folder_save_at_10", photo_profile::adobe_rgb, save_path::folder, 10.0f},
        colour_row{"widest_gamut_single_save_at_10", photo_profile::widest_gamut, save_path::single, 10.0f},
        colour_row{"srgb_photo_folder_save_at_10", photo_profile::none, save_path::folder, 10.0f}),
    [](const testing::TestParamInfo<colour_row>& info) { return std::string(info.param.name); });

} // namespace
