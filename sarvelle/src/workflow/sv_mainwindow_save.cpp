// Saving the composed output of the current photo: the single save with its
// optional file-name dialog, and the writer that the single save, the folder
// save and the automatic save share.
//
// Safety rules of this unit:
// - every file goes through sv_atomic_write, so a failed or interrupted
//   save never leaves a half-written file;
// - folders are compared as canonical paths, so "/p/./shoot/" or a symbolic
//   link to the photo folder still puts the outputs into "output/";
// - an output that would replace the current photo or another image file of
//   the photo folder is refused like a failed write;
// - the photo's own brush file is only ever written by save_brush, which
//   keeps its settings packet and AI channels; a markings file chosen in the
//   Save Image dialog never replaces a brush file holding settings;
// - a failed write sends no "ImageSaved" notice;
// - an output whose tags find no room on the disk (or meet the file-size
//   limit) is a failed write: the output there before stays as it was.

#include "window/sv_mainwindow.h"

#include "compute/sv_compute_pass.h"
#include "workflow/scope_exit.h"
#include "workflow/sv_action_notice.h"
#include "workflow/sv_ai_requests.h"
#include "workflow/sv_atomic_write.h"
#include "workflow/sv_brush_file.h"
#include "workflow/sv_controls.h"
#include "workflow/sv_damaged_background.h"
#include "workflow/sv_damaged_brush.h"
#include "workflow/sv_damaged_photo.h"
#include "workflow/sv_file_identity.h"
#include "workflow/sv_folder_listing.h"
#include "workflow/sv_output_compose.h"
#include "workflow/sv_output_name.h"
#include "workflow/sv_output_targets.h"
#include "workflow/sv_photo_loading.h"
#include "workflow/sv_tell.h"

#include "olv/core/out_of_memory.h"
#include "olv/core/step_timer.h"
#include "olv/image/image_decode.h"
#include "olv/image/image_load.h"
#include "olv/widgets/button_dark.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QSizeF>
#include <QTimer>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <functional>
#include <set>
#include <new>

