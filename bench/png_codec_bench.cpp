// Fast PNG encoder speed and size against libpng, plain zlib and FreeImage.
// Single-threaded; see README_png_codec.md for the targets and calibration.
//
// Inputs, generated with a fixed seed:
//   photo   6000 x 4000 RGBA, smooth gradients plus noise of +-3, alpha 255
//   cutout  the photo with about half of the pixels transparent black (ellipse)
//   flat    a few large single-colour regions
//   noise   1024 x 1024 random RGBA, the worst case (stored form)
// OLV_BENCH_SMOKE=1 shrinks them to a few hundred pixels a side;
// OLV_PNG_BENCH_WIDTH / OLV_PNG_BENCH_HEIGHT set the photo-sized inputs;
// OLV_PNG_BENCH_PHOTO names an image file (loaded with FreeImage) that
// replaces the generated photo (and, masked, the cut-out).
//
// Families (ours = fpng with flags 0, the one-pass coder with fixed codes, or
// flags 1, the two-pass coder with per-image codes):
//   BM_png_fpng0_vs_libpng1   ref: libpng at zlib level 1, default adaptive filters
//   BM_png_fpng0_vs_libpng6   ref: libpng at zlib level 6 (its default)
//   BM_png_fpng1_vs_libpng1, BM_png_fpng1_vs_libpng6, BM_png_fpng1_vs_libpng9
//   BM_png_fpng1_vs_fpng0     the cost of the second pass
//   BM_png_fpng0_vs_libpng1_up_rle  ref: libpng level 1, Up filter, Z_RLE (like for like)
//   BM_png_fpng0_vs_zlib_up1, _zlib_up6, _zlib_up_rle
//                             ref: zlib deflate of the Up-filtered rows at level 1,
//                             6, or level 1 with Z_RLE (deflate alone, no PNG framing)
//   BM_png_fpng0_vs_freeimage ref: FreeImage_SaveToMemory(FIF_PNG, flags 1)
//   BM_png_fpng2_stored/ours  the stored form alone
// Decode families (ours = fpng_decode_memory to RGBA; ref = libpng's
// png_image_begin_read_from_memory + png_image_finish_read to RGBA):
//   BM_png_decode_fpng0_vs_libpng_same   both read the same flags-0 file
//   BM_png_decode_fpng1_vs_libpng_same   both read the same flags-1 file
//   BM_png_decode_fpng0_vs_libpng6       ref reads libpng's own level-6 file
// Every row reports the input bytes processed (the image for encoders, the
// PNG file for decoders) and the output size in the counter "out_bytes"; a
// table of output sizes and size ratios goes to standard error at the end.
// libpng is loaded at run time.
#include "bench_common.h"

#include "fpng/fpng.h"
#include "fpng/fpng_internal.h"

#include <FreeImage.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Pixels are packed RGBA, top row first, with no padding between rows: pixel (x, y) starts at byte
// (y * w + x) * 4, and rgba.size() must equal w * h * 4. The encoders, the row pointer tables and
// the decode checks below all rely on that layout.
struct image
{
    uint32_t w = 0;
    uint32_t h = 0;
    bytes rgba;
};

// Unset, empty, non-numeric, zero and negative values all give the fallback. strtol stops at the
// first character that is not a digit, so "640px" counts as 640.
uint32_t env_or(const char* name, uint32_t fallback)
{
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') {
        return fallback;
    }
    const long n = std::strtol(v, nullptr, 10);
    return n > 0 ? uint32_t(n) : fallback;
}

// The state must never be zero, because shifts and xors of zero stay zero. Each generator makes
// its own instance with this fixed seed, so an image does not depend on which others were built
// before it.
struct xorshift
{
    uint64_t s = 0x2545F4914F6CDD1Dull;
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        // Callers get the upper half of the 64-bit state.
        return uint32_t(s >> 32);
    }
};

