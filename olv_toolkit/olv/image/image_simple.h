#pragma once

// The image model: pixel value types, non-owning pixel views, the malloc'd
// byte block, the plain 8-bit containers (olv::image_simple), the QImage-backed
// image (olv::image_crossbreed), the shared QImage owner (olv::qimage_holder)
// and the unified image (olv::image_unified) that adds metadata to every kind.
//
// The FreeImage-backed kind, olv::image_freeimage, lives in its own unit. It
// plugs into the templates here as follows:
//   - image_simple's constructor from an image_freeimage is declared below and
//     defined with image_freeimage (one explicit specialisation per N);
//   - image_unified<image_freeimage>'s size constructor is an explicit
//     specialisation that the FreeImage unit declares in its header right
//     after image_freeimage and defines in its source file; the generic
//     copy and move members of image_unified use image_freeimage's own;
//   - the band runners (image_threaded_process.h) reach its pixels through a
//     specialisation of olv::band_access<image_freeimage>.
//
// Byte orders: 3-channel pixels are red, green, blue; 4-channel pixels,
// pixel_argb (0xAARRGGBB) and QImage::Format_ARGB32 are blue, green, red,
// alpha in memory.

#include "olv/metadata/exiftool.h"
#include "olv/core/out_of_memory.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QVector>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace olv {

// ---------------------------------------------------------------------------
// Pixel types

// N channels of type T in memory order (see the table above). Only N = 1, 3
// and 4 exist. The types are trivial aggregates: pixel<4>{b, g, r, a}.
template <int N, typename T = unsigned char>
struct pixel;

template <typename T>
struct pixel<1, T>
{
    T value;

    static constexpr int channels = 1;
    T& operator[](int) { return value; }
    const T& operator[](int) const { return value; }
};

template <typename T>
struct pixel<3, T>
{
    T r;
    T g;
    T b;

    static constexpr int channels = 3;
    // Channel i in memory order: 0 red, 1 green, 2 blue.
    T& operator[](int i) { return i == 0 ? r : (i == 1 ? g : b); }
    const T& operator[](int i) const { return i == 0 ? r : (i == 1 ? g : b); }
};

template <typename T>
struct pixel<4, T>
{
    T b;
    T g;
    T r;
    T a;

    static constexpr int channels = 4;
    // Channel i in memory order: 0 blue, 1 green, 2 red, 3 alpha.
    T& operator[](int i) { return i == 0 ? b : (i == 1 ? g : (i == 2 ? r : a)); }
    const T& operator[](int i) const { return i == 0 ? b : (i == 1 ? g : (i == 2 ? r : a)); }
};

template <int N, typename T>
bool operator==(const pixel<N, T>& left, const pixel<N, T>& right)
{
    for (int i = 0; i < N; ++i) {
        if (left[i] != right[i]) {
            return false;
        }
    }
    return true;
}

template <int N, typename T>
bool operator!=(const pixel<N, T>& left, const pixel<N, T>& right)
{
    return !(left == right);
}

// One 32-bit pixel 0xAARRGGBB; as a little-endian word its bytes are blue,
// green, red, alpha. Converts to and from the 32-bit value.
struct pixel_argb
{
    std::uint32_t value;

    pixel_argb() = default;
    constexpr pixel_argb(std::uint32_t argb) noexcept
        : value(argb)
    {
    }
    constexpr operator std::uint32_t() const noexcept { return value; }

    static constexpr pixel_argb from_channels(unsigned alpha, unsigned red, unsigned green, unsigned blue) noexcept
    {
        return pixel_argb(((alpha & 0xFFu) << 24) | ((red & 0xFFu) << 16) | ((green & 0xFFu) << 8) | (blue & 0xFFu));
    }
    constexpr unsigned char alpha() const noexcept { return static_cast<unsigned char>(value >> 24); }
    constexpr unsigned char red() const noexcept { return static_cast<unsigned char>(value >> 16); }
    constexpr unsigned char green() const noexcept { return static_cast<unsigned char>(value >> 8); }
    constexpr unsigned char blue() const noexcept { return static_cast<unsigned char>(value); }
};

// One 8-bit grey or mask value. A type of its own, so that overloads tell it
// apart from pixel<1, unsigned char>.
struct pixel_w
{
    unsigned char value;

    pixel_w() = default;
    constexpr pixel_w(unsigned char grey) noexcept
        : value(grey)
    {
    }
    constexpr operator unsigned char() const noexcept { return value; }
};

