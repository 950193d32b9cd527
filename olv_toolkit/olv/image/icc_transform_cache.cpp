/*
 * Keeps a map from transform keys to weak pointers, so the map itself never keeps a pair alive. A
 * request looks the key up, builds the pair on a miss with no lock held, then stores it and takes
 * back whichever pair ended up in the map. Ownership lies with the callers and with a short list
 * of recently used pairs, which is refreshed on every hit and store. One mutex guards both the map
 * and the list.
 */
#include "olv/image/icc_transform_cache.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace olv {

icc_transform_pair::~icc_transform_pair()
{
    if (forward != nullptr) {
        cmsDeleteTransform(forward);
    }
    if (reverse != nullptr) {
        cmsDeleteTransform(reverse);
    }
}

// The cheap fields are compared first, so the profile bytes are read only when origin, format and
// flags already agree.
bool icc_transform_key::operator==(const icc_transform_key& other) const
{
    return origin == other.origin && format == other.format && flags == other.flags && profile == other.profile;
}

namespace {

// Header fields that say nothing about colours: the creation date and time
// (12 bytes at offset 24) and the profile ID (16 bytes at offset 84).
constexpr std::size_t header_size = 128;
constexpr std::size_t date_offset = 24;
constexpr std::size_t date_size = 12;
constexpr std::size_t id_offset = 84;
constexpr std::size_t id_size = 16;

struct key_hash
{
    std::size_t operator()(const icc_transform_key& key) const noexcept
    {
        const std::size_t bytes = std::hash<std::string_view>()(
            std::string_view(reinterpret_cast<const char*>(key.profile.data()), key.profile.size()));
        std::size_t h = bytes;
        for (const std::size_t part :
            {std::size_t(key.origin), std::size_t(key.format), std::size_t(key.flags)}) {
            // Folds each field into the running hash in turn, so the result depends on their
            // order. It must use no field that operator== ignores, or equal keys could land in
            // different buckets.
            h ^= part + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        }
        return h;
    }
};

class transform_cache
{
public:
    shared_icc_transforms find(const icc_transform_key& key)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = pairs_.find(key);
        if (it == pairs_.end()) {
            return nullptr;
        }
        // An entry may outlive its pair. The lock then gives null, which the caller treats as a
        // miss, and a later store reuses the entry.
        shared_icc_transforms pair = it->second.lock();
        if (pair) {
            mark_used(pair);
        }
        return pair;
    }

    // Stores pair under key unless another thread stored one meanwhile;
    // returns the stored pair.
    shared_icc_transforms store(const icc_transform_key& key, shared_icc_transforms pair)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& entry = pairs_[key];
        if (shared_icc_transforms stored = entry.lock()) {
            mark_used(stored);
            return stored;
        }
        entry = pair;
        mark_used(pair);
        // Runs after mark_used, which may have pushed out the last owner of another pair. The new
        // entry survives because pair still owns it here.
        drop_expired();
        return pair;
    }

    std::size_t live()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Expired entries stay in the map until a sweep, so they go first for the size to count
        // living pairs only.
        drop_expired();
        return pairs_.size();
    }

    // Touches only the list: map entries whose pairs die here stay behind, expired, until the next
    // drop_expired.
    void forget_kept()
    {
        std::deque<shared_icc_transforms> kept;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            kept.swap(recent_);
        }
        // The pairs go here, outside the lock.
    }

private:
    std::mutex mutex_;
    std::unordered_map<icc_transform_key, std::weak_ptr<const icc_transform_pair>, key_hash> pairs_;
    // Most recently used first; keeps pairs alive after their last image.
    std::deque<shared_icc_transforms> recent_;

    void mark_used(const shared_icc_transforms& pair)
    {
        // Taking out an earlier occurrence first keeps each pair in the list once, so a pair used
        // repeatedly fills one slot and pushes no other out.
        const auto it = std::find(recent_.begin(), recent_.end(), pair);
        if (it != recent_.end()) {
            recent_.erase(it);
        }
        recent_.push_front(pair);
        if (recent_.size() > kept_unused_icc_transform_pairs) {
            // Still held by images, or deleted here: deleting a transform
            // does not reach back into the cache.
            recent_.pop_back();
        }
    }

    void drop_expired()
    {
        for (auto it = pairs_.begin(); it != pairs_.end();) {
            if (it->second.expired()) {
                it = pairs_.erase(it);
            } else {
                ++it;
            }
        }
    }
};

// Never destroyed: images with static storage may still reach it while the
// process ends.
transform_cache& cache()
{
    static transform_cache* const instance = new transform_cache;
    return *instance;
}

} // namespace

icc_transform_key icc_transform_key_of_bytes(
    const unsigned char* data, std::size_t size, cmsUInt32Number format, cmsUInt32Number flags)
{
    icc_transform_key key;
    key.origin = icc_profile_origin::bytes;
    key.format = format;
    key.flags = flags;
    if (data != nullptr && size > 0) {
        key.profile.assign(data, data + size);
    }
    // Shorter data has no full header to blank and is used as it stands; the check also keeps both
    // writes inside the buffer.
    if (key.profile.size() >= header_size) {
        std::memset(key.profile.data() + date_offset, 0, date_size);
        std::memset(key.profile.data() + id_offset, 0, id_size);
    }
    return key;
}

icc_transform_key icc_transform_key_of_built_in_srgb(cmsUInt32Number format, cmsUInt32Number flags)
{
    icc_transform_key key;
    key.origin = icc_profile_origin::built_in_srgb;
    key.format = format;
    key.flags = flags;
    return key;
}

shared_icc_transforms shared_icc_transforms_for(
    const icc_transform_key& key, const std::function<std::shared_ptr<icc_transform_pair>()>& build)
{
    if (key.origin != icc_profile_origin::unshared) {
        if (shared_icc_transforms found = cache().find(key)) {
            return found;
        }
    }
    // Two threads that miss on the same key may both build. The first to store wins, and the other
    // receives that pair in place of its own.
    shared_icc_transforms built = build();
    if (key.origin == icc_profile_origin::unshared || !built || built->forward == nullptr ||
        built->reverse == nullptr) {
        return built;
    }
    return cache().store(key, std::move(built));
}

namespace detail {

std::size_t live_icc_transform_pairs()
{
    return cache().live();
}

void forget_kept_icc_transform_pairs()
{
    cache().forget_kept();
}

} // namespace detail

} // namespace olv
