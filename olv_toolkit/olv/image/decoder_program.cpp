#include "olv/image/decoder_program.h"

#include "olv/image/decoder_serve.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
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
#include <new>
#include <thread>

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

    // The program gets the two memory files as descriptors 3 and 4 (and,
    // when it is to serve further decodes, its end of the socket as 5), no
    // input, no output (its diagnostics go to our standard error) and no
    // other descriptor of ours; default signal handling, nothing blocked.
    int prepare(int input_fd, int reply_fd, int serve_fd = -1)
    {
        int code = ::posix_spawn_file_actions_adddup2(&actions_, input_fd, decoder_input_fd);
        if (code == 0) {
            code = ::posix_spawn_file_actions_adddup2(&actions_, reply_fd, decoder_reply_fd);
        }
        if (code == 0 && serve_fd >= 0) {
            code = ::posix_spawn_file_actions_adddup2(&actions_, serve_fd, decoder_serve_fd);
        }
        const int first_closed = serve_fd >= 0 ? decoder_serve_fd + 1 : decoder_reply_fd + 1;
        if (code == 0) {
            code = ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        }
        if (code == 0) {
            code = ::posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        }
        if (code == 0) {
            code = ::posix_spawn_file_actions_addclosefrom_np(&actions_, first_closed);
        }
        sigset_t signal_set;
        sigemptyset(&signal_set);
        if (code == 0) {
            code = ::posix_spawnattr_setsigmask(&attributes_, &signal_set);
        }
        sigfillset(&signal_set);
        if (code == 0) {
            code = ::posix_spawnattr_setsigdefault(&attributes_, &signal_set);
        }
        if (code == 0) {
            code = ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        }
        return code;
    }

    int spawn(pid_t& pid, const std::string& program, const std::vector<std::string>& arguments)
    {
        std::vector<std::vector<char>> texts;
        texts.reserve(arguments.size() + 1);
        texts.emplace_back(program.begin(), program.end());
        for (const std::string& argument : arguments) {
            texts.emplace_back(argument.begin(), argument.end());
        }
        std::vector<char*> argv;
        for (std::vector<char>& text : texts) {
            text.push_back('\0');
            argv.push_back(text.data());
        }
        argv.push_back(nullptr);
        return ::posix_spawn(&pid, program.c_str(), &actions_, &attributes_, argv.data(), environ);
    }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// True when the calling thread runs a Qt event loop whose events should go
// on while the program works.
bool serves_events()
{
    return QCoreApplication::instance() != nullptr && QThread::currentThread()->eventDispatcher() != nullptr;
}

// How often the processor time of a running program is looked at.
constexpr milliseconds processor_check_interval{100};

// Sleeps until the child may have ended, its processor time is due to be
// looked at again or the deadline is near: on its pid descriptor when there
// is one, else in growing steps. On a thread with an event loop, its events
// other than user input are processed meanwhile; the pid descriptor (or a
// short timer), a timer at the check interval and one at the deadline wake
// it.
class child_waiter
{
public:
    child_waiter(int watch, steady_clock::time_point deadline) : watch_(watch), deadline_(deadline)
    {
        if (!serves_events()) {
            return;
        }
        events_ = true;
        ticks_.reset(new QTimer);
        if (watch_ >= 0) {
            notifier_.reset(new QSocketNotifier(watch_, QSocketNotifier::Read));
            ticks_->start(int(processor_check_interval.count()));
        } else {
            ticks_->start(10);
        }
        deadline_timer_.setSingleShot(true);
        deadline_timer_.setTimerType(Qt::PreciseTimer);
        deadline_timer_.start(int(std::min<milliseconds::rep>(left().count(), INT_MAX)));
    }

    void wait()
    {
        if (events_) {
            if (!deadline_timer_.isActive()) {
                // A timer may fire a little early; wait the rest.
                deadline_timer_.start(int(std::min<milliseconds::rep>(left().count(), INT_MAX)));
            }
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
            return;
        }
        if (watch_ >= 0) {
            pollfd entry{watch_, POLLIN, 0};
            ::poll(&entry, 1, int(std::min(left(), processor_check_interval).count()));
        } else {
            std::this_thread::sleep_for(std::min(left(), poll_step_));
            poll_step_ = std::min(poll_step_ * 2, milliseconds(50));
        }
    }

private:
    milliseconds left() const
    {
        const steady_clock::time_point now = steady_clock::now();
        return now >= deadline_ ? milliseconds(1)
                                : std::chrono::duration_cast<milliseconds>(deadline_ - now) + milliseconds(1);
    }

