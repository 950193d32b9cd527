// Line, soft brush segment, path and polygon drawing for every image kind.
//
// All four members work on the calling thread and change the image in place.
// Coordinates are pixel indices (column x, row y, no half-pixel offset);
// points and segments outside the image are allowed and simply draw nothing
// there.
//
//   draw_line(x0, y0, x1, y1, value)
//     Clips the segment to the image (Cohen-Sutherland, see clip_segment) and
//     sets the 8-connected Bresenham line between the clipped ends, both ends
//     included, to the value.
//   draw_line(x0, y0, x1, y1, value, radius, hardness, previous_x,
//             previous_y, previous_radius, previous_hardness)
//     One segment of a soft brush stroke: every pixel closer than radius to
//     the clipped segment is mixed with the value, fully up to
//     hardness * radius and linearly less towards radius. (previous_x,
//     previous_y) is the start of the stroke's previous segment, which ended
//     at (x0, y0); (0, 0) means there is none. Where the previous segment
//     already painted a pixel only the missing part is added, so a stroke
//     drawn in segments looks as if painted in one go. A negative
//     previous_radius or previous_hardness stands for this segment's own.
//     Below a radius of 4 the plain line is drawn over the soft part with the
//     whole value.
//   draw_path(points, value, radius, hardness, closed)
//     Soft segments from point to point (and back to the first when closed),
//     each drawn on its own.
//   draw_polygon(points, value, alpha_only) -> pixels set
//     Scanline fill under the even-odd rule, rows sampled at integer y, the
//     lower end of an edge excluded and the upper end included; spans run
//     from the truncated left crossing up to (not including) the truncated
//     right crossing. alpha_only writes only the alpha byte in the 4-byte
//     kinds.
//
// Soft mixing, with w the value's share in 1024ths:
//   image_simple<1>: new = ((1024 - w) * old + w * value) / 1024;
//   image_simple<3>: the same per byte with the grey (r + g + b) / 3 of the
//     value (the soft part is grey; the thin core has the value's colour);
//   4-byte kinds: a value of alpha 0 lowers only the alpha (erasing);
//     otherwise the value, its alpha scaled by w, is laid over the pixel.
//
// Outside input: polygons come from brush files. Coordinates anywhere in the
// int range are safe: differences are taken in 64 bits (128 where products
// could overflow), crossings are clamped into [-1, width] before they become
// ints, the crossing lists grow as needed, and the clip gives up (drawing
// nothing) after a bounded number of moves. A NaN radius draws nothing, a
// NaN hardness counts as 0, and an outline whose corners are not finite gets
// no soft fill.
//
// Pixel layout checks run before the first pixel is written: the FreeImage
// kind needs 4 bytes per pixel (its pixel accessor's "bpp_==4" assertion),
// the crossbreed kind 32 bits per pixel ("bytes_per_pixel()==4"); the
// crossbreed kind is detached from any QImage sharing its pixels first.

#include "olv/image/image_simple.h"

#include "olv/core/exception.h"
#include "olv/image/image_freeimage.h"
#include "olv/core/image_threaded_process.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace olv {

namespace {

using i64 = std::int64_t;

// How a kind mixes soft strokes.
enum class mix_rule
{
    grey,
    mean,
    alpha
};

// Writable rows of an image: pixel (x, y) at base + y * stride + x * bpp.
struct canvas
{
    unsigned char* base = nullptr;
    std::ptrdiff_t stride = 0;
    int width = 0;
    int height = 0;

