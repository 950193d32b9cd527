#pragma once

// The toolkit's small, lenient JSON reader and its pretty-printing writer.
//
// The reader is a position-driven recursive descent without error
// reporting: malformed text yields whatever could be read, never an
// exception (only a failed allocation raises). Its leniencies are part of
// its behaviour: any single character separates array elements and object
// members, "[1,,2]" reads as [1, null], text between apostrophes is kept
// like a string when blanks are removed, unrecognised text reads as null and
// skips four characters, and a number is floating point exactly when its
// text holds '.', 'e' or 'E'. Nesting deeper than max_nesting_depth reads as
// null.
//
// Reading takes time in proportion to the text whatever it holds: where
// strings and brackets end is found in one pass before reading, and the
// reading position never moves backwards, so an element that reads past its
// container's closing bracket (as an unclosed brace or string, which take the
// rest of the text, does) ends the container there.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace olv {

// The toolkit's byte-string type.
using string = std::string;

// A non-owning range of elements (pointer and length). Reading an index at or
// past the end gives a value-initialised element (NUL for characters), so
// the reader never needs to check the end before looking at a character.
template <typename T>
class view
{
public:
    constexpr view() = default;
    constexpr view(const T* data, size_t size) : data_(data), size_(size) {}
    template <typename Traits, typename Alloc>
    view(const std::basic_string<T, Traits, Alloc>& text) : data_(text.data()), size_(text.size())
    {
    }
    // A view of a temporary string would dangle.
    template <typename Traits, typename Alloc>
    view(std::basic_string<T, Traits, Alloc>&&) = delete;

    constexpr const T* data() const { return data_; }
    constexpr size_t size() const { return size_; }
    constexpr bool empty() const { return size_ == 0; }
    constexpr const T* begin() const { return data_; }
    constexpr const T* end() const { return data_ + size_; }

    constexpr T operator[](size_t index) const { return index < size_ ? data_[index] : T(); }

    // The sub-range of count elements from start. A negative start counts
    // from the end (and stops at the first element); a start at or beyond the
    // end is moved to the last element; the count is cut to what remains.
    constexpr view sub(ptrdiff_t start, size_t count) const
    {
        if (size_ == 0) {
            return view(data_, 0);
        }
        size_t first;
        if (start < 0) {
            const size_t back = static_cast<size_t>(-(start + 1)) + 1;
            first = back >= size_ ? 0 : size_ - back;
        } else {
            first = static_cast<size_t>(start) >= size_ ? size_ - 1 : static_cast<size_t>(start);
        }
        const size_t remaining = size_ - first;
        return view(data_ + first, count < remaining ? count : remaining);
    }

private:
    const T* data_ = nullptr;
    size_t size_ = 0;
};

namespace json {

// The kinds of a value; the number is the value's alternative index.
enum class type : int
{
    null = 0,
    integer = 1,
    floating_point = 2,
    object = 3,
    boolean = 4,
    string = 5,
    array = 6,
};

class value;

// Members in document (or insertion) order; keys need not be unique.
using object = std::vector<std::pair<std::string, value>>;
using array = std::vector<value>;

using value_variant = std::variant<std::monostate, std::int64_t, double, object, bool, std::string, array>;

// A JSON value with value semantics: copies are deep. The alternative index
// (index()) is the kind, as numbered by type; std::get, std::get_if and
// std::holds_alternative work on it directly. A default value is null.
class value : public value_variant
{
public:
    using value_variant::value_variant;
    using value_variant::operator=;

    value() = default;

    type kind() const { return static_cast<type>(index()); }

    // The JSON text of the value. pretty puts each object member on a line
    // of its own, indented by 4 x (indent + 1) blanks; arrays stay on one
    // line. float_format is the printf format of a floating-point value at
    // the top; nested floating-point values are written with "%f". The
    // decimal separator is '.' whatever the locale. An infinite or NaN
    // floating-point value is written as null (JSON has no such numbers).
    std::string to_json(bool pretty = true, int indent = 0, const char* float_format = "%f") const;
};

// Arrays and objects nested deeper than this read as null (the reader
// recurses once per level).
constexpr int max_nesting_depth = 256;

// Characters written as two-character escapes and read back from them, in
// the order of the table. Tab, the solidus and the other control characters
// have no escape; there are no \u escapes.
inline constexpr std::array<std::pair<char, std::string_view>, 8> escape_characters = {{
    {'\\', "\\\\"},
    {'\'', "\\'"},
    {'"', "\\\""},
    {'\n', "\\n"},
    {'\r', "\\r"},
    {'\v', "\\v"},
    {'\b', "\\b"},
    {'\f', "\\f"},
}};

// Reads one value from the start of text after removing every space, line
// feed, carriage return and tab outside quoted regions (a region runs from an
// apostrophe or a double quote to the next one of the same kind; a backslash
// keeps the character after it). Text after the value is ignored; empty
// text reads as null.
value interpret(olv::string text);

// The reader's steps. Each reads from text at pos and advances pos.

// The kind of the value that starts window (at most five characters):
// blanks, line feeds and carriage returns around it are trimmed; '"' is a
// string, '-' or a digit an integer, '[' an array, '{' an object, "true" or
// "false" a boolean; anything else null.
type get_type(std::string window);

// Reads the value at pos, of the kind get_type finds in the five characters
// there. Unrecognised text reads as null and moves pos by four.
value interpret_value(view<char> text, size_t& pos);

// pos on the opening quote. Reads up to the next unescaped double quote and
// unescapes the content in one pass; pos moves past the closing quote. A
// string without a closing quote reads as empty and pos moves to the end of
// the text.
value interpret_string(view<char> text, size_t& pos);

// Reads the run of '+', '-', '.', '0'..'9', 'e' and 'E' at pos: floating point
// when it holds '.', 'e' or 'E', otherwise a 64-bit integer (saturating).
// pos moves past the run.
value interpret_number(view<char> text, size_t& pos);

// true when the characters at pos (up to four) match "true" (pos moves by
// four), otherwise false (pos moves by five).
value interpret_boolean(view<char> text, size_t& pos);

// pos on the '['; reads the elements before the closing bracket at index end
// (the last character of text when not given). pos moves to end + 1, or
// stays after the last element when that read beyond end.
value interpret_array(view<char> text, size_t& pos, size_t end);
value interpret_array(view<char> text, size_t& pos);

// pos on the first character after the '{'; reads the members before the
// closing brace at index end (the last character of text when not given or
// 0). A double quote at pos opens the first key (also an empty one). pos
// moves to end + 1, or stays after the last member when that read beyond
// end.
value interpret_object(view<char> text, size_t& pos, size_t end);
value interpret_object(view<char> text, size_t& pos);

} // namespace json
} // namespace olv
