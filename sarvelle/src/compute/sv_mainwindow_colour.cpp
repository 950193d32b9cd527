// The background's colour statistics, the tint curves and the photo's
// display colour table.

#include "compute/sv_colour_statistics.h"
#include "compute/sv_compute_pass.h"
#include "window/sv_mainwindow.h"

#include "olv/core/debug_output.h"
#include "olv/core/image_threaded_process.h"
#include "olv/core/step_timer.h"

#include <QRect>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <mutex>
#include <utility>
#include <vector>

namespace sv_colour {

namespace {

// A fraction of one bin, or 0 when it cannot be formed.
float bin_fraction(float target, float collected, float below)
{
    const float span = collected - below;
    if (!(span > 0.0f)) {
        return 0.0f;
    }
    const float fraction = (target - below) / span;
    return std::isfinite(fraction) ? fraction : 0.0f;
}

// The bin at which the running sum of the histogram, walked from first in
// steps of step (1 or -1), reaches target; its fraction (0 at the far end
// of the walk) and the running sum there. The far end when no bin does.
struct bin_reached
{
    int bin;
    float fraction;
    float collected;
};

bin_reached first_bin_reaching(const std::array<float, 256>& histogram, float target, int first, int step)
{
    const int last = 255 - first;
    float collected = 0.0f;
    for (int i = first;; i += step) {
        const float bin = histogram[static_cast<std::size_t>(i)];
        collected += bin;
        if (collected >= target) {
            return {i, i != last ? bin_fraction(target, collected, collected - bin) : 0.0f, collected};
        }
        if (i == last) {
            return {last, 0.0f, collected};
        }
    }
}

} // namespace

fifth_thresholds find_fifths(const std::array<float, 256>& histogram)
{
    fifth_thresholds result;
    for (float bin : histogram) {
        result.total += bin;
    }
    result.target = 0.2f * result.total;
    const bin_reached low = first_bin_reaching(histogram, result.target, 0, 1);
    const bin_reached high = first_bin_reaching(histogram, result.target, 255, -1);
    result.low = low.bin;
    result.low_fraction = low.fraction;
    result.high = high.bin;
    result.high_fraction = high.fraction;
    result.collected_high = high.collected;
    return result;
}

} // namespace sv_colour

namespace {

constexpr std::size_t table_entries = std::size_t(1) << 24;
// The display table's shape: 2^24 entries and one spare row.
constexpr int table_width = 4096;
constexpr int table_height = 4097;
// Red + green + blue of one pixel: 0 ... 765.
constexpr std::size_t channel_sums = 766;

float grey_of_sum(int sum)
{
    return static_cast<float>(sum) / 3.0f;
}

// The nearest integer (halves away from zero) to value clamped to low..high;
// NaN gives low. Clamping first keeps every conversion in range.
template <typename Real>
int nearest_clamped(Real value, int low, int high)
{
    if (!(value >= static_cast<Real>(low))) {
        return low;
    }
    if (value >= static_cast<Real>(high)) {
        return high;
    }
    return static_cast<int>(std::lround(value));
}

// A step amount of the timer: width x height x bytes per pixel, held to the
// int range of the timer.
int work_amount(int width, int height, int bytes_per_pixel)
{
    const std::uint64_t amount = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) *
                                 static_cast<std::uint64_t>(bytes_per_pixel);
    return static_cast<int>(std::min<std::uint64_t>(amount, INT_MAX));
}

// Histogram bin of every channel sum: the nearest integer to its grey level.
const std::array<std::uint8_t, channel_sums>& bin_of_sum()
{
    static const std::array<std::uint8_t, channel_sums> bins = [] {
        std::array<std::uint8_t, channel_sums> table{};
        for (std::size_t sum = 0; sum < channel_sums; ++sum) {
            table[sum] = static_cast<std::uint8_t>(nearest_clamped(grey_of_sum(static_cast<int>(sum)), 0, 255));
        }
        return table;
    }();
    return bins;
}

// The four pixel sets of the average colours.
enum pixel_set : unsigned
{
    set_dark = 0,
    set_dark_plus = 1,
    set_bright = 2,
    set_bright_plus = 3,
};

