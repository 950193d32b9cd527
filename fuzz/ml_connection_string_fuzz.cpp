// The ML connection string given at start-up: any text is read. A string that
// is accepted names one of the two methods, a host and a process, and a cloud
// address that is accepted is https, or plain http to this machine only.
#include "ml/ml_integration.h"

#include <QByteArray>
#include <QHostAddress>
#include <QMetaEnum>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void fail(const char* what)
{
    std::fprintf(stderr, "ml_connection_string: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    const olv::ml_connection_settings s = olv::ml_integration::parse_connection_string(text);
    if (!s.error.isEmpty()) {
        return 0;
    }
    if (s.host.isEmpty()) {
        fail("accepted without a host");
    }
    if (QMetaEnum::fromType<enums::MLProcess>().valueToKey(int(s.process)) == nullptr) {
        fail("accepted with an unknown process");
    }
    if (s.method == QLatin1String("direct")) {
        if (s.service_address != s.host || !s.base_address.isEmpty()) {
            fail("a direct address other than the bare host");
        }
    } else if (s.method == QLatin1String("velquor")) {
        const bool https = s.service_address.startsWith(QLatin1String("https://"));
        const bool http = s.service_address.startsWith(QLatin1String("http://"));
        if (!https && !http) {
            fail("a cloud address without https or http");
        }
        if (http && s.host != QLatin1String("localhost") && !QHostAddress(s.host).isLoopback()) {
            fail("plain http to another machine");
        }
        if (!s.base_address.endsWith(QLatin1String("/api/v1/"))) {
            fail("a cloud base address without the API path");
        }
    } else {
        fail("accepted with an unknown method");
    }
    return 0;
}
