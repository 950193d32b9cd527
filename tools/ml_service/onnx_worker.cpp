/*
 * Keeps a child program running and exchanges binary frames with it: a tensor goes to its standard
 * input, and a tensor, ready or error frame comes back on its standard output. forward() makes
 * sure that a child is alive and quiet, sends the request, and after a crash or malformed answer
 * sends it once more to a fresh child. exchange() reads and writes under one deadline and stops
 * the child when it fails, so that a restart begins from a clean state. A second thread drains
 * standard error for the log and for messages. Only the tail kept by that thread is locked, so
 * calls on one worker must not overlap.
 */
#include "tools/ml_service/onnx_worker.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace olv_standin {

namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The first four bytes of a frame tell its layout. Ready and error frames go on with a length and
// a text; a tensor frame goes on with rank, sizes, byte count and floats.
constexpr char tensor_magic[4] = {'S', 'V', 'T', '1'};
constexpr char ready_magic[4] = {'S', 'V', 'R', '1'};
constexpr char error_magic[4] = {'S', 'V', 'E', '1'};
// What is kept of the worker's standard error for messages.
constexpr std::size_t error_tail_bytes = 4096;
// What of one line of the worker's standard error goes to the log, and how
// many lines a minute.
constexpr std::size_t logged_line_bytes = 400;
constexpr int log_lines_per_minute = 60;
// How long a worker whose input was closed may take to end by itself.
constexpr milliseconds end_grace{2000};

void put_u32(std::string& out, std::uint32_t v)
{
    // Lowest byte first, whatever the machine's order: 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
}

std::uint64_t get_le(const std::string& in, std::size_t at, int bytes)
{
    std::uint64_t v = 0;
    // Starts at the highest byte, so each step shifts the earlier ones up. The caller must have
    // made sure that all the bytes have arrived; the cast to unsigned char prevents sign
    // extension.
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
    }
    return v;
}

std::string seconds_text(milliseconds ms)
{
    // Rounds to tenths of a second: 1940 ms gives 19 and so "1.9 s", 2000 ms gives "2 s", and 40
    // ms gives "0 s".
    const long long tenths = (ms.count() + 50) / 100;
    return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : std::string()) + " s";
}

// Control characters (a worker's text may be anything) shown as '?'.
std::string printable(const std::string& text)
{
    std::string out = text;
    for (char& c : out) {
        // The cast keeps bytes from 0x80 up, and with them UTF-8 text, from counting as negative
        // and being replaced. Tabs do become '?'.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n') {
            c = '?';
        }
    }
    return out;
}

std::string status_text(int status)
{
    if (WIFEXITED(status)) {
        return "it ended with status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        // Gives the name without its "SIG", or null for a number it does not know. Signal 11 on
        // Linux reads "it crashed (signal 11, SIGSEGV)".
        const char* name = ::sigabbrev_np(sig);
        return "it crashed (signal " + std::to_string(sig) + (name ? std::string(", SIG") + name : std::string()) +
               ")";
    }
    return "it ended";
}