// Count and red, green, blue sums of one pixel set.
struct set_sums
{
    std::uint64_t count = 0;
    std::array<std::uint64_t, 3> rgb{};
};

// One channel (0 red, 1 green, 2 blue) of a set's average colour: the mean
// of the exact set moved towards the mean of the wider set by fraction. An
// empty set takes the mean of the other; the caller keeps its colour when
// both are empty.
int blended_channel(const set_sums& exact, const set_sums& wide, int channel, float fraction)
{
    const std::size_t c = static_cast<std::size_t>(channel);
    const double wide_mean = wide.count != 0 ? static_cast<double>(wide.rgb[c]) / static_cast<double>(wide.count) : 0.0;
    const double exact_mean =
        exact.count != 0 ? static_cast<double>(exact.rgb[c]) / static_cast<double>(exact.count) : wide_mean;
    const double other_mean = wide.count != 0 ? wide_mean : exact_mean;
    return nearest_clamped(exact_mean + (other_mean - exact_mean) * static_cast<double>(fraction), 0, 255);
}

// The average colour 0x00RRGGBB of a pair of sets, or previous when both are
// empty.
std::uint32_t average_colour(const set_sums& exact, const set_sums& wide, float fraction, std::uint32_t previous)
{
    if (exact.count == 0 && wide.count == 0) {
        return previous;
    }
    const auto red = static_cast<std::uint32_t>(blended_channel(exact, wide, 0, fraction));
    const auto green = static_cast<std::uint32_t>(blended_channel(exact, wide, 1, fraction));
    const auto blue = static_cast<std::uint32_t>(blended_channel(exact, wide, 2, fraction));
    return red * 65536u + green * 256u + blue;
}

// "(red,green,blue,top byte)" of a 32-bit colour.
void print_colour(std::ostream& out, std::uint32_t colour)
{
    out << '(' << ((colour >> 16) & 0xFFu) << ',' << ((colour >> 8) & 0xFFu) << ',' << (colour & 0xFFu) << ','
        << (colour >> 24) << ')';
}

// A point of the tint curves: blue, green, red and a fourth component.
using tint_point = std::array<float, 4>;

tint_point point_of_colour(std::uint32_t colour)
{
    return tint_point{static_cast<float>(colour & 0xFFu), static_cast<float>((colour >> 8) & 0xFFu),
        static_cast<float>((colour >> 16) & 0xFFu), 0.0f};
}

// The grey point of a colour: its three channels' mean, rounded, on every
// colour component.
tint_point grey_point_of_colour(std::uint32_t colour)
{
    const tint_point c = point_of_colour(colour);
    const float grey = static_cast<float>(
        static_cast<std::uint8_t>(nearest_clamped((c[0] + c[2] + c[1]) / 3.0f, 0, 255)));
    return tint_point{grey, grey, grey, 0.0f};
}

// Component by component a + max(0, b - a) / 2, held to 0 ... FLT_MAX.
tint_point middle_point(const tint_point& a, const tint_point& b)
{
    tint_point mid{};
    for (std::size_t i = 0; i < mid.size(); ++i) {
        const float value = a[i] + std::max(0.0f, b[i] - a[i]) / 2.0f;
        mid[i] = std::min(std::max(value, 0.0f), FLT_MAX);
    }
    return mid;
}

// "(red,green,blue,fourth)" of a point.
void print_point(std::ostream& out, const tint_point& p)
{
    out << '(' << p[2] << ',' << p[1] << ',' << p[0] << ',' << p[3] << ')';
}

float colour_mean(const tint_point& p)
{
    return (p[0] + p[1] + p[2]) / 3.0f;
}

// One trace line of two points: each point, then the mean of each.
void print_point_line(std::ostream& out, const char* high_label, const char* low_label, const char* high_mean_label,
    const char* low_mean_label, const tint_point& high, const tint_point& low)
{
    out << high_label << ": ";
    print_point(out, high);
    out << " " << low_label << ": ";
    print_point(out, low);
    out << " " << high_mean_label << ": " << colour_mean(high) << " " << low_mean_label << ": " << colour_mean(low)
        << " " << std::endl;
}

