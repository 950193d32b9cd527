// Region passes while the user paints: after each mark of a series, the
// region pass gives its region the working mask and the view of a whole pass
// on the same masks, and leaves the view outside the region as it was (and
// the working mask too, where the pass works over its window only), also
// when the combined mask changes far from the region between two passes. A
// changed shape list or a due stain search makes the pass work on the whole
// mask; while a button is held over the main view the search waits, the
// stain mask stays and the pass keeps to its window. A series of region
// passes with nothing after them leaves the images one whole pass gives,
// also with the shadows and with photos in a profile: with the artificial
// shadow (which reaches beyond any region) each pass leaves the view a whole
// pass gives, its shadow made again around the region, never darkened twice.
#include "compute/sv_compute_pass.h"
#include "support/window_fixture.h"
#include "window/sv_marking_geometry.h"

#include "olv/image/icc_profile.h"
#include "olv/widgets/checkbox.h"
#include "olv/widgets/lineedit.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <QCursor>
#include <QRect>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using namespace sarvelle_test;

namespace {

// The images a pass leaves behind.
struct pass_images
{
    std::vector<unsigned char> working;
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
    // The crop box on, over x 33 .. 73 and y 10 .. 60.
    bool crop = false;
};

// Pixels of a w-wide image inside (or outside) the rectangle that differ.
template <typename T>
int differences(const std::vector<T>& a, const std::vector<T>& b, int w, const QRect& area, bool inside)
{
    if (a.size() != b.size()) {
        return -1;
    }
    int count = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const QPoint p(static_cast<int>(i % static_cast<std::size_t>(w)), static_cast<int>(i / static_cast<std::size_t>(w)));
        if (area.contains(p) == inside && a[i] != b[i]) {
            ++count;
        }
    }
    return count;
}

class region_pass : public window_fixture
{
protected:
    static constexpr int w = 90;
    static constexpr int h = 70;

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
        set_check(&MainWindow::cb_shrink_mask, r.crop);
        window->rect_crop = r.crop ? QRectF(33.0, 10.0, 40.0, 50.0) : QRectF(0.0, 0.0, w, h);
        window->view_mode = r.view_mode;
        run_pass();
    }

    pass_images images() const { return pass_images{bytes_of(window->image_mask_optimized), pixels_of(window->image_result)}; }

    void paint(const mark& m)
    {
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
    }

    // A whole pass on the masks as they are now, after which the window's
    // working mask and result go back to `kept`, so that the series goes on
    // from the region pass's images.
    pass_images whole_pass_then_back(const pass_images& kept, bool fast)
    {
        run_pass(fast);
        const pass_images whole = images();
        std::copy(kept.working.begin(), kept.working.end(), window->image_mask_optimized.data);
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(window->image_result.scanLine(y));
            std::copy(kept.result.begin() + static_cast<std::ptrdiff_t>(y) * w,
                kept.result.begin() + static_cast<std::ptrdiff_t>(y + 1) * w, row);
        }
        return whole;
    }

    // One mark and its region pass: the region as a whole pass gives it, the
    // view outside unchanged and, with `window_only`, the working mask
    // outside too. Returns the stain mask the pass left.
    std::vector<unsigned char> check_mark(const mark& m, bool fast, bool window_only)
    {
        const pass_images before = images();
        paint(m);
        run_pass(sv_marking::region_block(*window, m.area), fast);
        const pass_images after = images();
        const std::vector<unsigned char> stains = bytes_of(window->image_mask_stain);
        const pass_images whole = whole_pass_then_back(after, fast);
        EXPECT_EQ(after.working.size(), static_cast<std::size_t>(w * h));
        EXPECT_EQ(after.result.size(), static_cast<std::size_t>(w * h));
        EXPECT_EQ(differences(after.working, whole.working, w, m.area, true), 0);
        EXPECT_EQ(differences(after.result, whole.result, w, m.area, true), 0);
        EXPECT_EQ(differences(after.result, before.result, w, m.area, false), 0);
        if (window_only) {
            EXPECT_EQ(differences(after.working, before.working, w, m.area, false), 0);
        }
        return stains;
    }
};

