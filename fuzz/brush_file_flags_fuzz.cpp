// The AI flags of a brush file as a function of its "Description" tag's
// bytes: the packet located in the text, decoded from hexadecimal and read
// by the packet reader, the way the thumbnail strip's buttons and the flag
// cache read them. The text taken as UTF-8 (as the tag reader hands it over)
// must give the same flags as its bytes once converted back.
#include "workflow/sv_brush_file.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray description(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const sv_brush_file::ai_flags flags = sv_brush_file::ai_flags_in_description(description);

    // No flag without a located packet.
    if ((flags.ai_mask || flags.ai_shadow) && sv_brush_file::find_packet_text(description).isEmpty()) {
        std::abort();
    }
    // The same reading twice.
    if (sv_brush_file::ai_flags_in_description(description) != flags) {
        std::abort();
    }
    // Through the tag map, as a brush file's tags arrive.
    const QString text = QString::fromUtf8(description);
    const olv::exif_tag_map tags{{QStringLiteral("Description"), text}};
    if (sv_brush_file::ai_flags_in_tags(tags) != sv_brush_file::ai_flags_in_description(text.toUtf8())) {
        std::abort();
    }
    return 0;
}
