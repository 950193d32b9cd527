#pragma once

// A small container of typed values with a compact binary form.
//
// The packet knows no field names: the meaning of a value is its position in
// its list, fixed by the code that fills and reads it. The binary form is a
// sequence of entries, each a tag byte and its payload, all numbers
// little-endian with their exact bits:
//
//   tags 1..10   one value of list tag-1 (1, 2, 4 or 8 bytes)
//   tags 17..26  the whole list tag-17: a count byte n, then n values
//   tag 12       a string: 32-bit length, then the bytes
//   tags 11, 27  a string with a 64-bit length (read, never written)
//   other tags   carry nothing and are stepped over

#include <cstdint>
#include <string>
#include <vector>

namespace olv {

class packet
{
public:
    // The lists in the order of the binary form.
    std::vector<int8_t> int8_values;
    std::vector<uint8_t> uint8_values;
    std::vector<int16_t> int16_values;
    std::vector<uint16_t> uint16_values;
    std::vector<int32_t> int32_values;
    std::vector<uint32_t> uint32_values;
    std::vector<int64_t> int64_values;
    std::vector<uint64_t> uint64_values;
    std::vector<float> float_values;
    std::vector<double> double_values;
    std::vector<std::string> string_values;

    // All lists empty.
    packet() = default;

    // All lists empty, then deserialize(bytes).
    explicit packet(const std::string& bytes);

    // Replaces the content by what bytes describe. Never throws on damaged
    // input and never reads past its end: reading stops at the first entry
    // that does not fit into the remaining bytes (an entry that ends early
    // contributes nothing) and keeps the values read before it.
    void deserialize(const std::string& bytes);

    // The binary form. With one_tag_per_value false (the stored form) number
    // lists of 2 to 255 values are written as one block; with true every
    // value gets its own tag. Strings always get one tag each.
    std::string serialize(bool one_tag_per_value = false) const;

    // The bytes of serialize(false) as upper-case hex pairs, each followed by
    // one blank.
    std::string to_hex() const;

    // A readable dump of all lists (no line feed at the end). Strings longer
    // than 100 bytes are summarised when skip_long_strings is set; the hex
    // dump in the first line is left out when without_hex is set.
    std::string describe(bool skip_long_strings = false, bool without_hex = false) const;

    // The number of values in all lists together, strings included
    // (saturating at the 32-bit maximum).
    uint32_t count_elements() const;
};

} // namespace olv
