#pragma once

// Small uncompressed 16-bit DNG files written by the tests themselves (no
// camera files are used): a colour CFA raw or a one-sample linear DNG, with
// an optional embedded ICC profile and an EXIF orientation tag.

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <vector>

namespace dng_fixture {

struct dng_options
{
    // LibRaw's wavelet noise reduction (the threshold of load flags 0x140)
    // works on the half-size picture and, on a side below 32 there (64
    // here), reads samples it never wrote: its output then depends on what
    // the heap held before. The default size stays clear of that.
    int width = 96;
    int height = 64;
    // Sample of the CFA site at (x, y), y counted from the top; the pattern
    // is R G / G B.
    std::function<std::uint16_t(int x, int y)> sample = [](int, int) { return std::uint16_t(20000); };
    std::vector<unsigned char> icc_profile;
    // 1: a colour CFA raw; 0: a one-sample linear (monochrome) DNG.
    bool cfa = true;
    // The TIFF orientation tag (274): 1 upright, 6 "Rotate 90 CW", 8
    // "Rotate 270 CW", ...
    std::uint16_t orientation = 1;
};

// A noisy picture with a bright upper half (rows 0 to 31) and a dark lower
// half: a fixed pseudo-random pattern, so that noise reduction and the row
// order show.
std::uint16_t noisy_halves(int x, int y);

// An uncompressed little-endian 16-bit DNG. The colour matrix is the XYZ to
// linear sRGB matrix, so the "camera" sees sRGB primaries, and the as-shot
// white is neutral.
QByteArray make_dng(const dng_options& options);

} // namespace dng_fixture
