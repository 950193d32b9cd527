// Rotation by an angle: image_unified<Impl>::rotated for the five image kinds,
// and the band builds that pick the kernel of an instruction set
// (image_rotate_sse2.cpp, image_rotate_avx2.cpp).
//
// Orchestration only (baseline code): timer, checks and allocation on the
// calling thread, then the band runner over the result's rows with the
// build that olv::simd_availability chooses.

#include "olv/image/image_rotate.h"

#include "olv/core/exception.h"
#include "olv/image/image_freeimage.h"
#include "olv/image/image_rotate_kernels.h"
#include "olv/image/image_simple.h"
#include "olv/core/image_threaded_process.h"
#include "olv/core/simd_availability.h"
#include "olv/core/step_timer.h"

#include <FreeImage.h>
#include <QImage>
#include <QPoint>
#include <QRect>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>

namespace olv {

// The AVX2 kernel reads a 1-byte source as 32-bit words, up to
// rotate_gather_overread bytes past the last pixel. The only 1-byte sources
// are image_simple<1> blocks, which keep 32 spare bytes and start at most 16
// bytes into them (image_simple.h), so at least 16 bytes follow the last
// pixel.
constexpr std::size_t image_simple_tail_bytes = 32 - 16;
static_assert(image_simple_tail_bytes >= rotate_gather_overread,
    "the 8-bit gather of the rotation reads past the last pixel of an image_simple block");

float rotation_radians(float degrees)
{
    return static_cast<float>(static_cast<double>(degrees / 180.0f) * 3.141592653589793);
}

bool rotate_needs_wide_offsets(const rotate_plane& source)
{
    if (source.width <= 0 || source.height <= 0) {
        return false;
    }
    const std::int64_t last_byte = static_cast<std::int64_t>(source.height - 1) * source.stride +
                                   static_cast<std::int64_t>(source.width - 1) * source.bytes_per_pixel +
                                   static_cast<std::int64_t>(rotate_gather_overread);
    return last_byte > rotate_narrow_offset_limit;
}

void rotate_rows_sse2(const rotate_plane& source, const rotate_plane& target, int x1, int y1, int x2, int y2,
    float radians, bool bilinear)
{
    if (y2 < y1 || x2 < x1) {
        return;
    }
    const float s = std::sin(radians);
    const float c = std::cos(radians);
    sse2_kernels::rotate_rows(source, target, x1, y1, x2, y2, s, c, bilinear);
}

void rotate_rows_avx2(const rotate_plane& source, const rotate_plane& target, int x1, int y1, int x2, int y2,
    float radians, bool bilinear)
{
    if (y2 < y1 || x2 < x1) {
        return;
    }
    const float s = std::sin(radians);
    const float c = std::cos(radians);
    avx2_kernels::rotate_rows(source, target, x1, y1, x2, y2, s, c, bilinear, rotate_needs_wide_offsets(source));
}

namespace {

// What the member needs of each kind: the timer name and amount, the size,
// the refusal of unsupported sources, the allocation check of the result and
// the pixel views.
template <typename Impl>
struct rotate_kind;

template <int N>
struct rotate_kind_simple
{
    using image_type = image_simple<N, unsigned char>;

    static int width(const image_type& image) { return image.width; }
    static int height(const image_type& image) { return image.height; }
    static std::uint64_t amount(const image_type& image)
    {
        return static_cast<std::uint64_t>(image.width < 0 ? 0 : image.width) *
               static_cast<std::uint64_t>(image.height < 0 ? 0 : image.height) * N;
    }
    static void check_source(const image_type&) {}
    // The size constructor throws std::bad_alloc itself.
    static void check_result(const image_type&) {}
    static rotate_plane plane(const image_type& image)
    {
        return rotate_plane{image.data, image.width, image.height, static_cast<std::ptrdiff_t>(image.width) * N, N};
    }
    static rotate_plane target_plane(image_type& image) { return plane(image); }
};

template <>
struct rotate_kind<image_simple<1, unsigned char>> : rotate_kind_simple<1>
{
    static constexpr const char* timer_name = "olv::image_unified<Impl> "
                                              "olv::image_unified<olv::image_simple<1>>::rotated(float, bool) const "
                                              "[Impl = olv::image_simple<1>]";
};

template <>
struct rotate_kind<image_simple<3, unsigned char>> : rotate_kind_simple<3>
{
    static constexpr const char* timer_name = "olv::image_unified<Impl> "
                                              "olv::image_unified<olv::image_simple<3>>::rotated(float, bool) const "
                                              "[Impl = olv::image_simple<3>]";
};

template <>
struct rotate_kind<image_simple<4, unsigned char>> : rotate_kind_simple<4>
{
    static constexpr const char* timer_name = "olv::image_unified<Impl> "
                                              "olv::image_unified<olv::image_simple<4>>::rotated(float, bool) const "
                                              "[Impl = olv::image_simple<4>]";
};

template <>
struct rotate_kind<image_freeimage>
{
    static constexpr const char* timer_name = "olv::image_unified<Impl> "
                                              "olv::image_unified<olv::image_freeimage>::rotated(float, bool) const "
                                              "[Impl = olv::image_freeimage]";

