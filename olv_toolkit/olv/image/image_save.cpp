// Saving images: the FreeImage kind's writer, the QImage writers of the other
// kinds and the metadata step.

#include "olv/image/image_save.h"

#include "olv/metadata/exiftool.h"
#include "olv/image/icc_profile.h"
#include "olv/image/image_freeimage.h"
#include "olv/image/image_simple.h"
#include "olv/image/png_iccp.h"
#include "olv/core/debug_output.h"
#include "olv/core/resolved_path.h"
#include "olv/core/threaded_process.h"

#include "fpng/fpng.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <QRect>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace olv {

namespace {

// Runs a function when the scope ends, whichever way it ends.
template <typename F>
class scope_exit
{
public:
    explicit scope_exit(F f)
        : f_(std::move(f))
    {
    }
    ~scope_exit() { f_(); }
    scope_exit(const scope_exit&) = delete;
    scope_exit& operator=(const scope_exit&) = delete;

private:
    F f_;
};

bool path_exists_no_follow(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

const std::map<QString, FREE_IMAGE_FORMAT>& ending_table()
{
    static const std::map<QString, FREE_IMAGE_FORMAT> table = [] {
        std::map<QString, FREE_IMAGE_FORMAT> t;
        const auto add = [&t](std::initializer_list<const char*> endings, FREE_IMAGE_FORMAT format) {
            for (const char* e : endings) {
                t[QString::fromLatin1(e)] = format;
            }
        };
        add({"bmp"}, FIF_BMP);
        add({"ico"}, FIF_ICO);
        add({"jpg", "jpeg", "jpe", "jfif"}, FIF_JPEG);
        add({"jng"}, FIF_JNG);
        add({"koala", "koa"}, FIF_KOALA);
        add({"lbm", "iff"}, FIF_LBM);
        add({"mng"}, FIF_MNG);
        add({"pbm", "pnm"}, FIF_PBM);
        add({"pbmraw"}, FIF_PBMRAW);
        add({"pcd"}, FIF_PCD);
        add({"pcx"}, FIF_PCX);
        add({"pgm"}, FIF_PGM);
        add({"pgmraw"}, FIF_PGMRAW);
        add({"png"}, FIF_PNG);
        add({"ppm"}, FIF_PPM);
        add({"ppmraw"}, FIF_PPMRAW);
        add({"ras"}, FIF_RAS);
        add({"tga", "icb", "vda", "vst"}, FIF_TARGA);
        add({"tiff", "tif"}, FIF_TIFF);
        add({"wbmp"}, FIF_WBMP);
        add({"psd"}, FIF_PSD);
        add({"cut"}, FIF_CUT);
        add({"xbm", "bm"}, FIF_XBM);
        add({"xpm", "pm"}, FIF_XPM);
        add({"dds"}, FIF_DDS);
        add({"gif"}, FIF_GIF);
        add({"hdr"}, FIF_HDR);
        add({"faxg3", "g3"}, FIF_FAXG3);
        add({"sgi", "bw", "rgb", "rgba"}, FIF_SGI);
        add({"exr"}, FIF_EXR);
        add({"j2k", "j2c"}, FIF_J2K);
        add({"jp2", "jpf", "jpm", "jpg2", "jpx", "jpc", "mj2"}, FIF_JP2);
        add({"pfm"}, FIF_PFM);
        add({"pict", "pic", "pct"}, FIF_PICT);
        add({"raw"}, FIF_RAW);
        add({"webp"}, FIF_WEBP);
        add({"jxr", "hdp", "wdp"}, FIF_JXR);
        return t;
    }();
    return table;
}

struct memory_closer
{
    void operator()(FIMEMORY* memory) const
    {
        if (memory != nullptr) {
            FreeImage_CloseMemory(memory);
        }
    }
};

struct freeimage_unloader
{
    void operator()(FIBITMAP* bitmap) const
    {
        if (bitmap != nullptr) {
            FreeImage_Unload(bitmap);
        }
    }
};

// The fast encoder's path: the bitmap's rows are read where they lie, red
// and blue swapped as they are filtered, into one PNG file. No copy of the
// pixels is made: the encoder's own blocks (the filtered rows and the file)
// are what the write needs besides the image.
bool save_fast_png(const image_freeimage& image, const QString& path, int quality)
{
    const int width = image.width();
    const int height = image.height();
    if (width < 1 || height < 1) {
        return false;
    }
    FIBITMAP* const bitmap = image.bitmap;
    std::vector<std::uint8_t> profile;
    if (const FIICCPROFILE* record = FreeImage_GetICCProfile(bitmap);
        record != nullptr && record->data != nullptr && record->size > 0) {
        const auto* p = static_cast<const std::uint8_t*>(record->data);
        profile.assign(p, p + record->size);
    }
    const std::uint32_t flags =
        (quality >= 50 ? 0u : fpng::encode_flag_two_pass) | fpng::encode_flag_bgr_order;
    std::vector<std::uint8_t> png;
    if (!fpng::fpng_encode_rows_to_memory(FreeImage_GetBits(bitmap), static_cast<std::uint32_t>(width),
            static_cast<std::uint32_t>(height), 4, static_cast<std::size_t>(FreeImage_GetPitch(bitmap)), png, flags,
            profile)) {
        return false;
    }
    return detail::write_file_replacing(path, png.data(), png.size());
}

std::vector<unsigned char> record_bytes(FIBITMAP* bitmap)
{
    const FIICCPROFILE* record = FreeImage_GetICCProfile(bitmap);
    if (record == nullptr || record->data == nullptr || record->size <= 0) {
        return {};
    }
    const auto* p = static_cast<const unsigned char*>(record->data);
    return std::vector<unsigned char>(p, p + record->size);
}

// True when FreeImage's writer of the format embeds the bitmap's profile.
// The writers of the other formats (BMP, TGA, the PNM family, ...) drop it.
bool format_keeps_icc_profile(FREE_IMAGE_FORMAT fif)
{
    return fif == FIF_PNG || fif == FIF_JPEG || fif == FIF_TIFF || fif == FIF_PSD || fif == FIF_WEBP;
}

bool save_with_freeimage(const image_freeimage& image, const QString& path, int quality, const QString& format)
{
    FIBITMAP* bitmap = image.bitmap;
    if (bitmap == nullptr || image.width() < 1 || image.height() < 1) {
        return false;
    }
    const FREE_IMAGE_FORMAT fif = save_format_of(path, format);
    if (fif == FIF_UNKNOWN || !FreeImage_FIFSupportsWriting(fif)) {
        return false;
    }

    // A file without a profile is shown as sRGB: a format whose writer drops
    // the profile is written from a copy converted to sRGB, unless the
    // profile is the working sRGB already.
    std::unique_ptr<FIBITMAP, freeimage_unloader> in_srgb;
    if (!format_keeps_icc_profile(fif) && !record_bytes(bitmap).empty() && !image.has_working_srgb_profile()) {
        std::string unconvertible;
        in_srgb.reset(detail::srgb_copy(image, unconvertible));
        if (in_srgb) {
            bitmap = in_srgb.get();
        } else if (unconvertible.empty()) {
            std::cerr << "No memory for the sRGB copy of " << path.toUtf8().constData() << "; it is not written."
                      << std::endl;
            errno = ENOMEM;
            return false;
        } else {
            std::cerr << "The colours of " << path.toUtf8().constData() << " stay in the image's profile, which "
                      << "the format cannot carry: " << unconvertible << "." << std::endl;
        }
    }

    // Deeper types are written as they are when the plugin takes the type
    // (FreeImage reports no export depth of 64 bits for PNG and TIFF, although
    // both write RGBA16); everything else follows the depth check.
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(bitmap);
    const unsigned bpp = FreeImage_GetBPP(bitmap);
    bool as_24_bits = false;
    if (type != FIT_BITMAP && FreeImage_FIFSupportsExportType(fif, type)) {
        as_24_bits = false;
    } else {
        as_24_bits = !FreeImage_FIFSupportsExportBPP(fif, static_cast<int>(bpp)) ||
                     (fif == FIF_JPEG && bpp == 32 && FreeImage_GetColorType(bitmap) != FIC_CMYK);
    }

    std::unique_ptr<FIBITMAP, freeimage_unloader> copy;
    FIBITMAP* target = bitmap;
    if (as_24_bits) {
        copy.reset(FreeImage_ConvertTo24Bits(bitmap));
        if (!copy) {
            // A standard bitmap's conversion fails only where the new
            // bitmap cannot be had.
            if (type == FIT_BITMAP) {
                errno = ENOMEM;
            }
            return false;
        }
        const std::vector<unsigned char> profile = record_bytes(bitmap);
        if (!profile.empty()) {
            FreeImage_CreateICCProfile(copy.get(), const_cast<unsigned char*>(profile.data()),
                static_cast<long>(profile.size()));
        }
        target = copy.get();
    }

    // FreeImage keeps rows bottom-up; the image keeps them top-down. The
    // image's own bitmap is turned back on every way out.
    FreeImage_FlipVertical(target);
    const scope_exit flip_back([target, &image] {
        if (target == image.bitmap) {
            FreeImage_FlipVertical(image.bitmap);
        }
    });

    const int flags = freeimage_save_flags(fif, quality);
    // FreeImage's file writers report success after a short write; the file
    // is encoded into memory and written by write_file_replacing, which
    // checks every byte.
    const auto encode = [&](QByteArray& out) {
        std::unique_ptr<FIMEMORY, memory_closer> memory(FreeImage_OpenMemory());
        if (!memory || !FreeImage_SaveToMemory(fif, target, memory.get(), flags)) {
            return false;
        }
        BYTE* data = nullptr;
        DWORD size = 0;
        if (!FreeImage_AcquireMemory(memory.get(), &data, &size) || data == nullptr || size == 0 ||
            size > DWORD(std::numeric_limits<int>::max())) {
            return false;
        }
        out = QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size));
        return true;
    };
    // libpng refuses some embedded profiles (a header illuminant other than
    // D50, for one) and FreeImage then fails the whole file. Such a PNG is
    // encoded without it and gets the profile from the chunk writer.
    FIICCPROFILE* record = FreeImage_GetICCProfile(target);
    const std::vector<unsigned char> profile = record_bytes(target);
    const bool has_profile = !profile.empty();
    const bool refused_profile =
        fif == FIF_PNG && has_profile && !header_illuminant_is_d50(profile.data(), profile.size());
    QByteArray encoded;
    if (refused_profile || !encode(encoded)) {
        if (fif != FIF_PNG || !has_profile) {
            return false;
        }
        {
            const long size = record->size;
            record->size = 0;
            const scope_exit restore([record, size] { record->size = size; });
            if (!encode(encoded)) {
                return false;
            }
        }
        const QByteArray with_profile = png_with_iccp(encoded, profile);
        if (with_profile.isEmpty()) {
            std::cerr << "The ICC profile could not be written into " << path.toUtf8().constData()
                      << "; the file is saved without it." << std::endl;
        } else {
            encoded = with_profile;
        }
    }
    return detail::write_file_replacing(path, encoded.constData(), static_cast<std::size_t>(encoded.size()));
}

