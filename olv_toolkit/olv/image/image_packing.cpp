// Channel packing of the in-memory kinds (image_simple<4>, image_crossbreed),
// the band passes every kind shares, and the fill of the 1-channel image.
// The FreeImage kind's members are in image_packing_freeimage.cpp.

#include "olv/image/image_packing.h"

#include <cstring>

namespace olv {
namespace detail {

namespace {

// Row y of a plane of the given width.
unsigned char* plane_row(plane8& plane, int y)
{
    // Plane rows have no padding, so the width is also the stride. Both factors are widened before
    // the multiplication: row 50000 of a 50000-wide plane starts at byte 2500000000, which a
    // 32-bit int cannot hold.
    return plane.data + static_cast<std::ptrdiff_t>(y) * static_cast<std::ptrdiff_t>(plane.width);
}

// A plane of width x height, replacing the given one when its size differs.
void fit_plane(plane8& plane, int width, int height)
{
    // A plane that already fits keeps its buffer. A replacement starts with unset pixels, so
    // unpack_planes has to give every byte a value, through either its bands or its zero fills.
    if (plane.width != width || plane.height != height) {
        plane = plane8(width, height, false);
    }
}

// One row of B, G, R, A pixels: the most common layout, with fixed offsets.
void unpack_bgra_row(const unsigned char* in, int width, unsigned char* r, unsigned char* g, unsigned char* b)
{
    // Blue is tested once per row instead of once per pixel. Both branches write g and r
    // unchecked, so neither may be null.
    if (b != nullptr) {
        for (int x = 0; x < width; ++x, in += 4) {
            b[x] = in[0];
            g[x] = in[1];
            r[x] = in[2];
        }
    } else {
        for (int x = 0; x < width; ++x, in += 4) {
            g[x] = in[1];
            r[x] = in[2];
        }
    }
}

// One row of any other byte layout.
void unpack_byte_row(
    const unpack_layout& layout, const unsigned char* in, unsigned char* r, unsigned char* g, unsigned char* b)
{
    // Two planes may take the same byte. Grayscale16 uses offset 1 for red and green, so a pixel
    // stored as 34 12 (hex) gives 0x12 to both.
    const int step = layout.pixel_bytes;
    for (int x = 0; x < layout.width; ++x, in += step) {
        r[x] = in[layout.red];
        g[x] = in[layout.green];
        if (b != nullptr) {
            b[x] = in[layout.blue];
        }
    }
}

// Widens a channel of `bits` bits to 8 bits (repeating its top bits below).
unsigned char widen(unsigned value, int bits)
{
    // Maps the full range onto 0 to 255, which a plain shift would not: 5-bit 31 gives 248 | 7 =
    // 255, and 16 gives 128 | 4 = 132. The second shift needs bits to be at least 4.
    return static_cast<unsigned char>((value << (8 - bits)) | (value >> (2 * bits - 8)));
}

// Has no blue output. A layout with either 16-bit rule therefore needs has_blue false, or
// unpack_planes would neither write nor zero the third plane.
void unpack_16bit_rgb_row(
    const unpack_layout& layout, const unsigned char* in, unsigned char* r, unsigned char* g)
{
    const bool six_bit_green = layout.how == unpack_layout::rule::rgb565;
    for (int x = 0; x < layout.width; ++x, in += 2) {
        // Built low byte first, independent of alignment and host byte order. Bytes E0 07 form
        // 0x07E0: as 5-6-5 that is red 0 and green 63, widened to 255; as 5-5-5 it is red 1,
        // widened to 8, and green 31, widened to 255.
        const unsigned value = static_cast<unsigned>(in[0]) | (static_cast<unsigned>(in[1]) << 8);
        if (six_bit_green) {
            r[x] = widen((value >> 11) & 0x1Fu, 5);
            g[x] = widen((value >> 5) & 0x3Fu, 6);
        } else {
            // The mask also drops the unused bit 15, which the shift leaves just above the five
            // red bits.
            r[x] = widen((value >> 10) & 0x1Fu, 5);
            g[x] = widen((value >> 5) & 0x1Fu, 5);
        }
    }
}

// Bands call this concurrently. It only reads the shared layout and writes row y of the planes, so
// rows need no locking. g may be null for grey_rows, but the colour rules write through it
// unchecked.
void unpack_row(const unpack_layout& layout, int y, unsigned char* r, unsigned char* g, unsigned char* b)
{
    const unsigned char* in = layout.first_row + static_cast<std::ptrdiff_t>(y) * layout.stride;
    switch (layout.how) {
    case unpack_layout::rule::none:
        break;
    case unpack_layout::rule::grey_rows:
        // Copies the width, not the stride. QImage pads rows to 4 bytes, so a 5-pixel row has a
        // stride of 8, and copying that would spill 3 bytes into the next plane row.
        std::memcpy(r, in, static_cast<std::size_t>(layout.width));
        break;
    case unpack_layout::rule::bytes:
        // A shortcut for speed only; unpack_byte_row gives the same bytes for this layout.
        if (layout.pixel_bytes == 4 && layout.red == 2 && layout.green == 1 && layout.blue == 0) {
            unpack_bgra_row(in, layout.width, r, g, b);
        } else {
            unpack_byte_row(layout, in, r, g, b);
        }
        break;
    case unpack_layout::rule::rgb565:
    case unpack_layout::rule::rgb555:
        unpack_16bit_rgb_row(layout, in, r, g);
        break;
    }
}

} // namespace

unpack_layout byte_layout(int pixel_bytes, int red, int green, int blue, bool has_blue)
{
    // The rows, stride and size keep their defaults, so the caller must set them afterwards. While
    // first_row is null, unpack_planes does nothing.
    unpack_layout layout;
    layout.how = unpack_layout::rule::bytes;
    layout.pixel_bytes = pixel_bytes;
    layout.red = red;
    layout.green = green;
    layout.blue = blue;
    layout.has_blue = has_blue;
    return layout;
}

void unpack_planes(const unpack_layout& layout, plane8& r, plane8& g, plane8* b)
{
    // Must come before the resizing below, so that an unreadable image leaves the planes with
    // their old size and pixels.
    if (layout.how == unpack_layout::rule::none || layout.first_row == nullptr) {
        return;
    }
    const int width = layout.width;
    const int height = layout.height;
    fit_plane(r, width, height);
    fit_plane(g, width, height);
    if (b != nullptr) {
        fit_plane(*b, width, height);
    }

    if (width > 0 && height > 0) {
        // These flags and the fill conditions after the bands are complements: a plane is written
        // by the bands or zeroed, and changing one side alone would leave unset pixels.
        const bool write_green = layout.how != unpack_layout::rule::grey_rows && layout.has_green;
        const bool write_blue = b != nullptr && write_green && layout.has_blue;
        // The corners of this QRect are inclusive, hence the - 1. The lambda captures locals by
        // reference, so it relies on the runner not returning before every band has finished.
        image_threaded_process<0>(QRect(QPoint(0, 0), QPoint(width - 1, height - 1)), [&](QRect band) {
            for (int y = band.top(); y <= band.bottom(); ++y) {
                unpack_row(layout, y, plane_row(r, y), write_green ? plane_row(g, y) : nullptr,
                    write_blue ? plane_row(*b, y) : nullptr);
            }
        });
    }

    if (layout.how == unpack_layout::rule::grey_rows || !layout.has_green) {
        g.fill(pixel<1, unsigned char>{0});
    }
    // Blue needs its own test because it can be missing while green exists, as with Grayscale16.
    if (b != nullptr &&
        (layout.how == unpack_layout::rule::grey_rows || !layout.has_green || !layout.has_blue)) {
        b->fill(pixel<1, unsigned char>{0});
    }
}

pack_sources fitting_planes(int width, int height, const plane8& r, const plane8& g, const plane8* b)
{
    // Both dimensions must match, not just the pixel count, because pack_row applies one row
    // offset to all three planes. A 200 x 100 plane holds as many bytes as a 100 x 200 one, but
    // its rows would land in the wrong places.
    const auto fits = [width, height](const plane8& plane) {
        return plane.width == width && plane.height == height && plane.data != nullptr;
    };
    pack_sources sources;
    sources.width = width;
    if (fits(r)) {
        sources.red = r.data;
    }
    if (fits(g)) {
        sources.green = g.data;
    }
    if (b != nullptr && fits(*b)) {
        sources.blue = b->data;
    }
    // The pointers are borrowed, so the planes must stay alive and keep their buffers until the
    // last pack_row call.
    return sources;
}

// Requires a red plane; pack_planes returns before queueing any band when red does not fit.
void pack_row(unsigned char* out, const pack_sources& sources, int y)
{
    const std::ptrdiff_t width = sources.width;
    const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(y) * width;
    const unsigned char* r = sources.red + offset;
    const unsigned char* g = sources.green != nullptr ? sources.green + offset : nullptr;
    const unsigned char* b = sources.blue != nullptr ? sources.blue + offset : nullptr;
    // Opaque pixels; a plane that does not fit leaves its channel 0.
    if (g != nullptr && b != nullptr) {
        for (std::ptrdiff_t x = 0; x < width; ++x) {
            // Red 0x12, green 0x34 and blue 0x56 make 0xFF123456, stored on a little-endian
            // machine as 56 34 12 FF, the B, G, R, A order that unpacking reads.
            const std::uint32_t pixel = 0xFF000000u | (std::uint32_t(r[x]) << 16) | (std::uint32_t(g[x]) << 8) | b[x];
            std::memcpy(out + 4 * x, &pixel, 4);
        }
    } else if (g != nullptr) {
        for (std::ptrdiff_t x = 0; x < width; ++x) {
            const std::uint32_t pixel = 0xFF000000u | (std::uint32_t(r[x]) << 16) | (std::uint32_t(g[x]) << 8);
            std::memcpy(out + 4 * x, &pixel, 4);
        }
    } else {
        for (std::ptrdiff_t x = 0; x < width; ++x) {
            // Only green is known to be absent here; blue may still fit, so it is checked
            // separately.
            const std::uint32_t pixel = 0xFF000000u | (std::uint32_t(r[x]) << 16) | (b != nullptr ? b[x] : 0u);
            std::memcpy(out + 4 * x, &pixel, 4);
        }
    }
}

// ---------------------------------------------------------------------------
// Layouts and volumes of the in-memory kinds

unpack_layout unpack_layout_of(const image_simple<4, unsigned char>& image)
{
    unpack_layout layout = byte_layout(4, 2, 1, 0, true);
    layout.first_row = image.data;
    layout.stride = static_cast<std::ptrdiff_t>(image.width) * 4;
    layout.width = image.width;
    layout.height = image.height;
    if (image.data == nullptr) {
        // No pixels (width or height 0): the planes still take the size.
        static const unsigned char no_pixels = 0;
        // A non-null address gets past the null check in unpack_planes, which then resizes the
        // planes. With a zero width or height no band runs, so the byte is not read.
        layout.first_row = &no_pixels;
        layout.stride = 0;
    }
    return layout;
}

unpack_layout unpack_layout_of(const image_crossbreed& image)
{
    const QImage& source = image;
    if (source.isNull() || source.depth() < 8) {
        // A default layout has rule none, which makes unpack_planes leave the planes alone.
        return unpack_layout();
    }
    unpack_layout layout;
    switch (source.format()) {
    case QImage::Format_Indexed8:
    case QImage::Format_Alpha8:
    case QImage::Format_Grayscale8:
        // For Indexed8 the plane receives the stored indices, not the colours they refer to.
        layout.how = unpack_layout::rule::grey_rows;
        layout.pixel_bytes = 1;
        layout.has_green = false;
        layout.has_blue = false;
        break;
    case QImage::Format_ARGB32:
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
        // Premultiplied colours are taken as stored, without dividing by alpha.
        layout = byte_layout(4, 2, 1, 0, true);
        break;
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
        layout = byte_layout(4, 0, 1, 2, true);
        break;
    case QImage::Format_RGB888:
        layout = byte_layout(3, 0, 1, 2, true);
        break;
    case QImage::Format_BGR888:
        layout = byte_layout(3, 2, 1, 0, true);
        break;
    case QImage::Format_Grayscale16:
        layout = byte_layout(2, 1, 1, 0, false);
        break;
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
        // Offsets 1, 3 and 5 are the high bytes of little-endian 16-bit channels; 0xABCD is stored
        // as CD AB and gives 0xAB.
        layout = byte_layout(8, 1, 3, 5, true);
        break;
    default: {
        // Packed formats (5-6-5, 4-4-4-4, 6-6-6, 10-10-10, ...): read through
        // a 32-bit copy; the original depth decides whether blue exists.
        layout = byte_layout(4, 2, 1, 0, source.depth() >= 24);
        // Has to follow byte_layout, whose result overwrites the whole layout. RGB16 has depth 16
        // and so yields no blue, although the 32-bit copy contains it.
        layout.converted = source.convertToFormat(QImage::Format_ARGB32);
        if (layout.converted.isNull()) {
            return unpack_layout();
        }
        const QImage& converted = layout.converted;
        // Stays valid when the layout is returned, because QImage copies and moves share the same
        // pixel buffer.
        layout.first_row = converted.constBits();
        layout.stride = converted.bytesPerLine();
        layout.width = converted.width();
        layout.height = converted.height();
        return layout;
    }
    }
    // Points into the caller's image, which must outlive the layout. constBits does not detach, so
    // no pixels are copied.
    layout.first_row = source.constBits();
    layout.stride = source.bytesPerLine();
    layout.width = source.width();
    layout.height = source.height();
    return layout;
}

std::uint64_t packing_volume(const image_simple<4, unsigned char>& image)
{
    return static_cast<std::uint64_t>(image.size) * 4u;
}

std::uint64_t packing_volume(const image_crossbreed& image)
{
    // The whole division makes the volume 0 for depths below 8, and a null image also gives 0.
    const QImage& source = image;
    return static_cast<std::uint64_t>(source.width()) * static_cast<std::uint64_t>(source.height()) *
           static_cast<std::uint64_t>(source.depth() / 8);
}

} // namespace detail

// ---------------------------------------------------------------------------
// fill of the 1-channel image

template <typename Impl>
void image_unified<Impl>::fill(pixel<1, unsigned char> value)
{
    static_assert(std::is_same<Impl, image_simple<1, unsigned char>>::value,
        "fill(pixel<1>) is the fill of the 1-channel image");
    // Lets unpack_planes call fill on an empty plane without building an inverted rectangle.
    if (this->data == nullptr || this->width <= 0 || this->height <= 0) {
        return;
    }
    const unsigned char byte = value.value;
    image_threaded_process<Impl, 0>(*this, QRect(QPoint(0, 0), QPoint(this->width - 1, this->height - 1)),
        [byte](image_unified<Impl>& image, QRect band) {
            const std::ptrdiff_t width = image.width;
            for (int y = band.top(); y <= band.bottom(); ++y) {
                unsigned char* row = image.data + static_cast<std::ptrdiff_t>(y) * width;
                // Respects the band's left edge and width, so the result does not depend on how
                // the runner cuts the rectangle.
                std::memset(row + band.left(), byte, static_cast<std::size_t>(band.width()));
            }
        });
}

// The body of fill is defined in this unit, so other units depend on this instantiation to link.
template void image_unified<image_simple<1, unsigned char>>::fill(pixel<1, unsigned char>);

// ---------------------------------------------------------------------------
// The members of the in-memory kinds

template void image_unified<image_simple<4, unsigned char>>::pack(
    const image_unified<image_simple<1, unsigned char>>&, const image_unified<image_simple<1, unsigned char>>&);
// Callers include only image_simple.h, which declares these members without their bodies, so each
// supported kind has to be instantiated explicitly.
template void image_unified<image_simple<4, unsigned char>>::pack(const image_unified<image_simple<1, unsigned char>>&,
    const image_unified<image_simple<1, unsigned char>>&, const image_unified<image_simple<1, unsigned char>>&);
template void image_unified<image_simple<4, unsigned char>>::unpack_rg(
    image_unified<image_simple<1, unsigned char>>&, image_unified<image_simple<1, unsigned char>>&) const;
template void image_unified<image_simple<4, unsigned char>>::unpack_rgb(image_unified<image_simple<1, unsigned char>>&,
    image_unified<image_simple<1, unsigned char>>&, image_unified<image_simple<1, unsigned char>>&) const;

template void image_unified<image_crossbreed>::pack(
    const image_unified<image_simple<1, unsigned char>>&, const image_unified<image_simple<1, unsigned char>>&);
template void image_unified<image_crossbreed>::pack(const image_unified<image_simple<1, unsigned char>>&,
    const image_unified<image_simple<1, unsigned char>>&, const image_unified<image_simple<1, unsigned char>>&);
template void image_unified<image_crossbreed>::unpack_rg(
    image_unified<image_simple<1, unsigned char>>&, image_unified<image_simple<1, unsigned char>>&) const;
template void image_unified<image_crossbreed>::unpack_rgb(image_unified<image_simple<1, unsigned char>>&,
    image_unified<image_simple<1, unsigned char>>&, image_unified<image_simple<1, unsigned char>>&) const;

} // namespace olv
