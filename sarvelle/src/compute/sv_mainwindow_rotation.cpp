// Rotation correction.
//
// Interim body until the straightening estimate comes: the correction angle
// stays as it is.

#include "window/sv_mainwindow.h"

void MainWindow::correct_rotation() {}
