// Pictures whose embedded ICC profile is grey or CMYK: loading converts the
// pixels from that profile to sRGB and the image then carries the built-in
// sRGB profile, so colour-managed steps and saved files stay RGB throughout.
// The JPEG files and profiles are made here with FreeImage and Little CMS.

#include "olv/image/icc_profile.h"
#include "olv/image/image_freeimage.h"
#include "olv/image/image_save.h"
#include "olv/image/png_iccp.h"

#include "freeimage_fixtures.h"

#include <FreeImage.h>
#include <QColor>
#include <QColorSpace>
#include <QImage>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using fixtures::bitmap_holder;

// A grey profile with a linear tone curve: mid greys come out lighter in
// sRGB, so a missing transform shows.
std::vector<unsigned char> linear_grey_profile()
{
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), linear);
    cmsFreeToneCurve(linear);
    return fixtures::profile_bytes(profile);
}

// CMYK to Lab through the naive ink formula R = (1 - C)(1 - K), ... taken as
// sRGB: the sampler of the CMYK profile's table.
struct cmyk_sampler_cargo
{
    cmsHTRANSFORM srgb_to_lab;
};

cmsInt32Number sample_cmyk(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo)
{
    const auto* c = static_cast<const cmyk_sampler_cargo*>(cargo);
    const double k = 1.0 - in[3] / 65535.0;
    const double rgb[3] = {(1.0 - in[0] / 65535.0) * k, (1.0 - in[1] / 65535.0) * k, (1.0 - in[2] / 65535.0) * k};
    cmsCIELab lab;
    cmsDoTransform(c->srgb_to_lab, rgb, &lab, 1);
    cmsFloat2LabEncoded(out, &lab);
    return 1;
}

// An input-class CMYK profile (CMYK to Lab) built from the ink formula.
std::vector<unsigned char> cmyk_profile()
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmyk_sampler_cargo cargo{cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_PERCEPTUAL, 0)};
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);

    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 2.1);
    cmsSetDeviceClass(profile, cmsSigInputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsSetHeaderRenderingIntent(profile, INTENT_PERCEPTUAL);
    cmsMLU* description = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(description, "en", "US", "Test CMYK");
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
    cmsMLUfree(description);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());

    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, 3);
    cmsStage* table = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
    cmsStageSampleCLut16bit(table, sample_cmyk, &cargo, 0);
    cmsPipelineInsertStage(pipeline, cmsAT_BEGIN, table);
    cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
    cmsPipelineFree(pipeline);
    cmsDeleteTransform(cargo.srgb_to_lab);
    return fixtures::profile_bytes(profile);
}

struct loaded
{
    olv::image_freeimage image;
    fixtures::captured streams;
    bool ok = false;
};

void load(const QString& file, loaded& out)
{
    out.streams = fixtures::capture([&] { out.ok = out.image.load(file); });
}

cmsColorSpaceSignature colour_space_of(const std::vector<unsigned char>& bytes)
{
    cmsHPROFILE profile = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
    if (profile == nullptr) {
        return cmsColorSpaceSignature(0);
    }
    const cmsColorSpaceSignature space = cmsGetColorSpace(profile);
    cmsCloseProfile(profile);
    return space;
}

// The loaded image equals the transform from the file's profile to sRGB of
// the samples FreeImage decodes, in_format describing those samples.
void expect_converted(const olv::image_freeimage& image, FIBITMAP* samples, const std::vector<unsigned char>& profile,
    cmsUInt32Number in_format)
{
    ASSERT_EQ(image.bytes_per_pixel(), 4);
    ASSERT_EQ(image.width(), int(FreeImage_GetWidth(samples)));
    ASSERT_EQ(image.height(), int(FreeImage_GetHeight(samples)));
    cmsHPROFILE from = cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform = cmsCreateTransform(from, in_format, srgb, TYPE_BGRA_8, INTENT_PERCEPTUAL, 0);
    cmsCloseProfile(from);
    cmsCloseProfile(srgb);
    ASSERT_NE(transform, nullptr);
    const int w = image.width();
    int mismatches = 0;
    for (int y = 0; y < image.height(); ++y) {
        std::vector<unsigned char> want(std::size_t(w) * 4, 0xFF);
        cmsDoTransform(transform, fixtures::top_row(samples, y), want.data(), cmsUInt32Number(w));
        mismatches += std::memcmp(want.data(), image.data_row(y), want.size()) != 0 ? 1 : 0;
    }
    cmsDeleteTransform(transform);
    EXPECT_EQ(mismatches, 0);
}