namespace {

using freeimage = olv::image_unified<olv::image_freeimage>;
using crossbreed = olv::image_unified<olv::image_crossbreed>;

void process_events()
{
    QCoreApplication::processEvents();
}

// A folder path with one "/" at its end.
QString with_slash(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

bool same_folder(const QString& a, const QString& b)
{
    return !a.isEmpty() && !b.isEmpty() && sv_folder_identity(a) == sv_folder_identity(b);
}

bool matches_image_pattern(const QString& file_name)
{
    return QDir::match(olv::freeimage_file_extensions::filter_normal(), file_name);
}

// The photo's tags that describe its picture: without the ones ExifTool
// reports about the photo's file (its dates, permissions, size, type and
// place), which written into an output would, for one, give the output the
// photo's modification time.
olv::exif_tag_map picture_tags(const olv::exif_tag_map& tags)
{
    static const QStringList file_tags{QStringLiteral("FileName"), QStringLiteral("Directory"),
        QStringLiteral("FileSize"), QStringLiteral("FileModifyDate"), QStringLiteral("FileAccessDate"),
        QStringLiteral("FileInodeChangeDate"), QStringLiteral("FileCreateDate"), QStringLiteral("FilePermissions"),
        QStringLiteral("FileAttributes"), QStringLiteral("FileUserID"), QStringLiteral("FileGroupID"),
        QStringLiteral("FileType"), QStringLiteral("FileTypeExtension"), QStringLiteral("MIMEType"),
        QStringLiteral("ExifToolVersion")};
    olv::exif_tag_map result;
    for (const auto& [key, value] : tags) {
        QString name = key.mid(key.lastIndexOf(QLatin1Char(':')) + 1);
        if (name.endsWith(QLatin1Char('#'))) {
            name.chop(1);
        }
        if (!file_tags.contains(name)) {
            result.emplace(key, value);
        }
    }
    return result;
}

// Why a specific output size cannot be saved, empty when it can (or none
// is chosen): a width or height that is not greater than twice the border
// (fields that hold no number read 0). The text names the cause: a size
// field that is empty or holds no positive number, each one; the border
// only where a size it leaves no room in was typed.
QString output_size_refusal(const MainWindow& window)
{
    if (!sv_controls::is_on(window.rb_output_size)) {
        return QString();
    }
    const long long border = sv_controls::text(window.le_output_size_border).toInt(nullptr, 10);
    QStringList causes;
    bool border_too_big = false;
    struct size_field
    {
        const olv::lineedit* field;
        const char* empty;
        const char* no_number;
    };
    const size_field fields[] = {
        {window.le_output_size_x,
            QT_TRANSLATE_NOOP("MainWindow", "The output width (the field after \"X:\") is empty."),
            QT_TRANSLATE_NOOP("MainWindow",
                "The output width (the field after \"X:\") holds \"%1\", not a number of pixels from 1 up.")},
        {window.le_output_size_y,
            QT_TRANSLATE_NOOP("MainWindow", "The output height (the field after \"Y:\") is empty."),
            QT_TRANSLATE_NOOP("MainWindow",
                "The output height (the field after \"Y:\") holds \"%1\", not a number of pixels from 1 up.")},
    };
    for (const size_field& f : fields) {
        const QString text = sv_controls::text(f.field);
        bool number = false;
        const long long size = text.toInt(&number, 10);
        if (size > 2 * border) {
            continue;
        }
        if (text.trimmed().isEmpty()) {
            causes << QCoreApplication::translate("MainWindow", f.empty);
        } else if (!number || size < 1) {
            causes << QCoreApplication::translate("MainWindow", f.no_number).arg(text);
        } else {
            border_too_big = true;
        }
    }
    if (!causes.isEmpty()) {
        causes << QCoreApplication::translate(
            "MainWindow", "Type the width and the height of the output in pixels, or choose another output size.");
    }
    if (border_too_big) {
        causes << QCoreApplication::translate("MainWindow",
            "The border is too big for the image size.\nThe image width and height values have to be at least twice "
            "as high as the border size value.");
    }
    return causes.join(QLatin1Char('\n'));
}

// A save that cannot be made or written, told with the notice "SaveFailed"
// (with "Path" when one is given); the button chosen.
QMessageBox::StandardButton tell_save_failure(MainWindow& window, const QString& title, const QString& text,
    const QString& path = QString(), QMessageBox::StandardButtons buttons = QMessageBox::Ok)
{
    return sv_tell(window, sv_failure_with(title, text, QStringLiteral("SaveFailed"), path, buttons));
}

// The box text of a file of the save that could not be written (the file
// or the output folder, at_folder for the latter): where the disk or the
// user's quota had no room, that cause and the advice to free space; where the file met the
// file-size limit of the session, that cause and the advice to raise it;
// else the questions about the folder and the drive.
QString cannot_save_text(const QString& path, bool at_folder, int error)
{
    // The text for the folder or the file, with the path and the cause.
    const auto told = [&](const char* folder_text, const char* file_text) {
        return QCoreApplication::translate("MainWindow", at_folder ? folder_text : file_text)
            .arg(path, qt_error_string(error));
    };
    if (error == EFBIG) {
        return told(QT_TRANSLATE_NOOP("MainWindow",
                        "Can't save at:\n\"%1\"\n%2. The file is larger than the file-size limit of this session "
                        "(ulimit -f): raise the limit or save a smaller output."),
            QT_TRANSLATE_NOOP("MainWindow",
                "Can't save:\n\"%1\"\n%2. The file is larger than the file-size limit of this session (ulimit -f): "
                "raise the limit or save a smaller output."));
    }
    if (error == ENOSPC || error == EDQUOT) {
        return told(QT_TRANSLATE_NOOP("MainWindow",
                        "Can't save at:\n\"%1\"\n%2. Free space on the disk or save the output elsewhere."),
            QT_TRANSLATE_NOOP(
                "MainWindow", "Can't save:\n\"%1\"\n%2. Free space on the disk or save the output elsewhere."));
    }
    return (at_folder ? QCoreApplication::translate("MainWindow",
                            "Can't save at:\n\"%1\"\nIs the dir writeable and reachable? Is the drive plugged in / "
                            "reachable?")
                      : QCoreApplication::translate("MainWindow",
                            "Can't save:\n\"%1\"\nIs the dir writeable and reachable? Is the drive plugged in / "
                            "reachable?"))
        .arg(path);
}

// An output that was not written for what it is (no memory for it, no
// picture in it), never for the folder: "Path" is the export folder. The
// log keeps it also where a box tells it.
void tell_output_not_saved(MainWindow& w, const QString& title, const QString& text)
{
    if (sv_person_present(w)) {
        const QString line = QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
        qWarning("%s: %s", qUtf8Printable(title), qUtf8Printable(line));
    }
    tell_save_failure(w, title, text, w.save_folder);
}

// The output size the Save cell asks for the window's photo.
QSizeF asked_output_size(const MainWindow& w)
{
    return sv_asked_output_size(w.output_options(),
        QSize(w.image_input_rotated.width(), w.image_input_rotated.height()),
        QSize(w.image_background.width(), w.image_background.height()));
}

// The reason a folder run names a photo with whose output memory could not
// hold: "not enough memory for an output of <w> x <h> pixels".
QString beyond_memory_reason(QSizeF size)
{
    return QCoreApplication::translate("MainWindow", "not enough memory for an output of %1 x %2 pixels")
        .arg(QString::number(size.width(), 'f', 0), QString::number(size.height(), 'f', 0));
}

// A save that memory could not serve, at whichever step (the composition,
// its colour transform, a format's writer, the tag step): told with the
// output size the Save cell asks for the photo being saved, size, and the
// advice to choose a smaller one.
void tell_save_beyond_memory(MainWindow& w, QSizeF size)
{
    tell_output_not_saved(w, olv::out_of_memory_title(),
        QCoreApplication::translate("MainWindow",
            "Can't save the output of %1 x %2 pixels: the memory for a picture of that size could not be had.\n"
            "Choose a smaller output size and save again.")
            .arg(QString::number(size.width(), 'f', 0), QString::number(size.height(), 'f', 0)));
}

// The same for the window's photo.
void tell_save_beyond_memory(MainWindow& w)
{
    tell_save_beyond_memory(w, asked_output_size(w));
}

// The advice for a lack of memory that the output's size does not cause: a
// higher address-space limit where the session has one, else more free
// memory.
QString memory_limit_advice()
{
    const std::uint64_t limit = olv::address_space_limit();
    return limit > 0 ? QCoreApplication::translate("MainWindow",
                           "Raise the address-space limit of this session (ulimit -v, %1 MiB) and save again.")
                           .arg(static_cast<qulonglong>(limit >> 20))
                     : QCoreApplication::translate("MainWindow", "Close other programs and save again.");
}

// The text of a save that memory could not serve while it composed the
// photo at its own size (the subject's box found anew, the full-size result
// and the pass into it, a copy of it or its subject cut out of it), which
// every output of the photo needs whatever its size; %1 x %2 the output size
// asked, %3 x %4 the photo's, %5 the advice.
QString composing_photo_text()
{
    return QCoreApplication::translate("MainWindow",
        "Can't save the output of %1 x %2 pixels: the memory ran out while composing the photo of %3 x %4 "
        "pixels.\n%5");
}

// The same while it composed the output over the background picture, whose
// layers are made at the background's size whatever the output size asked;
// %3 x %4 the background's size.
QString composing_on_background_text()
{
    return QCoreApplication::translate("MainWindow",
        "Can't save the output of %1 x %2 pixels: the memory ran out while composing it on the background picture "
        "of %3 x %4 pixels.\n%5");
}

// A save that memory could not serve at a step whose size the output size
// does not set: told with text (one of the two above) with the output size
// asked, size, the size of what was composed, composed, and the advice that
// can help: a higher address-space limit where the session has one, else
// more free memory.
void tell_save_beyond_memory_composing(MainWindow& w, QSizeF size, const QString& text, QSize composed)
{
    tell_output_not_saved(w, olv::out_of_memory_title(),
        text.arg(QString::number(size.width(), 'f', 0), QString::number(size.height(), 'f', 0))
            .arg(composed.width())
            .arg(composed.height())
            .arg(memory_limit_advice()));
}

// The reason a folder run names a photo with that memory could not compose
// at its own size: "not enough memory to compose the photo of <w> x <h>
// pixels".
QString composing_photo_reason(QSize photo)
{
    return QCoreApplication::translate("MainWindow", "not enough memory to compose the photo of %1 x %2 pixels")
        .arg(photo.width())
        .arg(photo.height());
}

// The reason a folder run names a photo with whose output memory could not
// compose over the background picture: "not enough memory to compose the
// output on the background picture of <w> x <h> pixels".
QString composing_on_background_reason(QSize background)
{
    return QCoreApplication::translate(
        "MainWindow", "not enough memory to compose the output on the background picture of %1 x %2 pixels")
        .arg(background.width())
        .arg(background.height());
}

// The folder save's state gone; so is the list of the photos it left out
// unless the run's end still tells it.
void end_folder_save(MainWindow& w, bool forget_left_out)
{
    if (forget_left_out) {
        w.run_account.left_out.clear();
    }
    w.busy_state.folder_save.clear();
    w.folder_run_photo.clear();
    w.folder_save_photos.clear();
    if (w.saving_dialog != nullptr) {
        w.saving_dialog->hide();
    }
    w.is_busy_saving = false;
}

// A new folder save from photo_path: its state (what an earlier run left,
// were it never ended, must not end this one), the listing of the photo's
// folder (the photos it cannot name are left out and counted all the same)
// and, with_dialog, the saving dialog (shown, which processes events); the
// window is busy saving from now on. The photo is the one the run works on.
void begin_folder_save(MainWindow& w, const QString& photo_path, bool with_dialog)
{
    sv_folder_save_record& run = w.busy_state.folder_save;
    w.folder_run_photo = photo_path;
    w.folder_save_photos.clear();
    run.clear();
    w.run_account.left_out.clear();
    run.on = photo_path;
    run.asked = asked_output_size(w);
    QDir dir(QFileInfo(photo_path).absolutePath() + QLatin1Char('/'));
    setup_qdir_filters(dir);
    QFileInfoList listing = dir.entryInfoList();
    sv_drop_undecodable_names(listing, dir.path());
    MainWindow::filter_out_brush(listing);
    for (const QFileInfo& entry : listing) {
        w.folder_save_photos.insert(entry.filePath().toUtf8());
    }
    run.unnamable = sv_account_unnamable_photos(w, dir.path());
    if (with_dialog && w.saving_dialog != nullptr) {
        w.saving_dialog->cancelled = false;
        w.saving_dialog->show(true);
        w.saving_dialog->raise();
        process_events();
        w.centre_saving_dialog();
        w.saving_dialog->activateWindow();
        w.saving_dialog->progress_bar->setRange(0, static_cast<int>(w.folder_save_photos.size()));
        w.saving_dialog->progress_bar->setValue(0);
        w.saving_dialog->progress_bar->setTextVisible(true);
        w.saving_dialog->cancelled = false;
    }
    w.is_busy_saving = true;
}

// The folder save's end with its one word about the photos it left out.
void end_folder_save_telling(MainWindow& w)
{
    const sv_folder_save_record& run = w.busy_state.folder_save;
    const int total = static_cast<int>(w.folder_save_photos.size()) + run.unnamable;
    const int written = run.written;
    end_folder_save(w, false);
    sv_tell_run_end(w, MainWindow::tr("Save All in Folder"), MainWindow::tr("saved"), written, total);
}

// Whether the folder save has named path among the photos it left out.
bool named_left_out(const MainWindow& w, const QString& path)
{
    const QString entry_start = QFileInfo(path).fileName() + QStringLiteral(" (");
    for (const QString& entry : w.run_account.left_out) {
        if (entry.startsWith(entry_start)) {
            return true;
        }
    }
    return false;
}

// The listed photos of the folder save after path, in the order the run
// goes (wrapping at the end of the listing), path itself left out.
QStringList listed_after(const MainWindow& w, const QString& path)
{
    const std::set<QByteArray>& listed = w.folder_save_photos;
    const auto from = listed.upper_bound(path.toUtf8());
    QStringList order;
    for (auto at = from; at != listed.end(); ++at) {
        order << QString::fromUtf8(*at);
    }
    for (auto at = listed.begin(); at != from; ++at) {
        if (*at != path.toUtf8()) {
            order << QString::fromUtf8(*at);
        }
    }
    return order;
}

// The listed photo the folder save was opening when memory stopped its step
// from the photo it had given up: the first one after that photo that it
// had neither saved nor passed over (those before were passed over, and
// named as they were).
QString photo_being_opened(const MainWindow& w)
{
    const sv_folder_save_record& run = w.busy_state.folder_save;
    for (const QString& path : listed_after(w, run.stepped_from)) {
        if (run.saved.count(path) == 0 && !named_left_out(w, path)) {
            return path;
        }
    }
    return QString();
}

// The folder save stopped at photo, which it names with reason; every
// listed photo it neither saved nor named is named with not_tried, in the
// order the run would have gone; then the run's one word.
void stop_folder_save(MainWindow& w, const QString& photo, const QString& reason, const QString& not_tried)
{
    if (!photo.isEmpty()) {
        sv_note_left_out(w, photo, reason);
    }
    const sv_folder_save_record& run = w.busy_state.folder_save;
    for (const QString& path : listed_after(w, photo)) {
        if (run.saved.count(path) == 0) {
            sv_note_left_out(w, path, not_tried);
        }
    }
    end_folder_save_telling(w);
}

// The same for want of memory: the photos not tried are named so.
void stop_folder_save_for_memory(MainWindow& w, const QString& photo, const QString& reason)
{
    stop_folder_save(w, photo, reason,
        QCoreApplication::translate("MainWindow", "not tried: the run stopped for lack of memory"));
}

// The part of a folder save's photo's work before its output.
enum class photo_work
{
    ai_request,
    brush_write,
};

// Memory that the AI request or the brush write of the folder save's photo
// could not have (a thread that could not start included), thrown where
// that work was done; photo is the photo's size.
struct photo_work_beyond_memory : std::bad_alloc
{
    photo_work_beyond_memory(photo_work step, QSize photo) : step(step), photo(photo) {}
    const char* what() const noexcept override { return "the memory for a photo's work could not be had"; }
    photo_work step;
    QSize photo;
};

// A folder save's photo whose AI request or brush write memory could not
// serve: its one save failure, with the photo's size (its output's size is
// not what failed: the subject it is cut to may not be known yet) and the
// advice for the limit; the reason its run names it with.
QString tell_photo_work_beyond_memory(MainWindow& w, const photo_work_beyond_memory& failure)
{
    const int width = failure.photo.width();
    const int height = failure.photo.height();
    const bool ai_request = failure.step == photo_work::ai_request;
    const QString text = ai_request
        ? QCoreApplication::translate("MainWindow",
              "Can't save the output of the photo of %1 x %2 pixels: the memory ran out while its AI mask was "
              "asked for.\n%3")
        : QCoreApplication::translate("MainWindow",
              "Can't save the output of the photo of %1 x %2 pixels: the memory ran out while its brush file was "
              "written.\n%3");
    tell_output_not_saved(w, olv::out_of_memory_title(), text.arg(width).arg(height).arg(memory_limit_advice()));
    const QString reason = ai_request
        ? QCoreApplication::translate(
              "MainWindow", "not enough memory to ask for the AI mask of the photo of %1 x %2 pixels")
        : QCoreApplication::translate(
              "MainWindow", "not enough memory to write the brush file of the photo of %1 x %2 pixels");
    return reason.arg(width).arg(height);
}

} // namespace

void MainWindow::slot_save_single()
{
    take_input(sv_input::save, [this] { save_single(false); });
}

void MainWindow::centre_saving_dialog()
{
    QRect moved = saving_dialog->geometry();
    moved.moveCenter(geometry().center());
    const QScreen* on = screen();
    if (on != nullptr && on->availableGeometry().contains(moved)) {
        saving_dialog->setGeometry(moved);
    }
}

// Memory that a step of the save could not have ends the save there, told
// as a save that memory could not serve; the window goes on.
void MainWindow::save_single(bool ask)
try {
    const sv_memory_told_by_caller memory_told;
    const sv_transition_guard transition(*this, sv_busy_kind::saving);
    const sv_current_photo owner = current_photo();
    // 1. What the display looks like now.
    const int remembered_view_mode = view_mode;
    const bool remembered_highlight = sv_controls::is_on(button_highlight_markings);
    const bool remembered_stains = sv_controls::is_on(button_show_stain_remover);
    const auto dialog_showing = [this] { return saving_dialog != nullptr && saving_dialog->isVisible(); };
    const auto hide_dialog = [this] {
        if (saving_dialog != nullptr) {
            saving_dialog->hide();
        }
    };

    // 2. Inside a running save the display goes into the saving state.
    if (dialog_showing()) {
        const bool in_saving_state =
            view_mode == 3 && sv_controls::is_on(button_highlight_markings) &&
            sv_controls::is_on(button_show_stain_remover);
        if (!in_saving_state) {
            select_view_mode(3);
            view_mode = 3;
            sv_controls::set_checked(button_highlight_markings, true);
            sv_controls::set_checked(button_show_stain_remover, true);
            update_images(nullptr, false);
        }
    }

    // 3. A photo must be there.
    if (!image_input_rotated || image_input_rotated.width() < 1 || image_input_rotated.height() < 1) {
        hide_dialog();
        tell_save_failure(*this, QCoreApplication::translate("MainWindow", "Error"),
            QCoreApplication::translate(
                "MainWindow", "There's no output image which could be saved.\nYou need to load a photo first."));
        return;
    }

    // 4. The requested size must be typed, and the border leave room in it.
    const QString size_refused = output_size_refusal(*this);
    if (!size_refused.isEmpty()) {
        hide_dialog();
        tell_save_failure(*this, QCoreApplication::translate("MainWindow", "Error"), size_refused);
        return;
    }

    // 5. The base name: the photo path without the extension of its file
    // name (the whole path when the file name has none).
    const QString photo_path = owner.path;
    QString base = photo_path.isEmpty() ? QString() : sv_brush_file::key_for(photo_path);

    // 6. The file-name dialog.
    if (ask) {
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) +
                                 QLatin1Char('/');
        QString folder = settings.value(QStringLiteral("dir_save_image"), pictures).toString();
        if (!QDir(folder).exists()) {
            folder = pictures;
        }
        const QString start = QDir(folder).filePath(QFileInfo(photo_path).completeBaseName());
        const QString chosen = QFileDialog::getSaveFileName(this, QCoreApplication::translate("MainWindow", "Save Image"), start,
            olv::freeimage_file_extensions::save_filter_normal(true));
        if (chosen.isEmpty()) {
            return;
        }
        base = chosen;
        settings.setValue(QStringLiteral("dir_save_image"), QFileInfo(chosen).absolutePath());
    }

