// The files one save writes for a composed name and the format settings.

#include "workflow/sv_output_targets.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include <string>

namespace {

// The list of files made from a name and the chosen formats is checked here, as is the reading of
// those formats from settings. describe turns a whole list into one string of path, quality and
// writer, so a single comparison covers the number, order and content of the targets. It leaves
// out the extension field, which the test of the PNG levels reads directly. The last test fills
// sv_output_formats from an ini file, first empty and then with values set.
std::string describe(const std::vector<sv_output_target>& targets)
{
    std::string text;
    for (const sv_output_target& t : targets) {
        text += t.path.toStdString() + " " + std::to_string(t.quality) +
                (t.writer == olv::save_libraries::fpng ? " fpng" : " freeimage") + ";";
    }
    return text;
}

TEST(output_targets, formats_in_their_order_with_names)
{
    sv_output_formats all;
    all.png = all.tiff = all.jpeg = all.bmp = true;
    all.jpeg_quality = 85;
    // PNG is on by default and has to be switched off here; the JPEG quality is left at its
    // default, hence the 100 in the expected text.
    sv_output_formats jpeg_bmp;
    jpeg_bmp.png = false;
    jpeg_bmp.jpeg = jpeg_bmp.bmp = true;
    sv_output_formats bmp_only;
    bmp_only.png = false;
    bmp_only.bmp = true;
    struct row
    {
        const char* name;
        sv_output_formats formats;
        const char* expected;
    };
    // JPEG and BMP names lose "_transparent_background", while PNG and TIFF names keep it;
    // "_white_background" stays in all four.
    const row rows[] = {
        {"/o/X_sv_transparent_background", all,
            "/o/X_sv_transparent_background.png 0 fpng;/o/X_sv_transparent_background.tif -1 freeimage;"
            "/o/X_sv.jpg 85 freeimage;/o/X_sv.bmp -1 freeimage;"},
        {"/o/X_sv_white_background", all,
            "/o/X_sv_white_background.png 0 fpng;/o/X_sv_white_background.tif -1 freeimage;"
            "/o/X_sv_white_background.jpg 85 freeimage;/o/X_sv_white_background.bmp -1 freeimage;"},
        // Every occurrence goes, and the BMP name is reduced without JPEG too.
        {"/o/a_transparent_background_transparent_background", jpeg_bmp,
            "/o/a.jpg 100 freeimage;/o/a.bmp -1 freeimage;"},
        {"/o/X_sv_transparent_background", bmp_only, "/o/X_sv.bmp -1 freeimage;"},
        {"/o/X_sv", sv_output_formats(), "/o/X_sv.png 0 fpng;"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(describe(sv_output_targets(QString::fromUtf8(r.name), r.formats)), r.expected);
    }
    // With no format chosen the list is empty: PNG does not step in as a fallback.
    sv_output_formats none;
    none.png = false;
    EXPECT_TRUE(sv_output_targets("/o/X", none).empty());
}

TEST(output_targets, png_levels_choose_quality_and_writer)
{
    for (int level = 0; level <= 9; ++level) {
        SCOPED_TRACE(level);
        sv_output_formats f;
        f.png_compression = level;
        const auto targets = sv_output_targets("/o/X", f);
        // An assertion, not an expectation, because targets[0] below must not be read from an
        // empty list.
        ASSERT_EQ(targets.size(), 1u);
        EXPECT_EQ(targets[0].extension, ".png");
        if (level == 0) {
            EXPECT_EQ(targets[0].quality, 100);
            EXPECT_EQ(targets[0].writer, olv::save_libraries::fpng);
        } else if (level == 1) {
            EXPECT_EQ(targets[0].quality, 0);
            EXPECT_EQ(targets[0].writer, olv::save_libraries::fpng);
        } else {
            // Levels 2 to 9 give 22 to 99, so none of them meets the 100 of level 0 or the 0 of
            // level 1.
            EXPECT_EQ(targets[0].quality, 11 * level);
            EXPECT_EQ(targets[0].writer, olv::save_libraries::freeimage);
        }
    }
}

TEST(output_targets, settings_and_their_defaults)
{
    QTemporaryDir dir;
    // Declared after the folder, the settings are destroyed first and can still write their file
    // before the folder is removed.
    QSettings settings(dir.filePath("s.ini"), QSettings::IniFormat);
    const sv_output_formats defaults = sv_output_formats::from(settings);
    EXPECT_TRUE(defaults.png);
    EXPECT_EQ(defaults.png_compression, 1);
    EXPECT_FALSE(defaults.tiff);
    EXPECT_FALSE(defaults.jpeg);
    EXPECT_EQ(defaults.jpeg_quality, 100);
    EXPECT_FALSE(defaults.bmp);
    // Each value set here differs from its default, so a key that is not read would show up below.
    settings.setValue("settings_format_png", false);
    settings.setValue("settings_format_png_compression", 5);
    settings.setValue("settings_format_tiff", true);
    settings.setValue("settings_format_jpeg", true);
    settings.setValue("settings_format_jpeg_quality", 70);
    settings.setValue("settings_format_bmp", true);
    const sv_output_formats set = sv_output_formats::from(settings);
    EXPECT_FALSE(set.png);
    EXPECT_EQ(set.png_compression, 5);
    EXPECT_TRUE(set.tiff && set.jpeg && set.bmp);
    EXPECT_EQ(set.jpeg_quality, 70);
}

} // namespace
