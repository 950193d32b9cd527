#pragma once

// Saving images: the FreeImage kind's writer (FreeImage or the fast PNG
// encoder), the QImage writers of the other kinds and the metadata written
// back through ExifTool (image_unified<Impl>::save, declared with the class).
//
// Every writer encodes the whole file into memory first; the bytes then go
// into a new file in the destination's folder that replaces the destination
// only when every byte was written and synced, so a failed save (a full disk
// included) never leaves a half-written file at the destination and never
// removes the file that was there. A destination that is a symbolic link is
// replaced through the link (the file it points to is replaced).

#include "olv/image/image_freeimage.h"

#include <FreeImage.h>
#include <QString>

#include <cstddef>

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

// The metadata step of image_unified<Impl>::save on its own, for a file whose
// pixels were just written to path: the source's tags when copy_metadata is
// set (else none), "Orientation" 1 when reset_orientation is set, without the
// pixel-layout tags, with "ExifImageWidth" and "ExifImageHeight" of the new
// pixels and without the tags that must not be written back, written through
// ExifTool. A backup file ExifTool left beside path is removed unless it was
// there before. True when ExifTool wrote the tags; after a failure errno is
// as exiftool::write_tags left it.
bool write_save_metadata(const QString& path, const exif_tag_map& source_tags, int width, int height,
    bool copy_metadata, bool reset_orientation);

namespace detail {

// A copy of tags without those that describe how the source file stores its
// pixels (ImageWidth, ImageHeight, BitsPerSample, SamplesPerPixel,
// Compression, PhotometricInterpretation, the strip and tile tags,
// PlanarConfiguration, the YCbCr tags, ExtraSamples, SampleFormat, the
// thumbnail and CFA layout tags and the like). Written into a new file they
// would overwrite its own structure: the save step never writes them. A name
// matches with or without a group prefix ("IFD0:") and a trailing "#".
exif_tag_map without_pixel_layout_tags(const exif_tag_map& tags);

// The file a write to target really replaces, named as the system resolves
// target (resolved_file_path): the end of a symbolic link chain when target
// is a link to an existing file, else the name in the folder the system
// reaches through target's links and "..", so that the new file is made
// beside the file it replaces.
QString replaced_file(const QString& target);

// Flushes the folder's entry list, so that a rename in it survives a crash.
// Some file systems refuse to sync folders; the rename stands regardless.
void sync_folder(const QString& folder);

// Writes size bytes of data to a new file beside target (same folder, a
// hidden name with the same ending), checking every write, takes over the
// permissions of a file already at target, syncs the new file to the disk,
// closes it (checked) and renames it over target, then syncs the folder.
// False when the folder cannot take a new file or any write, the sync, the
// close or the rename fails (a full disk, a file size limit): target is then
// unchanged and the new file is removed.
bool write_file_replacing(const QString& target, const void* data, std::size_t size);

} // namespace detail

} // namespace olv
