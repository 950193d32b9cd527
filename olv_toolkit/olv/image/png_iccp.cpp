/*
 * Works on the bytes of an encoded PNG: one path walks its chunks to pull out and inflate the
 * embedded ICC profile, the other rebuilds the chunk list around a newly compressed one. Both
 * check the signature, then step along with read_chunk, whose bounds checks keep the offset within
 * the data. Failures come back as an empty result, so png_set_iccp_file can give up before it
 * opens the file for writing.
 */
#include "olv/image/png_iccp.h"

#include <QFile>
#include <QSaveFile>

#include <zlib.h>

#include <cstdint>
#include <cstring>

namespace olv {

namespace {

const unsigned char png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Profiles above this size are not taken (no real ICC profile comes close).
constexpr std::size_t max_profile_bytes = std::size_t(64) << 20;

// The casts come before the shifts because a byte of 0x80 or more shifted by 24 would overflow
// int. Bytes 00 00 01 02 give 258.
std::uint32_t read_u32(const unsigned char* at)
{
    return (std::uint32_t(at[0]) << 24) | (std::uint32_t(at[1]) << 16) | (std::uint32_t(at[2]) << 8) |
           std::uint32_t(at[3]);
}

void append_u32(QByteArray& out, std::uint32_t value)
{
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
        static_cast<char>(value >> 8), static_cast<char>(value)};
    out.append(bytes, 4);
}

bool has_signature(const unsigned char* data, std::size_t size)
{
    return data != nullptr && size >= 8 && std::memcmp(data, png_signature, 8) == 0;
}

// One chunk of a PNG: type, data and the offset of the chunk's first byte.
struct chunk
{
    std::size_t offset;
    std::size_t total; // length field, type, data and CRC
    const unsigned char* type;
    const unsigned char* data;
    std::size_t length;
};

// Reads the chunk at offset; false when it does not fit into the data.
bool read_chunk(const unsigned char* data, std::size_t size, std::size_t offset, chunk& out)
{
    // Needs offset <= size, or the unsigned subtraction wraps. A chunk that passes ends at or
    // before size, so the next offset keeps the rule; at offset == size the difference is 0 and
    // the walk ends.
    if (size - offset < 12) {
        return false;
    }
    const std::size_t length = read_u32(data + offset);
    if (length > 0x7FFFFFFFu || size - offset - 12 < length) {
        return false;
    }
    out.offset = offset;
    out.total = length + 12;
    out.type = data + offset + 4;
    out.data = data + offset + 8;
    out.length = length;
    return true;
}

bool is_type(const chunk& c, const char* type)
{
    return std::memcmp(c.type, type, 4) == 0;
}

bool crc_matches(const chunk& c)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    // Type and data lie next to each other, so one call covers both; the length field is not part
    // of the checksum.
    crc = crc32(crc, c.type, static_cast<uInt>(4 + c.length));
    return static_cast<std::uint32_t>(crc) == read_u32(c.data + c.length);
}

std::vector<unsigned char> inflate_profile(const unsigned char* data, std::size_t size)
{
    z_stream stream;
    std::memset(&stream, 0, sizeof(stream));
    if (inflateInit(&stream) != Z_OK) {
        return {};
    }
    std::vector<unsigned char> out;
    unsigned char buffer[16384];
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = buffer;
        stream.avail_out = sizeof(buffer);
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            break;
        }
        out.insert(out.end(), buffer, buffer + (sizeof(buffer) - stream.avail_out));
        // Tested after each block, so the output exceeds the limit by at most one 16384-byte
        // buffer however far the stream expands.
        if (out.size() > max_profile_bytes) {
            status = Z_DATA_ERROR;
            break;
        }
        // Spare output space means inflate had nothing left to deliver, and with no input left the
        // end cannot come. A full buffer may hide pending output, so the loop then runs once more.
        if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
            status = Z_DATA_ERROR; // the stream ends early
        }
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END) {
        return {};
    }
    return out;
}

} // namespace