    // 7.
    if (base.isEmpty()) {
        return;
    }

    // 8. The markings.
    if (sv_compute::mask_non_uniform(image_mask_brush) && (brush_markings_changed || controls_changed)) {
        const QString markings_path = base + QStringLiteral(".brush");
        const QString own_brush_file = sv_brush_file::path_for(photo_path);
        if (!ask || (!own_brush_file.isEmpty() && sv_file_identity(markings_path) == sv_file_identity(own_brush_file))) {
            // The photo's own brush file keeps its settings and AI channels.
            save_brush(false, QString(), true);
        } else if (sv_brush_file::holds_settings_packet(markings_path)) {
            qInfo("Not replacing \"%s\": it is a brush file with settings; the markings are not written.",
                qUtf8Printable(markings_path));
        } else {
            const auto still_owner = [this, &owner] { return is_current(owner); };
            while (!sv_atomic_save(image_mask_brush, markings_path, QStringLiteral("PNG"), 100,
                olv::save_libraries::fpng, true, true, false, sv_metadata_failure::logged, still_owner)) {
                if (!still_owner()) {
                    qWarning("save_single: the photo changed while \"%s\" was being written; it is left as it was.",
                        qUtf8Printable(markings_path));
                    return;
                }
                const auto answer = tell_save_failure(*this,
                    QCoreApplication::translate("MainWindow", "Saving failed: %1").arg(markings_path),
                    cannot_save_text(markings_path, false, sv_atomic_write_error()), markings_path,
                    QMessageBox::Retry | QMessageBox::Cancel);
                if (answer != QMessageBox::Retry) {
                    return;
                }
            }
        }
    }

