/*
 * Hands orders to the networks of one process and reports their outcome through handles. start
 * makes one connection for each network; createNewOrder makes a handle, which soon signals either
 * params_ready or an error, and submitOrderData then passes the image to the connection stored
 * with that handle. The connection's result or failure finds the handle again by its task_info in
 * handles and takes it out. io_defs holds the definitions of networks that have announced
 * themselves: an arriving definition fills it, and any state other than connected removes the
 * entry.
 */
#include "ml/direct_ml_service.h"

#include <QMetaEnum>
#include <QPointer>
#include <QTimer>

namespace {

// The delay between createNewOrder and params_ready, so that the caller can
// connect to the handle's signals first.
constexpr int params_ready_delay_ms = 10;

// These ids are the keys of networks, connections and io_defs, so the code table and networks_of
// must use the same one for the same network.
const QString car_seg_id = QStringLiteral("SCarSegNet");
const QString car_shadow_id = QStringLiteral("SCarShadowGenNet");
const QString tavin_id = QStringLiteral("STavinBackgroundRemoval");
const QString generic_seg_id = QStringLiteral("SGenericSegNet");
const QString fashion_seg_id = QStringLiteral("SFashionSegNet");

} // namespace

// The handle is the QObject parent, so this data is deleted along with it.
HandlePrivateData::HandlePrivateData(MLServiceHandle* handle, task_info* info, DirectMLServiceConnection* connection)
    : QObject(handle)
    , info(info)
    , connection(connection)
{
}

DirectMLService::DirectMLService(QObject* parent)
    : MLServiceInterface(parent)
{
}

DirectMLService::~DirectMLService()
{
    // Each connection ends its network thread when it is destroyed; what it
    // reports meanwhile concerns a service that is going away.
    const QList<DirectMLServiceConnection*> owned = connections.values();
    // Emptied before the deletions, so that no loop over connections can meet a deleted object.
    connections.clear();
    for (DirectMLServiceConnection* connection : owned) {
        // Disconnected first, because ending the thread can still fail waiting images and those
        // signals would reach a service in destruction. Deleting here also matters: left to the
        // QObject parent, the connections would go only after this class's members.
        connection->disconnect(this);
        delete connection;
    }
}

QString DirectMLService::stable_order_code_to_service_id(enums::StableOrderCode code)
{
    // SD and HD codes share a network. A code without an entry yields a default QString, under
    // which no connection or definition is kept.
    static const QMap<int, QString> table = {
        {enums::Car_BackgroundRemoval_Studio_SD, car_seg_id},
        {enums::Car_BackgroundRemoval_Studio_HD, car_seg_id},
        {enums::Car_ShadowGen, car_shadow_id},
        {enums::Tavin_BackgroundRemoval, tavin_id},
        {enums::Generic_Background_Removal_SD, generic_seg_id},
        {enums::Generic_Background_Removal_HD, generic_seg_id},
        {enums::Fashion_Background_Removal_SD, fashion_seg_id},
        {enums::Fashion_Background_Removal_HD, fashion_seg_id},
    };
    return table.value(int(code));
}

// Must agree with order_codes_of: the id of each code listed there for a process has to be a key
// here, or start would look up UnsetServiceType for it.
QMap<QString, DirectMLService::ServiceType> DirectMLService::networks_of(enums::MLProcess process)
{
    switch (process) {
    case enums::CarBackgroundRemoval:
        return {{car_seg_id, CarSegNet}};
    case enums::CarBackgroundRemovalWithShadowGen:
        return {{car_seg_id, CarSegNet}, {car_shadow_id, CarShadowGenNet}};
    case enums::TavinBackgroundRemoval:
        return {{tavin_id, TavinNet}};
    case enums::GenericBackgroundRemoval:
        return {{generic_seg_id, GenericSegNet}};
    case enums::FashionBackgroundRemoval:
        return {{fashion_seg_id, FashionSegNet}};
    }
    return {};
}

QList<enums::StableOrderCode> DirectMLService::order_codes_of(enums::MLProcess process)
{
    switch (process) {
    case enums::CarBackgroundRemoval:
        return {enums::Car_BackgroundRemoval_Studio_SD, enums::Car_BackgroundRemoval_Studio_HD};
    case enums::CarBackgroundRemovalWithShadowGen:
        return {enums::Car_BackgroundRemoval_Studio_SD, enums::Car_BackgroundRemoval_Studio_HD, enums::Car_ShadowGen};
    case enums::TavinBackgroundRemoval:
        return {enums::Tavin_BackgroundRemoval};
    case enums::GenericBackgroundRemoval:
        return {enums::Generic_Background_Removal_SD, enums::Generic_Background_Removal_HD};
    case enums::FashionBackgroundRemoval:
        return {enums::Fashion_Background_Removal_SD, enums::Fashion_Background_Removal_HD};
    }
    return {};
}

