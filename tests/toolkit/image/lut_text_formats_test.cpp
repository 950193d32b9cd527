// The .cube and .3dl readers, their number reader and the .cube writer.

#include "image/support/lut_test_support.h"
#include "../../support/message_recorder.h"
#include "../../support/without_read_override.h"

#include "olv/image/lut_io.h"
#include "olv/image/lut_rgba_variable.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

using olv::lut_entry;
using olv::lut_rgba_variable;

// The prefixes go to expect_refused, and the full texts below are compared with the message it
// returns. A change of wording in the readers therefore has to be repeated here.
const std::string cube_prefix = "ERROR while loading CUBE LUT: ";
const std::string dl3_prefix = "ERROR while loading 3DL LUT: ";
const char* const one_dimensional = "ERROR while loading CUBE LUT: One dimensional LUTs are not supported.";
const char* const too_few_cube = "ERROR while loading CUBE LUT: Less values than dimension^3 are not supported.";
const char* const edge_below_2 = "ERROR while loading 3DL LUT: Edge length is less than 2.";
const char* const too_few_3dl = "ERROR while loading 3DL LUT: Less values than needed.";

// count value lines "v v v" (v = value(n) for the n-th line).
QByteArray value_lines(int count, const std::function<QByteArray(int)>& line)
{
    QByteArray out;
    for (int n = 0; n < count; ++n) {
        // The callback gets the line number from 0 and returns the line without its end; the
        // newline is added here.
        out += line(n) + "\n";
    }
    return out;
}

// A 10-bit .3dl shaper line of e numbers from 0 to top.
QByteArray shaper(int e, int top = 1023)
{
    QByteArray line;
    for (int i = 0; i < e; ++i) {
        // The numbers rise in steps of (top + 1) / (e - 1) and the last is top itself: 33 numbers
        // up to 1023 run 0, 32, 64 and so on to 992, then 1023. Two numbers give just "0 1023".
        line += (i ? " " : "") + QByteArray::number(i == e - 1 ? top : i * (top + 1) / (e - 1));
    }
    return line + "\n";
}

// Each test gets a fixture of its own and with it a fresh folder, which QTemporaryDir removes at
// the end. Within one test the load helpers reuse a single file name, so every call replaces the
// previous file.
class LutTextFormats : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return dir.filePath(name); }

    void load_cube(lut_rgba_variable& table, const QByteArray& text)
    {
        lut_test::write_file(path("t.cube"), text);
        olv::load_cube_lut(table, path("t.cube"));
    }
    void load_3dl(lut_rgba_variable& table, const QByteArray& text)
    {
        lut_test::write_file(path("t.3dl"), text);
        olv::load_3dl_lut(table, path("t.3dl"));
    }

    QTemporaryDir dir;
};

// ---------------------------------------------------------------------------
// Numbers

TEST(LutParseDouble, Texts)
{
    struct row
    {
        std::string text;
        double expected;
    };
    // No row expects -77 from a readable text, so falling back to the default cannot be mistaken
    // for reading 0.
    const double d = -77.0; // the default
    // A lone separator is the decimal point, so "1,234" is 1.234. When both kinds occur the last
    // one is decimal, and a repeated one only groups digits, so "1..5" is 15. Letters inside a
    // number are dropped, and a minus counts even at the end. Too large a number gives the
    // default, too small a one gives 0, and 400 leading zeros do no harm.
    const row rows[] = {
        {"0.5", 0.5},
        {"0,5", 0.5},
        {"1,234.5", 1234.5},
        {"1.234,5", 1234.5},
        {"1.234.567", 1234567},
        {"1,234", 1.234},
        {"1e-5", 0.00001},
        {"-2.5E2", -250},
        {"12abc3", 123},
        {"5-", -5},
        {"0.12345678901", 0.12345678901},
        {"abc", d},
        {"e", d},
        {"", d},
        {"1..5", 15},
        {"..", 0},
        {".", d},
        {std::string(400, '7'), d},
        {"1" + std::string(400, '0'), d},
        {std::string(400, '0') + "1", 1},
        {"0." + std::string(400, '0') + "1", 0},
        {"1e999", d},
        {"1e" + std::string(400, '9'), d},
        {"2e-999", 0},
        {"0e999", 0},
        {"+1023", 1023},
    };
    for (const row& r : rows) {
        // Some texts run to 400 characters and more, so the trace shows only the first 40.
        SCOPED_TRACE(r.text.size() > 40 ? r.text.substr(0, 40) + "..." : r.text);
        EXPECT_DOUBLE_EQ(olv::parse_double(r.text, d), r.expected);
    }
}

