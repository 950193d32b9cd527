#pragma once

// The bounded text of one source of the application log: the newest lines
// up to a byte limit, each marked as debug output or not, and a count of the
// lines that were dropped at the front to stay within the limit.
//
// Lines are stored as written (UTF-8) without their line feed. The last line
// stays open until its line feed arrives, and text of the same kind continues
// it; text of the other kind closes it first. A line longer than
// longest_line bytes is broken there (at a character boundary).
//
// Not locked: the application log guards every backlog with its capture lock.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace olv {

class log_backlog
{
public:
    // The default limit: the last 4 MiB of each source.
    static constexpr std::size_t default_limit = std::size_t(4) << 20;
    // A longer line is broken into lines of this many bytes.
    static constexpr std::size_t longest_line = std::size_t(64) << 10;
    // What a line costs besides its text, counted against the limit.
    static constexpr std::size_t line_overhead = 48;

    struct line
    {
        std::string text; // UTF-8, without the line feed
        bool debug = false;
        bool open = false; // no line feed yet: more text may follow
    };

    // A limit below two longest lines is raised to that.
    explicit log_backlog(std::size_t limit = default_limit);

    // Appends UTF-8 text of one kind; whole lines are dropped at the front
    // while the counted size exceeds the limit.
    void append(const char* text, std::size_t size, bool debug);
    void append(const QString& text, bool debug);

    // Drops every line and the dropped counts; line numbers go on.
    void clear();

    std::size_t limit() const { return limit_; }
    // The counted size: the lines' bytes plus line_overhead per line.
    std::size_t size() const { return size_; }
    bool empty() const { return lines_.empty(); }

    // Lines are numbered from 0 in the order they were begun; the kept ones
    // are first_number() .. end_number() - 1.
    std::uint64_t first_number() const { return first_number_; }
    std::uint64_t end_number() const { return first_number_ + lines_.size(); }
    const line& at(std::uint64_t number) const { return lines_[static_cast<std::size_t>(number - first_number_)]; }

    std::uint64_t dropped_lines() const { return dropped_lines_; }
    std::uint64_t dropped_bytes() const { return dropped_bytes_; }
    // "[... 12 earlier lines (3456 bytes) dropped: the log keeps the last
    // 4 MiB of each source ...]" (a limit that is no whole MiB in KiB), or an
    // empty text when nothing was dropped.
    QString dropped_note() const;

    // The kept text as written (closed lines end in a line feed), after the
    // dropped note as a line of its own; debug lines only when with_debug.
    QString text(bool with_debug = true) const;

private:
    void drop_front();

    std::size_t limit_;
    std::size_t size_ = 0;
    std::deque<line> lines_;
    std::uint64_t first_number_ = 0;
    std::uint64_t dropped_lines_ = 0;
    std::uint64_t dropped_bytes_ = 0;
};

} // namespace olv
