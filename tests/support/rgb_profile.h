#pragma once
// RGB matrix-shaper ICC profiles made in memory with Little CMS for tests.

#include <lcms2.h>

namespace olv_test {

// A profile of the white point, the three primaries (x, y, Y) and one gamma
// for all three channels. The caller closes it with cmsCloseProfile.
inline cmsHPROFILE make_rgb_profile(const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries, double gamma)
{
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return profile;
}

// sRGB's white point and primaries with a linear tone curve (gamma 1.0):
// converting it to sRGB changes every mid-tone.
inline cmsHPROFILE make_linear_rgb_profile()
{
    return make_rgb_profile({0.3127, 0.3290, 1.0}, {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}}, 1.0);
}

// A transform from make_linear_rgb_profile to sRGB on pixels of the given
// format; the caller deletes it with cmsDeleteTransform.
inline cmsHTRANSFORM make_linear_to_srgb_transform(cmsUInt32Number format)
{
    cmsHPROFILE from = make_linear_rgb_profile();
    cmsHPROFILE to = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform = cmsCreateTransform(from, format, to, format, INTENT_PERCEPTUAL, 0);
    cmsCloseProfile(from);
    cmsCloseProfile(to);
    return transform;
}

} // namespace olv_test
