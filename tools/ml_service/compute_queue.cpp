#include "tools/ml_service/compute_queue.h"

#include <exception>
#include <utility>

namespace olv_standin {

compute_queue::compute_queue(work compute, QObject* parent)
    : QObject(parent)
    , compute_(std::move(compute))
{
    thread_ = std::thread([this]() { run(); });
}

compute_queue::~compute_queue()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    thread_.join();
}

void compute_queue::submit(const QImage& image, direct_result_sink done)
{
    const std::uint64_t id = next_id_++;
    sinks_[id] = std::move(done);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(job{id, image});
    }
    wake_.notify_one();
}

direct_async_compute compute_queue::as_server_compute()
{
    return [this](const QImage& image, int, direct_result_sink done) { submit(image, std::move(done)); };
}

void compute_queue::run()
{
    for (;;) {
        job next;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this]() { return stopping_ || !jobs_.empty(); });
            if (stopping_) {
                return;
            }
            next = std::move(jobs_.front());
            jobs_.pop_front();
        }
        direct_result result;
        QString error;
        try {
            result = compute_(next.image);
            if (result.image.isNull()) {
                error = QStringLiteral("the backend returned no mask");
            }
        } catch (const std::exception& e) {
            result = direct_result();
            error = QString::fromLocal8Bit(e.what());
        } catch (...) {
            result = direct_result();
            error = QStringLiteral("unknown failure");
        }
        next.image = QImage();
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
    direct_result_sink done = std::move(found->second);
    sinks_.erase(found);
    if (!error.isEmpty()) {
        emit failed(error);
        done(direct_result());
        return;
    }
    done(result);
}

} // namespace olv_standin
