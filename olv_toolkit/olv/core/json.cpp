#include "olv/core/json.h"

#include "olv/core/misc.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <locale.h>
#include <optional>
#include <vector>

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
    // Backslash, double quote and the four brackets.
    bool structural[256] = {};
    constexpr escape_tables()
    {
        for (const char c : {'\\', '"', '[', ']', '{', '}'}) {
            structural[static_cast<unsigned char>(c)] = true;
        }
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
// backslash, scanning from start (a backslash steps over the character after
// it); no_position without one.
size_t scan_closing_quote(view<char> text, size_t start)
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

// Where strings and brackets end, found in one pass over the text, so that
// the reader never scans ahead.
//
// A string that starts after a character other than a backslash ends at the
// first quote after it that follows an even run of backslashes: such a
// quote ends a string whatever quote the string started at. A bracket ends
// at the first closing bracket of its kind, after it, that is not balanced
// by an opening one, counting only brackets outside strings as seen from
// the bracket: the first quote after it opens a string, the string's end is
// found as above, the next quote opens the next string, and so on.
//
// Seen from the start of the text, every character is inside or outside a
// string. A scan that starts outside where that reading is inside (the
// reader gets there when unrecognised text skips four characters into a
// string) sees the opposite at every character up to the next quote that
// follows an odd run of backslashes: both readings are inside after it. So
// two readings cover every scan: brackets are matched with one stack per
// reading and kind, and at such a quote the brackets still open in the
// second reading go on as if nested in the first one's: the n-th one from
// the top closes where the first reading's n-th open level from the top
// does. Levels therefore hold groups of brackets, kept as union-find sets.
//
// A reading position on blanks before a bracket reads as a bracket there:
// it closes where the level below that bracket closes.
class bracket_table
{
public:
    explicit bracket_table(view<char> text);

    // The closing bracket for a value whose kind was found at pos: pos on the
    // bracket, or on blanks before it. Without one: the larger of the text
    // length and pos + 1.
    size_t end_of(size_t pos) const;

private:
    struct stack_pair
    {
        std::deque<size_t> first; // levels of the reading from the text's start
        std::vector<size_t> second; // levels of the opposite reading
    };

    size_t find(size_t set);
    // The level below a bracket about to be pushed: the top level, or a new
    // bottom level standing for the next closing bracket that finds no open
    // one.
    template <typename Stack>
    size_t level_below(Stack& levels);
    void merge_second_into_first(stack_pair& stacks);

    size_t size_;
    std::vector<size_t> positions_; // of the opening brackets, ascending
    // Per set: its closing bracket, or no_position. Bracket k is set k; the
    // sets of bottom levels follow. After construction: per bracket.
    std::vector<size_t> end_;
    std::vector<size_t> parent_; // union-find over sets, while constructing
    // Brackets with blanks before them: (bracket, the set below it), and
    // after construction (bracket, where that set closes).
    std::vector<std::pair<size_t, size_t>> below_;
};

bracket_table::bracket_table(view<char> text) : size_(text.size())
{
    const char* d = text.data();
    const size_t n = text.size();
    const size_t opens = static_cast<size_t>(std::count(d, d + n, '[') + std::count(d, d + n, '{'));
    positions_.reserve(opens);
    end_.assign(opens, no_position);
    parent_.resize(opens);
    for (size_t k = 0; k < opens; ++k) {
        parent_[k] = k;
    }
    stack_pair square;
    stack_pair curly;
    bool inside = false; // the reading from the text's start
    size_t i = 0;
    while (i < n) {
        // Only backslashes, quotes and brackets matter.
        while (i < n && !tables.structural[static_cast<unsigned char>(d[i])]) {
            ++i;
        }
        if (i == n) {
            break;
        }
        char c = d[i];
        bool escaped = false;
        if (c == '\\') {
            const size_t run = i;
            while (i < n && d[i] == '\\') {
                ++i;
            }
            if (i == n || d[i] != '"') {
                continue;
            }
            escaped = (i - run) % 2 == 1;
            c = '"';
        }
        if (c == '"') {
            if (!escaped) {
                inside = !inside; // and the opposite reading with it
            } else {
                // Both readings are inside a string from here on.
                inside = true;
                merge_second_into_first(square);
                merge_second_into_first(curly);
            }
            ++i;
            continue;
        }
        stack_pair& stacks = c == '[' || c == ']' ? square : curly;
        if (c == '[' || c == '{') {
            const size_t set = positions_.size();
            if (i > 0 && is_trimmed_blank(d[i - 1])) {
                below_.emplace_back(set, inside ? level_below(stacks.second) : level_below(stacks.first));
            }
            positions_.push_back(i);
            if (inside) {
                stacks.second.push_back(set);
            } else {
                stacks.first.push_back(set);
            }
        } else if (!inside) {
            if (!stacks.first.empty()) {
                end_[stacks.first.back()] = i;
                stacks.first.pop_back();
            }
        } else if (!stacks.second.empty()) {
            end_[stacks.second.back()] = i;
            stacks.second.pop_back();
        }
        ++i;
    }
    // Every set takes the end of its representative (a representative's own
    // entry keeps its value, so this can run in place); the links are not
    // needed after this.
    for (auto& [bracket, set] : below_) {
        set = end_[find(set)];
    }
    for (size_t k = 0; k < opens; ++k) {
        end_[k] = end_[find(k)];
    }
    end_.resize(opens);
    end_.shrink_to_fit();
    std::vector<size_t>().swap(parent_);
}

size_t bracket_table::find(size_t set)
{
    size_t root = set;
    while (parent_[root] != root) {
        root = parent_[root];
    }
    while (parent_[set] != root) {
        const size_t next = parent_[set];
        parent_[set] = root;
        set = next;
    }
    return root;
}

template <typename Stack>
size_t bracket_table::level_below(Stack& levels)
{
    if (levels.empty()) {
        parent_.push_back(parent_.size());
        end_.push_back(no_position);
        levels.push_back(parent_.size() - 1);
    }
    return levels.back();
}

void bracket_table::merge_second_into_first(stack_pair& stacks)
{
    std::vector<size_t>& second = stacks.second;
    std::deque<size_t>& first = stacks.first;
    const size_t shared = std::min(second.size(), first.size());
    for (size_t k = 1; k <= shared; ++k) {
        // Both levels are still open, so neither set has an end yet.
        parent_[find(second[second.size() - k])] = find(first[first.size() - k]);
    }
    // Deeper levels of the second reading close after every open level of
    // the first one, at closing brackets that find no open one.
    for (size_t k = shared + 1; k <= second.size(); ++k) {
        first.push_front(second[second.size() - k]);
    }
    second.clear();
}

size_t bracket_table::end_of(size_t pos) const
{
    const size_t none = std::max(size_, pos + 1);
    if (pos >= size_) {
        return none;
    }
    // The bracket at pos or, from blanks, the first one after them.
    const auto found = std::lower_bound(positions_.begin(), positions_.end(), pos);
    if (found == positions_.end()) {
        return none;
    }
    const size_t k = static_cast<size_t>(found - positions_.begin());
    size_t end = no_position;
    if (*found == pos) {
        end = end_[k];
    } else {
        const auto blank = std::lower_bound(below_.begin(), below_.end(), std::make_pair(k, size_t(0)));
        if (blank != below_.end() && blank->first == k) {
            end = blank->second;
        }
    }
    return end == no_position ? none : end;
}

// The positions of the quotes that end strings: those after an even run of
// backslashes (none included).
class quote_table
{
public:
    explicit quote_table(view<char> text)
    {
        const char* d = text.data();
        const size_t n = text.size();
        const char* at = d;
        while ((at = static_cast<const char*>(std::memchr(at, '"', static_cast<size_t>(d + n - at)))) != nullptr) {
            // The run of backslashes before the quote; runs before different
            // quotes do not overlap, so each byte is looked at once.
            const char* run = at;
            while (run > d && run[-1] == '\\') {
                --run;
            }
            if ((at - run) % 2 == 0) {
                quotes_.push_back(static_cast<size_t>(at - d));
            }
            ++at;
        }
    }

    // The first of them at or after start; no_position without one.
    size_t at_or_after(size_t start) const
    {
        const auto found = std::lower_bound(quotes_.begin(), quotes_.end(), start);
        return found == quotes_.end() ? no_position : *found;
    }

private:
    std::vector<size_t> quotes_;
};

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
    // JSON has no infinity and no NaN: printf's "inf" and "nan" would make
    // the document unreadable for every other reader, so such a value is
    // written as null, as other JSON writers do.
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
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

namespace {

// One read over a text: the steps below with the tables of the text, built
// on first use.
class reader
{
public:
    explicit reader(view<char> text) : text_(text) {}

    value read_value(size_t& pos);
    value read_string(size_t& pos);
    value read_array(size_t& pos, size_t end);
    value read_object(size_t& pos, size_t end);

private:
    size_t closing_quote(size_t start);
    size_t closing_bracket(size_t pos);

    view<char> text_;
    std::optional<bracket_table> brackets_;
    std::optional<quote_table> quotes_;
};

size_t reader::closing_quote(size_t start)
{
    if (start >= text_.size()) {
        return no_position;
    }
    // The table holds the quotes that end a string begun after anything but
    // a backslash; the reader's own strings and keys always are. A caller of
    // the steps may start anywhere.
    if (start > 0 && text_[start - 1] == '\\') {
        return scan_closing_quote(text_, start);
    }
    if (!quotes_) {
        quotes_.emplace(text_);
    }
    return quotes_->at_or_after(start);
}

size_t reader::closing_bracket(size_t pos)
{
    if (!brackets_) {
        brackets_.emplace(text_);
    }
    return brackets_->end_of(pos);
}

value reader::read_value(size_t& pos)
{
    clamp_position(text_, pos);
    const view<char> window = text_.sub(static_cast<ptrdiff_t>(pos), 5);
    switch (type_of_window(window.data(), window.size())) {
    case type::integer:
    case type::floating_point:
        return interpret_number(text_, pos);
    case type::boolean:
        return interpret_boolean(text_, pos);
    case type::string:
        return read_string(pos);
    case type::object: {
        const size_t end = closing_bracket(pos);
        if (reading_depth >= max_nesting_depth) {
            pos = end + 1;
            return value();
        }
        pos += 1;
        return read_object(pos, end);
    }
    case type::array: {
        const size_t end = closing_bracket(pos);
        if (reading_depth >= max_nesting_depth) {
            pos = end + 1;
            return value();
        }
        return read_array(pos, end);
    }
    case type::null:
        break;
    }
    pos += 4;
    return value();
}

value reader::read_string(size_t& pos)
{
    clamp_position(text_, pos);
    const size_t start = pos + 1;
    const size_t close = closing_quote(start);
    if (close == no_position) {
        // Without a closing quote the rest of the text is used up; the
        // position never moves backwards.
        pos = std::max(start, text_.size());
        return value(std::string());
    }
    value result(unescape(text_.data() + start, close - start));
    pos = close + 1;
    return result;
}

value reader::read_array(size_t& pos, size_t end)
{
    clamp_position(text_, pos);
    const depth_scope level;
    array elements;
    while (pos + 1 < end) {
        ++pos;
        elements.push_back(read_value(pos));
    }
    // An element that read past the closing bracket (one without a closing
    // bracket of its own uses up the text) is not read again.
    pos = std::max(pos, end + 1);
    return value(std::move(elements));
}

value reader::read_object(size_t& pos, size_t end)
{
    clamp_position(text_, pos);
    if (end == 0 && !text_.empty()) {
        end = text_.size() - 1;
    }
    const depth_scope level;
    object members;
    size_t c = pos;
    if (text_[pos] == '{' || text_[end] == '}') {
        size_t a = pos + 1;
        while (a < end) {
            size_t key_start;
            if (members.empty() && c == pos && text_[c] == '"') {
                // A quote right after the brace opens the first key, also
                // when the key is empty ("{"":1}").
                key_start = a;
            } else if (text_[a] == '"') {
                key_start = a + 1;
            } else if (text_[c] == '"') {
                key_start = a;
            } else {
                break;
            }
            if (key_start >= text_.size()) {
                break;
            }
            const size_t key_end = closing_quote(key_start);
            if (key_end == no_position || text_[key_end + 1] != ':') {
                break;
            }
            size_t value_pos = key_end + 2;
            value member = read_value(value_pos);
            members.emplace_back(std::string(text_.data() + key_start, key_end - key_start), std::move(member));
            c = value_pos;
            a = c + 1;
        }
    }
    // As for arrays: what a member read past the closing brace is not read
    // again.
    pos = std::max(c, end + 1);
    return value(std::move(members));
}

} // namespace

value interpret_value(view<char> text, size_t& pos)
{
    return reader(text).read_value(pos);
}

value interpret_string(view<char> text, size_t& pos)
{
    return reader(text).read_string(pos);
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
    return reader(text).read_array(pos, end);
}

value interpret_array(view<char> text, size_t& pos)
{
    return interpret_array(text, pos, text.empty() ? 0 : text.size() - 1);
}

value interpret_object(view<char> text, size_t& pos, size_t end)
{
    return reader(text).read_object(pos, end);
}

value interpret_object(view<char> text, size_t& pos)
{
    return interpret_object(text, pos, 0);
}

value interpret(olv::string text)
{
    remove_whitespace(text);
    size_t pos = 0;
    return reader(view<char>(text.data(), text.size())).read_value(pos);
}

} // namespace json
} // namespace olv
