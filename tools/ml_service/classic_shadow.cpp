/*
 * Turns a canvas into a grey shadow by way of two byte buffers of the canvas's size.
 * subject_on_white() marks near-white pixels and lets the shared border flood fill decide which of
 * them are backdrop. classic_shadow() reduces that mask to the lowest subject row of each column
 * plus the subject's extent, paints a fade and an ellipse from these into the shadow buffer, and
 * softens it with box_pass(). Both buffers are row-major without padding, so index_of() serves
 * each of them.
 */
#include "tools/ml_service/classic_shadow.h"

#include "tools/ml_service/classic_segmenter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace olv_standin {

namespace {

// The two shapes are merged by the larger value, so the ellipse shows through the fade only once
// that has dropped below 160. With 31 fade rows that is the tenth: 220 * 21 / 30 = 154, after 161
// in the ninth.
constexpr int fade_start = 220;
constexpr int ellipse_value = 160;

size_t index_of(int x, int y, int width)
{
    return size_t(y) * size_t(width) + size_t(x);
}

// 1 for the subject, 0 for the backdrop: the pixels near white that are
// 4-connected to the border through pixels near white are backdrop (the
// classical segmentation's flood fill, with white as the backdrop).
std::vector<std::uint8_t> subject_on_white(const QImage& rgb)
{
    const int w = rgb.width();
    const int h = rgb.height();
    std::vector<std::uint8_t> near_white(size_t(w) * size_t(h));
    // Squared distances are compared, which spares a root: the limit is 1600. Grey 232 gives 3 *
    // 23 * 23 = 1587 and counts as near white, grey 231 gives 3 * 24 * 24 = 1728 and does not.
    const int limit = shadow_backdrop_distance * shadow_backdrop_distance;
    for (int y = 0; y < h; ++y) {
        // The cast needs 32-bit pixels; the caller has converted the canvas to Format_RGB32.
        const QRgb* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            const int dr = 255 - qRed(row[x]);
            const int dg = 255 - qGreen(row[x]);
            const int db = 255 - qBlue(row[x]);
            near_white[index_of(x, y, w)] = dr * dr + dg * dg + db * db < limit;
        }
    }
    // White areas enclosed by the subject are not reached from the border and so stay part of it.
    return subject_inside_border_backdrop(near_white, w, h);
}

// One pass of a box blur along rows (or columns): each value becomes the
// rounded mean of the window of the radius, clipped to the line.
void box_pass(std::vector<std::uint8_t>& values, int w, int h, int radius, bool along_rows)
{
    const int lines = along_rows ? h : w;
    const int length = along_rows ? w : h;
    const auto at = [&](int line, int i) -> std::uint8_t& {
        return along_rows ? values[index_of(i, line, w)] : values[index_of(line, i, w)];
    };
    // The line is copied first because the results overwrite it in place, while the running sum
    // still has to subtract original values behind the current position.
    std::vector<std::uint8_t> source(static_cast<size_t>(length));
    for (int line = 0; line < lines; ++line) {
        for (int i = 0; i < length; ++i) {
            source[size_t(i)] = at(line, i);
        }
        // Running sum over [i - radius, i + radius] inside the line.
        std::int64_t sum = 0;
        for (int i = 0; i <= std::min(radius, length - 1); ++i) {
            sum += source[size_t(i)];
        }
        for (int i = 0; i < length; ++i) {
            const int first = std::max(0, i - radius);
            const int last = std::min(length - 1, i + radius);
            const std::int64_t count = last - first + 1;
            // Adding half the count rounds to nearest: a sum of 8 over 3 values gives (8 + 1) / 3
            // = 3, a sum of 7 gives 2. Near the ends count shrinks with the window.
            at(line, i) = std::uint8_t((sum + count / 2) / count);
            // Moves the window on to i + 1: one value enters at the far end and one leaves at the
            // near end, each only if it lies inside the line. The cost per value does not depend
            // on the radius.
            if (i + radius + 1 < length) {
                sum += source[size_t(i + radius + 1)];
            }
            if (i - radius >= 0) {
                sum -= source[size_t(i - radius)];
            }
        }
    }
}

} // namespace