    int watch_;
    steady_clock::time_point deadline_;
    bool events_ = false;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unique_ptr<QTimer> ticks_;
    QTimer deadline_timer_;
    milliseconds poll_step_{1};
};

std::string duration_text(milliseconds timeout)
{
    const long long limit = timeout.count();
    return limit % 1000 == 0 ? std::to_string(limit / 1000) + " s" : std::to_string(limit) + " ms";
}

// The processor time (user and system time) in the stat file at path, one
// of /proc/<pid>/task/<tid>/stat; -1 ms when it cannot be read.
milliseconds processor_time_in(const std::string& path)
{
    static const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    const unique_fd stat_file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    char text[2048];
    ssize_t got = -1;
    if (stat_file.get() >= 0) {
        do {
            got = ::read(stat_file.get(), text, sizeof(text) - 1);
        } while (got < 0 && errno == EINTR);
    }
    if (got <= 0 || ticks_per_second <= 0) {
        return milliseconds(-1);
    }
    text[got] = '\0';
    // The command name in parentheses may hold spaces and parentheses of its
    // own: the fields are counted from after its last ')'. There the state
    // (field 3) comes first; utime and stime are fields 14 and 15.
    const char* at = std::strrchr(text, ')');
    if (at == nullptr) {
        return milliseconds(-1);
    }
    ++at;
    for (int field = 3; field < 14; ++field) {
        at += std::strspn(at, " ");
        at += std::strcspn(at, " ");
    }
    char* end = nullptr;
    const unsigned long long user = std::strtoull(at, &end, 10);
    const char* const after_user = end;
    const unsigned long long system = std::strtoull(after_user, &end, 10);
    if (after_user == at || end == after_user) {
        return milliseconds(-1);
    }
    return milliseconds(
        static_cast<long long>((user + system) * 1000ull / static_cast<unsigned long long>(ticks_per_second)));
}

// The processor time of one thread of a program.
struct thread_time
{
    pid_t thread;
    milliseconds used;
};

// The processor time each thread of the process pid has used so far (from
// /proc/<pid>/task/<tid>/stat); a thread that ends while they are read is
// left out. False when the threads cannot be listed.
bool thread_times_of(pid_t pid, std::vector<thread_time>& times)
{
    times.clear();
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR* const threads = ::opendir(folder.c_str());
    if (threads == nullptr) {
        return false;
    }
    const std::shared_ptr<DIR> closing(threads, ::closedir);
    while (const dirent* entry = ::readdir(threads)) {
        char* end = nullptr;
        const long thread = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || thread <= 0) {
            continue;
        }
        const milliseconds used = processor_time_in(folder + "/" + entry->d_name + "/stat");
        if (used.count() >= 0) {
            times.push_back(thread_time{pid_t(thread), used});
        }
    }
    return !times.empty();
}

// The time limits of one decode, counted from the clock's making (the wall
// clock) and from start (the program's processor time).
//
// The processor time is that of the program's busiest thread: a decode that
// spreads its work over several threads is not stopped for their sum, and a
// reader caught in a loop is one thread spinning. What each thread had used
// at start (a program kept running has decoded other files) does not count;
// a thread that starts later counts from 0.
class decode_clock
{
public:
    explicit decode_clock(const decoder_time_limits& limits)
        : limits_(limits), deadline_(steady_clock::now() + limits.wall)
    {
    }

    // The decode by pid begins. When its threads' times cannot be read now,
    // what it used before could not be told from this decode's use: this
    // decode has the wall-clock limit only.
    void start(pid_t pid)
    {
        pid_ = pid;
        processor_counted_ = limits_.processor.count() > 0 && thread_times_of(pid, baseline_);
        looked_ = steady_clock::now();
    }

    steady_clock::time_point deadline() const { return deadline_; }

    // True, with the reason in error, once the decode has run past one of
    // its limits. The wall clock is looked at on every call, the processor
    // time (read from /proc) at most once per check interval.
    bool ran_out(const std::string& name, std::string& error)
    {
        const steady_clock::time_point now = steady_clock::now();
        if (now >= deadline_) {
            error = name + " did not finish within " + duration_text(limits_.wall) + " and was stopped";
            return true;
        }
        if (!processor_counted_ || now - looked_ < processor_check_interval) {
            return false;
        }
        looked_ = now;
        if (!thread_times_of(pid_, current_)) {
            return false;
        }
        milliseconds busiest{0};
        for (const thread_time& thread : current_) {
            milliseconds before{0};
            for (const thread_time& earlier : baseline_) {
                if (earlier.thread == thread.thread) {
                    before = earlier.used;
                    break;
                }
            }
            busiest = std::max(busiest, thread.used - before);
        }
        if (busiest >= limits_.processor) {
            error = name + " used " + duration_text(limits_.processor) +
                    " of processor time without finishing and was stopped";
            return true;
        }
        return false;
    }

private:
    decoder_time_limits limits_;
    steady_clock::time_point deadline_;
    pid_t pid_ = -1;
    bool processor_counted_ = false;
    std::vector<thread_time> baseline_;
    std::vector<thread_time> current_;
    steady_clock::time_point looked_;
};

