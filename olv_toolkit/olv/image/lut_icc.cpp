// ICC profile export of a colour lookup table: an RGB input-device profile
// whose AToB0 pipeline runs the table and then converts sRGB to XYZ.

#include "olv/image/lut_files.h"
#include "olv/image/lut_rgba_variable.h"

#include <QFileInfo>
#include <QString>
#include <QtGlobal>

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace olv {

namespace {

// Logs "CMS check: '<text>' failed." when ok is false; gives ok.
bool cms_check(bool ok, const char* text)
{
    if (!ok) {
        qWarning("CMS check: '%s' failed.", text);
    }
    return ok;
}

// One multi-localised text (en/US) written as tag signature.
bool write_text_tag(cmsHPROFILE profile, cmsTagSignature signature, const QString& text)
{
    const char* const lang = "en";
    const char* const country = "US";
    cmsMLU* const mlu = cmsMLUalloc(nullptr, 1);
    if (mlu == nullptr) {
        return false;
    }
    const bool ok = cms_check(cmsMLUsetASCII(mlu, lang, country, qUtf8Printable(text)) != 0,
                        "cmsMLUsetASCII(mlu, lang, country, qUtf8Printable(text))")
        && cms_check(cmsWriteTag(profile, signature, mlu) != 0, "cmsWriteTag(profile, signature, mlu)");
    cmsMLUfree(mlu);
    return ok;
}

struct sampler_context
{
    const lut_rgba_variable* table;
    cmsHTRANSFORM rgb_to_xyz;
};

cmsUInt16Number to_16_bit(float component)
{
    // Components outside 0..1 (an .olvlut file may hold any finite number)
    // are limited before they are scaled.
    const double c = component > 1.0f ? 1.0 : (component > 0.0f ? static_cast<double>(component) : 0.0);
    return static_cast<cmsUInt16Number>(static_cast<int>(c * 65535.0));
}

// One grid node: the table's trilinear answer at the node's colour, as
// 16-bit RGB, converted to 16-bit XYZ.
cmsInt32Number sample_olv_lut_rgba_variable(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo)
{
    const sampler_context& ctx = *static_cast<const sampler_context*>(cargo);
    const lut_rgba_variable& table = *ctx.table;
    const std::size_t e = table.edge_length;
    std::size_t cell[3];
    float fraction[3];
    for (int k = 0; k < 3; ++k) {
        const float p = static_cast<float>(in[k]) / 65535.0f * static_cast<float>(e - 1);
        cell[k] = std::min(static_cast<std::size_t>(p), e - 2);
        fraction[k] = p - static_cast<float>(cell[k]);
    }
    const lut_entry c = table.interpolate(cell[0], cell[1], cell[2], fraction[0], fraction[1], fraction[2]);
    const cmsUInt16Number rgb[3] = {to_16_bit(c.r), to_16_bit(c.g), to_16_bit(c.b)};
    cmsDoTransform(ctx.rgb_to_xyz, rgb, out, 1);
    return TRUE;
}

// Builds the AToB0 pipeline (identity curves, the table as a 16-bit CLUT of
// its own edge length, identity curves) and writes it into profile.
bool write_a2b0(cmsHPROFILE profile, const lut_rgba_variable& table)
{
    const cmsTagSignature signature = cmsSigAToB0Tag;
    bool ok = false;
    cmsHPROFILE srgb_profile = nullptr;
    cmsHPROFILE xyz_profile = nullptr;
    cmsHTRANSFORM rgb_to_xyz = nullptr;
    cmsPipeline* pipeline = nullptr;
    cmsStage* input_identity_stage = nullptr;
    cmsStage* lut_transform_stage = nullptr;
    cmsStage* output_identity_stage = nullptr;
    sampler_context ctx{&table, nullptr};

    // Each step runs only when the ones before it succeeded; a stage belongs
    // to the pipeline once inserted.
    do {
        srgb_profile = cmsCreate_sRGBProfile();
        if (!cms_check(srgb_profile != nullptr, "srgb_profile")) {
            break;
        }
        xyz_profile = cmsCreateXYZProfile();
        if (!cms_check(xyz_profile != nullptr, "xyz_profile")) {
            break;
        }
        rgb_to_xyz = cmsCreateTransform(srgb_profile, TYPE_RGB_16, xyz_profile, TYPE_XYZ_16, INTENT_PERCEPTUAL,
            cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
        if (!cms_check(rgb_to_xyz != nullptr, "rgb_to_xyz")) {
            break;
        }
        ctx.rgb_to_xyz = rgb_to_xyz;
        pipeline = cmsPipelineAlloc(nullptr, 3, 3);
        if (pipeline == nullptr) {
            break;
        }
        input_identity_stage = cmsStageAllocToneCurves(nullptr, 3, nullptr);
        if (!cms_check(input_identity_stage != nullptr, "input_identity_stage")) {
            break;
        }
        if (!cms_check(cmsPipelineInsertStage(pipeline, cmsAT_END, input_identity_stage) != 0,
                "cmsPipelineInsertStage(pipeline, cmsAT_END, input_identity_stage)")) {
            break;
        }
        input_identity_stage = nullptr;
        lut_transform_stage = cmsStageAllocCLut16bit(nullptr, table.edge_length, 3, 3, nullptr);
        if (!cms_check(lut_transform_stage != nullptr, "lut_transform_stage")) {
            break;
        }
        if (!cms_check(cmsStageSampleCLut16bit(lut_transform_stage, sample_olv_lut_rgba_variable, (void*)&ctx, 0) != 0,
                "cmsStageSampleCLut16bit(lut_transform_stage, sample_olv_lut_rgba_variable, (void*)&ctx, 0)")) {
            break;
        }
        if (!cms_check(cmsPipelineInsertStage(pipeline, cmsAT_END, lut_transform_stage) != 0,
                "cmsPipelineInsertStage(pipeline, cmsAT_END, lut_transform_stage)")) {
            break;
        }
        lut_transform_stage = nullptr;
        output_identity_stage = cmsStageAllocToneCurves(nullptr, 3, nullptr);
        if (!cms_check(output_identity_stage != nullptr, "output_identity_stage")) {
            break;
        }
        if (!cms_check(cmsPipelineInsertStage(pipeline, cmsAT_END, output_identity_stage) != 0,
                "cmsPipelineInsertStage(pipeline, cmsAT_END, output_identity_stage)")) {
            break;
        }
        output_identity_stage = nullptr;
        ok = cms_check(cmsWriteTag(profile, signature, pipeline) != 0, "cmsWriteTag(profile, signature, pipeline)");
    } while (false);

    for (cmsStage* stage : {input_identity_stage, lut_transform_stage, output_identity_stage}) {
        if (stage != nullptr) {
            cmsStageFree(stage);
        }
    }
    if (pipeline != nullptr) {
        cmsPipelineFree(pipeline);
    }
    if (rgb_to_xyz != nullptr) {
        cmsDeleteTransform(rgb_to_xyz);
    }
    for (cmsHPROFILE p : {srgb_profile, xyz_profile}) {
        if (p != nullptr) {
            cmsCloseProfile(p);
        }
    }
    return ok;
}

struct profile_closer
{
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};

} // namespace

bool lut_rgba_variable::save_as_icc(
    const QString& path, const std::string& /*name*/, const QString& /*program_name*/, const std::string& /*author*/) const
{
    // The profile holds the grid size in one byte, and Little CMS cannot
    // read back a CLUT of 256 points per axis; a table held only in packed
    // form has no entries to sample.
    if (edge_length < 2 || edge_length > 255 || !has_complete_entries()) {
        qWarning("Refusing to save a LUT of edge length %u with %zu entries as ICC profile %s: it needs an edge length "
                 "from 2 to 255 and edge length^3 entries.",
            edge_length, entries.size(), qUtf8Printable(path));
        return false;
    }

    const std::unique_ptr<void, profile_closer> profile(cmsCreateRGBProfile(cmsD50_xyY(), nullptr, nullptr));
    if (!profile) {
        qWarning("Failed to create empty RGB ICC profile.");
        return false;
    }
    cmsHPROFILE const p = profile.get();
    cmsSetDeviceClass(p, cmsSigInputClass);
    cmsSetColorSpace(p, cmsSigRgbData);
    cmsSetPCS(p, cmsSigXYZData);
    cmsSetHeaderRenderingIntent(p, INTENT_PERCEPTUAL);
    cmsSetProfileVersion(p, 4.2);
    cmsSetHeaderManufacturer(p, (cmsUInt32Number('O') << 24) | (cmsUInt32Number('l') << 16)
            | (cmsUInt32Number('V') << 8) | cmsUInt32Number('n'));

    if (!write_text_tag(p, cmsSigDeviceMfgDescTag, QStringLiteral("Olvanto"))) {
        qWarning("Failed to set cmsSigDeviceMfgDescTag text.");
        return false;
    }
    const QString description = title.empty() ? QFileInfo(path).completeBaseName() : QString::fromStdString(title);
    if (!write_text_tag(p, cmsSigProfileDescriptionTag, description)) {
        qWarning("Failed to set cmsSigProfileDescriptionTag text.");
        return false;
    }
    if (!write_a2b0(p, *this)) {
        qWarning("Failed to add cmsSigAToB0Tag to profile.");
        return false;
    }
    if (!cmsMD5computeID(p)) {
        qWarning("Failed to compute ICC profile id..");
        return false;
    }
    cmsUInt32Number size = 0;
    std::vector<char> bytes;
    if (cmsSaveProfileToMem(p, nullptr, &size)) {
        bytes.resize(size);
    }
    if (bytes.empty() || !cmsSaveProfileToMem(p, bytes.data(), &size)) {
        qWarning("Failed to save ICC profile to memory buffer.");
        return false;
    }

    const QByteArray target = path.toUtf8();
    detail::lut_file_writer file(path);
    if (!file.open()) {
        qWarning("Failed to open ICC profile file %s: %s (%d).", target.constData(), qUtf8Printable(file.error_string()),
            file.error_code());
        return false;
    }
    if (!file.write(bytes.data(), static_cast<std::int64_t>(size))) {
        qWarning("Failed to write to %s: %s (%d).", target.constData(), qUtf8Printable(file.error_string()),
            file.error_code());
        return false;
    }
    // A file that could not be flushed or put in place is not written.
    if (!file.flush() || !file.commit()) {
        qWarning("Failed to flush %s: %s (%d).", target.constData(), qUtf8Printable(file.error_string()),
            file.error_code());
        return false;
    }
    return true;
}

} // namespace olv
