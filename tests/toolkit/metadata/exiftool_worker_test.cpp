#include "olv/metadata/exiftool_worker.h"

#include "../../support/exiftool_test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <time.h>
#include <vector>

namespace {

using olv::exif_error;
using olv::exif_response;
using olv::exiftool;
using olv_test::message_recorder;

// Registered while namespace-scope objects are initialised, so it is in place before the tests
// run. GoogleTest takes ownership of the environment; the pointer must not be deleted here.
const ::testing::Environment* const worker_env =
    ::testing::AddGlobalTestEnvironment(new olv_test::worker_environment);

// Commands submitted by this test binary, to know whether a response is the
// first of the process run.
std::atomic<int> submitted{0};

// Commands in these tests go through here rather than straight to start_task, because the counter
// is what tells the first test whether id 0 can still be expected.
QSharedPointer<exif_response> submit(const QByteArray& command)
{
    submitted.fetch_add(1);
    return exiftool::start_task(command);
}

// Reads the CPU clock of the calling thread, which stands still while the thread sleeps. Two
// readings around a wait therefore tell sleeping from spinning. For example 1 s and 500000000 ns
// give 1.5.
double thread_cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Spelled out by hand instead of calling gen_execute, so the log checks do not depend on the
// function under test. The leading newline ends a command that lacks one; after "a\n" it shows up
// as a blank line.
QByteArray execute_line(int id)
{
    return "\n-execute" + QByteArray::number(id) + "\n";
}

// The ids of the execute lines in the order the stand-in read them.
std::vector<int> executed_ids(const QByteArray& input)
{
    std::vector<int> ids;
    for (const QByteArray& line : input.split('\n')) {
        if (line.startsWith("-execute")) {
            // Skips the eight characters of "-execute", so "-execute12" yields 12. Text that is
            // not a number would yield 0.
            ids.push_back(line.mid(8).toInt());
        }
    }
    return ids;
}

// Adds nothing to its base; the separate name groups the tests. Helpers such as set_mode, path,
// input_log and starts are inherited.
class ExiftoolWorker : public olv_test::stand_in_test
{
};

TEST_F(ExiftoolWorker, FirstCommandIsFramedAndTheStandInGetsTheFixedCommandLine)
{
    // Has to be read before submit, which raises the counter. With a filter or a shuffled order
    // another test may have come first, and then the id is not 0.
    const bool first_of_run = submitted.load() == 0;
    const QSharedPointer<exif_response> response = submit("a\n");
    if (first_of_run) {
        EXPECT_EQ(response->id, 0);
    }
    ASSERT_TRUE(response->await(10000));
    EXPECT_TRUE(response->is_ready());
    EXPECT_EQ(response->get_data(), QByteArray("a\n"));
    // The whole log is compared, so a stray byte before, between or after the two parts fails as
    // well. With id 0 it reads "a\n\n-execute0\n".
    EXPECT_EQ(input_log(), "a\n" + execute_line(response->id));

    const QStringList expected{olv_test::stand_in_script(),
                               "-stay_open",
                               "1",
                               "-@",
                               "-",
                               "-common_args",
                               "-charset",
                               "filename=utf8",
                               "-args",
                               "-sort",
                               "-fast",
                               "-userParam",
                               "processOwner=" + QCoreApplication::applicationName()};
    // The log holds one argument per line with a newline after the last one, which is why a final
    // newline is added to the joined list. Order matters, as the texts are compared whole.
    EXPECT_EQ(QString::fromUtf8(argv_log()), expected.join('\n') + '\n');
    EXPECT_TRUE(message_recorder::contains("void olv::exiftool_worker_init(): Worker started: Ok"));

    // Ids grow by one per response; the thread carries its fixed name.
    const QSharedPointer<exif_response> second = submit("b\n");
    // Checked before the wait: the id is given when the command is submitted, not when its reply
    // arrives.
    EXPECT_EQ(second->id, response->id + 1);
    ASSERT_TRUE(second->await(10000));
    EXPECT_EQ(input_log(), "a\n" + execute_line(response->id) + "b\n" + execute_line(second->id));
}

TEST_F(ExiftoolWorker, GeneratedExecuteAndMarkerTexts)
{
    // Fixed texts pin the protocol: the execute line begins with a newline, the marker does not,
    // and both end with one.
    EXPECT_EQ(olv::exiftool_worker::gen_execute(0), QByteArray("\n-execute0\n"));
    EXPECT_EQ(olv::exiftool_worker::gen_execute(1234), QByteArray("\n-execute1234\n"));
    EXPECT_EQ(olv::exiftool_worker::gen_marker(0), QByteArray("{ready0}\n"));
    EXPECT_EQ(olv::exiftool_worker::gen_marker(57), QByteArray("{ready57}\n"));
}

TEST_F(ExiftoolWorker, ReplyFramingCases)
{
    struct reply_case
    {
        const char* mode;
        QByteArray command;
        // The reply, with %1 standing for the response id.
        QByteArray expected;
    };
    // Each row is a way to misjudge the end of a reply: a marker cut in two, a reply with nothing
    // in it, the response's own marker in the middle of a line, and a marker-like text carrying a
    // different id. None of them may end the reply early or leave bytes behind.
    const std::vector<reply_case> cases{
        {"split", "x\n-y\n", "x\n-y\n"},                                  // marker split over two reads
        {"echo", "", ""},                                                // no text at all
        {"echo", "\n\n", ""},                                            // blank lines only
        {"forge", "-a\n", "-a\n-Description={ready%1}\n"},               // marker inside a line
        {"echo", "-Description={ready99999}\n", "-Description={ready99999}\n"},
    };
    for (const reply_case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " / " + c.command.toStdString());
        // The reset comes before the mode change, so the next submit starts a process for this row
        // instead of going on with the one from the previous row.
        olv_test::reset_worker();
        set_mode(c.mode);
        const QSharedPointer<exif_response> response = submit(c.command);
        ASSERT_TRUE(response->await(10000));
        QByteArray expected = c.expected;
        // The id is known only after submitting, so the placeholder is filled in here; with id 12
        // the forged line becomes "-Description={ready12}".
        expected.replace("%1", QByteArray::number(response->id));
        EXPECT_EQ(response->get_data(), expected);
        EXPECT_TRUE(response->is_ready());

        // The stream stays in step: the next reply is the next command's own.
        const QSharedPointer<exif_response> next = submit("-next\n");
        ASSERT_TRUE(next->await(10000));
        QByteArray expected_next = "-next\n";
        if (QByteArray(c.mode) == "forge") {
            expected_next += "-Description={ready" + QByteArray::number(next->id) + "}\n";
        }
        EXPECT_EQ(next->get_data(), expected_next);
    }
}

