#pragma once

// Whether a PNG file's picture decodes whole, and the rows that decode
// before the first damage. Qt's and FreeImage's readers refuse such a file
// outright (or, ignoring checksums, give rows decoded from corrupt data);
// this walk says what is wrong and keeps what can be trusted.
//
// The file is read once, from its start, in pieces: every critical chunk's
// checksum is checked (ancillary chunks are skipped, whatever their
// checksum), and the compressed rows are inflated as their chunks arrive. A
// row decoded from a chunk whose checksum then fails is not kept. Memory is
// the picture (when its rows are kept) and one piece of the file; time is
// bounded by the file's size and the picture's rows.

#include <QImage>
#include <QSize>
#include <QString>

class QIODevice;

namespace olv {

struct png_rows
{
    enum class verdict {
        // Every row decoded, the compressed stream ended with its check, the
        // critical chunks' checksums are right, IEND was reached.
        whole,
        // The picture does not decode whole: problem says what was found
        // first, rows_read how many rows decoded before it.
        damaged,
        // No PNG signature and image header that can be read: nothing told.
        not_png,
        // The header's sides lie beyond the bound: nothing decoded.
        beyond_bound,
    };
    verdict outcome = verdict::not_png;
    int width = 0;
    int height = 0;
    // Rows from the top that decoded (all of them when whole) and are known
    // good: after corrupt compressed data, only the rows finished at the
    // last end of a compressed block before the chunk where the error showed
    // (the rows inflated from the failing block before zlib met the error
    // are already wrong, and a wrong code can look like the end of a
    // block); after a failed check of the whole stream, none. Counted for non-interlaced pictures only; 0 for
    // interlaced ones that are damaged.
    int rows_read = 0;
    // Asked for and for 8-bit, non-interlaced grey, grey with alpha, RGB
    // and RGBA pictures: the picture as Qt's reader gives it
    // (Format_Grayscale8 for grey, Format_ARGB32 otherwise), its first
    // rows_read rows decoded and the others left 0. Null otherwise.
    QImage image;
    // damaged: "a checksum error in its picture data", "corrupt compressed
    // rows", "its picture data ends early", "no end chunk" and the like.
    QString problem;
};

// Walks the PNG on device (open for reading, at its start) with sides of at
// most bound; keep_rows asks for the picture's rows.
png_rows check_png_rows(QIODevice& device, QSize bound, bool keep_rows);

} // namespace olv
