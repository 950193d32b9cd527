/*
 * Keeps copies of recently decoded images and masks in a vector, so that opening a file again can
 * skip the decoding. A store goes through store_entry, which lets make_room evict entries and then
 * appends a copy made by the caller's lambda. A lookup goes through current_entry, which compares
 * the stored time with the file's time on the drive, and hands out a copy. The MainWindow methods
 * apply these functions to the window's own vector and budget, with a fresh memory reading for
 * each store.
 */
#include "workflow/sv_image_cache.h"

#include "olv/core/system_memory.h"
#include "window/sv_mainwindow.h"

#include <QFileInfo>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

#include <type_traits>

// Were the move constructor able to throw, a growing vector would copy copyable entries instead,
// pixels and all.
static_assert(std::is_nothrow_move_constructible<buffered_image>::value &&
        std::is_nothrow_move_assignable<buffered_image>::value,
    "the cache moves its entries when an older one goes");

namespace {

qint64 to_signed(std::uint64_t bytes)
{
    constexpr std::uint64_t largest = static_cast<std::uint64_t>(std::numeric_limits<qint64>::max());
    // Unclamped, a figure of 2^63 or more would turn negative and upset the comparisons in
    // make_room.
    return static_cast<qint64>(std::min(bytes, largest));
}

// Steps 1 to 4 of a store: the old entry of the same path and kind goes, then
// the oldest entries while the rest and new_bytes do not fit.
void make_room(std::vector<buffered_image>& cache, qint64 budget, const sv_memory_figures& memory,
    const QString& path, int kind, qint64 new_bytes)
{
    const auto same = std::find_if(cache.begin(), cache.end(),
        [&](const buffered_image& entry) { return entry.kind == kind && entry.path == path; });
    if (same != cache.end()) {
        cache.erase(same);
    }
    qint64 used = 0;
    for (const buffered_image& entry : cache) {
        used += sv_cache_entry_bytes(entry);
    }
    // With a budget of 100, new_bytes of 60 and 70 in use, 70 > 40 removes the oldest entry; if
    // that one held 50, the remaining 20 fit. Subtracting from the budget also avoids a sum of
    // used and new_bytes that could overflow.
    while (used > budget - new_bytes || memory.available < memory.total / 20) {
        // The condition can hold with nothing left: the memory figures do not change during the
        // loop, and a new entry larger than the budget makes the limit negative.
        if (cache.empty()) {
            break;
        }
        // The size is taken off before the erase, while front() is still the entry that goes.
        used -= sv_cache_entry_bytes(cache.front());
        cache.erase(cache.begin());
    }
}

// A store: room is made for new_bytes, then the entry that fill gives its
// image is appended.
template <typename Fill>
void store_entry(std::vector<buffered_image>& cache, qint64 budget, const sv_memory_figures& memory,
    const QString& path, const QDateTime& last_modified, int kind, qint64 new_bytes, Fill fill)
{
    if (path.isEmpty() || budget <= 0) {
        return;
    }
    // Eviction comes first so that the memory it frees can serve the copy. The image, path and
    // time are still references here, so they must not belong to an entry of this cache. If the
    // copy then fails, the evicted entries stay gone.
    make_room(cache, budget, memory, path, kind, new_bytes);
    buffered_image entry;
    try {
        fill(entry);
    } catch (const std::bad_alloc&) {
        // The cache only saves a read: a copy that finds no memory is not
        // kept, and the file is read again when it is opened.
        qWarning("There is not enough memory to keep '%s' among the recent images; it is read from its file when "
                 "opened again.",
            qUtf8Printable(path));
        return;
    }
    entry.path = path;
    entry.last_modified = last_modified;
    entry.kind = kind;
    cache.push_back(std::move(entry));
}

// The first entry of that path and kind whose stored time is the file's
// current one; null otherwise.
const buffered_image* current_entry(
    const std::vector<buffered_image>& cache, const QString& path, int kind, QDateTime& file_time)
{
    file_time = QFileInfo(path).lastModified();
    // The first match is enough, since make_room removes the earlier entry of the same path and
    // kind before each append. An outdated entry is only passed over here; the next store for that
    // path and kind replaces it.
    const auto it = std::find_if(cache.begin(), cache.end(),
        [&](const buffered_image& entry) { return entry.kind == kind && entry.path == path; });
    if (it == cache.end() || it->last_modified != file_time) {
        return nullptr;
    }
    // The pointer leads into the vector and holds only until the next store, so the callers copy
    // from it at once.
    return &*it;
}

} // namespace