    // 9. The saving dialog, unless a running save shows it already. The
    // save's own dialog goes however the save ends.
    const bool nested = dialog_showing();
    const scope_exit own_dialog([this, nested, hide_dialog] {
        if (!nested) {
            hide_dialog();
            is_busy_saving = false;
        }
    });
    if (!nested && saving_dialog != nullptr) {
        set_output_filename();
        saving_dialog->cancelled = false;
        saving_dialog->show(false);
        saving_dialog->raise();
        process_events();
        centre_saving_dialog();
        saving_dialog->activateWindow();
        saving_dialog->progress_bar->setRange(0, 1);
        saving_dialog->progress_bar->setValue(0);
        saving_dialog->progress_bar->setTextVisible(true);
        is_busy_saving = true;
        process_events();
    }

    // 10. and 11.
    update_images(nullptr, false);
    save(ask ? base : QString());

    // 12. Back to the display as it was; a running save keeps its dialog.
    select_view_mode(remembered_view_mode);
    view_mode = remembered_view_mode;
    sv_controls::set_checked(button_highlight_markings, remembered_highlight);
    sv_controls::set_checked(button_show_stain_remover, remembered_stains);
    update_images(nullptr, false);
} catch (const std::bad_alloc&) {
    tell_save_beyond_memory(*this);
}

