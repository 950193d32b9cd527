/*
 * Reads lenient JSON by recursive descent over a text whose blanks interpret() has removed.
 * value_at() picks a reader by the type of the next characters; arrays and objects find their
 * closing bracket first and then call value_at() for their contents. All readers share one
 * position, which they leave behind the value they read, and a depth count that limits nesting.
 * Differences between the old and the current rules are noted in the caller's report.
 */
#include "json_scanning_model.h"

#include <algorithm>
#include <string>

namespace json_model {

namespace {

constexpr std::size_t none = static_cast<std::size_t>(-1);

struct model
{
    olv::view<char> text;
    options rules;
    report& seen;
    // Number of arrays and objects being read at the moment; array_at() and object_at() raise it
    // on entry and lower it before returning.
    int depth = 0;

    char at(std::size_t i) const { return text[i]; }

    // The first unescaped double quote from start; a backslash steps over the
    // next character.
    std::size_t closing_quote(std::size_t start) const
    {
        // A backslash as the last character moves i past the end, so the quote counts as missing.
        for (std::size_t i = start; i < text.size(); ++i) {
            if (at(i) == '\\') {
                ++i;
            } else if (at(i) == '"') {
                return i;
            }
        }
        return none;
    }

    // The first close after pos that is not balanced by an open after pos;
    // double-quoted strings are stepped over; an unclosed one ends the scan.
    std::size_t closing_bracket(std::size_t pos, char open, char close) const
    {
        // Only the given kind of bracket is counted. For [1,[2,"]"],3] from 0, the inner open at 3
        // raises the level, the quoted bracket at 7 is stepped over, the close at 9 lowers the
        // level again and 12 is returned.
        std::size_t level = 0;
        for (std::size_t i = pos + 1; i < text.size(); ++i) {
            const char c = at(i);
            if (c == '"') {
                const std::size_t q = closing_quote(i + 1);
                if (q == none) {
                    break;
                }
                i = q;
            } else if (c == open) {
                ++level;
            } else if (c == close) {
                if (level == 0) {
                    return i;
                }
                --level;
            }
        }
        // Without a matching close the container reaches to the end of the text. The result lies
        // after pos in any case.
        return std::max(text.size(), pos + 1);
    }

    static std::string unescape(const std::string& raw)
    {
        // A backslash whose next character is not in the table is kept, and that character is then
        // copied in the next round. The same goes for a backslash at the very end.
        std::string out;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 1 < raw.size()) {
                bool done = false;
                for (const auto& [c, escape] : olv::json::escape_characters) {
                    if (raw[i + 1] == escape[1]) {
                        out.push_back(c);
                        ++i;
                        done = true;
                        break;
                    }
                }
                if (done) {
                    continue;
                }
            }
            out.push_back(raw[i]);
        }
        return out;
    }

    olv::json::value string_at(std::size_t& pos) const
    {
        const std::size_t start = pos + 1;
        const std::size_t close = closing_quote(start);
        if (close == none) {
            // A string that is never closed uses up the rest of the text and gives an empty value.
            pos = std::max(start, text.size());
            return olv::json::value(std::string());
        }
        pos = close + 1;
        return olv::json::value(unescape(std::string(text.data() + start, close - start)));
    }

    // Contents can read past their bracket, as the default branch of value_at() steps 4 characters
    // whatever is left. With end at 2 and a value from 1 to 5, the old rules return 3 and note the
    // step back, while the current ones return 5.
    std::size_t finish(std::size_t reached, std::size_t end)
    {
        if (rules.old_rules) {
            if (reached > end + 1) {
                seen.moved_back = true;
            }
            return end + 1;
        }
        return std::max(reached, end + 1);
    }

    olv::json::value array_at(std::size_t& pos, std::size_t end)
    {
        ++depth;
        olv::json::array elements;
        // pos enters on the opening bracket and later stands on the character after an element;
        // the step skips it without checking that it is a comma. In ["a",] the second round does
        // not start, so a trailing comma adds no element.
        while (pos + 1 < end) {
            ++pos;
            elements.push_back(value_at(pos));
        }
        pos = finish(pos, end);
        --depth;
        return olv::json::value(std::move(elements));
    }

