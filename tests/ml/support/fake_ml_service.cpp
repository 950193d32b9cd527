/*
 * Plays the ML service inside the test process and answers orders as the test scripts them.
 * Creating an order picks its answer mode and announces the parameters; submitting its data then
 * schedules a result or a failure, or holds the order back. Maps keyed by the handle carry mode,
 * code and data from one call to the next, and held orders are answered on demand. The
 * announcements and the scheduled answers come through zero timers, so the test must run an event
 * loop.
 */
#include "fake_ml_service.h"

#include "ml_images.h"

#include <QJsonArray>
#include <QTimer>

namespace ml_test {

QString mask_text(int n, const std::function<int(int x, int y)>& value)
{
    return base64_of(png_of(grey_image(n, n, value)));
}

// Both boxes cover the whole n x n mask. The image text goes in unchecked, so a test can also pass
// one that does not decode.
QJsonObject mask_result(const QString& image, int n)
{
    QJsonObject obj;
    obj.insert(QStringLiteral("image"), image);
    obj.insert(QStringLiteral("precise_bb"), QJsonArray{0, 0, n, n});
    obj.insert(QStringLiteral("expanded_bb"), QJsonArray{0, 0, n, n});
    return obj;
}

FakeMlService::FakeMlService(int n, QObject* parent)
    : MLServiceInterface(parent)
    , edge(n)
{
    for (int code = 0; code <= 7; ++code) {
        offered.insert(enums::StableOrderCode(code));
    }
    // Unless replaced, the answer is an even grey of 200 at the network's size, whatever was
    // submitted.
    result = [this](enums::StableOrderCode, const QByteArray&) {
        return mask_result(mask_text(edge, [](int, int) { return 200; }), edge);
    };
}

FakeMlService::~FakeMlService()
{
    // Orders nobody took over (their finished never came) are the service's.
    for (const QPointer<MLServiceHandle>& order : qAsConst(orders)) {
        // The pointer is null once a handle was deleted elsewhere, and deleting null does nothing,
        // so no handle is deleted twice.
        delete order.data();
    }
}

MLServiceIODef FakeMlService::definition() const
{
    // Built anew on each call, so a change to the parameters shows in the next order.
    MLServiceIODef def;
    def.input.image_size = QSize(edge, edge);
    def.input.image_type = 2;
    def.input.parameters = parameters;
    def.output.image_size = QSize(edge, edge);
    def.output.output_type = 3;
    def.output.output_type_name = QStringLiteral("segmentation_result");
    return def;
}

bool FakeMlService::haveServiceIODef(enums::StableOrderCode code)
{
    return offered.contains(code);
}

std::optional<MLServiceIODef> FakeMlService::getServiceIODef(enums::StableOrderCode code)
{
    if (!offered.contains(code)) {
        return std::nullopt;
    }
    return definition();
}

QList<enums::StableOrderCode> FakeMlService::availableServices()
{
    return offered.values();
}

bool FakeMlService::isConnected()
{
    return true;
}

MLServiceHandle* FakeMlService::createNewOrder(enums::StableOrderCode code, task_info* info)
{
    Q_UNUSED(info);
    placed.append(code);
    // Scripted modes are used up one per order, and later orders are answered normally: with fail
    // and late queued, the third order gets a result.
    const answer_mode mode = modes.isEmpty() ? answer : modes.takeFirst();
    if (mode == null_handle) {
        // The order is recorded as placed, but there is no handle and no change of status.
        return nullptr;
    }
    auto* handle = new MLServiceHandle;
    handle->io_def.input = definition().input;
    orders.append(handle);
    mode_of.insert(handle, mode);
    code_of.insert(handle, code);
    emit statusChanged(Busy);
    // Deferred so that the caller has the handle, and can connect to it, before the signal comes.
    // With the handle as context, the timer is dropped if the handle is deleted first.
    QTimer::singleShot(0, handle, [handle] { emit handle->params_ready(handle); });
    return handle;
}

void FakeMlService::submitOrderData(MLServiceHandle* handle, QByteArray data)
{
    received.append(data);
    data_of.insert(handle, data);
    switch (mode_of.value(handle, answer)) {
    case answer:
        QTimer::singleShot(0, handle, [this, handle, data] { answer_with_result(handle, data); });
        break;
    case fail:
        QTimer::singleShot(0, handle, [handle] { handle->finish_with_error(QStringLiteral("scripted failure")); });
        break;
    // Nothing is scheduled for these; of them only the late ones are answered by
    // send_late_answers().
    case late:
    case never:
    case null_handle:
        break;
    }
}

void FakeMlService::answer_with_result(MLServiceHandle* handle, const QByteArray& data)
{
    // Output and result are filled in before finished is emitted, because its receivers read them
    // from the handle and may take it over.
    handle->io_def.output = definition().output;
    handle->result = result(code_of.value(handle), data);
    emit statusChanged(Ready);
    emit handle->finished(handle);
}

int FakeMlService::send_late_answers()
{
    int sent = 0;
    for (const QPointer<MLServiceHandle>& order : qAsConst(orders)) {
        // Deleted handles stay in the list as null pointers and are passed over.
        if (order == nullptr) {
            continue;
        }
        const answer_mode mode = mode_of.value(order.data(), answer);
        if (mode == late) {
            answer_with_result(order.data(), data_of.value(order.data()));
            ++sent;
        }
    }
    return sent;
}

void FakeMlService::forgetOrder(task_info* info)
{
    forgotten.append(info);
}

} // namespace ml_test
