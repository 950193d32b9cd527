// Writes an ICC profile compatible with Adobe RGB (1998), made from the
// published colour space parameters with Little CMS:
//   white point D65 (x 0.3127, y 0.3290),
//   primaries red 0.64/0.33, green 0.21/0.71, blue 0.15/0.06,
//   tone curve a pure gamma of 563/256 (2.19921875) on all three channels.
// Little CMS adapts the colourants to the D50 connection space, so the header
// illuminant is D50. The creation date is fixed and the profile ID computed
// over the final bytes, so running the tool twice gives the same file.
//
// Usage: make_adobe_rgb_profile <output path>

#include <lcms2.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

std::vector<unsigned char> save_to_memory(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(profile, nullptr, &size) || size == 0) {
        return {};
    }
    std::vector<unsigned char> bytes(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) {
        return {};
    }
    bytes.resize(size);
    return bytes;
}

bool set_text(cmsHPROFILE profile, cmsTagSignature tag, const char* text)
{
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    if (mlu == nullptr) {
        return false;
    }
    const bool ok = cmsMLUsetASCII(mlu, "en", "US", text) && cmsWriteTag(profile, tag, mlu);
    cmsMLUfree(mlu);
    return ok;
}

void put_u16(unsigned char* at, unsigned value)
{
    at[0] = static_cast<unsigned char>(value >> 8);
    at[1] = static_cast<unsigned char>(value);
}

std::vector<unsigned char> make_profile()
{
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 563.0 / 256.0);
    if (curve == nullptr) {
        return {};
    }
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    if (profile == nullptr) {
        return {};
    }
    const bool texts = set_text(profile, cmsSigProfileDescriptionTag, "Adobe RGB (1998) compatible") &&
                       set_text(profile, cmsSigCopyrightTag, "No copyright, use freely");
    std::vector<unsigned char> bytes = texts ? save_to_memory(profile) : std::vector<unsigned char>();
    cmsCloseProfile(profile);
    if (bytes.size() < 128) {
        return {};
    }

    // Fixed creation date (bytes 24..35: year, month, day, hours, minutes,
    // seconds), then reopen so the profile ID is computed over these bytes.
    put_u16(&bytes[24], 2024);
    put_u16(&bytes[26], 1);
    put_u16(&bytes[28], 1);
    put_u16(&bytes[30], 0);
    put_u16(&bytes[32], 0);
    put_u16(&bytes[34], 0);
    profile = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
    if (profile == nullptr) {
        return {};
    }
    const bool id = cmsMD5computeID(profile);
    bytes = id ? save_to_memory(profile) : std::vector<unsigned char>();
    cmsCloseProfile(profile);
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output path>\n", argv[0]);
        return 2;
    }
    const std::vector<unsigned char> bytes = make_profile();
    if (bytes.empty()) {
        std::fprintf(stderr, "could not make the profile\n");
        return 1;
    }
    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !written) {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
