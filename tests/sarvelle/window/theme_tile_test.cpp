// The theme tile: the line it writes when made, its picture of the
// background (fitted into 75 x 50, turned upright by the EXIF orientation,
// black without an image), the paint hook of its picture button and its
// three buttons.

#include "window/widget_theme.h"

#include "../../support/test_image_files.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// An image of w x h whose left half is red and right half blue.
QImage two_halves(int w, int h)
{
    // RGB32 carries no alpha, so the same picture can be saved as PNG or as JPEG.
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The split is an integer division: at a width of 15 columns 0 to 6 are red and 7 to
            // 14 blue.
            image.setPixel(x, y, x < w / 2 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
        }
    }
    return image;
}

// The caller owns the tile, which gets no parent here. Making it prints to stdout, so a test that
// checks the line must start capturing before this call.
std::unique_ptr<widget_theme> make_tile(const QString& background, const QString& lut)
{
    return std::make_unique<widget_theme>(background, lut);
}

// QImage needs no application object, unlike QPixmap, so this can be built during static
// initialisation.
const QImage black_picture = olv_test::solid_image(75, 50, 0xFF000000u);

class theme_tile : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with an
    // unusable directory.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // The suffix of the name picks the file format, because save is given none. A failed save is
    // only an EXPECT, since the fatal ASSERT macros cannot be used in a function that returns a
    // value.
    QString write(const QString& name, const QImage& image) const
    {
        const QString path = dir_.filePath(name);
        EXPECT_TRUE(image.save(path)) << path.toStdString();
        return path;
    }

    // gtest builds a new fixture for each test, so files are not shared between tests; the
    // directory and its contents are removed with the fixture.
    QTemporaryDir dir_;
};

