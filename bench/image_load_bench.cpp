// Loading into the FreeImage-backed image, against plain FreeImage and Little
// CMS on the same input.
//
// Families:
//   BM_load_jpeg          a generated 6000 x 4000 JPEG (quality 90) in memory
//     ours: olv::image_freeimage::loadFromData (decode in the image decoder
//           program, which writes the rows top first and in 32 bits into
//           its reply; the reply's pixels used in place as the bitmap,
//           profile decision, embedded profile, D50 test, transforms)
//     ref:  FreeImage_LoadFromMemory(JPEG_ACCURATE) + FreeImage_ConvertTo32Bits
//   BM_decoder_start      a 1 x 1 PNG through the image decoder program
//     ours: olv::image_decode (hand over to the program kept running, take
//           the reply; the program's start is paid by the first iteration)
//     ref:  FreeImage_LoadFromMemory in this process
//   BM_non_d50_conversion 24 MP of 32-bit pixels, linear-gamma RGB to sRGB
//     ours: the loader's in-place conversion over the bitmap
//           (olv::detail::transform_pixels_in_place)
//     ref:  one cmsDoTransform over a packed buffer of the same pixels
// OLV_BENCH_SMOKE=1 shrinks the inputs to 600 x 400.
#include "bench_common.h"
#include "../tests/support/rgb_profile.h"

#include "olv/image/image_decode.h"
#include "olv/image/image_freeimage.h"

#include <FreeImage.h>
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <streambuf>
#include <vector>

namespace {

int bench_width()
{
    return olv_bench::size(6000, 600);
}

int bench_height()
{
    return olv_bench::size(4000, 400);
}

// A photo-like 24-bit picture: smooth gradients plus a little noise.
FIBITMAP* make_picture(int width, int height)
{
    FIBITMAP* bitmap = FreeImage_Allocate(width, height, 24);
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (int y = 0; y < height; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap, y);
        for (int x = 0; x < width; ++x) {
            const int base_r = 255 * x / width;
            const int base_g = 255 * y / height;
            const int base_b = 128 + (x - y) % 97;
            row[3 * x + FI_RGBA_RED] = static_cast<BYTE>(std::clamp(base_r + noise(random), 0, 255));
            row[3 * x + FI_RGBA_GREEN] = static_cast<BYTE>(std::clamp(base_g + noise(random), 0, 255));
            row[3 * x + FI_RGBA_BLUE] = static_cast<BYTE>(std::clamp(base_b + noise(random), 0, 255));
        }
    }
    return bitmap;
}

// The picture written by FreeImage in format (which unloads it).
std::vector<unsigned char> encoded(FIBITMAP* picture, FREE_IMAGE_FORMAT format, int flags)
{
    FIMEMORY* memory = FreeImage_OpenMemory();
    FreeImage_SaveToMemory(format, picture, memory, flags);
    BYTE* data = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(memory, &data, &size);
    std::vector<unsigned char> result(data, data + size);
    FreeImage_CloseMemory(memory);
    FreeImage_Unload(picture);
    return result;
}

const std::vector<unsigned char>& jpeg_bytes()
{
    static const std::vector<unsigned char> bytes = [] {
        olv::image_freeimage::init();
        return encoded(make_picture(bench_width(), bench_height()), FIF_JPEG, 90);
    }();
    return bytes;
}

using olv_bench::quiet_stdout;

