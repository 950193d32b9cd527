// The bounded backlog of one log source: lines, open lines, the two kinds,
// broken long lines, dropping at the front with its note, and clearing.
#include "olv/app/log_backlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct piece
{
    const char* text;
    bool debug;
};

// The kept lines as "<D|-><open ? '+' : ''><text>".
std::vector<std::string> lines_of(const olv::log_backlog& backlog)
{
    std::vector<std::string> lines;
    // Lines are addressed by a running number, not by an index from zero, and end_number() is one
    // past the newest. After lines were dropped the first number is above zero, so a loop that
    // started at 0 would ask for lines that are no longer kept.
    for (std::uint64_t n = backlog.first_number(); n < backlog.end_number(); ++n) {
        const olv::log_backlog::line& line = backlog.at(n);
        lines.push_back(std::string(line.debug ? "D" : "-") + (line.open ? "+" : "") + line.text);
    }
    return lines;
}

TEST(log_backlog, lines_open_lines_and_the_two_kinds)
{
    struct row
    {
        const char* name;
        std::vector<piece> pieces;
        std::vector<std::string> lines;
        const char* text;
        const char* text_without_debug;
    };
    // A newline closes a line, and a later piece of the same kind joins an open one: "ab" then
    // "c\nd" gives the closed "abc" and the open "d", which reads back without a newline. A piece
    // of the other kind closes the open line first, so "half" followed by a debug piece reads back
    // with a newline that was not appended.
    const row rows[] = {
        {"one line", {{"a\n", false}}, {"-a"}, "a\n", "a\n"},
        {"two lines in one piece", {{"a\nb\n", false}}, {"-a", "-b"}, "a\nb\n", "a\nb\n"},
        {"an open line continued", {{"ab", false}, {"c\nd", false}}, {"-abc", "-+d"}, "abc\nd", "abc\nd"},
        {"an empty line", {{"\n\n", false}}, {"-", "-"}, "\n\n", "\n\n"},
        {"debug between", {{"a\n", false}, {"dump\n", true}, {"b\n", false}}, {"-a", "Ddump", "-b"},
         "a\ndump\nb\n", "a\nb\n"},
        {"the other kind closes an open line", {{"half", false}, {"dump\n", true}}, {"-half", "Ddump"},
         "half\ndump\n", "half\n"},
        {"an open debug line continued", {{"t", true}, {"imer\n", true}}, {"Dtimer"}, "timer\n", ""},
        {"nothing", {{"", false}}, {}, "", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        olv::log_backlog backlog;
        for (const piece& p : r.pieces) {
            backlog.append(p.text, std::char_traits<char>::length(p.text), p.debug);
        }
        EXPECT_EQ(lines_of(backlog), r.lines);
        EXPECT_EQ(backlog.text(true), QString::fromUtf8(r.text));
        EXPECT_EQ(backlog.text(false), QString::fromUtf8(r.text_without_debug));
        EXPECT_EQ(backlog.dropped_note(), QString());
    }
}

// A line longer than longest_line is broken there, never inside a UTF-8
// sequence; nothing is lost.
TEST(log_backlog, long_lines_are_broken_at_a_character_boundary)
{
    const std::size_t longest = olv::log_backlog::longest_line;
    // The character takes three bytes. With longest - 3 bytes before it, it ends exactly at the
    // limit and stays on the first line. With longest - 1 or longest - 2 it would cross the limit
    // and moves whole to the second line, and with longest the break falls right before it.
    for (const std::size_t ascii_before : {longest - 1, longest - 2, longest - 3, longest}) {
        SCOPED_TRACE(ascii_before);
        // A three-byte character straddles the break unless it fits.
        std::string text(ascii_before, 'x');
        text += "\xe2\x82\xac";
        text += std::string(10, 'y');
        text += '\n';
        olv::log_backlog backlog;
        backlog.append(text.data(), text.size(), false);
        // At most 13 bytes remain after the break, so the second line is also the last.
        ASSERT_EQ(backlog.end_number() - backlog.first_number(), 2u);
        const std::string& first = backlog.at(backlog.first_number()).text;
        EXPECT_LE(first.size(), longest);
        EXPECT_EQ(first + backlog.at(backlog.first_number() + 1).text + "\n", text);
        // Decoding a cut sequence would yield the replacement character.
        EXPECT_FALSE(QString::fromUtf8(first.data(), static_cast<int>(first.size())).contains(QChar::ReplacementCharacter));
    }
}

TEST(log_backlog, old_lines_are_dropped_at_the_limit_and_counted)
{
    const std::size_t limit = 2 * (olv::log_backlog::longest_line + olv::log_backlog::line_overhead);
    olv::log_backlog backlog(1); // raised to the smallest limit
    EXPECT_EQ(backlog.limit(), limit);

    const std::string line = std::string(100, 'z') + "\n";
    // size() charges a line its 100 bytes without the newline plus the overhead, while
    // dropped_bytes() below counts the 101 bytes that were appended.
    const std::size_t cost = 100 + olv::log_backlog::line_overhead;
    const int written = 10000;
    for (int i = 0; i < written; ++i) {
        backlog.append(line.data(), line.size(), i % 2 == 1);
    }
    const std::uint64_t kept = backlog.end_number() - backlog.first_number();
    // Only as many whole lines go as the limit demands, so the integer division gives the number
    // kept.
    EXPECT_EQ(kept, limit / cost);
    EXPECT_EQ(backlog.size(), kept * cost);
    EXPECT_EQ(backlog.dropped_lines(), written - kept);
    EXPECT_EQ(backlog.dropped_bytes(), (written - kept) * line.size());
    // Numbers start at 0, so the oldest kept line's number equals the count of dropped ones.
    EXPECT_EQ(backlog.first_number(), written - kept);
    EXPECT_EQ(backlog.dropped_note(), QStringLiteral("[... %1 earlier lines (%2 bytes) dropped: the log keeps the last "
                                                     "128 KiB of each source ...]")
                                          .arg(written - kept)
                                          .arg((written - kept) * line.size()));
    EXPECT_TRUE(backlog.text().startsWith(backlog.dropped_note() + "\n" + QString::fromStdString(line)));

    // One huge piece is dropped while it is appended: the bound holds
    // throughout, and the newest text is kept.
    const std::string huge = std::string(3 << 20, 'h') + "end\n";
    backlog.append(huge.data(), huge.size(), false);
    EXPECT_LE(backlog.size(), limit);
    // 3 MiB must be a whole multiple of longest_line here: the last break then falls right after
    // the final h, "end" becomes a line of its own, and text() shows the break as a newline that
    // the input did not have.
    EXPECT_TRUE(backlog.text().endsWith(QStringLiteral("hhh\nend\n")));

    // Clearing forgets the lines and the counts; numbers go on.
    const std::uint64_t end = backlog.end_number();
    backlog.clear();
    EXPECT_TRUE(backlog.empty());
    EXPECT_EQ(backlog.size(), 0u);
    EXPECT_EQ(backlog.dropped_lines(), 0u);
    EXPECT_EQ(backlog.first_number(), end);
    EXPECT_EQ(backlog.text(), QString());
    backlog.append(QStringLiteral("\u00e4 again\n"), false);
    EXPECT_EQ(backlog.text(), QStringLiteral("\u00e4 again\n"));
}

} // namespace
