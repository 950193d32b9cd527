#pragma once

// A picture file that the image model reads but that has no 32-bit form: a
// TIFF of signed 16-bit samples.

#include "workflow/support/saved_files.h"

#include <FreeImage.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace sarvelle_test {

// The bytes of a w x h TIFF of signed 16-bit samples (a ramp); empty when it
// could not be made.
inline QByteArray signed_tiff(int w, int h)
{
    QTemporaryDir scratch;
    const QString path = scratch.filePath(QStringLiteral("x.tif"));
    FIBITMAP* bitmap = FreeImage_AllocateT(FIT_INT16, w, h);
    if (bitmap == nullptr) {
        return QByteArray();
    }
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<short*>(FreeImage_GetScanLine(bitmap, y));
        for (int x = 0; x < w; ++x) {
            row[x] = static_cast<short>(x * 100 - y * 50);
        }
    }
    const bool saved = FreeImage_Save(FIF_TIFF, bitmap, path.toUtf8().constData(), TIFF_DEFAULT) != FALSE;
    FreeImage_Unload(bitmap);
    return saved ? read_bytes(path) : QByteArray();
}

} // namespace sarvelle_test
