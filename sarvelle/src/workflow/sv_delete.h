#pragma once

// Which files a deletion takes along with a photo besides the photo itself
// and its brush file: the outputs the saves wrote for it, and nothing that
// merely shares the beginning of their names.

#include <QString>
#include <QStringList>

class MainWindow;

// Delete's question: does the person really want the shown photo, its brush
// file and its outputs deleted? True for Yes.
bool sv_delete_confirmed(MainWindow& w);

// The endings a save appends to the output name before the extension: none,
// "_transparent_background", "_white_background", "_black_background" and,
// when background_path is not empty, "_" and the background's base name.
QStringList sv_output_suffixes(const QString& background_path);

// The extensions of the files a save writes: ".png", ".tif", ".jpg", ".bmp".
QStringList sv_output_extensions();

// The photo's own outputs, as absolute paths in the folder listing's name
// order. output_name is the output path without extension (the text of the
// output name field); its folder is the part up to the last "/" and B the
// part after it. The candidates are B + S + E with S one of
// sv_output_suffixes(background_path) and E one of sv_output_extensions(),
// compared with the folder's entries letter for letter; only regular files
// count (no folders, no symbolic links). Left out are
// - a candidate that is also a candidate of another photo of folder_photos
//   (that photo's file name up to its last ".", then postfix, S and E): it
//   belongs to that photo as much as to this one;
// - every file of folder_photos (the photo itself included), which are
//   pictures to work on, not outputs.
// An empty B, or an output name without "/", gives no file.
QStringList sv_outputs_of(const QString& output_name, const QString& background_path, const QString& postfix,
    const QString& photo_path, const QStringList& folder_photos);
