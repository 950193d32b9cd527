#include "olv/core/json.h"

#include "olv/core/misc.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>

namespace olv {
namespace json {

namespace {

constexpr size_t no_position = static_cast<size_t>(-1);

// Levels of arrays and objects being read on this thread.
thread_local int reading_depth = 0;

class depth_scope
{
public:
    depth_scope() { ++reading_depth; }
    ~depth_scope() { --reading_depth; }
    depth_scope(const depth_scope&) = delete;
    depth_scope& operator=(const depth_scope&) = delete;
};

// The "C" locale for number conversions that must not depend on the user's
// locale. Made once, kept for the life of the process.
locale_t c_locale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Switches the calling thread's numeric locale to "C" for its lifetime and
// then restores the thread's previous locale. Other threads and the
// process-wide locale are not touched.
class c_numeric_locale_scope
{
public:
    c_numeric_locale_scope()
    {
        const locale_t copy = duplocale(uselocale(static_cast<locale_t>(nullptr)));
        if (copy == static_cast<locale_t>(nullptr)) {
            return;
        }
        own_ = newlocale(LC_NUMERIC_MASK, "C", copy);
        if (own_ == static_cast<locale_t>(nullptr)) {
            freelocale(copy);
            return;
        }
        previous_ = uselocale(own_);
    }
    ~c_numeric_locale_scope()
    {
        if (own_ != static_cast<locale_t>(nullptr)) {
            uselocale(previous_);
            freelocale(own_);
        }
    }
    c_numeric_locale_scope(const c_numeric_locale_scope&) = delete;
    c_numeric_locale_scope& operator=(const c_numeric_locale_scope&) = delete;

private:
    locale_t own_ = static_cast<locale_t>(nullptr);
    locale_t previous_ = static_cast<locale_t>(nullptr);
};

// Character -> the letter of its escape (0: written as it is).
struct escape_tables
{
    char escape_letter[256] = {};
    char unescaped[256] = {};
    bool has_unescape[256] = {};
    constexpr escape_tables()
    {
        for (const auto& pair : escape_characters) {
            const auto c = static_cast<unsigned char>(pair.first);
            const auto letter = static_cast<unsigned char>(pair.second[1]);
            escape_letter[c] = pair.second[1];
            unescaped[letter] = pair.first;
            has_unescape[letter] = true;
        }
    }
};
constexpr escape_tables tables;

bool is_trimmed_blank(char c)
{
    return c == ' ' || c == '\n' || c == '\r';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_number_character(char c)
{
    return is_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

type type_of_window(const char* p, size_t n)
{
    while (n > 0 && is_trimmed_blank(p[0])) {
        ++p;
        --n;
    }
    while (n > 0 && is_trimmed_blank(p[n - 1])) {
        --n;
    }
    if (n == 0) {
        return type::null;
    }
    const char first = p[0];
    if (first == '"') {
        return type::string;
    }
    if (first == '-' || is_digit(first)) {
        return type::integer;
    }
    if (first == '[') {
        return type::array;
    }
    if (first == '{') {
        return type::object;
    }
    if (n < 4) {
        return type::null;
    }
    if (std::memcmp(p, "true", 4) == 0 || (n >= 5 && std::memcmp(p, "false", 5) == 0)) {
        return type::boolean;
    }
    return type::null;
}

// The first double quote at or after start that is not escaped by a
// backslash; no_position without one.
size_t find_closing_quote(view<char> text, size_t start)
{
    const char* d = text.data();
    const size_t n = text.size();
    // Each byte is searched once for a quote and once for a backslash.
    const char* quote = nullptr;
    size_t i = start;
    while (i < n) {
        if (quote == nullptr || quote < d + i) {
            quote = static_cast<const char*>(std::memchr(d + i, '"', n - i));
            if (quote == nullptr) {
                return no_position;
            }
        }
        const auto* escape = static_cast<const char*>(std::memchr(d + i, '\\', static_cast<size_t>(quote - (d + i))));
        if (escape == nullptr) {
            return static_cast<size_t>(quote - d);
        }
        i = static_cast<size_t>(escape - d) + 2;
    }
    return no_position;
}

// The index of the bracket that closes the one at pos: the first close that
// is not balanced by an open after pos. Double-quoted strings are stepped
// over, so brackets inside them do not count. Without one: the larger of the
// text length and pos + 1.
size_t find_closing_bracket(view<char> text, size_t pos, char open, char close)
{
    const char* d = text.data();
    const size_t n = text.size();
    size_t depth = 0;
    for (size_t i = pos + 1; i < n; ++i) {
        const char c = d[i];
        if (c == '"') {
            const size_t q = find_closing_quote(text, i + 1);
            if (q == no_position) {
                break;
            }
            i = q;
        } else if (c == open) {
            ++depth;
        } else if (c == close) {
            if (depth == 0) {
                return i;
            }
            --depth;
        }
    }
    return std::max(n, pos + 1);
}

std::string unescape(const char* p, size_t n)
{
    if (std::memchr(p, '\\', n) == nullptr) {
        return std::string(p, n);
    }
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const char c = p[i];
        if (c == '\\' && i + 1 < n) {
            const auto letter = static_cast<unsigned char>(p[i + 1]);
            if (tables.has_unescape[letter]) {
                out.push_back(tables.unescaped[letter]);
                ++i;
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

// printf's atoi on the run, in 64 bits and saturating: an optional sign,
// then digits up to the first other character.
std::int64_t parse_integer(const char* p, const char* end)
{
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    constexpr std::uint64_t max_positive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const std::uint64_t limit = negative ? max_positive + 1 : max_positive;
    std::uint64_t magnitude = 0;
    for (; p < end && is_digit(*p); ++p) {
        const auto digit = static_cast<std::uint64_t>(*p - '0');
        if (magnitude > (limit - digit) / 10) {
            magnitude = limit;
            break;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (negative) {
        return magnitude == max_positive + 1 ? std::numeric_limits<std::int64_t>::min()
                                             : -static_cast<std::int64_t>(magnitude);
    }
    return static_cast<std::int64_t>(magnitude);
}

// strtod in the "C" locale on the run (and nothing after it): as much of it
// as forms a number, 0 when nothing does.
double parse_floating_point(const char* p, const char* end)
{
    double result = 0.0;
    // The common case without a '+' sign; from_chars is correctly rounded
    // like strtod and needs no terminator.
    if (p < end && *p != '+') {
        const auto [stop, error] = std::from_chars(p, end, result);
        (void)stop;
        if (error == std::errc()) {
            return result;
        }
        if (error == std::errc::invalid_argument) {
            return 0.0;
        }
    }
    // Overflow, underflow and leading '+': strtod on a terminated copy.
    const std::string copy(p, end);
    return strtod_l(copy.c_str(), nullptr, c_locale());
}

// Deletes blanks, line feeds, carriage returns and tabs outside quoted
// regions, in one pass.
void remove_whitespace(std::string& text)
{
    const size_t n = text.size();
    char* d = text.data();
    size_t w = 0;
    char region = 0;
    for (size_t r = 0; r < n; ++r) {
        const char c = d[r];
        if (c == '\\') {
            d[w++] = c;
            if (r + 1 < n) {
                d[w++] = d[++r];
            }
            continue;
        }
        if (region != 0) {
            if (c == region) {
                region = 0;
            }
            d[w++] = c;
            continue;
        }
        if (c == '"' || c == '\'') {
            region = c;
        } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            continue;
        }
        d[w++] = c;
    }
    text.resize(w);
}

// Positions beyond the text read like its end.
void clamp_position(view<char> text, size_t& pos)
{
    if (pos > text.size()) {
        pos = text.size();
    }
}

void append_spaces(std::string& out, long long levels)
{
    if (levels > 0) {
        out.append(static_cast<size_t>(levels) * 4, ' ');
    }
}

void write_floating_point(std::string& out, double v, const char* format)
{
    if (format == nullptr) {
        format = "%f";
    }
    // 100 characters as a rule; a longer result (a huge value in "%f")
    // would be cut, so it is formatted again with room enough.
    size_t limit = 100;
    std::string text = olv::snprintf(limit, format, v);
    while (text.size() + 1 >= limit && limit < (size_t(1) << 20)) {
        limit *= 8;
        text = olv::snprintf(limit, format, v);
    }
    std::replace(text.begin(), text.end(), ',', '.');
    out += text;
}

void write_string(std::string& out, const std::string& s)
{
    out.push_back('"');
    for (const char c : s) {
        const char letter = tables.escape_letter[static_cast<unsigned char>(c)];
        if (letter != 0) {
            out.push_back('\\');
            out.push_back(letter);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

void write_value(std::string& out, const value& v, bool pretty, long long indent, const char* float_format)
{
    switch (v.kind()) {
    case type::null:
        out += "null";
        break;
    case type::integer: {
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::get<std::int64_t>(v));
        out.append(buffer, result.ptr);
        break;
    }
    case type::floating_point:
        write_floating_point(out, std::get<double>(v), float_format);
        break;
    case type::object: {
        const object& members = std::get<object>(v);
        if (pretty) {
            if (indent != 0) {
                out.push_back('\n');
                append_spaces(out, indent);
            }
            out += "{\n";
            for (size_t i = 0; i < members.size(); ++i) {
                append_spaces(out, indent + 1);
                out.push_back('"');
                out += members[i].first;
                out += "\": ";
                write_value(out, members[i].second, true, indent + 1, "%f");
                if (i + 1 < members.size()) {
                    out.push_back(',');
                }
                out.push_back('\n');
            }
            append_spaces(out, indent);
            out.push_back('}');
        } else {
            out.push_back('{');
            for (size_t i = 0; i < members.size(); ++i) {
                if (i > 0) {
                    out.push_back(',');
                }
                out.push_back('"');
                out += members[i].first;
                out += "\":";
                write_value(out, members[i].second, false, indent + 1, "%f");
            }
            out.push_back('}');
        }
        break;
    }
    case type::boolean:
        out += std::get<bool>(v) ? "true" : "false";
        break;
    case type::string:
        write_string(out, std::get<std::string>(v));
        break;
    case type::array: {
        const array& elements = std::get<array>(v);
        out.push_back('[');
        for (size_t i = 0; i < elements.size(); ++i) {
            if (i > 0) {
                out += pretty ? ", " : ",";
            }
            write_value(out, elements[i], pretty, indent, "%f");
        }
        out.push_back(']');
        break;
    }
    }
}

} // namespace

std::string value::to_json(bool pretty, int indent, const char* float_format) const
{
    const c_numeric_locale_scope numeric_locale;
    std::string out;
    write_value(out, *this, pretty, indent, float_format);
    return out;
}

type get_type(std::string window)
{
    return type_of_window(window.data(), window.size());
}

value interpret_value(view<char> text, size_t& pos)
{
    clamp_position(text, pos);
    const view<char> window = text.sub(static_cast<ptrdiff_t>(pos), 5);
    switch (type_of_window(window.data(), window.size())) {
    case type::integer:
    case type::floating_point:
        return interpret_number(text, pos);
    case type::boolean:
        return interpret_boolean(text, pos);
    case type::string:
        return interpret_string(text, pos);
    case type::object: {
        const size_t end = find_closing_bracket(text, pos, '{', '}');
        if (reading_depth >= max_nesting_depth) {
            pos = end + 1;
            return value();
        }
        pos += 1;
        return interpret_object(text, pos, end);
    }
    case type::array: {
        const size_t end = find_closing_bracket(text, pos, '[', ']');
        if (reading_depth >= max_nesting_depth) {
            pos = end + 1;
            return value();
        }
        return interpret_array(text, pos, end);
    }
    case type::null:
        break;
    }
    pos += 4;
    return value();
}

value interpret_string(view<char> text, size_t& pos)
{
    clamp_position(text, pos);
    const size_t start = pos + 1;
    const size_t close = find_closing_quote(text, start);
    if (close == no_position) {
        // Without a closing quote the rest of the text is used up; the
        // position never moves backwards.
        pos = std::max(start, text.size());
        return value(std::string());
    }
    value result(unescape(text.data() + start, close - start));
    pos = close + 1;
    return result;
}

value interpret_number(view<char> text, size_t& pos)
{
    clamp_position(text, pos);
    const char* d = text.data();
    const size_t start = pos;
    bool floating = false;
    while (pos < text.size() && is_number_character(d[pos])) {
        const char c = d[pos];
        floating = floating || c == '.' || c == 'e' || c == 'E';
        ++pos;
    }
    if (floating) {
        return value(parse_floating_point(d + start, d + pos));
    }
    return value(parse_integer(d + start, d + pos));
}

value interpret_boolean(view<char> text, size_t& pos)
{
    clamp_position(text, pos);
    if (text[pos] == 't') {
        const size_t compared = std::min<size_t>(4, text.size() - pos);
        if (std::memcmp(text.data() + pos, "true", compared) == 0) {
            pos += 4;
            return value(true);
        }
    }
    pos += 5;
    return value(false);
}

value interpret_array(view<char> text, size_t& pos, size_t end)
{
    clamp_position(text, pos);
    const depth_scope level;
    array elements;
    while (pos + 1 < end) {
        ++pos;
        elements.push_back(interpret_value(text, pos));
    }
    pos = end + 1;
    return value(std::move(elements));
}

value interpret_array(view<char> text, size_t& pos)
{
    return interpret_array(text, pos, text.empty() ? 0 : text.size() - 1);
}

value interpret_object(view<char> text, size_t& pos, size_t end)
{
    clamp_position(text, pos);
    if (end == 0 && !text.empty()) {
        end = text.size() - 1;
    }
    const depth_scope level;
    object members;
    if (text[pos] == '{' || text[end] == '}') {
        size_t c = pos;
        size_t a = pos + 1;
        while (a < end) {
            size_t key_start;
            if (text[a] == '"') {
                key_start = a + 1;
            } else if (text[c] == '"') {
                key_start = a;
            } else {
                break;
            }
            if (key_start >= text.size()) {
                break;
            }
            const size_t key_end = find_closing_quote(text, key_start);
            if (key_end == no_position || text[key_end + 1] != ':') {
                break;
            }
            size_t value_pos = key_end + 2;
            value member = interpret_value(text, value_pos);
            members.emplace_back(std::string(text.data() + key_start, key_end - key_start), std::move(member));
            c = value_pos;
            a = c + 1;
        }
    }
    pos = end + 1;
    return value(std::move(members));
}

value interpret_object(view<char> text, size_t& pos)
{
    return interpret_object(text, pos, 0);
}

value interpret(olv::string text)
{
    remove_whitespace(text);
    size_t pos = 0;
    return interpret_value(view<char>(text.data(), text.size()), pos);
}

} // namespace json
} // namespace olv
