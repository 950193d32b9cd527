/*
 * Separates a subject from a smooth backdrop in a photo without a trained model and returns a
 * feathered 8-bit mask with two boxes around the subject. classic_alpha_mask runs the steps in a
 * fixed order: smooth, fit one colour plane per channel to the image border, measure each pixel's
 * distance to those planes, pick a threshold, flood the backdrop inwards from the border, clean
 * up, blur. The per-pixel vectors are row-major and share index_of, so they must have width *
 * height entries. Masks hold 0 or 1 until the final blur turns them into 0 to 255.
 */
#include "tools/ml_service/classic_segmenter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace olv_standin {

namespace {

// Share of the ring dropped as outliers before the second plane fit.
constexpr double ring_trim_share = 0.2;
// Subject components below this share of the image area are dropped.
constexpr double min_component_share = 0.0005;
// Bins of the distance histogram (the largest RGB distance is 441.7).
constexpr int distance_bins = 443;

// One channel of the backdrop as a linear gradient over pixel coordinates. The result is not
// limited to 0..255.
struct plane {
    double a = 0, b = 0, c = 0; // value = a + b*x + c*y
    double at(int x, int y) const { return a + b * x + c * y; }
};

struct image_planes {
    int width = 0;
    int height = 0;
    std::array<std::vector<float>, 3> channel; // smoothed R, G, B
};

// Widens to size_t before multiplying. x and y must already lie inside the image: a negative value
// would wrap to a huge index.
size_t index_of(int x, int y, int width)
{
    return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
}

// Step 1: each channel smoothed with a 3 x 3 box (neighbours outside the
// image are left out of the average).
image_planes smoothed(const QImage& rgb)
{
    // The fixed format guarantees three bytes per pixel in R, G, B order, which the 3 * x + ch
    // access below relies on.
    const QImage image = rgb.convertToFormat(QImage::Format_RGB888);
    image_planes planes;
    planes.width = image.width();
    planes.height = image.height();
    const size_t count = static_cast<size_t>(planes.width) * static_cast<size_t>(planes.height);
    std::array<std::vector<float>, 3> raw;
    for (int ch = 0; ch < 3; ++ch) {
        raw[ch].resize(count);
        planes.channel[ch].resize(count);
    }
    for (int y = 0; y < planes.height; ++y) {
        // Rows are fetched one by one because QImage pads each to a multiple of four bytes: 5
        // pixels take 16 bytes, not 15.
        const uchar* line = image.constScanLine(y);
        for (int x = 0; x < planes.width; ++x) {
            for (int ch = 0; ch < 3; ++ch) {
                raw[ch][index_of(x, y, planes.width)] = line[3 * x + ch];
            }
        }
    }
    // Reads from raw and writes to planes.channel. Smoothing in place would feed already averaged
    // neighbours into the next pixel.
    for (int y = 0; y < planes.height; ++y) {
        const int y0 = std::max(0, y - 1);
        const int y1 = std::min(planes.height - 1, y + 1);
        for (int x = 0; x < planes.width; ++x) {
            const int x0 = std::max(0, x - 1);
            const int x1 = std::min(planes.width - 1, x + 1);
            // The number of pixels really summed: 9 inside the image, 6 on an edge, 4 in a corner,
            // fewer still when the image is one pixel wide or high.
            const float n = static_cast<float>((y1 - y0 + 1) * (x1 - x0 + 1));
            for (int ch = 0; ch < 3; ++ch) {
                float sum = 0;
                for (int yy = y0; yy <= y1; ++yy) {
                    for (int xx = x0; xx <= x1; ++xx) {
                        sum += raw[ch][index_of(xx, yy, planes.width)];
                    }
                }
                planes.channel[ch][index_of(x, y, planes.width)] = sum / n;
            }
        }
    }
    return planes;
}

// Least-squares plane through the values at the given pixels.
plane fit_plane(const std::vector<float>& values, const std::vector<std::pair<int, int>>& pixels,
                const std::vector<size_t>& use, int width)
{
    // Normal equations of [1 x y] * [a b c]^T = v, centred for stability.
    double mx = 0, my = 0;
    // The entries of use index into pixels, not into values. use must not be empty, or the
    // divisions by n below give NaN.
    for (size_t i : use) {
        mx += pixels[i].first;
        my += pixels[i].second;
    }
    const double n = static_cast<double>(use.size());
    mx /= n;
    my /= n;
    double sxx = 0, sxy = 0, syy = 0, sv = 0, sxv = 0, syv = 0;
    for (size_t i : use) {
        const double dx = pixels[i].first - mx;
        const double dy = pixels[i].second - my;
        const double v = values[index_of(pixels[i].first, pixels[i].second, width)];
        sxx += dx * dx;
        sxy += dx * dy;
        syy += dy * dy;
        sv += v;
        sxv += dx * v;
        syv += dy * v;
    }
    const double det = sxx * syy - sxy * sxy;
    double b = 0, c = 0;
    // The determinant is zero when the pixels lie on one line, as in an image one pixel high. Both
    // slopes then stay 0 and the plane becomes the plain mean.
    if (std::abs(det) > 1e-9) {
        b = (sxv * syy - syv * sxy) / det;
        c = (syv * sxx - sxv * sxy) / det;
    }
    plane p;
    p.b = b;
    p.c = c;
    // Moves the intercept from the centroid back to pixel (0, 0). Example: values 10, 14, 10, 14
    // at (0,0), (2,0), (0,2), (2,2) have mean 12 and centroid (1,1); b = 8 * 4 / 16 = 2 and c = 0,
    // so a = 12 - 2 = 10.
    p.a = sv / n - b * mx - c * my;
    return p;
}

// Euclidean distance in RGB between the smoothed pixel and the colour the three planes predict at
// that position.
double rgb_distance(const image_planes& planes, const std::array<plane, 3>& model, int x, int y)
{
    double sum = 0;
    for (int ch = 0; ch < 3; ++ch) {
        const double d = planes.channel[ch][index_of(x, y, planes.width)] - model[ch].at(x, y);
        sum += d * d;
    }
    return std::sqrt(sum);
}

// Otsu's threshold of the distances, in histogram bins of 1.
double otsu_threshold(const std::vector<float>& distance)
{
    std::vector<double> histogram(distance_bins, 0.0);
    for (float d : distance) {
        // Truncates to the bin, so 12.7 counts in bin 12. The clamp keeps a distance beyond the
        // last bin inside the array.
        histogram[static_cast<size_t>(std::clamp(static_cast<int>(d), 0, distance_bins - 1))] += 1;
    }
    const double total = static_cast<double>(distance.size());
    double sum_all = 0;
    for (int i = 0; i < distance_bins; ++i) {
        sum_all += i * histogram[i];
    }
    double weight_low = 0, sum_low = 0, best = -1, best_t = 0;
    for (int i = 0; i < distance_bins; ++i) {
        weight_low += histogram[i];
        // Empty bins at the low end are skipped, since mean_low would divide by zero. The break
        // below does the same for the high side; if all distances share one bin, the function
        // returns 0 and the caller's lower limit decides.
        if (weight_low == 0) {
            continue;
        }
        const double weight_high = total - weight_low;
        if (weight_high == 0) {
            break;
        }
        sum_low += i * histogram[i];
        const double mean_low = sum_low / weight_low;
        const double mean_high = (sum_all - sum_low) / weight_high;
        const double between = weight_low * weight_high * (mean_low - mean_high) * (mean_low - mean_high);
        // The strict comparison keeps the first of several equal splits. With distances only in
        // bins 2 and 50, every split from 2 to 49 scores the same and the result is 3, right above
        // the low group.
        if (between > best) {
            best = between;
            best_t = i + 1; // values below the bin's upper end are "low"
        }
    }
    return best_t;
}

// Step 2: the backdrop model from the border ring and the noise level of
// the ring around it.
std::array<plane, 3> backdrop_model(const image_planes& planes, double& sigma)
{
    const int w = planes.width;
    const int h = planes.height;
    // The ring is 1/128 of the shorter side, at least 2 pixels, but never wider than the image:
    // 1024 x 768 gives 6, 200 x 100 gives 2.
    const int ring = std::min({std::max(2, std::min(w, h) / 128), w, h});
    std::vector<std::pair<int, int>> pixels;
    for (int y = 0; y < h; ++y) {
        const bool full_row = y < ring || y >= h - ring;
        for (int x = 0; x < w; ++x) {
            if (full_row || x < ring || x >= w - ring) {
                pixels.emplace_back(x, y);
            }
        }
    }
    std::vector<size_t> use(pixels.size());
    for (size_t i = 0; i < use.size(); ++i) {
        use[i] = i;
    }
    std::array<plane, 3> model;
    std::vector<double> residual(pixels.size());
    // The first pass fits the whole ring and ranks its pixels by residual; the second fits the
    // remaining ones. Residuals are recomputed after each fit, so the noise level below refers to
    // the final planes.
    for (int pass = 0; pass < 2; ++pass) {
        for (int ch = 0; ch < 3; ++ch) {
            model[ch] = fit_plane(planes.channel[ch], pixels, use, w);
        }
        for (size_t i = 0; i < pixels.size(); ++i) {
            residual[i] = rgb_distance(planes, model, pixels[i].first, pixels[i].second);
        }
        if (pass == 0) {
            // Keep the best 80 % of the ring for the second fit.
            std::sort(use.begin(), use.end(), [&](size_t l, size_t r) { return residual[l] < residual[r]; });
            // A plane has three unknowns, hence at least 3 pixels, unless the ring itself has
            // fewer. A ring of 1000 pixels keeps 800.
            const size_t keep = std::max<size_t>(3, static_cast<size_t>(pixels.size() * (1.0 - ring_trim_share)));
            use.resize(std::min(keep, use.size()));
        }
    }
    // The noise level: the 90th percentile of the residuals of the pixels
    // that fitted (subject pixels on the ring would inflate it).
    std::vector<double> kept;
    kept.reserve(use.size());
    for (size_t i : use) {
        kept.push_back(residual[i]);
    }
    // With 800 kept residuals this is index 720. nth_element puts just that position in sorted
    // order, which is enough here. sigma is therefore a distance that about 90 % of the kept
    // pixels stay below, not a standard deviation.
    const size_t at = std::min(kept.size() - 1, static_cast<size_t>(kept.size() * 0.9));
    std::nth_element(kept.begin(), kept.begin() + static_cast<ptrdiff_t>(at), kept.end());
    sigma = kept[at];
    return model;
}

// Step 4: background = pixels below the threshold connected (4-neighbours)
// to a border pixel below the threshold. Returns 1 for subject, 0 for
// background.
std::vector<uint8_t> subject_by_flood(const std::vector<float>& distance, float threshold, int w, int h)
{
    std::vector<uint8_t> backdrop_like(distance.size());
    for (size_t i = 0; i < distance.size(); ++i) {
        // A pixel exactly at the threshold does not count as backdrop.
        backdrop_like[i] = distance[i] < threshold;
    }
    return subject_inside_border_backdrop(backdrop_like, w, h);
}

// Step 5a: subject components (8-neighbours) smaller than min_pixels are
// cleared.
void drop_small_components(std::vector<uint8_t>& subject, int w, int h, size_t min_pixels)
{
    std::vector<uint8_t> seen(subject.size(), 0);
    std::vector<size_t> component;
    for (size_t start = 0; start < subject.size(); ++start) {
        if (!subject[start] || seen[start]) {
            continue;
        }
        component.clear();
        component.push_back(start);
        seen[start] = 1;
        // The vector is both the queue and the list of members. It grows while being walked, so
        // the loop uses an index; push_back may invalidate iterators.
        for (size_t head = 0; head < component.size(); ++head) {
            const int x = static_cast<int>(component[head] % static_cast<size_t>(w));
            const int y = static_cast<int>(component[head] / static_cast<size_t>(w));
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx;
                    const int ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) {
                        continue;
                    }
                    const size_t n = index_of(nx, ny, w);
                    if (subject[n] && !seen[n]) {
                        // Marked when queued rather than when visited, so a pixel reachable from
                        // several neighbours enters the component once.
                        seen[n] = 1;
                        component.push_back(n);
                    }
                }
            }
        }
        // A component of exactly min_pixels stays.
        if (component.size() < min_pixels) {
            for (size_t i : component) {
                subject[i] = 0;
            }
        }
    }
}

