#include "workflow/sv_brush_file.h"

#include "olv/metadata/exiftool.h"

#include <QFileInfo>
#include <QImageReader>

namespace sv_brush_file {

QString key_for(const QString& path)
{
    const int name_start = path.lastIndexOf(QLatin1Char('/')) + 1;
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    return dot >= name_start ? path.left(dot) : path;
}

QString path_for(const QString& photo_path)
{
    if (photo_path.isEmpty() || photo_path.endsWith(QLatin1Char('/')) || QFileInfo(photo_path).isDir()) {
        return QString();
    }
    return key_for(photo_path) + QStringLiteral(".brush");
}

bool has_settings_packet(const QString& description)
{
    const int start = description.indexOf(QLatin1String("0142"), 0, Qt::CaseInsensitive);
    return start >= 0 && description.indexOf(QLatin1String("656E64"), start + 4, Qt::CaseInsensitive) >= 0;
}

bool holds_settings_packet(const QString& path)
{
    if (!QFileInfo(path).isFile() || QImageReader::imageFormat(path) != "png") {
        return false;
    }
    const olv::exif_tag_map tags = olv::exiftool::read_specific_tags(path, {QStringLiteral("Description")});
    const auto found = tags.find(QStringLiteral("Description"));
    return found != tags.end() && has_settings_packet(found->second);
}

} // namespace sv_brush_file
