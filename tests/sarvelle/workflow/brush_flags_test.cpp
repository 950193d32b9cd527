// The AI flags of a brush file: read from a "Description" text through the
// packet locator, the hexadecimal decoder and the packet reader (damaged
// text gives both flags false), and kept per file in the process-wide flag
// cache, valid while the file keeps its size and modification time.

#include "workflow/sv_brush_file.h"
#include "workflow/sv_brush_flag_cache.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace {

using sv_brush_file::ai_flags;
using sv_brush_file::ai_flags_in_description;

// The writer's text of a packet whose uint8 values 7 and 8 are given.
QByteArray writer_text(std::uint8_t value_7, std::uint8_t value_8, const std::string& thumbnail = {})
{
    sv_brush_file::settings s;
    s.uint8_values[sv_brush_file::ai_mask_ready] = value_7;
    s.uint8_values[sv_brush_file::ai_shadow_ready] = value_8;
    s.thumbnail = thumbnail;
    return QByteArray::fromStdString(sv_brush_file::hex_text(sv_brush_file::to_packet(s)));
}

std::string flags_text(const ai_flags& flags)
{
    return std::string(flags.ai_mask ? "mask" : "-") + "/" + (flags.ai_shadow ? "shadow" : "-");
}

// Every flag combination the writer makes, anything not 0 counting as set,
// in text of either letter case and with text around the packet.
TEST(brush_flags, writer_texts_give_their_flags)
{
    const struct
    {
        std::uint8_t value_7;
        std::uint8_t value_8;
        const char* expected;
    } rows[] = {
        {1, 0, "mask/-"},
        {0, 1, "-/shadow"},
        {1, 1, "mask/shadow"},
        {0, 0, "-/-"},
        {255, 2, "mask/shadow"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.value_7) + ", " + std::to_string(row.value_8));
        const QByteArray text = writer_text(row.value_7, row.value_8);
        EXPECT_EQ(flags_text(ai_flags_in_description(text)), row.expected);
        EXPECT_EQ(flags_text(ai_flags_in_description(text.toLower())), row.expected);
        EXPECT_EQ(flags_text(ai_flags_in_description("shot by me " + text + " more words")), row.expected);
        EXPECT_EQ(flags_text(sv_brush_file::ai_flags_in_tags(
                      {{QStringLiteral("Description"), QString::fromLatin1(text)}})),
            row.expected);
    }
    // A thumbnail whose bytes spell "end" in the middle of the packet.
    EXPECT_EQ(flags_text(ai_flags_in_description(writer_text(1, 0, "the end of it"))), "mask/-");
    EXPECT_EQ(flags_text(sv_brush_file::ai_flags_in_tags({})), "-/-");
    EXPECT_EQ(flags_text(sv_brush_file::ai_flags_in_tags({{QStringLiteral("Comment"), QString::fromLatin1(
                                                              writer_text(1, 1))}})),
        "-/-");
}

