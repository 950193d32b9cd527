#pragma once

// A remote-control peer of the window's IPC server that records every
// "ActionDone" notice the window sends it.

#include "../../../support/ipc_peer.h"

#include <QCoreApplication>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace sarvelle_test {

class action_done_peer
{
public:
    // Starts the server under a fresh per-test name and connects to it;
    // false after a test failure.
    bool connect(olv::ipc_v2_server& server)
    {
        const QString name = olv_test::start_ipc_server(server, false);
        if (name.isEmpty()) {
            return false;
        }
        client = std::make_unique<olv::ipc_v2_client>();
        client->register_void_command("ActionDone", [this](QVariantMap arguments) { notices.push_back(arguments); });
        const bool connected = olv_test::connect_ipc_peer(*client, name, server);
        EXPECT_TRUE(connected) << "the peer could not connect to the window's IPC server";
        return connected;
    }

    // Processes events until a notice whose "Name" is name arrived (at most
    // timeout_ms); its argument map, or an empty one.
    QVariantMap wait_for(const QString& name, int timeout_ms = 10000)
    {
        QVariantMap found;
        olv_test::process_events_until(
            [&] {
                for (const QVariantMap& notice : notices) {
                    if (notice.value(QStringLiteral("Name")).toString() == name) {
                        found = notice;
                        return true;
                    }
                }
                return false;
            },
            timeout_ms);
        return found;
    }

    // Once this returns true, every notice the window sent before it is in
    // notices: the window answers a command after the records it wrote
    // earlier on the same connection (a command it has no handler for gets
    // an empty answer), and the client runs a received notice from a
    // zero-time timer.
    bool settle(int timeout_ms = 10000)
    {
        olv::ipc_v2_response* response = client->call_async(
            QStringLiteral("Query"), {{QStringLiteral("Value"), QStringLiteral("IsBusy")}});
        const QPointer<olv::ipc_v2_response> guard(response);
        const bool answered = response->await(timeout_ms);
        if (!guard.isNull()) {
            response->deleteLater();
        }
        if (!answered) {
            return false;
        }
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return true;
    }

    // The notices' argument maps, in the order they arrived.
    std::vector<QVariantMap> notices;

private:
    std::unique_ptr<olv::ipc_v2_client> client;
};

} // namespace sarvelle_test
