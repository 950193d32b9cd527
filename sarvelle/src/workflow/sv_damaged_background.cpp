#include "workflow/sv_damaged_background.h"

#include "window/sv_mainwindow.h"
#include "workflow/sv_controls.h"
#include "workflow/sv_damaged_photo.h"
#include "workflow/sv_tell.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QStringList>

namespace {

// The setting that remembers the damaged background pictures a person was
// told about, newest last, as picture_identity gives them.
const QString told_key = QStringLiteral("damaged_backgrounds_told");
// A bound on that list: the oldest entries give way.
constexpr int told_kept = 64;

// A picture file as it is now: its absolute path, size and modification
// time. A file written anew since it was told is another picture.
QString picture_identity(const QString& path)
{
    const QFileInfo info(path);
    return QStringLiteral("%1|%2|%3")
        .arg(info.absoluteFilePath())
        .arg(info.size())
        .arg(info.lastModified().toMSecsSinceEpoch());
}

// A warning told through sv_tell, with the notice's "Path".
void tell_warning(MainWindow& w, const QString& title, const QString& text, const QString& notice,
    const QString& path)
{
    sv_failure told = sv_failure_with(title, text, notice, path);
    told.icon = QMessageBox::Warning;
    sv_tell(w, told);
}

} // namespace

QString sv_background_damage_of(const olv::image_unified<olv::image_freeimage>& picture)
{
    // The one damage rule of photos: damaged when some of its pixels were
    // not read; a reader's warning on a picture read whole is no damage.
    return picture.damage().section(QLatin1Char('\n'), 0, 0);
}

void sv_tell_damaged_background(MainWindow& w, const QString& path, const QString& damage)
{
    if (damage.isEmpty()) {
        return;
    }
    const QFileInfo info(path);
    const QString identity = picture_identity(path);
    QStringList told_before = w.settings.value(told_key).toStringList();
    if (told_before.contains(identity)) {
        qInfo("The background picture '%s' is damaged (%s); it is used as far as it could be read.",
            qUtf8Printable(info.absoluteFilePath()), qUtf8Printable(damage));
        return;
    }
    // Remembered only once a person has seen the box: a log line or a notice
    // to a peer leaves the box for when a person loads the picture.
    if (sv_person_present(w)) {
        told_before.removeAll(identity);
        told_before.append(identity);
        while (told_before.size() > told_kept) {
            told_before.removeFirst();
        }
        w.settings.setValue(told_key, told_before);
    }
    tell_warning(w, QCoreApplication::translate("MainWindow", "Warning: %1 is damaged").arg(info.fileName()),
        QCoreApplication::translate("MainWindow",
            "The background picture %1 is damaged or incomplete (%2).\nIt is used as far as it could be read: "
            "check the picture before you save a cut-out over it.")
            .arg(info.absoluteFilePath(), damage),
        QStringLiteral("BackgroundDamaged"), path);
}

bool sv_unattended_leaves_damaged_background(MainWindow& w)
{
    if (w.run_account.unattended == 0 && w.folder_run_photo.isEmpty()) {
        return false;
    }
    const bool over_background =
        w.image_background && w.graphics_view != nullptr && w.graphics_view->background_type == 3;
    if (!over_background || w.background_damage.isEmpty()) {
        return false;
    }
    const QString photo = w.photo_file.path;
    const QString picture = QFileInfo(sv_controls::text(w.le_background)).fileName();
    sv_note_left_out(w, photo,
        QCoreApplication::translate("MainWindow", "damaged background %1: %2").arg(picture, w.background_damage));
    tell_warning(w,
        QCoreApplication::translate("MainWindow", "Not saved: %1 has a damaged background")
            .arg(QFileInfo(photo).fileName()),
        QCoreApplication::translate("MainWindow",
            "The background picture %1 is damaged or incomplete (%2); an unattended run saves no output over it. "
            "Check the picture and save the output yourself, or choose another background.")
            .arg(picture, w.background_damage),
        QStringLiteral("SaveFailed"), photo);
    return true;
}
