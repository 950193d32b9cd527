#pragma once
// The one entry point of the ML service integration. The main window owns one
// instance, configures it with the ML connection string and stops it before
// it is destroyed. A caller asks for a background mask or a shadow mask of a
// photo and gets a task handle whose signals report progress and the outcome;
// the work is queued as a task_info and executed step by step by a TaskWorker
// on a TaskWorkerThread against the configured service. Everything here runs
// on the GUI thread; workers are reached only through queued invocations by
// name and reach the integration only through queued signals.

#include "ml/ml_enums.h"
#include "ml/ml_service_interface.h"
#include "ml/task_info.h"

#include "olv/image/image_freeimage.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVector>

#include <any>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

class QTimer;
class TaskWorkerThread;

namespace olv {

class ml_integration_details;
class ml_task_handle;
namespace ml_api {
class ml_task;
}

// Carried by a handle's failed signal. 3 to 5 are not used.
enum ml_task_error : int {
    no_error = 0,
    task_failed = 1,         // the detail text says why
    task_cancelled = 2,
    process_unsupported = 6, // the configured process cannot do what was asked
};

// What an ML connection string says, or why it cannot be used.
struct ml_connection_settings {
    QString method;    // "direct" or "velquor"
    QString transport; // as given; empty when none
    QString host;      // fully decoded
    int port = -1;     // -1 when the string has none
    // Direct: the bare host (the port travels apart, as a port base).
    // Cloud: transport "://" host [":" port], the transport https when none
    // was given.
    QString service_address;
    // Cloud: the service address with the path "/api/v1/".
    QString base_address;
    enums::MLProcess process = enums::MLProcess(0);
    QStringList warnings; // warnings to log; the string is usable
    QString error;        // the critical text; empty when the string is usable
};

class ml_integration : public QObject {
    Q_OBJECT
public:
    // Same numbers as the service status.
    enum integration_status : int { Unavailable = 0, Ready = 1, Busy = 2 };
    Q_ENUM(integration_status)

    // A task still waiting or running this long after it was queued ends
    // with a failure.
    static constexpr int default_task_time_limit_s = 600;

    explicit ml_integration(QObject* parent = nullptr);
    // Stops the integration when its owner has not.
    ~ml_integration() override;

    // Reads the connection string, creates its service and starts
    // worker_count task worker threads. Does nothing when already
    // initialised; a string that cannot be used is logged as critical and
    // leaves the integration uninitialised.
    void init(const QString& connection_string, int worker_count);
    // Takes the service over (it becomes a child of the integration),
    // connects its status and starts worker_count threads; true when the
    // integration is initialised by it. Answers false without a service, and
    // when already initialised, in which case the offered service is deleted
    // (it is taken over in every case).
    bool init_with_service(MLServiceInterface* service, enums::MLProcess process, int worker_count);
    // Reads a connection string: method, optional "+" and transport, "://",
    // host, optional ":" and port, "/" and the process key.
    static ml_connection_settings parse_connection_string(const QString& connection_string);

    // Ends the service and the workers; pending tasks are dropped without a
    // signal. The owner's last call.
    void stop();

    // Registers the meta-types that the integration's queued signals carry.
    static void register_metatypes();

    // True when the configured process's high-definition codes can all be
    // performed by the service; false without a service.
    bool hd_background_removal_available() const;
    // True only when the configured process generates shadow masks, unless
    // an answer was set with set_generate_shadow_mask_available.
    bool generate_shadow_mask_available() const;
    // Overrides generate_shadow_mask_available's answer (a test seam).
    void set_generate_shadow_mask_available(bool available);

    // The time limit of the tasks queued from now on, in seconds (at least
    // 1).
    void set_task_time_limit(int seconds);
    int task_time_limit() const { return time_limit_s; }

    bool is_initialised() const { return initialised; }
    // What computes the masks, as the service names it
    // (MLServiceInterface::backend); empty without a service or when it does
    // not say.
    QString service_backend() const;
    ml_integration_details* details() const { return owned_details.get(); }

public slots:
    // A handle for a new background removal of a copy of img; null when not
    // initialised. Connect to the handle before control returns to the event
    // loop: the task starts from there.
    olv::ml_task_handle* get_background_mask(olv::image_unified<olv::image_freeimage> img, bool hd_mode = true);
    // A handle for a new shadow generation of a copy of img around the object
    // bounds (photo pixels); null when not initialised.
    olv::ml_task_handle* generate_shadow_mask(olv::image_unified<olv::image_freeimage> img, QRect object_bounds);

signals:
    void status_changed(olv::ml_integration::integration_status status);

private slots:
    void on_service_status(MLServiceInterface::ServiceStatus status);

private:
    // The service of the settings, or null after a critical message.
    MLServiceInterface* create_service(const ml_connection_settings& settings);
    ml_task_handle* start_task(ml_api::ml_task* task);

