// In-memory PNG forms of the image kinds: the fast PNG encoder and decoder
// applied to the pixels as each kind keeps them in memory.
//
// Channel order: the bytes go to the encoder and come back from the decoder
// unchanged, so the 4-byte kinds (blue, green, red, alpha in memory) write
// PNGs whose red and blue samples are exchanged for other readers, while a
// save and a load through the same kind restore every byte. The 3-byte
// simple kind keeps red, green, blue and writes a PNG with true colours.
//
// A load decodes into a temporary first: the image is replaced only when the
// whole PNG decoded, and no store is allocated for a size the decoder
// refused. The metadata of the unified image is neither read nor changed.

#include "olv/image/image_freeimage.h"
#include "olv/image/image_simple.h"

#include "fpng/fpng.h"

#include <QImage>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace olv {

namespace {

// The PNG of height rows of width pixels of bytes_per_pixel bytes, the rows
// stride bytes apart. Rows with padding are packed first (the encoder takes
// packed rows). An empty block when there is nothing to encode or the
// encoder refuses (any byte count per pixel but 3 and 4).
memory_plain<char> encode_rows(const unsigned char* first, int width, int height, int bytes_per_pixel,
    std::size_t stride)
{
    if (first == nullptr || width <= 0 || height <= 0 || bytes_per_pixel <= 0) {
        return {};
    }
    if (bytes_per_pixel != 3 && bytes_per_pixel != 4) {
        return {};
    }
    const std::size_t row_bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(bytes_per_pixel);
    const void* pixels = first;
    std::vector<unsigned char> packed;
    if (stride != row_bytes) {
        packed.resize(row_bytes * static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y) {
            std::memcpy(packed.data() + static_cast<std::size_t>(y) * row_bytes,
                first + static_cast<std::size_t>(y) * stride, row_bytes);
        }
        pixels = packed.data();
    }
    std::vector<std::uint8_t> png;
    if (!fpng::fpng_encode_image_to_memory(pixels, static_cast<std::uint32_t>(width),
            static_cast<std::uint32_t>(height), static_cast<std::uint32_t>(bytes_per_pixel), png, 0, {})
        || png.empty()) {
        return {};
    }
    memory_plain<char> block(png.size());
    std::memcpy(block.data, png.data(), png.size());
    return block;
}

// Decodes a PNG of the fast encoder into packed rows of desired_channels
// bytes per pixel. False for an empty block, a block of 4 GiB or more (the
// decoder's sizes are 32-bit) and every decoder failure.
bool decode_block(const memory_plain<char>& png, std::uint32_t desired_channels, std::vector<std::uint8_t>& pixels,
    int& width, int& height)
{
    if (png.data == nullptr || png.size == 0 || png.size > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    std::uint32_t channels_in_file = 0;
    if (fpng::fpng_decode_memory(png.data, static_cast<std::uint32_t>(png.size), pixels, w, h, channels_in_file,
            desired_channels)
        != fpng::decode_ok) {
        return false;
    }
    // The decoder's limits (2^24 a side, 2^30 pixels) keep both in an int.
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

// ---- save, per kind

template <int N>
memory_plain<char> save_png(const image_simple<N, unsigned char>& image)
{
    return encode_rows(image.data, image.width, image.height, N, static_cast<std::size_t>(image.width) * N);
}

memory_plain<char> save_png(const image_freeimage& image)
{
    // bytes_per_line() is the row pitch: 24-bit rows are padded to a
    // multiple of 4 bytes.
    return encode_rows(image.data(), image.width(), image.height(), image.bytes_per_pixel(),
        static_cast<std::size_t>(image.bytes_per_line()));
}

memory_plain<char> save_png(const image_crossbreed& image)
{
    const QImage& q = image;
    return encode_rows(q.constBits(), q.width(), q.height(), q.depth() / 8, static_cast<std::size_t>(q.bytesPerLine()));
}

// ---- load, per kind

// One channel: the decoder gives 3 channels, each pixel becomes
// (red + green + blue) / 3; exactly width x height bytes are written.
bool load_png(image_simple<1, unsigned char>& image, const memory_plain<char>& png)
{
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
    if (!decode_block(png, 3, pixels, width, height)) {
        return false;
    }
    image_simple<1, unsigned char> fresh(width, height);
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const std::uint8_t* in = pixels.data();
    for (std::size_t i = 0; i < count; ++i, in += 3) {
        fresh.data[i] = static_cast<unsigned char>((unsigned(in[0]) + in[1] + in[2]) / 3);
    }
    image = std::move(fresh);
    return true;
}

template <int N>
bool load_png(image_simple<N, unsigned char>& image, const memory_plain<char>& png)
{
    static_assert(N == 3 || N == 4, "3 or 4 channels");
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
    if (!decode_block(png, N, pixels, width, height)) {
        return false;
    }
    image_simple<N, unsigned char> fresh(width, height);
    std::memcpy(fresh.data, pixels.data(), pixels.size());
    image = std::move(fresh);
    return true;
}

// A new 32-bit bitmap; the old bitmap, its profile and both transforms are
// released, so the image has no profile afterwards.
bool load_png(image_freeimage& image, const memory_plain<char>& png)
{
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
    if (!decode_block(png, 4, pixels, width, height)) {
        return false;
    }
    image_freeimage fresh(width, height, true);
    if (!fresh || fresh.bytes_per_pixel() != 4 || fresh.width() != width || fresh.height() != height) {
        return false;
    }
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        std::memcpy(fresh.data_row(y), pixels.data() + static_cast<std::size_t>(y) * row_bytes, row_bytes);
    }
    image = std::move(fresh);
    return true;
}

// A new ARGB32 QImage, first filled with opaque white.
bool load_png(image_crossbreed& image, const memory_plain<char>& png)
{
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
    if (!decode_block(png, 4, pixels, width, height)) {
        return false;
    }
    image_crossbreed fresh(width, height, pixel_argb(0xFFFFFFFFu));
    if (fresh.isNull()) {
        return false;
    }
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        std::memcpy(fresh.scanLine(y), pixels.data() + static_cast<std::size_t>(y) * row_bytes, row_bytes);
    }
    image = std::move(fresh);
    return true;
}

} // namespace

template <typename Impl>
memory_plain<char> image_unified<Impl>::save_to_memory_fpng() const
{
    return save_png(static_cast<const Impl&>(*this));
}

template <typename Impl>
bool image_unified<Impl>::load_from_memory_fpng(const memory_plain<char>& png)
{
    return load_png(static_cast<Impl&>(*this), png);
}

template memory_plain<char> image_unified<image_simple<1, unsigned char>>::save_to_memory_fpng() const;
template memory_plain<char> image_unified<image_simple<3, unsigned char>>::save_to_memory_fpng() const;
template memory_plain<char> image_unified<image_simple<4, unsigned char>>::save_to_memory_fpng() const;
template memory_plain<char> image_unified<image_freeimage>::save_to_memory_fpng() const;
template memory_plain<char> image_unified<image_crossbreed>::save_to_memory_fpng() const;

template bool image_unified<image_simple<1, unsigned char>>::load_from_memory_fpng(const memory_plain<char>&);
template bool image_unified<image_simple<3, unsigned char>>::load_from_memory_fpng(const memory_plain<char>&);
template bool image_unified<image_simple<4, unsigned char>>::load_from_memory_fpng(const memory_plain<char>&);
template bool image_unified<image_freeimage>::load_from_memory_fpng(const memory_plain<char>&);
template bool image_unified<image_crossbreed>::load_from_memory_fpng(const memory_plain<char>&);

} // namespace olv
