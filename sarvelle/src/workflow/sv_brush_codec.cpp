/*
 * Turns brush settings into text: to_packet lays the values out in a packet, with both paths
 * passed through utf16le_bytes, and hex_text serialises that packet as hexadecimal. polygons_json
 * writes mask outlines as JSON in pixels.
 */
#include "workflow/sv_brush_codec.h"

#include "compute/sv_compute_pass.h"
#include "olv/core/json.h"
#include "workflow/sv_hex_text.h"

namespace sv_brush_file {

olv::packet to_packet(const settings& values)
{
    olv::packet packet;
    // The order is part of the format: strings are read back by position, and "end" has to be the
    // last one because a walk over the hexadecimal text stops there.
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
        // The low byte goes first, so U+0041 becomes 41 00 whatever the byte order of the machine.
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
            // Points are fractions of the sides and are written as pixels: 0.25 on a width of 4000
            // gives 1000.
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
