// The order side of the cloud ML client: the permissions of the signed-in
// account and the orders of the tasks ("order/create", "order/submit",
// "order/result"), each on the request layer of velquor_ml_service.cpp.
#include "ml/velquor_ml_service.h"

#include "olv/core/out_of_memory.h"
#include "olv/core/thread.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QNetworkReply>
#include <QSettings>
#include <QTimer>
#include <QUrl>

using velquor::impl::Reply;

namespace {

// The cloud order codes in the order of enums::StableOrderCode.
const QList<QPair<QString, enums::StableOrderCode>>& code_table()
{
    // Both directions of the mapping search this one list, so a text and a code must each stand in
    // it once for a round trip to work. A cloud code without a row is ignored among the
    // permissions, and a stable code without one turns into an empty text.
    static const QList<QPair<QString, enums::StableOrderCode>> table = {
        {QStringLiteral("car_bgr_indoor"), enums::Car_BackgroundRemoval_Studio_SD},
        {QStringLiteral("car_bgr_indoor_hd"), enums::Car_BackgroundRemoval_Studio_HD},
        {QStringLiteral("car_shg"), enums::Car_ShadowGen},
        {QStringLiteral("tavin_bgr"), enums::Tavin_BackgroundRemoval},
        {QStringLiteral("generic_bgr_sd"), enums::Generic_Background_Removal_SD},
        {QStringLiteral("generic_bgr_hd"), enums::Generic_Background_Removal_HD},
        {QStringLiteral("fashion_bgr_sd"), enums::Fashion_Background_Removal_SD},
        {QStringLiteral("fashion_bgr_hd"), enums::Fashion_Background_Removal_HD},
    };
    return table;
}

// Describes a field that must be present and not null: check_expected_fields lets a null pass just
// for fields that are not required.
ExpectedFieldDef required(const char* name, QJsonValue::Type type)
{
    return {QLatin1String(name), type, true, false};
}

// The URL of the attempt for the log, never with user information.
QByteArray logged_url(const QNetworkReply* raw)
{
    return raw->request().url().toString(QUrl::RemoveUserInfo).toUtf8();
}

// A JSON value as compact text for the log, cut like an answer body.
QByteArray logged_value(const QJsonValue& value)
{
    QByteArray text;
    if (value.isObject()) {
        text = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    } else if (value.isArray()) {
        text = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    } else {
        // Scalars take the way through QVariant; a null becomes an empty text.
        text = value.toVariant().toString().toUtf8();
    }
    return VelquorMLService::loggable_body(text);
}

// Decides whether a refused request is sent again or given up. Both bounds belong to the range:
// 700 and 799 ask again, 699 and 800 do not.
bool asks_again(int message_id)
{
    return message_id >= 700 && message_id <= 799;
}

void warn_network_error(const QNetworkReply* raw)
{
    qCWarning(c_ml_velquor, "Request to %s failed: %s (%d).", logged_url(raw).constData(),
              qUtf8Printable(raw->errorString()), int(raw->error()));
}

void warn_schema_error(const QNetworkReply* raw, const ParsedResponse& parsed, const QByteArray& body)
{
    qCWarning(c_ml_velquor, "Request to %s failed with schema error: %s (%s).", logged_url(raw).constData(),
              qUtf8Printable(parsed.error), qUtf8Printable(parsed.detail));
    qCWarning(c_ml_velquor, "Response: '%s'.", VelquorMLService::loggable_body(body).constData());
}

void warn_service_error(const QNetworkReply* raw, const Reply* reply)
{
    qCWarning(c_ml_velquor, "Request to %s failed with service error: %s (%d).", logged_url(raw).constData(),
              qUtf8Printable(reply->message_text), reply->message_id);
}

// The answer's envelope into the Reply: values the answer did not carry stay.
void copy_envelope(Reply* reply, const ParsedResponse& parsed)
{
    // ok is overwritten each time, the other values just when the answer has the field. A field
    // sent as null counts as present: parse_response turns it into 0 or an empty text, which then
    // replaces the old value.
    reply->ok = parsed.ok;
    if (parsed.message_id) {
        reply->message_id = *parsed.message_id;
    }
    if (parsed.message_text) {
        reply->message_text = *parsed.message_text;
    }
    if (parsed.retry_delay) {
        reply->retry_delay = *parsed.retry_delay;
    }
}

} // namespace