// A vertex of a polyline or polygon, in pixels.
struct point_2d
{
    int x;
    int y;
};

inline bool operator==(const point_2d& a, const point_2d& b)
{
    return a.x == b.x && a.y == b.y;
}

inline bool operator!=(const point_2d& a, const point_2d& b)
{
    return !(a == b);
}

static_assert(sizeof(pixel<1>) == 1 && sizeof(pixel<3>) == 3 && sizeof(pixel<4>) == 4, "packed pixels");
static_assert(sizeof(pixel_argb) == 4 && sizeof(pixel_w) == 1, "packed pixels");
static_assert(std::is_trivially_copyable<pixel_argb>::value && std::is_trivially_copyable<pixel_w>::value,
    "pixels are copied as bytes");

// ---------------------------------------------------------------------------
// Views

// A non-owning view of pixels: row y starts at data + y * (width + padding),
// padding being the extra pixels at the end of each row. Every view made by
// the image model has packed rows (padding 0). An empty view has a null
// pointer and width and height 0. Valid while the viewed image is neither
// destroyed nor reallocated.
template <typename T>
struct image_access
{
    T* data;
    int width;
    int height;
    int padding;

    T* row(int y) const
    {
        return data + static_cast<std::ptrdiff_t>(y) * (static_cast<std::ptrdiff_t>(width) + padding);
    }
};

using image_access_argb32 = image_access<pixel_argb>;
using image_access_w8 = image_access<pixel_w>;

// ---------------------------------------------------------------------------
// Allocation helpers shared by the containers

namespace detail {

// Largest block the containers ask for: beyond the user address space of
// x86-64, so any larger request is impossible.
constexpr std::size_t max_block_bytes = std::size_t(1) << 47;

// malloc of elements * element_bytes + spare bytes. Overflow, a size above
// max_block_bytes and a refused allocation all throw std::bad_alloc before
// anything is taken.
void* allocate_block(std::size_t elements, std::size_t element_bytes, std::size_t spare);

// The first 16-aligned address at least one byte into the block: raw + 16
// rounded down to a multiple of 16.
template <typename T>
T* aligned_start(T* raw) noexcept
{
    if (raw == nullptr) {
        return nullptr;
    }
    const std::uintptr_t address = (reinterpret_cast<std::uintptr_t>(raw) + 16) & ~std::uintptr_t(15);
    return reinterpret_cast<T*>(address);
}

// Reads path (trimmed) with Qt's reader and converts it to
// QImage::Format_ARGB32 with default flags; a null image when unreadable.
QImage read_argb32(const QString& path);

} // namespace detail

// ---------------------------------------------------------------------------
// Byte block

// Owner of a block from the C allocator (malloc) and its element count. An
// empty block has a null pointer and size 0. Move-only; the destructor frees
// the block with free(), release() hands it over to the caller.
template <typename T>
class memory_plain
{
public:
    T* data = nullptr;
    std::size_t size = 0;

    memory_plain() noexcept = default;

    // Allocates count elements (not initialised); count 0 gives an empty
    // block. Throws std::bad_alloc.
    explicit memory_plain(std::size_t count)
    {
        if (count != 0) {
            data = static_cast<T*>(detail::allocate_block(count, sizeof(T), 0));
            size = count;
        }
    }

    // Takes over a block obtained from malloc holding count elements.
    static memory_plain adopt(T* block, std::size_t count) noexcept
    {
        memory_plain result;
        result.data = block;
        result.size = block != nullptr ? count : 0;
        return result;
    }

    memory_plain(const memory_plain&) = delete;
    memory_plain& operator=(const memory_plain&) = delete;

    memory_plain(memory_plain&& other) noexcept
        : data(other.data)
        , size(other.size)
    {
        other.data = nullptr;
        other.size = 0;
    }

    memory_plain& operator=(memory_plain&& other) noexcept
    {
        if (this != &other) {
            std::free(data);
            data = other.data;
            size = other.size;
            other.data = nullptr;
            other.size = 0;
        }
        return *this;
    }

    ~memory_plain() { std::free(data); }

    // Gives up ownership: returns the block (to be freed with free()) and
    // leaves this object empty.
    T* release() noexcept
    {
        T* block = data;
        data = nullptr;
        size = 0;
        return block;
    }

    void reset() noexcept
    {
        std::free(data);
        data = nullptr;
        size = 0;
    }

    bool empty() const noexcept { return data == nullptr; }
};

// ---------------------------------------------------------------------------
// Image kinds

