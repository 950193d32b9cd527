// The first-directory walk that hides a TIFF's EXIF pointer from FreeImage.
#include "olv/image/tiff_exif_pointer.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QByteArray copy = olv::tiff_with_exif_pointer_hidden(bytes);
    if (!copy.isEmpty() && copy.size() != bytes.size()) {
        std::abort();
    }
    return 0;
}
