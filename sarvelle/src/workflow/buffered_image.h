#pragma once

#include "olv/image/image_freeimage.h"
#include "olv/image/image_simple.h"

#include <QDateTime>
#include <QString>

// One entry of the main window's decoded-image cache: a full image or an
// 8-bit image, the file it was read from and that file's modification time.
// Entries are moved, never copied: the cache hands out copies of its images,
// never the entries themselves.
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

    buffered_image() = default;
    buffered_image(const buffered_image&) = delete;
    buffered_image& operator=(const buffered_image&) = delete;
    // Both images (pixels, tags and flags), the path, the time and the kind.
    buffered_image(buffered_image&& other) = default;
    buffered_image& operator=(buffered_image&& other) = default;
    ~buffered_image() = default;
};