class image_crossbreed;
class image_freeimage;
enum class save_libraries : int;
template <typename Impl>
class image_unified;

// Plain container of an 8-bit image with N channels (1, 3 or 4).
//
// The block holds size * N bytes plus 32 spare bytes; `data` is raw + 16
// rounded down to a multiple of 16, so at least 16 bytes follow the last
// pixel. Rows are packed top to bottom: pixel (x, y) starts at
// data + (y * width + x) * N. A block exists only when width * height is not
// 0; otherwise raw and data are null and size is 0 (width and height keep
// the values given). A negative width or height is taken as 0.
//
// Allocation failures, including sizes whose byte count overflows, throw
// std::bad_alloc; nothing is left allocated.
template <int N, typename T = unsigned char>
class image_simple
{
    static_assert(N == 1 || N == 3 || N == 4, "image_simple has 1, 3 or 4 channels");
    static_assert(std::is_trivially_copyable<T>::value, "channels are copied as bytes");

public:
    using pixel_type = pixel<N, T>;

    int width;
    int height;
    T* raw;
    T* data;
    std::size_t size;

    // Empty: 0 x 0, no block.
    image_simple() noexcept
        : width(0)
        , height(0)
        , raw(nullptr)
        , data(nullptr)
        , size(0)
    {
    }

    // Allocates the block; the pixel bytes are not set.
    image_simple(int width_, int height_)
        : image_simple()
    {
        allocate(width_, height_);
    }

    // Reads an image file with Qt (the path is trimmed first) as 32-bit ARGB
    // and keeps, per pixel: N = 1 the grey (blue + green + red) / 3; N = 3
    // red, green, blue; N = 4 the 32-bit word unchanged. A file that cannot
    // be read gives an empty 0 x 0 image, silently.
    explicit image_simple(const QString& path)
        : image_simple()
    {
        const QImage source = detail::read_argb32(path);
        if (source.isNull()) {
            return;
        }
        allocate(source.width(), source.height());
        if (data == nullptr) {
            return;
        }
        const std::ptrdiff_t w = width;
        for (int y = 0; y < height; ++y) {
            const unsigned char* in = source.constScanLine(y);
            T* out = data + static_cast<std::ptrdiff_t>(y) * w * N;
            for (std::ptrdiff_t x = 0; x < w; ++x, in += 4, out += N) {
                if constexpr (N == 1) {
                    out[0] = static_cast<T>((static_cast<unsigned>(in[0]) + in[1] + in[2]) / 3);
                } else if constexpr (N == 3) {
                    out[0] = static_cast<T>(in[2]);
                    out[1] = static_cast<T>(in[1]);
                    out[2] = static_cast<T>(in[0]);
                } else {
                    out[0] = static_cast<T>(in[0]);
                    out[1] = static_cast<T>(in[1]);
                    out[2] = static_cast<T>(in[2]);
                    out[3] = static_cast<T>(in[3]);
                }
            }
        }
    }

    // Copies the pixels of a FreeImage-backed image; defined with
    // image_freeimage.
    explicit image_simple(const image_freeimage& source);

    // Deep copy: same width, height and size, a new block, the pixels copied.
    image_simple(const image_simple& other)
        : image_simple()
    {
        if (other.size != 0) {
            raw = static_cast<T*>(detail::allocate_block(other.size, N * sizeof(T), 32));
            data = detail::aligned_start(raw);
            std::memcpy(data, other.data, other.size * N * sizeof(T));
        }
        width = other.width;
        height = other.height;
        size = other.size;
    }

    // Takes the block; the source is left empty (0 x 0).
    image_simple(image_simple&& other) noexcept
        : width(other.width)
        , height(other.height)
        , raw(other.raw)
        , data(other.data)
        , size(other.size)
    {
        other.forget();
    }

    // Takes the source's width and height. Unless the source is this object,
    // the pixels go into a new block of size * N + 32 bytes (also when size
    // is 0) and the old block is freed. On std::bad_alloc this image is
    // unchanged.
    image_simple& operator=(const image_simple& other)
    {
        if (this != &other) {
            T* const new_raw = static_cast<T*>(detail::allocate_block(other.size, N * sizeof(T), 32));
            T* const new_data = detail::aligned_start(new_raw);
            if (other.size != 0) {
                std::memcpy(new_data, other.data, other.size * N * sizeof(T));
            }
            std::free(raw);
            raw = new_raw;
            data = new_data;
            size = other.size;
        }
        width = other.width;
        height = other.height;
        return *this;
    }

