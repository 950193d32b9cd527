#pragma once
// The network backend of the local direct ML service: a salient-object
// segmentation network in ONNX form, run on the CPU by OpenCV's dnn module
// in this process, or by ONNX Runtime in a worker process of Node.js that
// is started once and kept warm (onnx_worker.h). Both see the same input
// planes and give the same output; only the forward differs.
//
// The network takes "input" [1, 3, N, N] (RGB planes, (x - 128) / 256) and
// gives "output" [1, 1, N, N] in 0..1 (the sigmoid is inside the graph). A
// photo of any size is resized bilinearly to N x N (no letterbox); the
// output times 255 is the 8-bit mask, 255 = subject, with the boxes of
// set_subject_boxes. One forward runs while loading, which warms the
// network and proves that its output fits. A segmenter must not be used from
// two threads at once.
//
// A forward that fails throws a compute_error whose user message names the
// cause. On ONNX Runtime the worker heals itself (onnx_worker.h); when it
// cannot be started max_failed_worker_starts times in a row, the segmenter
// loads the network into OpenCV's dnn module, computes on it for the rest
// of its life and tells its runtime listener why.

#include "tools/ml_service/direct_server.h"

#include <QImage>
#include <QString>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace olv_standin {

enum class network_runtime { opencv, onnxruntime };

// Failed starts of the ONNX Runtime worker in a row after which the network
// runs on OpenCV's dnn module.
constexpr int max_failed_worker_starts = 3;

// How the ONNX Runtime worker is started: `node SCRIPT RUNTIME_DIR MODEL
// THREADS`.
struct onnx_runtime_setup {
    QString node;        // the Node.js program
    QString script;      // tools/ml_service/onnx_forward_worker.js
    QString runtime_dir; // holds node_modules/onnxruntime-node
    std::chrono::milliseconds start_limit{120000};
    std::chrono::milliseconds forward_limit{60000};
    // The first delay before a failed start is tried again (it doubles).
    std::chrono::milliseconds restart_delay{2000};
    // The worker's standard error lines and its restarts (called from any
    // thread); empty: nowhere.
    std::function<void(const std::string& line)> log;
};

class network_segmenter {
public:
    struct loaded {
        std::unique_ptr<network_segmenter> segmenter; // null when the file cannot be used
        QString error; // "Cannot use the network <file>: <reason>."
        // The file itself does not fit (any runtime would refuse it).
        bool file_error = false;
    };

    // Loads the file, checks its input and output and runs the warm-up
    // forward. threads sets OpenCV's thread count (below 1: the hardware's).
    static loaded load(const QString& path, int threads);
    // The same with ONNX Runtime in a worker (threads: its intra-op
    // threads). A worker that cannot start or run the network gives "The
    // ONNX Runtime worker cannot run the network <file>: <reason>.".
    static loaded load_onnxruntime(const QString& path, int threads, const onnx_runtime_setup& setup);

    ~network_segmenter();
    network_segmenter(const network_segmenter&) = delete;
    network_segmenter& operator=(const network_segmenter&) = delete;

    // The network's input and output edge N.
    int edge() const;
    network_runtime runtime() const;
    // What runs the forward, as the runtime names itself ("OpenCV 4.6.0
    // dnn", "ONNX Runtime 1.30.0 (Node.js v20.1.0)").
    QString runtime_text() const;
    // How often the worker was started (0 with OpenCV).
    int worker_starts() const;
    // Called on the computing thread when the network leaves ONNX Runtime
    // for OpenCV's dnn module: why, and the new runtime's text.
    using runtime_listener = std::function<void(const QString& why, const QString& runtime_text)>;
    void set_runtime_listener(runtime_listener listener);
    // The forward alone: 3 x N x N input planes to N x N output values.
    // Throws std::exception when it fails.
    std::vector<float> forward(const std::vector<float>& planes);
    // The mask (N x N) and boxes (network pixels) of the image. Throws
    // compute_error when the forward fails (see onnx_worker.h for how the
    // worker heals).
    direct_result segment(const QImage& image);

private:
    struct impl;
    explicit network_segmenter(std::unique_ptr<impl> d);
    std::unique_ptr<impl> d_;
};

} // namespace olv_standin
