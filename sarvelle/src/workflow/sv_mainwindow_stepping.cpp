// Stepping through the photos and the background images of a folder: the
// previous and next buttons of the Photo and Background cells and the folder
// save move to the neighbouring file in QString order, wrapping at both
// ends.

#include "window/sv_mainwindow.h"
#include "workflow/scope_exit.h"
#include "workflow/sv_auto_save_after_open.h"
#include "workflow/sv_controls.h"
#include "workflow/sv_damaged_background.h"
#include "workflow/sv_folder_listing.h"
#include "workflow/sv_photo_leave.h"
#include "workflow/sv_photo_loading.h"
#include "workflow/sv_photo_opening.h"
#include "workflow/sv_tell.h"

#include "olv/core/out_of_memory.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include <exception>
#include <new>
#include <set>
#include <utility>

namespace {

// The box (or, unattended, the log line and the notice "FolderEmpty") for a
// folder without a picture to step to; true when the user chose Retry.
bool ask_retry_empty_folder(MainWindow& w, const QString& folder)
{
    const QString text = QCoreApplication::translate("MainWindow",
        "Can't step through a directory that is empty or can't be reached:\n\"%1\"\nDoes it still exist? Is "
        "the drive plugged in / reachable?")
                             .arg(folder);
    return sv_tell(w,
               sv_failure_with(QCoreApplication::translate("MainWindow", "Error: Empty directory: %1").arg(folder),
                   text, QStringLiteral("FolderEmpty"), folder,
                   QMessageBox::StandardButtons(QMessageBox::Retry | QMessageBox::Cancel))) == QMessageBox::Retry;
}

// A step that stopped before it began to open another photo: the photo
// shown stays as it is, and no photo is named as not opened.
void tell_step_stopped(MainWindow& w, const sv_photo_before& before, const std::exception_ptr& error)
{
    // The step cannot have put another photo in its place yet; should one
    // be there all the same, the photo before comes back.
    const QString loss = sv_put_photo_before_back(w, before);
    if (!loss.isEmpty()) {
        qWarning("%s", qUtf8Printable(loss));
    }
    try {
        const QString cause = sv_exception_text(error);
        qCritical("The step stopped: %s", qUtf8Printable(cause));
        sv_tell_stopped(w,
            before.path.isEmpty()
                ? QCoreApplication::translate("MainWindow", "The step")
                : QCoreApplication::translate("MainWindow", "The step from %1").arg(QFileInfo(before.path).fileName()),
            olv::is_memory_exception(error), cause);
    } catch (const std::bad_alloc&) {
        qWarning("The step stopped for want of memory.");
    }
}

} // namespace

bool MainWindow::photo_next(bool load, bool update, bool always_save_brush, bool load_brush)
{
    return photo_next_or_prev(load, update, always_save_brush, false, load_brush);
}

bool MainWindow::photo_previous(bool load, bool update, bool always_save_brush, bool load_brush)
{
    return photo_next_or_prev(load, update, always_save_brush, true, load_brush);
}

// The photo in memory stays the current one, with its path in le_photo and
// photo_file, until the new photo has been read and converted: a step that
// fails or is cancelled ends on the photo it started from, and the brush file
// and the cache never get the previous photo's data under the new file's
// name. A file that cannot be opened, is refused or does not convert to 32
// bits is passed over in the step's direction (the first two are told as
// they are met); each file is tried once per step. When no file is left to
// try, the step ends on the photo it started from.
bool MainWindow::photo_next_or_prev(bool load, bool update, bool always_save_brush, bool previous, bool load_brush_after)
{
    const sv_photo_before before = sv_photo_shown(*this);
    // The failure and the photo before put back inside the step's
    // transition: nothing of the photo that failed runs after it. The step
    // tells a lack of memory once, as the photo not opened.
    const sv_transition_guard transition(*this);
    const sv_memory_told_by_caller memory_told;
    QString opening;
    try {
        const sv_photo_opening open_scope(*this);
        const bool stepped = step_to_neighbour(load, update, always_save_brush, previous, load_brush_after, opening);
        open_scope.check();
        return stepped;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!folder_run_photo.isEmpty()) {
            // The folder save tells it as it stops, naming the photo it was
            // opening and every photo it did not reach.
            const QString loss = sv_put_photo_before_back(*this, before);
            if (!loss.isEmpty()) {
                qWarning("%s", qUtf8Printable(loss));
            }
            throw;
        }
        if (opening.isEmpty()) {
            // Nothing was being opened yet: the leave of the photo shown (or
            // the choice of its neighbour) stopped, and the photo stays.
            tell_step_stopped(*this, before, error);
            return false;
        }
        sv_open_failed(*this, opening, before, error);
        return false;
    }
}

