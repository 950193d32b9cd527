#pragma once

// The decoded-image cache of the main window: a vector of entries, oldest
// first, bounded by a byte budget and by the machine's free memory. An entry
// is found by its path and kind and only while the file still has the
// modification time it had when the entry was stored. GUI thread only; no
// lock.
//
// Every function does nothing (store) or returns an empty image (find) when
// the path is empty or the budget is 0 or less.

#include "workflow/buffered_image.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <vector>

// The machine's physical memory and the memory still available, in bytes.
struct sv_memory_figures
{
    qint64 total = 0;
    qint64 available = 0;
};

// The figures of olv::system_memory now (each above the signed range is
// taken as its largest value; 0 when a figure cannot be read).
sv_memory_figures sv_memory_now();

// The bytes an entry counts for in the budget: width x height x bytes per
// pixel of its full image, so 0 for an 8-bit entry.
qint64 sv_cache_entry_bytes(const buffered_image& entry);

// Stores a copy of the image (tags and flags included) at the end, after
// removing the entry of the same path and kind and then the oldest entries
// while the others and the new one would exceed the budget or while the
// available memory is below a twentieth of the total. The new entry is
// stored even when it alone exceeds the budget. The full image counts its
// width x height x bytes per pixel, the 8-bit image width x height. A copy
// that finds no memory is not stored (a warning line says so).
void sv_cache_store(std::vector<buffered_image>& cache, qint64 budget, const sv_memory_figures& memory,
    const olv::image_unified<olv::image_freeimage>& image, const QString& path, const QDateTime& last_modified,
    int kind);
void sv_cache_store_mask(std::vector<buffered_image>& cache, qint64 budget, const sv_memory_figures& memory,
    const olv::image_unified<olv::image_simple<1, unsigned char>>& image, const QString& path,
    const QDateTime& last_modified, int kind);

// A copy of the first entry of that path and kind when it holds an image of
// the asked form and its time equals the file's modification time now;
// last_modified then receives that time. Otherwise an empty image and
// last_modified is left alone. A hit does not move the entry. A copy that
// finds no memory throws std::bad_alloc.
olv::image_unified<olv::image_freeimage> sv_cache_find_image(
    const std::vector<buffered_image>& cache, qint64 budget, const QString& path, QDateTime& last_modified, int kind);
olv::image_unified<olv::image_simple<1, unsigned char>> sv_cache_find_mask(
    const std::vector<buffered_image>& cache, qint64 budget, const QString& path, QDateTime& last_modified, int kind);
