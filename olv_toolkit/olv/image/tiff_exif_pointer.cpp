#include "olv/image/tiff_exif_pointer.h"

#include <cstdint>
#include <vector>

namespace olv {

namespace {

constexpr std::uint16_t exif_ifd_tag = 34665;
constexpr std::uint16_t icc_profile_tag = 34675;

// Reads an unsigned value of width bytes at offset in the file's byte order;
// false when it lies outside the data.
bool read_unsigned(const QByteArray& bytes, std::uint64_t offset, int width, bool little, std::uint64_t& value)
{
    const auto size = static_cast<std::uint64_t>(bytes.size());
    if (offset > size || size - offset < static_cast<std::uint64_t>(width)) {
        return false;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData()) + offset;
    value = 0;
    for (int i = 0; i < width; ++i) {
        const std::uint64_t byte = little ? p[i] : p[width - 1 - i];
        value |= byte << (8 * i);
    }
    return true;
}

} // namespace

QByteArray tiff_with_exif_pointer_hidden(const QByteArray& bytes)
{
    if (bytes.size() < 8) {
        return QByteArray();
    }
    bool little = false;
    if (bytes.startsWith("II")) {
        little = true;
    } else if (!bytes.startsWith("MM")) {
        return QByteArray();
    }
    std::uint64_t version = 0;
    read_unsigned(bytes, 2, 2, little, version);
    // Classic TIFF: 32-bit offsets, 2-byte entry count, 12-byte entries.
    // BigTIFF: 64-bit offsets, 8-byte entry count, 20-byte entries.
    const bool big = version == 43;
    if (version != 42 && !big) {
        return QByteArray();
    }
    std::uint64_t directory = 0;
    if (big) {
        std::uint64_t offset_size = 0;
        if (!read_unsigned(bytes, 4, 2, little, offset_size) || offset_size != 8 ||
            !read_unsigned(bytes, 8, 8, little, directory)) {
            return QByteArray();
        }
    } else if (!read_unsigned(bytes, 4, 4, little, directory)) {
        return QByteArray();
    }
    const int count_width = big ? 8 : 2;
    const std::uint64_t entry_size = big ? 20 : 12;
    std::uint64_t entries = 0;
    if (!read_unsigned(bytes, directory, count_width, little, entries)) {
        return QByteArray();
    }
    const std::uint64_t first = directory + static_cast<std::uint64_t>(count_width);
    const auto size = static_cast<std::uint64_t>(bytes.size());
    // Only entries wholly inside the data count.
    const std::uint64_t available = first <= size ? (size - first) / entry_size : 0;
    if (entries > available) {
        entries = available;
    }
    bool has_profile = false;
    // Every entry of the pointer's tag (a repeated one included).
    std::vector<std::uint64_t> pointer_entries;
    for (std::uint64_t i = 0; i < entries; ++i) {
        const std::uint64_t at = first + i * entry_size;
        std::uint64_t tag = 0;
        read_unsigned(bytes, at, 2, little, tag);
        if (tag == icc_profile_tag) {
            has_profile = true;
        } else if (tag == exif_ifd_tag) {
            pointer_entries.push_back(at);
        }
    }
    if (!has_profile || pointer_entries.empty()) {
        return QByteArray();
    }
    QByteArray copy = bytes;
    for (const std::uint64_t at : pointer_entries) {
        // The field type follows the 2-byte tag.
        copy[static_cast<int>(at + 2)] = '\0';
        copy[static_cast<int>(at + 3)] = '\0';
    }
    return copy;
}

} // namespace olv
