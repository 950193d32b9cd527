#pragma once

// A remote-control peer of the window's IPC server that records every
// "ActionDone" notice the window sends it.

#include "../../../support/ipc_peer.h"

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

    // The notices' argument maps, in the order they arrived.
    std::vector<QVariantMap> notices;

private:
    std::unique_ptr<olv::ipc_v2_client> client;
};

} // namespace sarvelle_test
