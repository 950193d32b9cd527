#pragma once

#include <QByteArray>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <map>
#include <vector>

namespace olv {

class exif_response;

// Metadata of one file: tag name (with "Group:" in front when group names were
// asked for) to the value text as ExifTool prints it, both trimmed.
using exif_tag_map = std::map<QString, QString>;

// Metadata access through the one stay-open ExifTool process. Static members
// only; every operation blocks its caller (keeping its non-input events
// processed) until ExifTool answered or 60 s passed. Must not be called on the
// ExifTool worker thread itself.
class exiftool : public QObject
{
public:
    exiftool() = delete;

    // Queues a command (argument lines, each ended by a line feed) with the
    // worker, starting the worker on first use. The response is shared with
    // the worker until its reply has been taken; the last owner releases it.
    static QSharedPointer<exif_response> start_task(const QByteArray& data);

    // Stops the process, the worker and its thread. Without a worker it does
    // nothing. Connected to the application's quit notice with deferred true.
    static void shutdown(bool deferred);

    // Switches the worker's diagnostic traces; nothing without a worker.
    static void verbose(bool value);

    // The tags of a reply in argument form ("-Name=Value" lines; the value is
    // everything after the first '=', the reply ends at its first NUL byte).
    // Lines without '=' or without a name are skipped.
    static exif_tag_map parse_reply(const QByteArray& reply);

    // All tags of a file; an empty map when the file cannot be read, the path
    // cannot be passed safely, or no reply came within 60 s.
    static exif_tag_map read_tags(const QString& path, bool group_names = false, bool debug = false);

    // Only the named tags. Names that are not plain tag names are dropped; when
    // none is left the result is empty and nothing is asked.
    static exif_tag_map read_specific_tags(const QString& path, const std::vector<QString>& names);

    // Writes the tags into the file in place. True unless ExifTool reported the
    // file as not updated, the path cannot be passed safely, or no reply came.
    // Entries whose name or value cannot be passed safely are dropped with a
    // warning, as are names that exiftool would take as an option or that
    // act on the file system instead of the picture (TagsFromFile, Json, Csv,
    // FileName, Directory, HardLink, SymLink, Geotag and the like, with any
    // group, case or trailing '#'): a photo's own tag names end up here.
    // After a failure errno tells whether a limit of the machine stopped
    // ExifTool's new file (written whole before the old one goes: the
    // file's size and the tags again), by the system's own error for a file
    // of that size made beside the file: EFBIG when it would pass the
    // file-size limit (ulimit -f), ENOSPC when the file system has no room
    // for it, EDQUOT when the user's disk quota has none; ENOSPC also when
    // the file system is measured as lacking that room; else 0.
    static bool write_tags(const QString& path, const exif_tag_map& tags);

    // Sets "Software" and "CreatorTool" to "<organisation> - <application>".
    static void set_application_info(exif_tag_map& tags);

    // Writes only the application's identification into the file.
    static bool write_application_info_to_exif(const QString& path);

    // A copy without the tags that must not be written back into a new file.
    static exif_tag_map remove_nonwriteable_tags(const exif_tag_map& tags, bool keep_location = false);
};

} // namespace olv
