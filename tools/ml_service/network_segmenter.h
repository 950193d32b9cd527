#pragma once
// The network backend of the local direct ML service: a salient-object
// segmentation network in ONNX form, run on the CPU by OpenCV's dnn module.
//
// The network takes "input" [1, 3, N, N] (RGB planes, (x - 128) / 256) and
// gives "output" [1, 1, N, N] in 0..1 (the sigmoid is inside the graph). A
// photo of any size is resized bilinearly to N x N (no letterbox); the
// output times 255 is the 8-bit mask, 255 = subject, with the boxes of
// set_subject_boxes. One forward runs while loading, which warms the
// network and proves that its output fits. A segmenter must not be used from
// two threads at once.

#include "tools/ml_service/direct_server.h"

#include <QImage>
#include <QString>

#include <memory>

namespace olv_standin {

class network_segmenter {
public:
    struct loaded {
        std::unique_ptr<network_segmenter> segmenter; // null when the file cannot be used
        QString error; // "Cannot use the network <file>: <reason>."
    };

    // Loads the file, checks its input and output and runs the warm-up
    // forward. threads sets OpenCV's thread count (below 1: the hardware's).
    static loaded load(const QString& path, int threads);

    ~network_segmenter();
    network_segmenter(const network_segmenter&) = delete;
    network_segmenter& operator=(const network_segmenter&) = delete;

    // The network's input and output edge N.
    int edge() const;
    // The mask (N x N) and boxes (network pixels) of the image. Throws
    // std::exception when the forward fails.
    direct_result segment(const QImage& image);

private:
    struct impl;
    explicit network_segmenter(std::unique_ptr<impl> d);
    std::unique_ptr<impl> d_;
};

} // namespace olv_standin