// Decodes the JPEG's samples as FreeImage gives them with sample_flags
// (they must carry the file's profile), loads the file and checks the
// conversion message and the pixels against the transform of those samples.
void load_converted(const QString& file, const std::vector<unsigned char>& profile, int sample_flags,
    cmsUInt32Number in_format, const char* space, bitmap_holder& samples, loaded& result)
{
    samples.bitmap = FreeImage_Load(FIF_JPEG, file.toUtf8().constData(), sample_flags);
    ASSERT_NE(samples.bitmap, nullptr);
    ASSERT_EQ(fixtures::record_bytes(FreeImage_GetICCProfile(samples.bitmap)), profile);
    load(file, result);
    ASSERT_TRUE(result.ok) << result.streams.err;
    const std::string message = std::string("has a ") + space + " ICC profile. Converting to sRGB.";
    EXPECT_NE(result.streams.out.find(message), std::string::npos) << result.streams.out;
    expect_converted(result.image, samples.bitmap, profile, in_format);
}

// After loading: the built-in sRGB profile, embedded and open, with its
// transforms; saved PNG and JPEG files carry an RGB profile that Qt accepts.
void expect_srgb_image_and_files(const olv::image_freeimage& image, const QTemporaryDir& dir)
{
    EXPECT_TRUE(
        fixtures::same_profile_ignoring_date(fixtures::record_bytes(image.get_icc_profile()), fixtures::srgb_profile()));
    ASSERT_NE(image.icc_profile, nullptr);
    EXPECT_EQ(cmsGetColorSpace(image.icc_profile), cmsSigRgbData);
    EXPECT_NE(image.icc_profile_transform, nullptr);
    EXPECT_NE(image.icc_profile_transform_reverse, nullptr);

    for (const char* name : {"out.png", "out.jpg"}) {
        SCOPED_TRACE(name);
        const QString file = dir.filePath(QString::fromLatin1(name));
        ASSERT_TRUE(image.save(file, 90, olv::save_libraries::freeimage, QString()));
        bitmap_holder back(FreeImage_Load(FreeImage_GetFIFFromFilename(name), file.toUtf8().constData(), 0));
        ASSERT_NE(back.bitmap, nullptr);
        std::vector<unsigned char> embedded = fixtures::record_bytes(FreeImage_GetICCProfile(back.bitmap));
        if (embedded.empty()) {
            // This platform's PNG reader drops the chunk: read it directly.
            embedded = olv::png_read_iccp(fixtures::read_file(file));
        }
        ASSERT_FALSE(embedded.empty());
        EXPECT_EQ(colour_space_of(embedded), cmsSigRgbData);
        const QImage qt(file);
        ASSERT_FALSE(qt.isNull());
        EXPECT_TRUE(qt.colorSpace().isValid());
    }
}

TEST(GreyAndCmykProfiles, GreyJpegWithGreyProfileIsConvertedToSrgb)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::vector<unsigned char> profile = linear_grey_profile();
    const QString file = dir.filePath(QStringLiteral("grey.jpg"));
    {
        bitmap_holder grey(FreeImage_Allocate(40, 24, 8));
        ASSERT_NE(grey.bitmap, nullptr);
        RGBQUAD* palette = FreeImage_GetPalette(grey.bitmap);
        for (int i = 0; i < 256; ++i) {
            palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = BYTE(i);
        }
        for (int y = 0; y < 24; ++y) {
            BYTE* row = fixtures::top_row(grey.bitmap, y);
            for (int x = 0; x < 40; ++x) {
                row[x] = BYTE(x * 6 + y);
            }
        }
        FreeImage_CreateICCProfile(grey.bitmap, const_cast<unsigned char*>(profile.data()), long(profile.size()));
        ASSERT_TRUE(fixtures::save(grey.bitmap, FIF_JPEG, file, JPEG_QUALITYSUPERB));
    }
    bitmap_holder samples(nullptr);
    loaded result;
    load_converted(file, profile, JPEG_ACCURATE, TYPE_GRAY_8, "grey", samples, result);
    ASSERT_NE(samples.bitmap, nullptr);
    // A linear mid grey is much lighter in sRGB.
    const BYTE stored = fixtures::top_row(samples.bitmap, 10)[10];
    const olv::pixel_argb shown = result.image.get(10, 10);
    EXPECT_GT(int(shown.value & 0xFF), int(stored) + 20);
    EXPECT_EQ(shown.value >> 24, 0xFFu);
    expect_srgb_image_and_files(result.image, dir);
}