namespace velquor {
namespace impl {

// The handle is the QObject parent, so this link is deleted with it. info is the key into orders,
// which lets submitOrderData get from a handle back to its task.
HandlePrivateData::HandlePrivateData(MLServiceHandle* handle, task_info* info_)
    : QObject(handle), info(info_)
{
}

} // namespace impl
} // namespace velquor

const char* const VelquorMLService::license_id_setting = "ml_license_id";

std::optional<enums::StableOrderCode> VelquorMLService::velquor_order_code_to_StableOrderCode(const QString& text)
{
    for (const auto& entry : code_table()) {
        if (entry.first == text) {
            return entry.second;
        }
    }
    return std::nullopt;
}

QString VelquorMLService::StableOrderCode_to_velquor_order_code(enums::StableOrderCode code)
{
    for (const auto& entry : code_table()) {
        if (entry.second == code) {
            return entry.first;
        }
    }
    return QString();
}

// Read from QSettings at each call, so a changed setting counts from the next order on; an order
// under way keeps the copy made in createNewOrder.
QString VelquorMLService::configured_license_id()
{
    return QSettings().value(QLatin1String(license_id_setting), QString()).toString();
}

// A body of exactly logged_body_bytes is logged whole. A longer one is cut there and followed by
// its full size, so the log shows that something is missing.
QByteArray VelquorMLService::loggable_body(const QByteArray& body)
{
    if (body.size() <= logged_body_bytes) {
        return body;
    }
    return body.left(logged_body_bytes) + " ... (" + QByteArray::number(body.size()) + " bytes)";
}

bool VelquorMLService::haveServiceIODef(enums::StableOrderCode code)
{
    return io_defs.contains(code);
}

// Gives out a copy, so a definition held by a caller stays as it is when a later permissions
// answer replaces io_defs.
std::optional<MLServiceIODef> VelquorMLService::getServiceIODef(enums::StableOrderCode code)
{
    const auto it = io_defs.constFind(code);
    if (it == io_defs.constEnd()) {
        return std::nullopt;
    }
    return it.value();
}

QList<enums::StableOrderCode> VelquorMLService::availableServices()
{
    return io_defs.keys(); // a QMap's keys are in ascending order
}

bool VelquorMLService::isConnected()
{
    return connected;
}

// Each entry is judged for itself: an unknown name, a value of the wrong type or an unparsable
// definition drops that entry with a warning, and the rest are still read. The result may
// therefore be empty without counting as an error.
QMap<enums::StableOrderCode, MLServiceIODef> VelquorMLService::read_permissions(const QJsonObject& permissions)
{
    QMap<enums::StableOrderCode, MLServiceIODef> granted;
    for (auto it = permissions.begin(); it != permissions.end(); ++it) {
        const QString key = it.key();
        const QByteArray key_text = key.toUtf8();
        const std::optional<enums::StableOrderCode> code = velquor_order_code_to_StableOrderCode(key);
        if (!code) {
            qCWarning(c_ml_velquor, "Got permission for service name %s with no stable order code. Ignoring.",
                      key_text.constData());
            continue;
        }
        const QJsonValue value = it.value();
        if (!value.isObject()) {
            qCWarning(c_ml_velquor, "Invalid permissions for %s. Type should be %d but is %d.", key_text.constData(),
                      int(QJsonValue::Object), int(value.type()));
            qCInfo(c_ml_velquor, "%s", logged_value(value).constData());
            continue;
        }
        qCInfo(c_ml_velquor, "Got permissions for %s (stable=%s).", key_text.constData(),
               qUtf8Printable(MLServiceInterface::stableOderCodeString(*code)));
        const QJsonObject entry = value.toObject();
        // A continue inside the inner loop would go on to the next side instead of the next
        // permission, so this flag carries the verdict out.
        bool usable = true;
        for (const char* side : {"input", "output"}) {
            if (!entry.value(QLatin1String(side)).isObject()) {
                qCWarning(c_ml_velquor, "Invalid permissions for %s. \"%s\" is missing or not an object.",
                          key_text.constData(), side);
                qCInfo(c_ml_velquor, "%s", logged_value(entry).constData());
                usable = false;
                break;
            }
        }
        if (!usable) {
            continue;
        }
        const std::optional<MLServiceIODef> def = MLServiceInterface::parse_service_io_def(
            c_ml_velquor(), entry, key, QStringLiteral("input"), QStringLiteral("output"));
        if (!def) {
            qCWarning(c_ml_velquor, "Failed to parse MLServiceIODef for %s. Ignoring.", key_text.constData());
            continue;
        }
        granted.insert(*code, *def);
    }
    return granted;
}

