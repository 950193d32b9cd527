#include "tools/ml_service/network_segmenter.h"

#include "tools/ml_service/classic_segmenter.h"
#include "tools/ml_service/onnx_shapes.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace olv_standin {

namespace {

constexpr float input_mean = 128.0f;
constexpr float input_scale = 1.0f / 256.0f;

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
    if (d.empty()) {
        return true;
    }
    if (d.size() != 4) {
        return false;
    }
    const int64_t want[4] = {1, 1, edge, edge};
    for (int i = 0; i < 4; ++i) {
        if (d[i] >= 0 && d[i] != want[i]) {
            return false;
        }
    }
    return true;
}

bool is_mask_shape(const cv::Mat& out, int edge)
{
    return out.dims == 4 && out.size[0] == 1 && out.size[1] == 1 && out.size[2] == edge && out.size[3] == edge &&
           out.type() == CV_32F;
}

} // namespace

struct network_segmenter::impl {
    cv::dnn::Net net;
    int edge = 0;

    cv::Mat forward(const QImage& image)
    {
        const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
        const cv::Mat src(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()),
                          static_cast<size_t>(rgb.bytesPerLine()));
        cv::Mat sized;
        if (rgb.width() == edge && rgb.height() == edge) {
            sized = src;
        } else {
            cv::resize(src, sized, cv::Size(edge, edge), 0, 0, cv::INTER_LINEAR);
        }
        const int blob_shape[4] = {1, 3, edge, edge};
        cv::Mat blob(4, blob_shape, CV_32F);
        const size_t plane = static_cast<size_t>(edge) * static_cast<size_t>(edge);
        float* planes = blob.ptr<float>();
        for (int y = 0; y < edge; ++y) {
            const uchar* line = sized.ptr<uchar>(y);
            const size_t row = static_cast<size_t>(y) * static_cast<size_t>(edge);
            for (int x = 0; x < edge; ++x) {
                for (size_t ch = 0; ch < 3; ++ch) {
                    planes[ch * plane + row + static_cast<size_t>(x)] =
                        (static_cast<float>(line[3 * x + static_cast<int>(ch)]) - input_mean) * input_scale;
                }
            }
        }
        net.setInput(blob, "input");
        return net.forward("output");
    }
};

network_segmenter::network_segmenter(std::unique_ptr<impl> d)
    : d_(std::move(d))
{
}

network_segmenter::~network_segmenter() = default;

int network_segmenter::edge() const
{
    return d_->edge;
}

network_segmenter::loaded network_segmenter::load(const QString& path, int threads)
{
    loaded result;
    auto fail = [&](const std::string& reason) {
        result.error = QStringLiteral("Cannot use the network %1: %2.").arg(path, QString::fromStdString(reason));
        return std::move(result);
    };
    QFile file(path);
    if (!QFileInfo(path).isFile()) {
        return fail("no such file");
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return fail(file.errorString().toStdString());
    }
    onnx_io_shapes shapes;
    if (file.size() > 0) {
        const uchar* bytes = file.map(0, file.size());
        if (bytes == nullptr) {
            return fail(file.errorString().toStdString());
        }
        shapes = read_onnx_io_shapes(bytes, static_cast<size_t>(file.size()), "input", "output");
        file.unmap(const_cast<uchar*>(bytes));
    } else {
        shapes.error = "the file is empty";
    }
    file.close();
    if (!shapes.error.empty()) {
        return fail(shapes.error);
    }
    if (!shapes.input.found) {
        return fail("it has no input named \"input\"");
    }
    const int edge = input_edge(shapes.input);
    if (edge == 0) {
        return fail("its input \"input\" is " + shape_text(shapes.input.dims) + ", not [1, 3, N, N] with N up to " +
                    std::to_string(max_segmentation_edge));
    }
    if (!shapes.output.found) {
        return fail("it has no output named \"output\"");
    }
    if (!output_fits(shapes.output, edge)) {
        return fail("its output \"output\" is " + shape_text(shapes.output.dims) + ", not [1, 1, " +
                    std::to_string(edge) + ", " + std::to_string(edge) + "]");
    }

    cv::setNumThreads(threads >= 1 ? threads : std::max(1, QThread::idealThreadCount()));
    auto d = std::make_unique<impl>();
    d->edge = edge;
    try {
        d->net = cv::dnn::readNetFromONNX(path.toStdString());
        if (d->net.empty()) {
            return fail("OpenCV read no layers from it");
        }
        d->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        d->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        // The warm-up: the first forward allocates and is markedly slower.
        QImage grey(edge, edge, QImage::Format_RGB888);
        grey.fill(QColor(128, 128, 128));
        const cv::Mat out = d->forward(grey);
        if (!is_mask_shape(out, edge)) {
            return fail("its output \"output\" is " + mat_shape_text(out) + ", not [1, 1, " + std::to_string(edge) +
                        ", " + std::to_string(edge) + "] of float");
        }
    } catch (const cv::Exception& e) {
        return fail("OpenCV cannot run it: " + e.err);
    } catch (const std::exception& e) {
        return fail(std::string("OpenCV cannot run it: ") + e.what());
    }
    result.segmenter.reset(new network_segmenter(std::move(d)));
    return result;
}

direct_result network_segmenter::segment(const QImage& image)
{
    if (image.isNull()) {
        throw std::invalid_argument("network_segmenter: empty image");
    }
    const cv::Mat out = d_->forward(image);
    const int edge = d_->edge;
    if (!is_mask_shape(out, edge)) {
        throw std::runtime_error("network_segmenter: the output is " + mat_shape_text(out));
    }
    direct_result result;
    result.image = QImage(edge, edge, QImage::Format_Grayscale8);
    const float* values = out.ptr<float>();
    for (int y = 0; y < edge; ++y) {
        uchar* line = result.image.scanLine(y);
        const float* row = values + static_cast<size_t>(y) * static_cast<size_t>(edge);
        for (int x = 0; x < edge; ++x) {
            const float v = std::isfinite(row[x]) ? row[x] : 0.0f;
            line[x] = static_cast<uchar>(std::clamp(std::lround(v * 255.0f), 0L, 255L));
        }
    }
    set_subject_boxes(result);
    return result;
}

} // namespace olv_standin
