// Deleting the shown photo from the disk, with its brush file and its own
// outputs, and showing the next photo of its folder in its place.
//
// Safety rules of this unit:
// - only the photo that is shown goes: the path field must name the loaded
//   photo, so a failed load that left the field and the images apart deletes
//   nothing;
// - the brush file is the photo's own (sv_brush_file::path_for);
// - outputs are the exact names a save writes for this photo
//   (sv_outputs_of): a file that only begins with the output name, another
//   photo's output and every folder stay;
// - the deletion is permanent: nothing goes to a trash.

#include "window/sv_mainwindow.h"

#include "workflow/scope_exit.h"
#include "workflow/sv_action_notice.h"
#include "workflow/sv_brush_file.h"
#include "workflow/sv_controls.h"
#include "workflow/sv_delete.h"
#include "workflow/sv_file_identity.h"
#include "workflow/sv_folder_listing.h"
#include "workflow/sv_output_name.h"
#include "workflow/sv_photo_leave.h"

#include "olv/widgets/message_box.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <sys/stat.h>

namespace {

QString cleaned_absolute(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The photo to show once the photo at photo_path is gone: the one after it in
// the listing (absolute paths), the first after the last or when the photo is
// not listed; the folder with "/" at its end when the listing is empty.
QString next_photo(const QStringList& listing, const QString& photo_path, const QString& folder)
{
    if (listing.isEmpty()) {
        return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    }
    const QString photo = sv_file_identity(photo_path);
    int at = -1;
    for (int i = 0; i < listing.size() && at < 0; ++i) {
        if (sv_file_identity(listing[i]) == photo) {
            at = i;
        }
    }
    return listing[(at + 1) % listing.size()];
}

// The system's error number when the file at path cannot be looked at;
// 0 when it is there or plainly not there.
int out_of_reach(const QString& path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0) {
        return 0;
    }
    const int why = errno;
    return why == ENOENT || why == ENOTDIR ? 0 : why;
}

} // namespace

