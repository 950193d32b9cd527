// Watched folders: the folder of the current photo is watched, the files
// present in it are known, and every later arrival is taken as the current
// photo, one after another, with the current settings carried over.

#include "window/sv_mainwindow.h"
#include "workflow/scope_exit.h"
#include "workflow/sv_controls.h"
#include "workflow/sv_ai_requests.h"
#include "workflow/sv_auto_ai_mask.h"
#include "workflow/sv_auto_save_after_open.h"
#include "workflow/sv_folder_listing.h"
#include "workflow/sv_photo_leave.h"
#include "workflow/sv_tell.h"

#include "olv/core/step_timer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cstddef>

namespace {

// More newcomers than this at once switch the automatic AI masks off.
constexpr int newcomer_limit = 36;

bool folder_exists(const QString& folder)
{
    return QFileInfo(folder).isDir();
}

} // namespace

void MainWindow::add_newcomer_path_with_retry(const QString& path, int tries)
{
    for (int k = 1; k <= tries; ++k) {
        if (newcomer_watcher.addPath(path)) {
            return;
        }
        qDebug("Failed to add '%s' to newcomer watcher (try %d/%d, target exists: %d).", qUtf8Printable(path), k,
            tries, QFileInfo::exists(path) ? 1 : 0);
        QThread::msleep(100);
        QCoreApplication::processEvents();
    }
    qDebug("Failed to add '%s' to newcomer watcher after %d tries (target exists: %d). Giving up.",
        qUtf8Printable(path), tries, QFileInfo::exists(path) ? 1 : 0);
}

void MainWindow::refresh_detect_newcomer_list()
{
    newcomer_known_files.clear();
    for (const QString& path : sv_list_images(photo_folder, true)) {
        newcomer_known_files.insert(path);
    }
}

void MainWindow::newcomer_detector()
{
    // Changes made while the newcomers are taken raise no signal: the folder
    // is listed anew for every newcomer instead.
    const bool blocked_before = newcomer_watcher.blockSignals(true);
    scope_exit unblock([this, blocked_before] { newcomer_watcher.blockSignals(blocked_before); });
    // Nobody need be there while new photos are taken: no box waits, and an
    // AI service out of reach stops the burst with one word.
    const sv_unattended_run unattended(*this, false);
    const sv_ai_run ai_run(*this);
    int burst = 0;

    for (;;) {
        if (!sv_controls::is_on(cb_detect_newcomer)) {
            return;
        }
        olv::step_timer timer("newcomer_detector", true);

        // The listing in QString order; the first unknown path is taken.
        int newcomers = 0;
        QString first;
        const QStringList listed = sv_list_images(photo_folder, true);
        for (const QString& path : std::set<QString>(listed.cbegin(), listed.cend())) {
            if (newcomer_known_files.count(path) == 0) {
                if (newcomers == 0) {
                    first = path;
                }
                ++newcomers;
            }
        }
        if (newcomers == 0) {
            is_busy_newcomer_queue = false;
            return;
        }
        burst = std::max(burst, newcomers);

        // A running save (a folder run above all) owns the current photo
        // until it has ended, and so does any other photo transition; a
        // newcomer taken now would change the photo between two of its
        // steps. The newcomers wait, and the half-second upkeep comes back
        // for them once the save or transition is over.
        if (is_busy_saving || transition_under_way()) {
            is_busy_newcomer_queue = true;
            return;
        }

        if (newcomers > newcomer_limit && sv_controls::is_on(cb_auto_ai_mask) &&
            settings.value(QStringLiteral("enable_newcomer_limiter"), true).toBool()) {
            cb_auto_ai_mask->setChecked(false);
            settings.setValue(QStringLiteral("auto_ai_mask"), false);
            sv_failure told;
            told.title = QCoreApplication::translate("MainWindow", "Auto AI Masking Disabled");
            told.text = QCoreApplication::translate("MainWindow",
                "A lot (>36) of new files have been detected and the automatic AI mask calculation checkbox "
                "has been disabled.\nYou can disable this cost saving feature in the settings.");
            told.icon = QMessageBox::Warning;
            told.notice = QStringLiteral("AutoAIMaskDisabled");
            sv_tell(*this, told);
        }

        is_busy_newcomer_queue = true;
        const sv_transition_guard transition(*this);
        // Unattended: a brush file that cannot be written is a log line and
        // a notice, and the newcomer is taken.
        sv_write_brush_before_leaving(*this);
        const bool only_when_loading = settings.value(QStringLiteral("auto_save_only_when_loading"), false).toBool();
        if (!only_when_loading) {
            auto_save();
        }
        // The first pass is part of the open: a newcomer that memory cannot
        // take that far is told as not opened, and the photo before stays.
        load_photo(first, true, true, true, true);
        // Auto Calculate's request starts once the newcomer is whole, and so
        // does the save of its output when saving only when loading; both
        // are part of taking the newcomer (an AI service out of reach stops
        // the burst below), not left for after the burst.
        sv_run_asked_auto_ai_mask(*this);
        sv_run_asked_auto_save(*this);

        // The markings and controls keep their marks: an AI mask, a stroke
        // or a control moved while the newcomer loaded is written at the
        // next leave (the load cleared them when the file's were in place).
        if (navigation_view != nullptr) {
            navigation_view->fit();
        }
        // Known also when it could not be loaded: the next pass goes on with
        // the next newcomer.
        newcomer_known_files.insert(first);

        const QString unreachable = sv_ai_unreachable_kept(*this);
        if (!unreachable.isEmpty()) {
            // The new photos still waiting are left as they are, and known:
            // the next arrival starts a new burst.
            for (const QString& path : sv_list_images(photo_folder, true)) {
                newcomer_known_files.insert(path);
            }
            is_busy_newcomer_queue = false;
            sv_tell_ai_run_stopped(*this, unreachable, QCoreApplication::translate("MainWindow", "The watched folder"),
                sv_controls::is_on(cb_auto_save) ? QStringLiteral("were left unsaved")
                                                  : QStringLiteral("were left without an AI mask"),
                newcomers, burst);
            return;
        }
    }
}

