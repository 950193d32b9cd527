// Colour transforms shared between images, against building them afresh with
// Little CMS on the same profile.
//
// Families (a 64 x 48 photo carrying a linear-gamma RGB profile):
//   BM_transform_pair     the transforms to sRGB and back for the profile
//     ours: olv::shared_icc_transforms_for (key of the profile bytes, the
//           pair found in the cache)
//     ref:  cmsOpenProfileFromMem + cmsCreate_sRGBProfile + two
//           cmsCreateTransform (deleted again)
//   BM_profile_copy       a copy of the photo
//     ours: the olv::image_freeimage copy constructor (bitmap clone,
//           profile reopened, shared transforms)
//     ref:  FreeImage_Clone + the ref of BM_transform_pair (what a copy
//           with transforms of its own costs)
//   BM_profile_png_load   loading the photo as a PNG from memory
//     ours: olv::image_freeimage::loadFromData (decode in the image decoder
//           program, profile decision, shared transforms)
//     ref:  FreeImage_LoadFromMemory in this process + FreeImage_ConvertTo32Bits
//           + the ref of BM_transform_pair
// The inputs are small already; OLV_BENCH_SMOKE changes nothing.
#include "bench_common.h"
#include "../tests/support/rgb_profile.h"

#include "olv/image/icc_profile.h"
#include "olv/image/icc_transform_cache.h"
#include "olv/image/image_freeimage.h"
#include "olv/image/png_iccp.h"

#include <FreeImage.h>
#include <QBuffer>
#include <QImage>
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <memory>
#include <vector>

namespace {

constexpr int photo_width = 64;
constexpr int photo_height = 48;

// sRGB's primaries and white point with a linear tone curve.
const std::vector<unsigned char>& linear_profile()
{
    static const std::vector<unsigned char> bytes = [] {
        cmsHPROFILE profile = olv_test::make_linear_rgb_profile();
        std::vector<unsigned char> saved = olv::save_profile_to_memory(profile);
        cmsCloseProfile(profile);
        return saved;
    }();
    return bytes;
}

const QByteArray& photo_png()
{
    static const QByteArray bytes = [] {
        QImage image(photo_width, photo_height, QImage::Format_ARGB32);
        for (int y = 0; y < photo_height; ++y) {
            for (int x = 0; x < photo_width; ++x) {
                image.setPixel(x, y, qRgba(4 * x, 5 * y, (x * y) & 0xFF, 255));
            }
        }
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return olv::png_with_iccp(png, linear_profile());
    }();
    return bytes;
}

// The ref: the pair built afresh, as every image did for itself.
void fresh_pair(const std::vector<unsigned char>& profile)
{
    cmsHPROFILE from = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM forward = cmsCreateTransform(from, TYPE_BGRA_8, srgb, TYPE_BGRA_8, INTENT_PERCEPTUAL, 0);
    cmsHTRANSFORM reverse = cmsCreateTransform(srgb, TYPE_BGRA_8, from, TYPE_BGRA_8, INTENT_PERCEPTUAL, 0);
    benchmark::DoNotOptimize(forward);
    benchmark::DoNotOptimize(reverse);
    cmsDeleteTransform(forward);
    cmsDeleteTransform(reverse);
    cmsCloseProfile(srgb);
    cmsCloseProfile(from);
}

void BM_transform_pair_ours(benchmark::State& state)
{
    olv::image_freeimage::init();
    const std::vector<unsigned char>& profile = linear_profile();
    // One image holds the pair, as the photo does while its copies are made.
    olv::image_freeimage holder(photo_width, photo_height, true);
    FIICCPROFILE record{0, static_cast<DWORD>(profile.size()), const_cast<unsigned char*>(profile.data())};
    holder.set_icc_profile(&record);
    for (auto _ : state) {
        const olv::shared_icc_transforms pair = olv::shared_icc_transforms_for(
            olv::icc_transform_key_of_bytes(profile.data(), profile.size(), TYPE_BGRA_8, 0),
            [] { return std::shared_ptr<olv::icc_transform_pair>(); });
        benchmark::DoNotOptimize(pair.get());
    }
    if (holder.icc_profile_transform == nullptr) {
        state.SkipWithError("no transform");
    }
}

void BM_transform_pair_ref(benchmark::State& state)
{
    const std::vector<unsigned char>& profile = linear_profile();
    for (auto _ : state) {
        fresh_pair(profile);
    }
}

void BM_profile_copy_ours(benchmark::State& state)
{
    olv::image_freeimage::init();
    olv::image_freeimage source;
    {
        olv_bench::quiet_stdout quiet;
        source.loadFromData(photo_png());
    }
    if (source.icc_profile_transform == nullptr) {
        state.SkipWithError("the photo did not load with its profile");
        return;
    }
    for (auto _ : state) {
        const olv::image_freeimage copy(source);
        benchmark::DoNotOptimize(copy.icc_profile_transform);
    }
}

void BM_profile_copy_ref(benchmark::State& state)
{
    olv::image_freeimage::init();
    olv::image_freeimage source;
    {
        olv_bench::quiet_stdout quiet;
        source.loadFromData(photo_png());
    }
    const std::vector<unsigned char>& profile = linear_profile();
    for (auto _ : state) {
        FIBITMAP* copy = FreeImage_Clone(source.bitmap);
        fresh_pair(profile);
        FreeImage_Unload(copy);
    }
}

void BM_profile_png_load_ours(benchmark::State& state)
{
    olv::image_freeimage::init();
    const QByteArray& png = photo_png();
    olv_bench::quiet_stdout quiet;
    for (auto _ : state) {
        olv::image_freeimage image;
        if (!image.loadFromData(png) || image.icc_profile_transform == nullptr) {
            state.SkipWithError("the photo did not load with its profile");
            break;
        }
    }
}

void BM_profile_png_load_ref(benchmark::State& state)
{
    olv::image_freeimage::init();
    const QByteArray& png = photo_png();
    const std::vector<unsigned char>& profile = linear_profile();
    for (auto _ : state) {
        FIMEMORY* memory = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(const_cast<char*>(png.constData())),
            static_cast<DWORD>(png.size()));
        FIBITMAP* decoded = FreeImage_LoadFromMemory(FIF_PNG, memory, 0);
        FreeImage_CloseMemory(memory);
        FIBITMAP* converted = decoded != nullptr ? FreeImage_ConvertTo32Bits(decoded) : nullptr;
        fresh_pair(profile);
        if (converted != nullptr) {
            FreeImage_Unload(converted);
        }
        if (decoded != nullptr) {
            FreeImage_Unload(decoded);
        } else {
            state.SkipWithError("FreeImage could not read the photo");
            break;
        }
    }
}

} // namespace

BENCHMARK(BM_transform_pair_ours)->Name("BM_transform_pair/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_transform_pair_ref)->Name("BM_transform_pair/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_profile_copy_ours)->Name("BM_profile_copy/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_profile_copy_ref)->Name("BM_profile_copy/ref")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_profile_png_load_ours)->Name("BM_profile_png_load/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_profile_png_load_ref)->Name("BM_profile_png_load/ref")->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
