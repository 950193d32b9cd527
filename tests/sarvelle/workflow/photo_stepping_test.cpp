// Stepping through the photos of a real folder: the neighbour in both
// directions, the brush files written before a photo is left and restored
// after it is reached, the decoded-image cache, the Fit click, the compute
// pass under a suspending caller, the error boxes and what a failed step
// leaves behind.

#include "support/workflow_fixture.h"
#include "workflow/support/run_support.h"
#include "workflow/support/saved_files.h"
#include "workflow/support/signed_tiff.h"

#include "../../support/modal_dialog.h"
#include "../../support/test_image_files.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QImage>
#include <QPushButton>
#include <QSignalSpy>

#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The longest wait for a box: a step writes a brush file through ExifTool
// before it asks, which takes a while on a busy machine.
constexpr int box_wait_ms = 60000;

using sarvelle_test::make_mask;
using sarvelle_test::mask_image;
using sarvelle_test::read_bytes;
using sarvelle_test::signed_tiff;
using sarvelle_test::workflow_fixture;
using sarvelle_test::write_bytes;

// Matches may overlap, since the search goes on one character after the last hit: "aa" is found
// twice in "aaa".
int count_of(const std::string& report, const std::string& text)
{
    int count = 0;
    for (std::size_t at = report.find(text); at != std::string::npos; at = report.find(text, at + 1)) {
        ++count;
    }
    return count;
}

bool has_line(const std::string& report, const std::string& text)
{
    return report.find(text) != std::string::npos;
}

// %1 takes the folder with its trailing slash, as the box shows it.
const char* const empty_folder_text =
    "Can't step through a directory that is empty or can't be reached:\n\"%1\"\nDoes it still exist? Is the drive "
    "plugged in / reachable?";

// Steps a real window through files the tests write to a temporary folder. A test loads a photo,
// may draw on it with mark(), then calls step() and compares the window's fields, the brush files
// on disk and the captured report lines.
class photo_stepping : public workflow_fixture
{
protected:
    photo_stepping()
    {
        olv::image_freeimage::init();
        // This member is static and outlives each window, so it is cleared here and again in the
        // destructor. Otherwise the size left by one test would reach the next.
        MainWindow::remembered_photo_size = QSize();
        // The window is the button's parent and deletes it. The Fit test listens to this button's
        // clicks.
        window->button_zoom_fit = new QPushButton(window.get());
        // Outputs go elsewhere, so that they never join the photos.
        window->save_folder = outputs.path() + QLatin1Char('/');
    }
    ~photo_stepping() override { MainWindow::remembered_photo_size = QSize(); }

    // A PNG of w x h in the test's folder (or below it); its path.
    QString write_png(const QString& name, int w, int h)
    {
        const QString path = file_path(name);
        // A failed write marks the test as failed but does not stop it, so the path is returned
        // either way.
        EXPECT_TRUE(olv_test::write_qimage(olv_test::gradient_image(w, h), path)) << path.toStdString();
        return path;
    }

