// Writes the seed corpora of the fuzz targets into <folder>/<target>/, made
// by our own writers wherever there is one: packets, JSON documents, fast PNG
// files of several sizes and flags, PNG files of every colour type, channel records, the remote peer's
// commands, field descriptions, iCCP chunks, ExifTool replies, a tiny DNG,
// the account client's replies,
// TIFF first directories, small pictures of every format FreeImage reads,
// ML service definitions and results, the cloud
// ML service's answers and permissions, and the requests its stand-in reads.
//
// Usage: fuzz_corpus_maker <folder>   (scripts/fuzz_corpus.sh runs it)
#include "olv/core/json.h"
#include "olv/core/packet.h"
#include "olv/image/icc_profile.h"
#include "olv/image/lut_rgba_variable.h"
#include "olv/image/png_iccp.h"
#include "olv/ipc/ipc_wire.h"
#include "olv/metadata/exiftool_worker.h"
#include "olv/metadata/metadata_field.h"

#include "fpng/fpng.h"

#include <QByteArray>
#include <QColor>
#include <QDataStream>
#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QRect>
#include <QTemporaryDir>
#include <QVariant>
#include <QVariantMap>

#include <FreeImage.h>
#include <lcms2.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

namespace {

// main sets this from its one argument before it calls the first maker, and put joins each
// target's folder onto it. Left empty it would send the seeds to folders under the current
// directory, so no maker may run before it is set.
std::filesystem::path root;

// Makers hand over finished bytes and check nothing afterwards: the target's folder is made on
// demand, and a file that cannot be opened ends the program with status 1. An older file of the
// same name is truncated, so two seeds of one target that share a name leave only the later one.
// Seeds that a maker no longer writes stay in the folder from earlier runs.
void put(const std::string& target, const std::string& name, const std::string& bytes)
{
    const std::filesystem::path folder = root / target;
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    // The length comes from the string's size and the stream is binary, because seeds hold NUL
    // bytes and line ends that must arrive unchanged.
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
        std::exit(1);
    }
}

// The copy goes by size. Building the string from constData() alone would stop at the first NUL
// byte, which PNG files, data streams and the like hold early on.
std::string bytes_of(const QByteArray& a)
{
    return std::string(a.constData(), static_cast<std::size_t>(a.size()));
}

std::string bytes_of(const std::vector<std::uint8_t>& v)
{
    return std::string(v.begin(), v.end());
}

// One packet with a value in each of eleven lists is serialized twice, with the flag off and on,
// so those two seeds carry the same values and differ only by the form serialize gives them. The
// empty packet and the 255-entry packet add the two ends of a list's length.
void make_packets()
{
    olv::packet empty;
    put("packet", "empty", empty.serialize());

    olv::packet p;
    // The values need the width of their own list: 4000000000 is above the largest signed 32-bit
    // number, -(1 << 40) needs more than 32 bits, 1 << 63 is above the largest signed 64-bit
    // number, and 1e-300 would become zero as a float. A reader that narrows one of them gives
    // back a different number.
    p.int8_values = {-1, 2};
    p.uint8_values = {200};
    p.int16_values = {-300, 300, 7};
    p.uint16_values = {65535};
    p.int32_values = {-70000, 1, 2, 3};
    p.uint32_values = {4000000000u};
    p.int64_values = {-(std::int64_t(1) << 40)};
    p.uint64_values = {std::uint64_t(1) << 63, 5};
    p.float_values = {1.5f, -0.25f};
    p.double_values = {3.25, 1e-300};
    // The three lengths are 0, 4 and 300. The last is above 255, so its length does not fit in one
    // byte.
    p.string_values = {"", "name", std::string(300, 'x')};
    put("packet", "mixed_stored", p.serialize(false));
    put("packet", "mixed_one_tag", p.serialize(true));

    olv::packet blocks;
    // There are 255 entries, the largest count one byte can hold. Multiplying by 257 puts i into
    // both bytes: 1 gives 0x0101 and the last, 254, gives 0xFEFE (65278), which still fits in 16
    // bits. As the two bytes are equal, these values do not show a swapped byte order.
    for (int i = 0; i < 255; ++i) {
        blocks.uint16_values.push_back(static_cast<std::uint16_t>(i * 257));
    }
    blocks.double_values = {0.0, 1.0};
    put("packet", "full_block", blocks.serialize(false));
}

// One nested document goes through the writer in its pretty and its compact form, so the two seeds
// mean the same and differ in layout. The list mixes value kinds and nests the inner object, and
// its text holds quotes and a line end that the writer has to escape.
void make_json()
{
    using namespace olv::json;
    object inner;
    inner.emplace_back("x", value(std::int64_t(-12)));
    inner.emplace_back("y", value(2.5));
    inner.emplace_back("flag", value(true));
    array list{value(std::int64_t(1)), value(), value(std::string("a \"quoted\"\nline")), value(inner)};
    object doc;
    doc.emplace_back("name", value(std::string("photo")));
    doc.emplace_back("items", value(list));
    doc.emplace_back("empty", value(object{}));
    const value v(doc);
    put("json", "document_pretty", v.to_json(true));
    put("json", "document_compact", v.to_json(false));
    // The first number is the largest signed 64-bit integer, which a double cannot hold exactly,
    // and 1e20 lies beyond the range of a 64-bit integer. A reader that picks the wrong number
    // type for either one loses its value.
    put("json", "numbers", value(array{value(std::int64_t(9223372036854775807LL)), value(-0.5), value(1e20)}).to_json(false));
    // This one is typed by hand, as it is not valid JSON: single quotes, a doubled comma, the cut
    // word tru, and a text, an array's neighbour and an object left open at the end.
    put("json", "lenient", "{'a': [1,,2], \"b\": tru, \"c\": \"open");
}

// Gives w * h * channels bytes with no padding between rows. The product starts from a size_t, so
// it is not worked out in 32 bits. The pattern depends on the index alone, so each run gives the
// same picture: index 8 gives (296 ^ 1) & 0xFF = 41.
std::vector<std::uint8_t> pixels(std::uint32_t w, std::uint32_t h, std::uint32_t channels)
{
    std::vector<std::uint8_t> p(std::size_t(w) * h * channels);
    for (std::size_t i = 0; i < p.size(); ++i) {
        p[i] = static_cast<std::uint8_t>((i * 37) ^ (i >> 3));
    }
    return p;
}

// Encodes a picture made by pixels() with fpng and ends the program when the encoder refuses, so
// the callers get a usable file. The temporary pixel buffer lives until the encoding call has
// returned, which is why its data() may be passed directly. With the default empty icc no profile
// is handed to the encoder.
std::vector<std::uint8_t> fast_png(std::uint32_t w, std::uint32_t h, std::uint32_t channels, std::uint32_t flags,
    const std::vector<std::uint8_t>& icc = {})
{
    std::vector<std::uint8_t> out;
    if (!fpng::fpng_encode_image_to_memory(pixels(w, h, channels).data(), w, h, channels, out, flags, icc)) {
        std::fprintf(stderr, "encoding a %ux%u PNG failed\n", w, h);
        std::exit(1);
    }
    return out;
}

void make_fast_png()
{
    struct shape
    {
        std::uint32_t w, h, channels, flags;
    };
    // Size, channels and flags together make the seed's name, such as 33x17_c4_f0. A new row must
    // differ from the others in at least one of them, or it overwrites an existing seed.
    const shape shapes[] = {
        {1, 1, 3, 0},
        {1, 1, 4, 0},
        {7, 3, 3, fpng::encode_flag_two_pass},
        {7, 3, 4, fpng::encode_flag_stored},
        {33, 17, 4, 0},
        {64, 9, 3, fpng::encode_flag_stored},
    };
    for (const shape& s : shapes) {
        const std::string name = std::to_string(s.w) + "x" + std::to_string(s.h) + "_c" + std::to_string(s.channels)
            + "_f" + std::to_string(s.flags);
        put("fpng", name, bytes_of(fast_png(s.w, s.h, s.channels, s.flags)));
    }
}

// Profiles reach the PNG files by two routes: the encoder embeds one while it writes, and
// png_with_iccp puts one into a file that is already finished. The same kind of file without a
// profile is kept beside them for comparison.
void make_png_iccp()
{
    cmsHPROFILE adobe = olv::load_adobe_rgb_profile();
    // The profile is turned into bytes while its handle is open, and the handle is closed right
    // after. If either profile ends up empty the program stops, as the seeds that follow would
    // have nothing to embed.
    const std::vector<unsigned char> profile = olv::save_profile_to_memory(adobe);
    if (adobe != nullptr) {
        cmsCloseProfile(adobe);
    }
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    const std::vector<unsigned char> small = olv::save_profile_to_memory(srgb);
    cmsCloseProfile(srgb);
    if (profile.empty() || small.empty()) {
        std::fprintf(stderr, "no profile to embed\n");
        std::exit(1);
    }
    put("png_iccp", "encoder_adobe", bytes_of(fast_png(4, 4, 3, 0, profile)));
    put("png_iccp", "encoder_srgb", bytes_of(fast_png(2, 2, 4, 0, small)));
    const std::vector<std::uint8_t> plain = fast_png(3, 2, 3, 0);
    const QByteArray png(reinterpret_cast<const char*>(plain.data()), static_cast<int>(plain.size()));
    put("png_iccp", "inserted_srgb", bytes_of(olv::png_with_iccp(png, small, QByteArrayLiteral("sRGB"))));
    put("png_iccp", "no_profile", bytes_of(plain));
}

