#pragma once
// The shadow network of the local direct ML service, without a network: the
// shadow a subject photographed on white would cast on the floor below it.
// The canvas the client sends holds the subject on white (the whole photo or
// the object with extra space around it, composited onto white); the shadow
// comes back bright on black, 0 meaning no shadow.

#include <QImage>

namespace olv_standin {

// Largest canvas side the shadow takes.
constexpr int max_shadow_edge = 16384;

// RGB distance from white under which a pixel connected to the border is
// backdrop.
constexpr int shadow_backdrop_distance = 40;

// The 8-bit grey shadow (Format_Grayscale8) of the canvas's size, N being
// its larger side:
//  1. the subject is every pixel that is not backdrop; the backdrop is the
//     pixels nearer to white than shadow_backdrop_distance that are
//     4-connected to a border pixel that is as well (a flood fill);
//  2. below the lowest subject pixel of each subject column, a vertical fade
//     over 6 % of N (at least one row) from 220 down to 0;
//  3. a soft ellipse under the subject's base: centred on the middle of the
//     subject's columns on its lowest row, radii 0.55 x the subject's width
//     and 0.05 x N, value 160 (the larger value wins where it meets the
//     fade);
//  4. three box blurs of radius N / 100 (none below N = 100), each a window
//     mean over the pixels of the window that lie inside the canvas.
// A canvas without subject gives an all-0 shadow. Throws
// std::invalid_argument for a null canvas or a side over max_shadow_edge.
QImage classic_shadow(const QImage& canvas);

} // namespace olv_standin
