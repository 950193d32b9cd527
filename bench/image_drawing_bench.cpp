// Soft brush segments and polygon fills on an 8-bit 6000 x 4000 mask.
//
// BM_soft_line_short / BM_soft_line_diagonal: one soft segment of radius 50
// and hardness 0.5, 20 pixels long and 2000 pixels long (a diagonal).
//   ours: draw_line (soft form) of image_simple<1>;
//   ref:  a plain scalar loop that evaluates the same strength (distance to
//         the segment, rest, weight, grey mix) for every pixel of the
//         segment's bounding box grown by the radius.
// For the short segment the outline is about as large as the box, so the
// ratio mostly shows the per-row crossing pass; the diagonal shows what the
// outline saves.
// BM_soft_line_*_qpainter: the same segment as an antialiased round-capped
// QPainter line of width 2 * radius on an 8-bit QImage (ref), for scale.
//
// BM_polygon: a 500-vertex star-shaped (not self-intersecting) polygon
// filled with 255.
//   ours: draw_polygon of image_simple<1>;
//   ref:  QPainter::drawPolygon (odd-even fill, no antialiasing) on an 8-bit
//         QImage of the same size;
//   BM_polygon_opencv/ref: cv::fillPoly (only when OpenCV is found).
//
// Under OLV_BENCH_SMOKE the mask shrinks to 600 x 400 with radius 10 and the
// lengths shrink accordingly.
#include "bench_common.h"

#include "olv/image/image_simple.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPoint>
#include <QPolygon>

#ifdef OLV_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using mask_image = olv::image_unified<olv::image_simple<1>>;

struct setup
{
    int width;
    int height;
    float radius;
    int short_length;
    int diagonal_length;
};

setup sizes()
{
    return olv_bench::smoke() ? setup{600, 400, 10.0f, 20, 200} : setup{6000, 4000, 50.0f, 20, 2000};
}

struct segment
{
    int x0;
    int y0;
    int x1;
    int y1;
};

segment short_segment(const setup& s)
{
    const int cx = s.width / 2;
    const int cy = s.height / 2;
    return {cx, cy, cx + s.short_length, cy};
}

segment diagonal_segment(const setup& s)
{
    const int step = static_cast<int>(std::lround(s.diagonal_length / std::sqrt(2.0)));
    const int x0 = (s.width - step) / 2;
    const int y0 = (s.height - step) / 2;
    return {x0, y0, x0 + step, y0 + step};
}

mask_image make_mask(const setup& s)
{
    mask_image mask(s.width, s.height, true);
    return mask;
}

// ---------------------------------------------------------------------------
// Soft segment

void soft_ours(benchmark::State& state, segment (*pick)(const setup&))
{
    const setup s = sizes();
    const segment g = pick(s);
    mask_image mask = make_mask(s);
    for (auto _ : state) {
        mask.draw_line(g.x0, g.y0, g.x1, g.y1, olv::pixel<1>{255}, s.radius, 0.5f, 0, 0, -1.0f, -1.0f);
        benchmark::ClobberMemory();
    }
}

// Every pixel of the bounding box grown by the radius, with the same
// distance, strength and grey mix as the soft segment.
void soft_ref(benchmark::State& state, segment (*pick)(const setup&))
{
    const setup s = sizes();
    const segment g = pick(s);
    mask_image mask = make_mask(s);
    const float radius = s.radius;
    const float h = 0.5f;
    const int value = 255;
    const int r = static_cast<int>(std::ceil(radius));
    const int left = std::max(0, std::min(g.x0, g.x1) - r);
    const int right = std::min(s.width - 1, std::max(g.x0, g.x1) + r);
    const int top = std::max(0, std::min(g.y0, g.y1) - r);
    const int bottom = std::min(s.height - 1, std::max(g.y0, g.y1) + r);
    const std::int64_t dx = g.x1 - g.x0;
    const std::int64_t dy = g.y1 - g.y0;
    const float length_squared = static_cast<float>(dx * dx + dy * dy);
    for (auto _ : state) {
        for (int y = top; y <= bottom; ++y) {
            unsigned char* row = mask.data + static_cast<std::ptrdiff_t>(y) * s.width;
            for (int x = left; x <= right; ++x) {
                const float t = static_cast<float>(dx * (x - g.x0) + dy * (y - g.y0)) / length_squared;
                float ex;
                float ey;
                if (t < 0.0f) {
                    ex = static_cast<float>(x - g.x0);
                    ey = static_cast<float>(y - g.y0);
                } else if (t > 1.0f) {
                    ex = static_cast<float>(x - g.x1);
                    ey = static_cast<float>(y - g.y1);
                } else {
                    ex = static_cast<float>(x) - (static_cast<float>(g.x0) + t * static_cast<float>(dx));
                    ey = static_cast<float>(y) - (static_cast<float>(g.y0) + t * static_cast<float>(dy));
                }
                const float d = std::sqrt(ex * ex + ey * ey);
                float q = std::min(d / radius, 1.0f) - h;
                if (q > 0.0f) {
                    q = q / (1.0f - h);
                }
                const int k = q < 0.0f ? 0 : static_cast<int>(1024.0f * std::min(q, 1.0f));
                const int w = 1024 - k;
                if (w > 0) {
                    row[x] = static_cast<unsigned char>(((1024 - w) * row[x] + w * value) / 1024);
                }
            }
        }
        benchmark::ClobberMemory();
    }
}

