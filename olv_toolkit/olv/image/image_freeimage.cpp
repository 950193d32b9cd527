#include "olv/image/image_freeimage.h"
#include "olv/image/bmp_rows.h"

#include "olv/core/exception.h"
#include "olv/image/icc_profile.h"
#include "olv/image/monitor_profile.h"
#include "olv/image/png_iccp.h"
#include "olv/core/qstring_ostream.h"
#include "olv/core/threaded_process.h"
#include "olv/image/image_decode.h"
#include "olv/image/tiff_exif_pointer.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QRect>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

// FreeImage 3.18 exports this function but its header does not declare it:
// a bitmap header over pixels the caller keeps (FreeImage_Unload leaves
// them alone; FreeImage_Clone copies them).
extern "C" DLL_API FIBITMAP* DLL_CALLCONV FreeImage_AllocateHeaderForBits(BYTE* ext_bits, unsigned ext_pitch,
    FREE_IMAGE_TYPE type, int width, int height, int bpp, unsigned red_mask, unsigned green_mask,
    unsigned blue_mask);

namespace olv {

thread_local QString last_freeimage_error;

std::atomic<int> image_freeimage::non_d50_profile_fallback{0};
std::atomic<bool> image_freeimage::ignore_non_d50_profile{false};

void FreeImageErrorHandler(FREE_IMAGE_FORMAT fif, const char* message)
{
    const char* format = fif == FIF_UNKNOWN ? nullptr : FreeImage_GetFormatFromFIF(fif);
    if (format == nullptr) {
        format = "Unknown";
    }
    if (message == nullptr) {
        message = "";
    }
    std::cerr << "\nFreeImage Error (fif=" << static_cast<int>(fif) << ", format=" << format << " Format): '"
              << message << "'" << std::endl;
    last_freeimage_error = QString::fromUtf8(message);
}

void LCMS2ErrorHandler(cmsContext, cmsUInt32Number error_code, const char* text)
{
    std::cerr << "LCMS2 Error (" << error_code << "): " << (text != nullptr ? text : "") << std::endl;
}

namespace {

struct bitmap_deleter
{
    void operator()(FIBITMAP* bitmap) const noexcept
    {
        if (bitmap != nullptr) {
            FreeImage_Unload(bitmap);
        }
    }
};
using bitmap_ptr = std::unique_ptr<FIBITMAP, bitmap_deleter>;

struct profile_deleter
{
    void operator()(void* profile) const noexcept
    {
        if (profile != nullptr) {
            cmsCloseProfile(profile);
        }
    }
};
using profile_ptr = std::unique_ptr<void, profile_deleter>;

struct memory_deleter
{
    void operator()(FIMEMORY* stream) const noexcept
    {
        if (stream != nullptr) {
            FreeImage_CloseMemory(stream);
        }
    }
};

std::vector<unsigned char> record_bytes(const FIICCPROFILE* record)
{
    if (record == nullptr || record->data == nullptr || record->size <= 0) {
        return {};
    }
    const auto* begin = static_cast<const unsigned char*>(record->data);
    return std::vector<unsigned char>(begin, begin + record->size);
}

// Embeds bytes as the bitmap's profile record (an empty vector removes it).
void embed_profile(FIBITMAP* bitmap, const std::vector<unsigned char>& bytes)
{
    if (bitmap == nullptr) {
        return;
    }
    FreeImage_DestroyICCProfile(bitmap);
    if (!bytes.empty()) {
        FreeImage_CreateICCProfile(
            bitmap, const_cast<unsigned char*>(bytes.data()), static_cast<long>(bytes.size()));
    }
}

cmsHPROFILE open_profile(const std::vector<unsigned char>& bytes)
{
    if (bytes.empty()) {
        return nullptr;
    }
    return cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
}

// Copies the embedded profile record of from into to (possibly empty).
void carry_profile(FIBITMAP* from, FIBITMAP* to)
{
    embed_profile(to, record_bytes(FreeImage_GetICCProfile(from)));
}

// The forms FreeImage's conversions produce.
enum class converted_form { grey8, uint16, rgb24, rgb32, rgb48, rgba64 };

// Whether FreeImage's conversion to form takes source's pixels: every
// standard bitmap (1, 4, 8, 16, 24 and 32 bits per pixel) converts to every
// form; 16-bit RGB and RGBA to all but 8-bit grey; 16-bit grey to 8-bit grey
// and to the 16-bit forms. Floating-point, signed, 32-bit integer and
// complex pixels, and a bitmap without pixels, convert to none (FreeImage
// then returns null having allocated nothing). A conversion it takes that
// returns null found no memory.
bool converts(FIBITMAP* source, converted_form form)
{
    if (source == nullptr || !FreeImage_HasPixels(source)) {
        return false;
    }
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(source);
    if (type == FIT_BITMAP) {
        switch (FreeImage_GetBPP(source)) {
        case 1:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32:
            return true;
        default:
            return false;
        }
    }
    switch (form) {
    case converted_form::grey8:
        return type == FIT_UINT16;
    case converted_form::rgb24:
    case converted_form::rgb32:
        return type == FIT_RGB16 || type == FIT_RGBA16;
    case converted_form::uint16:
    case converted_form::rgb48:
    case converted_form::rgba64:
        return type == FIT_UINT16 || type == FIT_RGB16 || type == FIT_RGBA16;
    }
    return false;
}

// The result of FreeImage's conversion of source to form; throws
// std::bad_alloc when a conversion FreeImage takes gave none (it found no
// memory). Null stays null for pixels it does not convert.
FIBITMAP* conversion_result(FIBITMAP* source, converted_form form, FIBITMAP* converted)
{
    if (converted == nullptr && converts(source, form)) {
        throw std::bad_alloc();
    }
    return converted;
}

// A clone of source with pixels of its own; null for a null source. Throws
// std::bad_alloc when FreeImage finds no memory for it (the only reason it
// gives none for a bitmap).
FIBITMAP* clone_of(FIBITMAP* source)
{
    if (source == nullptr) {
        return nullptr;
    }
    FIBITMAP* clone = FreeImage_Clone(source);
    if (clone == nullptr) {
        throw std::bad_alloc();
    }
    return clone;
}

// A bitmap FreeImage allocated; throws std::bad_alloc when it gave none (no
// memory, or a size no block can hold).
FIBITMAP* allocated(FIBITMAP* bitmap)
{
    if (bitmap == nullptr) {
        throw std::bad_alloc();
    }
    return bitmap;
}

// Replaces bitmap by the result of a conversion, optionally carrying the
// embedded profile over; no result (pixels FreeImage does not convert)
// leaves bitmap alone.
void adopt_conversion(FIBITMAP*& bitmap, FIBITMAP* converted, bool keep_profile)
{
    if (converted == nullptr) {
        return;
    }
    if (keep_profile) {
        carry_profile(bitmap, converted);
    }
    FreeImage_Unload(bitmap);
    bitmap = converted;
}

// True when the pixels of a and b can be copied row by row.
bool same_layout(FIBITMAP* a, FIBITMAP* b)
{
    if (a == nullptr || b == nullptr) {
        return false;
    }
    return FreeImage_GetImageType(a) == FreeImage_GetImageType(b) && FreeImage_GetBPP(a) == FreeImage_GetBPP(b) &&
           FreeImage_GetBPP(a) >= 8 && FreeImage_GetWidth(a) == FreeImage_GetWidth(b) &&
           FreeImage_GetHeight(a) == FreeImage_GetHeight(b) && FreeImage_GetRedMask(a) == FreeImage_GetRedMask(b) &&
           FreeImage_GetGreenMask(a) == FreeImage_GetGreenMask(b) &&
           FreeImage_GetBlueMask(a) == FreeImage_GetBlueMask(b) &&
           FreeImage_GetColorsUsed(a) == FreeImage_GetColorsUsed(b);
}

// A float RGB(A) bitmap as RGBA16: every channel times 65535, truncated and
// clamped to 0..65535 (NaN gives 0); alpha 65535 for RGBF.
FIBITMAP* float_to_rgba16(FIBITMAP* source)
{
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(source);
    const unsigned width = FreeImage_GetWidth(source);
    const unsigned height = FreeImage_GetHeight(source);
    FIBITMAP* result = FreeImage_AllocateT(FIT_RGBA16, static_cast<int>(width), static_cast<int>(height), 64);
    if (result == nullptr) {
        return nullptr;
    }
    const auto scale = [](float value) -> WORD {
        const float scaled = value * 65535.0f;
        if (!(scaled > 0.0f)) {
            return 0;
        }
        if (scaled >= 65535.0f) {
            return 65535;
        }
        return static_cast<WORD>(scaled);
    };
    for (unsigned y = 0; y < height; ++y) {
        auto* out = reinterpret_cast<FIRGBA16*>(FreeImage_GetScanLine(result, static_cast<int>(y)));
        if (type == FIT_RGBAF) {
            const auto* in = reinterpret_cast<const FIRGBAF*>(FreeImage_GetScanLine(source, static_cast<int>(y)));
            for (unsigned x = 0; x < width; ++x) {
                out[x].red = scale(in[x].red);
                out[x].green = scale(in[x].green);
                out[x].blue = scale(in[x].blue);
                out[x].alpha = scale(in[x].alpha);
            }
        } else {
            const auto* in = reinterpret_cast<const FIRGBF*>(FreeImage_GetScanLine(source, static_cast<int>(y)));
            for (unsigned x = 0; x < width; ++x) {
                out[x].red = scale(in[x].red);
                out[x].green = scale(in[x].green);
                out[x].blue = scale(in[x].blue);
                out[x].alpha = 65535;
            }
        }
    }
    return result;
}

// Whether normalised brings a bitmap of this kind to another form: a null
// from it then means that FreeImage found no memory for that form.
bool normalisable(FIBITMAP* source)
{
    switch (FreeImage_GetImageType(source)) {
    case FIT_BITMAP:
        return FreeImage_GetBPP(source) != 32;
    case FIT_UINT16:
    case FIT_UINT32:
    case FIT_FLOAT:
    case FIT_DOUBLE:
    case FIT_RGB16:
    case FIT_RGBF:
    case FIT_RGBAF:
        return true;
    default:
        return false;
    }
}

// Brings a decoded bitmap to a working form; null when it stays as it is
// (or FreeImage cannot convert it).
FIBITMAP* normalised(FIBITMAP* source)
{
    switch (FreeImage_GetImageType(source)) {
    case FIT_BITMAP:
        return FreeImage_GetBPP(source) == 32 ? nullptr : FreeImage_ConvertTo32Bits(source);
    case FIT_UINT16: {
        // Grey of 16 bits: scaled linearly to 8 bits with rounding
        // (v / 257), as the colour path keeps its levels, never stretched
        // over the picture's own minimum and maximum.
        const unsigned width = FreeImage_GetWidth(source);
        const unsigned height = FreeImage_GetHeight(source);
        bitmap_ptr grey(FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 8));
        if (!grey) {
            return nullptr;
        }
        for (unsigned y = 0; y < height; ++y) {
            const auto* in = reinterpret_cast<const WORD*>(FreeImage_GetScanLine(source, static_cast<int>(y)));
            BYTE* out = FreeImage_GetScanLine(grey.get(), static_cast<int>(y));
            for (unsigned x = 0; x < width; ++x) {
                out[x] = static_cast<BYTE>((unsigned(in[x]) * 255u + 32767u) / 65535u);
            }
        }
        return FreeImage_ConvertTo32Bits(grey.get());
    }
    case FIT_UINT32:
    case FIT_FLOAT:
    case FIT_DOUBLE: {
        bitmap_ptr standard(FreeImage_ConvertToStandardType(source, TRUE));
        return standard ? FreeImage_ConvertTo32Bits(standard.get()) : nullptr;
    }
    case FIT_RGB16:
        return FreeImage_ConvertToRGBA16(source);
    case FIT_RGBF:
    case FIT_RGBAF:
        return float_to_rgba16(source);
    default:
        return nullptr;
    }
}

// The pixels of a bitmap in the colour space of a grey or CMYK profile,
// converted from that profile to sRGB into a new 32-bit bitmap (bytes blue,
// green, red, alpha; alpha opaque), rows in the source's order. The source
// must be an 8-bit greyscale or 16-bit grey bitmap for a grey profile, and a
// 32-bit bitmap of C, M, Y, K bytes (cmyk_pixels) for a CMYK profile. Null
// when the pixels are in another form or no transform can be made;
// std::bad_alloc when there is no memory for the converted pixels.
FIBITMAP* converted_to_srgb(FIBITMAP* source, cmsHPROFILE profile, bool cmyk_pixels)
{
    const cmsColorSpaceSignature space = cmsGetColorSpace(profile);
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(source);
    const unsigned bpp = FreeImage_GetBPP(source);
    cmsUInt32Number in_format = 0;
    if (space == cmsSigGrayData && !cmyk_pixels) {
        if (type == FIT_BITMAP && bpp == 8 && FreeImage_GetColorType(source) == FIC_MINISBLACK) {
            in_format = TYPE_GRAY_8;
        } else if (type == FIT_UINT16) {
            in_format = TYPE_GRAY_16;
        }
    } else if (space == cmsSigCmykData && cmyk_pixels && type == FIT_BITMAP && bpp == 32) {
        in_format = TYPE_CMYK_8;
    }
    if (in_format == 0) {
        return nullptr;
    }
    profile_ptr srgb(create_builtin_srgb_profile());
    cmsHTRANSFORM transform =
        srgb ? cmsCreateTransform(profile, in_format, srgb.get(), TYPE_BGRA_8, INTENT_PERCEPTUAL, 0) : nullptr;
    if (transform == nullptr) {
        return nullptr;
    }
    const unsigned width = FreeImage_GetWidth(source);
    const unsigned height = FreeImage_GetHeight(source);
    FIBITMAP* result =
        FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 32, 0xFF0000, 0xFF00, 0xFF);
    if (result == nullptr) {
        // No memory for the converted pixels: the profile fits them.
        cmsDeleteTransform(transform);
        throw std::bad_alloc();
    }
    {
        // The transform writes blue, green and red; alpha stays opaque.
        for (unsigned y = 0; y < height; ++y) {
            std::memset(FreeImage_GetScanLine(result, static_cast<int>(y)), 0xFF, static_cast<std::size_t>(width) * 4);
        }
        cmsDoTransformLineStride(transform, FreeImage_GetBits(source), FreeImage_GetBits(result), width, height,
            FreeImage_GetPitch(source), FreeImage_GetPitch(result), 0, 0);
    }
    cmsDeleteTransform(transform);
    return result;
}

