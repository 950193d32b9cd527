#include "workflow/sv_brush_flag_cache.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <map>
#include <mutex>

namespace sv_brush_flag_cache {

namespace {

struct entry
{
    file_stamp stamp;
    sv_brush_file::ai_flags flags;
};

struct cache
{
    std::mutex mutex;
    std::map<QString, entry> entries;
};

cache& the_cache()
{
    static cache instance;
    return instance;
}

// One key per file, however the folder was spelled.
QString key_of(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

bool stamp_of(const QString& path, file_stamp& stamp)
{
    if (path.isEmpty()) {
        return false;
    }
    const QFileInfo info(path);
    if (!info.isFile()) {
        return false;
    }
    stamp.size = info.size();
    stamp.modified_ms = info.lastModified().toMSecsSinceEpoch();
    return true;
}

bool find(const QString& brush_path, const file_stamp& stamp, sv_brush_file::ai_flags& flags)
{
    const QString key = key_of(brush_path);
    cache& c = the_cache();
    const std::lock_guard<std::mutex> lock(c.mutex);
    const auto found = c.entries.find(key);
    if (found == c.entries.end() || !(found->second.stamp == stamp)) {
        return false;
    }
    flags = found->second.flags;
    return true;
}

void store(const QString& brush_path, const file_stamp& stamp, const sv_brush_file::ai_flags& flags)
{
    if (brush_path.isEmpty()) {
        return;
    }
    const QString key = key_of(brush_path);
    cache& c = the_cache();
    const std::lock_guard<std::mutex> lock(c.mutex);
    if (c.entries.size() >= max_entries && c.entries.find(key) == c.entries.end()) {
        c.entries.clear();
    }
    c.entries[key] = entry{stamp, flags};
}

namespace {

// The flags of tags read from the brush file: none for a file cut short,
// whose AI results are not used when it is opened.
sv_brush_file::ai_flags flags_in(const QString& brush_path, const olv::exif_tag_map& tags)
{
    return sv_brush_file::cut_png(brush_path) ? sv_brush_file::ai_flags() : sv_brush_file::ai_flags_in_tags(tags);
}

} // namespace

void store_tags(const QString& brush_path, const file_stamp& stamp, const olv::exif_tag_map& tags)
{
    if (!tags.empty()) {
        store(brush_path, stamp, flags_in(brush_path, tags));
    }
}

sv_brush_file::ai_flags flags_of(
    const QString& brush_path, const std::function<olv::exif_tag_map(const QString&)>& read_tags)
{
    sv_brush_file::ai_flags flags;
    file_stamp stamp;
    if (!stamp_of(brush_path, stamp)) {
        return flags;
    }
    if (find(brush_path, stamp, flags)) {
        return flags;
    }
    // The stamp is taken before the read: a file written meanwhile keeps an
    // entry under its old stamp, which the next look-up does not match.
    const olv::exif_tag_map tags = read_tags(brush_path);
    store_tags(brush_path, stamp, tags);
    return flags_in(brush_path, tags);
}

void clear()
{
    cache& c = the_cache();
    const std::lock_guard<std::mutex> lock(c.mutex);
    c.entries.clear();
}

std::size_t size()
{
    cache& c = the_cache();
    const std::lock_guard<std::mutex> lock(c.mutex);
    return c.entries.size();
}

} // namespace sv_brush_flag_cache
