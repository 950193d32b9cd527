#include "olv/metadata/exiftool_worker.h"

#include "olv/core/file_size_signal.h"
#include "olv/core/qthread_start.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace olv {

namespace {

// How long an await that ran out of time still waits for the signals of a
// completion that the worker made at that very moment.
constexpr int late_emission_ms = 5000;

// The ExifTool process. On Linux it is tied to the thread that starts it (the
// worker thread): when that thread ends, or the whole program dies without
// shutting the worker down, the process is terminated instead of polling its
// closed standard input for ever.
class exiftool_process : public QProcess
{
public:
    explicit exiftool_process(QObject* parent) : QProcess(parent) {}

protected:
    void setupChildProcess() override
    {
        // Runs in the child between fork and exec: system calls only.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent_pid_) {
            ::raise(SIGTERM);
        }
        // A copy beyond a file-size limit fails with "File too large"
        // instead of ending ExifTool, whatever the starting program did.
        ignore_file_size_signal();
    }

private:
    const pid_t parent_pid_ = ::getpid();
};

struct module_state
{
    QMutex mutex;
    QThread* thread = nullptr;
    exiftool_worker* worker = nullptr;
};

module_state& module()
{
    static module_state state;
    return state;
}

std::atomic<int> response_counter{0};
// The running worker thread, for refusing calls that would wait on themselves.
std::atomic<QThread*> worker_thread{nullptr};

// Deleter of the shared responses. In its own thread with an event loop
// running the response goes to deferred deletion; without a running loop (a
// plain thread, or a program that has not entered exec()) deferred deletion
// would never happen, and on the worker thread (a reply that came after its
// caller let go) the owner thread may already have ended. Nobody else holds
// the response once the last shared owner lets go, so it is deleted at once.
void release_response(exif_response* response)
{
    QThread* current = QThread::currentThread();
    if (response->thread() == current && current->loopLevel() > 0) {
        response->deleteLater();
    } else {
        delete response;
    }
}

void register_types()
{
    qRegisterMetaType<olv::exif_error>("olv::exif_error");
    qRegisterMetaType<olv::exif_response*>("olv::exif_response*");
    qRegisterMetaType<QSharedPointer<olv::exif_response>>("QSharedPointer<olv::exif_response>");
}

void init_locked(module_state& state)
{
    if (state.worker != nullptr) {
        return;
    }
    register_types();

    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("Exiftol IO Worker"));
    // A thread the system refuses would take no call: the calls queued to
    // it with a wait for their answer would wait for ever. It is tried again
    // with the next command; until one runs, every command fails at once.
    if (!start_qthread(*thread)) {
        qWarning("%s: the thread for exiftool could not be started.", "void olv::exiftool_worker_init()");
        delete thread;
        return;
    }
    // The thread object stays with the application's thread, which outlives
    // any other caller and handles its deferred deletion at quit.
    if (QCoreApplication* app = QCoreApplication::instance(); app != nullptr && app->thread() != thread->thread()) {
        thread->moveToThread(app->thread());
    }

    auto* worker = new exiftool_worker;
    worker->moveToThread(thread);
    state.thread = thread;
    state.worker = worker;
    worker_thread.store(thread);

    bool started = false;
    if (!QMetaObject::invokeMethod(worker, "start", Qt::BlockingQueuedConnection, Q_RETURN_ARG(bool, started))) {
        qWarning("Failed to call start method on exiftool worker");
    }
    qInfo("%s: Worker started: %s", "void olv::exiftool_worker_init()", started ? "Ok" : "Failed");

    if (QCoreApplication* app = QCoreApplication::instance(); app != nullptr) {
        QObject::connect(
            app, &QCoreApplication::aboutToQuit, thread, [] { exiftool::shutdown(true); }, Qt::DirectConnection);
    }
}