// FreeImage turns CMYK JPEGs into RGB with a naive formula unless asked for
// the CMYK samples, which the image decoder hands over for a JPEG with a
// CMYK profile: those samples as a 32-bit bitmap, rows top-down like the
// decoded picture; null when there are none, std::bad_alloc when there is no
// memory for them.
FIBITMAP* cmyk_samples_of(const image_decoded& decoded)
{
    if (decoded.cmyk == nullptr) {
        return nullptr;
    }
    FIBITMAP* cmyk = FreeImage_Allocate(int(decoded.width), int(decoded.height), 32);
    if (cmyk == nullptr) {
        throw std::bad_alloc();
    }
    const std::size_t row_bytes = decoded.width * 4;
    for (std::size_t y = 0; y < decoded.height; ++y) {
        std::memcpy(FreeImage_GetScanLine(cmyk, int(y)), decoded.cmyk + y * row_bytes, row_bytes);
    }
    return cmyk;
}

// The decoded picture as a FreeImage bitmap over its pixels in the reply
// (rows top first, the pitch their line), which must stay mapped for as long
// as the bitmap lives; null when FreeImage cannot make the header.
FIBITMAP* bitmap_over(const image_decoded& decoded)
{
    const image_decoder_picture& picture = decoded.picture;
    bitmap_ptr result(FreeImage_AllocateHeaderForBits(decoded.pixels, unsigned(picture.line_bytes),
        FREE_IMAGE_TYPE(picture.type), int(decoded.width), int(decoded.height), int(picture.bpp), picture.red_mask,
        picture.green_mask, picture.blue_mask));
    if (!result || FreeImage_GetBits(result.get()) != decoded.pixels ||
        FreeImage_GetLine(result.get()) != picture.line_bytes ||
        FreeImage_GetPitch(result.get()) != picture.line_bytes) {
        return nullptr;
    }
    if (picture.palette_entries > 0) {
        RGBQUAD* palette = FreeImage_GetPalette(result.get());
        if (palette == nullptr || FreeImage_GetColorsUsed(result.get()) < picture.palette_entries) {
            return nullptr;
        }
        std::memcpy(palette, decoded.palette, std::size_t(picture.palette_entries) * 4);
    }
    if (picture.transparency_entries > 0) {
        FreeImage_SetTransparencyTable(
            result.get(), const_cast<BYTE*>(decoded.transparency), int(picture.transparency_entries));
    }
    FreeImage_SetTransparent(result.get(), (picture.flags & image_decoder_transparent) != 0 ? TRUE : FALSE);
    FreeImage_SetDotsPerMeterX(result.get(), picture.dots_per_meter_x);
    FreeImage_SetDotsPerMeterY(result.get(), picture.dots_per_meter_y);
    if (picture.profile_bytes > 0) {
        FreeImage_CreateICCProfile(
            result.get(), const_cast<unsigned char*>(decoded.profile), static_cast<long>(picture.profile_bytes));
    }
    return result.release();
}

