// What the brush-file writer reads of a folder before it writes there: a
// brush file's chunk structure (whole_png, which decides whether the old file
// is kept aside as damaged) and the names of the folder's entries (whether an
// entry is a staged file of an earlier write). The input's bytes are written
// to a file and checked as a brush file; its first line is taken as a name.
#include "workflow/sv_atomic_write.h"
#include "workflow/sv_brush_file.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("p.brush"));
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
            std::abort();
        }
    }
    // A whole PNG has its signature, IHDR first and an IEND chunk.
    if (sv_brush_file::whole_png(path)) {
        static const char signature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1A', '\n'};
        if (size < 8 + 12 + 12 || std::memcmp(data, signature, 8) != 0 || std::memcmp(data + 12, "IHDR", 4) != 0 ||
            !bytes.contains("IEND")) {
            std::abort();
        }
    }

    // A staged name starts with "." and holds ".tmp-".
    const QString name = QString::fromUtf8(bytes.left(bytes.indexOf('\n') < 0 ? 256 : bytes.indexOf('\n')));
    if (sv_is_staged_name(name) &&
        (!name.startsWith(QLatin1Char('.')) || !name.contains(QLatin1String(".tmp-")))) {
        std::abort();
    }
    return 0;
}