    // The format is given apart from the name, so a test can pick an upper-case extension such as
    // "a.JPG" and still get a real JPEG.
    QString write_freeimage(const QString& name, int w, int h, FREE_IMAGE_FORMAT format)
    {
        const QString path = file_path(name);
        EXPECT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(w, h), path, format)) << path.toStdString();
        return path;
    }

    // Markings of the current photo's size that tell photos apart.
    mask_image markings(int seed) const
    {
        // Values run from 20 to 219, so no pixel is ever 0 or 255. At (7, 4) seed 1 gives (35 + 12
        // + 1) % 200 + 20 = 68 and seed 90 gives 157. The size comes from the loaded photo, so a
        // photo must be loaded first.
        return make_mask(window->image_input_rotated.width(), window->image_input_rotated.height(),
            [seed](int x, int y) { return static_cast<unsigned char>((x * 5 + y * 3 + seed) % 200 + 20); });
    }

    // Stands in for drawing by hand: it replaces the whole mask and raises the changed flag along
    // with it.
    void mark(int seed)
    {
        window->image_mask_brush = markings(seed);
        window->brush_markings_changed = true;
    }

    // One step with all four flags set, as the Photo cell's buttons step;
    // the result and what it wrote on standard output.
    bool step(bool previous, std::string* report = nullptr)
    {
        // GoogleTest allows one capture of standard output at a time, so step() must not be called
        // while a test holds a capture of its own.
        testing::internal::CaptureStdout();
        const bool reached = previous ? window->photo_previous(true, true, true, true)
                                      : window->photo_next(true, true, true, true);
        const std::string out = testing::internal::GetCapturedStdout();
        if (report != nullptr) {
            *report = out;
        }
        return reached;
    }

    // Only entries of kind 0 count. An entry of another kind under the same path does not make the
    // photo cached.
    bool cached(const QString& path) const
    {
        for (const buffered_image& entry : window->buffered_images) {
            if (entry.path == path && entry.kind == 0) {
                return true;
            }
        }
        return false;
    }

    // Removed from the drive with the fixture. It is separate from the photo folder, which the
    // tests list and compare exactly.
    QTemporaryDir outputs;
};

// ---- Stepping over a folder

TEST_F(photo_stepping, walks_a_real_folder_in_qstring_order_and_wraps_at_both_ends)
{
    MainWindow& w = *window;
    const QString root = folder.path() + QLatin1Char('/');
    // The names mix cases on purpose. QString compares by character code, so "B.png" comes before
    // "a.JPG", and the order is B, a, c, d. An order that ignores case would put a first and fail
    // on the first row.
    const QString b = write_png("B.png", 40, 30);
    const QString a = write_freeimage("a.JPG", 24, 16, FIF_JPEG);
    const QString c = write_freeimage("c.bmp", 30, 20, FIF_BMP);
    const QString d = write_freeimage("d.TIF", 28, 18, FIF_TIFF);
    // The dot file, the text file and the symbolic link below must all stay out of the photo set,
    // though the link has an image extension and points to a readable picture.
    write_png(".hidden.png", 10, 10);
    ASSERT_TRUE(write_bytes(file_path("notes.txt"), "notes"));
    ASSERT_EQ(::symlink(c.toLocal8Bit().constData(), file_path("link.png").toLocal8Bit().constData()), 0);
    load_photo_file(b);

    struct row
    {
        bool previous;
        QString expected;
        QSize size;
    };
    // Starting at B, four steps forward give a, c, d and then B again by wrapping at the end. Two
    // steps back give d, by wrapping at the start, and then c.
    const std::vector<row> rows{{false, a, {24, 16}}, {false, c, {30, 20}}, {false, d, {28, 18}},
        {false, b, {40, 30}}, {true, d, {28, 18}}, {true, c, {30, 20}}};
    for (const row& r : rows) {
        SCOPED_TRACE((r.previous ? "back to " : "on to ") + r.expected.toStdString());
        std::string report;
        ASSERT_TRUE(step(r.previous, &report));
        EXPECT_EQ(w.le_photo->text(), r.expected);
        EXPECT_EQ(w.photo_file.path, r.expected);
        EXPECT_EQ(w.photo_file.last_modified, QFileInfo(r.expected).lastModified());
        EXPECT_EQ(QSize(w.image_input.width(), w.image_input.height()), r.size);
        // The photos come from PNG, JPEG, BMP and TIFF files, yet each must be held with 32 bits
        // per pixel.
        EXPECT_EQ(w.image_input.bytes_per_pixel(), 4);
        EXPECT_EQ(QSize(w.image_input_rotated.width(), w.image_input_rotated.height()), r.size);
        EXPECT_NE(w.image_input_rotated.get_icc_profile_transform(), nullptr);
        EXPECT_EQ(w.photo_folder, root);
        EXPECT_EQ(w.file_set_photos, (std::set<QString>{a, b, c, d}));
        // The output name follows the photo without its extension: a.JPG gives "a_sv" in the save
        // folder.
        EXPECT_EQ(w.le_output_path->text(), w.save_folder + QFileInfo(r.expected).completeBaseName() + "_sv");
        // The step rewrites the path fields itself, and that must not count as a change of the
        // controls.
        EXPECT_FALSE(w.controls_changed);
        EXPECT_TRUE(has_line(report, "<- load photo from drive"));
        EXPECT_TRUE(has_line(report, "<- photo_next_or_prev"));
    }
}