// The noise is drawn for every pixel, cut away or not, so at equal size the cut-out matches the
// photo exactly inside the ellipse.
image make_photo(uint32_t w, uint32_t h, bool cutout)
{
    // Widening w first makes the whole product 64-bit on a 64-bit platform; 40000 x 30000 x 4
    // would not fit in 32 bits.
    image im{w, h, bytes(size_t(w) * h * 4)};
    xorshift rng;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            // Coordinates are scaled to 0..1, so a smaller image shows the same gradients in fewer
            // pixels and not a corner of the large one.
            const double fx = double(x) / w;
            const double fy = double(y) / h;
            const double base[3] = {
                120 + 90 * std::sin(fx * 5.1 + fy * 1.3),
                110 + 80 * std::cos(fy * 4.3 - fx * 0.7),
                100 + 70 * std::sin((fx + fy) * 3.7 + 1.0),
            };
            uint8_t* p = &im.rgba[(size_t(y) * w + x) * 4];
            for (int k = 0; k < 3; ++k) {
                // The remainder is 0 to 6, so the noise is -3 to 3, drawn separately for each
                // colour channel.
                const int noise = int(rng.next() % 7) - 3;
                int v = int(base[k]) + noise;
                // With the present constants the values lie between about 27 and 213, so the clamp
                // matters only if amplitudes or offsets are changed.
                p[k] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
            p[3] = 255;
            if (cutout) {
                // Ellipse of half the area: semi-axes 0.399 of width and height.
                const double dx = (fx - 0.5) / 0.399;
                const double dy = (fy - 0.5) / 0.399;
                // The corner (0, 0) gives dx = dy = -1.253 and a sum of about 3.14, so it is
                // cleared; the centre gives 0 and stays.
                if (dx * dx + dy * dy > 1.0) {
                    // Colour is cleared along with alpha, so the outside is one long run of
                    // identical zero bytes.
                    std::memset(p, 0, 4);
                }
            }
        }
    }
    return im;
}

image make_flat(uint32_t w, uint32_t h)
{
    image im{w, h, bytes(size_t(w) * h * 4)};
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &im.rgba[(size_t(y) * w + x) * 4];
            // Bit 0 selects the right half and bit 1 the lower two thirds. At 6000 x 4000, pixel
            // (3000, 1332) is region 1 and (3000, 1333) is region 3.
            const int region = (x < w / 2 ? 0 : 1) + (y < h / 3 ? 0 : 2);
            static const uint8_t colours[4][4] = {{240, 240, 235, 255}, {30, 90, 160, 255}, {200, 40, 40, 255},
                {20, 20, 20, 255}};
            std::memcpy(p, colours[region], 4);
        }
    }
    return im;
}

// Alpha is random too, unlike in the photo, so no channel is left with a constant value to
// compress.
image make_noise(uint32_t side)
{
    image im{side, side, bytes(size_t(side) * side * 4)};
    xorshift rng;
    for (auto& b : im.rgba) {
        b = uint8_t(rng.next());
    }
    return im;
}

// An image file turned into top-down RGBA rows.
bool load_photo(const char* path, image& im)
{
    // The early returns come before im is touched, so after a failure the caller still holds an
    // empty image and can fill it another way.
    const FREE_IMAGE_FORMAT fif = FreeImage_GetFileType(path, 0);
    if (fif == FIF_UNKNOWN) {
        return false;
    }
    FIBITMAP* loaded = FreeImage_Load(fif, path, 0);
    if (loaded == nullptr) {
        return false;
    }
    // The conversion returns a separate bitmap, so the loaded one is released at once, whether or
    // not the conversion worked.
    FIBITMAP* bgra = FreeImage_ConvertTo32Bits(loaded);
    FreeImage_Unload(loaded);
    if (bgra == nullptr) {
        return false;
    }
    im.w = FreeImage_GetWidth(bgra);
    im.h = FreeImage_GetHeight(bgra);
    im.rgba.resize(size_t(im.w) * im.h * 4);
    for (uint32_t y = 0; y < im.h; ++y) {
        const uint8_t* src = FreeImage_GetScanLine(bgra, int(im.h - 1 - y));
        uint8_t* dst = &im.rgba[size_t(y) * im.w * 4];
        for (uint32_t x = 0; x < im.w; ++x) {
            // FreeImage's channel order in memory depends on the platform, so its index constants
            // pick the bytes; the output order is always R, G, B, A.
            dst[4 * x + 0] = src[4 * x + FI_RGBA_RED];
            dst[4 * x + 1] = src[4 * x + FI_RGBA_GREEN];
            dst[4 * x + 2] = src[4 * x + FI_RGBA_BLUE];
            dst[4 * x + 3] = src[4 * x + FI_RGBA_ALPHA];
        }
    }
    FreeImage_Unload(bgra);
    return true;
}