TEST_F(ExiftoolWorker, ReadyThenFinishedAreSignalledOnce)
{
    const QString gate = path("gate");
    env_.set("OLV_FAKE_EXIFTOOL_GATE", gate.toUtf8());
    const QSharedPointer<exif_response> response = submit("-signals\n");
    QMutex seen_mutex;
    std::vector<std::string> seen;
    // The lambdas are connected without a context object, so they run directly on the thread that
    // emits. The mutex guards the list against this thread.
    auto record = [&](const char* what) {
        QMutexLocker lock(&seen_mutex);
        seen.push_back(what);
    };
    exif_response* sender = nullptr;
    QObject::connect(response.data(), &exif_response::ready, [&](exif_response* r) {
        sender = r;
        record("ready");
    });
    QObject::connect(response.data(), &exif_response::finished, [&] { record("finished"); });
    QObject::connect(response.data(), &exif_response::error, [&](exif_error) { record("error"); });
    // Opening for writing creates the file, which lets the reply through; it must stay after the
    // last connect. The temporary QFile closes itself at the end of the statement.
    QFile(gate).open(QIODevice::WriteOnly);

    ASSERT_TRUE(response->await(10000));
    EXPECT_TRUE(response->is_ready());
    EXPECT_FALSE(response->has_failed());
    // The signal passes the response itself, so one handler can serve several responses.
    EXPECT_EQ(sender, response.data());
    QMutexLocker lock(&seen_mutex);
    // Comparing the full list checks the order, that neither signal came twice, and that no error
    // was emitted.
    EXPECT_EQ(seen, (std::vector<std::string>{"ready", "finished"}));
}

