#pragma once

// The channels a brush file holds, read as a test reads them (Qt's reader):
// the markings, and the AI mask of a packed file.

#include "support/window_fixture.h"

#include "olv/image/image_simple.h"

#include <QImage>
#include <QString>

namespace sarvelle_test {

// The markings (and the AI mask and AI shadow, empty for a grey picture)
// of a brush picture; all empty when it does not read.
inline void read_brush_channels(const QString& path, mask_image& brush, mask_image& ai, mask_image& shadow)
{
    brush = mask_image();
    ai = mask_image();
    shadow = mask_image();
    const QImage picture(path);
    if (picture.isNull()) {
        return;
    }
    if (picture.depth() == 8) {
        const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
        brush = make_mask(grey.width(), grey.height(), [&grey](int x, int y) { return grey.constScanLine(y)[x]; });
        return;
    }
    const olv::image_unified<olv::image_crossbreed> colour(picture.convertToFormat(QImage::Format_ARGB32));
    colour.unpack_rgb(brush, ai, shadow);
}

inline void read_brush_channels(const QString& path, mask_image& brush, mask_image& ai)
{
    mask_image shadow;
    read_brush_channels(path, brush, ai, shadow);
}

// The AI shadow channel of a packed brush picture; empty for a grey one or
// one that does not read.
inline mask_image brush_ai_shadow(const QString& path)
{
    mask_image brush;
    mask_image ai;
    mask_image shadow;
    read_brush_channels(path, brush, ai, shadow);
    return shadow;
}

// The markings channel of a brush picture (grey, or packed with the AI
// channels); empty when it does not read.
inline mask_image brush_picture(const QString& path)
{
    mask_image brush;
    mask_image ai;
    read_brush_channels(path, brush, ai);
    return brush;
}

} // namespace sarvelle_test
