#pragma once

// Colour transforms shared between images.
//
// Building a Little CMS transform costs far more than running it over a
// small picture, and every image with a profile needs the same two
// transforms (to sRGB and back) as every other image with that profile: a
// photo, its copies, the output composed from it. The cache hands out one
// pair per source profile and pixel format, built once and kept while any
// image holds it; the most recently used pairs that no image holds any more
// are kept too (kept_unused_icc_transform_pairs), so that the next photo with
// the same profile finds its transforms ready.
//
// A pair is immutable once built: Little CMS runs one transform from several
// threads at once (each cmsDoTransform call works on its own copy of the
// transform's one-pixel cache), so holders on pool threads need no lock. The
// cache itself is guarded by a mutex.

#include <lcms2.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace olv {

// A forward and a reverse transform, deleted together with the pair. Either
// may be null when Little CMS could not build it.
struct icc_transform_pair
{
    cmsHTRANSFORM forward = nullptr;
    cmsHTRANSFORM reverse = nullptr;

    icc_transform_pair() = default;
    icc_transform_pair(const icc_transform_pair&) = delete;
    icc_transform_pair& operator=(const icc_transform_pair&) = delete;
    ~icc_transform_pair();
};

using shared_icc_transforms = std::shared_ptr<const icc_transform_pair>;

// Where the source profile of a pair came from. Equal origins and bytes give
// equal transforms: a profile opened from bytes is fully described by them,
// Little CMS's built-in sRGB profile (cmsCreate_sRGBProfile, never saved and
// reopened) by its origin alone. Profiles of any other origin are not shared.
enum class icc_profile_origin : int
{
    unshared = 0,
    bytes = 1,
    built_in_srgb = 2,
};

// What makes two pairs interchangeable: the source profile, the pixel
// format (in and out) and the creation flags. The target is the built-in
// sRGB profile and the intent perceptual.
struct icc_transform_key
{
    icc_profile_origin origin = icc_profile_origin::unshared;
    // The profile's bytes (origin bytes only) with the header's creation
    // date and profile ID zeroed: Little CMS reads neither when building a
    // transform, and the working sRGB profile is saved with the time of the
    // save.
    std::vector<unsigned char> profile;
    cmsUInt32Number format = 0;
    cmsUInt32Number flags = 0;

    bool operator==(const icc_transform_key& other) const;
};

// The key of a profile opened from bytes (size bytes at data).
icc_transform_key icc_transform_key_of_bytes(
    const unsigned char* data, std::size_t size, cmsUInt32Number format, cmsUInt32Number flags);
// The key of the built-in sRGB profile.
icc_transform_key icc_transform_key_of_built_in_srgb(cmsUInt32Number format, cmsUInt32Number flags);

// How many pairs no image holds any more stay kept, most recently used first.
constexpr std::size_t kept_unused_icc_transform_pairs = 8;

// The shared pair for key. When no image holds one and none is kept, build()
// makes it (outside the cache's lock, so other threads are not held up); a
// pair with both transforms is then stored, an incomplete or null one is
// handed back unshared (its messages are written again by the next build). A
// key of origin unshared is never looked up: build() runs every time.
// Thread-safe.
shared_icc_transforms shared_icc_transforms_for(
    const icc_transform_key& key, const std::function<std::shared_ptr<icc_transform_pair>()>& build);

namespace detail {

// Pairs the cache knows that some image still holds or that are kept.
std::size_t live_icc_transform_pairs();
// Lets the kept unused pairs go (tests: makes a holder the only owner).
void forget_kept_icc_transform_pairs();

} // namespace detail

} // namespace olv
