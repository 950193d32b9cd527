// The refresh hook of the external view's own copies of the shown images.

#include "window/sv_mainwindow.h"

void MainWindow::update_external_image(
    const olv::image_unified<olv::image_crossbreed>& source, olv::image_unified<olv::image_crossbreed>& target)
{
    if (record_external_image_calls) {
        external_image_calls.push_back(external_image_call{&source, &target});
    }
    // The external view draws the same images as the main view unless its
    // colour-managed copies are switched on, which nothing in the
    // application does; there is no conversion table for a second display,
    // so a switched-on copy is the source as it is.
    if (external_view == nullptr || !external_view->isVisible() || !external_color_managed) {
        return;
    }
    if (&target != &source) {
        target = source;
    }
}
