// The band scan for the subject's extremes.
//
// A band does not look at every pixel of its area: it looks for its first
// row with a subject pixel from the top, for its last one from the bottom,
// and in the rows between only at the columns left of its leftmost and
// right of its rightmost column so far. Rows are taken from the top in the
// rows between, and every comparison is strict, so the points are the ones
// a plain row-by-row walk with strict comparisons records.

#include "compute/sv_bounds.h"

#include "compute/sv_compute_pass.h"
#include "compute/sv_control_values.h"
#include "olv/core/image_threaded_process.h"
#include "window/sv_mainwindow.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace sv_bounds {

namespace {

// The three masks' bytes of one row.
struct mask_rows
{
    const unsigned char* working;
    const unsigned char* brush;
    const unsigned char* stain;

    bool subject_at(int x) const { return subject_value(working[x], brush[x], stain[x]) > 0; }
};

// Bit i is set when pixel x + i is subject, for 16 pixels from x.
inline unsigned subject_bits16(const mask_rows& r, int x)
{
    const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.working + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.brush + x));
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.stain + x));
    const __m128i zero = _mm_setzero_si128();
    const __m128i k127 = _mm_set1_epi8(127);
    const __m128i untouched = _mm_and_si128(_mm_cmpeq_epi8(b, k127), _mm_cmpeq_epi8(s, k127));
    if (_mm_movemask_epi8(untouched) == 0xFFFF) {
        // No marking: the subject is where the working mask is above 0.
        return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(o, zero))) & 0xFFFFu;
    }
    // o + a(b) + a(s) in 16-bit lanes (-510..765).
    const __m128i w127 = _mm_set1_epi16(127);
    const __m128i w255 = _mm_set1_epi16(255);
    auto term = [&](__m128i u) {
        const __m128i doubled = _mm_sub_epi16(_mm_add_epi16(u, u), w255);
        return _mm_andnot_si128(_mm_cmpeq_epi16(u, w127), doubled);
    };
    auto half = [&](__m128i o16, __m128i b16, __m128i s16) {
        const __m128i sum = _mm_add_epi16(_mm_add_epi16(o16, term(b16)), term(s16));
        return _mm_cmpgt_epi16(sum, _mm_setzero_si128());
    };
    const __m128i low = half(_mm_unpacklo_epi8(o, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(s, zero));
    const __m128i high = half(_mm_unpackhi_epi8(o, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(s, zero));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
}

// The columns a band visits: first, first + step, ... up to last (on the
// grid), or none when last < first.
struct column_grid
{
    int first;
    int last;
    int step;

    // The smallest grid column above x.
    int above(int x) const { return x < first ? first : first + ((x - first) / step + 1) * step; }
};

// The first grid column from `from` (on the grid) up to `to` with a subject
// pixel, or -1.
int first_subject(const mask_rows& r, const column_grid& g, int from, int to)
{
    int x = from;
    if (g.step == 1) {
        for (; x + 16 <= to + 1; x += 16) {
            if (const unsigned bits = subject_bits16(r, x)) {
                return x + __builtin_ctz(bits);
            }
        }
    }
    for (; x <= to; x += g.step) {
        if (r.subject_at(x)) {
            return x;
        }
    }
    return -1;
}

// The last grid column from `to` (on the grid) down to `from` with a
// subject pixel, or -1.
int last_subject(const mask_rows& r, const column_grid& g, int from, int to)
{
    int x = to;
    if (g.step == 1) {
        for (; x - 15 >= from; x -= 16) {
            if (const unsigned bits = subject_bits16(r, x - 15)) {
                return x - 15 + (31 - __builtin_clz(bits));
            }
        }
    }
    for (; x >= from; x -= g.step) {
        if (r.subject_at(x)) {
            return x;
        }
    }
    return -1;
}

// Where a scan runs, fixed before the first band starts.
struct scan_area
{
    const mask_image* working;
    const mask_image* brush;
    const mask_image* stain;
    column_grid columns;
    // The first row (before the band's own first row is taken into
    // account) and the last row the crop allows, both within -1 .. height.
    long long first_row;
    long long last_row;
};

mask_rows rows_at(const scan_area& a, int y)
{
    const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(y) * a.working->width;
    return mask_rows{a.working->data + offset, a.brush->data + offset, a.stain->data + offset};
}

enum point_index
{
    left_point = 0,
    right_point = 1,
    top_point = 2,
    bottom_point = 3
};

// One band: rows y1 .. y2. Returns false when it found no subject pixel.
bool scan_band(const scan_area& a, int y1, int y2, extremes& e)
{
    const column_grid& g = a.columns;
    if (g.last < g.first) {
        return false;
    }
    const long long r0 = std::max(a.first_row, static_cast<long long>(y1));
    const long long r_last = std::min(a.last_row, static_cast<long long>(y2));
    if (r0 > r_last) {
        return false;
    }
    const int step = g.step;
    const int first_row = static_cast<int>(r0);
    const int count = static_cast<int>((r_last - r0) / step) + 1;
    auto row_of = [&](int k) { return first_row + k * step; };

    // The first row with a subject pixel.
    int k_top = 0;
    int first = -1;
    for (; k_top < count; ++k_top) {
        first = first_subject(rows_at(a, row_of(k_top)), g, g.first, g.last);
        if (first >= 0) {
            break;
        }
    }
    if (first < 0) {
        return false;
    }
    const int y_top = row_of(k_top);
    const int last = last_subject(rows_at(a, y_top), g, first, g.last);
    e.left = first;
    e.points[left_point] = QPoint(first, y_top);
    if (last > e.right) {
        e.right = last;
        e.points[right_point] = QPoint(last, y_top);
    }
    e.top = y_top;
    e.points[top_point] = QPoint(first, y_top);
    if (y_top > e.bottom) {
        e.bottom = y_top;
        e.points[bottom_point] = QPoint(first, y_top);
    }

    // The last row with a subject pixel, below the first.
    int k_bottom = count - 1;
    for (; k_bottom > k_top; --k_bottom) {
        const int x = first_subject(rows_at(a, row_of(k_bottom)), g, g.first, g.last);
        if (x >= 0) {
            e.bottom = row_of(k_bottom);
            e.points[bottom_point] = QPoint(x, e.bottom);
            break;
        }
    }

    // The rows after the first, down to the last: only columns outside the
    // columns found so far.
    for (int k = k_top + 1; k <= k_bottom; ++k) {
        const int y = row_of(k);
        const mask_rows r = rows_at(a, y);
        if (e.left > g.first) {
            const int x = first_subject(r, g, g.first, e.left - 1);
            if (x >= 0) {
                e.left = x;
                e.points[left_point] = QPoint(x, y);
            }
        }
        const int from = g.above(e.right);
        if (from <= g.last) {
            const int x = last_subject(r, g, from, g.last);
            if (x >= 0) {
                e.right = x;
                e.points[right_point] = QPoint(x, y);
            }
        }
    }
    return true;
}

// The nearest integer of a value in single precision, halves away from
// zero, limited to lo .. hi.
long long nearest_limited(double v, long long lo, long long hi)
{
    const long long n = std::lround(static_cast<float>(v));
    return std::min(hi, std::max(lo, n));
}

} // namespace

