// Stain removal: small isolated groups of pixels of the working mask are
// marked in the stain mask, specks of opacity in the background with 0
// (cleared) and holes inside the subject with 255 (filled); 127 leaves a
// pixel alone. merge_stain_mask applies the result afterwards.
//
// A pixel with working value W and brush value B has v = W + 2B - 254; it is
// covered when v >= 1 and not solid when v <= 254 (a partly transparent
// pixel is both). Specks are 4-connected groups of covered pixels, holes
// groups of not-solid pixels. The rows are scanned in parallel bands into
// runs (horizontal spans of one class); the groups are then collected from
// the runs on the calling thread, holes first, specks second, so a pixel in
// a small hole and a small speck ends at 0.

#include "compute/sv_compute_pass.h"
#include "window/sv_mainwindow.h"
#include "window/sv_refinement_field.h"

#include "olv/core/image_threaded_process.h"
#include "olv/core/step_timer.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPoint>
#include <QRect>
#include <QString>

#include <emmintrin.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace {

using mask_image = olv::image_unified<olv::image_simple<1, unsigned char>>;

// A horizontal span of one row, both columns inclusive; taken once the
// grouping has put it into a group or its queue.
struct run
{
    int first;
    int last;
    bool taken;
};

using run_table = std::vector<std::vector<run>>;

struct run_record
{
    int row;
    int first;
    int last;
};

int amount_of(std::uint64_t bytes)
{
    return bytes > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes);
}

std::uint64_t pixel_count(int width, int height)
{
    return width > 0 && height > 0 ? static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) : 0;
}

// Builds the covered and not-solid runs of one row of w pixels.
class row_scanner
{
public:
    row_scanner(std::vector<run>& covered, std::vector<run>& not_solid)
        : covered_(covered)
        , not_solid_(not_solid)
    {
    }

    void scan(const unsigned char* working, const unsigned char* brush, int w)
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i offset = _mm_set1_epi16(254);
        const __m128i solid = _mm_set1_epi16(255);
        int x = 0;
        for (; x + 16 <= w; x += 16) {
            const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(working + x));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(brush + x));
            const __m128i b_low = _mm_unpacklo_epi8(b, zero);
            const __m128i b_high = _mm_unpackhi_epi8(b, zero);
            const __m128i v_low =
                _mm_sub_epi16(_mm_add_epi16(_mm_unpacklo_epi8(m, zero), _mm_add_epi16(b_low, b_low)), offset);
            const __m128i v_high =
                _mm_sub_epi16(_mm_add_epi16(_mm_unpackhi_epi8(m, zero), _mm_add_epi16(b_high, b_high)), offset);
            const unsigned covered_bits = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpgt_epi16(v_low, zero), _mm_cmpgt_epi16(v_high, zero))));
            const unsigned not_solid_bits = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_packs_epi16(_mm_cmplt_epi16(v_low, solid), _mm_cmplt_epi16(v_high, solid))));
            if (covered_bits == (in_covered_ ? 0xFFFFu : 0u) && not_solid_bits == (in_not_solid_ ? 0xFFFFu : 0u)) {
                continue;
            }
            for (int k = 0; k < 16; ++k) {
                step(x + k, ((covered_bits >> k) & 1u) != 0, ((not_solid_bits >> k) & 1u) != 0);
            }
        }
        for (; x < w; ++x) {
            const int v = working[x] + 2 * brush[x] - 254;
            step(x, v >= 1, v <= 254);
        }
        if (in_covered_) {
            covered_.push_back(run{covered_start_, w - 1, false});
        }
        if (in_not_solid_) {
            not_solid_.push_back(run{not_solid_start_, w - 1, false});
        }
    }

private:
    void step(int x, bool covered, bool not_solid)
    {
        if (covered != in_covered_) {
            if (covered) {
                covered_start_ = x;
            } else {
                covered_.push_back(run{covered_start_, x - 1, false});
            }
            in_covered_ = covered;
        }
        if (not_solid != in_not_solid_) {
            if (not_solid) {
                not_solid_start_ = x;
            } else {
                not_solid_.push_back(run{not_solid_start_, x - 1, false});
            }
            in_not_solid_ = not_solid;
        }
    }

    std::vector<run>& covered_;
    std::vector<run>& not_solid_;
    bool in_covered_ = false;
    bool in_not_solid_ = false;
    int covered_start_ = 0;
    int not_solid_start_ = 0;
};

