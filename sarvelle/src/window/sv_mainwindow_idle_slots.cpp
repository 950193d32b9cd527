// Slots the main window offers without work of their own: nothing connects to
// them and no control needs them, but they stay part of the window's
// interface.

#include "window/sv_mainwindow.h"

void MainWindow::link_clicked(QUrl) {}

void MainWindow::display_color_correction(bool) {}

void MainWindow::display_color_correction() {}