TEST_F(ExiftoolWorker, TwoThreadsAreServedOneCommandAtATimeInSubmissionOrder)
{
    set_mode("strict");
    constexpr int per_thread = 4;
    // Filled in by the sending thread and read by the main thread after that thread has ended.
    struct sent
    {
        QByteArray command;
        QSharedPointer<exif_response> response;
        bool ok = false;
        QByteArray reply;
    };
    // Each thread touches only the element with its own index, so no lock is needed; waiting for
    // the threads makes their writes visible here.
    std::vector<sent> sent_by[2];
    std::vector<std::unique_ptr<QThread>> threads;
    // A starting line: each thread adds one and yields until both have arrived, so that the
    // submissions overlap instead of one thread finishing first.
    std::atomic<int> go{0};
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back(QThread::create([t, &sent_by, &go] {
            go.fetch_add(1);
            while (go.load() < 2) {
                QThread::yieldCurrentThread();
            }
            // All four commands are submitted before the first is awaited, so the queue holds
            // several entries from both threads at a time.
            for (int i = 0; i < per_thread; ++i) {
                sent s;
                s.command = "-t" + QByteArray::number(t) + "c" + QByteArray::number(i) + "\n";
                s.response = submit(s.command);
                sent_by[t].push_back(s);
            }
            for (sent& s : sent_by[t]) {
                // The outcome is stored and checked later on the main thread, because the
                // responses are released before the thread ends.
                s.ok = s.response->await(20000);
                s.reply = s.response->get_data();
            }
            // Release on this thread, while it still runs.
            for (sent& s : sent_by[t]) {
                s.response.clear();
            }
        }));
    }
    for (auto& thread : threads) {
        thread->start();
    }
    for (auto& thread : threads) {
        ASSERT_TRUE(thread->wait(60000));
    }

    for (int t = 0; t < 2; ++t) {
        ASSERT_EQ(sent_by[t].size(), static_cast<size_t>(per_thread));
        for (const sent& s : sent_by[t]) {
            EXPECT_TRUE(s.ok) << s.command.toStdString();
            // Its own command's answer; "VIOLATION" would mean that a command
            // was written before the previous reply had been read.
            EXPECT_EQ(s.reply, s.command);
        }
    }
    const QByteArray input = input_log();
    EXPECT_FALSE(input.isEmpty());
    const std::vector<int> order = executed_ids(input);
    // Two threads with four commands each make eight execute lines: no command was lost, merged or
    // sent twice.
    EXPECT_EQ(order.size(), static_cast<size_t>(2 * per_thread));
    // Each thread's commands reached the process in the order it sent them,
    // each right before its own execute line.
    for (int t = 0; t < 2; ++t) {
        // Starts at -1 so that a command at position 0 passes. It is kept per thread, since the
        // order between the two threads is not fixed.
        int last_position = -1;
        for (int i = 0; i < per_thread; ++i) {
            const QByteArray command = "-t" + QByteArray::number(t) + "c" + QByteArray::number(i) + "\n";
            // The texts differ for each thread and index, for example "-t1c2\n", so the first hit
            // is the one meant.
            const int position = input.indexOf(command);
            ASSERT_GE(position, 0);
            EXPECT_GT(position, last_position);
            last_position = position;
            // The command ends in a newline and the execute line begins with one. Finding them
            // side by side shows that the other thread's text did not slip in between.
            EXPECT_TRUE(input.mid(position + command.size()).startsWith("\n-execute"));
        }
    }
}

// Uses a plain std::thread, which has no Qt event loop running, so the wait has to work without
// one. The join orders the writes to data and ok before they are read.
TEST_F(ExiftoolWorker, CallerWithoutEventLoopIsServed)
{
    QByteArray data;
    bool ok = false;
    std::thread plain([&] {
        QSharedPointer<exif_response> response = submit("-plain\n");
        ok = response->await(10000);
        data = response->get_data();
    });
    plain.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(data, QByteArray("-plain\n"));
}

