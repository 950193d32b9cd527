/*
 * Posts an action's name and details to the peer without waiting for the answer.
 */
#include "workflow/sv_action_notice.h"

#include "olv/ipc/ipc_v2.h"
#include "olv/ipc/ipc_v2_server.h"

#include <QObject>
#include <QVariantMap>

void sv_send_action_done(olv::ipc_v2_server& server, const QString& name, const QVariantMap& details)
{
    if (!server.is_connected()) {
        return;
    }
    QVariantMap notice = details;
    // Inserted after the copy, so name replaces a "Name" entry from details.
    notice.insert(QStringLiteral("Name"), name);
    olv::ipc_v2_response* answer = server.call_async(QStringLiteral("ActionDone"), notice);
    if (answer != nullptr) {
        // Deletion is deferred because the answer is still emitting finished.
        QObject::connect(answer, &olv::ipc_v2_response::finished, answer, &QObject::deleteLater);
    }
}