    unsigned char* row(int y) const { return base + static_cast<std::ptrdiff_t>(y) * stride; }
};

// The value's bytes in memory order (only the first bpp are used).
struct value_bytes
{
    unsigned char b[4] = {0, 0, 0, 0};
};

template <typename Value>
value_bytes to_bytes(const Value& value)
{
    static_assert(sizeof(Value) <= 4 && std::is_trivially_copyable<Value>::value, "pixel values are 1 to 4 bytes");
    value_bytes bytes;
    std::memcpy(bytes.b, &value, sizeof(Value));
    return bytes;
}

// Per kind: bytes per pixel, mix rule, size, and the rows made ready for
// writing. open() runs on the calling thread before the first write; it
// checks the pixel layout (throwing the kind's assertion) and returns false
// when the image has no pixels.
template <typename Impl>
struct drawing_kind;

template <int N>
struct drawing_kind<image_simple<N, unsigned char>>
{
    static constexpr int bpp = N;
    static constexpr mix_rule rule = N == 1 ? mix_rule::grey : (N == 3 ? mix_rule::mean : mix_rule::alpha);

    static int width(const image_simple<N, unsigned char>& image) { return image.data != nullptr ? image.width : 0; }
    static int height(const image_simple<N, unsigned char>& image) { return image.data != nullptr ? image.height : 0; }

    static bool open(image_simple<N, unsigned char>& image, int, int, const char*, canvas& out)
    {
        if (image.data == nullptr || image.width <= 0 || image.height <= 0) {
            return false;
        }
        out.base = image.data;
        out.stride = static_cast<std::ptrdiff_t>(image.width) * N;
        out.width = image.width;
        out.height = image.height;
        return true;
    }
};

template <>
struct drawing_kind<image_crossbreed>
{
    static constexpr int bpp = 4;
    static constexpr mix_rule rule = mix_rule::alpha;

    static int width(const image_crossbreed& image) { return image.isNull() ? 0 : image.width(); }
    static int height(const image_crossbreed& image) { return image.isNull() ? 0 : image.height(); }

    static bool open(image_crossbreed& image, int, int, const char* function_text, canvas& out)
    {
        if (image.isNull() || image.width() <= 0 || image.height() <= 0) {
            return false;
        }
        OLV_ASSERT(image.bytes_per_pixel() == 4, "bytes_per_pixel()==4", function_text);
        // Pixels are mixed as ARGB32 words: another 32-bit format is
        // converted first (the image stays ARGB32).
        detail::make_crossbreed_argb32(image);
        // Non-const bits(): detaches pixels shared with another QImage. When
        // the copy cannot be made the image ends up without pixels.
        unsigned char* bits = image.bits();
        if (bits == nullptr) {
            return false;
        }
        out.base = bits;
        out.stride = static_cast<std::ptrdiff_t>(image.bytesPerLine());
        out.width = image.width();
        out.height = image.height();
        return true;
    }
};

template <>
struct drawing_kind<image_freeimage>
{
    static constexpr int bpp = 4;
    static constexpr mix_rule rule = mix_rule::alpha;

    static int width(const image_freeimage& image) { return image.width(); }
    static int height(const image_freeimage& image) { return image.height(); }

