#pragma once

// Orientation transforms of the unified image: the pixel moves behind
// image_unified<Impl>::correct_orientation and the frame that runs them.
//
// Codes (W x H is the source size; the source pixel (x, y) goes to):
//   2 mirror left to right        W x H   (W-1-x, y)
//   3 half turn                   W x H   (W-1-x, H-1-y)
//   4 mirror top to bottom        W x H   (x, H-1-y)
//   5 transpose                   H x W   (y, x)
//   6 quarter turn anticlockwise  H x W   (y, W-1-x)
//   7 transverse                  H x W   (H-1-y, W-1-x)
//   8 quarter turn clockwise      H x W   (H-1-y, x)
//
// The work is cut into bands of whole rows on the rectangle band runner:
// rows of the source for codes 2 to 4, rows of the destination for codes 5 to
// 8 (band row r of the destination reads source column r), so every band
// writes rows that no other band writes. Pixels move as whole units of the
// image's bytes per pixel; no channel is ever looked at.
//
// Every kind re-orients at its own depth: the destination is made with the
// source's pixel layout (the crossbreed kind: the QImage format and colour
// table; the FreeImage kind: image type, bits per pixel, colour masks,
// palette, transparency table, resolution and embedded ICC profile). Images
// whose pixels are narrower than a byte are left as they are.

#include "olv/image/image_plane.h"
#include "olv/image/image_simple.h"
#include "olv/core/image_threaded_process.h"

#include <QRect>

#include <cstddef>
#include <functional>
#include <new>

namespace olv {
namespace detail {

// Moves the pixels of one band: for codes 2 to 4 the band holds source rows
// and columns, for codes 5 to 8 destination rows and columns. An empty band
// (last row above the first, or last column left of the first) moves nothing.
using orientation_mover = void (*)(const pixel_plane& source, const pixel_plane& destination, int unit, QRect band);

// The mover of a code (2 to 8) for pixels of unit bytes (1 or more); null for
// other codes.
orientation_mover select_orientation_mover(int code, int unit);

// Width and height of the destination of code for a source of width x height.
inline void oriented_size(int code, int width, int height, int& out_width, int& out_height)
{
    const bool exchange = code >= 5;
    out_width = exchange ? height : width;
    out_height = exchange ? width : height;
}

// Runs the code's band function over source and destination (both already of
// the right size and layout, unit bytes per pixel) on the kind's rectangle
// band runner, and returns once every band has finished.
template <typename Impl>
void run_orientation(image_unified<Impl>& source, image_unified<Impl>& destination, int code, int unit)
{
    const orientation_mover mover = select_orientation_mover(code, unit);
    if (mover == nullptr) {
        return;
    }
    if (code <= 4) {
        // Bands of source rows; the destination is captured.
        const pixel_plane out = plane_of(static_cast<Impl&>(destination));
        const QRect rectangle(0, 0, out.width, out.height);
        image_threaded_process<Impl, 0>(
            source, rectangle,
            [mover, out, unit](image_unified<Impl>& image, QRect band) {
                mover(plane_of(static_cast<Impl&>(image)), out, unit, band);
            },
            false);
    } else {
        // Bands of destination rows; the source is captured and only read.
        const pixel_plane in = plane_of(static_cast<Impl&>(source));
        int width = 0;
        int height = 0;
        oriented_size(code, in.width, in.height, width, height);
        const QRect rectangle(0, 0, width, height);
        image_threaded_process<Impl, 0>(
            destination, rectangle,
            [mover, in, unit](image_unified<Impl>& image, QRect band) {
                mover(in, plane_of(static_cast<Impl&>(image)), unit, band);
            },
            false);
    }
}

// The frame per kind.
template <int N, typename T>
void correct_orientation_of(image_unified<image_simple<N, T>>& image, int code);
void correct_orientation_of(image_unified<image_crossbreed>& image, int code);
void correct_orientation_of(image_unified<image_freeimage>& image, int code);

} // namespace detail

template <typename Impl>
void image_unified<Impl>::correct_orientation(int code)
{
    detail::correct_orientation_of(*this, code);
}

} // namespace olv
