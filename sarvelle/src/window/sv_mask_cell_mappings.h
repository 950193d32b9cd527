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

// The caps of the refinement fields: the dust and hole removers' group
// sizes, and mask enlarge's and mask blur's pixels.
constexpr int remover_cap = 999;
constexpr int mask_cap = 100;

// The integer a refinement fader at position v shows, with the cap c of its
// field: 0 for v = 0, otherwise 10^(v / 1000) truncated and at most c.
int refinement_value(float v, int cap);
QString refinement_text(float v, int cap);
// The fader position kept for the integer n typed into a refinement field:
// 0 for n <= 0; otherwise the smallest position that refinement_value reads
// back as min(n, c), so that the typed value is the one a brush file or the
// settings store gives back. That is a whole position where one reads as the
// value (every value up to 100, most below 455), and otherwise the smallest
// fraction between two positions that does: the fader shows the whole
// position below it, and the field and the files keep the value.
float refinement_position(int n, int cap);
// The position a refinement fader's value is kept as (in a brush file, in
// the settings store), with its field's text (the value of record): the
// fader's own value while it reads as the field's integer, so that a fader
// moved by hand keeps its position; the position of the field's integer
// where that is a fraction of the fader's position (a value typed, or read
// from a file, between two positions); the smallest fraction of the fader's
// position that reads as the field's integer where one does (a value read
// from a file that lies above the smallest position of its integer, such as
// 602.5 for 4 beside 603); else, a fader moved without its handler, the
// fader's value. A field that holds no integer keeps the fader's value.
float kept_refinement_position(float fader_value, const QString& field_text, int cap);

} // namespace sv_mask_cell
