/*
 * Exercises a key/value store that is reached through static calls alone and keeps a separate map
 * and lock for each pair of key and value types. The tests write with set, read with get and a
 * fallback value, and choose fallbacks that differ from the stored value, so a result shows
 * whether the key was present. Entries outlive the test that made them, so the tests use different
 * keys.
 */
#include "olv/core/global_storage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using bool_store = olv::global_storage<std::string, bool>;
using int_store = olv::global_storage<std::string, int>;
using string_store = olv::global_storage<std::string, std::string>;

TEST(GlobalStorage, GetOfMissingKeyReturnsEachDefaultAndStoresNothing)
{
    EXPECT_EQ(int_store::get("gs_never_set", 7), 7);
    EXPECT_EQ(int_store::get("gs_never_set", -3), -3);
    // Looks at the map itself, since a get that inserted its fallback would still return the right
    // values above.
    EXPECT_EQ(int_store::data().count("gs_never_set"), 0u);
    EXPECT_EQ(string_store::get("image_logo", ":/images/logo.png"), ":/images/logo.png");
}

TEST(GlobalStorage, SetOverwritesAndEraseRestoresDefault)
{
    bool_store::set("gs_switch", true);
    bool_store::set("gs_switch", false);
    // The fallback is true, so false can only come from the stored entry.
    EXPECT_FALSE(bool_store::get("gs_switch", true));

    int_store::set("gs_count", 3);
    int_store::set("gs_count", 5);
    EXPECT_EQ(int_store::get("gs_count", 0), 5);

    int_store::erase("gs_count");
    EXPECT_EQ(int_store::get("gs_count", 11), 11);
    int_store::erase("gs_count"); // erasing a missing key changes nothing
    EXPECT_EQ(int_store::get("gs_count", 12), 12);

    string_store::set("gs_text", "a");
    string_store::set("gs_text", "b");
    EXPECT_EQ(string_store::get("gs_text", ""), "b");
    string_store::erase("gs_text");
    EXPECT_EQ(string_store::get("gs_text", "d"), "d");
}

TEST(GlobalStorage, StoresOfDifferentTypesAreIndependent)
{
    bool_store::set("gs_shared_key", true);
    EXPECT_EQ(int_store::get("gs_shared_key", 42), 42);
    // A stored 0 would read as false if both types shared one entry, so the next line would notice
    // a mix-up.
    int_store::set("gs_shared_key", 0);
    EXPECT_TRUE(bool_store::get("gs_shared_key", false));
    EXPECT_NE(static_cast<void*>(&bool_store::lock()), static_cast<void*>(&int_store::lock()));
    bool_store::erase("gs_shared_key");
    int_store::erase("gs_shared_key");
}

TEST(GlobalStorage, ConcurrentSetAndGetStayConsistent)
{
    constexpr int threads = 8;
    constexpr int rounds = 2000;
    std::atomic<int> bad{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t, &bad] {
            const std::string own = "gs_thread_" + std::to_string(t);
            for (int i = 0; i < rounds; ++i) {
                // No other thread writes this key, so the read must return i exactly.
                int_store::set(own, i);
                if (int_store::get(own, -1) != i) {
                    ++bad;
                }
                // A shared key written by everyone only ever holds a value
                // some thread wrote.
                int_store::set("gs_thread_shared", t * rounds + i);
                // Valid values run from 0 to 7 * 2000 + 1999 = 15999, and -1 would mean the key
                // was missing.
                const int v = int_store::get("gs_thread_shared", -1);
                if (v < 0 || v >= threads * rounds) {
                    ++bad;
                }
                string_store::set(own, std::to_string(i));
                if (string_store::get(own, "") != std::to_string(i)) {
                    ++bad;
                }
            }
        });
    }
    for (auto& w : workers) {
        w.join();
    }
    EXPECT_EQ(bad.load(), 0);
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(int_store::get("gs_thread_" + std::to_string(t), -1), rounds - 1);
        int_store::erase("gs_thread_" + std::to_string(t));
        string_store::erase("gs_thread_" + std::to_string(t));
    }
    int_store::erase("gs_thread_shared");
}

} // namespace