const char* const sig_start_task = "static olv::exif_response *olv::exiftool::start_task(const QByteArray &)";
const char* const sig_shutdown_module = "static void olv::exiftool::shutdown(bool)";
const char* const sig_start = "bool olv::exiftool_worker::start()";
const char* const sig_write = "bool olv::exiftool_worker::write(const QString &)";
const char* const sig_read_output = "void olv::exiftool_worker::read_output()";
const char* const sig_shutdown = "bool olv::exiftool_worker::shutdown()";
const char* const sig_send_restart = "bool olv::exiftool_worker::send_restart()";
const char* const sig_execute_task = "void olv::exiftool_worker::execute_task()";
const char* const sig_finished = "void olv::exiftool_worker::process_finished(int, QProcess::ExitStatus)";

} // namespace

// ---------------------------------------------------------------------------
// exif_response

exif_response::exif_response(int id_value) : QObject(nullptr), id(id_value) {}

exif_response::~exif_response() = default;

void exif_response::wake_waiters()
{
    completed_.wakeAll();
    for (QAbstractEventDispatcher* dispatcher : waiting_dispatchers_) {
        dispatcher->wakeUp();
    }
}

void exif_response::signals_emitted()
{
    QMutexLocker lock(&mutex_);
    signalled_.store(true, std::memory_order_release);
    wake_waiters();
}

void exif_response::mark_ready()
{
    {
        QMutexLocker lock(&mutex_);
        if (aborted_.load() || ready_.load() || failed_.load()) {
            return;
        }
        ready_.store(true, std::memory_order_release);
    }
    emit ready(this);
    emit finished();
    signals_emitted();
}

void exif_response::deliver(const QByteArray& reply)
{
    {
        QMutexLocker lock(&mutex_);
        if (ready_.load() || failed_.load()) {
            return; // the caller gave up on this one: consumed and dropped
        }
        data_ = reply;
        if (aborted_.load()) {
            return;
        }
        ready_.store(true, std::memory_order_release);
    }
    emit ready(this);
    emit finished();
    signals_emitted();
}

void exif_response::mark_error(olv::exif_error code)
{
    {
        QMutexLocker lock(&mutex_);
        if (aborted_.load() || ready_.load() || failed_.load()) {
            return;
        }
        ready_.store(false);
        failed_.store(true, std::memory_order_release);
    }
    emit error(code);
    emit finished();
    signals_emitted();
}

bool exif_response::is_ready() const
{
    return ready_.load(std::memory_order_acquire) && !aborted_.load();
}

bool exif_response::has_failed() const
{
    return failed_.load(std::memory_order_acquire);
}

bool exif_response::is_aborted() const
{
    return aborted_.load();
}

QByteArray exif_response::get_data() const
{
    QMutexLocker lock(&mutex_);
    return data_;
}

void exif_response::abort()
{
    {
        QMutexLocker lock(&mutex_);
        aborted_.store(true);
        wake_waiters();
    }
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread()); dispatcher != nullptr) {
        dispatcher->wakeUp();
    }
}

