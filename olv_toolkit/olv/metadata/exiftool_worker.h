#pragma once

#include "olv/metadata/exiftool.h"

#include <QByteArray>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QProcess>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QWaitCondition>
#include <atomic>
#include <deque>
#include <utility>
#include <vector>

class QAbstractEventDispatcher;

namespace olv {

// Error code of exif_response::error. The one value: the command got no reply
// (time-out, the process ended, or the command was refused).
enum class exif_error : int
{
    no_reply = 0,
};

// One command sent to ExifTool and its reply. Created in the caller's thread
// and awaited there; the worker thread fills it in.
class exif_response : public QObject
{
    Q_OBJECT

public:
    explicit exif_response(int id);
    ~exif_response() override;

    // Unique within the process run, counted from 0.
    const int id;

    // Waits for the reply, processing the calling thread's non-input events
    // meanwhile. True when the reply arrived and the response was not aborted.
    // False at once when the command failed; after timeout_ms it emits error
    // (no_reply) and finished() and returns false. It returns only once the
    // completion's signals have been emitted (and their direct handlers have
    // run, on whichever thread completed it), so that handlers may use what
    // the waiter holds.
    bool await(int timeout_ms);

    // Completes with the data held: ready, then finished(). Nothing when
    // aborted or already completed.
    void mark_ready();
    // Stores the reply and completes (see mark_ready). An aborted response
    // keeps the reply without signalling; a response that already completed
    // (for instance by a time-out) drops it.
    void deliver(const QByteArray& reply);
    // Fails: clears ready, sets the failed flag, emits error(code), then
    // finished(). Nothing when aborted or already completed.
    void mark_error(olv::exif_error code);

    bool is_ready() const;
    bool has_failed() const;
    bool is_aborted() const;
    QByteArray get_data() const;
    // No signal is emitted after this; a later reply is stored only.
    void abort();

signals:
    void ready(olv::exif_response* request);
    void error(olv::exif_error code);
    void finished();

private:
    // Called by the side that completed the response once its signals are
    // out: sets signalled_ and wakes the waiters.
    void signals_emitted();
    void wake_waiters();

    mutable QMutex mutex_;
    QWaitCondition completed_;
    // The event dispatchers of the threads waiting in await() with an event
    // loop, woken with the condition (guarded by mutex_).
    std::vector<QAbstractEventDispatcher*> waiting_dispatchers_;
    QByteArray data_;
    std::atomic<bool> ready_{false};
    std::atomic<bool> aborted_{false};
    std::atomic<bool> failed_{false};
    // The completion's signals have been emitted.
    std::atomic<bool> signalled_{false};
};

// Owns the ExifTool process on its own thread: writes one command at a time in
// queue order and cuts standard output into replies at the ready markers.
// Its slots are invoked by name (blocking queued) from other threads.
class exiftool_worker : public QObject
{
    Q_OBJECT

public:
    explicit exiftool_worker(QObject* parent = nullptr);
    ~exiftool_worker() override;

    // "\n-execute<id>\n" and "{ready<id>}\n".
    static QByteArray gen_execute(int id);
    static QByteArray gen_marker(int id);
    // Where marker starts at the beginning of a line of output, searching
    // from offset from on; -1 when it is not there (yet).
    static int find_marker(const QByteArray& output, const QByteArray& marker, int from);

    // The ExifTool script: $OLV_EXIFTOOL, else the bundled copy next to the
    // executable, else "exiftool" on PATH. Empty when none is found.
    static QString find_script();
    // Arguments after "perl": the script and the stay-open command line.
    static QStringList command_arguments(const QString& script);

public slots:
    bool start();
    bool shutdown();
    void add_task(QSharedPointer<olv::exif_response> response, QByteArray data);
    void verbose(bool value);
    void verbose();

private slots:
    void read_output();
    void execute_task();
    bool send_restart();

private:
    using task = std::pair<QSharedPointer<exif_response>, QByteArray>;

    bool write(const QString& text);
    void process_finished(int exit_code, QProcess::ExitStatus exit_status);
    // Fails every queued task, the one with the process included.
    void fail_all_tasks();
    void reset_stream();

    QProcess* process_ = nullptr;
    QIODevice::OpenMode open_mode_;
    std::atomic<bool> verbose_{false};
    std::deque<task> tasks_;
    bool busy_ = false;
    QByteArray marker_;
    QByteArray output_;
    // Output before this offset has been searched for the current marker.
    int searched_ = 0;
    // The process ran (or was tried) at least once, so a stopped process is
    // started again for the next command.
    bool started_once_ = false;
    QString script_;
};

// Creates the worker thread, the worker and the process once; later calls
// return at once.
void exiftool_worker_init();

} // namespace olv

Q_DECLARE_METATYPE(olv::exif_error)
