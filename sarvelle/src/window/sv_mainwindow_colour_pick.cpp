// The screen colour picker's picked colour, sent to the remote peer as the
// value of the metadata field the settings name.

#include "window/sv_mainwindow.h"
#include "workflow/sv_tell.h"

#include "olv/core/global_storage.h"

#include <QDebug>
#include <QVariantMap>

#include <map>
#include <memory>

void MainWindow::on_color_picked(QColor color)
{
    qDebug() << "Picked color:" << color;
    const bool remote = olv::global_bool::get("in_remote_mode", false);
    const bool send = settings.value(QStringLiteral("pick_kx_color_metadata"), false).toBool();
    const QString code = settings.value(QStringLiteral("kx_color_metadata")).toString();
    if (remote && send && !code.isEmpty()) {
        qDebug("Dending picked color to KX. pick_kx_color_metadata: %d, kx_color_metadata: '%s'", 1,
            code.toUtf8().constData());
        olv::ipc_v2_response* response = ipc_server.call_async(
            QStringLiteral("SetMetadata"), QVariantMap{{QStringLiteral("Code"), code}, {QStringLiteral("Value"), color}});
        connect(response, &olv::ipc_v2_response::finished, this, [this, response] {
            on_set_metadata_finished(response);
        });
        return;
    }
    qDebug("Not sending picked color to KX. in_remote_mode: %d, pick_kx_color_metadata: %d, kx_color_metadata: '%s'",
        remote ? 1 : 0, send ? 1 : 0, code.toUtf8().constData());
}

void MainWindow::on_set_metadata_finished(olv::ipc_v2_response* response)
{
    // Handled once: a reply that arrives after the command was ended without
    // one must not show a second box.
    disconnect(response, &olv::ipc_v2_response::finished, this, nullptr);
    int code = -1;
    if (response->is_ready()) {
        code = response->get_data().toInt();
        if (code == 0) {
            response->deleteLater();
            return;
        }
    }

    // Built at the first failure, released at exit.
    static std::unique_ptr<const std::map<int, QString>> errors;
    if (!errors) {
        errors = std::make_unique<const std::map<int, QString>>(std::map<int, QString>{
            {-1, tr("IPC command failed.")},
            {1, tr("Metadata variable not found.")},
            {2, tr("Metadata variable not compatible.")},
        });
    }
    const auto found = errors->find(code);
    const QString error = found != errors->end() ? found->second : tr("Unknown error (%1).").arg(code);
    // A box only while a person is there; in remote mode (where the colour is
    // sent) a log line and a notice to the peer, so that nothing waits for a
    // click.
    sv_failure told;
    told.title = tr("Can't set metadata");
    told.text = tr("Can't set metadata variable:\n%1\n\nPlease make sure you have selected a valid color variable in "
                   "the settings dialog.")
                    .arg(error);
    told.icon = QMessageBox::Warning;
    told.default_button = QMessageBox::NoButton;
    told.notice = QStringLiteral("MetadataNotSet");
    told.details = QVariantMap{{QStringLiteral("Error"), code}};
    told.parent = this;
    sv_tell(*this, told);
    response->deleteLater();
}
