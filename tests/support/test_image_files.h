#pragma once
// Small image files for tests of code that loads pictures: generators of
// solid colours, gradients and an ellipse, writers through Qt or FreeImage, an
// EXIF orientation written by the exiftool program, and a reader of a PNG
// file's header that shares no code with the image model. Header-only, so
// every test folder can include it ("../../support/test_image_files.h").
//
//     QTemporaryDir dir;
//     const QString path = dir.filePath("photo.jpg");
//     ASSERT_TRUE(olv_test::write_freeimage(olv_test::gradient_image(60, 40), path, FIF_JPEG, 90));
//     ASSERT_TRUE(olv_test::set_exif_orientation(path, 6));

#include <FreeImage.h>

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstdint>
#include <cstring>

namespace olv_test {

// ARGB32 image of w x h in one colour.
inline QImage solid_image(int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// Opaque ARGB32 image of w x h: red rises from left to right, green from top
// to bottom, blue is 64. Every row and every column differs, so a turned or
// mirrored picture is told apart from the original.
inline QImage gradient_image(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            row[x] = qRgb(w > 1 ? x * 255 / (w - 1) : 0, h > 1 ? y * 255 / (h - 1) : 0, 64);
        }
    }
    return image;
}

// Opaque ARGB32 image of w x h of pseudo-random pixels (the same for the
// same seed): it packs into little less than its pixels, so its files are
// about as large as its picture.
inline QImage noise_image(int w, int h, quint32 seed = 12345u)
{
    QImage image(w, h, QImage::Format_ARGB32);
    quint32 state = seed;
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            row[x] = 0xff000000u | (state >> 8);
        }
    }
    return image;
}

// ARGB32 image of w x h in `outside` with a filled ellipse in `inside` that
// touches the middle of each edge (no antialiasing).
inline QImage ellipse_image(int w, int h, QRgb inside, QRgb outside)
{
    QImage image = solid_image(w, h, outside);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(inside));
    painter.drawEllipse(0, 0, w, h);
    return image;
}

// Writes the image with Qt's writer (format from the path's ending unless
// given); true when the file was written.
inline bool write_qimage(const QImage& image, const QString& path, const char* format = nullptr, int quality = -1)
{
    return image.save(path, format, quality);
}

// Writes the image through FreeImage in the given format: 24 bits for JPEG
// and BMP, 32 bits (with alpha) otherwise; flags are FreeImage's save flags
// (the JPEG quality, for example). True when the file was written.
inline bool write_freeimage(const QImage& image, const QString& path, FREE_IMAGE_FORMAT format, int flags = 0)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    FIBITMAP* bitmap = FreeImage_ConvertFromRawBits(const_cast<BYTE*>(argb.constBits()), argb.width(), argb.height(),
        argb.bytesPerLine(), 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK, TRUE);
    if (bitmap == nullptr) {
        return false;
    }
    FIBITMAP* written = bitmap;
    if (format == FIF_JPEG || format == FIF_BMP) {
        written = FreeImage_ConvertTo24Bits(bitmap);
    }
    const QByteArray name = QFile::encodeName(path);
    const bool ok = written != nullptr && FreeImage_Save(format, written, name.constData(), flags) == TRUE;
    if (written != nullptr && written != bitmap) {
        FreeImage_Unload(written);
    }
    FreeImage_Unload(bitmap);
    return ok;
}

// Runs the exiftool program with the arguments; true when it ends with 0
// within 30 s.
inline bool run_exiftool(const QStringList& arguments)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
    if (program.isEmpty()) {
        return false;
    }
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Writes the EXIF orientation code (1 to 8) into the file in place with the
// exiftool program.
inline bool set_exif_orientation(const QString& path, int code)
{
    return run_exiftool({QStringLiteral("-n"), QStringLiteral("-Orientation=%1").arg(code),
        QStringLiteral("-overwrite_original"), path});
}

// The fields of a PNG file's IHDR chunk.
struct png_header
{
    bool valid = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bit_depth = 0;
    // 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGB with alpha.
    int colour_type = 0;
};

// Reads the signature and the IHDR chunk from the file's first 33 bytes.
inline png_header read_png_header(const QString& path)
{
    png_header header;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return header;
    }
    const QByteArray head = file.read(33);
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (head.size() < 33 || std::memcmp(head.constData(), signature, 8) != 0 || head.mid(12, 4) != "IHDR") {
        return header;
    }
    const auto* b = reinterpret_cast<const unsigned char*>(head.constData());
    auto be32 = [b](int at) {
        return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
               std::uint32_t(b[at + 3]);
    };
    header.valid = true;
    header.width = be32(16);
    header.height = be32(20);
    header.bit_depth = b[24];
    header.colour_type = b[25];
    return header;
}

// A temporary HOME with a Pictures folder in it while the object lives; the
// previous HOME comes back afterwards. QStandardPaths reads HOME at each call,
// so the Pictures location follows. (Qt's test mode is not used: it leaves the
// Pictures folder in the real home and moves the settings store to one that
// every test process shares.)
class scoped_home
{
public:
    scoped_home()
        : had_home_(qEnvironmentVariableIsSet("HOME"))
        , old_home_(qgetenv("HOME"))
    {
        QDir(dir_.path()).mkpath(QStringLiteral("Pictures"));
        qputenv("HOME", QFile::encodeName(dir_.path()));
    }
    ~scoped_home()
    {
        if (had_home_) {
            qputenv("HOME", old_home_);
        } else {
            qunsetenv("HOME");
        }
    }
    scoped_home(const scoped_home&) = delete;
    scoped_home& operator=(const scoped_home&) = delete;

    bool valid() const { return dir_.isValid(); }
    QString home() const { return dir_.path(); }
    QString pictures() const { return dir_.filePath(QStringLiteral("Pictures")); }

private:
    QTemporaryDir dir_;
    bool had_home_;
    QByteArray old_home_;
};

} // namespace olv_test
