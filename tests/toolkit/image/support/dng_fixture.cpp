// The DNG writer of the camera-raw tests: a minimal little-endian TIFF
// writer and the tags LibRaw needs for a CFA or linear raw.

#include "dng_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace dng_fixture {

namespace {

// ---- a minimal little-endian DNG writer

class tiff_writer
{
public:
    enum type : std::uint16_t { BYTE_T = 1, ASCII_T = 2, SHORT_T = 3, LONG_T = 4, RATIONAL_T = 5, UNDEF_T = 7,
        SRATIONAL_T = 10 };

    // count is in values of type t and not in bytes: three shorts have count 3 and a payload of 6
    // bytes. Tags may come in any order since build sorts them, but each just once, as duplicates
    // are not merged.
    void add(std::uint16_t tag, type t, std::uint32_t count, std::vector<unsigned char> payload)
    {
        entries_.push_back({tag, t, count, std::move(payload)});
    }
    void shorts(std::uint16_t tag, const std::vector<std::uint16_t>& values)
    {
        std::vector<unsigned char> p;
        for (std::uint16_t v : values) {
            put16(p, v);
        }
        add(tag, SHORT_T, std::uint32_t(values.size()), p);
    }
    void longs(std::uint16_t tag, const std::vector<std::uint32_t>& values)
    {
        std::vector<unsigned char> p;
        for (std::uint32_t v : values) {
            put32(p, v);
        }
        add(tag, LONG_T, std::uint32_t(values.size()), p);
    }
    void bytes(std::uint16_t tag, const std::vector<unsigned char>& values, type t = BYTE_T)
    {
        add(tag, t, std::uint32_t(values.size()), values);
    }
    void ascii(std::uint16_t tag, const std::string& text)
    {
        std::vector<unsigned char> p(text.begin(), text.end());
        p.push_back(0);
        add(tag, ASCII_T, std::uint32_t(p.size()), p);
    }
    // Rationals with denominator 10000.
    void rationals(std::uint16_t tag, const std::vector<double>& values, bool is_signed)
    {
        std::vector<unsigned char> p;
        for (double v : values) {
            // lround avoids losing a unit to truncation. The step through int32_t keeps a negative
            // value's two's complement bits: -1.5372 becomes -15372, stored as 0xFFFFC3F4.
            put32(p, std::uint32_t(std::int32_t(std::lround(v * 10000.0))));
            put32(p, 10000u);
        }
        add(tag, is_signed ? SRATIONAL_T : RATIONAL_T, std::uint32_t(values.size()), p);
    }

    // The file: header, the pixel strip, then IFD0 and the out-of-line
    // values. The tag for the strip offset is filled in here.
    QByteArray build(const std::vector<unsigned char>& strip)
    {
        std::vector<unsigned char> out = {'I', 'I', 42, 0};
        const std::uint32_t strip_offset = 8;
        // TIFF wants the directory at an even offset, so an odd strip gets one filler byte: 5
        // bytes put it at 8 + 5 + 1 = 14.
        const std::uint32_t ifd_offset = std::uint32_t(8 + strip.size() + (strip.size() & 1));
        put32(out, ifd_offset);
        out.insert(out.end(), strip.begin(), strip.end());
        if (strip.size() & 1) {
            out.push_back(0);
        }
        // Has to come before the sort, which TIFF's ascending tag order requires, and before the
        // entry count below. It adds an entry for good, so a second build would write the tag
        // twice.
        longs(273, {strip_offset});
        std::sort(entries_.begin(), entries_.end(), [](const entry& a, const entry& b) { return a.tag < b.tag; });

        // First byte after the directory: 2 for the entry count, 12 per entry, 4 for the next
        // directory's offset. With ifd_offset 14 and 10 entries this is 14 + 2 + 120 + 4 = 140.
        std::uint32_t extra = ifd_offset + 2 + std::uint32_t(entries_.size()) * 12 + 4;
        std::vector<unsigned char> extra_bytes;
        put16(out, std::uint16_t(entries_.size()));
        for (const entry& e : entries_) {
            put16(out, e.tag);
            put16(out, e.t);
            put32(out, e.count);
            // Values of up to 4 bytes sit in the entry itself, left-aligned and zero-filled: one
            // short 16 becomes 10 00 00 00 in hex. Longer ones leave their file offset there.
            if (e.payload.size() <= 4) {
                std::vector<unsigned char> inline_value = e.payload;
                inline_value.resize(4, 0);
                out.insert(out.end(), inline_value.begin(), inline_value.end());
            } else {
                put32(out, extra + std::uint32_t(extra_bytes.size()));
                extra_bytes.insert(extra_bytes.end(), e.payload.begin(), e.payload.end());
                if (extra_bytes.size() & 1) {
                    extra_bytes.push_back(0);
                }
            }
        }
        // Zero ends the chain of directories. extra_bytes must follow at once, because the offsets
        // written above assume it.
        put32(out, 0);
        out.insert(out.end(), extra_bytes.begin(), extra_bytes.end());
        return QByteArray(reinterpret_cast<const char*>(out.data()), int(out.size()));
    }

