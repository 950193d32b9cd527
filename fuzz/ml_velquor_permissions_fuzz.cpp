// A permissions answer of the cloud ML service as the client reads it: the
// body unpacked against its field list and, when "ok" is true, the granted
// services taken from its "permissions" object. Every granted code is a
// member of that object under its cloud name, and its input size is unset
// or a square within the definitions' bound.
#include "ml/velquor_ml_service.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void ignore_message(QtMsgType, const QMessageLogContext&, const QString&)
{
}

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "ml_velquor_permissions: %s\n", what);
    std::abort();
}

bool usable_size(const QSize& size)
{
    return size == QSize(-1, -1)
           || (size.width() > 0 && size.width() == size.height() && size.width() <= MLServiceInterface::max_image_edge);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_ml_velquor_permissions";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static const bool quiet = (qInstallMessageHandler(&ignore_message), true);
    (void)quiet;

    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const ParsedResponse parsed =
        parse_response(body, {{QStringLiteral("permissions"), QJsonValue::Object, true, false}});
    if (!parsed.valid || !parsed.ok) {
        return 0;
    }
    const QJsonObject permissions = parsed.object.value(QLatin1String("permissions")).toObject();
    const QMap<enums::StableOrderCode, MLServiceIODef> granted = VelquorMLService::read_permissions(permissions);
    for (auto it = granted.begin(); it != granted.end(); ++it) {
        const QString cloud_name = VelquorMLService::StableOrderCode_to_velquor_order_code(it.key());
        if (cloud_name.isEmpty() || !permissions.value(cloud_name).isObject()) {
            fail("a grant without its member");
        }
        if (!usable_size(it.value().input.image_size) || !usable_size(it.value().output.image_size)) {
            fail("a granted definition with an unusable size");
        }
    }
    return 0;
}
