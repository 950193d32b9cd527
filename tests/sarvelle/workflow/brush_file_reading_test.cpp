// Reading a brush file's settings packet back: locating the packet in the
// "Description" text, the packet's lists by position, the polygons' JSON and
// the UTF-16 paths. Every packet comes from the writer's own functions.

#include "workflow/sv_brush_file.h"
#include "workflow/sv_hex_text.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

namespace {

using namespace sv_brush_file;

// A full settings record with distinct values in every position.
settings sample_settings()
{
    settings s;
    for (int i = 0; i < uint8_count; ++i) {
        s.uint8_values[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i + 1);
    }
    for (int i = 0; i < int32_count; ++i) {
        s.int32_values[static_cast<std::size_t>(i)] = -1000 + 137 * i;
    }
    for (int i = 0; i < float_count; ++i) {
        s.float_values[static_cast<std::size_t>(i)] = 0.125f * static_cast<float>(i + 1);
    }
    s.background_path = QStringLiteral("/bg/hintergr\u00fcnd \u4e2d.png");
    s.lut_path = QStringLiteral("/luts/warm.cube");
    s.thumbnail = std::string("\x89PNG\r\n\x1a\n", 8) + "thumbnail bytes";
    s.polygons = "[]";
    return s;
}

QByteArray text_of(const olv::packet& packet)
{
    return QByteArray::fromStdString(hex_text(packet));
}

TEST(brush_file_reading, whole_packet_reads_back_by_position)
{
    const settings s = sample_settings();
    const QByteArray text = text_of(to_packet(s));
    ASSERT_EQ(find_packet_text(text), text);
    const stored_settings read = from_packet(olv::packet(hex_decode(text.toStdString())));
    EXPECT_EQ(read.uint8_length, uint8_count);
    EXPECT_EQ(read.int32_length, int32_count);
    EXPECT_EQ(read.float_length, float_count);
    EXPECT_EQ(read.string_length, string_count);
    EXPECT_EQ(read.values.uint8_values, s.uint8_values);
    EXPECT_EQ(read.values.int32_values, s.int32_values);
    EXPECT_EQ(read.values.float_values, s.float_values);
    EXPECT_EQ(read.values.background_path, s.background_path);
    EXPECT_EQ(read.values.lut_path, s.lut_path);
    EXPECT_EQ(read.values.thumbnail, s.thumbnail);
    EXPECT_EQ(read.values.polygons, s.polygons);
}

// The thumbnail's bytes may spell "end" anywhere, also so that "656E64"
// starts at an odd character of the text: the packet still ends at its own
// string entry "end", and the polygons after the thumbnail are kept.
TEST(brush_file_reading, end_inside_the_thumbnail_does_not_cut_the_packet)
{
    const std::vector<std::string> thumbnails = {
        "xxendyy",
        std::string("\x06\x56\xE6\x40", 4), // 656E64 at an odd character offset
        std::string("xx\x0C\x03\x00\x00\x00" "end" "yy", 12), // a whole "end" string entry inside
        std::string(300, 'e') + "end" + std::string(2, '\0'),
    };
    for (const std::string& thumbnail : thumbnails) {
        SCOPED_TRACE(hex_encode(thumbnail).substr(0, 40));
        settings s = sample_settings();
        s.thumbnail = thumbnail;
        s.polygons = "[{\"white\": true, \"points\": [[1.5, 2.5]]}]";
        const QByteArray text = text_of(to_packet(s));
        const QByteArray found = find_packet_text(QByteArray("  ") + text + QByteArray("  tail"));
        ASSERT_EQ(found, text);
        const stored_settings read = from_packet(olv::packet(hex_decode(found.toStdString())));
        EXPECT_EQ(read.values.thumbnail, thumbnail);
        EXPECT_EQ(read.values.polygons, s.polygons);
    }
}

TEST(brush_file_reading, damaged_or_missing_packet_texts)
{
    const QByteArray whole = text_of(to_packet(sample_settings()));
    // The whole packet with its last string entry cut off: the text rule
    // then ends it at the first "656E64" anywhere after the start.
    olv::packet short_packet;
    short_packet.int8_values = {66};
    short_packet.uint8_values = {1, 2};
    short_packet.string_values = {"end"};
    const QByteArray short_text = text_of(short_packet);
    struct row
    {
        const char* name;
        QByteArray description;
        QByteArray expected;
    };
    const row rows[] = {
        {"empty tag", QByteArray(), QByteArray()},
        {"no start marker", QByteArray("656E64"), QByteArray()},
        {"start without end", whole.left(whole.size() - 6), QByteArray()},
        {"lower-case hex", whole.toLower(), whole.toLower()},
        {"text before and after", "note " + short_text + " more", short_text},
        {"a blank inside", whole.left(10) + " " + whole.mid(10), QByteArray()},
        {"a letter that is no digit", whole.left(20) + "G" + whole.mid(21), QByteArray()},
        // Walk fails (the string length runs past the text); the text up to
        // "656E64" has odd length.
        {"odd length between the markers", QByteArray("0142" "0C" "F" "656E64"), QByteArray()},
        // Walk fails; the text rule finds an even, all-digit stretch.
        {"text rule after a failed walk", QByteArray("0142" "0C" "FF00656E64"), QByteArray("01420CFF00656E64")},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(find_packet_text(r.description), r.expected);
    }
}

TEST(brush_file_reading, short_lists_report_their_lengths)
{
    struct row
    {
        const char* name;
        std::size_t uint8s, int32s, floats, strings;
    };
    const row rows[] = {
        {"two floats", 9, 14, 2, 5},
        {"four uint8 values", 4, 14, 11, 5},
        {"three strings", 9, 14, 11, 3},
        {"four strings", 9, 14, 11, 4},
        {"nothing", 0, 0, 0, 0},
    };
    const olv::packet full = to_packet(sample_settings());
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        olv::packet p = full;
        p.uint8_values.resize(r.uint8s);
        p.int32_values.resize(r.int32s);
        p.float_values.resize(r.floats);
        p.string_values.resize(r.strings);
        const stored_settings read = from_packet(olv::packet(p.serialize(false)));
        EXPECT_EQ(read.uint8_length, static_cast<int>(r.uint8s));
        EXPECT_EQ(read.int32_length, static_cast<int>(r.int32s));
        EXPECT_EQ(read.float_length, static_cast<int>(r.floats));
        EXPECT_EQ(read.string_length, static_cast<int>(r.strings));
        // Strings by position: the thumbnail from four on, the polygons from
        // five on.
        EXPECT_EQ(read.values.thumbnail.empty(), r.strings < 4);
        EXPECT_EQ(read.values.polygons, r.strings >= 5 ? full.string_values[3] : std::string("[]"));
        EXPECT_EQ(read.values.background_path.isEmpty(), r.strings < 1);
        for (std::size_t i = r.floats; i < float_count; ++i) {
            EXPECT_EQ(read.values.float_values[i], 0.0f);
        }
    }
}

