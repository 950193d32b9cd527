// The table's own file format: writer and reader against each other, the
// reader's rules, files it refuses, and saves that fail.

#include "image/support/lut_test_support.h"
#include "../../support/without_read_override.h"

#include "olv/core/json.h"
#include "olv/image/lut_rgba_variable.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

using olv::lut_entry;
using olv::lut_rgba_variable;

// The start of the message expected from every refused load; what follows names the reason.
const std::string prefix = "ERROR while loading OLVLUT: ";

// Each test gets its own fixture object and with it a fresh temporary folder, so the same file
// names can be used again in different tests.
class OlvlutFile : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return dir.filePath(name); }

    // Writes text to a file and loads it into table.
    void load_text(lut_rgba_variable& table, const QByteArray& text, const QString& name = "t.olvlut")
    {
        lut_test::write_file(path(name), text);
        table.load_olvlut(path(name));
    }

    // Removes the folder and its contents when the fixture is destroyed.
    QTemporaryDir dir;
};

// The member keys of a saved file, in file order.
std::vector<std::string> keys_of(const QByteArray& text)
{
    std::vector<std::string> keys;
    // The parsed object keeps its members as a sequence of pairs in file order, which is what
    // makes a check of the order possible. If the root were not an object, std::get would throw
    // and fail the test.
    const olv::json::value root = olv::json::interpret(text.toStdString());
    for (const auto& member : std::get<olv::json::object>(root)) {
        keys.push_back(member.first);
    }
    return keys;
}

// A JSON "values" list of count entries [0.5, 0.25, 0.125, 1].
QByteArray values_list(int count)
{
    // A count of 0 gives an empty list. Several tests replace the opening bracket with a comma, so
    // that the rest can continue a list whose first entries are written by hand.
    QByteArray list = "[";
    for (int i = 0; i < count; ++i) {
        list += i ? ", [0.5, 0.25, 0.125, 1.0]" : "[0.5, 0.25, 0.125, 1.0]";
    }
    return list + "]";
}

QByteArray png_of(const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return png;
}

// A PNG that declares width x height RGBA pixels and holds a few bytes of
// image data: enough for its header to be read, far too little to decode.
QByteArray png_declaring(std::uint32_t width, std::uint32_t height)
{
    // Builds one PNG chunk: a big-endian length, the four-letter type, the data and a checksum.
    // The length counts the data alone, while the checksum covers type and data. Correct checksums
    // matter here, because the header has to be accepted for the declared size to be what is
    // tested.
    auto chunk = [](const char* type, const QByteArray& data) {
        QByteArray out;
        const std::uint32_t length = static_cast<std::uint32_t>(data.size());
        // Shifts of 24, 16, 8 and 0 put the highest byte first, as PNG requires.
        for (int shift = 24; shift >= 0; shift -= 8) {
            out += static_cast<char>((length >> shift) & 0xFF);
        }
        const QByteArray body = QByteArray(type) + data;
        out += body;
        const std::uint32_t crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(body.constData()), static_cast<uInt>(body.size())));
        for (int shift = 24; shift >= 0; shift -= 8) {
            out += static_cast<char>((crc >> shift) & 0xFF);
        }
        return out;
    };
    QByteArray header;
    for (std::uint32_t v : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            header += static_cast<char>((v >> shift) & 0xFF);
        }
    }
    // The explicit length keeps the trailing zero bytes, which would otherwise end the string
    // early. With two four-byte sizes before them, the header data comes to 13 bytes.
    header += QByteArray("\x08\x06\x00\x00\x00", 5);
    // qCompress puts a four-byte length of its own in front of the zlib stream. PNG expects the
    // bare stream, so mid(4) removes it.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", qCompress("0000").mid(4))
        + chunk("IEND", QByteArray());
}

QByteArray edge_256_file(const QByteArray& values_full_bytes)
{
    // The image bytes are stored as base64 text, whose characters need no escaping inside a JSON
    // string.
    return "{\"edge_length\": 256, \"values_full\": \"" + values_full_bytes.toBase64() + "\"}";
}

// ---------------------------------------------------------------------------
// Writer and reader against each other