TEST_F(region_pass, marks_give_their_region_the_images_of_a_whole_pass)
{
    const settings_row rows[] = {
        {"composite, blur 3, fast", 3, "3", "0", false, true, "0"},
        {"composite, blur 4 and enlarge 2, normal", 3, "4", "2", false, false, "0"},
        {"composite, alternate blur 2, fast, dust remover", 3, "2", "1", true, true, "20"},
        {"mask view, blur 5, fast", 1, "5", "0", false, true, "0"},
        {"photo view, enlarge 3, fast", 0, "0", "3", false, true, "0"},
        {"composite, no filters, fast", 3, "0", "0", false, true, "0"},
        {"composite, blur 7 and enlarge 1, normal", 3, "7", "1", false, false, "0"},
        {"composite, cropped, blur 3 and enlarge 1, fast", 3, "3", "1", false, true, "0", true},
        {"mask view, cropped, blur 2, normal", 1, "2", "0", false, false, "0", true},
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
        prepare(r);
        // Without a stain search due the pass works over its window only.
        const bool window_only = std::string(r.dust) == "0";
        for (std::size_t i = 0; i < marks.size(); ++i) {
            SCOPED_TRACE(i);
            check_mark(marks[i], r.fast, window_only);
        }
    }
}

TEST_F(region_pass, a_series_of_region_passes_leaves_the_images_of_one_whole_pass)
{
    enum class extra
    {
        none,
        artificial_shadow,
        small_ai_shadow,
        srgb_profile,
        adobe_rgb_profile
    };
    struct row
    {
        const char* name;
        settings_row settings;
        extra added;
        // The artificial shadow's strength, blur and vertical offset.
        const char* shadow_strength = "60";
        const char* shadow_blur = "300";
        const char* shadow_offset = "40";
        // A look table (which sets every alpha to 0xC0) and tinting.
        bool look = false;
    };
    const row rows[] = {
        {"artificial shadow, fast", {"", 3, "3", "0", false, true, "0"}, extra::artificial_shadow},
        {"artificial shadow, normal, cropped", {"", 3, "4", "1", false, false, "0", true}, extra::artificial_shadow},
        {"artificial shadow, blur 600 and offset 80, fast", {"", 3, "3", "0", false, true, "0"},
            extra::artificial_shadow, "60", "600", "80"},
        {"artificial shadow, no blur, offset 60, normal", {"", 3, "2", "1", false, false, "0"},
            extra::artificial_shadow, "45", "0", "60"},
        {"artificial shadow, blur 900, no offset, fast", {"", 3, "3", "0", false, true, "0"},
            extra::artificial_shadow, "80", "900", "0"},
        {"artificial shadow, strength 250, blur 600 and offset 80, cropped, fast",
            {"", 3, "3", "1", false, true, "0", true}, extra::artificial_shadow, "250", "600", "80"},
        {"artificial shadow, blur 400 and offset 30, output view", {"", 4, "2", "0", false, true, "0"},
            extra::artificial_shadow, "70", "400", "30"},
        {"artificial shadow, look table and tinting, fast", {"", 3, "3", "0", false, true, "0"},
            extra::artificial_shadow, "60", "600", "80", true},
        {"AI shadow smaller than the photo, fast", {"", 3, "3", "0", false, true, "0"}, extra::small_ai_shadow},
        {"AI shadow smaller than the photo, output view", {"", 4, "2", "1", false, false, "0"},
            extra::small_ai_shadow},
        {"working sRGB profile, fast", {"", 3, "3", "0", false, true, "0"}, extra::srgb_profile},
        {"Adobe RGB profile, fast", {"", 3, "3", "1", false, true, "0"}, extra::adobe_rgb_profile},
        {"Adobe RGB profile, photo view", {"", 0, "0", "2", false, true, "0"}, extra::adobe_rgb_profile},
    };
    const std::vector<mark> marks = {
        {QRect(30, 30, 8, 6), 0, false},
        {QRect(34, 31, 8, 6), 0, false},
        {QRect(36, 33, 8, 6), 255, false},
        {QRect(0, 0, 5, 4), 0, false},
        {QRect(80, 62, 10, 8), 255, false},
        {QRect(41, 40, 6, 6), 0, false},
        // The other two corners and an edge.
        {QRect(84, 0, 6, 5), 0, false},
        {QRect(0, 63, 7, 7), 255, false},
        {QRect(44, 66, 8, 4), 0, false},
    };
    // Colour bytes raised by 101, alpha 0xC0.
    window->lut_full.allocate(1u << 24);
    for (std::uint32_t i = 0; i < (1u << 24); ++i) {
        window->lut_full.data[i] = 0xC0000000u | ((i + 0x656565u) & 0xFFFFFFu);
    }
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        load_photo(w, h);
        set_markings(127);
        set_check(&MainWindow::cb_artificial_shadow, r.added == extra::artificial_shadow);
        window->image_ai_shadow = mask_image();
        window->lut_disabled = !r.look;
        set_tinting(r.look ? 70 : 0);
        set_button(&MainWindow::button_bg_image, r.look);
        if (r.look) {
            set_text(&MainWindow::le_lut, "look.cube");
            set_dial(&MainWindow::dial_lut, 61234);
        }
        if (r.added == extra::artificial_shadow) {
            set_text(&MainWindow::le_shadow_strength, r.shadow_strength);
            set_text(&MainWindow::le_shadow_blur, r.shadow_blur);
            set_text(&MainWindow::le_shadow_vertical_offset, r.shadow_offset);
        } else if (r.added == extra::small_ai_shadow) {
            window->image_ai_shadow =
                make_mask(w / 2, h / 3, [](int x, int y) { return static_cast<unsigned char>(x * 9 + y * 5); });
            set_text(&MainWindow::le_shadow_strength, "90");
        } else if (r.added != extra::none) {
            cmsHPROFILE profile =
                r.added == extra::srgb_profile ? cmsCreate_sRGBProfile() : olv::load_adobe_rgb_profile();
            ASSERT_NE(profile, nullptr);
            window->image_input_rotated.set_icc_profile(static_cast<void*>(profile));
            cmsCloseProfile(profile);
            ASSERT_NE(window->image_input_rotated.get_icc_profile_transform(), nullptr);
        }
        prepare(r.settings);
        // The stroke starts from a whole pass in the stroke's mode.
        run_pass(r.settings.fast);
        const pass_images before = images();
        for (std::size_t i = 0; i < marks.size(); ++i) {
            SCOPED_TRACE(i);
            paint(marks[i]);
            run_pass(sv_marking::region_block(*window, marks[i].area), r.settings.fast);
            if (r.added == extra::artificial_shadow) {
                // Each pass leaves the view a whole pass gives: the shadow
                // around the mark is made again, not darkened twice.
                const pass_images now = images();
                EXPECT_EQ(now.result, whole_pass_then_back(now, r.settings.fast).result);
            }
        }
        const pass_images after = images();
        run_pass(r.settings.fast);
        const pass_images whole = images();

        int inside_working = 0;
        int inside_result = 0;
        for (const mark& m : marks) {
            inside_working += differences(after.working, whole.working, w, m.area, true);
            inside_result += differences(after.result, whole.result, w, m.area, true);
        }
        EXPECT_EQ(inside_working, 0);
        EXPECT_EQ(inside_result, 0);
        if (r.added == extra::artificial_shadow) {
            // The shadow of the marks falls outside them: the view is the
            // whole pass's everywhere, darkened once.
            EXPECT_EQ(after.result, whole.result);
            EXPECT_NE(after.result, before.result);
        } else {
            // Pixels outside every mark's region are as they were.
            int changed = 0;
            for (std::size_t i = 0; i < after.result.size(); ++i) {
                const QPoint p(static_cast<int>(i % w), static_cast<int>(i / w));
                bool in_a_mark = false;
                for (const mark& m : marks) {
                    in_a_mark = in_a_mark || m.area.contains(p);
                }
                if (!in_a_mark && after.result[i] != before.result[i]) {
                    ++changed;
                }
            }
            EXPECT_EQ(changed, 0);
        }
    }
}

