#pragma once

// Band-parallel runners over images.
//
// Two shapes, both template functions over the image kind Impl and a band
// count N (0: read the int named value "custom_core_count" at every call; 1
// or more: that fixed count):
//
//   rectangle forms (a pool of workers per instance, living as long as the
//   process)
//     image_threaded_process<Impl, N>(image, rectangle, band_function, columns)
//     image_threaded_process<N>(rectangle, band_function, columns)
//     image_threaded_process<Impl, N>(rectangle, band_function, columns)
//   pixel-range form (one olv::thread per band, started and joined per call)
//     image_threaded_process<Impl, N>(image, band_function)
//
// Band rule: with extent the rectangle's height (row bands) or width (column
// bands), or the image height for the pixel-range form, the first count - 1
// bands have extent / count rows or columns and the last band takes the
// remainder. The rectangle forms skip empty bands; the pixel-range form calls
// the band function for empty bands too (begin equal to end).
//
// A count below 1 in "custom_core_count" means the hardware thread count (1
// when that is unknown).
//
// Concurrency: every call tracks the completion of its own bands, so several
// threads may call the same instance at once; each call returns when its own
// bands are done, whatever else the pool is running. A band function must
// not call the rectangle form of its own instance (or the image-less form of
// the same kind, which shares the pool): the inner call throws.
//
// Failures: an exception thrown by a band function is caught on the worker;
// the other bands still run, and the first exception is rethrown on the
// calling thread once every band of the call has finished. The pool stays
// usable.
//
// Waiting: the rectangle forms run by the rules of olv::run_bands: a single
// band runs on the calling thread, otherwise the caller runs bands beside
// the pool's workers and then waits (a short look, then asleep) until its
// call's last band is done;
// the pixel-range form joins its threads.
//
// The crossbreed kind: both shapes detach the image's QImage on the calling
// thread before the first band starts (non-const bits()), so bands that write
// pixels never write into data shared with another QImage. Inside a band,
// reach the pixels through constBits() / constScanLine() of the detached
// image (casting the constness away to write): the non-const QImage accessors
// update the QImage's bookkeeping and must not run on several threads at
// once.

#include "olv/core/exception.h"
#include "olv/image/image_simple.h"
#include "olv/core/thread.h"
#include "olv/core/thread_pool.h"
#include "olv/core/threaded_process.h"

#include <QRect>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

namespace olv {

// ---------------------------------------------------------------------------
// Pixel access of the image kinds, as the runners need it

// What the runners need of a kind:
//   prepare(image): called on the calling thread before any band runs;
// and, for kinds with a pixel-range form:
//   pixel_type: the kind's pixel value;
//   width(image), height(image): the size in pixels;
//   bytes_per_pixel(image): the distance between neighbouring pixels;
//   row(image, r): address of the first pixel of row r, for r from 0 to the
//     height (one past the last row), computed without 32-bit overflow.
// Kinds without pixel rows only prepare.
template <typename Impl>
struct band_access
{
    static void prepare(Impl&) {}
};

template <int N, typename T>
struct band_access<image_simple<N, T>>
{
    using image_type = image_simple<N, T>;
    using pixel_type = pixel<N, T>;

    static void prepare(image_type&) {}
    static int width(const image_type& image) { return image.width; }
    static int height(const image_type& image) { return image.height; }
    static int bytes_per_pixel(const image_type&) { return static_cast<int>(N * sizeof(T)); }
    static unsigned char* row(image_type& image, int r)
    {
        if (image.data == nullptr) {
            return nullptr;
        }
        const std::ptrdiff_t stride
            = static_cast<std::ptrdiff_t>(image.width) * static_cast<std::ptrdiff_t>(N * sizeof(T));
        return reinterpret_cast<unsigned char*>(image.data) + static_cast<std::ptrdiff_t>(r) * stride;
    }
};

template <>
struct band_access<image_crossbreed>
{
    using pixel_type = pixel_argb;

