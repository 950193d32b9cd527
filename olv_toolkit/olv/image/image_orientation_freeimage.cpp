// Orientation transforms of the FreeImage kind.
//
// The destination bitmap repeats the source's layout (image type, bits per
// pixel, colour masks, palette, transparency table, background colour and
// resolution, the latter exchanged for the turning codes) and takes its
// embedded ICC profile, so 8-bit masks, 32-bit photos and 16-bit-per-channel
// photos are all turned at their own depth. Bitmaps below 8 bits per pixel,
// and bitmaps without pixels, are left as they are.
#include "olv/image/image_freeimage.h"
#include "olv/image/image_orientation.h"

#include <FreeImage.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace olv {
namespace detail {

namespace {

// Palette, transparency, background colour and resolution of source, as far
// as the bitmaps can hold them.
void copy_layout_details(FIBITMAP* source, FIBITMAP* destination, bool exchange)
{
    RGBQUAD* const from = FreeImage_GetPalette(source);
    RGBQUAD* const to = FreeImage_GetPalette(destination);
    if (from != nullptr && to != nullptr) {
        const unsigned colours = std::min(FreeImage_GetColorsUsed(source), FreeImage_GetColorsUsed(destination));
        std::memcpy(to, from, static_cast<std::size_t>(colours) * sizeof(RGBQUAD));
    }
    const unsigned transparent = FreeImage_GetTransparencyCount(source);
    if (transparent != 0 && FreeImage_GetTransparencyTable(source) != nullptr) {
        FreeImage_SetTransparencyTable(destination, FreeImage_GetTransparencyTable(source), static_cast<int>(transparent));
    }
    RGBQUAD background;
    if (FreeImage_HasBackgroundColor(source) && FreeImage_GetBackgroundColor(source, &background)) {
        FreeImage_SetBackgroundColor(destination, &background);
    }
    const unsigned x = FreeImage_GetDotsPerMeterX(source);
    const unsigned y = FreeImage_GetDotsPerMeterY(source);
    FreeImage_SetDotsPerMeterX(destination, exchange ? y : x);
    FreeImage_SetDotsPerMeterY(destination, exchange ? x : y);
}

} // namespace

void correct_orientation_of(image_unified<image_freeimage>& image, int code)
{
    if (code < 2 || code > 8) {
        return;
    }
    FIBITMAP* const source = image.bitmap;
    if (source == nullptr || !FreeImage_HasPixels(source)) {
        return;
    }
    const unsigned bits_per_pixel = FreeImage_GetBPP(source);
    if (bits_per_pixel < 8 || bits_per_pixel % 8 != 0) {
        return;
    }
    int width = 0;
    int height = 0;
    oriented_size(code, static_cast<int>(FreeImage_GetWidth(source)), static_cast<int>(FreeImage_GetHeight(source)),
        width, height);

    image_unified<image_freeimage> destination;
    destination.bitmap = FreeImage_AllocateT(FreeImage_GetImageType(source), width, height,
        static_cast<int>(bits_per_pixel), FreeImage_GetRedMask(source), FreeImage_GetGreenMask(source),
        FreeImage_GetBlueMask(source));
    if (destination.bitmap == nullptr) {
        throw std::bad_alloc();
    }
    copy_layout_details(source, destination.bitmap, code >= 5);
    FIICCPROFILE* const profile = FreeImage_GetICCProfile(source);
    if (profile != nullptr && profile->data != nullptr && profile->size > 0) {
        destination.set_icc_profile(profile);
    }

    run_orientation<image_freeimage>(image, destination, code, static_cast<int>(bits_per_pixel / 8));
    static_cast<image_freeimage&>(image) = std::move(static_cast<image_freeimage&>(destination));
}

} // namespace detail

template void image_unified<image_freeimage>::correct_orientation(int);

} // namespace olv
