#pragma once

// The nearest common job of Qt's raster engine to a cut-out subject:
// QPainter on one thread drawing an ARGB32 photo through an 8-bit alpha mask
// (CompositionMode_DestinationIn with a Format_Alpha8 mask). The copy of the
// photo into the target before each draw is not timed.

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <cstdint>

namespace olv_bench {

inline void destination_in_reference(benchmark::State& state, const QImage& photo, const QImage& alpha)
{
    QImage target(photo.size(), QImage::Format_ARGB32);
    for (auto _ : state) {
        state.PauseTiming();
        {
            QPainter copy(&target);
            copy.setCompositionMode(QPainter::CompositionMode_Source);
            copy.drawImage(0, 0, photo);
        }
        state.ResumeTiming();
        QPainter painter(&target);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawImage(0, 0, alpha);
        painter.end();
        benchmark::DoNotOptimize(target.constBits());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(photo.width()) * photo.height() * 4);
}

} // namespace olv_bench
