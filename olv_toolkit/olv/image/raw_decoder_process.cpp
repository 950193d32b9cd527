#include "olv/image/raw_decoder_process.h"

#include "olv/image/raw_decoder_reply.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <thread>
#include <vector>

extern char** environ;

namespace olv {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

class unique_fd
{
public:
    explicit unique_fd(int fd = -1) noexcept : fd_(fd) {}
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    ~unique_fd() { reset(); }

    int get() const noexcept { return fd_; }
    void reset(int fd = -1) noexcept
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_;
};

std::string errno_text(int code)
{
    return std::strerror(code);
}

// The memory files reach the program as descriptors 3 and 4 by dup2: kept
// above both numbers (and the standard streams), the copies cannot overwrite
// each other. Close-on-exec, like every descriptor of ours.
bool memory_file(const char* name, unsigned int flags, unique_fd& out)
{
    const unique_fd created(::memfd_create(name, MFD_CLOEXEC | flags));
    if (created.get() < 0) {
        return false;
    }
    out.reset(::fcntl(created.get(), F_DUPFD_CLOEXEC, 10));
    return out.get() >= 0;
}

class spawn_setup
{
public:
    spawn_setup()
    {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attributes_);
    }
    spawn_setup(const spawn_setup&) = delete;
    spawn_setup& operator=(const spawn_setup&) = delete;
    ~spawn_setup()
    {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }

    // The program gets the two memory files as descriptors 3 and 4, no
    // input, no output (its diagnostics go to our standard error) and no
    // other descriptor of ours; default signal handling, nothing blocked.
    int prepare(int input_fd, int reply_fd)
    {
        int code = ::posix_spawn_file_actions_adddup2(&actions_, input_fd, raw_decoder_input_fd);
        if (code == 0) {
            code = ::posix_spawn_file_actions_adddup2(&actions_, reply_fd, raw_decoder_reply_fd);
        }
        if (code == 0) {
            code = ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        }
        if (code == 0) {
            code = ::posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        }
        if (code == 0) {
            code = ::posix_spawn_file_actions_addclosefrom_np(&actions_, raw_decoder_reply_fd + 1);
        }
        sigset_t signals;
        sigemptyset(&signals);
        if (code == 0) {
            code = ::posix_spawnattr_setsigmask(&attributes_, &signals);
        }
        sigfillset(&signals);
        if (code == 0) {
            code = ::posix_spawnattr_setsigdefault(&attributes_, &signals);
        }
        if (code == 0) {
            code = ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        }
        return code;
    }

    int spawn(pid_t& pid, const std::string& program, const std::string& flags_text)
    {
        std::vector<char> name(program.begin(), program.end());
        name.push_back('\0');
        std::vector<char> flags(flags_text.begin(), flags_text.end());
        flags.push_back('\0');
        char* argv[] = {name.data(), flags.data(), nullptr};
        return ::posix_spawn(&pid, program.c_str(), &actions_, &attributes_, argv, environ);
    }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// Waits for the child until the deadline; past it, kills it. Either way the
// child is reaped. False when it was killed for running too long or its end
// could not be observed (see error).
bool wait_for_child(pid_t pid, milliseconds timeout, int& status, std::string& error)
{
    const steady_clock::time_point deadline = steady_clock::now() + timeout;
    // A pid descriptor wakes us the moment the child ends; without one
    // (older kernels) the wait polls.
    const unique_fd watch(int(::syscall(SYS_pidfd_open, pid, 0)));
    milliseconds poll_step(1);
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            return true;
        }
        if (ended < 0 && errno != EINTR) {
            // Someone else reaped it (SIGCHLD ignored): its pid may already
            // belong to another process, so it is not signalled.
            error = "the end of the raw decoder could not be observed (" + errno_text(errno) + ")";
            return false;
        }
        const steady_clock::time_point now = steady_clock::now();
        if (now >= deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            const long long limit = timeout.count();
            error = "the raw decoder did not finish within " +
                    (limit % 1000 == 0 ? std::to_string(limit / 1000) + " s" : std::to_string(limit) + " ms") +
                    " and was stopped";
            return false;
        }
        const milliseconds left = std::chrono::duration_cast<milliseconds>(deadline - now) + milliseconds(1);
        if (watch.get() >= 0) {
            pollfd entry{watch.get(), POLLIN, 0};
            ::poll(&entry, 1, int(std::min<milliseconds::rep>(left.count(), INT_MAX)));
        } else {
            std::this_thread::sleep_for(std::min(left, poll_step));
            poll_step = std::min(poll_step * 2, milliseconds(50));
        }
    }
}

std::string printable(const unsigned char* text, std::size_t size)
{
    std::string result(reinterpret_cast<const char*>(text), size);
    for (char& c : result) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
            c = '?';
        }
    }
    return result;
}