void soft_qpainter(benchmark::State& state, segment (*pick)(const setup&))
{
    const setup s = sizes();
    const segment g = pick(s);
    QImage image(s.width, s.height, QImage::Format_Grayscale8);
    image.fill(0);
    QPen pen(QColor(255, 255, 255));
    pen.setWidthF(2.0 * s.radius);
    pen.setCapStyle(Qt::RoundCap);
    for (auto _ : state) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(pen);
        painter.drawLine(QPoint(g.x0, g.y0), QPoint(g.x1, g.y1));
        painter.end();
        benchmark::ClobberMemory();
    }
}

void BM_soft_line_short_ours(benchmark::State& state)
{
    soft_ours(state, short_segment);
}
void BM_soft_line_short_ref(benchmark::State& state)
{
    soft_ref(state, short_segment);
}
void BM_soft_line_diagonal_ours(benchmark::State& state)
{
    soft_ours(state, diagonal_segment);
}
void BM_soft_line_diagonal_ref(benchmark::State& state)
{
    soft_ref(state, diagonal_segment);
}
void BM_soft_line_short_qpainter_ref(benchmark::State& state)
{
    soft_qpainter(state, short_segment);
}
void BM_soft_line_diagonal_qpainter_ref(benchmark::State& state)
{
    soft_qpainter(state, diagonal_segment);
}

BENCHMARK(BM_soft_line_short_ours)->Name("BM_soft_line_short/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_soft_line_short_ref)->Name("BM_soft_line_short/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_soft_line_diagonal_ours)->Name("BM_soft_line_diagonal/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_soft_line_diagonal_ref)->Name("BM_soft_line_diagonal/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_soft_line_short_ours)->Name("BM_soft_line_short_qpainter/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_soft_line_short_qpainter_ref)->Name("BM_soft_line_short_qpainter/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_soft_line_diagonal_ours)->Name("BM_soft_line_diagonal_qpainter/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_soft_line_diagonal_qpainter_ref)
    ->Name("BM_soft_line_diagonal_qpainter/ref")
    ->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// Polygon

// 500 vertices around the centre at a radius that waves with the angle:
// star-shaped, so the outline never crosses itself.
std::vector<olv::point_2d> star(const setup& s)
{
    std::vector<olv::point_2d> points;
    const double cx = s.width / 2.0;
    const double cy = s.height / 2.0;
    const double base = std::min(s.width, s.height) * 0.45;
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < 500; ++i) {
        const double angle = 2.0 * pi * i / 500.0;
        const double r = base * (0.7 + 0.3 * std::sin(7.0 * angle));
        points.push_back(
            {static_cast<int>(std::lround(cx + r * std::cos(angle))), static_cast<int>(std::lround(cy + r * std::sin(angle)))});
    }
    return points;
}

void BM_polygon_ours(benchmark::State& state)
{
    const setup s = sizes();
    const std::vector<olv::point_2d> points = star(s);
    mask_image mask = make_mask(s);
    int count = 0;
    for (auto _ : state) {
        const int filled = mask.draw_polygon(points, olv::pixel<1>{255}, false);
        benchmark::DoNotOptimize(filled);
        count = filled;
        benchmark::ClobberMemory();
    }
    state.counters["pixels"] = count;
}

// Pixels of an 8-bit QImage that are not 0 (shows that the painter drew).
double count_set(const QImage& image)
{
    double count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const unsigned char* row = image.constScanLine(y);
        count += static_cast<double>(std::count_if(row, row + image.width(), [](unsigned char v) { return v != 0; }));
    }
    return count;
}

void BM_polygon_qpainter(benchmark::State& state)
{
    const setup s = sizes();
    QPolygon polygon;
    for (const olv::point_2d& p : star(s)) {
        polygon << QPoint(p.x, p.y);
    }
    QImage image(s.width, s.height, QImage::Format_Grayscale8);
    image.fill(0);
    for (auto _ : state) {
        QPainter painter(&image);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255));
        painter.drawPolygon(polygon, Qt::OddEvenFill);
        painter.end();
        benchmark::ClobberMemory();
    }
    state.counters["pixels"] = count_set(image);
}

BENCHMARK(BM_polygon_ours)->Name("BM_polygon/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_polygon_qpainter)->Name("BM_polygon/ref")->Unit(benchmark::kMicrosecond);

#ifdef OLV_HAVE_OPENCV
void BM_polygon_opencv(benchmark::State& state)
{
    const setup s = sizes();
    std::vector<cv::Point> outline;
    for (const olv::point_2d& p : star(s)) {
        outline.emplace_back(p.x, p.y);
    }
    const std::vector<std::vector<cv::Point>> polygons = {outline};
    cv::Mat mask(s.height, s.width, CV_8UC1, cv::Scalar(0));
    for (auto _ : state) {
        cv::fillPoly(mask, polygons, cv::Scalar(255));
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_polygon_ours)->Name("BM_polygon_opencv/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_polygon_opencv)->Name("BM_polygon_opencv/ref")->Unit(benchmark::kMicrosecond);
#endif

} // namespace

BENCHMARK_MAIN();
