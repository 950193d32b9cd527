#pragma once

// The image decoder program's decoding in the fuzzer's process (FreeImage's
// readers, camera raw with LibRaw first) and the check of the reply it
// writes: the reply is whole, announces its own size, and a picture's
// padding before its pixels is zero and ends on the pixels' alignment.
//
// FreeImage and LibRaw are not instrumented, so every format would take the
// same few branches of our code and a corpus merge would keep a handful of
// seeds for all formats together. Each reply therefore reaches a function
// of its own for its reader's format, for decoded against refused, and for
// the decoded picture's type: a seed of every format family survives.
#include "olv/image/image_decoder_reply.h"
#include "tools/image_decoder/image_decode_in_process.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace olv_fuzz {

// FreeImage's format numbers run from 0 to 36, its image types from 0 to 12.
constexpr std::size_t reader_formats = 40;
constexpr std::size_t picture_types = 16;

// Where the reached functions leave their detail, so that no call is optimised
// away.
inline volatile std::uint32_t reached_detail = 0;

template <std::size_t Format, bool Decoded>
__attribute__((noinline)) void reached_format(std::uint32_t detail)
{
    reached_detail = detail + std::uint32_t(Format) + (Decoded ? 1u : 0u);
}

template <std::size_t Type>
__attribute__((noinline)) void reached_type(std::uint32_t bpp)
{
    reached_detail = bpp + std::uint32_t(Type);
}

template <bool Decoded, std::size_t... F>
void reach_format(std::size_t format, std::uint32_t detail, std::index_sequence<F...>)
{
    using reach = void (*)(std::uint32_t);
    static constexpr reach table[] = {&reached_format<F, Decoded>...};
    table[format < sizeof...(F) ? format : sizeof...(F) - 1](detail);
}

template <std::size_t... T>
void reach_type(std::size_t type, std::uint32_t bpp, std::index_sequence<T...>)
{
    using reach = void (*)(std::uint32_t);
    static constexpr reach table[] = {&reached_type<T>...};
    table[type < sizeof...(T) ? type : sizeof...(T) - 1](bpp);
}

// Decodes the bytes as the image decoder program does (format_hint: a
// FreeImage format number, -1 for none) and aborts on a malformed reply.
inline void decode_and_check(const std::uint8_t* data, std::size_t size, int format_hint)
{
    std::vector<unsigned char> reply;
    // The application's smallest pixel limit, so that a header's size is
    // refused before the readers allocate it.
    const bool written = olv::image_decode_in_process(
        data, size, format_hint, olv::image_pixel_limit_floor, [&reply](std::size_t count) {
            // Filled with a mark: every byte of the reply must be written.
            reply.assign(count, 0xA5);
            return reply.data();
        });
    olv::decoder_reply_header header{};
    if (!written || reply.size() < sizeof(header)) {
        std::abort();
    }
    std::memcpy(&header, reply.data(), sizeof(header));
    if (std::memcmp(header.magic, olv::image_decoder_magic, sizeof(header.magic)) != 0 ||
        header.payload_bytes != reply.size() - sizeof(header)) {
        std::abort();
    }
    if (header.status != olv::decoder_decoded) {
        // The reserved field is the failed reader's format plus one (0: none).
        reach_format<false>(header.reserved, std::uint32_t(header.payload_bytes),
            std::make_index_sequence<reader_formats + 1>());
        return;
    }
    olv::image_decoder_picture picture{};
    if (reply.size() < sizeof(header) + sizeof(picture)) {
        std::abort();
    }
    std::memcpy(&picture, reply.data() + sizeof(header), sizeof(picture));
    reach_format<true>(picture.format, picture.bpp, std::make_index_sequence<reader_formats>());
    reach_type(picture.type, picture.bpp, std::make_index_sequence<picture_types>());
    const std::uint64_t end = sizeof(header) + sizeof(picture) + std::uint64_t(picture.palette_entries) * 4 +
                              picture.transparency_entries + picture.profile_bytes + picture.message_bytes;
    const std::uint64_t pixels = end + olv::image_decoder_pixel_padding(end);
    if (pixels % olv::image_decoder_pixel_alignment != 0 ||
        pixels + picture.line_bytes * header.height + picture.cmyk_bytes != reply.size()) {
        std::abort();
    }
    for (std::uint64_t at = end; at < pixels; ++at) {
        if (reply[std::size_t(at)] != 0) {
            std::abort();
        }
    }
}

} // namespace olv_fuzz
