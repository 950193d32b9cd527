// The thumbnail strip and the thumbnails stored in brush files.

#include "window/sv_mainwindow.h"

void MainWindow::load_thumbnails(const QString&) {}

void MainWindow::update_thumbnails() {}