// The order inside a step matters here: the mask must be written under the old photo's name before
// the new photo and its own mask replace it.
TEST_F(photo_stepping, writes_the_brush_file_of_the_photo_left_and_restores_the_one_reached)
{
    MainWindow& w = *window;
    // Both photos have the same size, so markings wrongly carried over from one would fit the
    // other. Only the values can tell them apart.
    const QString p = write_png("p.png", 40, 30);
    const QString n = write_png("q.png", 40, 30);
    load_photo_file(p);
    mark(1);
    const mask_image p_marks = w.image_mask_brush;

    ASSERT_TRUE(step(false));
    ASSERT_EQ(w.le_photo->text(), n);
    // In 8-bit gray the red channel is the gray level, so a pixel compares directly with a mask
    // byte. The mask is stored row by row, 40 bytes each: pixel (7, 4) is byte 4 * 40 + 7 = 167
    // and holds 68 for seed 1.
    const QImage p_brush = QImage(file_path("p.brush")).convertToFormat(QImage::Format_Grayscale8);
    ASSERT_EQ(p_brush.size(), QSize(40, 30)) << "written before p was left";
    EXPECT_EQ(p_brush.pixelColor(7, 4).red(), p_marks.data[4 * 40 + 7]);
    EXPECT_EQ(p_brush.pixelColor(33, 21).red(), p_marks.data[21 * 40 + 33]);
    EXPECT_NE(w.image_mask_brush.data[4 * 40 + 7], p_marks.data[4 * 40 + 7]) << "q starts without p's markings";

    // A different seed, so that q's markings cannot be mistaken for p's when both files are
    // checked after the step back.
    mark(90);
    const mask_image n_marks = w.image_mask_brush;
    ASSERT_TRUE(step(true));
    ASSERT_EQ(w.le_photo->text(), p);
    // The whole mask is compared, not a few samples: what was written to p.brush must come back
    // without loss.
    EXPECT_EQ(sarvelle_test::bytes_of(w.image_mask_brush), sarvelle_test::bytes_of(p_marks)) << "p's own markings";
    const QImage n_brush = QImage(file_path("q.brush")).convertToFormat(QImage::Format_Grayscale8);
    ASSERT_EQ(n_brush.size(), QSize(40, 30));
    EXPECT_EQ(n_brush.pixelColor(7, 4).red(), n_marks.data[4 * 40 + 7]);

    // A folder of one photo: both directions reload it, saving and restoring
    // its brush file.
    const QString single = QDir(folder.path()).filePath("single");
    ASSERT_TRUE(QDir().mkpath(single));
    // It lies in a folder of its own because p.png and q.png would otherwise be its neighbours.
    const QString only = write_png("single/only.png", 20, 10);
    load_photo_file(only);
    for (const bool previous : {false, true}) {
        SCOPED_TRACE(previous ? "previous" : "next");
        // The seed changes with each round. The second round therefore cannot pass on the brush
        // file left by the first.
        mark(previous ? 50 : 60);
        const mask_image marks = w.image_mask_brush;
        // The photo left and the photo reached are the same file here. Were the brush file read
        // before it is written, the fresh markings would be lost.
        ASSERT_TRUE(step(previous));
        EXPECT_EQ(w.le_photo->text(), only);
        EXPECT_TRUE(QFileInfo::exists(single + "/only.brush"));
        EXPECT_EQ(sarvelle_test::bytes_of(w.image_mask_brush), sarvelle_test::bytes_of(marks));
    }
}

