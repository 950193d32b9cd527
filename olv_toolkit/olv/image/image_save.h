#pragma once

// Saving images: the FreeImage kind's writer (FreeImage or the fast PNG
// encoder), the QImage writers of the other kinds and the metadata written
// back through ExifTool (image_unified<Impl>::save, declared with the class).
//
// Every writer puts its output into a new file in the destination's folder
// and renames it over the destination only when the write succeeded, so a
// failed save never leaves a half-written file at the destination and never
// removes the file that was there. A destination that is a symbolic link is
// replaced through the link (the file it points to is replaced).

#include "olv/image/image_freeimage.h"

#include <FreeImage.h>
#include <QString>

#include <functional>

namespace olv {

// The format of a file from its path: FreeImage_GetFileTypeU first (it
// answers FIF_UNKNOWN on this platform), then the lower-cased ending after
// the last "." (the whole path when there is none) looked up in the table of
// endings. Prints "ending: <ending> (int)ret: <n> " and a line feed on
// standard output when the first answer is unknown.
FREE_IMAGE_FORMAT FreeImage_get_file_type(const QString& path);

// The FreeImage format a save writes: the format name ("JPG" taken as
// "JPEG") when FreeImage knows it, else the format of the path's ending;
// FIF_UNKNOWN when neither is known.
FREE_IMAGE_FORMAT save_format_of(const QString& path, const QString& format);

// FreeImage_Save flags for format and quality: JPEG -1 gives 0x8064, other
// qualities are clamped to 0 ... 100 and combined with 0x8000 (4:2:2); TIFF
// 0x4000 (LZW); PNG with e = 11 for -1, else quality clamped to 0 ... 99:
// 0x100 (no compression) below 10, else e / 10; 0 for other formats.
int freeimage_save_flags(FREE_IMAGE_FORMAT format, int quality);

namespace detail {

// Runs write with the path of a new empty file beside target (same folder,
// same ending) and, when write returns true, renames that file over target
// (taking over the permissions of a file already at target). The new file
// is removed when write fails or throws. False when the folder cannot take
// a new file, write fails or the rename fails; target is then unchanged.
bool write_replacing(const QString& target, const std::function<bool(const QString& staged_path)>& write);

} // namespace detail

} // namespace olv