TEST_F(region_pass, the_first_marks_change_the_images)
{
    // The series above compares images that the marks do change: the
    // composite shows the brush at once (black over the subject), and the
    // mask view the working mask.
    const settings_row r{"composite, blur 3, fast", 3, "3", "0", false, true, "0"};
    prepare(r);
    const pass_images before = images();
    paint({QRect(30, 30, 8, 6), 0, false});
    run_pass(sv_marking::region_block(*window, QRect(30, 30, 8, 6)), true);
    EXPECT_NE(images().result, before.result);
}

TEST_F(region_pass, a_changed_shape_list_is_drawn_over_the_whole_mask)
{
    // A white shape over the background, added since the last pass: the
    // region pass draws it into the polygon mask and merges it wherever it
    // lies, far from the region too.
    const settings_row r{"composite, blur 3, fast", 3, "3", "0", false, true, "0"};
    prepare(r);
    mask_polygon shape;
    shape.white = true;
    shape.points = {{0.05f, 0.05f}, {0.3f, 0.05f}, {0.3f, 0.3f}, {0.05f, 0.3f}};
    window->polygons.push_back(shape);
    const pass_images before = images();
    run_pass(sv_marking::region_block(*window, QRect(70, 50, 6, 6)), true);
    EXPECT_EQ(window->image_mask_polygon.data[static_cast<std::size_t>(10) * w + 10], 255);
    EXPECT_GT(differences(images().working, before.working, w, QRect(70, 50, 6, 6), false), 0);
    // The next region pass finds the mask drawn and works over its window.
    const pass_images drawn = images();
    window->image_mask_rotated.data[static_cast<std::size_t>(65) * w + 5] = 0;
    run_pass(sv_marking::region_block(*window, QRect(70, 50, 6, 6)), true);
    EXPECT_EQ(differences(images().working, drawn.working, w, QRect(70, 50, 6, 6), false), 0);
}

