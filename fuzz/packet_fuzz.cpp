// Packets: both binary forms read back, and the hex and text dumps of
// whatever was read.
#include "olv/core/packet.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    olv::packet p(bytes);
    (void)p.to_hex();
    (void)p.describe(false, false);
    (void)p.describe(true, true);
    (void)p.count_elements();

    // What was read survives both written forms unchanged.
    for (const bool one_tag : {false, true}) {
        const std::string written = p.serialize(one_tag);
        olv::packet again(written);
        if (again.serialize(false) != p.serialize(false)) {
            std::abort();
        }
    }
    return 0;
}
