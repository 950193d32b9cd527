/*
 * Plays the order service over HTTP: respond() checks the path, the method and any scripted fault,
 * parses the JSON body and passes it to the handler of the route. An order lives in orders_ under
 * a random id: create() adds it, submit() decodes its image and starts the computation, and
 * result() removes it once it hands out the data or the failure. Both the synchronous and the
 * asynchronous computation end in computed(), which stores the outcome in the order. Clients
 * therefore have to create, submit and then poll, and a step out of order gets an error envelope.
 */
#include "tools/ml_service/cloud_server.h"

#include "tools/ml_service/classic_segmenter.h"
#include "tools/ml_service/classic_shadow.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QPointer>
#include <QUuid>

#include <exception>

namespace olv_standin {

namespace {

const QByteArray api_prefix = QByteArrayLiteral("/api/v1/");

// Submitted images are Base64 JPEGs of N × N; the bound leaves room for
// large edges.
constexpr qint64 max_request_bytes = qint64(64) * 1024 * 1024;

// ok is only ever lowered, so a caller sets it to true once, reads several members and tests it at
// the end. A missing member counts as not being a text and yields an empty string.
QString text_of(const QJsonObject& body, const char* name, bool* ok)
{
    const QJsonValue value = body.value(QLatin1String(name));
    *ok = *ok && value.isString();
    return value.toString();
}

} // namespace

// Also the default grants and the bound on what can be granted: permissions() and create() both
// check against this list, so a code that set_grants() names but this list lacks is neither
// reported nor accepted.
QStringList cloud_order_codes()
{
    return {QStringLiteral("car_bgr_indoor"), QStringLiteral("car_bgr_indoor_hd"), QStringLiteral("car_shg"),
            QStringLiteral("tavin_bgr"),      QStringLiteral("generic_bgr_sd"),    QStringLiteral("generic_bgr_hd"),
            QStringLiteral("fashion_bgr_sd"), QStringLiteral("fashion_bgr_hd")};
}

direct_network_kind cloud_network_kind(const QString& code)
{
    return code == QLatin1String("car_shg") ? direct_network_kind::shadow : direct_network_kind::segmentation;
}

CloudStandinServer::CloudStandinServer(int edge, QObject* parent)
    : QObject(parent)
    , edge_(edge)
    , grants_(cloud_order_codes())
{
    // Only the synchronous table gets defaults. async_compute_ stays empty, which makes submit()
    // fall back to these functions.
    compute_[direct_network_kind::segmentation] = [](const QImage& image, int) { return classic_alpha_mask(image); };
    // The shadow function yields a bare image, so it is wrapped into a direct_result whose other
    // members keep their defaults.
    compute_[direct_network_kind::shadow] = [](const QImage& canvas, int) {
        direct_result result;
        result.image = classic_shadow(canvas);
        return result;
    };
    http_.set_max_body_size(max_request_bytes);
    // Each request ends up in respond(), which tests can also call directly without a connection.
    http_.set_responder([this](const recorded_request& request) { return respond(request); });
    connect(&http_, &LoopbackHttpServer::request_received, this, &CloudStandinServer::request_received);
}

CloudStandinServer::~CloudStandinServer() = default;

bool CloudStandinServer::use_tls(const QByteArray& certificate_pem, const QByteArray& key_pem, QString* error)
{
    return http_.use_tls(certificate_pem, key_pem, error);
}

bool CloudStandinServer::listen(const QHostAddress& address, quint16 port)
{
    return http_.listen(address, port);
}

quint16 CloudStandinServer::port() const
{
    return http_.port();
}

QString CloudStandinServer::base_url() const
{
    return http_.base_url();
}

QString CloudStandinServer::connection_string(const QString& process) const
{
    return QStringLiteral("velquor+%1/%2").arg(base_url(), process);
}

void CloudStandinServer::set_token(const QString& token)
{
    token_ = token;
}

void CloudStandinServer::set_grants(const QStringList& codes)
{
    grants_ = codes;
}

void CloudStandinServer::set_compute(direct_compute compute, direct_network_kind kind)
{
    // An empty function is stored as well; submit() then has nothing to call and the order ends as
    // a failed computation. A function in async_compute_ for the same kind takes precedence over
    // this one.
    compute_[kind] = std::move(compute);
}

void CloudStandinServer::set_async_compute(direct_async_compute compute, direct_network_kind kind)
{
    async_compute_[kind] = std::move(compute);
}

void CloudStandinServer::set_result_rounds(int rounds)
{
    // submit() copies the number into the order, so a change affects only images submitted
    // afterwards. Negative values count as 0.
    result_rounds_ = std::max(0, rounds);
}

void CloudStandinServer::set_retry_delay(int ms)
{
    retry_delay_ms_ = ms;
}

void CloudStandinServer::fail_next(const QString& path, int message_id, int count, const QString& text)
{
    // The key is the route without the API prefix, as respond() looks it up. A second call for the
    // same path replaces the earlier script, and a count of 0 switches it off.
    faults_.insert(path, fault{message_id, count, text.isEmpty() ? QStringLiteral("Scripted failure") : text});
}

void CloudStandinServer::set_answer_delay(int ms)
{
    answer_delay_ms_ = ms;
}

void CloudStandinServer::set_trickle(int bytes_per_second)
{
    trickle_ = bytes_per_second;
}

int CloudStandinServer::request_count(const QString& path) const
{
    if (path.isEmpty()) {
        return http_.request_count();
    }
    // The recorded targets carry the prefix and possibly a query, so the prefix is added to the
    // wanted path and the query is cut from each target before the two are compared. The method is
    // not looked at, so a request with the wrong one counts too.
    const QByteArray wanted = api_prefix + path.toUtf8();
    int count = 0;
    for (const recorded_request& request : http_.requests()) {
        const int query = request.target.indexOf('?');
        if ((query < 0 ? request.target : request.target.left(query)) == wanted) {
            ++count;
        }
    }
    return count;
}

scripted_answer CloudStandinServer::envelope(bool ok, const QJsonObject& members) const
{
    QJsonObject object = members;
    // Inserted after the members, so "ok" has the value passed in even if the members hold one of
    // that name.
    object.insert(QStringLiteral("ok"), ok);
    scripted_answer answer;
    answer.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    answer.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // The delay and the trickle are set here, so they slow error envelopes as well as results. The
    // 404 of not_found() is built separately and is not slowed.
    answer.delay_ms = answer_delay_ms_;
    answer.trickle_bytes_per_second = trickle_;
    return answer;
}

scripted_answer CloudStandinServer::service_error(int message_id, const QString& text, bool with_delay) const
{
    QJsonObject members{{QStringLiteral("message_id"), message_id}, {QStringLiteral("message_text"), text}};
    // Only callers that ask for it get the delay: the scripted faults and the "not ready" answer.
    // A delay of 0 is still sent; only a negative one leaves the member out.
    if (with_delay && retry_delay_ms_ >= 0) {
        members.insert(QStringLiteral("retry_delay"), retry_delay_ms_);
    }
    return envelope(false, members);
}

scripted_answer CloudStandinServer::not_found() const
{
    scripted_answer answer;
    answer.status = 404;
    answer.reason = "Not Found";
    answer.body = R"({"error":"Not Found"})";
    return answer;
}

scripted_answer CloudStandinServer::respond(const recorded_request& request)
{
    const int query = request.target.indexOf('?');
    const QByteArray path = query < 0 ? request.target : request.target.left(query);
    if (!path.startsWith(api_prefix)) {
        return not_found();
    }
    const QString route = QString::fromUtf8(path.mid(api_prefix.size()));
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";
    // The method belongs to the route: a POST to order/result is as unknown as a misspelt path and
    // gets the plain 404.
    const bool known = (get && (route == QLatin1String("order/permissions") || route == QLatin1String("order/result")))
                       || (post && (route == QLatin1String("order/create") || route == QLatin1String("order/submit")));
    if (!known) {
        return not_found();
    }

    // Faults come after the route check, so an unknown path does not use one up, and before the
    // body is parsed, so they also hit requests with a malformed body. A count of 2 fails two
    // requests and then rests at 0; a negative count is never lowered and fails them all.
    const auto scripted = faults_.find(route);
    if (scripted != faults_.end() && scripted->count != 0) {
        if (scripted->count > 0) {
            --scripted->count;
        }
        return service_error(scripted->message_id, scripted->text, true);
    }

    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &parse_error);
    // The GET routes carry their arguments in the body too, so an empty body is an error for them
    // as well.
    if (parse_error.error != QJsonParseError::NoError || !document.isObject()) {
        return service_error(400, QStringLiteral("Request body is not a JSON object"));
    }
    const QJsonObject body = document.object();
    if (route == QLatin1String("order/permissions")) {
        return permissions(body);
    }
    if (route == QLatin1String("order/create")) {
        return create(body);
    }
    if (route == QLatin1String("order/submit")) {
        return submit(body);
    }
    // order/result is the one route left, since the others have returned and unknown ones were
    // turned away above.
    return result(body);
}