bool MainWindow::save(QString name)
{
    // 1.
    const sv_transition_guard transition(*this, sv_busy_kind::saving);
    olv::step_timer timer("save", true);
    // A damaged photo's cut-out, an output over a damaged background
    // picture, or one of a photo whose brush file was not read whole, is
    // saved only by a person who has seen it.
    if (sv_unattended_leaves_damaged_photo(*this) || sv_unattended_leaves_damaged_background(*this) ||
        sv_unattended_leaves_damaged_brush(*this)) {
        return false;
    }
    // The photo this output belongs to: nothing is written once another
    // photo has taken its place.
    const sv_current_photo owner = current_photo();
    // A lack of memory is told by this save alone, once, with the output
    // size asked for its photo, and noted for the folder save it serves.
    const sv_memory_told_by_caller memory_told;
    const QSizeF asked_first = asked_output_size(*this);
    const QSize photo_first(image_input_rotated.width(), image_input_rotated.height());
    const QSize background_first(image_background.width(), image_background.height());
    busy_state.folder_save.memory_reason.clear();
    // short_of: where memory ran out, as the step that found it says
    // (sv_compose_status): while the photo was composed at its own size,
    // while a layer was made at the background picture's size, or else for
    // the output's picture; told with the size that could not be had.
    const auto beyond_memory = [this, &owner, &asked_first, &photo_first, &background_first](
                                   sv_compose_status short_of) {
        const bool current = is_current(owner);
        const QSizeF asked = current ? asked_output_size(*this) : asked_first;
        if (short_of == sv_compose_status::no_memory_for_photo ||
            short_of == sv_compose_status::no_memory_for_background) {
            const bool on_background = short_of == sv_compose_status::no_memory_for_background;
            QSize composed = on_background ? background_first : photo_first;
            if (current) {
                composed = on_background ? QSize(image_background.width(), image_background.height())
                                         : QSize(image_input_rotated.width(), image_input_rotated.height());
            }
            tell_save_beyond_memory_composing(
                *this, asked, on_background ? composing_on_background_text() : composing_photo_text(), composed);
            busy_state.folder_save.memory_reason =
                on_background ? composing_on_background_reason(composed) : composing_photo_reason(composed);
            return;
        }
        tell_save_beyond_memory(*this, asked);
        busy_state.folder_save.memory_reason = beyond_memory_reason(asked);
    };
    bool refused_for_photo = false;
    const std::function<bool()> still_owner = [this, &owner, &refused_for_photo] {
        if (is_current(owner)) {
            return true;
        }
        if (!refused_for_photo) {
            qWarning("save: the photo changed while the output of \"%s\" was being saved; nothing more is written.",
                qUtf8Printable(owner.path));
        }
        refused_for_photo = true;
        return false;
    };

    // 2. The output folder.
    if (name.isEmpty()) {
        save_folder = sv_output_name(save_folder, QString(), QString());
        QDir().mkpath(save_folder);
        if (same_folder(save_folder, photo_folder)) {
            QDir(save_folder).mkdir(QStringLiteral("output"));
            save_folder += QStringLiteral("output/");
            set_output_filename();
        }
        name = sv_controls::text(le_output_path);
    }

    // 3. The subject's box, found anew.
    try {
        border_shrink(false, true);
    } catch (...) {
        // A pass whose thread could not start counts as memory too.
        if (!olv::is_memory_exception(std::current_exception())) {
            throw;
        }
        beyond_memory(sv_compose_status::no_memory_for_photo);
        return false;
    }
    timer.add_step("A");
    process_events();

    bool failed = false;
    // error: why the write of an output failed (0 where no write failed);
    // reached: the folder that write reached. A lack of room is told with
    // the folder where it lies, which a link may have led elsewhere; "Path"
    // stays the export folder.
    const auto saving_failed_box = [this](int error, const QString& reached) {
        const bool room = error == ENOSPC || error == EDQUOT;
        const QString folder = room && !reached.isEmpty() ? with_slash(reached) : save_folder;
        tell_save_failure(*this, QCoreApplication::translate("MainWindow", "Error: Saving failed at: %1").arg(folder),
            cannot_save_text(folder, true, error), save_folder);
    };

    // 4. and 5. The full-size result.
    freeimage output;
    sv_compose_status status = sv_compose_status::no_memory;
    // Where a lack of memory found before the composition's answer is told:
    // the photo's at its own size until the composition of the output
    // begins, and from then on also where the pass met and told one;
    // otherwise the composition says where it ran out.
    sv_compose_status short_of = sv_compose_status::no_memory_for_photo;
    try {
        // Made without the general out-of-memory message: a result that
        // cannot be had is told once, as the save's.
        crossbreed result;
        static_cast<olv::image_crossbreed&>(result) =
            QImage(image_input_rotated.width(), image_input_rotated.height(), QImage::Format_ARGB32);
        if (!result.isNull()) {
            result.fill(0xff000000u);
            auto params = std::make_unique<update_images_parameters>();
            params->rect = QRect();
            params->main_window = instance != nullptr ? instance : this;
            params->image_input_rotated = image_input_rotated.to_image_access_argb32();
            sv_compute::point_at_window_masks(*params, *this);
            params->image_result = &result;
            params->rect_crop = QRectF(qRound(rect_crop.x()), qRound(rect_crop.y()), qRound(rect_crop.width()),
                qRound(rect_crop.height()));
            params->use_view_options = false;
            params->mode = 3;
            update_images(std::move(params), false);
            timer.add_step("update_images");
            process_events();

            // 6. The composition appends the background suffix to name. A
            // lack of memory the pass met and told is the photo's.
            if (!memory_told.reported()) {
                short_of = sv_compose_status::no_memory;
            }
            const int kind = graphics_view != nullptr ? graphics_view->background_type : 0;
            status = kind == 3 ? save_with_background(output, name, result)
                               : save_without_background(output, name, result);
            timer.add_step("B");
        }
    } catch (...) {
        // The photo-sized result, the compute pass into it or the
        // composition.
        if (!olv::is_memory_exception(std::current_exception())) {
            throw;
        }
        output = freeimage();
        status = short_of;
    }
    if (sv_compose_out_of_memory(status) && short_of == sv_compose_status::no_memory_for_photo) {
        status = short_of;
    }

    if (status == sv_compose_status::no_background) {
        failed = true;
        tell_save_failure(*this, QCoreApplication::translate("MainWindow", "Error"),
            QCoreApplication::translate(
                "MainWindow", "No background image is loaded.\nChoose a background image or another background."));
    } else if (sv_compose_out_of_memory(status) || (!output && memory_told.reported())) {
        // Nothing to write: told as what it is, never as the folder.
        failed = true;
        beyond_memory(sv_compose_out_of_memory(status) ? status : short_of);
    } else if (!output) {
        failed = true;
        tell_output_not_saved(*this, QCoreApplication::translate("MainWindow", "Error"),
            QCoreApplication::translate("MainWindow",
                "Can't save the output of %1 x %2 pixels: it holds no picture, so there is nothing to save.\n"
                "Choose another output size and save again.")
                .arg(output.width())
                .arg(output.height()));
    } else {
        // 7.
        if ((saving_dialog != nullptr && saving_dialog->cancelled) || !still_owner()) {
            return false;
        }
        // The output carries the photo's tags; the save sets Orientation 1.
        output.exif_tags = picture_tags(image_input_rotated.exif_tags);

        // 8. The enabled formats, in their order.
        process_events();
        const QString photo_canonical = owner.identity;
        const QString photo_folder_canonical = sv_folder_identity(photo_folder);
        int write_error = 0;
        QString write_folder;
        for (const sv_output_target& target : sv_output_targets(name, sv_output_formats::from(settings))) {
            const QString canonical = sv_file_identity(target.path);
            const QFileInfo target_info(canonical);
            const bool in_photo_folder = !photo_folder_canonical.isEmpty() &&
                                         sv_folder_identity(target_info.absolutePath()) == photo_folder_canonical;
            // Never over an input: the photo, or another picture of its folder.
            const bool refused =
                target_info.exists() &&
                (canonical == photo_canonical || (in_photo_folder && matches_image_pattern(target_info.fileName())));
            // Files of the save in the photo folder are no new arrivals. They
            // are known before they appear: the folder's change signal can
            // reach the watched-folder mode while the write processes events.
            const bool known_first = in_photo_folder && !refused;
            const QString listed_path = with_slash(photo_folder) + target_info.fileName();
            if (known_first) {
                newcomer_known_files.insert(canonical);
                newcomer_known_files.insert(listed_path);
            }
            bool written = false;
            write_error = 0;
            write_folder.clear();
            if (refused) {
                qWarning("Refusing to write \"%s\" over an input picture.", qUtf8Printable(target.path));
            } else if (still_owner()) {
                // An output whose tags do not fit on the disk or in the
                // user's quota is no saved output: the earlier one stays. A
                // BMP file holds no tags, so its tag step's failure loses
                // nothing and is only logged.
                const sv_metadata_failure metadata_failure = target.extension == QLatin1String(".bmp")
                                                                 ? sv_metadata_failure::logged
                                                                 : sv_metadata_failure::aborts_at_a_limit;
                written = sv_atomic_save(output, target.path, QString(), target.quality, target.writer, true, true,
                    false, metadata_failure, still_owner);
                write_error = written ? 0 : sv_atomic_write_error();
                write_folder = written ? QString() : sv_atomic_write_folder();
            }
            // A file that was not written may still arrive as a photo.
            if (known_first && !written) {
                newcomer_known_files.erase(canonical);
                newcomer_known_files.erase(listed_path);
            }
            process_events();
            if (refused_for_photo) {
                return false;
            }
            if (!written) {
                failed = true;
                break;
            }
            if (target.extension != QLatin1String(".bmp") && saving_dialog != nullptr && saving_dialog->cancelled) {
                return false;
            }
        }
        // 9. A writer or a tag step that memory could not serve is told as
        // the composition's lack of memory is.
        if (failed && write_error == ENOMEM) {
            beyond_memory(sv_compose_status::no_memory);
        } else if (failed) {
            saving_failed_box(write_error, write_folder);
        }
    }

    // 10. The notice only for a save whose files were all written.
    timer.add_step("actual saving");
    if (!failed) {
        sv_send_action_done(ipc_server, QStringLiteral("ImageSaved"));
    }
    if (saving_dialog != nullptr) {
        saving_dialog->progress_bar->setValue(saving_dialog->progress_bar->value() + 1);
        saving_dialog->calc_eta();
    }
    return !failed;
}