    bool initialised = false;
    std::unique_ptr<ml_integration_details> owned_details;
    std::optional<bool> shadow_mask_available_override;
    // The status last announced through status_changed.
    std::optional<integration_status> last_status;
    // The service's backend when the status was last announced.
    QString last_backend;
    int time_limit_s = default_task_time_limit_s;
};

// The integration's private data: the queues and the routing between
// workers, services and handles. Lives on the GUI thread without parent; it
// is the context of the connections to workers and orders, so their handlers
// run on the GUI thread.
class ml_integration_details : public QObject {
    Q_OBJECT
public:
    ml_integration_details();
    ~ml_integration_details() override;

    enums::MLProcess process = enums::MLProcess(0);
    // A child of the integration; null until configured and after stop.
    MLServiceInterface* service = nullptr;
    QList<task_info*> pending;     // waiting for a worker, first in first out
    QList<task_info*> in_progress; // handed to a worker
    QHash<task_info*, QPointer<ml_task_handle>> handles;
    QHash<task_info*, QPointer<ml_api::ml_task>> tasks;
    // In creation order; a thread's index is its number in log lines.
    QVector<TaskWorkerThread*> workers;

    // Tasks queued from now on end this many seconds later at the latest.
    int time_limit_s = ml_integration::default_task_time_limit_s;

    // Queues a new record for the task and its handle (taking the record
    // over), emits started and hands the record to an idle thread. A record
    // that cannot be queued (no memory for its place) fails at once, as
    // memory; nothing is thrown.
    void enqueue(task_info* info, ml_task_handle* handle, ml_api::ml_task* task);
    // Ends a record no worker thread could be started for: its handle
    // hears finished(false) and failed, as memory (out_of_memory).
    void fail_unstarted(task_info* info);
    // Ends a record, queued or in progress, that no worker works on: it is
    // released, and its handle hears finished(false) and failed with the
    // message (as memory when out_of_memory).
    void fail_without_worker(task_info* info, const QString& message, bool out_of_memory);
    // The handle (when it still exists) hears finished(false), then failed
    // with the message, out_of_memory set first.
    static void answer_failure(ml_task_handle* handle, const QString& message, bool out_of_memory);
    // "<what>: memory could not hold it." for a memory exception,
    // "<what>: <the exception's text>." for any other.
    static QString failure_text(const QString& what, const std::exception_ptr& error);
    // Hands the first pending record to the thread; false when none waits.
    // A record that cannot be handed over (its worker, its connections or
    // its start find no memory) fails at once and the next pending one is
    // tried.
    bool assign_work(TaskWorkerThread* thread);
    // Drops pending records, ends the records in progress and quits the
    // threads (the integration's stop).
    void stop();

    // Records known to the integration (queued or running).
    int record_count() const { return records.size(); }
    // After stop, records of tasks that start late are dropped.
    bool stopped = false;

private:
    // What the integration keeps per record beside the record itself.
    struct record_state {
        std::uint64_t serial = 0;
        int steps_total = 0;
        int steps_done = 0;
        QTimer* deadline = nullptr;
        QPointer<MLServiceHandle> open_order; // placed, its finished not yet handled
    };

