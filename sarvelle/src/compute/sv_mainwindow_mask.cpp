// The working mask and the merge of the polygon and stain masks.
//
// Interim bodies until the levels mapping and the marking merges come: the
// working mask is the combined mask turned into opacity (the levels editor's
// identity mapping), no polygon is rasterised and the merges leave the
// working mask as it is (untouched markings have no effect either way).

#include "window/sv_mainwindow.h"

#include "olv/core/image_threaded_process.h"

#include <algorithm>

void MainWindow::update_mask(QRect rect, olv::image_access<olv::pixel_argb> input,
    olv::image_access<olv::pixel_w> mask, olv::image_access<olv::pixel_w> optimized, bool)
{
    (void)input;
    const QRect area = rect.intersected(QRect(0, 0, std::min(mask.width, optimized.width),
        std::min(mask.height, optimized.height)));
    if (area.isEmpty() || mask.data == nullptr || optimized.data == nullptr) {
        return;
    }
    olv::image_threaded_process<olv::image_simple<1, unsigned char>, 0>(
        area,
        [mask, optimized](QRect band) {
            for (int y = band.top(); y <= band.bottom(); ++y) {
                const olv::pixel_w* in = mask.row(y);
                olv::pixel_w* out = optimized.row(y);
                for (int x = band.left(); x <= band.right(); ++x) {
                    out[x].value = static_cast<unsigned char>(255 - in[x].value);
                }
            }
        },
        false);
}

void MainWindow::update_polygons() {}

void MainWindow::merge_polygon_mask(QRect, olv::image_unified<olv::image_simple<1, unsigned char>>&,
    olv::image_unified<olv::image_simple<1, unsigned char>>&)
{
}

void MainWindow::merge_stain_mask(QRect) {}
