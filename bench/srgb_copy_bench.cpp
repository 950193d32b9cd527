// The sRGB copy a format without a profile is written from: a 24 MP RGBA
// image in a wide-gamut profile (Adobe RGB (1998)'s primaries and curve),
// converted into a new bitmap of the same kind.
//
// Families:
//   BM_srgb_copy  ours: olv::detail::srgb_copy (the shared transform to sRGB,
//                       rows copied and converted in place in bands on the
//                       toolkit's pool)
//                 ref:  a new FreeImage bitmap filled by one
//                       cmsDoTransformLineStride call of Little CMS over the
//                       whole image (alpha copied by the transform)
// Both end with a new bitmap holding the converted pixels, unloaded within
// the timed loop.
// OLV_BENCH_SMOKE=1 shrinks the image to 600 x 400.
#include "bench_common.h"
#include "cutout_photo.h"
#include "../tests/support/rgb_profile.h"

#include "olv/core/threaded_process.h"
#include "olv/image/image_freeimage.h"
#include "olv/image/image_simple.h"

#include <FreeImage.h>
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using olv::image_freeimage;
using olv::image_unified;

cmsHPROFILE wide_gamut_profile()
{
    return olv_test::make_rgb_profile(
        {0.3127, 0.3290, 1.0}, {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}}, 563.0 / 256.0);
}

// A smooth picture with some noise and transparent sides, in the wide
// profile.
const image_unified<image_freeimage>& photo()
{
    static const std::unique_ptr<image_unified<image_freeimage>> image = [] {
        image_freeimage::init();
        auto img = olv_bench::cutout_photo(olv_bench::size(6000, 600), olv_bench::size(4000, 400));
        cmsHPROFILE profile = wide_gamut_profile();
        img->set_icc_profile(profile);
        cmsCloseProfile(profile);
        return img;
    }();
    return *image;
}

void BM_srgb_copy_ours(benchmark::State& state)
{
    const image_freeimage& image = photo();
    std::string unconvertible;
    for (auto _ : state) {
        FIBITMAP* copy = olv::detail::srgb_copy(image, unconvertible);
        if (copy == nullptr) {
            state.SkipWithError("no sRGB copy");
            break;
        }
        benchmark::DoNotOptimize(FreeImage_GetBits(copy));
        benchmark::ClobberMemory();
        FreeImage_Unload(copy);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(image.width()) * image.height());
    // The bands run on the toolkit's pool; the reference runs on one thread.
    state.counters["threads"] = olv::resolved_core_count(0);
}

void BM_srgb_copy_ref(benchmark::State& state)
{
    const image_freeimage& image = photo();
    cmsHPROFILE from = wide_gamut_profile();
    cmsHPROFILE to = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform =
        cmsCreateTransform(from, TYPE_BGRA_8, to, TYPE_BGRA_8, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
    cmsCloseProfile(from);
    cmsCloseProfile(to);
    FIBITMAP* const source = image.bitmap;
    const int width = image.width();
    const int height = image.height();
    for (auto _ : state) {
        FIBITMAP* copy = FreeImage_Allocate(width, height, 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
        if (copy == nullptr) {
            state.SkipWithError("no bitmap");
            break;
        }
        cmsDoTransformLineStride(transform, FreeImage_GetBits(source), FreeImage_GetBits(copy),
            static_cast<cmsUInt32Number>(width), static_cast<cmsUInt32Number>(height), FreeImage_GetPitch(source),
            FreeImage_GetPitch(copy), 0, 0);
        benchmark::DoNotOptimize(FreeImage_GetBits(copy));
        benchmark::ClobberMemory();
        FreeImage_Unload(copy);
    }
    cmsDeleteTransform(transform);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(width) * height);
}

} // namespace

BENCHMARK(BM_srgb_copy_ours)->Name("BM_srgb_copy/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_srgb_copy_ref)->Name("BM_srgb_copy/ref")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
