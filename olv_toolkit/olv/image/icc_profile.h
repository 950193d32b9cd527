#pragma once

// ICC profile helpers of the image model: the built-in Adobe RGB (1998)
// compatible profile, profile bytes in memory, the header illuminant test and
// the s15Fixed16 number form of ICC headers.
//
// Ownership: every cmsHPROFILE returned here is new and is closed by the
// caller with cmsCloseProfile.

#include <QString>
#include <lcms2.h>

#include <cstdint>
#include <vector>

namespace olv {

// Resource path of the Adobe RGB (1998) compatible profile. Its bytes were
// made with Little CMS from the published parameters (white point D65,
// primaries R 0.64/0.33, G 0.21/0.71, B 0.15/0.06, gamma 563/256) by
// tools/icc_profile_generator; its header illuminant is D50.
extern const char* const adobe_rgb_resource_path;

// Opens the Adobe RGB resource read-only, reads it whole and returns the
// profile opened from the bytes. When the resource cannot be opened, writes
// "Couldn't load embedded AdobeRGB profile!" and a line break to standard
// output and returns null.
cmsHPROFILE load_adobe_rgb_profile();

// The working sRGB profile (Little CMS's built-in sRGB), made in a context
// of its own: save_profile_to_memory writes it with a fixed creation date
// (2020-01-01 00:00:00) instead of the moment it was made, so a photo
// without a profile of its own saves the same bytes whenever and in whatever
// process it was opened. A profile read from a file keeps its own date.
cmsHPROFILE create_builtin_srgb_profile();

// The four bytes of value in reverse order.
unsigned cmsAdjustEndianess32(unsigned value);

// An s15Fixed16 number as a double: sign times (magnitude >> 16 plus the
// magnitude's low 16 bits / 65536). -98304 gives -1.5.
double cms15Fixed16toDouble(int value);

// floor(x * 65536 + 0.5) as an s15Fixed16 number; 1.0 gives 65536. Values
// beyond the int range are clamped to it and NaN gives 0.
int cmsDoubleTo15Fixed16(double x);

// The D50 illuminant of an ICC header (bytes 68 to 79, three big-endian
// s15Fixed16 words X, Y, Z): Little CMS's cmsD50_XYZ() rounded.
constexpr std::uint32_t d50_illuminant_words[3] = {0xF6D6u, 0x10000u, 0xD32Du};

// True when the profile bytes hold a full ICC header (at least 80 bytes)
// whose illuminant words equal d50_illuminant_words exactly.
bool header_illuminant_is_d50(const unsigned char* profile, std::size_t size);

// The profile saved to memory (cmsSaveProfileToMem, size first); empty for a
// null profile or when saving fails. One made by create_builtin_srgb_profile
// carries the fixed creation date.
std::vector<unsigned char> save_profile_to_memory(cmsHPROFILE profile);

// True when the profile bytes hold the working sRGB profile, the one loading
// gives photos without a profile of their own (Little CMS's built-in sRGB,
// saved to memory): the same contents byte for byte apart from the header's
// creation date and profile ID, which say nothing about colours. Pixels in
// such a profile need no transform to sRGB.
bool profile_is_working_srgb(const unsigned char* profile, std::size_t size);

namespace detail {

// Replaces the path that load_adobe_rgb_profile reads (for tests that need a
// missing resource); an empty path restores adobe_rgb_resource_path.
void set_adobe_rgb_resource_path(const QString& path);

} // namespace detail

} // namespace olv
