// The Save cell's texts that follow the photo: the "Keep original size"
// option and the output name field.

#include "support/workflow_fixture.h"
#include "workflow/sv_output_name.h"

#include <gtest/gtest.h>

namespace {

using sarvelle_test::workflow_fixture;

// Two groups of checks share this file: tables of literal input for sv_output_size_text and
// sv_output_name, called directly, and tests of the window that shows such texts. The window tests
// set the MainWindow state the text depends on, call set_output_text or set_output_filename
// themselves and then read the widget back. State carries over from one step to the next within a
// window test, so the order of its steps matters.
TEST(output_name, size_texts)
{
    struct row
    {
        int w;
        int h;
        const char* expected;
    };
    // The expected ratio is the size divided by its greatest common divisor: 6000x4000 by 2000
    // gives 3:2, while 997x13 shares no divisor and stays as it is. With one side 0 the divisor is
    // the other side, so 0x5 gives 0:1. For 0x0 there is no divisor to use, and the text has no
    // brackets.
    const row rows[] = {
        {6000, 4000, "Keep original size (6000x4000 - aspect ratio: 3:2)"},
        {1920, 1080, "Keep original size (1920x1080 - aspect ratio: 16:9)"},
        {1000, 1000, "Keep original size (1000x1000 - aspect ratio: 1:1)"},
        {997, 13, "Keep original size (997x13 - aspect ratio: 997:13)"},
        {0, 5, "Keep original size (0x5 - aspect ratio: 0:1)"},
        {7, 0, "Keep original size (7x0 - aspect ratio: 1:0)"},
        {0, 0, "Keep original size"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.w << " x " << r.h);
        EXPECT_EQ(sv_output_size_text(r.w, r.h).toStdString(), r.expected);
    }
}

TEST(output_name, output_paths)
{
    struct row
    {
        const char* folder;
        const char* photo;
        const char* postfix;
        const char* expected;
    };
    // Only the last extension is cut, and a dot in a folder name is not one: "/p/a.b/img" keeps
    // "img". An empty photo gives the folder without the postfix, "sub/.." is resolved, and the
    // root folder gets no second slash.
    const row rows[] = {
        {"/out/", "/p/img_01.jpg", "_sv", "/out/img_01_sv"},
        {"/out", "/p/img_01.jpg", "_sv", "/out/img_01_sv"},
        {"/out/", "/p/img", "_sv", "/out/img_sv"},
        {"/out/", "/p/archive.tar.gz", "_x", "/out/archive.tar_x"},
        {"/out/", "/p/a.b/img", "_sv", "/out/img_sv"},
        {"/out/", "", "_sv", "/out/"},
        {"/out/sub/../", "/p/img_01.jpg", "", "/out/img_01"},
        {"/", "/p/img.png", "_sv", "/img_sv"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.folder << " | " << r.photo);
        EXPECT_EQ(sv_output_name(r.folder, r.photo, r.postfix).toStdString(), r.expected);
    }
}

class output_texts : public workflow_fixture
{
};

TEST_F(output_texts, keep_size_follows_the_shown_canvas)
{
    MainWindow& w = *window;
    w.set_output_text();
    EXPECT_EQ(w.rb_output_keep_size->text().toStdString(), "Keep original size") << "no photo";

    load_photo(60, 40);
    w.set_output_text();
    EXPECT_EQ(w.rb_output_keep_size->text().toStdString(), "Keep original size (60x40 - aspect ratio: 3:2)");

    w.image_background = olv::image_unified<olv::image_freeimage>(192, 108, true);
    w.set_output_text();
    EXPECT_EQ(w.rb_output_keep_size->text().toStdString(), "Keep original size (60x40 - aspect ratio: 3:2)")
        << "a background that is not shown";
    // Type 3 makes the background count: 192x108 divided by 12 is 16:9.
    w.graphics_view->background_type = 3;
    w.set_output_text();
    EXPECT_EQ(w.rb_output_keep_size->text().toStdString(), "Keep original size (192x108 - aspect ratio: 16:9)");

    // The type stays 3 here, so only the empty image can bring the photo's size back.
    w.image_background = olv::image_unified<olv::image_freeimage>();
    w.set_output_text();
    EXPECT_EQ(w.rb_output_keep_size->text().toStdString(), "Keep original size (60x40 - aspect ratio: 3:2)")
        << "background type 3 without a background image";
}

TEST_F(output_texts, output_name_field)
{
    MainWindow& w = *window;
    struct row
    {
        const char* folder;
        const char* photo;
        const char* postfix; // null: the default
        const char* expected;
    };
    const row rows[] = {
        {"/out/", "/p/img_01.jpg", nullptr, "/out/img_01_sv"},
        {"/out", "/p/img_01.jpg", nullptr, "/out/img_01_sv"},
        {"/out/", "/p/img", nullptr, "/out/img_sv"},
        {"/out/", "", nullptr, "/out/"},
        {"/out/", "/p/img_01.jpg", "_cut", "/out/img_01_cut"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.folder << " | " << r.photo);
        w.save_folder = r.folder;
        w.le_photo->setText(r.photo);
        if (r.postfix != nullptr) {
            w.settings.setValue("settings_file_postfix", r.postfix);
        } else {
            // Removing the key, not storing an empty text, is what brings the default "_sv" back,
            // whatever an earlier row stored.
            w.settings.remove("settings_file_postfix");
        }
        w.set_output_filename();
        EXPECT_EQ(w.le_output_path->text().toStdString(), r.expected);
    }
}

} // namespace
