// The working mask and the markings laid over it: the combined mask mapped
// through the levels editor into the working mask (update_mask), the polygon
// tool's shapes rasterised into the polygon mask with their fill clicks
// (update_polygons), and the merges of the polygon and stain masks into the
// working mask.
//
// Values: the combined mask holds transparency (0 subject, 255 background),
// the working mask opacity (255 subject, 0 transparent); in the markings 127
// has no effect, and a marking value v turns a mask value m into
// m + 2v - 255, clamped to 0..255.
//
// Everything that reads the window (levels editor, crop, shift, sizes) runs
// on the GUI thread before the first band is queued; the bands get copies.

#include "compute/sv_compute_pass.h"
#include "window/sv_mainwindow.h"

#include "olv/core/image_threaded_process.h"
#include "olv/core/step_timer.h"

#include <QRect>
#include <QRectF>

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using mask_image = olv::image_unified<olv::image_simple<1, unsigned char>>;

// ---------------------------------------------------------------------------
// Levels

// The levels editor's points as the mapping uses them: each in 0..1.
struct levels_points
{
    float black = 0.0f;
    float white = 1.0f;
    float midrange = 0.5f;
};

// A point read from the editor (or restored from settings or a brush file):
// NaN is the point's default, anything else is held to 0..1.
float sane_point(float value, float fallback)
{
    if (std::isnan(value)) {
        return fallback;
    }
    return std::min(1.0f, std::max(0.0f, value));
}

// GUI thread only. Without an editor the points are black 0, white 1 and
// midrange 0.5.
levels_points read_levels(const olv::black_white_point_optimizer* editor)
{
    levels_points points;
    if (editor != nullptr) {
        points.black = sane_point(editor->value_black, 0.0f);
        points.white = sane_point(editor->value_white, 1.0f);
        points.midrange = sane_point(editor->value_midrange, 0.5f);
    }
    return points;
}

// The working-mask value of every combined-mask value U (index U): the
// levels mapping of the opacity T = 255 - U. With B, Wt and M the black,
// white and middle levels:
//   T < M:  the nearest integer of max(0, T - B) * 127 / (M - B);
//   T >= M: 128 + the nearest integer of max(0, T - M) * 128 / (Wt - M);
//   T > Wt: 255; then held to 0..255.
// Levels and scales in single precision, products rounded with halves to
// even; a difference of 0 divides by 1. The points are in 0..1, so every
// product stays far inside the int range.
std::array<unsigned char, 256> levels_table(const levels_points& points)
{
    const int black = static_cast<int>(points.black * 255.0f);
    const int white = static_cast<int>(points.white * 255.0f);
    const int middle = static_cast<int>(static_cast<float>(white - black) * points.midrange + static_cast<float>(black));
    const int lower_span = middle - black;
    const int upper_span = white - middle;
    const float lower_scale = 127.0f / static_cast<float>(lower_span == 0 ? 1 : lower_span);
    const float upper_scale = 128.0f / static_cast<float>(upper_span == 0 ? 1 : upper_span);

    std::array<unsigned char, 256> table{};
    for (int t = 0; t < 256; ++t) {
        int value;
        if (t < middle) {
            value = static_cast<int>(std::nearbyint(static_cast<float>(std::max(0, t - black)) * lower_scale));
        } else {
            value = 128 + static_cast<int>(std::nearbyint(static_cast<float>(std::max(0, t - middle)) * upper_scale));
        }
        if (t > white) {
            value = 255;
        }
        table[static_cast<std::size_t>(255 - t)] = static_cast<unsigned char>(std::min(255, std::max(0, value)));
    }
    return table;
}

// ---------------------------------------------------------------------------
// Merge rule