TEST(LutParseDouble, LowerCaseTouchesOnlyAsciiLetters)
{
    // The characters @ [ ` { are the direct neighbours of A-Z and a-z in ASCII, which catches a
    // range that is one too wide. The two bytes C3 84 are one UTF-8 letter and must pass through
    // unchanged. Z can follow \x84 in the literal because it is not a hex digit; a letter from A
    // to F would be taken into the escape.
    EXPECT_EQ(olv::to_lower_ascii("LUT_3D_Size \xC3\x84Z@[`{"), "lut_3d_size \xC3\x84z@[`{");
}

// ---------------------------------------------------------------------------
// .cube

QByteArray cube_identity_values(int e, int top = 1)
{
    return value_lines(e * e * e, [=](int n) {
        auto v = [=](int i) { return QByteArray::number(double(i) * top / (e - 1), 'f', 6); };
        return v(n % e) + " " + v((n / e) % e) + " " + v(n / (e * e));
    });
}

TEST_F(LutTextFormats, CubeHeaderKeywordsInAnyCaseAndTitle)
{
    // The variants also cover a comment with a blank line before the keywords, and a keyword that
    // has no effect on the entries.
    const QByteArray headers[] = {
        "TITLE \"My LUT\"\nLUT_3D_SIZE 3\n",
        "# comment\n\ntitle \"My LUT\"\nlut_3d_size 3\n",
        "Title \"My LUT\"\nLut_3D_Size 3\nLUT_IN_VIDEO_RANGE\n",
    };
    for (const QByteArray& header : headers) {
        SCOPED_TRACE(header.toStdString());
        lut_rgba_variable table;
        load_cube(table, header + cube_identity_values(3));
        EXPECT_EQ(table.title, "My LUT");
        EXPECT_EQ(table.edge_length, 3u);
        ASSERT_EQ(table.entries.size(), 27u);
        // Red fastest in the file, blue fastest in the table.
        EXPECT_TRUE(lut_test::same_entry(table.entries[lut_rgba_variable::index(3, 2, 1, 0)], lut_entry{0.0f, 0.5f, 1.0f, 1.0f}));
        EXPECT_TRUE(lut_test::same_entry(table.entries[lut_rgba_variable::index(3, 0, 0, 2)], lut_entry{1.0f, 0.0f, 0.0f, 1.0f}));
    }
}

TEST_F(LutTextFormats, CubeOneDimensionalAndMissingSizeAreRefused)
{
    // A file with values but no size line gets the same message as a one-dimensional one. In the
    // last file the LUT_1D_SIZE line decides although a valid LUT_3D_SIZE comes first.
    const QByteArray files[] = {
        "LUT_1D_SIZE 3\n" + cube_identity_values(3),
        cube_identity_values(17),
        "LUT_1D_SIZE 1024\n0 0 0\n",
        "LUT_3D_SIZE 3\nLUT_1D_SIZE 3\n" + cube_identity_values(3),
    };
    for (const QByteArray& text : files) {
        SCOPED_TRACE(text.left(30).toStdString());
        lut_rgba_variable table = lut_test::identity_table(2);
        const lut_rgba_variable before = table;
        EXPECT_EQ(lut_test::expect_refused([&] { load_cube(table, text); }, cube_prefix), one_dimensional);
        // A refused file must leave the caller's table as it was, so the reader may change it only
        // after the whole file has been accepted.
        lut_test::expect_same_table(table, before);
    }
}

