#pragma once

// Decoding photo and background files with FreeImage's readers (camera raw
// with LibRaw first) in the image decoder program olv_image_decoder
// (tools/image_decoder/), never in the application's process: a crafted
// file that crashes or hangs a reader ends that program and gives a clear
// error here. What the loader does after the decode (profiles, orientation)
// stays in image_freeimage. No FreeImage here: the picture is described by
// FreeImage's numbers.

#include "olv/image/decoder_program.h"
#include "olv/image/image_decoder_reply.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace olv {

constexpr const char* image_decoder_program_name = "olv_image_decoder";

// A decoded picture as the decoder hands it over (image_decoder_reply.h:
// FreeImage's picture, rows top first, 24 bits widened to 32): the record
// and pointers to its sections, which live in the finished decoder's reply
// for as long as a copy of owner. The reply is this process's copy-on-write
// mapping of a memory file sealed against change: the pixels may be written
// and used in place (they start on image_decoder_pixel_alignment).
struct image_decoded
{
    std::size_t width = 0;
    std::size_t height = 0;
    image_decoder_picture picture{};
    const unsigned char* palette = nullptr;      // picture.palette_entries x 4 bytes
    const unsigned char* transparency = nullptr; // picture.transparency_entries bytes
    const unsigned char* profile = nullptr;      // picture.profile_bytes
    unsigned char* pixels = nullptr;             // height x picture.line_bytes, top row first
    const unsigned char* cmyk = nullptr;         // null, or height x width x 4 bytes, top row first
    // The readers' messages during the decode (warnings, or why the picture
    // is damaged), one per line; after a refusal, the reason (possibly
    // several lines).
    std::string messages;
    // Why some of the picture's pixels were not read from the file (the
    // first line of messages); empty for a picture read whole.
    std::string damage;
    // After a refusal: the FreeImage format of the reader that failed, -1
    // when no reader took the bytes.
    int refused_format = -1;
    // After a refusal for the pixel limit: the picture's declared size; 0
    // after any other.
    std::uint64_t refused_width = 0;
    std::uint64_t refused_height = 0;
    std::shared_ptr<void> owner;
};

enum class image_decode_failure {
    none,
    // The decoder found no reader for the bytes, or the reader failed on
    // them: error holds its reason.
    refused,
    // The program crashed, ran out of its memory, gave a malformed reply or
    // could not be started.
    decoder_failed,
    // The program was stopped at one of its time limits (a reader caught in
    // a loop, or one waiting on nothing): error says which. Another try may
    // succeed where the machine was too busy for the wall-clock backstop.
    timed_out,
    // The file, or the picture decoded from it, is larger than the
    // file-size limit (ulimit -f) this process runs under, which the memory
    // files handed to the program and back count against: error says which
    // ("... (File too large)"). The file may be sound; a try under a higher
    // limit may succeed.
    file_size_limit,
    // The address-space limit (ulimit -v) this process runs under, which
    // the program inherits, leaves too little room to decode the picture
    // or to map the decoded picture here: error says what found no room
    // ("... (Cannot allocate memory)"). The file may be sound; a try under a
    // higher limit may succeed.
    address_space_limit,
    // Decoding the picture needs more address space than the program is
    // given for a file of its size (image_decoder_memory_limit), whatever
    // the session's limit: the program's refusal says so with EOVERFLOW and
    // error names the bound. No try on this machine can succeed.
    decoder_bound,
    // Decoding ran out of memory with room left under every limit: the
    // machine had no memory to give (one that commits no more than it has,
    // or whose memory other programs took). The program's refusal says so
    // with decoder_no_memory; error names what found none. The file may be
    // sound; a later try may succeed.
    no_memory,
    // The system ended the program with SIGKILL while it decoded
    // (decoder_stop::system_kill): a memory failure too, the way memory
    // that other programs hold shows on Linux's default overcommit (the
    // out-of-memory killer, a container's or a login slice's memory limit).
    // error says so ("the system stopped the image decoder with signal 9
    // (Killed) while it decoded, as it does when memory runs out"). The
    // file may be sound; a later try may succeed. A program stopped at its
    // time limit is killed by us: timed_out, never this.
    killed_by_system,
};

// The image decoder program: olv_image_decoder beside the running
// executable, else the program the environment variable OLV_IMAGE_DECODER
// names, else the one made by the build tree the running executable sits in
// (at its place relative to the tree's root). Empty, with the places looked
// at in error, when none of them is an executable file.
std::string find_image_decoder(std::string& error);

// The address-space limit (ulimit -v, the soft RLIMIT_AS) this process runs
// under, in bytes; 0 when there is none.
std::uint64_t address_space_limit();

// The pixel limit of this machine's photos and backgrounds:
// image_pixel_limit_for its physical memory (the floor when that cannot be
// read), unless set_image_pixel_limit gave another.
std::uint64_t image_pixel_limit();
// Sets the limit image_pixel_limit gives (0: the machine's again).
void set_image_pixel_limit(std::uint64_t pixels);

// How long the decode of a file of file_bytes may take: 15 s of processor
// time and 1 s more for every started MiB of the file (a 963-byte file gets
// 16 s, a 60 MiB camera file 75 s), with four times that on the wall clock
// as the backstop for a decoder that waits on nothing; or the limits
// set_image_decoder_time_limits gave.
decoder_time_limits image_decoder_time_limits(std::size_t file_bytes);
// Sets the limits image_decoder_time_limits gives for every file (zero
// limits: the file's own again).
void set_image_decoder_time_limits(const decoder_time_limits& limits);

// Runs program on the bytes (format_hint: the FreeImage format of the file
// name, -1 for none) within the time limits limits, the address-space limit
// memory_limit (0: none) and the pixel limit pixel_limit (0: none) and takes
// its reply. True with out set when
// it decoded the bytes. False with a one-line reason in error and failure
// refused (out.messages and out.refused_format then tell more), timed_out,
// file_size_limit (the bytes could not be handed over for that limit, or the
// program's refusal says so with EFBIG), address_space_limit (the program's
// refusal says so with ENOMEM, or its reply found no room in this process's
// limited address space), decoder_bound (the program's refusal says so with
// EOVERFLOW), no_memory (with decoder_no_memory), killed_by_system (ended
// with SIGKILL by the system while it decoded), or decoder_failed
// (decoder_program.h lists the failures of the
// program; a reply whose picture record or sections do not fit its size, its
// depth or FreeImage's bounds, or whose padding before the pixels is not
// zero bytes up to their alignment, is malformed). Never throws.
bool decode_in_image_decoder(const std::string& program, const void* data, std::size_t size, int format_hint,
    const decoder_time_limits& limits, std::uint64_t memory_limit, std::uint64_t pixel_limit, image_decoded& out,
    std::string& error, image_decode_failure& failure);

// decode_in_image_decoder with the program find_image_decoder finds, the
// time limits image_decoder_time_limits(size), the address-space limit
// image_decoder_memory_limit(size) and the pixel limit image_pixel_limit().
bool image_decode(const void* data, std::size_t size, int format_hint, image_decoded& out, std::string& error,
    image_decode_failure& failure);

} // namespace olv