// m + 2v - 255 held to 0..255 where v is not 127, for n pixels: 16 at a
// time in 16-bit lanes (the pack saturates to 0..255), the rest one by one.
// Sixteen neutral overlay pixels leave the mask untouched (neither read nor
// written): an overlay is mostly neutral.
void merge_run(const unsigned char* overlay, unsigned char* mask, std::size_t n)
{
    std::size_t i = 0;
    const __m128i zero = _mm_setzero_si128();
    const __m128i neutral = _mm_set1_epi8(127);
    const __m128i bias = _mm_set1_epi16(255);
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(overlay + i));
        const __m128i keep = _mm_cmpeq_epi8(v, neutral);
        if (_mm_movemask_epi8(keep) == 0xFFFF) {
            continue;
        }
        const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + i));
        const __m128i v_low = _mm_unpacklo_epi8(v, zero);
        const __m128i v_high = _mm_unpackhi_epi8(v, zero);
        const __m128i low = _mm_sub_epi16(_mm_add_epi16(_mm_unpacklo_epi8(m, zero), _mm_add_epi16(v_low, v_low)), bias);
        const __m128i high =
            _mm_sub_epi16(_mm_add_epi16(_mm_unpackhi_epi8(m, zero), _mm_add_epi16(v_high, v_high)), bias);
        const __m128i merged = _mm_packus_epi16(low, high);
        const __m128i result = _mm_or_si128(_mm_and_si128(keep, m), _mm_andnot_si128(keep, merged));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(mask + i), result);
    }
    for (; i < n; ++i) {
        const int v = overlay[i];
        if (v != 127) {
            mask[i] = static_cast<unsigned char>(std::min(255, std::max(0, mask[i] + 2 * v - 255)));
        }
    }
}

// Merges the overlay into the mask (both w x h, packed) over area, which
// lies inside both, in row bands of the mask.
void merge_area(const mask_image& overlay, mask_image& mask, const QRect& area)
{
    const unsigned char* const source = overlay.data;
    const std::ptrdiff_t stride = mask.width;
    olv::image_threaded_process<olv::image_simple<1, unsigned char>, 0>(
        mask, area,
        [source, stride](mask_image& target, QRect band) {
            const std::size_t n = static_cast<std::size_t>(band.width());
            for (int y = band.top(); y <= band.bottom(); ++y) {
                const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(y) * stride + band.left();
                merge_run(source + offset, target.data + offset, n);
            }
        },
        false);
}

std::uint64_t pixel_count(long long width, long long height)
{
    return width > 0 && height > 0 ? static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) : 0;
}

// ---------------------------------------------------------------------------
// Shapes

// Two shape lists are the same when every shape has the same flag and the
// same points; coordinates compare as floats (two NaNs count as equal, so
// that a list holding one is not redrawn at every pass).
bool same_coordinate(float a, float b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

bool same_shapes(const std::vector<mask_polygon>& a, const std::vector<mask_polygon>& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].white != b[i].white || a[i].points.size() != b[i].points.size()) {
            return false;
        }
        for (std::size_t k = 0; k < a[i].points.size(); ++k) {
            if (!same_coordinate(a[i].points[k].first, b[i].points[k].first) ||
                !same_coordinate(a[i].points[k].second, b[i].points[k].second)) {
                return false;
            }
        }
    }
    return true;
}

// The list before the first rasterisation: one white shape without points,
// so that the first call always draws.
std::vector<mask_polygon> unrasterised_list()
{
    mask_polygon empty;
    empty.white = true;
    return std::vector<mask_polygon>{empty};
}

bool finite_shape(const mask_polygon& shape)
{
    return std::all_of(shape.points.begin(), shape.points.end(),
        [](const std::pair<float, float>& p) { return std::isfinite(p.first) && std::isfinite(p.second); });
}

// trunc(fraction x size) in single precision. Points come from brush files:
// the product is held to +-2^30 pixels first, far beyond any photo, so the
// conversion to int is always defined and drawing stays inside the int
// range the filled-polygon operation accepts.
int to_pixel(float fraction, float size)
{
    constexpr float limit = 1073741824.0f;
    const float product = fraction * size;
    return static_cast<int>(std::min(limit, std::max(-limit, product)));
}

// ---------------------------------------------------------------------------
// Fill

struct seed
{
    int x;
    int y;
};

