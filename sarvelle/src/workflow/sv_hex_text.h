#pragma once

// The hexadecimal text form of byte strings, in which a brush file's
// settings packet is kept in its "Description" tag: two upper-case digits per
// byte, high nibble first, no separators.

#include <QString>

#include <string>
#include <string_view>

// "end" gives "656E64"; an empty string gives an empty text.
std::string hex_encode(std::string_view bytes);

// The text is upper-cased first (only 'a' to 'z' change); every pair of
// characters gives one byte, 16 x d(first) + d(second), an odd last
// character is ignored. d is 0 to 9 for '0' to '9' and 10 to 15 for 'A' to
// 'F'; the input is not checked, any other character counts as 0.
std::string hex_decode(std::string_view text);
// The same for text taken from a metadata tag: its characters other than
// Latin-1 count as 0 like any other non-digit.
std::string hex_decode(const QString& text);
