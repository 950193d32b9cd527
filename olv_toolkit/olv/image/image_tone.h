#pragma once

// Tone operations: gamma and automatic black and white points of the unified
// image (members image_unified<Impl>::gamma and ::adjust_black_white), and
// the channel-wise multiplication of a QImage by a colour.
//
// Which pixels each member takes, by bytes per pixel:
//   gamma               1: every byte; 4: bytes 0, 1, 2 (alpha byte 3 kept);
//                       8: 16-bit words 0, 1, 2 (alpha word 3 kept)
//   adjust_black_white  4: bytes 0, 1, 2; 8: 16-bit words 0, 1, 2
// Any other depth is refused with one line on standard output, e.g.
//   gamma does not support images with 3 bytes per pixel. Only 1, 4 or 8 bytes per pixel are supported.
//   adjust_black_white does not support images with 1 bytes per pixel. Only 4 or 8 bytes per pixel are supported.
// and the image is left unchanged. Each call times itself with a step timer
// named after the member that prints its report on standard output:
//   gamma               "calc gamma lut 8bit" or "calc gamma lut 16bit", "apply lut"
//   adjust_black_white  "count pixel brightness", "calculate black and white point", "adjust image"
// (no steps when the image is refused).
//
// gamma: table entry v = round(M * (v / M)^exponent), halves away from zero,
// clamped into 0..M (M = 255 in single precision, M = 65535 in double
// precision). An exponent that is not a number leaves the image unchanged
// with the line "gamma: exponent is not a number, image left unchanged".
//
// adjust_black_white: brightness = sum of the three colour channels, counted
// in 3*M bins (the largest brightness, 3*M, in the last bin). With the budget
// n = trunc(percent / 100 * pixel count) (single precision), the black bin is
// one below the first bin at which the count from the dark end exceeds n (0
// at the first bin, the last bin when it never does), the white bin one above
// the first bin at which the count from the bright end exceeds n (the last
// bin itself, 0 when it never does). Levels are the bins / 3; each colour
// channel becomes trunc((v - black) * M / (white - black)) clamped into
// 0..M. When the white level is not above the black level (percentages of
// 50 and more) the image is left unchanged with the line
// "adjust_black_white: black and white point coincide, image left unchanged";
// a percentage that is not a number gives
// "adjust_black_white: percentage is not a number, image left unchanged".
//
// The tables and the stretch run over bands of whole rows on the pixel-range
// band runner; the 8-bit brightness count runs on the calling thread, the
// 16-bit one in the bands, each into its own histogram merged under a lock.

#include "olv/image/image_plane.h"
#include "olv/image/image_simple.h"
#include "olv/core/image_threaded_process.h"
#include "olv/core/step_timer.h"

#include <QColor>
#include <QImage>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <vector>

// Multiplies every pixel channel by channel by the colour: the image is
// converted to QImage::Format_ARGB32 first when it has another format, then
// each channel c of the pixel becomes lroundf(k / 255 * c) for the colour's
// channel k (red, green, blue, alpha; the four factors computed once),
// capped at 255. A null image is returned as it is.
QImage operator*(QImage image, QColor colour);

