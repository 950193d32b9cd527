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
    int width = 48;
    int height = 32;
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

// An uncompressed little-endian 16-bit DNG. The colour matrix is the XYZ to
// linear sRGB matrix, so the "camera" sees sRGB primaries, and the as-shot
// white is neutral.
QByteArray make_dng(const dng_options& options);

} // namespace dng_fixture