// Damaged text leaves both flags false; each row would give both flags
// without its damage.
TEST(brush_flags, damaged_text_gives_no_flags)
{
    const QByteArray whole = writer_text(1, 1);
    const int end = whole.lastIndexOf("656E64");
    ASSERT_EQ(end, whole.size() - 6);
    ASSERT_EQ(flags_text(ai_flags_in_description(whole)), "mask/shadow");
    QByteArray not_hex = whole;
    not_hex[20] = 'Z';
    QByteArray high_byte = whole;
    high_byte[20] = '\xC3';
    // The uint8 run "1209" with only two of its nine values before the end.
    const QByteArray short_run = "0142" "1209" "0101" "656E64";
    const struct
    {
        const char* name;
        QByteArray text;
    } rows[] = {
        {"empty", QByteArray()},
        {"start marker only", whole.left(end)},
        {"end marker only", whole.mid(4)},
        {"markers in the wrong order", "656E64" + whole.mid(4, end - 4) + "0142"},
        {"a letter that is no digit", not_hex},
        {"a byte beyond ASCII", high_byte},
        {"odd length", whole.left(end) + "0" + "656E64"},
        {"list longer than the text", short_run},
        {"no entries", "0142" + QByteArray(40, 'F') + "656E64"},
        {"eight values", "0142" "1208" "0101010101010101" "0C03000000" "656E64"},
        {"a NUL byte", whole.left(30) + QByteArray(1, '\0') + whole.mid(31)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(flags_text(ai_flags_in_description(row.text)), "-/-");
    }
    // Nine values are enough, without anything after them.
    EXPECT_EQ(flags_text(ai_flags_in_description("0142" "1209" "000000000000000100" "0C03000000" "656E64")),
        "mask/-");
}

class brush_flag_cache : public ::testing::Test
{
protected:
    brush_flag_cache() { sv_brush_flag_cache::clear(); }
    ~brush_flag_cache() override { sv_brush_flag_cache::clear(); }

    QString write_file(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(bytes);
        return path;
    }

    // A reader that counts its calls and answers with a Description tag of
    // the text (no tags at all when the text is null).
    std::function<olv::exif_tag_map(const QString&)> reader(const QByteArray& text)
    {
        return [this, text](const QString& path) {
            reads.push_back(path);
            if (text.isNull()) {
                return olv::exif_tag_map{};
            }
            return olv::exif_tag_map{{QStringLiteral("FileName"), path},
                {QStringLiteral("Description"), QString::fromLatin1(text)}};
        };
    }

    QTemporaryDir dir;
    std::vector<QString> reads;
};

// A file is read once while its size and time stay; a new time, a new size
// or the same file under another spelling of its folder are looked up by
// the file itself.
TEST_F(brush_flag_cache, unchanged_files_are_read_once)
{
    const QString path = write_file(QStringLiteral("shot.brush"), "picture bytes");
    EXPECT_EQ(flags_text(sv_brush_flag_cache::flags_of(path, reader(writer_text(1, 0)))), "mask/-");
    EXPECT_EQ(flags_text(sv_brush_flag_cache::flags_of(path, reader(writer_text(0, 1)))), "mask/-");
    const QString other_spelling = dir.path() + QStringLiteral("/./shot.brush");
    EXPECT_EQ(flags_text(sv_brush_flag_cache::flags_of(other_spelling, reader(writer_text(0, 1)))), "mask/-");
    EXPECT_EQ(reads.size(), 1u);
    EXPECT_EQ(sv_brush_flag_cache::size(), 1u);

    // Written again with a new time (the same size).
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(file.fileTime(QFileDevice::FileModificationTime).addSecs(5),
            QFileDevice::FileModificationTime));
    }
    EXPECT_EQ(flags_text(sv_brush_flag_cache::flags_of(path, reader(writer_text(0, 1)))), "-/shadow");
    EXPECT_EQ(reads.size(), 2u);

    // Written again with another size and the same time.
    sv_brush_flag_cache::file_stamp before;
    ASSERT_TRUE(sv_brush_flag_cache::stamp_of(path, before));
    write_file(QStringLiteral("shot.brush"), "other picture bytes");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::fromMSecsSinceEpoch(before.modified_ms),
            QFileDevice::FileModificationTime));
    }
    EXPECT_EQ(flags_text(sv_brush_flag_cache::flags_of(path, reader(writer_text(1, 1)))), "mask/shadow");
    EXPECT_EQ(reads.size(), 3u);
    EXPECT_EQ(sv_brush_flag_cache::size(), 1u) << "one entry per file";
}

