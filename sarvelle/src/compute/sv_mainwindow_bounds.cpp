// The object bounds of the working mask.
//
// Interim body until the bounds search comes: the subject's extreme points
// and box stay as they are.

#include "window/sv_mainwindow.h"

void MainWindow::border_shrink(bool, bool) {}