    // Frees this image's block and takes the source's; the source is left
    // empty.
    image_simple& operator=(image_simple&& other) noexcept
    {
        if (this != &other) {
            std::free(raw);
            width = other.width;
            height = other.height;
            raw = other.raw;
            data = other.data;
            size = other.size;
            other.forget();
        }
        return *this;
    }

    ~image_simple() { std::free(raw); }

    int bytes_per_pixel() const { return N; }

    // The 4-channel kind only: a 32-bit ARGB copy of the pixels (defined
    // with the unified image).
    image_unified<image_crossbreed> to_crossbreed() const;

private:
    void allocate(int width_, int height_)
    {
        width = width_ < 0 ? 0 : width_;
        height = height_ < 0 ? 0 : height_;
        const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        if (count != 0) {
            raw = static_cast<T*>(detail::allocate_block(count, N * sizeof(T), 32));
            data = detail::aligned_start(raw);
        }
        size = count;
    }

    void forget() noexcept
    {
        width = 0;
        height = 0;
        raw = nullptr;
        data = nullptr;
        size = 0;
    }
};

// 32-bit ARGB image whose pixels live in its QImage base, so Qt can paint it
// directly. QImage is the primary base (the object starts with it); the
// image_simple<4> base is always empty and never read.
//
// Plain copies and assignments share the QImage's pixel data (Qt copies on
// write); the unified image makes deep copies. Members that write pixels
// detach the QImage on the calling thread first (non-const bits()).
class image_crossbreed : public image_simple<4, unsigned char>, public QImage
{
public:
    using QImage::height;
    using QImage::size;
    using QImage::width;

    // A null image.
    image_crossbreed() = default;

    // A QImage::Format_ARGB32 image of width x height with every pixel set to
    // fill. When Qt cannot allocate a non-empty size, the out-of-memory
    // message is shown and the image is null. A width or height of 0 or less
    // gives a null image without a message.
    image_crossbreed(int width, int height, pixel_argb fill);

    // Reads a file with Qt's reader and converts it to ARGB32 (colour only,
    // in place where Qt can). An unreadable file gives a null image, silently.
    explicit image_crossbreed(const QString& path);

    // Shares the source's pixels.
    image_crossbreed(const image_crossbreed& other);
    image_crossbreed(image_crossbreed&& other) noexcept;
    ~image_crossbreed() override;

    // A null source makes this image null; otherwise the source's pixel data
    // is shared. Shows the out-of-memory message when this image does not
    // end up with the source's rectangle.
    image_crossbreed& operator=(const QImage& source);
    image_crossbreed& operator=(const image_crossbreed& source);
    // Shares the source's pixels and leaves the source null.
    image_crossbreed& operator=(image_crossbreed&& source) noexcept;

    // The QImage's depth / 8.
    int bytes_per_pixel() const { return depth() / 8; }

    // The 32-bit pixel at (x, y), both clamped into the image, through the
    // read-only pixel pointer (no detach, no check); null for a null image.
    pixel_argb* get_clamped(int x, int y) const;

    // A deep copy of the whole QImage as a unified image (empty metadata).
    image_unified<image_crossbreed> to_crossbreed() const;
};

// ---------------------------------------------------------------------------
// Unified image

// True when image_unified<Impl>'s moves cannot throw (the crossbreed kind's
// moves copy pixels).
template <typename Impl>
struct unified_moves_nothrow
    : std::integral_constant<bool,
          std::is_nothrow_move_constructible<Impl>::value && std::is_nothrow_move_assignable<Impl>::value &&
              !std::is_same<Impl, image_crossbreed>::value>
{
};

// One image kind (image_simple<1>, image_simple<3>, image_simple<4>,
// image_freeimage or image_crossbreed) with the metadata tags of the file it
// was loaded from and three load flags. Images made in memory have an empty
// map and false flags; copies and moves carry the map and the flags with the
// pixels. No virtual functions are added.
template <typename Impl>
class image_unified : public Impl
{
public:
    exif_tag_map exif_tags;
    bool is_jpeg = false;
    bool is_tiff = false;
    bool is_raw = false;

    // An empty image of the kind.
    image_unified()
        : Impl()
    {
    }

    // Per kind (the map is empty, the flags false):
    //   image_simple<1>, image_simple<3>: initialised sets every byte to 0;
    //   image_simple<4>: initialised sets every pixel to 0xFF000000;
    //   image_crossbreed: ARGB32, initialised fills with 0xFF000000;
    //     when Qt cannot allocate a non-empty size the out-of-memory message
    //     is shown and the image is null;
    //   image_freeimage: defined with that kind.
    // Otherwise the pixels are not set. The image_simple kinds throw
    // std::bad_alloc when the block cannot be allocated.
    image_unified(int width, int height, bool initialised);