// 3 x 3 dilation (take_max) or erosion over the neighbours inside the image.
std::vector<uint8_t> morph3(const std::vector<uint8_t>& in, int w, int h, bool take_max)
{
    std::vector<uint8_t> out(in.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Starts from the value that cannot influence the result: 0 for a maximum, 1 for a
            // minimum. This assumes a mask of 0 and 1.
            uint8_t v = take_max ? 0 : 1;
            for (int yy = std::max(0, y - 1); yy <= std::min(h - 1, y + 1); ++yy) {
                for (int xx = std::max(0, x - 1); xx <= std::min(w - 1, x + 1); ++xx) {
                    const uint8_t n = in[index_of(xx, yy, w)];
                    v = take_max ? std::max(v, n) : std::min(v, n);
                }
            }
            out[index_of(x, y, w)] = v;
        }
    }
    return out;
}

} // namespace

// Clears the backdrop-like pixels reachable from the border and leaves all others at 1, so a
// backdrop-coloured area enclosed by the subject stays subject. Example: in a 5 x 5 image whose
// only non-backdrop pixels are the 8 around the centre, the 16 outer pixels become 0 and the
// centre stays 1. Steps go to 4-neighbours, so the flood cannot slip through a diagonal line of
// subject pixels. w and h must be at least 1.
std::vector<uint8_t> subject_inside_border_backdrop(const std::vector<uint8_t>& backdrop_like, int w, int h)
{
    std::vector<uint8_t> subject(backdrop_like.size(), 1);
    std::vector<size_t> queue;
    queue.reserve(backdrop_like.size() / 4 + 16);
    auto seed = [&](int x, int y) {
        const size_t i = index_of(x, y, w);
        // A cleared pixel doubles as the visited mark, so each pixel is queued at most once,
        // including corners seeded from both border loops.
        if (subject[i] && backdrop_like[i]) {
            subject[i] = 0;
            queue.push_back(i);
        }
    };
    for (int x = 0; x < w; ++x) {
        seed(x, 0);
        seed(x, h - 1);
    }
    for (int y = 0; y < h; ++y) {
        seed(0, y);
        seed(w - 1, y);
    }
    for (size_t head = 0; head < queue.size(); ++head) {
        const int x = static_cast<int>(queue[head] % static_cast<size_t>(w));
        const int y = static_cast<int>(queue[head] / static_cast<size_t>(w));
        if (x > 0) seed(x - 1, y);
        if (x + 1 < w) seed(x + 1, y);
        if (y > 0) seed(x, y - 1);
        if (y + 1 < h) seed(x, y + 1);
    }
    return subject;
}

