#include "ml/ml_integration.h"

#include "ml/direct_ml_service.h"
#include "ml/task_worker_thread.h"

#include "ml/velquor_ml_service.h"

#include "olv/core/out_of_memory.h"
#include "olv/core/qthread_start.h"
#include "olv/core/thread.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QMetaEnum>
#include <QMetaType>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <climits>
#include <exception>

namespace olv {

namespace {

// A plain-http cloud address is accepted only for a host of this machine.
bool is_loopback_host(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// The process whose key is exactly text (no scope, no number).
std::optional<enums::MLProcess> process_of_key(const QString& text)
{
    const QMetaEnum meta = QMetaEnum::fromType<enums::MLProcess>();
    for (int i = 0; i < meta.keyCount(); ++i) {
        if (text == QLatin1String(meta.key(i))) {
            return enums::MLProcess(meta.value(i));
        }
    }
    return std::nullopt;
}

} // namespace

ml_integration::ml_integration(QObject* parent)
    : QObject(parent)
    , owned_details(std::make_unique<ml_integration_details>())
{
}

ml_integration::~ml_integration()
{
    // Running threads must not be destroyed with the integration's children.
    if (initialised) {
        stop();
    }
}

ml_connection_settings ml_integration::parse_connection_string(const QString& connection_string)
{
    ml_connection_settings settings;
    const QUrl url = QUrl::fromUserInput(connection_string);
    if (!url.isValid()) {
        settings.error = QStringLiteral("Invalid URL: %1.").arg(url.errorString());
        return settings;
    }

    const QString scheme = url.scheme();
    settings.method = scheme.section(QLatin1Char('+'), 0, 0);
    settings.transport = scheme.section(QLatin1Char('+'), 1, 1);
    const bool direct = settings.method == QLatin1String("direct");
    if (!direct && settings.method != QLatin1String("velquor")) {
        settings.error = QStringLiteral("Invalid connection method: %1.").arg(settings.method);
        return settings;
    }

    settings.host = url.host(QUrl::FullyDecoded);
    if (settings.host.isEmpty()) {
        settings.error = QStringLiteral("Connection host must not be empty.");
        return settings;
    }
    settings.port = url.port(-1);

    QString path = url.path(QUrl::FullyDecoded);
    if (path.startsWith(QLatin1Char('/'))) {
        path.remove(0, 1);
    }
    const std::optional<enums::MLProcess> process = process_of_key(path);
    if (!process) {
        settings.error = QStringLiteral("Invalid connection process: %1.").arg(path);
        return settings;
    }
    settings.process = *process;

    if (direct) {
        // The direct service connects to its own fixed ports on the host (a
        // port given here is their base); a transport has no meaning there.
        if (!settings.transport.isEmpty()) {
            settings.warnings << QStringLiteral("Direct ML connections ignore the transport in %1.")
                                     .arg(connection_string);
        }
        settings.service_address = settings.host;
        return settings;
    }

    // The account token travels with every cloud request: plain http only
    // to this machine.
    QString transport = settings.transport.isEmpty() ? QStringLiteral("https") : settings.transport;
    if (transport != QLatin1String("https") && transport != QLatin1String("http")) {
        settings.error = QStringLiteral("Unsupported transport %1 for the cloud ML service.").arg(transport);
        return settings;
    }
    QString address = transport + QStringLiteral("://") + settings.host;
    if (settings.port >= 0) {
        address += QLatin1Char(':') + QString::number(settings.port);
    }
    if (transport == QLatin1String("http") && !is_loopback_host(settings.host)) {
        settings.error = QStringLiteral("Refusing plain http for the cloud ML service at %1.").arg(address);
        return settings;
    }
    settings.service_address = address;
    QUrl base = QUrl::fromUserInput(address);
    base.setPath(QStringLiteral("/api/v1/"));
    settings.base_address = base.toString();
    return settings;
}

MLServiceInterface* ml_integration::create_service(const ml_connection_settings& settings)
{
    if (settings.method == QLatin1String("direct")) {
        // The string's port is the base of the networks' ports.
        const int port_base = settings.port >= 0 ? settings.port : DirectMLService::default_port_base;
        auto* service = new DirectMLService(this);
        if (!service->start(settings.service_address, settings.process, port_base)) {
            delete service;
            return nullptr;
        }
        return service;
    }
    // The cloud service at the address with the path "/api/v1/" (the
    // reader's base address), asked at once which order codes the account
    // may use.
    auto* service = new VelquorMLService(settings.base_address, this);
    service->refreshAvailableServices();
    return service;
}

void ml_integration::init(const QString& connection_string, int worker_count)
{
    if (initialised) {
        return;
    }
    const ml_connection_settings settings = parse_connection_string(connection_string);
    for (const QString& warning : settings.warnings) {
        qWarning("%s", qUtf8Printable(warning));
    }
    if (!settings.error.isEmpty()) {
        qCritical("%s", qUtf8Printable(settings.error));
        return;
    }
    MLServiceInterface* service = create_service(settings);
    if (service == nullptr) {
        return;
    }
    init_with_service(service, settings.process, worker_count);
}

bool ml_integration::init_with_service(MLServiceInterface* service, enums::MLProcess process, int worker_count)
{
    if (service == nullptr) {
        return false;
    }
    if (initialised) {
        // The service is ours either way: a refused one goes at once, so that
        // no caller has to know whether it was taken.
        delete service;
        return false;
    }
    ml_integration_details& d = *owned_details;
    service->setParent(this);
    d.service = service;
    d.process = process;
    d.stopped = false;
    connect(service, &MLServiceInterface::statusChanged, this, &ml_integration::on_service_status);
    for (int n = 1; n <= worker_count; ++n) {
        auto* thread = new TaskWorkerThread(this);
        thread->setObjectName(QStringLiteral("TaskWorkerThread %1").arg(n));
        // One the system refuses now is tried again when a task comes.
        if (olv::start_qthread(*thread)) {
            qInfo("Started worker thread %d (%p).", n, static_cast<void*>(thread));
        } else {
            qWarning("Worker thread %d could not be started; it is tried again with the next task.", n);
        }
        d.workers.append(thread);
    }
    initialised = true;
    return true;
}

void ml_integration::stop()
{
    owned_details->stop();
    initialised = false;
}

void ml_integration::register_metatypes()
{
    qRegisterMetaType<QAbstractSocket::SocketState>("QAbstractSocket::SocketState");
    qRegisterMetaType<task_step>("task_step");
    qRegisterMetaType<generative_canvas_details>("generative_canvas_details");
    qRegisterMetaType<task_info>("task_info");
    // The record always travels as a pointer, also through slots invoked by
    // name, which look the argument's type up by its name.
    qRegisterMetaType<task_info*>("task_info*");
    // An enumeration of the enums meta-object: queued by its qualified name.
    qRegisterMetaType<enums::StableOrderCode>("enums::StableOrderCode");
    qRegisterMetaType<ml_service_input_def>("ml_service_input_def");
    qRegisterMetaType<ml_service_output_def>("ml_service_output_def");
    qRegisterMetaType<olv::ml_integration::integration_status>("olv::ml_integration::integration_status");
    qRegisterMetaType<MLServiceInterface::ServiceStatus>("MLServiceInterface::ServiceStatus");
    qRegisterMetaType<olv::ml_task_error>("olv::ml_task_error");
}

void ml_integration::on_service_status(MLServiceInterface::ServiceStatus status)
{
    static const QHash<int, integration_status> map = {
        {0, integration_status(0)},
        {1, integration_status(1)},
        {2, integration_status(2)},
        {3, integration_status(3)},
    };
    // The service reports its status on every check (several a second while
    // it is unreachable); listeners hear of changes only, the backend's
    // among them (a service may change it while it runs).
    const integration_status mapped = map.value(int(status), integration_status(0));
    const QString backend = service_backend();
    if (last_status && *last_status == mapped && backend == last_backend) {
        return;
    }
    last_status = mapped;
    last_backend = backend;
    emit status_changed(mapped);
}

bool ml_integration::hd_background_removal_available() const
{
    const ml_integration_details& d = *owned_details;
    if (d.service == nullptr) {
        return false;
    }
    return d.service->process_information(d.process).can_perform_hd(d.service);
}

QString ml_integration::service_backend() const
{
    const ml_integration_details& d = *owned_details;
    return d.service != nullptr ? d.service->backend() : QString();
}

bool ml_integration::generate_shadow_mask_available() const
{
    if (shadow_mask_available_override) {
        return *shadow_mask_available_override;
    }
    return owned_details->process == enums::CarBackgroundRemovalWithShadowGen;
}

void ml_integration::set_generate_shadow_mask_available(bool available)
{
    shadow_mask_available_override = available;
}

void ml_integration::set_task_time_limit(int seconds)
{
    time_limit_s = std::clamp(seconds, 1, INT_MAX / 1000);
    owned_details->time_limit_s = time_limit_s;
}

ml_task_handle* ml_integration::get_background_mask(olv::image_unified<olv::image_freeimage> img, bool hd_mode)
{
    if (!initialised) {
        return nullptr;
    }
    return start_task(new ml_api::background_removal_task(std::move(img), owned_details.get(), hd_mode));
}

ml_task_handle* ml_integration::generate_shadow_mask(olv::image_unified<olv::image_freeimage> img,
                                                     QRect object_bounds)
{
    if (!initialised) {
        return nullptr;
    }
    return start_task(new ml_api::shadow_gen_task(std::move(img), owned_details.get(), object_bounds));
}

ml_task_handle* ml_integration::start_task(ml_api::ml_task* task)
{
    auto* handle = new ml_task_handle(this, task);
    task->handle = handle;
    // The caller connects to the handle before run emits started. A record
    // that cannot be made (no memory for it or for turning its photo) is
    // the task's failure, told now: nothing would answer it later.
    QTimer::singleShot(0, task, [task] {
        try {
            task->run();
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            qWarning("An ML task could not be made: %s.", olv::describe_exception(error).c_str());
            ml_integration_details::answer_failure(task->handle,
                ml_integration_details::failure_text(QStringLiteral("The ML task could not be made"), error),
                olv::is_memory_exception(error));
        }
    });
    return handle;
}

} // namespace olv