// One curve value at full strength for v, from the before points b and the
// after points a of one channel (b[0] < b[2]).
int curve_value(int v, const std::array<float, 3>& b, const std::array<float, 3>& a)
{
    const float fv = static_cast<float>(v);
    if (b[0] >= fv || fv >= b[2]) {
        return nearest_clamped((fv - b[0]) / (b[2] - b[0]) * (a[2] - a[0]) + a[0], 0, 255);
    }
    const std::size_t k = fv <= b[1] ? 1 : 2;
    return nearest_clamped((a[k] - a[k - 1]) * (fv - b[k - 1]) / (b[k] - b[k - 1]) + a[k - 1], 0, 255);
}

// The tint strength 0..1 from the fader; no fader or a value that is not a
// number counts as 0.
float tint_strength(const olv::fader* fader)
{
    if (fader == nullptr) {
        return 0.0f;
    }
    const float x = fader->current_value() / 100.0f;
    if (!(x > 0.0f)) {
        return 0.0f;
    }
    return std::min(x, 1.0f);
}

} // namespace

// ---------------------------------------------------------------------------
// Background statistics

void MainWindow::update_lo_hi_colors()
{
    olv::step_timer timer("update_lo_hi_colors", true, 0);

    olv::image_unified<olv::image_freeimage>& background = image_background_original;
    const int width = background.width();
    const int height = background.height();
    const int bytes_per_pixel = background.bytes_per_pixel();
    if (!background || bytes_per_pixel != 4 || width <= 0 || height <= 0) {
        qWarning("update_lo_hi_colors: the background is empty or not 32 bits per pixel (%dx%d, %d bytes per "
                 "pixel); its statistics and colours are kept",
            width, height, bytes_per_pixel);
        calculate_gray_adjust();
        timer.add_step("calculate_gray_adjust", 0);
        return;
    }
    const int amount = work_amount(width, height, bytes_per_pixel);

    // Histogram: private bins per band, added under one lock. The bins count
    // in 64-bit integers and become floats once: a float bin stops counting
    // at 2^24 pixels, and float sums would depend on the order in which the
    // bands finish.
    input_histogram.fill(0.0f);
    const std::array<std::uint8_t, channel_sums>& bins = bin_of_sum();
    std::array<std::uint64_t, 256> counts{};
    std::mutex merge;
    const unsigned char* const first_row = background.data_row(0);
    const std::ptrdiff_t pitch = background.bytes_per_line();
    olv::image_threaded_process<olv::image_freeimage, 0>(
        QRect(0, 0, width, height),
        [&bins, &counts, &merge, first_row, pitch](QRect band) {
            std::array<std::uint64_t, 256> own{};
            for (int y = band.top(); y <= band.bottom(); ++y) {
                const unsigned char* p = first_row + static_cast<std::ptrdiff_t>(y) * pitch +
                                         static_cast<std::ptrdiff_t>(band.left()) * 4;
                for (int x = band.left(); x <= band.right(); ++x, p += 4) {
                    ++own[bins[static_cast<std::size_t>(p[0]) + p[1] + p[2]]];
                }
            }
            const std::lock_guard<std::mutex> lock(merge);
            for (std::size_t i = 0; i < own.size(); ++i) {
                counts[i] += own[i];
            }
        },
        false);
    const std::uint64_t largest = *std::max_element(counts.begin(), counts.end());
    for (std::size_t i = 0; i < counts.size(); ++i) {
        input_histogram[i] = static_cast<float>(counts[i]);
    }
    const float largest_bin = static_cast<float>(largest);
    for (float& bin : input_histogram) {
        bin /= largest_bin;
    }
    timer.add_step("calculate input histogram", amount);

    // Thresholds of the darkest and the brightest fifth.
    const sv_colour::fifth_thresholds fifths = sv_colour::find_fifths(input_histogram);
    values_area_low = static_cast<float>(fifths.low);
    values_area_high = static_cast<float>(fifths.high);
    const float values_factor_high = 0.2f;
    olv::debug_out() << "total_value" << ": " << fifths.total << " " << "values_factor_high" << ": " << values_factor_high
              << " " << "target_values_high" << ": " << fifths.target << " " << "values_area_high" << ": "
              << values_area_high << " " << "currently_collected_high" << ": " << fifths.collected_high << " "
              << "interpolation_factor_high" << ": " << fifths.high_fraction << " " << std::endl;

    // Average colours: which sets each channel sum belongs to, then one
    // thread over every pixel.
    std::array<unsigned, channel_sums> membership{};
    for (std::size_t sum = 0; sum < channel_sums; ++sum) {
        const float grey = grey_of_sum(static_cast<int>(sum));
        unsigned sets = 0;
        sets |= grey <= values_area_low ? 1u << set_dark : 0u;
        sets |= grey <= values_area_low + 1.0f ? 1u << set_dark_plus : 0u;
        sets |= grey >= values_area_high ? 1u << set_bright : 0u;
        sets |= grey >= values_area_high - 1.0f ? 1u << set_bright_plus : 0u;
        membership[sum] = sets;
    }
    std::array<set_sums, 4> sets{};
    using pixel_iterator = olv::unified_pixel_iterator<olv::image_freeimage>;
    olv::image_threaded_process<olv::image_freeimage, 1>(background,
        [&membership, &sets](olv::image_unified<olv::image_freeimage>&, pixel_iterator begin, pixel_iterator end,
            unsigned int) {
            for (pixel_iterator it = begin; it != end; ++it) {
                const unsigned char* p = it.pointer;
                const unsigned in = membership[static_cast<std::size_t>(p[0]) + p[1] + p[2]];
                if (in == 0) {
                    continue;
                }
                for (unsigned s = 0; s < 4; ++s) {
                    if ((in >> s) & 1u) {
                        set_sums& target = sets[s];
                        ++target.count;
                        target.rgb[0] += p[2];
                        target.rgb[1] += p[1];
                        target.rgb[2] += p[0];
                    }
                }
            }
        });
    color_average_low =
        average_colour(sets[set_dark], sets[set_dark_plus], fifths.low_fraction, color_average_low);
    color_average_high =
        average_colour(sets[set_bright], sets[set_bright_plus], fifths.high_fraction, color_average_high);

    olv::debug_out() << "values_area_low" << ": " << values_area_low << " " << "values_area_high" << ": "
              << values_area_high << " " << "color_average_low" << ": ";
    print_colour(olv::debug_out(), color_average_low);
    olv::debug_out() << " " << "color_average_high" << ": ";
    print_colour(olv::debug_out(), color_average_high);
    olv::debug_out() << " " << "sum_low_r" << ": " << sets[set_dark].rgb[0] << " " << "count_low" << ": "
              << sets[set_dark].count << " " << "sum_high_r" << ": " << sets[set_bright].rgb[0] << " "
              << "count_high" << ": " << sets[set_bright].count << " " << std::endl;

    timer.add_step("calculate low and high average color", amount);
    calculate_gray_adjust();
    timer.add_step("calculate_gray_adjust", 0);
}