bool sv_delete_confirmed(MainWindow& w)
{
    // The photo and its saved work go only by a deliberate Yes: No is the
    // default, whatever keys the person was pressing as the question opened.
    olv::message_box question(QMessageBox::Question, QCoreApplication::translate("MainWindow", "Delete image?"),
        QCoreApplication::translate("MainWindow", "Do you really want to delete this photo, brush and saved results?"),
        QMessageBox::NoButton, &w);
    olv::message_box::prepare(question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    return sv_ask_keeping_safe_default(question, QMessageBox::No) == QMessageBox::Yes;
}

void MainWindow::slot_remove_single()
{
    if (input_waits(sv_input::delete_photo, [this] { slot_remove_single(); })) {
        return;
    }
    const sv_transition_guard transition(*this);
    // 1. Only the photo that is shown.
    const QString photo = current_photo().path;
    if (image_result.isNull() || !image_input || photo.isEmpty() || photo != photo_file.path) {
        olv::message_box::critical(this, QCoreApplication::translate("MainWindow", "Error"),
            QCoreApplication::translate("MainWindow", "There is no image loaded which could be removed."),
            QMessageBox::Ok);
        return;
    }

    // 2. Unless the person confirmed it before the AI wait it ended.
    if (delete_agreed != photo_counter && !sv_delete_confirmed(*this)) {
        return;
    }

    // 3. The files, collected before anything goes.
    QStringList listing;
    for (const QString& entry : sv_list_images(photo_folder, true)) {
        listing.append(cleaned_absolute(entry));
    }
    QStringList files{photo};
    const QString brush = sv_brush_file::path_for(photo);
    if (!brush.isEmpty()) {
        files.append(brush);
    }
    const QString output_name = sv_controls::text(le_output_path);
    const int slash = output_name.lastIndexOf(QLatin1Char('/'));
    if (slash < 0 || slash == output_name.size() - 1) {
        qWarning("No output is removed: the output name '%s' names no file.", qUtf8Printable(output_name));
    } else {
        files.append(sv_outputs_of(
            output_name, sv_controls::text(le_background), sv_output_postfix(settings), photo, listing));
    }

    // 4. The photo to show next.
    const QString next = next_photo(listing, photo, photo_folder);

    // 5. and 6.
    QString errors;
    // The photo itself could not be removed.
    bool photo_kept = false;
    // The files removed besides the photo: told when the photo stays, since
    // its brush file and outputs are then gone while the photo is not.
    QStringList removed;
    for (const QString& path : files) {
        QFile file(path);
        if (!file.exists()) {
            // Gone already, or out of reach (a folder on the way that may
            // not be entered): only a photo that is not there counts as
            // removed.
            if (const int why = out_of_reach(path); path == photo && why != 0) {
                qWarning("Failed to remove '%s': %s.", qUtf8Printable(path), qUtf8Printable(qt_error_string(why)));
                errors += QStringLiteral("- ") + path + QStringLiteral(": ") + qt_error_string(why) + QLatin1Char('\n');
                photo_kept = true;
            }
            continue;
        }
        if (file.remove()) {
            qInfo("%s: Removed '%s'.", "void MainWindow::slot_remove_single()", qUtf8Printable(path));
            if (path != photo) {
                removed.append(path);
            }
        } else {
            qWarning("Failed to remove '%s': %s (%d).", qUtf8Printable(path), qUtf8Printable(file.errorString()),
                static_cast<int>(file.error()));
            errors += QStringLiteral("- ") + path + QStringLiteral(": ") + file.errorString() + QLatin1Char('\n');
            if (path == photo) {
                photo_kept = true;
            }
        }
    }
    QString errors_text =
        QCoreApplication::translate("MainWindow", "Some files could not be removed:\n%1").arg(errors);
    if (photo_kept && !removed.isEmpty()) {
        QString lines;
        for (const QString& path : removed) {
            lines += QStringLiteral("- ") + path + QLatin1Char('\n');
        }
        errors_text += QLatin1Char('\n') +
            QCoreApplication::translate("MainWindow", "The photo stays, but these of its files were removed:\n%1")
                .arg(lines);
    }
    if (!errors.isEmpty()) {
        olv::message_box::critical(this, QCoreApplication::translate("MainWindow", "Error"),
            errors_text, QMessageBox::Ok);
    }

    // 7. The next photo, without writing a brush file or an output. A photo
    // that could not be removed is left as any photo is: its brush file is
    // written, and when that fails the person may stay on it. A brush file
    // this deletion removed stays removed, as the box says: its markings
    // went with it as the person asked.
    const bool stays =
        QFileInfo::exists(photo) && !removed.contains(brush) && !sv_write_brush_before_leaving(*this);
    if (!stays) {
        const bool auto_save_was_on = sv_controls::is_on(cb_auto_save);
        sv_controls::set_checked(cb_auto_save, false);
        brush_save_blocked = true;
        const scope_exit restore([this, auto_save_was_on] {
            brush_save_blocked = false;
            sv_controls::set_checked(cb_auto_save, auto_save_was_on);
        });
        brush_markings_changed = false;
        controls_changed = false;
        if (QFileInfo(next).isFile()) {
            load_photo(next, true, true, true, true);
        }
        // No next photo, or its load was cancelled while the removed photo
        // is still the loaded one: the folder without a photo.
        if (!QFileInfo(next).isFile() || (photo_file.path == photo && !QFileInfo::exists(photo))) {
            image_input = olv::image_unified<olv::image_freeimage>();
            image_input_rotated = olv::image_unified<olv::image_freeimage>();
            photo_replaced();
            fit_photo_into_background();
            const QString folder = QFileInfo(next).absolutePath();
            if (QFileInfo(folder).isDir()) {
                load_photo(folder, true, true, true, true);
            } else {
                sv_controls::set_text(le_photo, QString());
            }
        }
    }

    // 8. Only a photo that is gone is told as removed. The box above told
    // the person who asked; the peer hears which photo stays and why, and
    // which of its other files are gone all the same.
    if (!photo_kept) {
        sv_send_action_done(ipc_server, QStringLiteral("ImageRemoved"));
    } else {
        sv_send_action_done(ipc_server, QStringLiteral("ImageNotRemoved"),
            QVariantMap{{QStringLiteral("Path"), photo}, {QStringLiteral("Message"), errors_text},
                {QStringLiteral("Removed"), removed}});
    }

    // 9.
    update_images(nullptr, false);
    update_histogram();
    update_thumbnails();
}
