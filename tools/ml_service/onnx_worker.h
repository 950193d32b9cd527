#pragma once
// The forward of a network in a separate, long-lived worker process: the
// local ML service's ONNX Runtime backend runs `node onnx_forward_worker.js`
// (ONNX Runtime through its Node.js package) and hands it one input tensor
// per request over the worker's standard input, reading one output tensor
// from its standard output. Nothing but tensors crosses: the service keeps
// the decoding, the queue, the boxes and the encoding.
//
// Frames, every number little-endian:
//   tensor  "SVT1", u32 rank (1..8), rank x u32 dims, u64 byte count
//           (4 x the product of the dims), then the float32 values
//   ready   "SVR1", u32 length, UTF-8 text (what runs the forward)
//   error   "SVE1", u32 length, UTF-8 text (why the forward failed)
// The worker answers its start with a ready frame (or an error frame and its
// end) and every tensor with a tensor or an error frame. Texts are at most
// 64 KiB; the output tensor at most what the caller allows.
//
// Before each request the worker is checked: one that ended while idle (a
// crash, the out-of-memory killer) or wrote bytes no request asked for is
// started again first, so that the request does not pay for it. A request
// whose worker dies under it (a crash, an end) or answers anything but a
// frame is sent once more to a fresh worker (stray bytes a worker wrote
// after its last answer thus never fail the next request); when that fails
// too, or the worker stays silent past the time limit, the request fails
// and the worker is started again, so that the next request finds it warm.
// Bytes after a whole answer do not fail it: that worker is started again
// at once. A start that fails is tried again
// on a later request, after a delay that doubles with every failed start in
// a row (restart_delay, then twice that, ... up to max_restart_delay);
// requests in between fail at once with the reason. An error frame fails
// only its request.
//
// The worker's standard error is read all the time by a thread of its own:
// its lines go to the settings' log (each cut to a bounded length, at most
// log_lines_per_minute a minute) and its tail into the messages. The worker
// is started with a parent-death signal (SIGKILL): it ends when the process
// that started it ends, whatever it is doing. One worker serves one thread
// at a time.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace olv_standin {

struct onnx_worker_settings {
    std::string program;                 // the program (searched on PATH when it has no '/')
    std::vector<std::string> arguments;  // its arguments, without the program name
    std::chrono::milliseconds start_limit{120000};
    std::chrono::milliseconds forward_limit{60000};
    // The delay before a failed start is tried again; it doubles with every
    // further failure in a row, up to max_restart_delay.
    std::chrono::milliseconds restart_delay{2000};
    std::chrono::milliseconds max_restart_delay{60000};
    // Where the worker's standard error lines and its restarts are told (may
    // be called from another thread); empty: nowhere.
    std::function<void(const std::string& line)> log;
};

// Why a forward failed.
enum class worker_failure {
    none,
    computation, // the worker answered an error frame; it runs on
    ended,       // it ended under the request and under its retry; it was started again
    timed_out,   // it stayed silent past the limit; it was started again
    malformed,   // it answered something else (on its retry too); it was started again
    not_running, // it cannot be started now (see failed_starts())
};

struct worker_tensor {
    std::vector<std::int64_t> dims;
    std::vector<float> values;
};

namespace worker_frame {
constexpr std::size_t max_rank = 8;
constexpr std::uint32_t max_text_bytes = 64 * 1024;
// The bytes of a tensor frame (header and values), into out (its memory is
// reused).
void tensor(const std::vector<std::int64_t>& dims, const float* values, std::string& out);
} // namespace worker_frame

class onnx_worker {
public:
    explicit onnx_worker(onnx_worker_settings settings);
    // Closes the worker's input and stops it.
    ~onnx_worker();
    onnx_worker(const onnx_worker&) = delete;
    onnx_worker& operator=(const onnx_worker&) = delete;

    // Starts the worker and waits for its ready frame. False with the reason
    // in error when it cannot be started, ends, answers an error frame or
    // anything else, or stays silent past the start limit.
    bool start(std::string& error);
    // The ready frame's text.
    const std::string& ready_text() const { return ready_text_; }
    void set_forward_limit(std::chrono::milliseconds limit) { settings_.forward_limit = limit; }
    // How often the worker was started (the first start counts).
    int starts() const { return starts_; }
    // Failed starts in a row since the last good one.
    int failed_starts() const { return failed_starts_; }
    // Why the last forward failed (none after a good one).
    worker_failure last_failure() const { return last_failure_; }
    // The worker's process, or -1 when none runs.
    pid_t pid() const { return pid_; }

    // One forward: the input tensor in, the output tensor (at most
    // max_output_values values) out. False with the reason in error and
    // last_failure(); the worker is then restarted as described above.
    bool forward(const std::vector<std::int64_t>& dims, const float* values, std::size_t max_output_values,
                 worker_tensor& out, std::string& error);

private:
    enum class reading { tensor, ready };
    // How an exchange ended.
    enum class outcome { answered, ended, timed_out, malformed };
    // Reads one frame of the expected kind within the limit; anything but
    // answered stops the worker, with the reason in text.
    outcome exchange(const std::string& request, reading expected, std::chrono::milliseconds limit,
                     std::size_t max_output_values, worker_tensor* tensor, std::string& text, bool& worker_error);
    // One forward on the running worker.
    outcome forward_once(std::size_t max_output_values, worker_tensor& out, std::string& text, bool& worker_error);
    // Starts the worker when none runs (or the one running cannot serve),
    // keeping to the delay after failed starts; false with the reason.
    bool ensure_running(std::string& error);
    // A start that counts toward failed_starts().
    bool counted_start(std::string& error);
    // Why the running worker cannot serve the next request (it ended or
    // wrote bytes unasked); empty when it can.
    std::string unfit();
    bool spawn(std::string& error);
    // Kills the worker and reaps it; the reason of its end, when it ended by
    // itself, goes into ended.
    void stop(std::string* ended = nullptr);
    // The tail of the worker's standard error, for messages.
    std::string last_words() const;
    void log(const std::string& line) const;

    struct error_reader;

    onnx_worker_settings settings_;
    pid_t pid_ = -1;
    int in_ = -1;  // the worker's standard input (we write)
    int out_ = -1; // its standard output (we read)
    std::unique_ptr<error_reader> errors_;
    std::string last_tail_; // the tail of the last worker's standard error, once it ended
    std::string ready_text_;
    std::string start_error_; // the last failed start's reason
    std::chrono::steady_clock::time_point next_start_{};
    // The frames of the last request and answer, kept so that their memory
    // is reused.
    std::string request_;
    std::string reply_;
    int starts_ = 0;
    int failed_starts_ = 0;
    worker_failure last_failure_ = worker_failure::none;
};

} // namespace olv_standin
