/*
 * Runs deferred functions one per call, oldest first; erasing the front shifts the remaining
 * entries down, so their order is kept.
 */
#include "olv/core/task_queue.h"

#include <QCoreApplication>

#include <utility>

namespace olv {

task_queue::task_queue(QObject* parent)
    : QObject(parent)
{
}

task_queue::~task_queue() = default;

void task_queue::execute_task()
{
    if (tasks.empty()) {
        return;
    }
    std::function<void()> task = std::move(tasks.front());
    tasks.erase(tasks.begin());
    if (task) {
        task();
    }
    QCoreApplication::processEvents();
}

} // namespace olv
