// One move of a brush stroke in the composite view on a 4000 x 3000 photo
// at zoom 1 with the default smoothness (core radius 20, smoothness 5): the
// soft segment drawn into the brush mask and the region pass in fast mode
// on the region it touched, with the left button held as in a real stroke;
// the full pass in fast mode (no button held) for scale; and the
// nearest common job of Qt's raster engine: QPainter drawing the same
// segment with a radial gradient into an 8-bit image, then composing that
// region of the photo through it (CompositionMode_DestinationIn).
//
// Families: BM_stroke_move ("ours": the move's work, "ref": the QPainter
// job) and BM_stroke_full_fast_pass ("ours" only, the scale); the same two
// "ours" with a mask blur of 3 (BM_stroke_move_blurred,
// BM_stroke_full_fast_pass_blurred), where each move blurs its window.
// BM_stroke_move_ai_shadow/*/T:4 and BM_stroke_move_artificial_shadow/*/T:4:
// the move on 4 bands with an AI shadow of a quarter of the photo's size
// (rescaled to the photo by the pass) or with the artificial shadow (25 %,
// blur 100, offset 10), beside the same QPainter job.
// bench/compare_ratios.py prints ours/ref.

#include "bench_common.h"
#include "bench_scope.h"
#include "subject_window.h"

#include "compute/sv_compute_pass.h"
#include "window/sv_mainwindow.h"
#include "window/sv_marking_geometry.h"

#include "olv/widgets/checkbox.h"
#include "olv/widgets/lineedit.h"
#include "olv/widgets/widget_kit.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QPainter>
#include <QRadialGradient>
#include <QTest>
#include <QWindow>

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

int width()
{
    return olv_bench::size(4000, 120);
}

int height()
{
    return olv_bench::size(3000, 90);
}

// The brush at zoom 1 with the default smoothness: 40 view pixels wide.
const sv_marking::brush_shape& shape()
{
    static const sv_marking::brush_shape made = sv_marking::brush_shape_for(40.0f, 5.0f);
    return made;
}

// A move of 12 pixels across the middle of the photo (4 in the smoke run).
QPoint segment_start()
{
    return QPoint(width() / 2, height() / 2);
}

QPoint segment_end()
{
    return segment_start() + QPoint(olv_bench::size(12, 4), olv_bench::size(5, 2));
}

olv_bench::subject_window& shared_inputs()
{
    static olv_bench::subject_window in = [] {
        olv_bench::quiet_output quiet;
        olv_bench::subject_window made;
        const int w = width();
        const int h = height();
        olv_bench::fill_subject_window(made, w, h, olv_bench::patterned_colour);
        MainWindow& window = *made.window;
        // The composite view (on the transparent background), where the
        // markings show as they are painted.
        olv_bench::ready_for_composite_passes(window, w, h);
        window.image_mask_brush = olv::image_unified<olv::image_simple<1, unsigned char>>(w, h, false);
        std::memset(window.image_mask_brush.data, 127, window.image_mask_brush.size);
        // One pass first: every mask of the pass exists at the photo's size.
        window.update_images(nullptr, false);
        return made;
    }();
    return in;
}

// The mask blur field at a value while a benchmark runs, "0" afterwards.
class mask_blur_scope
{
public:
    mask_blur_scope(MainWindow& window, const char* text)
        : window_(window)
    {
        if (window_.le_mask_blur == nullptr) {
            window_.le_mask_blur = new olv::lineedit(&window_);
        }
        window_.le_mask_blur->setText(QString::fromLatin1(text));
    }
    ~mask_blur_scope() { window_.le_mask_blur->setText(QStringLiteral("0")); }
    mask_blur_scope(const mask_blur_scope&) = delete;
    mask_blur_scope& operator=(const mask_blur_scope&) = delete;

private:
    MainWindow& window_;
};

// The left button held with the cursor over the main view, as while the
// user paints: the pass then leaves the stain search (and the stain mask)
// alone, as it does for every move of a real stroke. The press goes to a
// small window of its own, so no handler of the main view runs.
class held_button
{
public:
    explicit held_button(MainWindow& window)
    {
        surface_.resize(8, 8);
        surface_.show();
        QTest::mousePress(&surface_, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
        if (window.graphics_view != nullptr) {
            QWidget* view = window.graphics_view;
            QCursor::setPos(view->mapToGlobal(QPoint(view->width() / 2, view->height() / 2)));
        }
    }
    ~held_button() { QTest::mouseRelease(&surface_, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4)); }
    held_button(const held_button&) = delete;
    held_button& operator=(const held_button&) = delete;

private:
    QWindow surface_;
};

void moves(benchmark::State& state, const char* blur)
{
    MainWindow& window = *shared_inputs().window;
    olv_bench::quiet_output quiet;
    const mask_blur_scope blurred(window, blur);
    // The stroke's press: a full pass at this blur first.
    window.update_images(nullptr, false);
    const held_button held(window);
    if (!sv_compute::held_by_press(window)) {
        state.SkipWithError("the held button does not reach the pass");
        return;
    }
    const QPoint a = segment_start();
    const QPoint b = segment_end();
    const sv_marking::brush_shape& brush = shape();
    bool forward = true;
    for (auto _ : state) {
        // Back and forth over the same segment, each time joining the one
        // before it, as a stroke does.
        const QPoint from = forward ? a : b;
        const QPoint to = forward ? b : a;
        window.image_mask_brush.draw_line(from.x(), from.y(), to.x(), to.y(), olv::pixel<1>{0}, brush.outer,
            brush.fraction, to.x(), to.y(), brush.outer, brush.fraction);
        window.update_images(sv_marking::region_block(window, sv_marking::segment_region(to, from, brush.outer)),
            true);
        benchmark::DoNotOptimize(window.image_result.constBits());
        forward = !forward;
    }
}

