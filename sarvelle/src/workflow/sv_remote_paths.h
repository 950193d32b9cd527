#pragma once

#include "workflow/sv_file_identity.h"

// Checks of the paths that the remote peer asks the window to write to. The
// peer may point the window at any photo, brush file or export folder to
// read from, but a write it asks for never replaces a file that is not a
// brush file, and an export folder is a folder. Each check returns whether
// the path may be used and, when not, the reason as a short text for the log.
//
// The "_text" checks look at the text alone and touch no file; the full
// checks run them first and then look at what is on the drive.

#include <QString>

struct sv_path_verdict
{
    bool allowed = false;
    // Why the path is refused; empty when it is allowed.
    QString reason;
};

// The brush file name of a SaveBrush command: absolute, naming a file (not
// ending in "/"), without a NUL character.
sv_path_verdict check_brush_write_text(const QString& path);

// check_brush_write_text, then: the target is not a symbolic link, and when
// something is there already, it is a regular file that starts with the PNG
// signature and either ends in ".brush" (in any letter case) or holds a
// settings packet in its "Description" (asks ExifTool). A new name is
// allowed.
sv_path_verdict check_brush_write(const QString& path);

// The export folder that a SetPath "ExportLocation" value names: the value
// cleaned (QDir::cleanPath), with one "/" at its end; empty for an empty
// value.
QString sv_export_folder(const QString& value);

// The export folder of a value (sv_export_folder) is absolute and holds no
// NUL character.
sv_path_verdict check_export_dir_text(const QString& value);

// check_export_dir_text, then: the folder is not an existing file that is
// not a folder (a folder that does not exist yet is allowed: the save makes
// it).
sv_path_verdict check_export_dir(const QString& value);

// True when the file at path starts with the eight bytes of the PNG
// signature.
bool sv_starts_with_png_signature(const QString& path);