bool MainWindow::step_to_neighbour(
    bool load, bool update, bool always_save_brush, bool previous, bool load_brush_after, QString& opening)
{
    const sv_transition_guard transition(*this);
    olv::step_timer timer("photo_next_or_prev", true);
    file_set_photos.clear();

    // from: the path the neighbour is chosen from (the shown photo, or the
    // last file that did not convert).
    QString from = sv_controls::text(le_photo);
    bool leave_current = true;
    bool current_stored = false;
    // Every file tried so far was passed over.
    bool none_converts = false;
    std::set<QString> not_convertible;
    // The last file passed over has been told about already.
    bool last_told = false;
    QString next;

    for (;;) {
        if (!none_converts) {
            if (from.isEmpty()) {
                return false;
            }
            const int last_slash = from.lastIndexOf(QLatin1Char('/'));
            const bool hidden = sv_is_hidden_tail(from, last_slash);

            // Leaving the shown photo: its brush file and its output. A step
            // repeated from a file that did not convert leaves nothing new.
            if (leave_current) {
                leave_current = false;
                const sv_photo_leaving leaving;
                // A brush file that cannot be written keeps the step on
                // this photo when the person chooses to stay.
                if ((!load_brush_after || always_save_brush) && !sv_write_brush_before_leaving(*this)) {
                    return false;
                }
                if (load && !settings.value(QStringLiteral("auto_save_only_when_loading"), false).toBool()) {
                    auto_save();
                }
            }

            photo_folder = QFileInfo(from).absolutePath() + QLatin1Char('/');
            file_set_photos.clear();
            for (const QString& path : sv_list_images(photo_folder, true)) {
                if (hidden || !sv_is_hidden_tail(path, last_slash)) {
                    file_set_photos.insert(path);
                }
            }
            if (file_set_photos.empty()) {
                if (!ask_retry_empty_folder(*this, photo_folder)) {
                    return false;
                }
                from = sv_controls::text(le_photo);
                leave_current = true;
                continue;
            }

            next = sv_step_neighbour(file_set_photos, from, previous);
            none_converts = not_convertible.count(next) != 0;
        }
        if (none_converts) {
            if (!last_told) {
                sv_tell_not_opened(*this, from, sv_no_32_bit_form(), QStringLiteral("ImageNotOpened"));
            }
            return false;
        }

        if (!load) {
            break;
        }

        if (!current_stored && image_input) {
            // Part of the leave: a copy that memory cannot hold is not
            // kept, and nothing of it fails the open below.
            const sv_photo_leaving leaving;
            store_buffered_image(image_input, photo_file.path, photo_file.last_modified, 0);
        }
        current_stored = true;

        olv::step_timer inner("load photo", true);
        QDateTime loaded_time;
        olv::image_unified<olv::image_freeimage> loaded;
        const char* source = "";
        opening = next;
        if (sv_fetch_photo(*this, next, loaded, loaded_time, source) == sv_photo_fetch::cancelled) {
            // Told already (and noted among the run's photos left out). A
            // person's step that memory or the session's address space
            // cannot serve ends there, on the photo it started from: the
            // next photo may need as much; a folder run goes on past it.
            using failure = olv::image_freeimage::failure_kind;
            if (folder_run_photo.isEmpty() &&
                (loaded.load_failure() == failure::no_memory || loaded.load_failure() == failure::killed_by_system ||
                    loaded.load_failure() == failure::address_space_limit)) {
                return false;
            }
            not_convertible.insert(next);
            from = next;
            last_told = true;
            continue;
        }
        inner.name += std::string(" ") + source;
        loaded.convert_to_32_bits();
        if (!loaded || loaded.bytes_per_pixel() != 4) {
            sv_note_left_out(*this, next, sv_no_32_bit_form().reason);
            not_convertible.insert(next);
            from = next;
            last_told = false;
            continue;
        }

        if (!sv_write_late_markings(*this)) {
            return false;
        }
        sv_take_photo_place(*this, std::move(loaded), next, loaded_time, load_brush_after);
        sv_make_rotated_photo(*this);
        update_histogram();
        break;
    }

    sv_controls::set_text(le_photo, next);
    if (load_brush_after) {
        load_brush(false, QString());
    }

    update_icc_lut();
    set_output_filename();
    if (update) {
        update_images(nullptr, false);
    }
    // Saving right after loading follows the open, once the photo is whole
    // (a caller that suspends the pass has run its own by then): its
    // failure is the save's own, and the photo stays open.
    if (load) {
        sv_ask_auto_save_after_open(*this);
    }

    fit_view_when_sizes_change();
    if (navigation_view != nullptr) {
        navigation_view->fit();
    }
    if (black_white_point_optimizer != nullptr) {
        // The midrange follows the file's black and white points: no change
        // of the user's.
        const sv_file_values_scope file_values(*this, false);
        black_white_point_optimizer->update_value_midrange_by_value();
    }
    return true;
}

