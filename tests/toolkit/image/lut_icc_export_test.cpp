// ICC profile export of a colour lookup table, read back and used with
// Little CMS.

#include "image/support/lut_test_support.h"
#include "../../support/message_recorder.h"

#include "olv/image/lut_rgba_variable.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <lcms2.h>
#include <lcms2_plugin.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using olv::lut_entry;
using olv::lut_rgba_variable;

// Saves lookup tables as ICC profiles into a temporary folder, opens them again with Little CMS
// and compares what it finds with the source table. Some tests read the header, the text tags and
// the raw grid of the profile's pipeline, while others send 8-bit colours through a transform to
// sRGB. Profile handles sit in a smart pointer that closes them, and whatever is read from a
// profile stays valid only while its handle is open. The last test covers saves that have to fail
// and the messages they leave.
struct profile_closer
{
    // unique_ptr skips the deleter for a null handle, so a failed open is never passed to
    // cmsCloseProfile.
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using profile_ptr = std::unique_ptr<void, profile_closer>;

profile_ptr open_profile(const QString& path)
{
    return profile_ptr(cmsOpenProfileFromFile(QFile::encodeName(path).constData(), "r"));
}

std::string text_tag(cmsHPROFILE profile, cmsTagSignature signature)
{
    // The profile owns the returned text object, so it is not freed here and the profile must stay
    // open during the call.
    const auto* mlu = static_cast<const cmsMLU*>(cmsReadTag(profile, signature));
    if (mlu == nullptr) {
        return "<missing>";
    }
    char text[256] = {};
    cmsMLUgetASCII(mlu, "en", "US", text, sizeof text);
    return text;
}

// A table that makes every colour grey: (r + g + b) / 3 in each channel.
lut_rgba_variable grey_table(std::uint32_t e)
{
    return lut_test::table_of(e, [e](std::uint32_t r, std::uint32_t g, std::uint32_t b) {
        // Grid indices run from 0 to e - 1, so the divisor scales the sum to 0..1. With e = 9,
        // pure red is (8 + 0 + 0) / 24 = 1/3. An edge of 1 would divide by zero.
        const float v = (r + g + b) / (3.0f * (e - 1));
        return lut_entry{v, v, v, 1.0f};
    });
}

class LutIccExport : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    // GoogleTest builds a new fixture for each test, so every test gets its own folder, deleted
    // with its profiles when the test ends.
    QTemporaryDir dir;
};