// The same round trip is made twice, first without a cache budget and then with one. The report
// line tells which source the photo came from.
TEST_F(photo_stepping, the_second_visit_comes_from_the_cache_when_it_is_on)
{
    MainWindow& w = *window;
    const QString p = write_png("p.png", 40, 30);
    write_png("q.png", 20, 10);

    // The default budget 0 keeps no image.
    load_photo_file(p);
    std::string report;
    ASSERT_TRUE(step(false));
    ASSERT_TRUE(step(true, &report));
    EXPECT_TRUE(has_line(report, "<- load photo from drive"));
    EXPECT_TRUE(w.buffered_images.empty());

    // The window is back on p at this point, so the next step leaves p with the cache on and the
    // one after returns to it.
    set_cache_budget_mib(64);
    ASSERT_TRUE(step(false));
    EXPECT_TRUE(cached(p)) << "the photo left is kept";
    ASSERT_TRUE(step(true, &report));
    EXPECT_TRUE(has_line(report, "<- load photo from buffered images"));
    EXPECT_EQ(w.photo_file.path, p);
    // A photo taken from the cache must carry the file's own modification time, just as one read
    // from the drive does.
    EXPECT_EQ(w.photo_file.last_modified, QFileInfo(p).lastModified());
    EXPECT_EQ(QSize(w.image_input.width(), w.image_input.height()), QSize(40, 30));
}

TEST_F(photo_stepping, fit_is_clicked_only_when_a_size_changed)
{
    MainWindow& w = *window;
    const QString a = write_png("a.png", 40, 30);
    write_png("b.png", 40, 30);
    write_png("c.png", 24, 16);
    load_photo_file(a);
    // Loading the first photo may itself have queued a click. It is let through before the spy
    // starts, so that only clicks caused by the steps are counted.
    QCoreApplication::processEvents();
    QSignalSpy clicks(w.button_zoom_fit, &QAbstractButton::clicked);

    ASSERT_TRUE(step(false));
    QCoreApplication::processEvents();
    EXPECT_EQ(clicks.count(), 0) << "a photo of the same size";

    // From b to c the size goes from 40 x 30 to 24 x 16, so this step must queue one click.
    ASSERT_TRUE(step(false));
    EXPECT_EQ(clicks.count(), 0) << "clicked by a zero-delay timer, not at once";
    QCoreApplication::processEvents();
    EXPECT_EQ(clicks.count(), 1);
}