void MainWindow::auto_save()
try {
    // 1. A dialog that shows belongs to a save already running.
    if (!sv_controls::is_on(cb_auto_save) || (saving_dialog != nullptr && saving_dialog->isVisible())) {
        return;
    }

    // 2.
    const sv_memory_told_by_caller memory_told;
    const sv_transition_guard transition(*this, sv_busy_kind::saving);
    olv::step_timer timer("void MainWindow::auto_save()", true);

    // 3.
    if (saving_dialog != nullptr) {
        saving_dialog->cancelled = false;
        saving_dialog->show(false);
        if (saving_dialog->button_cancel != nullptr) {
            saving_dialog->button_cancel->setVisible(true);
        }
        saving_dialog->raise();
    }
    process_events();

    // 4. An AI service that cannot be reached leaves the photo unsaved: told
    // here, or by the run this save is part of (which then stops).
    QString unreachable;
    if (!ai_mask_ready || !ai_shadow_ready) {
        const sv_ai_run ai_run(*this);
        calc_ai_mask([] {}, false);
        unreachable = sv_ai_unreachable_kept(*this);
        if (!unreachable.isEmpty() && ai_run.outermost()) {
            sv_tell_ai_run_stopped(*this, unreachable, QStringLiteral("Auto Save"),
                QStringLiteral("were left unsaved"), 1, 1);
        }
    }

    // 5.
    process_events();
    if (unreachable.isEmpty() && image_input && image_mask_rotated.data != nullptr && image_mask_rotated.width > 0 &&
        image_mask_rotated.height > 0) {
        save(QString());
    }

    // 6.
    process_events();
    if (saving_dialog != nullptr) {
        saving_dialog->hide();
    }
} catch (const std::bad_alloc&) {
    // Memory that a step could not have ends the save there (the dialog,
    // shown by this save alone, goes), told as a save that memory could not
    // serve.
    if (saving_dialog != nullptr) {
        saving_dialog->hide();
    }
    tell_save_beyond_memory(*this);
}