// The QImage writers' call: an empty format lets Qt take it from the ending.
bool write_qimage(const QImage& image, const QString& path, const QString& format, int quality)
{
    if (image.isNull()) {
        return false;
    }
    // Qt's writer takes the format from the ending when none is named; the
    // file is encoded into memory and written by write_file_replacing.
    QByteArray name = format.toUtf8();
    if (name.isEmpty()) {
        name = QFileInfo(path).suffix().toLower().toUtf8();
    }
    if (name.isEmpty()) {
        return false;
    }
    QByteArray encoded;
    QBuffer buffer(&encoded);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, name.constData(), quality)) {
        return false;
    }
    buffer.close();
    return detail::write_file_replacing(path, encoded.constData(), static_cast<std::size_t>(encoded.size()));
}

template <typename Write>
bool save_common(const QString& path, int width, int height, const exif_tag_map& tags, bool copy_metadata,
    bool reset_orientation, bool no_metadata, Write write)
{
    if (width < 1 || height < 1) {
        return false;
    }
    if (!write()) {
        return false;
    }
    if (!no_metadata) {
        write_save_metadata(path, tags, width, height, copy_metadata, reset_orientation);
    }
    return true;
}

} // namespace

bool write_save_metadata(const QString& path, const exif_tag_map& source_tags, int width, int height,
    bool copy_metadata, bool reset_orientation)
{
    // ExifTool's backup name for this file: only a backup this step made may
    // be removed, never a file of that name that was there before.
    const QString backup = path + QStringLiteral("_original");
    const bool backup_existed = path_exists_no_follow(backup);
    exif_tag_map tags = copy_metadata ? source_tags : exif_tag_map();
    if (reset_orientation) {
        tags.erase(QStringLiteral("Orientation"));
        tags[QStringLiteral("Orientation#")] = QStringLiteral("1");
    }
    tags = detail::without_pixel_layout_tags(tags);
    tags[QStringLiteral("ExifImageWidth")] = QString::number(width);
    tags[QStringLiteral("ExifImageHeight")] = QString::number(height);
    tags = exiftool::remove_nonwriteable_tags(tags, false);
    const bool written = exiftool::write_tags(path, tags);
    const int error = errno;
    if (!backup_existed && path_exists_no_follow(backup)) {
        QFile::remove(backup);
    }
    errno = error;
    return written;
}

