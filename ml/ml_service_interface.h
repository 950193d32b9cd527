#pragma once
// The abstract ML service the integration talks to, the handle of one order
// at a service, and the process table that says which order codes each ML
// process needs. Everything here lives on the GUI thread.

#include "ml/ml_enums.h"
#include "ml/task_info.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

class QLoggingCategory;
class QWidget;
class MLServiceInterface;

// The input and output definitions of one order code.
struct MLServiceIODef {
    ml_service_input_def input;
    ml_service_output_def output;
    // What computes the code's results, as the local ML service names it
    // ("onnxruntime", "opencv", "classic", "classic_no_network"); empty
    // when the service does not say.
    QString backend;
};

// One row of the process table.
struct ProcessInformation {
    bool hd_capable = false; // true exactly when hd_codes is not empty
    QSet<enums::StableOrderCode> sd_codes;
    QSet<enums::StableOrderCode> hd_codes;

    // True when the service has a definition for every code of sd_codes;
    // false for a null service.
    bool can_perform(MLServiceInterface* service) const;
    // True when the process has a high-definition variant and the service has
    // a definition for every code of sd_codes and then of hd_codes.
    bool can_perform_hd(MLServiceInterface* service) const;
};

// One order at a service. Created without parent by the service's
// createNewOrder; the integration deletes it once its finished is handled.
class MLServiceHandle : public QObject {
    Q_OBJECT
public:
    MLServiceHandle();

    QObject* private_data = nullptr; // the service's own per-order state
    MLServiceIODef io_def;
    QJsonObject result;
    bool ok = true;
    QString error;
    // The order failed because memory could not hold what it needed (the
    // image's request to the service, its line or its copy for the socket):
    // the task fails as memory.
    bool out_of_memory = false;

    // Marks the order as failed for want of memory and emits finished.
    void finish_for_memory(QString message);

public slots:
    // Marks the order as failed with the message.
    void mark_error(QString message = QString());
    // Marks the order as failed and emits finished.
    void finish_with_error(QString message = QString());

signals:
    // The input definition is known; the image may be sent.
    void params_ready(MLServiceHandle* handle);
    // The order is over, with a result or with an error.
    void finished(MLServiceHandle* handle);
};

class MLServiceInterface : public QObject {
    Q_OBJECT
public:
    enum ServiceStatus : int { Unavailable = 0, Ready = 1, Busy = 2 };
    Q_ENUM(ServiceStatus)

    explicit MLServiceInterface(QObject* parent = nullptr);
    ~MLServiceInterface() override;

    // True when the service knows the input and output definition of the code:
    // the service can perform that order code.
    virtual bool haveServiceIODef(enums::StableOrderCode code) = 0;
    virtual std::optional<MLServiceIODef> getServiceIODef(enums::StableOrderCode code) = 0;
    // The order codes the service currently offers.
    virtual QList<enums::StableOrderCode> availableServices() = 0;
    virtual bool isConnected() = 0;
    // A widget that shows the connection state; none by default.
    virtual QWidget* createWidget(QWidget* parent);
    // What computes the masks, as the service names it (see
    // MLServiceIODef::backend); empty by default.
    virtual QString backend() const;

    // The row of the process table for the process; a process missing from
    // the table gives a row without high definition and without codes.
    ProcessInformation process_information(enums::MLProcess process) const;
    const QMap<enums::MLProcess, ProcessInformation>& process_table() const { return processes; }

    static void set_handle_private(MLServiceHandle* handle, QObject* data);
    static QObject* get_handle_private(MLServiceHandle* handle);
    // The key of the code ("Car_ShadowGen"); empty for a value without a key.
    static QString stableOderCodeString(enums::StableOrderCode code);
    // Reads one order code's definition from the members input_key and
    // output_key of obj. Problems are logged to category under order_name;
    // a size that cannot be read gives no definition.
    static std::optional<MLServiceIODef> parse_service_io_def(const QLoggingCategory& category,
                                                              const QJsonObject& obj,
                                                              const QString& order_name,
                                                              const QString& input_key,
                                                              const QString& output_key);

    // What an order tells when memory could not hold its request to the
    // service (its line, its body, its copy for the socket): nothing was
    // sent. Made without allocating.
    static QString no_memory_to_send();

    // Largest edge length a definition may ask for: each order allocates
    // images of that edge length (and a network's input is far smaller: the
    // local service's is 1024).
    static constexpr int max_image_edge = 4096;

public slots:
    // Asks the service to find out again which codes it offers; nothing by
    // default.
    virtual void refreshAvailableServices();
    // Places an order for the task; a new handle, or null when no order can be
    // placed.
    virtual MLServiceHandle* createNewOrder(enums::StableOrderCode code, task_info* info) = 0;
    // Sends the encoded image of an order whose parameters have arrived.
    virtual void submitOrderData(MLServiceHandle* handle, QByteArray data) = 0;
    // The task of the record has ended: the service drops every pointer it
    // keeps to the record and its orders, so that nothing of an ended task
    // reaches it again. Nothing by default.
    virtual void forgetOrder(task_info* info);

signals:
    void availableServicesUpdated();
    void statusChanged(MLServiceInterface::ServiceStatus status);

private:
    QMap<enums::MLProcess, ProcessInformation> processes;
};

Q_DECLARE_METATYPE(MLServiceIODef)