TEST(GreyAndCmykProfiles, CmykJpegWithCmykProfileIsConvertedToSrgb)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::vector<unsigned char> profile = cmyk_profile();
    ASSERT_EQ(colour_space_of(profile), cmsSigCmykData);
    const QString file = dir.filePath(QStringLiteral("cmyk.jpg"));
    {
        // Cyan rising to the right, magenta down, a black band at the bottom.
        bitmap_holder cmyk(FreeImage_Allocate(40, 24, 32));
        ASSERT_NE(cmyk.bitmap, nullptr);
        for (int y = 0; y < 24; ++y) {
            BYTE* row = fixtures::top_row(cmyk.bitmap, y);
            for (int x = 0; x < 40; ++x) {
                row[4 * x + 0] = BYTE(x * 6);
                row[4 * x + 1] = BYTE(y * 8);
                row[4 * x + 2] = BYTE(40);
                row[4 * x + 3] = BYTE(y >= 20 ? 220 : 0);
            }
        }
        FIICCPROFILE* record = FreeImage_CreateICCProfile(
            cmyk.bitmap, const_cast<unsigned char*>(profile.data()), long(profile.size()));
        ASSERT_NE(record, nullptr);
        record->flags |= FIICC_COLOR_IS_CMYK;
        ASSERT_TRUE(fixtures::save(cmyk.bitmap, FIF_JPEG, file, JPEG_QUALITYSUPERB));
    }
    bitmap_holder samples(nullptr);
    loaded result;
    load_converted(file, profile, JPEG_ACCURATE | JPEG_CMYK, TYPE_CMYK_8, "CMYK", samples, result);
    ASSERT_NE(samples.bitmap, nullptr);
    // Little ink is nearly white, the black band dark.
    const olv::pixel_argb light = result.image.get(0, 0);
    const olv::pixel_argb dark = result.image.get(20, 22);
    EXPECT_GT(int((light.value >> 8) & 0xFF), 200);
    EXPECT_LT(int((dark.value >> 8) & 0xFF), 60);
    expect_srgb_image_and_files(result.image, dir);
}

TEST(GreyAndCmykProfiles, ProfileThatFitsNoPixelsIsDroppedWithOneMessage)
{
    // An RGB PNG that claims a grey profile: no grey pixels to convert.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("claims-grey.png"));
    QImage rgb(12, 8, QImage::Format_RGB32);
    rgb.fill(QColor(200, 40, 90));
    ASSERT_TRUE(rgb.save(file));
    ASSERT_TRUE(olv::png_set_iccp_file(file, linear_grey_profile()));

    loaded result;
    load(file, result);
    ASSERT_TRUE(result.ok) << result.streams.err;
    const std::string& out = result.streams.out;
    const std::string message = "its grey ICC profile does not fit the pixels and is ignored. Assuming sRGB";
    const std::size_t at = out.find(message);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find(message, at + 1), std::string::npos) << out;
    EXPECT_EQ(result.image.get(3, 3).value, 0xFFC8285Au);
    EXPECT_TRUE(fixtures::same_profile_ignoring_date(
        fixtures::record_bytes(result.image.get_icc_profile()), fixtures::srgb_profile()));
    EXPECT_NE(result.image.icc_profile_transform, nullptr);
}

} // namespace