// One grouping pass over a run table: every 4-connected group of runs whose
// pixel count is at most limit gets fill in the stain mask (w pixels per
// row). Calling thread only.
class grouping
{
public:
    grouping(run_table& table, unsigned char* stain, std::ptrdiff_t w)
        : table_(table)
        , stain_(stain)
        , width_(w)
    {
    }

    void run_pass(long long limit, unsigned char fill)
    {
        const int rows = static_cast<int>(table_.size());
        for (int y = 0; y < rows; ++y) {
            std::vector<run>& row = table_[static_cast<std::size_t>(y)];
            // Rightmost free run first as the seed of each group.
            for (std::size_t i = row.size(); i-- > 0;) {
                if (row[i].taken) {
                    continue;
                }
                row[i].taken = true;
                collect(run_record{y, row[i].first, row[i].last});
                if (count_ <= limit) {
                    for (const run_record& r : group_) {
                        std::memset(stain_ + static_cast<std::ptrdiff_t>(r.row) * width_ + r.first, fill,
                            static_cast<std::size_t>(r.last - r.first + 1));
                    }
                }
            }
        }
    }

private:
    // The group of seed: a first-in, first-out walk through the runs that
    // share a column with a visited run in the row above or below.
    void collect(const run_record& seed)
    {
        group_.clear();
        queue_.clear();
        count_ = 0;
        queue_.push_back(seed);
        for (std::size_t head = 0; head < queue_.size(); ++head) {
            const run_record visited = queue_[head];
            group_.push_back(visited);
            count_ += static_cast<long long>(visited.last) - visited.first + 1;
            if (visited.row > 0) {
                take_neighbours(visited.row - 1, visited);
            }
            if (static_cast<std::size_t>(visited.row) + 1 < table_.size()) {
                take_neighbours(visited.row + 1, visited);
            }
        }
    }

    // Runs of a row are disjoint and in column order, so their last columns
    // rise: the first run that can share a column is found by bisection.
    // Over a whole pass the walk looks at each pair of overlapping runs of
    // adjacent rows at most twice, so the grouping grows with the number of
    // runs.
    void take_neighbours(int y, const run_record& visited)
    {
        std::vector<run>& row = table_[static_cast<std::size_t>(y)];
        auto it = std::lower_bound(
            row.begin(), row.end(), visited.first, [](const run& r, int column) { return r.last < column; });
        for (; it != row.end() && it->first <= visited.last; ++it) {
            if (!it->taken) {
                it->taken = true;
                queue_.push_back(run_record{y, it->first, it->last});
            }
        }
    }

    run_table& table_;
    unsigned char* stain_;
    std::ptrdiff_t width_;
    std::vector<run_record> group_;
    std::vector<run_record> queue_;
    long long count_ = 0;
};

bool same_size(const mask_image& mask, int w, int h)
{
    return mask.width == w && mask.height == h && mask.data != nullptr && mask.size == pixel_count(w, h);
}

// The value in use of a refinement field (while a person types, an emptied
// field reads as the value it held); of another field, the integer of its
// text in base 10. ok is false (and the result 0) when there is no field or
// its text does not convert.
int read_limit(const olv::lineedit* field, bool& ok)
{
    ok = false;
    if (field == nullptr) {
        return 0;
    }
    int in_use = 0;
    if (sv_mask_cell::value_in_use(field, in_use)) {
        ok = true;
        return in_use;
    }
    const int value = field->text().toInt(&ok, 10);
    return ok ? value : 0;
}

// The search's limits from the dust and hole fields, and whether they ask
// for a search: the dust field a number, one limit above 0, a brush mask.
struct search_limits
{
    long long hole = 0;
    long long dust = 0;
    bool search = false;
};

