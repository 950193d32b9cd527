/*
 * Turns an image into an N x N grayscale mask by running a network forward, through OpenCV's dnn
 * module in this process or through a separate worker process. Loading reads N from the shapes the
 * model file declares and then runs one forward on zeros; a segmenter is handed out when both
 * succeed. For a request, segment() makes the planes, impl::forward() picks the path by whether a
 * worker is held, and the floats become 8-bit pixels. All state sits in one impl without a lock,
 * and a forward may change it: a worker that keeps failing to start is replaced by OpenCV in the
 * middle of a request.
 */
#include "tools/ml_service/network_segmenter.h"

#include "tools/ml_service/classic_segmenter.h"
#include "tools/ml_service/onnx_shapes.h"
#include "tools/ml_service/onnx_worker.h"

#include "olv/core/threaded_process.h"

#include <QFile>
#include <QFileInfo>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace olv_standin {

namespace {

// With these two, byte 0 becomes (0 - 128) / 256 = -0.5, byte 128 becomes 0 and byte 255 becomes
// 127 / 256, just below 0.5.
constexpr float input_mean = 128.0f;
constexpr float input_scale = 1.0f / 256.0f;

// A negative size is printed as "?", so {1, 3, -1, -1} gives "[1, 3, ?, ?]"; an empty list gives
// "[]".
std::string shape_text(const std::vector<int64_t>& dims)
{
    std::string text = "[";
    for (size_t i = 0; i < dims.size(); ++i) {
        text += (i ? ", " : "") + (dims[i] < 0 ? std::string("?") : std::to_string(dims[i]));
    }
    return text + "]";
}

std::string mat_shape_text(const cv::Mat& m)
{
    // Widens the Mat's int sizes to int64_t so that both runtimes' shape errors are worded by
    // shape_text().
    std::vector<int64_t> dims;
    for (int i = 0; i < m.dims; ++i) {
        dims.push_back(m.size[i]);
    }
    return shape_text(dims);
}

// The edge N of an input [1, 3, N, N], or 0.
int input_edge(const onnx_value_shape& input)
{
    const auto& d = input.dims;
    // An edge without a fixed size arrives as -1 and fails d[2] <= 0, so such a model is refused.
    // The upper bound is tested before the cast to int below.
    if (d.size() != 4 || d[0] != 1 || d[1] != 3 || d[2] <= 0 || d[2] != d[3] || d[2] > max_segmentation_edge) {
        return 0;
    }
    return static_cast<int>(d[2]);
}

// An output that declares fixed sizes must be [1, 1, N, N]; unknown sizes
// are checked by the warm-up forward.
bool output_fits(const onnx_value_shape& output, int edge)
{
    const auto& d = output.dims;
    // No declared dimensions at all: nothing can be compared yet, so the decision is left to the
    // warm-up.
    if (d.empty()) {
        return true;
    }
    if (d.size() != 4) {
        return false;
    }
    const int64_t want[4] = {1, 1, edge, edge};
    for (int i = 0; i < 4; ++i) {
        // A negative size matches anything. With edge 320, [-1, 1, 320, 320] fits and [1, 2, 320,
        // 320] does not.
        if (d[i] >= 0 && d[i] != want[i]) {
            return false;
        }
    }
    return true;
}

// The type test matters as much as the sizes: impl::forward() reads the Mat through a float
// pointer and copies N x N values from it.
bool is_mask_shape(const cv::Mat& out, int edge)
{
    return out.dims == 4 && out.size[0] == 1 && out.size[1] == 1 && out.size[2] == edge && out.size[3] == edge &&
           out.type() == CV_32F;
}

// A forward whose output is not [1, 1, N, N] of float.
struct output_shape_error : std::runtime_error {
    // Both load functions catch this type ahead of std::exception and set file_error for it, so a
    // file that does not fit stays distinct from a runtime that failed.
    output_shape_error(const std::string& shape, int edge)
        : std::runtime_error("its output \"output\" is " + shape + ", not [1, 1, " + std::to_string(edge) + ", " +
                             std::to_string(edge) + "] of float")
    {
    }
};

// The network's input planes of an image: resized bilinearly to N x N,
// RGB planes of (x - 128) / 256.
std::vector<float> input_planes(const QImage& image, int edge)
{
    // Brings any pixel format to three bytes per pixel in R, G, B order. The converted image must
    // outlive src, which points into it.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    // A header over the QImage's pixels, without a copy. The stride is passed because QImage pads
    // its lines to a multiple of 4 bytes: 5 pixels take 15 bytes in a line of 16.
    const cv::Mat src(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()),
                      static_cast<size_t>(rgb.bytesPerLine()));
    cv::Mat sized;
    if (rgb.width() == edge && rgb.height() == edge) {
        // Shares the pixels of src; the loop below goes through ptr(y), so the padded stride does
        // no harm.
        sized = src;
    } else {
        cv::resize(src, sized, cv::Size(edge, edge), 0, 0, cv::INTER_LINEAR);
    }
    const size_t plane = static_cast<size_t>(edge) * static_cast<size_t>(edge);
    std::vector<float> planes(3 * plane);
    for (int y = 0; y < edge; ++y) {
        const uchar* line = sized.ptr<uchar>(y);
        const size_t row = static_cast<size_t>(y) * static_cast<size_t>(edge);
        for (int x = 0; x < edge; ++x) {
            for (size_t ch = 0; ch < 3; ++ch) {
                // Turns interleaved pixels into separate planes. For edge 4, channel 2 of the
                // pixel x = 3, y = 1 is read from line[11] and lands at 2 * 16 + 4 + 3 = 39.
                planes[ch * plane + row + static_cast<size_t>(x)] =
                    (static_cast<float>(line[3 * x + static_cast<int>(ch)]) - input_mean) * input_scale;
            }
        }
    }
    return planes;
}