// The save right after loading follows the step (once the photo is whole,
// after the caller's own pass), so a caller that suspends the pass gets
// none from the step, whatever Auto Save does.
TEST_F(photo_stepping, a_suspending_caller_gets_no_pass_from_the_step_even_before_an_auto_save)
{
    MainWindow& w = *window;
    // Both photos' brush files hold a ready AI mask, so that the auto saves
    // need no ML order (whose answer would run a pass of its own).
    const QString a = file_path("a.png");
    const QString b = file_path("b.png");
    sarvelle_test::prepare_photo(w, b, true);
    sarvelle_test::prepare_photo(w, a, true);
    // Collects the titles of boxes during all rows. The check at the end expects none.
    sarvelle_test::box_watch boxes;
    load_photo_file(a);
    // Each pass requested without a block, and whether it ran.
    std::vector<bool> ran;
    // A null block marks a request for a pass of the view. Whether it can run is read from the
    // suspension flag at the moment of the request, so a step that lifted the caller's suspension
    // too early would be seen.
    w.update_images_observer = [&](const MainWindow::update_images_parameters* params, bool) {
        if (params == nullptr) {
            ran.push_back(!w.updates_suspended);
        }
    };

    struct row
    {
        bool suspended;
        bool auto_save;
        bool save_after_loading;
        bool load;
        bool pass_runs;
    };
    // The columns are suspended, auto save, save after loading, load, and whether the pass runs.
    // The last row is the counterpart: without suspension the same request must run, which shows
    // that the observer does notice a pass.
    const std::vector<row> rows{
        {true, false, false, true, false},
        {true, true, false, true, false},
        {true, false, true, true, false},
        {true, true, true, false, false},
        {true, true, true, true, false},
        {false, false, false, true, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "suspended " << r.suspended << ", auto save " << r.auto_save
                                        << ", after loading " << r.save_after_loading << ", load " << r.load);
        w.cb_auto_save->setChecked(r.auto_save);
        w.settings.setValue("auto_save_only_when_loading", r.save_after_loading);
        w.updates_suspended = r.suspended;
        // Drops whatever the changed settings or the previous row's wait recorded, so that the
        // count below covers this step alone.
        ran.clear();
        testing::internal::CaptureStdout();
        // Called directly because step() sets every flag, while the rows also cover a step without
        // loading.
        ASSERT_TRUE(w.photo_next(r.load, true, true, true));
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(ran.size(), 1u) << "one request from the step";
        EXPECT_EQ(ran[0], r.pass_runs);
        EXPECT_EQ(w.updates_suspended, r.suspended) << "the caller's flag is back";
        // The caller's own pass, then the save after loading.
        w.updates_suspended = false;
        testing::internal::CaptureStdout();
        // The wait ends when no transition is running and nothing is queued behind one. Going on
        // sooner would let this row's save run into the next row's step and its pass count.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return !w.transition_under_way() && w.after_transition.empty(); }, 60000));
        testing::internal::GetCapturedStdout();
    }
    w.updates_suspended = false;
    EXPECT_TRUE(boxes.titles.isEmpty()) << boxes.titles.join(", ").toStdString();
}

// After such a step the path field and the photo in memory differ on purpose: the field names q
// while the image and photo_file still belong to p.
TEST_F(photo_stepping, without_load_only_the_path_and_the_brush_files_move_on)
{
    MainWindow& w = *window;
    const QString p = write_png("p.png", 40, 30);
    const QString n = write_png("q.png", 20, 10);
    load_photo_file(p);
    // The cache is on, so finding neither photo in it below is due to the missing load and not to
    // a budget of 0.
    set_cache_budget_mib(64);
    const std::uint32_t pixel = w.image_input.get(5, 5).value;
    mark(11);
    // The view's passes: the brush file's thumbnail is made by a pass of
    // its own (with a block).
    int passes = 0;
    // Requests with a block are left out of the count, as the brush thumbnail makes one of those
    // even when the view is not updated.
    w.update_images_observer = [&](const MainWindow::update_images_parameters* block, bool) {
        passes += block == nullptr ? 1 : 0;
    };

    std::string report;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(w.photo_next(false, false, true, true));
    report = testing::internal::GetCapturedStdout();
    EXPECT_EQ(w.le_photo->text(), n);
    EXPECT_EQ(w.photo_file.path, p) << "the photo in memory is still p";
    EXPECT_EQ(w.image_input.get(5, 5).value, pixel);
    EXPECT_FALSE(cached(p)) << "no photo cache use without loading";
    EXPECT_FALSE(cached(n));
    // This shorter text matches both the "from drive" and the "from buffered images" line, so
    // neither source may have been used.
    EXPECT_FALSE(has_line(report, "<- load photo"));
    EXPECT_TRUE(QFileInfo::exists(file_path("p.brush"))) << "always_save_brush";
    EXPECT_TRUE(has_line(report, "<- load_brush")) << "q's brush file is read";
    EXPECT_EQ(passes, 0) << "update is off";
}

// ---- Error boxes and failed steps