    // (x, y) is a pixel inside the image; reading it through the pixel
    // accessor asserts 4 bytes per pixel ("bpp_==4").
    static bool open(image_freeimage& image, int x, int y, const char*, canvas& out)
    {
        if (image.bitmap == nullptr || image.width() <= 0 || image.height() <= 0) {
            return false;
        }
        image.get(x, y);
        out.base = image.data_row(0);
        out.stride = static_cast<std::ptrdiff_t>(image.bytes_per_line());
        out.width = image.width();
        out.height = image.height();
        return out.base != nullptr;
    }
};

// Function texts of the crossbreed kind's layout assertion.
const char* const text_plain_line
    = "void olv::image_unified<olv::image_crossbreed>::draw_line(int, int, int, int, olv::pixel_argb)";
const char* const text_soft_line = "void olv::image_unified<olv::image_crossbreed>::draw_line(int, int, int, int, "
                                   "olv::pixel_argb, float, float, int, int, float, float)";
const char* const text_polygon = "int olv::image_unified<olv::image_crossbreed>::draw_polygon(const "
                                 "std::vector<olv::point_2d>&, olv::pixel_argb, bool)";

// ---------------------------------------------------------------------------
// Clipping

struct segment
{
    int x0;
    int y0;
    int x1;
    int y1;
};

int outcode(i64 x, i64 y, int width, int height)
{
    int code = 0;
    if (x < 0) {
        code |= 1;
    } else if (x > width - 1) {
        code |= 2;
    }
    if (y < 0) {
        code |= 4;
    } else if (y > height - 1) {
        code |= 8;
    }
    return code;
}

// start + a * b / c, each term in single precision, truncated toward zero.
// The quotient lies between the two ends mathematically; the clamp only
// keeps rounding at the extremes of the int range from overflowing.
i64 moved_coordinate(i64 start, i64 a, i64 b, i64 c)
{
    const float sum = static_cast<float>(start) + static_cast<float>(a) * static_cast<float>(b) / static_cast<float>(c);
    constexpr float limit = 4.0e18f;
    if (!(sum > -limit)) {
        return -static_cast<i64>(4.0e18);
    }
    if (!(sum < limit)) {
        return static_cast<i64>(4.0e18);
    }
    return static_cast<i64>(sum);
}

// Cohen-Sutherland against 0 <= x <= width - 1, 0 <= y <= height - 1:
// outcodes 1 (left) / 2 (right) and 4 (above) / 8 (below); the start is moved
// while it is outside, then the end, onto the boundary of the first of bits
// 8, 4, 2, 1 in its code. False when the segment misses the image (or the
// image is empty). Rounding at huge coordinates could in principle bounce a
// point between two boundaries; after max_moves the segment counts as
// missing.
bool clip_segment(int x0_, int y0_, int x1_, int y1_, int width, int height, segment& out)
{
    if (width <= 0 || height <= 0) {
        return false;
    }
    i64 x0 = x0_;
    i64 y0 = y0_;
    i64 x1 = x1_;
    i64 y1 = y1_;
    const i64 right = width - 1;
    const i64 bottom = height - 1;
    constexpr int max_moves = 16;
    for (int moves = 0;; ++moves) {
        const int code0 = outcode(x0, y0, width, height);
        const int code1 = outcode(x1, y1, width, height);
        if ((code0 | code1) == 0) {
            break;
        }
        if ((code0 & code1) != 0 || moves == max_moves) {
            return false;
        }
        const int code = code0 != 0 ? code0 : code1;
        i64 x;
        i64 y;
        if (code & 8) {
            y = bottom;
            x = moved_coordinate(x0, bottom - y0, x1 - x0, y1 - y0);
        } else if (code & 4) {
            y = 0;
            x = moved_coordinate(x0, 0 - y0, x1 - x0, y1 - y0);
        } else if (code & 2) {
            x = right;
            y = moved_coordinate(y0, y1 - y0, right - x0, x1 - x0);
        } else {
            x = 0;
            y = moved_coordinate(y0, y1 - y0, 0 - x0, x1 - x0);
        }
        if (code == code0) {
            x0 = x;
            y0 = y;
        } else {
            x1 = x;
            y1 = y;
        }
    }
    out.x0 = static_cast<int>(x0);
    out.y0 = static_cast<int>(y0);
    out.x1 = static_cast<int>(x1);
    out.y1 = static_cast<int>(y1);
    return true;
}

// ---------------------------------------------------------------------------
// Pixel writes

template <int BPP>
inline void put(unsigned char* p, const value_bytes& v)
{
    if constexpr (BPP == 1) {
        p[0] = v.b[0];
    } else if constexpr (BPP == 3) {
        p[0] = v.b[0];
        p[1] = v.b[1];
        p[2] = v.b[2];
    } else {
        std::memcpy(p, v.b, 4);
    }
}

// Bresenham between two points inside the canvas, both ends included.
template <int BPP>
void plain_line(const canvas& c, const segment& s, const value_bytes& v)
{
    const int dx = std::abs(s.x1 - s.x0);
    const int dy = std::abs(s.y1 - s.y0);
    const int sx = s.x1 > s.x0 ? 1 : -1;
    const int sy = s.y1 > s.y0 ? 1 : -1;
    int err = dx - dy;
    int x = s.x0;
    int y = s.y0;
    for (;;) {
        put<BPP>(c.row(y) + static_cast<std::ptrdiff_t>(x) * BPP, v);
        if (x == s.x1 && y == s.y1) {
            break;
        }
        const int e2 = 2 * err;
        if (e2 >= -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

// Mixes the value into one pixel with weight w (1 to 1024).
template <mix_rule Rule>
inline void mix(unsigned char* p, const value_bytes& v, int grey, int w)
{
    if constexpr (Rule == mix_rule::grey) {
        p[0] = static_cast<unsigned char>(((1024 - w) * p[0] + w * v.b[0]) / 1024);
    } else if constexpr (Rule == mix_rule::mean) {
        for (int i = 0; i < 3; ++i) {
            p[i] = static_cast<unsigned char>(((1024 - w) * p[i] + w * grey) / 1024);
        }
    } else {
        const int value_alpha = v.b[3];
        if (value_alpha == 0) {
            p[3] = static_cast<unsigned char>(((1024 - w) * p[3]) / 1024);
            return;
        }
        const int a = static_cast<int>(static_cast<float>(value_alpha) * (static_cast<float>(w) / 1024.0f));
        const float alpha = static_cast<float>(a) / 255.0f;
        if (alpha > 0.999f) {
            p[0] = v.b[0];
            p[1] = v.b[1];
            p[2] = v.b[2];
            p[3] = static_cast<unsigned char>(a);
            return;
        }
        if (alpha < 0.001f) {
            return;
        }
        const float beta = (static_cast<float>(p[3]) / 255.0f) * (1.0f - alpha);
        const float alpha_out = alpha + beta;
        const float inverse = 1.0f / alpha_out;
        for (int i = 0; i < 3; ++i) {
            const float mixed = (static_cast<float>(v.b[i]) * alpha + static_cast<float>(p[i]) * beta) * inverse;
            p[i] = static_cast<unsigned char>(std::min(static_cast<int>(mixed), 255));
        }
        p[3] = static_cast<unsigned char>(std::min(static_cast<int>(alpha_out * 255.0f), 255));
    }
}

// ---------------------------------------------------------------------------
// Soft segments

// Distance from a pixel to the segment from a to b (a point when they
// coincide): the projection parameter is the integer dot product divided by
// the integer squared length in single precision, the nearest point and the
// distance are single precision.
class segment_distance
{
public:
    segment_distance(i64 ax, i64 ay, i64 bx, i64 by)
        : ax_(ax)
        , ay_(ay)
        , bx_(bx)
        , by_(by)
        , dx_(bx - ax)
        , dy_(by - ay)
    {
        point_ = dx_ == 0 && dy_ == 0;
        // Pixels lie within 2^31 of a; with differences up to 2^30 the
        // 64-bit products cannot overflow.
        constexpr i64 small = i64(1) << 30;
        wide_ = dx_ > small || dx_ < -small || dy_ > small || dy_ < -small;
        if (wide_) {
            length_squared_ = static_cast<float>(static_cast<__int128>(dx_) * dx_ + static_cast<__int128>(dy_) * dy_);
        } else {
            length_squared_ = static_cast<float>(dx_ * dx_ + dy_ * dy_);
        }
        fax_ = static_cast<float>(ax_);
        fay_ = static_cast<float>(ay_);
        fdx_ = static_cast<float>(dx_);
        fdy_ = static_cast<float>(dy_);
    }

    float operator()(i64 x, i64 y) const
    {
        if (point_) {
            return to_point(x, y, ax_, ay_);
        }
        const i64 rx = x - ax_;
        const i64 ry = y - ay_;
        float dot;
        if (wide_) {
            dot = static_cast<float>(static_cast<__int128>(dx_) * rx + static_cast<__int128>(dy_) * ry);
        } else {
            dot = static_cast<float>(dx_ * rx + dy_ * ry);
        }
        const float t = dot / length_squared_;
        if (t < 0.0f) {
            return to_point(x, y, ax_, ay_);
        }
        if (t > 1.0f) {
            return to_point(x, y, bx_, by_);
        }
        const float nx = fax_ + t * fdx_;
        const float ny = fay_ + t * fdy_;
        const float ex = static_cast<float>(x) - nx;
        const float ey = static_cast<float>(y) - ny;
        return std::sqrt(ex * ex + ey * ey);
    }

private:
    static float to_point(i64 x, i64 y, i64 px, i64 py)
    {
        const float ex = static_cast<float>(x - px);
        const float ey = static_cast<float>(y - py);
        return std::sqrt(ex * ex + ey * ey);
    }

    i64 ax_;
    i64 ay_;
    i64 bx_;
    i64 by_;
    i64 dx_;
    i64 dy_;
    bool point_;
    bool wide_;
    float length_squared_;
    float fax_;
    float fay_;
    float fdx_;
    float fdy_;
};

// min(hardness, 0.9999); NaN counts as 0 and -infinity as the lowest finite
// value, so the strength formula never meets inf - inf.
float effective_hardness(float hardness)
{
    if (std::isnan(hardness)) {
        hardness = 0.0f;
    }
    hardness = std::min(hardness, 0.9999f);
    return std::max(hardness, -FLT_MAX);
}

// The strength in 1024ths left unpainted at distance d: 0 up to h * radius,
// rising linearly to 1024 at radius.
inline int rest(float d, float radius, float h)
{
    float q = std::min(d / radius, 1.0f) - h;
    if (q > 0.0f) {
        q = q / (1.0f - h);
    }
    return q < 0.0f ? 0 : static_cast<int>(1024.0f * std::min(q, 1.0f));
}

inline double round_half_away(double v)
{
    return std::round(v);
}

struct soft_parameters
{
    float radius;
    float hardness;
    int previous_x;
    int previous_y;
    float previous_radius;
    float previous_hardness;
};

// Steps after the clip: outline, soft fill (radius > 1) and thin core
// (radius < 4).
template <int BPP, mix_rule Rule>
void soft_segment(const canvas& c, const segment& s, const value_bytes& v, const soft_parameters& in)
{
    const float radius = in.radius;
    if (radius > 1.0f) {
        const i64 dx = static_cast<i64>(s.x1) - s.x0;
        const i64 dy = static_cast<i64>(s.y1) - s.y0;
        const i64 length_squared = dx * dx + dy * dy;
        const float length = static_cast<float>(std::sqrt(static_cast<double>(length_squared)));
        float ux = 1.0f;
        float uy = 0.0f;
        if (length_squared != 0) {
            ux = static_cast<float>(dx) / length;
            uy = static_cast<float>(dy) / length;
        }
        const float e = radius + 1.0f;
        const float ex = ux * e;
        const float ey = uy * e;
        const float fx0 = static_cast<float>(s.x0);
        const float fy0 = static_cast<float>(s.y0);
        const float fx1 = static_cast<float>(s.x1);
        const float fy1 = static_cast<float>(s.y1);
        const float corner_x[4] = {fx0 + ey - ex, fx1 + ey + ex, fx1 - ey + ex, fx0 - ey - ex};
        const float corner_y[4] = {fy0 - ex - ey, fy1 - ex + ey, fy1 + ex + ey, fy0 + ex - ey};
        double cx[4];
        double cy[4];
        bool finite = true;
        for (int i = 0; i < 4; ++i) {
            cx[i] = static_cast<double>(std::round(corner_x[i]));
            cy[i] = static_cast<double>(std::round(corner_y[i]));
            finite = finite && std::isfinite(cx[i]) && std::isfinite(cy[i]);
        }
        if (finite) {
            const float h = effective_hardness(in.hardness);
            // Overlap with the previous segment of the stroke.
            const bool has_previous = in.previous_x != 0 || in.previous_y != 0;
            const float previous_radius = in.previous_radius < 0.0f ? radius : in.previous_radius;
            const bool compensate = has_previous && previous_radius > 1.0f;
            const float previous_h
                = effective_hardness(in.previous_hardness < 0.0f ? in.hardness : in.previous_hardness);
            const segment_distance current(s.x0, s.y0, s.x1, s.y1);
            const segment_distance previous(s.x0, s.y0, in.previous_x, in.previous_y);
            const int grey = (v.b[0] + v.b[1] + v.b[2]) / 3;

            // Edges (c0, c3), (c1, c0), (c2, c1), (c3, c2).
            const int edge_a[4] = {0, 1, 2, 3};
            const int edge_b[4] = {3, 0, 1, 2};
            const double top = std::min(std::min(cy[0], cy[1]), std::min(cy[2], cy[3]));
            const double bottom = std::max(std::max(cy[0], cy[1]), std::max(cy[2], cy[3]));
            // A row crosses an edge only when top < y <= bottom.
            const int first_row = top < 0.0 ? 0 : (top >= c.height ? c.height : static_cast<int>(top) + 1);
            const int last_row
                = bottom >= c.height - 1 ? c.height - 1 : (bottom < 0.0 ? -1 : static_cast<int>(bottom));
            std::vector<int> crossings;
            crossings.reserve(8);
            for (int y = first_row; y <= last_row; ++y) {
                crossings.clear();
                const double row = y;
                for (int i = 0; i < 4; ++i) {
                    const double ax = cx[edge_a[i]];
                    const double ay = cy[edge_a[i]];
                    const double bx = cx[edge_b[i]];
                    const double by = cy[edge_b[i]];
                    if ((ay < row && row <= by) || (by < row && row <= ay)) {
                        double x = round_half_away(ax + (bx - ax) * ((row - ay) / (by - ay)));
                        x = std::min(std::max(x, -1.0), static_cast<double>(c.width));
                        crossings.push_back(static_cast<int>(x));
                    }
                }
                std::sort(crossings.begin(), crossings.end());
                unsigned char* line = c.row(y);
                for (std::size_t i = 0; i + 1 < crossings.size(); i += 2) {
                    int left = crossings[i];
                    int right = crossings[i + 1];
                    if (left >= c.width) {
                        break;
                    }
                    if (right <= 0) {
                        continue;
                    }
                    left = std::max(left, 0);
                    right = std::min(right, c.width);
                    for (int x = left; x < right; ++x) {
                        const int k = rest(current(x, y), radius, h);
                        int w = 1024 - k;
                        if (compensate) {
                            if (k == 0) {
                                w = 1024;
                            } else {
                                const int kp = rest(previous(x, y), previous_radius, previous_h);
                                if (kp == 0) {
                                    // The previous segment painted this
                                    // pixel fully already.
                                    w = 0;
                                } else {
                                    w = static_cast<int>(
                                        (static_cast<float>(kp - k) / static_cast<float>(kp)) * 1024.0f);
                                }
                            }
                        }
                        if (w > 0) {
                            mix<Rule>(line + static_cast<std::ptrdiff_t>(x) * BPP, v, grey, w);
                        }
                    }
                }
            }
        }
    }
    if (radius < 4.0f) {
        plain_line<BPP>(c, s, v);
    }
}

// ---------------------------------------------------------------------------
// Polygons

struct polygon_edge
{
    i64 low;  // rows crossed: low < y <= high
    i64 high;
    double ax;
    double ay;
    double bx;
    double by;
    double dx; // a.x - b.x
    double dy; // a.y - b.y
};

template <int BPP>
i64 fill_span(unsigned char* line, int left, int right, const value_bytes& v, bool alpha_only)
{
    unsigned char* p = line + static_cast<std::ptrdiff_t>(left) * BPP;
    const int n = right - left;
    if constexpr (BPP == 1) {
        std::memset(p, v.b[0], static_cast<std::size_t>(n));
    } else if constexpr (BPP == 3) {
        for (int i = 0; i < n; ++i, p += 3) {
            put<3>(p, v);
        }
    } else {
        if (alpha_only) {
            for (int i = 0; i < n; ++i, p += 4) {
                p[3] = v.b[3];
            }
        } else {
            for (int i = 0; i < n; ++i, p += 4) {
                std::memcpy(p, v.b, 4);
            }
        }
    }
    return n;
}

template <typename Impl>
int polygon(image_unified<Impl>& image, const std::vector<point_2d>& points, const value_bytes& v, bool alpha_only)
{
    using kind = drawing_kind<Impl>;
    const int width = kind::width(image);
    const int height = kind::height(image);
    const std::size_t n = points.size();
    if (width <= 0 || height <= 0 || n < 2) {
        return 0;
    }
    // Edges (p[i-1], p[i]) that cross at least one row, in order of their
    // first row; horizontal edges never cross.
    std::vector<polygon_edge> edges;
    edges.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const point_2d& a = points[i == 0 ? n - 1 : i - 1];
        const point_2d& b = points[i];
        if (a.y == b.y) {
            continue;
        }
        polygon_edge edge;
        edge.low = std::min(a.y, b.y);
        edge.high = std::max(a.y, b.y);
        if (edge.high < 0 || edge.low >= height - 1) {
            continue; // crosses no row of the image
        }
        edge.ax = a.x;
        edge.ay = a.y;
        edge.bx = b.x;
        edge.by = b.y;
        edge.dx = static_cast<double>(static_cast<i64>(a.x) - b.x);
        edge.dy = static_cast<double>(static_cast<i64>(a.y) - b.y);
        edges.push_back(edge);
    }
    if (edges.empty()) {
        return 0;
    }
    std::sort(edges.begin(), edges.end(),
        [](const polygon_edge& l, const polygon_edge& r) { return l.low < r.low; });

    canvas c;
    bool opened = false;
    i64 count = 0;
    std::vector<const polygon_edge*> active;
    std::vector<int> crossings;
    active.reserve(16);
    crossings.reserve(16);
    std::size_t next = 0;
    const int first_row = static_cast<int>(std::max<i64>(0, edges.front().low + 1));
    for (int y = first_row; y < height; ++y) {
        while (next < edges.size() && edges[next].low < y) {
            active.push_back(&edges[next]);
            ++next;
        }
        for (std::size_t i = 0; i < active.size();) {
            if (active[i]->high < y) {
                active[i] = active.back();
                active.pop_back();
            } else {
                ++i;
            }
        }
        if (active.empty()) {
            if (next == edges.size()) {
                break;
            }
            // Skip to the row before the next edge's first row.
            y = static_cast<int>(std::max<i64>(y, edges[next].low));
            continue;
        }
        crossings.clear();
        const double row = y;
        for (const polygon_edge* e : active) {
            double x = e->bx + e->dx * ((row - e->by) / e->dy);
            // Truncation toward zero, then the clamp: values beyond the
            // image act as -1 or width alike.
            x = std::min(std::max(x, -1.0), static_cast<double>(width));
            crossings.push_back(static_cast<int>(x));
        }
        std::sort(crossings.begin(), crossings.end());
        for (std::size_t i = 0; i + 1 < crossings.size(); i += 2) {
            int left = crossings[i];
            int right = crossings[i + 1];
            if (left >= width) {
                break;
            }
            if (right <= 0) {
                continue;
            }
            left = std::max(left, 0);
            right = std::min(right, width);
            if (right <= left) {
                continue;
            }
            if (!opened) {
                if (!kind::open(image, left, y, text_polygon, c)) {
                    return 0;
                }
                opened = true;
            }
            count += fill_span<kind::bpp>(c.row(y), left, right, v, alpha_only);
        }
    }
    return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}

} // namespace

// ---------------------------------------------------------------------------
// Members

template <typename Impl>
void image_unified<Impl>::draw_line(int x0, int y0, int x1, int y1, drawing_value_type value)
{
    using kind = drawing_kind<Impl>;
    segment s;
    if (!clip_segment(x0, y0, x1, y1, kind::width(*this), kind::height(*this), s)) {
        return;
    }
    canvas c;
    if (!kind::open(*this, s.x0, s.y0, text_plain_line, c)) {
        return;
    }
    plain_line<kind::bpp>(c, s, to_bytes(value));
}

template <typename Impl>
void image_unified<Impl>::draw_line(int x0, int y0, int x1, int y1, drawing_value_type value, float radius,
    float hardness, int previous_x, int previous_y, float previous_radius, float previous_hardness)
{
    using kind = drawing_kind<Impl>;
    segment s;
    if (!clip_segment(x0, y0, x1, y1, kind::width(*this), kind::height(*this), s)) {
        return;
    }
    canvas c;
    if (!kind::open(*this, s.x0, s.y0, text_soft_line, c)) {
        return;
    }
    const soft_parameters parameters{radius, hardness, previous_x, previous_y, previous_radius, previous_hardness};
    soft_segment<kind::bpp, kind::rule>(c, s, to_bytes(value), parameters);
}

template <typename Impl>
void image_unified<Impl>::draw_path(
    const std::vector<point_2d>& points, drawing_value_type value, float radius, float hardness, bool closed)
{
    const std::size_t n = points.size();
    if (n < 2) {
        return;
    }
    for (std::size_t i = 1; i < n; ++i) {
        draw_line(points[i - 1].x, points[i - 1].y, points[i].x, points[i].y, value, radius, hardness, 0, 0, -1.0f,
            -1.0f);
    }
    if (closed) {
        draw_line(points[n - 1].x, points[n - 1].y, points[0].x, points[0].y, value, radius, hardness, 0, 0, -1.0f,
            -1.0f);
    }
}

template <typename Impl>
int image_unified<Impl>::draw_polygon(const std::vector<point_2d>& points, drawing_value_type value, bool alpha_only)
{
    return polygon(*this, points, to_bytes(value), alpha_only);
}

#define OLV_DRAWING_INSTANTIATE(KIND, VALUE)                                                                          \
    template void image_unified<KIND>::draw_line(int, int, int, int, VALUE);                                         \
    template void image_unified<KIND>::draw_line(int, int, int, int, VALUE, float, float, int, int, float, float);   \
    template void image_unified<KIND>::draw_path(const std::vector<point_2d>&, VALUE, float, float, bool);           \
    template int image_unified<KIND>::draw_polygon(const std::vector<point_2d>&, VALUE, bool);

namespace {
using simple1 = image_simple<1, unsigned char>;
using simple3 = image_simple<3, unsigned char>;
using simple4 = image_simple<4, unsigned char>;
using value1 = pixel<1, unsigned char>;
using value3 = pixel<3, unsigned char>;
using value4 = pixel<4, unsigned char>;
} // namespace

OLV_DRAWING_INSTANTIATE(simple1, value1)
OLV_DRAWING_INSTANTIATE(simple3, value3)
OLV_DRAWING_INSTANTIATE(simple4, value4)
OLV_DRAWING_INSTANTIATE(image_crossbreed, pixel_argb)
OLV_DRAWING_INSTANTIATE(image_freeimage, pixel_argb)

#undef OLV_DRAWING_INSTANTIATE

} // namespace olv