TEST_F(OlvlutFile, ValuesRoundTripWithinPrintingPrecisionAndChannelOrder)
{
    lut_rgba_variable table = lut_test::random_table(17, 21);
    // Entries are initialized in the order blue, green, red, alpha. The blue value is below half
    // of the last printed decimal, so it is written as 0.000000 and must be read back as exactly
    // 0.
    table.entries[0] = {0.0000004f, 0.25f, 0.75f, 1.0f};
    // Non-ASCII letters and quotation marks check that the title is escaped when written and
    // restored when read.
    table.title = "Grüne Töne \"quoted\"";
    ASSERT_TRUE(table.save_as_olvlut(path("a.olvlut"), "a", "Sarvelle AI", ""));

    lut_rgba_variable read;
    read.load_olvlut(path("a.olvlut"));
    EXPECT_EQ(read.edge_length, 17u);
    EXPECT_EQ(read.title, table.title);
    ASSERT_EQ(read.entries.size(), table.entries.size());
    // Six printed decimals, plus half a float step when the text is read
    // back into a float.
    const double tolerance = 5e-7 + 6e-8;
    for (std::size_t i = 0; i < read.entries.size(); ++i) {
        const lut_entry& a = read.entries[i];
        const lut_entry& b = table.entries[i];
        // ASSERT stops at the first difference, as a mistake in channel order would otherwise be
        // reported for thousands of the 4913 entries.
        ASSERT_NEAR(a.b, b.b, tolerance) << i;
        ASSERT_NEAR(a.g, b.g, tolerance) << i;
        ASSERT_NEAR(a.r, b.r, tolerance) << i;
        ASSERT_NEAR(a.a, b.a, tolerance) << i;
    }
    EXPECT_EQ(read.entries[0].b, 0.0f);
    // 0.25 and 0.75 can be held exactly by both six decimals and a float, so no tolerance is
    // needed. The three different colour values would reveal swapped channels.
    EXPECT_EQ(read.entries[0].g, 0.25f);
    EXPECT_EQ(read.entries[0].r, 0.75f);

    // Red is written first: [red, green, blue, alpha] with six decimals.
    EXPECT_TRUE(lut_test::read_file(path("a.olvlut")).contains("[0.750000, 0.250000, 0.000000, 1.000000]"));
}

TEST_F(OlvlutFile, MembersInOrderAndTwoSavesDifferOnlyInTheUuid)
{
    const lut_rgba_variable table = lut_test::identity_table(2);
    ASSERT_TRUE(table.save_as_olvlut(path("1.olvlut"), "one", "prog", "me"));
    ASSERT_TRUE(table.save_as_olvlut(path("2.olvlut"), "one", "prog", "me"));
    const QByteArray first = lut_test::read_file(path("1.olvlut"));
    const QByteArray second = lut_test::read_file(path("2.olvlut"));
    EXPECT_EQ(keys_of(first),
        (std::vector<std::string>{"name", "uuid", "title", "program_name", "author_name", "edge_length", "values"}));

    const QRegularExpression uuid("\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}");
    const QRegularExpressionMatch a = uuid.match(QString::fromUtf8(first));
    const QRegularExpressionMatch b = uuid.match(QString::fromUtf8(second));
    ASSERT_TRUE(a.hasMatch());
    ASSERT_TRUE(b.hasMatch());
    // Every save makes a new identifier, even for the same table and the same names.
    EXPECT_NE(a.captured(), b.captured());
    // With both identifiers replaced by the same marker, the rest must be equal byte for byte. A
    // time stamp or anything else that varies between saves would fail here.
    EXPECT_EQ(QString::fromUtf8(first).replace(a.captured(), "U"), QString::fromUtf8(second).replace(b.captured(), "U"));

    // The members are picked by position, which is valid because their order was checked above.
    // The edge length has to be stored as a JSON integer, since the reader refuses a number such
    // as 17.0.
    const olv::json::value root = olv::json::interpret(first.toStdString());
    const auto& members = std::get<olv::json::object>(root);
    EXPECT_EQ(std::get<std::string>(members[0].second), "one");
    EXPECT_EQ(std::get<std::string>(members[3].second), "prog");
    EXPECT_EQ(std::get<std::string>(members[4].second), "me");
    EXPECT_EQ(std::get<std::int64_t>(members[5].second), 2);
}

TEST_F(OlvlutFile, PackedTableRoundTripsWordForWord)
{
    // Every alpha value, colours under alpha 0 included.
    lut_rgba_variable table = lut_test::packed_table([](std::uint32_t i) { return (i << 8) ^ (i >> 5) ^ (i * 0x9E3779B9u >> 24); });
    table.title = "LUT created";
    ASSERT_TRUE(table.save_as_olvlut(path("full.olvlut"), "full", "Sarvelle AI", ""));
    const QByteArray text = lut_test::read_file(path("full.olvlut"));
    // A packed table is written under values_full in place of values; the other members are the
    // same as for a small table.
    EXPECT_EQ(keys_of(text),
        (std::vector<std::string>{"name", "uuid", "title", "program_name", "author_name", "edge_length", "values_full"}));

    // Starts from a small table with entries, so the load has to drop those and switch to packed
    // storage. A fresh table could not show that.
    lut_rgba_variable read = lut_test::random_table(3, 1);
    read.load_olvlut(path("full.olvlut"));
    EXPECT_EQ(read.edge_length, 256u);
    EXPECT_TRUE(read.entries.empty());
    // The packed data must start at an address divisible by 16, also when it was created by the
    // reader.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(read.packed.data) % 16, 0u);
    lut_test::expect_same_table(read, table);
}