// A write to the worker's input that fails with EPIPE instead of raising
// SIGPIPE, which would end the service: the signal is blocked on this thread
// during the write and a pending one is taken back.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size)
{
    sigset_t pipe_set;
    sigset_t old_set;
    ::sigemptyset(&pipe_set);
    ::sigaddset(&pipe_set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    const ssize_t written = ::write(fd, data, size);
    // Kept because the signal calls below may overwrite errno, and exchange() decides by it.
    const int saved = errno;
    if (written < 0 && saved == EPIPE) {
        const timespec zero{0, 0};
        // Takes the pending SIGPIPE with a zero timeout. Left pending, it would be delivered as
        // soon as the old mask is restored.
        while (::sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    errno = saved;
    return written;
}

void close_fd(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        // Marks the descriptor as closed, so that a repeated call does nothing and cannot close a
        // number that has been given out again.
        fd = -1;
    }
}

// The program's path: as given when it names a folder, else the first
// executable file of that name on PATH; empty when there is none.
std::string resolved_program(const std::string& program)
{
    if (program.find('/') != std::string::npos) {
        return program;
    }
    // The search is done here because spawn() uses execve, which does not look at PATH.
    const char* path = std::getenv("PATH");
    const std::string folders = path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t at = 0;
    while (at <= folders.size()) {
        // For the last folder find() gives npos, which min() turns into the end of the string.
        const std::size_t end = std::min(folders.find(':', at), folders.size());
        // An empty entry stands for the current folder: "/a::/b" is searched as /a, ., /b.
        const std::string folder = end > at ? folders.substr(at, end - at) : ".";
        const std::string candidate = folder + "/" + program;
        struct stat info;
        // The regular-file test is needed because access() with X_OK also succeeds for folders.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        at = end + 1;
    }
    return std::string();
}

} // namespace

// Reads the worker's standard error on a thread of its own for the life of
// one worker, so that the worker never blocks on it: its lines go to the log
// (bounded) and its last bytes are kept for messages.
struct onnx_worker::error_reader {
    // Takes over fd, which finish() closes.
    error_reader(int fd, std::function<void(const std::string&)> log)
        : fd_(fd)
        , log_(std::move(log))
        , window_start_(clock_type::now())
    {
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
            // Not fatal: run() then polls with a timeout instead of waiting to be woken.
            wake_[0] = wake_[1] = -1;
        }
        // Started last, when every member that run() uses has its value.
        thread_ = std::thread([this]() { run(); });
    }

    ~error_reader() { finish(); }

    // Reads what is left without waiting, then ends the thread and closes
    // the descriptor.
    void finish()
    {
        // Makes a second call harmless: stop() calls finish(), and the destructor calls it again.
        if (!thread_.joinable()) {
            return;
        }
        // Closing standard error is not enough to end the thread: a process started by the worker
        // may still hold the writing end, and then no end of file arrives.
        if (wake_[1] >= 0) {
            const char byte = 0;
            while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
            }
        }
        // The join comes before the closes, so the thread cannot poll a descriptor that is already
        // closed or reused.
        thread_.join();
        close_fd(fd_);
        close_fd(wake_[0]);
        close_fd(wake_[1]);
    }

    std::string tail() const
    {
        // The reader's thread may be appending at the same moment.
        std::lock_guard<std::mutex> lock(mutex_);
        return tail_;
    }

private:
    void run()
    {
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            // Without a wake pipe the reader looks again every 100 ms.
            const int ready = ::poll(fds, wake_[0] >= 0 ? 2 : 1, wake_[0] >= 0 ? -1 : 100);
            // An interrupted poll falls through the two tests below, which need ready > 0, and
            // goes round again.
            if (ready < 0 && errno != EINTR) {
                break;
            }
            // Any event counts, a hang-up too: the read itself tells whether there is data or the
            // end.
            if (ready > 0 && fds[0].revents != 0 && read_some() == read_end) {
                break; // every writing end closed: the worker ended
            }
            if (ready > 0 && wake_[0] >= 0 && fds[1].revents != 0) {
                // Drains what is already in the pipe. This ends because spawn() made the
                // descriptor non-blocking; a blocking read would hang here while a writer is left.
                while (read_some() == read_data) {
                }
                break;
            }
        }
        // The last line may have come without a newline, as after a crash.
        if (!line_.empty()) {
            emit_line();
        }
        if (left_out_ > 0) {
            log("(" + std::to_string(left_out_) + " further lines left out of the log)");
        }
    }

    // read_nothing means empty for now; read_end stands both for the end of the stream and for a
    // read error, and run() stops reading on either.
    enum read_result { read_data, read_nothing, read_end };
    // One read without waiting.
    read_result read_some()
    {
        char chunk[4096];
        ssize_t n = 0;
        do {
            n = ::read(fd_, chunk, sizeof chunk);
        } while (n < 0 && errno == EINTR);
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
            return read_end;
        }
        if (n < 0) {
            return read_nothing;
        }
        {
            // The lock covers just the tail and is released before lines are logged, so a slow log
            // callback does not hold up tail().
            std::lock_guard<std::mutex> lock(mutex_);
            tail_.append(chunk, static_cast<std::size_t>(n));
            if (tail_.size() > error_tail_bytes) {
                // Drops from the front: with 5000 bytes collected, the first 904 go and the last
                // 4096 stay.
                tail_.erase(0, tail_.size() - error_tail_bytes);
            }
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] == '\n') {
                emit_line();
            } else if (line_.size() < logged_line_bytes) {
                line_.push_back(chunk[i]);
            } else {
                // Bytes beyond the limit are dropped but noted, so that the logged line ends in
                // "...".
                line_cut_ = true;
            }
        }
        return read_data;
    }

    void emit_line()
    {
        const auto now = clock_type::now();
        // The minute is checked when a line comes, not by a timer, so the count of lines left out
        // appears with the next line after the minute, or at the end of run().
        if (now - window_start_ >= std::chrono::minutes(1)) {
            if (left_out_ > 0) {
                log("(" + std::to_string(left_out_) + " further lines left out of the log)");
            }
            window_start_ = now;
            logged_ = 0;
            left_out_ = 0;
        }
        if (logged_ < log_lines_per_minute) {
            ++logged_;
            log(printable(line_) + (line_cut_ ? "..." : ""));
        } else {
            // From the 61st line of a window on, lines are just counted. They still reach tail_,
            // which read_some() fills before.
            ++left_out_;
        }
        line_.clear();
        line_cut_ = false;
    }

    void log(const std::string& text) const
    {
        if (log_) {
            log_("worker: " + text);
        }
    }

    int fd_;
    int wake_[2] = {-1, -1};
    std::function<void(const std::string&)> log_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::string tail_;
    // Touched on the reader's thread only.
    std::string line_;
    bool line_cut_ = false;
    clock_type::time_point window_start_;
    int logged_ = 0;
    long long left_out_ = 0;
};