// Scan-line flood fill from (sx, sy), which lies inside the w x h masks. A
// pixel is open while its working-mask value differs from value; every
// open pixel that a run reaches gets value in the working and the polygon
// mask. Each run pushes the first neighbour above and below it without
// looking at it, and later the neighbours that start an open stretch (the
// history bytes); the left run starts even when the seed itself was closed.
// So a fill can pass between regions that touch only at a corner next to
// the start of a run.
//
// The queue is kept between fills with a reservation of 1,000,100 entries;
// processed entries are dropped in blocks of 1,000,000. Every pushed entry
// comes from a pixel that has just turned closed, so a fill pushes at most
// two entries per pixel and always ends. GUI thread only.
void flood_fill(unsigned char* working, unsigned char* polygon, int w, int h, int sx, int sy, unsigned char value)
{
    constexpr std::size_t reservation = 1000100;
    constexpr std::size_t drop = 1000000;
    static std::vector<seed> queue;
    if (queue.capacity() < reservation) {
        queue.reserve(reservation);
    }
    queue.clear();
    queue.push_back(seed{sx, sy});

    const std::ptrdiff_t stride = w;
    std::size_t i = 0;
    while (i < queue.size()) {
        const int x = queue[i].x;
        const int y = queue[i].y;
        unsigned char* const m = working + static_cast<std::ptrdiff_t>(y) * stride;
        unsigned char* const p = polygon + static_cast<std::ptrdiff_t>(y) * stride;
        const unsigned char* const above = y > 0 ? m - stride : nullptr;
        const unsigned char* const below = y + 1 < h ? m + stride : nullptr;
        bool up_pushed = false;
        bool down_pushed = false;
        unsigned char up_history = 0;
        unsigned char down_history = 0;

        auto neighbour = [value](const unsigned char* row, int c, int ny, unsigned char& history, bool& pushed) {
            history = static_cast<unsigned char>(history + (row[c] != value ? 1 : 0));
            if (!pushed) {
                queue.push_back(seed{c, ny});
                pushed = true;
            } else if ((history & 3) == 1) {
                queue.push_back(seed{c, ny});
            }
            history = static_cast<unsigned char>(history * 2);
        };
        auto visit = [&](int c) {
            if (above != nullptr) {
                neighbour(above, c, y - 1, up_history, up_pushed);
            }
            if (below != nullptr) {
                neighbour(below, c, y + 1, down_history, down_pushed);
            }
            m[c] = value;
            p[c] = value;
        };

        for (int c = x; c < w && m[c] != value; ++c) {
            visit(c);
        }
        up_history = 0;
        down_history = 0;
        for (int c = x - 1; c >= 0 && m[c] != value; --c) {
            visit(c);
        }

        ++i;
        if (i > drop) {
            queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(drop));
            i -= drop;
        }
    }
    queue.clear();
}

} // namespace

// ---------------------------------------------------------------------------
// Working mask

namespace {

// The working mask's rows as update_mask writes them: the combined mask,
// shifted by the mask shift, through the levels table; 0 outside the crop,
// the table's value of 255 where the crop reaches beyond the combined mask.
// Built on the GUI thread; rows may then be written from any thread.
class levels_rows
{
public:
    levels_rows(MainWindow& window, const olv::image_access<olv::pixel_argb>& input,
        const olv::image_access<olv::pixel_w>& mask, int w)
        : mask_(mask)
    {
        if (!(window.rect_crop.width() > 0.0) || !(window.rect_crop.height() > 0.0)) {
            window.rect_crop = QRectF(0.0, 0.0, input.width, input.height);
        }
        // The rotation controls and the rotation correction call this
        // outside the pass: a crop restored with values that are not finite
        // or far outside is made safe for the integer conversions here too.
        const QRectF crop = sv_compute::sanitised_crop(window.rect_crop, input.width, input.height);
        table_ = levels_table(read_levels(window.black_white_point_optimizer));
        crop_top_ = crop.y();
        crop_bottom_ = crop.y() + crop.height();
        const long long crop_left = static_cast<long long>(crop.x());
        const long long crop_right = static_cast<long long>(crop.x() + crop.width());
        shift_x_ = window.mask_shift.x();
        shift_y_ = window.mask_shift.y();
        has_source_ = mask.data != nullptr && mask.width > 0 && mask.height > 0;
        // Output columns whose source column lies inside the crop, and
        // those of them whose source column lies inside the mask.
        first_ = std::max(0LL, crop_left - shift_x_);
        last_ = std::min(static_cast<long long>(w) - 1, crop_right - shift_x_);
        source_first_ = std::max(first_, -shift_x_);
        source_last_ = has_source_ ? std::min(last_, static_cast<long long>(mask.width) - 1 - shift_x_)
                                   : source_first_ - 1;
    }

