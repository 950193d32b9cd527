#pragma once

// Helpers of the compute pass that both builds share (compiled once, for
// the baseline), and the pure rules of the driver, kept apart so that they
// can be checked on their own.

#include "window/sv_mainwindow.h"

#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>

#include <memory>

namespace sv_compute {

// A crop rectangle as four doubles (the driver computes in doubles).
struct crop_box
{
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;

    static crop_box from(const QRectF& r) { return crop_box{r.x(), r.y(), r.width(), r.height()}; }
    QRectF to_rect() const { return QRectF(x, y, width, height); }
};

// Brings the window's crop m and the block's copy p to width : height =
// numerator : denominator and keeps them inside the photo (w x h; wp is the
// width of the block's photo view). Both ratio terms must be above 0.
void apply_fixed_aspect(crop_box& m, crop_box& p, double numerator, double denominator, int w, int h, int wp);

// A crop rectangle fit for the integer conversions of the pass: any value
// that is not finite gives the whole photo (0, 0, w, h); coordinates and
// sizes far outside the photo are limited to +-2^28.
QRectF sanitised_crop(const QRectF& crop, int w, int h);

// The region of a pass on a w x h photo (both above 0): the null rectangle
// is the whole photo; a negative left or top is raised to 0 while the
// rectangle keeps its width and height, which are then cut to fit; the
// result is normalised and limited to the photo.
QRect normalised_region(const QRect& rect, int w, int h);

// Points the block at the window's masks of the pass (rotated AI mask,
// stain, optimized, brush and polygon masks) and at its AI shadow when that
// is not uniform (mask_non_uniform), else at none.
void point_at_window_masks(MainWindow::update_images_parameters& params, MainWindow& window);

// A block over the window's own images for a pass on rect (null: the whole
// photo) of the window's view mode, run for main_window: the rotated photo
// when it holds 4-byte pixels and is not empty, the masks as
// point_at_window_masks gives them, the window's result and crop, the view
// options on.
std::unique_ptr<MainWindow::update_images_parameters> window_block(
    MainWindow& window, MainWindow* main_window, const QRect& rect);

// The 8-bit view of a mask (packed rows); an empty mask gives a view
// without pixels.
olv::image_access_w8 mask_access(const olv::image_unified<olv::image_simple<1, unsigned char>>& mask);

// The photo's view for the working mask step, which reads only its size: a
// photo that is not 32-bit gives a view of its size without pixels.
olv::image_access_argb32 photo_access(const olv::image_unified<olv::image_freeimage>& photo);

// True when the 8-bit mask holds pixels and at least one of them differs
// from its first pixel.
bool mask_non_uniform(const olv::image_unified<olv::image_simple<1, unsigned char>>& mask);

// The thumbnail key of a photo path: sv_brush_file::key_for, everything
// before the last "." of the file name.
QString thumbnail_key(const QString& path);

// The thumbnail size of a w x h result: 75 wide when the aspect ratio is
// above 1.5, otherwise 50 high; never below 1 x 1.
QSize thumbnail_size(int w, int h);

// Brings an 8-bit mask to w x h; a mask of another size is made afresh and
// filled with fill, a mask of that size keeps its content. True when the
// mask was made afresh.
bool bring_mask_to_size(olv::image_unified<olv::image_simple<1, unsigned char>>& mask, int w, int h,
    unsigned char fill);

// The same for the result image; a fresh result's pixels are not set. A
// result that cannot be allocated throws std::bad_alloc.
bool bring_result_to_size(olv::image_unified<olv::image_crossbreed>& result, int w, int h);

// The background blur radius of the last background refresh; -1 before the
// first. One per process, shared by both builds; GUI thread only.
int& last_background_radius();

// The background refresh of a pass on the window's own result: when the
// radius differs from the last one or a new background waits, the working
// copy is made from the background as read, colour-converted, blurred five
// times, turned into the view image and mirrored to the external view.
// Then the radius is remembered and the waiting flag cleared.
void refresh_background(MainWindow& window, int radius);

// The combined mask through the levels over `area` (inside the working
// mask), as update_mask writes those pixels, into `out`, made the area's
// size. False (and nothing written) when the working mask is empty or the
// area does not lie inside it. GUI thread.
bool levels_window(MainWindow& window, QRect area, const olv::image_access<olv::pixel_argb>& input,
    const olv::image_access<olv::pixel_w>& combined, olv::image_unified<olv::image_simple<1, unsigned char>>& out);

// Whether a marking mask is merged into a mask at all: both hold pixels, have
// one size, at least 2 x 2 for the polygon mask and 3 x 3 for the stain mask.
bool polygon_merge_applies(const olv::image_unified<olv::image_simple<1, unsigned char>>& polygon,
    const olv::image_unified<olv::image_simple<1, unsigned char>>& mask);
bool stain_merge_applies(const olv::image_unified<olv::image_simple<1, unsigned char>>& stains,
    const olv::image_unified<olv::image_simple<1, unsigned char>>& working);

// Merges the marking's pixels over `area` into `out`, which holds that area
// (the merge of merge_polygon_mask and merge_stain_mask). GUI thread.
void merge_window(const olv::image_unified<olv::image_simple<1, unsigned char>>& marking,
    olv::image_unified<olv::image_simple<1, unsigned char>>& out, QRect area);

// True when the polygon mask has the rotated photo's size and was drawn from
// the window's current shape list (update_polygons would leave it).
bool polygon_mask_current(const MainWindow& window);

// True while a mouse button is held with the cursor over the main view (a
// stroke or a drag there): remove_stains_new then keeps its last result.
bool held_by_press(const MainWindow& window);

// True when remove_stains_new would search the masks now (not held by a
// press in the main view, a dust or hole limit set, a brush mask present).
bool stain_search_pending(const MainWindow& window);

// True when icc_profile_lut fits the rotated photo as update_icc_lut would
// leave it: built from the photo's profile when that needs a transform,
// empty when it needs none. GUI thread.
bool display_table_current(const MainWindow& window);

// Writes the driver's trace line with the given tag.
void trace_driver(bool has_shadow, int tag);

} // namespace sv_compute