std::vector<unsigned char> png_read_iccp(const unsigned char* data, std::size_t size)
{
    if (!has_signature(data, size)) {
        return {};
    }
    std::size_t offset = 8;
    chunk c;
    while (read_chunk(data, size, offset, c)) {
        if (is_type(c, "IDAT") || is_type(c, "IEND")) {
            break;
        }
        if (is_type(c, "iCCP")) {
            // Only the first iCCP chunk counts: if it is damaged the search ends with nothing
            // instead of going on.
            if (!crc_matches(c)) {
                return {};
            }
            // Profile name (1..79 bytes), a NUL, compression method 0, the
            // zlib stream.
            const void* nul = std::memchr(c.data, 0, c.length < 80 ? c.length : 80);
            if (nul == nullptr) {
                return {};
            }
            const std::size_t name_length = static_cast<const unsigned char*>(nul) - c.data;
            // The length test must precede the read of the method byte. For the name "ICC Profile"
            // the NUL is at 11, the method byte at 12 and the stream starts at 13.
            if (name_length == 0 || name_length + 2 > c.length || c.data[name_length + 1] != 0) {
                return {};
            }
            std::vector<unsigned char> profile =
                inflate_profile(c.data + name_length + 2, c.length - name_length - 2);
            if (profile.size() < 132 || read_u32(profile.data()) != profile.size()) {
                return {};
            }
            return profile;
        }
        offset += c.total;
    }
    return {};
}

std::vector<unsigned char> png_read_iccp(const QByteArray& png)
{
    return png_read_iccp(reinterpret_cast<const unsigned char*>(png.constData()), static_cast<std::size_t>(png.size()));
}

QByteArray png_with_iccp(const QByteArray& png, const std::vector<unsigned char>& profile, const QByteArray& name)
{
    const auto* data = reinterpret_cast<const unsigned char*>(png.constData());
    const auto size = static_cast<std::size_t>(png.size());
    if (!has_signature(data, size) || profile.empty() || name.isEmpty() || name.size() > 79 ||
        name.contains('\0')) {
        return {};
    }
    uLongf compressed_size = compressBound(static_cast<uLong>(profile.size()));
    std::vector<unsigned char> compressed(compressed_size);
    // compress2 overwrites compressed_size with the real length; the vector keeps its larger size,
    // so the append below must go by compressed_size.
    if (compress2(compressed.data(), &compressed_size, profile.data(), static_cast<uLong>(profile.size()),
            Z_DEFAULT_COMPRESSION) != Z_OK) {
        return {};
    }

    QByteArray body;
    body.append("iCCP", 4);
    body.append(name);
    body.append('\0');
    body.append('\0'); // compression method: deflate
    body.append(reinterpret_cast<const char*>(compressed.data()), static_cast<int>(compressed_size));
    QByteArray iccp;
    // The length field excludes the type, the checksum includes it. An 11-byte name and 500
    // compressed bytes make a body of 517 and a length of 513.
    append_u32(iccp, static_cast<std::uint32_t>(body.size() - 4));
    iccp.append(body);
    append_u32(iccp, static_cast<std::uint32_t>(
                         crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(body.constData()),
                             static_cast<uInt>(body.size()))));

    QByteArray out;
    out.reserve(png.size() + iccp.size());
    out.append(png.constData(), 8);
    std::size_t offset = 8;
    chunk c;
    bool seen_header = false;
    bool ended = false;
    while (read_chunk(data, size, offset, c)) {
        const bool drop = is_type(c, "iCCP") || is_type(c, "sRGB");
        if (!drop) {
            out.append(reinterpret_cast<const char*>(data + offset), static_cast<int>(c.total));
        }
        if (!seen_header) {
            if (!is_type(c, "IHDR")) {
                return {};
            }
            seen_header = true;
            out.append(iccp);
        }
        offset += c.total;
        if (is_type(c, "IEND")) {
            ended = true;
            break;
        }
    }
    // A walk that stopped at a cut-off chunk never saw IEND; returning the part copied so far
    // would lose picture data.
    if (!seen_header || !ended) {
        return {};
    }
    return out;
}

bool png_set_iccp_file(const QString& path, const std::vector<unsigned char>& profile, const QByteArray& name)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray png = in.readAll();
    in.close();
    const QByteArray updated = png_with_iccp(png, profile, name);
    if (updated.isEmpty()) {
        return false;
    }
    // QSaveFile writes to a temporary file and replaces path only in commit(), so a failed write
    // leaves the old file in place.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        return false;
    }
    if (out.write(updated) != updated.size()) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

} // namespace olv
