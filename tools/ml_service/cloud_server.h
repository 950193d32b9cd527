#pragma once
// The stand-in of the cloud ML service on the loopback HTTP responder: JSON
// requests under "/api/v1/", every answer HTTP 200 with an application/json
// envelope {"ok", optional "message_id", "message_text", "retry_delay"}:
//
//   GET  order/permissions {"myolv_token"}                 the granted codes
//        with their definitions; an unknown token: 401
//   POST order/create {"myolv_token","license_id","order_code"}
//        {"order_id","model_input_params","model_output_params"};
//        an unknown token: 401; a code not granted: 403
//   POST order/submit {"order_id","image"}  {}; an unknown order: 404; an
//        image that is no Base64 JPEG of N × N: 422. The result is computed
//        from here on.
//   GET  order/result {"order_id"}  while not ready: 701 "Result not ready"
//        with "retry_delay"; ready: {"data":{"image","precise_bb",
//        "expanded_bb"}} (the order is then forgotten); an unknown order: 404
//   anything else: HTTP 404.
//
// A body that is not a JSON object gets 400; a computation that fails, 500
// on the result. The stand-in logs nothing: no token and no image leaves it.
//
//     olv_standin::CloudStandinServer cloud;               // N = 512
//     cloud.set_token("t-1");                              // else any token
//     cloud.listen();                                      // 127.0.0.1, free port
//     integration.init(cloud.connection_string("GenericBackgroundRemoval"), 1);
//
// Test hooks: HTTP-level faults per path through http() (a status, a raw
// body, a close without reply), service errors for the next requests of a
// path (fail_next: 7xx, 800, 103, …), k rounds of 701 before each result, a
// delay and a trickle for every computed answer, and the request log.
// Everything runs in the thread that created the server.

#include "tools/loopback_http/loopback_http_server.h"
#include "tools/ml_service/direct_server.h"

#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <map>

namespace olv_standin {

// The cloud order codes, in the order of the order code numbers.
QStringList cloud_order_codes();
// The kind of network behind a cloud order code ("car_shg" is the shadow
// generator; every other code segments).
direct_network_kind cloud_network_kind(const QString& code);

class CloudStandinServer : public QObject {
    Q_OBJECT
public:
    // Computes with the classical backdrop segmentation ("car_shg": the
    // classical shadow) until set_compute or set_async_compute says
    // otherwise.
    explicit CloudStandinServer(int edge = 512, QObject* parent = nullptr);
    ~CloudStandinServer() override;

    // Serves HTTPS (see LoopbackHttpServer::use_tls); before listen().
    bool use_tls(const QByteArray& certificate_pem, const QByteArray& key_pem, QString* error);
    // Listens on a loopback address; port 0 takes a free port.
    bool listen(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost), quint16 port = 0);
    quint16 port() const;
    // "http://127.0.0.1:<port>" ("https://…" with TLS).
    QString base_url() const;
    // "velquor+http://127.0.0.1:<port>/<process>" ("velquor+https://…").
    QString connection_string(const QString& process) const;
    int edge() const { return edge_; }

    // The one token accepted; empty (the default): any non-empty token.
    void set_token(const QString& token);
    // The codes granted to a known token (default: all eight).
    void set_grants(const QStringList& codes);
    QStringList grants() const { return grants_; }
    // Computes the result of a submitted image (N × N) of the orders of the
    // kind's codes at once.
    void set_compute(direct_compute compute, direct_network_kind kind = direct_network_kind::segmentation);
    // Computes it away from the server's thread; replaces set_compute's
    // function until reset with an empty one.
    void set_async_compute(direct_async_compute compute,
                           direct_network_kind kind = direct_network_kind::segmentation);
    // Every result is answered with 701 this many times before it is given.
    void set_result_rounds(int rounds);
    // The "retry_delay" of 701 answers and scripted service errors (ms;
    // default 100); negative: the answers carry none.
    void set_retry_delay(int ms);

    // --- Test hooks -----------------------------------------------------
    // HTTP-level scripts per request target ("/api/v1/order/create").
    LoopbackHttpServer& http() { return http_; }
    // The next count requests of the path ("order/create") get "ok" false
    // with the message number (and the retry delay); count < 0: all.
    void fail_next(const QString& path, int message_id, int count = 1, const QString& text = QString());
    // Every computed answer waits this long, or trickles at this rate.
    void set_answer_delay(int ms);
    void set_trickle(int bytes_per_second);

    // The answer to one request, as the HTTP responder sends it.
    scripted_answer respond(const recorded_request& request);

    QList<recorded_request> requests() const { return http_.requests(); }
    // Requests of the path ("order/result"); all requests for an empty path.
    int request_count(const QString& path = QString()) const;
    void clear_requests() { http_.clear_requests(); }
    // Orders created and not yet delivered.
    int open_orders() const { return orders_.size(); }

signals:
    void request_received(int index);

private:
    struct order {
        QString code;
        bool submitted = false;
        bool computed = false;
        bool compute_failed = false;
        QJsonObject data;
        int rounds_left = 0;
    };
    struct fault {
        int message_id = 0;
        int count = 0;
        QString text;
    };

    scripted_answer envelope(bool ok, const QJsonObject& members = QJsonObject()) const;
    scripted_answer service_error(int message_id, const QString& text, bool with_delay = false) const;
    scripted_answer not_found() const;
    bool token_known(const QJsonObject& body) const;
    scripted_answer permissions(const QJsonObject& body) const;
    scripted_answer create(const QJsonObject& body);
    scripted_answer submit(const QJsonObject& body);
    scripted_answer result(const QJsonObject& body);
    void computed(const QString& order_id, const direct_result& result, direct_network_kind kind);

    LoopbackHttpServer http_;
    const int edge_;
    QString token_;
    QStringList grants_;
    std::map<direct_network_kind, direct_compute> compute_;
    std::map<direct_network_kind, direct_async_compute> async_compute_;
    int result_rounds_ = 0;
    int retry_delay_ms_ = 100;
    int answer_delay_ms_ = 0;
    int trickle_ = 0;
    QHash<QString, fault> faults_;
    QHash<QString, order> orders_;
};

} // namespace olv_standin
