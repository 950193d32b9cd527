#pragma once

// The brush file kept beside every photo: its name and the key that a photo
// and its brush file share, and the settings packet kept in its
// "Description" tag.
//
// The packet's lists, in the order they are filled (readers take them back
// by position): int8 66 ('B'); the 9 uint8 values, the 14 int32 values and the
// 11 float values of settings in the order of their indices below; then five
// strings: the background path and the LUT path (UTF-16 little-endian bytes,
// no terminator), the thumbnail's PNG bytes (empty when none was made), the
// polygons as JSON text and "end". In the compact form the stored text
// therefore begins with "0142" and ends with "656E64".

#include "compute/mask_polygon.h"
#include "olv/core/packet.h"
#include "olv/metadata/exiftool.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sv_brush_file {

// The key of a file: its path up to, not including, the last "." of its file
// name. Only the file name counts: "/a/v1.2/IMG" is its own key, like every
// path whose file name holds no ".". "/a/b/img_01.jpg" and
// "/a/b/img_01.brush" share the key "/a/b/img_01".
QString key_for(const QString& path);

// The brush file of a photo: its key followed by ".brush" ("/x/shot.final.tif"
// gives "/x/shot.final.brush", "/a/v1.2/IMG" gives "/a/v1.2/IMG.brush"). An
// empty path, a path ending in "/" and an existing folder have no brush file:
// the result is empty.
QString path_for(const QString& photo_path);

// True when a "Description" text holds a settings packet: "0142" and, after
// it, "656E64" (the hexadecimal form of "end"), in either letter case.
bool has_settings_packet(const QString& description);

// True when the file at path is a PNG file whose "Description" tag holds a
// settings packet: a brush file with more than markings in it. Asks
// ExifTool.
bool holds_settings_packet(const QString& path);

// ---- A brush file that cannot be updated

// True when the regular file at path is a whole PNG file: the signature, then
// chunks that each lie within the file, the first IHDR, up to IEND (what
// follows IEND is not looked at). A truncated or empty file is not, nor is a
// FIFO or a device (never opened). Only the chunks' headers are read.
bool whole_png(const QString& path);

// True when the regular file at path begins with the PNG signature but is
// no whole PNG (whole_png): a brush file cut short.
bool cut_png(const QString& path);

// True unless the regular file at path is a PNG whose picture does not
// decode whole (olv::check_png_rows: a checksum error in its critical
// chunks, corrupt compressed rows, too few of them, no end) or whose sides
// lie beyond bound (it is not read, so it cannot be written back). A file
// that is no PNG is not judged here (whole_png is false for it). Reads the
// whole file (unless the last walk, this one's or read_picture's, saw the
// same file unchanged, or note_written noted it); keeps no rows. A bound
// without sides (no photo) judges no size.
bool picture_decodes_whole(const QString& path, QSize bound);

// Notes that the file now at path was just written whole by this program, so
// that picture_decodes_whole(path, bound) answers from the note while the
// file stays unchanged.
void note_written(const QString& path, QSize bound);

// Moves the file (or the symbolic link) at path to a free name beside it:
// "<name>.damaged", else "<name>.2.damaged", "<name>.3.damaged" and so on. An
// earlier file of that name is never replaced. The new path, or an empty
// text (with a warning line) when the file could not be moved; error, when
// given, then receives the system's error number of the failed move
// (EACCES for a folder that takes no file, EEXIST when no free name is
// left).
QString move_aside_damaged(const QString& path, int* error = nullptr);

// The name move_aside_damaged would move the file at path to if it ran now;
// empty when no free name is left.
QString damaged_path_for(const QString& path);

// Moves a file that move_aside_damaged moved back to path, unless something
// is there by now; false (with a warning line) when it stays where it is.
bool move_back(const QString& aside, const QString& path);

// ---- The picture

// The largest brush picture read for a rotated photo of photo_size: twice
// its sides. A restore rescales a picture of another size (the photo was
// resized since the brush file was written); one larger than this is no
// brush of this photo and would only cost memory. Without a photo (an empty
// size) nothing is read.
QSize picture_bound(QSize photo_size);

