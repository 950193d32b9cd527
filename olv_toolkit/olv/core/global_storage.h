#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace olv {

// Process-wide named values, one independent store per value type. Every
// member is static; each instantiation owns one map and one mutex, created on
// first use. Callers holding lock() must not call get/set/erase.
template <typename Key, typename Value, typename Map = std::map<Key, Value>>
class global_storage
{
public:
    global_storage() = delete;

    static Value get(const Key& key, Value default_value)
    {
        std::lock_guard<std::mutex> guard(lock());
        const Map& map = data();
        auto it = map.find(key);
        if (it != map.end()) {
            return it->second;
        }
        return default_value;
    }

    static void set(const Key& key, const Value& value)
    {
        std::lock_guard<std::mutex> guard(lock());
        Map& map = data();
        auto it = map.find(key);
        if (it != map.end()) {
            it->second = value;
        } else {
            map.emplace(key, value);
        }
    }

    static void erase(const Key& key)
    {
        std::lock_guard<std::mutex> guard(lock());
        data().erase(key);
    }

    static Map& data()
    {
        static Map map;
        return map;
    }

    static std::mutex& lock()
    {
        static std::mutex mutex;
        return mutex;
    }
};

using global_bool = global_storage<std::string, bool>;
using global_int = global_storage<std::string, int>;
using global_string = global_storage<std::string, std::string>;

} // namespace olv
