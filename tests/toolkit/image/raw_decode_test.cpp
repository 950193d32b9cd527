// The load-flag mapping of the camera-raw noise reduction and LibRaw's
// processing parameters, as the image decoder program sets them up. (No
// FreeImage here: its header and LibRaw's cannot share a translation unit.)

#include "tools/image_decoder/raw_decode_in_process.h"
#include "tools/image_decoder/raw_libraw_params.h"

#include <gtest/gtest.h>
#include <libraw/libraw.h>

#include <memory>

namespace {

// FreeImage's own raw flags (FreeImage.h).
constexpr int freeimage_raw_flags = 1 | 2 | 4 | 8;

// ---- flag mapping and parameters

TEST(RawLoaderFlags, NoiseReductionFromLoadFlags)
{
    struct row
    {
        int flags;
        int fbdd;
        float threshold;
    };
    const row table[] = {
        {0x140, 2, 150.0f},
        {0x10, 0, 0.0f},
        {0x20, 1, 0.0f},
        {0x40, 2, 0.0f},
        {0x80, 0, 100.0f},
        {0x100, 0, 150.0f},
        {0x200, 0, 180.0f},
        {0, 0, 0.0f},
        // FreeImage's own raw flags do not touch the noise reduction.
        {freeimage_raw_flags, 0, 0.0f},
        {0x2A0, 1, 180.0f},
        // Several bits of one group: the highest one wins.
        {0x10 | 0x40, 2, 0.0f},
        {0x30, 1, 0.0f},
        {0x80 | 0x200, 0, 180.0f},
        {0x180, 0, 150.0f},
    };
    for (const row& r : table) {
        SCOPED_TRACE(r.flags);
        const olv::raw_noise_reduction settings = olv::raw_noise_reduction_from_flags(r.flags);
        EXPECT_EQ(settings.fbdd_noiserd, r.fbdd);
        EXPECT_EQ(settings.threshold, r.threshold);
    }
}

TEST(RawLoaderFlags, ProcessingParametersGiveFreeImagesDefaultOutput)
{
    auto processor = std::make_unique<LibRaw>();
    const libraw_output_params_t defaults = processor->imgdata.params;
    libraw_output_params_t& p = processor->imgdata.params;
    p.half_size = 1; // a leftover from an earlier set-up is reset
    p.user_flip = 3;
    olv::set_raw_decoding_params(p, 0x140);

    EXPECT_EQ(p.shot_select, 0u);
    EXPECT_EQ(p.use_camera_wb, 1);
    EXPECT_EQ(p.use_auto_wb, 1);
    EXPECT_EQ(p.use_camera_matrix, 1);
    EXPECT_EQ(p.half_size, 0);
    EXPECT_EQ(p.output_bps, 16);
    EXPECT_EQ(p.gamm[0], 1.0);
    EXPECT_EQ(p.gamm[1], 1.0);
    EXPECT_EQ(p.no_auto_bright, 1);
    EXPECT_EQ(p.user_qual, 3);
    EXPECT_EQ(p.fbdd_noiserd, 2);
    EXPECT_EQ(p.threshold, 150.0f);
    // Everything else keeps LibRaw's defaults: sRGB output among them.
    EXPECT_EQ(p.output_color, 1);
    EXPECT_EQ(p.output_color, defaults.output_color);
    EXPECT_EQ(p.four_color_rgb, defaults.four_color_rgb);
    EXPECT_EQ(p.highlight, defaults.highlight);
    EXPECT_EQ(p.med_passes, defaults.med_passes);
    EXPECT_EQ(p.bright, defaults.bright);
    EXPECT_EQ(p.user_black, defaults.user_black);
    EXPECT_EQ(p.user_sat, defaults.user_sat);
    EXPECT_EQ(p.output_tiff, defaults.output_tiff);
    // No turn by the file's orientation: loading turns by the EXIF tag once.
    EXPECT_EQ(p.user_flip, 0);
    EXPECT_NE(defaults.user_flip, 0);
}

} // namespace