// Waits for the child within the clock's limits; past one, kills it (and
// sets stopped to time_limit). Either way the child is reaped. False when it
// was killed for running too long or its end could not be observed (see
// error).
bool wait_for_child(
    pid_t pid, const decoder_run& run, decode_clock& clock, int& status, std::string& error, decoder_stop& stopped)
{
    // A pid descriptor wakes us the moment the child ends; without one
    // (older kernels) the wait polls.
    const unique_fd watch(int(::syscall(SYS_pidfd_open, pid, 0)));
    child_waiter waiter(watch.get(), clock.deadline());
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            return true;
        }
        if (ended < 0 && errno != EINTR) {
            // Someone else reaped it (SIGCHLD ignored): its pid may already
            // belong to another process, so it is not signalled.
            error = "the end of " + run.name + " could not be observed (" + errno_text(errno) + ")";
            return false;
        }
        if (clock.ran_out(run.name, error)) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            stopped = decoder_stop::time_limit;
            return false;
        }
        waiter.wait();
    }
}

// "signal <n> (<description>)".
std::string signal_text(int signal_number)
{
    const char* text = ::strsignal(signal_number);
    std::string result = "signal " + std::to_string(signal_number);
    if (text != nullptr) {
        result += std::string(" (") + text + ")";
    }
    return result;
}

// Takes the reply of a program that ended with status 0. The memory file is
// sealed first, so that nothing still holding it can change or shorten it
// under the mapping the reply is read from. A reply that cannot be mapped
// leaves the system's error number in map_error.
bool take_reply(int reply_fd, const decoder_run& run, const char (&magic)[8], decoder_reply& reply, std::string& error,
    int& map_error)
{
    const auto malformed = [&](const std::string& what) {
        error = malformed_reply_text(run.name, what);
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
    const std::size_t header_bytes = sizeof(decoder_reply_header);
    if (info.st_size < 0 || size < header_bytes) {
        return malformed(std::to_string(info.st_size) + " bytes, shorter than its header");
    }
    // Copy-on-write: the sealed file stays as the program left it, while a
    // reader may use the mapped bytes in place and write into them (a
    // decoded picture becomes the image's bitmap without a copy; a page is
    // copied when it is first written).
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, reply_fd, 0);
    if (mapped == MAP_FAILED) {
        map_error = errno;
        error = run.name + "'s reply cannot be mapped (" + errno_text(map_error) + ")";
        return false;
    }
    std::shared_ptr<void> mapping(mapped, [size](void* address) { ::munmap(address, size); });
    auto* base = static_cast<unsigned char*>(mapped);
    std::memcpy(&reply.header, base, header_bytes);
    if (std::memcmp(reply.header.magic, magic, sizeof(reply.header.magic)) != 0) {
        return malformed("unknown header");
    }
    const std::size_t payload_room = size - header_bytes;
    if (reply.header.payload_bytes != payload_room) {
        return malformed("it announces " + std::to_string(reply.header.payload_bytes) +
                         " bytes after its header and has " + std::to_string(payload_room));
    }
    reply.payload = base + header_bytes;
    reply.owner = std::move(mapping);
    return true;
}

// The end of a program that decodes once: its exit status, then its reply.
bool finish_single(pid_t pid, const decoder_run& run, decode_clock& clock, int reply_fd,
    const char (&magic)[8], decoder_reply& reply, std::string& error, decoder_stop& stopped, int& map_error)
{
    int status = 0;
    if (!wait_for_child(pid, run, clock, status, error, stopped)) {
        return false;
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
        // Not our kill: ours (the time limits, a kept program let go) reap
        // the program themselves and never come here. The system ended it
        // while it decoded: on Linux, which overcommits memory, a program
        // finds no memory that others hold this way (the out-of-memory
        // killer, a memory limit of its container or login slice), not by
        // a failed allocation.
        stopped = decoder_stop::system_kill;
        error = "the system stopped " + run.name + " with " + signal_text(SIGKILL) +
                " while it decoded, as it does when memory runs out";
        return false;
    }
    if (WIFSIGNALED(status)) {
        error = run.name + " stopped with " + signal_text(WTERMSIG(status));
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = run.name + " ended with exit status " + std::to_string(WEXITSTATUS(status));
        return false;
    }
    return take_reply(reply_fd, run, magic, reply, error, map_error);
}

