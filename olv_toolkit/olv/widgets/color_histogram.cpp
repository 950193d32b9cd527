#include "olv/widgets/color_histogram.h"

#include "olv/core/step_timer.h"
#include "olv/core/threaded_process.h"

#include <QRect>
#include <QtGlobal>

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace olv {

namespace {

using counts = std::array<std::uint64_t, 256>;

// Per-band counting tables: four tables, so that neighbouring samples of the
// same value do not wait for each other's increments.
struct band_tables
{
    std::uint64_t t[4][256];

    band_tables() { std::memset(t, 0, sizeof(t)); }

    void add_to(counts& total) const
    {
        for (int v = 0; v < 256; ++v) {
            total[static_cast<std::size_t>(v)] += t[0][v] + t[1][v] + t[2][v] + t[3][v];
        }
    }
};

// Below this many pixels the calling thread counts alone: handing out bands
// costs more than it saves.
constexpr std::uint64_t band_threshold = 256 * 1024;

// Counts the rows 0 .. height - 1 with count_row(y, tables), in row bands on
// the toolkit's band runner when the image is large. count_row must not
// throw.
template <typename RowCounter>
counts count_rows(int width, int height, const RowCounter& count_row)
{
    counts total{};
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    if (pixels < band_threshold || height < 2) {
        band_tables tables;
        for (int y = 0; y < height; ++y) {
            count_row(y, tables);
        }
        tables.add_to(total);
        return total;
    }
    std::mutex merge_lock;
    threaded_process(
        QRect(0, 0, width, height),
        [&](QRect band) {
            band_tables tables;
            for (int y = band.top(); y <= band.bottom(); ++y) {
                count_row(y, tables);
            }
            std::lock_guard<std::mutex> guard(merge_lock);
            tables.add_to(total);
        },
        false, 0);
    return total;
}

// One row of 8-bit samples. Masks hold long runs of one value: a block of 16
// equal bytes is added to a run kept in registers instead of 16 increments.
void count_w8_row(const unsigned char* p, std::ptrdiff_t n, band_tables& tables)
{
    std::uint64_t(&t)[4][256] = tables.t;
    std::ptrdiff_t x = 0;
    unsigned run_value = 0;
    std::uint64_t run_length = 0;
    for (; x + 16 <= n; x += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x));
        const unsigned first = p[x];
        const __m128i repeated = _mm_set1_epi8(static_cast<char>(first));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(block, repeated)) == 0xFFFF) {
            if (first != run_value) {
                t[0][run_value] += run_length;
                run_value = first;
                run_length = 0;
            }
            run_length += 16;
            continue;
        }
        std::uint64_t lo;
        std::uint64_t hi;
        std::memcpy(&lo, p + x, 8);
        std::memcpy(&hi, p + x + 8, 8);
        for (int shift = 0; shift < 64; shift += 32) {
            ++t[0][(lo >> shift) & 0xFF];
            ++t[1][(lo >> (shift + 8)) & 0xFF];
            ++t[2][(lo >> (shift + 16)) & 0xFF];
            ++t[3][(lo >> (shift + 24)) & 0xFF];
            ++t[0][(hi >> shift) & 0xFF];
            ++t[1][(hi >> (shift + 8)) & 0xFF];
            ++t[2][(hi >> (shift + 16)) & 0xFF];
            ++t[3][(hi >> (shift + 24)) & 0xFF];
        }
    }
    t[0][run_value] += run_length;
    for (; x < n; ++x) {
        ++t[x & 3][p[x]];
    }
}

// One row of 32-bit pixels (bytes B, G, R, A), sample(b, g, r) per pixel.
template <typename Sample>
void count_bgra_row(const unsigned char* p, std::ptrdiff_t n, band_tables& tables, const Sample& sample)
{
    for (std::ptrdiff_t x = 0; x < n; ++x, p += 4) {
        ++tables.t[x & 3][sample(p[0], p[1], p[2])];
    }
}

// The first bin at or beyond `from` (searching up before down, one step
// further each round) whose share is below threshold; `from` when the search
// reaches bin 254 or bin 1 first, or when `from` is an end bin.
int gap_near(const std::array<float, 256>& h, int from, double threshold)
{
    if (from < 1 || from > 254) {
        return from;
    }
    for (int s = 0;; ++s) {
        if (h[static_cast<std::size_t>(from + s)] < threshold) {
            return from + s;
        }
        if (h[static_cast<std::size_t>(from - s)] < threshold) {
            return from - s;
        }
        if (from + s > 253 || from - s <= 1) {
            return from;
        }
    }
}

