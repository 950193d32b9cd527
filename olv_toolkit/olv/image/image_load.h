#pragma once

// Loading picture files into the unified image kinds.
//
// image_unified<Impl>::load(path, pixels_only, unused, apply_orientation)
// (declared with the unified image, defined in image_load.cpp for the five
// kinds) works in this order:
//
//   1. A path whose first character is ':' (a Qt resource) or a pixels-only
//      load decodes the pixels, handing the decoder the image's current
//      exif_tags, and goes on with the camera-raw tone step (5). The map and
//      the flags stay as they were; ExifTool is not asked.
//   2. Otherwise the file flags follow the lower-cased suffix (the text after
//      the last dot of the file name): is_jpeg for "jpg" and "jpeg", is_tiff
//      for "tif" and "tiff", and is_raw is set (never cleared) when the suffix
//      is one of freeimage_file_extensions::filter_raw(). exif_tags is
//      replaced by ExifTool's tags of the file (exiftool::read_tags, no group
//      names); "Orientation" is always present afterwards, empty when the file
//      has none or ExifTool gave no answer.
//   3. The kind's decoder reads the pixels; the old pixels are released.
//        image_simple<1>, <3>, <4>  Qt's reader on the trimmed path, as 32-bit
//                                   ARGB (grey (B+G+R)/3; R, G, B; the words)
//        image_freeimage            the colour-managed FreeImage loader, which
//                                   chooses the profile with the fresh tags
//        image_crossbreed           Qt's reader on the path, converted to
//                                   ARGB32 in place (colour only)
//      None of them turns the picture by its EXIF orientation on its own,
//      except FreeImage's raw reader when the FreeImage kind falls back to it
//      (image_freeimage::turned_by_decoder); step 4 is then skipped.
//   4. With apply_orientation, the "Orientation" text gives the code for
//      correct_orientation (orientation_code_from_text). Only the FreeImage
//      kind turns files whose is_tiff is set.
//   5. With is_raw set, the camera-raw tone step: gamma(raw_tone_gamma) then
//      adjust_black_white(raw_tone_black_white_percent). Kinds of a depth that
//      a step does not support report it on standard output and keep their
//      pixels.
//
// The result is true when the image holds a picture afterwards: pixels for
// the image_simple kinds, a bitmap of at least 8 bits per pixel for the
// FreeImage kind, a non-null QImage for the crossbreed kind. A missing or
// unreadable file gives false (after the flags were set and ExifTool was
// asked). When ExifTool cannot be run or does not answer in time, the tags
// are empty and the picture loads without orientation correction.
//
// The FreeImage kind's path constructor starts empty with false flags, sets
// is_jpeg and is_tiff from the suffix as step 2 does (also for pixels-only
// loads and resource paths), and then calls load with its arguments.
//
// load runs on the calling thread (which keeps processing its non-input
// events while ExifTool works) and must not run on the ExifTool worker's
// thread; the orientation and tone steps run in bands and are waited for.

#include "olv/image/image_simple.h"

#include <QString>
#include <QStringList>

namespace olv {

namespace freeimage_file_extensions {

// The camera-raw file patterns, "*." and a lower-case extension, 42 of them
// in a fixed order; built once on first use (thread-safe) and kept until
// exit.
const QStringList& filter_raw();

// The image file patterns of every photo and background listing, open dialog
// and folder step: "*." and a lower-case extension, 48 of them in a fixed
// order, no camera-raw pattern; built once on first use (thread-safe) and
// kept until exit.
const QStringList& filter_normal();

// The type filter of the Save Image dialog: for "JPEG" (*.jpg *.jpeg), "PNG"
// (*.png), "TIFF" (*.tif *.tiff), "Bitmap" (*.bmp) and "Tagra" (*.tga
// *.tagra), in that order, the type name, "(", its patterns joined by one
// blank and ");;", without the last ";;". The "PNG" entry is left out when
// with_png is false.
QString save_filter_normal(bool with_png);

} // namespace freeimage_file_extensions

// The exponent and the clipping percentage of the camera-raw tone step:
// 1 / 2.2 one unit in the last place below the nearest float (bits
// 0x3EE8BA2E), and the float 0.1 (bits 0x3DCCCCCD).
constexpr float raw_tone_gamma = 0.45454544f;
constexpr float raw_tone_black_white_percent = 0.1f;

// The orientation code (2 to 8, see correct_orientation) of an ExifTool
// "Orientation" text, or 0 for none. The text is searched case-sensitively
// for these parts in this order, the first found giving the code:
//   "Rotate 180" 3, "Mirror vertical" 4,
//   "Mirror horizontal and rotate 270 CW" 5, "Rotate 270 CW" 6,
//   "Mirror horizontal and rotate 90 CW" 7, "Rotate 90 CW" 8,
//   "Mirror horizontal" 2 (last: it is part of the texts of 5 and 7).
// "Horizontal (normal)" and the empty text give 0.
int orientation_code_from_text(const QString& text);

// The file flags a full load sets from path: is_jpeg and is_tiff are
// assigned, is_raw is only ever set to true.
void set_file_flags_from_name(const QString& path, bool& is_jpeg, bool& is_tiff, bool& is_raw);

} // namespace olv