    static void put16(std::vector<unsigned char>& p, std::uint16_t v)
    {
        p.push_back(static_cast<unsigned char>(v & 0xFF));
        p.push_back(static_cast<unsigned char>(v >> 8));
    }
    static void put32(std::vector<unsigned char>& p, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i) {
            p.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xFF));
        }
    }

private:
    struct entry
    {
        std::uint16_t tag;
        std::uint16_t t;
        std::uint32_t count;
        std::vector<unsigned char> payload;
    };
    std::vector<entry> entries_;
};

} // namespace

// An uncompressed 16-bit DNG. The colour matrix is the XYZ to linear sRGB
// matrix, so the "camera" sees sRGB primaries, and the as-shot white is
// neutral.
std::uint16_t noisy_halves(int x, int y)
{
    // Hashes the position alone, so a pixel has the same value however often or in whatever order
    // it is asked for. Unsigned arithmetic makes the overflow wrap around.
    std::uint32_t h = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    // Rows below 32 get 30000 to 35999 and later rows 6000 to 11999, so the sum fits 16 bits.
    return std::uint16_t((y < 32 ? 30000 : 6000) + (h % 6000));
}

QByteArray make_dng(const dng_options& o)
{
    std::vector<unsigned char> strip;
    strip.reserve(std::size_t(o.width) * std::size_t(o.height) * 2);
    for (int y = 0; y < o.height; ++y) {
        for (int x = 0; x < o.width; ++x) {
            tiff_writer::put16(strip, o.sample(x, y));
        }
    }
    tiff_writer w;
    w.longs(254, {0});
    w.longs(256, {std::uint32_t(o.width)});
    w.longs(257, {std::uint32_t(o.height)});
    w.shorts(258, {16});
    w.shorts(259, {1});
    // Tells a CFA image from a linear one; the pattern, matrix and white balance tags further down
    // are written for a CFA alone.
    w.shorts(262, {std::uint16_t(o.cfa ? 32803 : 34892)});
    w.ascii(271, "Olvtest");
    w.ascii(272, "CFA fixture");
    w.shorts(274, {o.orientation});
    w.shorts(277, {1});
    // One strip holds the whole image, so rows per strip is the height and the byte count below is
    // width * height * 2.
    w.longs(278, {std::uint32_t(o.height)});
    w.longs(279, {std::uint32_t(strip.size())});
    w.shorts(284, {1});
    if (o.cfa) {
        w.shorts(33421, {2, 2});
        w.bytes(33422, {0, 1, 1, 2});
    }
    if (!o.icc_profile.empty()) {
        w.bytes(34675, o.icc_profile, tiff_writer::UNDEF_T);
    }
    w.bytes(50706, {1, 4, 0, 0});
    w.bytes(50707, {1, 1, 0, 0});
    w.ascii(50708, "Olvtest CFA fixture");
    if (o.cfa) {
        w.bytes(50710, {0, 1, 2});
        w.shorts(50711, {1});
    }
    w.longs(50717, {65535});
    if (o.cfa) {
        // Written as signed rationals because the matrix has negative entries.
        w.rationals(50721, {3.2406, -1.5372, -0.4986, -0.9689, 1.8758, 0.0415, 0.0557, -0.2040, 1.0570}, true);
        w.rationals(50728, {1.0, 1.0, 1.0}, false);
        w.shorts(50778, {21});
    }
    return w.build(strip);
}

} // namespace dng_fixture