TEST_F(region_pass, with_a_button_held_the_stains_stay_and_the_pass_keeps_to_its_window)
{
    const settings_row r{"composite, alternate blur 2, fast, dust remover", 3, "2", "1", true, true, "20"};
    prepare(r);
    const std::vector<unsigned char> stains = bytes_of(window->image_mask_stain);
    // The dust remover has marked the speck.
    ASSERT_NE(std::count(stains.begin(), stains.end(), static_cast<unsigned char>(127)),
        static_cast<std::ptrdiff_t>(w * h));

    // The press goes to a window of its own, so that no handler of the main
    // view paints; the cursor rests over the main view.
    ASSERT_NE(window->graphics_view, nullptr);
    QWindow surface;
    surface.resize(8, 8);
    surface.show();
    QTest::mousePress(&surface, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
    QWidget* view = window->graphics_view;
    QCursor::setPos(view->mapToGlobal(QPoint(view->width() / 2, view->height() / 2)));
    ASSERT_TRUE(sv_compute::held_by_press(*window));

    const std::vector<mark> marks = {
        {QRect(56, 8, 10, 9), 0, false},
        {QRect(40, 40, 6, 6), 0, true},
        {QRect(80, 62, 10, 8), 255, false},
    };
    for (std::size_t i = 0; i < marks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(check_mark(marks[i], r.fast, true), stains);
    }
    QTest::mouseRelease(&surface, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
    EXPECT_FALSE(sv_compute::held_by_press(*window));
}

} // namespace
