#include "workflow/sv_brush_file.h"

#include "compute/sv_compute_pass.h"
#include "olv/core/json.h"
#include "olv/metadata/exiftool.h"
#include "workflow/sv_hex_text.h"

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


olv::packet to_packet(const settings& values)
{
    olv::packet packet;
    packet.int8_values.push_back(66);
    packet.uint8_values.assign(values.uint8_values.begin(), values.uint8_values.end());
    packet.int32_values.assign(values.int32_values.begin(), values.int32_values.end());
    packet.float_values.assign(values.float_values.begin(), values.float_values.end());
    packet.string_values.push_back(utf16le_bytes(values.background_path));
    packet.string_values.push_back(utf16le_bytes(values.lut_path));
    packet.string_values.push_back(values.thumbnail);
    packet.string_values.push_back(values.polygons);
    packet.string_values.push_back("end");
    return packet;
}

std::string hex_text(const olv::packet& packet)
{
    return hex_encode(packet.serialize(false));
}

std::string utf16le_bytes(const QString& text)
{
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()) * 2);
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

std::string polygons_json(const std::vector<mask_polygon>& polygons, int width, int height)
{
    if (polygons.empty() || width <= 0 || height <= 0) {
        return "[]";
    }
    olv::json::array shapes;
    shapes.reserve(polygons.size());
    for (const mask_polygon& polygon : polygons) {
        olv::json::array points;
        points.reserve(polygon.points.size());
        for (const std::pair<float, float>& p : polygon.points) {
            points.emplace_back(olv::json::array{static_cast<double>(p.first) * width,
                static_cast<double>(p.second) * height});
        }
        olv::json::object shape;
        shape.emplace_back("white", polygon.white);
        shape.emplace_back("points", std::move(points));
        shapes.emplace_back(std::move(shape));
    }
    return olv::json::value(std::move(shapes)).to_json(true, 0, "%f");
}

QSize thumbnail_size(QRect subject_box)
{
    return sv_compute::thumbnail_size(subject_box.width(), subject_box.height());
}

} // namespace sv_brush_file