// ---------------------------------------------------------------------------
// Reader rules

TEST_F(OlvlutFile, ReaderRules)
{
    // Edge 2 needs 2 x 2 x 2 = 8 entries, so this list fits without further additions.
    const QByteArray eight = values_list(8);
    // Each row gives the text to read and the state expected afterwards. A missing member keeps
    // the table's old value, while a title of the wrong type clears it. Several values lists are
    // joined, so 3 + 5 entries make 8, and elements that are not lists of four are skipped: the
    // five odd ones add nothing to the 8 that follow.
    struct row
    {
        const char* what;
        QByteArray text;
        std::uint32_t edge;
        std::string title;
        std::size_t entries;
    };
    // The table before each read: edge 2, title "old".
    const row rows[] = {
        {"title not a string", "{\"title\": 5, \"edge_length\": 2, \"values\": " + eight + "}", 2, "", 8},
        {"no title", "{\"edge_length\": 2, \"values\": " + eight + "}", 2, "old", 8},
        {"later duplicate wins", "{\"title\": \"a\", \"edge_length\": 3, \"title\": \"b\", \"edge_length\": 2, \"values\": " + eight + "}", 2, "b", 8},
        {"unknown members", "{\"name\": 1, \"uuid\": [], \"x\": {\"y\": 2}, \"edge_length\": 2, \"values\": " + eight + "}", 2, "old", 8},
        {"no edge_length", "{\"values\": " + eight + "}", 2, "old", 8},
        {"element shapes", "{\"edge_length\": 2, \"values\": [[1, 2, 3], 5, \"x\", [1, 2, 3, 4, 5], []] , \"values\": " + eight + "}", 2, "old", 8},
        {"two values lists", "{\"edge_length\": 2, \"values\": " + values_list(3) + ", \"values\": " + values_list(5) + "}", 2, "old", 8},
        {"edge 3", "{\"edge_length\": 3, \"values\": " + values_list(27) + "}", 3, "old", 27},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        lut_rgba_variable table = lut_test::identity_table(2);
        table.title = "old";
        load_text(table, r.text);
        EXPECT_EQ(table.edge_length, r.edge);
        EXPECT_EQ(table.title, r.title);
        ASSERT_EQ(table.entries.size(), r.entries);
        // The last entry comes from values_list in every row. The file has red first, so [0.5,
        // 0.25, 0.125, 1] becomes blue 0.125, green 0.25 and red 0.5.
        EXPECT_TRUE(lut_test::same_entry(table.entries.back(), lut_entry{0.125f, 0.25f, 0.5f, 1.0f}));
    }
}

TEST_F(OlvlutFile, IntegerComponentsCountAsTheirValue)
{
    lut_rgba_variable table;
    // Two entries by hand and six from the helper make the 8 that edge 2 needs. Integers and
    // decimals may be mixed within an entry.
    load_text(table, "{\"edge_length\": 2, \"values\": [[1, 0.5, 0.25, 1], [0, 1, -2, 0]" + values_list(6).replace(0, 1, ", ") + "}");
    ASSERT_EQ(table.entries.size(), 8u);
    EXPECT_TRUE(lut_test::same_entry(table.entries[0], lut_entry{0.25f, 0.5f, 1.0f, 1.0f}));
    // The -2 arrives unchanged, so components are not limited to the range 0 to 1 on reading.
    EXPECT_TRUE(lut_test::same_entry(table.entries[1], lut_entry{-2.0f, 1.0f, 0.0f, 0.0f}));
}

TEST_F(OlvlutFile, EdgeTwoFiftySixWithoutValuesFullKeepsThePackedTable)
{
    lut_rgba_variable table = lut_test::packed_table([](std::uint32_t i) { return ~i; });
    // At edge 256 a values list is not used, not even to fill entries. The table already has
    // packed data of that size, so the load succeeds and takes over just the title.
    load_text(table, "{\"title\": \"kept\", \"edge_length\": 256, \"values\": [[1, 1, 1, 1]]}");
    EXPECT_EQ(table.title, "kept");
    EXPECT_EQ(table.edge_length, 256u);
    EXPECT_TRUE(table.entries.empty());
    ASSERT_TRUE(table.has_packed());
    EXPECT_EQ(table.packed.data[77], ~77u);
}