// Applies the same ellipse as make_photo to a loaded image. Keep the 0.399 in both places equal,
// or the cut-out will cover a different share depending on its source.
void cut_out(image& im)
{
    for (uint32_t y = 0; y < im.h; ++y) {
        for (uint32_t x = 0; x < im.w; ++x) {
            const double dx = (double(x) / im.w - 0.5) / 0.399;
            const double dy = (double(y) / im.h - 0.5) / 0.399;
            if (dx * dx + dy * dy > 1.0) {
                std::memset(&im.rgba[(size_t(y) * im.w + x) * 4], 0, 4);
            }
        }
    }
}

// Each image is built on first use and kept until exit, so only inputs of benchmarks that really
// run cost time. Map nodes do not move on insertion, so returned references stay valid while
// others are added. Callers fetch the image before their timed loop.
const image& input(const std::string& name)
{
    static std::map<std::string, image> cache;
    auto it = cache.find(name);
    if (it != cache.end()) {
        return it->second;
    }
    const uint32_t w = env_or("OLV_PNG_BENCH_WIDTH", uint32_t(olv_bench::size(6000, 320)));
    const uint32_t h = env_or("OLV_PNG_BENCH_HEIGHT", uint32_t(olv_bench::size(4000, 240)));
    image im;
    const char* photo_path = std::getenv("OLV_PNG_BENCH_PHOTO");
    // The file replaces only these two names. If it cannot be loaded, the condition is false and
    // the chain goes on to the generated version.
    if ((name == "photo" || name == "cutout") && photo_path && *photo_path && load_photo(photo_path, im)) {
        if (name == "cutout") {
            cut_out(im);
        }
    } else if (name == "photo") {
        im = make_photo(w, h, false);
    } else if (name == "cutout") {
        im = make_photo(w, h, true);
    } else if (name == "flat") {
        im = make_flat(w, h);
    } else {
        // Every name not matched above ends up here. The noise image is square and ignores the
        // width and height overrides.
        im = make_noise(uint32_t(olv_bench::size(1024, 128)));
    }
    return cache.emplace(name, std::move(im)).first->second;
}

// ---------------------------------------------------------------------------
// libpng through dlopen

struct libpng_reader
{
    // decltype takes the exact signature from png.h without evaluating the operand, so the
    // compiler checks calls through the pointer while the program needs no link against libpng.
    decltype(&png_image_begin_read_from_memory) begin_read_from_memory = nullptr;
    decltype(&png_image_finish_read) finish_read = nullptr;
    decltype(&png_image_free) image_free = nullptr;
    // True only when every pointer above was found. Callers must test it before calling through
    // any of them.
    bool ok = false;

    static const libpng_reader& get()
    {
        // The static is initialised once, on the first call. The library handle is never closed,
        // because the stored pointers must stay usable until the program ends.
        static const libpng_reader r = [] {
            libpng_reader a;
            void* h = dlopen("libpng16.so.16", RTLD_NOW | RTLD_LOCAL);
            if (h == nullptr) {
                return a;
            }
            auto load = [h](auto& fn, const char* name) {
                // dlsym returns an untyped pointer; the cast takes its target type from the member
                // being filled, so one lambda serves all signatures.
                fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(h, name));
                return fn != nullptr;
            };
            // The chain stops at the first missing symbol, leaving the later pointers null and ok
            // false.
            a.ok = load(a.begin_read_from_memory, "png_image_begin_read_from_memory")
                && load(a.finish_read, "png_image_finish_read") && load(a.image_free, "png_image_free");
            return a;
        }();
        return r;
    }
};

// Holds the row-based write interface, resolved the same way as the reader. Keeping the two apart
// means a symbol missing from one does not disable the other.
struct libpng_writer
{
    decltype(&png_create_write_struct) create_write_struct = nullptr;
    decltype(&png_create_info_struct) create_info_struct = nullptr;
    decltype(&png_destroy_write_struct) destroy_write_struct = nullptr;
    // The png_jmpbuf macro would call this function by name and so need linking; libpng_encode
    // does the same step through the pointer.
    decltype(&png_set_longjmp_fn) set_longjmp_fn = nullptr;
    decltype(&png_set_write_fn) set_write_fn = nullptr;
    decltype(&png_get_io_ptr) get_io_ptr = nullptr;
    decltype(&png_set_IHDR) set_IHDR = nullptr;
    decltype(&png_set_compression_level) set_compression_level = nullptr;
    decltype(&png_set_compression_strategy) set_compression_strategy = nullptr;
    decltype(&png_set_filter) set_filter = nullptr;
    decltype(&png_set_rows) set_rows = nullptr;
    decltype(&png_write_png) write_png = nullptr;
    bool ok = false;

