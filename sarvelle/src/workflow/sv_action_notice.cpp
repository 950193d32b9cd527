#include "workflow/sv_action_notice.h"

#include "olv/ipc/ipc_v2.h"
#include "olv/ipc/ipc_v2_server.h"

#include <QObject>
#include <QVariantMap>

void sv_send_action_done(olv::ipc_v2_server& server, const QString& name)
{
    if (!server.is_connected()) {
        return;
    }
    olv::ipc_v2_response* answer =
        server.call_async(QStringLiteral("ActionDone"), QVariantMap{{QStringLiteral("Name"), name}});
    if (answer != nullptr) {
        QObject::connect(answer, &olv::ipc_v2_response::finished, answer, &QObject::deleteLater);
    }
}
