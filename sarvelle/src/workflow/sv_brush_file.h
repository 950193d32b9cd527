#pragma once

// The brush file kept beside every photo: its name and the key that a photo
// and its brush file share.

#include <QString>

namespace sv_brush_file {

// The key of a file: its path up to, not including, the last "." of its file
// name. Only the file name counts: "/a/v1.2/IMG" is its own key, like every
// path whose file name holds no ".". "/a/b/img_01.jpg" and
// "/a/b/img_01.brush" share the key "/a/b/img_01".
QString key_for(const QString& path);

// The brush file of a photo: its key followed by ".brush" ("/x/shot.final.tif"
// gives "/x/shot.final.brush", "/a/v1.2/IMG" gives "/a/v1.2/IMG.brush"). An
// empty path, a path ending in "/" and an existing folder have no brush file:
// the result is empty.
QString path_for(const QString& photo_path);

// True when a "Description" text holds a settings packet: "0142" and, after
// it, "656E64" (the hexadecimal form of "end"), in either letter case.
bool has_settings_packet(const QString& description);

// True when the file at path is a PNG file whose "Description" tag holds a
// settings packet: a brush file with more than markings in it. Asks
// ExifTool.
bool holds_settings_packet(const QString& path);

} // namespace sv_brush_file