// A response completed on another thread wakes a caller that waits in its
// event loop, whether the completion comes before, during or after the
// caller's sleep; the caller then lets go of the response at once, while the
// completing thread may still be signalling. Repeated, so that the orders
// vary; under the leak checker no per-wait object may be lost either.
TEST(ExifResponseWake, CompletionOnAnotherThreadWakesAnEventLoopWaiter)
{
    // One way of finishing a response; awaited is what await must return for it and data what the
    // response must hold afterwards.
    struct completion_case
    {
        const char* name;
        std::function<void(exif_response&)> complete;
        bool awaited;
        QByteArray data;
    };
    // Covers both outcomes: the first two rows count as success, with and without data, while an
    // error and an abort make await return false. In each row the waiter must wake.
    const std::vector<completion_case> cases{
        {"deliver", [](exif_response& r) { r.deliver("-reply\n"); }, true, "-reply\n"},
        {"mark_ready", [](exif_response& r) { r.mark_ready(); }, true, ""},
        {"mark_error", [](exif_response& r) { r.mark_error(exif_error::no_reply); }, false, ""},
        {"abort", [](exif_response& r) { r.abort(); }, false, ""},
    };
    // Without an event dispatcher this thread could not wait in an event loop, and the test would
    // no longer cover the kind of wait it is about.
    ASSERT_NE(QThread::currentThread()->eventDispatcher(), nullptr);
    for (const completion_case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 50; ++round) {
            // A fresh heap object per round, destroyed right after its checks, gives a leak
            // checker or memory checker 200 separate lifetimes to look at.
            auto response = std::make_unique<exif_response>(round);
            std::thread completer([&] { c.complete(*response); });
            // Far beyond any scheduling delay: a waiter that is not woken
            // sleeps until this time-out and fails the bound below.
            QElapsedTimer clock;
            clock.start();
            const bool ok = response->await(120000);
            const qint64 waited = clock.elapsed();
            // The second thread uses the response by reference, so it must have ended before the
            // object goes away at the end of the round.
            completer.join();
            EXPECT_EQ(ok, c.awaited);
            // The bound lies at half the 120000 ms time-out, so a waiter that was woken and one
            // that slept until the time-out cannot be confused, even on a slow machine.
            EXPECT_LT(waited, 60000) << "round " << round << ": the waiter was not woken";
            EXPECT_EQ(response->get_data(), c.data);
            // One missed wake-up settles the result. Going on could cost two minutes in each
            // remaining round.
            if (waited >= 60000) {
                return;
            }
        }
    }
}

// await returns only once the completing thread has emitted the
// completion's signals: their direct handlers often record into what the
// caller holds on its stack, which is gone once await has returned. Here the
// handlers on the completing thread are held back until a timer of the
// waiting thread lets them go; await must still be waiting then.
TEST(ExifResponseWake, AwaitReturnsAfterTheCompletionsHandlersHaveRun)
{
    struct completion_case
    {
        const char* name;
        std::function<void(exif_response&)> complete;
        bool awaited;
    };
    // Abort has no row here because it emits no signal, so there would be no handler to hold back.
    const std::vector<completion_case> cases{
        {"deliver", [](exif_response& r) { r.deliver("-reply\n"); }, true},
        {"mark_ready", [](exif_response& r) { r.mark_ready(); }, true},
        {"mark_error", [](exif_response& r) { r.mark_error(exif_error::no_reply); }, false},
    };
    for (const completion_case& c : cases) {
        SCOPED_TRACE(c.name);
        exif_response response(0);
        std::atomic<bool> let_go{false};
        std::atomic<int> handled{0};
        QSemaphore gate;
        // Connected to both ready and error, of which one fires per case; together with finished
        // that makes two handled signals. The 60 s limit lets the handler go on if the timer never
        // fires, well before await itself times out.
        const auto hold_back = [&] {
            gate.tryAcquire(1, 60000);
            handled.fetch_add(1);
        };
        // With no context object given, the handler runs on the completing thread. It can block
        // there while this thread still serves its timer.
        QObject::connect(&response, &exif_response::ready, hold_back);
        QObject::connect(&response, &exif_response::error, hold_back);
        QObject::connect(&response, &exif_response::finished, [&] { handled.fetch_add(1); });
        QTimer release;
        release.setSingleShot(true);
        // The timer belongs to this thread and fires only while await processes events here. The
        // flag is set before the semaphore is released, so a handler that got through normally
        // implies that the flag is set.
        QObject::connect(&release, &QTimer::timeout, [&] {
            let_go.store(true);
            gate.release();
        });
        release.start(200);
        std::thread completer([&] { c.complete(response); });
        const bool ok = response.await(120000);
        // Must be read before the join: once the other thread has ended the count would be 2 in
        // any case, and an early return of await would go unnoticed.
        const int handled_at_return = handled.load();
        completer.join();
        EXPECT_EQ(ok, c.awaited);
        EXPECT_TRUE(let_go.load()) << "await returned while the handlers were held back";
        EXPECT_EQ(handled_at_return, 2) << "await returned before the completion's signals were out";
    }
}

