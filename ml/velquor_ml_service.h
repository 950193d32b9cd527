#pragma once
// The client of the cloud ML service: JSON requests under a base address over
// HTTPS (plain HTTP only to this machine), each watched by a download
// watchdog, repeated after connection failures and restarted on the
// service's demand, carrying the account token in their bodies. On them it
// learns which order codes the signed-in account may use ("order/permissions")
// and runs each order of a task through "order/create", "order/submit" and
// "order/result". GUI thread only; requests never block.

#include "ml/ml_service_interface.h"
#include "ml/velquor_request.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QLoggingCategory>
#include <QMap>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QString>
#include <QtGlobal>

#include <exception>
#include <optional>

class QNetworkReply;

// Every message of the cloud ML client goes to "ml.velquor".
Q_DECLARE_LOGGING_CATEGORY(c_ml_velquor)

namespace velquor {
namespace impl {

// Links an order's handle to its key in VelquorMLService::orders. A child of
// the handle, attached as its private object.
class HandlePrivateData : public QObject {
    Q_OBJECT
public:
    HandlePrivateData(MLServiceHandle* handle, task_info* info);

    task_info* info = nullptr;
};

} // namespace impl
} // namespace velquor

class VelquorMLService : public MLServiceInterface {
    Q_OBJECT
public:
    // Stores the base address with a final "/" and creates the network access
    // manager. Nothing is sent.
    explicit VelquorMLService(const QString& base_url, QObject* parent = nullptr);
    // Ends every request still under way; the order handles stay with their
    // callers.
    ~VelquorMLService() override;

    // One open order of a task.
    struct order_in_progress {
        QString myolv_token; // the account token when the order was placed
        QString license_id;
        enums::StableOrderCode order_code = enums::StableOrderCode(0);
        QString image; // standard Base64 with padding; empty until submitted
        MLServiceHandle* handle = nullptr; // the caller's; never deleted here
        QString order_id; // from the "order/create" answer
        // Which order of its task this is: answers are bound to it, so that
        // an answer for an earlier order of the same task (or of an earlier
        // task at the same address) is never taken for this one.
        quint64 serial = 0;
        // The request under way; released when the order ends or is
        // forgotten, which drops its retries and ask-again rounds.
        QPointer<velquor::impl::Reply> reply;
    };

    // The services granted by the last successful permissions answer.
    QMap<enums::StableOrderCode, MLServiceIODef> io_defs;
    // True from the first successful exchange on.
    bool connected = false;
    QHash<task_info*, order_in_progress> orders;

    bool haveServiceIODef(enums::StableOrderCode code) override;
    std::optional<MLServiceIODef> getServiceIODef(enums::StableOrderCode code) override;
    // The codes of io_defs in ascending order.
    QList<enums::StableOrderCode> availableServices() override;
    bool isConnected() override;

    // Sends the order's next request; nothing when the task has no open
    // order.
    void create_new_order(task_info* info);
    void submit_order_data(task_info* info);
    void fetch_order_result(task_info* info);

    // The cloud order code table, texts compared exactly: no code for a text
    // outside it, an empty text for a value outside it.
    static std::optional<enums::StableOrderCode> velquor_order_code_to_StableOrderCode(const QString& text);
    static QString StableOrderCode_to_velquor_order_code(enums::StableOrderCode code);

    // The application setting read as "license_id" when an order is placed
    // (empty by default).
    static const char* const license_id_setting;
    static QString configured_license_id();

    // Answer bodies written to the log are cut to this many bytes: they may
    // hold a Base64 image.
    static constexpr int logged_body_bytes = 2048;
    // The body as the log shows it: cut to logged_body_bytes and followed by
    // " ... (<size> bytes)" when longer.
    static QByteArray loggable_body(const QByteArray& body);

    // The granted services of a "permissions" object, member by member in
    // key order; what cannot be used is logged and skipped.
    static QMap<enums::StableOrderCode, MLServiceIODef> read_permissions(const QJsonObject& permissions);

    QString base_url;
    QNetworkAccessManager* network = nullptr; // child of the service

    // An attempt that has received more than this many bytes is aborted and
    // delivered to its caller at once, without a retry: a peer could
    // otherwise fill the memory.
    static constexpr qint64 default_max_reply_bytes = qint64(256) * 1024 * 1024;
    qint64 max_reply_bytes = default_max_reply_bytes;

    // The minimum speed below which the attempt watchdog lets its interval
    // run out.
    static constexpr int watchdog_min_speed_kib = 10;