    // Columns left .. right of row y into out[0 .. right - left].
    void write(int y, long long left, long long right, unsigned char* out) const
    {
        const long long source_y = y + shift_y_;
        const double crop_y = static_cast<double>(source_y);
        if (!(crop_top_ <= crop_y && crop_y <= crop_bottom_) || first_ > last_) {
            fill(out, left, left, right, 0);
            return;
        }
        fill(out, left, left, std::min(right, first_ - 1), 0);
        fill(out, left, std::max(left, last_ + 1), right, 0);
        const unsigned char outside_mask = table_[255];
        const bool row_inside = has_source_ && source_y >= 0 && source_y < mask_.height;
        if (!row_inside || source_first_ > source_last_) {
            fill(out, left, std::max(left, first_), std::min(right, last_), outside_mask);
            return;
        }
        fill(out, left, std::max(left, first_), std::min(right, source_first_ - 1), outside_mask);
        fill(out, left, std::max(left, source_last_ + 1), std::min(right, last_), outside_mask);
        const unsigned char* in = &mask_.row(static_cast<int>(source_y))->value;
        const long long from = std::max(left, source_first_);
        const long long to = std::min(right, source_last_);
        for (long long x = from; x <= to; ++x) {
            out[x - left] = table_[in[x + shift_x_]];
        }
    }

private:
    // out holds columns from `left`; sets columns a .. b (when any).
    static void fill(unsigned char* out, long long left, long long a, long long b, unsigned char value)
    {
        if (b >= a) {
            std::memset(out + (a - left), value, static_cast<std::size_t>(b - a + 1));
        }
    }

    olv::image_access<olv::pixel_w> mask_;
    std::array<unsigned char, 256> table_{};
    double crop_top_ = 0.0;
    double crop_bottom_ = 0.0;
    long long shift_x_ = 0;
    long long shift_y_ = 0;
    bool has_source_ = false;
    long long first_ = 0;
    long long last_ = -1;
    long long source_first_ = 0;
    long long source_last_ = -1;
};

} // namespace

void MainWindow::update_mask(QRect rect, olv::image_access<olv::pixel_argb> input,
    olv::image_access<olv::pixel_w> mask, olv::image_access<olv::pixel_w> optimized, bool)
{
    // Neither the pass rectangle nor the flag limits the work.
    (void)rect;

    const int w = optimized.width;
    const int h = optimized.height;
    const levels_rows rows(*this, input, mask, w);
    olv::step_timer timer("update_mask", true, 4 * pixel_count(w, h));
    if (optimized.data == nullptr || w <= 0 || h <= 0) {
        return;
    }

    olv::image_threaded_process<olv::image_simple<1, unsigned char>, 0>(
        QRect(0, 0, w, h),
        [&rows, optimized, w](QRect band) {
            for (int y = band.top(); y <= band.bottom(); ++y) {
                rows.write(y, 0, w - 1, &optimized.row(y)->value);
            }
        },
        false);
}

bool sv_compute::levels_window(MainWindow& window, QRect area, const olv::image_access<olv::pixel_argb>& input,
    const olv::image_access<olv::pixel_w>& combined, mask_image& out)
{
    const mask_image& working = window.image_mask_optimized;
    const int w = working.width;
    const int h = working.height;
    if (working.data == nullptr || w <= 0 || h <= 0 || area.isEmpty() || !QRect(0, 0, w, h).contains(area)) {
        return false;
    }
    const levels_rows rows(window, input, combined, w);
    if (out.width != area.width() || out.height != area.height() || out.data == nullptr) {
        out = mask_image(area.width(), area.height(), false);
    }
    for (int y = area.top(); y <= area.bottom(); ++y) {
        rows.write(y, area.left(), area.right(),
            out.data + static_cast<std::ptrdiff_t>(y - area.top()) * area.width());
    }
    return true;
}

bool sv_compute::polygon_merge_applies(const mask_image& polygon, const mask_image& mask)
{
    return polygon.data != nullptr && mask.data != nullptr && polygon.width == mask.width &&
           polygon.height == mask.height && mask.width >= 2 && mask.height >= 2;
}

bool sv_compute::stain_merge_applies(const mask_image& stains, const mask_image& working)
{
    return stains.data != nullptr && working.data != nullptr && stains.width == working.width &&
           stains.height == working.height && working.width >= 3 && working.height >= 3;
}

void sv_compute::merge_window(const mask_image& marking, mask_image& out, QRect area)
{
    const std::size_t n = static_cast<std::size_t>(area.width());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        merge_run(marking.data + static_cast<std::ptrdiff_t>(y) * marking.width + area.left(),
            out.data + static_cast<std::ptrdiff_t>(y - area.top()) * area.width(), n);
    }
}

// ---------------------------------------------------------------------------
// Polygons and fills

namespace {

// The shape list the polygon mask was last drawn from.
std::vector<mask_polygon>& last_rasterised_list()
{
    static std::vector<mask_polygon> kept = unrasterised_list();
    return kept;
}

} // namespace

