#pragma once

// The window the pass benchmarks work on: a w x h photo (one colour per
// pixel from the caller) with an elliptic subject in its rotated mask, plus
// the same photo as ARGB32 and the subject's alpha as Alpha8 for the
// QPainter reference.

#include "mask_bench_inputs.h"

#include "window/sv_mainwindow.h"

#include "olv/image/icc_profile.h"

#include <QImage>
#include <QRectF>

#include <cstddef>
#include <cstdint>
#include <memory>

#include <lcms2.h>

namespace olv_bench {

struct subject_window
{
    std::unique_ptr<MainWindow> window;
    QImage photo;
    QImage alpha;
};

// colour(x, y) gives the photo's ARGB pixel. Leaves image_input_rotated and
// image_mask_ai to the caller (the benchmarks set profiles on them).
template <class Colour>
void fill_subject_window(subject_window& made, int w, int h, Colour colour)
{
    made.window = std::make_unique<MainWindow>();
    MainWindow& window = *made.window;
    window.updates_suspended = false;
    window.image_input = olv::image_unified<olv::image_freeimage>(w, h, true);
    made.photo = QImage(w, h, QImage::Format_ARGB32);
    made.alpha = QImage(w, h, QImage::Format_Alpha8);
    window.image_mask_rotated = olv::image_unified<olv::image_simple<1, unsigned char>>(w, h, false);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(window.image_input.data_row(y));
        auto* qrow = reinterpret_cast<std::uint32_t*>(made.photo.scanLine(y));
        unsigned char* arow = made.alpha.scanLine(y);
        unsigned char* mrow = window.image_mask_rotated.data + static_cast<std::ptrdiff_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            row[x] = qrow[x] = colour(x, y);
            mrow[x] = subject_ellipse_transparency(x, y, w, h);
            arow[x] = static_cast<unsigned char>(255 - mrow[x]);
        }
    }
}

// A photo colour with detail in every channel.
inline std::uint32_t patterned_colour(int x, int y)
{
    return 0xFF000000u | (static_cast<std::uint32_t>((x * 7 + y * 3) & 0xFF) << 16) |
           (static_cast<std::uint32_t>((x * 13) & 0xFF) << 8) | static_cast<std::uint32_t>((y * 11 + x) & 0xFF);
}

// The window ready for passes in the composite view: the photo as its
// rotated photo, the subject as its AI mask, the whole w x h photo as crop.
inline void ready_for_composite_passes(MainWindow& window, int w, int h)
{
    window.image_input_rotated = window.image_input;
    window.image_mask_ai = window.image_mask_rotated;
    window.rect_crop = QRectF(0, 0, w, h);
    window.view_mode = 3;
}

// The profiles a photo arrives with: none (as the older rows ran), the
// working sRGB that loading gives every photo without a profile of its own
// (as users have it), and Adobe RGB (1998), which needs a colour transform.
enum class photo_profile
{
    none,
    srgb,
    adobe_rgb
};

inline const char* profile_name(photo_profile profile)
{
    switch (profile) {
    case photo_profile::srgb:
        return "srgb";
    case photo_profile::adobe_rgb:
        return "adobe_rgb";
    case photo_profile::none:
        break;
    }
    return "none";
}

// Gives the rotated photo the profile and its transform to sRGB as loading
// does; none removes both.
inline void attach_profile(MainWindow& window, photo_profile profile)
{
    auto& photo = window.image_input_rotated;
    if (profile == photo_profile::none) {
        photo.set_icc_profile(static_cast<void*>(nullptr));
        photo.destroy_transforms();
        return;
    }
    cmsHPROFILE handle =
        profile == photo_profile::srgb ? cmsCreate_sRGBProfile() : olv::load_adobe_rgb_profile();
    photo.set_icc_profile(static_cast<void*>(handle));
    if (handle != nullptr) {
        cmsCloseProfile(handle);
    }
}

} // namespace olv_bench
