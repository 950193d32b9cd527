// The PNG iCCP chunk reader, and the profile helpers on what it returns.
#include "olv/image/icc_profile.h"
#include "olv/image/png_iccp.h"

#include <lcms2.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// Takes a profile out of the PNG bytes, tests its raw header, then opens and saves it with Little
// CMS; results are discarded, so only a crash or sanitizer report fails.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<unsigned char> profile = olv::png_read_iccp(data, size);
    if (profile.empty()) {
        return 0;
    }
    (void)olv::header_illuminant_is_d50(profile.data(), profile.size());
    cmsHPROFILE opened = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    // Null means Little CMS refused the bytes.
    if (opened != nullptr) {
        (void)olv::save_profile_to_memory(opened);
        cmsCloseProfile(opened);
    }
    return 0;
}
