// Stain removal.
//
// Interim body until the stain search comes: the stain mask is left as it
// is (127 marks no stain).

#include "window/sv_mainwindow.h"

void MainWindow::remove_stains_new(QRect) {}
