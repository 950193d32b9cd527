/*
 * Turns ten typed number lists and a string list into a tagged byte sequence and back. Writing
 * visits the lists in one fixed order and picks a block or single-value entries by list length;
 * reading walks the bytes with one position and lets each tag choose the list to fill. The hex and
 * text dumps and the element count are built on the same list visitor, so that tag numbers,
 * headings and lists stay in step.
 */
#include "olv/core/packet.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>
#include <type_traits>

namespace olv {

namespace {

constexpr unsigned char string_tag = 12;
// Added to a single-value tag it gives the block tag: 32-bit ints have tag 5 alone and 21 as a
// block.
constexpr unsigned char compact_offset = 16;
// The count of a block is stored in one byte, which cannot hold more.
constexpr size_t max_compact_count = 255;
constexpr size_t long_string_limit = 100;

// Headings of the number lists in describe(), by single-value tag - 1.
const char* const list_headings[] = {
    "8-Bit ints (",    "\n8-Bit unsigned ints (",  "\n16-Bit ints (", "\n16-Bit unsigned ints (",
    "\n32-Bit ints (", "\n32-Bit unsigned ints (", "\n64-Bit ints (", "\n64-Bit unsigned ints (",
    "\nfloats (",      "\ndoubles (",
};

// The unsigned integer with the bits of T.
template <typename T>
using bits_of = std::conditional_t<sizeof(T) == 1, uint8_t,
    std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;

// Appends the bits of value, lowest byte first: the uint16_t 0x0102 becomes the bytes 02 01.
// Copying into an integer keeps the exact bits of floats, and shifting makes the result
// independent of the machine's byte order.
template <typename T>
void append_value(std::string& out, T value)
{
    bits_of<T> bits;
    std::memcpy(&bits, &value, sizeof(T));
    for (size_t i = 0; i < sizeof(T); ++i) {
        out.push_back(static_cast<char>(static_cast<unsigned char>(bits >> (8 * i))));
    }
}

// Reads a little-endian value at data; the caller has checked the length.
template <typename T>
T read_value(const unsigned char* data)
{
    bits_of<T> bits = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        // Shifting an 8-bit or 16-bit operand yields an int, so the result is cast back to the
        // width of T.
        bits = static_cast<bits_of<T>>(bits | (static_cast<bits_of<T>>(data[i]) << (8 * i)));
    }
    T value;
    std::memcpy(&value, &bits, sizeof(T));
    return value;
}

// Calls f(list, tag) for each of the ten number lists in the order of the
// binary form; tag is the list's single-value tag.
template <typename Packet, typename F>
void for_each_number_list(Packet& p, F&& f)
{
    // These numbers must match the cases of with_number_list: serialize writes tags taken from
    // here, and deserialize looks them up there.
    f(p.int8_values, 1);
    f(p.uint8_values, 2);
    f(p.int16_values, 3);
    f(p.uint16_values, 4);
    f(p.int32_values, 5);
    f(p.uint32_values, 6);
    f(p.int64_values, 7);
    f(p.uint64_values, 8);
    f(p.float_values, 9);
    f(p.double_values, 10);
}

// Calls f(list) for the number list of single-value tag 1..10.
template <typename F>
void with_number_list(packet& p, unsigned tag, F&& f)
{
    switch (tag) {
    case 1: f(p.int8_values); break;
    case 2: f(p.uint8_values); break;
    case 3: f(p.int16_values); break;
    case 4: f(p.uint16_values); break;
    case 5: f(p.int32_values); break;
    case 6: f(p.uint32_values); break;
    case 7: f(p.int64_values); break;
    case 8: f(p.uint64_values); break;
    case 9: f(p.float_values); break;
    case 10: f(p.double_values); break;
    default: break;
    }
}

// Prints a value of a number list; 8-bit values as numbers, not characters.
template <typename T>
void print_value(std::ostringstream& os, T value)
{
    if constexpr (sizeof(T) == 1) {
        os << static_cast<int>(value);
    } else {
        os << value;
    }
}

} // namespace

packet::packet(const std::string& bytes)
{
    deserialize(bytes);
}