TEST_F(ExiftoolWorker, TimeOutSleepsEmitsErrorThenFinished)
{
    set_mode("silent");
    const QSharedPointer<exif_response> response = submit("-never\n");
    std::vector<std::string> seen;
    // Starts at -1, so an error signal that never came is not mistaken for the expected code 0.
    int code = -1;
    // The direct connection makes the handlers run inside the emit, so the list shows the true
    // order of the signals and is complete when await returns.
    QObject::connect(response.data(), &exif_response::error, response.data(),
                     [&](exif_error e) {
                         seen.push_back("error");
                         code = static_cast<int>(e);
                     },
                     Qt::DirectConnection);
    QObject::connect(response.data(), &exif_response::finished, response.data(),
                     [&] { seen.push_back("finished"); }, Qt::DirectConnection);
    QObject::connect(response.data(), &exif_response::ready, response.data(),
                     [&](exif_response*) { seen.push_back("ready"); }, Qt::DirectConnection);

    QElapsedTimer clock;
    clock.start();
    // Taken right before the wait, so that neither starting the process nor connecting the signals
    // counts as CPU time of the wait.
    const double cpu_before = thread_cpu_seconds();
    const bool ok = response->await(300);
    const double cpu = thread_cpu_seconds() - cpu_before;
    const qint64 elapsed = clock.elapsed();

    EXPECT_FALSE(ok);
    // The lower bound shows that the wait used its full 300 ms; the upper one is generous to allow
    // for a loaded machine.
    EXPECT_GE(elapsed, 300);
    EXPECT_LT(elapsed, 5000);
    // A busy loop would burn about 0.3 s of CPU during this wait, three times the limit.
    EXPECT_LT(cpu, 0.1) << "the wait must sleep, not spin";
    EXPECT_EQ(seen, (std::vector<std::string>{"error", "finished"}));
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(response->is_ready());
    EXPECT_TRUE(response->has_failed());
    // A second wait on a failed response returns at once.
    EXPECT_FALSE(response->await(60000));
}

TEST_F(ExiftoolWorker, LateReplyOfAReleasedResponseIsDroppedAndTheNextCommandServed)
{
    const QString gate = path("gate");
    env_.set("OLV_FAKE_EXIFTOOL_GATE", gate.toUtf8());

    // Atomic because the response may be destroyed, and its signals emitted, on another thread
    // than this one.
    std::atomic<bool> late_destroyed{false};
    std::atomic<int> late_signals{0};
    {
        QSharedPointer<exif_response> late = submit("-late\n");
        QObject::connect(late.data(), &QObject::destroyed, [&] { late_destroyed.store(true); });
        // Only ready is counted: the time-out itself already emits error and finished.
        QObject::connect(late.data(), &exif_response::ready, [&](exif_response*) { late_signals.fetch_add(1); });
        EXPECT_FALSE(late->await(100));
        EXPECT_TRUE(late->has_failed());
        late.clear(); // the caller gives up; the worker still heads its queue with it
    }
    // Queued while the first command is still unanswered, so two replies are due once the gate
    // opens. The first must not be handed to this response.
    QSharedPointer<exif_response> next = submit("-next\n");
    QFile(gate).open(QIODevice::WriteOnly);

    ASSERT_TRUE(next->await(10000));
    EXPECT_EQ(next->get_data(), QByteArray("-next\n"));
    // The late reply was consumed before the next command went out.
    EXPECT_TRUE(late_destroyed.load());
    EXPECT_EQ(late_signals.load(), 0);
    // Giving up did not withdraw the first command: both execute lines reached the process, which
    // is why its reply has to be read and dropped.
    EXPECT_EQ(executed_ids(input_log()).size(), 2u);
}