TEST(brush_file_reading, truncated_packet_keeps_what_came_before_the_damage)
{
    const std::string bytes = to_packet(sample_settings()).serialize(false);
    // Cut inside the int32 list: the uint8 list is whole, nothing after it.
    const olv::packet cut(bytes.substr(0, 2 + 11 + 10));
    const stored_settings read = from_packet(cut);
    EXPECT_EQ(read.uint8_length, uint8_count);
    EXPECT_EQ(read.int32_length, 0);
    EXPECT_EQ(read.string_length, 0);
    // A string longer than the data ends the reading there.
    olv::packet strings;
    strings.string_values = {"abc"};
    std::string damaged = strings.serialize(false);
    damaged[1] = '\x50';
    EXPECT_TRUE(olv::packet(damaged).string_values.empty());
}

TEST(brush_file_reading, polygons_from_pixels_to_fractions)
{
    std::vector<mask_polygon> written(2);
    written[0].white = true;
    written[0].points = {{0.25f, 0.5f}, {0.75f, 0.125f}, {1.0f, 1.0f}};
    written[1].points = {{0.5f, 0.5f}};
    const std::string json = polygons_json(written, 400, 200);
    const std::vector<mask_polygon> read = polygons_from_json(QByteArray::fromStdString(json), 400, 200);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_TRUE(read[0].white);
    EXPECT_FALSE(read[1].white);
    EXPECT_EQ(read[0].points, written[0].points);
    EXPECT_EQ(read[1].points, written[1].points);

    struct row
    {
        const char* name;
        const char* json;
        std::vector<std::pair<float, float>> points; // of the one polygon, none when empty
        bool white;
    };
    const row rows[] = {
        {"integers give no point", "[{\"white\": true, \"points\": [[12, 40]]}]", {}, false},
        {"mixed integer and float", "[{\"points\": [[12, 40.0], [20.0, 10.0]]}]", {{0.2f, 0.1f}}, false},
        {"far outside is held", "[{\"points\": [[-500.0, 1000.0]]}]", {{-0.5f, 1.5f}}, false},
        {"white that is no boolean", "[{\"white\": 1, \"points\": [[50.0, 50.0]]}]", {{0.5f, 0.5f}}, false},
        {"short and odd elements", "[{\"points\": [[1.0], 3.0, \"x\", [10.0, 20.0, 30.0]]}]", {{0.1f, 0.2f}}, false},
        {"not an array", "{\"points\": [[1.0, 1.0]]}", {}, false},
        {"elements that are no objects", "[[1.0, 2.0], 3, \"x\"]", {}, false},
        {"empty text", "", {}, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<mask_polygon> p = polygons_from_json(QByteArray(r.json), 100, 100);
        if (r.points.empty()) {
            EXPECT_TRUE(p.empty());
            continue;
        }
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(p[0].white, r.white);
        ASSERT_EQ(p[0].points.size(), r.points.size());
        for (std::size_t i = 0; i < r.points.size(); ++i) {
            EXPECT_FLOAT_EQ(p[0].points[i].first, r.points[i].first);
            EXPECT_FLOAT_EQ(p[0].points[i].second, r.points[i].second);
        }
    }
    // No photo to measure against: no polygons.
    EXPECT_TRUE(polygons_from_json(QByteArray::fromStdString(json), 0, 200).empty());
}

TEST(brush_file_reading, utf16_paths)
{
    for (const QString& text : {QString(), QStringLiteral("/a/b.cube"), QStringLiteral("C:\\\u00e9t\u00e9\\\U0001F600.png")}) {
        EXPECT_EQ(from_utf16le_bytes(utf16le_bytes(text)), text);
    }
    // An odd last byte is ignored.
    EXPECT_EQ(from_utf16le_bytes(std::string("a\0b", 3)), QStringLiteral("a"));
}

} // namespace
