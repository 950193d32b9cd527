#pragma once

// Decoding an image file with FreeImage's readers (camera raw with LibRaw
// first) in the calling process, and writing the image decoder's reply
// (olv/image/image_decoder_reply.h). The image decoder program (main.cpp
// beside this file) runs it for the application, so that a crash or hang
// inside a reader ends that program only; the fuzz target and the tests call
// it directly.

#include <cstddef>
#include <functional>

namespace olv {

// Writes one piece of the reply; false when it could not be written.
using image_reply_writer = std::function<bool(const void* data, std::size_t size)>;

// Decodes the bytes and writes the whole reply through write: the picture
// with the readers' messages, or a refusal with the reason (no reader for
// the bytes, the reader failed, the reply would not fit the format's
// bounds). format_hint is a FreeImage format number tried when the content
// names none (-1: none). False only when write failed. A fault inside a
// reader itself ends the process.
bool image_decode_in_process(const void* data, std::size_t size, int format_hint, const image_reply_writer& write);

} // namespace olv
