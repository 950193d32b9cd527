// An answer of the cloud ML service as the client unpacks it: any body is
// read against the field lists of the order requests. An answer that is
// valid has a boolean "ok" in its object and no other envelope field there;
// one that is not valid names one of the five known reasons.
#include "ml/velquor_request.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "ml_velquor_response: %s\n", what);
    std::abort();
}

void check(const ParsedResponse& response)
{
    if (!response.valid) {
        static const QStringList reasons = {
            QStringLiteral("Empty reply"), QStringLiteral("Failed to parse response"),
            QStringLiteral("Response is not an object"), QStringLiteral("Missing required field"),
            QStringLiteral("Field has wrong type")};
        if (!reasons.contains(response.error)) {
            fail("an unknown reason");
        }
        return;
    }
    if (!response.error.isEmpty() || !response.detail.isEmpty()) {
        fail("a valid answer with a reason");
    }
    if (!response.object.value(QLatin1String("ok")).isBool()) {
        fail("a valid answer without a boolean \"ok\"");
    }
    if (response.ok != response.object.value(QLatin1String("ok")).toBool()) {
        fail("\"ok\" read differently from the object");
    }
    for (const char* name : {"message_id", "message_text", "retry_delay"}) {
        if (response.object.contains(QLatin1String(name))) {
            fail("an envelope field left in the object");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<int>(size));
    static const QList<QList<ExpectedFieldDef>> lists = {
        {},
        {{QStringLiteral("permissions"), QJsonValue::Object, true, false}},
        {{QStringLiteral("order_id"), QJsonValue::String, true, false},
         {QStringLiteral("model_input_params"), QJsonValue::Object, true, false},
         {QStringLiteral("model_output_params"), QJsonValue::Object, true, false}},
        {{QStringLiteral("data"), QJsonValue::Object, true, false}},
    };
    for (const QList<ExpectedFieldDef>& fields : lists) {
        check(parse_response(body, fields));
    }
    return 0;
}
