#pragma once

// The main window set up for compute-pass tests: a photo, an AI mask and
// markings made in memory, the kit controls a test asks for (the one place
// that creates stand-in controls), "custom_core_count" and a pass whose
// images are read back as plain bytes.

#include "window/sv_mainwindow.h"

#include <gtest/gtest.h>

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sarvelle_test {

using mask_image = olv::image_unified<olv::image_simple<1, unsigned char>>;
using result_image = olv::image_unified<olv::image_crossbreed>;
using photo_image = olv::image_unified<olv::image_freeimage>;

// A 32-bit photo of w x h whose pixel (x, y) is colour(x, y), or
// colour_at(x, y).
photo_image make_photo(int w, int h, const std::function<std::uint32_t(int, int)>& colour);
photo_image make_photo(int w, int h);
std::uint32_t colour_at(int x, int y);

// An 8-bit mask of w x h whose pixel (x, y) is value(x, y).
mask_image make_mask(int w, int h, const std::function<unsigned char(int, int)>& value);

// A combined mask (0 subject, 255 background) of w x h: a filled disc of
// subject in the middle with a soft ring, background around it.
mask_image make_subject_disc(int w, int h);

// A combined mask of at least 33 x 26 for stain removal: a subject block
// (5..19, 5..19) with a 2-pixel hole at (10, 10) and (11, 10), and a 3-pixel
// speck at (30..32, 25) in the background.
mask_image make_speck_and_hole(int w, int h);

std::vector<unsigned char> bytes_of(const mask_image& mask);
// Row by row, 32-bit words; empty for a null image.
std::vector<std::uint32_t> pixels_of(const result_image& image);

// Sets "custom_core_count" and puts back what was there when it goes.
class core_count_guard
{
public:
    core_count_guard();
    ~core_count_guard();
    core_count_guard(const core_count_guard&) = delete;
    core_count_guard& operator=(const core_count_guard&) = delete;

    void set(int count);

private:
    int saved_;
};

// A fully built main window over an empty settings store, its ML
// integration stopped.
std::unique_ptr<MainWindow> new_window();

class window_fixture : public ::testing::Test
{
protected:
    // The window with updates no longer suspended, and "custom_core_count"
    // set to 3 (restored afterwards). border_shrink reads bounds_now as its
    // clock, its last run ended at bounds_now and the first run of the
    // process is over: the pass's closing border_shrink(false, false) does
    // nothing until a test moves bounds_now on by 0.1 s or more.
    window_fixture();
    ~window_fixture() override;

    // The photo (as loaded and as rotated) of w x h, and a combined mask
    // with a subject disc of the same size.
    void load_photo(int w, int h);
    // The brush, polygon and stain masks with every pixel at value.
    void set_markings(unsigned char value);
    // A loaded mask (image_mask) of w x h holding a subject band 41 columns
    // wide whose left edge starts at column 60 and moves 10 columns right
    // every 100 rows (a lean of atan(0.1), about 5.71 degrees), and the
    // subject rectangle over the whole mask.
    void set_leaning_band_mask(int w, int h);

    // Stand-in controls, made on first use and given to the window.
    void set_check(olv::checkbox* MainWindow::*member, bool on);
    void set_text(olv::lineedit* MainWindow::*member, const QString& text);
    // A fader (linear, 0..100) at value.
    void set_fader(olv::fader_normal* MainWindow::*member, int value);
    void set_background_blur(int radius);
    // A checkable button in the given state.
    void set_button(olv::button_dark* MainWindow::*member, bool checked);
    // The tint fader (linear, 0..100) at value.
    void set_tinting(int value);
    // The dial's slider at value (thousandths of its unit), without its
    // handler; a dial the window lacks is made with the range -360000 ..
    // 360000.
    void set_dial(olv_dial* MainWindow::*member, int value);
    // The AI progress bar, made on first use, showing value.
    QProgressBar& set_progress_ai(int value);

    // The stand-in controls and views of the photo workflow, each made unless
    // it exists (the cells' controls are the window's own): the LUT switch,
    // graphics_view with both scene items, the saving dialog, the thumbnail
    // area with its layout and theme_layout, and the view-mode buttons in
    // their group (without the window's handler, which belongs to the
    // window's cells).
    void make_workflow_controls();

    // The window shown at 1000 x 700 in the photo view, its main view's scene
    // rectangle far larger than the viewport (whole view pixels map to whole
    // scene pixels at zoom 1) and zoom 1 about the photo's centre.
    void show_photo_view();
    // The main view at zoom z, centred on the rotated photo's centre.
    void zoom_main_view(double z);

    // A cell test's start: the settings cleared, the workflow controls, the
    // start-up over, a w x h photo with neutral markings after one pass; every
    // later pass adds one to `count` (set to 0 here).
    void start_cell_with_photo(int w, int h, int& count);

    void set_core_count(int count) { core_count_.set(count); }

    // One pass through the driver with no block; returns what it wrote on
    // standard output.
    std::string run_pass(bool fast_mode = false);
    // One pass through the driver with the given block.
    std::string run_pass(std::unique_ptr<MainWindow::update_images_parameters> params, bool fast_mode = false);

    // The block the driver builds for the window's own images.
    std::unique_ptr<MainWindow::update_images_parameters> own_block() const;

    std::unique_ptr<MainWindow> window;
    std::chrono::steady_clock::time_point bounds_now{std::chrono::hours(1)};

private:
    core_count_guard core_count_;
};

// True when the text holds the step label (the timer writes "<index> <label>").
bool has_step(const std::string& report, const std::string& label);

} // namespace sarvelle_test