sv_memory_figures sv_memory_now()
{
    const olv::system_memory snapshot;
    return sv_memory_figures{to_signed(snapshot.total), to_signed(snapshot.available)};
}

qint64 sv_cache_entry_bytes(const buffered_image& entry)
{
    return static_cast<qint64>(entry.image.size());
}

void sv_cache_store(std::vector<buffered_image>& cache, qint64 budget, const sv_memory_figures& memory,
    const olv::image_unified<olv::image_freeimage>& image, const QString& path, const QDateTime& last_modified,
    int kind)
{
    store_entry(cache, budget, memory, path, last_modified, kind, static_cast<qint64>(image.size()),
        [&](buffered_image& entry) { entry.image = image; });
}

void sv_cache_store_mask(std::vector<buffered_image>& cache, qint64 budget, const sv_memory_figures& memory,
    const olv::image_unified<olv::image_simple<1, unsigned char>>& image, const QString& path,
    const QDateTime& last_modified, int kind)
{
    store_entry(cache, budget, memory, path, last_modified, kind, static_cast<qint64>(image.size),
        [&](buffered_image& entry) { entry.mask = image; });
}

olv::image_unified<olv::image_freeimage> sv_cache_find_image(
    const std::vector<buffered_image>& cache, qint64 budget, const QString& path, QDateTime& last_modified, int kind)
{
    if (path.isEmpty() || budget <= 0) {
        return {};
    }
    QDateTime file_time;
    const buffered_image* entry = current_entry(cache, path, kind, file_time);
    // Images and masks share one key, so the entry found may hold a mask only. load_brush relies
    // on this miss: it asks for the packed image of kind 2 first, then for the mask.
    if (entry == nullptr || !entry->image) {
        return {};
    }
    last_modified = file_time;
    return entry->image;
}

olv::image_unified<olv::image_simple<1, unsigned char>> sv_cache_find_mask(
    const std::vector<buffered_image>& cache, qint64 budget, const QString& path, QDateTime& last_modified, int kind)
{
    if (path.isEmpty() || budget <= 0) {
        return {};
    }
    QDateTime file_time;
    const buffered_image* entry = current_entry(cache, path, kind, file_time);
    if (entry == nullptr || entry->mask.size == 0) {
        return {};
    }
    last_modified = file_time;
    return entry->mask;
}

// ---- The window's cache

void MainWindow::store_buffered_image(const olv::image_unified<olv::image_freeimage>& image, const QString& path,
    const QDateTime& last_modified, int kind)
{
    // Tested here as well as in store_entry, so that no memory reading is made for a store that
    // would be dropped.
    if (path.isEmpty() || image_buffer_budget <= 0) {
        return;
    }
    sv_cache_store(buffered_images, image_buffer_budget, sv_memory_now(), image, path, last_modified, kind);
}

olv::image_unified<olv::image_freeimage> MainWindow::find_buffered_image(
    const QString& path, QDateTime& last_modified, int kind)
{
    // The copy may throw std::bad_alloc; load_brush catches it and reads the file instead.
    return sv_cache_find_image(buffered_images, image_buffer_budget, path, last_modified, kind);
}

void MainWindow::store_buffered_mask(const olv::image_unified<olv::image_simple<1, unsigned char>>& image,
    const QString& path, const QDateTime& last_modified, int kind)
{
    if (path.isEmpty() || image_buffer_budget <= 0) {
        return;
    }
    sv_cache_store_mask(buffered_images, image_buffer_budget, sv_memory_now(), image, path, last_modified, kind);
}

olv::image_unified<olv::image_simple<1, unsigned char>> MainWindow::find_buffered_mask(
    const QString& path, QDateTime& last_modified, int kind)
{
    return sv_cache_find_mask(buffered_images, image_buffer_budget, path, last_modified, kind);
}