    olv::json::value object_at(std::size_t& pos, std::size_t end)
    {
        ++depth;
        olv::json::object members;
        std::size_t c = pos;
        if (at(pos) == '{' || at(end) == '}') {
            std::size_t a = pos + 1;
            while (a < end) {
                // At the first key c stands on the opening quote itself; later it stands on the
                // separator, with the quote expected at a. In {"a":"x","b":"y"} c is 1 and then 8,
                // and the keys start at 2 and 10.
                const bool first = members.empty() && c == pos;
                if (first && at(c) == '"' && at(a) == '"') {
                    seen.empty_first_key = true;
                }
                std::size_t key_start;
                // For {"":1} the current rules start the key at the second quote, which closes it
                // at once, giving an empty key. The old rules start after that quote, find no
                // further one and end with no members.
                if (first && at(c) == '"' && !rules.old_rules) {
                    key_start = a;
                } else if (at(a) == '"') {
                    key_start = a + 1;
                } else if (at(c) == '"') {
                    // A key whose opening quote follows the previous value directly, with no comma
                    // between them, is accepted too.
                    key_start = a;
                } else {
                    break;
                }
                if (key_start >= text.size()) {
                    break;
                }
                const std::size_t key_end = closing_quote(key_start);
                // A key without a closing quote or a colon ends the object. Members read so far
                // are kept, and finish() still moves behind the bracket.
                if (key_end == none || at(key_end + 1) != ':') {
                    break;
                }
                std::size_t value_pos = key_end + 2;
                olv::json::value member = value_at(value_pos);
                // The key is taken as written, without unescape(). A repeated key is appended like
                // any other.
                members.emplace_back(std::string(text.data() + key_start, key_end - key_start), std::move(member));
                c = value_pos;
                a = c + 1;
            }
        }
        pos = finish(c, end);
        --depth;
        return olv::json::value(std::move(members));
    }

    olv::json::value value_at(std::size_t& pos)
    {
        // The previous value may have moved the position beyond the text.
        pos = std::min(pos, text.size());
        const olv::view<char> window = text.sub(static_cast<std::ptrdiff_t>(pos), 5);
        switch (olv::json::get_type(std::string(window.begin(), window.end()))) {
        case olv::json::type::integer:
        case olv::json::type::floating_point:
            // Numbers and booleans go to the library's own functions, as do the type check and the
            // escape table, so the model is independent only in how it finds strings, arrays and
            // objects.
            return olv::json::interpret_number(text, pos);
        case olv::json::type::boolean:
            return olv::json::interpret_boolean(text, pos);
        case olv::json::type::string:
            return string_at(pos);
        case olv::json::type::object: {
            const std::size_t end = closing_bracket(pos, '{', '}');
            // A container nested too deeply is skipped as a whole and read as a default value,
            // which keeps the recursion bounded.
            if (depth >= olv::json::max_nesting_depth) {
                pos = end + 1;
                return olv::json::value();
            }
            // object_at() expects the position after the brace, while array_at() starts on the
            // bracket and steps over it itself.
            pos += 1;
            return object_at(pos, end);
        }
        case olv::json::type::array: {
            const std::size_t end = closing_bracket(pos, '[', ']');
            if (depth >= olv::json::max_nesting_depth) {
                pos = end + 1;
                return olv::json::value();
            }
            return array_at(pos, end);
        }
        default:
            break;
        }
        pos += 4;
        return olv::json::value();
    }
};

// Blanks outside quoted regions (double quotes or apostrophes; a backslash
// keeps the next character) are removed.
std::string without_blanks(const std::string& text)
{
    std::string out;
    char region = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Tested before the quotes, so an escaped quote neither opens nor closes a region. It also
        // applies outside quotes, where a blank after a backslash is kept.
        if (c == '\\') {
            out.push_back(c);
            if (i + 1 < text.size()) {
                out.push_back(text[++i]);
            }
            continue;
        }
        if (region != 0) {
            // Only the character that opened the region ends it: an apostrophe inside double
            // quotes changes nothing.
            region = c == region ? 0 : region;
            out.push_back(c);
            continue;
        }
        if (c == '"' || c == '\'') {
            region = c;
        } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            continue;
        }
        out.push_back(c);
    }
    return out;
}

} // namespace

// Starts at depth 0 on each call. The flags in seen are set but never cleared, so a fresh report
// is needed to judge one text alone.
olv::json::value read_value(olv::view<char> text, std::size_t& pos, const options& rules, report& seen)
{
    model m{text, rules, seen};
    return m.value_at(pos);
}

olv::json::value interpret(const std::string& text, const options& rules, report& seen)
{
    // The view below points into this string, so it has to live until the value is read. Text
    // after the first value is ignored.
    const std::string stripped = without_blanks(text);
    std::size_t pos = 0;
    return read_value(olv::view<char>(stripped.data(), stripped.size()), pos, rules, seen);
}

} // namespace json_model