TEST_F(ExiftoolWorker, AbortedResponseKeepsItsReplyButSignalsNothing)
{
    const QString gate = path("gate");
    env_.set("OLV_FAKE_EXIFTOOL_GATE", gate.toUtf8());
    const QSharedPointer<exif_response> response = submit("-kept\n");
    std::atomic<int> signals_seen{0};
    QObject::connect(response.data(), &exif_response::ready, [&](exif_response*) { signals_seen.fetch_add(1); });
    QObject::connect(response.data(), &exif_response::finished, [&] { signals_seen.fetch_add(1); });
    QObject::connect(response.data(), &exif_response::error, [&](exif_error) { signals_seen.fetch_add(1); });
    // The handlers are connected before the abort, so a signal sent by abort itself would be
    // counted too.
    response->abort();

    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(response->await(60000));
    // Shows that await noticed the abort and did not sit out its 60 s.
    EXPECT_LT(clock.elapsed(), 10000);

    QFile(gate).open(QIODevice::WriteOnly);
    // Replies come in the order of the commands, so once this one is ready the aborted one's reply
    // has been dealt with and can be checked.
    const QSharedPointer<exif_response> next = submit("-after\n");
    ASSERT_TRUE(next->await(10000));
    EXPECT_EQ(response->get_data(), QByteArray("-kept\n"));
    EXPECT_FALSE(response->is_ready());
    EXPECT_EQ(signals_seen.load(), 0);
}

TEST_F(ExiftoolWorker, ProcessDeathFailsQueuedCommandsFastAndTheNextCommandRestartsIt)
{
    set_mode("die");
    QElapsedTimer clock;
    clock.start();
    std::vector<QSharedPointer<exif_response>> doomed;
    // Three commands in a row, so the process dies with others still waiting behind the one it was
    // working on.
    for (int i = 0; i < 3; ++i) {
        doomed.push_back(submit("-doomed" + QByteArray::number(i) + "\n"));
    }
    for (const auto& response : doomed) {
        EXPECT_FALSE(response->await(60000));
        EXPECT_TRUE(response->has_failed());
    }
    // One limit covers all three waits; a single one that ran into its time-out would already take
    // 60 s.
    EXPECT_LT(clock.elapsed(), 10000) << "failed commands must not wait for their time-out";
    const int starts_before = starts().size();
    // Only a lower bound, as a later command of the three may itself have brought up another
    // process. The exact count is taken as the base for the checks below.
    EXPECT_GE(starts_before, 1);

    // Set before the next command, because that command starts the process which is to answer
    // normally.
    set_mode("echo");
    // Cleared so that the restart message found below must come from this submission and not from
    // the doomed commands.
    message_recorder::clear();
    const QSharedPointer<exif_response> revived = submit("-again\n");
    ASSERT_TRUE(revived->await(10000));
    EXPECT_EQ(revived->get_data(), QByteArray("-again\n"));
    EXPECT_EQ(starts().size(), starts_before + 1);
    EXPECT_TRUE(message_recorder::contains("starting it again"));

    // Served on by the same process from here on.
    const QSharedPointer<exif_response> more = submit("-more\n");
    ASSERT_TRUE(more->await(10000));
    EXPECT_EQ(starts().size(), starts_before + 1);
}

TEST_F(ExiftoolWorker, CommandWithZeroByteFailsAtOnceAndIsNotWritten)
{
    // The length is given because the text holds a zero byte: six bytes are '-', 'a', 0, '-', 'b'
    // and a newline. Without it the array would end after "-a".
    const QSharedPointer<exif_response> bad = submit(QByteArray("-a\0-b\n", 6));
    // Refused while queueing: failed before start_task returned.
    EXPECT_TRUE(bad->has_failed());
    EXPECT_FALSE(bad->await(60000));

    const QSharedPointer<exif_response> good = submit("-good\n");
    ASSERT_TRUE(good->await(10000));
    EXPECT_EQ(good->get_data(), QByteArray("-good\n"));
    // The log holds the good command alone, so no part of the refused one was written, and the
    // protocol stayed in step.
    EXPECT_EQ(input_log(), "-good\n" + execute_line(good->id));
    EXPECT_TRUE(message_recorder::contains("zero byte"));
}

