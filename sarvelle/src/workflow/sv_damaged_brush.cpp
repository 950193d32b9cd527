/*
 * Holds back an unattended save while the current photo carries a brush damage message: the photo
 * is noted as left out, a warning is told, and true tells the caller not to save.
 */
#include "workflow/sv_damaged_brush.h"

#include "window/sv_mainwindow.h"
#include "workflow/sv_tell.h"

#include <QCoreApplication>
#include <QFileInfo>

QString sv_damaged_brush_reason(const QString& damage)
{
    return QCoreApplication::translate("MainWindow", "brush file damaged: %1").arg(damage);
}

bool sv_unattended_leaves_damaged_brush(MainWindow& w)
{
    // Either sign of a run is enough, a nonzero unattended count or a folder run's photo. With
    // neither, or with no damage message, nothing is noted or told.
    if ((w.run_account.unattended == 0 && w.folder_run_photo.isEmpty()) || w.brush_damage.isEmpty()) {
        return false;
    }
    const QString path = w.photo_file.path;
    const QFileInfo info(path);
    sv_note_left_out(w, path, sv_damaged_brush_reason(w.brush_damage));
    sv_failure told = sv_failure_with(
        QCoreApplication::translate("MainWindow", "Not saved: the brush file of %1 is damaged").arg(info.fileName()),
        QCoreApplication::translate("MainWindow",
            "The brush file of %1 could not be read whole (%2), so its markings are not all there; an unattended run "
            "does not save its cut-out. Open the photo to check the markings and save it yourself.")
            .arg(info.absoluteFilePath(), w.brush_damage),
        QStringLiteral("SaveFailed"), path);
    told.icon = QMessageBox::Warning;
    sv_tell(w, told);
    return true;
}