// Hands each line of the readers' messages to FreeImage's message procedure
// of this process (FreeImageErrorHandler).
void report_reader_messages(FREE_IMAGE_FORMAT fif, const std::string& messages)
{
    std::size_t start = 0;
    while (start < messages.size()) {
        std::size_t end = messages.find('\n', start);
        if (end == std::string::npos) {
            end = messages.size();
        }
        FreeImageErrorHandler(fif, messages.substr(start, end - start).c_str());
        start = end + 1;
    }
}

const char* colour_space_name(cmsColorSpaceSignature space)
{
    switch (space) {
    case cmsSigGrayData:
        return "grey";
    case cmsSigCmykData:
        return "CMYK";
    case cmsSigLabData:
        return "Lab";
    case cmsSigXYZData:
        return "XYZ";
    default:
        return "non-RGB";
    }
}

// True when the transforms' pixel format describes the bitmap's pixels, so a
// transform may run over the whole bitmap.
bool transformable_pixels(FIBITMAP* bitmap)
{
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(bitmap);
    return (type == FIT_BITMAP && FreeImage_GetBPP(bitmap) == 32) || type == FIT_RGBA16;
}

} // namespace

void detail::transform_pixels_in_place(cmsHTRANSFORM transform, FIBITMAP* bitmap)
{
    if (transform == nullptr || bitmap == nullptr) {
        return;
    }
    const unsigned pitch = FreeImage_GetPitch(bitmap);
    const unsigned planes = FreeImage_GetInfoHeader(bitmap)->biPlanes;
    void* pixels = FreeImage_GetBits(bitmap);
    cmsDoTransformLineStride(transform, pixels, pixels, FreeImage_GetWidth(bitmap), FreeImage_GetHeight(bitmap), pitch,
        pitch, planes, planes);
}

// A BMP read by Qt's reader as a 32-bit bitmap, the top row first like the
// decoder's pictures; null when Qt cannot read it, it has more pixels than
// image_pixel_limit() (its declared size then in refused) or its file holds
// fewer than a quarter of its uncompressed rows. A file that ends among its
// rows gives the rows it holds, the others black (Qt leaves them as the
// memory was), and missing names them; so does a run-length BMP whose codes
// stop before the picture's end (bmp_rows_damage), its rows not reached
// black too.
FIBITMAP* detail::bitmap_read_by_qt_bmp(const QByteArray& bytes, QSize& refused, std::string& missing)
{
    const std::size_t file_size = std::size_t(bytes.size());
    const bmp_row_layout rows = bmp_rows(reinterpret_cast<const unsigned char*>(bytes.constData()), file_size);
    QBuffer buffer;
    // Qt's reader takes every row with its padding: a last row without it
    // gets its padding here.
    const std::uint64_t padded = rows.offset + rows.row_pitch * rows.rows;
    if (!bmp_short(rows, file_size) && padded > file_size) {
        buffer.setData(bytes + QByteArray(int(padded - file_size), '\0'));
    } else {
        buffer.setData(bytes);
    }
    QImageReader reader(&buffer, "bmp");
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) {
        return nullptr;
    }
    if (std::uint64_t(size.width()) * std::uint64_t(size.height()) > image_pixel_limit()) {
        refused = size;
        return nullptr;
    }
    if (bmp_far_too_short(rows, file_size)) {
        return nullptr;
    }
    const QImage read = reader.read();
    if (read.isNull()) {
        return nullptr;
    }
    const QImage image = read.convertToFormat(read.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull()) {
        // Qt had no memory for the 32-bit form of the picture it read.
        throw std::bad_alloc();
    }
    FIBITMAP* result = allocated(FreeImage_Allocate(image.width(), image.height(), 32, 0xFF0000, 0xFF00, 0xFF));
    // Both hold blue, green, red, alpha bytes.
    const std::size_t row_bytes = std::size_t(image.width()) * 4;
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(FreeImage_GetScanLine(result, y), image.constScanLine(y), row_bytes);
    }
    if (!image.hasAlphaChannel()) {
        for (int y = 0; y < image.height(); ++y) {
            BYTE* row = FreeImage_GetScanLine(result, y);
            for (int x = 0; x < image.width(); ++x) {
                row[std::size_t(x) * 4 + 3] = 0xFF;
            }
        }
    }
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const bmp_rle_rows runs = bmp_rle_walk(data, file_size);
    // The rows the file does not hold (uncompressed rows short of their
    // bytes, run-length codes that stop short, bottom-up) are black: Qt
    // leaves them as the memory was.
    std::uint64_t held = std::uint64_t(image.height());
    bool top_down = false;
    if (bmp_short(rows, file_size) && rows.rows == std::uint64_t(image.height())) {
        held = bmp_rows_held(rows, file_size);
        top_down = rows.top_down;
    } else if (runs.rows == std::uint64_t(image.height()) && runs.held < runs.rows) {
        held = runs.held;
    }
    const int first = top_down ? int(held) : 0;
    const int end = top_down ? image.height() : image.height() - int(held);
    for (int y = first; y < end; ++y) {
        BYTE* row = FreeImage_GetScanLine(result, y);
        for (int x = 0; x < image.width(); ++x) {
            std::memcpy(row + std::size_t(x) * 4, "\0\0\0\xFF", 4);
        }
    }
    missing = bmp_rows_damage(data, file_size);
    FreeImage_SetTransparent(result, image.hasAlphaChannel() ? TRUE : FALSE);
    return result;
}

namespace {

// The line on standard error for a picture that found no memory here.
void print_memory_failure(const QString* path, const QString& error)
{
    std::cerr << "Can't load " << (path != nullptr ? *path : QStringLiteral("image")) << ": " << error << "."
              << std::endl;
}

} // namespace

// ---------------------------------------------------------------------------
// Set-up

void image_freeimage::init()
{
    static std::once_flag once;
    std::call_once(once, [] {
        FreeImage_Initialise(FALSE);
        FreeImage_SetOutputMessage(FreeImageErrorHandler);
        cmsSetLogErrorHandler(LCMS2ErrorHandler);
        std::atexit(FreeImage_DeInitialise);
    });
}

// ---------------------------------------------------------------------------
// Construction, copying, moving

image_freeimage::image_freeimage()
{
    init();
}

image_freeimage::image_freeimage(int width, int height, bool)
{
    init();
    if (width <= 0 || height <= 0) {
        return;
    }
    // FreeImage hands out its pixel block zeroed: every pixel is 0 already.
    bitmap = FreeImage_Allocate(width, height, 32, 0xFF0000, 0xFF00, 0xFF);
}

image_freeimage::image_freeimage(int width, int height, pixel_w value)
{
    init();
    if (width <= 0 || height <= 0) {
        return;
    }
    bitmap = FreeImage_Allocate(width, height, 8);
    if (bitmap != nullptr) {
        for (int y = 0; y < height; ++y) {
            std::memset(FreeImage_GetScanLine(bitmap, y), value.value, static_cast<std::size_t>(width));
        }
    }
}

image_freeimage::image_freeimage(int width, int height, pixel<1, unsigned char> value)
    : image_freeimage(width, height, pixel_w(value.value))
{
}

