#include "olv/image/image_orientation.h"

#include "olv/core/out_of_memory.h"

#include <QImage>
#include <QVector>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace olv {
namespace detail {

namespace {

// One pixel of K bytes, moved as a whole. The common sizes use integer
// words so that the compiler moves them in one instruction.
template <int K>
struct unit_bytes
{
    unsigned char b[K];
};
template <int K>
struct unit_of
{
    using type = unit_bytes<K>;
};
template <>
struct unit_of<1>
{
    using type = std::uint8_t;
};
template <>
struct unit_of<2>
{
    using type = std::uint16_t;
};
template <>
struct unit_of<4>
{
    using type = std::uint32_t;
};
template <>
struct unit_of<8>
{
    using type = std::uint64_t;
};

// Pixel moves of a fixed size K (K > 0), or of the run-time size `unit`
// (K == 0).
template <int K>
struct mover_of
{
    using unit_type = typename unit_of<K>::type;
    static_assert(sizeof(unit_type) == K, "packed pixel unit");

    static void copy(unsigned char* to, const unsigned char* from, int)
    {
        unit_type value;
        std::memcpy(&value, from, K);
        std::memcpy(to, &value, K);
    }
    static constexpr std::ptrdiff_t size(int) { return K; }
};

template <>
struct mover_of<0>
{
    static void copy(unsigned char* to, const unsigned char* from, int unit)
    {
        std::memcpy(to, from, static_cast<std::size_t>(unit));
    }
    static std::ptrdiff_t size(int unit) { return unit; }
};

// Codes 2 to 4: the band holds rows y and columns x of the source.
template <int K, int Code>
void move_source_rows(const pixel_plane& source, const pixel_plane& destination, int unit, QRect band)
{
    using m = mover_of<K>;
    const std::ptrdiff_t k = m::size(unit);
    const int width = source.width;
    const int height = source.height;
    const int left = band.left();
    const int right = band.right();
    if (right < left) {
        return;
    }
    for (int y = band.top(); y <= band.bottom(); ++y) {
        const unsigned char* in = source.row(y);
        unsigned char* out = destination.row(Code == 2 ? y : height - 1 - y);
        if (Code == 4) {
            std::memcpy(out + left * k, in + left * k, static_cast<std::size_t>(right - left + 1) * k);
            continue;
        }
        // Codes 2 and 3 reverse the row.
        const unsigned char* from = in + left * k;
        unsigned char* to = out + static_cast<std::ptrdiff_t>(width - 1 - left) * k;
        for (int x = left; x <= right; ++x, from += k, to -= k) {
            m::copy(to, from, unit);
        }
    }
}

// Codes 5 to 8: the band holds destination rows r (the source column r) and
// destination columns c (the source row c). Codes 5 and 8 write destination
// row r, codes 6 and 7 row W-1-r; codes 5 and 6 write destination column c,
// codes 7 and 8 column H-1-c.
//
// The band is walked in tiles so that the source rows read and the
// destination rows written stay in the cache while a tile is moved: a tile
// is `tile_rows` destination rows (each a run of consecutive source bytes)
// by `tile_columns` destination columns.
template <int K, int Code>
void move_destination_rows(const pixel_plane& source, const pixel_plane& destination, int unit, QRect band)
{
    using m = mover_of<K>;
    const std::ptrdiff_t k = m::size(unit);
    const int source_width = source.width;
    const int source_height = source.height;
    constexpr bool flip_rows = Code == 6 || Code == 7;
    constexpr bool flip_columns = Code == 7 || Code == 8;
    constexpr int tile_rows = K == 0 ? 8 : (K >= 16 ? 4 : 64 / K);
    constexpr int tile_columns = 64;

    const int top = band.top();
    const int bottom = band.bottom();
    const int left = band.left();
    const int right = band.right();
    if (bottom < top || right < left) {
        return;
    }
    unsigned char* out_rows[tile_rows];
    for (int row_start = top; row_start <= bottom; row_start += tile_rows) {
        const int row_count = std::min(tile_rows, bottom - row_start + 1);
        for (int i = 0; i < row_count; ++i) {
            const int r = row_start + i;
            out_rows[i] = destination.row(flip_rows ? source_width - 1 - r : r);
        }
        for (int column_start = left; column_start <= right; column_start += tile_columns) {
            const int column_end = std::min(right, column_start + tile_columns - 1);
            for (int c = column_start; c <= column_end; ++c) {
                const unsigned char* from = source.row(c) + static_cast<std::ptrdiff_t>(row_start) * k;
                const std::ptrdiff_t to = static_cast<std::ptrdiff_t>(flip_columns ? source_height - 1 - c : c) * k;
                for (int i = 0; i < row_count; ++i, from += k) {
                    m::copy(out_rows[i] + to, from, unit);
                }
            }
        }
    }
}

template <int K>
orientation_mover mover_for_code(int code)
{
    switch (code) {
    case 2:
        return &move_source_rows<K, 2>;
    case 3:
        return &move_source_rows<K, 3>;
    case 4:
        return &move_source_rows<K, 4>;
    case 5:
        return &move_destination_rows<K, 5>;
    case 6:
        return &move_destination_rows<K, 6>;
    case 7:
        return &move_destination_rows<K, 7>;
    case 8:
        return &move_destination_rows<K, 8>;
    default:
        return nullptr;
    }
}

} // namespace

orientation_mover select_orientation_mover(int code, int unit)
{
    if (unit < 1) {
        return nullptr;
    }
    switch (unit) {
    case 1:
        return mover_for_code<1>(code);
    case 2:
        return mover_for_code<2>(code);
    case 3:
        return mover_for_code<3>(code);
    case 4:
        return mover_for_code<4>(code);
    case 6:
        return mover_for_code<6>(code);
    case 8:
        return mover_for_code<8>(code);
    case 12:
        return mover_for_code<12>(code);
    case 16:
        return mover_for_code<16>(code);
    default:
        return mover_for_code<0>(code);
    }
}

template <int N, typename T>
void correct_orientation_of(image_unified<image_simple<N, T>>& image, int code)
{
    if (code < 2 || code > 8) {
        return;
    }
    using kind = image_simple<N, T>;
    int width = 0;
    int height = 0;
    oriented_size(code, image.width, image.height, width, height);
    // Unset pixels: every one is written below. Throws std::bad_alloc.
    image_unified<kind> destination(width, height, false);
    run_orientation<kind>(image, destination, code, static_cast<int>(N * sizeof(T)));
    static_cast<kind&>(image) = std::move(static_cast<kind&>(destination));
}

template void correct_orientation_of(image_unified<image_simple<1, unsigned char>>&, int);
template void correct_orientation_of(image_unified<image_simple<3, unsigned char>>&, int);
template void correct_orientation_of(image_unified<image_simple<4, unsigned char>>&, int);

void correct_orientation_of(image_unified<image_crossbreed>& image, int code)
{
    if (code < 2 || code > 8) {
        return;
    }
    // A null image has no pixels (and no size to exchange); pixels narrower
    // than a byte cannot be moved as whole units and stay as they are.
    if (image.isNull() || image.depth() < 8) {
        return;
    }
    int width = 0;
    int height = 0;
    oriented_size(code, image.width(), image.height(), width, height);
    // Same format (ARGB32 for every image the toolkit makes) and colour
    // table as the source, so the moved pixels mean what they meant.
    QImage blank(width, height, image.format());
    if (blank.isNull()) {
        report_out_of_memory(width, height);
        throw std::bad_alloc();
    }
    if (image.format() == QImage::Format_Indexed8) {
        blank.setColorTable(image.colorTable());
    }
    image_unified<image_crossbreed> destination;
    static_cast<image_crossbreed&>(destination) = blank;
    blank = QImage();
    run_orientation<image_crossbreed>(image, destination, code, image.depth() / 8);
    static_cast<image_crossbreed&>(image) = std::move(static_cast<image_crossbreed&>(destination));
}

} // namespace detail

template void image_unified<image_simple<1, unsigned char>>::correct_orientation(int);
template void image_unified<image_simple<3, unsigned char>>::correct_orientation(int);
template void image_unified<image_simple<4, unsigned char>>::correct_orientation(int);
template void image_unified<image_crossbreed>::correct_orientation(int);

} // namespace olv