    // Detaches shared pixel data (non-const bits()).
    static void prepare(image_crossbreed& image)
    {
        if (!image.isNull()) {
            image.bits();
        }
    }
    static int width(const image_crossbreed& image) { return image.width(); }
    static int height(const image_crossbreed& image) { return image.height(); }
    static int bytes_per_pixel(const image_crossbreed& image) { return image.bytes_per_pixel(); }
    // Uses the read-only bits(): prepare has detached the image already.
    static unsigned char* row(image_crossbreed& image, int r)
    {
        const uchar* bits = image.constBits();
        if (bits == nullptr) {
            return nullptr;
        }
        return const_cast<unsigned char*>(bits) +
               static_cast<std::ptrdiff_t>(r) * static_cast<std::ptrdiff_t>(image.bytesPerLine());
    }
};

// ---------------------------------------------------------------------------
// Pixel iterator of the pixel-range form

// A position in an image's pixels in row order: the address of the current
// pixel, the address of the image's first pixel (row 0), the image width in
// pixels and the distance between pixels in bytes (the kind's bytes per
// pixel). Advancing moves by one pixel; iterators are equal when their
// addresses are.
template <typename Impl>
class unified_pixel_iterator
{
public:
    using pixel_type = typename band_access<Impl>::pixel_type;
    using iterator_category = std::forward_iterator_tag;
    using value_type = pixel_type;
    using difference_type = std::ptrdiff_t;
    using pointer_type = pixel_type*;
    using reference = pixel_type&;

    unsigned char* pointer = nullptr;
    unsigned char* first = nullptr;
    int width = 0;
    int step = 0;

    unified_pixel_iterator() = default;
    unified_pixel_iterator(unsigned char* address, unsigned char* first_pixel, int width_, int step_)
        : pointer(address)
        , first(first_pixel)
        , width(width_)
        , step(step_)
    {
    }

    // The pixel at the position, as the kind's pixel type (for kinds whose
    // depth varies, only meaningful at that pixel size; use `pointer`
    // otherwise).
    pixel_type& operator*() const { return *reinterpret_cast<pixel_type*>(pointer); }
    pixel_type* operator->() const { return reinterpret_cast<pixel_type*>(pointer); }

    unified_pixel_iterator& operator++()
    {
        pointer += step;
        return *this;
    }
    unified_pixel_iterator operator++(int)
    {
        unified_pixel_iterator before = *this;
        pointer += step;
        return before;
    }

    bool operator==(const unified_pixel_iterator& other) const { return pointer == other.pointer; }
    bool operator!=(const unified_pixel_iterator& other) const { return pointer != other.pointer; }

    // The pixel's index in row order, and its column and row, for images
    // whose rows are packed (no bytes between rows).
    std::ptrdiff_t index() const { return step != 0 ? (pointer - first) / step : 0; }
    int x() const { return width > 0 ? static_cast<int>(index() % width) : 0; }
    int y() const { return width > 0 ? static_cast<int>(index() / width) : 0; }
};

// ---------------------------------------------------------------------------
// Rectangle forms

// The pool of one rectangle-form instance (Impl void: the image-less form):
// N workers for a fixed count, else one per usable thread, whatever count
// "custom_core_count" gives at the first call. The image-less per-kind form
// shares its kind's pool.
template <typename Impl, int N>
thread_pool<void>& image_band_pool()
{
    static thread_pool<void> threads(N >= 1 ? N : usable_thread_count());
    return threads;
}

// Runs band_function(image, band) on bands of rectangle (whole rows, or
// whole columns when columns is true) on the instance's pool, and returns
// when every band of this call is done. The band function is copied once per
// band; all bands receive the same image object.
template <typename Impl, int N>
void image_threaded_process(image_unified<Impl>& image, QRect rectangle,
    std::function<void(image_unified<Impl>&, QRect)> band_function, bool columns = false)
{
    const int count = resolved_core_count(N);
    thread_pool<void>& threads = image_band_pool<Impl, N>();
    if (rectangle.isEmpty()) {
        return;
    }
    OLV_ASSERT(static_cast<bool>(band_function), "band_function", "olv::image_threaded_process");
    band_access<Impl>::prepare(image);
    image_unified<Impl>* const target = &image;
    run_bands(
        threads, rectangle, [target, function = std::move(band_function)](QRect band) { function(*target, band); },
        columns, count);
}

// The image-less form: band_function(band) on its own pool.
template <int N>
void image_threaded_process(QRect rectangle, std::function<void(QRect)> band_function, bool columns = false)
{
    const int count = resolved_core_count(N);
    run_bands(image_band_pool<void, N>(), rectangle, band_function, columns, count);
}

// The image-less form of one kind: the rectangle form of that kind, run on an
// empty image, whose bands all call the one given function object (which
// must be safe to call from several threads at once).
template <typename Impl, int N>
void image_threaded_process(QRect rectangle, std::function<void(QRect)> band_function, bool columns = false)
{
    if (!rectangle.isEmpty()) {
        OLV_ASSERT(static_cast<bool>(band_function), "band_function", "olv::image_threaded_process");
    }
    image_unified<Impl> empty;
    const std::function<void(QRect)>* const shared = &band_function;
    image_threaded_process<Impl, N>(
        empty, rectangle, [shared](image_unified<Impl>&, QRect band) { (*shared)(band); }, columns);
}

// ---------------------------------------------------------------------------
// Pixel-range form

namespace detail {

// The first exception of the bands of one pixel-range call.
struct pixel_band_errors
{
    std::atomic<bool> failed{false};
    std::exception_ptr first;