// The bytes of bitmap in FreeImage's writer of format with flags; empty when
// it cannot write them.
std::string freeimage_file(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags)
{
    // Stays empty unless the memory stream opens, the save succeeds and the buffer can be taken,
    // so callers test for an empty string. The bitmap is not released here and remains the
    // caller's, while the stream is closed on each path that opened it.
    std::string bytes;
    FIMEMORY* memory = FreeImage_OpenMemory();
    if (bitmap != nullptr && memory != nullptr && FreeImage_SaveToMemory(format, bitmap, memory, flags)) {
        // The pointer that FreeImage_AcquireMemory gives belongs to the stream and ends with it,
        // so the bytes are copied before the stream is closed.
        BYTE* data = nullptr;
        DWORD size = 0;
        if (FreeImage_AcquireMemory(memory, &data, &size)) {
            bytes.assign(reinterpret_cast<const char*>(data), size);
        }
    }
    if (memory != nullptr) {
        FreeImage_CloseMemory(memory);
    }
    return bytes;
}

// image as Qt's writer of the format writes it (the maker stops when it
// cannot).
std::string qt_file(const QImage& image, const char* format)
{
    // The buffer writes straight into bytes and does not own it, so bytes is declared first and
    // outlives it.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, format)) {
        std::fprintf(stderr, "Qt cannot write a %s of format %d\n", format, int(image.format()));
        std::exit(1);
    }
    return bytes_of(bytes);
}

// BMP files for the row check and the window's BMP reader: Qt's writer for
// uncompressed 24-bit and 8-bit rows (whole, cut inside a row, turned
// top-down), and run-length files by hand (8 and 4 bits: runs, literal runs,
// a jump, the ends of rows and of the picture; whole and cut).
void make_bmp_rows()
{
    // A width of 13 makes the row padding show: 13 pixels of 3 bytes are 39 bytes and BMP rows are
    // padded to a multiple of four, so each of the 9 rows takes 40 bytes.
    QImage picture(13, 9, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            picture.setPixel(x, y, qRgb((x * 37 + y * 11) & 0xFF, (x * x + y * 3) & 0xFF, (y * 29) & 0xFF));
        }
    }
    const auto qt_bmp = [](const QImage& image) { return qt_file(image, "BMP"); };
    const std::string rgb24 = qt_bmp(picture);
    put("bmp_rows", "rgb24", rgb24);
    // With 54 bytes of headers and 9 rows of 40 the whole file has 414 bytes, and the cut keeps
    // 414 / 2 + 5 = 212. That is 158 bytes of rows: three whole rows and 38 bytes of the fourth,
    // so the file ends inside a row and not between two.
    put("bmp_rows", "rgb24_cut", rgb24.substr(0, rgb24.size() / 2 + 5));
    std::string top_down = rgb24;
    // Bytes 22 to 25 hold the height as a signed little-endian number, and a negative height means
    // the first row is the top one. For 9 rows the low byte is 0x100 - 9 = 0xF7 and the others are
    // 0xFF, which reads as -9. One low byte is enough only for heights from 1 to 255. The pixel
    // rows themselves stay where they were.
    top_down[22] = char(0x100 - picture.height());
    top_down[23] = top_down[24] = top_down[25] = char(0xFF);
    put("bmp_rows", "rgb24_top_down", top_down);
    put("bmp_rows", "indexed8", qt_bmp(picture.convertToFormat(QImage::Format_Indexed8)));

    // Gives the lowest bytes of value, low byte first, and drops what does not fit. For example
    // little(2835, 4) is 13 0B 00 00 in hexadecimal.
    const auto little = [](std::uint32_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) {
            out += char((value >> (8 * i)) & 0xFF);
        }
        return out;
    };
    // Puts the file header, the 40-byte information header and a grey palette before the given
    // codes. The picture is fixed at 16 x 6, so the codes have to be written for that size. The
    // pixels start at 14 + 40 + 256 * 4 = 1078 for 8 bits and at 118 for 4 bits. The compression
    // field is 1 for 8-bit runs and 2 for 4-bit runs and must match bits.
    const auto rle_bmp = [&little](int bits, const std::string& codes) {
        const std::uint32_t colours = bits == 8 ? 256 : 16;
        const std::uint32_t offset = 14 + 40 + colours * 4;
        std::string file = "BM" + little(offset + std::uint32_t(codes.size()), 4) + little(0, 4) + little(offset, 4);
        file += little(40, 4) + little(16, 4) + little(6, 4) + little(1, 2) + little(std::uint32_t(bits), 2) +
                little(bits == 8 ? 1 : 2, 4) + little(std::uint32_t(codes.size()), 4) + little(2835, 4) +
                little(2835, 4) + little(colours, 4) + little(0, 4);
        for (std::uint32_t i = 0; i < colours; ++i) {
            // Spreads the grey levels over the palette: steps of 1 for 256 colours and steps of 16
            // for 16 colours, where the last entry is 240. Each entry is three equal bytes and a
            // zero.
            const char level = char(i * (256 / colours));
            file += std::string{level, level, level, '\0'};
        }
        return file + codes;
    };
    // The length has to be given here and in the other codes that start with a zero byte, as a
    // plain literal would be read as an empty string.
    const std::string end_of_row("\0\0", 2);
    const std::string end_of_picture("\0\1", 2);
    std::string runs8;
    for (int y = 0; y < 6; ++y) {
        // A run is a count and a palette index, so a row is 8 pixels of one index and 8 of
        // another, 10 and 20 in the first row and 160 and 170 in the last. With the end mark each
        // row takes 6 bytes.
        runs8 += std::string{'\x08', char(10 + 30 * y), '\x08', char(20 + 30 * y)} + end_of_row;
    }
    const std::string rle8 = rle_bmp(8, runs8 + end_of_picture);
    put("bmp_rows", "rle8", rle8);
    // The codes are 6 * 6 + 2 = 38 bytes long and the cut leaves 23 of them: three whole rows,
    // both runs of the fourth and the first byte of its end mark. The sizes in the header are
    // still those of the whole file.
    put("bmp_rows", "rle8_cut", rle8.substr(0, rle8.size() - 15));
    // A zero followed by a count of three or more announces literal pixels, here 16 of them.
    // Literal stretches are filled up to an even number of bytes, and 16 needs no filling.
    std::string literal8 = std::string("\0\x10", 2);
    for (int x = 0; x < 16; ++x) {
        literal8 += char(x * 16);
    }
    // After the first row's end the jump 0, 2, 3, 2 moves three pixels along and two rows on, from
    // row 1 to row 3 counted from zero. The five pixels of index 0x40 then land in columns 3 to 7,
    // and the picture is ended without codes for the pixels jumped over.
    put("bmp_rows", "rle8_literal_and_jump",
        rle_bmp(8, literal8 + end_of_row + std::string("\0\x02\x03\x02", 4) + "\x05\x40" + end_of_picture));
    std::string runs4;
    for (int y = 0; y < 6; ++y) {
        // In 4-bit codes a run's byte holds two indexes that alternate: 0x12 gives 1, 2, 1, 2 for
        // 16 pixels. The literal part holds the five indexes 3, 4, 5, 6, 7 in three bytes, the
        // last half byte unused, and a zero byte that makes the stretch even.
        runs4 += std::string{'\x10', char(0x12 + y)} + std::string("\0\x05\x34\x56\x70\0", 6) + end_of_row;
    }
    const std::string rle4 = rle_bmp(4, runs4 + end_of_picture);
    put("bmp_rows", "rle4", rle4);
    // The codes take 6 * 10 + 2 = 62 bytes. The cut leaves 42: four whole rows and the run that
    // starts the fifth.
    put("bmp_rows", "rle4_cut", rle4.substr(0, rle4.size() - 20));
}

