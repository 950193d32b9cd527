#pragma once
// What the integration's tests watch of a task: everything its handle
// signals, in order, as text; and the photos they hand to the integration.

#include "ml/ml_integration.h"
#include "ml_images.h"

#include "olv/image/image_freeimage.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace ml_test {

// Everything a handle signals, in order, as text ("started",
// "progress 1/4", "finished true", "failed 1 <text>", "ready").
struct handle_log {
    QStringList events;
    QPointer<olv::ml_task_handle> handle;

    explicit handle_log(olv::ml_task_handle* h)
        : handle(h)
    {
        using olv::ml_task_handle;
        QObject::connect(h, &ml_task_handle::started, [this] { events << QStringLiteral("started"); });
        QObject::connect(h, &ml_task_handle::progress,
                         [this](int done, int total) { events << QStringLiteral("progress %1/%2").arg(done).arg(total); });
        QObject::connect(h, &ml_task_handle::finished,
                         [this](bool ok) { events << QStringLiteral("finished %1").arg(ok ? "true" : "false"); });
        QObject::connect(h, &ml_task_handle::failed, [this](olv::ml_task_error error, const QString& text) {
            events << QStringLiteral("failed %1 %2").arg(int(error)).arg(text);
        });
        QObject::connect(h, &ml_task_handle::ready, [this] { events << QStringLiteral("ready"); });
    }
    bool ended() const
    {
        for (const QString& e : events) {
            if (e.startsWith(QLatin1String("finished"))) {
                return true;
            }
        }
        return false;
    }
    // Waits for the end and for the failure text that follows a failed end.
    bool wait_end(int bound_ms = 10000) const
    {
        return wait_for(
            [this] {
                return ended()
                    && (events.contains(QStringLiteral("finished true")) || events.last().startsWith("failed"));
            },
            bound_ms);
    }
};

// A photo whose displayed pixel (x, y) is colour(x, y) (0xAARRGGBB); row 0 of
// the bitmap is the top row.
inline olv::image_unified<olv::image_freeimage> photo_of(int width, int height,
                                                         const std::function<std::uint32_t(int, int)>& colour)
{
    olv::image_unified<olv::image_freeimage> image(width, height, true);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(FreeImage_GetScanLine(image.bitmap, y));
        for (int x = 0; x < width; ++x) {
            row[x] = colour(x, y);
        }
    }
    return image;
}

} // namespace ml_test
