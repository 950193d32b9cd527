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
// A worker that crashes, stays silent past the time limit or answers
// anything else fails the request under way; it is then stopped and started
// again once, so that the next request finds it warm. When that restart
// fails too, every later request fails at once with the reason. An error
// frame fails only its request. One worker serves one thread at a time.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace olv_standin {

struct onnx_worker_settings {
    std::string program;                 // the program (searched on PATH when it has no '/')
    std::vector<std::string> arguments;  // its arguments, without the program name
    std::chrono::milliseconds start_limit{120000};
    std::chrono::milliseconds forward_limit{60000};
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

    // One forward: the input tensor in, the output tensor (at most
    // max_output_values values) out. False with the reason in error; the
    // worker is then restarted as described above.
    bool forward(const std::vector<std::int64_t>& dims, const float* values, std::size_t max_output_values,
                 worker_tensor& out, std::string& error);

private:
    enum class reading { tensor, ready };
    // Reads one frame of the expected kind within the limit; false with the
    // reason when the worker failed (it is then stopped).
    bool exchange(const std::string& request, reading expected, std::chrono::milliseconds limit,
                  std::size_t max_output_values, worker_tensor* tensor, std::string& text, bool& worker_error);
    bool spawn(std::string& error);
    // Kills the worker and reaps it; the reason of its end, when it ended by
    // itself, goes into ended.
    void stop(std::string* ended = nullptr);
    // The tail of the worker's standard error, for messages.
    std::string last_words() const;
    void read_errors();

    onnx_worker_settings settings_;
    pid_t pid_ = -1;
    int in_ = -1;  // the worker's standard input (we write)
    int out_ = -1; // its standard output (we read)
    int err_ = -1; // its standard error (we read)
    std::string error_tail_;
    std::string ready_text_;
    std::string broken_; // non-empty: the restart failed, for this reason
    // The frames of the last request and answer, kept so that their memory
    // is reused.
    std::string request_;
    std::string reply_;
    int starts_ = 0;
};

} // namespace olv_standin