int DirectMLService::network_port(ServiceType type, int port_base)
{
    // A ServiceType value is itself the port under the default base, so only its distance from
    // that base counts: a type at default_port_base + 2 gets port 9002 when port_base is 9000.
    return port_base + (int(type) - default_port_base);
}

QString DirectMLService::service_type_name(ServiceType type)
{
    // valueToKey returns null for a number that is no enumerator, and the name is then empty.
    return QString::fromLatin1(QMetaEnum::fromType<ServiceType>().valueToKey(int(type)));
}

bool DirectMLService::start(const QString& host, enums::MLProcess process, int port_base)
{
    // All ports are checked before any member changes, so a false return leaves the service as it
    // was.
    const QMap<QString, ServiceType> table = networks_of(process);
    for (ServiceType type : table) {
        // Computed in 64 bits: any int base is checked without overflow.
        const qint64 port = qint64(port_base) + (qint64(type) - default_port_base);
        if (port < 1 || port > 65535) {
            qCritical("Port base %d puts the direct ML ports out of range.", port_base);
            return false;
        }
    }

    this->host = host;
    this->process = process;
    this->port_base = port_base;
    networks = table;
    emit statusChanged(Unavailable);

    // Reads this->process, which therefore has to be set before this call.
    const QList<enums::StableOrderCode> codes = availableServices();
    for (enums::StableOrderCode code : codes) {
        const QString service_id = stable_order_code_to_service_id(code);
        // The HD code of a network finds the connection already made for its SD code.
        if (connections.contains(service_id)) {
            continue;
        }
        const ServiceType type = networks.value(service_id, UnsetServiceType);
        auto* connection = new DirectMLServiceConnection(this, service_type_name(type));
        // The signals are connected before the connection starts, so that no early report is
        // missed.
        connect(connection, &DirectMLServiceConnection::connectionStateChanged, this,
                [this, service_id](QAbstractSocket::SocketState state) {
                    connection_state_changed(service_id, state);
                });
        connect(connection, &DirectMLServiceConnection::parametersReceived, this,
                [this, service_id](const MLServiceIODef& def) { parameters_received(service_id, def); });
        connect(connection, &DirectMLServiceConnection::resultReady, this, &DirectMLService::result_ready);
        connect(connection, &DirectMLServiceConnection::orderFailed, this,
                [this, service_id](task_info* info, const QString& message, bool out_of_memory) {
                    order_failed(service_id, info, message, out_of_memory);
                });
        // The check at the top makes the narrowing to quint16 lossless.
        connection->start(host, quint16(network_port(type, port_base)));
        connections.insert(service_id, connection);
    }
    emit availableServicesUpdated();
    return true;
}

void DirectMLService::stop()
{
    // The connection objects stay in the map. Images still waiting come back through order_failed,
    // which changes handles but not connections, so the loop stays valid. qAsConst keeps the loop
    // from detaching the container.
    for (DirectMLServiceConnection* connection : qAsConst(connections)) {
        connection->stop();
    }
}

bool DirectMLService::haveServiceIODef(enums::StableOrderCode code)
{
    return io_defs.contains(stable_order_code_to_service_id(code));
}

std::optional<MLServiceIODef> DirectMLService::getServiceIODef(enums::StableOrderCode code)
{
    // The optional always holds a value: a network that has announced nothing yields a default
    // MLServiceIODef. haveServiceIODef tells the two cases apart.
    return io_defs.value(stable_order_code_to_service_id(code), MLServiceIODef());
}

QList<enums::StableOrderCode> DirectMLService::availableServices()
{
    return order_codes_of(process);
}

bool DirectMLService::isConnected()
{
    // One network that is down makes the whole service count as not connected, since a process may
    // need several. With no connections the answer is true.
    for (DirectMLServiceConnection* connection : qAsConst(connections)) {
        if (!connection->isConnected()) {
            return false;
        }
    }
    return true;
}

bool DirectMLService::any_connection_busy() const
{
    // Counts images handed to a connection; an order that was created but not yet submitted does
    // not make the service busy.
    for (DirectMLServiceConnection* connection : connections) {
        if (connection->isBusy()) {
            return true;
        }
    }
    return false;
}

