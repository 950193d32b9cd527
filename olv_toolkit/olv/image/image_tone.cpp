/*
 * Builds lookup tables for tone changes, finds black and white points in a histogram, and
 * multiplies a QImage by a colour. find_tone_levels turns a histogram and a percentage into
 * tone_levels, which stretch_table then expands into one output value per input value. The gamma
 * tables stand apart and depend only on their exponent. No state is shared between the functions.
 */
#include "olv/image/image_tone.h"

#include <QRgb>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace olv {
namespace detail {

// Entry i is (i / 255)^exponent scaled back to 0..255. For positive exponents 0 and 255 map to
// themselves; an exponent of 0.5 takes 64 to 127.75, stored as 128, so exponents below 1 brighten
// and those above 1 darken.
std::array<unsigned char, 256> gamma_table_8bit(float exponent)
{
    std::array<unsigned char, 256> table{};
    for (int i = 0; i < 256; ++i) {
        const float t = std::pow(static_cast<float>(i) / 255.0f, exponent) * 255.0f;
        // Rounded half away from zero, clamped before the conversion so that
        // exponents of 0 and below (infinite entries) stay defined.
        const float rounded = std::round(t);
        const float clamped = std::min(std::max(rounded, 0.0f), 255.0f);
        table[static_cast<std::size_t>(i)] = static_cast<unsigned char>(clamped);
    }
    return table;
}

// Same curve over 0..65535, computed in double. The 65536 entries let every 16-bit value index the
// table directly.
std::vector<std::int32_t> gamma_table_16bit(float exponent)
{
    std::vector<std::int32_t> table(65536);
    const double power = static_cast<double>(exponent);
    for (int i = 0; i < 65536; ++i) {
        const double t = std::pow(static_cast<double>(i) / 65535.0, power) * 65535.0;
        const double rounded = std::round(t);
        const double clamped = std::min(std::max(rounded, 0.0), 65535.0);
        table[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(clamped);
    }
    return table;
}

// Walks in from both ends of the histogram until more than n pixels have been passed, then steps
// one bin back outwards. At 1 percent of 1000 pixels n is 10; if the lowest bins hold 4, 6 and 5
// pixels, the totals are 4, 10 and 15, so bin 2 is the first to exceed n and black_bin becomes 1.
tone_levels find_tone_levels(
    const std::int64_t* histogram, int bins, std::int64_t pixel_count, float percent, float maximum)
{
    tone_levels levels;
    const int last_bin = bins - 1;

    // Pixel budget at each end, truncated towards zero. Budgets beyond the
    // pixel count (or below -1) behave exactly like those bounds, which keeps
    // the conversion to an integer defined for every percentage.
    const float budget = percent / 100.0f * static_cast<float>(pixel_count);
    std::int64_t n = 0;
    if (std::isnan(budget)) {
        n = 0; // an infinite percentage of no pixels
    } else if (budget <= -1.0f) {
        // With n at -1 even an empty end bin exceeds the budget, so both points stay at the ends
        // of the histogram.
        n = -1;
    } else if (budget >= static_cast<float>(pixel_count)) {
        n = pixel_count;
    } else {
        n = static_cast<std::int64_t>(budget);
    }

    // Kept when the total never exceeds n, as with a budget of all pixels. The white scan then
    // likewise keeps bin 0, and the levels come out unusable unless there is only doubt-free room
    // between them.
    levels.black_bin = last_bin;
    std::int64_t total = 0;
    for (int f = 0; f <= last_bin; ++f) {
        total += histogram[f];
        if (total > n) {
            levels.black_bin = f == 0 ? 0 : f - 1;
            break;
        }
    }

    levels.white_bin = 0;
    total = 0;
    for (int e = last_bin; e >= 0; --e) {
        total += histogram[e];
        if (total > n) {
            levels.white_bin = e < last_bin ? e + 1 : last_bin;
            break;
        }
    }

    // Three bins make up one level, so bin 31 becomes level 10.33; the fraction is kept for the
    // stretch.
    levels.black = static_cast<float>(levels.black_bin) / 3.0f;
    levels.white = static_cast<float>(levels.white_bin) / 3.0f;
    // Equal or crossed points leave no range to stretch. The factor is then 0, which avoids a
    // division by zero or a negative factor.
    levels.usable = levels.white > levels.black;
    levels.factor = levels.usable ? maximum / (levels.white - levels.black) : 0.0f;
    return levels;
}

// Maps black to 0 and white to maximum in a straight line. With black 10, white 210 and maximum
// 255 the factor is 1.275, so 110 becomes 127.5 and is stored as 127. Unusable levels have factor
// 0 and give a table of zeros. maximum must not be negative and must fit in 16 bits.
std::vector<std::uint16_t> stretch_table(const tone_levels& levels, int maximum)
{
    std::vector<std::uint16_t> table(static_cast<std::size_t>(maximum) + 1);
    const float top = static_cast<float>(maximum);
    for (int v = 0; v <= maximum; ++v) {
        const float stretched = (static_cast<float>(v) - levels.black) * levels.factor;
        // Truncation towards zero and the clamp into 0..maximum commute;
        // clamping first keeps the conversion in range.
        const float clamped = std::min(std::max(stretched, 0.0f), top);
        table[static_cast<std::size_t>(v)] = static_cast<std::uint16_t>(static_cast<int>(clamped));
    }
    return table;
}

void print_unsupported_depth(const char* member, int bytes_per_pixel, const char* supported)
{
    std::cout << member << " does not support images with " << bytes_per_pixel << " bytes per pixel. Only "
              << supported << " bytes per pixel are supported." << std::endl;
}

} // namespace detail

// Explicit instantiations emit these members for the listed image kinds; image_freeimage is not in
// the list.
template void image_unified<image_simple<1, unsigned char>>::gamma(float);
template void image_unified<image_simple<3, unsigned char>>::gamma(float);
template void image_unified<image_simple<4, unsigned char>>::gamma(float);
template void image_unified<image_crossbreed>::gamma(float);

template void image_unified<image_simple<1, unsigned char>>::adjust_black_white(float);
template void image_unified<image_simple<3, unsigned char>>::adjust_black_white(float);
template void image_unified<image_simple<4, unsigned char>>::adjust_black_white(float);
template void image_unified<image_crossbreed>::adjust_black_white(float);

} // namespace olv