TEST_F(ExiftoolWorker, MissingScriptOrPerlFailsToStartWithTheWarning)
{
    struct start_case
    {
        const char* name;
        bool missing_script;
    };
    for (const start_case c : {start_case{"script", true}, start_case{"perl", false}}) {
        SCOPED_TRACE(c.name);
        // Drops the worker of the previous case or test, so the init call below really has to
        // start a process under the changed environment.
        olv_test::reset_worker();
        olv_test::scoped_env local;
        if (c.missing_script) {
            local.set("OLV_EXIFTOOL", path("no/such/exiftool").toUtf8());
        } else {
            QDir(dir_.path()).mkdir("empty_bin");
            // The search path now names a single empty directory, so the interpreter cannot be
            // found although the script setting is left alone.
            local.set("PATH", path("empty_bin").toUtf8());
        }
        message_recorder::clear();
        // Called directly, without a command, so the messages of the failed start can be checked
        // apart from those of a refused command.
        olv::exiftool_worker_init();
        EXPECT_TRUE(message_recorder::contains("bool olv::exiftool_worker::start(): Could not start exiftool: "));
        EXPECT_TRUE(message_recorder::contains("void olv::exiftool_worker_init(): Worker started: Failed"));
        if (c.missing_script) {
            EXPECT_TRUE(message_recorder::contains("not found"));
        }

        // Commands fail at once instead of waiting for their time-out.
        const QSharedPointer<exif_response> response = submit("-x\n");
        EXPECT_TRUE(response->has_failed());
        EXPECT_FALSE(response->await(60000));
        EXPECT_TRUE(message_recorder::contains("Not writing: Process is not running."));
        // Removes the worker that failed to start, so that neither the next case nor the next test
        // meets it.
        olv_test::reset_worker();
    }
}

TEST_F(ExiftoolWorker, VerboseTracesTheWrites)
{
    // Runs with tracing off first; otherwise the check after the loud command could pass with
    // tracing permanently on.
    ASSERT_TRUE(submit("-quiet\n")->await(10000));
    EXPECT_FALSE(message_recorder::contains("Writing '"));
    exiftool::verbose(true);
    ASSERT_TRUE(submit("-loud\n")->await(10000));
    EXPECT_TRUE(message_recorder::contains("bool olv::exiftool_worker::write(const QString &): Writing '-loud\n"));
    // The setting is static and would otherwise go on tracing in the tests that follow.
    exiftool::verbose(false);
}

TEST_F(ExiftoolWorker, ShutdownOfABusyWorkerFailsItsCommand)
{
    set_mode("silent");
    const QSharedPointer<exif_response> pending = submit("-pending\n");
    // The command is still open at this point, so the failure seen after the reset is due to the
    // shutdown and not to an earlier error.
    EXPECT_FALSE(pending->has_failed());
    olv_test::reset_worker();
    EXPECT_TRUE(pending->has_failed());
    EXPECT_FALSE(pending->await(60000));
    EXPECT_TRUE(message_recorder::contains("static void olv::exiftool::shutdown(bool): Worker shutdown: Ok"));
}

class ExiftoolWorkerReal : public ::testing::Test
{
protected:
    void SetUp() override
    {
        olv_test::reset_worker();
        // With the variable gone the worker falls back to its normal way of finding the program.
        env_.unset("OLV_EXIFTOOL");
    }
    void TearDown() override { olv_test::reset_worker(); }

    olv_test::scoped_env env_;
    message_recorder messages_;
};

TEST_F(ExiftoolWorkerReal, VersionCommand)
{
    const QSharedPointer<exif_response> response = submit("-ver\n");
    ASSERT_TRUE(response->await(30000));
    // Accepts digits, a dot, digits and one newline, such as "12.40\n"; leftover marker text or a
    // second line would not match.
    EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d+\\n$").match(QString::fromUtf8(response->get_data())).hasMatch())
        << response->get_data().toStdString();
}

