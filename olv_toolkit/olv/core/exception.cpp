/*
 * Raises errors in two forms: a failed check throws a plain std::string, which a handler for
 * std::exception does not catch, while the exception class carries its own copy of the message.
 */
#include "olv/core/exception.h"

#include <iostream>

namespace olv {

void assert_or_throw(int condition, const char* file, int line, const char* function, const char* expression)
{
    if (condition != 0) {
        return;
    }
    std::string text = "assert \"";
    // Null texts become empty, since appending a null pointer is undefined.
    text += expression ? expression : "";
    text += "\" failed at ";
    text += file ? file : "";
    text += ":";
    text += std::to_string(line);
    text += " in ";
    text += function ? function : "";
    text += "\n";
    throw text;
}

exception::exception(const std::string& message)
    : message_(message)
{
    std::cerr << message_ << std::endl;
}

exception::~exception() = default;

const char* exception::what() const noexcept
{
    return message_.c_str();
}

} // namespace olv
