// A brush file's reading as a function of its bytes. The input is the
// "Description" tag's text, a NUL byte, then the file's picture bytes (a
// missing NUL means no picture). The packet is located, decoded and read by
// position, the polygons' JSON is read against the picture's size, the
// thumbnail and the picture are decoded by Qt and a colour picture is split
// into its three channels.
#include "workflow/sv_brush_file.h"
#include "workflow/sv_hex_text.h"

#include "olv/image/image_simple.h"

#include <QByteArray>
#include <QImage>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const int split = input.indexOf('\0');
    const QByteArray description = split < 0 ? input : input.left(split);
    const QByteArray picture_bytes = split < 0 ? QByteArray() : input.mid(split + 1);

    // The picture: 8-bit as markings, any other depth split into three.
    int width = 0;
    int height = 0;
    const QImage picture = QImage::fromData(picture_bytes);
    if (!picture.isNull() && static_cast<qint64>(picture.width()) * picture.height() <= 4096 * 4096) {
        width = picture.width();
        height = picture.height();
        if (picture.depth() != 8) {
            const olv::image_unified<olv::image_crossbreed> colour(picture.convertToFormat(QImage::Format_ARGB32));
            olv::image_unified<olv::image_simple<1, unsigned char>> r, g, b;
            colour.unpack_rgb(r, g, b);
            if (r.width != width || r.height != height) {
                std::abort();
            }
        }
    }

    // The packet text is a stretch of the tag of even length, all digits,
    // starting with "0142".
    const QByteArray text = sv_brush_file::find_packet_text(description);
    if (text.isEmpty()) {
        return 0;
    }
    if (text.size() % 2 != 0 || !description.contains(text) || !text.startsWith("0142")) {
        std::abort();
    }
    for (const char c : text) {
        if (!is_hex_digit(c)) {
            std::abort();
        }
    }
    const olv::packet packet(hex_decode(std::string(text.constData(), static_cast<std::size_t>(text.size()))));
    const sv_brush_file::stored_settings read = sv_brush_file::from_packet(packet);
    if (read.string_length >= 4) {
        (void)QImage::fromData(reinterpret_cast<const uchar*>(read.values.thumbnail.data()),
            static_cast<int>(read.values.thumbnail.size()));
    }
    for (const int w : {width, 40}) {
        const int h = w == width ? height : 30;
        for (const mask_polygon& polygon :
            sv_brush_file::polygons_from_json(QByteArray::fromStdString(read.values.polygons), w, h)) {
            if (polygon.points.empty()) {
                std::abort();
            }
            for (const auto& [x, y] : polygon.points) {
                if (!(x >= -0.5f && x <= 1.5f && y >= -0.5f && y <= 1.5f)) {
                    std::abort();
                }
            }
        }
    }
    return 0;
}