FREE_IMAGE_FORMAT FreeImage_get_file_type(const QString& path)
{
    image_freeimage::init();
    const std::wstring wide = path.toStdWString();
    const FREE_IMAGE_FORMAT ret = FreeImage_GetFileTypeU(wide.c_str(), 0);
    if (ret >= 0) {
        return ret;
    }
    const QString lower = path.toLower();
    const int dot = lower.lastIndexOf(QLatin1Char('.'));
    const QString ending = dot >= 0 ? lower.mid(dot + 1) : lower;
    debug_out() << "ending" << ": " << ending.toUtf8().constData() << " " << "(int)ret" << ": " << static_cast<int>(ret)
              << " " << std::endl;
    const auto& table = ending_table();
    const auto found = table.find(ending);
    return found == table.end() ? ret : found->second;
}

FREE_IMAGE_FORMAT save_format_of(const QString& path, const QString& format)
{
    image_freeimage::init();
    FREE_IMAGE_FORMAT fif = FIF_UNKNOWN;
    if (!format.isEmpty()) {
        const QByteArray name =
            format.toUpper() == QLatin1String("JPG") ? QByteArrayLiteral("JPEG") : format.toUtf8();
        fif = FreeImage_GetFIFFromFormat(name.constData());
    }
    if (fif < 0) {
        fif = FreeImage_GetFIFFromFilename(path.toUtf8().constData());
    }
    return fif < 0 ? FIF_UNKNOWN : fif;
}

