#pragma once

// A probe of the event loop's passes: the workflow's long steps process
// events, and a test interrupts them at every pass by posting an input into
// the pass it is asked for.

#include <QAbstractEventDispatcher>
#include <QMetaObject>
#include <QObject>

#include <functional>
#include <utility>

namespace sarvelle_test {

// Counts the event dispatcher's passes (each time it wakes to process
// events) while it is running, and posts the intruder into the pass it is
// asked for, as an input arriving then would be delivered.
class pass_probe
{
public:
    pass_probe(int fire_at, std::function<void()> intruder, std::function<void(int)> each_pass)
        : fire_at_(fire_at)
        , intruder_(std::move(intruder))
        , each_pass_(std::move(each_pass))
    {
        connection_ = QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
            &anchor_, [this] { pass(); });
    }
    ~pass_probe() { stop(); }
    pass_probe(const pass_probe&) = delete;
    pass_probe& operator=(const pass_probe&) = delete;

    void stop() { QObject::disconnect(connection_); }
    int passes() const { return passes_; }
    bool fired() const { return fired_; }

private:
    void pass()
    {
        ++passes_;
        if (each_pass_) {
            each_pass_(passes_);
        }
        if (passes_ == fire_at_ && intruder_) {
            fired_ = true;
            QMetaObject::invokeMethod(&anchor_, intruder_, Qt::QueuedConnection);
        }
    }

    QObject anchor_;
    QMetaObject::Connection connection_;
    int passes_ = 0;
    int fire_at_;
    bool fired_ = false;
    std::function<void()> intruder_;
    std::function<void(int)> each_pass_;
};

} // namespace sarvelle_test
