#pragma once

// The "ActionDone" notice that tells a connected remote-control peer that an
// action of the window has finished.

#include <QString>
#include <QVariantMap>

namespace olv {
class ipc_v2_server;
}

// Sends "ActionDone" with "Name" = name (and the entries of details) when a
// peer is connected; the pending answer deletes itself when it has finished.
// Without a peer nothing is sent.
void sv_send_action_done(olv::ipc_v2_server& server, const QString& name, const QVariantMap& details = QVariantMap());
