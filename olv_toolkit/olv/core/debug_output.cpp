#include "olv/core/debug_output.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <streambuf>

namespace olv {

namespace {

// Keeps no put area: every write reaches std::cout's buffer of the moment,
// whose own locking keeps lines of several threads whole.
class cout_forward_buffer : public std::streambuf
{
protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return sync() == 0 ? traits_type::not_eof(c) : traits_type::eof();
        }
        std::streambuf* target = std::cout.rdbuf();
        return target != nullptr ? target->sputc(traits_type::to_char_type(c)) : c;
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        std::streambuf* target = std::cout.rdbuf();
        return target != nullptr ? target->sputn(text, count) : count;
    }

    int sync() override
    {
        std::streambuf* target = std::cout.rdbuf();
        return target != nullptr ? target->pubsync() : 0;
    }
};

} // namespace

std::ostream& debug_out()
{
    // Never destroyed: debug output may come from destructors of other
    // statics at the process's end.
    static cout_forward_buffer* const buffer = new cout_forward_buffer;
    static std::ostream* const stream = new std::ostream(buffer);
    return *stream;
}

bool verbose_terminal()
{
    const char* value = std::getenv("SARVELLE_VERBOSE");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

} // namespace olv