// PNG files of the colour types, depths and interlacing the row walk reads,
// each after the switches byte of the png_rows target (3: checksums made
// right, rows kept): Qt's writer for grey, RGB, RGBA, 16-bit RGBA and a
// palette, FreeImage's for an interlaced picture, and grey with alpha (which
// neither writes) by hand.
void make_png_rows()
{
    const std::string switches = "\x03";
    QImage picture(13, 9, QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            // Alpha changes from column to column, from 60 at the left over 250 at column 10 to 32
            // at the right, where it has wrapped round. No pixel is fully opaque, so the kinds
            // with alpha carry a channel with real differences in it.
            picture.setPixel(x, y, qRgba((x * 37 + y * 11) & 0xFF, (x * x + y * 3) & 0xFF, (y * 29) & 0xFF,
                                       (x * 19 + 60) & 0xFF));
        }
    }
    const auto qt_png = [](const QImage& image) { return qt_file(image, "PNG"); };
    put("png_rows", "grey", switches + qt_png(picture.convertToFormat(QImage::Format_Grayscale8)));
    put("png_rows", "rgb", switches + qt_png(picture.convertToFormat(QImage::Format_RGB32)));
    put("png_rows", "rgba", switches + qt_png(picture));
    put("png_rows", "rgba16", switches + qt_png(picture.convertToFormat(QImage::Format_RGBA64)));
    put("png_rows", "palette", switches + qt_png(picture.convertToFormat(QImage::Format_Indexed8)));

    FreeImage_Initialise(FALSE);
    FIBITMAP* rgb = FreeImage_Allocate(picture.width(), picture.height(), 24);
    if (rgb == nullptr) {
        std::fprintf(stderr, "no bitmap for the interlaced PNG\n");
        std::exit(1);
    }
    // FreeImage counts scan lines from the bottom and Qt from the top, so the picture is stored
    // upside down, which does not matter for the file's structure. The channel indexes come from
    // FreeImage's constants because their order depends on the platform.
    for (int y = 0; y < picture.height(); ++y) {
        BYTE* row = FreeImage_GetScanLine(rgb, y);
        for (int x = 0; x < picture.width(); ++x, row += 3) {
            const QRgb pixel = picture.pixel(x, y);
            row[FI_RGBA_RED] = BYTE(qRed(pixel));
            row[FI_RGBA_GREEN] = BYTE(qGreen(pixel));
            row[FI_RGBA_BLUE] = BYTE(qBlue(pixel));
        }
    }
    const std::string interlaced = freeimage_file(rgb, FIF_PNG, PNG_INTERLACED);
    FreeImage_Unload(rgb);
    // Byte 28 is the interlace byte of IHDR: 8 bytes of signature, 4 of length, 4 of type, then
    // the last of the 13 header bytes. The size is tested first so that the byte exists, which
    // also catches the empty string freeimage_file gives on failure.
    if (interlaced.size() < 29 || interlaced[28] != 1) {
        std::fprintf(stderr, "FreeImage wrote no interlaced PNG\n");
        std::exit(1);
    }
    put("png_rows", "interlaced_rgb", switches + interlaced);

    // Grey with alpha: unfiltered rows, compressed whole.
    const auto chunk = [](const char* type, const std::string& data) {
        std::string out;
        const auto put_32 = [&out](std::uint32_t value) {
            for (int shift = 24; shift >= 0; shift -= 8) {
                out += char((value >> shift) & 0xFF);
            }
        };
        put_32(std::uint32_t(data.size()));
        // The checksum covers the type and the data but not the length, so these two are joined
        // first and the length is written apart from them.
        const std::string body = type + data;
        out += body;
        put_32(std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
        return out;
    };
    // Each row begins with a filter byte, 0 for none, followed by a grey and an alpha byte for
    // each pixel. That makes 9 * (1 + 13 * 2) = 243 bytes before compression.
    std::string raw;
    for (int y = 0; y < picture.height(); ++y) {
        raw += '\0';
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            raw += char(qGray(pixel));
            raw += char(qAlpha(pixel));
        }
    }
    // compressBound gives the largest size the result can have. compress takes that room in length
    // and replaces it with the size used, and the string is cut to it afterwards, so that no spare
    // zero bytes end up in the IDAT chunk.
    std::string compressed(compressBound(uLong(raw.size())), '\0');
    uLongf length = uLongf(compressed.size());
    if (compress(reinterpret_cast<Bytef*>(&compressed[0]), &length, reinterpret_cast<const Bytef*>(raw.data()),
            uLong(raw.size())) != Z_OK) {
        std::fprintf(stderr, "the grey and alpha rows cannot be compressed\n");
        std::exit(1);
    }
    compressed.resize(length);
    // Width and height are four-byte big-endian numbers of which only the last byte is filled, so
    // this holds for sides up to 255. The five bytes after them are depth 8, colour type 4 (grey
    // with alpha) and zeros for compression, filter and no interlacing.
    const std::string header = std::string("\0\0\0", 3) + char(picture.width()) + std::string("\0\0\0", 3) +
                               char(picture.height()) + std::string("\x08\x04\0\0\0", 5);
    put("png_rows", "grey_alpha",
        switches + std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", header) + chunk("IDAT", compressed) +
            chunk("IEND", std::string()));
}

// Gives the bytes that write puts into a fresh stream. The stream is pinned before write runs, so
// the settings of the wire format hold from the first byte on. Payloads nested in a record come
// from calls of their own and are pinned in the same way.
QByteArray stream_bytes(const std::function<void(QDataStream&)>& write)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    olv::ipc_wire::pin(out);
    write(out);
    return bytes;
}

// Builds the records from the inside out: a payload is streamed into a byte array first, and the
// record then writes that array with its length before it. A reader can thus take a record off the
// stream without understanding its payload. The arguments mix text, numbers, a colour, a list and
// a nested map.
void make_ipc()
{
    QVariantMap arguments;
    arguments.insert(QStringLiteral("path"), QStringLiteral("/tmp/a.png"));
    arguments.insert(QStringLiteral("size"), 42);
    arguments.insert(QStringLiteral("scale"), 0.5);
    arguments.insert(QStringLiteral("colour"), QColor(10, 20, 30));
    arguments.insert(QStringLiteral("list"), QVariantList{1, QStringLiteral("two"), QByteArray("3")});
    arguments.insert(QStringLiteral("nested"), QVariantMap{{QStringLiteral("k"), true}});

    // Records with an id: a command, then a reply.
    const QByteArray command = stream_bytes([&](QDataStream& out) { out << QStringLiteral("open") << QVariant(arguments); });
    const QByteArray reply = stream_bytes([&](QDataStream& out) { out << QVariant(QStringLiteral("done")); });
    // Both records carry the id 1, so the reply belongs to the command before it. The id is
    // written as qint32 to fix its width at four bytes.
    const QByteArray with_id = stream_bytes([&](QDataStream& out) {
        out << QStringLiteral(">") << qint32(1) << command;
        out << QStringLiteral("<") << qint32(1) << reply;
    });
    // Records without an id: a name and the arguments.
    const QByteArray plain_payload = stream_bytes([&](QDataStream& out) { out << QVariant(arguments); });
    const QByteArray without_id = stream_bytes([&](QDataStream& out) {
        out << QStringLiteral("open") << plain_payload;
        out << QStringLiteral("quit") << QByteArray();
    });

    // Two bytes stand before the stream: whether the records carry an id, then the chunk value.
    // The chunk values 0 and 255 are the two ends of what one byte can hold.
    for (const int chunk : {0, 5, 255}) {
        const std::string prefix_id{char(1), char(chunk)};
        const std::string prefix_plain{char(0), char(chunk)};
        put("ipc", "with_id_chunk" + std::to_string(chunk), prefix_id + bytes_of(with_id));
        put("ipc", "without_id_chunk" + std::to_string(chunk), prefix_plain + bytes_of(without_id));
    }
}

// The payloads of the remote peer's commands (a name and its argument map),
// each command with its valid arguments, and a few that are not.
void make_remote_commands()
{
    // Name and arguments are written one after the other into the same stream, without the length
    // or id that make_ipc puts around its payloads. The command helper below wraps a map for it,
    // and the last seed of this function calls it directly to pass a text where the map belongs.
    const auto payload = [](const QString& name, const QVariant& arguments) {
        return bytes_of(stream_bytes([&](QDataStream& out) { out << name << arguments; }));
    };
    const auto command = [&](const char* file, const char* name, const QVariantMap& arguments) {
        put("remote_commands", file, payload(QString::fromLatin1(name), QVariant(arguments)));
    };
    for (const char* action : {"ExportAllInFolder", "ActivateWindow", "EnableAutoAIMode", "DisableAutoAIMode",
             "EnableAutoMode", "DisableAutoMode", "RefreshNewcomer", "Quit"}) {
        command((std::string("do_action_") + action).c_str(), "DoAction", {{QStringLiteral("Name"), action}});
    }
    command("do_action_ignore_orientation", "DoAction",
        {{QStringLiteral("Name"), QStringLiteral("IgnoreOrientation")}, {QStringLiteral("Enabled"), true}});
    command("do_action_lower_case", "DoAction", {{QStringLiteral("Name"), QStringLiteral("exportallinfolder")}});
    command("do_action_no_name", "DoAction", {});
    command("set_path", "SetPath",
        {{QStringLiteral("Name"), QStringLiteral("ExportLocation")}, {QStringLiteral("Value"), QStringLiteral("/tmp/out")}});
    command("set_path_relative", "SetPath",
        {{QStringLiteral("Name"), QStringLiteral("ExportLocation")}, {QStringLiteral("Value"), QStringLiteral("a/../b")}});
    command("set_path_unknown_name", "SetPath",
        {{QStringLiteral("Name"), QStringLiteral("Photos")}, {QStringLiteral("Value"), QStringLiteral("/tmp/")}});
    command("load_files", "LoadFiles", {{QStringLiteral("Photo"), QStringLiteral("/tmp/shot.jpg")}});
    command("load_files_number", "LoadFiles", {{QStringLiteral("Photo"), 42}});
    command("load_brush", "LoadBrush",
        {{QStringLiteral("Filename"), QStringLiteral("/tmp/template.brush")}, {QStringLiteral("ForceKeepBrush"), true}});
    command("load_brush_list", "LoadBrush", {{QStringLiteral("Filename"), QVariantList{1, 2}}});
    command("save_brush", "SaveBrush", {{QStringLiteral("FileName"), QStringLiteral("/tmp/shot.brush")}});
    // The valid seeds spell this key FileName for SaveBrush and Filename for LoadBrush. This one
    // gives SaveBrush the other command's spelling.
    command("save_brush_other_key", "SaveBrush", {{QStringLiteral("Filename"), QStringLiteral("/tmp/shot.brush")}});
    // The length of 22 counts the 14 characters before the NUL, the NUL and the 7 after it.
    // Without it the text would end at photo.png and the seed would hold no NUL at all.
    command("save_brush_nul", "SaveBrush",
        {{QStringLiteral("FileName"), QString::fromUtf8("/tmp/photo.png\0x.brush", 22)}});
    for (const char* value : {"AutoModeAIActive", "AutoModeActive", "Version", "IsBusy", "NeedsSaveBeforeFolderSwitch"}) {
        command((std::string("query_") + value).c_str(), "Query", {{QStringLiteral("Value"), value}});
    }
    command("save_before_folder_change", "SaveBeforeFolderChange", {});
    put("remote_commands", "arguments_not_a_map", payload(QStringLiteral("LoadFiles"), QVariant(QStringLiteral("x"))));
}