TEST_F(LutTextFormats, CubeDomainAndValueLines)
{
    {
        SCOPED_TRACE("DOMAIN_MAX 1023 divides by 1024");
        lut_rgba_variable table;
        // The divisor is the span plus 1, so 512 gives exactly 0.5 and 1023 gives 1023/1024, not
        // 1. With the default domain of 0 to 1, as in the header test, 0.5 stays 0.5.
        load_cube(table, "LUT_3D_SIZE 2\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1023 1023 1023\n" + value_lines(8, [](int n) {
            return n == 7 ? QByteArray("512 1023 256") : QByteArray("0 0 0");
        }));
        EXPECT_TRUE(lut_test::same_entry(table.entries.back(), lut_entry{0.25f, 1023.0f / 1024, 0.5f, 1.0f}));
    }
    {
        SCOPED_TRACE("short lines are passed over, a letter gives the domain maximum");
        lut_rgba_variable table;
        // One line, six lines and the last one make the eight needed. If the blank line or "0.5
        // 0.5" counted as well, reading would end before the last line and its values would not be
        // in the table.
        load_cube(table, "LUT_3D_SIZE 2\n0 0 0\n\n0.5 0.5\n" + value_lines(6, [](int) { return QByteArray("0 0 0"); })
                + "0.25 0.5 x\n");
        ASSERT_EQ(table.entries.size(), 8u);
        EXPECT_TRUE(lut_test::same_entry(table.entries.back(), lut_entry{1.0f, 0.5f, 0.25f, 1.0f}));
    }
    {
        SCOPED_TRACE("lines after edge^3 are not read; values outside the domain are limited");
        lut_rgba_variable table;
        // The eighth value line completes the table, so the words after it cannot cause a refusal.
        // Red 1.5 becomes 1 and green -0.5 becomes 0.
        load_cube(table, "LUT_3D_SIZE 2\n" + value_lines(7, [](int) { return QByteArray("0 0 0"); })
                + "1.5 -0.5 0.5\nnot read at all\n");
        EXPECT_TRUE(lut_test::same_entry(table.entries.back(), lut_entry{0.5f, 0.0f, 1.0f, 1.0f}));
    }
    {
        SCOPED_TRACE("a domain beyond 0..1 still gives components in 0..1");
        lut_rgba_variable table;
        // The minimum is subtracted first: -1 gives 0, 0.2 gives 1.2 / 3.5 and 1.5 gives 2.5 /
        // 3.5, about 0.714.
        load_cube(table, "LUT_3D_SIZE 2\nDOMAIN_MIN -1 -1 -1\nDOMAIN_MAX 1.5 1.5 1.5\n"
                + value_lines(8, [](int) { return QByteArray("-1 0.2 1.5"); }));
        // span 2.5: divisor 3.5.
        EXPECT_TRUE(lut_test::same_entry(table.entries[0], lut_entry{float(2.5 / 3.5), float(1.2 / 3.5), 0.0f, 1.0f}));
    }
}

TEST_F(LutTextFormats, CubeWithTooFewValueLinesIsRefused)
{
    lut_rgba_variable table = lut_test::identity_table(3);
    const lut_rgba_variable before = table;
    const QByteArray lines = cube_identity_values(17);
    // The search starts before the final newline and so finds the end of the last line but one.
    // Keeping that newline leaves 4912 complete lines, one short of 17 * 17 * 17.
    const QByteArray missing_one = lines.left(lines.lastIndexOf('\n', lines.size() - 2) + 1);
    EXPECT_EQ(lut_test::expect_refused([&] { load_cube(table, "LUT_3D_SIZE 17\n" + missing_one); }, cube_prefix),
        too_few_cube);
    lut_test::expect_same_table(table, before);
    // The same table then takes the complete file, so the refusal came from the missing line
    // alone.
    load_cube(table, "LUT_3D_SIZE 17\n" + lines);
    EXPECT_EQ(table.entries.size(), 4913u);
}