    // The crossbreed kind only: a deep copy of a QImage (or another
    // crossbreed) in the source's format; empty map, false flags.
    template <typename I = Impl, typename = std::enable_if_t<std::is_same<I, image_crossbreed>::value>>
    image_unified(const QImage& source);

    // Deep copy of the pixels (crossbreed: QImage::copy()), the map and the
    // flags.
    image_unified(const image_unified& other)
        : Impl(static_cast<const Impl&>(other))
        , exif_tags(other.exif_tags)
        , is_jpeg(other.is_jpeg)
        , is_tiff(other.is_tiff)
        , is_raw(other.is_raw)
    {
    }

    // Takes the pixels and the map (the source's map is left empty); copies
    // the flags. The image_simple kinds leave the source 0 x 0. The
    // crossbreed kind copies the pixels deeply and the source keeps them.
    image_unified(image_unified&& other) noexcept(unified_moves_nothrow<Impl>::value)
        : Impl(static_cast<Impl&&>(other))
        , exif_tags(std::move(other.exif_tags))
        , is_jpeg(other.is_jpeg)
        , is_tiff(other.is_tiff)
        , is_raw(other.is_raw)
    {
        other.exif_tags.clear();
    }

    // Unless the source is this image: the kind's copy assignment (a deep
    // copy; a new block for the image_simple kinds) and the map. The flags
    // are copied in every case.
    image_unified& operator=(const image_unified& other)
    {
        if (this != &other) {
            Impl::operator=(static_cast<const Impl&>(other));
            exif_tags = other.exif_tags;
        }
        is_jpeg = other.is_jpeg;
        is_tiff = other.is_tiff;
        is_raw = other.is_raw;
        return *this;
    }

    // Releases what this image held and takes the source's pixels and map
    // (the source's map is left empty); the flags are copied. The crossbreed
    // kind copies the pixels deeply, as its move constructor does.
    image_unified& operator=(image_unified&& other) noexcept(unified_moves_nothrow<Impl>::value)
    {
        if (this != &other) {
            Impl::operator=(static_cast<Impl&&>(other));
            exif_tags = std::move(other.exif_tags);
            other.exif_tags.clear();
        }
        is_jpeg = other.is_jpeg;
        is_tiff = other.is_tiff;
        is_raw = other.is_raw;
        return *this;
    }

    // Straightening estimate and stack blur (image_straighten.cpp, image_stack_blur.cpp).
    float correct_rotation(QRect region) const;
    void blur(int radius);

    // In-memory PNG forms with the fast PNG codec (image_png_memory.cpp), for every kind.
    // save_to_memory_fpng: a malloc'd block with the PNG of the pixels as the kind keeps them (3 or 4 bytes per
    // pixel; the 4-byte kinds' blue and red land in the PNG's red and blue), or an empty block when nothing can be
    // encoded (no pixels, 1 or 8 bytes per pixel). load_from_memory_fpng: replaces the pixels by a PNG of the fast
    // encoder (the 1-channel kind takes (R + G + B) / 3; the FreeImage kind becomes 32-bit without profile); false,
    // the image unchanged, for anything the decoder refuses. Neither touches the metadata or the flags.
    memory_plain<char> save_to_memory_fpng() const;
    bool load_from_memory_fpng(const memory_plain<char>& png);

    // Lines, soft brush segments, paths and filled polygons (image_drawing.cpp).
    // The value is the kind's pixel: pixel<N> for image_simple<N>, pixel_argb
    // for image_freeimage and image_crossbreed.
    template <typename I, bool = std::is_same<I, image_freeimage>::value || std::is_same<I, image_crossbreed>::value>
    struct drawing_value
    {
        using type = pixel_argb;
    };
    template <typename I>
    struct drawing_value<I, false>
    {
        using type = typename I::pixel_type;
    };
    using drawing_value_type = typename drawing_value<Impl>::type;
    void draw_line(int x0, int y0, int x1, int y1, drawing_value_type value);
    void draw_line(int x0, int y0, int x1, int y1, drawing_value_type value, float radius, float hardness,
        int previous_x, int previous_y, float previous_radius, float previous_hardness);
    void draw_path(const std::vector<point_2d>& points, drawing_value_type value, float radius, float hardness,
        bool closed);
    int draw_polygon(const std::vector<point_2d>& points, drawing_value_type value, bool alpha_only);