// What read_picture found.
enum class picture_outcome
{
    // The picture, read whole.
    read,
    // The file is there but its picture was not read whole: a PNG whose
    // picture does not decode whole (the rows that decoded before the
    // damage, the others blank: 127 in a grey picture, red 127 with green
    // and blue 0 in a colour one, no markings and no AI results; where no
    // row can be placed, interlaced or 16-bit rows, a palette, every row is
    // blank), a file cut before its picture (in its settings text), a
    // declared size beyond the bound or not known, a picture that cannot be
    // decoded (picture null). Damage says what and how far.
    damaged,
    // Nothing was read: no regular file at the path (nothing there, a FIFO,
    // a device), or no photo to read it for (a bound without sides).
    absent,
};

// How a damaged picture was read.
struct picture_damage
{
    // Rows of the picture from the top that were read and are known good,
    // of rows (0 of 0 when even the picture's size could not be read).
    int rows_read = 0;
    int rows = 0;
    // What was found first (olv::png_rows::problem, or why the picture was
    // not read at all).
    QString problem;
};

// The brush file's picture, read only when path is a regular file (opened
// without blocking) whose declared sides lie within bound: a PNG is walked
// first (olv::check_png_rows); a whole one, and any other picture, is read
// through Qt's image reader, a damaged one as far as its rows are known
// good (damage, when given, says how far). A picture beyond the bound is
// not decoded (a warning line names its size and the bound): damaged, with
// no rows read and picture null. A sound picture that finds no memory to be
// decoded (Qt's reader gives none for a PNG whose rows decode whole, or for
// a picture whose size cannot be had) is no damage: std::bad_alloc, after a
// warning line.
picture_outcome read_picture(const QString& path, QSize bound, QImage& picture, picture_damage* damage = nullptr);

// The checks of read_picture without reading the picture: true when it may
// be read.
bool picture_within(const QString& path, QSize bound);

// Why the picture of a brush file taken from elsewhere (the remote peer's
// template, the fallback brush) cannot be read whole for a rotated photo of
// photo_size, as a short text for the person or the peer; empty when it
// can, and picture then holds it. Without a photo (an empty size) the file
// is only walked, and its picture must be whole and of a size that can be
// read; picture stays null.
QString read_template(const QString& path, QSize photo_size, QImage& picture);

// ---- The settings packet

// Positions in the uint8 list (check boxes and buttons: 1 checked, 0 not).
enum uint8_index : int
{
    shrink_mask = 0,
    auto_optimize = 1,
    background_type = 2, // 0 transparent, 1 white, 2 black, 3 loaded image
    chromakey_color = 3, // 1 red, 2 green, 3 blue
    mask_blur_alt = 4,
    artificial_shadow = 5,
    lut_enabled = 6,
    ai_mask_ready = 7,
    ai_shadow_ready = 8,
    uint8_count = 9
};

// Positions in the int32 list.
enum int32_index : int
{
    mask_shift_x = 0,
    mask_shift_y = 1,
    crop_left = 2,
    crop_right = 3,
    crop_top = 4,
    crop_bottom = 5,
    photo_offset_x = 6,
    photo_offset_y = 7,
    background_blur = 8,
    chroma_factor = 9,
    desaturate_key = 10,
    lut_intensity = 11,
    rotation = 12, // degrees x 1000
    background_tinting = 13,
    int32_count = 14
};

// Positions in the float list.
enum float_index : int
{
    black_point = 0,
    white_point = 1,
    middle_point = 2,
    photo_scale = 3,
    stain_remover = 4,
    hole_remover = 5,
    mask_blur = 6,
    mask_enlarge = 7,
    shadow_blur = 8,
    shadow_strength = 9,
    shadow_vertical_offset = 10,
    float_count = 11
};

// Positions in the string list.
enum string_index : int
{
    background_path_string = 0,
    lut_path_string = 1,
    thumbnail_string = 2,
    polygons_string = 3,
    end_string = 4,
    string_count = 5
};

// Everything a brush file's packet holds.
struct settings
{
    std::array<std::uint8_t, uint8_count> uint8_values{};
    std::array<std::int32_t, int32_count> int32_values{};
    std::array<float, float_count> float_values{};
    // Empty unless the background type is 3.
    QString background_path;
    QString lut_path;
    // A PNG file's bytes, or empty.
    std::string thumbnail;
    // JSON text (polygons_json).
    std::string polygons = "[]";
};

// The packet of the settings, its lists filled in the order above.
olv::packet to_packet(const settings& values);

// The packet's compact form as upper-case hexadecimal text without
// separators (hex_encode of serialize(false)).
std::string hex_text(const olv::packet& packet);

// The text's UTF-16 code units as little-endian byte pairs.
std::string utf16le_bytes(const QString& text);