image_freeimage::image_freeimage(int width, int height, pixel_argb value)
{
    init();
    if (width <= 0 || height <= 0) {
        return;
    }
    bitmap = FreeImage_Allocate(width, height, 32, 0xFF0000, 0xFF00, 0xFF);
    if (bitmap != nullptr) {
        for (int y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<pixel_argb*>(FreeImage_GetScanLine(bitmap, y));
            std::fill(row, row + width, value);
        }
    }
}

image_freeimage::image_freeimage(const QString& path, bool, const exif_tag_map& tags)
{
    init();
    load(path, tags);
}

image_freeimage::image_freeimage(const std::string& path)
{
    init();
    load(QString::fromStdString(path), exif_tag_map());
}

image_freeimage::image_freeimage(const char* path)
{
    init();
    // File names are UTF-8 on this platform.
    load(QString::fromUtf8(path != nullptr ? path : ""), exif_tag_map());
}

image_freeimage::image_freeimage(const image_freeimage& other)
{
    if (other.bitmap == nullptr) {
        return;
    }
    bitmap = clone_of(other.bitmap);
    const std::vector<unsigned char> bytes = record_bytes(FreeImage_GetICCProfile(bitmap));
    if (!bytes.empty()) {
        icc_profile = open_profile(bytes);
        share_transforms_to_srgb(icc_profile_origin::bytes, bytes);
    }
}

image_freeimage::image_freeimage(image_freeimage&& other) noexcept
    : bitmap(other.bitmap)
    , icc_profile_transform(other.icc_profile_transform)
    , icc_profile_transform_reverse(other.icc_profile_transform_reverse)
    , icc_profile(other.icc_profile)
    , pixel_memory_(std::move(other.pixel_memory_))
    , pixel_memory_bits_(other.pixel_memory_bits_)
    , turned_by_decoder_(other.turned_by_decoder_)
    , refused_bits_(other.refused_bits_)
    , refused_size_(other.refused_size_)
    , load_error_(std::move(other.load_error_))
    , load_failure_(other.load_failure_)
    , reader_messages_(std::move(other.reader_messages_))
    , damage_(std::move(other.damage_))
    , transforms_(std::move(other.transforms_))
{
    other.pixel_memory_bits_ = nullptr;
    other.turned_by_decoder_ = false;
    other.refused_bits_ = 0;
    other.refused_size_ = QSize();
    other.load_error_.clear();
    other.load_failure_ = failure_kind::none;
    other.reader_messages_.clear();
    other.damage_.clear();
    other.bitmap = nullptr;
    other.icc_profile_transform = nullptr;
    other.icc_profile_transform_reverse = nullptr;
    other.icc_profile = nullptr;
}

image_freeimage& image_freeimage::operator=(const image_freeimage& other)
{
    if (this == &other) {
        return *this;
    }
    if (same_layout(bitmap, other.bitmap)) {
        const std::size_t row_bytes =
            static_cast<std::size_t>(FreeImage_GetWidth(other.bitmap)) * (FreeImage_GetBPP(other.bitmap) / 8);
        const int rows = static_cast<int>(FreeImage_GetHeight(other.bitmap));
        for (int y = 0; y < rows; ++y) {
            std::memcpy(FreeImage_GetScanLine(bitmap, y), FreeImage_GetScanLine(other.bitmap, y), row_bytes);
        }
        const unsigned colours = FreeImage_GetColorsUsed(other.bitmap);
        if (colours != 0 && FreeImage_GetPalette(bitmap) != nullptr && FreeImage_GetPalette(other.bitmap) != nullptr) {
            std::memcpy(FreeImage_GetPalette(bitmap), FreeImage_GetPalette(other.bitmap), colours * sizeof(RGBQUAD));
        }
    } else {
        // A clone that finds no memory leaves this image as it was.
        FIBITMAP* clone = clone_of(other.bitmap);
        if (bitmap != nullptr) {
            FreeImage_Unload(bitmap);
        }
        bitmap = clone;
        drop_unused_pixel_memory();
    }
    set_icc_profile(other.get_icc_profile());
    return *this;
}

image_freeimage& image_freeimage::operator=(image_freeimage&& other) noexcept
{
    if (this != &other) {
        clear();
        bitmap = other.bitmap;
        icc_profile_transform = other.icc_profile_transform;
        icc_profile_transform_reverse = other.icc_profile_transform_reverse;
        icc_profile = other.icc_profile;
        pixel_memory_ = std::move(other.pixel_memory_);
        pixel_memory_bits_ = other.pixel_memory_bits_;
        other.pixel_memory_bits_ = nullptr;
        turned_by_decoder_ = other.turned_by_decoder_;
        other.turned_by_decoder_ = false;
        refused_bits_ = other.refused_bits_;
        other.refused_bits_ = 0;
        refused_size_ = other.refused_size_;
        other.refused_size_ = QSize();
        load_error_ = std::move(other.load_error_);
        other.load_error_.clear();
        load_failure_ = other.load_failure_;
        other.load_failure_ = failure_kind::none;
        reader_messages_ = std::move(other.reader_messages_);
        other.reader_messages_.clear();
        damage_ = std::move(other.damage_);
        other.damage_.clear();
        transforms_ = std::move(other.transforms_);
        other.transforms_.reset();
        other.bitmap = nullptr;
        other.icc_profile_transform = nullptr;
        other.icc_profile_transform_reverse = nullptr;
        other.icc_profile = nullptr;
    }
    return *this;
}

image_freeimage::~image_freeimage()
{
    clear();
}

void image_freeimage::clear() noexcept
{
    if (bitmap != nullptr) {
        FreeImage_Unload(bitmap);
        bitmap = nullptr;
    }
    drop_unused_pixel_memory();
    if (icc_profile != nullptr) {
        cmsCloseProfile(icc_profile);
        icc_profile = nullptr;
    }
    destroy_transforms();
    turned_by_decoder_ = false;
    refused_bits_ = 0;
    refused_size_ = QSize();
    load_error_.clear();
    load_failure_ = failure_kind::none;
    reader_messages_.clear();
    damage_.clear();
}

void image_freeimage::copy_impl_details(const image_freeimage& other)
{
    set_icc_profile(other.get_icc_profile());
}

void image_freeimage::drop_unused_pixel_memory() noexcept
{
    if (pixel_memory_ && (bitmap == nullptr || FreeImage_GetBits(bitmap) != pixel_memory_bits_)) {
        pixel_memory_.reset();
        pixel_memory_bits_ = nullptr;
    }
}

FIBITMAP* image_freeimage::release_bitmap()
{
    FIBITMAP* released = bitmap;
    if (released != nullptr && pixel_memory_) {
        released = FreeImage_Clone(bitmap);
        if (released == nullptr) {
            return nullptr;
        }
        FreeImage_Unload(bitmap);
    }
    bitmap = nullptr;
    drop_unused_pixel_memory();
    return released;
}

// ---------------------------------------------------------------------------
// Accessors

int image_freeimage::width() const
{
    return bitmap != nullptr ? static_cast<int>(FreeImage_GetWidth(bitmap)) : 0;
}

int image_freeimage::height() const
{
    return bitmap != nullptr ? static_cast<int>(FreeImage_GetHeight(bitmap)) : 0;
}

int image_freeimage::bytes_per_pixel() const
{
    return bitmap != nullptr ? static_cast<int>(FreeImage_GetBPP(bitmap) / 8) : 0;
}

int image_freeimage::bytes_per_line() const
{
    return bitmap != nullptr ? static_cast<int>(FreeImage_GetPitch(bitmap)) : 0;
}

int image_freeimage::number_of_bitplanes() const
{
    if (bitmap == nullptr) {
        return 0;
    }
    const BITMAPINFOHEADER* header = FreeImage_GetInfoHeader(bitmap);
    return header != nullptr ? header->biPlanes : 0;
}

unsigned char* image_freeimage::data() const
{
    return bitmap != nullptr ? FreeImage_GetScanLine(bitmap, 0) : nullptr;
}

unsigned char* image_freeimage::data_ptr() const
{
    return data();
}

unsigned char* image_freeimage::data_row(int y) const
{
    if (bitmap == nullptr) {
        return nullptr;
    }
    return FreeImage_GetBits(bitmap) + static_cast<std::ptrdiff_t>(y) * FreeImage_GetPitch(bitmap);
}

std::size_t image_freeimage::size() const
{
    return static_cast<std::size_t>(width()) * static_cast<std::size_t>(height()) *
           static_cast<std::size_t>(bytes_per_pixel());
}