MLServiceHandle* DirectMLService::createNewOrder(enums::StableOrderCode code, task_info* info)
{
    const QString service_id = stable_order_code_to_service_id(code);
    DirectMLServiceConnection* connection = connections.value(service_id, nullptr);
    // No connection serves this code, for instance because it belongs to another process than the
    // started one. The caller gets null and no status change.
    if (connection == nullptr) {
        return nullptr;
    }
    auto* handle = new MLServiceHandle();
    // A second order of the same record replaces the first one's entry, so results then go to the
    // newer handle.
    handles.insert(info, handle);
    set_handle_private(handle, new HandlePrivateData(handle, info, connection));
    emit statusChanged(Busy);
    // A network that has not announced its definition (not connected, or
    // still starting) cannot take the order: it ends with the reason.
    const bool announced = io_defs.contains(service_id);
    handle->io_def = io_defs.value(service_id, MLServiceIODef());
    // The message is taken now, together with announced, so both describe the moment of creation.
    // A network that announces itself during the delay does not save this order.
    const QString unavailable = connection->unavailable_message();
    // The handle may be deleted before the timer fires; the QPointer is then null and the timer
    // does nothing.
    const QPointer<MLServiceHandle> order(handle);
    // With this as context object, the call is dropped when the service is destroyed first.
    QTimer::singleShot(params_ready_delay_ms, this, [this, order, announced, unavailable, service_id, info] {
        if (order == nullptr) {
            return;
        }
        if (announced) {
            emit order->params_ready(order.data());
            return;
        }
        qCWarning(c_ml_direct, "%s: order failed: the network has announced no definition.",
                  qUtf8Printable(service_id));
        // The record may have received a newer order during the delay, whose entry must stay.
        if (handles.value(info) == order) {
            handles.remove(info);
        }
        order->finish_with_error(unavailable);
        // Takes back the Busy sent at creation, unless another image is still in work or a network
        // is down.
        if (!any_connection_busy() && isConnected()) {
            emit statusChanged(Ready);
        }
    });
    return handle;
}

void DirectMLService::submitOrderData(MLServiceHandle* handle, QByteArray data)
{
    // The cast gives null both for missing private data and for data of another class, so a
    // foreign handle ends in the error branch.
    auto* order = qobject_cast<HandlePrivateData*>(get_handle_private(handle));
    if (order == nullptr || order->connection == nullptr) {
        qCCritical(c_ml_direct, "submitOrderData: the handle %p is no order of the direct ML service.",
                   static_cast<void*>(handle));
        if (handle != nullptr) {
            handle->finish_with_error(QStringLiteral("The order is unknown to the direct ML service."));
        }
        return;
    }
    // When the connection is down, send fails the image before returning, so the handle may
    // already have finished when this method returns.
    order->connection->send(order->info, data);
}

void DirectMLService::forgetOrder(task_info* info)
{
    // The handle is neither finished nor deleted here; it merely can no longer be found for a
    // result.
    handles.remove(info);
    // An earlier order of the record may have gone to another network.
    for (DirectMLServiceConnection* connection : qAsConst(connections)) {
        connection->forgetOrder(info);
    }
}

void DirectMLService::connection_state_changed(const QString& service_id, QAbstractSocket::SocketState state)
{
    if (state == QAbstractSocket::ConnectedState) {
        // The definition follows from the network.
        return;
    }
    // States such as connecting or closing count as well. New orders fail from here on until the
    // network sends its parameters again; images already under way are failed by the connection
    // itself.
    io_defs.remove(service_id);
    emit statusChanged(Unavailable);
}

QString DirectMLService::backend() const
{
    for (const MLServiceIODef& def : io_defs) {
        // Only a network with segmentation output is asked, and the first one that names a backend
        // decides. The result is empty before any such network has announced itself.
        if (def.output.output_type_name == QLatin1String("segmentation_result") && !def.backend.isEmpty()) {
            return def.backend;
        }
    }
    return QString();
}

void DirectMLService::parameters_received(const QString& service_id, const MLServiceIODef& def)
{
    io_defs.insert(service_id, def);
    // With two networks, a definition that arrives while the other is still unconnected is stored
    // but signals nothing.
    if (isConnected()) {
        emit statusChanged(Ready);
    }
}

void DirectMLService::result_ready(task_info* info, const QJsonObject& obj)
{
    // Taken out before finished is emitted, so that a slot may order again for the same record
    // without its new entry being removed. Null means the order was forgotten.
    MLServiceHandle* handle = handles.take(info);
    if (handle == nullptr) {
        return;
    }
    handle->result = obj;
    emit handle->finished(handle);
    // Asked after the signal: if a slot of finished has submitted the next image, the service is
    // busy and Ready is not sent.
    if (!any_connection_busy()) {
        emit statusChanged(Ready);
    }
}

void DirectMLService::order_failed(const QString& service_id, task_info* info, const QString& message,
                                   bool out_of_memory)
{
    // As with a result, the entry goes before the handle signals. A failure without a handle is
    // still logged.
    MLServiceHandle* handle = handles.take(info);
    qCWarning(c_ml_direct, "%s: order failed: %s", qUtf8Printable(service_id), qUtf8Printable(message));
    if (handle != nullptr && out_of_memory) {
        // Lack of memory ends the handle by its own call, which keeps it distinct from other
        // errors.
        handle->finish_for_memory(message);
    } else if (handle != nullptr) {
        handle->finish_with_error(message);
    }
    // After a drop the state handler's Unavailable stands.
    if (!any_connection_busy() && isConnected()) {
        emit statusChanged(Ready);
    }
}
