#pragma once

// Shared by image_fill_shift.cpp and image_scale.cpp: row views of the image
// kinds, taken on the calling thread before bands start, and the band
// runners in the shape these members use.

#include "olv/image/image_freeimage.h"
#include "olv/image/image_simple.h"
#include "olv/core/image_threaded_process.h"

#include <QRect>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iostream>
#include <new>
#include <system_error>
#include <vector>

namespace olv {
namespace detail {

// Rows of an image: row y starts at base + y * pitch.
struct pixel_rows
{
    unsigned char* base = nullptr;
    std::ptrdiff_t pitch = 0;
    int width = 0;
    int height = 0;
    int bpp = 0;

    unsigned char* row(int y) const { return base + static_cast<std::ptrdiff_t>(y) * pitch; }
    bool empty() const { return base == nullptr || width <= 0 || height <= 0; }
};

template <typename Impl>
int kind_bytes_per_pixel(const image_unified<Impl>& image)
{
    return image.bytes_per_pixel();
}

// Rows of a source that is only read (no detach).
template <typename Impl>
pixel_rows read_rows(const image_unified<Impl>& image)
{
    using access = band_access<Impl>;
    Impl& kind = const_cast<Impl&>(static_cast<const Impl&>(image));
    pixel_rows rows;
    rows.width = access::width(kind);
    rows.height = access::height(kind);
    rows.bpp = kind_bytes_per_pixel(image);
    rows.base = access::row(kind, 0);
    if (rows.base != nullptr) {
        // row(1) is defined for every height (one past the last row at most).
        rows.pitch = access::row(kind, 1) - rows.base;
    }
    return rows;
}

// Rows of an image about to be written: detaches a crossbreed first.
template <typename Impl>
pixel_rows write_rows(image_unified<Impl>& image)
{
    band_access<Impl>::prepare(image);
    return read_rows(image);
}

// Runs band(first_row, end_row) over `height` rows in bands of rows with the
// kind's rectangle form.
template <typename Impl>
void row_bands(int width, int height, const std::function<void(int, int)>& band)
{
    if (width <= 0 || height <= 0) {
        return;
    }
    image_threaded_process<Impl, 0>(
        QRect(0, 0, width, height), [&band](QRect r) { band(r.top(), r.bottom() + 1); }, false);
}

// The same in bands of columns: band(first_column, end_column).
template <typename Impl>
void column_bands(int width, int height, const std::function<void(int, int)>& band)
{
    if (width <= 0 || height <= 0) {
        return;
    }
    image_threaded_process<Impl, 0>(
        QRect(0, 0, width, height), [&band](QRect r) { band(r.left(), r.right() + 1); }, true);
}

// Runs band(first_row, end_row) over the rows of `image` with the kind's
// pixel-range form (one thread per band). `rows` are the image's rows; the
// band's rows are recovered from the iterators' addresses, so padded rows
// (FreeImage pitches) are never walked as pixels.
//
// A band thread that the system refuses (an address-space limit without
// room for its stack, a limit on the process's threads) does not fail the
// work: once the bands that did start have ended, the rows no band has
// finished run on the calling thread. So a member that runs here never needs
// a new thread, as the window's close, which makes the brush file's
// thumbnail, must not.
template <typename Impl>
void pixel_range_bands(image_unified<Impl>& image, const pixel_rows& rows, const std::function<void(int, int)>& band)
{
    if (rows.empty()) {
        return;
    }
    const std::ptrdiff_t pitch = rows.pitch;
    // Rows whose band has finished: each band writes its own rows only.
    std::vector<unsigned char> done(static_cast<std::size_t>(rows.height), 0);
    try {
        image_threaded_process<Impl, 0>(image,
            [&band, &done, pitch](image_unified<Impl>&, unified_pixel_iterator<Impl> begin,
                unified_pixel_iterator<Impl> end, unsigned int) {
                if (begin.pointer == end.pointer || begin.first == nullptr || pitch <= 0) {
                    return;
                }
                const int first = static_cast<int>((begin.pointer - begin.first) / pitch);
                const int last = static_cast<int>((end.pointer - begin.first) / pitch);
                band(first, last);
                std::fill(done.begin() + first, done.begin() + std::min(last, static_cast<int>(done.size())), 1);
            });
    } catch (const std::system_error&) {
        for (int first = 0; first < rows.height;) {
            if (done[static_cast<std::size_t>(first)] != 0) {
                ++first;
                continue;
            }
            int last = first + 1;
            while (last < rows.height && done[static_cast<std::size_t>(last)] == 0) {
                ++last;
            }
            band(first, last);
            first = last;
        }
    }
}

// A crossbreed image's copy in ARGB32, for sources of another format
// (detail::crossbreed_needs_argb32); throws std::bad_alloc when Qt cannot
// convert it.
inline image_unified<image_crossbreed> crossbreed_as_argb32(const image_unified<image_crossbreed>& source)
{
    const QImage& q = source;
    image_unified<image_crossbreed> result(q.convertToFormat(QImage::Format_ARGB32));
    if (result.isNull()) {
        throw std::bad_alloc();
    }
    return result;
}

inline void print_unsupported_depth(const char* member, int bytes_per_pixel)
{
    std::cout << member << " does not support images with " << bytes_per_pixel
              << " bytes per pixel. Only 4 bytes per pixel are supported." << std::endl;
}

} // namespace detail
} // namespace olv