pixel_argb& image_freeimage::get(int x, int y) const
{
    const int bpp_ = bytes_per_pixel();
    OLV_ASSERT(bpp_ == 4, "bpp_==4", "olv::pixel_argb &olv::image_freeimage::get(int, int) const");
    x = std::clamp(x, 0, width() - 1);
    y = std::clamp(y, 0, height() - 1);
    return reinterpret_cast<pixel_argb*>(data_row(y))[x];
}

pixel_w* image_freeimage::get_w(int x, int y) const
{
    if (bitmap == nullptr || width() == 0 || height() == 0) {
        return nullptr;
    }
    x = std::clamp(x, 0, width() - 1);
    y = std::clamp(y, 0, height() - 1);
    return reinterpret_cast<pixel_w*>(data_row(y) + static_cast<std::ptrdiff_t>(x) * bytes_per_pixel());
}

image_freeimage::operator bool() const
{
    return bitmap != nullptr && FreeImage_GetBPP(bitmap) >= 8;
}

image_access_argb32 image_freeimage::to_image_access_argb32() const
{
    if (width() == 0 || height() == 0) {
        return image_access_argb32{nullptr, 0, 0, 0};
    }
    OLV_ASSERT(bytes_per_pixel() == 4, "bytes_per_pixel()==4",
        "olv::image_access_argb32 olv::image_freeimage::to_image_access_argb32()");
    const int view_width = width() * bytes_per_pixel() / 4;
    return image_access_argb32{
        reinterpret_cast<pixel_argb*>(data()), view_width, height(), bytes_per_line() / 4 - view_width};
}

image_access_w8 image_freeimage::to_image_access_w8() const
{
    if (width() == 0 || height() == 0) {
        return image_access_w8{nullptr, 0, 0, 0};
    }
    OLV_ASSERT(bytes_per_pixel() == 1, "bytes_per_pixel()==1",
        "olv::image_access_w8 olv::image_freeimage::to_image_access_w8()");
    const int view_width = width() * bytes_per_pixel();
    return image_access_w8{reinterpret_cast<pixel_w*>(data()), view_width, height(), bytes_per_line() - view_width};
}

// ---------------------------------------------------------------------------
// Conversions

void image_freeimage::convert_to_32_bits()
{
    if (bitmap == nullptr || bytes_per_pixel() == 4) {
        return;
    }
    adopt_conversion(bitmap, conversion_result(bitmap, converted_form::rgb32, FreeImage_ConvertTo32Bits(bitmap)), true);
    drop_unused_pixel_memory();
}

void image_freeimage::convert_to_64_bits()
{
    if (bitmap == nullptr || bytes_per_pixel() == 8) {
        return;
    }
    adopt_conversion(
        bitmap, conversion_result(bitmap, converted_form::rgba64, FreeImage_ConvertToRGBA16(bitmap)), true);
    drop_unused_pixel_memory();
}

void image_freeimage::set_bytes_per_pixel(int n)
{
    if (bitmap == nullptr) {
        return;
    }
    FIBITMAP* converted = nullptr;
    converted_form form = converted_form::rgb32;
    switch (n) {
    case 1:
        converted = FreeImage_ConvertTo8Bits(bitmap);
        form = converted_form::grey8;
        break;
    case 2:
        converted = FreeImage_ConvertToUINT16(bitmap);
        form = converted_form::uint16;
        break;
    case 3:
        converted = FreeImage_ConvertTo24Bits(bitmap);
        form = converted_form::rgb24;
        break;
    case 4:
        converted = FreeImage_ConvertTo32Bits(bitmap);
        form = converted_form::rgb32;
        break;
    case 6:
        converted = FreeImage_ConvertToRGB16(bitmap);
        form = converted_form::rgb48;
        break;
    case 8:
        converted = FreeImage_ConvertToRGBA16(bitmap);
        form = converted_form::rgba64;
        break;
    default:
        return;
    }
    adopt_conversion(bitmap, conversion_result(bitmap, form, converted), false);
    drop_unused_pixel_memory();
}

void image_freeimage::convert_to_8_bits()
{
    if (bitmap == nullptr || FreeImage_GetBPP(bitmap) < 16) {
        return;
    }
    const int bpp = bytes_per_pixel();
    OLV_ASSERT(bpp == 4 || bpp == 8, "bpp==4||bpp==8", "void olv::image_freeimage::convert_to_8_bits()");
    const int w = width();
    const int h = height();
    FIBITMAP* grey = allocated(FreeImage_Allocate(w, h, 8));
    for (int y = 0; y < h; ++y) {
        unsigned char* out = FreeImage_GetScanLine(grey, y);
        const unsigned char* in = data_row(y);
        if (bpp == 4) {
            for (int x = 0; x < w; ++x, in += 4) {
                out[x] = static_cast<unsigned char>((unsigned(in[0]) + in[1] + in[2]) / 3);
            }
        } else {
            const auto* in16 = reinterpret_cast<const FIRGBA16*>(in);
            for (int x = 0; x < w; ++x) {
                out[x] = static_cast<unsigned char>((unsigned(in16[x].red) + in16[x].green + in16[x].blue) / 768);
            }
        }
    }
    FreeImage_Unload(bitmap);
    bitmap = grey;
    drop_unused_pixel_memory();
}

// ---------------------------------------------------------------------------
// Loading

bool image_freeimage::load(const QString& path, const exif_tag_map& tags)
{
    clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (file.exists()) {
            set_load_failure(failure_kind::unreadable, file.errorString());
        }
        return false;
    }
    if (file.size() <= 0 || file.size() > image_freeimage::max_file_bytes) {
        return false;
    }
    const qint64 expected = file.size();
    QByteArray bytes;
    try {
        bytes = file.readAll();
    } catch (const std::bad_alloc&) {
        set_load_failure(memory_failure_kind(),
            memory_failure_text(QStringLiteral("no room to read its %1 bytes").arg(expected)));
        return false;
    }
    if (bytes.size() != expected) {
        const QString reason = file.error() != QFileDevice::NoError
            ? file.errorString()
            : QStringLiteral("%1 of its %2 bytes could be read").arg(bytes.size()).arg(expected);
        bytes = QByteArray();
        set_load_failure(failure_kind::unreadable, reason);
        return false;
    }
    return load_bytes(bytes, &path, tags);
}

void image_freeimage::set_load_failure(failure_kind kind, const QString& error)
{
    clear();
    load_failure_ = kind;
    load_error_ = error;
}

image_freeimage::failure_kind image_freeimage::memory_failure_kind()
{
    return address_space_limit() > 0 ? failure_kind::address_space_limit : failure_kind::no_memory;
}

QString image_freeimage::memory_failure_text(const QString& what)
{
    const std::uint64_t limit = address_space_limit();
    const QString under =
        limit > 0 ? QStringLiteral(" under the address-space limit (ulimit -v) of %1 MiB").arg(limit >> 20) : QString();
    return what + under + QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(ENOMEM)) + QLatin1Char(')');
}

bool image_freeimage::loadFromData(const QByteArray& bytes, const exif_tag_map& tags)
{
    if (bytes.isEmpty()) {
        clear();
        return false;
    }
    return load_bytes(bytes, nullptr, tags);
}