// Both ends of a socket for a program that serves several decodes, above
// the descriptor numbers the program gets (so that handing out one cannot
// overwrite another), close-on-exec.
bool serve_socket_pair(unique_fd& ours, unique_fd& theirs)
{
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        return false;
    }
    const unique_fd first(ends[0]);
    const unique_fd second(ends[1]);
    ours.reset(::fcntl(first.get(), F_DUPFD_CLOEXEC, 10));
    theirs.reset(::fcntl(second.get(), F_DUPFD_CLOEXEC, 10));
    return ours.get() >= 0 && theirs.get() >= 0;
}

// The program kept running between decodes (one at a time; see
// run_decoder_program). Only the main thread uses it: a program ends with
// the thread that started it (its parent-death signal), and the main thread
// lasts as long as the process.
class warm_program
{
public:
    warm_program() = default;
    warm_program(const warm_program&) = delete;
    warm_program& operator=(const warm_program&) = delete;
    ~warm_program() { retire(); }

    static warm_program& instance()
    {
        static warm_program program;
        return program;
    }

    static bool usable_here() { return ::syscall(SYS_gettid) == ::getpid(); }

    bool busy = false;

    // Decodes once through the running program, or through a new one
    // started for it.
    bool decode(const decoder_run& run, const char (&magic)[8], int input_fd, int reply_fd, decoder_reply& reply,
        std::string& error, decoder_stop& stopped, int& map_error)
    {
        decode_clock clock(run.limits);
        if (pid_ > 0 && (program_ != run.program || !running())) {
            retire();
        }
        bool sent = false;
        if (pid_ > 0) {
            clock.start(pid_);
            sent = decoder_serve_send_request(socket_.get(), run.arguments, input_fd, reply_fd);
            if (!sent) {
                // It ended since its last decode: a new one takes the file.
                retire();
            }
        }
        if (!sent) {
            if (!start(run, input_fd, reply_fd, error)) {
                return false;
            }
            clock.start(pid_);
        }
        decoder_serve_status status{};
        child_waiter waiter(socket_.get(), clock.deadline());
        for (;;) {
            const ssize_t received = ::recv(socket_.get(), &status, sizeof(status), MSG_DONTWAIT);
            if (received == ssize_t(sizeof(status)) &&
                std::memcmp(status.magic, decoder_serve_status_magic, sizeof(status.magic)) == 0) {
                break;
            }
            if (received == 0) {
                // The program ended (or does not serve): its exit status and
                // reply are read as for a single decode.
                const pid_t pid = pid_;
                pid_ = -1;
                socket_.reset();
                return finish_single(pid, run, clock, reply_fd, magic, reply, error, stopped, map_error);
            }
            if (received >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                retire();
                error = malformed_reply_text(run.name, "an unreadable status message");
                return false;
            }
            if (clock.ran_out(run.name, error)) {
                retire();
                stopped = decoder_stop::time_limit;
                return false;
            }
            waiter.wait();
        }
        if (status.exit_status != 0) {
            retire();
            error = run.name + " ended with exit status " + std::to_string(status.exit_status);
            return false;
        }
        if (!take_reply(reply_fd, run, magic, reply, error, map_error)) {
            retire();
            return false;
        }
        if (reply.header.status != decoder_decoded) {
            // A reader that gave up on a file may have left its state
            // damaged: the next file gets a new program.
            retire();
        }
        return true;
    }

private:
    bool running()
    {
        int status = 0;
        const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
        if (ended == 0) {
            return true;
        }
        if (ended == pid_ || errno == ECHILD) {
            pid_ = -1;
            socket_.reset();
        }
        return false;
    }

    bool start(const decoder_run& run, int input_fd, int reply_fd, std::string& error)
    {
        unique_fd theirs;
        if (!serve_socket_pair(socket_, theirs)) {
            socket_.reset();
            error = "no socket for " + run.name + " (" + errno_text(errno) + ")";
            return false;
        }
        spawn_setup setup;
        int code = setup.prepare(input_fd, reply_fd, theirs.get());
        pid_t pid = -1;
        if (code == 0) {
            code = setup.spawn(pid, run.program, run.arguments);
        }
        if (code != 0) {
            socket_.reset();
            error = run.name + " could not be started (" + run.program + ": " + errno_text(code) + ")";
            return false;
        }
        pid_ = pid;
        program_ = run.program;
        return true;
    }

    void retire()
    {
        socket_.reset();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
    }

