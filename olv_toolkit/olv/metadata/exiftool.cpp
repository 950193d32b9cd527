#include "olv/metadata/exiftool.h"

#include "olv/core/file_system_room.h"
#include "olv/metadata/exiftool_data.h"
#include "olv/metadata/exiftool_worker.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace olv {

namespace {

constexpr int reply_wait_ms = 60000;

// The most the tag writer's copy of a file can grow by the tags written
// into it, counted from what the structures that hold them take:
// - once per file, the containers: the XMP packet's wrapper and the 24
//   lines of 100 blanks and a line feed the writer pads it with (2,424
//   bytes), the EXIF header with the fixed parts of its five directories,
//   the IPTC block, and the segments or chunks that hold them: about 3 KiB,
//   counted as 4 KiB;
// - per tag, what holds its value: an EXIF directory entry (12 bytes) with
//   the value's terminator and alignment, or an XMP element with its
//   indentation, the list or language wrapper around the value, and the
//   namespace declaration of a new group: at most 256 bytes, with the
//   tag's name twice (an XMP element opens and closes with it);
// - the value itself at most six times: XML writes '"' as "&quot;", and a
//   number of one digit and its blank becomes an 8-byte EXIF fraction.
// The file's own path and the command's options are not in the copy.
constexpr qint64 tag_container_bytes = 4096;
constexpr qint64 tag_entry_bytes = 256;
constexpr qint64 tag_value_growth = 6;

qint64 tag_bytes(const QString& name, const QString& value)
{
    return tag_entry_bytes + 2 * static_cast<qint64>(name.toUtf8().size()) +
           tag_value_growth * static_cast<qint64>(value.toUtf8().size());
}

const char* const sig_read_tags = "static olv::exif_tag_map olv::exiftool::read_tags(const QString &, bool, bool)";
const char* const sig_read_specific_tags =
    "static olv::exif_tag_map olv::exiftool::read_specific_tags(const QString &, const std::vector<QString> &)";
const char* const sig_write_tags = "static bool olv::exiftool::write_tags(const QString &, const olv::exif_tag_map &)";

// One argument as a line of ExifTool's "-@" stream (without its line feed).
// Text without line breaks goes as it is. Text with a line feed or carriage
// return goes in ExifTool's C-string form ("#[CSTR]" and the text with only
// backslash, LF and CR escaped), so it stays one argument. That form also
// turns every '$' and '@' into "\$" and "\@", so such text cannot be passed
// unaltered and is refused, as is text with a zero character. Refusal gives a
// null string and the reason in why.
QString argument_line(const QString& text, QString& why)
{
    if (text.contains(QChar(0))) {
        why = QStringLiteral("it contains a zero character");
        return QString();
    }
    if (!text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r'))) {
        return text;
    }
    if (text.contains(QLatin1Char('$')) || text.contains(QLatin1Char('@'))) {
        why = QStringLiteral("it contains a line break together with '$' or '@', which exiftool would alter");
        return QString();
    }
    QString line = QStringLiteral("#[CSTR]");
    line.reserve(line.size() + text.size() + 8);
    for (const QChar c : text) {
        if (c == QLatin1Char('\\')) {
            line += QLatin1String("\\\\");
        } else if (c == QLatin1Char('\n')) {
            line += QLatin1String("\\n");
        } else if (c == QLatin1Char('\r')) {
            line += QLatin1String("\\r");
        } else {
            line += c;
        }
    }
    return line;
}

// Tag names as ExifTool spells them: ASCII letters, digits and "_-:", and "#"
// only at the end, as in "XMP-dc:Title" or "Orientation#". A leading dash
// would make an option of the name, a trailing one would turn "-Name-=value"
// into ExifTool's remove-value operator.
bool plain_tag_name(const QString& name)
{
    if (name.isEmpty() || name.front() == QLatin1Char('-') || name.back() == QLatin1Char('-')) {
        return false;
    }
    for (int i = 0; i < name.size(); ++i) {
        const ushort u = name.at(i).unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' ||
                        u == '-' || u == ':' || (u == '#' && i == name.size() - 1);
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Names that ExifTool does not take as a tag of the picture when written as
// "-Name=Value": options that it recognises even with the "=" in the same
// argument (copying tags from another file, importing a CSV or JSON file),
// and pseudo tags that act on the file system (renaming or moving the file,
// making links, changing its permissions or owner, reading a GPS track
// file). A photo's own tag names reach write_tags unchanged (unknown PNG
// text keywords and XMP properties become tag names verbatim), so none of
// these may be passed on. The file dates keep their treatment: they are
// carried over like any other tag.
constexpr const char* refused_tag_names[] = {
    "TagsFromFile", "AddTagsFromFile", "AllTagsFromFile", "Csv", "J", "Json",
    "HardLink", "SymLink", "TestName", "FileName", "Directory",
    "FilePermissions", "FileUserID", "FileGroupID", "Geotag", "Geosync", "Geotime",
};

// Whether a plain tag name is one of refused_tag_names, compared without case
// after any "Group:" prefixes, before any "-lang" suffix and without a
// trailing '#'; or a name that starts with the group "Progress" (with
// digits or not), which ExifTool takes as its -progress option.
bool refused_tag_name(const QString& name)
{
    const int first_colon = name.indexOf(QLatin1Char(':'));
    if (first_colon >= 0) {
        const QStringRef group = name.leftRef(first_colon);
        if (group.startsWith(QLatin1String("progress"), Qt::CaseInsensitive)) {
            bool digits = true;
            for (const QChar c : group.mid(8)) {
                digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
            }
            if (digits) {
                return true;
            }
        }
    }
    QStringRef tag = name.midRef(name.lastIndexOf(QLatin1Char(':')) + 1);
    if (tag.endsWith(QLatin1Char('#'))) {
        tag.chop(1);
    }
    const int dash = tag.indexOf(QLatin1Char('-'));
    if (dash >= 0) {
        tag.truncate(dash);
    }
    for (const char* refused : refused_tag_names) {
        if (tag.compare(QLatin1String(refused), Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// The line "-Name=Value" for a plain name. ExifTool drops one blank right
// after the "=" of such a line, so a value that starts with a blank gets one
// more; the C-string form drops nothing.
QString assignment_line(const QString& name, const QString& value, QString& why)
{
    const QString line = argument_line(QLatin1Char('-') + name + QLatin1Char('=') + value, why);
    if (line.isNull() || line.startsWith(QLatin1Char('#')) || !value.startsWith(QLatin1Char(' '))) {
        return line;
    }
    return QLatin1Char('-') + name + QLatin1String("= ") + value;
}

// The file argument: the absolute path, so it never starts with '-', '#' or a
// blank. A null string (with a warning) when it cannot be passed safely.
QString path_line(const QString& path, const char* signature)
{
    if (path.isEmpty()) {
        qWarning("%s: Not passing an empty path to exiftool.", signature);
        return QString();
    }
    QString why;
    if (path.contains(QChar(0))) {
        why = QStringLiteral("it contains a zero character");
    } else {
        const QString line = argument_line(QFileInfo(path).absoluteFilePath(), why);
        if (!line.isNull()) {
            return line;
        }
    }
    qWarning("%s: Not passing path '%s' to exiftool: %s.", signature, qUtf8Printable(path), qUtf8Printable(why));
    return QString();
}

QString reply_text(const QByteArray& reply)
{
    const int zero = reply.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? reply : reply.left(zero));
}

// Sends the command and returns the reply, or nothing after a failed wait.
bool run_command(const QString& text, QByteArray& reply)
{
    const QSharedPointer<exif_response> response = exiftool::start_task(text.toUtf8());
    if (!response->await(reply_wait_ms)) {
        return false;
    }
    reply = response->get_data();
    return true;
}

} // namespace

// Reply lines in argument form "-Name=Value". The value is everything after
// the first '=' (names never contain one), so values with '=' stay whole.
exif_tag_map exiftool::parse_reply(const QByteArray& reply)
{
    exif_tag_map tags;
    const QString text = reply_text(reply);
    const QVector<QStringRef> lines = text.splitRef(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QStringRef& line : lines) {
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals < 0) {
            continue;
        }
        const QString name = line.left(equals).mid(1).trimmed().toString();
        if (name.isEmpty()) {
            continue;
        }
        tags[name] = line.mid(equals + 1).trimmed().toString();
    }
    return tags;
}

exif_tag_map exiftool::read_tags(const QString& path, bool group_names, bool debug)
{
    exiftool_worker_init();
    const QString file = path_line(path, sig_read_tags);
    if (file.isNull()) {
        return {};
    }
    QString text;
    if (group_names) {
        text += QLatin1String("-G1\n");
    }
    text += file + QLatin1Char('\n');

    QByteArray reply;
    if (!run_command(text, reply)) {
        return {};
    }
    exif_tag_map tags = parse_reply(reply);
    if (debug) {
        qDebug() << path << tags;
    }
    return tags;
}

exif_tag_map exiftool::read_specific_tags(const QString& path, const std::vector<QString>& names)
{
    exiftool_worker_init();
    const QString file = path_line(path, sig_read_specific_tags);
    if (file.isNull()) {
        return {};
    }
    QString text;
    for (const QString& name : names) {
        if (!plain_tag_name(name)) {
            qWarning("%s: Dropping tag name '%s': not a plain tag name.", sig_read_specific_tags,
                     qUtf8Printable(name));
            continue;
        }
        text += QLatin1Char('-') + name + QLatin1Char('\n');
    }
    if (text.isEmpty()) {
        // Without a name ExifTool would print every tag.
        return {};
    }
    text += file + QLatin1Char('\n');

    QByteArray reply;
    if (!run_command(text, reply)) {
        return {};
    }
    return parse_reply(reply);
}

bool exiftool::write_tags(const QString& path, const exif_tag_map& tags)
{
    exiftool_worker_init();
    const QString file = path_line(path, sig_write_tags);
    if (file.isNull()) {
        errno = 0;
        return false;
    }
    QString text = QLatin1Char('\n') + file + QLatin1String("\n-overwrite_original_in_place\n-m\n");
    // The largest the tag writer's copy of the file can be.
    qint64 copy_bytes = QFileInfo(path).size() + tag_container_bytes;
    for (const auto& [name, value] : tags) {
        if (!plain_tag_name(name)) {
            qWarning("%s: Dropping tag '%s' for '%s': not a plain tag name.", sig_write_tags, qUtf8Printable(name),
                     qUtf8Printable(path));
            continue;
        }
        if (refused_tag_name(name)) {
            qWarning("%s: Dropping tag '%s' for '%s': exiftool would take it as an option or act on the file "
                     "system.",
                     sig_write_tags, qUtf8Printable(name), qUtf8Printable(path));
            continue;
        }
        QString why;
        const QString line = assignment_line(name, value, why);
        if (line.isNull()) {
            qWarning("%s: Dropping tag '%s' for '%s': %s.", sig_write_tags, qUtf8Printable(name),
                     qUtf8Printable(path), qUtf8Printable(why));
            continue;
        }
        text += line + QLatin1Char('\n');
        copy_bytes += tag_bytes(name, value);
    }

    QByteArray reply;
    if (!run_command(text, reply)) {
        errno = 0;
        return false;
    }
    const QString answer = reply_text(reply);
    if (answer.contains(QLatin1String("files weren't updated due to errors"))) {
        // ExifTool names no cause ("Error writing output file"). It writes
        // the whole new file before the old one goes: the system tells why
        // a file of the copy's size (the file with its tags and the
        // structures that hold them) cannot be written beside the file, as
        // it told ExifTool (a file-size limit below that size included).
        // Where it cannot, a file system measured as lacking the room still
        // names the lack.
        int cause = new_file_write_error(QFileInfo(path).absolutePath(), copy_bytes);
        if (cause == 0 && file_system_lacks_room(path, copy_bytes)) {
            cause = ENOSPC;
        }
        qWarning("%s: Failed to execute command on '%s': '%s'%s.", sig_write_tags, qUtf8Printable(path),
                 qUtf8Printable(answer),
                 cause == ENOSPC   ? " (no room on the disk for the new file)"
                 : cause == EDQUOT ? " (no room in the disk quota for the new file)"
                 : cause == EFBIG  ? " (the new file would pass the file-size limit)"
                                   : "");
        errno = cause;
        return false;
    }
    return true;
}

void exiftool::set_application_info(exif_tag_map& tags)
{
    const QString text = QStringLiteral("%1 - %2").arg(QCoreApplication::organizationName(),
                                                       QCoreApplication::applicationName());
    tags[QStringLiteral("Software")] = text;
    tags[QStringLiteral("CreatorTool")] = text;
}

bool exiftool::write_application_info_to_exif(const QString& path)
{
    exif_tag_map tags;
    set_application_info(tags);
    return write_tags(path, tags);
}

exif_tag_map exiftool::remove_nonwriteable_tags(const exif_tag_map& tags, bool keep_location)
{
    static const std::vector<QString> look_tags{
        QStringLiteral("LookAmount"),
        QStringLiteral("LookGroup"),
        QStringLiteral("LookName"),
        QStringLiteral("LookParametersCameraProfile"),
        QStringLiteral("LookParametersConvertToGrayscale"),
        QStringLiteral("LookParametersLookTable"),
        QStringLiteral("LookParametersProcessVersion"),
        QStringLiteral("LookParametersToneCurvePV2012"),
        QStringLiteral("LookParametersToneCurvePV2012Blue"),
        QStringLiteral("LookParametersToneCurvePV2012Green"),
        QStringLiteral("LookParametersToneCurvePV2012Red"),
        QStringLiteral("LookParametersVersion"),
        QStringLiteral("LookSupportsAmount"),
        QStringLiteral("LookSupportsMonochrome"),
        QStringLiteral("LookSupportsOutputReferred"),
        QStringLiteral("LookUuid"),
        QStringLiteral("OverrideLookVignette"),
    };
    static const std::vector<QString> location_tags{QStringLiteral("FileName"), QStringLiteral("Directory")};
    static const std::vector<QString> thumbnail_tags{
        QStringLiteral("ThumbnailLength"),
        QStringLiteral("ThumbnailOffset"),
        QStringLiteral("PhotoshopThumbnail"),
        QStringLiteral("Compression"),
    };

    exif_tag_map result = tags;
    const std::vector<std::string_view>& forbidden = exiftool_data::forbidden_tags;
    for (auto it = result.begin(); it != result.end();) {
        const QByteArray name = it->first.toUtf8();
        if (std::binary_search(forbidden.begin(), forbidden.end(),
                               std::string_view(name.constData(), static_cast<size_t>(name.size())))) {
            it = result.erase(it);
        } else {
            ++it;
        }
    }
    for (const QString& name : look_tags) {
        result.erase(name);
    }
    if (!keep_location) {
        for (const QString& name : location_tags) {
            result.erase(name);
        }
    }
    for (const QString& name : thumbnail_tags) {
        result.erase(name);
    }
    return result;
}

} // namespace olv