bool image_freeimage::load_bytes(const QByteArray& bytes, const QString* path, const exif_tag_map& tags)
{
    clear();
    // The decoded picture's size, for a memory failure after the decode.
    QString picture_size;
    try {
        // A TIFF with an ICC profile and an EXIF directory makes FreeImage's
        // reader copy the profile from freed memory: it reads a copy in which
        // libtiff skips the EXIF pointer (tiff_exif_pointer.h).
        const QByteArray tiff_for_freeimage = tiff_with_exif_pointer_hidden(bytes);
        const QByteArray& handed = tiff_for_freeimage.isEmpty() ? bytes : tiff_for_freeimage;
        const int hint = path != nullptr ? int(FreeImage_GetFIFFromFilename(path->toUtf8().constData())) : -1;
        image_decoded decoded;
        std::string error;
        image_decode_failure failure = image_decode_failure::none;
        FREE_IMAGE_FORMAT fif = FIF_UNKNOWN;
        std::string qt_missing_rows;
        if (image_decode(handed.constData(), std::size_t(handed.size()), path != nullptr ? hint : -1, decoded, error,
                failure)) {
            fif = FREE_IMAGE_FORMAT(decoded.picture.format);
            // The pixels stay where the decoder wrote them.
            bitmap = bitmap_over(decoded);
            if (bitmap == nullptr) {
                error = "out of memory for a picture of " + std::to_string(decoded.width) + " x " +
                        std::to_string(decoded.height);
            } else {
                pixel_memory_ = decoded.owner;
                pixel_memory_bits_ = decoded.pixels;
            }
        } else if (failure == image_decode_failure::refused && decoded.refused_format >= 0) {
            // The reader's own messages, as it would have written them here.
            report_reader_messages(FREE_IMAGE_FORMAT(decoded.refused_format), decoded.messages);
            // Qt reads the BMP headers of current tools (V5) that FreeImage
            // refuses.
            if (decoded.refused_format == FIF_BMP) {
                bitmap = detail::bitmap_read_by_qt_bmp(bytes, refused_size_, qt_missing_rows);
                fif = FIF_BMP;
            }
        } else if (failure == image_decode_failure::refused && decoded.refused_width > 0) {
            refused_size_ = QSize(int(decoded.refused_width), int(decoded.refused_height));
        }
        if (bitmap == nullptr) {
            load_error_ = QString::fromStdString(error);
            load_failure_ = failure == image_decode_failure::decoder_failed        ? failure_kind::decoder_failed
                            : failure == image_decode_failure::timed_out           ? failure_kind::timed_out
                            : failure == image_decode_failure::refused             ? failure_kind::refused
                            : failure == image_decode_failure::file_size_limit     ? failure_kind::file_size_limit
                            : failure == image_decode_failure::address_space_limit ? failure_kind::address_space_limit
                            : failure == image_decode_failure::decoder_bound       ? failure_kind::decoder_bound
                            : failure == image_decode_failure::killed_by_system    ? failure_kind::killed_by_system
                                                                                   : failure_kind::no_memory;
            if (failure == image_decode_failure::decoder_failed || failure == image_decode_failure::timed_out ||
                failure == image_decode_failure::file_size_limit ||
                failure == image_decode_failure::address_space_limit ||
                failure == image_decode_failure::decoder_bound || failure == image_decode_failure::no_memory ||
                failure == image_decode_failure::killed_by_system) {
                std::cerr << "Can't load " << (path != nullptr ? *path : QStringLiteral("image")) << ": " << error
                          << "." << std::endl;
            }
            return false;
        }
        picture_size = QStringLiteral("%1 x %2").arg(FreeImage_GetWidth(bitmap)).arg(FreeImage_GetHeight(bitmap));
        if (!decoded.messages.empty() && failure == image_decode_failure::none) {
            // Warnings go to the log alone; a picture read from a damaged
            // file is kept as far as it could be read, with its reason.
            report_reader_messages(fif, decoded.messages);
            reader_messages_ = QString::fromStdString(decoded.messages);
            damage_ = QString::fromStdString(decoded.damage);
        } else if (!qt_missing_rows.empty()) {
            report_reader_messages(fif, qt_missing_rows);
            reader_messages_ = QString::fromStdString(qt_missing_rows);
            damage_ = reader_messages_;
        }
        turned_by_decoder_ = (decoded.picture.flags & image_decoder_turned_by_decoder) != 0;
        if (fif == FIF_RAW) {
            // Both raw readers deliver sRGB pixels; a profile LibRaw found in
            // the file describes the camera's input colours, not these.
            profile_ptr srgb(create_builtin_srgb_profile());
            embed_profile(bitmap, save_profile_to_memory(srgb.get()));
        }

        // Depth check.
        const unsigned rounded_bits = FreeImage_GetBPP(bitmap) & ~7u;
        switch (rounded_bits / 8) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 6:
        case 8:
        case 12:
        case 16:
            break;
        default:
            if (path != nullptr) {
                std::cerr << "Can't load " << *path << ". Unsupported bits per pixel " << rounded_bits << std::endl;
            } else {
                std::cerr << "Can't load image. Unsupported bits per pixel " << rounded_bits << std::endl;
            }
            refused_bits_ = int(FreeImage_GetBPP(bitmap));
            return false;
        }

        // This platform's PNG reader drops the iCCP profile: take it from the
        // file's chunk.
        if (fif == FIF_PNG && record_bytes(FreeImage_GetICCProfile(bitmap)).empty()) {
            const std::vector<unsigned char> png_profile = png_read_iccp(bytes);
            if (!png_profile.empty()) {
                embed_profile(bitmap, png_profile);
            }
        }

        // Profile decision.
        std::vector<unsigned char> profile_bytes = record_bytes(FreeImage_GetICCProfile(bitmap));
        // Where icc_profile comes from, for sharing its transforms.
        icc_profile_origin origin = icc_profile_origin::built_in_srgb;
        if (!profile_bytes.empty()) {
            icc_profile = open_profile(profile_bytes);
            origin = icc_profile_origin::bytes;
            if (path != nullptr) {
                std::cout << *path;
            } else {
                std::cout << "Image";
            }
            std::cout << " has embedded ICC profile. Description: "
                      << monitor_profile_helper::get_profile_description(icc_profile) << std::endl;
            if (icc_profile != nullptr && cmsGetColorSpace(icc_profile) != cmsSigRgbData) {
                // The working forms are RGB: grey and CMYK pixels are
                // converted from their profile to sRGB here, and the image
                // then carries sRGB (an RGB file with a grey or CMYK profile
                // is invalid).
                const cmsColorSpaceSignature space = cmsGetColorSpace(icc_profile);
                bitmap_ptr cmyk;
                if (space == cmsSigCmykData && fif == FIF_JPEG) {
                    cmyk.reset(cmyk_samples_of(decoded));
                }
                FIBITMAP* converted = converted_to_srgb(cmyk ? cmyk.get() : bitmap, icc_profile, cmyk != nullptr);
                if (path != nullptr) {
                    std::cout << *path;
                } else {
                    std::cout << "Image";
                }
                if (converted != nullptr) {
                    std::cout << " has a " << colour_space_name(space) << " ICC profile. Converting to sRGB."
                              << std::endl;
                    FreeImage_Unload(bitmap);
                    bitmap = converted;
                } else {
                    std::cout << ": its " << colour_space_name(space)
                              << " ICC profile does not fit the pixels and is ignored. Assuming sRGB" << std::endl;
                }
                cmsCloseProfile(icc_profile);
                icc_profile = create_builtin_srgb_profile();
                origin = icc_profile_origin::built_in_srgb;
                OLV_ASSERT(icc_profile != nullptr, "icc_profile",
                    "bool olv::image_freeimage::load(const QString&, const olv::exif_tag_map&)");
                profile_bytes = save_profile_to_memory(icc_profile);
            }
        } else {
            if (path != nullptr) {
                std::cout << *path;
            } else {
                std::cout << "Image";
            }
            std::cout << " has no embedded ICC profile. Trying EXIF... ";
            const auto colour_space = tags.find(QStringLiteral("ColorSpace"));
            const auto interop = tags.find(QStringLiteral("InteropIndex"));
            if (colour_space == tags.end()) {
                std::cout << "EXIF profile detection failed or not available. Assuming sRGB" << std::endl;
                icc_profile = create_builtin_srgb_profile();
            } else if (colour_space->second == QLatin1String("Uncalibrated") && interop != tags.end() &&
                       interop->second.left(3) == QLatin1String("R03")) {
                std::cout << "AdobeRGB profile detected" << std::endl;
                // load_adobe_rgb_profile writes the message when the
                // resource is missing.
                icc_profile = load_adobe_rgb_profile();
                // The resource may be replaced at run time: not shared.
                origin = icc_profile_origin::unshared;
                OLV_ASSERT(icc_profile != nullptr, "false",
                    "bool olv::image_freeimage::load(const QString&, const olv::exif_tag_map&)");
            } else {
                if (colour_space->second == QLatin1String("sRGB")) {
                    std::cout << "sRGB profile detected" << std::endl;
                } else {
                    std::cout << "Can't figure out color profile via EXIF! Assuming sRGB" << std::endl;
                }
                icc_profile = create_builtin_srgb_profile();
            }
            OLV_ASSERT(icc_profile != nullptr, "icc_profile",
                "bool olv::image_freeimage::load(const QString&, const olv::exif_tag_map&)");
            profile_bytes = save_profile_to_memory(icc_profile);
        }

        // Pixel-type normalisation, then the profile bytes are embedded. A
        // form FreeImage converts that did not convert found no memory: the
        // picture is not given in a form the window cannot work in.
        if (normalisable(bitmap)) {
            FIBITMAP* converted = normalised(bitmap);
            if (converted == nullptr) {
                set_load_failure(memory_failure_kind(),
                    memory_failure_text(QStringLiteral("no room for the working form of the picture of ") + picture_size));
                print_memory_failure(path, load_error_);
                return false;
            }
            FreeImage_Unload(bitmap);
            bitmap = converted;
        }
        embed_profile(bitmap, profile_bytes);
        drop_unused_pixel_memory();

        // A profile whose header illuminant is not D50 is converted away.
        if (!ignore_non_d50_profile.load() && icc_profile != nullptr && !profile_is_d50()) {
            std::cout << "Profile does NOT have a D50 illuminant. ";
            profile_ptr target;
            icc_profile_origin target_origin = icc_profile_origin::built_in_srgb;
            const int fallback = non_d50_profile_fallback.load();
            if (fallback == 0) {
                std::cout << "Converting to sRGB." << std::endl;
                target.reset(create_builtin_srgb_profile());
            } else if (fallback == 1) {
                std::cout << "Converting to AdobeRGB." << std::endl;
                target.reset(load_adobe_rgb_profile());
                target_origin = icc_profile_origin::unshared;
                if (!target) {
                    target_origin = icc_profile_origin::built_in_srgb;
                    std::cerr << "AdobeRGB profile not available. Fallback to sRGB!!!" << std::endl;
                    target.reset(create_builtin_srgb_profile());
                }
            } else {
                std::cout << std::flush;
                std::cerr << "Unknown fallback profile selected. Fallback to sRGB!!!" << std::endl;
                target.reset(create_builtin_srgb_profile());
            }
            create_transform(icc_profile, target.get(), 0);
            if (icc_profile_transform == nullptr) {
                std::cerr << "Profile conversion failed; the image keeps its profile." << std::endl;
            } else if (!transformable_pixels(bitmap)) {
                std::cerr << "Profile conversion skipped: unsupported pixel type; the image keeps its profile."
                          << std::endl;
            } else {
                detail::transform_pixels_in_place(icc_profile_transform, bitmap);
                cmsCloseProfile(icc_profile);
                icc_profile = target.release();
                origin = target_origin;
                embed_profile(bitmap, save_profile_to_memory(icc_profile));
            }
        }

        share_transforms_to_srgb(origin, profile_bytes);
        return static_cast<bool>(*this);
    } catch (const std::bad_alloc&) {
        set_load_failure(memory_failure_kind(),
            memory_failure_text(picture_size.isEmpty() ? QStringLiteral("no room to read the picture")
                                                       : QStringLiteral("no room for the picture of ") + picture_size));
        print_memory_failure(path, load_error_);
        return false;
    } catch (...) {
        clear();
        throw;
    }
}