// What the user is told when a forward in the worker failed.
QString worker_failure_message(worker_failure failure, std::chrono::milliseconds limit)
{
    switch (failure) {
    case worker_failure::ended:
        return could_not_compute(QStringLiteral("its network runtime stopped; it has been restarted. Try again."));
    case worker_failure::timed_out:
        // The cast to whole seconds truncates, so a limit of 1500 ms is shown as 1 s.
        return could_not_compute(QStringLiteral("its network runtime gave no answer within %1 s; it has been "
                                                "restarted. Try again.")
                                     .arg(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
    case worker_failure::malformed:
        return could_not_compute(QStringLiteral("its network runtime answered wrongly; it has been restarted. Try "
                                                "again."));
    case worker_failure::not_running:
        return could_not_compute(QStringLiteral("its network runtime stopped and cannot be started for now; the "
                                                "service keeps trying. Try again in a moment."));
    case worker_failure::computation:
        return could_not_compute(QStringLiteral("its network runtime failed on this photo. The service's log says "
                                                "why."));
    case worker_failure::none:
        break;
    }
    return could_not_compute(QString());
}

} // namespace

// What runs the forward: OpenCV's dnn module in this process, or ONNX
// Runtime in the worker process.
struct network_segmenter::impl {
    int edge = 0;
    // Can change from onnxruntime to opencv during a forward, together with runtime_text.
    network_runtime runtime = network_runtime::opencv;
    QString runtime_text;
    cv::dnn::Net net;
    // Why OpenCV could not take the network over from a worker that cannot
    // be started (empty: not tried, or it could): it is not tried again.
    std::string opencv_refused;
    // forward() branches on this pointer and not on runtime, so while it is set every forward goes
    // to the worker.
    std::unique_ptr<onnx_worker> worker;
    // What OpenCV needs to take over from the worker.
    QString path;
    int threads = 0;
    // Used here for the wording of messages; the waiting itself is bounded by the worker's own
    // copy in its settings. It stays 0 when the network was loaded into OpenCV directly.
    std::chrono::milliseconds forward_limit{0};
    runtime_listener listener;

    // Reads the network into OpenCV's dnn module and warms it; throws
    // std::exception (output_shape_error when the output does not fit).
    void open_opencv()
    {
        // This setting is global to OpenCV in the process, not bound to this net.
        cv::setNumThreads(threads);
        net = cv::dnn::readNetFromONNX(path.toStdString());
        if (net.empty()) {
            throw std::runtime_error("OpenCV read no layers from it");
        }
        net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        // Set before the warm-up, which may still throw. load() then drops the whole impl, and
        // leave_worker() puts the old values back.
        runtime = network_runtime::opencv;
        runtime_text = QStringLiteral("OpenCV %1 dnn").arg(QStringLiteral(CV_VERSION));
        // The warm-up: the first forward allocates and is markedly slower.
        forward(std::vector<float>(3 * static_cast<size_t>(edge) * static_cast<size_t>(edge), 0.0f));
    }

    // After the worker could not be started max_failed_worker_starts times
    // in a row: the network goes to OpenCV for good. Throws compute_error
    // when OpenCV cannot run it either (the worker then keeps its turn, and
    // OpenCV is not tried again: reading and warming the network costs
    // seconds).
    void leave_worker(const std::string& reason)
    {
        if (!opencv_refused.empty()) {
            throw compute_error(worker_failure_message(worker_failure::not_running, forward_limit),
                                reason + "; OpenCV cannot run the network either: " + opencv_refused);
        }
        // Moved out before open_opencv(), whose warm-up calls forward(): with the worker still
        // set, that warm-up would go to the worker instead of to OpenCV.
        std::unique_ptr<onnx_worker> kept = std::move(worker);
        const QString kept_text = runtime_text;
        try {
            open_opencv();
        } catch (const std::exception& e) {
            // Undoes what open_opencv() may have changed before it threw, so that the next forward
            // takes the worker path again. The half-opened net is dropped to free its memory.
            worker = std::move(kept);
            runtime = network_runtime::onnxruntime;
            runtime_text = kept_text;
            net = cv::dnn::Net();
            opencv_refused = e.what();
            throw compute_error(worker_failure_message(worker_failure::not_running, forward_limit),
                                reason + "; OpenCV cannot run the network either: " + opencv_refused);
        }
        // The worker object is given up after OpenCV has passed its warm-up, not before, since
        // until then it is needed for the way back.
        kept.reset();
        const QString why = QStringLiteral("The ONNX Runtime worker could not be started %1 times in a row (%2)")
                                .arg(max_failed_worker_starts)
                                .arg(QString::fromStdString(reason));
        // The new runtime is in place here, but the request that led to the change has not been
        // computed yet; forward() does that after the return.
        if (listener) {
            listener(why, runtime_text);
        }
    }

    // The output [1, 1, N, N] of the input planes; throws std::exception
    // when the forward fails or gives another shape (compute_error when the
    // worker failed).
    std::vector<float> forward(const std::vector<float>& planes)
    {
        // The number of output values: the cap for what the worker may send back, and the length
        // copied from OpenCV's result.
        const size_t values = static_cast<size_t>(edge) * static_cast<size_t>(edge);
        if (worker) {
            worker_tensor out;
            std::string error;
            if (!worker->forward({1, 3, edge, edge}, planes.data(), values, out, error)) {
                // Both conditions are needed. A crash or timeout after which the worker restarted
                // is thrown to the caller, and so are the first two failed starts in a row; the
                // third one moves the network to OpenCV.
                if (worker->last_failure() == worker_failure::not_running &&
                    worker->failed_starts() >= max_failed_worker_starts) {
                    leave_worker(error);
                    // Recurses one level at most: leave_worker() either throws or returns with
                    // worker null, and then this call takes the OpenCV branch. The caller gets its
                    // result as if nothing had happened.
                    return forward(planes);
                }
                throw compute_error(worker_failure_message(worker->last_failure(), forward_limit), error);
            }
            // The cap on values does not settle the shape: {1, 320, 320} has the right count for
            // edge 320 but the wrong rank, and is refused here.
            if (out.dims != std::vector<int64_t>{1, 1, edge, edge}) {
                throw output_shape_error(shape_text(out.dims), edge);
            }
            // The explicit move is needed because a member of a local variable is not moved by
            // itself on return; without it the values would be copied.
            return std::move(out.values);
        }
        const int blob_shape[4] = {1, 3, edge, edge};
        // A header over the caller's planes, not a copy. The const_cast only satisfies the
        // constructor's signature.
        const cv::Mat blob(4, blob_shape, CV_32F, const_cast<float*>(planes.data()));
        // The names "input" and "output" are the ones checked_edge() required of the file.
        net.setInput(blob, "input");
        const cv::Mat out = net.forward("output");
        if (!is_mask_shape(out, edge)) {
            throw output_shape_error(mat_shape_text(out), edge);
        }
        const float* begin = out.ptr<float>();
        // Gives the caller values of its own that do not depend on the Mat or on later forwards of
        // the net.
        return std::vector<float>(begin, begin + values);
    }
};

network_segmenter::network_segmenter(std::unique_ptr<impl> d)
    : d_(std::move(d))
{
}

// Defined here and not in the header because unique_ptr needs the complete impl to destroy it.
network_segmenter::~network_segmenter() = default;

int network_segmenter::edge() const
{
    return d_->edge;
}

namespace {

QString unusable(const QString& path, const std::string& reason)
{
    // Both texts go in through one arg() call, so a path that itself contains "%2" is not
    // expanded.
    return QStringLiteral("Cannot use the network %1: %2.").arg(path, QString::fromStdString(reason));
}

// Declared ahead because the overload below calls this one, which is defined after it.
int checked_edge(const QString& path, std::string& reason);

// The edge N of a network file whose input and output fit, or 0 with the
// result's error and file_error set.
int checked_edge(const QString& path, network_segmenter::loaded& result)
{
    std::string reason;
    const int edge = checked_edge(path, reason);
    if (edge == 0) {
        result.file_error = true;
        result.error = unusable(path, reason);
    }
    return edge;
}

// The same with the reason alone.
int checked_edge(const QString& path, std::string& reason)
{
    QFile file(path);
    // Turns away folders as well as missing paths, before anything is opened.
    if (!QFileInfo(path).isFile()) {
        reason = "no such file";
        return 0;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        reason = file.errorString().toStdString();
        return 0;
    }
    onnx_io_shapes shapes;
    // A file of no bytes cannot be mapped, so it gets its own reason instead of a mapping error.
    if (file.size() > 0) {
        // Mapped and not read into memory: the shape reader steps over the fields it does not
        // need, so the weights of a large model need not be loaded for this check.
        const uchar* bytes = file.map(0, file.size());
        if (bytes == nullptr) {
            reason = file.errorString().toStdString();
            return 0;
        }
        shapes = read_onnx_io_shapes(bytes, static_cast<size_t>(file.size()), "input", "output");
        // The shapes hold copies of what was read, so nothing points into the mapping any more.
        file.unmap(const_cast<uchar*>(bytes));
    } else {
        shapes.error = "the file is empty";
    }
    file.close();
    // Tested before the found flags, which mean little when the read stopped half way.
    if (!shapes.error.empty()) {
        reason = shapes.error;
        return 0;
    }
    if (!shapes.input.found) {
        reason = "it has no input named \"input\"";
        return 0;
    }
    const int edge = input_edge(shapes.input);
    if (edge == 0) {
        reason = "its input \"input\" is " + shape_text(shapes.input.dims) + ", not [1, 3, N, N] with N up to " +
                 std::to_string(max_segmentation_edge);
        return 0;
    }
    if (!shapes.output.found) {
        reason = "it has no output named \"output\"";
        return 0;
    }
    if (!output_fits(shapes.output, edge)) {
        reason = "its output \"output\" is " + shape_text(shapes.output.dims) + ", not [1, 1, " +
                 std::to_string(edge) + ", " + std::to_string(edge) + "]";
        return 0;
    }
    return edge;
}

int thread_count(int threads)
{
    // Zero and negative counts select the machine's usable threads.
    return threads >= 1 ? threads : olv::usable_thread_count();
}

} // namespace

network_segmenter::loaded network_segmenter::load(const QString& path, int threads)
{
    loaded result;
    // Moves result out, so whatever should reach the caller, such as file_error, has to be set
    // before the call.
    auto fail = [&](const std::string& reason) {
        result.error = unusable(path, reason);
        return std::move(result);
    };
    const int edge = checked_edge(path, result);
    if (edge == 0) {
        return result;
    }
    auto d = std::make_unique<impl>();
    d->edge = edge;
    d->path = path;
    d->threads = thread_count(threads);
    try {
        // The handlers below go from special to general; with std::exception first, the file_error
        // case would be lost.
        d->open_opencv();
    } catch (const output_shape_error& e) {
        result.file_error = true;
        return fail(e.what());
    } catch (const cv::Exception& e) {
        // Uses err, the bare description, and not what(), which also carries OpenCV's source
        // location.
        return fail("OpenCV cannot run it: " + e.err);
    } catch (const std::exception& e) {
        return fail(std::string("OpenCV cannot run it: ") + e.what());
    }
    // The constructor is private, so std::make_unique cannot call it.
    result.segmenter.reset(new network_segmenter(std::move(d)));
    return result;
}

network_segmenter::loaded network_segmenter::load_onnxruntime(const QString& path, int threads,
                                                              const onnx_runtime_setup& setup)
{
    loaded result;
    const int edge = checked_edge(path, result);
    if (edge == 0) {
        return result;
    }
    onnx_worker_settings settings;
    settings.program = setup.node.toStdString();
    // The order is fixed by the worker's command line: script, runtime folder, model, thread
    // count.
    settings.arguments = {setup.script.toStdString(), setup.runtime_dir.toStdString(), path.toStdString(),
                          std::to_string(thread_count(threads))};
    settings.start_limit = setup.start_limit;
    settings.forward_limit = setup.forward_limit;
    settings.restart_delay = setup.restart_delay;
    settings.log = setup.log;
    auto d = std::make_unique<impl>();
    d->edge = edge;
    d->path = path;
    d->threads = thread_count(threads);
    d->forward_limit = setup.forward_limit;
    d->runtime = network_runtime::onnxruntime;
    d->worker = std::make_unique<onnx_worker>(std::move(settings));
    std::string reason;
    // Calls start() directly, so a failure here is not counted and sets no delay. file_error stays
    // false, because this says nothing about whether another runtime could run the file.
    if (!d->worker->start(reason)) {
        result.error = QStringLiteral("The ONNX Runtime worker cannot run the network %1: %2.")
                           .arg(path, QString::fromStdString(reason));
        return result;
    }
    d->runtime_text = QString::fromStdString(d->worker->ready_text());
    try {
        // The worker has just started, and one forward adds at most one failed start, which is
        // below max_failed_worker_starts. The switch to OpenCV therefore cannot happen while
        // loading.
        d->forward(std::vector<float>(3 * static_cast<size_t>(edge) * static_cast<size_t>(edge), 0.0f));
    } catch (const output_shape_error& e) {
        result.file_error = true;
        result.error = unusable(path, e.what());
        return result;
    } catch (const std::exception& e) {
        result.error = QStringLiteral("The ONNX Runtime worker cannot run the network %1: %2.")
                           .arg(path, QString::fromStdString(e.what()));
        return result;
    }
    result.segmenter.reset(new network_segmenter(std::move(d)));
    return result;
}

network_runtime network_segmenter::runtime() const
{
    return d_->runtime;
}

QString network_segmenter::runtime_text() const
{
    return d_->runtime_text;
}

int network_segmenter::worker_starts() const
{
    // Falls back to 0 once the network has moved to OpenCV, since the worker object is gone then.
    return d_->worker ? d_->worker->starts() : 0;
}

void network_segmenter::set_runtime_listener(runtime_listener listener)
{
    d_->listener = std::move(listener);
}

std::vector<float> network_segmenter::forward(const std::vector<float>& planes)
{
    // impl::forward() hands on a bare pointer and assumes the full length, so a short vector would
    // be read past its end. For N = 320 the length must be 307200.
    if (planes.size() != 3 * static_cast<size_t>(d_->edge) * static_cast<size_t>(d_->edge)) {
        throw std::invalid_argument("network_segmenter: the input is not 3 x N x N values");
    }
    return d_->forward(planes);
}

direct_result network_segmenter::segment(const QImage& image)
{
    if (image.isNull()) {
        throw std::invalid_argument("network_segmenter: empty image");
    }
    const int edge = d_->edge;
    const std::vector<float> out = d_->forward(input_planes(image, edge));
    direct_result result;
    result.image = QImage(edge, edge, QImage::Format_Grayscale8);
    for (int y = 0; y < edge; ++y) {
        uchar* line = result.image.scanLine(y);
        const float* row = out.data() + static_cast<size_t>(y) * static_cast<size_t>(edge);
        for (int x = 0; x < edge; ++x) {
            // NaN and both infinities become 0, background, because std::lround has no defined
            // result for them; positive infinity therefore does not give 255.
            const float v = std::isfinite(row[x]) ? row[x] : 0.0f;
            // Rounds first and clamps afterwards: 0.5 gives 127.5 and so 128, 1.2 gives 306 and so
            // 255, and a negative value gives 0.
            line[x] = static_cast<uchar>(std::clamp(std::lround(v * 255.0f), 0L, 255L));
        }
    }
    // Comes after the last row is written, since result is all that this call is given.
    set_subject_boxes(result);
    return result;
}

} // namespace olv_standin
