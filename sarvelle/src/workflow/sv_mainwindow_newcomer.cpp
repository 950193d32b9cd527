// Watched folders: the folder of the current photo is watched, and the files
// present in it are known, so that only later arrivals count as new.

#include "window/sv_mainwindow.h"
#include "workflow/sv_folder_listing.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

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
