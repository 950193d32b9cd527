// The image decoder program: decodes one image file with FreeImage's readers
// (camera raw with LibRaw first) for the application (olv::image_decode), so
// that a crash or hang inside a reader ends this process only. The hand-over
// is described in olv/image/image_decoder_reply.h: the format hint, the
// address-space limit and the pixel limit as the three arguments, the file bytes on descriptor 3,
// the reply written into descriptor 4 (sized and mapped). Given a socket on
// descriptor 5, the program goes on with the next decodes the application
// sends there (olv/image/decoder_serve.h).
#include "tools/image_decoder/image_decode_in_process.h"

#include "olv/core/file_size_signal.h"
#include "olv/core/sanitizer_build.h"
#include "olv/image/decoder_serve.h"
#include "olv/image/image_decoder_reply.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int fail(const char* what)
{
    std::fprintf(stderr, "olv_image_decoder: %s: %s\n", what, std::strerror(errno));
    return olv::decoder_exit_io_error;
}

bool number(const char* text, long long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text, &end, 10);
    return errno == 0 && end != text && *end == '\0';
}

// The address-space limit (RLIMIT_AS, soft) the program was started under,
// read before a decode lowers it: the limit of the session the application
// runs in (ulimit -v). RLIM_INFINITY for none, and in the sanitizer builds,
// which reserve terabytes of shadow memory up front and limit nothing.
rlim_t inherited_address_space()
{
#ifdef OLV_SANITIZED_BUILD
    return RLIM_INFINITY;
#else
    static const rlim_t inherited = [] {
        rlimit limit{};
        return ::getrlimit(RLIMIT_AS, &limit) == 0 ? limit.rlim_cur : RLIM_INFINITY;
    }();
    return inherited;
#endif
}

// The address-space limit, set before a byte of the file is looked at: the
// application's bound for the file (bytes; 0 for none) or the limit the
// program inherited, whichever is smaller, so that a session's own limit
// is kept and never taken as a reason not to decode. A program that serves
// several decodes lowers only the soft limit, so that the next file may be
// given a larger one up to the inherited limit. inherited_binds tells
// whether the inherited limit is the smaller one: a decode that runs out of
// memory then ran out for that limit.
bool limit_address_space(long long bytes, bool serving, bool& inherited_binds)
{
    const rlim_t inherited = inherited_address_space();
    const rlim_t own = bytes <= 0 ? RLIM_INFINITY : rlim_t(bytes);
    inherited_binds = inherited != RLIM_INFINITY && inherited < own;
#ifdef OLV_SANITIZED_BUILD
    (void)serving;
    return true;
#else
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0) {
        return false;
    }
    const rlim_t wanted = std::min(own, inherited);
    if (serving) {
        limit.rlim_cur = wanted;
    } else {
        if (wanted == RLIM_INFINITY || wanted == limit.rlim_cur) {
            return true;
        }
        limit.rlim_cur = wanted;
        limit.rlim_max = wanted;
    }
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
#endif
}

// The reply's memory: the reply memory file itself, sized and mapped, so
// that the decoded rows are written where the application reads them. A
// descriptor that cannot be sized (not a memory file) gets the reply from
// memory of ours, written out at the end.
class reply_memory
{
public:
    reply_memory() = default;
    reply_memory(const reply_memory&) = delete;
    reply_memory& operator=(const reply_memory&) = delete;
    ~reply_memory() { unmap(); }

    unsigned char* get(std::size_t size)
    {
        unmap();
        buffer_.clear();
        if (::ftruncate(olv::decoder_reply_fd, 0) != 0) {
            buffer_.resize(size);
            return buffer_.data();
        }
        if (::ftruncate(olv::decoder_reply_fd, off_t(size)) != 0) {
            return nullptr;
        }
        // Populated in one call instead of a fault for every page.
        void* mapped =
            ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, olv::decoder_reply_fd, 0);
        if (mapped == MAP_FAILED) {
            static_cast<void>(::ftruncate(olv::decoder_reply_fd, 0));
            return nullptr;
        }
        mapped_ = mapped;
        mapped_size_ = size;
        return static_cast<unsigned char*>(mapped);
    }

    // Writes a reply kept in memory of ours; nothing to do for the memory file.
    bool finish()
    {
        return buffer_.empty() || olv::decoder_write_all(olv::decoder_reply_fd, buffer_.data(), buffer_.size());
    }