extremes scan_subject(const mask_image& working, const mask_image& brush, const mask_image& stain, const QRectF& crop,
    QPoint shift, bool coarse)
{
    const int w = working.width;
    const int h = working.height;
    extremes shared = extremes::none_found(w, h);
    const bool same_size = brush.width == w && brush.height == h && stain.width == w && stain.height == h;
    if (!same_size || working.size == 0 || brush.size == 0 || stain.size == 0) {
        return shared;
    }

    // Limited values: every conversion below stays defined.
    const QRectF c = sv_compute::sanitised_crop(crop, w, h);
    const double cx = c.x() - shift.x();
    const double cy = c.y() - shift.y();
    const double x_end = cx + c.width();
    const double y_end = cy + c.height();

    scan_area area{&working, &brush, &stain, column_grid{0, -1, coarse ? 10 : 1}, 0, -1};
    const long long x0 = nearest_limited(cx, 0, w);
    // Columns up to x_end (full) or below it (coarse), and up to w - 1.
    const double x_limit = std::min(coarse ? std::ceil(x_end) - 1.0 : std::floor(x_end), static_cast<double>(w - 1));
    if (x0 <= w - 1 && x_limit >= static_cast<double>(x0)) {
        const int first = static_cast<int>(x0);
        const int limit = static_cast<int>(x_limit);
        area.columns = column_grid{first, first + (limit - first) / area.columns.step * area.columns.step,
            area.columns.step};
    }
    area.first_row = nearest_limited(cy, -1, h);
    area.last_row = static_cast<long long>(std::min(static_cast<double>(h), std::max(-1.0, std::floor(y_end))));

    std::mutex merge;
    olv::image_threaded_process<olv::image_simple<1, unsigned char>, 0>(
        QRect(0, 0, w, h),
        [&](QRect band) {
            extremes e = extremes::none_found(w, h);
            if (!scan_band(area, band.top(), band.bottom(), e)) {
                return;
            }
            std::lock_guard<std::mutex> lock(merge);
            shared.take_further(e);
        },
        false);
    return shared;
}

float rotation_angle(const MainWindow& window)
{
    const float dial = window.dial_rotation != nullptr
                           ? static_cast<float>(static_cast<double>(window.dial_rotation->value()) / 1000.0)
                           : 0.0f;
    return dial + window.rotation_correction_angle;
}

bool holds_varied_pixels(const mask_image& image)
{
    if (image.size == 0 || image.data == nullptr) {
        return false;
    }
    const unsigned char* begin = image.data;
    const unsigned char* end = begin + image.size;
    const unsigned char value = *begin;
    return std::find_if(begin, end, [value](unsigned char v) { return v != value; }) != end;
}

shrink_state& state()
{
    static shrink_state s;
    return s;
}

} // namespace sv_bounds
