#pragma once

#include <QObject>

#include <functional>
#include <vector>

namespace olv {

// A queue of deferred functions for the thread that owns the object (in
// practice the GUI thread). Its owner appends to `tasks`; each call of
// execute_task() runs the first function and lets Qt process pending events.
class task_queue : public QObject
{
    Q_OBJECT

public:
    explicit task_queue(QObject* parent = nullptr);
    ~task_queue() override;

    std::vector<std::function<void()>> tasks;

public slots:
    // Does nothing on an empty queue. Otherwise removes the first function,
    // calls it unless it is empty, and then calls
    // QCoreApplication::processEvents(). The function is taken out of the
    // queue before it runs, so it may append to `tasks` or call
    // execute_task() itself. An exception from the function leaves the call
    // with the function already removed.
    void execute_task();
};

} // namespace olv
