/*
 * Supplies the non-template parts of the image model: block allocation, the QImage-backed image,
 * the per-kind specialisations of the unified image, and the shared QImage holder. Two ownership
 * rules meet here: image_crossbreed assignments share Qt's pixel data, while image_unified copies
 * and moves of that kind pass through detail::assign_deep_copy and end with pixels of their own.
 * Failure also takes two forms: a refused malloc block throws std::bad_alloc, whereas the
 * QImage-backed constructors and deep copies show a message and leave a null image, so callers
 * must check isNull(). Colour conversion works in place, on one thread for the plain 4-channel
 * kind and in bands for the crossbreed.
 */
#include "olv/image/image_simple.h"

#include "olv/core/exception.h"
#include "olv/core/image_threaded_process.h"
#include "olv/core/huge_pages.h"

#include <QRect>
#include <lcms2.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <limits>
#include <new>
#include <utility>

namespace olv {

// ---------------------------------------------------------------------------
// Allocation helpers

namespace detail {

// The caller owns the block and must release it with free(). The spare bytes must not exceed
// max_block_bytes, or the subtraction in the check below would wrap around.
void* allocate_block(std::size_t elements, std::size_t element_bytes, std::size_t spare)
{
    const std::size_t limit = max_block_bytes;
    // Dividing the limit instead of multiplying the request keeps the check itself from
    // overflowing. With 4-byte elements and 32 spare bytes, at most 2^45 - 8 elements pass. The
    // test for zero comes first to avoid a division by zero.
    if (element_bytes != 0 && elements > (limit - spare) / element_bytes) {
        throw std::bad_alloc();
    }
    const std::size_t bytes = elements * element_bytes + spare;
    // malloc(0) may give null or a unique pointer; ask for one byte instead
    // so that null always means failure.
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    // A mask or photo of tens of megabytes is written right after this:
    // huge pages spare thousands of page faults.
    olv::advise_huge_pages(block, bytes);
    return block;
}

QImage read_argb32(const QString& path)
{
    QImage image(path.trimmed());
    if (image.isNull()) {
        return QImage();
    }
    // A failed conversion gives a null image too, so one isNull() test in the caller covers both
    // the unreadable file and the lack of memory.
    return image.convertToFormat(QImage::Format_ARGB32);
}

void assign_deep_copy(image_crossbreed& target, const QImage& source)
{
    // The copy is finished before target is touched. A null source gives a null copy, which passes
    // the check below and makes target null without a message.
    QImage copy = source.copy();
    if (!source.isNull() && copy.isNull()) {
        target = QImage();
        report_out_of_memory(source.width(), source.height());
        return;
    }
    // target is an image_crossbreed here, so this runs its sharing assignment and not the one of
    // image_unified, which itself calls this function. Once the local copy goes away, target holds
    // the only reference to the new pixels.
    target = copy;
}

bool crossbreed_needs_argb32(const QImage& image)
{
    // Depth alone does not decide: a premultiplied 32-bit image also has four bytes per pixel, but
    // its colour values are scaled by alpha and need converting.
    return !image.isNull() && image.format() != QImage::Format_ARGB32 && image.format() != QImage::Format_RGB32;
}

void make_crossbreed_argb32(QImage& image)
{
    if (!crossbreed_needs_argb32(image)) {
        return;
    }
    // Converting into a separate image leaves the caller's image as it was when the exception is
    // thrown.
    QImage converted = image.convertToFormat(QImage::Format_ARGB32);
    if (converted.isNull()) {
        throw std::bad_alloc();
    }
    image = std::move(converted);
}

} // namespace detail

// ---------------------------------------------------------------------------
// image_crossbreed

namespace {

// The size at which Qt failed to allocate an image worth reporting: both
// dimensions positive (an empty size is no allocation failure).
bool allocation_failed(const QImage& image, int width, int height)
{
    return image.isNull() && width > 0 && height > 0;
}

} // namespace

// Qt is asked for an image only when both sizes are positive, so a null base with positive sizes
// means that the allocation failed.
image_crossbreed::image_crossbreed(int width_, int height_, pixel_argb fill)
    : image_simple<4, unsigned char>()
    , QImage(width_ > 0 && height_ > 0 ? QImage(width_, height_, QImage::Format_ARGB32) : QImage())
{
    if (allocation_failed(*this, width_, height_)) {
        report_out_of_memory(width_, height_);
    }
    if (!isNull()) {
        // The cast to uint picks the overload that stores the raw 32-bit pixel value, rather than
        // one taking a colour object or a Qt::GlobalColor.
        QImage::fill(static_cast<uint>(fill.value));
    }
}

image_crossbreed::image_crossbreed(const QString& path)
    : image_simple<4, unsigned char>()
    , QImage()
{
    // The path is used as given, without the trimming that detail::read_argb32 does.
    QImage image(path);
    if (image.isNull()) {
        return;
    }
    image.convertTo(QImage::Format_ARGB32, Qt::ColorOnly);
    QImage::operator=(std::move(image));
}

image_crossbreed::image_crossbreed(const image_crossbreed& other)
    : image_simple<4, unsigned char>()
    , QImage(static_cast<const QImage&>(other))
{
}

image_crossbreed::image_crossbreed(image_crossbreed&& other) noexcept
    : image_simple<4, unsigned char>()
    , QImage(static_cast<const QImage&>(other))
{
    // Sharing only raises a reference count, so nothing is allocated here. Dropping the source's
    // reference afterwards keeps it from forcing a detach, and so a full pixel copy, at the next
    // write.
    other.QImage::operator=(QImage());
}

image_crossbreed::~image_crossbreed() = default;

image_crossbreed& image_crossbreed::operator=(const QImage& source)
{
    const QRect source_rect = source.rect();
    if (source.isNull()) {
        QImage::operator=(QImage());
    } else {
        QImage::operator=(source);
    }
    if (rect() != source_rect) {
        report_out_of_memory(width(), height());
    }
    return *this;
}

image_crossbreed& image_crossbreed::operator=(const image_crossbreed& source)
{
    return *this = static_cast<const QImage&>(source);
}

image_crossbreed& image_crossbreed::operator=(image_crossbreed&& source) noexcept
{
    if (this != &source) {
        QImage::operator=(static_cast<const QImage&>(source));
        source.QImage::operator=(QImage());
    }
    return *this;
}

image_unified<image_crossbreed> image_crossbreed::to_crossbreed() const
{
    // The cast selects the constructor from a QImage, which copies the pixels deeply and starts
    // with empty tags and false flags.
    return image_unified<image_crossbreed>(static_cast<const QImage&>(*this));
}

// ---------------------------------------------------------------------------
// image_unified: size constructors

template <>
image_unified<image_simple<1, unsigned char>>::image_unified(int width_, int height_, bool initialised)
    : image_simple<1, unsigned char>(width_, height_)
{
    if (initialised && data != nullptr) {
        std::memset(data, 0, size);
    }
}

template <>
image_unified<image_simple<3, unsigned char>>::image_unified(int width_, int height_, bool initialised)
    : image_simple<3, unsigned char>(width_, height_)
{
    if (initialised && data != nullptr) {
        // size counts pixels, not bytes, hence the factor of 3.
        std::memset(data, 0, size * 3);
    }
}

template <>
image_unified<image_simple<4, unsigned char>>::image_unified(int width_, int height_, bool initialised)
    : image_simple<4, unsigned char>(width_, height_)
{
    if (initialised && data != nullptr) {
        // Stored little-endian, this word becomes the bytes 0, 0, 0, 255: blue, green, red, alpha.
        // The bytes differ, so a plain memset cannot write it.
        const std::uint32_t opaque_black = 0xFF000000u;
        unsigned char* out = data;
        for (std::size_t i = 0; i < size; ++i, out += 4) {
            std::memcpy(out, &opaque_black, 4);
        }
    }
}

namespace {

// 8-bit samples, four bytes per pixel, interleaved.
bool four_byte_pixels(cmsUInt32Number format)
{
    // Extra channels count towards the pixel size: three colours plus one alpha byte pass, and so
    // do four colours with no extra.
    return T_BYTES(format) == 1 && T_CHANNELS(format) + T_EXTRA(format) == 4 && T_PLANAR(format) == 0;
}

} // namespace

template <>
void image_unified<image_simple<4, unsigned char>>::apply_icc_profile(void* transform)
{
    if (transform == nullptr) {
        std::cerr << "apply_icc_profile"
                  << " No icc_profile_transform" << std::endl;
        return;
    }
    // A transform of other pixels would read and write past the rows.
    OLV_ASSERT(four_byte_pixels(cmsGetTransformInputFormat(transform)) &&
                   four_byte_pixels(cmsGetTransformOutputFormat(transform)),
        "four_byte_pixels(cmsGetTransformInputFormat(transform)) && "
        "four_byte_pixels(cmsGetTransformOutputFormat(transform))",
        "void olv::image_unified<olv::image_simple<4, unsigned char> >::apply_icc_profile(cmsHTRANSFORM)");
    if (data == nullptr || width <= 0 || height <= 0) {
        return;
    }
    // The line length in bytes is a 32-bit Little CMS argument.
    OLV_ASSERT(width <= 0x3FFFFFFF, "width<=0x3FFFFFFF",
        "void olv::image_unified<olv::image_simple<4, unsigned char> >::apply_icc_profile(cmsHTRANSFORM)");
    // At the largest width allowed, 0x3FFFFFFF * 4 = 0xFFFFFFFC still fits in 32 bits.
    const cmsUInt32Number line_bytes = static_cast<cmsUInt32Number>(width) * 4u;
    // Input and output are the same buffer, which works because both formats take four bytes per
    // pixel and both strides are equal.
    cmsDoTransformLineStride(transform, data, data, static_cast<cmsUInt32Number>(width),
        static_cast<cmsUInt32Number>(height), line_bytes, line_bytes, 1, 1);
}

template <>
void image_unified<image_crossbreed>::apply_icc_profile(void* transform, QRect rect)
{
    // A null QImage has depth 0, so it does not meet this condition either; the check comes before
    // the test for a missing transform.
    OLV_ASSERT(bytes_per_pixel() == 4, "bytes_per_pixel()==4",
        "void olv::image_unified<olv::image_crossbreed>::apply_icc_profile(cmsHTRANSFORM, QRect)");
    std::cerr << "apply_icc_profile"
              << " " << rect.left() << ":" << rect.top() << " " << rect.width() << "x" << rect.height();
    if (transform == nullptr) {
        std::cerr << " No icc_profile_transform" << std::endl;
        return;
    }
    std::cerr << std::endl;
    // A transform of other pixels would read and write past the rows.
    OLV_ASSERT(four_byte_pixels(cmsGetTransformInputFormat(transform)) &&
                   four_byte_pixels(cmsGetTransformOutputFormat(transform)),
        "four_byte_pixels(cmsGetTransformInputFormat(transform)) && "
        "four_byte_pixels(cmsGetTransformOutputFormat(transform))",
        "void olv::image_unified<olv::image_crossbreed>::apply_icc_profile(cmsHTRANSFORM, QRect)");
    // Clipping keeps the bands inside the pixel buffer. On a 100 x 100 image, a rectangle at -10:5
    // of 50x20 becomes 0:5 of 40x20.
    const QRect area = rect.normalized().intersected(QImage::rect());
    if (area.isEmpty()) {
        return;
    }
    // Little CMS transforms may run on several threads at once (each call
    // works on its own copy of the transform's cache).
    const cmsUInt32Number run = static_cast<cmsUInt32Number>(area.width());
    // The stride is that of the whole image row, while run covers just the area, so pixels left
    // and right of the area are stepped over.
    const cmsUInt32Number pitch = static_cast<cmsUInt32Number>(bytesPerLine());
    // The run length is taken from area and not from the band, so each band must span the full
    // width of the area.
    image_threaded_process<image_crossbreed, 0>(
        *this, area,
        [transform, run, pitch](image_unified<image_crossbreed>& image, QRect band) {
            // constScanLine does not detach, so the bands write straight into the buffer the image
            // holds at this point. The non-const scanLine could detach from several threads at
            // once.
            unsigned char* first = const_cast<unsigned char*>(image.constScanLine(band.top())) +
                                   static_cast<std::ptrdiff_t>(band.left()) * 4;
            cmsDoTransformLineStride(transform, first, first, run, static_cast<cmsUInt32Number>(band.height()),
                pitch, pitch, 1, 1);
        },
        false);
}

template <>
image_unified<image_crossbreed>::image_unified(int width_, int height_, bool initialised)
    : image_crossbreed()
{
    if (initialised) {
        // The fill constructor shows the message itself.
        const image_crossbreed filled(width_, height_, pixel_argb(0xFF000000u));
        // This shares the pixels of the temporary, which then goes out of scope and leaves this
        // image as sole owner. A null temporary is assigned without a second message.
        image_crossbreed::operator=(filled);
        return;
    }
    const QImage blank = width_ > 0 && height_ > 0 ? QImage(width_, height_, QImage::Format_ARGB32) : QImage();
    if (allocation_failed(blank, width_, height_)) {
        report_out_of_memory(width_, height_);
    }
    image_crossbreed::operator=(blank);
}

// ---------------------------------------------------------------------------
// image_unified<image_crossbreed>: deep copies

template <>
image_unified<image_crossbreed>::image_unified(const image_unified& other)
    : image_crossbreed()
    , exif_tags(other.exif_tags)
    , is_jpeg(other.is_jpeg)
    , is_tiff(other.is_tiff)
    , is_raw(other.is_raw)
{
    // The base starts out null because the copy constructor of image_crossbreed would merely share
    // the pixels.
    detail::assign_deep_copy(*this, other);
}

template <>
image_unified<image_crossbreed>::image_unified(image_unified&& other)
    : image_crossbreed()
    , exif_tags(std::move(other.exif_tags))
    , is_jpeg(other.is_jpeg)
    , is_tiff(other.is_tiff)
    , is_raw(other.is_raw)
{
    // A moved-from map is valid but its content is unspecified, so clearing it is what guarantees
    // that the source ends up without tags.
    other.exif_tags.clear();
    detail::assign_deep_copy(*this, other);
}

template <>
image_unified<image_crossbreed>& image_unified<image_crossbreed>::operator=(const image_unified& other)
{
    if (this != &other) {
        detail::assign_deep_copy(*this, other);
        exif_tags = other.exif_tags;
    }
    is_jpeg = other.is_jpeg;
    is_tiff = other.is_tiff;
    is_raw = other.is_raw;
    return *this;
}

template <>
image_unified<image_crossbreed>& image_unified<image_crossbreed>::operator=(image_unified&& other)
{
    if (this != &other) {
        detail::assign_deep_copy(*this, other);
        exif_tags = std::move(other.exif_tags);
        other.exif_tags.clear();
    }
    is_jpeg = other.is_jpeg;
    is_tiff = other.is_tiff;
    is_raw = other.is_raw;
    return *this;
}

// ---------------------------------------------------------------------------
// cropped and to_crossbreed

template <>
image_unified<image_simple<1, unsigned char>> image_unified<image_simple<1, unsigned char>>::cropped(
    int x, int y, int width_, int height_, unsigned char fill) const
{
    if (width_ < 1) {
        width_ = width;
    }
    if (height_ <= 0) {
        height_ = height;
    }
    image_unified result(width_, height_, false);
    if (result.data == nullptr) {
        return result;
    }
    // Positions are computed in 64 bits because x + width or y + row can exceed the range of int.
    const std::int64_t out_width = result.width;
    // Source columns x .. x + out_width - 1 that lie inside the source.
    const std::int64_t first = std::max<std::int64_t>(x, 0);
    const std::int64_t last = std::min<std::int64_t>(static_cast<std::int64_t>(x) + out_width, width);
    for (std::int64_t i = 0; i < result.height; ++i) {
        unsigned char* out = result.data + i * out_width;
        const std::int64_t source_row = static_cast<std::int64_t>(y) + i;
        // Rows above or below the source, and crops that miss it sideways, are all fill. Without
        // the last test, inside could be negative and turn into a huge memcpy length. An empty
        // source also ends here, so its null data is not read.
        if (source_row < 0 || source_row >= height || first >= last) {
            std::memset(out, fill, static_cast<std::size_t>(out_width));
            continue;
        }
        // Each remaining row is fill, source pixels, fill. With a source 10 wide, x = -3 and an
        // output 8 wide: first = 0, last = 5, so before = 3, inside = 5 and nothing follows. With
        // x = 6: before = 0, inside = 4, and 4 fill bytes follow.
        const std::int64_t before = first - x;
        const std::int64_t inside = last - first;
        std::memset(out, fill, static_cast<std::size_t>(before));
        std::memcpy(out + before, data + source_row * width + first, static_cast<std::size_t>(inside));
        std::memset(out + before + inside, fill, static_cast<std::size_t>(out_width - before - inside));
    }
    return result;
}

template <>
image_unified<image_crossbreed> image_simple<4, unsigned char>::to_crossbreed() const
{
    // The pixels are left unset because every row is overwritten below. If Qt could not allocate
    // them, the message has been shown and the null result is returned.
    image_unified<image_crossbreed> result(width, height, false);
    if (width <= 0 || height <= 0 || result.isNull() || data == nullptr) {
        return result;
    }
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        // Both sides store blue, green, red, alpha, so rows are copied as bytes. The destination
        // is addressed through scanLine and the source by its packed row length.
        std::memcpy(result.scanLine(y), data + static_cast<std::ptrdiff_t>(y) * static_cast<std::ptrdiff_t>(row_bytes),
            row_bytes);
    }
    return result;
}

