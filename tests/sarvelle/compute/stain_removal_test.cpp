// Stain removal: small masks with their stain masks, the limit texts and the
// other conditions that end the search early, the pointer gate over the main
// view, the search inside a full pass, and the same stain mask for every
// band split (checked against a per-pixel search).
#include "support/window_fixture.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QTest>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace sarvelle_test;

namespace {

// Pictures of masks, one string per row.
//   working mask: '.' 0, 'o' 128, '#' 255
//   brush mask:   '.' 127 (untouched), 'w' 255 (white), 'b' 0 (black)
//   stain mask:   '.' 127, 'F' 255 (filled), 'C' 0 (cleared)
unsigned char working_value(char c)
{
    return c == '#' ? 255 : (c == 'o' ? 128 : 0);
}

unsigned char brush_value(char c)
{
    return c == 'w' ? 255 : (c == 'b' ? 0 : 127);
}

// The first row sets the width for the whole picture, so there must be at least one row and no
// later row may be shorter than the first. A character outside the legend counts as value's last
// case: 0 for the working mask, 127 for the brush.
mask_image picture(const std::vector<std::string>& rows, unsigned char (*value)(char))
{
    const int h = static_cast<int>(rows.size());
    const int w = static_cast<int>(rows.front().size());
    return make_mask(w, h, [&](int x, int y) { return value(rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]); });
}

// The reverse of picture for stain masks. A byte other than 127, 255 or 0 becomes '?', so a
// leftover 40 from set_up shows up in a failed comparison.
std::vector<std::string> stain_picture(const mask_image& stain)
{
    std::vector<std::string> rows;
    for (int y = 0; y < stain.height; ++y) {
        std::string row;
        for (int x = 0; x < stain.width; ++x) {
            const unsigned char v = stain.data[static_cast<std::size_t>(y) * stain.width + x];
            row += v == 127 ? '.' : (v == 255 ? 'F' : (v == 0 ? 'C' : '?'));
        }
        rows.push_back(row);
    }
    return rows;
}

// Also true for a mask of size 0, so a caller that needs the mask to exist has to check its
// dimensions as well.
bool all_neutral(const mask_image& stain)
{
    for (std::size_t i = 0; i < stain.size; ++i) {
        if (stain.data[i] != 127) {
            return false;
        }
    }
    return true;
}

// The stain mask by a plain per-pixel search: 4-connected groups of each
// class, holes first, specks second.
std::vector<unsigned char> per_pixel_stains(
    const mask_image& working, const mask_image& brush, long long hole_limit, long long dust_limit)
{
    const int w = working.width;
    const int h = working.height;
    const std::size_t n = working.size;
    std::vector<unsigned char> stain(n, 127);
    // Membership depends on working and brush alone, not on stain, so the second pass does not see
    // what the first one filled. It only overwrites it.
    auto pass = [&](bool covered_class, long long limit, unsigned char fill) {
        std::vector<char> member(n);
        for (std::size_t i = 0; i < n; ++i) {
            // An untouched brush (127) leaves the working value as it is. White (255) adds 256, so
            // v is at least 256; black (0) subtracts 254, so v is at most 1.
            const int v = working.data[i] + 2 * brush.data[i] - 254;
            // The two classes overlap: any v from 1 to 254 can belong to a hole as well as to a
            // speck. A working 255 under a black brush gives v = 1 and is in both, while a
            // white-brushed pixel is only ever covered.
            member[i] = covered_class ? (v >= 1) : (v <= 254);
        }
        std::vector<char> seen(n, 0);
        for (std::size_t start = 0; start < n; ++start) {
            if (!member[start] || seen[start]) {
                continue;
            }
            // The vector is both the queue of the flood fill and the finished group. It grows
            // while it is walked, which is why the loop uses an index and copies the element; an
            // iterator or reference would dangle after push_back.
            std::vector<std::size_t> group{start};
            seen[start] = 1;
            for (std::size_t k = 0; k < group.size(); ++k) {
                const std::size_t p = group[k];
                const int x = static_cast<int>(p % static_cast<std::size_t>(w));
                const int y = static_cast<int>(p / static_cast<std::size_t>(w));
                const int nx[4] = {x - 1, x + 1, x, x};
                const int ny[4] = {y, y, y - 1, y + 1};
                for (int d = 0; d < 4; ++d) {
                    if (nx[d] < 0 || nx[d] >= w || ny[d] < 0 || ny[d] >= h) {
                        continue;
                    }
                    const std::size_t q = static_cast<std::size_t>(ny[d]) * static_cast<std::size_t>(w) + static_cast<std::size_t>(nx[d]);
                    if (member[q] && !seen[q]) {
                        // Marked when queued, not when visited, so a pixel reached from two
                        // neighbours enters the group once and the size compared with the limit
                        // stays right.
                        seen[q] = 1;
                        group.push_back(q);
                    }
                }
            }
            // The limit is inclusive. A group has at least one pixel, so a limit of 0 or below
            // changes nothing in this pass.
            if (static_cast<long long>(group.size()) <= limit) {
                for (std::size_t p : group) {
                    stain[p] = fill;
                }
            }
        }
    };
    // The order decides pixels that are in both classes: the later 0 replaces the earlier 255. In
    // the ring picture of small_masks the 128 centre is first filled as a hole of 1, then cleared
    // with the whole 9-pixel covered group.
    pass(false, hole_limit, 255);
    pass(true, dust_limit, 0);
    return stain;
}

