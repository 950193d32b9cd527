#pragma once

// FreeImage's TIFF reader of this platform keeps the address of the first
// directory's ICC profile, then reads the EXIF sub-directory (libtiff frees
// the first directory's values on the way) and only afterwards copies the
// profile from that address: freed memory, so the image gets a damaged
// profile at random or the process crashes. The image model hands FreeImage
// a copy of such a file in which libtiff ignores the EXIF pointer; the EXIF
// tags come from ExifTool anyway.

#include <QByteArray>

#include <cstddef>

namespace olv {

// For a classic or big TIFF whose first directory holds both an ICC profile
// (tag 34675) and an EXIF directory pointer (tag 34665): a copy of the bytes
// in which the pointer's entry carries field type 0, which libtiff refuses,
// so it skips the entry and keeps the rest of the directory. Everything else
// (the pixels, the profile, the other tags) is byte for byte the same. An
// empty QByteArray when there is nothing to change: not a TIFF, no such pair
// of tags, or a header or first directory that lies outside the data.
QByteArray tiff_with_exif_pointer_hidden(const QByteArray& bytes);

} // namespace olv