// ---------------------------------------------------------------------------
// ICC profiles and transforms

cmsUInt32Number image_freeimage::transform_format() const
{
    if (bitmap == nullptr || FreeImage_GetBPP(bitmap) <= 32) {
        return TYPE_BGRA_8;
    }
    return FreeImage_GetImageType(bitmap) == FIT_RGBA16 ? TYPE_RGBA_16 : TYPE_BGRA_16;
}

namespace {

// forward = from -> to and reverse = to -> from (perceptual intent, format
// in and out); null with a message when a profile is missing, a pair with a
// null member after a message when Little CMS cannot build that transform.
std::shared_ptr<icc_transform_pair> built_transforms(
    cmsHPROFILE from_profile, cmsHPROFILE to_profile, cmsUInt32Number format, cmsUInt32Number flags)
{
    if (from_profile == nullptr) {
        std::cerr << "create_transform"
                  << " from_profile is nullptr. Can't create transform!" << std::endl;
        return nullptr;
    }
    if (to_profile == nullptr) {
        std::cerr << "create_transform"
                  << " to_profile is nullptr. Can't create transform!" << std::endl;
        return nullptr;
    }
    auto pair = std::make_shared<icc_transform_pair>();
    pair->forward = cmsCreateTransform(from_profile, format, to_profile, format, INTENT_PERCEPTUAL, flags);
    if (pair->forward == nullptr) {
        std::cerr << "create_transform"
                  << " failed to create icc_profile_transform!" << std::endl;
    }
    pair->reverse = cmsCreateTransform(to_profile, format, from_profile, format, INTENT_PERCEPTUAL, flags);
    if (pair->reverse == nullptr) {
        std::cerr << "create_transform"
                  << " failed to create icc_profile_transform_reverse!" << std::endl;
    }
    return pair;
}

} // namespace

void image_freeimage::hold_transforms(shared_icc_transforms pair) noexcept
{
    transforms_ = std::move(pair);
    icc_profile_transform = transforms_ ? transforms_->forward : nullptr;
    icc_profile_transform_reverse = transforms_ ? transforms_->reverse : nullptr;
}

void image_freeimage::create_transform(cmsHPROFILE from_profile, cmsHPROFILE to_profile, unsigned flags)
{
    destroy_transforms();
    hold_transforms(built_transforms(from_profile, to_profile, transform_format(), flags));
}

void image_freeimage::share_transforms_to_srgb(icc_profile_origin origin, const std::vector<unsigned char>& bytes)
{
    destroy_transforms();
    // A profile that could not be opened from bytes fails the same way for
    // every image: nothing is stored under them, and the build writes the
    // message.
    const cmsUInt32Number format = transform_format();
    icc_transform_key key;
    if (origin == icc_profile_origin::bytes) {
        key = icc_transform_key_of_bytes(bytes.data(), bytes.size(), format, 0);
    } else if (origin == icc_profile_origin::built_in_srgb) {
        key = icc_transform_key_of_built_in_srgb(format, 0);
    }
    hold_transforms(shared_icc_transforms_for(key, [this, format] {
        profile_ptr srgb(create_builtin_srgb_profile());
        return built_transforms(icc_profile, srgb.get(), format, 0);
    }));
}

void image_freeimage::create_transform(cmsHPROFILE to_profile)
{
    create_transform(icc_profile, to_profile, 0);
}

void image_freeimage::create_dummy_transform()
{
    create_transform(icc_profile, icc_profile, cmsFLAGS_NULLTRANSFORM);
}

void image_freeimage::destroy_transforms()
{
    hold_transforms(nullptr);
}

namespace {

// The Little CMS format of the bitmap's pixels for a transform of RGB
// colours (FreeImage keeps 8-bit samples blue first and 16-bit ones red
// first); 0 for every other pixel kind.
cmsUInt32Number rgb_pixel_format(FIBITMAP* bitmap)
{
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(bitmap);
    const unsigned bpp = FreeImage_GetBPP(bitmap);
    if (type == FIT_BITMAP && bpp == 32 && FreeImage_GetColorType(bitmap) != FIC_CMYK) {
        return TYPE_BGRA_8;
    }
    if (type == FIT_BITMAP && bpp == 24) {
        return TYPE_BGR_8;
    }
    if (type == FIT_RGBA16) {
        return TYPE_RGBA_16;
    }
    return type == FIT_RGB16 ? TYPE_RGB_16 : 0;
}

} // namespace

