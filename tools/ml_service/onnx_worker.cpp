#include "tools/ml_service/onnx_worker.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace olv_standin {

namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr char tensor_magic[4] = {'S', 'V', 'T', '1'};
constexpr char ready_magic[4] = {'S', 'V', 'R', '1'};
constexpr char error_magic[4] = {'S', 'V', 'E', '1'};
// What is kept of the worker's standard error for messages.
constexpr std::size_t error_tail_bytes = 4096;
// How long a worker whose input was closed may take to end by itself.
constexpr milliseconds end_grace{2000};

void put_u32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
}

std::uint64_t get_le(const std::string& in, std::size_t at, int bytes)
{
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
    }
    return v;
}

std::string seconds_text(milliseconds ms)
{
    const long long tenths = (ms.count() + 50) / 100;
    return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : std::string()) + " s";
}

// Control characters (a worker's text may be anything) shown as '?'.
std::string printable(const std::string& text)
{
    std::string out = text;
    for (char& c : out) {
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
    const int saved = errno;
    if (written < 0 && saved == EPIPE) {
        const timespec zero{0, 0};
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
        fd = -1;
    }
}

} // namespace

namespace worker_frame {

void tensor(const std::vector<std::int64_t>& dims, const float* values, std::string& out)
{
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
    put_u32(out, static_cast<std::uint32_t>(bytes & 0xffffffffu));
    put_u32(out, static_cast<std::uint32_t>(bytes >> 32));
    static_assert(sizeof(float) == 4, "float32 frames");
    const std::size_t header = out.size();
    out.resize(header + bytes);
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
    int in_pipe[2];
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        return false;
    }
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) {
            ::close(fd);
        }
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    ::posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    sigset_t none;
    sigset_t defaults;
    ::sigemptyset(&none);
    ::sigemptyset(&defaults);
    ::sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(settings_.program.c_str()));
    for (const std::string& a : settings_.arguments) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const bool search = settings_.program.find('/') == std::string::npos;
    const int spawned = search ? ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ)
                               : ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (spawned != 0) {
        error = "cannot start " + settings_.program + ": " + std::strerror(spawned);
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return false;
    }
    pid_ = pid;
    in_ = in_pipe[1];
    out_ = out_pipe[0];
    err_ = err_pipe[0];
    for (int fd : {in_, out_, err_}) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    // Larger pipes move a tensor in fewer turns (best effort: the system's
    // limit may refuse it).
    for (int fd : {in_, out_}) {
        ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    }
    error_tail_.clear();
    ++starts_;
    return true;
}

void onnx_worker::stop(std::string* ended)
{
    close_fd(in_);
    if (pid_ > 0) {
        int status = 0;
        pid_t reaped = 0;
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
    if (err_ >= 0) {
        read_errors();
    }
    close_fd(out_);
    close_fd(err_);
}

void onnx_worker::read_errors()
{
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(err_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                close_fd(err_);
            }
            return;
        }
        error_tail_.append(chunk, static_cast<std::size_t>(n));
        if (error_tail_.size() > error_tail_bytes) {
            error_tail_.erase(0, error_tail_.size() - error_tail_bytes);
        }
    }
}

std::string onnx_worker::last_words() const
{
    std::string tail = error_tail_;
    while (!tail.empty() && std::isspace(static_cast<unsigned char>(tail.back()))) {
        tail.pop_back();
    }
    if (tail.empty()) {
        return std::string();
    }
    const std::size_t line = tail.rfind('\n');
    std::string last = line == std::string::npos ? tail : tail.substr(line + 1);
    if (last.size() > 300) {
        last = last.substr(last.size() - 300);
    }
    return " (it said: " + printable(last) + ")";
}

bool onnx_worker::start(std::string& error)
{
    stop();
    if (!spawn(error)) {
        return false;
    }
    std::string text;
    bool worker_error = false;
    if (!exchange(std::string(), reading::ready, settings_.start_limit, 0, nullptr, text, worker_error)) {
        error = text;
        return false;
    }
    if (worker_error) {
        stop();
        error = "the worker cannot load the network: " + text;
        return false;
    }
    ready_text_ = text;
    broken_.clear();
    return true;
}

bool onnx_worker::forward(const std::vector<std::int64_t>& dims, const float* values, std::size_t max_output_values,
                          worker_tensor& out, std::string& error)
{
    if (!broken_.empty()) {
        error = broken_;
        return false;
    }
    if (pid_ <= 0) {
        std::string reason;
        if (!start(reason)) {
            broken_ = "the ONNX Runtime worker cannot be started: " + reason;
            error = broken_;
            return false;
        }
    }
    std::string text;
    bool worker_error = false;
    worker_frame::tensor(dims, values, request_);
    if (exchange(request_, reading::tensor, settings_.forward_limit, max_output_values, &out, text, worker_error)) {
        if (!worker_error) {
            return true;
        }
        error = "the ONNX Runtime worker could not compute it: " + text;
        return false;
    }
    // The worker failed: this request fails, and the worker starts again
    // once so that the next one finds it warm.
    error = "the ONNX Runtime worker failed: " + text;
    std::string reason;
    if (start(reason)) {
        error += "; it was restarted";
    } else {
        broken_ = "the ONNX Runtime worker failed and could not be restarted: " + reason;
        error += "; restarting it failed: " + reason;
    }
    return false;
}

