#pragma once

// The iCCP chunk of PNG files: reading the embedded ICC profile and writing
// one into an encoded PNG. FreeImage's PNG reader of this platform drops the
// profile and its writer refuses some profiles, so the image model handles
// the chunk itself. Pure chunk work over zlib: the pixels are not decoded.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <vector>

namespace olv {

// The ICC profile of the PNG's iCCP chunk (inflated), or an empty vector when
// the data is not a PNG, has no iCCP chunk before its first IDAT, or the
// chunk is damaged (bad CRC, unknown compression, a stream that does not
// inflate) or holds no plausible profile (shorter than an ICC header with
// its tag count, or a header size that differs from the inflated length).
std::vector<unsigned char> png_read_iccp(const unsigned char* data, std::size_t size);
std::vector<unsigned char> png_read_iccp(const QByteArray& png);

// A copy of the PNG with profile as its only iCCP chunk, right after IHDR,
// under the given profile name (1 to 79 Latin-1 characters); existing iCCP
// and sRGB chunks are dropped. An empty QByteArray when png is not a PNG,
// the profile is empty or the name is unusable.
QByteArray png_with_iccp(const QByteArray& png, const std::vector<unsigned char>& profile,
    const QByteArray& name = QByteArrayLiteral("ICC Profile"));

// png_with_iccp on the file at path, rewriting it. False, with the file left
// as it was, when it cannot be read, is not a PNG or cannot be written.
bool png_set_iccp_file(const QString& path, const std::vector<unsigned char>& profile,
    const QByteArray& name = QByteArrayLiteral("ICC Profile"));

} // namespace olv