// ---------------------------------------------------------------------------
// qimage_holder

qimage_holder::qimage_holder(QImage image)
    : std::shared_ptr<QImage>(std::make_shared<QImage>(std::move(image)))
{
}

qimage_holder::qimage_holder(const QString& path)
    : std::shared_ptr<QImage>(std::make_shared<QImage>(path))
{
}

qimage_holder::qimage_holder(QSize size, QImage::Format format)
    : std::shared_ptr<QImage>(std::make_shared<QImage>(size, format))
{
    QImage& image = *get();
    if (image.isNull()) {
        // Negative sizes count as 0, so -1 x -1 stays silent like 0 x 0, while 10 x 0 still shows
        // the message.
        const int w = std::max(size.width(), 0);
        const int h = std::max(size.height(), 0);
        if (w != 0 || h != 0) {
            report_out_of_memory(size.width(), size.height());
        }
        return;
    }
    // sizeInBytes includes any padding at the row ends, so that is zeroed as well.
    std::memset(image.bits(), 0, static_cast<std::size_t>(image.sizeInBytes()));
}

// Gives the other members an image to work on at all times. The null image it creates stays in
// this holder, but copies made while the holder was empty do not share it.
QImage& qimage_holder::held()
{
    if (!*this) {
        std::shared_ptr<QImage>::operator=(std::make_shared<QImage>());
    }
    return *get();
}

int qimage_holder::width()
{
    return held().width();
}

int qimage_holder::height()
{
    return held().height();
}

qimage_holder qimage_holder::convert_to_format(QImage::Format format, Qt::ImageConversionFlags flags)
{
    // When the format already matches, Qt returns an image sharing the same pixels, and a later
    // write to either one detaches it.
    return qimage_holder(held().convertToFormat(format, flags));
}

qimage_holder qimage_holder::convert_to_format(
    QImage::Format format, const QVector<QRgb>& colour_table, Qt::ImageConversionFlags flags)
{
    return qimage_holder(held().convertToFormat(format, colour_table, flags));
}

} // namespace olv