// Derives both boxes from result.image, which must already be filled with one byte per pixel.
// Right and bottom edges are exclusive.
void set_subject_boxes(direct_result& result)
{
    const QImage& mask = result.image;
    const int w = mask.width();
    const int h = mask.height();
    // Starts inverted, so the first subject pixel sets all four sides, and a mask without one is
    // recognised below.
    int x1 = w, y1 = h, x2 = 0, y2 = 0;
    for (int y = 0; y < h; ++y) {
        const uchar* line = mask.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            if (line[x] >= 128) {
                x1 = std::min(x1, x);
                x2 = std::max(x2, x + 1);
                y1 = std::min(y1, y);
                y2 = std::max(y2, y + 1);
            }
        }
    }
    // No pixel reached 128: both boxes cover the whole image instead of being empty.
    if (x2 <= x1 || y2 <= y1) {
        result.precise_bb = {0, 0, w, h};
        result.expanded_bb = {0, 0, w, h};
        return;
    }
    result.precise_bb = {x1, y1, x2, y2};
    // A tenth of the box on each side, at least 8 pixels: a width of 200 grows by 20, a width of
    // 50 by 8. The result is cut at the image border.
    const int grow_x = std::max(8, (x2 - x1) / 10);
    const int grow_y = std::max(8, (y2 - y1) / 10);
    result.expanded_bb = {std::max(0, x1 - grow_x), std::max(0, y1 - grow_y), std::min(w, x2 + grow_x),
                          std::min(h, y2 + grow_y)};
}