void packet::deserialize(const std::string& bytes)
{
    for_each_number_list(*this, [](auto& list, int) { list.clear(); });
    string_values.clear();

    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = bytes.size();
    size_t p = 0;
    // At the top of each round p stands on a tag byte. Every branch either returns or moves p
    // forward by at least one, so the loop ends on any input, and p < size keeps the subtraction
    // for rest from wrapping.
    while (p < size) {
        const unsigned tag = data[p];
        // Bytes that follow the tag byte.
        const size_t rest = size - p - 1;
        const unsigned char* payload = data + p + 1;

        if (tag >= 1 && tag <= 10) {
            bool complete = false;
            with_number_list(*this, tag, [&](auto& list) {
                using T = typename std::decay_t<decltype(list)>::value_type;
                // A value cut off by the end of the bytes leaves complete false, which ends the
                // reading after the callback; the callback itself cannot return from deserialize.
                if (rest >= sizeof(T)) {
                    list.push_back(read_value<T>(payload));
                    // The step is taken in here because the value's size is known only where the
                    // list's type is.
                    p += 1 + sizeof(T);
                    complete = true;
                }
            });
            if (!complete) {
                return;
            }
        } else if (tag >= 1 + compact_offset && tag <= 10 + compact_offset) {
            // Without a count byte, rest - 1 below would wrap to a huge number and pass the length
            // check.
            if (rest < 1) {
                return;
            }
            const size_t count = payload[0];
            bool complete = false;
            with_number_list(*this, tag - compact_offset, [&](auto& list) {
                using T = typename std::decay_t<decltype(list)>::value_type;
                if (rest - 1 >= count * sizeof(T)) {
                    // A block stands for the whole list and replaces values read into it earlier,
                    // while single-value entries append. The bytes 1 5 17 1 7 therefore leave
                    // int8_values with just 7.
                    list.resize(count);
                    for (size_t i = 0; i < count; ++i) {
                        list[i] = read_value<T>(payload + 1 + i * sizeof(T));
                    }
                    // Tag, count byte and values: a block of three 16-bit ints takes 2 + 3 * 2 = 8
                    // bytes.
                    p += 2 + count * sizeof(T);
                    complete = true;
                }
            });
            if (!complete) {
                return;
            }
        } else if (tag == string_tag) {
            if (rest < 4) {
                return;
            }
            const size_t length = read_value<uint32_t>(payload);
            // Subtracting from rest, already known to be at least 4, cannot wrap, whereas adding 4
            // to a large length could where size_t has 32 bits.
            if (rest - 4 < length) {
                return;
            }
            string_values.emplace_back(reinterpret_cast<const char*>(payload + 4), length);
            // One tag byte, four length bytes and the text: "abc" takes 8 bytes.
            p += 5 + length;
        } else if (tag == 11 || tag == 27) {
            if (rest < 8) {
                return;
            }
            // Compared in 64 bits before any narrowing: a length beyond the
            // remaining bytes ends the reading.
            const uint64_t length = read_value<uint64_t>(payload);
            if (static_cast<uint64_t>(rest - 8) < length) {
                return;
            }
            string_values.emplace_back(reinterpret_cast<const char*>(payload + 8), static_cast<size_t>(length));
            p += 9 + static_cast<size_t>(length);
        } else {
            // Only the tag byte is skipped, so the byte after an unknown tag such as 0 or 13 is
            // read as a tag itself.
            p += 1;
        }
    }
}

std::string packet::serialize(bool one_tag_per_value) const
{
    std::string out;
    for_each_number_list(*this, [&](const auto& list, int tag) {
        using T = typename std::decay_t<decltype(list)>::value_type;
        // A block costs two bytes plus the values, single entries one extra byte per value. Three
        // 32-bit ints take 14 bytes as a block and 15 singly, while one value is shorter with its
        // own tag. An empty list writes nothing, and a list of 256 or more falls back to single
        // entries.
        if (!one_tag_per_value && list.size() >= 2 && list.size() <= max_compact_count) {
            out.push_back(static_cast<char>(tag + compact_offset));
            out.push_back(static_cast<char>(static_cast<unsigned char>(list.size())));
            for (T value : list) {
                append_value(out, value);
            }
        } else {
            for (T value : list) {
                out.push_back(static_cast<char>(tag));
                append_value(out, value);
            }
        }
    });
    for (const std::string& s : string_values) {
        out.push_back(static_cast<char>(string_tag));
        append_value(out, static_cast<uint32_t>(s.size()));
        out.append(s);
    }
    return out;
}

std::string packet::to_hex() const
{
    static const char digits[] = "0123456789ABCDEF";
    const std::string bytes = serialize(false);
    std::string out;
    out.reserve(bytes.size() * 3);
    for (char c : bytes) {
        // Where char is signed, bytes from 0x80 up would be negative and index before the digits;
        // 0x9F must give "9F ".
        const auto b = static_cast<unsigned char>(c);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
        out.push_back(' ');
    }
    return out;
}

std::string packet::describe(bool skip_long_strings, bool without_hex) const
{
    std::ostringstream os;
    // The classic locale keeps digit grouping and decimal commas of a global locale out of the
    // dump.
    os.imbue(std::locale::classic());
    if (without_hex) {
        os << "packet data:\n";
    } else {
        os << "packet data: " << to_hex() << '\n';
    }
    for_each_number_list(*this, [&](const auto& list, int tag) {
        // Tags start at 1 and headings at 0. Each heading but the first brings its own leading
        // line break, so none is needed after a list.
        os << list_headings[tag - 1] << list.size() << "): ";
        for (auto value : list) {
            os << ' ';
            print_value(os, value);
        }
    });
    os << "\nstrings (" << string_values.size() << "): ";
    for (const std::string& s : string_values) {
        if (skip_long_strings && s.size() > long_string_limit) {
            os << " [string with " << s.size() << " bytes skipped]";
        } else {
            os << " \"" << s << '"';
        }
    }
    return os.str();
}

uint32_t packet::count_elements() const
{
    // The sum is kept in 64 bits so that a total above the 32-bit maximum is still seen as such
    // and clamped instead of wrapping.
    uint64_t total = string_values.size();
    for_each_number_list(*this, [&](const auto& list, int) { total += list.size(); });
    return static_cast<uint32_t>(std::min<uint64_t>(total, std::numeric_limits<uint32_t>::max()));
}

} // namespace olv
