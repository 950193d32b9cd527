// Region passes while the user paints: a series of marks, each followed by
// a region pass on its rectangle, gives byte for byte the images of the same
// series run without the kept shrink and blur (the pass as it filters the
// whole mask every time), also when the combined mask changes outside the
// region between two passes; and the memo of the filters on its own.
#include "compute/sv_mask_filter_memo.h"
#include "support/window_fixture.h"
#include "window/sv_marking_geometry.h"

#include "olv/widgets/lineedit.h"

#include <gtest/gtest.h>

#include <QRect>

#include <cstdint>
#include <string>
#include <vector>

using namespace sarvelle_test;

namespace {

// The images a pass leaves behind.
struct pass_images
{
    std::vector<unsigned char> working;
    std::vector<unsigned char> stain;
    std::vector<unsigned char> polygon;
    std::vector<std::uint32_t> result;
};

// One mark of the series: the brush value painted into the rectangle, and
// whether the combined mask is changed far from it before the pass.
struct mark
{
    QRect area;
    unsigned char value;
    bool combined_changes_elsewhere;
};

struct settings_row
{
    const char* name;
    int view_mode;
    const char* blur;
    const char* enlarge;
    bool alternate;
    bool fast;
    const char* dust;
};

class region_pass : public window_fixture
{
protected:
    static constexpr int w = 90;
    static constexpr int h = 70;

    ~region_pass() override { sv_compute::forget_filtered_mask(); }

    // The window as the user left it before the stroke: the photo, a speck
    // in the background for the dust remover, the settings and one full pass.
    void prepare(const settings_row& r)
    {
        load_photo(w, h);
        set_markings(127);
        for (int x = 60; x < 63; ++x) {
            window->image_mask_rotated.data[static_cast<std::size_t>(12) * w + x] = 0;
        }
        set_text(&MainWindow::le_mask_blur, r.blur);
        set_text(&MainWindow::le_mask_enlarge, r.enlarge);
        set_check(&MainWindow::cb_mask_blur_alt, r.alternate);
        set_text(&MainWindow::le_stain_remover, r.dust);
        set_text(&MainWindow::le_hole_remover, "0");
        window->view_mode = r.view_mode;
        run_pass();
    }

    pass_images images() const
    {
        return pass_images{bytes_of(window->image_mask_optimized), bytes_of(window->image_mask_stain),
            bytes_of(window->image_mask_polygon), pixels_of(window->image_result)};
    }

    // The series of marks with a region pass after each; with
    // `whole_filters` the kept run is dropped before every pass, so each
    // pass filters the whole mask.
    std::vector<pass_images> series(const settings_row& r, const std::vector<mark>& marks, bool whole_filters)
    {
        sv_compute::forget_filtered_mask();
        prepare(r);
        std::vector<pass_images> out;
        for (const mark& m : marks) {
            for (int y = m.area.top(); y <= m.area.bottom(); ++y) {
                for (int x = m.area.left(); x <= m.area.right(); ++x) {
                    window->image_mask_brush.data[static_cast<std::size_t>(y) * w + x] = m.value;
                }
            }
            if (m.combined_changes_elsewhere) {
                // Far from every mark: the background turns into subject.
                for (int y = 60; y < 66; ++y) {
                    for (int x = 2; x < 9; ++x) {
                        window->image_mask_rotated.data[static_cast<std::size_t>(y) * w + x] = 0;
                    }
                }
            }
            if (whole_filters) {
                sv_compute::forget_filtered_mask();
            }
            run_pass(sv_marking::region_block(*window, m.area), r.fast);
            out.push_back(images());
        }
        return out;
    }
};

TEST_F(region_pass, marks_give_the_images_of_passes_that_filter_the_whole_mask)
{
    const settings_row rows[] = {
        {"composite, blur 3, fast", 3, "3", "0", false, true, "0"},
        {"composite, blur 4 and enlarge 2, normal", 3, "4", "2", false, false, "0"},
        {"composite, alternate blur 2, fast, dust remover", 3, "2", "1", true, true, "20"},
        {"mask view, blur 5, fast", 1, "5", "0", false, true, "0"},
        {"photo view, enlarge 3, fast", 0, "0", "3", false, true, "0"},
        {"composite, no filters, fast", 3, "0", "0", false, true, "0"},
    };
    const std::vector<mark> marks = {
        {QRect(30, 30, 8, 6), 0, false},
        {QRect(34, 31, 8, 6), 0, false},
        {QRect(36, 33, 8, 6), 255, false},
        // Over the speck, where the dust remover acts.
        {QRect(56, 8, 10, 9), 255, false},
        {QRect(0, 0, 5, 4), 0, false},
        {QRect(80, 62, 10, 8), 255, false},
        {QRect(40, 40, 6, 6), 0, true},
        {QRect(41, 40, 6, 6), 0, false},
    };
    for (const settings_row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<pass_images> kept = series(r, marks, false);
        const std::vector<pass_images> whole = series(r, marks, true);
        ASSERT_EQ(kept.size(), whole.size());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_FALSE(whole[i].working.empty());
            ASSERT_FALSE(whole[i].result.empty());
            EXPECT_EQ(kept[i].working, whole[i].working);
            EXPECT_EQ(kept[i].stain, whole[i].stain);
            EXPECT_EQ(kept[i].polygon, whole[i].polygon);
            EXPECT_EQ(kept[i].result, whole[i].result);
        }
    }
}

