#pragma once

// The output composition: the compute pass's result for the current photo
// placed over the background image, or cut to the subject box, resized,
// centred and framed on a white, black or transparent ground, as the Save
// cell is set; plus the background suffix of the output's name.
//
// One algorithm over the output type T, built for two types:
//   olv::image_unified<olv::image_crossbreed>: the view-mode-4 preview;
//     intermediates are ARGB32 images and the band runners the ARGB32 ones;
//   olv::image_unified<olv::image_freeimage>: saving; each crop or copy of
//     the source becomes a 32-bit FreeImage image (a byte copy), later steps
//     and the band runners are FreeImage ones, and at the end the output
//     takes the rotated photo's ICC profile (not after an early stop).
//
// MainWindow's members read the controls and settings once into
// sv_output_options and call the templates here; nothing here reads the
// window. Pixels are 32-bit, 0xAARRGGBB, not premultiplied.
//
// Outcome (sv_compose_status):
//   composed       the output is complete;
//   stopped_early  under a specific size the subject box is empty or the
//                  border leaves under one pixel: the output is the crop to
//                  the subject box (no suffix, ground, border or profile);
//   no_background  background kind 3 without a background image (zero
//                  width or height): the output is empty, the name as it was;
//   no_memory      a picture of the output could not be allocated (or is
//                  beyond any allocatable size): the output is empty;
//   no_memory_for_photo       the same for a picture of the photo at its
//                  own size (a copy of the source, the subject box cut out
//                  of it before it is scaled to the size asked);
//   no_memory_for_background  the same for a layer of the composition
//                  over the background image, made at the background's size
//                  whatever the size asked.
// The three tell where memory ran out, so that a save names the size that
// could not be had: the output's, the photo's or the background's.

#include "olv/image/image_freeimage.h"
#include "olv/image/image_simple.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <cstdint>

struct sv_output_options
{
    enum class size_option
    {
        keep_original, // "Keep original size"
        specific,      // a specific size X by Y
        keep_subject,  // "Keep size of subject"
        only_center,   // "Keep size, only center subject"
    };

    size_option size = size_option::keep_original;
    // The requested size's fields, as typed.
    QString size_x;
    QString size_y;
    // "incl. padding:" of the specific size, in pixels or percent.
    QString size_border;
    bool size_border_pixels = true;
    // "plus margin:" of "Keep size of subject", in pixels or percent.
    QString keep_subject_border;
    bool keep_subject_border_pixels = true;
    // The shrink-mask rectangle serves as subject box.
    bool shrink_rect_as_subject_size = false;
    // "Fill" (else "Fit") for the specific size.
    bool fill = false;
    // 0 transparent, 1 white, 2 black, 3 the background image.
    int background_kind = 0;
    // Box-blur radius of the background image.
    int background_blur = 0;
    // Path of the loaded background (source of the name suffix).
    QString background_path;
    bool append_background_name = true;
    bool fill_transparent_with_white = false;
    // The photo's scale and top-left position on the background, in
    // background pixels.
    float photo_scale = 1.0f;
    QPoint photo_offset{0, 0};
    QPoint mask_shift{0, 0};
    // The automatic subject box (inclusive corners).
    QRect subject_rect;
    // The shrink-mask rectangle: x, y, width, height.
    QRectF rect_crop;
};

enum class sv_compose_status
{
    composed,
    stopped_early,
    no_background,
    no_memory,
    no_memory_for_photo,
    no_memory_for_background,
};

// True for the statuses of a composition that memory could not serve.
inline bool sv_compose_out_of_memory(sv_compose_status status)
{
    return status == sv_compose_status::no_memory || status == sv_compose_status::no_memory_for_photo ||
           status == sv_compose_status::no_memory_for_background;
}

// What the composition over the background image reads besides the options.
struct sv_background_inputs
{
    // The background as loaded (any depth, its own profile).
    const olv::image_unified<olv::image_freeimage>* original = nullptr;
    // The output size: the shown background's size.
    QSize size;
    // The width of the photo as loaded (before rotation).
    int photo_width = 0;
};

// The subject box: subject_rect, or with shrink_rect_as_subject_size the
// shrink-mask rectangle, each value rounded (qRound).
QRect sv_subject_box(const sv_output_options& options);

// True when both requested-size fields read as integers above 0 (base 10);
// x and y are then their values read as doubles.
bool sv_requested_size(const sv_output_options& options, double& x, double& y);

// The border width for the subject box, as the size option and the unit of
// its field give it, before any clamping (negative when typed so).
int sv_border_width_unclamped(const sv_output_options& options, QRect box);
// The same, at least 0.
int sv_border_width(const sv_output_options& options, QRect box);

// The background file's base name for the output name: everything after the
// path's last "/" up to its last "." (the whole rest when it has no ".").
QString sv_background_base_name(const QString& path);

// A 32-bit FreeImage image of the QImage's size whose pixels are a byte copy
// of the QImage's (a QImage that is not 32 bits deep is converted to ARGB32
// first). Nothing is copied when either side is 0. No tags, flags cleared,
// no profile. Throws std::bad_alloc when the image cannot be allocated.
olv::image_unified<olv::image_freeimage> sv_image_from_qimage(const QImage& image);

// The composition over the background image (kind 3), into output.
// icc_source is the rotated photo: the background is converted into its
// profile, and the saving output takes its profile.
template <typename T>
sv_compose_status sv_compose_over_background(const sv_output_options& options, const sv_background_inputs& background,
    const olv::image_unified<olv::image_crossbreed>& source, const olv::image_unified<olv::image_freeimage>& icc_source,
    T& output, QString& name);

// The composition on a plain ground (kinds 0, 1, 2), into output.
template <typename T>
sv_compose_status sv_compose_plain(const sv_output_options& options,
    const olv::image_unified<olv::image_crossbreed>& source, const olv::image_unified<olv::image_freeimage>& icc_source,
    T& output, QString& name);

// The output size the Save cell asks for, whether or not it can be had: a
// specific size as typed (X by Y, whatever size the fit gives the picture
// inside it); otherwise the size the composition gives the output: the
// background's (kind 3), the subject box with its border on each side
// ("Keep size of subject", or a specific size whose fields hold no size),
// or the photo's (the photo as turned).
QSizeF sv_asked_output_size(const sv_output_options& options, QSize photo, QSize background);

// The image moved by (dx, dy) on a canvas of its own size in the colour of
// the background kind (1 opaque white, 0 transparent black, any other opaque
// black); pixels moved outside are dropped. dx = dy = 0 gives a copy.
// Throws std::bad_alloc when the canvas cannot be allocated.
template <typename T>
void sv_center_image(const T& image, int dx, int dy, int background_kind, T& result);

// Every pixel composed over the opaque colour: each of R, G, B becomes
// (p.c * p.a + c.c * (255 - p.a)) / 255, truncating, and alpha 255; in row
// bands of the pixel-range runner.
template <typename T>
void sv_compose_over_colour(T& image, std::uint32_t colour);

// The image framed by a border of the given width: kind 0 copies it onto a
// transparent canvas (0x00FFFFFF with fill_transparent_with_white, else 0),
// kind 1 blends it onto opaque white, any other kind onto opaque black (the
// image's alpha is kept). A width of 0 or less gives a copy. Throws
// std::bad_alloc when the canvas cannot be allocated.
template <typename T>
void sv_add_border(
    const T& image, int border, int background_kind, bool fill_transparent_with_white, T& result);
