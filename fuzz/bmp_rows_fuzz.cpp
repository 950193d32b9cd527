// The BMP row check (olv/image/bmp_rows.h: the uncompressed rows a file
// holds, the walk over run-length codes) and the window's own BMP reader
// that uses it (olv::detail::bitmap_read_by_qt_bmp) on any bytes. The check
// keeps its promises: no more rows held than declared, its one word
// (bmp_rows_damage) given exactly when rows are missing, the far-too-short
// files refused by the reader, and the reader's picture at the declared
// sides with the same word on missing rows.
#include "olv/image/bmp_rows.h"
#include "olv/image/image_freeimage.h"

#include <QByteArray>
#include <QSize>

#include <FreeImage.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// The reader allocates the declared picture: pictures above this many
// pixels are checked without it (the size bound is the application's own
// and tested elsewhere).
constexpr std::uint64_t max_read_pixels = 1u << 20;

std::uint64_t declared_pixels(const unsigned char* data, std::size_t size)
{
    if (size < 26) {
        return 0;
    }
    const auto u32 = [data](std::size_t at) {
        return std::uint64_t(data[at]) | std::uint64_t(data[at + 1]) << 8 | std::uint64_t(data[at + 2]) << 16 |
               std::uint64_t(data[at + 3]) << 24;
    };
    const std::uint64_t info_size = u32(14);
    if (info_size == 12) {
        return (std::uint64_t(data[18]) | std::uint64_t(data[19]) << 8) *
               (std::uint64_t(data[20]) | std::uint64_t(data[21]) << 8);
    }
    const std::uint64_t width = u32(18);
    std::uint64_t height = u32(22);
    height = height >= 0x80000000u ? 0x100000000u - height : height;
    return width * height;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const olv::bmp_row_layout rows = olv::bmp_rows(data, size);
    const std::uint64_t held = olv::bmp_rows_held(rows, size);
    if (held > rows.rows || (rows.rows > 0 && (rows.width == 0 || rows.row_pitch == 0))) {
        std::abort();
    }
    const olv::bmp_rle_rows runs = olv::bmp_rle_walk(data, size);
    if (runs.held > runs.rows || (runs.rows > 0 && rows.rows > 0)) {
        // Run-length and uncompressed rows exclude each other.
        std::abort();
    }
    const std::string damage = olv::bmp_rows_damage(data, size);
    const bool rows_missing = olv::bmp_short(rows, size) || runs.held < runs.rows;
    if (damage.empty() == rows_missing) {
        std::abort();
    }

    if (declared_pixels(data, size) > max_read_pixels) {
        return 0;
    }
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QSize refused;
    std::string missing;
    FIBITMAP* bitmap = olv::detail::bitmap_read_by_qt_bmp(bytes, refused, missing);
    if (bitmap == nullptr) {
        return 0;
    }
    if (olv::bmp_far_too_short(rows, size) || FreeImage_GetBPP(bitmap) != 32) {
        std::abort();
    }
    const std::uint64_t height = FreeImage_GetHeight(bitmap);
    // The reader's word on missing rows is the check's whenever the check
    // speaks of the picture the reader read.
    if ((rows.rows == height || runs.rows == height) && missing != damage) {
        std::abort();
    }
    FreeImage_Unload(bitmap);
    return 0;
}