void VelquorMLService::refreshAvailableServices()
{
    const std::optional<QString> token = get_myolv_token();
    if (!token || token->isEmpty()) {
        return;
    }
    Reply* reply = make_request(QNetworkAccessManager::GetOperation, QStringLiteral("order/permissions"),
                                {{QStringLiteral("myolv_token"), *token}}, 10000, 0);
    // Replies are deleted after their final answer and leave null pointers behind; dropping those
    // first keeps the list from growing with each refresh.
    permission_replies.removeAll(QPointer<Reply>());
    permission_replies.append(reply);
    connect(reply, &Reply::finished, this, &VelquorMLService::permissions_answered);
}

void VelquorMLService::permissions_answered(Reply* reply, QNetworkReply* raw)
{
    if (raw->error() != QNetworkReply::NoError) {
        // deleteLater takes effect only back in the event loop, so raw, which is released after
        // the reply by way of its context, can still be read for the warning.
        reply->deleteLater();
        warn_network_error(raw);
        emit statusChanged(Unavailable);
        return;
    }
    const QByteArray body = raw->readAll();
    const ParsedResponse parsed = parse_response(body, {required("permissions", QJsonValue::Object)});
    if (!parsed.valid) {
        warn_schema_error(raw, parsed, body);
        reply->deleteLater();
        emit statusChanged(Unavailable);
        return;
    }
    copy_envelope(reply, parsed);
    if (!parsed.ok) {
        warn_service_error(raw, reply);
        if (asks_again(reply->message_id)) {
            // The reply is kept here, because the new attempt reports through the same object and
            // its connection to this method. No status is emitted until a later answer settles the
            // matter.
            ask_again(reply);
        } else {
            reply->deleteLater();
            emit statusChanged(Unavailable);
        }
        return;
    }
    reply->deleteLater();
    connected = true;
    // The whole map is replaced, so a service missing from the new answer is no longer offered.
    // This comes before the signals, whose receivers may ask for availableServices at once.
    io_defs = read_permissions(parsed.object.value(QLatin1String("permissions")).toObject());
    emit statusChanged(Ready);
    emit availableServicesUpdated();
}

// Sets up the entry and returns the handle before anything is sent. Without a token it returns
// null and leaves an earlier order of the task untouched. A successful order then runs through
// create_answered, which emits params_ready, submitOrderData called from outside, submit_answered
// and result_answered, which emits finished.
MLServiceHandle* VelquorMLService::createNewOrder(enums::StableOrderCode code, task_info* info)
{
    const std::optional<QString> token = get_myolv_token();
    if (!token || token->isEmpty()) {
        return nullptr;
    }
    auto* handle = new MLServiceHandle();
    // The handle of the replaced order gets neither a result nor an error from this; its request
    // is just dropped.
    take_order(info); // an earlier order of the task is replaced
    order_in_progress order;
    order.myolv_token = *token;
    order.license_id = configured_license_id();
    order.order_code = code;
    order.handle = handle;
    // The serial tells apart orders that share one task pointer. If order 4 is replaced by order 5
    // for the same info, a step or answer still carrying 4 finds 5 in the entry and leaves it
    // alone.
    order.serial = next_order_serial++;
    orders.insert(info, order);
    set_handle_private(handle, new velquor::impl::HandlePrivateData(handle, info));
    emit statusChanged(Busy);
    // Starting from the event loop lets the caller connect to the returned handle before
    // params_ready or an error can be emitted.
    schedule_for_order(info, order.serial, &VelquorMLService::create_new_order);
    return handle;
}

