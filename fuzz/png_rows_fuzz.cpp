// The PNG row walk (olv/image/png_rows.h) on any bytes. The input's first
// byte holds switches, the rest is the file. Bit 0 has every whole chunk's
// checksum made right before the walk: without it a changed image header
// fails its checksum and is refused as not PNG, so that changes of its
// colour type, bit depth, sides and interlacing would never reach the rows.
// Bit 1 asks for the rows. The verdict keeps its promises (rows_read within
// the picture, the kept picture at the declared sides, 0 after rows_read)
// and does not depend on whether the rows were asked for.
#include "olv/image/png_rows.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QtEndian>

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Sets the checksum of every whole chunk after the 8 bytes of the signature.
void fix_checksums(QByteArray& bytes)
{
    int at = 8;
    while (at + 12 <= bytes.size()) {
        const quint32 length = qFromBigEndian<quint32>(bytes.constData() + at);
        if (length > quint32(bytes.size() - at - 12)) {
            return;
        }
        const int checksum_at = at + 8 + int(length);
        const uLong crc =
            crc32(0, reinterpret_cast<const Bytef*>(bytes.constData() + at + 4), uInt(length) + 4);
        qToBigEndian<quint32>(quint32(crc), bytes.data() + checksum_at);
        at = checksum_at + 4;
    }
}

olv::png_rows walk(QByteArray& bytes, QSize bound, bool keep_rows)
{
    QBuffer device(&bytes);
    if (!device.open(QIODevice::ReadOnly)) {
        std::abort();
    }
    return olv::check_png_rows(device, bound, keep_rows);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const unsigned switches = data[0];
    QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    if ((switches & 1) != 0) {
        fix_checksums(bytes);
    }
    const bool keep_rows = (switches & 2) != 0;
    const QSize bound(300, 300);
    const olv::png_rows told = walk(bytes, bound, keep_rows);

    using verdict = olv::png_rows::verdict;
    const bool sides_within = told.width > 0 && told.height > 0 && told.width <= bound.width() &&
                              told.height <= bound.height();
    switch (told.outcome) {
    case verdict::not_png:
    case verdict::beyond_bound:
        if (told.rows_read != 0 || !told.image.isNull() ||
            (told.outcome == verdict::beyond_bound && sides_within)) {
            std::abort();
        }
        break;
    case verdict::whole:
        if (!sides_within || told.rows_read != told.height || !told.problem.isEmpty()) {
            std::abort();
        }
        break;
    case verdict::damaged:
        if (!sides_within || told.rows_read < 0 || told.rows_read > told.height || told.problem.isEmpty()) {
            std::abort();
        }
        break;
    }
    if (!told.image.isNull()) {
        if (!keep_rows || told.image.width() != told.width || told.image.height() != told.height) {
            std::abort();
        }
        const int row_bytes = told.image.width() * told.image.depth() / 8;
        for (int y = told.rows_read; y < told.image.height(); ++y) {
            const uchar* line = told.image.constScanLine(y);
            for (int i = 0; i < row_bytes; ++i) {
                if (line[i] != 0) {
                    std::abort();
                }
            }
        }
    }

    // Whether the rows are kept changes nothing of the verdict.
    const olv::png_rows again = walk(bytes, bound, !keep_rows);
    if (again.outcome != told.outcome || again.rows_read != told.rows_read || again.problem != told.problem ||
        again.width != told.width || again.height != told.height) {
        std::abort();
    }
    return 0;
}
