#pragma once

// The AI flags of brush files, kept per file for the whole process so that
// rebuilding the thumbnail strip does not ask ExifTool again for brush files
// that have not changed. An entry belongs to a brush file's absolute path
// and is valid only while the file has the size and the modification time
// (in milliseconds) it had when the flags were read: a file written again
// gets a new time (or size) and is read again. On file systems whose times
// are coarser than the time between two writes, a rewrite of the same size
// within one time step keeps the old flags.
//
// Filled by the folder read of the thumbnail cache and by the strip's
// buttons; safe to use from any thread.

#include "olv/metadata/exiftool.h"
#include "workflow/sv_brush_file.h"

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <functional>

namespace sv_brush_flag_cache {

// What makes a cached entry valid: the file's size and modification time.
struct file_stamp
{
    qint64 size = -1;
    qint64 modified_ms = 0;

    bool operator==(const file_stamp& other) const
    {
        return size == other.size && modified_ms == other.modified_ms;
    }
};

// The most entries the cache holds; storing one more empties it first.
constexpr std::size_t max_entries = 20000;

// The stamp of the file at path now; false when it is no regular file.
bool stamp_of(const QString& path, file_stamp& stamp);

// The flags kept for the brush file when its entry has that stamp.
bool find(const QString& brush_path, const file_stamp& stamp, sv_brush_file::ai_flags& flags);

// Keeps the flags for the brush file with that stamp, replacing its earlier
// entry.
void store(const QString& brush_path, const file_stamp& stamp, const sv_brush_file::ai_flags& flags);

// Keeps the flags of tags read from the brush file, which had the stamp
// before they were read (none when the file is a PNG cut short,
// sv_brush_file::cut_png). Tags that are empty (the file could not be read,
// ExifTool did not answer) keep nothing, so the file is read again next
// time.
void store_tags(const QString& brush_path, const file_stamp& stamp, const olv::exif_tag_map& tags);

// The flags of the brush file: from the cache when the file's stamp still
// matches, else from the tags that read_tags gives for it (then kept). Both
// false, and nothing read, when the file is no regular file.
sv_brush_file::ai_flags flags_of(
    const QString& brush_path, const std::function<olv::exif_tag_map(const QString&)>& read_tags);

// Drops every entry.
void clear();

// The number of entries.
std::size_t size();

} // namespace sv_brush_flag_cache