bool MainWindow::mask_next(bool, bool, bool, bool)
{
    return false;
}

bool MainWindow::mask_previous(bool, bool, bool, bool)
{
    return false;
}

bool MainWindow::mask_next_or_prev(bool, bool, bool, bool, bool)
{
    return false;
}

bool MainWindow::background_next()
{
    return background_next_or_prev(false);
}

bool MainWindow::background_previous()
{
    return background_next_or_prev(true);
}

// Background images are always read from the drive; the set of background
// paths only grows here (loading a background empties it). A picture that
// does not open is told as it is met and passed over in the step's
// direction, each picture tried once per step; the step ends on the first
// one that opens. When the walk comes back to the current background (no
// other picture of the folder opens), or a box ends the step, nothing
// changes: the field, the stored last background, the image, its type and
// the Blur and Tinting faders stay as they were. The folder's only picture
// is read again, like the photo step's.
bool MainWindow::background_next_or_prev(bool previous)
{
    const QString current = sv_controls::text(le_background);
    if (current.isEmpty()) {
        return false;
    }
    const sv_transition_guard transition(*this);

    // The folder as the path names it, so that the listed paths take the
    // same form as the current one.
    const QString folder = current.left(current.lastIndexOf(QLatin1Char('/')) + 1);
    for (;;) {
        for (const QString& path : sv_list_images(folder, false)) {
            file_set_backgrounds.insert(path);
        }
        if (!file_set_backgrounds.empty()) {
            break;
        }
        if (!ask_retry_empty_folder(*this, QFileInfo(current).absolutePath() + QLatin1Char('/'))) {
            return false;
        }
    }

    if (file_set_backgrounds.count(current) == 0) {
        sv_tell(*this,
            sv_failure_with(
                QCoreApplication::translate("MainWindow", "Error: Couldn't step through the background images"),
                QCoreApplication::translate(
                    "MainWindow", "Couldn't step through the background images. Try reloading a background image."),
                QStringLiteral("BackgroundNotOpened"), current));
        return false;
    }

    QString next = sv_step_neighbour(file_set_backgrounds, current, previous);
    std::set<QString> passed_over;
    olv::image_unified<olv::image_freeimage> loaded;
    for (;;) {
        if (passed_over.count(next) != 0 || (next == current && !passed_over.empty())) {
            qInfo("No other background picture of '%s' opens; the background stays '%s'.", qUtf8Printable(folder),
                qUtf8Printable(current));
            return false;
        }
        loaded = sv_read_background(*this, next);
        if (loaded) {
            break;
        }
        passed_over.insert(next);
        next = sv_step_neighbour(file_set_backgrounds, next, previous);
    }
    // Every copy of the picture is made before the controls change.
    sv_background_copies copies = sv_background_copies_of(*this, std::move(loaded));

    settings.setValue(QStringLiteral("settings_file_last_background"), current);
    sv_controls::set_fader_value(fader_background_blur, 0.0f, false);
    sv_controls::set_text(le_background_blur, QStringLiteral("0"));
    sv_controls::set_fader_value(fader_tinting, 0.0f, false);
    sv_controls::set_text(le_tinting, QStringLiteral("0"));
    sv_install_background(*this, std::move(copies));

    sv_controls::set_text(le_background, next);
    if (graphics_view != nullptr) {
        graphics_view->background_type = 3;
        graphics_view->viewport()->update();
    }
    controls_changed = true;
    if (external_view != nullptr) {
        external_view->fit();
    }
    fit_view_when_sizes_change();
    update_lo_hi_colors();
    sv_tell_damaged_background(*this, next, background_damage);
    return true;
}