// Describes one field of each of six types and gives each a value of the matching kind, with the
// required, read-only and predefined-values settings each used once. The same list is saved with
// and without its values, so the two seeds differ in them and in JSON layout. The last two seeds
// are bare texts and not JSON.
void make_metadata_field()
{
    olv::metadata_spec_list list;
    olv::metadata_spec flag(QStringLiteral("Approved"), QStringLiteral("approved"), olv::metadata_type::boolean);
    flag.value = true;
    olv::metadata_spec count(QStringLiteral("Count"), QStringLiteral("count"), olv::metadata_type::integer);
    count.value = 12;
    count.required = true;
    olv::metadata_spec scale(QStringLiteral("Scale"), QStringLiteral("scale"), olv::metadata_type::decimal);
    scale.value = 0.75;
    olv::metadata_spec note(QStringLiteral("Note"), QStringLiteral("note"), olv::metadata_type::string);
    note.value = QStringLiteral("first");
    note.use_predefined_values = true;
    note.predefined_values = QStringList{QStringLiteral("first"), QStringLiteral("second")};
    olv::metadata_spec colour(QStringLiteral("Colour"), QStringLiteral("colour"), olv::metadata_type::color);
    colour.value = QColor(255, 128, 0);
    olv::metadata_spec area(QStringLiteral("Area"), QStringLiteral("area"), olv::metadata_type::rectangle);
    area.value = QRect(1, 2, 30, 40);
    area.read_only = true;
    list << flag << count << scale << note << colour << area;

    put("metadata_field", "list_with_values", bytes_of(QJsonDocument(list.save(true)).toJson()));
    put("metadata_field", "list_without_values", bytes_of(QJsonDocument(list.save(false)).toJson(QJsonDocument::Compact)));
    put("metadata_field", "one_description", bytes_of(QJsonDocument(colour.save(true)).toJson()));
    put("metadata_field", "text_colour", "#ff8000");
    put("metadata_field", "text_number", "-12.5");
}

// The end marker comes from the worker's own gen_marker, so the seeds follow it when its form
// changes. The first byte of each seed is a chunk value, and two replies follow each other in one
// stream. The value a=b=c holds further equals signs after the one that ends the tag's name.
void make_exiftool_reply()
{
    const QByteArray marker = olv::exiftool_worker::gen_marker(1);
    const QByteArray reply = QByteArrayLiteral("-FileName=photo.jpg\n-Make=Olv\n-Comment=a=b=c\n-ImageSize=640x480\n")
        + marker + QByteArrayLiteral("-Orientation=Rotate 90 CW\n") + marker;
    for (const int chunk : {0, 7, 255}) {
        put("exiftool_reply", "two_replies_chunk" + std::to_string(chunk), std::string(1, char(chunk)) + bytes_of(reply));
    }
    // The marker stands here twice: once directly behind the x of a value, in the middle of a
    // line, and once at the start of a line of its own.
    put("exiftool_reply", "marker_inside_value",
        std::string(1, char(3)) + bytes_of(QByteArrayLiteral("-Comment=x") + marker + "\n" + marker));
}

// A 16 x 16 Bayer DNG with uncompressed 16-bit samples, written by hand:
// one IFD with the tags a DNG reader needs and the pixels after it.
void make_raw_decode()
{
    // One directory entry. count is the number of values and not of bytes, and it must agree with
    // type and data by hand, as nothing here checks it. Data of up to four bytes goes into the
    // entry itself, longer data into the area behind the directory.
    struct entry
    {
        std::uint16_t tag, type;
        std::uint32_t count;
        std::string data; // little-endian bytes of the values
    };
    auto u16 = [](std::initializer_list<std::uint16_t> values) {
        std::string s;
        for (std::uint16_t v : values) {
            s += char(v & 0xFF);
            s += char(v >> 8);
        }
        return s;
    };
    auto u32 = [](std::initializer_list<std::uint32_t> values) {
        std::string s;
        for (std::uint32_t v : values) {
            for (int b = 0; b < 4; ++b) {
                s += char((v >> (8 * b)) & 0xFF);
            }
        }
        return s;
    };
    // The terminating zero is part of a TIFF text and of its count, so Olv has a count of 4 and
    // Olv Fuzz one of 9.
    auto ascii = [](const char* text) { return std::string(text) + '\0'; };
    const std::uint32_t width = 16;
    const std::uint32_t height = 16;
    std::string matrix;
    // Each number becomes a signed fraction over 10000, so 10000 stands for 1.0 and -3000 for
    // -0.3. The nine fractions of 8 bytes make 72 bytes of data.
    const std::int32_t numerators[9] = {10000, -3000, -1000, -4000, 12000, 1000, -1000, 2000, 6000};
    for (std::int32_t n : numerators) {
        matrix += u32({static_cast<std::uint32_t>(n), 10000u});
    }
    // The entries are in rising order of their tags, as TIFF asks, so a new one has to go to its
    // place by number. An entry added before the pixel offset also moves the index used to fill
    // that in below.
    std::vector<entry> entries = {
        {254, 4, 1, u32({0})},
        {256, 4, 1, u32({width})},
        {257, 4, 1, u32({height})},
        {258, 3, 1, u16({16})},
        {259, 3, 1, u16({1})},
        {262, 3, 1, u16({32803})},
        {271, 2, 4, ascii("Olv")},
        {272, 2, 5, ascii("Fuzz")},
        {273, 4, 1, u32({0})}, // the pixels' offset, set below
        {274, 3, 1, u16({1})},
        {277, 3, 1, u16({1})},
        {278, 4, 1, u32({height})},
        {279, 4, 1, u32({width * height * 2})},
        {284, 3, 1, u16({1})},
        {33421, 3, 2, u16({2, 2})},
        {33422, 1, 4, std::string{char(0), char(1), char(1), char(2)}},
        {50706, 1, 4, std::string{char(1), char(4), char(0), char(0)}},
        {50708, 2, 9, ascii("Olv Fuzz")},
        {50717, 4, 1, u32({65535})},
        {50721, 10, 9, matrix},
        {50778, 3, 1, u16({21})},
    };
    // A directory is a two-byte count, 12 bytes for each entry and a four-byte offset of the next
    // directory. For these 21 entries that is 2 + 252 + 4 = 258 bytes.
    const std::uint32_t ifd_size = 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
    std::string extra;
    for (const entry& e : entries) {
        // Only data longer than four bytes is gathered here, each piece filled up to an even
        // length so that the next one starts at an even offset. The pieces are 5, 9 and 72 bytes
        // long and take 6 + 10 + 72 = 88.
        if (e.data.size() > 4) {
            extra += e.data;
            if (extra.size() % 2 != 0) {
                extra += '\0';
            }
        }
    }
    // The pixels follow the 8-byte header, the directory and the long data: 8 + 258 + 88 = 354.
    const std::uint32_t pixel_offset = 8 + ifd_size + static_cast<std::uint32_t>(extra.size());
    // Index 8 is the entry with tag 273. Its placeholder was already four bytes long, so filling
    // it in changes none of the sizes worked out above.
    entries[8].data = u32({pixel_offset});

    std::string file = "II*";
    file += '\0';
    file += u32({8});
    file += u16({static_cast<std::uint16_t>(entries.size())});
    // This second pass has to place the long data exactly as the first pass gathered it: same
    // order, same four-byte limit, same filling to even lengths. The offsets written are 266, 272
    // and 282, and the data ends at 354, where the pixels begin.
    std::uint32_t next_extra = 8 + ifd_size;
    for (const entry& e : entries) {
        file += u16({e.tag, e.type});
        file += u32({e.count});
        if (e.data.size() <= 4) {
            file += e.data + std::string(4 - e.data.size(), '\0');
        } else {
            file += u32({next_extra});
            next_extra += static_cast<std::uint32_t>(e.data.size() + e.data.size() % 2);
        }
    }
    file += u32({0});
    file += extra;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // The largest sample is 1000 + 3000 * 6 + 500 = 19500, well inside 16 bits and below
            // the white level of 65535 given in the entries.
            file += u16({static_cast<std::uint16_t>(1000 + 3000 * ((x + y) % 7) + 500 * (x % 2))});
        }
    }
    put("raw_decode", "tiny_bayer.dng", file);
    // The image decoder takes camera raw too.
    put("freeimage_load", "tiny_bayer.dng", file);
}