// To be called after params_ready, since order_id is filled in just before that signal and goes
// out together with the image.
void VelquorMLService::submitOrderData(MLServiceHandle* handle, QByteArray data)
{
    auto* link = qobject_cast<velquor::impl::HandlePrivateData*>(get_handle_private(handle));
    if (link == nullptr) {
        qCWarning(c_ml_velquor, "submitOrderData: the handle %p is no order of the cloud ML service.",
                  static_cast<void*>(handle));
        return;
    }
    task_info* const info = link->info;
    const auto it = orders.find(info);
    // The handle of a replaced order still links to the same info, so the handles are compared
    // too; otherwise its image would go out under the newer order.
    if (it == orders.end() || it->handle != handle) {
        return; // the order has ended
    }
    try {
        // Base64 makes 4 characters of every 3 bytes and QString takes 2 bytes per character:
        // 3,000,000 bytes of data need 8,000,000 here, besides the temporary Base64 text of
        // 4,000,000. A failed allocation ends the order through the catch below.
        it->image = QString::fromLatin1(data.toBase64());
        schedule_for_order(info, it->serial, &VelquorMLService::submit_order_data);
    } catch (...) {
        end_order_for_exception(info, "order/submit", std::current_exception());
    }
}

// Drops the order and its request without telling the handle. The check comes first so that a call
// for a task without an order does not emit Ready.
void VelquorMLService::forgetOrder(task_info* info)
{
    if (!orders.contains(info)) {
        return;
    }
    take_order(info);
    ready_when_idle();
}

void VelquorMLService::create_new_order(task_info* info)
{
    const auto it = orders.constFind(info);
    if (it == orders.constEnd()) {
        return;
    }
    // Token and license come from the entry, not from the settings, so a change made after
    // createNewOrder does not mix into this order.
    send_order_request(info, QNetworkAccessManager::PostOperation, QStringLiteral("order/create"),
                       {{QStringLiteral("myolv_token"), it->myolv_token},
                        {QStringLiteral("license_id"), it->license_id},
                        {QStringLiteral("order_code"), StableOrderCode_to_velquor_order_code(it->order_code)}},
                       10000, 0, &VelquorMLService::create_answered);
}

void VelquorMLService::submit_order_data(task_info* info)
{
    const auto it = orders.constFind(info);
    if (it == orders.constEnd()) {
        return;
    }
    send_order_request(info, QNetworkAccessManager::PostOperation, QStringLiteral("order/submit"),
                       {{QStringLiteral("order_id"), it->order_id}, {QStringLiteral("image"), it->image}}, 10000, 0,
                       &VelquorMLService::submit_answered);
}

void VelquorMLService::fetch_order_result(task_info* info)
{
    const auto it = orders.constFind(info);
    if (it == orders.constEnd()) {
        return;
    }
    // Waits longer than the other order requests, 20000 ms against 10000, and passes -1 instead of
    // 0 for retries, the value ask_again sets as well.
    send_order_request(info, QNetworkAccessManager::GetOperation, QStringLiteral("order/result"),
                       {{QStringLiteral("order_id"), it->order_id}}, 20000, -1,
                       &VelquorMLService::result_answered);
}

