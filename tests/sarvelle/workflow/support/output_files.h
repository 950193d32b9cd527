#pragma once

// Reading a saved output back as an outside program would: its format, size,
// depth, pixels and embedded ICC profile through FreeImage's readers, and
// its tags through ExifTool.

#include "workflow/support/saved_files.h"

#include "olv/image/png_iccp.h"
#include "olv/image/tiff_exif_pointer.h"

#include <FreeImage.h>
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace sarvelle_test {

// What FreeImage reads back from a file.
struct read_back
{
    FREE_IMAGE_FORMAT format = FIF_UNKNOWN;
    int width = 0;
    int height = 0;
    unsigned bpp = 0;
    // The embedded profile as the file holds it (a PNG's iCCP inflated).
    QByteArray icc;
    // Top-left pixel as 0xAARRGGBB (alpha 0xFF without an alpha channel).
    std::uint32_t top_left = 0;
    // Every pixel in FreeImage's 32-bit form, rows packed, bottom row first.
    QByteArray pixels;
};

// FreeImage's readers have two quirks that the image model works around
// when it loads: its TIFF reader takes a file with both a profile and an
// EXIF directory only with the EXIF pointer hidden, and its PNG reader does
// not hand over the profile of the fast encoder's files. The profile of a
// PNG is read from its iCCP chunk instead.
inline read_back read_file(const QString& path)
{
    read_back r;
    QByteArray bytes = read_bytes(path);
    FIMEMORY* probe = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(bytes.data()), DWORD(bytes.size()));
    r.format = FreeImage_GetFileTypeFromMemory(probe, 0);
    FreeImage_CloseMemory(probe);
    if (r.format == FIF_UNKNOWN) {
        return r;
    }
    if (r.format == FIF_TIFF) {
        const QByteArray hidden = olv::tiff_with_exif_pointer_hidden(bytes);
        if (!hidden.isEmpty()) {
            bytes = hidden;
        }
    }
    FIMEMORY* stream = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(bytes.data()), DWORD(bytes.size()));
    FIBITMAP* bitmap = FreeImage_LoadFromMemory(r.format, stream, 0);
    FreeImage_CloseMemory(stream);
    if (bitmap == nullptr) {
        r.format = FIF_UNKNOWN;
        return r;
    }
    r.width = static_cast<int>(FreeImage_GetWidth(bitmap));
    r.height = static_cast<int>(FreeImage_GetHeight(bitmap));
    r.bpp = FreeImage_GetBPP(bitmap);
    if (r.format == FIF_PNG) {
        const std::vector<unsigned char> icc = olv::png_read_iccp(bytes);
        r.icc = QByteArray(reinterpret_cast<const char*>(icc.data()), static_cast<int>(icc.size()));
    } else if (const FIICCPROFILE* icc = FreeImage_GetICCProfile(bitmap); icc != nullptr && icc->data != nullptr) {
        r.icc = QByteArray(static_cast<const char*>(icc->data), static_cast<int>(icc->size));
    }
    RGBQUAD pixel{};
    if (FreeImage_GetPixelColor(bitmap, 0, static_cast<unsigned>(r.height - 1), &pixel)) {
        const std::uint32_t alpha = r.bpp == 32 ? pixel.rgbReserved : 0xFFu;
        r.top_left = (alpha << 24) | (std::uint32_t(pixel.rgbRed) << 16) | (std::uint32_t(pixel.rgbGreen) << 8) |
                     pixel.rgbBlue;
    }
    if (FIBITMAP* wide = FreeImage_ConvertTo32Bits(bitmap)) {
        for (int y = 0; y < r.height; ++y) {
            r.pixels.append(reinterpret_cast<const char*>(FreeImage_GetScanLine(wide, y)), r.width * 4);
        }
        FreeImage_Unload(wide);
    }
    FreeImage_Unload(bitmap);
    return r;
}

// ExifTool's short, numeric listing of the tags of a file ("Tag : value"
// lines); empty when ExifTool did not finish.
inline QString exiftool_text(const QString& path, const QStringList& tags)
{
    QProcess exiftool;
    QStringList arguments{"-s", "-n"};
    for (const QString& tag : tags) {
        arguments << "-" + tag;
    }
    exiftool.start("exiftool", arguments << path);
    if (!exiftool.waitForFinished(60000)) {
        return QString();
    }
    return QString::fromUtf8(exiftool.readAllStandardOutput());
}

} // namespace sarvelle_test