TEST_F(photo_stepping, an_empty_path_field_steps_nowhere)
{
    MainWindow& w = *window;
    write_png("a.png", 40, 30);
    // A leftover entry and a folder that was never listed are planted here. The failed step must
    // empty the set but leave the folder name as it is.
    w.file_set_photos.insert(file_path("a.png"));
    w.photo_folder = "/elsewhere/";
    w.le_photo->clear();

    EXPECT_FALSE(w.photo_next(true, true, true, true));
    EXPECT_FALSE(w.photo_previous(true, true, true, true));
    EXPECT_TRUE(w.file_set_photos.empty());
    EXPECT_EQ(w.photo_folder, "/elsewhere/") << "nothing listed";
    EXPECT_FALSE(static_cast<bool>(w.image_input));

    // Separate mask files are not stepped.
    w.le_photo->setText(file_path("a.png"));
    // The path field now names a real photo, so the refusal comes from the mask functions
    // themselves and not from an empty field.
    EXPECT_FALSE(w.mask_next(true, true, true, true));
    EXPECT_FALSE(w.mask_previous(true, true, true, true));
    EXPECT_FALSE(w.mask_next_or_prev(true, true, true, false, true));
    EXPECT_EQ(w.photo_folder, "/elsewhere/");
    EXPECT_EQ(w.le_photo->text(), file_path("a.png"));
}

TEST_F(photo_stepping, an_empty_or_vanished_folder_asks_to_retry)
{
    MainWindow& w = *window;
    const QString sub = QDir(folder.path()).filePath("sub");
    ASSERT_TRUE(QDir().mkpath(sub));
    const QString p = write_png("sub/p.png", 40, 30);
    load_photo_file(p);
    const std::uint32_t pixel = w.image_input.get(5, 5).value;
    // The text file written next keeps the folder itself in place, so this covers a folder that
    // exists but holds no photo. The last block covers one that is gone.
    ASSERT_TRUE(QFile::remove(p));
    ASSERT_TRUE(write_bytes(sub + "/notes.txt", "no image here"));
    const QString shown_folder = sub + "/";

    {
        SCOPED_TRACE("Cancel");
        // The driver must exist before the step, because the step does not return until its box is
        // answered.
        olv_test::modal_dialog_driver driver(olv_test::click_button(QDialogButtonBox::Cancel), box_wait_ms);
        EXPECT_FALSE(step(false));
        ASSERT_TRUE(driver.acted());
        EXPECT_EQ(driver.title(), "Error: Empty directory: " + shown_folder);
        EXPECT_EQ(driver.text(), QString::fromLatin1(empty_folder_text).arg(shown_folder));
        // A cancelled step leaves the path, the file record and the pixels of p in place, although
        // p is no longer on the drive.
        EXPECT_EQ(w.le_photo->text(), p);
        EXPECT_EQ(w.photo_file.path, p);
        EXPECT_EQ(w.image_input.get(5, 5).value, pixel);
    }
    {
        // Retry lists again: an image has arrived meanwhile. The brush file
        // of the photo being left is written again.
        SCOPED_TRACE("Retry");
        const QString arrived = sub + "/r.png";
        // The picture is written while the box is open and before Retry is clicked, so the second
        // listing is the first one that can find it.
        olv_test::modal_dialog_driver driver([&](QWidget& box) {
            olv_test::write_qimage(olv_test::gradient_image(24, 16), arrived);
            olv_test::click_button(QDialogButtonBox::Retry)(box);
        }, box_wait_ms);
        std::string report;
        EXPECT_TRUE(step(true, &report));
        ASSERT_TRUE(driver.acted());
        EXPECT_EQ(w.le_photo->text(), arrived);
        EXPECT_EQ(w.image_input.width(), 24);
        // One save for the first attempt and one for the retry. The tab and line end keep longer
        // report lines from being counted.
        EXPECT_EQ(count_of(report, "\t<- save_brush\n"), 2);
    }
    {
        SCOPED_TRACE("vanished");
        // With the whole folder gone the box is the same as for an empty one, and the path field
        // stays on the photo shown.
        ASSERT_TRUE(QDir(sub).removeRecursively());
        olv_test::modal_dialog_driver driver(olv_test::click_button(QDialogButtonBox::Cancel), box_wait_ms);
        EXPECT_FALSE(step(false));
        ASSERT_TRUE(driver.acted());
        EXPECT_EQ(driver.title(), "Error: Empty directory: " + shown_folder);
        EXPECT_EQ(w.le_photo->text(), sub + "/r.png");
    }
}