TEST_F(ExiftoolWorkerReal, ShutdownEndsAnIdleWorkerWithoutKillAndTwiceIsHarmless)
{
    ASSERT_TRUE(submit("-ver\n")->await(30000));
    const std::vector<pid_t> children = olv_test::child_processes("exiftool");
    // Stops the test here if the count is off, as front() below needs an element.
    ASSERT_EQ(children.size(), 1u);

    message_recorder::clear();
    exiftool::shutdown(false);
    // Iteration 0 means that the process ended within the first wait; the two checks that follow
    // confirm that no signal was needed.
    EXPECT_TRUE(message_recorder::contains("bool olv::exiftool_worker::shutdown(): Process finished on iteration 0"));
    EXPECT_FALSE(message_recorder::contains("Sending kill signal"));
    EXPECT_FALSE(message_recorder::contains("Sending termination signal"));
    EXPECT_TRUE(message_recorder::contains("static void olv::exiftool::shutdown(bool): Worker shutdown: Ok"));
    EXPECT_FALSE(olv_test::process_alive(children.front()));

    message_recorder::clear();
    exiftool::shutdown(false);
    // The second shutdown found nothing to end and must not log anything, not even a success
    // message.
    EXPECT_TRUE(message_recorder::all().isEmpty()) << message_recorder::all().join('|').toStdString();

    // A new command starts a new worker and process.
    const QSharedPointer<exif_response> again = submit("-ver\n");
    ASSERT_TRUE(again->await(30000));
    EXPECT_TRUE(message_recorder::contains("void olv::exiftool_worker_init(): Worker started: Ok"));
    const std::vector<pid_t> now = olv_test::child_processes("exiftool");
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now.front(), children.front());
}

TEST_F(ExiftoolWorkerReal, ProcessDoesNotOutliveAProgramThatEndsWithoutShutdown)
{
    // Must match the suite and test name exactly, since it becomes the filter with which the child
    // run selects this same test.
    const char* const this_test = "ExiftoolWorkerReal.ProcessDoesNotOutliveAProgramThatEndsWithoutShutdown";
    const QString pid_file = qEnvironmentVariable("OLV_EXIFTOOL_CHILD_PIDS");
    // The variable marks the child run. The parent starts the same binary again with it set, so
    // one test body plays both parts.
    if (!pid_file.isEmpty()) {
        // Child run: start the process, note its id and end abruptly.
        const bool ok = submit("-ver\n")->await(30000);
        QFile file(pid_file);
        if (file.open(QIODevice::WriteOnly)) {
            for (const pid_t pid : olv_test::child_processes("exiftool")) {
                file.write(QByteArray::number(pid) + "\n");
            }
            // Closed by hand because _Exit flushes no buffers and runs no destructors; the ids
            // could otherwise be lost.
            file.close();
        }
        // Ends without exit handlers or static destructors, so no orderly shutdown of the worker
        // takes place. Code 3 tells the parent that the command had failed.
        std::_Exit(ok ? 0 : 3);
    }

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("OLV_EXIFTOOL_CHILD_PIDS", dir.filePath("pids"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + this_test});
    ASSERT_TRUE(child.waitForFinished(60000));
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(child.exitCode(), 0) << child.readAll().toStdString();

    QList<QByteArray> pids = olv_test::read_all(dir.filePath("pids")).split('\n');
    // The file ends with a newline, so the split leaves an empty last entry: "123\n" gives "123"
    // and "".
    pids.removeAll(QByteArray());
    ASSERT_EQ(pids.size(), 1);
    const pid_t pid = static_cast<pid_t>(pids.front().toInt());
    QElapsedTimer clock;
    clock.start();
    // The orphaned process gets up to 10 s to end by itself, looked at every 20 ms, as its end
    // need not coincide with that of the program.
    while (olv_test::process_alive(pid) && clock.elapsed() < 10000) {
        QThread::msleep(20);
    }
    EXPECT_FALSE(olv_test::process_alive(pid)) << "the ExifTool process outlived its program";
}

TEST_F(ExiftoolWorkerReal, QuitNoticeStopsTheProcess)
{
    // The application announces its quit once per run only.
    static bool quit_announced = false;
    // Matters when the tests are repeated in one process: the second pass would wait for a notice
    // that does not come again.
    if (quit_announced) {
        GTEST_SKIP() << "the application already quit once in this process";
    }
    quit_announced = true;
    ASSERT_TRUE(submit("-ver\n")->await(30000));
    const std::vector<pid_t> children = olv_test::child_processes("exiftool");
    ASSERT_EQ(children.size(), 1u);

    message_recorder::clear();
    // Queued rather than called directly, because quit has no effect until exec is running its
    // event loop.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();

    // No shutdown is called in this test, so the message shows that the quit notice alone
    // triggered it.
    EXPECT_TRUE(message_recorder::contains("static void olv::exiftool::shutdown(bool): Worker shutdown: Ok"));
    EXPECT_FALSE(olv_test::process_alive(children.front()));
    EXPECT_TRUE(olv_test::child_processes("exiftool").empty());
}

} // namespace