QImage classic_shadow(const QImage& canvas)
{
    if (canvas.isNull()) {
        throw std::invalid_argument("classic_shadow: no canvas");
    }
    if (canvas.width() > max_shadow_edge || canvas.height() > max_shadow_edge) {
        throw std::invalid_argument("classic_shadow: canvas larger than the largest side");
    }
    const QImage rgb = canvas.convertToFormat(QImage::Format_RGB32);
    const int w = rgb.width();
    const int h = rgb.height();
    const int n = std::max(w, h);
    const std::vector<std::uint8_t> subject = subject_on_white(rgb);

    // The lowest subject row of each column (-1: none) and the subject's
    // columns.
    std::vector<int> lowest(size_t(w), -1);
    // These start values mean "no subject yet"; right stays -1 exactly when the mask is empty.
    int left = w;
    int right = -1;
    int base = -1;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (subject[index_of(x, y, w)]) {
                // Rows are visited from top to bottom, so the last write is the lowest row.
                // Another row order would need a maximum here.
                lowest[size_t(x)] = y;
                left = std::min(left, x);
                right = std::max(right, x);
                base = std::max(base, y);
            }
        }
    }
    std::vector<std::uint8_t> shadow(size_t(w) * size_t(h), 0);
    if (right >= 0) {
        // The fade below each column.
        const int fade_rows = std::max(1, int(std::lround(0.06 * n)));
        for (int x = left; x <= right; ++x) {
            // A column between two separate parts of the subject can be empty and casts no fade.
            if (lowest[size_t(x)] < 0) {
                continue;
            }
            for (int k = 1; k <= fade_rows; ++k) {
                const int y = lowest[size_t(x)] + k;
                if (y >= h) {
                    break;
                }
                // A single row is a special case because the ramp divides by fade_rows - 1. With n
                // = 20, 0.06 * 20 = 1.2 rounds to one row.
                const int value = fade_rows == 1
                    ? fade_start
                    : int(std::lround(double(fade_start) * (fade_rows - k) / (fade_rows - 1)));
                std::uint8_t& v = shadow[index_of(x, y, w)];
                v = std::max<std::uint8_t>(v, std::uint8_t(value));
            }
        }
        // The ellipse under the base.
        const double rx = 0.55 * (right - left + 1);
        const double ry = 0.05 * n;
        // Coordinates are continuous, with pixel x covering x to x + 1, hence the + 1 here and the
        // + 0.5 at the samples below. Columns 10 to 19 have their centre at 15.0.
        const double cx = (left + right + 1) / 2.0;
        const double cy = base + 0.5;
        const int y_first = std::max(0, int(std::floor(cy - ry)));
        const int y_last = std::min(h - 1, int(std::ceil(cy + ry)));
        const int x_first = std::max(0, int(std::floor(cx - rx)));
        const int x_last = std::min(w - 1, int(std::ceil(cx + rx)));
        for (int y = y_first; y <= y_last; ++y) {
            for (int x = x_first; x <= x_last; ++x) {
                const double ex = (x + 0.5 - cx) / rx;
                const double ey = (y + 0.5 - cy) / ry;
                if (ex * ex + ey * ey <= 1.0) {
                    std::uint8_t& v = shadow[index_of(x, y, w)];
                    v = std::max<std::uint8_t>(v, ellipse_value);
                }
            }
        }
        // Integer division: a larger side of 512 gives radius 5.
        const int radius = n / 100;
        if (radius >= 1) {
            for (int pass = 0; pass < 3; ++pass) {
                box_pass(shadow, w, h, radius, true);
                box_pass(shadow, w, h, radius, false);
            }
        }
    }

    QImage out(w, h, QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y) {
        // Copied row by row because QImage pads its scan lines to four bytes, whereas the buffer
        // has no padding.
        std::copy_n(shadow.begin() + std::ptrdiff_t(index_of(0, y, w)), w, out.scanLine(y));
    }
    return out;
}

} // namespace olv_standin