namespace worker_frame {

void tensor(const std::vector<std::int64_t>& dims, const float* values, std::string& out)
{
    // values must hold as many floats as the product of dims. For [1, 3, 320, 320] that is 307200
    // values or 1228800 bytes, after a header of 4 + 4 + 16 + 8 = 32 bytes.
    std::size_t count = 1;
    for (const std::int64_t d : dims) {
        count *= static_cast<std::size_t>(d);
    }
    out.assign(tensor_magic, 4);
    put_u32(out, static_cast<std::uint32_t>(dims.size()));
    for (const std::int64_t d : dims) {
        put_u32(out, static_cast<std::uint32_t>(d));
    }
    const std::uint64_t bytes = count * sizeof(float);
    // Low half first, so that the two parts read as one 64-bit little-endian number.
    put_u32(out, static_cast<std::uint32_t>(bytes & 0xffffffffu));
    put_u32(out, static_cast<std::uint32_t>(bytes >> 32));
    static_assert(sizeof(float) == 4, "float32 frames");
    const std::size_t header = out.size();
    out.resize(header + bytes);
    // The floats are copied as they lie in memory, in the machine's own byte order.
    std::memcpy(&out[header], values, bytes);
}

} // namespace worker_frame

onnx_worker::onnx_worker(onnx_worker_settings settings)
    : settings_(std::move(settings))
{
}

onnx_worker::~onnx_worker()
{
    stop();
}