    // Orientation and tone (image_orientation.cpp, image_tone.cpp): correct_orientation, gamma, adjust_black_white.
    // correct_orientation: codes 2 to 8 mirror and turn the image in place (2 mirror left to right, 3 half
    // turn, 4 mirror top to bottom, 5 transpose, 6 quarter turn counter-clockwise, 7 transverse, 8 quarter
    // turn clockwise); any other code does nothing. Metadata and flags are kept.
    // gamma: power curve on the colour channels (1, 4 or 8 bytes per pixel; alpha untouched).
    // adjust_black_white: automatic black and white points, percent of the pixels clipped at each end
    // (4 or 8 bytes per pixel). Both report on standard output.
    void correct_orientation(int code);
    void gamma(float exponent);
    void adjust_black_white(float percent);

    // Channel packing (image_packing.h/.cpp): pack, unpack_rg, unpack_rgb for image_simple<4>, image_crossbreed and
    // image_freeimage; 8-bit planes in red, green and blue. pack replaces the image by an opaque image of r's size
    // (no metadata, no profile); a plane of another size gives 0 in its channel. unpack resizes planes of another
    // size and leaves them alone for images below 8 bits per pixel. fill (image_simple<1>): every byte to value.
    void pack(const image_unified<image_simple<1, unsigned char>>& r,
        const image_unified<image_simple<1, unsigned char>>& g);
    void pack(const image_unified<image_simple<1, unsigned char>>& r,
        const image_unified<image_simple<1, unsigned char>>& g, const image_unified<image_simple<1, unsigned char>>& b);
    void unpack_rg(
        image_unified<image_simple<1, unsigned char>>& r, image_unified<image_simple<1, unsigned char>>& g) const;
    void unpack_rgb(image_unified<image_simple<1, unsigned char>>& r, image_unified<image_simple<1, unsigned char>>& g,
        image_unified<image_simple<1, unsigned char>>& b) const;
    void fill(pixel<1, unsigned char> value);
    // The QImage-backed kind keeps QImage::fill under the name.
    template <typename... Args, typename I = Impl, std::enable_if_t<std::is_base_of<QImage, I>::value, int> = 0>
    void fill(Args&&... args)
    {
        static_cast<I&>(*this).QImage::fill(std::forward<Args>(args)...);
    }

    // Mask filters: box blur (olv/mask/mask_filters.h).
    void blur_box(int radius, bool rows, bool columns);

    // Rotation by an angle in degrees about the centre, same size (image_rotate.h/.cpp).
    image_unified rotated(float angle, bool bilinear) const;

    // Loading (image_load.h/.cpp): load for every kind; the FreeImage kind also loads from its path constructor.
    // load fills the pixels, exif_tags and the three flags, turns the picture upright and tones camera raw files.
    bool load(const QString& path, bool pixels_only, bool, bool apply_orientation);
    template <typename I = Impl, typename = std::enable_if_t<std::is_same<I, image_freeimage>::value>>
    image_unified(const QString& path, bool pixels_only, bool, bool apply_orientation);

    // Fill, shift and resampling (image_fill_shift.cpp, image_scale.h/.cpp): fill, translated, scaled_fast,
    // scaled_and_translated_fast, scaled_bilinear. fill takes the kind's pixel: pixel<3> / pixel<4> for
    // image_simple<3> / <4> (pixel<1> above), pixel_argb or an integer 0xAARRGGBB for image_freeimage and
    // image_crossbreed (a QColor or Qt::GlobalColor still reaches QImage::fill). fill_pixels is the banded fill behind
    // every form; the 32-bit kinds of another depth print one line and stay unchanged.
    void fill_pixels(drawing_value_type value);
    template <typename I = Impl,
        std::enable_if_t<std::is_same<I, image_simple<3, unsigned char>>::value ||
                             std::is_same<I, image_simple<4, unsigned char>>::value,
            int> = 0>
    void fill(drawing_value_type value)
    {
        fill_pixels(value);
    }
    template <typename V, typename I = Impl,
        std::enable_if_t<(std::is_same<I, image_freeimage>::value || std::is_same<I, image_crossbreed>::value) &&
                             ((std::is_integral<V>::value && !std::is_same<V, bool>::value) ||
                                 std::is_same<V, pixel_argb>::value),
            int> = 0>
    void fill(V value)
    {
        fill_pixels(pixel_argb(static_cast<std::uint32_t>(value)));
    }
    image_unified translated(int dx, int dy, drawing_value_type fill) const;
    image_unified scaled_fast(int width, int height) const;
    image_unified scaled_and_translated_fast(int x_offset, int y_offset, int width, int height, float scale,
        bool centre) const;
    image_unified scaled_bilinear(int width, int height) const;

