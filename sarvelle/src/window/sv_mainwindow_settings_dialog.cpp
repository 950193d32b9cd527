// The settings dialog comes with its own unit; until then the button opens
// nothing.

#include "window/sv_mainwindow.h"

void MainWindow::open_settings_dialog() {}