bool sv_compute::polygon_mask_current(const MainWindow& window)
{
    return window.image_mask_polygon.width == window.image_input_rotated.width() &&
           window.image_mask_polygon.height == window.image_input_rotated.height() &&
           same_shapes(window.polygons, last_rasterised_list());
}

void MainWindow::update_polygons()
{
    const int w = image_input_rotated.width();
    const int h = image_input_rotated.height();
    if (sv_compute::polygon_mask_current(*this)) {
        return;
    }
    if (image_mask_polygon.width != w || image_mask_polygon.height != h) {
        image_mask_polygon = mask_image(w, h, true);
    }
    image_mask_polygon.fill(olv::pixel<1, unsigned char>{127});

    olv::step_timer timer("void MainWindow::update_polygons()", true, 2 * pixel_count(w, h));
    const float wf = static_cast<float>(w);
    const float hf = static_cast<float>(h);
    // A fill decides on the working mask; while that has another size (a
    // brush file loaded before the pass has sized it) the fill cannot run,
    // and the list is drawn again at the next call.
    bool all_drawn = true;
    for (const mask_polygon& shape : polygons) {
        if (!finite_shape(shape)) {
            continue;
        }
        const unsigned char value = shape.white ? 255 : 0;
        const std::size_t count = shape.points.size();
        if (count == 2) {
            const int x0 = to_pixel(shape.points[0].first, wf);
            const int y0 = to_pixel(shape.points[0].second, hf);
            const int x1 = to_pixel(shape.points[1].first, wf);
            const int y1 = to_pixel(shape.points[1].second, hf);
            image_mask_polygon.draw_polygon(
                {olv::point_2d{x0, y0}, olv::point_2d{x1, y0}, olv::point_2d{x1, y1}, olv::point_2d{x0, y1}},
                olv::pixel<1, unsigned char>{value}, false);
        } else if (count >= 3) {
            std::vector<olv::point_2d> corners;
            corners.reserve(count);
            for (const std::pair<float, float>& p : shape.points) {
                corners.push_back(olv::point_2d{to_pixel(p.first, wf), to_pixel(p.second, hf)});
            }
            image_mask_polygon.draw_polygon(corners, olv::pixel<1, unsigned char>{value}, false);
        } else if (count == 1) {
            const int sx = to_pixel(shape.points[0].first, wf);
            const int sy = to_pixel(shape.points[0].second, hf);
            if (sx < 0 || sx >= w || sy < 0 || sy >= h) {
                continue;
            }
            if (image_mask_optimized.width != w || image_mask_optimized.height != h ||
                image_mask_optimized.data == nullptr) {
                all_drawn = false;
                continue;
            }
            flood_fill(image_mask_optimized.data, image_mask_polygon.data, w, h, sx, sy, value);
        }
    }
    last_rasterised_list() = all_drawn ? polygons : unrasterised_list();
}

// ---------------------------------------------------------------------------
// Merges

void MainWindow::merge_polygon_mask(QRect rect, olv::image_unified<olv::image_simple<1, unsigned char>>& polygon_mask,
    olv::image_unified<olv::image_simple<1, unsigned char>>& mask)
{
    if (rect.left() < 0 || rect.top() < 0 || rect.width() < 2 || rect.height() < 2) {
        return;
    }
    // The rotation correction merges into a scratch mask that a stale
    // polygon mask need not match; only masks of one size are merged.
    if (!sv_compute::polygon_merge_applies(polygon_mask, mask)) {
        return;
    }
    olv::step_timer timer("void MainWindow::merge_polygon_mask(QRect, olv::image_unified<olv::image_simple<1>> &, "
                          "olv::image_unified<olv::image_simple<1>> &)",
        true, 2 * pixel_count(polygon_mask.width, polygon_mask.height));
    merge_area(polygon_mask, mask, QRect(0, 0, polygon_mask.width, polygon_mask.height));
}

void MainWindow::merge_stain_mask(QRect rect)
{
    olv::step_timer timer("void MainWindow::merge_stain_mask(QRect)", true, 2 * pixel_count(rect.width(), rect.height()));
    mask_image& working = image_mask_optimized;
    const mask_image& stains = image_mask_stain;
    if (!sv_compute::stain_merge_applies(stains, working)) {
        return;
    }
    const QRect area = rect.intersected(QRect(0, 0, working.width, working.height));
    if (area.isEmpty()) {
        return;
    }
    merge_area(stains, working, area);
}
