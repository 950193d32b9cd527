// The image decoder program: decodes one image file with FreeImage's readers
// (camera raw with LibRaw first) for the application (olv::image_decode), so
// that a crash or hang inside a reader ends this process only. The hand-over
// is described in olv/image/image_decoder_reply.h: the format hint and the
// address-space limit as the two arguments, the file bytes on descriptor 3,
// the reply written into descriptor 4 (sized and mapped).
#include "tools/image_decoder/image_decode_in_process.h"

#include "olv/image/image_decoder_reply.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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
        if (::ftruncate(olv::raw_decoder_reply_fd, 0) != 0) {
            buffer_.resize(size);
            return buffer_.data();
        }
        if (::ftruncate(olv::raw_decoder_reply_fd, off_t(size)) != 0) {
            return nullptr;
        }
        // Populated in one call instead of a fault for every page.
        void* mapped =
            ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, olv::raw_decoder_reply_fd, 0);
        if (mapped == MAP_FAILED) {
            static_cast<void>(::ftruncate(olv::raw_decoder_reply_fd, 0));
            return nullptr;
        }
        mapped_ = mapped;
        mapped_size_ = size;
        return static_cast<unsigned char*>(mapped);
    }

    // Writes a reply kept in memory of ours; nothing to do for the memory file.
    bool finish()
    {
        return buffer_.empty() || olv::raw_decoder_write_all(olv::raw_decoder_reply_fd, buffer_.data(), buffer_.size());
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
    reply_memory reply;
    const bool written = olv::image_decode_in_process(
        data, size, int(hint), [&reply](std::size_t count) { return reply.get(count); });
    if (!written || !reply.finish()) {
        return fail("cannot write the reply");
    }
    return 0;
}