    static int width(const image_freeimage& image) { return image.width(); }
    static int height(const image_freeimage& image) { return image.height(); }
    static std::uint64_t amount(const image_freeimage& image)
    {
        const std::uint64_t bits = image.bitmap != nullptr ? FreeImage_GetBPP(image.bitmap) : 0;
        return static_cast<std::uint64_t>(image.width()) * static_cast<std::uint64_t>(image.height()) * bits / 8;
    }
    // Only 32-bit pixels can be turned: the pixel accessor's own assertion
    // ("bpp_==4") refuses other depths before anything is allocated.
    static void check_source(const image_freeimage& image)
    {
        if (image.bytes_per_pixel() != 4) {
            (void)image.get(0, 0);
            OLV_ASSERT(false, "bpp_==4", "olv::pixel_argb &olv::image_freeimage::get(int, int) const");
        }
    }
    // The size constructor leaves the image without a bitmap when FreeImage
    // cannot allocate one.
    static void check_result(const image_freeimage& image)
    {
        if (image.bitmap == nullptr || image.bytes_per_pixel() != 4) {
            throw std::bad_alloc();
        }
    }
    static rotate_plane plane(const image_freeimage& image)
    {
        return rotate_plane{image.data_row(0), image.width(), image.height(),
            static_cast<std::ptrdiff_t>(image.bytes_per_line()), 4};
    }
    static rotate_plane target_plane(image_freeimage& image) { return plane(image); }
};

template <>
struct rotate_kind<image_crossbreed>
{
    static constexpr const char* timer_name = "olv::image_unified<Impl> "
                                              "olv::image_unified<olv::image_crossbreed>::rotated(float, bool) const "
                                              "[Impl = olv::image_crossbreed]";

    static int width(const image_crossbreed& image) { return image.width(); }
    static int height(const image_crossbreed& image) { return image.height(); }
    static std::uint64_t amount(const image_crossbreed& image)
    {
        return static_cast<std::uint64_t>(image.width()) * static_cast<std::uint64_t>(image.height()) *
               static_cast<std::uint64_t>(image.depth()) / 8;
    }
    // The pixels are read as 32-bit words: a QImage of another depth would
    // be read past its end.
    static void check_source(const image_crossbreed& image)
    {
        OLV_ASSERT(image.bytes_per_pixel() == 4, "bytes_per_pixel()==4",
            "olv::image_unified<Impl> olv::image_unified<olv::image_crossbreed>::rotated(float, bool) const "
            "[Impl = olv::image_crossbreed]");
    }
    // The size constructor leaves a null image (after its out-of-memory
    // message) when Qt cannot allocate the pixels.
    static void check_result(const image_crossbreed& image)
    {
        if (image.isNull() || image.bytes_per_pixel() != 4) {
            throw std::bad_alloc();
        }
    }
    // Reads through the read-only pointer: the source is not detached.
    static rotate_plane plane(const image_crossbreed& image)
    {
        return rotate_plane{const_cast<unsigned char*>(image.constBits()), image.width(), image.height(),
            static_cast<std::ptrdiff_t>(image.bytesPerLine()), 4};
    }
    // The result is new and not shared; bits() detaches nothing here.
    static rotate_plane target_plane(image_crossbreed& image)
    {
        return rotate_plane{
            image.bits(), image.width(), image.height(), static_cast<std::ptrdiff_t>(image.bytesPerLine()), 4};
    }
};

} // namespace

template <typename Impl>
image_unified<Impl> image_unified<Impl>::rotated(float angle, bool bilinear) const
{
    using kind = rotate_kind<Impl>;
    if constexpr (std::is_same<Impl, image_crossbreed>::value) {
        // Pixels are turned as ARGB32 words: a 32-bit source of another
        // format is turned as its ARGB32 conversion.
        const QImage& q = *this;
        if (q.depth() == 32 && detail::crossbreed_needs_argb32(q) && angle != 0.0f && std::isfinite(angle)) {
            image_unified converted(q.convertToFormat(QImage::Format_ARGB32));
            if (converted.isNull()) {
                throw std::bad_alloc();
            }
            return converted.rotated(angle, bilinear);
        }
    }
    const Impl& source = *this;
    step_timer timer(kind::timer_name, true, kind::amount(source));

    // 0 and -0 compare equal to 0. An angle that is not a finite number
    // turns nothing either.
    if (angle == 0.0f || !std::isfinite(angle)) {
        return image_unified(*this);
    }
    const int width = kind::width(source);
    const int height = kind::height(source);
    if (width <= 0 || height <= 0) {
        return image_unified(width, height, false);
    }
    kind::check_source(source);

    image_unified result(width, height, false);
    kind::check_result(result);

    const float radians = rotation_radians(angle);
    const bool avx2 = use_avx2_body();
    const rotate_plane from = kind::plane(source);
    const rotate_plane to = kind::target_plane(result);
    image_threaded_process<Impl, 0>(
        result, QRect(QPoint(0, 0), QPoint(width - 1, height - 1)),
        [from, to, radians, bilinear, avx2](image_unified<Impl>&, QRect band) {
            if (avx2) {
                rotate_rows_avx2(from, to, band.left(), band.top(), band.right(), band.bottom(), radians, bilinear);
            } else {
                rotate_rows_sse2(from, to, band.left(), band.top(), band.right(), band.bottom(), radians, bilinear);
            }
        },
        false);
    return result;
}

template image_unified<image_simple<1, unsigned char>> image_unified<image_simple<1, unsigned char>>::rotated(
    float, bool) const;
template image_unified<image_simple<3, unsigned char>> image_unified<image_simple<3, unsigned char>>::rotated(
    float, bool) const;
template image_unified<image_simple<4, unsigned char>> image_unified<image_simple<4, unsigned char>>::rotated(
    float, bool) const;
template image_unified<image_freeimage> image_unified<image_freeimage>::rotated(float, bool) const;
template image_unified<image_crossbreed> image_unified<image_crossbreed>::rotated(float, bool) const;

} // namespace olv
