// A turned photo's output keeps the photo's metadata: on the single save and
// a folder run, with the angle set in the window or restored from the brush
// file, the PNG, TIFF and JPEG outputs carry the photo's tags and its ICC
// profile (a wide-gamut profile, so that a lost profile shows), and their
// pixels are turned. The window's turned photo keeps its colour transform
// and display table.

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

#include <chrono>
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

// Adobe RGB (1998)'s white point, primaries and tone curve.
QByteArray wide_gamut_profile()
{
    cmsHPROFILE profile = olv_test::make_rgb_profile(
        {0.3127, 0.3290, 1.0}, {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}}, 563.0 / 256.0);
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

class turned_photo_output : public sarvelle_test::save_folders_fixture, public testing::WithParamInterface<row>
{
protected:
    turned_photo_output()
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
    ~turned_photo_output() override { window->ml_integration.stop(); }

    // X.jpg, a gradient with the profile and three tags, loaded with a
    // brush file at 0 degrees that holds a ready AI mask.
    void prepare_photo()
    {
        icc = wide_gamut_profile();
        ASSERT_FALSE(icc.isEmpty());
        const QString icc_path = file_path("wide.icc");
        ASSERT_TRUE(sarvelle_test::write_bytes(icc_path, icc));
        photo = photos + "X.jpg";
        ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(40, 30), photo, FIF_JPEG, 95));
        ASSERT_TRUE(olv_test::run_exiftool({"-overwrite_original", "-ICC_Profile<=" + icc_path,
            "-Artist=Ann Example", "-Copyright=Example Rights", "-ImageDescription=A gradient", photo}));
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

} // namespace