void BM_load_jpeg_ours(benchmark::State& state)
{
    const QByteArray bytes(reinterpret_cast<const char*>(jpeg_bytes().data()), static_cast<int>(jpeg_bytes().size()));
    quiet_stdout quiet;
    for (auto _ : state) {
        olv::image_freeimage image;
        const bool loaded = image.loadFromData(bytes);
        benchmark::DoNotOptimize(loaded);
        if (!loaded || image.bytes_per_pixel() != 4) {
            state.SkipWithError("load failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * bench_width() * bench_height());
}

void BM_load_jpeg_ref(benchmark::State& state)
{
    const std::vector<unsigned char>& bytes = jpeg_bytes();
    for (auto _ : state) {
        FIMEMORY* memory = FreeImage_OpenMemory(const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
        FIBITMAP* decoded = FreeImage_LoadFromMemory(FIF_JPEG, memory, JPEG_ACCURATE);
        FreeImage_CloseMemory(memory);
        FIBITMAP* converted = FreeImage_ConvertTo32Bits(decoded);
        FreeImage_Unload(decoded);
        if (converted == nullptr) {
            state.SkipWithError("load failed");
            break;
        }
        FreeImage_Unload(converted);
    }
    state.SetItemsProcessed(state.iterations() * bench_width() * bench_height());
}

// The smallest PNG: one grey pixel.
const std::vector<unsigned char>& one_pixel_png()
{
    static const std::vector<unsigned char> bytes = [] {
        olv::image_freeimage::init();
        return encoded(FreeImage_Allocate(1, 1, 8), FIF_PNG, 0);
    }();
    return bytes;
}

void BM_decoder_start_ours(benchmark::State& state)
{
    const std::vector<unsigned char>& bytes = one_pixel_png();
    for (auto _ : state) {
        olv::image_decoded decoded;
        std::string error;
        olv::image_decode_failure failure = olv::image_decode_failure::none;
        if (!olv::image_decode(bytes.data(), bytes.size(), -1, decoded, error, failure)) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(decoded.pixels);
    }
}

void BM_decoder_start_ref(benchmark::State& state)
{
    const std::vector<unsigned char>& bytes = one_pixel_png();
    for (auto _ : state) {
        FIMEMORY* memory = FreeImage_OpenMemory(const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
        FIBITMAP* decoded = FreeImage_LoadFromMemory(FIF_PNG, memory, 0);
        FreeImage_CloseMemory(memory);
        if (decoded == nullptr) {
            state.SkipWithError("load failed");
            break;
        }
        FreeImage_Unload(decoded);
    }
}

// Linear-gamma RGB with sRGB primaries -> sRGB, on 32-bit BGRA pixels.
cmsHTRANSFORM linear_to_srgb()
{
    return olv_test::make_linear_to_srgb_transform(TYPE_BGRA_8);
}

std::vector<std::uint32_t> source_pixels()
{
    const std::size_t count = static_cast<std::size_t>(bench_width()) * bench_height();
    std::vector<std::uint32_t> pixels(count);
    std::mt19937 random(777);
    for (std::uint32_t& p : pixels) {
        p = random();
    }
    return pixels;
}

void BM_non_d50_conversion_ours(benchmark::State& state)
{
    olv::image_freeimage::init();
    const std::vector<std::uint32_t> source = source_pixels();
    olv::image_freeimage image(bench_width(), bench_height(), true);
    cmsHTRANSFORM transform = linear_to_srgb();
    const std::size_t row_bytes = static_cast<std::size_t>(bench_width()) * 4;
    for (auto _ : state) {
        state.PauseTiming();
        for (int y = 0; y < image.height(); ++y) {
            std::memcpy(image.data_row(y), source.data() + static_cast<std::size_t>(y) * bench_width(), row_bytes);
        }
        state.ResumeTiming();
        olv::detail::transform_pixels_in_place(transform, image.bitmap);
        benchmark::ClobberMemory();
    }
    cmsDeleteTransform(transform);
    state.SetItemsProcessed(state.iterations() * bench_width() * bench_height());
}

void BM_non_d50_conversion_ref(benchmark::State& state)
{
    const std::vector<std::uint32_t> source = source_pixels();
    std::vector<std::uint32_t> buffer(source.size());
    cmsHTRANSFORM transform = linear_to_srgb();
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(buffer.data(), source.data(), source.size() * 4);
        state.ResumeTiming();
        cmsDoTransform(transform, buffer.data(), buffer.data(), static_cast<cmsUInt32Number>(buffer.size()));
        benchmark::ClobberMemory();
    }
    cmsDeleteTransform(transform);
    state.SetItemsProcessed(state.iterations() * bench_width() * bench_height());
}

} // namespace

BENCHMARK(BM_load_jpeg_ours)->Name("BM_load_jpeg/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_load_jpeg_ref)->Name("BM_load_jpeg/ref")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_decoder_start_ours)->Name("BM_decoder_start/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_decoder_start_ref)->Name("BM_decoder_start/ref")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_non_d50_conversion_ours)
    ->Name("BM_non_d50_conversion/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_non_d50_conversion_ref)
    ->Name("BM_non_d50_conversion/ref")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