search_limits read_search_limits(const MainWindow& window)
{
    bool hole_ok = false;
    bool dust_ok = false;
    search_limits limits;
    limits.hole = read_limit(window.le_hole_remover, hole_ok);
    limits.dust = read_limit(window.le_stain_remover, dust_ok);
    const bool brush_present = window.image_mask_brush.data != nullptr && window.image_mask_brush.size != 0;
    limits.search = dust_ok && (limits.dust > 0 || limits.hole > 0) && brush_present;
    return limits;
}

} // namespace

bool sv_compute::held_by_press(const MainWindow& window)
{
    if (QGuiApplication::mouseButtons() != Qt::NoButton && window.graphics_view != nullptr) {
        const QPoint cursor = window.graphics_view->mapFromGlobal(QCursor::pos());
        return QRect(0, 0, window.graphics_view->width(), window.graphics_view->height()).contains(cursor);
    }
    return false;
}

bool sv_compute::stain_search_pending(const MainWindow& window)
{
    return !sv_compute::held_by_press(window) && read_search_limits(window).search;
}

void MainWindow::remove_stains_new(QRect)
{
    // While the user paints or drags in the main view the search is skipped
    // and the last result stays in force.
    if (sv_compute::held_by_press(*this)) {
        return;
    }

    olv::step_timer timer("remove_stains_new", true, pixel_count(image_mask_stain.width, image_mask_stain.height));

    const int w = image_input_rotated.width();
    const int h = image_input_rotated.height();
    const std::uint64_t pixels = pixel_count(w, h);
    if (image_mask_stain.width != w || image_mask_stain.height != h) {
        // Allocated aside first: on std::bad_alloc the stain mask stays.
        mask_image fresh(w, h, true);
        image_mask_stain = std::move(fresh);
    }
    if (image_mask_stain.data != nullptr && image_mask_stain.size != 0) {
        image_mask_stain.fill(olv::pixel<1, unsigned char>{127});
    }
    timer.add_step("init", amount_of(pixels));

    const search_limits limits = read_search_limits(*this);
    if (!limits.search) {
        return;
    }
    // Masks of another size than the photo are a caller's error: the stain
    // mask stays neutral rather than reading past either mask.
    if (pixels == 0 || !same_size(image_mask_brush, w, h) || !same_size(image_mask_optimized, w, h) ||
        !same_size(image_mask_stain, w, h)) {
        return;
    }

    const std::uint64_t scanned = pixels * static_cast<std::uint64_t>(std::max(0, image_input_rotated.bytes_per_pixel()));
    const std::size_t rows = static_cast<std::size_t>(h);
    run_table covered(rows);
    run_table not_solid(rows);
    {
        std::mutex table_mutex;
        const unsigned char* const working = image_mask_optimized.data;
        const unsigned char* const brush = image_mask_brush.data;
        const std::ptrdiff_t stride = w;
        olv::image_threaded_process<olv::image_simple<1, unsigned char>, 0>(
            image_mask_stain, QRect(0, 0, w, h),
            [&](mask_image&, QRect band) {
                const std::size_t band_rows = static_cast<std::size_t>(band.height());
                run_table own_covered(band_rows);
                run_table own_not_solid(band_rows);
                for (int y = band.top(); y <= band.bottom(); ++y) {
                    const std::size_t i = static_cast<std::size_t>(y - band.top());
                    const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(y) * stride;
                    row_scanner(own_covered[i], own_not_solid[i]).scan(working + offset, brush + offset, w);
                }
                std::lock_guard<std::mutex> lock(table_mutex);
                for (std::size_t i = 0; i < band_rows; ++i) {
                    const std::size_t y = static_cast<std::size_t>(band.top()) + i;
                    covered[y] = std::move(own_covered[i]);
                    not_solid[y] = std::move(own_not_solid[i]);
                }
            },
            false);
    }
    timer.add_step("scanning image", amount_of(scanned));

    grouping(not_solid, image_mask_stain.data, w).run_pass(limits.hole, 255);
    grouping(covered, image_mask_stain.data, w).run_pass(limits.dust, 0);
    timer.add_step("processing groups", amount_of(scanned));
}
