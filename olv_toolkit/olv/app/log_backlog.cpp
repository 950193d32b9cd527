/*
 * Cuts incoming bytes into lines held in a deque and drops the oldest once the counted size
 * exceeds the limit. Each pass of the loop in append() takes text up to a line feed, a length
 * break or the end of the input, then trims the front. Trimming relies on size_, so it must change
 * together with lines_.
 */
#include "olv/app/log_backlog.h"

#include <algorithm>
#include <cstring>

namespace olv {

namespace {

// The largest count <= `count` of bytes of `text` that ends at a character
// boundary (a longer cut would split a UTF-8 sequence).
std::size_t boundary_before(const char* text, std::size_t count)
{
    // Reads text[count], so the caller must hold more than count bytes. With count 65536 and a
    // three-byte character starting at 65535, the cut moves back to 65535.
    std::size_t cut = count;
    // At most three continuation bytes are stepped back over.
    for (int step = 0; step < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++step) {
        --cut;
    }
    return cut > 0 ? cut : count;
}

} // namespace

// The smallest limit is 2 * (65536 + 48) = 131168, room for two full lines.
log_backlog::log_backlog(std::size_t limit) : limit_(std::max(limit, 2 * (longest_line + line_overhead))) {}

void log_backlog::append(const QString& text, bool debug)
{
    const QByteArray bytes = text.toUtf8();
    append(bytes.constData(), static_cast<std::size_t>(bytes.size()), debug);
}

void log_backlog::append(const char* text, std::size_t size, bool debug)
{
    while (size > 0) {
        if (lines_.empty() || !lines_.back().open || lines_.back().debug != debug) {
            if (!lines_.empty()) {
                lines_.back().open = false;
            }
            lines_.push_back(line{std::string(), debug, true});
            size_ += line_overhead;
        }
        line& current = lines_.back();
        const char* feed = static_cast<const char*>(std::memchr(text, '\n', size));
        const std::size_t part = feed != nullptr ? static_cast<std::size_t>(feed - text) : size;
        const std::size_t room = longest_line - current.text.size();
        std::size_t taken = 0;
        // With room 0 nothing is taken: the full line is closed and the next pass begins an empty
        // one.
        if (part > room) {
            // Broken here; the rest begins the next line.
            taken = boundary_before(text, room);
            current.text.append(text, taken);
            current.open = false;
        } else {
            current.text.append(text, part);
            taken = part;
            if (feed != nullptr) {
                current.open = false;
                ++taken;
            }
        }
        // The line feed is consumed but not stored, so it is not counted: "ab\n" gives taken 3 and
        // part 2, and adds 2.
        size_ += std::min(taken, part);
        text += taken;
        size -= taken;
        while (size_ > limit_ && lines_.size() > 1) {
            drop_front();
        }
    }
}

void log_backlog::drop_front()
{
    const line& first = lines_.front();
    size_ -= first.text.size() + line_overhead;
    dropped_bytes_ += first.text.size() + (first.open ? 0 : 1);
    ++dropped_lines_;
    ++first_number_;
    lines_.pop_front();
}

void log_backlog::clear()
{
    first_number_ += lines_.size();
    lines_.clear();
    size_ = 0;
    dropped_lines_ = 0;
    dropped_bytes_ = 0;
}

QString log_backlog::dropped_note() const
{
    if (dropped_lines_ == 0) {
        return QString();
    }
    // MiB only when the limit divides exactly; 1572864 bytes reads "1536 KiB".
    const QString kept = limit_ % (std::size_t(1) << 20) == 0
                             ? QStringLiteral("%1 MiB").arg(static_cast<qulonglong>(limit_ >> 20))
                             : QStringLiteral("%1 KiB").arg(static_cast<qulonglong>(limit_ >> 10));
    return QStringLiteral("[... %1 earlier lines (%2 bytes) dropped: the log keeps the last %3 of each source ...]")
        .arg(dropped_lines_)
        .arg(dropped_bytes_)
        .arg(kept);
}

QString log_backlog::text(bool with_debug) const
{
    std::string bytes;
    // Enough for the added line feeds too, because size_ counts 48 extra bytes per line.
    bytes.reserve(size_);
    for (const line& kept : lines_) {
        if (kept.debug && !with_debug) {
            continue;
        }
        bytes += kept.text;
        if (!kept.open) {
            bytes += '\n';
        }
    }
    QString result = dropped_note();
    if (!result.isEmpty()) {
        result += QLatin1Char('\n');
    }
    result += QString::fromUtf8(bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), INT32_MAX)));
    return result;
}

} // namespace olv