bool onnx_worker::spawn(std::string& error)
{
    // Everything the child needs is made before the fork: between the fork
    // and the exec only async-signal-safe calls may run.
    const std::string path = resolved_program(settings_.program);
    if (path.empty()) {
        error = "cannot start " + settings_.program + ": " + std::strerror(ENOENT);
        return false;
    }
    std::vector<char*> argv;
    // argv borrows the strings of settings_, which are not changed before the exec. The program is
    // named as configured, while execve gets the resolved path.
    argv.push_back(const_cast<char*>(settings_.program.c_str()));
    for (const std::string& a : settings_.arguments) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);

    int pipes[4][2] = {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}}; // in, out, err, exec status
    for (auto& p : pipes) {
        // Close-on-exec keeps the service's ends out of this worker and out of other programs. The
        // dup2 calls in the child make copies without the flag, so descriptors 0, 1 and 2 survive
        // the exec.
        if (::pipe2(p, O_CLOEXEC) != 0) {
            error = std::string("cannot make a pipe: ") + std::strerror(errno);
            // Pipes not made yet still hold -1, which close_fd() skips.
            for (auto& q : pipes) {
                close_fd(q[0]);
                close_fd(q[1]);
            }
            return false;
        }
    }
    // A signal mask and an ignored signal are both inherited through an exec, so the child gets an
    // empty mask and the default SIGPIPE whatever the service uses.
    sigset_t none;
    ::sigemptyset(&none);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigemptyset(&default_action.sa_mask);
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid == 0) {
        // The worker ends with this process, whatever it is doing.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the service ended between the fork and the prctl, no signal would come any more; a
        // changed parent id reveals that case.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        ::dup2(pipes[0][0], 0);
        ::dup2(pipes[1][1], 1);
        ::dup2(pipes[2][1], 2);
        ::sigaction(SIGPIPE, &default_action, nullptr);
        ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
        ::execve(path.c_str(), argv.data(), environ);
        // Reached when execve failed, since it does not return otherwise. The error number goes
        // back through the status pipe.
        const int failure = errno;
        while (::write(pipes[3][1], &failure, sizeof failure) < 0 && errno == EINTR) {
        }
        ::_exit(127);
    }
    // Saved before the closes below, which may change errno.
    const int fork_error = errno;
    close_fd(pipes[0][0]);
    close_fd(pipes[1][1]);
    close_fd(pipes[2][1]);
    // The service must drop its copies of the child's ends. With this one open the read below
    // would not end after a good exec, and with the output's open a dead worker would give no end
    // of file.
    close_fd(pipes[3][1]);
    int exec_error = 0;
    if (pid > 0) {
        // The status pipe closes at the exec, or carries why it failed.
        ssize_t n = 0;
        while ((n = ::read(pipes[3][0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
        }
        // A successful exec closes the pipe and gives 0 bytes, so anything but a whole number
        // means that the program runs.
        if (n != static_cast<ssize_t>(sizeof exec_error)) {
            exec_error = 0;
        }
    }
    close_fd(pipes[3][0]);
    if (pid < 0 || exec_error != 0) {
        error = "cannot start " + settings_.program + ": " + std::strerror(pid < 0 ? fork_error : exec_error);
        if (pid > 0) {
            // Collects the child that failed to exec, so that no zombie stays behind.
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        close_fd(pipes[0][1]);
        close_fd(pipes[1][0]);
        close_fd(pipes[2][0]);
        return false;
    }
    // Set on success alone, so after a failed spawn the members still describe a stopped worker.
    pid_ = pid;
    in_ = pipes[0][1];
    out_ = pipes[1][0];
    const int err = pipes[2][0];
    // exchange() and the error reader rely on this: they read and write after a poll and take
    // EAGAIN to mean not yet.
    for (int fd : {in_, out_, err}) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    // Larger pipes move a tensor in fewer turns (best effort: the system's
    // limit may refuse it).
    for (int fd : {in_, out_}) {
        ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    }
    // Keeps the words of the previous worker out of messages about this one.
    last_tail_.clear();
    errors_ = std::make_unique<error_reader>(err, settings_.log);
    // Counts processes started, including those that fail to load the network afterwards.
    ++starts_;
    return true;
}

void onnx_worker::stop(std::string* ended)
{
    // Can be called in any state: each step tests its member and resets it. Closing the input
    // comes first because its end of file tells the worker to finish.
    close_fd(in_);
    if (pid_ > 0) {
        int status = 0;
        pid_t reaped = 0;
        // Without ended, nobody asks for the exit status and the worker is killed at once. With
        // it, the worker has up to end_grace to end by itself.
        if (ended != nullptr) {
            // The worker may be ending by itself (its output closed): its own
            // status says why.
            const auto until = clock_type::now() + end_grace;
            while ((reaped = ::waitpid(pid_, &status, WNOHANG)) == 0 && clock_type::now() < until) {
                std::this_thread::sleep_for(milliseconds(5));
            }
        }
        if (reaped == 0 || (reaped < 0 && errno == EINTR)) {
            ::kill(pid_, SIGKILL);
            // Waits without a limit, which is short after SIGKILL, and collects the process so
            // that no zombie is left.
            while ((reaped = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
            }
            if (ended != nullptr) {
                *ended = "it did not end and was stopped";
            }
        } else if (reaped == pid_ && ended != nullptr) {
            *ended = status_text(status);
        }
        pid_ = -1;
    }
    if (errors_) {
        // What the worker wrote before its end is read before the reader
        // goes; its tail stays for the messages.
        errors_->finish();
        // Read after finish(), when the reader's thread is done and the last bytes are in.
        last_tail_ = errors_->tail();
        errors_.reset();
    }
    close_fd(out_);
}

std::string onnx_worker::last_words() const
{
    // A live worker's tail comes from its reader, a stopped one's from the copy that stop() kept.
    std::string tail = errors_ ? errors_->tail() : last_tail_;
    // Trailing newlines go first; otherwise the last line found below would be empty.
    while (!tail.empty() && std::isspace(static_cast<unsigned char>(tail.back()))) {
        tail.pop_back();
    }
    if (tail.empty()) {
        return std::string();
    }
    const std::size_t line = tail.rfind('\n');
    std::string last = line == std::string::npos ? tail : tail.substr(line + 1);
    // Keeps the end of a long line, so that with 1000 bytes the first 700 are dropped.
    if (last.size() > 300) {
        last = last.substr(last.size() - 300);
    }
    return " (it said: " + printable(last) + ")";
}

void onnx_worker::log(const std::string& line) const
{
    if (settings_.log) {
        settings_.log(line);
    }
}

bool onnx_worker::start(std::string& error)
{
    // A worker still running is ended first, so there is one process at a time.
    stop();
    if (!spawn(error)) {
        return false;
    }
    std::string text;
    bool worker_error = false;
    // An empty request means that nothing is written and the call waits for the ready frame. The
    // null tensor is never reached, because a tensor frame is refused while ready is expected.
    if (exchange(std::string(), reading::ready, settings_.start_limit, 0, nullptr, text, worker_error) !=
        outcome::answered) {
        // exchange() has already stopped the worker on this path.
        error = text;
        return false;
    }
    // An error frame is a complete answer too, so it comes back as answered with this flag set.
    if (worker_error) {
        stop();
        error = "the worker cannot load the network: " + text;
        return false;
    }
    ready_text_ = text;
    return true;
}

bool onnx_worker::counted_start(std::string& error)
{
    if (start(error)) {
        // One good start clears the row, so max_failed_worker_starts counts failures without a
        // success between them.
        failed_starts_ = 0;
        start_error_.clear();
        return true;
    }
    ++failed_starts_;
    start_error_ = error;
    milliseconds delay = settings_.restart_delay;
    // Doubles once for each failure after the first: from 2 s it goes to 4 s and 8 s, until the
    // maximum caps it.
    for (int i = 1; i < failed_starts_ && delay < settings_.max_restart_delay; ++i) {
        delay *= 2;
    }
    delay = std::min(delay, settings_.max_restart_delay);
    // Holds back ensure_running(); the restarts that forward() makes after a failure do not wait
    // for it.
    next_start_ = clock_type::now() + delay;
    log("the ONNX Runtime worker cannot be started (" + error + "); failed starts in a row: " +
        std::to_string(failed_starts_) + "; the next try comes with a request after " + seconds_text(delay));
    return false;
}

std::string onnx_worker::unfit()
{
    // Each reason returned from here leaves no worker running, so the caller can go straight on to
    // a start. An empty text means alive and quiet.
    if (pid_ <= 0) {
        return "is not running";
    }
    int status = 0;
    pid_t reaped = 0;
    while ((reaped = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (reaped == pid_) {
        // The process has been collected, and its number may be given to another one. Clearing it
        // keeps stop() from killing or waiting for that process.
        pid_ = -1;
        stop();
        return "ended while idle: " + status_text(status) + last_words();
    }
    // Between requests the output should be silent, so any event on it, looked for without
    // waiting, makes the worker unfit.
    pollfd check{out_, POLLIN, 0};
    if (::poll(&check, 1, 0) > 0 && check.revents != 0) {
        // POLLIN tells stray bytes from a plain hang-up; it is noted before stop() closes the
        // descriptor.
        const bool bytes = (check.revents & POLLIN) != 0;
        stop();
        return bytes ? "wrote bytes that no request asked for" : "closed its output";
    }
    return std::string();
}

bool onnx_worker::ensure_running(std::string& error)
{
    // A worker found unfit is replaced at once, without regard to the delay, which applies when no
    // worker is left after a failed start.
    if (pid_ > 0) {
        const std::string why = unfit();
        if (why.empty()) {
            return true;
        }
        log("the ONNX Runtime worker " + why + "; starting it again before the next request");
    } else if (failed_starts_ > 0 && clock_type::now() < next_start_) {
        // During the delay the request fails at once with the stored reason; no process is started
        // and the count of failed starts stays as it is.
        const auto left = std::chrono::duration_cast<milliseconds>(next_start_ - clock_type::now());
        error = "the ONNX Runtime worker cannot be started: " + start_error_ + " (the next try in " +
                seconds_text(left) + ")";
        return false;
    }
    std::string reason;
    if (!counted_start(reason)) {
        error = "the ONNX Runtime worker cannot be started: " + reason;
        return false;
    }
    return true;
}

onnx_worker::outcome onnx_worker::forward_once(std::size_t max_output_values, worker_tensor& out, std::string& text,
                                               bool& worker_error)
{
    text.clear();
    // request_ is a member, so a retry sends the same bytes without building the frame again.
    return exchange(request_, reading::tensor, settings_.forward_limit, max_output_values, &out, text, worker_error);
}

bool onnx_worker::forward(const std::vector<std::int64_t>& dims, const float* values, std::size_t max_output_values,
                          worker_tensor& out, std::string& error)
{
    // Cleared first, so that last_failure() speaks of this call.
    last_failure_ = worker_failure::none;
    if (!ensure_running(error)) {
        last_failure_ = worker_failure::not_running;
        return false;
    }
    // Built after the worker is known to run, so that no large copy is made for a request that
    // cannot be sent.
    worker_frame::tensor(dims, values, request_);
    std::string text;
    bool worker_error = false;
    outcome result = forward_once(max_output_values, out, text, worker_error);
    // A timeout is not retried, as that could cost the whole limit again. An error frame is not
    // retried either, because it counts as answered.
    if (result == outcome::ended || result == outcome::malformed) {
        // The worker died under the request (a crash, the out-of-memory
        // killer) or answered what no frame is (stray bytes it wrote after
        // its last answer among them): the request goes once more to a
        // fresh worker.
        log("the ONNX Runtime worker failed during a request: " + text + "; the request goes to a fresh worker");
        std::string reason;
        // This counts as a start of its own, so a failure here raises failed_starts_ and sets the
        // delay for later requests.
        if (!counted_start(reason)) {
            error = "the ONNX Runtime worker failed: " + text + "; restarting it failed: " + reason;
            last_failure_ = worker_failure::not_running;
            return false;
        }
        result = forward_once(max_output_values, out, text, worker_error);
    }
    if (result == outcome::answered) {
        // The worker computed and reported a failure, so it stays running for the next request.
        if (worker_error) {
            error = "the ONNX Runtime worker could not compute it: " + text;
            last_failure_ = worker_failure::computation;
            return false;
        }
        // A worker that wrote more than its answer is not trusted with the
        // next request; the answer itself was whole.
        const std::string why = unfit();
        if (!why.empty()) {
            log("the ONNX Runtime worker " + why + " after its answer; starting it again");
            std::string reason;
            // The result is dropped on purpose: this request has its answer, and counted_start()
            // has recorded a failure for the next ensure_running().
            counted_start(reason);
        }
        return true;
    }
    // It failed (on the fresh worker too, when it was retried): this request
    // fails and the worker starts again, so that the next one finds it warm.
    error = "the ONNX Runtime worker failed: " + text;
    std::string reason;
    if (counted_start(reason)) {
        error += "; it was restarted";
        // Names the cause when a worker runs again. When none does, not_running takes its place
        // below, and that is the value network_segmenter looks for before it turns to OpenCV.
        last_failure_ = result == outcome::timed_out ? worker_failure::timed_out
                        : result == outcome::malformed ? worker_failure::malformed
                                                       : worker_failure::ended;
    } else {
        error += "; restarting it failed: " + reason;
        last_failure_ = worker_failure::not_running;
    }
    return false;
}

onnx_worker::outcome onnx_worker::exchange(const std::string& request, reading expected, milliseconds limit,
                                           std::size_t max_output_values, worker_tensor* tensor, std::string& text,
                                           bool& worker_error)
{
    worker_error = false;
    // One deadline covers writing the request, the computation and reading the answer.
    const auto deadline = clock_type::now() + limit;
    auto fail = [&](outcome why, const std::string& what) {
        // stop() comes before last_words(), because it lets the error reader finish and so brings
        // in what the worker wrote last.
        stop();
        text = what + last_words();
        return why;
    };
    auto malformed = [&](const std::string& what) {
        return fail(outcome::malformed, "it answered with a malformed reply: " + what);
    };

    std::size_t written = 0;
    std::string& in = reply_;
    in.clear();
    // The number of bytes to wait for, raised as more is known. For a tensor of rank 4 it goes
    // from 8 to 8 + 16 + 8 = 32 and then to 32 plus the payload.
    std::size_t need = 8; // the magic and the first number
    bool header_done = false;
    std::size_t payload_at = 0;
    std::size_t payload_bytes = 0;
    enum class kind { tensor, ready, error } got = kind::tensor;

    for (;;) {
        // Parse what has arrived.
        while (in.size() >= need) {
            if (!header_done) {
                const std::string magic = in.substr(0, 4);
                if (magic == std::string(tensor_magic, 4)) {
                    got = kind::tensor;
                } else if (magic == std::string(ready_magic, 4)) {
                    got = kind::ready;
                } else if (magic == std::string(error_magic, 4)) {
                    got = kind::error;
                } else {
                    return malformed("no frame header");
                }
                // The kind is checked as soon as the header is in, before any room is made for a
                // payload.
                if (got == kind::ready && expected != reading::ready) {
                    return malformed("a ready frame instead of a tensor");
                }
                if (got == kind::tensor && expected != reading::tensor) {
                    return malformed("a tensor before the ready frame");
                }
                const std::uint64_t first = get_le(in, 4, 4);
                if (got != kind::tensor) {
                    // Refused before need grows, so a wrong length cannot make the loop wait for
                    // or store a huge text.
                    if (first > worker_frame::max_text_bytes) {
                        return malformed("a text of " + std::to_string(first) + " bytes");
                    }
                    payload_at = 8;
                    payload_bytes = static_cast<std::size_t>(first);
                    header_done = true;
                    need = payload_at + payload_bytes;
                    // Goes back to the loop's test: with an empty text need is still 8, and the
                    // next pass completes the frame without another read.
                    continue;
                }
                if (first < 1 || first > worker_frame::max_rank) {
                    return malformed("a tensor of rank " + std::to_string(first));
                }
                const std::size_t header = 8 + 4 * static_cast<std::size_t>(first) + 8;
                if (in.size() < header) {
                    // The first 8 bytes will be parsed again when the sizes and the byte count
                    // have arrived; header_done stays false until then.
                    need = header;
                    continue;
                }
                // Written before the payload is here, so the tensor's content counts only when the
                // outcome is answered.
                tensor->dims.clear();
                std::uint64_t count = 1;
                for (std::size_t i = 0; i < first; ++i) {
                    const std::uint64_t d = get_le(in, 8 + 4 * i, 4);
                    // Checked at each step, so count stays within the limit before every
                    // multiplication. With 102400 allowed, 1, 1, 320, 320 reaches exactly 102400
                    // and passes, while 1, 1, 320, 321 would be 102720 and is refused.
                    if (d == 0 || count * d > max_output_values) {
                        return malformed("a tensor larger than " + std::to_string(max_output_values) + " values");
                    }
                    count *= d;
                    tensor->dims.push_back(static_cast<std::int64_t>(d));
                }
                const std::uint64_t bytes = get_le(in, header - 8, 8);
                // The byte count repeats what the sizes say, 409600 for 102400 values; a mismatch
                // means the stream is out of step.
                if (bytes != count * sizeof(float)) {
                    return malformed("a byte count of " + std::to_string(bytes) + " for " + std::to_string(count) +
                                     " values");
                }
                payload_at = header;
                payload_bytes = static_cast<std::size_t>(bytes);
                header_done = true;
                need = payload_at + payload_bytes;
                in.reserve(need);
                continue;
            }
            // The whole frame is here (reads never go past it).
            if (written < request.size()) {
                // The rest of this request would otherwise be taken for the start of the next one.
                // It also applies when the worker closed its input early and then answered.
                return malformed("an answer before the whole request was read");
            }
            if (got == kind::tensor) {
                tensor->values.resize(payload_bytes / sizeof(float));
                // Copied instead of read in place, because the payload's position in the string
                // need not be aligned for floats.
                std::memcpy(tensor->values.data(), in.data() + payload_at, payload_bytes);
                text.clear();
            } else {
                text = printable(in.substr(payload_at, payload_bytes));
                worker_error = got == kind::error;
                if (worker_error && expected == reading::ready) {
                    // A worker that cannot load ends; its status is not needed.
                    stop();
                }
            }
            return outcome::answered;
        }

        const auto now = clock_type::now();
        // Tested after the parsing, so an answer that has fully arrived is accepted even if the
        // deadline has just passed.
        if (now >= deadline) {
            return fail(outcome::timed_out, "it gave no answer within " + seconds_text(limit));
        }
        pollfd fds[2];
        nfds_t n = 0;
        // The output is watched while the request is still being written, so a worker that answers
        // early or ends is noticed and a full pipe cannot block both sides.
        fds[n++] = {out_, POLLIN, 0};
        // With nothing left to send, the input is not polled: it would be writable nearly all the
        // time and the loop would spin.
        const bool writing = written < request.size() && in_ >= 0;
        if (writing) {
            fds[n++] = {in_, POLLOUT, 0};
        }
        // The cast truncates, so 0.4 ms left would become a wait of 0 and a busy loop; adding 1
        // rounds up. The wait is cut to 60000 ms to fit poll's int, and the loop goes round for
        // the rest.
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - now).count() + 1;
        const int ready = ::poll(fds, n, static_cast<int>(std::min<long long>(left, 60000)));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(outcome::malformed, std::string("poll failed: ") + std::strerror(errno));
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            if (fds[i].fd == in_) {
                // May take just a part of the request; written remembers how far it got, and the
                // next round continues there.
                const ssize_t w = write_without_sigpipe(in_, request.data() + written, request.size() - written);
                if (w > 0) {
                    written += static_cast<std::size_t>(w);
                } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                    // The worker closed its input (it is ending): its end
                    // or its answer comes through its output.
                    close_fd(in_);
                }
            } else {
                // Asks for no more than the frame still lacks, so stray bytes behind it stay in
                // the pipe, where unfit() finds them after the answer.
                const std::size_t want = std::max<std::size_t>(need > in.size() ? need - in.size() : 1, 1);
                const std::size_t at = in.size();
                // Grown by at most 1 MiB for the read and cut back afterwards, so that the size of
                // in is the number of bytes received.
                in.resize(at + std::min<std::size_t>(want, 1 << 20));
                const ssize_t r = ::read(out_, &in[at], in.size() - at);
                if (r < 0) {
                    in.resize(at);
                    if (errno == EAGAIN || errno == EINTR) {
                        continue;
                    }
                    return fail(outcome::malformed, std::string("reading its answer failed: ") + std::strerror(errno));
                }
                in.resize(at + static_cast<std::size_t>(r));
                // End of file: the worker closed its output, usually because it is ending. Passing
                // ended lets stop() wait for the exit status, which explains more than the closed
                // pipe does.
                if (r == 0) {
                    std::string ended;
                    stop(&ended);
                    // Bytes already in the buffer mean that the frame was cut off, and the message
                    // says so.
                    text = (in.empty() ? ended : ended + " in the middle of its answer") + last_words();
                    return outcome::ended;
                }
            }
        }
    }
}

} // namespace olv_standin
