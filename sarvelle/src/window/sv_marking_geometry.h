#pragma once

// The arithmetic of the marking tools of the main view, kept apart from the
// widgets: scene points to photo pixels, the brush's radii and smoothness,
// the 15-degree snap, the region a brush segment touches, polygon points as
// fractions of the photo and the square pick around a point.

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

#include "window/sv_mainwindow.h"

namespace sv_marking {

// How scene points of the main view become photo pixels. The scene is in
// photo pixels, except in the composite view over a loaded background
// image, where it is in background pixels and the photo is drawn scaled by
// r x p at the offset o (r = background width / result width, p the photo's
// scale on the background).
struct scene_mapping
{
    bool converted = false;
    float r = 1.0f;
    float p = 1.0f;
    QPointF offset{0.0, 0.0};

    // The photo point of a scene point: ((x - ox) / r / p, (y - oy) / r / p)
    // when converted, else the point itself; each coordinate is limited to
    // +-2^30 so that it rounds to an int. Nothing when the mapping cannot
    // place the photo (r or p not finite or not above 0) or the point is
    // not finite.
    std::optional<QPointF> photo_point(QPointF scene) const;
    // True when converted with r and p finite and above 0: the mapping
    // places the photo.
    bool converts() const;
    // The scene point of a photo point: (x r p + ox, y r p + oy) when the
    // mapping converts, else the point itself.
    QPointF to_scene(QPointF photo) const;
    // A length in scene units as photo pixels (l / p / r when the mapping
    // converts).
    float photo_length(float scene_length) const;
    // View pixels per photo pixel at the view's horizontal scale s: s x r x p
    // when converted, else s.
    float view_pixels_per_photo_pixel(float s) const;
};

// The mapping of the composite view over a background image of the given
// width, for a result of result_width and the photo item's shown offset and
// scale. A result width of 0 or less gives a mapping that places nothing.
scene_mapping composite_mapping(int background_width, int result_width, QPoint offset_shown, float photo_scale);

// The mapping the window's main view uses now: composite_mapping in view
// mode 3 with background type 3 and a background image loaded, else none.
scene_mapping window_mapping(const MainWindow& window);

// A photo is loaded: the rotated photo has pixels.
bool photo_loaded(const MainWindow& window);

// The smoothness of the brush, in photo pixels, from its field's text: a
// text that is not a number, a value that is not finite and a negative
// value count as 0.
float smoothness_from_text(const QString& text);
// The smoothness of the brush from its field (absent: 0): while a person's
// edit stands in it, its value in use (beyond 100: 100, emptied: the value
// it held); otherwise as smoothness_from_text reads its text.
float smoothness_of(const QLineEdit* field);

// The soft brush of a segment for a width of w photo pixels (the width of
// 40 view pixels) and smoothness sm.
struct brush_shape
{
    // int(w x 0.5) as a float, the core that takes the value fully; a width
    // that is NaN or negative gives 0. The core and the smoothness are each
    // limited to 2^24 pixels.
    float core = 0.0f;
    // core + sm.
    float outer = 0.0f;
    // core / outer; 0 when outer is 0 (no core and no smoothness), so that a
    // brush never receives 0 / 0.
    float fraction = 0.0f;
};
brush_shape brush_shape_for(float width, float smoothness);

// The end of a segment from start towards end snapped to the nearest
// multiple of 15 degrees, the length kept (single precision):
// a = atan2(d.x, d.y) in degrees for d = end - start, a' = 15 x round(a / 15),
// end' = (round(start.x + |d| sin a'), round(start.y + |d| cos a')).
QPoint snapped_end(QPointF start, QPoint end);

// The region a segment from start to end of outer radius R touches: the
// rectangle with the corners end - R and end + R united with the one at
// start - R of width and height 2R (float arithmetic, truncation toward
// zero; R is limited to 0 ... 2^25).
QRect segment_region(QPoint end, QPointF start, float outer);

// A photo point as a polygon point: (x / w, y / h), each limited to
// -0.5 ... 1.5. w and h must be above 0.
std::pair<float, float> polygon_point(QPointF photo, int w, int h);

// True when the polygon point (a fraction of the w x h photo) lies within
// the square of the given radius in photo pixels around the photo point:
// |x w - P.x| < radius and |y h - P.y| < radius.
bool point_hit(const std::pair<float, float>& point, int w, int h, QPointF photo, float radius);

// The block of a region pass of the main view over the window's own images:
// the region, the window, the rotated photo (when it holds 32-bit pixels),
// the rotated, stain, working, brush and polygon masks, the AI shadow only
// when its pixels are not all equal, the result, a copy of the crop
// rectangle, the view options on and the current view mode.
std::unique_ptr<MainWindow::update_images_parameters> region_block(MainWindow& window, const QRect& region);

} // namespace sv_marking