    std::string program_;
    pid_t pid_ = -1;
    unique_fd socket_;
};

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

std::string find_or_throw(const char* program_name, const char* environment_variable, const char* in_build_tree,
    const char* description, std::string& error)
{
    std::vector<std::string> candidates;
    const std::string folder = running_executable_folder();
    if (!folder.empty()) {
        candidates.push_back(folder + "/" + program_name);
    }
    const char* named = std::getenv(environment_variable);
    if (named != nullptr && named[0] != '\0') {
        candidates.emplace_back(named);
    }
    if (in_build_tree != nullptr && in_build_tree[0] != '\0' && !folder.empty()) {
        const std::string root = build_tree_root(folder);
        if (!root.empty()) {
            candidates.push_back(root + "/" + in_build_tree);
        }
    }
    std::string looked_at;
    for (const std::string& candidate : candidates) {
        if (executable_file(candidate)) {
            return candidate;
        }
        looked_at += (looked_at.empty() ? "" : ", ") + candidate;
    }
    error = std::string(description) + " " + program_name + " was not found (looked at " +
            (looked_at.empty() ? std::string("no place") : looked_at) + ")";
    return std::string();
}

} // namespace

std::string malformed_reply_text(const std::string& name, const std::string& what)
{
    return name + "'s reply is malformed (" + what + ")";
}

std::string printable_reason(const unsigned char* text, std::size_t size)
{
    std::string result(reinterpret_cast<const char*>(text), size);
    for (char& c : result) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
            c = '?';
        }
    }
    return result;
}

std::string build_tree_root(const std::string& folder)
{
    // Only memory can run out here.
    try {
        std::string at = folder;
        while (at.size() > 1 && at.back() == '/') {
            at.pop_back();
        }
        while (!at.empty() && at.front() == '/') {
            struct stat info {};
            const std::string cache = (at == "/" ? std::string() : at) + "/CMakeCache.txt";
            if (::stat(cache.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
                return at;
            }
            if (at == "/") {
                break;
            }
            const std::size_t slash = at.rfind('/');
            at = slash == 0 ? std::string("/") : at.substr(0, slash);
        }
    } catch (...) {
    }
    return std::string();
}

std::string find_decoder_program(const char* program_name, const char* environment_variable,
    const char* in_build_tree, const char* description, std::string& error)
{
    // Only memory can run out here.
    try {
        return find_or_throw(program_name, environment_variable, in_build_tree, description, error);
    } catch (...) {
        error = "out of memory";
    }
    return std::string();
}

bool run_decoder_program(const decoder_run& run, const char (&magic)[8], const void* data, std::size_t size,
    decoder_reply& reply, std::string& error, decoder_stop& stopped, int& handover_error)
{
    reply = decoder_reply();
    stopped = decoder_stop::none;
    handover_error = 0;
    try {
        unique_fd input;
        unique_fd output;
        if (!memory_file("olv-decoder-input", 0, input) || !memory_file("olv-decoder-reply", MFD_ALLOW_SEALING, output)) {
            error = "no memory file for " + run.name + " (" + errno_text(errno) + ")";
            return false;
        }
        if (!decoder_write_all(input.get(), data, size)) {
            handover_error = errno;
            error = "the file could not be handed to " + run.name + " (" + errno_text(handover_error) + ")";
            return false;
        }
        warm_program& warm = warm_program::instance();
        if (run.keep_warm && warm_program::usable_here() && !warm.busy) {
            // A decode that starts while this one waits (its events are
            // processed meanwhile) gets a program of its own.
            warm.busy = true;
            const std::shared_ptr<void> free_again(nullptr, [&warm](void*) { warm.busy = false; });
            if (warm.decode(run, magic, input.get(), output.get(), reply, error, stopped, handover_error)) {
                return true;
            }
            reply = decoder_reply();
            return false;
        }
        decode_clock clock(run.limits);
        spawn_setup setup;
        int code = setup.prepare(input.get(), output.get());
        pid_t pid = -1;
        if (code == 0) {
            code = setup.spawn(pid, run.program, run.arguments);
        }
        if (code != 0) {
            error = run.name + " could not be started (" + run.program + ": " + errno_text(code) + ")";
            return false;
        }
        // The program has its own copy of the input descriptor; ours and its
        // memory can go while it decodes.
        input.reset();
        clock.start(pid);
        if (finish_single(pid, run, clock, output.get(), magic, reply, error, stopped, handover_error)) {
            return true;
        }
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    } catch (const std::exception& problem) {
        error = problem.what();
    } catch (...) {
        error = "unknown failure";
    }
    reply = decoder_reply();
    return false;
}

} // namespace olv
