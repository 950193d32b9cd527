// The image decoder program: decodes one image file with FreeImage's readers
// (camera raw with LibRaw first) for the application (olv::image_decode), so
// that a crash or hang inside a reader ends this process only. The hand-over
// is described in olv/image/image_decoder_reply.h: the format hint and the
// address-space limit as the two arguments, the file bytes on descriptor 3,
// the reply written to descriptor 4.
#include "tools/image_decoder/image_decode_in_process.h"

#include "olv/image/image_decoder_reply.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OLV_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OLV_SANITIZED_BUILD 1
#endif
#endif

namespace {

int fail(const char* what)
{
    std::fprintf(stderr, "olv_image_decoder: %s: %s\n", what, std::strerror(errno));
    return olv::raw_decoder_exit_io_error;
}

bool number(const char* text, long long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text, &end, 10);
    return errno == 0 && end != text && *end == '\0';
}

// The address-space limit, set before a byte of the file is looked at. The
// sanitizer builds reserve terabytes of shadow memory up front and keep
// none.
bool limit_address_space(long long bytes)
{
#ifdef OLV_SANITIZED_BUILD
    (void)bytes;
    return true;
#else
    if (bytes <= 0) {
        return true;
    }
    const rlimit limit{rlim_t(bytes), rlim_t(bytes)};
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
#endif
}

} // namespace

int main(int argc, char** argv)
{
    // A decoder left behind by an application that ended is of no use.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);

    long long hint = -1;
    long long limit = 0;
    if (argc != 3 || !number(argv[1], hint) || hint < -1 || hint > INT_MAX || !number(argv[2], limit) || limit < 0) {
        std::fprintf(stderr,
            "usage: olv_image_decoder <format hint> <address-space limit> (started by the application, see "
            "image_decoder_reply.h)\n");
        return olv::raw_decoder_exit_usage;
    }
    if (!limit_address_space(limit)) {
        return fail("cannot limit the address space");
    }

    const void* data = nullptr;
    std::size_t size = 0;
    const char* what = nullptr;
    if (!olv::raw_decoder_map_input(data, size, what)) {
        return fail(what);
    }
    const bool written = olv::image_decode_in_process(data, size, int(hint), [](const void* bytes, std::size_t count) {
        return olv::raw_decoder_write_all(olv::raw_decoder_reply_fd, bytes, count);
    });
    if (!written) {
        return fail("cannot write the reply");
    }
    return 0;
}