bool CloudStandinServer::token_known(const QJsonObject& body) const
{
    const QJsonValue token = body.value(QLatin1String("myolv_token"));
    // An empty token is refused even when no particular token has been set.
    if (!token.isString() || token.toString().isEmpty()) {
        return false;
    }
    return token_.isEmpty() || token.toString() == token_;
}

scripted_answer CloudStandinServer::permissions(const QJsonObject& body) const
{
    if (!token_known(body)) {
        return service_error(401, QStringLiteral("Unknown token"));
    }
    QJsonObject granted;
    // Walks the known codes instead of grants_, so unknown granted codes drop out.
    for (const QString& code : cloud_order_codes()) {
        if (grants_.contains(code)) {
            const direct_network_kind kind = cloud_network_kind(code);
            granted.insert(code, network_definition(kind, edge_, default_network_parameters(kind)));
        }
    }
    return envelope(true, {{QStringLiteral("permissions"), granted}});
}

scripted_answer CloudStandinServer::create(const QJsonObject& body)
{
    if (!token_known(body)) {
        return service_error(401, QStringLiteral("Unknown token"));
    }
    bool ok = true;
    // The licence is only checked for being a text; its value is not used.
    text_of(body, "license_id", &ok);
    const QString code = text_of(body, "order_code", &ok);
    if (!ok) {
        return service_error(400, QStringLiteral("\"license_id\" and \"order_code\" must be texts"));
    }
    if (!grants_.contains(code) || !cloud_order_codes().contains(code)) {
        return service_error(403, QStringLiteral("Order code not granted"));
    }
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    order o;
    o.code = code;
    orders_.insert(id, o);
    const direct_network_kind kind = cloud_network_kind(code);
    // The same definition that permissions() reports for the code, here split into its input and
    // output parts, so the two answers agree.
    const QJsonObject definition = network_definition(kind, edge_, default_network_parameters(kind));
    return envelope(true, {{QStringLiteral("order_id"), id},
                           {QStringLiteral("model_input_params"), definition.value(QLatin1String("input"))},
                           {QStringLiteral("model_output_params"), definition.value(QLatin1String("output"))}});
}