TEST_F(LutIccExport, HeaderAndTexts)
{
    struct row
    {
        const char* what;
        std::string title;
        QString file;
        std::string description;
    };
    // A non-empty title becomes the description. Without one the file name is used, minus its last
    // suffix only: "name.word.icc" gives "name.word".
    const row rows[] = {
        {"title", "My grading", "a.icc", "My grading"},
        {"file name with two suffixes", "", "name.word.icc", "name.word"},
        {"file name without suffix", "", "plain", "plain"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        lut_rgba_variable table = lut_test::random_table(5, 1);
        table.title = r.title;
        ASSERT_TRUE(table.save_as_icc(path(r.file), "ignored", "ignored", "ignored"));
        const profile_ptr profile = open_profile(path(r.file));
        ASSERT_TRUE(profile);
        cmsHPROFILE p = profile.get();
        EXPECT_EQ(cmsGetDeviceClass(p), cmsSigInputClass);
        EXPECT_EQ(cmsGetColorSpace(p), cmsSigRgbData);
        EXPECT_EQ(cmsGetPCS(p), cmsSigXYZData);
        EXPECT_EQ(cmsGetHeaderRenderingIntent(p), cmsUInt32Number(INTENT_PERCEPTUAL));
        EXPECT_NEAR(cmsGetProfileVersion(p), 4.2, 1e-6);
        EXPECT_EQ(cmsGetHeaderManufacturer(p), 0x4F6C566Eu); // "OlVn"
        EXPECT_EQ(text_tag(p, cmsSigDeviceMfgDescTag), "Olvanto");
        EXPECT_EQ(text_tag(p, cmsSigProfileDescriptionTag), r.description);
        cmsUInt8Number id[16] = {};
        cmsGetHeaderProfileID(p, id);
        // The explicit length of 16 keeps a zero byte inside the ID from ending the string early.
        EXPECT_NE(std::string(reinterpret_cast<char*>(id), 16), std::string(16, '\0'));
    }
}

TEST_F(LutIccExport, GridOfTheTablesEdgeAndItsLastNode)
{
    for (std::uint32_t e : {2u, 17u}) {
        SCOPED_TRACE(e);
        const lut_rgba_variable table = lut_test::random_table(e, 2 + e);
        ASSERT_TRUE(table.save_as_icc(path("g.icc"), "", "", ""));
        const profile_ptr profile = open_profile(path("g.icc"));
        ASSERT_TRUE(profile);
        auto* pipeline = static_cast<cmsPipeline*>(cmsReadTag(profile.get(), cmsSigAToB0Tag));
        ASSERT_NE(pipeline, nullptr);
        ASSERT_EQ(cmsPipelineStageCount(pipeline), 3u);
        // The grid is the middle one of the three stages, hence one step on from the first.
        cmsStage* clut = cmsStageNext(cmsPipelineGetPtrToFirstStage(pipeline));
        ASSERT_EQ(cmsStageType(clut), cmsSigCLutElemType);
        const auto* data = static_cast<const _cmsStageCLutData*>(cmsStageData(clut));
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(data->Params->nSamples[k], e);
        }
        ASSERT_EQ(data->nEntries, e * e * e * 3);

        // The node (65535, 65535, 65535) holds the last entry, converted.
        const lut_entry last = table.entries.back();
        // The cast truncates instead of rounding, so 0.5 becomes 32767. The exact comparison below
        // depends on this matching the export.
        const cmsUInt16Number rgb[3] = {cmsUInt16Number(int(last.r * 65535.0)), cmsUInt16Number(int(last.g * 65535.0)),
            cmsUInt16Number(int(last.b * 65535.0))};
        const profile_ptr srgb(cmsCreate_sRGBProfile());
        const profile_ptr xyz(cmsCreateXYZProfile());
        // Without these flags Little CMS may replace the calculation by a precomputed
        // approximation, which could differ from the stored node in the last digits.
        cmsHTRANSFORM to_xyz = cmsCreateTransform(srgb.get(), TYPE_RGB_16, xyz.get(), TYPE_XYZ_16, INTENT_PERCEPTUAL,
            cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
        cmsUInt16Number expected[3] = {};
        cmsDoTransform(to_xyz, rgb, expected, 1);
        cmsDeleteTransform(to_xyz);
        // nEntries counts single values, not nodes, so the last node starts three before the end:
        // at 21 of 24 for an edge of 2. It is the last node whichever channel runs fastest.
        const cmsUInt16Number* node = data->Tab.T + data->nEntries - 3;
        EXPECT_EQ(node[0], expected[0]);
        EXPECT_EQ(node[1], expected[1]);
        EXPECT_EQ(node[2], expected[2]);
    }
}

// Colours through the profile as input and sRGB as output. Relative
// colorimetric: on version 4 profiles Little CMS always applies black point
// compensation with the perceptual intent, which moves dark colours towards
// the perceptual reference black; the relative intent falls back to the
// profile's only table, A2B0, without it.
std::vector<cmsUInt8Number> through_profile(const QString& path, const std::vector<cmsUInt8Number>& rgb)
{
    const profile_ptr input = open_profile(path);
    const profile_ptr srgb(cmsCreate_sRGBProfile());
    EXPECT_TRUE(input);
    cmsHTRANSFORM transform = cmsCreateTransform(input.get(), TYPE_RGB_8, srgb.get(), TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
    // ASSERT macros need a void function, so failures here are only recorded. The caller then gets
    // zeros of the expected size and can still index the result.
    EXPECT_NE(transform, nullptr);
    std::vector<cmsUInt8Number> out(rgb.size());
    if (transform != nullptr) {
        // The count is in pixels, not bytes: 24 bytes are 8 colours.
        cmsDoTransform(transform, rgb.data(), out.data(), static_cast<cmsUInt32Number>(rgb.size() / 3));
        cmsDeleteTransform(transform);
    }
    return out;
}

TEST_F(LutIccExport, IdentityTableKeepsColoursAndAGreyTableDoesNot)
{
    const std::vector<cmsUInt8Number> colours = {255, 0, 0, 0, 255, 0, 0, 0, 255, 12, 200, 90, 128, 128, 128, 250, 240, 5,
        0, 0, 0, 255, 255, 255};
    ASSERT_TRUE(lut_test::identity_table(17).save_as_icc(path("identity.icc"), "", "", ""));
    const std::vector<cmsUInt8Number> same = through_profile(path("identity.icc"), colours);
    for (std::size_t i = 0; i < colours.size(); ++i) {
        EXPECT_NEAR(same[i], colours[i], 3) << i;
    }

    ASSERT_TRUE(grey_table(9).save_as_icc(path("grey.icc"), "", "", ""));
    const std::vector<cmsUInt8Number> grey = through_profile(path("grey.icc"), colours);
    // Pure red comes out as a grey of a third of full intensity.
    EXPECT_LT(std::abs(int(grey[0]) - int(grey[1])), 4);
    EXPECT_LT(std::abs(int(grey[0]) - int(grey[2])), 4);
    // A third of 255 is about 85, roughly 170 away from the input red, so the bound of 100 leaves
    // ample room.
    EXPECT_GT(std::abs(int(grey[0]) - 255), 100);
}

TEST_F(LutIccExport, ComponentsOutsideTheUnitIntervalAreLimited)
{
    lut_rgba_variable table = lut_test::identity_table(2);
    // Input white falls exactly on this last node, so no neighbouring entry is mixed into the
    // result.
    table.entries.back() = {7.0f, -2.0f, 1.0f, 1.0f};
    ASSERT_TRUE(table.save_as_icc(path("c.icc"), "", "", ""));
    const std::vector<cmsUInt8Number> white = through_profile(path("c.icc"), {255, 255, 255});
    // (1, 0, 1) in red, green, blue: magenta.
    EXPECT_NEAR(white[0], 255, 3);
    EXPECT_NEAR(white[1], 0, 3);
    EXPECT_NEAR(white[2], 255, 3);
}

TEST_F(LutIccExport, UnwritablePathsAndRefusedTables)
{
    olv_test::message_recorder messages;
    const lut_rgba_variable table = lut_test::identity_table(3);
    EXPECT_FALSE(table.save_as_icc(path("no/folder/x.icc"), "", "", ""));
    EXPECT_TRUE(messages.contains("Failed to open ICC profile file " + path("no/folder/x.icc") + ": "));
    // On Linux this device opens normally but fails every write for lack of space, so this covers
    // an error after a successful open.
    EXPECT_FALSE(table.save_as_icc("/dev/full", "", "", ""));

    lut_rgba_variable short_table = lut_test::identity_table(17);
    // The edge still promises 17 * 17 * 17 = 4913 entries, but only 100 are left.
    short_table.entries.resize(100);
    lut_rgba_variable edge_one;
    edge_one.edge_length = 1;
    edge_one.entries.resize(1);
    lut_rgba_variable edge_256;
    edge_256.edge_length = 256;
    // The entry count fits the edge, so only the edge itself can be the reason for refusal: ICC
    // stores grid points per channel in one byte, at most 255.
    edge_256.entries.resize(std::size_t(256) * 256 * 256);
    const lut_rgba_variable packed_only = lut_test::packed_table([](std::uint32_t i) { return i; });
    const lut_rgba_variable empty;
    // The list type is spelled out because the addresses mix const and non-const tables, from
    // which no common type is deduced. Pointers also avoid copying the 16777216 entries of
    // edge_256.
    for (const lut_rgba_variable* refused :
        std::initializer_list<const lut_rgba_variable*>{&short_table, &edge_one, &edge_256, &packed_only, &empty}) {
        SCOPED_TRACE(refused->edge_length);
        // Drops the messages of the earlier saves, so the count below belongs to this table alone.
        messages.clear();
        EXPECT_FALSE(refused->save_as_icc(path("r.icc"), "", "", ""));
        EXPECT_EQ(messages.all().size(), 1);
        EXPECT_FALSE(QFile::exists(path("r.icc")));
    }
}

} // namespace
