// What the brush-file writer reads of a folder before it writes there: a
// brush file's chunk structure (whole_png) and whether its picture decodes
// whole (picture_decodes_whole, the PNG row walk), which decide whether the
// old file is kept aside as damaged, the picture the window reads of it
// (read_picture: read whole, or damaged and read as far as its rows are
// known good), and the names of
// the folder's entries (whether an entry is a staged file of an earlier
// write). The input's bytes are written to a file and checked as a brush
// file; its first line is taken as a name.
#include "workflow/sv_atomic_write.h"
#include "workflow/sv_brush_file.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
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

    // The walk and the reader agree: a file that is there is read whole or
    // is damaged; a picture that does not decode whole is damaged, blank
    // where its rows were not read, at its declared size within the bound;
    // a damaged file the walk calls whole is no PNG it could walk, and none
    // of its rows is read.
    const QSize bound(300, 300);
    const bool decodes_whole = sv_brush_file::picture_decodes_whole(path, bound);
    QImage picture;
    sv_brush_file::picture_damage damage;
    const sv_brush_file::picture_outcome outcome = sv_brush_file::read_picture(path, bound, picture, &damage);
    if (outcome == sv_brush_file::picture_outcome::absent) {
        std::abort();
    }
    if (outcome == sv_brush_file::picture_outcome::damaged) {
        if (damage.rows_read < 0 || damage.rows_read > damage.rows || damage.problem.isEmpty() ||
            (decodes_whole && (damage.rows_read != 0 || !picture.isNull())) ||
            (!picture.isNull() && (picture.height() != damage.rows || picture.width() > bound.width() ||
                                      picture.height() > bound.height()))) {
            std::abort();
        }
    } else if (!decodes_whole || picture.isNull() || picture.width() > bound.width() ||
               picture.height() > bound.height()) {
        std::abort();
    }

    // A staged name starts with "." and holds ".tmp-".
    const QString name = QString::fromUtf8(bytes.left(bytes.indexOf('\n') < 0 ? 256 : bytes.indexOf('\n')));
    if (sv_is_staged_name(name) &&
        (!name.startsWith(QLatin1Char('.')) || !name.contains(QLatin1String(".tmp-")))) {
        std::abort();
    }
    return 0;
}