bool exif_response::await(int timeout_ms)
{
    // Settled once the completing side has emitted its signals (their
    // direct handlers may use what this caller holds) or on abort.
    auto settled = [this] { return signalled_.load(std::memory_order_acquire) || aborted_.load(); };
    const auto wait_until = [this, &settled](const QDeadlineTimer& deadline) {
        if (QThread::currentThread()->eventDispatcher() == nullptr) {
            // A thread without a Qt event loop has no events to keep going:
            // sleep until the response is settled or the time is up.
            QMutexLocker lock(&mutex_);
            while (!settled()) {
                if (!completed_.wait(&mutex_, deadline)) {
                    break;
                }
            }
            return;
        }
        const QEventLoop::ProcessEventsFlags flags = QEventLoop::ExcludeUserInputEvents;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        // The worker completes the response on its own thread and wakes this
        // thread's dispatcher out of its event-loop sleep. (A queued call to a
        // receiver on this stack would race its own destruction against the
        // worker's emission, and Qt then loses the call's slot object.)
        QAbstractEventDispatcher* const dispatcher = QThread::currentThread()->eventDispatcher();
        {
            QMutexLocker lock(&mutex_);
            waiting_dispatchers_.push_back(dispatcher);
        }
        const auto unregister = qScopeGuard([this, dispatcher] {
            QMutexLocker lock(&mutex_);
            const auto it = std::find(waiting_dispatchers_.begin(), waiting_dispatchers_.end(), dispatcher);
            if (it != waiting_dispatchers_.end()) {
                waiting_dispatchers_.erase(it);
            }
        });
        timer.start(static_cast<int>(std::max<qint64>(0, deadline.remainingTime())));

        QCoreApplication::processEvents(flags, 0);
        while (!settled() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(flags, 10);
            if (settled() || deadline.hasExpired()) {
                break;
            }
            if (!timer.isActive()) {
                // A timer may fire a little early; sleep the rest.
                timer.start(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
            }
            QCoreApplication::processEvents(flags | QEventLoop::WaitForMoreEvents);
        }
    };

    wait_until(QDeadlineTimer(std::max(0, timeout_ms), Qt::PreciseTimer));
    if (!settled()) {
        // Out of time. The worker may complete it at this very moment;
        // whichever comes first wins and the other does nothing. When the
        // worker won, its signals are on their way: wait for them, for a
        // bounded time (a handler there might wait for this thread).
        mark_error(exif_error::no_reply);
        wait_until(QDeadlineTimer(late_emission_ms, Qt::PreciseTimer));
    }
    if (aborted_.load()) {
        return false;
    }
    return ready_.load(std::memory_order_acquire);
}

// ---------------------------------------------------------------------------
// exiftool_worker

exiftool_worker::exiftool_worker(QObject* parent)
    : QObject(parent),
      process_(new exiftool_process(this)),
      open_mode_(QIODevice::ReadWrite | QIODevice::Text | QIODevice::Unbuffered)
{
    process_->setReadChannel(QProcess::StandardOutput);
    connect(process_, &QProcess::readyReadStandardOutput, this, &exiftool_worker::read_output);

    script_ = find_script();
    process_->setProgram(QStringLiteral("perl"));
    process_->setArguments(command_arguments(script_));

    connect(process_, &QProcess::readyReadStandardError, this, [this] {
        const QByteArray text = process_->readAllStandardError().trimmed();
        qDebug("exiftool cerr: '%s'", text.constData());
    });
    connect(process_, &QProcess::stateChanged, this, [this](QProcess::ProcessState state) {
        if (verbose_.load()) {
            qDebug("exiftool process changed state to %d.", static_cast<int>(state));
        }
    });
    connect(process_, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
            &exiftool_worker::process_finished);
}

exiftool_worker::~exiftool_worker()
{
    shutdown();
    // Nothing may reach this half-destroyed object any more.
    process_->disconnect(this);
    if (process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(1000);
    }
    fail_all_tasks();
    delete process_;
    process_ = nullptr;
}

QByteArray exiftool_worker::gen_execute(int id)
{
    return QByteArrayLiteral("\n-execute") + QByteArray::number(id) + '\n';
}

QByteArray exiftool_worker::gen_marker(int id)
{
    return QByteArrayLiteral("{ready") + QByteArray::number(id) + QByteArrayLiteral("}\n");
}

QString exiftool_worker::find_script()
{
    const QString configured = qEnvironmentVariable("OLV_EXIFTOOL");
    if (!configured.isEmpty()) {
        return QFileInfo(configured).absoluteFilePath();
    }
    if (QCoreApplication::instance() != nullptr) {
        const QString bundled = QCoreApplication::applicationDirPath() + QStringLiteral("/../Resources/exiftool/exiftool");
        if (QFileInfo(bundled).isFile()) {
            return bundled;
        }
    }
    return QStandardPaths::findExecutable(QStringLiteral("exiftool"));
}

QStringList exiftool_worker::command_arguments(const QString& script)
{
    return {script,
            QStringLiteral("-stay_open"),
            QStringLiteral("1"),
            QStringLiteral("-@"),
            QStringLiteral("-"),
            QStringLiteral("-common_args"),
            QStringLiteral("-charset"),
            QStringLiteral("filename=utf8"),
            QStringLiteral("-args"),
            QStringLiteral("-sort"),
            QStringLiteral("-fast"),
            QStringLiteral("-userParam"),
            QStringLiteral("processOwner=") + QCoreApplication::applicationName()};
}

bool exiftool_worker::start()
{
    started_once_ = true;
    if (process_->state() != QProcess::NotRunning) {
        return true;
    }
    if (script_.isEmpty() || !QFileInfo(script_).isFile()) {
        const QString why = script_.isEmpty()
                                ? QStringLiteral("exiftool script not found (not in OLV_EXIFTOOL, the bundle or PATH)")
                                : QStringLiteral("exiftool script not found: ") + script_;
        qWarning("%s: Could not start exiftool: %s (%d).", sig_start, qUtf8Printable(why),
                 static_cast<int>(QProcess::FailedToStart));
        return false;
    }
    reset_stream();
    process_->start(QIODevice::ReadWrite);
    if (!process_->waitForStarted(2000)) {
        qWarning("%s: Could not start exiftool: %s (%d).", sig_start, qUtf8Printable(process_->errorString()),
                 static_cast<int>(process_->error()));
        return false;
    }
    return true;
}

bool exiftool_worker::shutdown()
{
    const int wait_ms = busy_ ? 1000 : 200;
    const int iterations = busy_ ? 5 : 25;
    int i = 0;
    if (process_->state() != QProcess::NotRunning) {
        do {
            if (!write(QStringLiteral("-stay_open\n0\n"))) {
                qDebug("%s: Failed to write close command.", sig_shutdown);
            }
            if (process_->waitForFinished(wait_ms)) {
                qDebug("%s: Process finished on iteration %d", sig_shutdown, i);
            } else if (i < iterations - 1) {
                qDebug("%s: Sending termination signal to process.", sig_shutdown);
                process_->terminate();
            } else {
                qDebug("%s: Sending kill signal to process.", sig_shutdown);
                process_->kill();
                process_->waitForFinished(1000);
            }
            ++i;
        } while (process_->state() != QProcess::NotRunning && i < iterations);
    }
    qDebug("%s: Did %d iterations, state: %d", sig_shutdown, i, static_cast<int>(process_->state()));
    return process_->state() == QProcess::NotRunning;
}

void exiftool_worker::add_task(QSharedPointer<olv::exif_response> response, QByteArray data)
{
    if (response.isNull()) {
        return;
    }
    tasks_.emplace_back(std::move(response), std::move(data));
    execute_task();
}

void exiftool_worker::verbose(bool value)
{
    verbose_.store(value);
}

void exiftool_worker::verbose()
{
    verbose_.store(true);
}

void exiftool_worker::execute_task()
{
    while (!busy_ && !tasks_.empty()) {
        const int id = tasks_.front().first->id;
        if (tasks_.front().second.contains('\0')) {
            // Cutting the text at the zero byte would drop the execute line and
            // stall every later command: refuse the command instead.
            qWarning("%s: Refusing command %d: it contains a zero byte.", sig_execute_task, id);
            task refused = std::move(tasks_.front());
            tasks_.pop_front();
            refused.first->mark_error(exif_error::no_reply);
            continue;
        }
        if (started_once_ && process_->state() == QProcess::NotRunning) {
            qWarning("%s: exiftool is not running; starting it again for command %d.", sig_execute_task, id);
            start();
        }
        busy_ = true;
        marker_ = gen_marker(id);
        searched_ = 0;
        const QString text = QString::fromUtf8(tasks_.front().second + gen_execute(id));
        if (!write(text)) {
            fail_all_tasks();
        }
        return;
    }
}

bool exiftool_worker::write(const QString& text)
{
    if (process_->state() != QProcess::Running) {
        qWarning("%s: Not writing: Process is not running.", sig_write);
        return false;
    }
    const QByteArray bytes = text.toUtf8();
    if (verbose_.load()) {
        qDebug("%s: Writing '%s' to process.", sig_write, bytes.constData());
    }
    const qint64 size = bytes.size();
    qint64 written = 0;
    int calls = 0;
    while (written < size && calls < 11) {
        ++calls;
        const qint64 n = process_->write(bytes.constData() + written, size - written);
        if (n == -1) {
            qWarning("%s: Failed to write to process: %s (%d).", sig_write, qUtf8Printable(process_->errorString()),
                     static_cast<int>(process_->error()));
        } else {
            written += n;
        }
    }
    if (written != size) {
        qCritical("%s: Couldn't write all data. Wrote %d/%d bytes after %d attempts.", sig_write,
                  static_cast<int>(written), static_cast<int>(size), calls);
    }
    return written == size;
}

int exiftool_worker::find_marker(const QByteArray& output, const QByteArray& marker, int from)
{
    if (marker.isEmpty()) {
        return -1;
    }
    for (;;) {
        const int hit = output.indexOf(marker, from);
        if (hit < 0) {
            return -1;
        }
        if (hit == 0 || output.at(hit - 1) == '\n') {
            return hit;
        }
        from = hit + 1;
    }
}

void exiftool_worker::read_output()
{
    char buffer[2048];
    while (process_->bytesAvailable() > 0) {
        const qint64 n = process_->read(buffer, sizeof buffer);
        if (n < 0) {
            qWarning("%s: Reading process output failed: %s (%d).", sig_read_output,
                     qUtf8Printable(process_->errorString()), static_cast<int>(process_->error()));
            break; // a device that keeps failing must not hold the thread
        }
        output_.append(buffer, static_cast<int>(n));

        // A marker counts only at the start of a line, so a tag value that
        // happens to read like one cannot cut a reply short.
        while (!marker_.isEmpty()) {
            const int pos = find_marker(output_, marker_, searched_);
            if (pos < 0) {
                searched_ = std::max(0, output_.size() - marker_.size() + 1);
                break;
            }
            if (tasks_.empty()) {
                qCritical("%s: Got expected output marker but the command queue is empty?", sig_read_output);
                return;
            }
            const QByteArray reply = output_.left(pos);
            output_.remove(0, pos + marker_.size());
            searched_ = 0;
            task done = std::move(tasks_.front());
            tasks_.pop_front();
            busy_ = false;
            marker_.clear();
            done.first->deliver(reply);
            done.first.reset();
            execute_task();
        }
    }
}

bool exiftool_worker::send_restart()
{
    while (process_->state() != QProcess::NotRunning) {
        write(QStringLiteral("-stay_open\n0\n"));
        if (!process_->waitForFinished(500)) {
            process_->kill();
            process_->waitForFinished(500);
        }
    }
    process_->start(open_mode_);
    qDebug("%s: Waiting for exiftool to start.", sig_send_restart);
    if (!process_->waitForStarted(5000)) {
        qWarning("%s: Could not start exiftool: %s (%d).", sig_send_restart, qUtf8Printable(process_->errorString()),
                 static_cast<int>(process_->error()));
    }
    return process_->state() == QProcess::Running;
}

void exiftool_worker::process_finished(int exit_code, QProcess::ExitStatus exit_status)
{
    if (verbose_.load()) {
        qDebug("exiftool process finshed with code %d (%d).", exit_code, static_cast<int>(exit_status));
    }
    // Replies completed before the end are still served.
    read_output();
    const QByteArray out = (output_ + process_->readAllStandardOutput()).trimmed();
    const QByteArray err = process_->readAllStandardError().trimmed();
    if (verbose_.load()) {
        qDebug("In stdout: '%s'.", out.constData());
        qDebug("In stderr: '%s'.", err.constData());
    }
    if (busy_ || !tasks_.empty()) {
        qWarning("%s: exiftool ended (code %d) with %d command(s) unanswered; failing them.", sig_finished, exit_code,
                 static_cast<int>(tasks_.size()));
        fail_all_tasks();
    }
    reset_stream();
}

void exiftool_worker::fail_all_tasks()
{
    std::deque<task> failed;
    failed.swap(tasks_);
    busy_ = false;
    marker_.clear();
    searched_ = 0;
    for (task& t : failed) {
        t.first->mark_error(exif_error::no_reply);
    }
}

void exiftool_worker::reset_stream()
{
    output_.clear();
    marker_.clear();
    searched_ = 0;
    busy_ = false;
}

// ---------------------------------------------------------------------------
// module functions

void exiftool_worker_init()
{
    module_state& state = module();
    QMutexLocker lock(&state.mutex);
    init_locked(state);
}

QSharedPointer<exif_response> exiftool::start_task(const QByteArray& data)
{
    QSharedPointer<exif_response> response(new exif_response(response_counter.fetch_add(1)), &release_response);
    if (QThread::currentThread() == worker_thread.load()) {
        // The worker cannot wait for itself.
        qWarning("%s: Failed to invoke add_task method in exiftool worker.", sig_start_task);
        response->mark_error(exif_error::no_reply);
        return response;
    }
    module_state& state = module();
    QMutexLocker lock(&state.mutex);
    init_locked(state);
    if (state.worker == nullptr) {
        qWarning("%s: exiftool has no thread to run on; command %d fails.", sig_start_task, response->id);
        response->mark_error(exif_error::no_reply);
        return response;
    }
    if (!QMetaObject::invokeMethod(state.worker, "add_task", Qt::BlockingQueuedConnection,
                                   Q_ARG(QSharedPointer<olv::exif_response>, response), Q_ARG(QByteArray, data))) {
        qWarning("%s: Failed to invoke add_task method in exiftool worker.", sig_start_task);
        response->mark_error(exif_error::no_reply);
    }
    return response;
}

void exiftool::shutdown(bool deferred)
{
    module_state& state = module();
    QMutexLocker lock(&state.mutex);
    if (state.thread == nullptr) {
        return;
    }
    if (QThread::currentThread() == state.thread) {
        qWarning("%s: Refusing to shut down from the worker thread itself.", sig_shutdown_module);
        return;
    }
    bool stopped = false;
    if (!QMetaObject::invokeMethod(state.worker, "shutdown", Qt::BlockingQueuedConnection,
                                   Q_RETURN_ARG(bool, stopped))) {
        qWarning("Failed to call shutdown method on exiftool worker");
    }
    qInfo("%s: Worker shutdown: %s", sig_shutdown_module, stopped ? "Ok" : "Failed");

    QThread* thread = state.thread;
    exiftool_worker* worker = state.worker;
    state.thread = nullptr;
    state.worker = nullptr;
    worker_thread.store(nullptr);

    // The worker is deleted on its own thread, at the latest when that thread
    // ends, so its process is never touched from another thread.
    worker->deleteLater();
    thread->quit();
    if (!thread->wait(10000)) {
        qWarning("%s: Worker thread still running after 10000 ms; waiting up to 5000 ms more.", sig_shutdown_module);
        if (!thread->wait(5000)) {
            qWarning("%s: Worker thread still running; leaving it to process exit.", sig_shutdown_module);
            return;
        }
    }
    if (deferred) {
        thread->deleteLater();
    } else {
        delete thread;
    }
}

void exiftool::verbose(bool value)
{
    module_state& state = module();
    QMutexLocker lock(&state.mutex);
    if (state.worker != nullptr) {
        state.worker->verbose(value);
    }
}

} // namespace olv
