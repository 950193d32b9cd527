// The decoded-image cache: the byte arithmetic of storing with its budget and
// the machine's memory, and the rules of finding an entry again (path, kind,
// form and the file's modification time).

#include "window/sv_mainwindow.h"
#include "workflow/sv_image_cache.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <utility>
#include <vector>

namespace {

using full_image = olv::image_unified<olv::image_freeimage>;
using mask_image = olv::image_unified<olv::image_simple<1, unsigned char>>;

// A 32-bit image of the given byte count (a multiple of 4): bytes / 4 x 1.
full_image full_of_bytes(int bytes)
{
    // Each pixel takes 4 bytes, so 40 bytes make a 10 x 1 image; a count that is no multiple of 4
    // would be rounded down by the integer division.
    return full_image(bytes / 4, 1, true);
}

// One channel of one byte per pixel makes the width the byte count itself: 60 bytes are 60 x 1.
mask_image mask_of_bytes(int bytes)
{
    mask_image mask(bytes, 1, true);
    return mask;
}

// One store call of a table row. eight_bit picks the function, sv_cache_store_mask or
// sv_cache_store; kind is passed on separately, so form and kind can vary on their own.
struct store_step
{
    bool eight_bit;
    std::string path;
    int kind;
    int bytes;
};

// Reduces the cache to path and kind in its own order, front first. The order matters: new entries
// join at the end and eviction starts at the front, so comparing lists checks both what stayed and
// its age.
std::vector<std::pair<std::string, int>> listing(const std::vector<buffered_image>& cache)
{
    std::vector<std::pair<std::string, int>> out;
    for (const buffered_image& entry : cache) {
        out.emplace_back(entry.path.toStdString(), entry.kind);
    }
    return out;
}

TEST(image_cache, stores_follow_the_budget_and_the_memory_figures)
{
    const sv_memory_figures plenty{1000000, 1000000};
    struct row
    {
        const char* name;
        qint64 budget;
        // Total first, then available. The figures are handed in rather than read from the
        // machine, so a row gives the same result on any computer. With a total of 1000 the limit
        // is 1000 / 20 = 50: 49 available empties the cache before each store, 50 does not.
        sv_memory_figures memory;
        std::vector<store_step> steps;
        std::vector<std::pair<std::string, int>> expected;
    };
    // The sum is checked with the new entry included. In the first row 40 + 40 + 40 = 120 exceeds
    // 100, so "a" goes and 80 remain; with a budget of 120 the same three stay. In the 8-bit row
    // "m" counts 0, so "a" fits beside it at 80; storing "n" then gives 80 + 30 = 110, dropping
    // "m" frees nothing, and "a" has to go too.
    const std::vector<row> rows = {
        {"the oldest entries go first",
            100,
            plenty,
            {{false, "a", 0, 40}, {false, "b", 0, 40}, {false, "c", 0, 40}},
            {{"b", 0}, {"c", 0}}},
        {"entries that fit exactly stay",
            120,
            plenty,
            {{false, "a", 0, 40}, {false, "b", 0, 40}, {false, "c", 0, 40}},
            {{"a", 0}, {"b", 0}, {"c", 0}}},
        {"8-bit entries count 0 in the sum but their own size when stored",
            100,
            plenty,
            {{true, "m", 2, 60}, {false, "a", 0, 80}, {true, "n", 2, 30}},
            {{"n", 2}}},
        {"an 8-bit entry beside full images within the budget",
            100,
            plenty,
            {{true, "m", 2, 90}, {false, "a", 0, 40}, {false, "b", 0, 40}},
            {{"m", 2}, {"a", 0}, {"b", 0}}},
        {"an entry larger than the budget is still stored, alone",
            50,
            plenty,
            {{false, "a", 0, 40}, {false, "b", 0, 80}},
            {{"b", 0}}},
        {"after an oversized entry the next store evicts it",
            50,
            plenty,
            {{false, "a", 0, 80}, {false, "b", 0, 40}},
            {{"b", 0}}},
        {"low memory evicts everything",
            1000000,
            {1000, 49},
            {{false, "a", 0, 40}, {false, "b", 0, 40}, {true, "m", 2, 10}},
            {{"m", 2}}},
        {"a twentieth of the memory available is enough",
            1000000,
            {1000, 50},
            {{false, "a", 0, 40}, {false, "b", 0, 40}},
            {{"a", 0}, {"b", 0}}},
        {"no memory figures evict nothing", 1000000, {0, 0}, {{false, "a", 0, 40}, {false, "b", 0, 40}},
            {{"a", 0}, {"b", 0}}},
        {"a budget of 0 stores nothing", 0, plenty, {{false, "a", 0, 40}, {true, "m", 2, 10}}, {}},
        {"an empty path stores nothing and evicts nothing",
            100,
            plenty,
            {{false, "a", 0, 40}, {false, "", 0, 100}},
            {{"a", 0}}},
        {"the same path and kind again moves to the end, other kinds stay",
            1000,
            plenty,
            {{false, "a", 0, 40}, {true, "a", 2, 10}, {false, "b", 0, 40}, {false, "a", 0, 40}},
            {{"a", 2}, {"b", 0}, {"a", 0}}},
        {"the replaced entry's bytes do not count",
            100,
            plenty,
            {{false, "a", 0, 60}, {false, "a", 0, 60}},
            {{"a", 0}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row starts with an empty cache, so that entries of one row can't be evicted or
        // replaced in the next.
        std::vector<buffered_image> cache;
        for (const store_step& step : r.steps) {
            // The stores below pass a null QDateTime: this table looks at order and eviction only
            // and never looks an entry up, so no file has to exist.
            const QString path = QString::fromStdString(step.path);
            if (step.eight_bit) {
                sv_cache_store_mask(cache, r.budget, r.memory, mask_of_bytes(step.bytes), path, QDateTime(), step.kind);
            } else {
                sv_cache_store(cache, r.budget, r.memory, full_of_bytes(step.bytes), path, QDateTime(), step.kind);
            }
        }
        EXPECT_EQ(listing(cache), r.expected);
    }
}

// Lookups compare the stored time with that of the file on disk, so these tests need a real file;
// its content doesn't matter.
class image_cache_files : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("photo.png");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not read by the cache");
        file.close();
        // Read after close(), which flushes the buffered text; a time taken earlier could differ
        // from the one a lookup sees.
        time = QFileInfo(path).lastModified();
    }

    QTemporaryDir dir;
    QString path;
    QDateTime time;
    std::vector<buffered_image> cache;
    const sv_memory_figures memory{1000000, 1000000};
};

TEST_F(image_cache_files, a_hit_gives_a_copy_and_the_file_time)
{
    full_image photo(6, 4, true);
    photo.exif_tags["Orientation"] = "Rotate 90 CW";
    photo.is_jpeg = true;
    // 6 x 4 pixels of 4 bytes are 96 bytes, so this entry and the one for other.png fit the budget
    // of 1000 together and neither evicts the other.
    sv_cache_store(cache, 1000, memory, photo, path, time, 0);

    QDateTime found_time;
    full_image found = sv_cache_find_image(cache, 1000, path, found_time, 0);
    ASSERT_TRUE(static_cast<bool>(found));
    EXPECT_EQ(found.width(), 6);
    EXPECT_EQ(found.height(), 4);
    EXPECT_EQ(found.exif_tags.at("Orientation"), "Rotate 90 CW");
    EXPECT_TRUE(found.is_jpeg);
    EXPECT_EQ(found_time, time);
    EXPECT_NE(found.data(), cache.front().image.data()) << "the cache hands out copies";
    // A hit does not move the entry.
    sv_cache_store(cache, 1000, memory, photo, dir.filePath("other.png"), time, 0);
    QDateTime ignored;
    ASSERT_TRUE(static_cast<bool>(sv_cache_find_image(cache, 1000, path, ignored, 0)));
    // Two entries are needed to see this: had the hit moved the entry to the end, other.png would
    // now be in front. Eviction thus goes by the order of storing, not of use.
    EXPECT_EQ(cache.front().path, path);
}

TEST_F(image_cache_files, a_touched_file_misses_until_stored_again)
{
    sv_cache_store(cache, 1000, memory, full_image(4, 4, true), path, time, 0);
    QFile file(path);
    // setFileTime needs an open file, and ReadWrite opens it without truncating it.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QDateTime later = time.addSecs(5);
    ASSERT_TRUE(file.setFileTime(later, QFileDevice::FileModificationTime));
    file.close();

    QDateTime found_time = time;
    EXPECT_FALSE(static_cast<bool>(sv_cache_find_image(cache, 1000, path, found_time, 0)));
    EXPECT_EQ(found_time, time) << "a miss leaves the out-parameter alone";
    EXPECT_EQ(cache.size(), 1u) << "the stale entry stays until replaced";

    sv_cache_store(cache, 1000, memory, full_image(4, 4, true), path, QFileInfo(path).lastModified(), 0);
    // Two images of 64 bytes would fit in 1000, so a size of 1 shows that the stale entry was
    // replaced by path and kind, not evicted for space.
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_TRUE(static_cast<bool>(sv_cache_find_image(cache, 1000, path, found_time, 0)));
    EXPECT_EQ(found_time, QFileInfo(path).lastModified());
}

TEST_F(image_cache_files, lookups_match_the_kind_and_the_form)
{
    mask_image markings(5, 3, true);
    markings.data[0] = 200;
    sv_cache_store_mask(cache, 1000, memory, markings, path, time, 2);

    QDateTime found_time;
    // Path, time and kind all match the stored entry here; only the form differs, and that alone
    // makes it a miss.
    EXPECT_FALSE(static_cast<bool>(sv_cache_find_image(cache, 1000, path, found_time, 2)))
        << "a brush entry looked up as a full image";
    // A mask lookup reports a miss as an image of size 0, where a full image converts to false.
    EXPECT_EQ(sv_cache_find_mask(cache, 1000, path, found_time, 0).size, 0u) << "another kind";
    const mask_image found = sv_cache_find_mask(cache, 1000, path, found_time, 2);
    ASSERT_EQ(found.size, 15u);
    EXPECT_EQ(found.data[0], 200);
    EXPECT_EQ(found_time, time);

    EXPECT_EQ(sv_cache_find_mask(cache, 0, path, found_time, 2).size, 0u) << "a budget of 0 switches the cache off";
    EXPECT_EQ(sv_cache_find_mask(cache, 1000, QString(), found_time, 2).size, 0u) << "an empty path never hits";

    // A full entry is not found as an 8-bit one.
    sv_cache_store(cache, 1000, memory, full_image(2, 2, true), path, time, 0);
    // The lookup of kind 0 above missed because no such entry existed. Now one does, and the form
    // alone keeps it from being found.
    EXPECT_EQ(sv_cache_find_mask(cache, 1000, path, found_time, 0).size, 0u);
}

TEST_F(image_cache_files, the_window_forwards_with_its_budget)
{
    MainWindow window;
    QDateTime found_time;
    window.store_buffered_image(full_image(8, 8, true), path, time, 0);
    EXPECT_TRUE(window.buffered_images.empty()) << "the default budget 0 switches the cache off";
    EXPECT_FALSE(static_cast<bool>(window.find_buffered_image(path, found_time, 0)));

    window.image_buffer_budget = 64 * 1048576;
    window.store_buffered_image(full_image(8, 8, true), path, time, 0);
    // Same path but another kind, so this is stored beside the full image instead of replacing it,
    // and both lookups below hit.
    window.store_buffered_mask(mask_image(8, 8, true), path, time, 2);
    EXPECT_TRUE(static_cast<bool>(window.find_buffered_image(path, found_time, 0)));
    EXPECT_EQ(window.find_buffered_mask(path, found_time, 2).size, 64u);
}

TEST(image_cache, memory_figures_are_signed_and_consistent)
{
    const sv_memory_figures now = sv_memory_now();
    // Zero for both figures passes these checks too; the table above has that pair as the case
    // that evicts nothing.
    EXPECT_GE(now.total, 0);
    EXPECT_GE(now.available, 0);
    EXPECT_LE(now.available, now.total);
}

} // namespace