// ---------------------------------------------------------------------------
// Tint curves

void MainWindow::calculate_gray_adjust()
{
    for (auto& table : gray_adjust_tables) {
        for (std::size_t v = 0; v < table.size(); ++v) {
            table[v] = static_cast<std::uint8_t>(v);
        }
    }

    // Before points: the greys of the two colours; after points: the colours.
    std::array<tint_point, 3> before{grey_point_of_colour(color_average_low), tint_point{},
        grey_point_of_colour(color_average_high)};
    std::array<tint_point, 3> after{point_of_colour(color_average_low), tint_point{},
        point_of_colour(color_average_high)};
    before[1] = middle_point(before[0], before[2]);
    after[1] = middle_point(after[0], after[2]);

    print_point_line(olv::debug_out(), "p_highest_before", "p_lowest_before", "p_highest_before.v()", "p_lowest_before.v()",
        before[2], before[0]);
    print_point_line(olv::debug_out(), "p_highest_after", "p_lowest_after", "p_highest_after .v()", "p_lowest_after .v()",
        after[2], after[0]);

    // Tables 0, 1, 2 are red, green, blue; point components 2, 1, 0.
    for (std::size_t table = 0; table < gray_adjust_tables.size(); ++table) {
        const std::size_t component = 2 - table;
        const std::array<float, 3> b{before[0][component], before[1][component], before[2][component]};
        const std::array<float, 3> a{after[0][component], after[1][component], after[2][component]};
        // Equal dark and bright greys (the start state among them) leave
        // nothing to stretch between: the curve stays the identity.
        if (!(b[2] != b[0])) {
            continue;
        }
        for (int v = 0; v < 256; ++v) {
            gray_adjust_tables[table][static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(curve_value(v, b, a));
        }
    }

    const float x = tint_strength(fader_tinting);
    for (auto& table : gray_adjust_tables) {
        for (std::size_t v = 0; v < table.size(); ++v) {
            const float blended = static_cast<float>(table[v]) * x + static_cast<float>(v) * (1.0f - x);
            table[v] = static_cast<std::uint8_t>(static_cast<int>(blended));
        }
    }
}

// ---------------------------------------------------------------------------
// Display colour table

void MainWindow::neutral_icc_lut(olv::image_unified<olv::image_simple<4, unsigned char>>& table)
{
    if (table.data == nullptr) {
        return;
    }
    const std::size_t count = std::min(table.size, table_entries);
    auto* entries = reinterpret_cast<std::uint32_t*>(table.data);
    for (std::size_t i = 0; i < count; ++i) {
        entries[i] = static_cast<std::uint32_t>(i) + 0xFF000000u;
    }
}

namespace {

// The photo's embedded profile bytes when its pixels need the colour table:
// it has a transform to sRGB and a profile other than the working sRGB.
// Empty otherwise; a transform left over without a profile record (the
// image's assignment keeps the transforms of its last profile) does not
// count.
std::pair<const unsigned char*, std::size_t> profile_needing_table(const olv::image_freeimage& photo)
{
    const FIICCPROFILE* record = photo.get_icc_profile();
    if (photo.get_icc_profile_transform() == nullptr || record == nullptr || record->data == nullptr ||
        record->size <= 0 || photo.has_working_srgb_profile()) {
        return {nullptr, 0};
    }
    return {static_cast<const unsigned char*>(record->data), static_cast<std::size_t>(record->size)};
}

} // namespace

void MainWindow::update_icc_lut()
{
    olv::step_timer timer("calculating icc_profile_lut", true, 0);
    const std::pair<const unsigned char*, std::size_t> profile = profile_needing_table(image_input_rotated);
    if (profile.first == nullptr) {
        icc_profile_lut = olv::image_unified<olv::image_simple<4, unsigned char>>();
        icc_profile_lut_source.clear();
        return;
    }
    if (icc_profile_lut.width != table_width || icc_profile_lut.height != table_height) {
        icc_profile_lut = olv::image_unified<olv::image_simple<4, unsigned char>>(table_width, table_height, false);
        // The spare row after the 2^24 entries is never read; it is set
        // once so that the table holds no unset memory.
        std::memset(reinterpret_cast<std::uint32_t*>(icc_profile_lut.data) + table_entries, 0,
            (icc_profile_lut.size - table_entries) * sizeof(std::uint32_t));
    }
    neutral_icc_lut(icc_profile_lut);
    icc_profile_lut.apply_icc_profile(image_input_rotated.get_icc_profile_transform());
    icc_profile_lut_source.assign(profile.first, profile.first + profile.second);
}

bool sv_compute::display_table_current(const MainWindow& window)
{
    const std::pair<const unsigned char*, std::size_t> profile = profile_needing_table(window.image_input_rotated);
    if (profile.first == nullptr) {
        return window.icc_profile_lut.data == nullptr;
    }
    return window.icc_profile_lut.data != nullptr && window.icc_profile_lut_source.size() == profile.second &&
           std::equal(profile.first, profile.first + profile.second, window.icc_profile_lut_source.begin());
}
