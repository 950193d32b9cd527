// Stand-in bodies of the main window's handlers, slots and view operations
// whose own units are still to come. Each unit that brings the real body
// removes the stand-in here in the same change; a forgotten one then shows as
// a duplicate symbol at link time.

#include "window/sv_mainwindow.h"

void MainWindow::link_clicked(QUrl) {}

void MainWindow::display_color_correction(bool) {}

void MainWindow::display_color_correction() {}

// The main view draws no transparency grid yet.

// ---- Operations of the workflow and the window that the compute pass calls,
// each doing what its own body does while its controls and views are absent.