namespace olv {
namespace detail {

// Gamma tables (see above).
std::array<unsigned char, 256> gamma_table_8bit(float exponent);
std::vector<std::int32_t> gamma_table_16bit(float exponent);

// Black and white points of a brightness histogram of `bins` bins (765 or
// 196605), `maximum` being 255 or 65535.
struct tone_levels
{
    int black_bin = 0;
    int white_bin = 0;
    float black = 0.f;
    float white = 0.f;
    float factor = 0.f;
    // False when the white level is not above the black level.
    bool usable = false;
};
tone_levels find_tone_levels(
    const std::int64_t* histogram, int bins, std::int64_t pixel_count, float percent, float maximum);

// The stretch as a table over every channel value 0..maximum.
std::vector<std::uint16_t> stretch_table(const tone_levels& levels, int maximum);

// Writes the refusal line of a member.
void print_unsupported_depth(const char* member, int bytes_per_pixel, const char* supported);

// Calls row_function(first byte, width in pixels) for every row of a band of
// the pixel-range runner; pitch is the image's row distance in bytes.
template <typename Iterator, typename RowFunction>
void for_band_rows(const Iterator& begin, const Iterator& end, std::ptrdiff_t pitch, RowFunction row_function)
{
    if (begin.pointer == nullptr || pitch <= 0 || begin.width <= 0) {
        return;
    }
    for (unsigned char* row = begin.pointer; row < end.pointer; row += pitch) {
        row_function(row, begin.width);
    }
}

template <typename Impl>
void gamma_of(image_unified<Impl>& image, float exponent)
{
    using iterator = unified_pixel_iterator<Impl>;
    step_timer timer("gamma", true, 0);
    const int bytes_per_pixel = image.bytes_per_pixel();
    if (bytes_per_pixel != 1 && bytes_per_pixel != 4 && bytes_per_pixel != 8) {
        print_unsupported_depth("gamma", bytes_per_pixel, "1, 4 or 8");
        return;
    }
    if (std::isnan(exponent)) {
        std::cout << "gamma: exponent is not a number, image left unchanged" << std::endl;
        return;
    }
    const std::ptrdiff_t pitch = plane_of(static_cast<Impl&>(image)).pitch;
    if (bytes_per_pixel == 8) {
        const std::vector<std::int32_t> table = gamma_table_16bit(exponent);
        timer.add_step("calc gamma lut 16bit");
        const std::int32_t* const lut = table.data();
        image_threaded_process<Impl, 0>(
            image, [lut, pitch](image_unified<Impl>&, iterator begin, iterator end, unsigned int) {
                for_band_rows(begin, end, pitch, [lut](unsigned char* row, int width) {
                    std::uint16_t* word = reinterpret_cast<std::uint16_t*>(row);
                    for (int x = 0; x < width; ++x, word += 4) {
                        word[2] = static_cast<std::uint16_t>(lut[word[2]]);
                        word[1] = static_cast<std::uint16_t>(lut[word[1]]);
                        word[0] = static_cast<std::uint16_t>(lut[word[0]]);
                    }
                });
            });
    } else {
        const std::array<unsigned char, 256> table = gamma_table_8bit(exponent);
        timer.add_step("calc gamma lut 8bit");
        const unsigned char* const lut = table.data();
        if (bytes_per_pixel == 1) {
            image_threaded_process<Impl, 0>(
                image, [lut, pitch](image_unified<Impl>&, iterator begin, iterator end, unsigned int) {
                    for_band_rows(begin, end, pitch, [lut](unsigned char* row, int width) {
                        for (int x = 0; x < width; ++x) {
                            row[x] = lut[row[x]];
                        }
                    });
                });
        } else {
            image_threaded_process<Impl, 0>(
                image, [lut, pitch](image_unified<Impl>&, iterator begin, iterator end, unsigned int) {
                    for_band_rows(begin, end, pitch, [lut](unsigned char* row, int width) {
                        unsigned char* p = row;
                        for (int x = 0; x < width; ++x, p += 4) {
                            p[2] = lut[p[2]];
                            p[1] = lut[p[1]];
                            p[0] = lut[p[0]];
                        }
                    });
                });
        }
    }
    timer.add_step("apply lut");
}

template <typename Impl>
void adjust_black_white_of(image_unified<Impl>& image, float percent)
{
    using iterator = unified_pixel_iterator<Impl>;
    step_timer timer("adjust_black_white", true, 0);
    const int bytes_per_pixel = image.bytes_per_pixel();
    if (bytes_per_pixel != 4 && bytes_per_pixel != 8) {
        print_unsupported_depth("adjust_black_white", bytes_per_pixel, "4 or 8");
        return;
    }
    if (std::isnan(percent)) {
        std::cout << "adjust_black_white: percentage is not a number, image left unchanged" << std::endl;
        return;
    }
    const bool deep = bytes_per_pixel == 8;
    const int maximum = deep ? 65535 : 255;
    const int bins = 3 * maximum;
    const int last_bin = bins - 1;
    const pixel_plane plane = plane_of(static_cast<Impl&>(image));
    const std::int64_t pixel_count = plane.bits == nullptr
                                         ? 0
                                         : static_cast<std::int64_t>(std::max(plane.width, 0)) *
                                               static_cast<std::int64_t>(std::max(plane.height, 0));

    // 1. Brightness histogram.
    std::vector<std::int64_t> histogram(static_cast<std::size_t>(bins), 0);
    if (!deep) {
        std::int64_t* const counts = histogram.data();
        for (int y = 0; pixel_count != 0 && y < plane.height; ++y) {
            const unsigned char* p = plane.row(y);
            for (int x = 0; x < plane.width; ++x, p += 4) {
                const int brightness = static_cast<int>(p[0]) + p[1] + p[2];
                ++counts[std::min(brightness, last_bin)];
            }
        }
    } else {
        std::mutex merge_lock;
        std::vector<std::int64_t>* const shared = &histogram;
        std::mutex* const lock = &merge_lock;
        const std::ptrdiff_t pitch = plane.pitch;
        image_threaded_process<Impl, 0>(
            image, [shared, lock, pitch, bins, last_bin](image_unified<Impl>&, iterator begin, iterator end, unsigned int) {
                std::vector<std::int64_t> local(static_cast<std::size_t>(bins), 0);
                std::int64_t* const counts = local.data();
                for_band_rows(begin, end, pitch, [counts, last_bin](unsigned char* row, int width) {
                    const std::uint16_t* word = reinterpret_cast<const std::uint16_t*>(row);
                    for (int x = 0; x < width; ++x, word += 4) {
                        const int brightness = static_cast<int>(word[0]) + word[1] + word[2];
                        ++counts[std::min(brightness, last_bin)];
                    }
                });
                std::lock_guard<std::mutex> guard(*lock);
                std::int64_t* const total = shared->data();
                for (int i = 0; i < bins; ++i) {
                    total[i] += counts[i];
                }
            });
    }
    timer.add_step("count pixel brightness");

    // 2. to 5. Budget, black and white bins, levels and factor.
    const tone_levels levels
        = find_tone_levels(histogram.data(), bins, pixel_count, percent, static_cast<float>(maximum));
    timer.add_step("calculate black and white point");

    // 6. Stretch.
    if (!levels.usable) {
        if (pixel_count != 0) {
            std::cout << "adjust_black_white: black and white point coincide, image left unchanged" << std::endl;
        }
        timer.add_step("adjust image");
        return;
    }
    const std::vector<std::uint16_t> table = stretch_table(levels, maximum);
    const std::uint16_t* const lut = table.data();
    const std::ptrdiff_t pitch = plane.pitch;
    if (deep) {
        image_threaded_process<Impl, 0>(
            image, [lut, pitch](image_unified<Impl>&, iterator begin, iterator end, unsigned int) {
                for_band_rows(begin, end, pitch, [lut](unsigned char* row, int width) {
                    std::uint16_t* word = reinterpret_cast<std::uint16_t*>(row);
                    for (int x = 0; x < width; ++x, word += 4) {
                        word[2] = lut[word[2]];
                        word[1] = lut[word[1]];
                        word[0] = lut[word[0]];
                    }
                });
            });
    } else {
        image_threaded_process<Impl, 0>(
            image, [lut, pitch](image_unified<Impl>&, iterator begin, iterator end, unsigned int) {
                for_band_rows(begin, end, pitch, [lut](unsigned char* row, int width) {
                    unsigned char* p = row;
                    for (int x = 0; x < width; ++x, p += 4) {
                        p[2] = static_cast<unsigned char>(lut[p[2]]);
                        p[1] = static_cast<unsigned char>(lut[p[1]]);
                        p[0] = static_cast<unsigned char>(lut[p[0]]);
                    }
                });
            });
    }
    timer.add_step("adjust image");
}

} // namespace detail

template <typename Impl>
void image_unified<Impl>::gamma(float exponent)
{
    detail::gamma_of(*this, exponent);
}

template <typename Impl>
void image_unified<Impl>::adjust_black_white(float percent)
{
    detail::adjust_black_white_of(*this, percent);
}

} // namespace olv
