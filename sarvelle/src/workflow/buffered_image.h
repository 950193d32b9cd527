#pragma once

#include "olv/image/image_freeimage.h"
#include "olv/image/image_simple.h"

#include <QDateTime>
#include <QString>

// One entry of the main window's decoded-image cache: a full image or an
// 8-bit image, the file it was read from and that file's modification time.
struct buffered_image
{
    // The full image with its tags and flags; empty in an 8-bit entry.
    olv::image_unified<olv::image_freeimage> image;
    // The 8-bit image; empty in a full-image entry.
    olv::image_unified<olv::image_simple<1, unsigned char>> mask;
    QString path;
    QDateTime last_modified;
    // 0 photo, 1 mask file, 2 brush file.
    int kind = 0;
};
