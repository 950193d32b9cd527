/*
 * Runs the ML integration against a scripted service and checks what callers see: the event log of
 * a task handle, the mask it yields and the internal queues afterwards. A request returns a
 * handle, a worker thread carries its task through numbered steps and places orders at the
 * service, and the answers come back as handle signals while the test waits. The first two tests
 * need no service; the fixture behind most of the others hands a fake one to the integration,
 * which then owns it. Metatypes have to be registered before signals cross threads, and deferred
 * deletions have to be run before an integration counts as gone.
 */
#include "ml/ml_integration.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>
#include <gtest/gtest.h>

namespace {

TEST(MlIntegration, StatusTravelsThroughAQueuedConnectionOnceRegistered)
{
    // Registration comes first because a queued call stores copies of its arguments, and Qt looks
    // up how to copy them by the registered type.
    olv::ml_integration::register_metatypes();
    EXPECT_TRUE(QMetaType::isRegistered(QMetaType::type("olv::ml_integration::integration_status")));

    olv::ml_integration integration;
    QSignalSpy spy(&integration, &olv::ml_integration::status_changed);
    // Emitted from another thread, the signal is queued to the GUI thread and
    // needs the registered type to arrive.
    QThread* emitter = QThread::create([&integration] {
        emit integration.status_changed(olv::ml_integration::Busy);
    });
    QObject receiver;
    // Starts on a value other than Busy, so that seeing Busy later proves the queued call ran.
    olv::ml_integration::integration_status seen = olv::ml_integration::Unavailable;
    // The receiver gives the lambda a thread to run in: it lives in the test's thread, so the call
    // waits there until events are processed.
    QObject::connect(&integration, &olv::ml_integration::status_changed, &receiver,
                     [&seen](olv::ml_integration::integration_status s) { seen = s; }, Qt::QueuedConnection);
    emitter->start();
    // Once the thread has ended, the emission is over and the call is already queued, so the
    // thread object can be deleted before delivery.
    ASSERT_TRUE(emitter->wait(5000));
    delete emitter;
    // Delivery needs the event loop, which the test has to turn itself. The bound on the rounds
    // turns a lost signal into a failed check instead of a hang.
    for (int i = 0; i < 100 && seen != olv::ml_integration::Busy; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(seen, olv::ml_integration::Busy);
    // Pins the numeric value, since the status test further down compares the statuses as plain
    // integers.
    EXPECT_EQ(int(olv::ml_integration::Ready), 1);
}

TEST(MlIntegration, WithoutAServiceNothingIsAvailableAndStopIsSafe)
{
    olv::ml_integration integration;
    integration.init(QStringLiteral("grpc://127.0.0.1/GenericBackgroundRemoval"), 1);
    EXPECT_FALSE(integration.generate_shadow_mask_available());
    integration.stop();
    EXPECT_FALSE(integration.is_initialised());
}

} // namespace

// ---------------------------------------------------------------------------
// The integration against a scripted service, with real worker threads.

#include "ml/task_worker_thread.h"

#include "support/captured_messages.h"
#include "support/fake_ml_service.h"
#include "support/ml_images.h"
#include "support/task_handle_log.h"

#include "olv/core/thread.h"

#include <QImage>
#include <QJsonObject>
#include <QMutexLocker>
#include <QPointer>
#include <QStringList>

#include <any>
#include <memory>
#include <vector>

namespace {

using ml_test::FakeMlService;
using ml_test::handle_log;
using ml_test::photo_of;
using ml_test::wait_for;
using olv::ml_task_handle;
using mask8 = olv::image_unified<olv::image_simple<1, unsigned char>>;
using photo_image = olv::image_unified<olv::image_freeimage>;

// Largest difference over red, green and blue; alpha is left out. (250, 4, 3) against (255, 0, 0)
// gives 5, which passes the limit of 8 used for pixels that went through lossy JPEG.
int steady_distance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// Gives each test its own integration with real worker threads. The integration owns the fake
// service, so the fixture keeps a plain pointer to it and does not delete it.
class MlIntegrationService : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ml_test::set_up_freeimage();
        olv::ml_integration::register_metatypes();
    }

    // Returns void because the ASSERT macros return from the function they stand in. The edge is
    // passed to the fake; tests that build their own masks use the same 32 for it.
    void start(enums::MLProcess process = enums::GenericBackgroundRemoval, int workers = 1, int edge = 32)
    {
        integration = std::make_unique<olv::ml_integration>();
        fake = new FakeMlService(edge);
        ASSERT_TRUE(integration->init_with_service(fake, process, workers));
        // Ownership has passed to the integration here. From now on the fake lives no longer than
        // the integration and is already gone after stop().
        ASSERT_EQ(fake->parent(), integration.get());
    }

