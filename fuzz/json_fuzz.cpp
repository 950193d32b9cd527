// JSON: reading any text, and the property that a value that was read, once
// written, reads back as the same value. Values are compared through their
// written form, since floating-point values are written with six decimals.
#include "olv/core/json.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const olv::json::value first = olv::json::interpret(text);
    (void)first.to_json(true);
    const std::string written = first.to_json(false);
    const olv::json::value second = olv::json::interpret(written);
    const std::string rewritten = second.to_json(false);
    if (rewritten != written) {
        std::fprintf(stderr, "written:   %s\nrewritten: %s\n", written.c_str(), rewritten.c_str());
        std::abort();
    }
    return 0;
}