// LUT files: an .olvlut written by the table's own writer, and .cube and .3dl
// texts with the keywords, comments and number forms the readers accept.
// Small pictures in every format FreeImage's own writers make (the photo
// loader reads them all in the image decoder program), each in the depths
// that format takes, and a few hand-made headers of formats FreeImage only
// reads.
void make_freeimage_load()
{
    FreeImage_Initialise(FALSE);
    const auto encode = freeimage_file;
    // A 9 x 7 picture of each kind, with a few levels in every channel.
    const auto picture = [](FREE_IMAGE_TYPE type, int bpp) {
        FIBITMAP* bitmap = FreeImage_AllocateT(type, 9, 7, bpp);
        if (bitmap == nullptr) {
            return bitmap;
        }
        // FreeImage_GetLine gives the bytes of a row that hold pixels, without the padding at its
        // end, so the loops below write pixel data only.
        const unsigned line = FreeImage_GetLine(bitmap);
        for (int y = 0; y < 7; ++y) {
            BYTE* row = FreeImage_GetScanLine(bitmap, y);
            for (unsigned i = 0; i < line; ++i) {
                row[i] = BYTE((i * 37 + unsigned(y) * 91) & 0xFF);
            }
        }
        // Arbitrary bytes taken as floats can be infinite or no number at all, so the float kinds
        // are written over with sixteenths from 0 to 0.9375.
        if (type == FIT_FLOAT || type == FIT_RGBF || type == FIT_RGBAF) {
            // Floats between 0 and 1.
            for (int y = 0; y < 7; ++y) {
                auto* row = reinterpret_cast<float*>(FreeImage_GetScanLine(bitmap, y));
                for (unsigned i = 0; i < line / 4; ++i) {
                    row[i] = float((i * 7 + unsigned(y)) % 16) / 16.0f;
                }
            }
        }
        return bitmap;
    };
    struct kind
    {
        const char* name;
        FREE_IMAGE_TYPE type;
        int bpp;
    };
    const kind kinds[] = {
        {"1bit", FIT_BITMAP, 1}, {"4bit", FIT_BITMAP, 4}, {"8bit", FIT_BITMAP, 8}, {"24bit", FIT_BITMAP, 24},
        {"32bit", FIT_BITMAP, 32}, {"grey16", FIT_UINT16, 16}, {"rgb16", FIT_RGB16, 48}, {"rgba16", FIT_RGBA16, 64},
        {"float", FIT_FLOAT, 32}, {"rgbf", FIT_RGBF, 96}, {"rgbaf", FIT_RGBAF, 128},
    };
    struct format
    {
        const char* extension;
        FREE_IMAGE_FORMAT id;
        int flags;
    };
    // The extension is the last part of the seed's name, as in 24bit.rle.bmp, and must differ
    // between rows, as two rows of one format and extension would overwrite each other. For JPEG
    // the flags hold the quality, 75, together with the progressive switch.
    const format formats[] = {
        {"bmp", FIF_BMP, 0}, {"rle.bmp", FIF_BMP, BMP_SAVE_RLE}, {"ico", FIF_ICO, 0}, {"jpg", FIF_JPEG, 75},
        {"progressive.jpg", FIF_JPEG, 75 | JPEG_PROGRESSIVE}, {"pbm", FIF_PBM, 0}, {"raw.pbm", FIF_PBMRAW, 0},
        {"pgm", FIF_PGM, 0}, {"raw.pgm", FIF_PGMRAW, 0}, {"ppm", FIF_PPM, 0}, {"raw.ppm", FIF_PPMRAW, 0},
        {"png", FIF_PNG, 0}, {"tga", FIF_TARGA, 0}, {"rle.tga", FIF_TARGA, TARGA_SAVE_RLE}, {"tif", FIF_TIFF, 0},
        {"lzw.tif", FIF_TIFF, TIFF_LZW}, {"wbmp", FIF_WBMP, 0}, {"xpm", FIF_XPM, 0}, {"hdr", FIF_HDR, 0},
        {"exr", FIF_EXR, 0}, {"zip.exr", FIF_EXR, EXR_ZIP}, {"j2k", FIF_J2K, 0}, {"jp2", FIF_JP2, 0},
        {"pfm", FIF_PFM, 0}, {"webp", FIF_WEBP, 0}, {"jxr", FIF_JXR, 0}, {"gif", FIF_GIF, 0}, {"psd", FIF_PSD, 0},
    };
    for (const format& f : formats) {
        for (const kind& k : kinds) {
            FIBITMAP* bitmap = picture(k.type, k.bpp);
            // A pair of format and kind is skipped when the writer does not take the type. The
            // depth is asked about for standard bitmaps only, since they alone come in several
            // depths here. The bitmap exists by then, so it is released before the next pair.
            if (bitmap == nullptr || !FreeImage_FIFSupportsExportType(f.id, k.type) ||
                (k.type == FIT_BITMAP && !FreeImage_FIFSupportsExportBPP(f.id, k.bpp))) {
                if (bitmap != nullptr) {
                    FreeImage_Unload(bitmap);
                }
                continue;
            }
            const std::string bytes = encode(bitmap, f.id, f.flags);
            FreeImage_Unload(bitmap);
            // A writer may still fail on a pair it claims to support, which shows as an empty
            // string and leaves that seed out. Files of 64 KiB and more are left out too, which
            // keeps the corpus small.
            if (!bytes.empty() && bytes.size() < 64 * 1024) {
                put("freeimage_load", std::string(k.name) + "." + f.extension, bytes);
            }
        }
    }
    // Formats FreeImage reads only: their smallest headers with a few pixels.
    std::string pcx(128, '\0');
    // Declares 8 bits per pixel and corners from 0, 0 to 3, 1. The corners belong to the picture,
    // so it is 4 x 2 and needs the eight pixel bytes added below. Bytes under 0xC0 stand for
    // themselves in PCX run-length data, so they need no count before them.
    const unsigned char pcx_header[] = {10, 5, 1, 8, 0, 0, 0, 0, 3, 0, 1, 0};
    std::copy(std::begin(pcx_header), std::end(pcx_header), pcx.begin());
    pcx[65] = 1; // planes
    pcx[66] = 4; // bytes per line
    pcx += std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    // This byte announces the palette of 256 colours, which has to be the last 768 bytes of the
    // file.
    pcx += '\x0C';
    for (int i = 0; i < 256; ++i) {
        pcx += std::string(3, char(i));
    }
    put("freeimage_load", "8bit.pcx", pcx);
    std::string sgi(512, '\0');
    // Numbers in this header are big-endian: the two-byte mark, uncompressed storage, one byte per
    // channel, three dimensions and the sizes 2, 2 and 3. The 2 * 2 * 3 = 12 bytes that follow
    // hold one channel after the other.
    const unsigned char sgi_header[] = {0x01, 0xDA, 0, 1, 0, 3, 0, 2, 0, 2, 0, 3};
    std::copy(std::begin(sgi_header), std::end(sgi_header), sgi.begin());
    sgi[19] = char(0xFF); // maximum level
    sgi += std::string("\x10\x20\x30\x40\x50\x60\x70\x80\x90\xA0\xB0\xC0", 12);
    put("freeimage_load", "rgb.sgi", sgi);
    put("freeimage_load", "tiny.xbm",
        "#define tiny_width 8\n#define tiny_height 2\nstatic char tiny_bits[] = {\n0x0f, 0xf0 };\n");
    // Headers that declare more pixels than the file holds.
    std::string pgm = "P5\n32767 32767\n255\n";
    // The header text takes 19 bytes, so 244 sample bytes stand against the 32767 * 32767 =
    // 1073676289 the header declares.
    pgm += std::string(263 - pgm.size(), '\x7F');
    put("freeimage_load", "header_bomb_263.pgm", pgm);
    for (const char type : {'\x02', '\x0A'}) {
        std::string tga(18, '\0');
        tga[2] = type;
        // Both sides are 20000, or 0x4E20, stored low byte first as 0x20 and 0x4E. At 24 bits that
        // declares 1.2 billion bytes of pixels in a file of 118 bytes. Type 2 holds plain rows and
        // type 10 run-length packets, so each way of reading gets its own seed.
        tga[12] = tga[14] = char(20000 & 0xFF);
        tga[13] = tga[15] = char(20000 >> 8);
        tga[16] = 24;
        put("freeimage_load", type == '\x02' ? "header_bomb_rows.tga" : "header_bomb_runs.tga", tga + std::string(100, '\0'));
    }
    // A BMP of 19800 x 19800 x 24 bits in 254 bytes, and the 24-bit seed cut
    // among its rows.
    std::string bmp(54, '\0');
    const unsigned char bmp_header[] = {'B', 'M', 0xFE, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 0x58, 0x4D, 0, 0,
        0x58, 0x4D, 0, 0, 1, 0, 24, 0};
    std::copy(std::begin(bmp_header), std::end(bmp_header), bmp.begin());
    // A row of 19800 pixels takes 59400 bytes, so the 200 bytes given here do not fill even the
    // first one.
    put("freeimage_load", "header_bomb_254.bmp", bmp + std::string(200, '\x55'));
    FIBITMAP* rows = picture(FIT_BITMAP, 24);
    if (rows != nullptr) {
        const std::string whole = encode(rows, FIF_BMP, 0);
        FreeImage_Unload(rows);
        // The rows take 28 bytes each (27 and one of padding), and the whole file 54 + 7 * 28 =
        // 250 bytes. The half that is kept, 125 bytes, ends 15 bytes into the third row.
        put("freeimage_load", "rows_cut.bmp", whole.substr(0, whole.size() / 2));
    }
}

void make_luts()
{
    olv::lut_rgba_variable table;
    table.edge_length = 3;
    table.title = "seed";
    table.entries.resize(27);
    for (std::size_t i = 0; i < 27; ++i) {
        // Builds the table that leaves colours as they are, with red changing fastest: entry 14
        // has the steps 2, 1 and 1 and becomes 1.0, 0.5, 0.5. The three channels have 3 steps
        // each, which is where the 27 entries come from.
        table.entries[i] = {float(i % 3) / 2.0f, float((i / 3) % 3) / 2.0f, float(i / 9) / 2.0f, 1.0f};
    }
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("seed.olvlut"));
    if (!dir.isValid() || !table.save_as_olvlut(path, QStringLiteral("seed"), QStringLiteral("corpus"), QStringLiteral("us"))) {
        std::fprintf(stderr, "cannot write the .olvlut seed\n");
        std::exit(1);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::exit(1);
    }
    put("lut_olvlut", "edge3.olvlut", bytes_of(file.readAll()));
    // Declares an edge of 256, which stands for 16777216 entries, and gives no values for them.
    put("lut_olvlut", "edge256_needs_values_full.olvlut", "{\"title\": \"x\", \"edge_length\": 256}");

    std::string cube = "# comment\nTITLE \"seed\"\nLUT_3D_SIZE 2\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n";
    for (int i = 0; i < 8; ++i) {
        cube += std::to_string(i & 1) + ".0 " + std::to_string((i >> 1) & 1) + ",0 " + std::to_string(i >> 2) + "\n";
    }
    put("lut_cube", "edge2.cube", cube);
    put("lut_cube", "one_dimensional.cube", "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n");

    std::string three_dl = "0 1023\n";
    for (int i = 0; i < 8; ++i) {
        three_dl += std::to_string((i >> 2) * 4095) + " " + std::to_string(((i >> 1) & 1) * 4095) + " "
            + std::to_string((i & 1) * 4095) + "\n";
    }
    put("lut_3dl", "edge2_12bit.3dl", three_dl);
}