int freeimage_save_flags(FREE_IMAGE_FORMAT format, int quality)
{
    switch (format) {
    case FIF_JPEG:
        return quality == -1 ? 0x8064 : (std::clamp(quality, 0, 100) | 0x8000);
    case FIF_TIFF:
        return 0x4000;
    case FIF_PNG: {
        const int e = quality == -1 ? 11 : std::clamp(quality, 0, 99);
        return e < 10 ? 0x100 : e / 10;
    }
    default:
        return 0;
    }
}

namespace detail {

exif_tag_map without_pixel_layout_tags(const exif_tag_map& tags)
{
    // ExifTool's names of the tags that describe how the pixels of the file
    // they were read from are stored, not the picture.
    static const QStringList layout = {
        QStringLiteral("ImageWidth"), QStringLiteral("ImageHeight"), QStringLiteral("BitsPerSample"),
        QStringLiteral("SamplesPerPixel"), QStringLiteral("Compression"),
        QStringLiteral("PhotometricInterpretation"), QStringLiteral("FillOrder"), QStringLiteral("StripOffsets"),
        QStringLiteral("StripByteCounts"), QStringLiteral("RowsPerStrip"), QStringLiteral("PlanarConfiguration"),
        QStringLiteral("Predictor"), QStringLiteral("ColorMap"), QStringLiteral("TileWidth"),
        QStringLiteral("TileLength"), QStringLiteral("TileDepth"), QStringLiteral("TileOffsets"),
        QStringLiteral("TileByteCounts"), QStringLiteral("SubfileType"), QStringLiteral("OldSubfileType"),
        QStringLiteral("SubIFD"), QStringLiteral("ExtraSamples"), QStringLiteral("SampleFormat"),
        QStringLiteral("SMinSampleValue"), QStringLiteral("SMaxSampleValue"), QStringLiteral("MinSampleValue"),
        QStringLiteral("MaxSampleValue"), QStringLiteral("JPEGTables"), QStringLiteral("JPEGProc"),
        QStringLiteral("ThumbnailOffset"), QStringLiteral("ThumbnailLength"), QStringLiteral("YCbCrCoefficients"),
        QStringLiteral("YCbCrSubSampling"), QStringLiteral("YCbCrPositioning"),
        QStringLiteral("ReferenceBlackWhite"), QStringLiteral("ColorComponents"),
        QStringLiteral("EncodingProcess"), QStringLiteral("CFARepeatPatternDim"), QStringLiteral("CFAPattern2"),
        QStringLiteral("CFAPlaneColor"), QStringLiteral("CFALayout"), QStringLiteral("DNGVersion"),
        QStringLiteral("DNGBackwardVersion"),
    };
    exif_tag_map result;
    for (const auto& [key, value] : tags) {
        // "Group:Name#" names the same tag as "Name".
        QString name = key.mid(key.lastIndexOf(QLatin1Char(':')) + 1);
        if (name.endsWith(QLatin1Char('#'))) {
            name.chop(1);
        }
        if (!layout.contains(name)) {
            result.emplace(key, value);
        }
    }
    return result;
}

namespace {

// Writes every byte to fd, going on after short writes and interruptions.
bool write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, std::min<std::size_t>(size, std::size_t(1) << 30));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (written == 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

QString replaced_file(const QString& target)
{
    const QString resolved = resolved_file_path(target);
    return resolved.isEmpty() ? target : resolved;
}

void sync_folder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool write_file_replacing(const QString& target, const void* data, std::size_t size)
{
    if (data == nullptr && size != 0) {
        return false;
    }
    const QString destination = replaced_file(target);
    const QFileInfo info(destination);
    const QString folder = info.absolutePath();
    const QString suffix = info.suffix();

    QString staged;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        QString name = QStringLiteral(".") + info.fileName() + QStringLiteral(".saving-") +
                       QString::number(QRandomGenerator::global()->generate(), 36);
        if (!suffix.isEmpty()) {
            name += QStringLiteral(".") + suffix;
        }
        staged = folder + QStringLiteral("/") + name;
        fd = ::open(QFile::encodeName(staged).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            return false;
        }
    }
    if (fd < 0) {
        return false;
    }
    const QByteArray staged_name = QFile::encodeName(staged);
    bool committed = false;
    const scope_exit cleanup([&] {
        if (fd >= 0) {
            ::close(fd);
        }
        if (!committed) {
            ::unlink(staged_name.constData());
        }
    });

    if (!write_all(fd, static_cast<const char*>(data), size)) {
        return false;
    }
    struct stat old_stat;
    const QByteArray destination_name = QFile::encodeName(destination);
    if (::stat(destination_name.constData(), &old_stat) == 0) {
        ::fchmod(fd, old_stat.st_mode & 07777);
    }
    // The bytes reach the disk before the name does: a crash after the
    // rename never leaves a short file under the user's name.
    if (::fsync(fd) != 0) {
        return false;
    }
    const int closing = fd;
    fd = -1;
    if (::close(closing) != 0) {
        return false;
    }
    if (::rename(staged_name.constData(), destination_name.constData()) != 0) {
        return false;
    }
    committed = true;
    sync_folder(folder);
    return true;
}

} // namespace detail