// Takes the reply of a program that ended with status 0. The memory file is
// sealed first, so that nothing still holding it can change or shorten it
// under the mapping the picture is read from.
bool take_reply(int reply_fd, raw_decoded& out, std::string& error, raw_failure& failure)
{
    failure = raw_failure::decoder_failed;
    const auto malformed = [&error](const std::string& what) {
        error = "the raw decoder's reply is malformed (" + what + ")";
        return false;
    };
    if (::fcntl(reply_fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        return malformed("it cannot be sealed: " + errno_text(errno));
    }
    struct stat info {};
    if (::fstat(reply_fd, &info) != 0) {
        return malformed(errno_text(errno));
    }
    const std::size_t size = std::size_t(info.st_size);
    const std::size_t header_bytes = sizeof(raw_decoder_reply_header);
    if (info.st_size < 0 || size < header_bytes) {
        return malformed(std::to_string(info.st_size) + " bytes, shorter than its header");
    }
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, reply_fd, 0);
    if (mapped == MAP_FAILED) {
        error = "the raw decoder's reply cannot be mapped (" + errno_text(errno) + ")";
        return false;
    }
    std::shared_ptr<void> mapping(mapped, [size](void* address) { ::munmap(address, size); });
    const auto* base = static_cast<const unsigned char*>(mapped);
    raw_decoder_reply_header header;
    std::memcpy(&header, base, header_bytes);
    if (std::memcmp(header.magic, raw_decoder_magic, sizeof(header.magic)) != 0) {
        return malformed("unknown header");
    }
    const std::size_t payload_room = size - header_bytes;
    if (header.payload_bytes != payload_room) {
        return malformed("it announces " + std::to_string(header.payload_bytes) + " bytes after its header and has " +
                         std::to_string(payload_room));
    }
    if (header.status == raw_decoder_refused) {
        if (payload_room > raw_decoder_max_reason) {
            return malformed("a reason of " + std::to_string(payload_room) + " bytes");
        }
        error = payload_room > 0 ? printable(base + header_bytes, payload_room) : std::string("refused");
        failure = raw_failure::refused;
        return false;
    }
    if (header.status != raw_decoder_decoded) {
        return malformed("status " + std::to_string(header.status));
    }
    // Sides up to 65535 keep width x height x 6 far inside 64 bits.
    if (header.width == 0 || header.height == 0 || header.width > raw_decoder_max_side ||
        header.height > raw_decoder_max_side) {
        return malformed("a picture of " + std::to_string(header.width) + " x " + std::to_string(header.height));
    }
    if (header.width * header.height * 6 != header.payload_bytes) {
        return malformed(std::to_string(header.payload_bytes) + " bytes for a picture of " +
                         std::to_string(header.width) + " x " + std::to_string(header.height));
    }
    out.width = std::size_t(header.width);
    out.height = std::size_t(header.height);
    out.rgb16 = base + header_bytes;
    out.owner = std::move(mapping);
    failure = raw_failure::none;
    return true;
}

std::string signal_text(int signal_number)
{
    const char* name = ::strsignal(signal_number);
    std::string text = "the raw decoder stopped with signal " + std::to_string(signal_number);
    if (name != nullptr) {
        text += std::string(" (") + name + ")";
    }
    return text;
}

bool executable_file(const std::string& path)
{
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::string running_executable_folder()
{
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) {
        return std::string();
    }
    const std::string path(buffer.data(), std::size_t(length));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string find_raw_decoder_or_throw(std::string& error)
{
    std::vector<std::string> candidates;
    const std::string folder = running_executable_folder();
    if (!folder.empty()) {
        candidates.push_back(folder + "/" + raw_decoder_program_name);
    }
    const char* named = std::getenv("OLV_RAW_DECODER");
    if (named != nullptr && named[0] != '\0') {
        candidates.emplace_back(named);
    }
#ifdef OLV_RAW_DECODER_BUILD_PATH
    candidates.emplace_back(OLV_RAW_DECODER_BUILD_PATH);
#endif
    std::string looked_at;
    for (const std::string& candidate : candidates) {
        if (executable_file(candidate)) {
            return candidate;
        }
        looked_at += (looked_at.empty() ? "" : ", ") + candidate;
    }
    error = std::string("the raw decoder program ") + raw_decoder_program_name + " was not found (looked at " +
            (looked_at.empty() ? std::string("no place") : looked_at) + ")";
    return std::string();
}

} // namespace

std::string find_raw_decoder(std::string& error)
{
    // Only memory can run out here.
    try {
        return find_raw_decoder_or_throw(error);
    } catch (...) {
        error = "out of memory";
    }
    return std::string();
}

bool decode_in_raw_decoder(const std::string& program, const void* data, std::size_t size, int flags,
    milliseconds timeout, raw_decoded& out, std::string& error, raw_failure& failure)
{
    out = raw_decoded();
    failure = raw_failure::decoder_failed;
    try {
        if (data == nullptr || size == 0) {
            error = "no data";
            failure = raw_failure::refused;
            return false;
        }
        unique_fd input;
        unique_fd reply;
        if (!memory_file("olv-raw-input", 0, input) || !memory_file("olv-raw-reply", MFD_ALLOW_SEALING, reply)) {
            error = "no memory file for the raw decoder (" + errno_text(errno) + ")";
            return false;
        }
        if (!raw_decoder_write_all(input.get(), data, size)) {
            error = "the raw file could not be handed to the raw decoder (" + errno_text(errno) + ")";
            return false;
        }
        spawn_setup setup;
        int code = setup.prepare(input.get(), reply.get());
        pid_t pid = -1;
        if (code == 0) {
            code = setup.spawn(pid, program, std::to_string(flags));
        }
        if (code != 0) {
            error = "the raw decoder could not be started (" + program + ": " + errno_text(code) + ")";
            return false;
        }
        // The program has its own copy of the input descriptor; ours and its
        // memory can go while it decodes.
        input.reset();
        int status = 0;
        if (!wait_for_child(pid, timeout, status, error)) {
            return false;
        }
        if (WIFSIGNALED(status)) {
            error = signal_text(WTERMSIG(status));
            return false;
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            error = "the raw decoder ended with exit status " + std::to_string(WEXITSTATUS(status));
            return false;
        }
        return take_reply(reply.get(), out, error, failure);
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    } catch (const std::exception& problem) {
        error = problem.what();
    } catch (...) {
        error = "unknown failure";
    }
    out = raw_decoded();
    failure = raw_failure::decoder_failed;
    return false;
}

} // namespace olv