TEST_F(region_pass, the_first_marks_change_the_images)
{
    // The series above compares images that the marks do change: the
    // composite shows the brush at once (black over the subject).
    const settings_row r{"composite, blur 3, fast", 3, "3", "0", false, true, "0"};
    prepare(r);
    const pass_images before = images();
    const std::vector<pass_images> after = series(r, {{QRect(30, 30, 8, 6), 0, false}}, false);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0].result, before.result);
}

TEST(mask_filter_memo, takes_only_the_same_input_under_the_same_settings)
{
    using sv_compute::mask_filter_settings;
    const mask_image input = make_mask(20, 10, [](int x, int y) { return static_cast<unsigned char>(x * 7 + y); });
    const mask_image output = make_mask(20, 10, [](int x, int y) { return static_cast<unsigned char>(x + y * 3); });
    const mask_filter_settings settings = sv_compute::current_filter_settings(20, 10, 2, 3, 1);

    sv_compute::forget_filtered_mask();
    sv_compute::remember_filter_input(settings, input);
    {
        // Input kept, output not yet: nothing to take.
        mask_image probe = input;
        EXPECT_FALSE(sv_compute::take_filtered_mask(settings, probe));
        EXPECT_EQ(bytes_of(probe), bytes_of(input));
    }
    sv_compute::remember_filter_output(output);

    struct row
    {
        const char* name;
        mask_filter_settings settings;
        bool change_a_byte;
        bool taken;
    };
    mask_filter_settings other_shrink = settings;
    other_shrink.shrink = 3;
    mask_filter_settings other_radius = settings;
    other_radius.blur_radius = 4;
    mask_filter_settings other_count = settings;
    other_count.blur_count = 3;
    mask_filter_settings other_cores = settings;
    other_cores.core_count = settings.core_count + 1;
    mask_filter_settings other_build = settings;
    other_build.avx2 = !settings.avx2;
    const row rows[] = {
        {"same", settings, false, true},
        {"one byte differs", settings, true, false},
        {"other shrink", other_shrink, false, false},
        {"other radius", other_radius, false, false},
        {"other blur count", other_count, false, false},
        {"other band count", other_cores, false, false},
        {"other build", other_build, false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        mask_image probe = input;
        if (r.change_a_byte) {
            probe.data[199] = static_cast<unsigned char>(probe.data[199] ^ 1);
        }
        const std::vector<unsigned char> start = bytes_of(probe);
        EXPECT_EQ(sv_compute::take_filtered_mask(r.settings, probe), r.taken);
        EXPECT_EQ(bytes_of(probe), r.taken ? bytes_of(output) : start);
    }

    // A mask of another size is never taken, and a forgotten run neither.
    mask_image small = make_mask(10, 20, [](int, int) { return static_cast<unsigned char>(1); });
    EXPECT_FALSE(sv_compute::take_filtered_mask(settings, small));
    sv_compute::forget_filtered_mask();
    mask_image probe = input;
    EXPECT_FALSE(sv_compute::take_filtered_mask(settings, probe));
    EXPECT_EQ(bytes_of(probe), bytes_of(input));
}

} // namespace
