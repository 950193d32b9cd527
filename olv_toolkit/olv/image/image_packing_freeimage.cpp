// Channel packing of the FreeImage kind (see image_packing.h).

#include "olv/image/image_freeimage.h"
#include "olv/image/image_packing.h"

namespace olv {
namespace detail {

namespace {

// The layout of a bitmap by its type and depth; rule::none for bitmaps whose
// pixels have no 8-bit channels to give.
unpack_layout layout_of_bitmap(FIBITMAP* bitmap)
{
    const unsigned bits = FreeImage_GetBPP(bitmap);
    switch (FreeImage_GetImageType(bitmap)) {
    case FIT_BITMAP:
        switch (bits) {
        case 8: {
            unpack_layout layout;
            layout.how = unpack_layout::rule::grey_rows;
            layout.pixel_bytes = 1;
            layout.has_green = false;
            layout.has_blue = false;
            return layout;
        }
        case 16: {
            unpack_layout layout;
            const bool is_565 = FreeImage_GetRedMask(bitmap) == FI16_565_RED_MASK &&
                                FreeImage_GetGreenMask(bitmap) == FI16_565_GREEN_MASK &&
                                FreeImage_GetBlueMask(bitmap) == FI16_565_BLUE_MASK;
            layout.how = is_565 ? unpack_layout::rule::rgb565 : unpack_layout::rule::rgb555;
            layout.pixel_bytes = 2;
            layout.has_blue = false;
            return layout;
        }
        case 24:
            return byte_layout(3, FI_RGBA_RED, FI_RGBA_GREEN, FI_RGBA_BLUE, true);
        case 32:
            return byte_layout(4, FI_RGBA_RED, FI_RGBA_GREEN, FI_RGBA_BLUE, true);
        default:
            return unpack_layout();
        }
    case FIT_UINT16:
    case FIT_INT16:
        // One 16-bit grey value (little-endian): its high byte to red and
        // green.
        return byte_layout(2, 1, 1, 0, false);
    case FIT_RGB16:
        // Three 16-bit channels red, green, blue: their high bytes.
        return byte_layout(6, 1, 3, 5, true);
    case FIT_RGBA16:
        return byte_layout(8, 1, 3, 5, true);
    case FIT_UINT32:
    case FIT_INT32:
    case FIT_FLOAT:
        // 4-byte pixels: the bytes a colour pixel would give.
        return byte_layout(4, 2, 1, 0, true);
    default:
        // Floating-point colour, double and complex pixels.
        return unpack_layout();
    }
}

} // namespace

unpack_layout unpack_layout_of(const image_freeimage& image)
{
    if (image.bitmap == nullptr || FreeImage_GetBPP(image.bitmap) < 8 || !FreeImage_HasPixels(image.bitmap)) {
        return unpack_layout();
    }
    unpack_layout layout = layout_of_bitmap(image.bitmap);
    if (layout.how == unpack_layout::rule::none) {
        return layout;
    }
    layout.first_row = image.data_row(0);
    layout.stride = image.bytes_per_line();
    layout.width = image.width();
    layout.height = image.height();
    return layout;
}

std::uint64_t packing_volume(const image_freeimage& image)
{
    return static_cast<std::uint64_t>(image.size());
}

} // namespace detail

template void image_unified<image_freeimage>::pack(
    const image_unified<image_simple<1, unsigned char>>&, const image_unified<image_simple<1, unsigned char>>&);
template void image_unified<image_freeimage>::pack(const image_unified<image_simple<1, unsigned char>>&,
    const image_unified<image_simple<1, unsigned char>>&, const image_unified<image_simple<1, unsigned char>>&);
template void image_unified<image_freeimage>::unpack_rg(
    image_unified<image_simple<1, unsigned char>>&, image_unified<image_simple<1, unsigned char>>&) const;
template void image_unified<image_freeimage>::unpack_rgb(image_unified<image_simple<1, unsigned char>>&,
    image_unified<image_simple<1, unsigned char>>&, image_unified<image_simple<1, unsigned char>>&) const;

} // namespace olv