// The estimate of the header over the unscaled shares h; writes the bins
// (scaled when a valley is found) and the points.
//
// The walks of every pass add the same shares in the same order, so their
// running sums are formed once, and since a larger threshold is first
// exceeded no earlier, each walk resumes where the previous pass stopped.
// Once neither walk finds a bin, no later pass can change anything: the
// outcome (bins left as shares, points kept) is then settled without running
// the passes up to a threshold of 100.
void estimate(const std::array<float, 256>& h, float largest, float minimum_bar, color_histogram& histogram)
{
    histogram.bins = h;

    int k = 255;
    double prefix = 0.0;
    for (int i = 0; i < 256; ++i) {
        prefix += h[static_cast<std::size_t>(i)];
        if (prefix > 0.5) {
            k = i;
            break;
        }
    }
    const int p = gap_near(h, k, 0.01);
    const int q = gap_near(h, p, 0.005);
    const int c = std::max(q, 128);

    double upward[256];
    double downward[256];
    double sum = 0.0;
    for (int i = c; i <= 255; ++i) {
        sum += h[static_cast<std::size_t>(i)];
        upward[i] = sum;
    }
    sum = 0.0;
    for (int i = c; i >= 1; --i) {
        sum += h[static_cast<std::size_t>(i)];
        downward[i] = sum;
    }

    int white_bin = c;
    int black_bin = c;
    double threshold = 0.007;
    for (;;) {
        while (white_bin <= 255 && !(upward[white_bin] > threshold)) {
            ++white_bin;
        }
        const bool white_found = white_bin <= 255;
        if (white_found) {
            histogram.white_point = static_cast<float>(white_bin - 5) / 255.0f;
        }
        while (black_bin >= 1 && !(downward[black_bin] > threshold)) {
            --black_bin;
        }
        const bool black_found = black_bin >= 1;
        if (black_found) {
            histogram.black_point = static_cast<float>(black_bin + 5) / 255.0f;
        }

        if (std::fabs(histogram.white_point - histogram.black_point) >= 0.1) {
            for (float& bin : histogram.bins) {
                bin /= largest;
                if (bin >= 0.001f && bin <= minimum_bar) {
                    bin = minimum_bar;
                }
            }
            if (histogram.black_point > histogram.white_point) {
                std::swap(histogram.black_point, histogram.white_point);
            }
            return;
        }
        if (!white_found && !black_found) {
            return;
        }
        threshold += 0.002;
        if (threshold > 100.0) {
            return;
        }
    }
}

// Shares from the counts (bin i from value 255 - i), then the estimate. No
// samples: every bin 0, the points kept.
void settle(const counts& values, float minimum_bar, color_histogram& histogram)
{
    std::uint64_t samples = 0;
    for (std::uint64_t n : values) {
        samples += n;
    }
    if (samples == 0) {
        histogram.bins.fill(0.0f);
        return;
    }
    std::array<float, 256> h;
    float largest = 0.0f;
    for (int i = 0; i < 256; ++i) {
        const std::uint64_t n = values[static_cast<std::size_t>(255 - i)];
        // Correctly rounded, so equal to a float division of the two counts
        // whenever both are exact floats.
        const float share = static_cast<float>(static_cast<double>(n) / static_cast<double>(samples));
        h[static_cast<std::size_t>(i)] = share;
        largest = std::max(largest, share);
    }
    estimate(h, largest, minimum_bar, histogram);
}

template <typename T>
bool is_empty(const image_access<T>& view)
{
    return view.data == nullptr || view.width <= 0 || view.height <= 0;
}

} // namespace

void color_histogram::calculate_argb32(const image_access<pixel_argb>& view)
{
    step_timer timer("histogram calculation", true);
    if (is_empty(view)) {
        bins.fill(0.0f);
        return;
    }
    const auto brightness = [](unsigned b, unsigned g, unsigned r) { return (77 * r + 150 * g + 29 * b) >> 8; };
    const counts values = count_rows(view.width, view.height, [&](int y, band_tables& tables) {
        count_bgra_row(reinterpret_cast<const unsigned char*>(view.row(y)), view.width, tables, brightness);
    });
    settle(values, 0.012f, *this);
}

void color_histogram::calculate_w8(const image_access<pixel_w>& view)
{
    if (is_empty(view)) {
        bins.fill(0.0f);
        return;
    }
    const counts values = count_rows(view.width, view.height, [&](int y, band_tables& tables) {
        count_w8_row(reinterpret_cast<const unsigned char*>(view.row(y)), view.width, tables);
    });
    settle(values, 0.005f, *this);
}

void color_histogram::calculate_chroma(const image_unified<image_freeimage>& image, int key_channel)
{
    step_timer timer("histogram calculation", true);
    const int width = image.width();
    const int height = image.height();
    if (width <= 0 || height <= 0) {
        return;
    }
    if (image.bytes_per_pixel() != 4) {
        qWarning("color_histogram::calculate_chroma: the image has %d bits per pixel, 32 are needed; histogram "
                 "left as it was.",
            image.bytes_per_pixel() * 8);
        return;
    }
    // Bytes B, G, R: the key channel's offset and the other two.
    const int key = key_channel == 1 ? 2 : (key_channel == 2 ? 1 : 0);
    const int other_1 = key == 0 ? 1 : 0;
    const int other_2 = key == 2 ? 1 : 2;
    const auto dominance = [key, other_1, other_2](unsigned b, unsigned g, unsigned r) {
        const int channel[3] = {static_cast<int>(b), static_cast<int>(g), static_cast<int>(r)};
        const int d = 2 * channel[key] - channel[other_1] - channel[other_2];
        return d <= 0 ? 0 : d / 2;
    };
    const counts values = count_rows(width, height, [&](int y, band_tables& tables) {
        count_bgra_row(image.data_row(y), width, tables, dominance);
    });
    settle(values, 0.003f, *this);
}

} // namespace olv
