#pragma once
// A companion program's side of the command channel of a window that runs as
// a child process (the real program, or a test binary run as the program).
// Header-only ("../../support/window_companion.h").

#include "ipc_peer.h"

#include "olv/ipc/ipc_v2_client.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace olv_test {

// Connects peer to the window's channel, trying again while the window
// runs and the bound lasts; whether it connected.
inline bool connect_to_window(olv::ipc_v2_client& peer, const QString& channel, QProcess& window,
    int timeout_ms = 90000)
{
    for (QDeadlineTimer deadline(timeout_ms); !deadline.hasExpired() && window.state() == QProcess::Running;) {
        if (peer.start(channel)) {
            return true;
        }
        window.waitForFinished(100);
    }
    return false;
}

// Sends the command and waits for its answer; whether it came. A window
// that ended answers nothing: no waiting out the bound then.
inline bool answered(olv::ipc_v2_client& peer, const QString& command, const QVariantMap& arguments,
    QVariant* value = nullptr, int timeout_ms = 90000)
{
    QPointer<olv::ipc_v2_response> response = peer.call_async(command, arguments);
    process_events_until(
        [&] { return response.isNull() || response->is_ready() || !peer.is_connected(); }, timeout_ms);
    const bool came = !response.isNull() && response->is_ready();
    if (!response.isNull()) {
        if (value != nullptr) {
            *value = response->get_data();
        }
        response->deleteLater();
    }
    return came;
}

// The companion's Quit ends the window normally with status 0 (a window
// that does not end within 90 s is killed after a failure).
inline void expect_quit_ends(olv::ipc_v2_client& peer, QProcess& window)
{
    EXPECT_TRUE(answered(peer, QStringLiteral("DoAction"), {{QStringLiteral("Name"), QStringLiteral("Quit")}}));
    if (!window.waitForFinished(90000)) {
        ADD_FAILURE() << "the window did not end on Quit";
        window.kill();
        window.waitForFinished(30000);
    }
    EXPECT_EQ(window.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(window.exitCode(), 0);
}

} // namespace olv_test
