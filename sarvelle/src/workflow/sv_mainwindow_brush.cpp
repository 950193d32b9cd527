// Brush files: the markings, the AI results and the control values kept
// beside every photo.

#include "window/sv_mainwindow.h"

// A photo without a brush file and without kept markings: blank markings and
// a blank stain mask of the rotated photo's size, the combined mask rebuilt
// and both change flags cleared.
void MainWindow::load_brush(bool, QString)
{
    const int w = image_input_rotated.width();
    const int h = image_input_rotated.height();
    image_mask_brush = olv::image_unified<olv::image_simple<1, unsigned char>>(w, h, false);
    image_mask_brush.fill(olv::pixel<1, unsigned char>{127});
    image_mask_stain = olv::image_unified<olv::image_simple<1, unsigned char>>(w, h, false);
    image_mask_stain.fill(olv::pixel<1, unsigned char>{127});
    update_image_mask_combined_rotated();
    brush_markings_changed = false;
    controls_changed = false;
}

void MainWindow::save_brush(bool, const QString&, bool) {}

olv::packet MainWindow::make_brush_settings(bool)
{
    return olv::packet();
}
