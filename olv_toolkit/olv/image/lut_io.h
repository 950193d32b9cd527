#pragma once

// The two common text formats of 3D colour lookup tables, read into an
// olv::lut_rgba_variable: ".cube" (red fastest, optional domain) and ".3dl"
// (a shaper line of input positions, then integer values, blue fastest).
// The .cube writer is olv::lut_rgba_variable::save_as_cube.
//
// Both readers parse into a table of their own and change the given table
// only when the whole file was read: every refusal throws olv::exception (the
// message begins "ERROR while loading CUBE LUT: " or "ERROR while loading 3DL
// LUT: ") with the table unchanged. A file that does not exist or cannot be
// opened is such a refusal, with the system's reason; an empty file, or one
// that holds no table at all, is told as that. Paths may be Qt resource
// paths.

#include "olv/image/lut_rgba_variable.h"

#include <QByteArray>
#include <QString>

#include <string>

namespace olv {

// The tolerant number reader of the LUT files. The text is read from its
// last character to its first: "." and "," are both separators, the first
// met is the decimal one and the same character again means digit grouping
// (the result is then every mantissa digit as one integer); the other
// separator after the decimal one is ignored; "e"/"E" makes what was read so
// far the decimal exponent; "-" anywhere negates its part; other characters
// are ignored. "1,234.5" and "1.234,5" read 1234.5, "1.234.567" 1234567,
// "1,234" 1.234, "-2.5E2" -250. Gives default_value when the text holds no
// digit (0 when a separator occurs twice) or the result is not finite.
double parse_double(const std::string& text, double default_value);

// text with "A" to "Z" replaced by "a" to "z"; other bytes unchanged.
std::string to_lower_ascii(const std::string& text);

// Reads a .cube file into table (see above). Keywords in any letter case:
// TITLE, LUT_3D_SIZE (2 to 256; one-dimensional tables are refused),
// DOMAIN_MIN and DOMAIN_MAX; value components are brought into 0..1.
void load_cube_lut(lut_rgba_variable& table, const QString& path);
// The reader of load_cube_lut on the file's bytes.
void load_cube_lut_data(lut_rgba_variable& table, const QByteArray& bytes);

// Reads a .3dl file into table (see above). The shaper line's count of
// numbers is the edge length (2 to 256), its last number the declared input
// maximum; values are divided by the maximum + 1 (the data's own bit depth
// when its values exceed the declared one, with a warning in the log).
void load_3dl_lut(lut_rgba_variable& table, const QString& path);
// The reader of load_3dl_lut on the file's bytes; name stands for the file
// in the log.
void load_3dl_lut_data(lut_rgba_variable& table, const QByteArray& bytes, const QString& name);

} // namespace olv
