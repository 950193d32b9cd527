/*
 * Keeps the damage message of each damaged photo in the window's map, keyed by path, and holds
 * back unattended saves by it. The message has to be noted when the photo is read, before a save
 * asks: a photo without an entry counts as whole.
 */
#include "workflow/sv_damaged_photo.h"

#include "window/sv_mainwindow.h"
#include "workflow/sv_tell.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

// Gives a relative and an absolute spelling of a path the same entry. Symbolic links are not
// resolved, so a photo reached through a link has an entry of its own.
QString key_of(const QString& path)
{
    return QFileInfo(path).absoluteFilePath();
}

} // namespace

void sv_note_photo_damage(MainWindow& w, const QString& path, const QString& damage)
{
    if (damage.isEmpty()) {
        // A whole reading drops the earlier entry, so a file that was replaced by a good one is
        // saved again.
        w.damaged_photos.remove(key_of(path));
    } else {
        w.damaged_photos.insert(key_of(path), damage.section(QLatin1Char('\n'), 0, 0));
    }
}

QString sv_photo_damage(const MainWindow& w, const QString& path)
{
    return path.isEmpty() ? QString() : w.damaged_photos.value(key_of(path));
}

QString sv_damaged_reason(const QString& damage)
{
    return QCoreApplication::translate("MainWindow", "damaged: %1").arg(damage);
}

bool sv_unattended_leaves_damaged_photo(MainWindow& w, bool tell)
{
    if (w.run_account.unattended == 0 && w.folder_run_photo.isEmpty()) {
        return false;
    }
    const QString path = w.photo_file.path;
    const QString damage = sv_photo_damage(w, path);
    if (damage.isEmpty()) {
        return false;
    }
    const QFileInfo info(path);
    sv_note_left_out(w, path, sv_damaged_reason(damage));
    if (!tell) {
        return true;
    }
    sv_failure told = sv_failure_with(
        QCoreApplication::translate("MainWindow", "Not saved: %1 is damaged").arg(info.fileName()),
        QCoreApplication::translate("MainWindow",
            "%1 is damaged or incomplete (%2); an unattended run does not save its cut-out. Open the photo to check "
            "the picture and save it yourself.")
            .arg(info.absoluteFilePath(), damage),
        QStringLiteral("SaveFailed"), path);
    told.icon = QMessageBox::Warning;
    sv_tell(w, told);
    return true;
}