// One call saves one photo of the folder and steps to the next listed one;
// the next call is queued, so that the event loop runs between two photos.
// The run lives in folder_run_photo, folder_save_photos, the busy state's
// folder-save record and the saving dialog's visibility. Nobody need be there while it
// runs: failures are logged (and told to a remote peer), photos that cannot
// be opened are passed over, and the run says once at its end what it left
// out; an AI service that cannot be reached stops it.
void MainWindow::slot_save_folder()
try {
    // Photo paths saved in the running run, and how many of them were
    // written.
    sv_folder_save_record& run = busy_state.folder_save;

    // Started or continued from the event loop: inside another transition
    // the call waits for its end.
    if (transition_under_way()) {
        when_no_transition([this] { slot_save_folder(); });
        return;
    }
    const sv_transition_guard transition(*this, sv_busy_kind::folder_run);
    const sv_unattended_run unattended(*this, true);
    save_pending = false;

    const auto end_run = [this](bool forget_left_out = true) { end_folder_save(*this, forget_left_out); };
    const auto dialog_visible = [this] { return saving_dialog != nullptr && saving_dialog->isVisible(); };
    const auto end_run_telling = [this] { end_folder_save_telling(*this); };
    // The photo this call works on, for a lack of memory that stops the run.
    const auto work_on = [this, &run](const QString& photo) {
        run.on = photo;
        run.asked = asked_output_size(*this);
    };
    if (!folder_run_photo.isEmpty()) {
        work_on(sv_controls::text(le_photo));
    } else {
        // What an earlier run left, were it never ended, must not end this one.
        run.clear();
    }

    // 1. Qt's own box (a log line and a notice in remote mode). An output
    // size or border changed during a run ends it: no call follows this one.
    const QString size_refused = output_size_refusal(*this);
    if (!size_refused.isEmpty()) {
        if (!folder_run_photo.isEmpty()) {
            end_run();
        } else if (saving_dialog != nullptr) {
            saving_dialog->hide();
            run_account.left_out.clear();
        }
        sv_failure told;
        told.title = tr("Error");
        told.text = size_refused;
        told.notice = QStringLiteral("SaveFailed");
        told.plain_box = true;
        told.ends_run = true;
        sv_tell(*this, told);
        return;
    }

    // A new run that cannot start says why, also to a peer that waits for
    // its end, before it asks for an AI mask or writes a brush file.
    const auto cannot_start = [this, &end_run](const QString& photo_path) {
        const QString folder = photo_path.isEmpty() ? QString() : QFileInfo(photo_path).absolutePath();
        if (!photo_path.isEmpty() && sv_run_folder_readable(folder)) {
            return false;
        }
        end_run();
        sv_tell_run_not_started(*this, tr("Save All in Folder"),
            photo_path.isEmpty() ? sv_run_without_photo_text() : sv_run_without_folder_text(folder));
        return true;
    };
    if (folder_run_photo.isEmpty() && cannot_start(sv_controls::text(le_photo))) {
        return;
    }

    // 2. and 3. Memory that the photo's AI request or its brush write could
    // not have (a thread that could not start included) stops the run at
    // this photo, told once as its save's failure (below), not by the
    // request or the write beside it. A new run's first photo is the one it
    // works on from here: stopped here, the run still lists its folder and
    // names every photo.
    if (folder_run_photo.isEmpty()) {
        work_on(sv_controls::text(le_photo));
    }
    process_events();
    QString unreachable;
    // Why the photo's AI mask request failed for another cause (told as the
    // request's own failure, naming the photo): the photo gets no cut-out
    // and the run's end names it.
    QString mask_failure;
    {
        const QSize photo_size(image_input_rotated.width(), image_input_rotated.height());
        const sv_memory_told_by_caller memory_told;
        try {
            const sv_ai_run ai_run(*this);
            busy_state.ai_run.mask_failure.clear();
            calc_ai_mask(std::function<void()>(), false);
            unreachable = sv_ai_unreachable_kept(*this);
            mask_failure = busy_state.ai_run.mask_failure;
        } catch (...) {
            if (!olv::is_memory_exception(std::current_exception())) {
                throw;
            }
            throw photo_work_beyond_memory(photo_work::ai_request, photo_size);
        }
        if (memory_told.reported()) {
            throw photo_work_beyond_memory(photo_work::ai_request, photo_size);
        }
        run.brush_beyond_memory = false;
        run.writing_brush = true;
        const scope_exit brush_written([&run] { run.writing_brush = false; });
        try {
            save_brush(false, QString(), true);
        } catch (...) {
            if (!olv::is_memory_exception(std::current_exception())) {
                throw;
            }
            throw photo_work_beyond_memory(photo_work::brush_write, photo_size);
        }
        if (memory_told.reported() || run.brush_beyond_memory) {
            throw photo_work_beyond_memory(photo_work::brush_write, photo_size);
        }
    }

    QString photo_path = sv_controls::text(le_photo);
    if (folder_run_photo.isEmpty()) {
        // 4. A new run.
        if (cannot_start(photo_path)) {
            return;
        }
        begin_folder_save(*this, photo_path, true);
    } else if (!dialog_visible()) {
        // 5. Cancel hid the dialog.
        end_run();
        return;
    } else if (photo_path == folder_run_photo || run.saved.count(photo_path) != 0) {
        // The stepping came round, or the photo was saved already.
        end_run_telling();
        return;
    }

    // 6.
    if (!dialog_visible()) {
        end_run();
        return;
    }

    // The AI service out of reach stops the run at this photo: it and the
    // photos after it are left, told once.
    if (!unreachable.isEmpty()) {
        const int total = static_cast<int>(folder_save_photos.size()) + run.unnamable;
        const int save_failures = static_cast<int>(run.saved.size()) - run.written;
        const int passed_over = std::max(0, static_cast<int>(run_account.left_out.size()) - save_failures);
        const int left = std::max(1, total - static_cast<int>(run.saved.size()) - passed_over);
        end_run();
        sv_tell_ai_run_stopped(*this, unreachable, tr("Save All in Folder"), QStringLiteral("were left unsaved"),
            left, total);
        return;
    }
    run.saved.insert(photo_path);

    // 7. An output that memory could not hold stops the run: it is named
    // with the size asked for it, and the photos not yet tried after it. A
    // photo without the AI mask it asked for is no cut-out: it is named
    // with the request's failure and the run goes on.
    set_output_filename();
    if (!mask_failure.isEmpty()) {
        qWarning("Save All in Folder: \"%s\" is not saved: its AI mask request failed (%s).",
            qUtf8Printable(photo_path), qUtf8Printable(mask_failure));
        sv_note_left_out(*this, photo_path, sv_ai_mask_failed_reason(mask_failure));
    } else if (save(QString())) {
        ++run.written;
    } else if (!run.memory_reason.isEmpty()) {
        stop_folder_save_for_memory(*this, photo_path, run.memory_reason);
        return;
    } else {
        sv_note_left_out(*this, photo_path, tr("could not be saved"));
    }
    run.on.clear();
    run.stepped_from = photo_path;

    // 8. On to the next listed photo. Photos that came after the start are
    // stepped over; the steps are bounded, so that a folder that lost its
    // listed photos ends the run instead of stepping for ever. A step that
    // fails leaves the saved photo current, which ends the run next time.
    bool next_call = false;
    const std::size_t step_limit = folder_save_photos.size() + 1;
    for (std::size_t step = 0; step < step_limit; ++step) {
        const bool stepped = photo_next_or_prev(true, true, false, false, !folder_run_keep_settings);
        // The run saves the photo it reaches itself: no automatic save of
        // it after loading as well.
        auto_save_asked = 0;
        if (!stepped) {
            next_call = true;
            break;
        }
        photo_path = sv_controls::text(le_photo);
        if (folder_save_photos.count(photo_path.toUtf8()) != 0) {
            next_call = true;
            break;
        }
    }
    if (!next_call) {
        qWarning("The folder save ends: no photo of its listing is left in the folder.");
        end_run_telling();
        return;
    }

    // 9.
    if (graphics_view != nullptr) {
        graphics_view->viewport()->update();
    }
    process_events();
    QTimer::singleShot(0, this, &MainWindow::slot_save_folder);
} catch (...) {
    const std::exception_ptr error = std::current_exception();
    const bool memory = olv::is_memory_exception(error);
    const QString run_title = tr("Save All in Folder");
    const QString what = memory ? QString() : sv_exception_text(error);
    if (!memory) {
        qCritical("Save All in Folder stopped: %s", qUtf8Printable(what));
    }
    // A new run stopped at its first photo (its AI request, its brush
    // write): it lists its folder now, so that its end names every photo;
    // it ends at once, so no dialog shows.
    const QString first_photo = busy_state.folder_save.on;
    if (folder_run_photo.isEmpty() && !first_photo.isEmpty() &&
        sv_run_folder_readable(QFileInfo(first_photo).absolutePath())) {
        try {
            begin_folder_save(*this, first_photo, false);
        } catch (...) {
            end_folder_save(*this, true);
        }
    }
    // Stopped before the run had its listing: it ends at once, its one word
    // saying why, as a run that cannot start.
    if (folder_run_photo.isEmpty()) {
        end_folder_save(*this, true);
        sv_tell_run_not_started(*this, run_title,
            memory ? tr("%1 stopped: the memory it needed could not be had.\nClose other programs or work with "
                        "smaller photos, and try again.")
                         .arg(run_title)
                   : tr("%1 stopped: %2").arg(run_title, what));
        return;
    }
    const sv_folder_save_record& run = busy_state.folder_save;
    // Any other failure ends the run at the photo it was on (the one it was
    // saving, or the one its step was opening), named with the error, and
    // every photo not tried after it; its state goes, so the window is no
    // longer busy saving.
    if (!memory) {
        const QString at = !run.on.isEmpty() ? run.on : photo_being_opened(*this);
        if (at.isEmpty() && run_account.left_out.isEmpty()) {
            // No photo is left to name it with.
            end_folder_save(*this, true);
            sv_failure told = sv_failure_with(tr("Error"), tr("%1 stopped: %2").arg(run_title, what),
                QStringLiteral("ActionFailed"));
            told.ends_run = true;
            sv_tell(*this, told);
            return;
        }
        stop_folder_save(*this, at, tr("the run stopped here: %1").arg(what), tr("not tried: the run stopped"));
        return;
    }
    // Memory that a step of the run could not have ends the run at the photo
    // it was on: the one it was saving, told with what ran out (its AI
    // request or its brush write, with the photo's size; else its output,
    // with the output size asked for it), or the one its step was opening.
    // Its end names that photo and every photo not tried after it.
    if (!run.on.isEmpty()) {
        try {
            std::rethrow_exception(error);
        } catch (const photo_work_beyond_memory& failure) {
            stop_folder_save_for_memory(*this, run.on, tell_photo_work_beyond_memory(*this, failure));
            return;
        } catch (...) {
        }
        const bool shown = photo_file.path == run.on && image_input_rotated.width() > 0;
        const QSizeF asked = shown ? asked_output_size(*this) : run.asked;
        tell_save_beyond_memory(*this, asked);
        stop_folder_save_for_memory(*this, run.on, beyond_memory_reason(asked));
        return;
    }
    const QString opened = photo_being_opened(*this);
    const QString advice = tr("Close other programs or work with smaller photos, and try again.");
    tell_save_failure(*this, olv::out_of_memory_title(),
        (opened.isEmpty()
                ? tr("Save All in Folder stopped: the memory it needed could not be had.")
                : tr("Can't open \"%1\" to save its output: the memory it needed could not be had.").arg(opened)) +
            QLatin1Char('\n') + advice,
        save_folder);
    stop_folder_save_for_memory(*this, opened, tr("not enough memory to open it"));
}