void VelquorMLService::send_order_request(task_info* info, QNetworkAccessManager::Operation operation,
                                          const QString& path, const QJsonObject& body, int timeout_ms, int retries,
                                          void (VelquorMLService::*handler)(task_info*, quint64, Reply*,
                                                                            QNetworkReply*))
{
    // The entry must exist already, as operator[] would otherwise insert an empty one; the calling
    // steps look it up first.
    order_in_progress& order = orders[info];
    if (!order.reply.isNull()) {
        order.reply->deleteLater(); // one request per order at a time
    }
    const quint64 serial = order.serial;
    try {
        Reply* reply = make_request(operation, path, body, timeout_ms, retries);
        order.reply = reply;
        // The lambda captures the key and the serial, not a reference to the entry, because the
        // entry may be gone or replaced when the answer comes. The handler looks it up again with
        // open_order.
        connect(reply, &Reply::finished, this, [this, info, serial, handler](Reply* r, QNetworkReply* raw) {
            (this->*handler)(info, serial, r, raw);
        });
    } catch (...) {
        // The request's body (the image's Base64 in its JSON) or its
        // sending found no memory: the order ends now, as memory, instead
        // of waiting for an answer to a request never sent.
        end_order_for_exception(info, qUtf8Printable(path), std::current_exception());
    }
}

void VelquorMLService::end_order_for_exception(task_info* info, const char* request, const std::exception_ptr& error)
{
    const bool out_of_memory = olv::is_memory_exception(error);
    qCWarning(c_ml_velquor, "%s could not be sent: %s.", request, olv::describe_exception(error).c_str());
    // The arg call with two values fills both places in one pass, so a percent sign in the
    // exception's text is not taken for a place marker.
    end_order(info,
              out_of_memory ? MLServiceInterface::no_memory_to_send()
                            : QStringLiteral("The request %1 could not be sent: %2.")
                                  .arg(QLatin1String(request), QString::fromStdString(olv::describe_exception(error))),
              out_of_memory);
}

// Runs a step from the event loop. The timer's context object drops the step if the service is
// destroyed first, and the serial check drops it if the order has ended or been replaced in the
// meantime.
void VelquorMLService::schedule_for_order(task_info* info, quint64 serial, void (VelquorMLService::*step)(task_info*))
{
    QTimer::singleShot(0, this, [this, info, serial, step] {
        if (open_order(info, serial) != nullptr) {
            (this->*step)(info);
        }
    });
}

// The pointer leads into orders, so it must not be used after anything that can change the map,
// such as an emitted signal.
VelquorMLService::order_in_progress* VelquorMLService::open_order(task_info* info, quint64 serial)
{
    const auto it = orders.find(info);
    if (it == orders.end() || it->serial != serial) {
        return nullptr;
    }
    return &it.value();
}

VelquorMLService::order_in_progress VelquorMLService::take_order(task_info* info)
{
    order_in_progress order = orders.take(info);
    if (!order.reply.isNull()) {
        // order_answer may have marked this reply for deletion already; a second deleteLater does
        // no harm.
        order.reply->deleteLater();
    }
    return order;
}

// Ready speaks for the whole service: with two orders open, the end of the first emits nothing.
void VelquorMLService::ready_when_idle()
{
    if (orders.isEmpty()) {
        emit statusChanged(Ready);
    }
}

void VelquorMLService::end_order(task_info* info, const QString& text, bool out_of_memory)
{
    // The entry goes first, so that whatever a receiver of finished does with
    // the task meets no stale entry.
    const order_in_progress order = take_order(info);
    if (order.handle != nullptr && out_of_memory) {
        order.handle->finish_for_memory(text);
    } else if (order.handle != nullptr) {
        order.handle->finish_with_error(text);
    }
    // Comes after the handle was told: if a receiver has started a new order by then, orders is
    // not empty and no Ready follows its Busy.
    ready_when_idle();
}

// Sends the request again on the same Reply, so the connected handler, with the serial it
// captured, also gets the next answer.
void VelquorMLService::ask_again(Reply* reply)
{
    if (reply->context != nullptr) {
        reply->context->retries = -1;
    }
    start_request_from_reply_context(reply);
}