TEST_F(photo_stepping, a_file_that_cannot_be_opened_is_told_with_its_cause_and_stepped_past)
{
    MainWindow& w = *window;
    // With the cache on, the check below that b is not cached shows that a file which failed to
    // open is not kept.
    set_cache_budget_mib(64);
    const QString p = write_png("a.png", 40, 30);
    const QString n = file_path("b.png");
    ASSERT_TRUE(write_bytes(n, "not a picture"));
    // These bytes are no image, so any write or conversion of b's brush file would show as a
    // difference.
    const QByteArray n_brush("the brush file of b, left alone");
    ASSERT_TRUE(write_bytes(file_path("b.brush"), n_brush));
    load_photo_file(p);
    const std::uint32_t pixel = w.image_input.get(5, 5).value;
    mark(3);

    {
        // Reading it again cannot help: Ok only. The step goes on past it,
        // round to the photo it started from.
        olv_test::modal_dialog_driver driver(olv_test::click_button(QDialogButtonBox::Ok), box_wait_ms);
        // The step succeeds although its only other file failed: it goes from a to b, tells of b,
        // then wraps round to a and loads it again.
        EXPECT_TRUE(step(false));
        ASSERT_TRUE(driver.acted());
        EXPECT_EQ(driver.title(), "Error: Couldn't open b");
        EXPECT_EQ(driver.text(), "Couldn't open: " + n +
                                     "\nIt is damaged or is no picture this program can read (the PNG reader "
                                     "could not read the file).");
    }
    EXPECT_EQ(w.le_photo->text(), p);
    EXPECT_EQ(w.photo_file.path, p);
    EXPECT_EQ(w.photo_file.last_modified, QFileInfo(p).lastModified());
    EXPECT_EQ(w.image_input.get(5, 5).value, pixel);
    EXPECT_FALSE(cached(n));

    // The next brush write still belongs to the photo shown.
    mark(4);
    testing::internal::CaptureStdout();
    // The brush file's name must follow the photo now shown. If the failed visit to b had left its
    // path behind, this save would overwrite b.brush.
    w.save_brush(false, QString(), true);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_bytes(file_path("b.brush")), n_brush);
    const QImage p_brush = QImage(file_path("a.brush")).convertToFormat(QImage::Format_Grayscale8);
    ASSERT_EQ(p_brush.size(), QSize(40, 30));
    // At (9, 2) seed 4 gives 45 + 6 + 4 + 20 = 75, while the markings saved during the step, with
    // seed 3, give 74. The check therefore fails if a.brush was not written again.
    EXPECT_EQ(p_brush.pixelColor(9, 2).red(), markings(4).data[2 * 40 + 9]);
}

