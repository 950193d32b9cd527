// Hand-overs between threads through Qt's posted events, stated to
// ThreadSanitizer. The values are checked in every build; in the
// ThreadSanitizer tree the sanitizer's own exit status makes the binary fail
// when a hand-over here is reported as a race (the common test main installs
// the delivery hook).
#include "olv/core/tsan_handover.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <numeric>
#include <vector>

namespace {

bool wait_for(const std::function<bool()>& ready)
{
    for (int i = 0; i < 2000 && !ready(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return ready();
}

// Written on one thread with plain stores, read on the other.
struct parcel {
    std::vector<int> values;
    QString note;
};

// Ends the thread's event loop and waits for it, whatever the test did.
struct running_thread {
    QThread thread;
    running_thread() { thread.start(); }
    ~running_thread()
    {
        thread.quit();
        thread.wait();
        olv::tsan_handover::thread_ended(&thread);
    }
};

TEST(TsanHandover, ActiveOnlyInThreadSanitizerBuilds)
{
#if defined(__SANITIZE_THREAD__)
    EXPECT_TRUE(olv::tsan_handover::active());
#else
    EXPECT_FALSE(olv::tsan_handover::active());
#endif
}

TEST(TsanHandover, QueuedCallsCarryDataThereAndBack)
{
    running_thread worker;
    auto* receiver = new QObject;
    {
        const olv::tsan_handover::post to_thread(&worker.thread);
        receiver->moveToThread(&worker.thread);
    }
    QObject home;

    auto outgoing = std::make_unique<parcel>();
    outgoing->values.assign(1000, 3);
    outgoing->note = QStringLiteral("to the worker");
    parcel* sent = outgoing.release();
    parcel* answer = nullptr;
    bool answered = false;
    {
        const olv::tsan_handover::post to_receiver(receiver);
        QMetaObject::invokeMethod(
            receiver,
            [sent, &home, &answer, &answered] {
                // On the worker: the parcel was written on the GUI thread.
                auto* reply = new parcel;
                reply->values.push_back(std::accumulate(sent->values.begin(), sent->values.end(), 0));
                reply->note = sent->note + QStringLiteral(" and back");
                delete sent;
                const olv::tsan_handover::post to_home(&home);
                QMetaObject::invokeMethod(
                    &home,
                    [reply, &answer, &answered] {
                        answer = reply;
                        answered = true;
                    },
                    Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    }
    ASSERT_TRUE(wait_for([&] { return answered; }));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->values, std::vector<int>{3000});
    EXPECT_EQ(answer->note, QStringLiteral("to the worker and back"));
    delete answer;

    // The object handed to the worker is deleted there.
    std::atomic<bool> destroyed{false};
    QObject::connect(receiver, &QObject::destroyed, receiver, [&destroyed] { destroyed = true; },
                     Qt::DirectConnection);
    {
        const olv::tsan_handover::post to_receiver(receiver);
        receiver->deleteLater();
    }
    ASSERT_TRUE(wait_for([&] { return destroyed.load(); }));
}

TEST(TsanHandover, WhatAThreadWroteIsTheOwnersOnceItHasEnded)
{
    auto* written = new parcel;
    QThread* thread = QThread::create([written] {
        written->values.assign(64, 5);
        written->note = QStringLiteral("done");
    });
    QObject::connect(
        thread, &QThread::finished, thread, [thread] { olv::tsan_handover::thread_ends(thread); },
        Qt::DirectConnection);
    thread->start();
    ASSERT_TRUE(thread->wait(10000));
    olv::tsan_handover::thread_ended(thread);
    EXPECT_EQ(written->values, std::vector<int>(64, 5));
    EXPECT_EQ(written->note, QStringLiteral("done"));
    delete written;
    delete thread;
}

} // namespace