    // Sends `body` (indented JSON, "application/json") to `path` under
    // base_url with the watchdog interval and the connection retries given
    // (-1: none and without limit). The caller connects to the Reply's
    // finished right after the call and releases the Reply with deleteLater
    // when done. Null for an operation other than HEAD, GET, PUT, POST and
    // DELETE.
    velquor::impl::Reply* make_request(QNetworkAccessManager::Operation operation, const QString& path,
                                       const QJsonObject& body, int timeout_ms, int retries);
    // Sends one attempt of the context.
    void start_request_from_context(velquor::impl::RequestContext* context);
    // Schedules a new attempt of the reply's context after the reply's
    // retry_delay when that is positive, else after 1000 ms.
    void start_request_from_reply_context(velquor::impl::Reply* reply);

    // The account token: no value without an account client, an empty text
    // while nobody is signed in.
    std::optional<QString> get_myolv_token() const;

    // "<application name>/<version> (<operating system>)", built once.
    static QString user_agent();

public slots:
    // Sends "order/permissions"; nothing without an account token.
    void refreshAvailableServices() override;
    // Places an order: a new handle, or null without an account token. The
    // "order/create" request follows from the event loop.
    MLServiceHandle* createNewOrder(enums::StableOrderCode code, task_info* info) override;
    // Keeps the bytes as the order's image and sends them from the event
    // loop; only for the open order of a handle that createNewOrder returned.
    void submitOrderData(MLServiceHandle* handle, QByteArray data) override;
    // Removes the task's open order and releases its request.
    void forgetOrder(task_info* info) override;

private:
    void permissions_answered(velquor::impl::Reply* reply, QNetworkReply* raw);
    void create_answered(task_info* info, quint64 serial, velquor::impl::Reply* reply, QNetworkReply* raw);
    void submit_answered(task_info* info, quint64 serial, velquor::impl::Reply* reply, QNetworkReply* raw);
    void result_answered(task_info* info, quint64 serial, velquor::impl::Reply* reply, QNetworkReply* raw);

    // How an order answer is read: a create answer that arrived counts as
    // connected whatever it holds, and asks again on 103 (busy) too.
    enum class order_answer_rules { create, others };
    // The common steps of an order answer: a network error, an answer that
    // cannot be unpacked or a service error ends the order with its text or
    // asks again. The answer when "ok" is true (the reply is then released
    // and connected set); no value when nothing is left to do.
    std::optional<ParsedResponse> order_answer(task_info* info, velquor::impl::Reply* reply, QNetworkReply* raw,
                                               const char* request, const QList<ExpectedFieldDef>& fields,
                                               order_answer_rules rules);
    // The task's open order when it is the order of that serial, else null.
    order_in_progress* open_order(task_info* info, quint64 serial);
    // Sends one order request and binds its answers to the order.
    void send_order_request(task_info* info, QNetworkAccessManager::Operation operation, const QString& path,
                            const QJsonObject& body, int timeout_ms, int retries,
                            void (VelquorMLService::*handler)(task_info*, quint64, velquor::impl::Reply*,
                                                              QNetworkReply*));
    // Runs step for the order later from the event loop, when it is still
    // the task's open order then.
    void schedule_for_order(task_info* info, quint64 serial, void (VelquorMLService::*step)(task_info*));
    // Ends the order with the text: the handle's finish_with_error (its
    // finish_for_memory when out_of_memory), the entry removed, Ready when
    // no order is left.
    void end_order(task_info* info, const QString& text, bool out_of_memory = false);
    // Ends the order whose request could not be made or sent for the error
    // (as memory for a std::bad_alloc); request names it in the log.
    void end_order_for_exception(task_info* info, const char* request, const std::exception_ptr& error);
    // Removes the entry and releases its request; the removed entry.
    order_in_progress take_order(task_info* info);
    void ready_when_idle();
    // Asks the service again for the same request.
    void ask_again(velquor::impl::Reply* reply);

    quint64 next_order_serial = 1;
    // The permissions requests under way, released with the service.
    QList<QPointer<velquor::impl::Reply>> permission_replies;

    // The end of the attempt whose network reply is `raw`.
    void attempt_finished(velquor::impl::RequestContext* context, QNetworkReply* raw);
    // A new attempt of the context after `delay_ms`; dropped when the context
    // is deleted first.
    void schedule_attempt(velquor::impl::RequestContext* context, int delay_ms);
};