// A file that is gone or cannot be opened is refused with the system's
// reason, never read as nothing.
TEST_F(OlvlutFile, MissingOrUnopenableFileIsRefusedWithItsReason)
{
    // The link itself exists but its target does not, so the reason must be the one for a missing
    // file.
    ASSERT_EQ(::symlink("/nonexistent/target", QFile::encodeName(path("dangling.olvlut")).constData()), 0);
    ASSERT_TRUE(lut_test::random_table(2, 3).save_as_olvlut(path("locked.olvlut"), "t", "p", "a"));
    // Done after saving, as the file could not be written once all its permissions are gone.
    ASSERT_TRUE(QFile::setPermissions(path("locked.olvlut"), QFileDevice::Permissions()));
    // Stays in scope until the end of the test, so that every load below runs under it.
    const olv_test::without_read_override as_a_user;
    // Confirms that the permissions really bar this process from reading. Where they do not, the
    // locked row would fail for a reason unrelated to the reader.
    ASSERT_TRUE(olv_test::without_read_override::cannot_read(path("locked.olvlut")));
    const std::string prefix = "ERROR while loading OLVLUT: ";
    const std::pair<QString, std::string> rows[] = {
        {path("missing.olvlut"), "could not be opened: No such file or directory."},
        {path("dangling.olvlut"), "could not be opened: No such file or directory."},
        {path("locked.olvlut"), "could not be opened: Permission denied."},
        {QString(), "could not be opened: No such file or directory."},
    };
    for (const auto& [name, reason] : rows) {
        SCOPED_TRACE(name.toStdString());
        lut_rgba_variable table = lut_test::random_table(3, 9);
        const lut_rgba_variable before = table;
        // Compares the complete message: prefix, file name in quotes, then the system's reason. An
        // empty name appears as a pair of quotes with nothing between them.
        EXPECT_EQ(lut_test::expect_refused([&] { table.load_olvlut(name); }, prefix),
            prefix + "'" + name.toStdString() + "' " + reason);
        lut_test::expect_same_table(table, before);
    }
}

// ---------------------------------------------------------------------------
// Refused files

TEST_F(OlvlutFile, BadFilesAreRefusedAndChangeNothing)
{
    // Has the right size, 4096 x 4096 = 256 x 256 x 256 pixels, but a format without alpha, so the
    // missing alpha is the one thing wrong with it.
    QImage rgb(4096, 4096, QImage::Format_RGB32);
    rgb.fill(0xFF102030u);
    // Has an alpha channel but lacks one row, which leaves it 4096 pixels short of a full table.
    QImage short_image(4096, 4095, QImage::Format_ARGB32);
    short_image.fill(0x80102030u);
    const QByteArray deep = "{\"edge_length\": 2, \"values\": " + QByteArray(2000, '[') + QByteArray(2000, ']') + "}";

    struct row
    {
        const char* what;
        QByteArray text;
    };
    // Most rows are correct apart from one detail, so that the refusal has a single cause. The
    // 17.0 row has its full 4913 entries, edge 1 has its one entry, and the rows with a bad
    // component still have 1 + 7 = 8 entries. Edges 1 and 257 lie just outside the accepted range
    // of 2 to 256.
    const row rows[] = {
        {"array root", "[1, 2]"},
        {"string root", "\"x\""},
        {"empty file", ""},
        {"edge 17.0", "{\"edge_length\": 17.0, \"values\": " + values_list(4913) + "}"},
        {"edge as text", "{\"edge_length\": \"2\", \"values\": " + values_list(8) + "}"},
        {"edge -5", "{\"edge_length\": -5, \"values\": []}"},
        {"edge 1", "{\"edge_length\": 1, \"values\": " + values_list(1) + "}"},
        {"edge 99999999999", "{\"edge_length\": 99999999999, \"values\": []}"},
        {"edge 257", "{\"edge_length\": 257, \"values\": []}"},
        {"later bad edge", "{\"edge_length\": 2, \"edge_length\": 0, \"values\": " + values_list(8) + "}"},
        {"too few", "{\"edge_length\": 2, \"values\": " + values_list(7) + "}"},
        {"too many", "{\"edge_length\": 2, \"values\": " + values_list(9) + "}"},
        {"no values", "{\"edge_length\": 2}"},
        {"values not an array", "{\"edge_length\": 2, \"values\": 8}"},
        {"text component", "{\"edge_length\": 2, \"values\": [[\"a\", 0.5, 0.5, 1.0]" + values_list(7).replace(0, 1, ", ") + "}"},
        {"null component", "{\"edge_length\": 2, \"values\": [[null, 0.5, 0.5, 1.0]" + values_list(7).replace(0, 1, ", ") + "}"},
        {"infinite component", "{\"edge_length\": 2, \"values\": [[1e999, 0.5, 0.5, 1.0]" + values_list(7).replace(0, 1, ", ") + "}"},
        {"nested beyond the depth limit", deep},
        {"256 without values_full", "{\"edge_length\": 256}"},
        {"values_full not text", "{\"edge_length\": 256, \"values_full\": 12}"},
        {"values_full not base64", "{\"edge_length\": 256, \"values_full\": \"@@@@\"}"},
        {"values_full not an image", edge_256_file("not an image at all")},
        {"PNG without alpha", edge_256_file(png_of(rgb))},
        {"4096 x 4095", edge_256_file(png_of(short_image))},
        {"PNG declaring 100000 x 100000", edge_256_file(png_declaring(100000, 100000))},
        {"PNG declaring 4096 x 4096 without its data", edge_256_file(png_declaring(4096, 4096))},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // A filled table with edge 3 and its own title, so that a partial load would show. A
        // refused file must leave edge, title and entries as they were.
        lut_rgba_variable table = lut_test::random_table(3, 11);
        table.title = "unchanged";
        const lut_rgba_variable before = table;
        lut_test::expect_refused([&] { load_text(table, r.text); }, prefix);
        lut_test::expect_same_table(table, before);
    }
}