    // True when info is in progress as the record of that serial number;
    // otherwise a debug line says that what arrived is dropped.
    bool is_current(task_info* info, std::uint64_t serial, const char* what) const;
    // The current record's worker gets method invoked, queued. Without a
    // worker, or when the call cannot be queued, the record ends.
    void invoke_worker(task_info* info, enums::StableOrderCode code, const char* method,
                       QGenericArgument a0, QGenericArgument a1, QGenericArgument a2);
    // Ends the record through its worker (as memory when out_of_memory);
    // without a worker, here.
    void end_through_worker(task_info* info, const QString& message, bool out_of_memory = false);
    // Runs a handler of the record's order; what it throws (no memory to
    // place the order, to hand its parameters, image or answer on) ends the
    // record with its cause instead of reaching the event dispatch, where
    // it would end nothing and the caller would wait for an answer that
    // never comes.
    template <typename Work>
    void answering(task_info* info, Work&& work)
    {
        try {
            work();
        } catch (...) {
            end_for_exception(info, std::current_exception());
        }
    }
    void end_for_exception(task_info* info, const std::exception_ptr& error);
    void on_step_done(task_info* info, std::uint64_t serial);
    void on_create_order(task_info* info, std::uint64_t serial, enums::StableOrderCode code);
    void create_order(task_info* info, std::uint64_t serial, enums::StableOrderCode code);
    void on_params_ready(task_info* info, std::uint64_t serial, enums::StableOrderCode code, MLServiceHandle* order);
    void on_order_finished(task_info* info, std::uint64_t serial, enums::StableOrderCode code, MLServiceHandle* order);
    void on_submit(task_info* info, std::uint64_t serial, void* order_context, const QByteArray& data);
    void on_done(task_info* info, std::uint64_t serial, TaskWorkerThread* thread, int number);
    void on_deadline(task_info* info, std::uint64_t serial);
    // Tells the service to forget the record and schedules its open order
    // for deletion.
    void close_orders(task_info* info);
    // Unloads the record's images, destroys it and forgets everything kept
    // for it.
    void release(task_info* info);

    QHash<task_info*, record_state> records;
    std::uint64_t next_serial = 1;
};

// Stands for one task. Its parent is the integration; it owns its task.
class ml_task_handle : public QObject {
    Q_OBJECT
public:
    ml_task_handle(QObject* parent, ml_api::ml_task* task);
    // Clears the task's back pointer and deletes the task later.
    ~ml_task_handle() override;

    // The task's result; empty when the task is gone.
    std::any get_result() const;
    bool is_ready() const;
    bool was_cancelled() const;
    // The task's error; task_failed when the task is gone.
    olv::ml_task_error get_error() const;

    // Null once the task is gone.
    ml_api::ml_task* task = nullptr;
    // Set before failed is emitted when the task failed for want of memory
    // (the detail text names the step that found none).
    bool out_of_memory = false;

public slots:
    // Cancels the task when it can be cancelled.
    void cancel();

signals:
    void started();
    void finished(bool success);
    void failed(olv::ml_task_error error, QString error_detail);
    void ready();
    void progress(int steps_done, int steps_total);
};

namespace ml_api {

// One request. No parent: its handle owns it.
class ml_task : public QObject {
    Q_OBJECT
public:
    ml_task(ml_integration_details* details, bool hd_mode);
    // Clears the handle's pointer to the task.
    ~ml_task() override;

    olv::ml_task_error error = no_error;
    QPointer<ml_integration_details> details;
    enums::MLProcess process = enums::MLProcess(0); // copied from details
    bool hd_mode = false;
    ml_task_handle* handle = nullptr;

    virtual bool set_result_data(const std::any& data) = 0;
    // Builds the task's record and queues it.
    virtual void run() = 0;
    virtual std::any get_result() const = 0;
    virtual olv::ml_task_error get_error() const;
    virtual bool is_ready() const;
    virtual bool can_cancel() const;
    virtual void cancel();
    virtual bool was_cancelled() const;

protected:
    // A new record with a random uuid and the photo's bitmap, taken over
    // from image and turned into FreeImage's bottom-up row order.
    task_info* new_record(olv::image_unified<olv::image_freeimage>& image) const;
};

// A task whose result is an 8-bit mask (the class name is spelled so).
class generaive_mask_ml_task : public ml_task {
    Q_OBJECT
public:
    using ml_task::ml_task;

    // Takes a FIBITMAP* (rows bottom-up) as the result: rows turned top
    // first, every value v replaced by 255 - v. False for an empty any,
    // another type or a null bitmap.
    bool set_result_data(const std::any& data) override;
    // A copy of the result mask.
    std::any get_result() const override;

    olv::image_unified<olv::image_simple<1, unsigned char>> result;
};

class background_removal_task : public generaive_mask_ml_task {
    Q_OBJECT
public:
    background_removal_task(olv::image_unified<olv::image_freeimage> image, ml_integration_details* details,
                            bool hd_mode);
    void run() override;

    olv::image_unified<olv::image_freeimage> image;
};

class shadow_gen_task : public generaive_mask_ml_task {
    Q_OBJECT
public:
    shadow_gen_task(olv::image_unified<olv::image_freeimage> image, ml_integration_details* details,
                    const QRect& object_bounds);
    void run() override;

    QRect object_bounds;
    olv::image_unified<olv::image_freeimage> image;
};

} // namespace ml_api
} // namespace olv

Q_DECLARE_METATYPE(olv::ml_integration::integration_status)
Q_DECLARE_METATYPE(olv::ml_task_error)