TEST_F(photo_stepping, a_file_without_a_32_bit_form_is_passed_over_in_the_step_direction)
{
    MainWindow& w = *window;
    const QString a = write_png("a.png", 40, 30);
    const QString b = file_path("b.tif");
    ASSERT_TRUE(write_bytes(b, signed_tiff(6, 4)));
    const QString c = write_png("c.png", 24, 16);
    {
        // The image model reads the file but cannot make it 32-bit.
        olv::image_unified<olv::image_freeimage> map(b, false, false, true);
        // Confirms the test's premise: the file opens but does not reach 4 bytes per pixel. If it
        // failed to open, the test would cover the case of a damaged file instead.
        ASSERT_TRUE(static_cast<bool>(map));
        map.convert_to_32_bits();
        ASSERT_NE(map.bytes_per_pixel(), 4);
    }
    load_photo_file(a);
    mark(8);

    std::string report;
    // No dialog driver stands by here, because a file that merely has no 32-bit form is skipped
    // without a box while another photo can still be reached.
    ASSERT_TRUE(step(false, &report));
    EXPECT_EQ(w.le_photo->text(), c);
    EXPECT_EQ(w.photo_file.path, c);
    EXPECT_EQ(w.image_input.width(), 24);
    EXPECT_EQ(count_of(report, "\t<- save_brush\n"), 1) << "the photo left is saved once";
    EXPECT_TRUE(QFileInfo::exists(file_path("a.brush")));
    // The file passed over never became the current photo, so no brush file may appear under its
    // name.
    EXPECT_FALSE(QFileInfo::exists(file_path("b.brush")));

    // Going back from c, the step must pass over b again and not turn round at it.
    ASSERT_TRUE(step(true));
    EXPECT_EQ(w.le_photo->text(), a) << "backward over it too";
}

TEST_F(photo_stepping, a_folder_where_nothing_converts_ends_with_one_box_without_retry)
{
    MainWindow& w = *window;
    // The current photo is hidden, so it is not among the files stepped.
    const QString p = write_png(".p.png", 40, 30);
    // Both files open but neither converts, so a search that wrapped without a stop would never
    // end.
    const QString x = file_path("x.tif");
    const QString y = file_path("y.tif");
    ASSERT_TRUE(write_bytes(x, signed_tiff(6, 4)));
    ASSERT_TRUE(write_bytes(y, signed_tiff(6, 4)));
    load_photo_file(p);
    const std::uint32_t pixel = w.image_input.get(5, 5).value;

    {
        olv_test::modal_dialog_driver driver(olv_test::click_button(QDialogButtonBox::Ok), box_wait_ms);
        // From a photo that is not in the list the step starts at x and then tries y. After both
        // fail it gives up, and the box names y.
        EXPECT_FALSE(step(false));
        ASSERT_TRUE(driver.acted());
        EXPECT_EQ(driver.title(), "Error: Couldn't open y") << "the last file tried";
        EXPECT_EQ(driver.text(), "Couldn't open: " + y + "\nIt has no form with 8 bits per channel.");
        EXPECT_EQ(w.le_photo->text(), p);
        EXPECT_EQ(w.photo_file.path, p);
        EXPECT_EQ(w.image_input.get(5, 5).value, pixel);
        // The step tried both files without reaching either, so neither gets a brush file, and the
        // photo shown before stays in place.
        EXPECT_FALSE(QFileInfo::exists(file_path("x.brush")));
        EXPECT_FALSE(QFileInfo::exists(file_path("y.brush")));
    }
}

TEST_F(photo_stepping, dot_files_are_never_stepped_to)
{
    MainWindow& w = *window;
    const QString first = write_png("a.png", 20, 10);
    write_png(".b.png", 20, 10);
    const QString last = write_png("c.png", 20, 10);
    // The hidden photo can be loaded by its path, but it has no position in the list that is
    // stepped through.
    const QString hidden = write_png(".z.png", 20, 10);

    for (const bool previous : {false, true}) {
        SCOPED_TRACE(previous ? "previous" : "next");
        // Loaded again in each round because the step before has moved on to a listed photo.
        load_photo_file(hidden);
        ASSERT_TRUE(step(previous));
        // With no position to count from, a step forward lands on a.png and a step back on c.png,
        // the two ends of the list.
        EXPECT_EQ(w.le_photo->text(), previous ? last : first) << "from a hidden photo: the first or the last";
        EXPECT_EQ(w.file_set_photos, (std::set<QString>{first, last}));
    }
    load_photo_file(first);
    // From a listed photo the step goes straight to the other listed one, as the dot files take no
    // place in the order.
    ASSERT_TRUE(step(false));
    EXPECT_EQ(w.le_photo->text(), last);
}

} // namespace