// No file, nothing read; a failed read (no tags at all) keeps nothing, so the
// file is read again; a file without a packet is kept with both flags false.
TEST_F(brush_flag_cache, failed_reads_are_not_kept)
{
    EXPECT_EQ(flags_text(sv_brush_flag_cache::flags_of(dir.filePath(QStringLiteral("none.brush")), reader(writer_text(1, 1)))),
        "-/-");
    EXPECT_EQ(flags_text(sv_brush_flag_cache::flags_of(dir.path(), reader(writer_text(1, 1)))), "-/-");
    EXPECT_EQ(flags_text(sv_brush_flag_cache::flags_of(QString(), reader(writer_text(1, 1)))), "-/-");
    EXPECT_TRUE(reads.empty());

    const QString path = write_file(QStringLiteral("shot.brush"), "picture bytes");
    EXPECT_EQ(flags_text(sv_brush_flag_cache::flags_of(path, reader(QByteArray()))), "-/-");
    EXPECT_EQ(sv_brush_flag_cache::size(), 0u);
    EXPECT_EQ(flags_text(sv_brush_flag_cache::flags_of(path, reader(writer_text(1, 1)))), "mask/shadow");
    EXPECT_EQ(reads.size(), 2u);

    const QString plain = write_file(QStringLiteral("plain.brush"), "picture");
    EXPECT_EQ(flags_text(sv_brush_flag_cache::flags_of(plain, reader("a description"))), "-/-");
    EXPECT_EQ(flags_text(sv_brush_flag_cache::flags_of(plain, reader(writer_text(1, 1)))), "-/-");
    EXPECT_EQ(reads.size(), 3u);
}

// A brush file cut short (a PNG whose chunks do not reach their end) shows
// no AI flags, whatever its tags still say: its AI results are not used when
// the photo opens. The same file whole shows them.
TEST_F(brush_flag_cache, a_cut_brush_file_shows_no_flags)
{
    QImage picture(8, 4, QImage::Format_Grayscale8);
    picture.fill(127);
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    const QString whole = write_file(QStringLiteral("whole.brush"), png);
    const QString cut = write_file(QStringLiteral("cut.brush"), png.left(png.size() - 20));
    EXPECT_EQ(flags_text(sv_brush_flag_cache::flags_of(whole, reader(writer_text(1, 1)))), "mask/shadow");
    EXPECT_EQ(flags_text(sv_brush_flag_cache::flags_of(cut, reader(writer_text(1, 1)))), "-/-");
    EXPECT_EQ(reads.size(), 2u);
}

// Entries stored directly: found only under their own stamp, and a full
// cache starts over instead of growing.
TEST_F(brush_flag_cache, entries_match_their_stamp_and_the_cache_stays_small)
{
    const sv_brush_flag_cache::file_stamp stamp{100, 1700000000123};
    sv_brush_flag_cache::store(QStringLiteral("/photos/a.brush"), stamp, ai_flags{true, false});
    ai_flags found;
    EXPECT_TRUE(sv_brush_flag_cache::find(QStringLiteral("/photos/a.brush"), stamp, found));
    EXPECT_EQ(flags_text(found), "mask/-");
    for (const sv_brush_flag_cache::file_stamp& other :
        {sv_brush_flag_cache::file_stamp{101, stamp.modified_ms}, sv_brush_flag_cache::file_stamp{100, stamp.modified_ms + 1}}) {
        EXPECT_FALSE(sv_brush_flag_cache::find(QStringLiteral("/photos/a.brush"), other, found));
    }
    EXPECT_FALSE(sv_brush_flag_cache::find(QStringLiteral("/photos/b.brush"), stamp, found));

    for (std::size_t i = 1; i < sv_brush_flag_cache::max_entries; ++i) {
        sv_brush_flag_cache::store(QStringLiteral("/photos/%1.brush").arg(i), stamp, ai_flags{});
    }
    EXPECT_EQ(sv_brush_flag_cache::size(), sv_brush_flag_cache::max_entries);
    // Replacing an entry of a full cache keeps the others.
    sv_brush_flag_cache::store(QStringLiteral("/photos/a.brush"), stamp, ai_flags{false, true});
    EXPECT_EQ(sv_brush_flag_cache::size(), sv_brush_flag_cache::max_entries);
    sv_brush_flag_cache::store(QStringLiteral("/photos/new.brush"), stamp, ai_flags{true, true});
    EXPECT_EQ(sv_brush_flag_cache::size(), 1u);
    EXPECT_TRUE(sv_brush_flag_cache::find(QStringLiteral("/photos/new.brush"), stamp, found));
    EXPECT_EQ(flags_text(found), "mask/shadow");
}

} // namespace
