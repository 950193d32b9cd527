#include "olv/image/image_stack_blur.h"

#include "olv/image/image_freeimage.h"
#include "olv/image/image_simple.h"
#include "olv/core/step_timer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <new>
#include <type_traits>

namespace olv {

namespace {

__extension__ typedef unsigned __int128 uint128;

// Bit positions of the four channels in a 32-bit word: red, green, blue,
// alpha of an ARGB word.
constexpr unsigned channel_shift[4] = {16, 8, 0, 24};

// Largest radius kept in a ring of taps. Filling the ring costs 2r + 1 steps
// per line and its sums are 64-bit; larger radii take the closed form, whose
// cost and memory do not grow with the radius.
constexpr int ring_max_radius = 2900;

// The divisor table is used while it has at most 2^22 entries.
constexpr std::int64_t table_max_entries = std::int64_t(1) << 22;

inline std::uint32_t load_word(const unsigned char* p)
{
    std::uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

inline void store_word(unsigned char* p, std::uint32_t w)
{
    std::memcpy(p, &w, sizeof w);
}

// Truncated mean by lookup: entry i is i / (r + 1)^2.
struct table_divide
{
    const std::uint8_t* table;

    template <typename Sum>
    std::uint32_t operator()(Sum sum) const
    {
        return static_cast<std::uint32_t>(table[static_cast<std::size_t>(sum)]);
    }
};

// Truncated mean by integer division.
template <typename Sum>
struct direct_divide
{
    Sum divisor;

    std::uint32_t operator()(Sum sum) const { return static_cast<std::uint32_t>(sum / divisor); }
};

// Columns blurred side by side in the column pass, so that it reads and
// writes whole runs of each row rather than one word per row.
constexpr int column_strip = 16;

// One line of `length` taps, or a bundle of parallel lines: every tap holds N
// independent values (the four channels of a pixel, or of a strip of
// pixels) and every step below works on each value alone. get(offset, v)
// reads the N values of the tap at position j, offset = j * step; put(x, m)
// writes the N means of position x. enter[x] is the offset of the tap
// entering the window after position x, min(x + r + 1, length - 1) * step.
//
// The window at position x holds the taps x - r .. x + r (clamped into the
// line) with weights r + 1 - |k|; sum is their weighted sum, out the plain
// sum of the taps at or before the centre, in that of the taps after it.

// The ring form: the window's taps are kept in 2r + 1 slots of N bytes as
// they enter.
template <int N, typename Divide, typename Get, typename Put>
void blur_line_ring(std::ptrdiff_t length, int r, std::ptrdiff_t step, const std::ptrdiff_t* enter, unsigned char* ring,
    Divide divide, Get get, Put put)
{
    using Sum = std::int64_t;
    const int slot_count = 2 * r + 1;
    Sum sum[N] = {};
    Sum in[N] = {};
    Sum out[N] = {};
    std::uint32_t v[N];

    for (int k = -r; k <= r; ++k) {
        const std::ptrdiff_t j = std::min<std::ptrdiff_t>(length - 1, std::max(k, 0));
        get(j * step, v);
        unsigned char* slot = ring + static_cast<std::ptrdiff_t>(k + r) * N;
        const Sum weight = r + 1 - (k < 0 ? -k : k);
        for (int c = 0; c < N; ++c) {
            slot[c] = static_cast<unsigned char>(v[c]);
            sum[c] += static_cast<Sum>(v[c]) * weight;
            if (k > 0) {
                in[c] += v[c];
            } else {
                out[c] += v[c];
            }
        }
    }

    int centre = r;
    std::uint32_t m[N];
    for (std::ptrdiff_t x = 0; x < length; ++x) {
        for (int c = 0; c < N; ++c) {
            m[c] = divide(sum[c]);
        }
        put(x, m);

        int leaving = centre + r + 1; // (centre - r) modulo 2r + 1
        if (leaving >= slot_count) {
            leaving -= slot_count;
        }
        unsigned char* slot = ring + static_cast<std::ptrdiff_t>(leaving) * N;
        get(enter[x], v);
        for (int c = 0; c < N; ++c) {
            sum[c] -= out[c];
            out[c] -= slot[c];
            slot[c] = static_cast<unsigned char>(v[c]);
            in[c] += v[c];
            sum[c] += in[c];
        }

        if (++centre == slot_count) {
            centre = 0;
        }
        const unsigned char* next = ring + static_cast<std::ptrdiff_t>(centre) * N;
        for (int c = 0; c < N; ++c) {
            out[c] += next[c];
            in[c] -= next[c];
        }
    }
}

// The closed form: the ring's slots hold the line's own taps at the clamped
// window positions, so they are read from the line (which the pass does not
// change), and the first window is summed over the distinct positions only.
template <int N, typename Divide, typename Get, typename Put>
void blur_line_closed_form(std::ptrdiff_t length, int r, std::ptrdiff_t step, const std::ptrdiff_t* enter,
    Divide divide, Get get, Put put)
{
    using Sum = uint128;
    const std::int64_t radius = r;
    const std::int64_t last = length - 1;
    Sum sum[N] = {};
    Sum in[N] = {};
    Sum out[N] = {};
    std::uint32_t v[N];

    // Taps -r .. 0 all read position 0: weights 1 .. r + 1.
    get(0, v);
    const Sum head_weight = static_cast<Sum>(radius + 1) * static_cast<Sum>(radius + 2) / 2;
    for (int c = 0; c < N; ++c) {
        out[c] = static_cast<Sum>(v[c]) * static_cast<Sum>(radius + 1);
        sum[c] = static_cast<Sum>(v[c]) * head_weight;
    }
    // Taps 1 .. min(r, length - 1) inside the line.
    const std::int64_t inside = std::min(radius, last);
    for (std::int64_t k = 1; k <= inside; ++k) {
        get(static_cast<std::ptrdiff_t>(k) * step, v);
        for (int c = 0; c < N; ++c) {
            in[c] += v[c];
            sum[c] += static_cast<Sum>(v[c]) * static_cast<Sum>(radius + 1 - k);
        }
    }
    // Taps length .. r beyond the end read the last position: weights
    // r + 1 - length down to 1.
    if (radius > last) {
        const Sum beyond = static_cast<Sum>(radius - last);
        const Sum tail_weight = beyond * (beyond + 1) / 2;
        get(static_cast<std::ptrdiff_t>(last) * step, v);
        for (int c = 0; c < N; ++c) {
            in[c] += static_cast<Sum>(v[c]) * beyond;
            sum[c] += static_cast<Sum>(v[c]) * tail_weight;
        }
    }

    std::uint32_t m[N];
    std::uint32_t leave[N];
    std::uint32_t next[N];
    for (std::ptrdiff_t x = 0; x < length; ++x) {
        for (int c = 0; c < N; ++c) {
            m[c] = divide(sum[c]);
        }
        put(x, m);

        const std::int64_t leaving = std::max<std::int64_t>(std::int64_t(x) - radius, 0);
        get(static_cast<std::ptrdiff_t>(leaving) * step, leave);
        get(enter[x], v);
        get(std::min<std::ptrdiff_t>(x + 1, length - 1) * step, next);
        for (int c = 0; c < N; ++c) {
            sum[c] -= out[c];
            out[c] -= leave[c];
            in[c] += v[c];
            sum[c] += in[c];
            out[c] += next[c];
            in[c] -= next[c];
        }
    }
}

// Both passes with one way of keeping the sums and one way of dividing.
template <bool Ring, typename Divide>
void blur_passes(unsigned char* first_row, std::ptrdiff_t row_stride, std::ptrdiff_t width, std::ptrdiff_t height,
    int r, Divide divide, std::uint8_t* planes, std::ptrdiff_t* enter, unsigned char* ring)
{
    const std::size_t plane_size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::uint8_t* const plane[4] = {
        planes, planes + plane_size, planes + 2 * plane_size, planes + 3 * plane_size};

    auto run_line = [&](auto values, std::ptrdiff_t length, std::ptrdiff_t step, auto get, auto put) {
        constexpr int N = decltype(values)::value;
        if constexpr (Ring) {
            blur_line_ring<N>(length, r, step, enter, ring, divide, get, put);
        } else {
            (void)ring;
            blur_line_closed_form<N>(length, r, step, enter, divide, get, put);
        }
    };

    // Row pass: image rows into the planes, one pixel's channels per tap.
    for (std::ptrdiff_t x = 0; x < width; ++x) {
        enter[x] = std::min<std::int64_t>(std::int64_t(x) + r + 1, width - 1);
    }
    for (std::ptrdiff_t y = 0; y < height; ++y) {
        const unsigned char* row = first_row + y * row_stride;
        const std::ptrdiff_t base = y * width;
        run_line(
            std::integral_constant<int, 4>(), width, 1,
            [row](std::ptrdiff_t offset, std::uint32_t* v) {
                const std::uint32_t w = load_word(row + offset * 4);
                for (int c = 0; c < 4; ++c) {
                    v[c] = (w >> channel_shift[c]) & 0xFFu;
                }
            },
            [&plane, base](std::ptrdiff_t x, const std::uint32_t* m) {
                for (int c = 0; c < 4; ++c) {
                    plane[c][base + x] = static_cast<std::uint8_t>(m[c]);
                }
            });
    }

    // Column pass: the planes back into the image, a strip of columns per
    // tap (value c * column_strip + i is channel c of the strip's column i;
    // the lanes past the image's last column read 0 and are not written).
    for (std::ptrdiff_t y = 0; y < height; ++y) {
        enter[y] = std::min<std::int64_t>(std::int64_t(y) + r + 1, height - 1) * width;
    }
    constexpr int S = column_strip;
    for (std::ptrdiff_t x0 = 0; x0 < width; x0 += S) {
        const int lanes = static_cast<int>(std::min<std::ptrdiff_t>(S, width - x0));
        unsigned char* strip = first_row + x0 * 4;
        run_line(
            std::integral_constant<int, 4 * S>(), height, width,
            [&plane, x0, lanes](std::ptrdiff_t offset, std::uint32_t* v) {
                for (int c = 0; c < 4; ++c) {
                    const std::uint8_t* in = plane[c] + offset + x0;
                    for (int i = 0; i < lanes; ++i) {
                        v[c * S + i] = static_cast<std::uint32_t>(in[i]);
                    }
                    for (int i = lanes; i < S; ++i) {
                        v[c * S + i] = 0;
                    }
                }
            },
            [strip, row_stride, lanes](std::ptrdiff_t y, const std::uint32_t* m) {
                unsigned char* out = strip + y * row_stride;
                for (int i = 0; i < lanes; ++i) {
                    std::uint32_t w = 0;
                    for (int c = 0; c < 4; ++c) {
                        w |= (m[c * S + i] & 0xFFu) << channel_shift[c];
                    }
                    store_word(out + i * 4, w);
                }
            });
    }
}

void print_refusal(int bytes_per_pixel)
{
    std::cout << "blur does not support images with " << bytes_per_pixel
              << " bytes per pixel. Only 4 bytes per pixel are supported." << std::endl;
}

} // namespace

namespace detail {

void stack_blur_words(
    unsigned char* first_row, std::ptrdiff_t row_stride, int width, int height, int radius, stack_blur_method method)
{
    if (radius <= 0 || width <= 0 || height <= 0 || first_row == nullptr) {
        return;
    }
    const bool use_ring = method != stack_blur_method::closed_form && radius <= ring_max_radius;

    // Every buffer is taken before the first pixel is written.
    const std::size_t plane_size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (plane_size > SIZE_MAX / 4) {
        throw std::bad_alloc();
    }
    memory_plain<std::uint8_t> planes(plane_size * 4);
    memory_plain<std::ptrdiff_t> enter(static_cast<std::size_t>(std::max(width, height)));
    memory_plain<unsigned char> ring_slots(
        use_ring ? (2 * static_cast<std::size_t>(radius) + 1) * 4 * column_strip : 0);

    const std::int64_t divisor = (std::int64_t(radius) + 1) * (std::int64_t(radius) + 1);
    const bool use_table = radius < 0x10000 && divisor * 256 <= table_max_entries;
    memory_plain<std::uint8_t> table(use_table ? static_cast<std::size_t>(divisor * 256) : 0);
    if (use_table) {
        for (std::int64_t i = 0; i < divisor * 256; ++i) {
            table.data[i] = static_cast<std::uint8_t>(i / divisor);
        }
    }

    const std::ptrdiff_t w = width;
    const std::ptrdiff_t h = height;
    if (use_ring) {
        if (use_table) {
            blur_passes<true>(first_row, row_stride, w, h, radius, table_divide{table.data}, planes.data, enter.data,
                ring_slots.data);
        } else {
            blur_passes<true>(first_row, row_stride, w, h, radius, direct_divide<std::int64_t>{divisor}, planes.data,
                enter.data, ring_slots.data);
        }
    } else {
        if (use_table) {
            blur_passes<false>(
                first_row, row_stride, w, h, radius, table_divide{table.data}, planes.data, enter.data, nullptr);
        } else {
            blur_passes<false>(first_row, row_stride, w, h, radius, direct_divide<uint128>{uint128(divisor)},
                planes.data, enter.data, nullptr);
        }
    }
}

} // namespace detail

template <typename Impl>
void image_unified<Impl>::blur(int radius)
{
    step_timer timer("blur", true, 0);
    if (radius <= 0) {
        return;
    }
    if constexpr (std::is_same<Impl, image_simple<1, unsigned char>>::value ||
                  std::is_same<Impl, image_simple<3, unsigned char>>::value) {
        print_refusal(this->bytes_per_pixel());
    } else if constexpr (std::is_same<Impl, image_simple<4, unsigned char>>::value) {
        if (this->data == nullptr) {
            return;
        }
        detail::stack_blur_words(
            this->data, std::ptrdiff_t(this->width) * 4, this->width, this->height, radius);
    } else if constexpr (std::is_same<Impl, image_crossbreed>::value) {
        if (this->isNull()) {
            return;
        }
        if (this->bytes_per_pixel() != 4) {
            print_refusal(this->bytes_per_pixel());
            return;
        }
        // Detach on this thread: the blur must not write into pixels that
        // another QImage shares.
        unsigned char* bits = this->bits();
        if (bits == nullptr) {
            return;
        }
        detail::stack_blur_words(bits, this->bytesPerLine(), this->width(), this->height(), radius);
    } else {
        static_assert(std::is_same<Impl, image_freeimage>::value, "unknown image kind");
        const int w = this->width();
        const int h = this->height();
        if (w <= 0 || h <= 0) {
            return;
        }
        if (this->bytes_per_pixel() != 4) {
            print_refusal(this->bytes_per_pixel());
            return;
        }
        unsigned char* first_row = this->data_row(0);
        const std::ptrdiff_t stride = h > 1 ? this->data_row(1) - first_row : std::ptrdiff_t(this->bytes_per_line());
        detail::stack_blur_words(first_row, stride, w, h, radius);
    }
}

template void image_unified<image_simple<1, unsigned char>>::blur(int);
template void image_unified<image_simple<3, unsigned char>>::blur(int);
template void image_unified<image_simple<4, unsigned char>>::blur(int);
template void image_unified<image_crossbreed>::blur(int);
template void image_unified<image_freeimage>::blur(int);

} // namespace olv