void MainWindow::qtimer_every_half_second()
{
    // Watched folders that are gone leave the watcher and wait for their
    // return.
    for (const QString& folder : newcomer_watcher.directories()) {
        if (!folder_exists(folder)) {
            newcomer_watcher.removePath(folder);
            newcomer_paths.push_back(folder);
        }
    }
    // On Linux the watcher drops a deleted folder from its list by itself,
    // so the loop above never sees the photo folder go: a photo folder that
    // is neither watched nor there waits in the same way.
    if (!watched_photo_dir.isEmpty() && !newcomer_watcher.directories().contains(watched_photo_dir) &&
        !folder_exists(watched_photo_dir) &&
        std::find(newcomer_paths.begin(), newcomer_paths.end(), watched_photo_dir) == newcomer_paths.end()) {
        newcomer_paths.push_back(watched_photo_dir);
    }

    // Folders that are back are watched again; the files they came back
    // with are known, not new. Adding may process events, so the entry is
    // looked up again afterwards instead of being held.
    std::size_t i = 0;
    while (i < newcomer_paths.size()) {
        const QString folder = newcomer_paths[i];
        if (!folder_exists(folder)) {
            ++i;
            continue;
        }
        add_newcomer_path_with_retry(folder, 10);
        const auto at = std::find(newcomer_paths.begin(), newcomer_paths.end(), folder);
        if (at != newcomer_paths.end()) {
            newcomer_paths.erase(at);
        }
        refresh_detect_newcomer_list();
    }

    // A burst left unfinished, newcomers that waited for a save above all:
    // taken once no save runs (never from inside a pass that is still
    // taking newcomers).
    if (is_busy_newcomer_queue && !is_busy_saving && !transition_under_way() && !newcomer_watcher.signalsBlocked()) {
        newcomer_detector();
    }
}