void move_ours(benchmark::State& state)
{
    moves(state, "0");
}

olv::lineedit& field(olv::lineedit*& member, MainWindow& window)
{
    if (member == nullptr) {
        member = new olv::lineedit(&window);
    }
    return *member;
}

// Moves on 4 bands with an AI shadow smaller than the photo.
void move_ai_shadow(benchmark::State& state)
{
    MainWindow& window = *shared_inputs().window;
    const olv_bench::core_count count(4);
    const int w = width() / 4;
    const int h = height() / 4;
    olv::image_unified<olv::image_simple<1, unsigned char>> shadow(w, h, false);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            shadow.data[static_cast<std::ptrdiff_t>(y) * w + x] = static_cast<unsigned char>((x + 2 * y) & 0xFF);
        }
    }
    window.image_ai_shadow = std::move(shadow);
    field(window.le_shadow_strength, window).setText(QStringLiteral("80"));
    moves(state, "0");
    window.image_ai_shadow = olv::image_unified<olv::image_simple<1, unsigned char>>();
}

// Moves on 4 bands with the artificial shadow.
void move_artificial_shadow(benchmark::State& state)
{
    MainWindow& window = *shared_inputs().window;
    const olv_bench::core_count count(4);
    if (window.cb_artificial_shadow == nullptr) {
        window.cb_artificial_shadow = new olv::checkbox(QString(), &window);
    }
    window.cb_artificial_shadow->setChecked(true);
    field(window.le_shadow_strength, window).setText(QStringLiteral("25"));
    field(window.le_shadow_blur, window).setText(QStringLiteral("100"));
    field(window.le_shadow_vertical_offset, window).setText(QStringLiteral("10"));
    moves(state, "0");
    window.cb_artificial_shadow->setChecked(false);
}

void move_blurred(benchmark::State& state)
{
    moves(state, "3");
}

void move_ref(benchmark::State& state)
{
    const olv_bench::subject_window& in = shared_inputs();
    const QPoint a = segment_start();
    const QPoint b = segment_end();
    const sv_marking::brush_shape& brush = shape();
    const QRect region = sv_marking::segment_region(b, a, brush.outer);
    QImage mask(in.photo.size(), QImage::Format_Alpha8);
    mask.fill(Qt::transparent);
    QImage target(in.photo.size(), QImage::Format_ARGB32);
    bool forward = true;
    for (auto _ : state) {
        const QPointF from = forward ? a : b;
        const QPointF to = forward ? b : a;
        {
            QPainter painter(&mask);
            painter.setRenderHint(QPainter::Antialiasing, true);
            QRadialGradient gradient((from + to) / 2.0, brush.outer);
            gradient.setColorAt(0.0, QColor(0, 0, 0, 255));
            gradient.setColorAt(brush.fraction, QColor(0, 0, 0, 255));
            gradient.setColorAt(1.0, QColor(0, 0, 0, 0));
            painter.setPen(QPen(QBrush(gradient), 2.0 * brush.outer, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(from, to);
        }
        {
            QPainter painter(&target);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(region.topLeft(), in.photo, region);
            painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            painter.drawImage(region.topLeft(), mask, region);
        }
        benchmark::DoNotOptimize(target.constBits());
        forward = !forward;
    }
}

void full_fast_passes(benchmark::State& state, const char* blur)
{
    MainWindow& window = *shared_inputs().window;
    olv_bench::quiet_output quiet;
    const mask_blur_scope blurred(window, blur);
    for (auto _ : state) {
        window.update_images(nullptr, true);
        benchmark::DoNotOptimize(window.image_result.constBits());
    }
}

void full_fast_pass(benchmark::State& state)
{
    full_fast_passes(state, "0");
}

void full_fast_pass_blurred(benchmark::State& state)
{
    full_fast_passes(state, "3");
}

} // namespace

int main(int argc, char** argv)
{
    olv_bench::prefer_offscreen_platform();
    QApplication app(argc, argv);
    olv::init_widget_kit();
    shared_inputs();

    const struct
    {
        const char* name;
        void (*function)(benchmark::State&);
    } benchmarks[] = {
        {"BM_stroke_move/ours", move_ours},
        {"BM_stroke_move/ref", move_ref},
        {"BM_stroke_full_fast_pass/ours", full_fast_pass},
        {"BM_stroke_move_blurred/ours", move_blurred},
        {"BM_stroke_full_fast_pass_blurred/ours", full_fast_pass_blurred},
        {"BM_stroke_move_ai_shadow/ours/T:4", move_ai_shadow},
        {"BM_stroke_move_ai_shadow/ref/T:4", move_ref},
        {"BM_stroke_move_artificial_shadow/ours/T:4", move_artificial_shadow},
        {"BM_stroke_move_artificial_shadow/ref/T:4", move_ref},
    };
    for (const auto& b : benchmarks) {
        olv_bench::register_real_time(b.name, b.function, benchmark::kMicrosecond);
    }
    return olv_bench::run_benchmarks_then(argc, argv, [] { shared_inputs().window.reset(); });
}
