#pragma once

// The mappings between the Mask cell's fader positions and the numbers in
// their text fields. The faders keep their values as integer positions on a
// base-10 logarithmic scale of a thousand steps per decade.

#include <QString>

namespace sv_mask_cell {

// Brush smoothness in pixels for the fader position v (100 to 2010):
// 10^(v / 1000) - 1.26, the quotient in single precision, limited to 0..100.
double smoothness_from_position(float v);
// The field text of a smoothness: two decimals cut to three characters, and
// by one more when they end in '.' (0.0, 4.3, 30, 100).
QString smoothness_text(double smoothness);
// The fader position of a smoothness: log10(s + 1.26) x 1000, limited to
// 100..2010.
double smoothness_position(double smoothness);

// The integer a refinement fader at position v shows, with the cap c of its
// field: 0 for v = 0, otherwise 10^(v / 1000) truncated and at most c.
int refinement_value(float v, int cap);
QString refinement_text(float v, int cap);
// The fader position for the integer n typed into a refinement field:
// 0 for n <= 0, otherwise log10(min(n, c)) x 1000 truncated.
int refinement_position(int n, int cap);

} // namespace sv_mask_cell