// Scales each channel, alpha included, by the matching channel of colour taken as a fraction of
// 255; opaque white leaves the pixel values as they are. The image is taken by value, and the
// result is ARGB32 whatever the input format, or null if the input is null or its conversion
// fails.
QImage operator*(QImage image, QColor colour)
{
    if (image.isNull()) {
        return image;
    }
    // The loop below reads pixels as QRgb words with unpremultiplied channels, which is what this
    // format holds.
    if (image.format() != QImage::Format_ARGB32) {
        image = image.convertToFormat(QImage::Format_ARGB32);
        if (image.isNull()) {
            return image;
        }
    }
    const float red = static_cast<float>(colour.red()) / 255.0f;
    const float green = static_cast<float>(colour.green()) / 255.0f;
    const float blue = static_cast<float>(colour.blue()) / 255.0f;
    const float alpha = static_cast<float>(colour.alpha()) / 255.0f;
    const auto scale = [](float factor, int channel) {
        // Rounds to nearest: a colour channel of 128 takes 200 to 100.39, stored as 100. The 255L
        // matches the long from lround, since std::min needs both arguments of one type.
        return static_cast<int>(std::min(std::lround(factor * static_cast<float>(channel)), 255L));
    };
    // Non-const bits(): a pixel block shared with another QImage is copied
    // first, so only this image changes.
    unsigned char* const bits = image.bits();
    const std::ptrdiff_t pitch = image.bytesPerLine();
    const int width = image.width();
    const int height = image.height();
    for (int y = 0; y < height; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(bits + static_cast<std::ptrdiff_t>(y) * pitch);
        for (int x = 0; x < width; ++x) {
            const QRgb p = row[x];
            row[x] = qRgba(scale(red, qRed(p)), scale(green, qGreen(p)), scale(blue, qBlue(p)), scale(alpha, qAlpha(p)));
        }
    }
    return image;
}
