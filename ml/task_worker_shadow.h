#pragma once
// The arithmetic of a shadow-generation task: the canvas around the object
// that the network receives, the level stretch of the returned shadow by its
// histogram, and where the canvas lies on the photo.

#include "ml/task_info.h"

#include <QPoint>
#include <QRect>
#include <QSize>

#include <array>
#include <cstdint>
#include <optional>

// Network parameters of a shadow generator and their defaults. The margins
// and the cut-off share are single-precision values held as doubles.
namespace shadow_parameters {
inline constexpr double default_extra_space_left_right = 0.10000000149011612;
inline constexpr double default_extra_space_top = 0.05000000074505806;
inline constexpr double default_extra_space_bottom = 0.3499999940395355;
inline constexpr float default_cutoff_percent = 0.95f;
inline constexpr int default_target_diff = 16;
inline constexpr int default_histogram_safety_margin = 4;
} // namespace shadow_parameters

// The object-mode canvas for the object bounds (photo pixels, inclusive
// corners): the margins lr x w left and right, t x h above and b x h below,
// each computed in double precision and truncated toward zero; the object's
// top-left corner lies at (x, y) of the canvas. None when the bounds have no
// area or the canvas has no area or does not fit an int.
std::optional<generative_canvas_details> shadow_canvas(const QRect& bounds, double lr, double t, double b);

// The level stretch of a returned shadow.
struct shadow_levels {
    std::uint64_t examined = 0;  // n: pixels in the examined background levels
    std::uint64_t threshold = 0; // thr = n x p, single precision, truncated
    int level = 0;               // the level the walk found
    int cut = 0;                 // white (inverted shadow) or black (normal shadow)
    std::array<unsigned char, 256> curve{};
};

// The levels of a shadow with the histogram hist (hist[v] pixels of value v).
// inverted: dark on white, the background at the bright end; otherwise
// bright on black. p is the share of the examined pixels at or beyond the
// cut-off level, target_diff (D) the number of levels examined at the
// background end (above 256 taken as 256; below 1 nothing is examined) and
// safety_margin (S) the levels the cut-off moves towards the shadow. White is
// at least 1 and black at most 254, so no curve divides by zero.
shadow_levels shadow_level_stretch(const std::array<std::uint64_t, 256>& hist, bool inverted, float p,
                                   int target_diff, int safety_margin);

// Where a canvas of the object mode lies on a photo of the size: the
// destination of the canvas part inside the photo and that part in canvas
// pixels (empty when the canvas misses the photo).
struct shadow_placement {
    QPoint destination;
    QRect source;
};
shadow_placement place_shadow_canvas(const QRect& bounds, const generative_canvas_details& canvas,
                                     const QSize& photo);