// Returns a grayscale mask of the input's size, 255 for subject and 0 for backdrop with soft edges
// between. Throws std::invalid_argument for a null or oversized image; the steps after that check
// rely on both sides being at least 1.
direct_result classic_alpha_mask(const QImage& rgb)
{
    if (rgb.isNull() || rgb.width() > max_segmentation_edge || rgb.height() > max_segmentation_edge) {
        throw std::invalid_argument("classic_alpha_mask: the image is empty or larger than 16384 pixels a side");
    }
    const image_planes planes = smoothed(rgb);
    const int w = planes.width;
    const int h = planes.height;

    double sigma = 0;
    const std::array<plane, 3> model = backdrop_model(planes, sigma);

    // Step 3: distance to the backdrop model and its threshold.
    std::vector<float> distance(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            distance[index_of(x, y, w)] = static_cast<float>(rgb_distance(planes, model, x, y));
        }
    }
    // Takes the larger of the two estimates, then limits it. With sigma 2 and an Otsu value of 60
    // the threshold is 60; an Otsu value of 3 gives 10, and one of 120 gives 90.
    const double threshold = std::clamp(std::max(3.0 * sigma, otsu_threshold(distance)), 10.0, 90.0);

    std::vector<uint8_t> subject = subject_by_flood(distance, static_cast<float>(threshold), w, h);

    // Step 5: clean-up.
    const size_t min_pixels =
        static_cast<size_t>(std::ceil(min_component_share * static_cast<double>(w) * static_cast<double>(h)));
    // The limit is rounded up: 1000 x 1000 pixels give 500. It must run before the dilation, which
    // could otherwise join specks to the subject and keep them.
    drop_small_components(subject, w, h, min_pixels);
    // Dilation followed by erosion closes gaps up to two pixels wide while roughly keeping the
    // outline. The opposite order would remove thin parts instead.
    subject = morph3(morph3(subject, w, h, true), w, h, false);

    // Step 6: feather with a 3 x 3 box blur.
    direct_result result;
    result.image = QImage(w, h, QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y) {
        uchar* line = result.image.scanLine(y);
        for (int x = 0; x < w; ++x) {
            int sum = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    // Unlike in smoothed(), positions outside the image repeat the edge pixel, so
                    // there are always nine samples and the divisor stays 9.
                    const int xx = std::clamp(x + dx, 0, w - 1);
                    const int yy = std::clamp(y + dy, 0, h - 1);
                    sum += subject[index_of(xx, yy, w)];
                }
            }
            // Adding 4 rounds to the nearest value. Five subject samples out of nine give 142 and
            // four give 113, so the 128 limit in set_subject_boxes amounts to a majority.
            line[x] = static_cast<uchar>((sum * 255 + 4) / 9);
        }
    }
    // Step 7.
    set_subject_boxes(result);
    return result;
}

} // namespace olv_standin
