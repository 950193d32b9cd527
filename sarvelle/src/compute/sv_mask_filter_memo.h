#pragma once

// The last shrink and blur of the working mask in a region pass. While the
// user paints, every move runs a region pass whose working mask before the
// filters is, as a rule, the one of the move before; the filters then give
// the same mask again. The memo keeps the filters' input and output of the
// last region pass, and a pass whose input and settings are byte for byte
// the same takes the kept output instead of filtering the whole mask again.
// The output depends only on the input and the settings below (the band
// count and the instruction set decide the box blur's rounding), so a taken
// output is the one the filters would give.

#include "olv/image/image_simple.h"

namespace sv_compute {

// Everything the filters' output depends on besides the input pixels.
struct mask_filter_settings
{
    int width = 0;
    int height = 0;
    // Shrink radius (0: none).
    int shrink = 0;
    // Box blur radius and number of blur calls (0: none).
    int blur_radius = 0;
    int blur_count = 0;
    // The resolved band count and the toolkit's build.
    int core_count = 0;
    bool avx2 = false;

    bool operator==(const mask_filter_settings& other) const;
};

// The settings of the current process state for a mask of width x height.
mask_filter_settings current_filter_settings(int width, int height, int shrink, int blur_radius, int blur_count);

// When the kept run has these settings and its input equals the mask byte
// for byte, writes the kept output into the mask and returns true;
// otherwise leaves the mask as it is and returns false.
bool take_filtered_mask(const mask_filter_settings& settings,
    olv::image_unified<olv::image_simple<1, unsigned char>>& mask);

// Keeps the mask as the input of a run with these settings; the run counts
// once remember_filter_output has kept its output.
void remember_filter_input(const mask_filter_settings& settings,
    const olv::image_unified<olv::image_simple<1, unsigned char>>& mask);
void remember_filter_output(const olv::image_unified<olv::image_simple<1, unsigned char>>& mask);

// Drops the kept run and its memory.
void forget_filtered_mask();

} // namespace sv_compute
