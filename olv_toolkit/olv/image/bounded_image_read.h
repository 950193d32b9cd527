#pragma once

// Outside pictures decoded by Qt's readers in this process (a brush file's
// thumbnail, a theme's background): the declared size is read from the
// header first, and the pixels only when it lies within a bound, so that a
// small file declaring a huge picture costs no memory.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>

class QIODevice;

namespace olv {

struct image_bound
{
    int max_side = 0;             // each side at most this many pixels (0: no bound on the sides)
    std::uint64_t max_pixels = 0; // at most this many pixels (0: no bound on the count)
};

enum class bounded_read_outcome {
    read,      // the picture (null when the reader failed on the pixels)
    unknown,   // no reader of the format (when given) or the declared size cannot be read
    too_large, // the declared size lies beyond the bound: nothing decoded
};

struct bounded_read
{
    bounded_read_outcome outcome = bounded_read_outcome::unknown;
    QSize declared; // the size the header declares (when it could be read)
    QImage image;
};

// Reads the picture on device (open for reading) with Qt's readers, in the
// given format (null: the one the content shows), within bound.
bounded_read read_image_within(QIODevice& device, const char* format, image_bound bound);

// The same for bytes in memory.
bounded_read read_image_within(const QByteArray& bytes, const char* format, image_bound bound);

} // namespace olv