    // Saving (image_save.h/.cpp): writes the pixels with the kind's writer (QImage for the image_simple kinds and the
    // crossbreed, image_freeimage::save for the FreeImage kind), then, unless no_metadata, the tags through ExifTool.
    // True when the pixel file was written; the tags never change the result.
    bool save(const QString& path, const QString& format, int quality, save_libraries library, bool copy_metadata,
        bool reset_orientation, bool no_metadata) const;

    // Mask filters: shrink away from transparent pixels (olv/mask/mask_shrink.h).
    void shrink_from_transparent(int radius);

    // Mask filters: artificial drop shadow (olv/mask/mask_shadow.h).
    void shadow_artificial(float strength, float blur_ratio, float mask_blur_ratio, float offset_ratio,
        float spread_ratio);

    // Mask filters: blur next to transparent pixels (olv/mask/mask_transparent_blur.h).
    void blur_transparent_adjacent(int radius);

    ~image_unified() = default;

    // The 1-channel kind only. A new image of width x height (a width below 1
    // or a height of 0 or less takes the source's) whose pixel (j, i) is the
    // source pixel (x + j, y + i) where that lies inside the source, else
    // fill. Empty map, false flags.
    image_unified cropped(int x, int y, int width, int height, unsigned char fill) const;
    // The 32-bit kinds (crossbreed, FreeImage) only, defined in
    // image_compose.cpp: the same crop with a 32-bit fill; a width or height
    // of 0 or less takes the source's. The result is ARGB32 (crossbreed) or
    // 32-bit without profile (FreeImage); a source of another depth is
    // refused ("bytes_per_pixel()==4"; a crossbreed of 32 bits in another
    // format is converted to ARGB32 first). A result that cannot be
    // allocated throws std::bad_alloc.
    image_unified cropped(int x, int y, int width, int height, pixel_argb fill) const;

    // The FreeImage kind (defined with that kind) and the 4-channel kind
    // only: converts the pixels of a 32-bit image in place with a Little CMS
    // transform (a cmsHTRANSFORM).
    void apply_icc_profile(void* transform);

    // The crossbreed kind only: converts the pixels of rect in place with a
    // Little CMS transform (a cmsHTRANSFORM), row by row, each row one run
    // of rect's width from its left edge. Writes "apply_icc_profile left:top
    // widthxheight" to standard error first; without a transform the line
    // ends in " No icc_profile_transform" and nothing changes. Asserts 4
    // bytes per pixel (and a transform of 8-bit 4-byte pixels) on the
    // calling thread; only the part of rect inside the image is converted,
    // in row bands.
    void apply_icc_profile(void* transform, QRect rect);
};

// Size constructors of the kinds of this unit.
template <>
image_unified<image_simple<1, unsigned char>>::image_unified(int width, int height, bool initialised);
template <>
image_unified<image_simple<3, unsigned char>>::image_unified(int width, int height, bool initialised);
template <>
image_unified<image_simple<4, unsigned char>>::image_unified(int width, int height, bool initialised);
template <>
image_unified<image_crossbreed>::image_unified(int width, int height, bool initialised);

// Converts every pixel of the 4-channel image in place with one
// cmsDoTransformLineStride call: width pixels per line, height lines,
// width * 4 bytes per line in and out, plane strides 1. The transform must
// read and write 8-bit pixels of four bytes (toolkit assertion otherwise),
// as the photo transforms of the FreeImage kind do for 32-bit images; the
// fourth byte is left as it is unless the transform copies it. A null
// transform writes "apply_icc_profile No icc_profile_transform" and a line
// end to standard error and changes nothing; an empty image is left alone.
template <>
void image_unified<image_simple<4, unsigned char>>::apply_icc_profile(void* transform);

template <>
void image_unified<image_crossbreed>::apply_icc_profile(void* transform, QRect rect);

// The crossbreed kind copies and moves its pixels deeply.
template <>
image_unified<image_crossbreed>::image_unified(const image_unified& other);
template <>
image_unified<image_crossbreed>::image_unified(image_unified&& other);
template <>
image_unified<image_crossbreed>& image_unified<image_crossbreed>::operator=(const image_unified& other);
template <>
image_unified<image_crossbreed>& image_unified<image_crossbreed>::operator=(image_unified&& other);