// Each test puts its masks and limits straight into the window and calls the search directly,
// except the full pass test, which goes through run_pass.
class stain_removal : public window_fixture
{
protected:
    // The photo, working mask and brush mask from pictures (an empty brush
    // picture: untouched), the stain mask at 40 everywhere, and the limits.
    void set_up(const std::vector<std::string>& working, const std::vector<std::string>& brush, const QString& hole,
        const QString& dust)
    {
        // The size comes from the working picture, so photo, working mask and stain mask agree. A
        // brush picture has to be drawn at the same size, because masks of differing sizes end the
        // search.
        const int w = static_cast<int>(working.front().size());
        const int h = static_cast<int>(working.size());
        load_photo(w, h);
        window->image_mask_optimized = picture(working, working_value);
        window->image_mask_brush = brush.empty() ? make_mask(w, h, [](int, int) { return static_cast<unsigned char>(127); })
                                                 : picture(brush, brush_value);
        // The search writes 127, 255 or 0, so a 40 that survives shows that the stain mask was not
        // touched at all.
        window->image_mask_stain = make_mask(w, h, [](int, int) { return static_cast<unsigned char>(40); });
        set_text(&MainWindow::le_hole_remover, hole);
        set_text(&MainWindow::le_stain_remover, dust);
    }

