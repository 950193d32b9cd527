#pragma once

// A large Radiance HDR picture written cheaply, for tests of address-space
// bounds: FreeImage reads it as 32-bit float RGB (12 bytes a pixel), so a
// 12000 x 12000 one (144 megapixels, within every machine's pixel limit)
// takes 1.6 GiB decoded and as much again as the decoder's reply, while its
// rows, run-length coded, make a file of about 9 MB.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace olv_test {

// A complete HDR file of width x height (width 8 to 32767, which the
// run-length rows require), every pixel 1.0 in each channel.
inline bool write_flat_hdr(const QString& path, int width, int height)
{
    if (width < 8 || width > 0x7FFF || height < 1) {
        return false;
    }
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        return false;
    }
    out.write(QByteArray("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y ") + QByteArray::number(height) + " +X " +
              QByteArray::number(width) + "\n");
    // One row: its marker and width, then the red, green, blue and exponent
    // samples one after the other, each in runs of at most 127 (a count
    // above 128 and the value). 128 x 2^(129 - 136) is 1.0.
    QByteArray row;
    row.append(char(2)).append(char(2)).append(char(width >> 8)).append(char(width & 0xFF));
    for (const unsigned char value : {128, 128, 128, 129}) {
        for (int left = width; left > 0; left -= 127) {
            const int run = left < 127 ? left : 127;
            row.append(char(128 + run)).append(char(value));
        }
    }
    for (int y = 0; y < height; ++y) {
        if (out.write(row) != row.size()) {
            return false;
        }
    }
    return out.error() == QFileDevice::NoError;
}

} // namespace olv_test