FIBITMAP* detail::srgb_copy(const image_freeimage& image, std::string& unconvertible)
{
    unconvertible.clear();
    FIBITMAP* const source = image.bitmap;
    const std::vector<unsigned char> bytes = record_bytes(image.get_icc_profile());
    if (source == nullptr || !FreeImage_HasPixels(source) || bytes.empty()) {
        unconvertible = "the image has no pixels or no profile";
        return nullptr;
    }
    const cmsUInt32Number format = rgb_pixel_format(source);
    if (format == 0) {
        unconvertible = "its pixels are of a kind the conversion does not take";
        return nullptr;
    }
    const profile_ptr profile(open_profile(bytes));
    if (!profile || cmsGetColorSpace(profile.get()) != cmsSigRgbData) {
        unconvertible = "its profile is no RGB profile";
        return nullptr;
    }
    const shared_icc_transforms transforms = shared_icc_transforms_for(
        icc_transform_key_of_bytes(bytes.data(), bytes.size(), format, 0), [&profile, format] {
            profile_ptr srgb(create_builtin_srgb_profile());
            return built_transforms(profile.get(), srgb.get(), format, 0);
        });
    if (!transforms || transforms->forward == nullptr) {
        unconvertible = "no transform from its profile to sRGB could be built";
        return nullptr;
    }
    const int width = static_cast<int>(FreeImage_GetWidth(source));
    const int height = static_cast<int>(FreeImage_GetHeight(source));
    bitmap_ptr copy(FreeImage_AllocateT(FreeImage_GetImageType(source), width, height,
        static_cast<int>(FreeImage_GetBPP(source)), FreeImage_GetRedMask(source), FreeImage_GetGreenMask(source),
        FreeImage_GetBlueMask(source)));
    if (!copy) {
        return nullptr;
    }
    FreeImage_CloneMetadata(copy.get(), source);
    FreeImage_SetTransparent(copy.get(), FreeImage_IsTransparent(source));

    const unsigned char* const in = FreeImage_GetBits(source);
    unsigned char* const out = FreeImage_GetBits(copy.get());
    const std::ptrdiff_t in_pitch = static_cast<std::ptrdiff_t>(FreeImage_GetPitch(source));
    const cmsUInt32Number out_pitch = FreeImage_GetPitch(copy.get());
    const std::size_t row_bytes = FreeImage_GetLine(source);
    const cmsHTRANSFORM transform = transforms->forward;
    threaded_process(QRect(0, 0, width, height), [=](QRect band) {
        for (int y = band.top(); y <= band.bottom(); ++y) {
            std::memcpy(out + static_cast<std::ptrdiff_t>(y) * out_pitch, in + static_cast<std::ptrdiff_t>(y) * in_pitch,
                row_bytes);
        }
        unsigned char* const first = out + static_cast<std::ptrdiff_t>(band.top()) * out_pitch;
        cmsDoTransformLineStride(transform, first, first, static_cast<cmsUInt32Number>(width),
            static_cast<cmsUInt32Number>(band.height()), out_pitch, out_pitch, 0, 0);
    });
    return copy.release();
}

FIICCPROFILE* image_freeimage::get_icc_profile() const
{
    return bitmap != nullptr ? FreeImage_GetICCProfile(bitmap) : nullptr;
}

bool image_freeimage::has_working_srgb_profile() const
{
    const FIICCPROFILE* record = get_icc_profile();
    return record != nullptr && record->data != nullptr && record->size > 0 &&
           profile_is_working_srgb(static_cast<const unsigned char*>(record->data), record->size);
}

void image_freeimage::set_icc_profile(FIICCPROFILE* profile)
{
    // Copy first: the record may be this bitmap's own.
    const std::vector<unsigned char> bytes = record_bytes(profile);
    if (icc_profile != nullptr) {
        cmsCloseProfile(icc_profile);
        icc_profile = nullptr;
    }
    embed_profile(bitmap, bytes);
    if (bytes.empty()) {
        return;
    }
    icc_profile = open_profile(bytes);
    share_transforms_to_srgb(icc_profile_origin::bytes, bytes);
}

void image_freeimage::set_icc_profile(void* profile)
{
    // Save first: the handle may be this image's own.
    const std::vector<unsigned char> bytes = save_profile_to_memory(static_cast<cmsHPROFILE>(profile));
    if (icc_profile != nullptr) {
        cmsCloseProfile(icc_profile);
        icc_profile = nullptr;
    }
    embed_profile(bitmap, bytes);
    if (bytes.empty()) {
        return;
    }
    icc_profile = open_profile(bytes);
    share_transforms_to_srgb(icc_profile_origin::bytes, bytes);
}

bool image_freeimage::profile_is_d50() const
{
    if (icc_profile == nullptr || bitmap == nullptr) {
        return false;
    }
    const FIICCPROFILE* record = FreeImage_GetICCProfile(bitmap);
    if (record == nullptr || record->data == nullptr || record->size <= 0) {
        return false;
    }
    return header_illuminant_is_d50(static_cast<const unsigned char*>(record->data), static_cast<std::size_t>(record->size));
}

// ---------------------------------------------------------------------------
// Conversion to the QImage-backed kind

image_unified<image_crossbreed> image_freeimage::to_crossbreed() const
{
    const int w = width();
    const int h = height();
    if (w <= 0 || h <= 0 || !*this) {
        return image_unified<image_crossbreed>();
    }
    bitmap_ptr converted;
    FIBITMAP* source = bitmap;
    if (bytes_per_pixel() != 4) {
        converted.reset(conversion_result(bitmap, converted_form::rgb32, FreeImage_ConvertTo32Bits(bitmap)));
        if (!converted) {
            return image_unified<image_crossbreed>();
        }
        source = converted.get();
    }
    image_unified<image_crossbreed> result;
    QImage pixels(w, h, QImage::Format_ARGB32);
    if (pixels.isNull()) {
        throw std::bad_alloc();
    }
    static_cast<QImage&>(result).swap(pixels);
    const std::size_t row_bytes = static_cast<std::size_t>(w) * 4;
    for (int y = 0; y < h; ++y) {
        std::memcpy(result.scanLine(y), FreeImage_GetScanLine(source, y), row_bytes);
    }
    return result;
}

// ---------------------------------------------------------------------------
// The unified FreeImage kind

template <>
image_unified<image_freeimage>::image_unified(int width_, int height_, bool initialised)
    : image_freeimage(initialised ? image_freeimage(width_, height_, pixel_argb(0xFF000000u))
                                  : image_freeimage(width_, height_, true))
{
}

template <>
void image_unified<image_freeimage>::apply_icc_profile(void* transform)
{
    OLV_ASSERT(bytes_per_pixel() == 4, "bytes_per_pixel()==4",
        "void olv::image_unified<olv::image_freeimage>::apply_icc_profile(cmsHTRANSFORM)");
    if (transform == nullptr) {
        std::cerr << "apply_icc_profile"
                  << " No icc_profile_transform" << std::endl;
        return;
    }
    detail::transform_pixels_in_place(transform, bitmap);
}

// ---------------------------------------------------------------------------
// The 8-bit containers from a FreeImage-backed image

template <>
image_simple<1, unsigned char>::image_simple(const image_freeimage& source)
    : image_simple()
{
    OLV_ASSERT_EXPR(static_cast<bool>(source));
    if (source.bytes_per_pixel() != 1) {
        image_freeimage grey(source);
        grey.convert_to_8_bits();
        *this = image_simple(grey);
        return;
    }
    allocate(source.width(), source.height());
    for (int y = 0; y < height; ++y) {
        std::memcpy(data + static_cast<std::ptrdiff_t>(y) * width, source.data_row(y), static_cast<std::size_t>(width));
    }
}

template <>
image_simple<3, unsigned char>::image_simple(const image_freeimage& source)
    : image_simple()
{
    if (source.bitmap == nullptr || FreeImage_GetBPP(source.bitmap) != 24) {
        throw exception("ERROR: unsupported image conversion.");
    }
    allocate(source.width(), source.height());
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
    for (int y = 0; y < height; ++y) {
        std::memcpy(data + static_cast<std::ptrdiff_t>(y) * static_cast<std::ptrdiff_t>(row_bytes), source.data_row(y),
            row_bytes);
    }
}

template <>
image_simple<4, unsigned char>::image_simple(const image_freeimage& source)
    : image_simple()
{
    if (source.bitmap == nullptr) {
        return;
    }
    const image_freeimage* from = &source;
    image_freeimage converted;
    if (source.bytes_per_pixel() != 4) {
        converted.bitmap =
            conversion_result(source.bitmap, converted_form::rgb32, FreeImage_ConvertTo32Bits(source.bitmap));
        if (converted.bitmap == nullptr) {
            throw exception("ERROR: unsupported image conversion.");
        }
        carry_profile(source.bitmap, converted.bitmap);
        from = &converted;
    }
    allocate(from->width(), from->height());
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        std::memcpy(data + static_cast<std::ptrdiff_t>(y) * static_cast<std::ptrdiff_t>(row_bytes), from->data_row(y),
            row_bytes);
    }
}

} // namespace olv
