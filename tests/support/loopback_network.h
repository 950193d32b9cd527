#pragma once
// What the tests of network clients share: loopback traffic that no proxy
// from the environment sees, and a loopback port where nobody listens.

#include <QHostAddress>
#include <QTcpServer>
#include <QtGlobal>

namespace olv_test {

// Loopback requests must never go through a proxy from the environment.
inline void clear_proxy_environment()
{
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
        qunsetenv(name);
    }
}

// A port on 127.0.0.1 where nobody listens: a free one from the kernel,
// closed again. 0 when none could be had.
inline quint16 closed_loopback_port()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) {
        return 0;
    }
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace olv_test
