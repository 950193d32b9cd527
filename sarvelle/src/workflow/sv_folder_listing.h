#pragma once
// Folder listings of photos and backgrounds: which files count as images,
// in which order they are stepped and which of them are hidden.

#include <QByteArray>
#include <QDir>
#include <QFileInfoList>
#include <QList>
#include <QString>
#include <QStringList>

#include <set>

// The name patterns of every photo and background listing ("*.png", ...),
// matched without regard to case; no camera-raw pattern.
const QStringList& supported_image_filters();

// Sets files only, no symbolic links, no "." and ".." (and so, as no hidden
// flag is set, no names beginning with "."), sorting by name and the name
// filters of supported_image_filters.
void setup_qdir_filters(QDir& dir);

// Keeps, in their order, the entries whose lower-cased suffix is not "brush".
void sv_filter_out_brush(QFileInfoList& entries);

// Names that are not valid UTF-8 (in this program's file-name encoding) can
// never be opened: Qt decodes them lossily. Qt's listing leaves them out;
// this drops, keeping the order, any entry whose name did not survive the
// decoding all the same, and gives one warning line naming the folder, the
// count of image names left out and the first of them (sv_escaped_name),
// once per folder for as long as that count stays the same. A folder run
// still counts them: see sv_unnamable_images.
void sv_drop_undecodable_names(QFileInfoList& entries, const QString& folder);

// The names, as the drive spells them, of the files in folder that a
// listing (setup_qdir_filters) would show were their names valid UTF-8:
// regular files, not symbolic links, not beginning with ".", matching the
// image patterns, whose names do not survive decoding and encoding again.
// No path can open them. Sorted by their bytes; empty when the folder
// cannot be read.
QList<QByteArray> sv_unnamable_images(const QString& folder);

// A name as the drive spells it, as text that shows each of its bytes:
// valid UTF-8 sequences as they are, a backslash as "\\", and each control
// character and each byte outside a valid sequence as "\x" and two
// upper-case hexadecimal digits ("caf\xE9.jpg").
QString sv_escaped_name(const QByteArray& raw);

// The file paths (QFileInfo::filePath) of the images in folder, listed by
// setup_qdir_filters, names that are not valid UTF-8 left out
// (sv_drop_undecodable_names); brush entries dropped when drop_brush is set. An empty,
// missing or unreadable folder gives an empty list.
QStringList sv_list_images(const QString& folder, bool drop_brush);

// Whether the part of path from position from on contains "/.", that is
// whether a name below that position begins with a dot.
bool sv_is_hidden_tail(const QString& path, int from);

// The neighbour of current in files (QString order), wrapping at both ends:
// forward from the last gives the first, backward from the first the last. A
// current path outside the set gives the first (forward) or the last
// (backward) file; an empty set gives an empty string.
QString sv_step_neighbour(const std::set<QString>& files, const QString& current, bool previous);