    void record(std::exception_ptr error) noexcept
    {
        bool expected = false;
        if (failed.compare_exchange_strong(expected, true)) {
            first = std::move(error);
        }
    }
};

inline void join_started(std::vector<thread>& threads) noexcept
{
    for (thread& t : threads) {
        if (t.handle && t.handle->joinable()) {
            t.handle->join();
        }
    }
}

} // namespace detail

// Cuts the image into count bands of whole rows (rows / count each, the last
// band the remainder), starts one olv::thread per band and calls
// band_function(image, begin, end, offset) on it, where begin and end are the
// iterators of the band's first pixel and of the pixel just past its last
// row, and offset is the band's byte distance from the image's first pixel.
// Returns once every band thread has been joined. Empty bands are called as
// well. An image whose pixels are narrower than a byte (a 1-bit QImage in a
// crossbreed) is refused with a failed toolkit assertion before any thread
// starts.
//
// Row addresses are computed in pointer-sized arithmetic, so images of 2 GiB
// and more are walked correctly; the offset parameter is 32 bits wide and
// wraps (modulo 2^32) for bands that start 4 GiB or more into the image.
//
// If a band thread cannot be started, the threads already running are
// joined and std::system_error leaves the call.
template <typename Impl, int N>
void image_threaded_process(image_unified<Impl>& image,
    std::function<void(image_unified<Impl>&, unified_pixel_iterator<Impl>, unified_pixel_iterator<Impl>, unsigned int)>
        band_function)
{
    using access = band_access<Impl>;
    using iterator = unified_pixel_iterator<Impl>;
    const int count = resolved_core_count(N);
    OLV_ASSERT(static_cast<bool>(band_function), "band_function", "olv::image_threaded_process");

    Impl& kind = image;
    access::prepare(kind);
    const int height = access::height(kind);
    const int rows = height < 0 ? 0 : height;
    const int width = access::width(kind);
    const int step = access::bytes_per_pixel(kind);
    // Pixels narrower than a byte (a 1-bit QImage) cannot be stepped through.
    OLV_ASSERT(rows == 0 || width <= 0 || step >= 1, "bytes_per_pixel()>=1", "olv::image_threaded_process");
    const int band_rows = rows / count;
    unsigned char* const first = access::row(kind, 0);

    detail::pixel_band_errors errors;
    image_unified<Impl>* const target = &image;
    {
        std::vector<thread> threads(static_cast<std::size_t>(count));
        try {
            for (int i = 0; i < count; ++i) {
                const int begin_row = i * band_rows;
                const int end_row = i + 1 < count ? (i + 1) * band_rows : rows;
                unsigned char* const begin_address = access::row(kind, begin_row);
                unsigned char* const end_address = access::row(kind, end_row);
                const auto offset = static_cast<unsigned int>(static_cast<std::uint64_t>(begin_address - first));
                const iterator begin(begin_address, first, width, step);
                const iterator end(end_address, first, width, step);
                threads[static_cast<std::size_t>(i)].start(
                    [target, errors_of_call = &errors, function = band_function, begin, end, offset](thread&) {
                        try {
                            function(*target, begin, end, offset);
                        } catch (...) {
                            errors_of_call->record(std::current_exception());
                        }
                    });
            }
        } catch (...) {
            detail::join_started(threads);
            throw;
        }
        detail::join_started(threads);
    }
    if (errors.first) {
        std::rethrow_exception(errors.first);
    }
}

} // namespace olv
