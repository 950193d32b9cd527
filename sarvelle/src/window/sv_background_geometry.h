#pragma once

// The arithmetic that keeps the visible part of the composite view when the
// main scene changes between photo pixels (plain backgrounds) and background
// pixels (the background image): the photo is drawn on the background with f
// background pixels per photo pixel, at the offset o.

#include <QPoint>
#include <QPointF>
#include <QSize>

#include <cmath>

// f = background width / (photo width / photo scale), in single precision.
// Without a photo it is infinite (or not a number), without a background 0.
inline float sv_background_geometry_factor(int background_width, int photo_width, float photo_scale)
{
    return static_cast<float>(background_width) / (static_cast<float>(photo_width) / photo_scale);
}

// Whether points can be carried between the two geometries with f: a finite
// factor above 0. Any other factor would send an infinite or undefined point
// to the view.
inline bool sv_geometry_factor_usable(float f)
{
    return std::isfinite(f) && f > 0.0f;
}

// The view point whose scene point is kept: ((W - 10) / 2, (H - 10) / 2),
// each half truncated toward zero.
inline QPoint sv_geometry_view_point(QSize view)
{
    return QPoint((view.width() - 10) / 2, (view.height() - 10) / 2);
}

// A scene point of the background geometry in the photo geometry.
inline QPointF sv_background_to_photo_point(QPointF c, float f, QPoint o)
{
    return (c - QPointF(o)) / static_cast<double>(f);
}

// A scene point of the photo geometry in the background geometry.
inline QPointF sv_photo_to_background_point(QPointF c, float f, QPoint o)
{
    return c * static_cast<double>(f) + QPointF(o);
}

// True when both coordinates are finite.
inline bool sv_point_finite(QPointF p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}
