#pragma once
// One worker thread that runs a backend for every port of one kind of the
// local direct ML service (the segmentation ports share one, the shadow port
// has its own): images are computed one at a time, in the order they
// arrived, and each result is handed back on the queue's own thread.
// One loaded network thus serves all ports (cv::dnn::Net must not be called
// from two threads at once, and a second copy would cost its memory again).
// The queue holds at most max_jobs images (waiting or computing); a job is
// given as a function that produces its image when its turn comes, so that
// the waiting ones keep only their encoded bytes.

#include "tools/ml_service/direct_server.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace olv_standin {

class compute_queue : public QObject {
    Q_OBJECT
public:
    // The backend's computation of one image; it may throw (a compute_error
    // says what the client is told).
    using work = std::function<direct_result(const QImage& image)>;

    // Images waiting or computing over every server of the queue.
    static constexpr int default_max_jobs = 8;

    explicit compute_queue(work compute, QObject* parent = nullptr, int max_jobs = default_max_jobs);
    // Lets the computation under way finish and drops the images still
    // waiting; their done functions are not called.
    ~compute_queue() override;

    // Queues the job; done runs later on the queue's thread with the
    // result, or with a result without an image but with its failure (in
    // the user's words) when the image source or the computation failed. Returns the job's number, or 0 (and done is
    // never called) when max_jobs are already waiting or computing.
    std::uint64_t submit(direct_image_source image, direct_result_sink done);
    // Drops the job: a waiting one leaves the queue, a computing one's result
    // is discarded. Its done is never called.
    void cancel(std::uint64_t id);
    // Jobs waiting or computing (or computed, their result not yet handed
    // back).
    int jobs() const;
    // The queue as a server's asynchronous compute function (the server's
    // edge is the backend's own).
    direct_async_compute as_server_compute();

signals:
    // A computation failed; the message gives the detail for the log (never
    // an image).
    void failed(QString message);

private:
    struct job {
        std::uint64_t id = 0;
        direct_image_source image;
    };

    void run();
    void deliver(std::uint64_t id, const direct_result& result, const QString& error);

    work compute_;
    const int max_jobs_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<job> jobs_;
    bool stopping_ = false;
    // Touched only on the queue's thread.
    std::map<std::uint64_t, direct_result_sink> sinks_;
    std::uint64_t next_id_ = 1;
    std::thread thread_;
};

} // namespace olv_standin