    static const libpng_writer& get()
    {
        static const libpng_writer w = [] {
            libpng_writer a;
            void* h = dlopen("libpng16.so.16", RTLD_NOW | RTLD_LOCAL);
            if (h == nullptr) {
                return a;
            }
            auto load = [h](auto& fn, const char* name) {
                fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(h, name));
                return fn != nullptr;
            };
            a.ok = load(a.create_write_struct, "png_create_write_struct")
                && load(a.create_info_struct, "png_create_info_struct")
                && load(a.destroy_write_struct, "png_destroy_write_struct")
                && load(a.set_longjmp_fn, "png_set_longjmp_fn") && load(a.set_write_fn, "png_set_write_fn")
                && load(a.get_io_ptr, "png_get_io_ptr") && load(a.set_IHDR, "png_set_IHDR")
                && load(a.set_compression_level, "png_set_compression_level")
                && load(a.set_compression_strategy, "png_set_compression_strategy")
                && load(a.set_filter, "png_set_filter") && load(a.set_rows, "png_set_rows")
                && load(a.write_png, "png_write_png");
            return a;
        }();
        return w;
    }
};

// The io pointer is the output vector that libpng_encode passed to set_write_fn. libpng calls this
// once per piece of output, so the file grows by appending.
void append_to_vector(png_structp png, png_bytep data, size_t size)
{
    auto* out = static_cast<bytes*>(libpng_writer::get().get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

// An explicit empty callback is needed: given a null flush function, libpng installs its default,
// which treats the io pointer as a FILE.
void flush_nothing(png_structp)
{
}

// Writes an RGBA image with libpng. filters < 0 keeps libpng's default
// adaptive choice; strategy < 0 keeps the default strategy.
bool libpng_encode(const image& im, int level, int filters, int strategy, const std::vector<png_bytep>& rows, bytes& out)
{
    const libpng_writer& api = libpng_writer::get();
    // clear keeps the capacity, so when the caller reuses the vector, later iterations avoid most
    // of the growth.
    out.clear();
    // libpng compares this header version with the loaded library and returns null if they are
    // incompatible. The null error handlers select the defaults, which report an error by longjmp.
    png_structp png = api.create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) {
        return false;
    }
    png_infop info = api.create_info_struct(png);
    // Any libpng error below jumps back here with a nonzero value and takes the failure path. png
    // and info are set before setjmp and not changed after it, so both are still defined then. Do
    // not add locals with destructors below, since longjmp would skip them.
    if (info == nullptr || setjmp(*api.set_longjmp_fn(png, longjmp, sizeof(jmp_buf)))) {
        api.destroy_write_struct(&png, &info);
        return false;
    }
    api.set_write_fn(png, &out, append_to_vector, flush_nothing);
    api.set_IHDR(png, info, im.w, im.h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    api.set_compression_level(png, level);
    // The sentinel has to be negative, because 0 is a real argument for both settings: no filters,
    // and zlib's default strategy.
    if (filters >= 0) {
        api.set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    }
    if (strategy >= 0) {
        api.set_compression_strategy(png, strategy);
    }
    // libpng's row type is not const, but writing only reads the pixels. The row table must stay
    // alive until write_png returns.
    api.set_rows(png, info, const_cast<png_bytepp>(rows.data()));
    api.write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    api.destroy_write_struct(&png, &info);
    return true;
}

// ---------------------------------------------------------------------------
// Rows

// Output sizes per (encoder, input), printed at the end.
std::map<std::pair<std::string, std::string>, size_t>& sizes()
{
    // Encoders that appear in several families, and repeated runs of one benchmark, overwrite the
    // same entry.
    static std::map<std::pair<std::string, std::string>, size_t> m;
    return m;
}

void report(benchmark::State& state, const image& im, size_t out_size, const std::string& encoder,
    const std::string& input_name)
{
    // The uncompressed image size is counted for every encoder, so throughput can be compared
    // directly even when the output sizes differ.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(im.rgba.size()));
    state.counters["out_bytes"] = double(out_size);
    // print_size_table finds entries by exact label, so a renamed encoder label must be changed
    // there too.
    sizes()[{encoder, input_name}] = out_size;
}

void run_fpng(benchmark::State& state, const std::string& name, uint32_t flags)
{
    const image& im = input(name);
    bytes out;
    for (auto _ : state) {
        if (!fpng::fpng_encode_image_to_memory(im.rgba.data(), im.w, im.h, 4, out, flags)) {
            state.SkipWithError("fpng refused the image");
            // Returning here skips report, so a failed run leaves no size in the table.
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    // The label holds the numeric flag value, and the table looks up "fpng0", "fpng1" and "fpng2".
    // Renumbered flags would show up there as zeros.
    report(state, im, out.size(), "fpng" + std::to_string(flags), name);
}

void run_libpng(benchmark::State& state, const std::string& name, int level, int filters, int strategy)
{
    if (!libpng_writer::get().ok) {
        state.SkipWithError("libpng16.so.16 could not be loaded");
        return;
    }
    const image& im = input(name);
    // The row table is built once, outside the timed loop, so only the encoding is measured.
    std::vector<png_bytep> rows(im.h);
    for (uint32_t y = 0; y < im.h; ++y) {
        rows[y] = const_cast<png_bytep>(&im.rgba[size_t(y) * im.w * 4]);
    }
    bytes out;
    for (auto _ : state) {
        if (!libpng_encode(im, level, filters, strategy, rows, out)) {
            state.SkipWithError("libpng failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Defaults give plain names such as "libpng6", which the table looks up. Level 1 with the Up
    // filter and Z_RLE becomes "libpng1_filters32_strategy3" and cannot overwrite "libpng1".
    report(state, im, out.size(),
        "libpng" + std::to_string(level) + (filters >= 0 ? "_filters" + std::to_string(filters) : std::string())
            + (strategy >= 0 ? "_strategy" + std::to_string(strategy) : std::string()),
        name);
}

// Up filter (as the fast encoder does it) and one raw zlib stream.
void run_zlib_up(benchmark::State& state, const std::string& name, int level, int strategy)
{
    const image& im = input(name);
    const size_t r = size_t(im.w) * 4;
    // Each filtered row has one extra byte for the PNG filter type: 6000 x 4000 gives 24001 x 4000
    // = 96,004,000 bytes.
    bytes filtered((r + 1) * im.h);
    bytes out;
    for (auto _ : state) {
        // Filtering is inside the timed loop because the PNG encoders have to do it as well.
        for (uint32_t y = 0; y < im.h; ++y) {
            const uint8_t* row = &im.rgba[y * r];
            // Row 0 has no row above, so it uses type 0 (None) and a null previous row; the others
            // use type 2 (Up).
            fpng::apply_filter(y ? 2 : 0, im.w, 4, row, y ? row - r : nullptr, &filtered[y * (r + 1)]);
        }
        z_stream zs;
        // Zeroed allocator fields make zlib use its own default allocation functions.
        std::memset(&zs, 0, sizeof(zs));
        deflateInit2(&zs, level, Z_DEFLATED, 15, 8, strategy);
        // deflateBound gives the worst-case size, so one deflate call with Z_FINISH can complete
        // the stream without a loop for more output space.
        out.resize(deflateBound(&zs, uLong(filtered.size())));
        zs.next_in = filtered.data();
        zs.avail_in = uInt(filtered.size());
        zs.next_out = out.data();
        zs.avail_out = uInt(out.size());
        const int rc = deflate(&zs, Z_FINISH);
        out.resize(zs.total_out);
        // The stream is released before rc is tested, so the failure path needs no cleanup of its
        // own.
        deflateEnd(&zs);
        if (rc != Z_STREAM_END) {
            state.SkipWithError("deflate failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    report(state, im, out.size(), "zlib_up" + std::to_string(level) + "_strategy" + std::to_string(strategy), name);
}

// FreeImage's PNG writer with flags 1 (fastest zlib level), on a bitmap
// prepared outside the timed loop.
void run_freeimage(benchmark::State& state, const std::string& name)
{
    const image& im = input(name);
    FIBITMAP* bmp = FreeImage_Allocate(int(im.w), int(im.h), 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK,
        FI_RGBA_BLUE_MASK);
    if (bmp == nullptr) {
        state.SkipWithError("FreeImage_Allocate failed");
        return;
    }
    for (uint32_t y = 0; y < im.h; ++y) {
        // The reverse of load_photo: the top image row goes to the last scan line, since the
        // bitmap is stored bottom-up.
        uint8_t* dst = FreeImage_GetScanLine(bmp, int(im.h - 1 - y));
        const uint8_t* src = &im.rgba[size_t(y) * im.w * 4];
        for (uint32_t x = 0; x < im.w; ++x) {
            dst[4 * x + FI_RGBA_RED] = src[4 * x + 0];
            dst[4 * x + FI_RGBA_GREEN] = src[4 * x + 1];
            dst[4 * x + FI_RGBA_BLUE] = src[4 * x + 2];
            dst[4 * x + FI_RGBA_ALPHA] = src[4 * x + 3];
        }
    }
    size_t out_size = 0;
    for (auto _ : state) {
        FIMEMORY* mem = FreeImage_OpenMemory(nullptr, 0);
        const BOOL ok = FreeImage_SaveToMemory(FIF_PNG, bmp, mem, 1);
        // After saving, the stream position is at the end of the data and so equals the file size.
        // It has to be read before the stream is closed.
        out_size = size_t(FreeImage_TellMemory(mem));
        FreeImage_CloseMemory(mem);
        if (!ok) {
            state.SkipWithError("FreeImage_SaveToMemory failed");
            // break and not return, so that the bitmap below is still unloaded.
            break;
        }
    }
    FreeImage_Unload(bmp);
    report(state, im, out_size, "freeimage", name);
}

// ---------------------------------------------------------------------------
// Decode rows

// The files the decoders read, encoded once per input: "fpng0", "fpng1" or
// "libpng6".
const bytes& encoded_file(const std::string& name, const std::string& kind)
{
    // Both decoders get the same bytes for a given input and kind, and encoding is done before
    // their timed loops. Returned references stay valid, as in input().
    static std::map<std::pair<std::string, std::string>, bytes> cache;
    const auto key = std::make_pair(name, kind);
    auto it = cache.find(key);
    if (it != cache.end()) {
        return it->second;
    }
    const image& im = input(name);
    bytes file;
    if (kind == "libpng6") {
        std::vector<png_bytep> rows(im.h);
        for (uint32_t y = 0; y < im.h; ++y) {
            rows[y] = const_cast<png_bytep>(&im.rgba[size_t(y) * im.w * 4]);
        }
        if (!libpng_writer::get().ok || !libpng_encode(im, 6, -1, -1, rows, file)) {
            // An empty vector marks a failed encode. It is cached as well, so the encode is not
            // tried again.
            file.clear();
        }
    } else if (!fpng::fpng_encode_image_to_memory(im.rgba.data(), im.w, im.h, 4, file,
                   kind == "fpng1" ? fpng::encode_flag_two_pass : 0)) {
        file.clear();
    }
    return cache.emplace(key, std::move(file)).first->second;
}

void report_decode(benchmark::State& state, const bytes& file, size_t out_size)
{
    // Decoder throughput counts compressed file bytes, not pixels. Nothing is added to sizes()
    // here, so decode rows do not affect the table.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
    state.counters["out_bytes"] = double(out_size);
}

void run_fpng_decode(benchmark::State& state, const std::string& name, const std::string& kind)
{
    const bytes& file = encoded_file(name, kind);
    const image& im = input(name);
    bytes out;
    uint32_t w = 0, h = 0, c = 0;
    for (auto _ : state) {
        const int rc = fpng::fpng_decode_memory(file.data(), uint32_t(file.size()), out, w, h, c, 4);
        // The size is compared in each iteration; the pixels are compared once after the loop,
        // where the cost is not timed.
        if (rc != fpng::decode_ok || w != im.w || h != im.h) {
            state.SkipWithError("fpng_decode_memory failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    if (out != im.rgba) {
        state.SkipWithError("fpng_decode_memory decoded other pixels");
        return;
    }
    report_decode(state, file, out.size());
}

void run_libpng_decode(benchmark::State& state, const std::string& name, const std::string& kind)
{
    const libpng_reader& api = libpng_reader::get();
    const bytes& file = encoded_file(name, kind);
    // Besides a missing library, this catches an empty file left by a failed encode.
    if (!api.ok || file.empty()) {
        state.SkipWithError("libpng16.so.16 could not be loaded");
        return;
    }
    const image& im = input(name);
    bytes out(im.rgba.size());
    for (auto _ : state) {
        png_image pi;
        // The simplified API needs a zeroed structure with the version set before the first call.
        std::memset(&pi, 0, sizeof(pi));
        pi.version = PNG_IMAGE_VERSION;
        if (!api.begin_read_from_memory(&pi, file.data(), file.size())) {
            state.SkipWithError("png_image_begin_read_from_memory failed");
            return;
        }
        // The format goes between the two calls: begin_read fills in the file's own format, and
        // finish_read converts to whatever is set here.
        pi.format = PNG_FORMAT_RGBA;
        // The size test must come first. out was allocated for im, and finish_read writes as many
        // rows and columns as the file declares. The stride of 0 asks for tightly packed rows,
        // which the comparison with im.rgba needs.
        if (pi.width != im.w || pi.height != im.h || !api.finish_read(&pi, nullptr, out.data(), 0, nullptr)) {
            api.image_free(&pi);
            state.SkipWithError("png_image_finish_read failed");
            return;
        }
        api.image_free(&pi);
        benchmark::DoNotOptimize(out.data());
    }
    if (out != im.rgba) {
        state.SkipWithError("libpng decoded other pixels");
        return;
    }
    report_decode(state, file, out.size());
}

void print_size_table()
{
    const auto& m = sizes();
    if (m.empty()) {
        return;
    }
    // An encoder that did not run for this input, for example because of a benchmark filter, reads
    // as 0.
    auto get = [&](const std::string& enc, const std::string& in) -> double {
        const auto it = m.find({enc, in});
        return it == m.end() ? 0.0 : double(it->second);
    };
    // Standard error keeps the table apart from the benchmark report, which goes to standard
    // output by default.
    std::cerr << "\nOutput sizes (bytes) and size ratios\n";
    std::cerr << "input      fpng0      fpng1      fpng2    libpng1    libpng6    libpng9  fpng0/l6  fpng1/l6  "
                 "fpng1/fpng0\n";
    for (const char* in : {"photo", "cutout", "flat", "noise"}) {
        const double f0 = get("fpng0", in), f1 = get("fpng1", in), f2 = get("fpng2", in);
        const double l1 = get("libpng1", in), l6 = get("libpng6", in), l9 = get("libpng9", in);
        char line[256];
        // A ratio with a missing denominator prints as 0.000. For example, f1 = 30 and l6 = 40
        // give 0.750, meaning fpng's file is a quarter smaller.
        std::snprintf(line, sizeof(line), "%-7s %10.0f %10.0f %10.0f %10.0f %10.0f %10.0f %9.3f %9.3f %11.3f\n", in,
            f0, f1, f2, l1, l6, l9, l6 > 0 ? f0 / l6 : 0.0, l6 > 0 ? f1 / l6 : 0.0, f0 > 0 ? f1 / f0 : 0.0);
        std::cerr << line;
    }
}

// These names choose the branch in input(). A new name needs its own branch there, or it gets the
// noise image, and must be added to the list in print_size_table to be shown.
const char* const inputs[] = {"photo", "cutout", "flat", "noise"};

void register_all()
{
    for (const char* in : inputs) {
        const std::string name = in;
        // Builds names such as "BM_png_fpng0_vs_libpng1/ours/photo". Capturing by reference is
        // fine here because reg is called only within this loop pass.
        auto reg = [&](const std::string& family, const char* member, auto fn) {
            benchmark::RegisterBenchmark((family + "/" + member + "/" + name).c_str(), fn)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        };
        // The benchmark functions run long after this loop has ended, so they hold their own copy
        // of name.
        auto fpng0 = [name](benchmark::State& s) { run_fpng(s, name, 0); };
        auto fpng1 = [name](benchmark::State& s) { run_fpng(s, name, fpng::encode_flag_two_pass); };
        // Returns a benchmark function for the given level; -1, -1 leaves filters and strategy at
        // libpng's defaults.
        auto libpng = [name](int level) {
            return [name, level](benchmark::State& s) { run_libpng(s, name, level, -1, -1); };
        };
        // The same function is registered again as "ours" in each family, so every reference has a
        // partner measured next to it.
        reg("BM_png_fpng0_vs_libpng1", "ours", fpng0);
        reg("BM_png_fpng0_vs_libpng1", "ref", libpng(1));
        reg("BM_png_fpng0_vs_libpng6", "ours", fpng0);
        reg("BM_png_fpng0_vs_libpng6", "ref", libpng(6));
        reg("BM_png_fpng1_vs_libpng1", "ours", fpng1);
        reg("BM_png_fpng1_vs_libpng1", "ref", libpng(1));
        reg("BM_png_fpng1_vs_libpng6", "ours", fpng1);
        reg("BM_png_fpng1_vs_libpng6", "ref", libpng(6));
        reg("BM_png_fpng1_vs_libpng9", "ours", fpng1);
        reg("BM_png_fpng1_vs_libpng9", "ref", libpng(9));
        reg("BM_png_fpng1_vs_fpng0", "ours", fpng1);
        reg("BM_png_fpng1_vs_fpng0", "ref", fpng0);
        reg("BM_png_fpng0_vs_libpng1_up_rle", "ours", fpng0);
        reg("BM_png_fpng0_vs_libpng1_up_rle", "ref",
            [name](benchmark::State& s) { run_libpng(s, name, 1, PNG_FILTER_UP, Z_RLE); });
        reg("BM_png_fpng0_vs_zlib_up1", "ours", fpng0);
        reg("BM_png_fpng0_vs_zlib_up1", "ref",
            [name](benchmark::State& s) { run_zlib_up(s, name, 1, Z_DEFAULT_STRATEGY); });
        reg("BM_png_fpng0_vs_zlib_up6", "ours", fpng0);
        reg("BM_png_fpng0_vs_zlib_up6", "ref",
            [name](benchmark::State& s) { run_zlib_up(s, name, 6, Z_DEFAULT_STRATEGY); });
        reg("BM_png_fpng0_vs_zlib_up_rle", "ours", fpng0);
        reg("BM_png_fpng0_vs_zlib_up_rle", "ref", [name](benchmark::State& s) { run_zlib_up(s, name, 1, Z_RLE); });
        reg("BM_png_fpng0_vs_freeimage", "ours", fpng0);
        reg("BM_png_fpng0_vs_freeimage", "ref", [name](benchmark::State& s) { run_freeimage(s, name); });
        reg("BM_png_fpng2_stored", "ours",
            [name](benchmark::State& s) { run_fpng(s, name, fpng::encode_flag_stored); });

        // kind is kept as a bare pointer, which works because the callers pass string literals
        // that live for the whole program.
        auto fpng_decode = [name](const char* kind) {
            return [name, kind](benchmark::State& s) { run_fpng_decode(s, name, kind); };
        };
        auto libpng_decode = [name](const char* kind) {
            return [name, kind](benchmark::State& s) { run_libpng_decode(s, name, kind); };
        };
        reg("BM_png_decode_fpng0_vs_libpng_same", "ours", fpng_decode("fpng0"));
        reg("BM_png_decode_fpng0_vs_libpng_same", "ref", libpng_decode("fpng0"));
        reg("BM_png_decode_fpng1_vs_libpng_same", "ours", fpng_decode("fpng1"));
        reg("BM_png_decode_fpng1_vs_libpng_same", "ref", libpng_decode("fpng1"));
        // Here the two sides read different files, and each throughput is based on its own file's
        // size, so compare the times and not the bytes per second.
        reg("BM_png_decode_fpng0_vs_libpng6", "ours", fpng_decode("fpng0"));
        reg("BM_png_decode_fpng0_vs_libpng6", "ref", libpng_decode("libpng6"));
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Registration only stores the functions; no image is built or encoded until the benchmarks
    // run.
    register_all();
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv, so whatever is left is an unknown argument
    // and ends the program with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    // Has to follow the run, which is what fills sizes(). If no encoder finished, nothing is
    // printed.
    print_size_table();
    benchmark::Shutdown();
    return 0;
}
