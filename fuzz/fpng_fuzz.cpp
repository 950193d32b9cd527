// The fast PNG decoder: the header and chunk walk, decoding to 3 and 4
// channels, and the in-memory PNG forms of every image kind.
#include "olv/image/image_freeimage.h"
#include "olv/image/image_simple.h"

#include "fpng/fpng.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

template <typename Image>
void load_into(const olv::memory_plain<char>& block, Image&& image)
{
    (void)image.load_from_memory_fpng(block);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > UINT32_MAX) {
        return 0;
    }
    const auto n = static_cast<std::uint32_t>(size);
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 0;
    const int info = fpng::fpng_get_info(data, n, width, height, channels);

    for (const std::uint32_t desired : {3u, 4u}) {
        std::vector<std::uint8_t> out;
        std::uint32_t w = 0;
        std::uint32_t h = 0;
        std::uint32_t c = 0;
        const int code = fpng::fpng_decode_memory(data, n, out, w, h, c, desired);
        if (code == fpng::decode_ok) {
            // A decoded file passed the same checks as the header walk, and
            // the output holds exactly its pixels.
            if (info != fpng::decode_ok || w != width || h != height || c != channels
                || out.size() != std::size_t(w) * h * desired) {
                std::abort();
            }
        }
    }

    // Files the header walk refuses are refused by the image kinds through
    // the same decoder; the rest goes through every kind.
    if (info != fpng::decode_ok) {
        return 0;
    }
    olv::memory_plain<char> block(size);
    if (size != 0) {
        std::memcpy(block.data, data, size);
    }
    load_into(block, olv::image_unified<olv::image_simple<1, unsigned char>>());
    load_into(block, olv::image_unified<olv::image_simple<3, unsigned char>>());
    load_into(block, olv::image_unified<olv::image_simple<4, unsigned char>>());
    load_into(block, olv::image_unified<olv::image_freeimage>(2, 2, true));
    load_into(block, olv::image_unified<olv::image_crossbreed>(2, 2, true));
    return 0;
}