TEST_F(LutTextFormats, CubeBadFilesAreRefused)
{
    const QByteArray eight = cube_identity_values(2);
    // Edges 2 to 256 are accepted, so 1 and 257 are tried just outside, along with a number too
    // long for an integer. The domain rows have a zero span in green and a negative one in blue.
    // Edge 256 is itself valid, but eight lines are far from its 16777216 entries.
    const QByteArray files[] = {
        "LUT_3D_SIZE -5\n" + eight,
        "LUT_3D_SIZE -\n" + eight,
        "LUT_3D_SIZE abc\n" + eight,
        "LUT_3D_SIZE 1\n0 0 0\n",
        "LUT_3D_SIZE 0\n",
        "LUT_3D_SIZE 257\n" + eight,
        "LUT_3D_SIZE 100000\n" + eight,
        "LUT_3D_SIZE 99999999999999999999\n" + eight,
        "LUT_3D_SIZE 2\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 0 1\n" + eight,
        "LUT_3D_SIZE 2\nDOMAIN_MIN 0 0 0.5\nDOMAIN_MAX 1 1 0.25\n" + eight,
        "LUT_3D_SIZE 256\n" + eight,
    };
    for (const QByteArray& text : files) {
        SCOPED_TRACE(text.left(60).toStdString());
        lut_rgba_variable table = lut_test::random_table(2, 3);
        // The title is set so that the comparison also notices a reader that changes it before
        // refusing the file.
        table.title = "kept";
        const lut_rgba_variable before = table;
        lut_test::expect_refused([&] { load_cube(table, text); }, cube_prefix);
        lut_test::expect_same_table(table, before);
    }
}

// ---------------------------------------------------------------------------
// .3dl

TEST_F(LutTextFormats, ThreeDlShaperLineGivesTheEdge)
{
    lut_rgba_variable table;
    // Lines that start with a letter are passed over before the shaper line, even "Mesh 5 10" with
    // its two numbers. Leading spaces do not hide the shaper line, and its count of 33 numbers is
    // the edge.
    load_3dl(table, "# comment\n3DMESH\nMesh 5 10\n  " + shaper(33) + value_lines(33 * 33 * 33, [](int n) {
        return n == 1 ? QByteArray(" 1023 512 0 ") : QByteArray("0 0 0");
    }));
    EXPECT_EQ(table.edge_length, 33u);
    // The comment at the top of the file must not end up as the title.
    EXPECT_EQ(table.title, "");
    ASSERT_EQ(table.entries.size(), 33u * 33 * 33);
    // Blue fastest, as in the table; 1023 reads as 1023/1024.
    EXPECT_TRUE(lut_test::same_entry(table.entries[1], lut_entry{0.0f, 0.5f, 0.9990234375f, 1.0f}));
}

TEST_F(LutTextFormats, ThreeDlBitDepthFromTheData)
{
    olv_test::message_recorder messages;
    lut_rgba_variable table;
    // The value 4000 does not fit the declared 1023, so the scale rises to the next full bit
    // depth, 4095, and values are divided by 4096: 2048 gives 0.5 and 4000 about 0.977.
    load_3dl(table, shaper(2) + value_lines(8, [](int n) { return n == 7 ? QByteArray("4000 2048 0") : QByteArray("1 2 3"); }));
    EXPECT_TRUE(lut_test::same_entry(table.entries[7], lut_entry{0.0f, 0.5f, float(4000.0 / 4096), 1.0f}));
    // The message names the bit depth's maximum, 4095, and not the largest value found, 4000.
    EXPECT_TRUE(messages.contains(path("t.3dl") + ": Actual maximum data value is 4095 which differs from value indicated in file 1023"));

    // Clearing here makes the final check cover just the two loads that follow, which must stay
    // silent: data of zeros only, and data that agrees with the declared 4095.
    olv_test::message_recorder::clear();
    load_3dl(table, shaper(2) + value_lines(8, [](int) { return QByteArray("0 0 0"); }));
    EXPECT_TRUE(lut_test::same_entry(table.entries[7], lut_entry{0.0f, 0.0f, 0.0f, 1.0f}));
    // Inside a value line "#" does not start a comment: it takes the place of the green value, and
    // 4095 remains the blue one.
    load_3dl(table, shaper(2, 4095) + value_lines(8, [](int) { return QByteArray("2048 # 4095"); }));
    // "#" reads as the declared maximum.
    EXPECT_TRUE(lut_test::same_entry(table.entries[7], lut_entry{4095.0f / 4096, 4095.0f / 4096, 0.5f, 1.0f}));
    EXPECT_TRUE(olv_test::message_recorder::all().isEmpty());
}