bool onnx_worker::exchange(const std::string& request, reading expected, milliseconds limit,
                           std::size_t max_output_values, worker_tensor* tensor, std::string& text, bool& worker_error)
{
    worker_error = false;
    const auto deadline = clock_type::now() + limit;
    auto fail = [&](const std::string& why) {
        stop();
        text = why + last_words();
        return false;
    };
    auto malformed = [&](const std::string& what) { return fail("it answered with a malformed reply: " + what); };

    // Bytes left over from an earlier answer are a broken protocol too.
    {
        pollfd check{out_, POLLIN, 0};
        if (::poll(&check, 1, 0) > 0 && (check.revents & POLLIN) != 0) {
            char byte = 0;
            if (::read(out_, &byte, 1) == 1) {
                return malformed("bytes that no request asked for");
            }
        }
    }

    std::size_t written = 0;
    std::string& in = reply_;
    in.clear();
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
                if (got == kind::ready && expected != reading::ready) {
                    return malformed("a ready frame instead of a tensor");
                }
                if (got == kind::tensor && expected != reading::tensor) {
                    return malformed("a tensor before the ready frame");
                }
                const std::uint64_t first = get_le(in, 4, 4);
                if (got != kind::tensor) {
                    if (first > worker_frame::max_text_bytes) {
                        return malformed("a text of " + std::to_string(first) + " bytes");
                    }
                    payload_at = 8;
                    payload_bytes = static_cast<std::size_t>(first);
                    header_done = true;
                    need = payload_at + payload_bytes;
                    continue;
                }
                if (first < 1 || first > worker_frame::max_rank) {
                    return malformed("a tensor of rank " + std::to_string(first));
                }
                const std::size_t header = 8 + 4 * static_cast<std::size_t>(first) + 8;
                if (in.size() < header) {
                    need = header;
                    continue;
                }
                tensor->dims.clear();
                std::uint64_t count = 1;
                for (std::size_t i = 0; i < first; ++i) {
                    const std::uint64_t d = get_le(in, 8 + 4 * i, 4);
                    if (d == 0 || count * d > max_output_values) {
                        return malformed("a tensor larger than " + std::to_string(max_output_values) + " values");
                    }
                    count *= d;
                    tensor->dims.push_back(static_cast<std::int64_t>(d));
                }
                const std::uint64_t bytes = get_le(in, header - 8, 8);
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
            // The whole frame is here.
            if (in.size() > need) {
                return malformed("bytes after the frame");
            }
            if (written < request.size()) {
                return malformed("an answer before the whole request was read");
            }
            if (got == kind::tensor) {
                tensor->values.resize(payload_bytes / sizeof(float));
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
            return true;
        }

        const auto now = clock_type::now();
        if (now >= deadline) {
            return fail("it gave no answer within " + seconds_text(limit));
        }
        pollfd fds[3];
        nfds_t n = 0;
        fds[n++] = {out_, POLLIN, 0};
        if (err_ >= 0) {
            fds[n++] = {err_, POLLIN, 0};
        }
        const bool writing = written < request.size() && in_ >= 0;
        if (writing) {
            fds[n++] = {in_, POLLOUT, 0};
        }
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - now).count() + 1;
        const int ready = ::poll(fds, n, static_cast<int>(std::min<long long>(left, 60000)));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(std::string("poll failed: ") + std::strerror(errno));
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            if (fds[i].fd == err_) {
                read_errors();
            } else if (fds[i].fd == in_) {
                const ssize_t w = write_without_sigpipe(in_, request.data() + written, request.size() - written);
                if (w > 0) {
                    written += static_cast<std::size_t>(w);
                } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
                    // The worker closed its input (it is ending): its end
                    // or its answer comes through its output.
                    close_fd(in_);
                }
            } else {
                const std::size_t want = std::max<std::size_t>(need > in.size() ? need - in.size() : 1, 1);
                const std::size_t at = in.size();
                in.resize(at + std::min<std::size_t>(want, 1 << 20));
                const ssize_t r = ::read(out_, &in[at], in.size() - at);
                if (r < 0) {
                    in.resize(at);
                    if (errno == EAGAIN || errno == EINTR) {
                        continue;
                    }
                    return fail(std::string("reading its answer failed: ") + std::strerror(errno));
                }
                in.resize(at + static_cast<std::size_t>(r));
                if (r == 0) {
                    if (err_ >= 0) {
                        read_errors();
                    }
                    std::string ended;
                    stop(&ended);
                    text = (in.empty() ? ended : ended + " in the middle of its answer") + last_words();
                    return false;
                }
            }
        }
    }
}

} // namespace olv_standin