// ---------------------------------------------------------------------------
// The FreeImage kind's writer

bool image_freeimage::save(const QString& path, int quality, save_libraries library, const QString& format) const
{
    if (bitmap == nullptr || !FreeImage_HasPixels(bitmap)) {
        return false;
    }
    if (library == save_libraries::fpng && bytes_per_pixel() == 4) {
        return save_fast_png(*this, path, quality);
    }
    return save_with_freeimage(*this, path, quality, format);
}

bool image_freeimage::save(const QString& path, const QString& format, int quality, save_libraries library, int,
    int) const
{
    return save(path, quality, library, format);
}

// ---------------------------------------------------------------------------
// image_unified<Impl>::save

namespace {

// The pixel writers of the kinds.

// A QImage of the given format whose rows are the source's rows as they
// are (the format's pixels hold the source's bytes in their order); a null
// holder when Qt could not make it. Made directly, without a conversion of
// Qt's, whose own buffer Qt does not check when memory refuses it.
template <int N>
qimage_holder byte_rows_image_of(const image_simple<N, unsigned char>& source, QImage::Format format)
{
    qimage_holder holder(QSize(source.width, source.height), format);
    if (!holder || holder->isNull() || source.data == nullptr) {
        return holder;
    }
    QImage& target = *holder;
    unsigned char* const out_bits = target.bits(); // detaches on this thread
    const std::ptrdiff_t out_stride = static_cast<std::ptrdiff_t>(target.bytesPerLine());
    const unsigned char* const in_bits = source.data;
    const std::ptrdiff_t in_stride = static_cast<std::ptrdiff_t>(source.width) * N;
    threaded_process(QRect(0, 0, source.width, source.height), [=](QRect band) {
        for (int y = band.top(); y <= band.bottom(); ++y) {
            std::memcpy(out_bits + static_cast<std::ptrdiff_t>(y) * out_stride,
                in_bits + static_cast<std::ptrdiff_t>(y) * in_stride, static_cast<std::size_t>(in_stride));
        }
    });
    return holder;
}

bool write_pixels(const image_simple<1, unsigned char>& image, const QString& path, const QString& format,
    int quality, save_libraries)
{
    // Each value its own grey, as an 8-bit palette image.
    qimage_holder indexed = byte_rows_image_of(image, QImage::Format_Indexed8);
    if (!indexed || indexed->isNull()) {
        return false;
    }
    QVector<QRgb> grey(256);
    for (int i = 0; i < 256; ++i) {
        grey[i] = 0xFF000000u + static_cast<QRgb>(i) * 0x010101u;
    }
    indexed->setColorTable(grey);
    return write_qimage(*indexed, path, format, quality);
}

bool write_pixels(const image_simple<3, unsigned char>& image, const QString& path, const QString& format,
    int quality, save_libraries)
{
    // Red, green and blue bytes, as RGB888 holds them.
    qimage_holder rgb = byte_rows_image_of(image, QImage::Format_RGB888);
    return rgb && !rgb->isNull() && write_qimage(*rgb, path, format, quality);
}

bool write_pixels(const image_simple<4, unsigned char>& image, const QString& path, const QString& format,
    int quality, save_libraries)
{
    // The container's bytes are ARGB32's, row for row.
    qimage_holder argb = byte_rows_image_of(image, QImage::Format_ARGB32);
    return argb && !argb->isNull() && write_qimage(*argb, path, format, quality);
}

bool write_pixels(const image_crossbreed& image, const QString& path, const QString& format, int quality,
    save_libraries)
{
    return write_qimage(static_cast<const QImage&>(image), path, format, quality);
}

bool write_pixels(const image_freeimage& image, const QString& path, const QString& format, int quality,
    save_libraries library)
{
    return image.save(path, quality, library, format);
}

template <int N>
QSize size_of(const image_simple<N, unsigned char>& image)
{
    return QSize(image.width, image.height);
}
QSize size_of(const image_crossbreed& image)
{
    return static_cast<const QImage&>(image).size();
}
QSize size_of(const image_freeimage& image)
{
    return QSize(image.width(), image.height());
}

} // namespace

template <typename Impl>
bool image_unified<Impl>::save(const QString& path, const QString& format, int quality, save_libraries library,
    bool copy_metadata, bool reset_orientation, bool no_metadata) const
{
    const Impl& image = *this;
    const QSize size = size_of(image);
    return save_common(path, size.width(), size.height(), exif_tags, copy_metadata, reset_orientation, no_metadata,
        [&] { return write_pixels(image, path, format, quality, library); });
}

template bool image_unified<image_simple<1, unsigned char>>::save(const QString&, const QString&, int,
    save_libraries, bool, bool, bool) const;
template bool image_unified<image_simple<3, unsigned char>>::save(const QString&, const QString&, int,
    save_libraries, bool, bool, bool) const;
template bool image_unified<image_simple<4, unsigned char>>::save(const QString&, const QString&, int,
    save_libraries, bool, bool, bool) const;
template bool image_unified<image_crossbreed>::save(const QString&, const QString&, int, save_libraries, bool, bool,
    bool) const;
template bool image_unified<image_freeimage>::save(const QString&, const QString&, int, save_libraries, bool, bool,
    bool) const;

} // namespace olv
