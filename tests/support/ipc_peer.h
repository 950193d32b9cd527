#pragma once
// An IPC server of the local command channel under a name of its own test,
// with a client peer: the name is made for a port the kernel has just handed
// out (the channel derives its port from the name's byte sum), so no two
// tests share a port. Header-only ("../../support/ipc_peer.h").
//
//     olv::ipc_v2_client peer;
//     const QString name = olv_test::start_ipc_server(window->ipc_server, false);
//     ASSERT_TRUE(olv_test::connect_ipc_peer(peer, name, window->ipc_server));

#include "olv/ipc/ipc_v2.h"
#include "olv/ipc/ipc_v2_client.h"
#include "olv/ipc/ipc_v2_server.h"

#include "loopback_network.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QString>
#include <QTimer>

#include <gtest/gtest.h>

namespace olv_test {

// A name of printable ASCII characters whose byte sum is port - 1025, so that
// ipc_v2::name_to_port maps it to that port. Distinct names are not enough:
// names with the same byte sum share a port.
inline QString ipc_name_for_port(quint16 port)
{
    const int sum = int(port) - 1025;
    const int count = (sum + 121) / 122;
    QString name;
    for (int i = 0; i < count; ++i) {
        name += QChar(sum / count + (i < sum % count ? 1 : 0));
    }
    return name;
}

// Processes events until pred holds or timeout_ms has passed; returns
// whether pred holds. A ticking timer keeps the blocking wait bounded.
template <class Predicate>
bool process_events_until(Predicate pred, int timeout_ms = 5000)
{
    const QDeadlineTimer deadline(timeout_ms);
    QTimer tick;
    tick.start(5);
    while (!pred()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// A name whose channel port nobody listens on at the moment; empty when no
// such name was found.
inline QString free_ipc_server_name()
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        const quint16 port = closed_loopback_port();
        const QString name = ipc_name_for_port(port);
        if (port > 1025 && olv::ipc_v2::name_to_port(name) == port) {
            return name;
        }
    }
    return QString();
}

// Starts the server (queue paused or not) under a fresh per-test name; a few
// attempts in case another process takes the port first. Returns the name,
// or an empty text after a test failure.
inline QString start_ipc_server(olv::ipc_v2_server& server, bool paused)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        const quint16 port = closed_loopback_port();
        if (port <= 1025) {
            continue;
        }
        const QString name = ipc_name_for_port(port);
        if (olv::ipc_v2::name_to_port(name) == port && server.start(name, paused)) {
            return name;
        }
    }
    ADD_FAILURE() << "could not start the IPC server on a free port";
    return QString();
}

// Connects the client to the server of that name and waits until the server
// sees it.
inline bool connect_ipc_peer(olv::ipc_v2_client& client, const QString& name, const olv::ipc_v2_server& server)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (client.start(name)) {
            return process_events_until([&] { return server.is_connected(); });
        }
    }
    return false;
}

} // namespace olv_test
