// The raw decoder program: decodes one camera-raw file with LibRaw for the
// application (olv::libraw_decode), so that a crash or hang inside LibRaw
// ends this process only. The hand-over is described in
// olv/image/raw_decoder_reply.h: the load flags as the one argument, the file
// bytes on descriptor 3, the reply written to descriptor 4.
#include "tools/raw_decoder/raw_decode_in_process.h"

#include "olv/image/raw_decoder_reply.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool write_reply(std::uint32_t status, std::uint64_t width, std::uint64_t height, const void* payload,
    std::size_t payload_bytes)
{
    const olv::raw_decoder_reply_header header =
        olv::make_raw_decoder_reply_header(status, width, height, payload_bytes);
    return olv::raw_decoder_write_all(olv::raw_decoder_reply_fd, &header, sizeof(header)) &&
           olv::raw_decoder_write_all(olv::raw_decoder_reply_fd, payload, payload_bytes);
}

int fail(const char* what)
{
    std::fprintf(stderr, "olv_raw_decoder: %s: %s\n", what, std::strerror(errno));
    return olv::raw_decoder_exit_io_error;
}

} // namespace

int main(int argc, char** argv)
{
    // A decoder left behind by an application that ended is of no use.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);

    if (argc != 2) {
        std::fprintf(stderr, "usage: olv_raw_decoder <load flags> (started by the application, see raw_decoder_reply.h)\n");
        return olv::raw_decoder_exit_usage;
    }
    char* end = nullptr;
    errno = 0;
    const long flags = std::strtol(argv[1], &end, 10);
    if (errno != 0 || end == argv[1] || *end != '\0' || flags < INT_MIN || flags > INT_MAX) {
        std::fprintf(stderr, "olv_raw_decoder: the load flags are not a number\n");
        return olv::raw_decoder_exit_usage;
    }

    const void* data = nullptr;
    std::size_t size = 0;
    const char* what = nullptr;
    if (!olv::raw_decoder_map_input(data, size, what)) {
        return fail(what);
    }

    olv::raw_decoded picture;
    std::string error;
    bool written = false;
    if (olv::libraw_decode_in_process(data, size, int(flags), picture, error)) {
        written = write_reply(olv::raw_decoder_decoded, picture.width, picture.height, picture.rgb16,
            picture.width * picture.height * 6);
    } else {
        if (error.size() > olv::raw_decoder_max_reason) {
            error.resize(olv::raw_decoder_max_reason);
        }
        written = write_reply(olv::raw_decoder_refused, 0, 0, error.data(), error.size());
    }
    if (!written) {
        return fail("cannot write the reply");
    }
    return 0;
}
