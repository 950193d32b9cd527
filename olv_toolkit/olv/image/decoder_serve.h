#pragma once

// A decoder program kept running between decodes (olv/image/decoder_program.h).
// Header only: the programs include it without linking the toolkit.
//
// The application starts the program as for a single decode (its arguments,
// the file bytes on descriptor 3, the reply memory file on descriptor 4) and
// also gives it one end of a local sequenced-packet socket as descriptor 5.
// A program that serves on that socket, once its reply is written, sends a
// decoder_serve_status with exit status 0 instead of exiting, lets go of the
// memory files at descriptors 3 and 4, and waits for the next decode: a decoder_serve_request
// header, then the arguments as NUL-terminated strings, in one message that
// carries the next input and reply memory files (which it puts at 3 and 4)
// and the application's standard error as it is at that moment (put at 2:
// the program's diagnostics go where a program started for this decode
// would write them).
// It ends when the application closes its end of the socket, and after any
// decode that did not succeed (with that exit status, sending nothing), so
// that what a failed decode left behind never meets the next file.
//
// A program that does not know the socket decodes once and exits; the
// application then reads its exit status and reply as for a single decode.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace olv {

constexpr int decoder_serve_fd = 5;

constexpr char decoder_serve_request_magic[8] = {'O', 'L', 'V', 'D', 'R', 'Q', '1', '\n'};
constexpr char decoder_serve_status_magic[8] = {'O', 'L', 'V', 'D', 'S', 'T', '1', '\n'};

// The arguments of one request, NUL-terminated strings included.
constexpr std::size_t decoder_serve_max_argument_bytes = 4096;
constexpr std::uint32_t decoder_serve_max_arguments = 16;
// The descriptors a request carries: input, reply, standard error.
constexpr std::size_t decoder_serve_descriptors = 3;

struct decoder_serve_request
{
    char magic[8];
    std::uint32_t argument_count;
    std::uint32_t argument_bytes;
};
static_assert(sizeof(decoder_serve_request) == 16, "the request header has no padding");

struct decoder_serve_status
{
    char magic[8];
    std::int32_t exit_status;
    std::uint32_t reserved;
};
static_assert(sizeof(decoder_serve_status) == 16, "the status has no padding");

// One message's bytes and room for the descriptors a request carries.
struct decoder_serve_envelope
{
    explicit decoder_serve_envelope(std::vector<char>& bytes) : part{bytes.data(), bytes.size()}
    {
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof(control);
    }
    decoder_serve_envelope(const decoder_serve_envelope&) = delete;
    decoder_serve_envelope& operator=(const decoder_serve_envelope&) = delete;

    iovec part;
    alignas(cmsghdr) char control[CMSG_SPACE(decoder_serve_descriptors * sizeof(int))] = {};
    msghdr header{};
};

