#pragma once

// Channel packing: up to three 8-bit planes travel as the red, green and blue
// channels of one 32-bit image (pack), and come out of it again (unpack_rg,
// unpack_rgb). The members are declared in image_unified (image_simple.h)
// and exist for image_simple<4>, image_crossbreed and image_freeimage; this
// header holds the machinery that the units of the kinds share. Callers only
// need image_simple.h.
//
// Channels: plane 1 is red (byte 2 of a B, G, R, A pixel in memory), plane 2
// green (byte 1), plane 3 blue (byte 0). Alpha is never taken from a plane or
// given to one: packed images are opaque.
//
// pack(r, g[, b]):
//   - the image is replaced by a new opaque-black image of the same kind and
//     r's size (0xFF000000 everywhere; empty metadata map, load flags false;
//     a FreeImage image loses its ICC profile and transforms);
//   - red = r; green = g where g has the new image's size, else 0; blue = b
//     likewise in the three-plane form, always 0 in the two-plane form;
//     alpha 255;
//   - when the new image could not be made (a crossbreed Qt cannot allocate
//     is null), no plane fits and nothing is written; a FreeImage image
//     whose new bitmap finds no memory throws std::bad_alloc and is left as
//     it was (an empty picture would be written as the packed planes).
//
// unpack_rg(r, g) / unpack_rgb(r, g, b) (the image is only read):
//   - an image without addressable pixels (below 8 bits per pixel, a null
//     QImage, a FreeImage image without a bitmap) or of a layout listed as
//     unsupported below leaves the planes exactly as they were;
//   - otherwise every plane whose size differs from the image's is replaced
//     by a new plane of the image's size (pixels unset, empty map, flags
//     false); a plane that already has the size keeps its map and flags;
//   - each pixel is read within its own width, by its layout:
//       1 byte (8 to 15 bits per pixel): each row of r receives the width
//         bytes of the image row; g and b are then filled with 0;
//       2 bytes (16 to 23 bits per pixel): r and g come from the pixel (a
//         grey value gives the same byte to both); b is then filled with 0;
//       3 bytes or more: r, g and b come from the pixel's red, green and
//         blue; 16-bit channels give their high byte.
//   Layouts per kind:
//       image_simple<4>: always B, G, R, A.
//       image_crossbreed (by QImage format): Indexed8, Alpha8, Grayscale8:
//         bytes; ARGB32, RGB32, ARGB32_Premultiplied: B, G, R, A;
//         RGBX8888/RGBA8888(_Premultiplied): R, G, B, A; RGB888: R, G, B;
//         BGR888: B, G, R; Grayscale16: the 16-bit grey; RGBX64/RGBA64
//         (_Premultiplied): 16-bit R, G, B, A; any other format of 8 bits or
//         more is converted to ARGB32 on the calling thread first (the planes
//         it fills follow the original depth). A failed conversion writes
//         nothing.
//       image_freeimage (by FreeImage type): FIT_BITMAP of 8 bits: bytes; of
//         16 bits: RGB 5-6-5 or 5-5-5 by the bitmap's masks, the channels
//         widened to 8 bits; of 24 and 32 bits: B, G, R(, A);
//         FIT_UINT16/FIT_INT16: the 16-bit grey; FIT_RGB16, FIT_RGBA16:
//         16-bit R, G, B(, A); FIT_UINT32, FIT_INT32, FIT_FLOAT: bytes 2, 1
//         and 0 of the 4-byte pixel like a colour pixel. Unsupported (planes
//         untouched): FIT_DOUBLE, FIT_COMPLEX, FIT_RGBF, FIT_RGBAF.
//
// Every call runs inside a printing step timer named "pack", "unpack_rg" or
// "unpack_rgb" whose amount is the image's size in bytes at the start of the
// call (width x height x bytes per pixel). The pixel work runs in bands of
// rows: pack through the kind's rectangle runner on the new image, unpack
// through the image-less runner (image_threaded_process<0>), the zero fills
// through the plane's fill. Every check runs on the calling thread before
// the first band is queued. Allocation failures of a plane or of an
// image_simple<4> throw std::bad_alloc.

#include "olv/image/image_simple.h"
#include "olv/core/image_threaded_process.h"
#include "olv/core/step_timer.h"

#include <QImage>
#include <QPoint>
#include <QRect>

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

namespace olv {
namespace detail {

using plane8 = image_unified<image_simple<1, unsigned char>>;

// How unpacking reads the rows of an image.
struct unpack_layout
{
    enum class rule
    {
        none,       // leave the planes alone
        grey_rows,  // 1-byte pixels: rows copied into the first plane
        bytes,      // the planes take the bytes at the offsets below
        rgb565,     // 16-bit pixels 5-6-5 (red in the high bits)
        rgb555,     // 16-bit pixels x-5-5-5
    };

