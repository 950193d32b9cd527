// AI mask and shadow requests of the current photo.

#include "window/sv_mainwindow.h"

// No request is placed yet: the request is over at once.
void MainWindow::calc_ai_mask(const std::function<void()>& done, bool)
{
    if (done) {
        done();
    }
}