// The polygons as the brush file keeps them: an array of objects with
// "white" and "points", the points in pixels of a width x height photo (a
// point in memory is a fraction of the photo's width and height), written by
// the toolkit's JSON writer in its indented form with "%f" numbers. "[]" for
// no polygons, and also when the photo has no pixels to measure them in.
std::string polygons_json(const std::vector<mask_polygon>& polygons, int width, int height);

// ---- Reading the settings packet back

// The settings packet's text inside a "Description" tag, or empty text when
// the tag holds none. The packet starts at the first "0142" (either letter
// case); from there the text is decoded pair by pair and walked entry by
// entry, by the packet's tags and lengths, up to and including the string
// entry "end" (0C 03 00 00 00 65 6E 64). The thumbnail's bytes may hold the
// characters "656E64" anywhere, so that is where the packet ends. Only when
// the walk fails (the text ends early, or holds a character that is not a
// hexadecimal digit) is the text up to the end of the first "656E64" after
// the start taken, and then only when it is of even length and every
// character in it is a hexadecimal digit.
QByteArray find_packet_text(QByteArray description);

// The settings packet of a brush file's tags: the "Description" tag as UTF-8
// text, located by find_packet_text and decoded with hex_decode. False, and
// the packet left alone, when the tag is missing or holds no packet.
bool packet_in_tags(const olv::exif_tag_map& tags, olv::packet& packet);

// The two AI flags of a brush file: uint8 values 7 and 8 of its settings
// packet, each set when not 0.
struct ai_flags
{
    bool ai_mask = false;
    bool ai_shadow = false;

    bool operator==(const ai_flags& other) const
    {
        return ai_mask == other.ai_mask && ai_shadow == other.ai_shadow;
    }
    bool operator!=(const ai_flags& other) const { return !(*this == other); }
};

// The AI flags kept in a "Description" tag's UTF-8 text: the packet located
// by find_packet_text, decoded with hex_decode and read by the packet
// reader. Both flags are false unless the packet's uint8 list holds more
// than 8 values; text without a whole packet (a marker missing or in the
// wrong order, a character that is not a hexadecimal digit, an odd length,
// entries that do not fit) gives both false. Any bytes are safe to pass.
ai_flags ai_flags_in_description(const QByteArray& description);

// The same for a brush file's tags ("Description"; both false without it).
ai_flags ai_flags_in_tags(const olv::exif_tag_map& tags);

// The settings read from a packet, with the length of each of its lists: a
// value beyond its list's length was not in the packet and keeps its
// default here.
struct stored_settings
{
    settings values;
    int uint8_length = 0;
    int int32_length = 0;
    int float_length = 0;
    int string_length = 0;
};

// The packet's lists by position (strings 0 and 1 as UTF-16 little-endian
// text, string 2 as the thumbnail from four strings on, string 3 as the
// polygons' JSON from five strings on; "[]" when there are fewer).
stored_settings from_packet(const olv::packet& packet);

// UTF-16 little-endian bytes as text; an odd last byte is ignored.
QString from_utf16le_bytes(const std::string& bytes);

// The polygons of a brush file's JSON text: an array whose elements that are
// objects give a polygon each, "white" when it is the boolean true, and a
// point (first, second) for each element of "points" that is an array of at
// least two floating-point numbers (numbers written without a decimal point
// give none). Points are in pixels of a width x height photo; they come back
// as fractions of it, each held within -0.5 and 1.5. Polygons without a point
// are left out; with no photo to measure against (width or height below 1)
// there are none.
std::vector<mask_polygon> polygons_from_json(const QByteArray& json, int width, int height);

// The thumbnail's size for a subject box (inclusive corners, valid): 75
// wide when the box is more than 1.5 times as wide as high, else 50 high,
// the other side from the aspect ratio truncated, never below 1 x 1.
QSize thumbnail_size(QRect subject_box);

// The largest side of a stored thumbnail that is read: our thumbnails are at
// most 75 x 50 (thumbnail_size); other writers may store larger ones, and
// one of 400 x 400 still costs only 640 KB.
constexpr int thumbnail_max_side = 400;

// The thumbnail's PNG bytes of the brush file at path as a picture: decoded
// only when they are a PNG whose declared sides are at most
// thumbnail_max_side; a null image otherwise, after a warning line naming
// the declared size when it is larger.
QImage thumbnail_picture(const std::string& png, const QString& path);

} // namespace sv_brush_file
