#pragma once

// A plain model of the toolkit's lenient JSON reader for differential tests:
// it finds the closing quote and the closing bracket of every value by
// scanning ahead from it, as the reader's rules are written, where the
// reader looks them up in tables built in one pass. Slow on purpose (a scan
// per value); meant for small texts.

#include "olv/core/json.h"

#include <cstddef>

namespace json_model {

struct options
{
    // The rules before the reader was made linear: a container sets the
    // position to one past its closing bracket even when an element read
    // beyond it, and a quote right after an object's brace that is followed
    // by another quote is taken as a separator, not as an empty first key.
    bool old_rules = false;
};

struct report
{
    // Under the old rules: a container moved the position backwards.
    bool moved_back = false;
    // An object began with two quotes, where the two rules differ.
    bool empty_first_key = false;
};

// Reads the value at pos of text (no blanks are removed) and advances pos,
// as olv::json::interpret_value does.
olv::json::value read_value(olv::view<char> text, std::size_t& pos, const options& rules, report& seen);

// The whole-text reader: blanks removed, the value at 0.
olv::json::value interpret(const std::string& text, const options& rules, report& seen);

} // namespace json_model
