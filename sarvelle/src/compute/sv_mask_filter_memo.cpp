// The memo of the working mask's shrink and blur in region passes.

#include "compute/sv_mask_filter_memo.h"

#include "olv/core/simd_availability.h"
#include "olv/core/threaded_process.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace sv_compute {

namespace {

// One kept run, built in two steps: the input and settings first, the output later. The lock
// guards all other fields, and complete stays false between the steps.
struct filter_memo
{
    std::mutex lock;
    mask_filter_settings settings;
    std::vector<unsigned char> input;
    std::vector<unsigned char> output;
    // True once the output belongs to the kept input.
    bool complete = false;
};

filter_memo& memo()
{
    static filter_memo kept;
    return kept;
}

std::size_t size_of(const mask_filter_settings& settings)
{
    // Each factor is widened before the multiplication, so a large mask cannot overflow int.
    return static_cast<std::size_t>(settings.width) * static_cast<std::size_t>(settings.height);
}

bool fits(const mask_filter_settings& settings, const olv::image_unified<olv::image_simple<1, unsigned char>>& mask)
{
    // The size test keeps later copies of size_of(settings) bytes within the mask's stated size.
    // Refusing size 0 lets an empty input mean that no run is kept.
    return mask.data != nullptr && mask.width == settings.width && mask.height == settings.height &&
           mask.size == size_of(settings) && mask.size != 0;
}

void clear(filter_memo& m)
{
    m.complete = false;
    // Swapping with a temporary frees the buffer, whereas vector::clear would keep its capacity.
    // The settings stay behind, so they mean nothing while input is empty.
    std::vector<unsigned char>().swap(m.input);
    std::vector<unsigned char>().swap(m.output);
}

} // namespace

bool mask_filter_settings::operator==(const mask_filter_settings& other) const
{
    return width == other.width && height == other.height && shrink == other.shrink &&
           blur_radius == other.blur_radius && blur_count == other.blur_count && core_count == other.core_count &&
           avx2 == other.avx2;
}

mask_filter_settings current_filter_settings(int width, int height, int shrink, int blur_radius, int blur_count)
{
    mask_filter_settings s;
    s.width = width;
    s.height = height;
    s.shrink = shrink;
    s.blur_radius = blur_radius;
    s.blur_count = blur_count;
    s.core_count = olv::resolved_core_count(0);
    s.avx2 = olv::use_avx2_body();
    return s;
}

bool take_filtered_mask(const mask_filter_settings& settings,
    olv::image_unified<olv::image_simple<1, unsigned char>>& mask)
{
    filter_memo& m = memo();
    const std::lock_guard<std::mutex> guard(m.lock);
    if (!m.complete || !(m.settings == settings) || !fits(settings, mask)) {
        return false;
    }
    const std::size_t n = size_of(settings);
    // The byte comparison comes last because it may read the whole mask; the cheap tests above
    // settle most mismatches.
    if (m.input.size() != n || m.output.size() != n || std::memcmp(m.input.data(), mask.data, n) != 0) {
        return false;
    }
    std::memcpy(mask.data, m.output.data(), n);
    return true;
}

void remember_filter_input(const mask_filter_settings& settings,
    const olv::image_unified<olv::image_simple<1, unsigned char>>& mask)
{
    filter_memo& m = memo();
    const std::lock_guard<std::mutex> guard(m.lock);
    // From here the old output no longer matches what is kept, so a run whose output never arrives
    // cannot be taken.
    m.complete = false;
    if (!fits(settings, mask)) {
        clear(m);
        return;
    }
    try {
        m.input.assign(mask.data, mask.data + size_of(settings));
        m.settings = settings;
    } catch (const std::bad_alloc&) {
        // The memo only saves time: without memory it keeps nothing.
        clear(m);
    }
}

void remember_filter_output(const olv::image_unified<olv::image_simple<1, unsigned char>>& mask)
{
    filter_memo& m = memo();
    const std::lock_guard<std::mutex> guard(m.lock);
    // Input is empty if forget_filtered_mask ran between the two steps or the first step failed.
    // Only the dimensions are compared with the kept settings, so the caller must pass the
    // filtered result of that same input.
    if (m.input.empty() || !fits(m.settings, mask)) {
        clear(m);
        return;
    }
    try {
        m.output.assign(mask.data, mask.data + size_of(m.settings));
        // Set only after the copy has succeeded, since assign may throw.
        m.complete = true;
    } catch (const std::bad_alloc&) {
        clear(m);
    }
}

void forget_filtered_mask()
{
    filter_memo& m = memo();
    const std::lock_guard<std::mutex> guard(m.lock);
    clear(m);
}

} // namespace sv_compute
