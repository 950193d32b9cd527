#pragma once
// The direct ML service: every ML network runs as a server of its own on one
// host and listens on a TCP port of its own. The service opens one
// DirectMLServiceConnection to each network that the configured process
// needs, keeps the input and output definition each network announces while
// it is connected, places an order by handing the order's image to the
// connection of the order code's network and completes the order's handle
// when that network's result arrives, or ends it with an error when the
// network cannot deliver one. Everything here runs on the GUI thread; only
// the sockets live on the connections' network threads.
//
// The ports: each network has a fixed port (its ServiceType value); a port
// base B moves them all, network t listening at B + (t - 8000). The base of
// a connection string without a port is 8000, which gives the fixed ports.

#include "ml/direct_ml_connection.h"
#include "ml/ml_enums.h"
#include "ml/ml_service_interface.h"
#include "ml/task_info.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <optional>

// Links an order's handle to its order: the task record and the connection
// that carries it. A child of the handle, attached as its private object.
class HandlePrivateData : public QObject {
    Q_OBJECT
public:
    HandlePrivateData(MLServiceHandle* handle, task_info* info, DirectMLServiceConnection* connection);

    task_info* info = nullptr;
    DirectMLServiceConnection* connection = nullptr;
};

class DirectMLService : public MLServiceInterface {
    Q_OBJECT
public:
    // A network's fixed TCP port; the key names the connection to it.
    enum ServiceType : int {
        UnsetServiceType = 0,
        ClothNet = 8050, // no process uses it
        CarSegNet = 8100,
        CarShadowGenNet = 8150,
        TavinNet = 8200,
        GenericSegNet = 8250,
        FashionSegNet = 8300,
    };
    Q_ENUM(ServiceType)

    // The base of the fixed ports.
    static constexpr int default_port_base = 8000;

    // All tables empty; nothing connects before start.
    explicit DirectMLService(QObject* parent = nullptr);
    // Ends the network threads quietly: nothing of a service being destroyed
    // reaches the handles any more.
    ~DirectMLService() override;

    // Stores host and process, fills the network table of the process and
    // opens one connection per network, network t at port_base + (t - 8000).
    // A base that puts one of them outside 1 to 65535 is refused with a
    // critical message, before anything else happens: false.
    bool start(const QString& host, enums::MLProcess process, int port_base = default_port_base);
    // Stops every connection, in the order of the service identifiers.
    // Orders still open end with an error.
    void stop();

    bool haveServiceIODef(enums::StableOrderCode code) override;
    std::optional<MLServiceIODef> getServiceIODef(enums::StableOrderCode code) override;
    QList<enums::StableOrderCode> availableServices() override;
    // True when every connection is connected (as it last reported on the
    // GUI thread); true without connections.
    bool isConnected() override;
    // The backend that the connected segmentation networks announced.
    QString backend() const override;

    // The network's identifier ("SCarSegNet") of the order code; empty for a
    // value outside the order codes.
    static QString stable_order_code_to_service_id(enums::StableOrderCode code);
    // The networks of the process: service identifier to ServiceType.
    static QMap<QString, ServiceType> networks_of(enums::MLProcess process);
    // The order codes the process offers, in the service's order.
    static QList<enums::StableOrderCode> order_codes_of(enums::MLProcess process);
    // The port of the network for the base: port_base + (type - 8000). Not
    // checked against the TCP range.
    static int network_port(ServiceType type, int port_base);
    // The ServiceType key of the network ("CarSegNet"); empty for another
    // value.
    static QString service_type_name(ServiceType type);

    QString host;
    enums::MLProcess process = enums::MLProcess(0);
    QMap<QString, DirectMLServiceConnection*> connections;
    QMap<QString, ServiceType> networks;
    QMap<QString, MLServiceIODef> io_defs;
    QMap<task_info*, MLServiceHandle*> handles;
    // The base the connections' ports were computed from.
    int port_base = default_port_base;

public slots:
    // A new handle without parent (the caller owns it), or null when the
    // code's network is not a network of the process; params_ready follows
    // 10 ms later.
    MLServiceHandle* createNewOrder(enums::StableOrderCode code, task_info* info) override;
    // Hands the image to the connection of the order.
    void submitOrderData(MLServiceHandle* handle, QByteArray data) override;
    // Drops the record's handle (it belongs to the integration) and makes
    // every connection forget the record.
    void forgetOrder(task_info* info) override;

private:
    void connection_state_changed(const QString& service_id, QAbstractSocket::SocketState state);
    void parameters_received(const QString& service_id, const MLServiceIODef& def);
    void result_ready(task_info* info, const QJsonObject& obj);
    void order_failed(const QString& service_id, task_info* info, const QString& message, bool out_of_memory);
    bool any_connection_busy() const;
};
