#pragma once
// Makes the request of an ML integration's running task find no memory
// where it is made for the service: once the task's worker hands its
// encoded picture on, the next allocation at least that large fails (the
// binary links ../sarvelle/workflow/failing_allocations.cpp). On the
// integration's thread that is the request made of the picture (the direct
// line, the cloud's Base64 body); nothing else that large is allocated
// meanwhile. Header-only.
//
//     const olv_test::request_refused_after_encoding refusal(integration);
//     ... the task runs; olv_test::stop_failing_allocations() says whether
//     the request was refused, refusal.picture_bytes() how large it was.

#include "ml/ml_integration.h"
#include "ml/task_worker.h"
#include "ml/task_worker_thread.h"

#include "../sarvelle/workflow/failing_allocations.h"

#include <QByteArray>
#include <QTimer>

#include <atomic>
#include <cstddef>

namespace olv_test {

class request_refused_after_encoding
{
public:
    // Watches the first task the integration starts from now on.
    explicit request_refused_after_encoding(olv::ml_integration& integration)
    {
        // The worker is registered before its first step runs, and its
        // picture is encoded only after the integration has handed it the
        // service's parameters: a look on every turn of the event loop
        // finds it in time.
        poll_.setInterval(0);
        QObject::connect(&poll_, &QTimer::timeout, [this, &integration] {
            const QList<task_info*>& running = integration.details()->in_progress;
            TaskWorker* worker = running.isEmpty() ? nullptr : TaskWorkerThread::workerFor(running.first());
            if (worker == nullptr) {
                return;
            }
            poll_.stop();
            // On the worker's thread, as it emits.
            QObject::connect(
                worker, &TaskWorker::submit_data_to_service, worker,
                [this](task_info*, void*, const QByteArray& picture) {
                    picture_bytes_ = picture.size();
                    fail_allocation(std::size_t(picture.size()), 1);
                },
                Qt::DirectConnection);
        });
        poll_.start();
    }

    // The size of the encoded picture; 0 before it was handed on.
    int picture_bytes() const { return picture_bytes_; }

private:
    QTimer poll_;
    std::atomic<int> picture_bytes_{0};
};

} // namespace olv_test