    rule how = rule::none;
    const unsigned char* first_row = nullptr; // top row
    std::ptrdiff_t stride = 0;                // bytes from a row to the next
    int width = 0;
    int height = 0;
    int pixel_bytes = 0;
    // rule::bytes: the byte of the pixel each plane takes.
    int red = 2;
    int green = 1;
    int blue = 0;
    // Whether the pixel gives the second / third plane; when not, the plane
    // is filled with 0 after the bands.
    bool has_green = true;
    bool has_blue = true;
    // A converted copy that first_row points into, kept alive for the call.
    QImage converted;
};

// A rule::bytes layout (without rows): pixels of pixel_bytes bytes whose
// bytes red, green and blue go into the planes; without has_blue the third
// plane is filled with 0 instead.
unpack_layout byte_layout(int pixel_bytes, int red, int green, int blue, bool has_blue);

// The layouts of the kinds (see the table above).
unpack_layout unpack_layout_of(const image_simple<4, unsigned char>& image);
unpack_layout unpack_layout_of(const image_crossbreed& image);
unpack_layout unpack_layout_of(const image_freeimage& image);

// Width x height x bytes per pixel.
std::uint64_t packing_volume(const image_simple<4, unsigned char>& image);
std::uint64_t packing_volume(const image_crossbreed& image);
std::uint64_t packing_volume(const image_freeimage& image);

// Resizes the planes where needed and runs the unpacking bands and fills.
void unpack_planes(const unpack_layout& layout, plane8& r, plane8& g, plane8* b);

// The planes of one pack that have the target's size (null: does not fit,
// its channel becomes 0).
struct pack_sources
{
    const unsigned char* red = nullptr;
    const unsigned char* green = nullptr;
    const unsigned char* blue = nullptr;
    std::ptrdiff_t width = 0;
};

pack_sources fitting_planes(int width, int height, const plane8& r, const plane8& g, const plane8* b);

// Writes pixels [0, width) of row y of a packed target: 0xFF000000 with the
// fitting planes' bytes in red, green and blue.
void pack_row(unsigned char* out, const pack_sources& sources, int y);

// Replaces image by a new opaque-black image of width x height with an empty
// map and false flags.
template <typename Impl>
void replace_with_opaque_black(image_unified<Impl>& image, int width, int height)
{
    if constexpr (std::is_same<Impl, image_crossbreed>::value) {
        // The crossbreed's moves copy pixels; take the new QImage over
        // instead (the out-of-memory message is the constructor's).
        image_unified<image_crossbreed> fresh(width, height, true);
        static_cast<QImage&>(image).swap(static_cast<QImage&>(fresh));
        image.exif_tags.clear();
        image.is_jpeg = false;
        image.is_tiff = false;
        image.is_raw = false;
    } else {
        image_unified<Impl> fresh(width, height, true);
        if constexpr (std::is_same<Impl, image_freeimage>::value) {
            // Its size constructor leaves it without a bitmap; the
            // image_simple kinds have thrown already.
            if (width > 0 && height > 0 && !fresh) {
                throw std::bad_alloc();
            }
        }
        image = std::move(fresh);
    }
}

template <typename Impl>
void pack_planes(image_unified<Impl>& image, const plane8& r, const plane8& g, const plane8* b, const char* name)
{
    step_timer timer(name, true, packing_volume(static_cast<const Impl&>(image)));
    replace_with_opaque_black(image, r.width, r.height);

    Impl& kind = image;
    const int width = band_access<Impl>::width(kind);
    const int height = band_access<Impl>::height(kind);
    const pack_sources sources = fitting_planes(width, height, r, g, b);
    if (sources.red == nullptr || width <= 0 || height <= 0) {
        return;
    }
    image_threaded_process<Impl, 0>(image, QRect(QPoint(0, 0), QPoint(width - 1, height - 1)),
        [sources](image_unified<Impl>& target, QRect band) {
            for (int y = band.top(); y <= band.bottom(); ++y) {
                pack_row(band_access<Impl>::row(target, y), sources, y);
            }
        });
}

template <typename Impl>
void unpack_image(const image_unified<Impl>& image, plane8& r, plane8& g, plane8* b, const char* name)
{
    const Impl& kind = image;
    step_timer timer(name, true, packing_volume(kind));
    unpack_planes(unpack_layout_of(kind), r, g, b);
}

} // namespace detail

template <typename Impl>
void image_unified<Impl>::pack(const image_unified<image_simple<1, unsigned char>>& r,
    const image_unified<image_simple<1, unsigned char>>& g)
{
    detail::pack_planes(*this, r, g, nullptr, "pack");
}

template <typename Impl>
void image_unified<Impl>::pack(const image_unified<image_simple<1, unsigned char>>& r,
    const image_unified<image_simple<1, unsigned char>>& g, const image_unified<image_simple<1, unsigned char>>& b)
{
    detail::pack_planes(*this, r, g, &b, "pack");
}

template <typename Impl>
void image_unified<Impl>::unpack_rg(
    image_unified<image_simple<1, unsigned char>>& r, image_unified<image_simple<1, unsigned char>>& g) const
{
    detail::unpack_image(*this, r, g, nullptr, "unpack_rg");
}

template <typename Impl>
void image_unified<Impl>::unpack_rgb(image_unified<image_simple<1, unsigned char>>& r,
    image_unified<image_simple<1, unsigned char>>& g, image_unified<image_simple<1, unsigned char>>& b) const
{
    detail::unpack_image(*this, r, g, &b, "unpack_rgb");
}

} // namespace olv
