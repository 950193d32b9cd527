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
        return !name.isEmpty() && attach(name, server);
    }

    // Puts the window into remote mode under a fresh name, its command
    // queue running, and connects to it as its companion; false after a
    // test failure.
    template <typename Window>
    bool connect_remote(Window& window)
    {
        const QString name = olv_test::free_ipc_server_name();
        EXPECT_FALSE(name.isEmpty()) << "no free name for the window's IPC server";
        if (name.isEmpty()) {
            return false;
        }
        testing::internal::CaptureStdout();
        window.enable_remote_mode(name);
        testing::internal::GetCapturedStdout();
        const bool started = window.start_remote_queue();
        EXPECT_TRUE(started) << "remote mode did not start";
        return started && attach(name, window.ipc_server);
    }

    // Connects to the server listening under name; false after a test
    // failure.
    bool attach(const QString& name, const olv::ipc_v2_server& server)
    {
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
        bool answered = false;
        call(QStringLiteral("Query"), {{QStringLiteral("Value"), QStringLiteral("IsBusy")}}, timeout_ms, &answered);
        if (!answered) {
            return false;
        }
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return true;
    }

    // Sends a command and waits for its answer (at most timeout_ms); the
    // answer, and in answered whether one came.
    QVariant call(const QString& command, const QVariantMap& arguments, int timeout_ms = 60000,
        bool* answered = nullptr)
    {
        olv::ipc_v2_response* response = client->call_async(command, arguments);
        const QPointer<olv::ipc_v2_response> guard(response);
        const bool came = response->await(timeout_ms);
        QVariant answer;
        if (!guard.isNull()) {
            answer = came ? response->get_data() : QVariant();
            response->deleteLater();
        }
        if (answered != nullptr) {
            *answered = came;
        }
        return answer;
    }

    // The notices' argument maps, in the order they arrived.
    std::vector<QVariantMap> notices;

private:
    std::unique_ptr<olv::ipc_v2_client> client;
};

} // namespace sarvelle_test
