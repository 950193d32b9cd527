#pragma once

// The stored form of the themes: the setting "themes" holds a JSON array
// with one object per theme, {"background": <path>, "lut": <path>}, in the
// order of the tiles.

#include <QString>

#include <utility>
#include <vector>

// A theme's background path and LUT path, in this order.
using sv_theme_paths = std::pair<QString, QString>;

// The text stored under "themes": the array written by Qt's JSON writer in
// its indented form (four blanks per level, "background" before "lut").
QString sv_themes_json(const std::vector<sv_theme_paths>& themes);

// The themes of a stored text, read with the toolkit's JSON reader: one
// entry per element of the top-level array, in order, with the texts of its
// "background" and "lut" members. A member that is missing or not a string,
// and every member of an element that is not an object, gives an empty
// text; a text that does not read as an array gives no themes.
std::vector<sv_theme_paths> sv_themes_read(const QString& text);