// First directories with an EXIF pointer beside an ICC profile (classic
// little-endian and big-endian, BigTIFF), and one with the profile alone.
void make_tiff_exif_pointer()
{
    struct layout
    {
        const char* name;
        bool little;
        bool big;
        std::vector<std::uint16_t> tags;
    };
    const layout layouts[] = {
        {"classic_ii", true, false, {256, 257, 34665, 34675}},
        {"classic_mm", false, false, {256, 34665, 34675, 34853}},
        {"big_ii", true, true, {256, 34665, 34675}},
        {"profile_only", true, false, {256, 34675}},
    };
    for (const layout& l : layouts) {
        std::string file(l.little ? "II" : "MM");
        // Appends value in width bytes, in the byte order of the current layout. The number 42 in
        // two bytes becomes 2A 00 in a little-endian file and 00 2A in a big-endian one.
        const auto number = [&](std::uint64_t value, int width) {
            for (int i = 0; i < width; ++i) {
                file += static_cast<char>((value >> (8 * (l.little ? i : width - 1 - i))) & 0xFF);
            }
        };
        const int offset_width = l.big ? 8 : 4;
        // BigTIFF has the version 43, then the size of its offsets (8) and a zero, so its header
        // is 16 bytes long against 8 for the classic form. The first directory follows the header
        // directly, which is why the offset written next is 16 or 8.
        number(l.big ? 43 : 42, 2);
        if (l.big) {
            number(8, 2);
            number(0, 2);
        }
        number(l.big ? 16 : 8, offset_width);
        // The entry count takes 8 bytes in BigTIFF and 2 in the classic form, while tag and type
        // take 2 bytes in both. With the wider counts and values a BigTIFF entry has 20 bytes and
        // a classic one 12. Counts are 1 and values 0 throughout, so the seeds differ in which
        // tags are there and how they are laid out.
        number(l.tags.size(), l.big ? 8 : 2);
        for (const std::uint16_t tag : l.tags) {
            number(tag, 2);
            number(tag == 34675 ? 7 : 4, 2);
            number(1, offset_width);
            number(0, offset_width);
        }
        number(0, offset_width);
        put("tiff_exif_pointer", l.name, file);
    }
}

// Input and output definitions of an order code as the direct service sends
// them ("input", "output") and as the cloud service does ("model_input_params",
// "model_output_params"), valid ones and ones with each kind of bad size.
void make_ml_service_definition()
{
    // The key names are parameters because the two services differ only in them. An undefined size
    // leaves image_size out of the object altogether, which is not the same as a null or an empty
    // array.
    const auto definition = [](const char* input_key, const char* output_key, const char* image_type,
                               const QJsonValue& size, const char* output_type) {
        QJsonObject input{{"image_type", image_type},
                          {"parameters", QJsonObject{{"set_alpha_mask_to_0_below", 5},
                                                     {"supports_hd_mode", true},
                                                     {"margins", QJsonArray{0.1, 0.05, 0.35}},
                                                     {"name", "net"}}}};
        if (!size.isUndefined()) {
            input.insert("image_size", size);
        }
        const QJsonObject doc{{input_key, input}, {output_key, QJsonObject{{"output_type", output_type}}}};
        return bytes_of(QJsonDocument(doc).toJson(QJsonDocument::Compact));
    };
    const char* in = "input";
    const char* out = "output";
    put("ml_service_definition", "direct_segmentation",
        definition(in, out, "image_rgb", QJsonArray{1024, 1024}, "segmentation_result"));
    put("ml_service_definition", "cloud_generated_mask",
        definition("model_input_params", "model_output_params", "image_rgb", QJsonArray{512, 512},
                   "generated_mask_result"));
    put("ml_service_definition", "no_image_unknown_output",
        definition(in, out, "image_gray", QJsonValue(QJsonValue::Undefined), "text_result"));
    put("ml_service_definition", "unequal_size",
        definition(in, out, "image_rgb", QJsonArray{1024, 512}, "segmentation_result"));
    put("ml_service_definition", "size_as_text",
        definition(in, out, "image_rgb", QJsonArray{"1024", "1024"}, "segmentation_result"));
    put("ml_service_definition", "size_above_bound",
        definition(in, out, "image_rgb", QJsonArray{20000, 20000}, "segmentation_result"));
}

// Answers of the cloud ML service: valid ones for each order request, a
// service error with a retry delay, and each way an answer fails.
void make_ml_velquor_response()
{
    // The answers are raw texts and not the output of a JSON writer, since some of them are cut
    // short, empty or no object at all.
    const std::vector<std::pair<const char*, const char*>> answers = {
        {"permissions", R"({"ok":true,"permissions":{"generic_bgremoval_sd":{"input":{"image_type":"image_rgb","image_size":[1024,1024]},"output":{"output_type":"generated_mask_result"}}}})"},
        {"create", R"({"ok":true,"order_id":"o-1","model_input_params":{"image_type":"image_rgb","image_size":[512,512]},"model_output_params":{"output_type":"generated_mask_result"}})"},
        {"result", R"({"ok":true,"message_text":null,"data":{"mask":"AAAA"}})"},
        {"service_error", R"({"ok":false,"message_id":701,"message_text":"Busy","retry_delay":2500})"},
        {"ok_as_text", R"({"ok":"yes"})"},
        {"ok_null", R"({"ok":null,"message_id":null})"},
        {"no_object", "[]"},
        {"truncated", R"({"ok":true,"data":{)"},
        {"empty", ""},
    };
    for (const auto& [name, text] : answers) {
        put("ml_velquor_response", name, text);
    }
}

// Permissions answers of the cloud ML service: grants with good definitions,
// names that are no cloud code, entries that are no object or lack a side,
// and sizes that cannot be read.
void make_ml_velquor_permissions()
{
    // Holds one complete entry with its own closing brace. The answers below add two more braces
    // after the last entry, one for the permissions object and one for the document.
    const std::string good_definition =
        R"({"input":{"image_type":"image_rgb","image_size":[512,512],"parameters":{"set_alpha_mask_to_0_below":5}},)"
        R"("output":{"output_type":"segmentation_result","image_size":[512,512]}})";
    const std::vector<std::pair<const char*, std::string>> answers = {
        {"all_good", R"({"ok":true,"permissions":{"generic_bgr_sd":)" + good_definition + R"(,"generic_bgr_hd":)"
                         + good_definition + R"(,"car_shg":)" + good_definition + "}}"},
        {"unknown_name", R"({"ok":true,"permissions":{"CAR_SHG":)" + good_definition + R"(,"tavin_bgr":)"
                             + good_definition + "}}"},
        {"not_objects", R"({"ok":true,"permissions":{"tavin_bgr":5,"car_shg":[1],"generic_bgr_sd":{"input":{},"output":[]}}})"},
        {"bad_sizes",
         R"({"ok":true,"permissions":{"fashion_bgr_sd":{"input":{"image_type":"image_rgb","image_size":[512,256]},)"
         R"("output":{"output_type":"segmentation_result"}},"fashion_bgr_hd":{"input":{"image_type":"image_rgb",)"
         R"("image_size":[99999,99999]},"output":{"output_type":"generated_mask_result"}}}})"},
        {"ask_again", R"({"ok":false,"message_id":750,"retry_delay":200})"},
        {"empty", R"({"ok":true,"permissions":{}})"},
    };
    for (const auto& [name, text] : answers) {
        put("ml_velquor_permissions", name, text);
    }
}

// Request bodies the cloud stand-in reads: a whole order's members with a
// JPEG of the seeds' edge (16), and bodies with missing or mistyped members.
void make_ml_direct_server_cloud_requests()
{
    QImage image(16, 16, QImage::Format_RGB888);
    image.fill(QColor(40, 160, 90));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    // The other orders start as copies of this one with a single member replaced, so each differs
    // from a good order in one point: insert overwrites the value of a key that is already there.
    // The later bodies are typed out, among them one whose image is not Base64.
    const QJsonObject order{{"myolv_token", "t"},
                            {"license_id", ""},
                            {"order_code", "generic_bgr_sd"},
                            {"image", QString::fromLatin1(jpeg.toBase64())}};
    QJsonObject wrong_size = order;
    QImage large(24, 16, QImage::Format_RGB888);
    large.fill(Qt::white);
    QByteArray large_jpeg;
    QBuffer large_buffer(&large_jpeg);
    large_buffer.open(QIODevice::WriteOnly);
    large.save(&large_buffer, "JPEG");
    wrong_size.insert("image", QString::fromLatin1(large_jpeg.toBase64()));
    QJsonObject not_granted = order;
    not_granted.insert("order_code", "tavin_bgr");
    const std::vector<std::pair<const char*, QByteArray>> bodies = {
        {"whole_order", QJsonDocument(order).toJson()},
        {"wrong_size", QJsonDocument(wrong_size).toJson(QJsonDocument::Compact)},
        {"not_granted", QJsonDocument(not_granted).toJson(QJsonDocument::Compact)},
        {"token_number", R"({"myolv_token":7,"license_id":"","order_code":"car_shg"})"},
        {"no_image", R"({"myolv_token":"t","license_id":"","order_code":"car_shg","image":"%%"})"},
        {"array", "[]"},
    };
    for (const auto& [name, bytes] : bodies) {
        put("ml_direct_server_cloud_requests", name, bytes.toStdString());
    }
}

