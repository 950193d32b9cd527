#pragma once

// The settings a brush file records, read back through the program's own
// reader of its tags.

#include "workflow/sv_brush_file.h"

#include "olv/metadata/exiftool.h"

#include <gtest/gtest.h>

#include <QString>

namespace sarvelle_test {

// What a brush file records as its background: the type and path of its
// settings packet; type -1 when the file holds no packet that reads.
struct recorded_background
{
    int type = -1;
    QString path;
};

inline recorded_background background_in(const QString& brush)
{
    olv::packet packet;
    if (!sv_brush_file::packet_in_tags(olv::exiftool::read_tags(brush), packet)) {
        return {};
    }
    const sv_brush_file::stored_settings read = sv_brush_file::from_packet(packet);
    return {read.values.uint8_values[sv_brush_file::background_type], read.values.background_path};
}

// A brush file's settings packet; empty where it holds none.
inline olv::packet packet_of(const QString& brush)
{
    olv::packet packet;
    EXPECT_TRUE(sv_brush_file::packet_in_tags(olv::exiftool::read_tags(brush), packet)) << qPrintable(brush);
    return packet;
}

// Writes the packet as the brush file's settings ("Description").
inline bool write_packet(const QString& brush, const olv::packet& packet)
{
    return olv::exiftool::write_tags(
        brush, {{QStringLiteral("Description"), QString::fromStdString(sv_brush_file::hex_text(packet))}});
}

} // namespace sarvelle_test
