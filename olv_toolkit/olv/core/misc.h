#pragma once

// Small free functions of the toolkit: string splitting and number
// extraction, bounded printf-style formatting, natural-order comparison,
// date-text conversions, Unicode code-point conversions, a 32-bit hash,
// directory listing, a sleep and two rectangle helpers for rotated images.

#include <QRect>
#include <QSize>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace olv {

// Cuts text at every separator (empty pieces included). With max_parts > 0
// at most max_parts cuts are made and the rest of the text, further
// separators included, is the last piece. An empty text gives one empty piece.
std::vector<std::string> split(const std::string& text, char separator, int max_parts = 0);

// Extracts the first integer of text after every character other than '-'
// and '0'..'9' has been blanked: "a12b" -> 12, "12-34" -> 12, "x 7" -> 7.
// Never throws: without a digit or '-', or when no number can be read
// ("-", "--5") or it is outside the int range, the result is default_value.
int string_to_int(const std::string& text, int default_value);

// printf-style formatting into at most max_length - 1 characters (the
// longer result is cut off). Returns "" when formatting fails or
// max_length is 0.
std::string snprintf(size_t max_length, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Natural-order strict less-than: runs of decimal digits compare by value
// (file2 < file10), a digit sorts before a non-digit, other characters by
// UTF-16 code unit. Case-sensitive, no locale.
bool compare_qstring_naturally(const QString& a, const QString& b);

// Local time of 01:00:00 (no daylight saving) on the date of date_text, in
// one of the layouts dd.mm.yy, yy-mm-dd, mm/dd/yy, yyyy-mm-dd, dd.mm.yyyy,
// mm/dd/yyyy.
time_t timestamp_conversion(const std::string& date_text);

// strftime of the local time of time (0 means now) with format; "" when the
// text would not fit in 100 characters.
std::string timestamp_conversion(const time_t& time, const std::string& format);

// UTF-8 bytes of code_point, most significant first, zero-filled; all zero
// above U+10FFFF.
std::array<unsigned char, 4> unicode_character_to_utf8(unsigned code_point);

// UTF-16 units of code_point (second unit 0 for one-unit code points); both
// zero for surrogate code points and above U+10FFFF.
std::array<wchar_t, 2> unicode_character_to_utf16(unsigned code_point);

// Decodes one UTF-8 sequence at cursor and advances past it. Gives 0 and
// leaves cursor when the lead byte is invalid or remaining is too short.
uint32_t utf8_to_unicode_character(char*& cursor, size_t remaining);

// Decodes one UTF-16 code point (units held in wchar_t) at cursor and
// advances past it. Gives 0 and leaves cursor for a high surrogate with
// remaining below 2; a high surrogate without a low one fails the toolkit
// assertion.
uint32_t utf16_to_unicode_character(wchar_t*& cursor, size_t remaining);

// MurmurHash3, x86 32-bit variant.
uint32_t hash_murmur3_32(const uint8_t* data, size_t length, uint32_t seed);

// The process's working directory; "" when it cannot be read.
std::string current_working_dir();

struct dir_entry
{
    std::string name;  // the entry's own name
    std::string path;  // directory + "/" + name
    bool is_directory; // false also when the entry's status cannot be read
};

// The entries of directory ("." and ".." excepted) in the order the system
// returns them; empty when the directory cannot be opened.
std::vector<dir_entry> read_dir(std::string directory);

// Sleeps the calling thread for seconds (fractions included); nothing for
// values of 0 or less or NaN, very long values saturate.
void sleep_double(double seconds);

// Maps rect inside an image of size to the same region after the image has
// been turned by quarter_turns x 90 degrees clockwise. For one or three
// turns new_size is the turned image's size when both components are >= 0,
// otherwise the size transposed.
QRect qrect_rotate_90_inside_rect(const QRect& rect, int quarter_turns, const QSize& size, QSize new_size = QSize(-1, -1));

// The largest rectangle with rect's proportions, centred on (W/2, H/2), that
// stays inside rect's area turned by degrees about its centre, intersected
// with rect.
QRect qrect_inside_rotated(const QRect& rect, float degrees);

} // namespace olv