scripted_answer CloudStandinServer::submit(const QJsonObject& body)
{
    bool ok = true;
    const QString id = text_of(body, "order_id", &ok);
    const QString image = text_of(body, "image", &ok);
    // An order_id that is missing or not a text reads as empty and ends here as an unknown order,
    // before ok is looked at.
    const auto it = orders_.find(id);
    if (it == orders_.end()) {
        return service_error(404, QStringLiteral("Unknown order"));
    }
    if (it->submitted) {
        return service_error(409, QStringLiteral("Order already has an image"));
    }
    // A failed decode leaves submitted false, so the client can send another image for the same
    // order.
    const direct_request decoded = ok ? read_base64_jpeg(image, edge_) : direct_request();
    if (!ok || decoded.image.isNull()) {
        return service_error(422, ok ? decoded.error : QStringLiteral("Request has no image"));
    }
    // The order is brought up to date before the computation starts, because computed() may run
    // before this method returns.
    it->submitted = true;
    it->rounds_left = result_rounds_;
    const direct_network_kind kind = cloud_network_kind(it->code);
    const auto async = async_compute_.find(kind);
    if (async != async_compute_.end() && async->second) {
        // The result can arrive after the server is gone, so the callback holds a guarded pointer.
        // It also carries the order's id instead of the iterator, which later changes to orders_
        // could invalidate.
        const QPointer<CloudStandinServer> self(this);
        const QImage image = decoded.image;
        const direct_job_drop taken =
            async->second([image]() { return image; }, edge_, [self, id, kind](const direct_result& r) {
                if (self) {
                    self->computed(id, r, kind);
                }
            });
        if (!taken) {
            // The backend's queue is full: the order fails as a computation does.
            computed(id, direct_result(), kind);
        }
    } else {
        // A missing function, an exception and a null image all reach computed() as a result
        // without an image. submit() still answers "ok"; the client learns of the failure from
        // order/result.
        direct_result r;
        const auto sync = compute_.find(kind);
        try {
            if (sync != compute_.end() && sync->second) {
                r = sync->second(decoded.image, edge_);
            }
        } catch (const std::exception&) {
            r = direct_result();
        }
        computed(id, r, kind);
    }
    return envelope(true);
}

void CloudStandinServer::computed(const QString& order_id, const direct_result& result, direct_network_kind kind)
{
    const auto it = orders_.find(order_id);
    if (it == orders_.end()) {
        return;
    }
    // A null image is the sign of failure for both kinds of computation.
    if (result.image.isNull()) {
        it->compute_failed = true;
        return;
    }
    it->data = result_object(result, kind);
    it->computed = true;
}

scripted_answer CloudStandinServer::result(const QJsonObject& body)
{
    bool ok = true;
    const QString id = text_of(body, "order_id", &ok);
    const auto it = orders_.find(id);
    if (!ok || it == orders_.end()) {
        return service_error(404, QStringLiteral("Unknown order"));
    }
    if (!it->submitted) {
        return service_error(409, QStringLiteral("Order has no image"));
    }
    // Tested before the rounds, so a failure is reported at the next poll however many rounds are
    // left. The order is erased with it, and a further poll gets 404.
    if (it->compute_failed) {
        orders_.erase(it);
        return service_error(500, QStringLiteral("Computation failed"));
    }
    // Polls use up rounds even while the computation is still running. With two rounds and a
    // finished result, the first two polls get 701 and the third gets the data.
    if (it->rounds_left > 0 || !it->computed) {
        if (it->rounds_left > 0) {
            --it->rounds_left;
        }
        return service_error(701, QStringLiteral("Result not ready"), true);
    }
    // Copied out first, since erasing the order destroys its data.
    const QJsonObject data = it->data;
    orders_.erase(it);
    return envelope(true, {{QStringLiteral("data"), data}});
}

} // namespace olv_standin