// Results of a background-removal order: one flag byte (bit 0 high
// definition, bit 1 the image file itself), then the image file or the result
// object as JSON text.
void make_ml_task_result()
{
    const auto png = [](const QImage& image) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    };
    QImage grey(16, 16, QImage::Format_Grayscale8);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // x * 16 + y runs through each value from 0 to 255 exactly once, so the picture holds
            // the full range of grey levels.
            grey.scanLine(y)[x] = uchar(x * 16 + y);
        }
    }
    QImage indexed(16, 16, QImage::Format_Indexed8);
    QVector<QRgb> palette;
    for (int i = 0; i < 256; ++i) {
        palette.append(qRgb(i, 255 - i, i / 2));
    }
    indexed.setColorTable(palette);
    // For an indexed picture fill takes a palette index and not a colour. Index 40 stands for the
    // colour 40, 215, 20, so index and grey value differ and a reader that takes one for the other
    // gives another result.
    indexed.fill(40);
    QImage rgb(8, 8, QImage::Format_RGB888);
    rgb.fill(Qt::gray);
    const QByteArray grey_png = png(grey);

    put("ml_task_result", "sd_grey_png", std::string(1, '\x02') + bytes_of(grey_png));
    put("ml_task_result", "hd_grey_png", std::string(1, '\x03') + bytes_of(grey_png));
    put("ml_task_result", "sd_palette_png", std::string(1, '\x02') + bytes_of(png(indexed)));
    put("ml_task_result", "sd_rgb_png", std::string(1, '\x02') + bytes_of(png(rgb)));
    // The JSON seeds carry the same picture as the file seeds, as Base64 text with two boxes
    // beside it. Their flag byte has bit 1 clear, which tells the reader of the seed to expect an
    // object.
    const QJsonObject full{{"image", QString::fromLatin1(grey_png.toBase64())},
                           {"precise_bb", QJsonArray{3, 3, 12, 12}},
                           {"expanded_bb", QJsonArray{1, 1, 15, 15}}};
    put("ml_task_result", "sd_object", std::string(1, '\x00') + bytes_of(QJsonDocument(full).toJson(QJsonDocument::Compact)));
    put("ml_task_result", "hd_object", std::string(1, '\x01') + bytes_of(QJsonDocument(full).toJson(QJsonDocument::Compact)));
    put("ml_task_result", "empty_object", std::string(1, '\0') + "{}");
    put("ml_task_result", "short_box",
        std::string(1, '\0') + R"({"precise_bb":[0,0,4],"expanded_bb":[0,0,4,4],"image":5})");
    // A PNG whose header declares 40000 x 40000, and a file that is no PNG.
    QByteArray huge = grey_png.left(33);
    for (int k = 0; k < 2; ++k) {
        const char side[4] = {0, 0, char(0x9C), 0x40};
        huge.replace(16 + 4 * k, 4, side, 4);
    }
    put("ml_task_result", "sd_png_declaring_40000", std::string(1, '\x02') + bytes_of(huge));
    put("ml_task_result", "sd_not_png", std::string(1, '\x02') + "8BPS\x00\x01 not a PNG at all");
}

// The direct ML line protocol, both ends. The client's side (one flag byte:
// bit 0 keeps an image awaiting its "queued" reply; one chunk byte; then
// what the network sends) and the server's side (one chunk byte, then what
// the client sends), with the lines the connection tests use.
void make_ml_direct_lines()
{
    // One message is one line. Compact JSON holds no bare line ends, as those inside texts are
    // escaped, so the added one can only mean the message's end.
    const auto line = [](const QJsonObject& obj) { return QJsonDocument(obj).toJson(QJsonDocument::Compact) + '\n'; };
    const auto encoded = [](const QImage& image, const char* format) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format);
        return bytes;
    };
    const QJsonObject input{{"image_type", "image_rgb"},
                            {"image_size", QJsonArray{16, 16}},
                            {"parameters", QJsonObject{{"set_alpha_mask_to_0_below", 5}}}};
    const QByteArray parameters = line(QJsonObject{
        {"type", "parameters"}, {"input", input}, {"output", QJsonObject{{"output_type", "segmentation_result"}, {"image_size", QJsonArray{16, 16}}}}});
    const QByteArray shadow_parameters = line(QJsonObject{
        {"type", "parameters"},
        {"input", QJsonObject{{"image_type", "image_rgb"},
                              {"image_size", QJsonArray{16, 16}},
                              {"parameters", QJsonObject{{"supports_hd_mode", true}, {"extra_space_bottom", 0.35}}}}},
        {"output", QJsonObject{{"output_type", "generated_mask_result"}}}});
    const QByteArray invalid_parameters = line(QJsonObject{
        {"type", "parameters"},
        {"input", QJsonObject{{"image_type", "image_rgb"}, {"image_size", QJsonArray{4, 8}}}},
        {"output", QJsonObject{{"output_type", "segmentation_result"}}}});
    // The task names are fixed, so each run writes the same streams. Both have the form of a UUID,
    // unlike the abc used in one of the seeds below.
    const QString task_a = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
    const QString task_b = "6fa459ea-ee8a-3ca4-894e-db77e160355e";
    const auto queued = [&line](const QString& task) { return line(QJsonObject{{"type", "queued"}, {"task", task}}); };
    QImage mask(16, 16, QImage::Format_Grayscale8);
    mask.fill(0);
    for (int y = 4; y < 12; ++y) {
        for (int x = 4; x < 12; ++x) {
            mask.scanLine(y)[x] = 255;
        }
    }
    // The boxes fit the mask drawn above if their ends are read as lying just outside: the white
    // square covers 4 to 11, so the precise box is 4 to 12 and the expanded one is a pixel wider
    // on each side. The extra member is one that the other messages here do not have.
    const auto result = [&](const QString& task) {
        return line(QJsonObject{{"type", "result"},
                                {"task", task},
                                {"image", QString::fromLatin1(encoded(mask, "PNG").toBase64())},
                                {"precise_bb", QJsonArray{4, 4, 12, 12}},
                                {"expanded_bb", QJsonArray{3, 3, 13, 13}},
                                {"extra_member", "kept"}});
    };
    const QByteArray error = line(QJsonObject{{"type", "error"}, {"message", "The network refused the image."}});
    const auto client = [](char flags, char chunk, const QByteArray& stream) {
        return std::string(1, flags) + std::string(1, chunk) + bytes_of(stream);
    };
    // The two results come back in the opposite order to the queued replies, so they can be
    // matched by their task and not by their position.
    put("ml_direct_client_lines", "session", client(1, 7, parameters + queued(task_a) + queued(task_b) + result(task_b) + result(task_a)));
    put("ml_direct_client_lines", "error_while_waiting", client(1, 64, parameters + error + queued(task_a) + result(task_a)));
    put("ml_direct_client_lines", "same_task_twice", client(1, 3, queued(task_a) + queued(task_a) + result(task_a)));
    put("ml_direct_client_lines", "task_not_uuid", client(1, 11, queued("abc") + result("abc") + result("abc")));
    put("ml_direct_client_lines", "stray_queued", client(0, 5, queued(task_a) + error));
    put("ml_direct_client_lines", "unknown_result", client(0, 200, result(task_b)));
    put("ml_direct_client_lines", "shadow_parameters", client(0, 1, shadow_parameters));
    put("ml_direct_client_lines", "invalid_parameters", client(0, 9, invalid_parameters));
    // After the bad lines a good queued reply follows, so a reader that gives up at the first bad
    // line behaves visibly differently. The last message is cut off without a line end and stays
    // incomplete.
    put("ml_direct_client_lines", "bad_lines",
        client(1, 13, QByteArray("this is no JSON\n{\"task\":\"x\"}\n{\"type\":\"bogus\",\"image\":\"QUJD\"}\n[1,2]\n\n")
                          + queued(task_a) + "{\"type\":\"res"));

    QImage photo(16, 16, QImage::Format_RGB32);
    photo.fill(qRgb(200, 40, 40));
    const QByteArray jpeg = encoded(photo, "JPEG");
    const auto request = [&line](const QByteArray& image) { return line(QJsonObject{{"img", QString::fromLatin1(image.toBase64())}}); };
    const auto server = [](char chunk, const QByteArray& stream) { return std::string(1, chunk) + bytes_of(stream); };
    QImage large(32, 32, QImage::Format_RGB32);
    large.fill(qRgb(10, 200, 10));
    put("ml_direct_server_requests", "image", server(17, request(jpeg)));
    // The chunk byte is 255, its largest value, and the second request starts directly behind the
    // first one's line end.
    put("ml_direct_server_requests", "two_images_one_chunk", server(char(255), request(jpeg) + request(jpeg)));
    put("ml_direct_server_requests", "wrong_size", server(33, request(encoded(large, "JPEG"))));
    put("ml_direct_server_requests", "png_not_jpeg", server(33, request(encoded(mask, "PNG"))));
    put("ml_direct_server_requests", "not_base64", server(5, "{\"img\":\"@@@@\"}\n"));
    put("ml_direct_server_requests", "no_img", server(5, "{\"image\":\"QUJD\"}\n{\"img\":5}\n"));
    put("ml_direct_server_requests", "not_json", server(2, "this is no JSON\n[\"img\"]\n"));
    put("ml_direct_server_requests", "truncated_jpeg", server(64, request(jpeg.left(jpeg.size() / 2))));
    // Drops only the last two bytes, the marker that ends a JPEG, so the picture data itself is
    // there in full. The seed before it loses half of the file.
    put("ml_direct_server_requests", "jpeg_without_end_marker", server(17, request(jpeg.left(jpeg.size() - 2))));
}

} // namespace

// The account client's replies (fuzz/account_reply_fuzz.cpp reads this
// layout): the replies of the client's classification table.
std::string account_reply(int network_error, int status, bool has_status, const std::string& reason,
    const char* disabled_header, const std::string& body)
{
    // Both numbers are stored low byte first in two bytes each, so 302 becomes 2E 01. The Qt codes
    // and the HTTP statuses used below go beyond 255 and need the second byte.
    std::string out;
    out += static_cast<char>(network_error & 0xFF);
    out += static_cast<char>((network_error >> 8) & 0xFF);
    out += static_cast<char>(status & 0xFF);
    out += static_cast<char>((status >> 8) & 0xFF);
    // Bit 1 tells a missing header from an empty one, as both leave an empty line below. Bit 0
    // does the same for a missing status, whose two bytes are still written.
    out += static_cast<char>((has_status ? 1 : 0) | (disabled_header != nullptr ? 2 : 0));
    // Line ends separate the reason, the header and the body, so the first two must not contain
    // one. The body comes last and may hold any bytes.
    out += reason + "\n" + (disabled_header != nullptr ? disabled_header : "") + "\n" + body;
    return out;
}