TEST_F(OlvlutFile, FileWithoutEdgeLengthNeedsAUsableOne)
{
    lut_rgba_variable table;
    // Without an edge in the file, the reader falls back on the table's own. A new table has 0,
    // which is not usable, so the 8 entries are refused here although a table of edge 2 accepts
    // them.
    lut_test::expect_refused([&] { load_text(table, "{\"values\": " + values_list(8) + "}"); }, prefix);
    EXPECT_EQ(table.edge_length, 0u);
    EXPECT_TRUE(table.entries.empty());
}

TEST_F(OlvlutFile, NonRegularAndOversizedFilesAreNotRead)
{
    const QString fifo = path("pipe.olvlut");
    // Opening a pipe for reading normally waits for a writer. As none ever comes, a reader that
    // simply opened it would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString big = path("big.olvlut");
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One byte more than 256 MiB. The block around it closes the file before the load begins.
        ASSERT_TRUE(file.resize((std::int64_t(256) << 20) + 1)); // sparse
    }
    // /dev/zero has no end and reports no useful size, so the kind of file must be checked and not
    // just its length.
    for (const QString& name : {fifo, QString("/dev/zero"), dir.path(), big}) {
        SCOPED_TRACE(name.toStdString());
        lut_rgba_variable table = lut_test::random_table(2, 12);
        const lut_rgba_variable before = table;
        lut_test::expect_refused([&] { table.load_olvlut(name); }, prefix);
        lut_test::expect_same_table(table, before);
    }
}

// ---------------------------------------------------------------------------
// Saving

TEST_F(OlvlutFile, FailedSavesReturnFalse)
{
    const lut_rgba_variable table = lut_test::identity_table(17);
    // This device can be opened but refuses every write for lack of space. Opening alone is thus
    // no proof of success, and the save must notice the failed write.
    EXPECT_FALSE(table.save_as_olvlut("/dev/full", "n", "p", "a"));
    struct stat info {};
    ASSERT_EQ(::stat("/dev/full", &info), 0);
    // The device must still be there afterwards: a save that deleted its target or put a regular
    // file in its place would fail this check.
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_FALSE(table.save_as_olvlut(path("no/such/folder/x.olvlut"), "n", "p", "a"));
    // The target is an existing folder, which cannot be replaced by a file.
    EXPECT_FALSE(table.save_as_olvlut(dir.path(), "n", "p", "a"));
    // Hidden files are listed too, so that a temporary file left behind by a failed save would be
    // noticed.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(OlvlutFile, SaveReplacesAnExistingFile)
{
    // The old content is much longer than the new file. If it were overwritten without being cut
    // off, the remaining x characters would follow the JSON text and the load below would fail.
    lut_test::write_file(path("x.olvlut"), QByteArray(100000, 'x'));
    ASSERT_TRUE(lut_test::identity_table(2).save_as_olvlut(path("x.olvlut"), "n", "p", "a"));
    lut_rgba_variable read;
    read.load_olvlut(path("x.olvlut"));
    lut_test::expect_same_table(read, lut_test::identity_table(2));
}

} // namespace