private:
    void unmap()
    {
        if (mapped_ != nullptr) {
            ::munmap(mapped_, mapped_size_);
            mapped_ = nullptr;
        }
    }

    void* mapped_ = nullptr;
    std::size_t mapped_size_ = 0;
    std::vector<unsigned char> buffer_;
};

int usage()
{
    std::fprintf(stderr,
        "usage: olv_image_decoder <format hint> <address-space limit> <pixel limit> (started by the application, see "
        "image_decoder_reply.h)\n");
    return olv::decoder_exit_usage;
}

// One decode: the arguments, the bytes on descriptor 3, the reply into
// descriptor 4. The program's exit status for it.
int decode_one(const char* hint_text, const char* limit_text, const char* pixels_text, bool serving)
{
    long long hint = -1;
    long long limit = 0;
    long long pixels = 0;
    if (!number(hint_text, hint) || hint < -1 || hint > INT_MAX || !number(limit_text, limit) || limit < 0 ||
        !number(pixels_text, pixels) || pixels < 0) {
        return usage();
    }
    bool inherited_binds = false;
    if (!limit_address_space(limit, serving, inherited_binds)) {
        return fail("cannot limit the address space");
    }

    const void* data = nullptr;
    std::size_t size = 0;
    const char* what = nullptr;
    if (!olv::decoder_map_input(data, size, what)) {
        return fail(what);
    }
    bool written = false;
    {
        // Unmapped before the application is told: it seals the reply.
        reply_memory reply;
        written = olv::image_decode_in_process(data, size, int(hint), std::uint64_t(pixels),
                      [&reply](std::size_t count) { return reply.get(count); },
                      inherited_binds ? std::uint64_t(inherited_address_space()) : 0, std::uint64_t(limit)) &&
                  reply.finish();
    }
    if (data != nullptr) {
        ::munmap(const_cast<void*>(data), size);
    }
    if (!written) {
        return fail("cannot write the reply");
    }
    return 0;
}

// Lets go of the last decode's memory files and standard error (a pipe the
// application reads to its end must not be held open by a waiting program)
// while keeping descriptors 2, 3 and 4 taken, so that the next request's
// files arrive at other numbers.
bool release_request_files()
{
    const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nothing < 0) {
        return false;
    }
    const bool released = ::dup2(nothing, olv::decoder_input_fd) >= 0 &&
                          ::dup2(nothing, olv::decoder_reply_fd) >= 0 && ::dup2(nothing, STDERR_FILENO) >= 0;
    ::close(nothing);
    return released;
}

} // namespace

int main(int argc, char** argv)
{
    // A decoder left behind by an application that ended is of no use.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The application starts this program with default signal handling: a
    // reply beyond a file-size limit must fail with "File too large" and be
    // told, not end the program by SIGXFSZ.
    olv::ignore_file_size_signal();

    // The session's own limit, before the first decode sets another.
    inherited_address_space();
    const bool serving = olv::decoder_serve_socket_given();
    int status = argc == 4 ? decode_one(argv[1], argv[2], argv[3], serving) : usage();
    std::vector<std::string> arguments;
    while (serving && status == 0) {
        if (!release_request_files() || !olv::decoder_serve_send_status(olv::decoder_serve_fd, 0)) {
            return 0;
        }
        const char* what = nullptr;
        const int next = olv::decoder_serve_receive_request(
            olv::decoder_serve_fd, olv::decoder_input_fd, olv::decoder_reply_fd, arguments, what);
        if (next == 0) {
            return 0;
        }
        if (next < 0) {
            std::fprintf(stderr, "olv_image_decoder: %s\n", what);
            return olv::decoder_exit_usage;
        }
        status = arguments.size() == 3
                     ? decode_one(arguments[0].c_str(), arguments[1].c_str(), arguments[2].c_str(), true)
                     : usage();
    }
    return status;
}