    // Also called by hand at the end of a table row, so that the next start() meets a clean state.
    // The null check lets the framework's own call follow without harm, and it covers tests that
    // start no integration.
    void TearDown() override
    {
        if (integration) {
            integration->stop();
            integration.reset();
        }
        // Deferred deletions (tasks, orders, workers) run here.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            // Outside a running event loop, processEvents() leaves deferred deletions waiting, so
            // they are sent explicitly. One deletion may post another, hence several rounds.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // Opens the internal queues to the tests. The reference is good only while the integration
    // exists; stop() leaves it usable, reset() does not.
    olv::ml_integration_details& details() { return *integration->details(); }

    bool threads_idle()
    {
        for (TaskWorkerThread* thread : qAsConst(details().workers)) {
            if (thread->isBusy()) {
                return false;
            }
        }
        return true;
    }

    // Nothing of ended tasks is left: no record, no registry entry.
    void expect_nothing_left()
    {
        // The last signal of a handle can arrive before its worker has gone idle, so this waits
        // first. The queues are compared once, without waiting, after that.
        EXPECT_TRUE(wait_for([&] { return threads_idle(); }));
        EXPECT_EQ(details().record_count(), 0);
        EXPECT_TRUE(details().pending.isEmpty());
        EXPECT_TRUE(details().in_progress.isEmpty());
        EXPECT_TRUE(details().handles.isEmpty());
        EXPECT_TRUE(details().tasks.isEmpty());
        // The busy registry is static and shared by the worker threads, so it is read under their
        // mutex.
        QMutexLocker lock(&TaskWorkerThread::worker_data_mutex);
        EXPECT_TRUE(TaskWorkerThread::busyWorkers.isEmpty());
    }

    std::unique_ptr<olv::ml_integration> integration;
    FakeMlService* fake = nullptr;
};

// Compares the whole event log, so a missing, repeated or reordered step fails the test. The
// standard run takes 4 steps and one order, the HD run 7 steps and two orders.
TEST_F(MlIntegrationService, ABackgroundRemovalReportsEveryStepAndEnds)
{
    const struct {
        bool hd;
        int total;
        int orders;
    } rows[] = {{false, 4, 1}, {true, 7, 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.hd);
        start();
        ml_task_handle* handle = integration->get_background_mask(photo_of(40, 30, [](int, int) { return 0xFF808080u; }),
                                                                  row.hd);
        ASSERT_NE(handle, nullptr);
        // The integration is the parent of the handle, so the test does not delete it.
        EXPECT_EQ(handle->parent(), integration.get());
        // The log is attached after the request has returned and still expects "started", so that
        // signal must not be emitted within the request call.
        handle_log log(handle);
        ASSERT_TRUE(log.wait_end());
        QStringList expected{QStringLiteral("started")};
        for (int i = 1; i <= row.total; ++i) {
            expected << QStringLiteral("progress %1/%2").arg(i).arg(row.total);
        }
        expected << QStringLiteral("finished true");
        EXPECT_EQ(log.events, expected);
        EXPECT_EQ(fake->placed.size(), row.orders);
        // The HD run places the standard order first as well. value(0) yields a default instead of
        // asserting when no order was placed.
        EXPECT_EQ(fake->placed.value(0), enums::Generic_Background_Removal_SD);
        // The any has to stay alive as long as the mask pointer, which points into it. The pointer
        // form of any_cast gives null for another type, so a wrong result type fails the check
        // instead of throwing.
        const std::any result = handle->get_result();
        const mask8* mask = std::any_cast<mask8>(&result);
        ASSERT_NE(mask, nullptr);
        EXPECT_EQ(mask->width, 40);
        EXPECT_EQ(mask->height, 30);
        // Row 15, column 20 is index 620, near the centre of the 40 x 30 mask. The service's value
        // 200 comes back as 55, because the handle's mask is inverted.
        EXPECT_EQ(mask->data[15 * 40 + 20], 255 - 200);
        EXPECT_EQ(handle->get_error(), olv::no_error);
        // is_ready() is false after the end although the result could be fetched, so it does not
        // tell whether a result exists.
        EXPECT_FALSE(handle->is_ready());
        EXPECT_FALSE(handle->was_cancelled());
        expect_nothing_left();
        // One entry in both rows, although the HD row places two orders.
        EXPECT_EQ(fake->forgotten.size(), 1);
        TearDown();
    }
}

TEST_F(MlIntegrationService, ThePhotoTravelsTopFirstAndTheMaskComesBackTopFirstAndInverted)
{
    // The photo below is 64 x 48 and the fake works on 32 x 32, so the picture is scaled unevenly
    // on the way out and back again on return.
    start(enums::GenericBackgroundRemoval, 1, 32);
    // The returned mask: top half 255, bottom half 0.
    fake->result = [](enums::StableOrderCode, const QByteArray&) {
        return ml_test::mask_result(ml_test::mask_text(32, [](int, int y) { return y < 16 ? 255 : 0; }), 32);
    };
    const int width = 64;
    const int height = 48;
    // Red in rows 0 to 23, blue in rows 24 to 47. An upside-down picture would swap the colours.
    ml_task_handle* handle = integration->get_background_mask(
        photo_of(width, height, [&](int, int y) { return y < height / 2 ? 0xFFFF0000u : 0xFF0000FFu; }), false);
    handle_log log(handle);
    ASSERT_TRUE(log.wait_end());
    ASSERT_EQ(log.events.last(), QStringLiteral("finished true"));

    ASSERT_EQ(fake->received.size(), 1);
    // The border at row 24 of 48 falls on row 16 of 32. Rows 3 and 28 lie far from it, where
    // scaling and JPEG do not mix the colours.
    const QImage sent = QImage::fromData(fake->received.at(0), "JPEG");
    ASSERT_EQ(sent.size(), QSize(32, 32));
    EXPECT_LE(steady_distance(sent.pixel(16, 3), qRgb(255, 0, 0)), 8) << "red on top";
    EXPECT_LE(steady_distance(sent.pixel(16, 28), qRgb(0, 0, 255)), 8);

    const std::any result = handle->get_result();
    const mask8* mask = std::any_cast<mask8>(&result);
    ASSERT_NE(mask, nullptr);
    // The size is asserted, not just expected, because the loop below indexes the data with the
    // photo's width and height.
    ASSERT_EQ(mask->width, width);
    ASSERT_EQ(mask->height, height);
    // The rows keep clear of the border at 24, where enlarging 32 rows to 48 blends both halves.
    // Row 18 comes from about row 12 of the service's mask, which is 255 there, and so has to read
    // 0.
    for (int y : {0, 5, 18, 30, 42, 47}) {
        for (int x : {0, 31, 63}) {
            EXPECT_EQ(mask->data[y * width + x], y < height / 2 ? 0 : 255) << x << ", " << y;
        }
    }
}

TEST_F(MlIntegrationService, TheResultIsTurnedTopFirstAndInverted)
{
    // Scanline 0 (FreeImage's bottom row) holds (10, 20), scanline 1 (30, 40).
    FIBITMAP* bitmap = FreeImage_Allocate(2, 2, 8);
    FreeImage_GetScanLine(bitmap, 0)[0] = 10;
    FreeImage_GetScanLine(bitmap, 0)[1] = 20;
    FreeImage_GetScanLine(bitmap, 1)[0] = 30;
    FreeImage_GetScanLine(bitmap, 1)[1] = 40;
    // A task on its own, with an empty photo and no integration details, is enough here: no step
    // runs, only the conversion of a result.
    olv::ml_api::background_removal_task task(photo_image(), nullptr, false);
    // An empty any, a value of another type and a null bitmap are each refused with false, before
    // a valid bitmap is accepted.
    EXPECT_FALSE(task.set_result_data(std::any()));
    EXPECT_FALSE(task.set_result_data(std::any(42)));
    EXPECT_FALSE(task.set_result_data(std::any(static_cast<FIBITMAP*>(nullptr))));
    ASSERT_TRUE(task.set_result_data(std::any(bitmap)));
    // The bitmap is released before the result is read, so the task must not keep pointing into
    // it.
    FreeImage_Unload(bitmap);
    const std::any result = task.get_result();
    const mask8* mask = std::any_cast<mask8>(&result);
    ASSERT_NE(mask, nullptr);
    ASSERT_EQ(mask->width, 2);
    ASSERT_EQ(mask->height, 2);
    // The top row of the mask is scanline 1: 255 - 30 = 225 and 255 - 40 = 215. Scanline 0 follows
    // as 255 - 10 = 245 and 255 - 20 = 235.
    EXPECT_EQ(mask->data[0], 225);
    EXPECT_EQ(mask->data[1], 215);
    EXPECT_EQ(mask->data[2], 245);
    EXPECT_EQ(mask->data[3], 235);
}

TEST_F(MlIntegrationService, AFailedOrderEndsWithFinishedFalseThenFailed)
{
    start();
    // Each entry sets the behaviour of one order, in the order they are placed. Orders beyond the
    // end of the list are answered normally, which later tests rely on for their follow-up
    // request.
    fake->modes = {FakeMlService::fail};
    ml_task_handle* handle = integration->get_background_mask(photo_of(16, 16, [](int, int) { return 0xFF00FF00u; }));
    handle_log log(handle);
    ASSERT_TRUE(log.wait_end());
    // The number of progress events is left open. Three entries are the least that keep "started"
    // apart from the two closing events read from the end.
    ASSERT_GE(log.events.size(), 3);
    EXPECT_EQ(log.events.first(), QStringLiteral("started"));
    EXPECT_EQ(log.events.at(log.events.size() - 2), QStringLiteral("finished false"));
    EXPECT_TRUE(log.events.last().startsWith(QLatin1String("failed 1 "))) << log.events.last().toStdString();
    // sizeof counts the terminating zero, so this compares with 10 while the prefix has 9
    // characters: at least two characters of message text must follow it.
    EXPECT_GT(log.events.last().size(), int(sizeof("failed 1 ")));
    expect_nothing_left();
}

// A thread the system refuses (armed with olv::refuse_thread_starts, as
// under the address-space or the process limit) still gives the request its
// one answer at once, as memory: the band runner of the task's scaling,
// started inside a step on the worker thread; the only worker thread,
// refused at the start and again when the task comes. One refused at the
// start alone is started when the task comes, and the task ends well.
TEST_F(MlIntegrationService, ARefusedThreadGivesTheRequestItsAnswerAtOnce)
{
    // The counts say how many thread starts are refused in each phase: while the integration
    // starts, and from the request on.
    const struct {
        const char* name;
        int refused_at_start;
        int refused_in_task;
        bool succeeds;
    } rows[] = {
        {"the band runner of a step", 0, 1, false},
        {"the worker thread, at the start and with the task", 1, 1, false},
        {"the worker thread, at the start only", 1, 0, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Armed before start(), since the worker threads are started in there.
        olv::refuse_thread_starts(row.refused_at_start);
        start();
        // Arms the refusals for the task and returns how many of the earlier ones are left. In the
        // second row the one refusal has been used up by the worker at the start, so 0 comes back
        // and one more is armed.
        EXPECT_EQ(olv::refuse_thread_starts(row.refused_in_task), 0) << "the start met no refusal";
        ml_task_handle* handle = integration->get_background_mask(photo_of(40, 30, [](int, int) { return 0xFF808080u; }),
                                                                  false);
        ASSERT_NE(handle, nullptr);
        handle_log log(handle);
        // Well within the task's time limit (600 s): the answer comes from
        // the refusal, not from the deadline.
        ASSERT_TRUE(log.wait_end(20000)) << log.events.join(" | ").toStdString();
        // Disarms what is left, so that no refusal carries over into the next row or test, and
        // checks that the task has met the one meant for it.
        EXPECT_EQ(olv::refuse_thread_starts(0), 0) << "a refusal was not met";
        if (row.succeeds) {
            EXPECT_EQ(log.events.last(), QStringLiteral("finished true"));
        } else {
            ASSERT_GE(log.events.size(), 2);
            EXPECT_EQ(log.events.at(log.events.size() - 2), QStringLiteral("finished false"));
            EXPECT_TRUE(log.events.last().startsWith(QLatin1String("failed 1 "))) << log.events.last().toStdString();
            EXPECT_TRUE(handle->out_of_memory) << "a refused thread is told as memory";
        }
        // Counts both outcomes together: a request has to finish exactly once, whichever way it
        // ends.
        EXPECT_EQ(log.events.count(QStringLiteral("finished false")) + log.events.count(QStringLiteral("finished true")),
                  1);
        expect_nothing_left();
        TearDown();
    }
}

TEST_F(MlIntegrationService, TwoRequestsOnOneThreadRunOneAfterTheOther)
{
    start();
    // The first order stays unanswered until send_late_answers(), which holds the single worker on
    // the first task while the queues are inspected.
    fake->modes = {FakeMlService::late};
    ml_task_handle* first = integration->get_background_mask(photo_of(16, 16, [](int, int) { return 0xFF00FF00u; }), false);
    ml_task_handle* second = integration->get_background_mask(photo_of(16, 16, [](int, int) { return 0xFF00FF00u; }), false);
    handle_log first_log(first);
    handle_log second_log(second);
    // Stays at -1 if the first task never finishes, which the check for 1 below would catch.
    int placed_when_first_ended = -1;
    QObject::connect(first, &ml_task_handle::finished, [&] { placed_when_first_ended = fake->placed.size(); });

    // Once the service has received the first order, the worker is known to be inside the first
    // task, so the counts below do not depend on timing.
    ASSERT_TRUE(wait_for([&] { return fake->received.size() == 1; }));
    EXPECT_EQ(details().pending.size(), 1) << "the second record waits";
    EXPECT_EQ(details().in_progress.size(), 1);
    // The waiting request has already reported "started": the signal tells that the request was
    // accepted, not that a worker has taken it up.
    EXPECT_EQ(second_log.events, QStringList{QStringLiteral("started")});
    // Returns the number of answers sent, here the one held back.
    EXPECT_EQ(fake->send_late_answers(), 1);

    ASSERT_TRUE(first_log.wait_end());
    ASSERT_TRUE(second_log.wait_end());
    EXPECT_EQ(first_log.events.last(), QStringLiteral("finished true"));
    EXPECT_EQ(second_log.events.last(), QStringLiteral("finished true"));
    EXPECT_EQ(placed_when_first_ended, 1) << "the second order follows the first one's end";
    EXPECT_EQ(fake->placed.size(), 2);
    expect_nothing_left();
}

// In standard mode the mask covers the whole photo. In HD mode the service's square belongs to a
// canvas around the object, and the photo outside that canvas must read as no shadow.
TEST_F(MlIntegrationService, AShadowRequestEndsWithAShadowMaskOfThePhotosSizeInBothModes)
{
    // The photo: a grey object (16, 12)-(47, 35) on black. The network's
    // shadow is bright on black in its lower quarter; the handle's mask is
    // inverted, 255 meaning no shadow.
    const QRect bounds(QPoint(16, 12), QPoint(47, 35));
    // In the HD row the canvas starts at (16 - 3, 12 - 1) = (13, 11), and the shadow begins 24 /
    // 32 of 33 rows further down, at about 35.75. (32, 40) is therefore in shadow and (32, 20)
    // above it; (12, 40) and (51, 40) lie one column outside the canvas, and (32, 47) below it.
    const struct {
        bool hd;
        std::vector<std::pair<QPoint, int>> expected;
    } rows[] = {
        // The whole photo: the shadow's lower quarter covers the photo's.
        {false, {{QPoint(32, 2), 255}, {QPoint(0, 47), 255 - 199}, {QPoint(63, 47), 255 - 199}}},
        // The canvas is 38 x 33 with the object at (3, 1): it covers
        // (13, 11)-(50, 43) of the photo, its lower quarter from row 36.
        {true,
         {{QPoint(2, 2), 255}, {QPoint(32, 20), 255}, {QPoint(32, 40), 255 - 199}, {QPoint(12, 40), 255},
          {QPoint(51, 40), 255}, {QPoint(32, 47), 255}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.hd);
        start(enums::CarBackgroundRemovalWithShadowGen, 1, 32);
        // This service parameter, not an argument of the request, decides between the whole photo
        // and the canvas. It is set before the request is made.
        fake->parameters = {{QStringLiteral("supports_hd_mode"), row.hd}};
        fake->result = [](enums::StableOrderCode, const QByteArray&) {
            QJsonObject obj;
            obj.insert(QStringLiteral("image"), ml_test::mask_text(32, [](int, int y) { return y >= 24 ? 200 : 0; }));
            return obj;
        };
        ml_task_handle* handle = integration->generate_shadow_mask(
            photo_of(64, 48, [&](int x, int y) { return bounds.contains(x, y) ? 0xFF808080u : 0xFF000000u; }),
            bounds);
        ASSERT_NE(handle, nullptr);
        handle_log log(handle);
        ASSERT_TRUE(log.wait_end());
        // Both modes take the same four steps and a single order, unlike background removal, where
        // HD adds steps.
        EXPECT_EQ(log.events, (QStringList{QStringLiteral("started"), QStringLiteral("progress 1/4"),
                                           QStringLiteral("progress 2/4"), QStringLiteral("progress 3/4"),
                                           QStringLiteral("progress 4/4"), QStringLiteral("finished true")}));
        EXPECT_EQ(fake->placed, QList<enums::StableOrderCode>{enums::Car_ShadowGen});
        ASSERT_EQ(fake->received.size(), 1);
        EXPECT_EQ(QImage::fromData(fake->received.at(0), "JPEG").size(), QSize(32, 32));
        const std::any result = handle->get_result();
        const mask8* mask = std::any_cast<mask8>(&result);
        ASSERT_NE(mask, nullptr);
        ASSERT_EQ(mask->width, 64);
        ASSERT_EQ(mask->height, 48);
        for (const auto& [at, value] : row.expected) {
            EXPECT_EQ(mask->data[at.y() * 64 + at.x()], value) << at.x() << ", " << at.y();
        }
        expect_nothing_left();
        TearDown();
    }
}

TEST_F(MlIntegrationService, AShadowRequestOnAnotherProcessFailsWithoutQueueing)
{
    start(enums::GenericBackgroundRemoval);
    EXPECT_FALSE(integration->generate_shadow_mask_available());
    ml_task_handle* handle =
        integration->generate_shadow_mask(photo_of(8, 8, [](int, int) { return 0xFF000000u; }), QRect(1, 1, 4, 4));
    handle_log log(handle);
    ASSERT_TRUE(wait_for([&] { return log.ended(); }));
    // The refusal comes before any task is queued: no "started", and "failed" precedes "finished
    // false", the reverse of a task that fails on a worker. The code is 6 here instead of 1.
    EXPECT_EQ(log.events, (QStringList{QStringLiteral("failed 6 Current process can't generate shadow masks."),
                                       QStringLiteral("finished false")}));
    EXPECT_TRUE(fake->placed.isEmpty());
    EXPECT_EQ(details().record_count(), 0);
}

TEST_F(MlIntegrationService, AnOrderWithoutHandleEndsTheTaskAndFreesTheThread)
{
    start(enums::CarBackgroundRemovalWithShadowGen);
    EXPECT_TRUE(integration->generate_shadow_mask_available());
    // The fake notes the order but returns a null handle, so no answer can ever arrive and the
    // task has to end by itself.
    fake->modes = {FakeMlService::null_handle};
    std::vector<olv_test::captured_message> logged;
    ml_task_handle* handle = nullptr;
    {
        // Captures messages only for the failing request. The block closes before the next
        // request, whose messages are of no interest.
        olv_test::message_capture capture;
        handle = integration->generate_shadow_mask(photo_of(8, 8, [](int, int) { return 0xFF000000u; }),
                                                   QRect(1, 1, 4, 4));
        handle_log log(handle);
        ASSERT_TRUE(log.wait_end());
        EXPECT_EQ(log.events, (QStringList{QStringLiteral("started"), QStringLiteral("progress 1/4"),
                                           QStringLiteral("finished false"),
                                           QStringLiteral("failed 1 Failed to place order Car_ShadowGen at the ML service.")}));
        logged = capture.take();
    }
    EXPECT_EQ(fake->placed, QList<enums::StableOrderCode>{enums::Car_ShadowGen});
    const olv_test::captured_message critical{QtCriticalMsg, QStringLiteral("default"),
                                              QStringLiteral("ml_service->sendToService returned nullptr handle.")};
    // Searches the whole list, as other messages may have been logged around the critical one.
    EXPECT_NE(std::find(logged.begin(), logged.end(), critical), logged.end());
    expect_nothing_left();

    // The thread takes the next request.
    handle_log next(integration->get_background_mask(photo_of(8, 8, [](int, int) { return 0xFF000000u; }), false));
    ASSERT_TRUE(next.wait_end());
    EXPECT_EQ(next.events.last(), QStringLiteral("finished true"));
    EXPECT_EQ(fake->placed.last(), enums::Car_BackgroundRemoval_Studio_SD);
}

TEST_F(MlIntegrationService, AHandleDeletedBeforeTheEndLeavesNothingBehind)
{
    start();
    ml_task_handle* handle = integration->get_background_mask(photo_of(16, 16, [](int, int) { return 0xFF00FF00u; }), false);
    // Taken before the handle can go, since the task cannot be reached through the handle
    // afterwards. The QPointer turns null when the task is destroyed.
    QPointer<olv::ml_api::ml_task> task(handle->task);
    int progress = 0;
    QObject::connect(handle, &ml_task_handle::progress, [&](int, int) {
        // Posts the deletion once, at the first progress signal. deleteLater() is used because the
        // handle is still emitting that signal, and deleting it on the spot would pull it away
        // from under its own emission.
        if (++progress == 1) {
            handle->deleteLater();
        }
    });
    // Waits for the order as well as for the vanished record, so the handle goes while its task is
    // under way and not before it has begun.
    ASSERT_TRUE(wait_for([&] { return fake->placed.size() == 1 && details().record_count() == 0; }));
    EXPECT_TRUE(wait_for([&] { return task.isNull(); })) << "the task goes with its handle";
    expect_nothing_left();
    handle_log next(integration->get_background_mask(photo_of(8, 8, [](int, int) { return 0xFF000000u; }), false));
    ASSERT_TRUE(next.wait_end());
    EXPECT_EQ(next.events.last(), QStringLiteral("finished true"));
}

// A background removal whose result the task does not accept.
class refusing_task : public olv::ml_api::background_removal_task {
public:
    using background_removal_task::background_removal_task;
    // Turns down whatever the service delivers, so the order succeeds while the task is left
    // without an image.
    bool set_result_data(const std::any&) override { return false; }
};

TEST_F(MlIntegrationService, ASuccessWithoutResultImageIsAFailure)
{
    start();
    // Built by hand because the public request functions create their own task type. It is given
    // the fixture's details, so it runs through the same queues and workers.
    auto* task = new refusing_task(photo_of(16, 16, [](int, int) { return 0xFF00FF00u; }), &details(), false);
    auto* handle = new ml_task_handle(integration.get(), task);
    // The link back to the handle is set before run(), because the task reports its events through
    // it.
    task->handle = handle;
    handle_log log(handle);
    task->run();
    ASSERT_TRUE(log.wait_end());
    // The last two entries; the progress before them is not pinned.
    EXPECT_EQ(log.events.mid(log.events.size() - 2),
              (QStringList{QStringLiteral("finished false"),
                           QStringLiteral("failed 1 ML task ended without a result image.")}));
    expect_nothing_left();
}

TEST_F(MlIntegrationService, EveryWaitEndsAtTheTimeLimitAndLateResultsAreDropped)
{
    start();
    // In seconds, and set before the requests are made. One second keeps the test short while both
    // requests run into the limit.
    integration->set_task_time_limit(1);
    // The first order is answered only on request, the second never.
    fake->modes = {FakeMlService::late, FakeMlService::never};
    ml_task_handle* running = integration->get_background_mask(photo_of(16, 16, [](int, int) { return 0xFF00FF00u; }), false);
    ml_task_handle* waiting = integration->get_background_mask(photo_of(16, 16, [](int, int) { return 0xFF00FF00u; }), false);
    handle_log running_log(running);
    handle_log waiting_log(waiting);
    int late_sent = -1;
    std::vector<olv_test::captured_message> logged;
    {
        olv_test::message_capture capture;
        // The order of the ended task answers while its deletion is pending.
        QObject::connect(running, &ml_task_handle::finished, [&] { late_sent = fake->send_late_answers(); });
        ASSERT_TRUE(running_log.wait_end());
        ASSERT_TRUE(waiting_log.wait_end());
        logged = capture.take();
    }
    const QString timed_out = QStringLiteral("failed 1 ML task timed out after 1 s.");
    EXPECT_EQ(running_log.events.mid(running_log.events.size() - 2),
              (QStringList{QStringLiteral("finished false"), timed_out}));
    EXPECT_EQ(waiting_log.events.mid(waiting_log.events.size() - 2),
              (QStringList{QStringLiteral("finished false"), timed_out}));
    EXPECT_EQ(late_sent, 1);
    const olv_test::captured_message dropped{QtDebugMsg, QStringLiteral("default"),
                                             QStringLiteral("Dropping an order result of an ML task that has already ended.")};
    // The debug message proves that the late answer arrived and was dropped, and not merely that
    // it was never delivered.
    EXPECT_NE(std::find(logged.begin(), logged.end(), dropped), logged.end());
    expect_nothing_left();
    EXPECT_FALSE(fake->forgotten.isEmpty());

    // Nothing of the ended tasks reaches the next one.
    integration->set_task_time_limit(600);
    fake->modes.clear();
    handle_log next(integration->get_background_mask(photo_of(8, 8, [](int, int) { return 0xFF000000u; }), false));
    ASSERT_TRUE(next.wait_end()) << next.events.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(next.events.last(), QStringLiteral("finished true"));
    // The late answer must not have added a second "finished" to the log of the ended request.
    EXPECT_EQ(running_log.events.filter(QStringLiteral("finished")).size(), 1);
}

TEST_F(MlIntegrationService, StopWithPendingAndRunningTasksReturnsAndReleasesThem)
{
    start();
    fake->modes = {FakeMlService::never};
    handle_log running(integration->get_background_mask(photo_of(16, 16, [](int, int) { return 0xFF00FF00u; }), false));
    handle_log waiting(integration->get_background_mask(photo_of(16, 16, [](int, int) { return 0xFF00FF00u; }), false));
    // Makes sure that one task is waiting for an answer that will not come and the other is still
    // queued when stop() is called.
    ASSERT_TRUE(wait_for([&] { return fake->received.size() == 1; }));
    // Fetched before stop(), which destroys the fake together with its list of orders. From then
    // on the fixture's own pointer must not be followed, so QPointers watch the service and the
    // order.
    QPointer<MLServiceHandle> order = fake->orders.value(0);
    ASSERT_FALSE(order.isNull());
    QPointer<FakeMlService> service(fake);

    // Must return although the running task never gets its answer. The checks after it run without
    // waiting: threads, records and service have to be gone by then.
    integration->stop();
    EXPECT_FALSE(integration->is_initialised());
    EXPECT_TRUE(service.isNull());
    EXPECT_EQ(details().service, nullptr);
    EXPECT_EQ(details().record_count(), 0);
    for (TaskWorkerThread* thread : qAsConst(details().workers)) {
        EXPECT_TRUE(thread->isFinished());
    }
    {
        QMutexLocker lock(&TaskWorkerThread::worker_data_mutex);
        EXPECT_TRUE(TaskWorkerThread::busyWorkers.isEmpty());
        EXPECT_TRUE(TaskWorkerThread::busyThreads.isEmpty());
    }
    // The order is deleted through the event loop, so its pointer is checked only after these
    // rounds.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_TRUE(order.isNull());
    EXPECT_EQ(running.events.filter(QStringLiteral("finished")).size(), 0) << "dropped without a signal";
    EXPECT_EQ(waiting.events, QStringList{QStringLiteral("started")});
    // A stopped integration answers a request with a null handle, so callers have to check for it.
    EXPECT_EQ(integration->get_background_mask(photo_of(4, 4, [](int, int) { return 0u; })), nullptr);
}

TEST_F(MlIntegrationService, StatusAvailabilityAndTheShadowAnswer)
{
    start(enums::GenericBackgroundRemoval);
    QSignalSpy status(integration.get(), &olv::ml_integration::status_changed);
    // Unknown values count as unavailable; a status reported again (the
    // service reports on every check) is not announced again.
    for (int value : {0, 0, 1, 2, 3, 3, 4, -1, 0, 0, 1, 1}) {
        emit fake->statusChanged(MLServiceInterface::ServiceStatus(value));
    }
    // Twelve reports give six announcements. The first 0 is announced, the repeated 0 and 3 are
    // not, and 4, -1, 0, 0 after the threes add just one, the 0.
    const std::vector<int> expected = {0, 1, 2, 3, 0, 1};
    ASSERT_EQ(status.count(), int(expected.size()));
    for (int i = 0; i < status.count(); ++i) {
        EXPECT_EQ(int(status.at(i).at(0).value<olv::ml_integration::integration_status>()), expected[i]);
    }

    EXPECT_TRUE(integration->hd_background_removal_available());
    // The offer is withdrawn while the integration runs, so availability has to follow the
    // service's current offer and not a value kept from the start.
    fake->offered.remove(enums::Generic_Background_Removal_HD);
    EXPECT_FALSE(integration->hd_background_removal_available());

    EXPECT_FALSE(integration->generate_shadow_mask_available());
    // The setter overrides the answer that follows from the process: background removal alone
    // gives false.
    integration->set_generate_shadow_mask_available(true);
    EXPECT_TRUE(integration->generate_shadow_mask_available());
    integration->set_generate_shadow_mask_available(false);
    EXPECT_FALSE(integration->generate_shadow_mask_available());
    // init_with_service() takes the service over even when it returns false. The QPointer shows
    // the deletion without touching the deleted object.
    QPointer<FakeMlService> second = new FakeMlService;
    EXPECT_FALSE(integration->init_with_service(second, enums::CarBackgroundRemoval, 1))
        << "a second configuration does nothing";
    EXPECT_TRUE(second.isNull()) << "the refused service is deleted, not left to the caller";
    EXPECT_EQ(integration->findChildren<FakeMlService*>().size(), 1);
}

TEST_F(MlIntegrationService, AHandleWhoseTaskIsGoneAnswersFailed)
{
    auto* task = new olv::ml_api::background_removal_task(photo_image(), nullptr, false);
    // The handle lives on the stack without a parent, and the task is deleted before it, the
    // opposite of the usual order in which the task goes with its handle.
    ml_task_handle handle(nullptr, task);
    task->handle = &handle;
    EXPECT_EQ(handle.get_error(), olv::no_error);
    delete task;
    // Deleting the task has to clear the pointer in the handle; the answers below depend on that
    // null.
    EXPECT_EQ(handle.task, nullptr);
    EXPECT_EQ(handle.get_error(), olv::task_failed);
    EXPECT_FALSE(handle.get_result().has_value());
    EXPECT_FALSE(handle.is_ready());
    EXPECT_FALSE(handle.was_cancelled());
    // Has no outcome to check: the call only has to return with the task gone.
    handle.cancel();
}

TEST_F(MlIntegrationService, StartedThreadsAreNamedAndLogged)
{
    std::vector<olv_test::captured_message> logged;
    {
        // Opened before start(), because the messages are logged while the threads are being
        // started.
        olv_test::message_capture capture;
        start(enums::GenericBackgroundRemoval, 2);
        logged = capture.take();
    }
    ASSERT_EQ(details().workers.size(), 2);
    ASSERT_EQ(logged.size(), 2u);
    // Thread names and messages count from 1, the lists from 0. Exactly two messages were asserted
    // above, so both indexes are in range.
    for (int n = 1; n <= 2; ++n) {
        TaskWorkerThread* thread = details().workers.at(n - 1);
        EXPECT_EQ(thread->objectName(), QStringLiteral("TaskWorkerThread %1").arg(n));
        EXPECT_EQ(thread->parent(), integration.get());
        EXPECT_TRUE(thread->isRunning());
        EXPECT_EQ(logged[n - 1].type, QtInfoMsg);
        // The text contains the thread's address, so it is built with the same %p formatting; the
        // cast to void* is what that format requires.
        EXPECT_EQ(logged[n - 1].text,
                  QString::asprintf("Started worker thread %d (%p).", n, static_cast<void*>(thread)));
    }
}

} // namespace