TEST_F(theme_tile, writes_one_line_with_both_paths_when_made)
{
    struct row
    {
        QString background;
        QString lut;
        std::string line;
    };
    // Only the text is compared, so these files need not exist. An empty path leaves two spaces in
    // a row, and a space stands before the line break in either case.
    const std::vector<row> rows = {
        {"/themes/sea.png", "/luts/warm.cube", "background_path: /themes/sea.png lut_path: /luts/warm.cube \n"},
        {"", "/luts/warm.cube", "background_path:  lut_path: /luts/warm.cube \n"},
        {"/themes/sea.png", "", "background_path: /themes/sea.png lut_path:  \n"},
        {"", "", "background_path:  lut_path:  \n"},
        {QString::fromUtf8("/Bilder/Strand \xC3\xBC.png"), QString::fromUtf8("/luts/k\xC3\xBChl.3dl"),
            "background_path: /Bilder/Strand \xC3\xBC.png lut_path: /luts/k\xC3\xBChl.3dl \n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        // Capturing has to begin before the tile is made, as the constructor does the writing.
        testing::internal::CaptureStdout();
        const auto tile = make_tile(r.background, r.lut);
        // Reading the text also ends the capture, which lets the next row start its own. The
        // comparison is exact, so further output while making the tile would fail here.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.line);
        EXPECT_EQ(tile->background_path, r.background);
        EXPECT_EQ(tile->lut_path, r.lut);
    }
}

TEST_F(theme_tile, picture_fits_the_background_into_75_by_50)
{
    struct row
    {
        const char* name;
        QSize stored;
        QSize picture;
    };
    // The smaller of 75 / width and 50 / height is the scale. For 90 x 30 that is min(0.83, 1.67),
    // giving 75 x 25; for 15 x 10 it is 5, giving 75 x 50.
    const std::vector<row> rows = {
        {"wide.png", {90, 30}, {75, 25}},  // 3:1
        {"tall.png", {30, 60}, {25, 50}},  // 1:2
        {"same.png", {150, 100}, {75, 50}}, // the box's own aspect
        {"small.png", {15, 10}, {75, 50}},  // enlarged
        {"wide.jpg", {300, 100}, {75, 25}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString path = write(QString::fromLatin1(r.name), two_halves(r.stored.width(), r.stored.height()));
        const auto tile = make_tile(path, QString());
        // This must be fatal: the sample points below are computed from the expected size and
        // could lie outside a smaller picture.
        ASSERT_EQ(tile->thumbnail.size(), r.picture);
        // Left red, right blue: the picture is the background, not turned.
        const QColor left = tile->thumbnail.pixelColor(1, r.picture.height() / 2);
        const QColor right = tile->thumbnail.pixelColor(r.picture.width() - 2, r.picture.height() / 2);
        // Limits instead of exact colours leave room for the changes made by scaling and by JPEG
        // compression.
        EXPECT_GT(left.red(), 200);
        EXPECT_LT(left.blue(), 60);
        EXPECT_GT(right.blue(), 200);
        EXPECT_LT(right.red(), 60);
    }
}

TEST_F(theme_tile, picture_is_black_without_a_readable_background)
{
    QFile text(dir_.filePath("notes.png"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("this is not an image\n");
    // Closing flushes the text to disk before the tile tries to read it as an image.
    text.close();
    // Four ways to have no image: an empty path, a missing file, a text file with an image suffix
    // and a directory.
    const std::vector<QString> backgrounds = {QString(), dir_.filePath("missing.png"), text.fileName(), dir_.path()};
    for (const QString& background : backgrounds) {
        SCOPED_TRACE(background.toStdString());
        const auto tile = make_tile(background, QString());
        EXPECT_EQ(tile->thumbnail, black_picture);
        EXPECT_EQ(tile->thumbnail.format(), QImage::Format_ARGB32);
        // A path that gives no image is still kept as it was passed in.
        EXPECT_EQ(tile->background_path, background);
    }
}

TEST_F(theme_tile, picture_is_turned_upright_by_the_exif_orientation)
{
    // Without exiftool on the PATH the test counts as skipped, not as failed.
    if (QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty()) {
        GTEST_SKIP() << "exiftool is not installed";
    }
    // Stored 2:1 with red on the left; orientation 6 shows it turned a
    // quarter clockwise, 1:2 with red on top.
    const QString path = write(QStringLiteral("turned.jpg"), two_halves(80, 40));
    // The tag goes into the saved file, so this has to come after write and before the tile reads
    // it.
    ASSERT_TRUE(olv_test::set_exif_orientation(path, 6));

    const auto tile = make_tile(path, QString());
    // The size is fitted after turning: 80 x 40 becomes 40 x 80, and the scale 50 / 80 gives 25 x
    // 50. Unturned, the picture would be 75 wide.
    ASSERT_EQ(tile->thumbnail.size(), QSize(25, 50));
    // Column 12 is the middle of 25; rows 2 and 47 lie two pixels in from the top and bottom
    // edges.
    const QColor top = tile->thumbnail.pixelColor(12, 2);
    const QColor bottom = tile->thumbnail.pixelColor(12, 47);
    EXPECT_GT(top.red(), 200);
    EXPECT_LT(top.blue(), 60);
    EXPECT_GT(bottom.blue(), 200);
    EXPECT_LT(bottom.red(), 60);
}

TEST_F(theme_tile, picture_button_is_a_black_box_with_the_picture_centred)
{
    struct row
    {
        const char* name;
        QSize stored;
        int tile_width;
    };
    // Odd differences check that the halves are truncated.
    const std::vector<row> rows = {
        {"wide.png", {150, 50}, 96},
        {"tall.png", {40, 80}, 88},
        {"box.png", {75, 50}, 90},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto tile = make_tile(write(QString::fromLatin1(r.name), olv_test::gradient_image(r.stored.width(), r.stored.height())),
            QString());
        tile->resize(r.tile_width, 80);
        // The tile is never shown, so the layout is applied by hand; otherwise the button might
        // not have its final size yet.
        tile->layout()->activate();
        const QImage picture = tile->thumbnail;
        const int w = tile->b_apply->width();
        const int h = tile->b_apply->height();
        // The button takes the tile's full width, as it spans both grid columns and the margins
        // are 0.
        ASSERT_EQ(w, r.tile_width);
        ASSERT_EQ(h, 50);
        const QImage shown = tile->b_apply->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        // This holds at a device pixel ratio of 1, since grab enlarges its pixmap by that ratio.
        ASSERT_EQ(shown.size(), QSize(w, h));
        // For the 75 x 25 picture in a 96 x 50 button, 21 / 2 gives 10 and 25 / 2 gives 12, so it
        // covers columns 10 to 84 and rows 12 to 36.
        const int left = (w - picture.width()) / 2;
        const int top = (h - picture.height()) / 2;
        // Mismatches are counted so that a wrong picture gives one failure per row of the table,
        // not thousands.
        int wrong = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const bool inside = x >= left && x < left + picture.width() && y >= top && y < top + picture.height();
                const QRgb expected = inside ? picture.pixel(x - left, y - top) : 0xFF000000u;
                wrong += shown.pixel(x, y) != expected;
            }
        }
        EXPECT_EQ(wrong, 0);

        // Held down it looks the same.
        tile->b_apply->setDown(true);
        EXPECT_EQ(tile->b_apply->grab().toImage().convertToFormat(QImage::Format_ARGB32), shown);
    }
}

TEST_F(theme_tile, empty_background_shows_an_all_black_button)
{
    const auto tile = make_tile(QString(), QString());
    tile->resize(90, 80);
    tile->layout()->activate();
    EXPECT_EQ(tile->b_apply->grab().toImage().convertToFormat(QImage::Format_ARGB32),
        olv_test::solid_image(90, 50, 0xFF000000u));
}

TEST_F(theme_tile, buttons_sit_in_a_grid_with_their_texts_and_sizes)
{
    const auto tile = make_tile(QString(), QString());
    auto* grid = qobject_cast<QGridLayout*>(tile->layout());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->spacing(), 4);
    EXPECT_EQ(grid->contentsMargins(), QMargins(0, 0, 0, 0));

    // These starting values match none of the expected positions.
    int row = -1, column = -1, rows = 0, columns = 0;
    grid->getItemPosition(grid->indexOf(tile->b_apply), &row, &column, &rows, &columns);
    // The order is row, column, row span, column span: the picture button fills the top row, with
    // the other two side by side below it.
    EXPECT_EQ(std::vector<int>({row, column, rows, columns}), std::vector<int>({0, 0, 1, 2}));
    EXPECT_EQ(grid->itemAt(grid->indexOf(tile->b_apply))->alignment(), Qt::AlignTop);
    grid->getItemPosition(grid->indexOf(tile->b_save), &row, &column, &rows, &columns);
    EXPECT_EQ(std::vector<int>({row, column, rows, columns}), std::vector<int>({1, 0, 1, 1}));
    grid->getItemPosition(grid->indexOf(tile->b_delete), &row, &column, &rows, &columns);
    EXPECT_EQ(std::vector<int>({row, column, rows, columns}), std::vector<int>({1, 1, 1, 1}));

    EXPECT_TRUE(tile->b_apply->text().isEmpty());
    // Equal minimum and maximum pin the height, whatever space the layout has.
    EXPECT_EQ(tile->b_apply->minimumHeight(), 50);
    EXPECT_EQ(tile->b_apply->maximumHeight(), 50);
    EXPECT_EQ(tile->b_apply->toolTip(), "Apply theme (loads lookup table and background image)");

    EXPECT_EQ(tile->b_save->text(), "Save");
    EXPECT_EQ(tile->b_save->minimumHeight(), 22);
    EXPECT_EQ(tile->b_save->maximumHeight(), 22);
    EXPECT_EQ(tile->b_save->toolTip(), "Update theme with current lookup table (Photo section) and background image");
    EXPECT_TRUE(tile->b_save->styleSheet().endsWith("QPushButton{padding-left:0.25em; padding-right:0.25em;}"));
    // Together with the check of the ending, this shows that other style text comes before the
    // padding rule, without fixing what it says.
    EXPECT_GT(tile->b_save->styleSheet().size(),
        QStringLiteral("QPushButton{padding-left:0.25em; padding-right:0.25em;}").size());

    EXPECT_TRUE(tile->b_delete->text().isEmpty());
    EXPECT_EQ(tile->b_delete->minimumSize(), QSize(23, 22));
    EXPECT_EQ(tile->b_delete->maximumSize(), QSize(23, 22));
    EXPECT_EQ(tile->b_delete->toolTip(), "Delete theme");
}

TEST_F(theme_tile, trash_button_shows_the_tinted_trash_icon)
{
    // Checked first, so that a missing resource is not mistaken for a wrong tint.
    ASSERT_TRUE(QFile::exists(QStringLiteral(":/images/trash.png")));
    const auto tile = make_tile(QString(), QString());
    tile->resize(90, 80);
    tile->layout()->activate();
    const QImage shown = tile->b_delete->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // The glyph's opaque pixels take the normal colour.
    int tinted = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            // Only exact matches count; soft edge pixels blend with the button behind them and
            // differ.
            tinted += shown.pixel(x, y) == qRgb(129, 136, 133);
        }
    }
    // A low limit keeps the test independent of the glyph's exact shape.
    EXPECT_GT(tinted, 5);
}

} // namespace