TEST_F(LutTextFormats, ThreeDlValuesAreKeptWithinZeroToOne)
{
    // A declared maximum of 0 would otherwise zero every value; a first
    // shaper number other than 0 is read as if it were 0.
    lut_rgba_variable table;
    load_3dl(table, "0 0\n" + value_lines(8, [](int) { return QByteArray("0 0 0"); }));
    EXPECT_TRUE(lut_test::same_entry(table.entries[0], lut_entry{0.0f, 0.0f, 0.0f, 1.0f}));
    // A first shaper number of 100 does not shift the scale: 512 is still 512/1024. The negative
    // red value is raised to 0.
    load_3dl(table, "100 1023\n" + value_lines(8, [](int) { return QByteArray("-5 512 1023"); }));
    EXPECT_TRUE(lut_test::same_entry(table.entries[0], lut_entry{0.9990234375f, 0.5f, 0.0f, 1.0f}));
}

TEST_F(LutTextFormats, ThreeDlBadFilesAreRefused)
{
    struct row
    {
        const char* what;
        QByteArray text;
        const char* message; // null: only the prefix is checked
    };
    const QByteArray eight = value_lines(8, [](int) { return QByteArray("1 2 3"); });
    // A single shaper number means edge 1. In "fewer values" neither the comment line nor the line
    // with two numbers may stand in for the missing eighth. The 257 numbers exceed the largest
    // edge, and a negative maximum gives no usable scale.
    const row rows[] = {
        {"shaper 0", "0\n" + eight, edge_below_2},
        {"no shaper", "# nothing\n", "ERROR while loading 3DL LUT: The file holds no lookup table: it has no values."},
        {"fewer values", shaper(2) + value_lines(7, [](int) { return QByteArray("1 2 3"); }) + "# 1 2 3\n4 5\n", too_few_3dl},
        {"257 numbers", shaper(257) + eight, nullptr},
        {"maximum -1", "0 -1\n" + value_lines(8, [](int) { return QByteArray("0 0 0"); }), nullptr},
        {"maximum -5", "0 -5\n" + value_lines(8, [](int) { return QByteArray("-1 -1 -1"); }), nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        lut_rgba_variable table = lut_test::random_table(2, 4);
        table.title = "kept";
        const lut_rgba_variable before = table;
        const std::string message = lut_test::expect_refused([&] { load_3dl(table, r.text); }, dl3_prefix);
        if (r.message != nullptr) {
            EXPECT_EQ(message, r.message);
        }
        lut_test::expect_same_table(table, before);
    }
}

TEST_F(LutTextFormats, NonRegularAndMissingFiles)
{
    // Opening a pipe for reading blocks until something writes to it, and /dev/zero never ends.
    // The readers must therefore refuse by file type before they read, or this test would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe")).constData(), 0600), 0);
    for (const QString& name : {path("pipe"), QString("/dev/zero"), dir.path()}) {
        SCOPED_TRACE(name.toStdString());
        lut_rgba_variable table = lut_test::random_table(2, 5);
        const lut_rgba_variable before = table;
        lut_test::expect_refused([&] { olv::load_cube_lut(table, name); }, cube_prefix);
        lut_test::expect_refused([&] { olv::load_3dl_lut(table, name); }, dl3_prefix);
        lut_test::expect_same_table(table, before);
    }
}

// A file that is there but cannot be read, one that is gone, and files that
// hold no table are refused with what they are: never read as nothing.
TEST_F(LutTextFormats, FilesThatCannotBeReadOrHoldNoTableAreToldAsSuch)
{
    // The locked files hold valid tables, so the only thing that can stop the readers is the
    // failed open.
    const QByteArray valid_cube = "LUT_3D_SIZE 2\n" + cube_identity_values(2);
    const QByteArray valid_3dl = shaper(2) + value_lines(8, [](int) { return QByteArray("1 2 3"); });
    lut_test::write_file(path("locked.cube"), valid_cube);
    lut_test::write_file(path("locked.3dl"), valid_3dl);
    ASSERT_TRUE(QFile::setPermissions(path("locked.cube"), QFileDevice::Permissions()));
    ASSERT_TRUE(QFile::setPermissions(path("locked.3dl"), QFileDevice::Permissions()));
    // A process with root's rights can open a file whatever its permissions say. The object has to
    // stay alive for the rest of the test, and the check after it confirms that the locked file
    // really cannot be read.
    const olv_test::without_read_override as_a_user;
    ASSERT_TRUE(olv_test::without_read_override::cannot_read(path("locked.cube")));

    struct row
    {
        const char* file;
        // A null text marks a file that is not to be written, while "" is empty but not null, so
        // empty.cube is created with no bytes. Testing isEmpty() instead would leave it missing
        // and change the expected message.
        QByteArray text; // written unless the file is locked or missing
        std::string message;
    };
    const std::string denied = "could not be opened: Permission denied.";
    const std::string gone = "could not be opened: No such file or directory.";
    // A file with nothing but white space counts as empty. Words without values or a size line get
    // a message of their own, unlike values without a size line, which are reported as
    // one-dimensional.
    const row rows[] = {
        {"locked.cube", {}, cube_prefix + "'" + path("locked.cube").toStdString() + "' " + denied},
        {"locked.3dl", {}, dl3_prefix + "'" + path("locked.3dl").toStdString() + "' " + denied},
        {"missing.cube", {}, cube_prefix + "'" + path("missing.cube").toStdString() + "' " + gone},
        {"missing.3dl", {}, dl3_prefix + "'" + path("missing.3dl").toStdString() + "' " + gone},
        {"empty.cube", "", cube_prefix + "The file is empty."},
        {"blank.cube", "\n  \r\n\t\n", cube_prefix + "The file is empty."},
        {"empty.3dl", "", dl3_prefix + "The file is empty."},
        {"words.cube", "these are words\nand no table\n",
            cube_prefix + "The file holds no lookup table: it has no LUT_3D_SIZE line and no values."},
        {"words.3dl", "these are words\nand no table\n",
            dl3_prefix + "The file holds no lookup table: it has no values."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.file);
        const QString name = path(QString::fromLatin1(r.file));
        if (!r.text.isNull()) {
            lut_test::write_file(name, r.text);
        }
        lut_rgba_variable table = lut_test::random_table(2, 5);
        const lut_rgba_variable before = table;
        // The file name's ending picks the reader and the prefix together, so a new row needs one
        // of these two endings.
        const bool cube = name.endsWith(".cube");
        const std::string message = lut_test::expect_refused(
            [&] { cube ? olv::load_cube_lut(table, name) : olv::load_3dl_lut(table, name); },
            cube ? cube_prefix : dl3_prefix);
        EXPECT_EQ(message, r.message);
        lut_test::expect_same_table(table, before);
    }
}

TEST(LutTextFormatsResource, DesaturationTableFromAResource)
{
    lut_rgba_variable table;
    // A path starting with ":/" names a Qt resource, which is not a file on disk. The refusal of
    // pipes and devices must still let it through.
    olv::load_3dl_lut(table, ":/test_lut/desaturate_red_edge5.3dl");
    ASSERT_EQ(table.edge_length, 5u);
    ASSERT_EQ(table.entries.size(), 125u);
    // Pure red becomes grey; pure green stays green.
    const lut_entry red = table.entries[lut_rgba_variable::index(5, 4, 0, 0)];
    // All three components are equal, 306/1024 or about 0.299, which is what makes the colour
    // grey.
    EXPECT_FLOAT_EQ(red.r, 306.0f / 1024);
    EXPECT_FLOAT_EQ(red.g, 306.0f / 1024);
    EXPECT_FLOAT_EQ(red.b, 306.0f / 1024);
    EXPECT_TRUE(lut_test::same_entry(table.entries[lut_rgba_variable::index(5, 0, 4, 0)], lut_entry{0.0f, 1023.0f / 1024, 0.0f, 1.0f}));
}

// ---------------------------------------------------------------------------
// .cube writer

TEST_F(LutTextFormats, CubeWriterRefusesOtherEdgesBeforeTouchingTheFile)
{
    const lut_rgba_variable table = lut_test::identity_table(17);
    // The edges 16 and 33 lie right beside the accepted 17 and 32. An exception of another type is
    // not caught here and fails the test as well.
    for (unsigned edge : {0u, 16u, 33u, 64u}) {
        try {
            table.save_as_cube(path("x.cube"), edge, "p", "a");
            ADD_FAILURE() << "no exception for " << edge;
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Cube length must be 17 or 32");
        }
    }
    // Hidden files are listed too, so a temporary file left under a dotted name would also be
    // noticed.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(LutTextFormats, CubeWriterHeaderAndValueLines)
{
    const lut_rgba_variable identity = lut_test::identity_table(17);
    struct row
    {
        std::string program;
        QString author;
        const char* first_line;
    };
    const row rows[] = {
        {"", "", "#Generated by: Olvanto"},
        {"Sarvelle AI", "", "#Generated by: Olvanto - Sarvelle AI"},
        {"", "Anna", "#Generated by: Olvanto - Author: Anna"},
        {"Sarvelle AI", "Anna", "#Generated by: Olvanto - Sarvelle AI - Author: Anna"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.first_line);
        ASSERT_TRUE(identity.save_as_cube(path("my.table.cube"), 17, r.program, r.author));
        const QList<QByteArray> lines = lut_test::read_file(path("my.table.cube")).split('\n');
        // Splitting at newlines gives three header lines, 4913 value lines and one empty piece
        // after the final newline.
        ASSERT_EQ(lines.size(), 3 + 4913 + 1);
        EXPECT_EQ(lines[0], r.first_line);
        // Only the last suffix is removed for the title, so the first dot in the name survives.
        EXPECT_EQ(lines[1], "TITLE \"my.table\"");
        EXPECT_EQ(lines[2], "LUT_3D_SIZE 17");
        // Red fastest: grid point (1, 0, 0) is 16/255... of level 16.
        EXPECT_EQ(lines[3], "0.0000 0.0000 0.0000");
        // One step of the identity is 1/16 = 0.0625, but the writer rounds to 8-bit levels: 15.94
        // becomes 16, and 16/255 is written as 0.0627.
        EXPECT_EQ(lines[4], "0.0627 0.0000 0.0000");
        EXPECT_EQ(lines[3 + 17], "0.0000 0.0627 0.0000");
        EXPECT_EQ(lines[3 + 4912], "1.0000 1.0000 1.0000");
        EXPECT_EQ(lines.back(), "");
    }

    // The table's own edge need not match the one asked for: a table of edge 2 is sampled at 32
    // points per axis.
    ASSERT_TRUE(lut_test::identity_table(2).save_as_cube(path("noext"), 32, "", ""));
    const QList<QByteArray> lines = lut_test::read_file(path("noext")).split('\n');
    ASSERT_EQ(lines.size(), 3 + 32768 + 1);
    EXPECT_EQ(lines[1], "TITLE \"noext\"");
    EXPECT_EQ(lines[2], "LUT_3D_SIZE 32");
    // The step 255 / 31 = 8.23 rounds to level 8, and 8/255 is 0.0314; without the rounding it
    // would be 0.0323.
    EXPECT_EQ(lines[4], "0.0314 0.0000 0.0000");
    EXPECT_EQ(lines[3 + 32 * 32], "0.0000 0.0000 0.0314");
}

TEST_F(LutTextFormats, CubeWriterLimitsComponents)
{
    const lut_rgba_variable table = lut_test::table_of(17, [](std::uint32_t, std::uint32_t, std::uint32_t) {
        // The order is blue, green, red: -3 is blue, NaN green and 7.5 red, while the written line
        // starts with red. NaN fails every comparison, so a plain range limit may let it through;
        // it has to come out as 0.
        return lut_entry{-3.0f, std::nanf(""), 7.5f, 1.0f};
    });
    ASSERT_TRUE(table.save_as_cube(path("c.cube"), 17, "", ""));
    EXPECT_EQ(lut_test::read_file(path("c.cube")).split('\n')[3], "1.0000 0.0000 0.0000");
}

TEST_F(LutTextFormats, CubeWriterAndReaderAgreeToEightBitLevels)
{
    const lut_rgba_variable source = lut_test::random_table(17, 6);
    for (unsigned edge : {17u, 32u}) {
        SCOPED_TRACE(edge);
        // Both edges use the same file name, so the second save must replace the first file
        // completely.
        ASSERT_TRUE(source.save_as_cube(path("r.cube"), edge, "prog", "me"));
        lut_rgba_variable read;
        olv::load_cube_lut(read, path("r.cube"));
        EXPECT_EQ(read.title, "r");
        ASSERT_EQ(read.edge_length, edge);
        // The different steps sample the cube without reading every point, and an exchange of two
        // axes would still show.
        for (int r = 0; r < int(edge); r += 3) {
            for (int g = 0; g < int(edge); g += 5) {
                for (int b = 0; b < int(edge); b += 2) {
                    // Edge 17 is written from the 17-grid directly. For edge 32 each coordinate is
                    // first rounded to an 8-bit level, so r = 3 becomes 24.68 and then 25, and the
                    // source is looked up there.
                    const lut_entry expected = edge == 17
                        ? source.lookup_17(r, g, b)
                        : source.lookup_256(std::min(255, int(std::floor(r * 255.0 / 31 + 0.5))),
                            std::min(255, int(std::floor(g * 255.0 / 31 + 0.5))),
                            std::min(255, int(std::floor(b * 255.0 / 31 + 0.5))));
                    const lut_entry got = read.entries[lut_rgba_variable::index(edge, r, g, b)];
                    // Four decimals are off by at most 0.00005, or about 0.013 of a level, so
                    // rounding finds the exact level the writer stored.
                    ASSERT_EQ(std::lround(got.r * 255), int(expected.r * 255 + 0.5f));
                    ASSERT_EQ(std::lround(got.g * 255), int(expected.g * 255 + 0.5f));
                    ASSERT_EQ(std::lround(got.b * 255), int(expected.b * 255 + 0.5f));
                    ASSERT_EQ(got.a, 1.0f);
                }
            }
        }
    }
}

TEST_F(LutTextFormats, CubeWriterFailuresReturnFalse)
{
    const lut_rgba_variable table = lut_test::identity_table(17);
    // /dev/full can be opened but every write to it fails for lack of space, so the result has to
    // cover the writing and not just the opening. In the next case the folder is missing and the
    // open itself fails.
    EXPECT_FALSE(table.save_as_cube("/dev/full", 17, "", ""));
    EXPECT_FALSE(table.save_as_cube(path("no/folder/x.cube"), 17, "", ""));
}

} // namespace
