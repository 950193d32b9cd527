// Saving the composed output of the current photo.

#include "window/sv_mainwindow.h"

void MainWindow::auto_save() {}
