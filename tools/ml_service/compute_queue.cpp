/*
 * Runs image jobs one at a time on a worker thread and hands each result back in the thread the
 * queue object lives in. submit() files the callback in sinks_ and the image source in jobs_;
 * run() takes the jobs in order and posts each outcome to deliver(), which calls the callback. The
 * mutex guards jobs_ and stopping_ only. sinks_ has no lock, so submit(), cancel() and jobs()
 * belong in the object's own thread.
 */
#include "tools/ml_service/compute_queue.h"

#include <QPointer>

#include <algorithm>
#include <exception>
#include <utility>

namespace olv_standin {

compute_queue::compute_queue(work compute, QObject* parent, int max_jobs)
    : QObject(parent)
    , compute_(std::move(compute))
    , max_jobs_(std::max(1, max_jobs))
{
    // Started in the body, after the initialiser list, because run() uses the members at once.
    thread_ = std::thread([this]() { run(); });
}

compute_queue::~compute_queue()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // Waiting jobs are dropped without a call to their callbacks. A running one is finished
        // first, so the join can take as long as one computation.
        jobs_.clear();
    }
    wake_.notify_all();
    thread_.join();
}

std::uint64_t compute_queue::submit(direct_image_source image, direct_result_sink done)
{
    // A job counts from its submission until its result is handed back.
    if (static_cast<int>(sinks_.size()) >= max_jobs_) {
        // 0 stands for a refused job; as_server_compute() turns it into an empty drop function.
        return 0;
    }
    const std::uint64_t id = next_id_++;
    sinks_[id] = std::move(done);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(job{id, std::move(image)});
    }
    wake_.notify_one();
    return id;
}

void compute_queue::cancel(std::uint64_t id)
{
    // Without its callback a job that is already running still finishes, but deliver() discards
    // the result. Its place in the queue is free at once.
    sinks_.erase(id);
    std::lock_guard<std::mutex> lock(mutex_);
    const auto waiting = std::find_if(jobs_.begin(), jobs_.end(), [id](const job& j) { return j.id == id; });
    if (waiting != jobs_.end()) {
        jobs_.erase(waiting);
    }
}

int compute_queue::jobs() const
{
    return static_cast<int>(sinks_.size());
}

direct_async_compute compute_queue::as_server_compute()
{
    return [this](direct_image_source image, int, direct_result_sink done) -> direct_job_drop {
        const std::uint64_t id = submit(std::move(image), std::move(done));
        if (id == 0) {
            return direct_job_drop();
        }
        const QPointer<compute_queue> self(this);
        return [self, id]() {
            if (self) {
                self->cancel(id);
            }
        };
    };
}

void compute_queue::run()
{
    for (;;) {
        job next;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The condition also covers spurious wake-ups and a job queued before the wait began.
            wake_.wait(lock, [this]() { return stopping_ || !jobs_.empty(); });
            if (stopping_) {
                return;
            }
            next = std::move(jobs_.front());
            jobs_.pop_front();
        }
        direct_result result;
        QString error;
        QString failure;
        try {
            // The source is called here, outside the lock, so its work neither blocks submit() nor
            // runs in the caller's thread.
            const QImage image = next.image();
            if (image.isNull()) {
                error = QStringLiteral("the image did not decode");
                failure = could_not_compute(QStringLiteral("the photo it received did not decode."));
            } else {
                result = compute_(image);
                if (result.image.isNull()) {
                    error = QStringLiteral("the backend returned no mask");
                }
            }
        } catch (const compute_error& e) {
            error = QString::fromLocal8Bit(e.what());
            failure = e.user_message();
        } catch (const std::exception& e) {
            error = QString::fromLocal8Bit(e.what());
        } catch (...) {
            error = QStringLiteral("unknown failure");
        }
        // A failed job still delivers a result: an empty one whose failure text is the specific
        // message if there is one, else the general one.
        if (!error.isEmpty()) {
            result = direct_result();
            result.failure = failure.isEmpty() ? could_not_compute(QString()) : failure;
        }
        next.image = direct_image_source();
        // The queue outlives this thread (its destructor joins it), and a
        // call posted to a deleted object is dropped with it.
        QMetaObject::invokeMethod(
            this, [this, id = next.id, result, error]() { deliver(id, result, error); }, Qt::QueuedConnection);
    }
}

void compute_queue::deliver(std::uint64_t id, const direct_result& result, const QString& error)
{
    const auto found = sinks_.find(id);
    if (found == sinks_.end()) {
        return;
    }
    // Taken out of the map before anything is called, so a callback that submits the next job
    // finds this place already free.
    direct_result_sink done = std::move(found->second);
    sinks_.erase(found);
    if (!error.isEmpty()) {
        emit failed(error);
    }
    done(result);
}

} // namespace olv_standin