// Returns the answer when it is valid and ok. On nullopt everything is settled here: either the
// order has ended or the same request is under way again, so the caller just returns. The reply is
// released on every path except asking again.
std::optional<ParsedResponse> VelquorMLService::order_answer(task_info* info, Reply* reply, QNetworkReply* raw,
                                                             const char* request,
                                                             const QList<ExpectedFieldDef>& fields,
                                                             order_answer_rules rules)
{
    const QString invalid = QStringLiteral("Invalid service response in %1.").arg(QLatin1String(request));
    if (raw->error() != QNetworkReply::NoError) {
        warn_network_error(raw);
        qCWarning(c_ml_velquor, "%s", loggable_body(raw->readAll()).constData());
        end_order(info, QStringLiteral("Network error %1 in %2.").arg(int(raw->error())).arg(QLatin1String(request)));
        reply->deleteLater();
        return std::nullopt;
    }
    if (rules == order_answer_rules::create) {
        connected = true; // any create answer that arrived
    }
    const QByteArray body = raw->readAll();
    const ParsedResponse parsed = parse_response(body, fields);
    if (!parsed.valid) {
        warn_schema_error(raw, parsed, body);
        reply->deleteLater();
        end_order(info, invalid);
        return std::nullopt;
    }
    copy_envelope(reply, parsed);
    if (!parsed.ok) {
        warn_service_error(raw, reply);
        // On create, 103 (busy) asks again too.
        if (asks_again(reply->message_id) || (rules == order_answer_rules::create && reply->message_id == 103)) {
            // Message 712 leads here after any order request, 103 after create alone; a 103 from
            // submit ends the order.
            ask_again(reply);
        } else {
            end_order(info, invalid);
            reply->deleteLater();
        }
        return std::nullopt;
    }
    reply->deleteLater();
    connected = true;
    return parsed;
}

void VelquorMLService::create_answered(task_info* info, quint64 serial, Reply* reply, QNetworkReply* raw)
{
    // The order may have been forgotten or replaced while the request was under way; such a late
    // answer just releases its reply.
    if (open_order(info, serial) == nullptr) {
        reply->deleteLater();
        return;
    }
    const std::optional<ParsedResponse> parsed =
        order_answer(info, reply, raw, "order/create",
                     {required("order_id", QJsonValue::String), required("model_input_params", QJsonValue::Object),
                      required("model_output_params", QJsonValue::Object)},
                     order_answer_rules::create);
    if (!parsed) {
        return;
    }
    // Not null here: order_answer leaves the entry in place whenever it returns an answer.
    order_in_progress* order = open_order(info, serial);
    const std::optional<MLServiceIODef> def = MLServiceInterface::parse_service_io_def(
        c_ml_velquor(), parsed->object, StableOrderCode_to_velquor_order_code(order->order_code),
        QStringLiteral("model_input_params"), QStringLiteral("model_output_params"));
    if (!def) {
        end_order(info, QStringLiteral("Failed to parse network parameters in order/create."));
        return;
    }
    order->reply = nullptr;
    order->order_id = parsed->object.value(QLatin1String("order_id")).toString();
    // Copied out because a receiver of params_ready may forget the order, and the entry behind the
    // pointer with it. order_id and io_def are set before the signal, so the receiver can call
    // submitOrderData directly.
    MLServiceHandle* handle = order->handle;
    handle->io_def = *def;
    emit handle->params_ready(handle);
}

void VelquorMLService::submit_answered(task_info* info, quint64 serial, Reply* reply, QNetworkReply* raw)
{
    if (open_order(info, serial) == nullptr) {
        reply->deleteLater();
        return;
    }
    // The empty field list means that just the envelope is checked; the result is fetched by a
    // request of its own.
    if (order_answer(info, reply, raw, "order/submit", {}, order_answer_rules::others)) {
        schedule_for_order(info, serial, &VelquorMLService::fetch_order_result);
    }
}

void VelquorMLService::result_answered(task_info* info, quint64 serial, Reply* reply, QNetworkReply* raw)
{
    if (open_order(info, serial) == nullptr) {
        reply->deleteLater();
        return;
    }
    const std::optional<ParsedResponse> parsed = order_answer(
        info, reply, raw, "order/result", {required("data", QJsonValue::Object)}, order_answer_rules::others);
    if (!parsed) {
        return;
    }
    // Taken out before the signal, so a receiver can start a new order for the same task without
    // losing it afterwards; the local copy keeps the handle at hand.
    const order_in_progress order = take_order(info);
    order.handle->result = parsed->object.value(QLatin1String("data")).toObject();
    emit order.handle->finished(order.handle);
    ready_when_idle();
}
