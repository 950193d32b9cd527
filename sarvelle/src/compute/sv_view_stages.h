#pragma once

// The view stage of the compute pass: the image of the block's view mode
// (photo, mask, cut-out subject) composed into the block's result. The
// values the stage reads from the window are gathered once per pass on the
// GUI thread (read_view_values); the bands get a copy.

#include "window/sv_mainwindow.h"

#include <QRect>

#include <array>
#include <cstdint>

namespace sv_view {

// The per-pass value record of the view stage.
struct view_values
{
    // LUT: v is the intensity dial's value (thousandths of a percent) held
    // to 0..100000. intensity = int(float(v / 1000) / 100 x 1024), k (the
    // photo view's weight of the LUT colour) = the nearest integer to
    // float(v / 1000) x 256 / 100, k_rest = 256 - k, f (the subject view's
    // weight) = float(v / 1000) / 100. Active: the eye is on, a LUT path is
    // shown, the intensity is not 0 and the expanded table holds 2^24
    // entries.
    bool lut_active = false;
    bool lut_full_intensity = false;
    int intensity = 0;
    int k = 0;
    int k_rest = 256;
    float f = 0.0f;
    const std::uint32_t* lut = nullptr;
    // The display colour table (the photo's transform to sRGB); null (no
    // table, or one without 2^24 entries) stands for the identity: colour
    // i, alpha 255.
    const std::uint32_t* icc = nullptr;

    // Tinting: the tint fader above 0 and the background-image button on;
    // the red, green and blue curves.
    bool tint = false;
    std::array<std::array<std::uint8_t, 256>, 3> tint_tables{};

    // Overlays (all off without the block's use_view_options; an absent
    // button draws none): the mask border while its button is on, the
    // markings while the highlight button is off, the stains while the
    // stain button is off.
    bool mask_border = false;
    bool markings = false;
    bool stains = false;

    // Subject view: shadow strength s (1.0 is 100 %), the artificial
    // shadow's box, blur t and offset u. The window's own result takes the
    // photo's colours to sRGB through icc (the photo's transform as a
    // table); without a table the photo is sRGB already.
    float shadow_strength = 0.0f;
    bool artificial_shadow = false;
    float shadow_blur = 0.0f;
    float shadow_offset = 0.0f;

    bool any_overlay() const { return mask_border || markings || stains; }
};

// GUI thread only.
view_values read_view_values(const MainWindow& window, bool use_view_options);

// The LUT values of a dial value v: intensity, k, k_rest, f and the full
// intensity flag (v held to 0..100000 first); lut_active and the tables
// are left alone.
void set_lut_values(view_values& values, int dial_value);

} // namespace sv_view

// The view stage of each build of the pass (step 16): composes the block's
// mode into its result over region (in mode 0 the whole image unless the
// block is a region pass's) and mirrors the window's result to the external
// view. False when the pass must end here (a mode-3 or mode-4 combined mask
// of another size than the photo).
// The block's images must have the sizes the pass gives them.
bool compose_view_sse2(MainWindow& window, MainWindow::update_images_parameters& params, QRect region);
bool compose_view_avx2(MainWindow& window, MainWindow::update_images_parameters& params, QRect region);