void make_account_reply()
{
    // Qt's codes: 0 no error, 1 connection refused, 201 access denied (403),
    // 203 not found (404), 204 authentication required (401), 302 invalid
    // operation (400), 401 internal server error (500), 403 service
    // unavailable (503).
    put("account_reply", "200_json", account_reply(0, 200, true, "OK", nullptr, R"({"a":1})"));
    put("account_reply", "200_empty", account_reply(0, 200, true, "OK", nullptr, ""));
    put("account_reply", "200_user", account_reply(0, 200, true, "OK", nullptr,
        R"({"id":"u-42","email":"ann@example.com","first_name":"Ann","last_name":"Lee"})"));
    put("account_reply", "302_json", account_reply(0, 302, true, "Found", nullptr, R"({"moved":true})"));
    put("account_reply", "400_json", account_reply(302, 400, true, "Bad Request",
        nullptr, R"({"response":{"field_errors":{"email":["Unknown e-mail"]}}})"));
    put("account_reply", "401_json", account_reply(204, 401, true, "Unauthorized", nullptr, R"({"error":"no"})"));
    put("account_reply", "401_text", account_reply(204, 401, true, "Unauthorized", nullptr, "nope"));
    put("account_reply", "403_json", account_reply(201, 403, true, "Forbidden", nullptr, "{}"));
    put("account_reply", "404_json", account_reply(203, 404, true, "Not Found", nullptr, R"({"error":"gone"})"));
    put("account_reply", "500", account_reply(401, 500, true, "Internal Server Error", nullptr, R"({"e":1})"));
    put("account_reply", "503_reason", account_reply(403, 503, true, "Down For Maintenance", nullptr, ""));
    // A refused connection has no HTTP answer, so has_status is false and the zero in the status
    // bytes means nothing.
    put("account_reply", "refused", account_reply(1, 0, false, "", nullptr, ""));
    put("account_reply", "disabled_yes", account_reply(0, 200, true, "OK", "Yes", R"({"a":1})"));
    put("account_reply", "disabled_date", account_reply(0, 200, true, "OK", "2030-05-17", R"({"a":1})"));
    put("account_reply", "disabled_lower_yes", account_reply(0, 200, true, "OK", "yes", R"({"a":1})"));
}

// The sign-in answers (fuzz/account_login_fuzz.cpp reads this layout): one
// byte of client error, two of HTTP status (little endian), then the body;
// the bodies of the sign-in page's answer table.
std::string account_login(int error, int status, const std::string& body)
{
    // The error takes one byte here and not two as in account_reply, so the two layouts cannot be
    // swapped. A status of 400 is stored as 90 01.
    std::string out;
    out += static_cast<char>(error & 0xFF);
    out += static_cast<char>(status & 0xFF);
    out += static_cast<char>((status >> 8) & 0xFF);
    return out + body;
}

void make_account_login()
{
    put("account_login", "200_token", account_login(0, 200, R"({"response":{"user":{"authentication_token":"abc"}}})"));
    put("account_login", "200_no_token", account_login(0, 200, R"({"response":{"user":{}}})"));
    put("account_login", "200_blank_token",
        account_login(0, 200, R"({"response":{"user":{"authentication_token":"a b"}}})"));
    put("account_login", "400_email", account_login(0, 400, R"({"response":{"field_errors":{"email":["No user"]}}})"));
    put("account_login", "400_password_code",
        account_login(0, 400, R"({"response":{"field_errors":{"password":["12\u0000Wrong"]}}})"));
    put("account_login", "400_errors", account_login(0, 400, R"({"response":{"errors":{"email":["Taken"]}}})"));
    put("account_login", "400_empty_array", account_login(0, 400, R"({"response":{"field_errors":{"email":[]}}})"));
    put("account_login", "400_number", account_login(0, 400, R"({"response":{"field_errors":{"password":[5]}}})"));
    put("account_login", "400_neither", account_login(0, 400, R"({"response":{"field_errors":{}}})"));
    put("account_login", "404", account_login(0, 404, R"({"error":"none"})"));
    put("account_login", "network_error", account_login(1, 503, "down"));
}

// ML connection strings as the start-up passes them: usable ones of both
// methods and the kinds that are refused.
void make_ml_connection_string()
{
    // The first five strings vary the method, the transport, the port and the host, with one host
    // in IPv6 brackets. Among the rest are a service name in lower case, three slashes that leave
    // the host empty, and a host with a space before an escape that is not hexadecimal.
    put("ml_connection_string", "direct_host", "direct://127.0.0.1/GenericBackgroundRemoval");
    put("ml_connection_string", "direct_port_transport", "direct+tcp://ml-box:7000/CarBackgroundRemovalWithShadowGen");
    put("ml_connection_string", "cloud_https_port", "velquor+https://ml.example.org:8443/FashionBackgroundRemoval");
    put("ml_connection_string", "cloud_default", "velquor://ml.example.org/TavinBackgroundRemoval");
    put("ml_connection_string", "cloud_http_loopback", "velquor+http://[::1]:9000/CarBackgroundRemoval");
    put("ml_connection_string", "cloud_http_remote", "velquor+http://10.0.0.5/CarBackgroundRemoval");
    put("ml_connection_string", "wrong_case", "direct://ml-box/carbackgroundremoval");
    put("ml_connection_string", "no_host", "direct:///GenericBackgroundRemoval");
    put("ml_connection_string", "not_a_url", "direct://ml box/%zz");
}

// Protobuf wire bytes of the ONNX messages the network file reader walks.
std::string proto_varint(std::uint64_t value)
{
    // Writes seven bits at a time, lowest first, and sets the top bit while more follow: 1024
    // becomes 80 08. The loop tests at its end, so zero still gives one byte.
    std::string bytes;
    do {
        const unsigned char low = value & 0x7f;
        value >>= 7;
        bytes += static_cast<char>(value ? (low | 0x80) : low);
    } while (value);
    return bytes;
}

// Writes a length-delimited field (wire type 2), used for texts and nested messages alike. The
// length stands before the bytes, so a nested message has to be complete before it is wrapped, and
// the callers build from the inside out. Field 7 gets the tag byte 7 * 8 + 2 = 0x3A.
std::string proto_field(int number, const std::string& bytes)
{
    return proto_varint(static_cast<std::uint64_t>(number) << 3 | 2) + proto_varint(bytes.size()) + bytes;
}

// Writes a varint field, wire type 0, so the number shifted by three is already the tag.
// proto_int(1, 8) gives 08 08.
std::string proto_int(int number, std::uint64_t value)
{
    return proto_varint(static_cast<std::uint64_t>(number) << 3) + proto_varint(value);
}

// A ValueInfoProto of a float tensor; a negative size is a named dimension.
std::string onnx_value(const std::string& name, const std::vector<int>& dims)
{
    // Each size becomes a message of its own inside the shape, either a number in field 1 or the
    // name n in field 2. The sign is tested before the cast, since a negative size would otherwise
    // turn into a huge unsigned number. The named sizes share one name.
    std::string shape;
    for (int d : dims) {
        shape += proto_field(1, d < 0 ? proto_field(2, "n") : proto_int(1, static_cast<std::uint64_t>(d)));
    }
    const std::string tensor = proto_int(1, 1) + proto_field(2, shape);
    return proto_field(1, name) + proto_field(2, proto_field(1, tensor));
}

void make_ml_direct_server_onnx_shapes()
{
    const std::string target = "ml_direct_server_onnx_shapes";
    // These are the model's fields outside the graph: format version 8, a producer name and an
    // operator set of version 15. The seed no_graph consists of them alone.
    const std::string header = proto_int(1, 8) + proto_field(2, "test") + proto_field(8, proto_int(2, 15));
    // The graph is one Sigmoid node between two values. The node keeps the names input and output
    // whatever is passed in, so in the seed other_names the declared values and the node's names
    // differ.
    const auto model = [&](const std::string& input, const std::string& output) {
        const std::string node = proto_field(1, "input") + proto_field(2, "output") + proto_field(4, "Sigmoid");
        return header + proto_field(7, proto_field(1, node) + proto_field(2, "g") + proto_field(11, input) +
                                           proto_field(12, output));
    };
    const std::string fixed = model(onnx_value("input", {1, 3, 1024, 1024}), onnx_value("output", {1, 1, 1024, 1024}));
    put(target, "fixed_1024", fixed);
    put(target, "named_edge", model(onnx_value("input", {1, 3, -1, -1}), onnx_value("output", {1, 1, -1, -1})));
    put(target, "other_names", model(onnx_value("image", {1, 3, 64, 64}), onnx_value("mask", {1, 1, 64, 64})));
    put(target, "no_graph", header);
    // The graph is the last field of the file, so the cut leaves its declared length reaching
    // seven bytes past the end.
    put(target, "truncated", fixed.substr(0, fixed.size() - 7));
    // Field 7 is where the graph belongs, but the low bits say wire type 3, the start of a group,
    // and not the length-delimited type that the other seeds use.
    put(target, "group_wire_type", header + proto_varint(7 << 3 | 3) + "abc");
}

// Ends with status 2 when it is not given exactly one folder. The makers share only root and do
// not read each other's seeds, so apart from setting root first their order is free. A maker that
// fails stops the run with status 1, and the seeds written up to then stay on disk.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    root = argv[1];
    make_packets();
    make_json();
    make_fast_png();
    make_png_iccp();
    make_png_rows();
    make_bmp_rows();
    make_ipc();
    make_remote_commands();
    make_metadata_field();
    make_exiftool_reply();
    make_raw_decode();
    make_freeimage_load();
    make_account_reply();
    make_luts();
    make_account_login();
    make_tiff_exif_pointer();
    make_ml_service_definition();
    make_ml_task_result();
    make_ml_velquor_response();
    make_ml_velquor_permissions();
    make_ml_direct_server_cloud_requests();
    make_ml_connection_string();
    make_ml_direct_lines();
    make_ml_direct_server_onnx_shapes();
    return 0;
}
