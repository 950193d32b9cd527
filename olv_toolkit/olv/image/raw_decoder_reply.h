#pragma once

// What the application and the raw decoder program olv_raw_decoder
// (tools/raw_decoder/) hand each other. Header only: the program includes it
// without linking the toolkit.
//
// The program is started with one argument, the load flags in decimal, and
// two open memory files: descriptor 3 holds the camera-raw file bytes (the
// whole file, read only), descriptor 4 is empty and receives the reply. The
// reply is one raw_decoder_reply_header followed by its payload, nothing
// else:
//
//   status decoded   width x height x 6 bytes of the picture (raw_decoded's
//                    layout: 16-bit red, green, blue in host order, rows
//                    top-down and packed)
//   status refused   LibRaw's reason, as text without a terminating zero
//
// The program then exits with status 0. Both ends run on the same machine,
// so the header's numbers are in host order.

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace olv {

constexpr int raw_decoder_input_fd = 3;
constexpr int raw_decoder_reply_fd = 4;

// The program's exit status when it could not read the input or write the
// reply, and when it was started wrongly.
constexpr int raw_decoder_exit_io_error = 3;
constexpr int raw_decoder_exit_usage = 2;

enum raw_decoder_status : std::uint32_t {
    raw_decoder_decoded = 1,
    raw_decoder_refused = 2,
};

// The longest reason a refused reply may carry.
constexpr std::size_t raw_decoder_max_reason = 1024;

// LibRaw keeps the sides of a processed image in 16 bits.
constexpr std::uint64_t raw_decoder_max_side = 65535;

struct raw_decoder_reply_header
{
    char magic[8];
    std::uint32_t status;
    std::uint32_t reserved;
    std::uint64_t width;
    std::uint64_t height;
    std::uint64_t payload_bytes;
};
static_assert(sizeof(raw_decoder_reply_header) == 40, "the reply header has no padding");

constexpr char raw_decoder_magic[8] = {'O', 'L', 'V', 'R', 'A', 'W', '1', '\n'};

inline raw_decoder_reply_header make_raw_decoder_reply_header(
    std::uint32_t status, std::uint64_t width, std::uint64_t height, std::uint64_t payload_bytes)
{
    raw_decoder_reply_header header{};
    std::memcpy(header.magic, raw_decoder_magic, sizeof(header.magic));
    header.status = status;
    header.width = width;
    header.height = height;
    header.payload_bytes = payload_bytes;
    return header;
}

// Writes all of data to fd (both ends hand over memory files this way).
inline bool raw_decoder_write_all(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size < (std::size_t(1) << 30) ? size : (std::size_t(1) << 30));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += written;
        size -= std::size_t(written);
    }
    return true;
}

// The decoder program's side: maps the input on descriptor 3 read-only
// (data stays null for an empty input). False, with what failed in what,
// when it cannot be examined or mapped.
inline bool raw_decoder_map_input(const void*& data, std::size_t& size, const char*& what)
{
    struct stat input {};
    if (::fstat(raw_decoder_input_fd, &input) != 0) {
        what = "no input on descriptor 3";
        return false;
    }
    size = std::size_t(input.st_size);
    data = nullptr;
    if (size > 0) {
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, raw_decoder_input_fd, 0);
        if (mapped == MAP_FAILED) {
            what = "cannot map the input";
            return false;
        }
        data = mapped;
    }
    return true;
}

} // namespace olv