template <>
image_unified<image_simple<1, unsigned char>> image_unified<image_simple<1, unsigned char>>::cropped(
    int x, int y, int width, int height, unsigned char fill) const;
template <>
image_unified<image_crossbreed> image_unified<image_crossbreed>::cropped(
    int x, int y, int width, int height, pixel_argb fill) const;

template <>
image_unified<image_crossbreed> image_simple<4, unsigned char>::to_crossbreed() const;

namespace detail {

// Makes target a deep copy of source (QImage::copy() of the whole image).
// When a non-null source cannot be copied, target is null and the
// out-of-memory message is shown.
void assign_deep_copy(image_crossbreed& target, const QImage& source);

// True when the members that read a crossbreed's pixels as 0xAARRGGBB words
// must convert it to QImage::Format_ARGB32 first: a non-null image of any
// format but ARGB32 and RGB32 (other depths, the premultiplied formats, the
// byte-ordered RGBA formats).
bool crossbreed_needs_argb32(const QImage& image);

// Converts a crossbreed for which crossbreed_needs_argb32 holds to
// Format_ARGB32 in place (the image stays in that format), on the calling
// thread; nothing for the others. Throws std::bad_alloc when Qt cannot
// convert it.
void make_crossbreed_argb32(QImage& image);

template <typename>
struct dependent_false : std::false_type
{
};

} // namespace detail

template <typename Impl>
image_unified<Impl>::image_unified(int, int, bool)
    : Impl()
{
    static_assert(detail::dependent_false<Impl>::value,
        "this image kind has no size constructor here; declare its specialisation with the kind");
}

template <typename Impl>
template <typename, typename>
image_unified<Impl>::image_unified(const QImage& source)
    : Impl()
{
    detail::assign_deep_copy(*this, source);
}

template <typename Impl>
image_unified<Impl> image_unified<Impl>::cropped(int, int, int, int, unsigned char) const
{
    static_assert(detail::dependent_false<Impl>::value, "cropped is a member of the 1-channel image only");
    return image_unified();
}

template <typename Impl>
image_unified<Impl> image_unified<Impl>::cropped(int, int, int, int, pixel_argb) const
{
    static_assert(detail::dependent_false<Impl>::value, "cropped with a 32-bit fill is a member of the 32-bit kinds");
    return image_unified();
}

template <typename Impl>
void image_unified<Impl>::apply_icc_profile(void*)
{
    static_assert(detail::dependent_false<Impl>::value,
        "apply_icc_profile(transform) is a member of the FreeImage kind and the 4-channel kind");
}

template <typename Impl>
void image_unified<Impl>::apply_icc_profile(void*, QRect)
{
    static_assert(detail::dependent_false<Impl>::value,
        "apply_icc_profile(transform, rect) is a member of the crossbreed kind");
}

template <int N, typename T>
image_unified<image_crossbreed> image_simple<N, T>::to_crossbreed() const
{
    static_assert(detail::dependent_false<pixel<N, T>>::value, "to_crossbreed is a member of image_simple<4> only");
    return image_unified<image_crossbreed>();
}

// ---------------------------------------------------------------------------
// Shared QImage owner

// Shared ownership of one QImage: copies of a holder share the image, the
// last owner deletes it. A holder may hold nothing.
class qimage_holder : public std::shared_ptr<QImage>
{
public:
    // Holds nothing.
    qimage_holder() = default;

    // Holds the given image.
    explicit qimage_holder(QImage image);

    // Holds the image read from path (Qt's reader chooses the format); a null
    // image when the file cannot be read.
    explicit qimage_holder(const QString& path);

    // Holds a new image of that size and format whose pixel bytes are all 0.
    // When Qt cannot allocate it and the size is not 0 x 0, the out-of-memory
    // message is shown (the held image is then null).
    qimage_holder(QSize size, QImage::Format format);

    // The held image's width and height; a holder that holds nothing first
    // takes an empty (null) image.
    int width();
    int height();

    // A new holder with QImage::convertToFormat of the held image (an empty
    // image is taken first when nothing is held).
    qimage_holder convert_to_format(QImage::Format format, Qt::ImageConversionFlags flags = Qt::AutoColor);
    qimage_holder convert_to_format(
        QImage::Format format, const QVector<QRgb>& colour_table, Qt::ImageConversionFlags flags = Qt::AutoColor);

private:
    QImage& held();
};

} // namespace olv