    // One call; returns what it printed.
    std::string remove()
    {
        testing::internal::CaptureStdout();
        // The one-pixel rectangle does not confine the search: the expected pictures have marks
        // far outside it, up to all four corners.
        window->remove_stains_new(QRect(1, 1, 1, 1));
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(stain_removal, small_masks)
{
    struct row
    {
        const char* name;
        std::vector<std::string> working;
        std::vector<std::string> brush;
        const char* hole;
        const char* dust;
        std::vector<std::string> stain;
    };
    // Two rows traced: in "a 128 pixel in the background is cleared" the pixel also belongs to the
    // 15-pixel background group, which is over hole limit 5, so only the speck pass takes it, as a
    // group of 1. In "a white-brushed pixel is never part of a hole" the brushed pixel has v = 0 +
    // 256, which leaves a hole of 1 beside it.
    const std::vector<row> rows = {
        {"a 3-pixel speck under dust limit 3", {".....", ".##..", "..#..", "....."}, {}, "0", "3",
            {".....", ".CC..", "..C..", "....."}},
        {"the same speck under dust limit 2", {".....", ".##..", "..#..", "....."}, {}, "0", "2",
            {".....", ".....", ".....", "....."}},
        {"diagonal pixels are two groups", {".....", ".#...", "..#..", "....."}, {}, "0", "1",
            {".....", ".C...", "..C..", "....."}},
        {"side by side they are one group", {".....", ".##..", ".....", "....."}, {}, "0", "1",
            {".....", ".....", ".....", "....."}},
        {"a 128 pixel inside the subject is filled, not cleared", {"#####", "#####", "##o##", "#####"}, {}, "1", "1",
            {".....", ".....", "..F..", "....."}},
        {"a 128 pixel in the background is cleared", {".....", ".....", "..o..", "....."}, {}, "5", "1",
            {".....", ".....", "..C..", "....."}},
        {"a ring with a partly transparent centre ends at 0", {".......", ".###...", ".#o#...", ".###...", "......."}, {},
            "1", "9", {".......", ".CCC...", ".CCC...", ".CCC...", "......."}},
        {"a photo smaller than the hole limit", {"....", ".#..", "...."}, {}, "50", "0", {"FFFF", "F.FF", "FFFF"}},
        {"a hole of 2 under hole limit 2, the limit is inclusive", {"#####", "#..##", "#####"}, {}, "2", "0",
            {".....", ".FF..", "....."}},
        {"a white-brushed pixel is never part of a hole", {"#####", "#..##", "#####"}, {".....", ".w...", "....."},
            "5", "0", {".....", "..F..", "....."}},
        {"a white-brushed pixel in the background is a speck", {".....", "..#..", "....."}, {".....", "w....", "....."},
            "0", "1", {".....", "C.C..", "....."}},
        {"a black-brushed pixel below 255 is never part of a speck", {".....", ".#o..", "....."},
            {".....", "..b..", "....."}, "0", "1", {".....", ".C...", "....."}},
        {"a black-brushed pixel inside the subject is a hole", {"#####", "#####", "#####"}, {".....", "..b..", "....."},
            "1", "0", {".....", "..F..", "....."}},
        {"a negative dust limit beside a hole limit", {"#####", "##.##", "#####", ".....", "..#.."}, {}, "1", "-4",
            {".....", "..F..", ".....", ".....", "....."}},
        {"a hole limit that does not convert counts as 0", {"#####", "##.##", "#####", ".....", "..#.."}, {}, "abc", "1",
            {".....", ".....", ".....", ".....", "..C.."}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        set_up(r.working, r.brush, QString::fromLatin1(r.hole), QString::fromLatin1(r.dust));
        const std::string out = remove();
        EXPECT_EQ(stain_picture(window->image_mask_stain), r.stain);
        // The three steps show that the search ran to its end, which matters for the rows whose
        // expected picture is all neutral.
        EXPECT_TRUE(has_step(out, "init"));
        EXPECT_TRUE(has_step(out, "scanning image"));
        EXPECT_TRUE(has_step(out, "processing groups"));
        EXPECT_NE(out.find("remove_stains_new"), std::string::npos);
    }
}

// Whatever ends the search early leaves the stain mask all 127 (it was 40
// before) and skips the scan.
TEST_F(stain_removal, conditions_that_end_the_search)
{
    const std::vector<std::string> speck = {".....", "..#..", "....."};
    struct row
    {
        const char* name;
        const char* hole;
        const char* dust;
    };
    // The two texts are treated differently: a dust text that does not convert ends the search
    // even with a usable hole limit, while a bad hole text counts as 0. With hole limit 50 the 14
    // background pixels would be filled if the search went on. 2147483648 is one more than the
    // largest 32-bit int.
    const std::vector<row> rows = {
        {"both limits 0", "0", "0"},
        {"an empty dust text with hole limit 50", "50", ""},
        {"a dust text that is not a number", "50", "abc"},
        {"a dust text beyond the int range", "50", "2147483648"},
        {"a negative dust limit and hole limit 0", "0", "-3"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        set_up(speck, {}, QString::fromLatin1(r.hole), QString::fromLatin1(r.dust));
        const std::string out = remove();
        EXPECT_TRUE(all_neutral(window->image_mask_stain));
        // An empty mask would pass all_neutral too, so the width confirms that a mask of the
        // photo's size is there.
        EXPECT_EQ(window->image_mask_stain.width, 5);
        EXPECT_TRUE(has_step(out, "init"));
        // With both limits at 0 or below a complete search would leave the mask neutral as well;
        // only the absent scan step tells the two apart.
        EXPECT_FALSE(has_step(out, "scanning image"));
    }

    SCOPED_TRACE("an empty brush mask");
    // These limits would clear the single speck pixel, so a neutral result comes from the missing
    // brush mask and not from the limits.
    set_up(speck, {}, "5", "5");
    window->image_mask_brush = mask_image();
    remove();
    EXPECT_TRUE(all_neutral(window->image_mask_stain));
}

TEST_F(stain_removal, masks_of_another_size_leave_the_stain_mask_neutral)
{
    const std::vector<std::string> speck = {"......", "..#...", "......", "......"};
    set_up(speck, {}, "5", "5");
    window->image_mask_brush = make_mask(3, 2, [](int, int) { return static_cast<unsigned char>(127); });
    remove();
    EXPECT_TRUE(all_neutral(window->image_mask_stain));

    // Set up afresh to restore a matching brush mask and the 40s, so that the second half depends
    // on the working mask's size alone.
    set_up(speck, {}, "5", "5");
    window->image_mask_optimized = make_mask(6, 2, [](int, int) { return static_cast<unsigned char>(255); });
    remove();
    EXPECT_TRUE(all_neutral(window->image_mask_stain));
}

TEST_F(stain_removal, the_stain_mask_follows_the_photo_size)
{
    set_up({".....", "..#..", "....."}, {}, "0", "1");
    // Wrong in both dimensions and filled with 0, which would read as 'C' everywhere if old
    // content were kept.
    window->image_mask_stain = make_mask(2, 9, [](int, int) { return static_cast<unsigned char>(0); });
    remove();
    EXPECT_EQ(stain_picture(window->image_mask_stain), (std::vector<std::string>{".....", "..C..", "....."}));
}

TEST_F(stain_removal, pointer_gate)
{
    set_up({".....", "..#..", "....."}, {}, "0", "1");
    auto* view = new olv_graphics_view(nullptr);
    // From here the window owns the view as its Qt parent and deletes it, so the test must not.
    view->setParent(window.get());
    window->graphics_view = view;
    view->setGeometry(0, 0, 120, 80);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    // A button held over the main view: nothing is timed or changed.
    QCursor::setPos(view->mapToGlobal(QPoint(30, 20)));
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(30, 20));
    // Without a registered button the gate would have nothing to react to and the checks below
    // would say nothing about it.
    ASSERT_NE(QGuiApplication::mouseButtons(), Qt::NoButton);
    const std::string held = remove();
    EXPECT_TRUE(held.empty());
    EXPECT_EQ(window->image_mask_stain.data[0], 40);

    // The button held with the cursor outside the view: the search runs.
    QCursor::setPos(view->mapToGlobal(QPoint(500, 400)));
    // No release has been sent yet, so the button is still down; (500, 400) lies outside the 120 x
    // 80 view. Only the cursor position differs from the held case.
    remove();
    EXPECT_EQ(stain_picture(window->image_mask_stain), (std::vector<std::string>{".....", "..C..", "....."}));

    // Released over the view: the search runs too.
    QCursor::setPos(view->mapToGlobal(QPoint(30, 20)));
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(30, 20));
    EXPECT_EQ(QGuiApplication::mouseButtons(), Qt::NoButton);
    // The previous run already left the expected picture, so one byte is spoiled to prove that
    // this run writes the mask again.
    window->image_mask_stain.data[0] = 40;
    remove();
    EXPECT_EQ(stain_picture(window->image_mask_stain), (std::vector<std::string>{".....", "..C..", "....."}));
}

TEST_F(stain_removal, a_full_pass_clears_specks_and_fills_holes)
{
    // Combined mask: 0 subject, 255 background. A subject block with a
    // 2-pixel hole, and a 3-pixel speck in the background.
    const int w = 40;
    const int h = 30;
    load_photo(w, h);
    set_markings(127);
    window->image_mask_rotated = make_speck_and_hole(w, h);
    // The working mask has the opposite sense to the combined mask: subject is 255 here and
    // background 0, so the speck reads 255 and the hole 0.
    auto working_at = [this, w](int x, int y) { return window->image_mask_optimized.data[static_cast<std::size_t>(y) * w + x]; };

    set_text(&MainWindow::le_hole_remover, "0");
    set_text(&MainWindow::le_stain_remover, "0");
    // A pass with both limits at 0 shows that the speck and the hole reach the working mask
    // unchanged, so their disappearance in the second pass is due to the limits.
    run_pass();
    // An assertion, because working_at indexes the data without a bounds check.
    ASSERT_EQ(window->image_mask_optimized.width, w);
    EXPECT_EQ(working_at(31, 25), 255);
    EXPECT_EQ(working_at(10, 10), 0);

    // Exactly the sizes of the hole and the speck, so both are only removed if the limits are
    // inclusive in the full pass too.
    set_text(&MainWindow::le_hole_remover, "2");
    set_text(&MainWindow::le_stain_remover, "3");
    const std::string out = run_pass();
    EXPECT_TRUE(has_step(out, "processing groups"));
    for (int x = 30; x < 33; ++x) {
        EXPECT_EQ(working_at(x, 25), 0) << x;
    }
    EXPECT_EQ(working_at(10, 10), 255);
    EXPECT_EQ(working_at(11, 10), 255);
    // The subject block and the background are larger than the limits and must keep their values.
    EXPECT_EQ(working_at(12, 12), 255);
    EXPECT_EQ(working_at(0, 0), 0);
}

TEST_F(stain_removal, every_band_split_gives_the_same_stain_mask)
{
    // Noise with runs of every length, soft values and brush strokes.
    const int w = 173;
    const int h = 91;
    // The fixed seed and the plain modulo give the same noise with every standard library; the
    // result of a uniform_int_distribution may differ between them.
    std::mt19937 random(17);
    std::vector<unsigned char> working_values(static_cast<std::size_t>(w) * h);
    std::vector<unsigned char> brush_values(working_values.size());
    // Repeated entries act as weights: 0 and 255 come up about three times in nine each. Both
    // tables have nine entries, matching the % 9 below, so a change in length has to be made there
    // too.
    const unsigned char levels[] = {0, 0, 0, 1, 128, 254, 255, 255, 255};
    // 60 is a partial black stroke: v = working - 134, so a working 255 becomes 121 and falls into
    // both classes, while 128 becomes -6 and can only be part of a hole.
    const unsigned char brushes[] = {127, 127, 127, 127, 127, 127, 0, 255, 60};
    for (std::size_t i = 0; i < working_values.size(); ++i) {
        working_values[i] = levels[random() % 9];
        brush_values[i] = brushes[random() % 9];
    }
    load_photo(w, h);
    const mask_image working =
        make_mask(w, h, [&](int x, int y) { return working_values[static_cast<std::size_t>(y) * w + x]; });
    const mask_image brush = make_mask(w, h, [&](int x, int y) { return brush_values[static_cast<std::size_t>(y) * w + x]; });
    // The limits 6 and 4 must stay equal to the texts set below, or the two searches answer
    // different questions.
    const std::vector<unsigned char> expected = per_pixel_stains(working, brush, 6, 4);
    // If the noise held no group within the limits, a search that marks nothing would pass for
    // every count.
    ASSERT_NE(expected, std::vector<unsigned char>(expected.size(), 127));

    set_text(&MainWindow::le_hole_remover, "6");
    set_text(&MainWindow::le_stain_remover, "4");
    for (int count : {1, 2, 3, 7}) {
        SCOPED_TRACE(count);
        set_core_count(count);
        // Both inputs are put back before each run, so the core count is the only thing that
        // varies between runs.
        window->image_mask_optimized = working;
        window->image_mask_brush = brush;
        remove();
        EXPECT_EQ(bytes_of(window->image_mask_stain), expected);
    }
}

} // namespace
