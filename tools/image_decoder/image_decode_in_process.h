#pragma once

// Decoding an image file with FreeImage's readers (camera raw with LibRaw
// first) in the calling process, and writing the image decoder's reply
// (olv/image/image_decoder_reply.h). The image decoder program (main.cpp
// beside this file) runs it for the application, so that a crash or hang
// inside a reader ends that program only; the fuzz target and the tests call
// it directly.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace olv {

// The memory for a reply of size bytes (at least the reply header), which
// the decoding then fills byte for byte: the decoded rows go there directly,
// with no copy in between. Null when there is none. A later call replaces
// the memory an earlier one gave (the decoding asks again, for a refusal,
// when the picture's reply found no memory).
using image_reply_memory = std::function<unsigned char*(std::size_t size)>;

// Decodes the bytes and writes the whole reply into the memory reply gives:
// the picture with the readers' messages, or a refusal with the reason (no
// reader for the bytes, the reader failed, the reply would not fit the
// format's bounds, no memory for the picture's reply). format_hint is a
// FreeImage format number tried when the content names none (-1: none).
//
// A picture of more than max_pixels pixels (0: no bound) is refused with its
// declared size in the reply header; where the reader can read the header
// alone, before a pixel is decoded. So is a PNM or TGA file whose header
// declares more pixels than the rest of the file can hold, and an
// uncompressed BMP that holds fewer than a quarter of its rows
// (olv/image/bmp_rows.h); one that holds more of them but not all (or a
// run-length BMP whose codes stop short) decodes as far as it goes, "the
// file ends after <n> of the picture's <rows> rows" first among the reader's
// messages. A picture whose pixels were not all read has the flag
// image_decoder_damaged and its reason first among the messages
// (reader_damage.h); a reader's warnings on a picture read whole leave the
// flag off.
//
// own_bound is the application's bound for the file
// (image_decoder_memory_limit, bytes; 0 for none), inherited_limit the
// address-space limit (RLIMIT_AS, bytes) this process inherited where it is
// lower than own_bound, 0 otherwise. A file whose header is damaged in a way
// that would send a reader astray (an OpenEXR attribute announcing more
// bytes than the file has left, an OpenEXR channel list that does not end
// where its size says, a PSD depth the format does not have) is refused as
// damaged before any reader sees it, whatever the limits. A
// picture whose header declares more pixels than own_bound can hold (the
// reader's picture and its reply) is refused for that bound, with EOVERFLOW
// (decoder_refusal_field) and the bound named: no session's limit lets it
// decode. Otherwise, under inherited_limit, a picture whose header declares
// more pixels than the address space left can hold is refused before its
// pixels are decoded (with ENOMEM, the limit named).
//
// A decode that runs out of memory (a reader's allocation, the reply) is
// told by the allocation that failed (failed_allocation.h): one that asks
// for far more than the picture its header declares (more than twice its
// decode and 64 MiB) is the file's damage, refused with no error number
// whatever the limit, since a higher one cannot help; else one that did not
// fit in what inherited_limit left is refused for that limit (ENOMEM), one
// that did not fit in what own_bound left for the bound (EOVERFLOW), and one
// that fit is memory the machine did not have, refused with
// decoder_no_memory and the block's size. Where allocations are not watched
// (the size is unknown) a memory failure is refused for the limit, else the
// bound, as the likeliest cause.
//
// False only when reply gave no memory even for a refusal. A fault inside a
// reader itself ends the process.
bool image_decode_in_process(const void* data, std::size_t size, int format_hint, std::uint64_t max_pixels,
    const image_reply_memory& reply, std::uint64_t inherited_limit = 0, std::uint64_t own_bound = 0);

} // namespace olv