// True when the program was given the socket to serve on.
inline bool decoder_serve_socket_given()
{
    struct stat info {};
    return ::fstat(decoder_serve_fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

inline bool decoder_serve_send_status(int socket, int exit_status)
{
    decoder_serve_status status{};
    std::memcpy(status.magic, decoder_serve_status_magic, sizeof(status.magic));
    status.exit_status = exit_status;
    ssize_t sent;
    do {
        sent = ::send(socket, &status, sizeof(status), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == ssize_t(sizeof(status));
}

// Sends one request: the arguments, the two memory files and our standard
// error. False when the
// arguments are too many or too long, or the message could not be sent
// whole (errno tells why; EPIPE when the program has ended).
inline bool decoder_serve_send_request(int socket, const std::vector<std::string>& arguments, int input_fd,
    int reply_fd)
{
    std::vector<char> message(sizeof(decoder_serve_request));
    for (const std::string& argument : arguments) {
        if (argument.find('\0') != std::string::npos) {
            errno = EINVAL;
            return false;
        }
        message.insert(message.end(), argument.begin(), argument.end());
        message.push_back('\0');
    }
    const std::size_t argument_bytes = message.size() - sizeof(decoder_serve_request);
    if (arguments.size() > decoder_serve_max_arguments || argument_bytes > decoder_serve_max_argument_bytes) {
        errno = E2BIG;
        return false;
    }
    decoder_serve_request header{};
    std::memcpy(header.magic, decoder_serve_request_magic, sizeof(header.magic));
    header.argument_count = std::uint32_t(arguments.size());
    header.argument_bytes = std::uint32_t(argument_bytes);
    std::memcpy(message.data(), &header, sizeof(header));

    decoder_serve_envelope envelope(message);
    cmsghdr* rights = CMSG_FIRSTHDR(&envelope.header);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(decoder_serve_descriptors * sizeof(int));
    const int descriptors[decoder_serve_descriptors] = {input_fd, reply_fd, STDERR_FILENO};
    std::memcpy(CMSG_DATA(rights), descriptors, sizeof(descriptors));
    ssize_t sent;
    do {
        sent = ::sendmsg(socket, &envelope.header, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == ssize_t(message.size());
}

// Waits for the next request on the socket and puts its memory files at
// descriptors in_fd and reply_fd, its standard error at 2. 1 with the
// arguments for a request, 0 when the application closed its end, -1 for a
// message that is not a well-formed request (what says how).
inline int decoder_serve_receive_request(int socket, int in_fd, int reply_fd, std::vector<std::string>& arguments,
    const char*& what)
{
    arguments.clear();
    std::vector<char> message(sizeof(decoder_serve_request) + decoder_serve_max_argument_bytes + 1);
    decoder_serve_envelope envelope(message);
    ssize_t received;
    do {
        received = ::recvmsg(socket, &envelope.header, MSG_CMSG_CLOEXEC);
    } while (received < 0 && errno == EINTR);
    if (received == 0) {
        return 0;
    }
    if (received < 0) {
        what = "cannot read the next request";
        return -1;
    }
    int descriptors[decoder_serve_descriptors] = {-1, -1, -1};
    int descriptor_count = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&envelope.header); c != nullptr; c = CMSG_NXTHDR(&envelope.header, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                if (descriptor_count < int(decoder_serve_descriptors)) {
                    descriptors[descriptor_count] = fd;
                } else {
                    ::close(fd);
                }
                ++descriptor_count;
            }
        }
    }
    const auto refuse = [&](const char* reason) {
        for (int fd : descriptors) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        what = reason;
        return -1;
    };
    decoder_serve_request header{};
    if (std::size_t(received) < sizeof(header) || (envelope.header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
        return refuse("a request cut short");
    }
    std::memcpy(&header, message.data(), sizeof(header));
    if (std::memcmp(header.magic, decoder_serve_request_magic, sizeof(header.magic)) != 0 ||
        header.argument_count > decoder_serve_max_arguments ||
        header.argument_bytes != std::size_t(received) - sizeof(header)) {
        return refuse("a malformed request");
    }
    if (descriptor_count != int(decoder_serve_descriptors)) {
        return refuse("a request without its two memory files and standard error");
    }
    const char* at = message.data() + sizeof(header);
    const char* end = at + header.argument_bytes;
    while (at < end) {
        const char* zero = static_cast<const char*>(std::memchr(at, '\0', std::size_t(end - at)));
        if (zero == nullptr) {
            return refuse("an argument without its end");
        }
        arguments.emplace_back(at, zero);
        at = zero + 1;
    }
    if (arguments.size() != header.argument_count) {
        return refuse("a request whose arguments do not match their count");
    }
    // Moved above both target numbers first, so that neither copy can
    // replace the other's source.
    for (int& fd : descriptors) {
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
        ::close(fd);
        fd = moved;
        if (fd < 0) {
            return refuse("cannot take the request's memory files");
        }
    }
    if (::dup2(descriptors[0], in_fd) < 0 || ::dup2(descriptors[1], reply_fd) < 0 ||
        ::dup2(descriptors[2], STDERR_FILENO) < 0) {
        return refuse("cannot take the request's memory files");
    }
    for (int fd : descriptors) {
        ::close(fd);
    }
    return 1;
}

} // namespace olv
