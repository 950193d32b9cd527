// Toolkit utilities and property tokens.
#include "olv/core/misc.h"
#include "olv/core/property.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <ctime>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using strings = std::vector<std::string>;

// ---------------------------------------------------------------- split

TEST(Split, Table)
{
    // Parameters and expected pieces for one call. The text is held as std::string so the trace
    // message below can be built by concatenation.
    struct split_case
    {
        std::string text;
        char separator;
        int max_parts;
        strings pieces;
    };
    // A positive max_parts counts cuts, not pieces: 1 on "a,b,c" gives two pieces, "a" and the
    // uncut rest "b,c", and 2 gives three. Zero and negative values mean no limit. Text with n
    // separators and no limit gives n + 1 pieces, so empty text still gives one empty piece, and
    // leading, trailing or doubled separators give empty pieces.
    const split_case cases[] = {
        {"a,,b", ',', 0, {"a", "", "b"}},
        {"a,b,", ',', 0, {"a", "b", ""}},
        {",a", ',', 0, {"", "a"}},
        {",", ',', 0, {"", ""}},
        {"", ',', 0, {""}},
        {"", ',', 3, {""}},
        {"abc", ',', 0, {"abc"}},
        {"a,b,c", ',', 1, {"a", "b,c"}},
        {"a,b,c", ',', 2, {"a", "b", "c"}},
        {"a,b,c", ',', 5, {"a", "b", "c"}},
        {"a,b,c", ',', -1, {"a", "b", "c"}},
        {"color: red: blue", ':', 1, {"color", " red: blue"}},
        {"a::b", ':', 1, {"a", ":b"}},
        {"0.1  0.2 0.3", ' ', 0, {"0.1", "", "0.2", "0.3"}},
        {"tab\tsep", ' ', 0, {"tab\tsep"}},
    };
    for (const split_case& c : cases) {
        SCOPED_TRACE("'" + c.text + "' max " + std::to_string(c.max_parts));
        EXPECT_EQ(olv::split(c.text, c.separator, c.max_parts), c.pieces);
    }
    // The extra parentheses around the initialiser are needed because the preprocessor would
    // otherwise take the comma between the braces as the start of another macro argument.
    EXPECT_EQ(olv::split("x y", ' '), (strings{"x", "y"})); // no limit by default
}

// ---------------------------------------------------------------- string_to_int

TEST(StringToInt, TableIncludingTextsThatFormNoNumber)
{
    struct int_case
    {
        std::string text;
        int default_value;
        int result;
    };
    // The rows pin where the search starts and stops. In "12-34" the number ends at the second
    // '-', giving 12, while in "--5" the first '-' is taken as the start of a number, the text
    // from there forms none, and the default 5 comes back. The default differs from the expected
    // number where a row must show which of the two was returned.
    const int_case cases[] = {
        {"a12b", 0, 12},
        {"12-34", 0, 12},
        {"x 7", 0, 7},
        {"-42", 0, -42},
        {"size: -3px", 0, -3},
        {"+5", 0, 5},
        {"000012", 0, 12},
        {"1e5", 0, 1},
        {"LUT_3D_SIZE 33", 17, 3}, // the first number in the text wins
        {"33", 17, 33},
        {"2147483647", 0, std::numeric_limits<int>::max()},
        {"-2147483648", 0, std::numeric_limits<int>::min()},
        // no digit and no '-': the default
        {"abc", 5, 5},
        {"", 5, 5},
        {"   ", -1, -1},
        // '-' or digits that form no number at the start, or out of range:
        // the default, never an exception
        {"-", 5, 5},
        {"--5", 5, 5},
        {"- 5", 5, 5},
        {"a-b", 9, 9},
        {"2147483648", 5, 5},
        {"-2147483649", 5, 5},
        {"99999999999999999999999", 5, 5},
    };
    for (const int_case& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        // Declared outside the macro so that the value assigned inside EXPECT_NO_THROW can still
        // be compared afterwards.
        int result = 0;
        EXPECT_NO_THROW(result = olv::string_to_int(c.text, c.default_value));
        EXPECT_EQ(result, c.result);
    }
}

// ---------------------------------------------------------------- snprintf

TEST(Snprintf, FormatsAndCutsToMaxLengthMinusOne)
{
    // The first argument is the size including the terminating null, so at most max length minus
    // one characters come back. Length 4 holds "abc" whole, and length 5 cuts "abcdefgh" to
    // "abcd".
    EXPECT_EQ(olv::snprintf(100, "%d", 42), "42");
    EXPECT_EQ(olv::snprintf(100, "%f", 1.5), "1.500000");
    EXPECT_EQ(olv::snprintf(100, "%s-%c", "ab", 'z'), "ab-z");
    EXPECT_EQ(olv::snprintf(4, "%s", "abc"), "abc");       // exactly fits
    EXPECT_EQ(olv::snprintf(5, "%s", "abcdefgh"), "abcd"); // cut
    // With length 1 there is room for the terminator alone, and with length 0 not even for that.
    // Both must give empty text.
    EXPECT_EQ(olv::snprintf(1, "%d", 7), "");
    EXPECT_EQ(olv::snprintf(0, "%d", 7), "");
    EXPECT_EQ(olv::snprintf(100, "%s", ""), "");
    const std::string long_text(300, 'q');
    EXPECT_EQ(olv::snprintf(100, "%s", long_text.c_str()), std::string(99, 'q'));
    // The complete text would be 305 characters long, so this checks the cut on output produced by
    // a numeric conversion and not by a string argument.
    EXPECT_EQ(olv::snprintf(100, "%.3f", 1e300).size(), 99u);
    const std::string large = olv::snprintf(1000, "%.3f", 1e300);
    // 1e300 has 301 digits before the decimal point; the point and three decimals add the other 4.
    EXPECT_EQ(large.size(), 301u + 4u);
}

TEST(Snprintf, FailedFormattingGivesEmptyText)
{
    // A lone surrogate cannot be converted to a multibyte character in any
    // locale, so the formatting fails.
    const wchar_t bad[] = {static_cast<wchar_t>(0xD800), 0};
    // The "abc" in front of the failing conversion is dropped as well: a failure gives empty text,
    // not the part formatted so far.
    EXPECT_EQ(olv::snprintf(100, "abc%ls", bad), "");
}

// ---------------------------------------------------------------- natural compare

QString u(const char* utf8)
{
    // Decodes the bytes explicitly as UTF-8, so the hex escapes in the tables below give the same
    // characters whatever the encoding of this source file.
    return QString::fromUtf8(utf8);
}

TEST(CompareQStringNaturally, Table)
{
    // Arabic-Indic digits U+0660..U+0669 and Devanagari digits U+0966..U+096F.
    const QString arabic_2 = u("file\xD9\xA2");
    // Two digits, U+0661 and U+0660, which read together as 10. A comparison by code unit alone
    // would put this before "file9" or after it for the wrong reason; here the values 10 and 9
    // decide.
    const QString arabic_10 = u("file\xD9\xA1\xD9\xA0");
    const QString devanagari_9 = u("file\xE0\xA5\xAF");
    // The expected value is the answer to "a sorts before b", so equal operands expect false.
    struct compare_case
    {
        QString a;
        QString b;
        bool less;
    };
    // Most pairs appear in both directions. Exactly one true means a real order, as for "file2"
    // and "file10", where the common text is followed by 2 against 10. False both ways means the
    // two are equivalent, as for "01" and "1". The long digit runs exceed 64 bits, so a comparison
    // that converts them to a built-in integer would fail those rows.
    const compare_case cases[] = {
        {"file2", "file10", true},
        {"file10", "file2", false},
        {"x9", "x10", true},
        {"", "a", true},
        {"a", "", false},
        {"", "", false},
        {"a", "a", false},
        {"10", "a", true}, // a digit sorts before a letter
        {"a", "10", false},
        {"a1b", "ab", true},
        {"ab", "a1b", false},
        {"01", "1", false}, // equal values, both runs used up
        {"1", "01", false},
        {"a01b", "a1c", true}, // text resumes after equal runs
        {"a1c", "a01b", false},
        {"B", "a", true}, // case-sensitive, by code unit
        {"a", "B", false},
        {"file", "file1", true},
        {"img12.png", "img12.jpg", false},
        {"img12.jpg", "img12.png", true},
        // runs longer than 64-bit values
        {"x12345678901234567890", "x12345678901234567891", true},
        {"x12345678901234567891", "x12345678901234567890", false},
        {"x99999999999999999999", "x100000000000000000000", true},
        {"x100000000000000000000", "x99999999999999999999", false},
        {"x0000000000000000000000000005", "x6", true},
        {"x6", "x0000000000000000000000000005", false},
        {"x18446744073709551616", "x18446744073709551615", false}, // 2^64 against 2^64 - 1
        {"x18446744073709551615", "x18446744073709551616", true},
        // decimal digits outside ASCII compare by their value
        {arabic_2, "file10", true},
        {"file10", arabic_2, false},
        {arabic_10, "file9", false},
        {"file9", arabic_10, true},
        {devanagari_9, arabic_10, true},
        {arabic_10, "file10", false}, // same value
        {"file10", arabic_10, false},
        // other numbers are no digits: U+00B2 superscript two
        {u("a\xC2\xB2"), "a1", false},
        {"a1", u("a\xC2\xB2"), true},
    };
    for (const compare_case& c : cases) {
        SCOPED_TRACE((c.a + " < " + c.b).toStdString());
        EXPECT_EQ(olv::compare_qstring_naturally(c.a, c.b), c.less);
    }
}

TEST(CompareQStringNaturally, SortsFileNames)
{
    QStringList names = {"img10.png", "img2.png", "img1.png", "img", "img02.jpg", "IMG3.png",
                         "img100000000000000000000.png", "img99999999999999999999.png", "img1a.png"};
    // std::sort needs a strict weak ordering, so the function must return false for equivalent
    // names. It is also not stable, which is why the list holds no two equivalent names: their
    // order would be unspecified.
    std::sort(names.begin(), names.end(), olv::compare_qstring_naturally);
    // "IMG3.png" leads because uppercase letters have smaller code units. "img1.png" precedes
    // "img1a.png" because '.' is smaller than 'a'. "img02.jpg" and "img2.png" tie on the value 2
    // and are then ordered by their extensions.
    const QStringList expected = {"IMG3.png", "img", "img1.png", "img1a.png", "img02.jpg", "img2.png",
                                  "img10.png", "img99999999999999999999.png", "img100000000000000000000.png"};
    EXPECT_EQ(names, expected);
}

// ---------------------------------------------------------------- timestamps

class Timestamp : public ::testing::Test
{
protected:
    // Pins the process to UTC so that the literal time values in these tests hold whatever zone
    // the machine uses. The old value is copied into a string because setenv may invalidate the
    // pointer that getenv returned.
    void SetUp() override
    {
        const char* tz = std::getenv("TZ");
        had_tz_ = tz != nullptr;
        if (had_tz_) {
            old_tz_ = tz;
        }
        setenv("TZ", "UTC", 1);
        // The C library caches the zone, so it has to be told to read TZ again after the change.
        tzset();
    }
    // Puts the zone back for tests that run later in the same process. An unset TZ and an empty
    // one mean different things to the C library, hence the flag beside the saved text.
    void TearDown() override
    {
        if (had_tz_) {
            setenv("TZ", old_tz_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool had_tz_ = false;
    std::string old_tz_;
};

TEST_F(Timestamp, DateTextLayouts)
{
    struct date_case
    {
        std::string text;
        time_t result;
    };
    // The date conversions in this table land on one o'clock and not on midnight: 1709600400 is
    // 3600 seconds past the start of the day.
    const time_t march_5_2024 = 1709600400; // 2024-03-05 01:00:00 UTC
    // The separator decides the field order: '.' means day first, '/' month first and '-' year
    // first. Two-digit years from 70 up belong to 1900 and those up to 69 to 2000, so "03/05/69"
    // is 2069 and "03/05/70" is 1970. Malformed text gives no error; its unreadable fields count
    // as zero and the date is normalised, so a caller cannot detect bad input from the result
    // alone.
    const date_case cases[] = {
        {"2024-03-05", march_5_2024},
        {"05.03.24", march_5_2024},
        {"24-03-05", march_5_2024},
        {"03/05/24", march_5_2024},
        {"05.03.2024", march_5_2024},
        {"03/05/2024", march_5_2024},
        {"03/05/69", 3129670800},  // 2069-03-05
        {"03/05/70", 5446800},     // 1970-03-05
        {"2024-02-30", 1709254800}, // normalised to 2024-03-01
        {"2024-13-01", 1735693200}, // normalised to 2025-01-01
        {"2024-ab-05", 1701738000}, // month 0: 2023-12-05
        {"29.02.2000", 951786000},
        // other text of length 8: year 2000, month 0, day 0 = 1999-11-30
        {"abcdefgh", 943923600},
        {"2024.3.5", 943923600},
        // any other text: year 0, month 0, day 0 = 30 November of year -1
        {"x", -62169980400},
        {"", -62169980400},
    };
    for (const date_case& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        EXPECT_EQ(olv::timestamp_conversion(c.text), c.result);
    }
}

TEST_F(Timestamp, TimeToText)
{
    const time_t t = 1709600400;
    // Works because the fixture has set UTC; in another zone the hour, and possibly the day, would
    // differ.
    EXPECT_EQ(olv::timestamp_conversion(t, "%Y-%m-%d %H:%M:%S"), "2024-03-05 01:00:00");
    EXPECT_EQ(olv::timestamp_conversion(t, "%d.%m.%y"), "05.03.24");
    // Runs through both overloads, text to time and back to text, so the two must agree on the
    // zone.
    EXPECT_EQ(olv::timestamp_conversion(olv::timestamp_conversion("03/05/70"), "%Y-%m-%d"), "1970-03-05");
    EXPECT_EQ(olv::timestamp_conversion(t, ""), "");
    // 99 characters fit in the buffer of 100, 100 do not.
    EXPECT_EQ(olv::timestamp_conversion(t, std::string(99, 'x')), std::string(99, 'x'));
    // Unlike olv::snprintf, which cuts long output, this conversion returns empty text when the
    // result does not fit.
    EXPECT_EQ(olv::timestamp_conversion(t, std::string(100, 'x')), "");
    EXPECT_EQ(olv::timestamp_conversion(t, "%Y" + std::string(150, 'x')), "");
}

// Time value 0 stands for the current time, so the first second of 1970 cannot be formatted
// through this function.
TEST_F(Timestamp, ZeroMeansNow)
{
    // The clock may tick between these calls, so the text is accepted if it matches one of the
    // seconds from before to after, both included. Comparing with a single reading would fail now
    // and then.
    const time_t before = std::time(nullptr);
    const std::string now_text = olv::timestamp_conversion(time_t(0), "%Y-%m-%d %H:%M:%S");
    const time_t after = std::time(nullptr);
    bool found = false;
    for (time_t t = before; t <= after; ++t) {
        found = found || olv::timestamp_conversion(t, "%Y-%m-%d %H:%M:%S") == now_text;
    }
    EXPECT_TRUE(found) << now_text;
}

// ---------------------------------------------------------------- Unicode

TEST(Unicode, CodePointToUtf8)
{
    using bytes = std::array<unsigned char, 4>;
    struct utf8_case
    {
        unsigned code_point;
        bytes result;
    };
    // The rows sit on both sides of the length limits 0x7F, 0x7FF, 0xFFFF and 0x10FFFF. Unused
    // bytes are zero. For example, 0x20AC splits into the bit groups 0010, 000010 and 101100,
    // which give E2 82 AC. Code point 0 and values beyond 0x10FFFF both give four zeros, so the
    // result alone does not tell them apart.
    const utf8_case cases[] = {
        {0x00, {0, 0, 0, 0}},
        {0x41, {0x41, 0, 0, 0}},
        {0x7F, {0x7F, 0, 0, 0}},
        {0x80, {0xC2, 0x80, 0, 0}},
        {0xE9, {0xC3, 0xA9, 0, 0}},
        {0x7FF, {0xDF, 0xBF, 0, 0}},
        {0x800, {0xE0, 0xA0, 0x80, 0}},
        {0x20AC, {0xE2, 0x82, 0xAC, 0}},
        {0xD800, {0xED, 0xA0, 0x80, 0}}, // surrogates are encoded like others
        {0xFFFF, {0xEF, 0xBF, 0xBF, 0}},
        {0x10000, {0xF0, 0x90, 0x80, 0x80}},
        {0x1F600, {0xF0, 0x9F, 0x98, 0x80}},
        {0x10FFFF, {0xF4, 0x8F, 0xBF, 0xBF}},
        {0x110000, {0, 0, 0, 0}},
        {0xFFFFFFFF, {0, 0, 0, 0}},
    };
    for (const utf8_case& c : cases) {
        SCOPED_TRACE(c.code_point);
        EXPECT_EQ(olv::unicode_character_to_utf8(c.code_point), c.result);
    }
}

TEST(Unicode, CodePointToUtf16)
{
    using units = std::array<wchar_t, 2>;
    struct utf16_case
    {
        unsigned code_point;
        units result;
    };
    // Above 0xFFFF the value is reduced by 0x10000 and split into two halves of ten bits: 0x1F600
    // leaves 0xF600, whose halves 0x3D and 0x200 give D83D and DE00. Surrogate code points give
    // zeros here, although the UTF-8 encoder accepts them.
    const utf16_case cases[] = {
        {0x41, {0x41, 0}},
        {0xD7FF, {0xD7FF, 0}},
        {0xD800, {0, 0}},
        {0xDBFF, {0, 0}},
        {0xDC00, {0, 0}},
        {0xDFFF, {0, 0}},
        {0xE000, {0xE000, 0}},
        {0xFFFF, {0xFFFF, 0}},
        {0x10000, {0xD800, 0xDC00}},
        {0x1F600, {0xD83D, 0xDE00}},
        {0x10FFFF, {0xDBFF, 0xDFFF}},
        {0x110000, {0, 0}},
        {0xFFFFFFFF, {0, 0}},
    };
    for (const utf16_case& c : cases) {
        SCOPED_TRACE(c.code_point);
        EXPECT_EQ(olv::unicode_character_to_utf16(c.code_point), c.result);
    }
}

TEST(Unicode, Utf8ToCodePoint)
{
    // The remaining count is kept apart from the byte string so that a row can claim fewer bytes
    // than the buffer holds and so imitate a truncated sequence.
    struct decode_case
    {
        std::string bytes;
        size_t remaining;
        uint32_t code_point;
        size_t advance;
    };
    // Failure is reported as code point 0 with the cursor left in place. A loop over text must
    // therefore check for an advance of 0, or it would stay on the same byte for ever. In the last
    // row the lead byte contributes 3 << 6 = 0xC0 and the low six bits of 0x41 add 1, which gives
    // 0xC1.
    const decode_case cases[] = {
        {"A", 1, 0x41, 1},
        {"\xE2\x82\xAC", 3, 0x20AC, 3},
        {"\xE2\x82\xAC", 2, 0, 0},
        {"\xC3\xA9", 2, 0xE9, 2},
        {"\xC3\xA9", 1, 0, 0},
        {"\xF0\x9F\x98\x80", 4, 0x1F600, 4},
        {"\xF0\x9F\x98\x80", 3, 0, 0},
        {"\x80\x80", 2, 0, 0}, // continuation byte as lead
        {"\xF8\x80\x80\x80\x80", 5, 0, 0},
        {"\xFF", 1, 0, 0},
        {"A", 0, 0, 0},           // nothing left to read
        {"\xC3\x41", 2, 0xC1, 2}, // following bytes are not checked
    };
    for (const decode_case& c : cases) {
        SCOPED_TRACE(c.bytes);
        // The decoder moves a non-const char pointer passed by reference, so it needs a writable
        // copy and a named cursor.
        std::string buffer = c.bytes;
        char* cursor = &buffer[0];
        EXPECT_EQ(olv::utf8_to_unicode_character(cursor, c.remaining), c.code_point);
        EXPECT_EQ(static_cast<size_t>(cursor - buffer.data()), c.advance);
    }
}

TEST(Unicode, Utf16ToCodePoint)
{
    struct decode_case
    {
        std::vector<wchar_t> units;
        size_t remaining;
        uint32_t code_point;
        size_t advance;
    };
    // A pair is joined as 0x10000 + (high - 0xD800) * 0x400 + (low - 0xDC00): D83D and DE00 give
    // 0x10000 + 0xF400 + 0x200 = 0x1F600. Running out of units gives 0 without an advance, as in
    // the UTF-8 decoder.
    const decode_case cases[] = {
        {{0x41}, 1, 0x41, 1},
        {{0x20AC, 0x41}, 2, 0x20AC, 1},
        {{0xD83D, 0xDE00}, 2, 0x1F600, 2},
        {{0xD800, 0xDC00}, 2, 0x10000, 2},
        {{0xDBFF, 0xDFFF}, 2, 0x10FFFF, 2},
        {{0xD83D}, 1, 0, 0}, // high surrogate without room for the low one
        {{0xDC00}, 1, 0xDC00, 1}, // lone low surrogate passes unchanged
        {{0x41}, 0, 0, 0},
    };
    for (const decode_case& c : cases) {
        std::vector<wchar_t> buffer = c.units;
        wchar_t* cursor = buffer.data();
        EXPECT_EQ(olv::utf16_to_unicode_character(cursor, c.remaining), c.code_point);
        EXPECT_EQ(static_cast<size_t>(cursor - buffer.data()), c.advance);
    }
}

TEST(Unicode, Utf16HighSurrogateWithoutLowOneFailsTheAssertion)
{
    // The failed assertion arrives as a thrown std::string that quotes the condition and the
    // function signature, so both are pinned here. The text between prefix and suffix is not
    // compared.
    const std::string prefix = "assert \"0xDC00<=ptr[1]&&ptr[1]<=0xDFFF\" failed at ";
    const std::string suffix = " in uint32_t olv::utf16_to_unicode_character(wchar_t *&, size_t)\n";
    // One ordinary character, one further high surrogate, and the first value above the low
    // surrogate range. Two units are announced, so the decoder does look at the second one, unlike
    // in the table row with a single unit.
    for (wchar_t second : {wchar_t(0x41), wchar_t(0xD800), wchar_t(0xE000)}) {
        wchar_t buffer[] = {0xD83D, second};
        wchar_t* cursor = buffer;
        try {
            olv::utf16_to_unicode_character(cursor, 2);
            ADD_FAILURE() << "no throw for " << int(second);
        } catch (const std::string& text) {
            // rfind with start position 0 can match at the beginning only, which makes this a
            // prefix test.
            EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
            // Guards the subtraction in the next line, which would wrap around for a text shorter
            // than the suffix.
            ASSERT_GE(text.size(), suffix.size());
            EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
        }
        // The throw must happen before the cursor moves, so that a caller who catches it still
        // points at the offending unit.
        EXPECT_EQ(cursor, buffer);
    }
}

TEST(Unicode, RoundTrips)
{
    // Holds the limits of the encoded lengths. Surrogate code points are left out because the
    // UTF-16 encoder turns them into zeros and they could not come back.
    for (unsigned cp : {0x1u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFDu, 0xFFFFu, 0x10000u, 0x1F600u,
                        0x10FFFFu}) {
        SCOPED_TRACE(cp);
        const auto bytes = olv::unicode_character_to_utf8(cp);
        // Takes over all four bytes, zero padding included. The decoder has to derive the length
        // from the lead byte and ignore the padding.
        std::string text(bytes.begin(), bytes.end());
        char* cursor = &text[0];
        EXPECT_EQ(olv::utf8_to_unicode_character(cursor, text.size()), cp);

        auto units = olv::unicode_character_to_utf16(cp);
        wchar_t* wcursor = units.data();
        EXPECT_EQ(olv::utf16_to_unicode_character(wcursor, 2), cp);
        // Code points from 0x10000 up take two units and the others one, although two units are
        // offered in both cases.
        EXPECT_EQ(wcursor - units.data(), cp >= 0x10000 ? 2 : 1);
    }
}

// ---------------------------------------------------------------- hash

TEST(HashMurmur3, PublishedVectors)
{
    struct hash_case
    {
        std::string data;
        uint32_t seed;
        uint32_t hash;
    };
    // Lengths 0 to 4 cover the empty input, the three sizes of incomplete tail and one full
    // four-byte block; the longer texts mix blocks and a tail. The runs of zero bytes use the
    // count constructor because a literal would end at its first null. One zero byte with seed 0
    // hashes like empty input with seed 1: the zero adds nothing, and the length 1 is mixed in
    // where the seed would have been.
    const hash_case cases[] = {
        {"", 0, 0},
        {"", 1, 0x514E28B7},
        {"", 0xFFFFFFFF, 0x81F16F39},
        {std::string(4, '\0'), 0, 0x2362F9DE},
        {std::string(3, '\0'), 0, 0x85F0B427},
        {std::string(2, '\0'), 0, 0x30F4C306},
        {std::string(1, '\0'), 0, 0x514E28B7},
        {"\xFF\xFF\xFF\xFF", 0, 0x76293B50},
        {"\x21\x43\x65\x87", 0, 0xF55B516B},
        {"\x21\x43\x65\x87", 0x5082EDEE, 0x2362F9DE},
        {"\x21\x43\x65", 0, 0x7E4A8634},
        {"\x21\x43", 0, 0xA0F7B07A},
        {"\x21", 0, 0x72661CF4},
        {"aaaa", 0x9747B28C, 0x5A97808A},
        {"aaa", 0x9747B28C, 0x283E0130},
        {"aa", 0x9747B28C, 0x5D211726},
        {"a", 0x9747B28C, 0x7FA09EA6},
        {"abcd", 0x9747B28C, 0xF0478627},
        {"abc", 0x9747B28C, 0xC84A62DD},
        {"ab", 0x9747B28C, 0x74875592},
        {"Hello, world!", 0x9747B28C, 0x24884CBA},
        {"The quick brown fox jumps over the lazy dog", 0x9747B28C, 0x2FA826CD},
    };
    for (const hash_case& c : cases) {
        SCOPED_TRACE(c.data);
        // The size is passed explicitly, so zero bytes inside the data count towards the hash.
        EXPECT_EQ(olv::hash_murmur3_32(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size(), c.seed),
                  c.hash);
    }
    // With length 0 the pointer must not be read, so null is accepted.
    EXPECT_EQ(olv::hash_murmur3_32(nullptr, 0, 0), 0u);
}

// ---------------------------------------------------------------- working directory

// Restores the working directory when a test has changed it.
class WorkingDir : public ::testing::Test
{
protected:
    // Keeps a descriptor and not a path, so the way back needs no path lookup and does not depend
    // on the length of the current path.
    void SetUp() override { saved_ = open(".", O_RDONLY | O_DIRECTORY); }
    // Runs after the test body has ended, and thus after its QTemporaryDir has been destroyed,
    // while the process may still stand in the deleted directory. If SetUp could not open the
    // directory, saved_ is -1 and nothing is restored.
    void TearDown() override
    {
        if (saved_ >= 0) {
            EXPECT_EQ(fchdir(saved_), 0);
            close(saved_);
        }
    }

private:
    int saved_ = -1;
};

TEST_F(WorkingDir, ReportsTheCurrentDirectory)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The system reports the working directory with symbolic links resolved, so the expected path
    // must be resolved too. Otherwise the test would fail wherever the temporary directory lies
    // behind a link.
    const std::string path = QDir(dir.path()).canonicalPath().toStdString();
    ASSERT_EQ(chdir(path.c_str()), 0);
    EXPECT_EQ(olv::current_working_dir(), path);
}

TEST_F(WorkingDir, HandlesPathsLongerThanOneKilobyte)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::string path = QDir(dir.path()).canonicalPath().toStdString();
    ASSERT_EQ(chdir(path.c_str()), 0);
    const std::string part(200, 'd');
    // Goes down one level at a time with relative names, so no single call receives the long path.
    // Each level adds 201 characters, the slash included, and 12 levels add 2412.
    for (int i = 0; i < 12; ++i) { // about 2.4 KB of path
        ASSERT_EQ(mkdir(part.c_str(), 0700), 0);
        ASSERT_EQ(chdir(part.c_str()), 0);
        path += "/" + part;
    }
    // Makes sure that the setup really produced a path beyond 2 KB before the result is judged.
    ASSERT_GT(path.size(), 2048u);
    EXPECT_EQ(olv::current_working_dir(), path);
}

TEST_F(WorkingDir, EmptyWhenTheDirectoryIsGone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string gone = dir.path().toStdString() + "/gone";
    ASSERT_EQ(mkdir(gone.c_str(), 0700), 0);
    ASSERT_EQ(chdir(gone.c_str()), 0);
    // An empty directory can be removed while a process stands in it. The process then has a
    // working directory without a path, which must be reported as empty text.
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    EXPECT_EQ(olv::current_working_dir(), "");
}

// ---------------------------------------------------------------- read_dir

std::vector<olv::dir_entry> sorted(std::vector<olv::dir_entry> entries)
{
    // Directory listings come in no defined order, so both sides of a comparison need a fixed one.
    // The expected list below has to be written in this byte order of names.
    std::sort(entries.begin(), entries.end(),
              [](const olv::dir_entry& a, const olv::dir_entry& b) { return a.name < b.name; });
    return entries;
}

TEST(ReadDir, ListsEntriesWithPathsAndDirectoryFlags)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const std::string dir = temp.path().toStdString();
    // Opening for writing creates the file, and the QFile destructor closes it. The returned flag
    // lets the caller assert that creation worked.
    auto touch = [](const std::string& path) {
        QFile file(QString::fromStdString(path));
        return file.open(QIODevice::WriteOnly);
    };
    ASSERT_TRUE(touch(dir + "/a.txt"));
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
    // Backslashes are ordinary file-name characters: "x\\y" exists, "x/y" does not.
    ASSERT_EQ(mkdir((dir + "/x\\y").c_str(), 0700), 0);
    ASSERT_TRUE(touch(dir + "/back\\slash.png"));
    ASSERT_EQ(symlink("missing-target", (dir + "/dangling").c_str()), 0); // status unreadable
    // The relative target is resolved from the directory that holds the link, so this points at
    // the "sub" created above.
    ASSERT_EQ(symlink("sub", (dir + "/link-to-sub").c_str()), 0);

    struct expected_entry
    {
        std::string name;
        bool is_directory;
    };
    // Links are followed, so "link-to-sub" counts as a directory, while "dangling" is still
    // listed, with the flag false. The entries "." and ".." must not appear, since the sizes are
    // compared as well. The flag for "x\\y" can be true only if the name reaches the status query
    // unchanged.
    const std::vector<expected_entry> expected = {
        {"a.txt", false}, {"back\\slash.png", false}, {"dangling", false},
        {"link-to-sub", true}, {"sub", true},         {"x\\y", true},
    };
    // A trailing slash in the argument must not lead to a double slash in the entry paths; both
    // forms expect the same result.
    for (const std::string& argument : {dir, dir + "/"}) {
        SCOPED_TRACE(argument);
        const auto entries = sorted(olv::read_dir(argument));
        // Has to stop the test on a mismatch, because the loop below indexes entries by the size
        // of expected.
        ASSERT_EQ(entries.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(entries[i].name, expected[i].name);
            EXPECT_EQ(entries[i].path, dir + "/" + expected[i].name);
            EXPECT_EQ(entries[i].is_directory, expected[i].is_directory) << entries[i].name;
        }
    }
}

TEST(ReadDir, EmptyForMissingEmptyOrNonDirectoryPaths)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const std::string dir = temp.path().toStdString();
    // An empty directory and the failing paths below give the same empty list, so the result does
    // not tell a caller which of them it was.
    EXPECT_TRUE(olv::read_dir(dir).empty()); // an empty directory
    EXPECT_TRUE(olv::read_dir("").empty());
    EXPECT_TRUE(olv::read_dir(dir + "/does-not-exist").empty());
    QFile file(temp.path() + "/plain");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_TRUE(olv::read_dir(dir + "/plain").empty());
}

TEST(ReadDir, RootDirectory)
{
    const auto entries = olv::read_dir("/");
    ASSERT_FALSE(entries.empty());
    bool found_tmp = false;
    for (const auto& entry : entries) {
        // The root already ends in a slash, so simply joining with "/" would give "//tmp" in place
        // of "/tmp".
        EXPECT_EQ(entry.path, "/" + entry.name);
        found_tmp = found_tmp || (entry.name == "tmp" && entry.is_directory);
    }
    EXPECT_TRUE(found_tmp);
}

// ---------------------------------------------------------------- sleep

TEST(SleepDouble, SleepsFractionsToo)
{
    // The steady clock is used because the system clock can be set while the test sleeps. A
    // duration cut to whole seconds would turn 0.05 into 0 and fail the lower bound.
    const auto start = std::chrono::steady_clock::now();
    olv::sleep_double(0.05);
    const auto slept = std::chrono::steady_clock::now() - start;
    EXPECT_GE(slept, std::chrono::milliseconds(50)); // never shorter than asked
}

TEST(SleepDouble, ReturnsForZeroNegativeAndNaN)
{
    // These must return at all (no huge or negative sleep); the bound is
    // only a generous guard.
    const auto start = std::chrono::steady_clock::now();
    olv::sleep_double(0);
    olv::sleep_double(-1);
    olv::sleep_double(-std::numeric_limits<double>::infinity());
    // NaN makes every ordered comparison false, so a test for "not greater than zero" written as
    // <= 0 would let it through. It needs a row of its own beside the negative values.
    olv::sleep_double(std::numeric_limits<double>::quiet_NaN());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// ---------------------------------------------------------------- rectangles

TEST(QRectRotate90InsideRect, Table)
{
    struct rotate_case
    {
        QRect rect;
        int turns;
        QSize size;
        QSize new_size;
        QRect result;
    };
    const QRect r(10, 20, 30, 40);
    const QSize image(100, 200);
    // For a rectangle x, y, w, h in an image W by H, one turn gives (H - y - h, x, h, w). With r
    // that is 200 - 20 - 40 = 140 and 10, size 40 by 30. Turns count modulo 4, so -1 equals 3 and
    // -6 equals 2. A new size of 400 by 100 replaces the turned 200 by 100, which doubles x and
    // width: 280, 10, 80, 30. A new size with a negative side is ignored, but 0 by 0 is valid and
    // shrinks the result to nothing.
    const rotate_case cases[] = {
        {QRect(0, 0, 10, 20), 1, image, QSize(-1, -1), QRect(180, 0, 20, 10)},
        {r, 0, image, QSize(-1, -1), r},
        {r, 1, image, QSize(-1, -1), QRect(140, 10, 40, 30)},
        {r, 2, image, QSize(-1, -1), QRect(60, 140, 30, 40)},
        {r, 3, image, QSize(-1, -1), QRect(20, 60, 40, 30)},
        {r, -1, image, QSize(-1, -1), QRect(20, 60, 40, 30)},
        {r, 4, image, QSize(-1, -1), r},
        {r, 5, image, QSize(-1, -1), QRect(140, 10, 40, 30)},
        {r, -6, image, QSize(-1, -1), QRect(60, 140, 30, 40)},
        // new_size scales the target for one or three turns
        {r, 1, image, QSize(400, 100), QRect(280, 10, 80, 30)},
        {r, 3, image, QSize(400, 200), QRect(40, 120, 80, 60)},
        {r, 1, image, QSize(400, -1), QRect(140, 10, 40, 30)},
        {r, 1, image, QSize(0, 0), QRect(0, 0, 0, 0)},
        // and is ignored for zero or two turns
        {r, 2, image, QSize(400, 200), QRect(60, 140, 30, 40)},
        {r, 0, image, QSize(7, 7), r},
        // the whole image
        {QRect(0, 0, 100, 200), 1, image, QSize(-1, -1), QRect(0, 0, 200, 100)},
        // no image: nothing to map into
        {r, 1, QSize(0, 200), QSize(-1, -1), QRect()},
        {r, 1, QSize(), QSize(-1, -1), QRect()},
    };
    for (const rotate_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "turns " << c.turns << " new " << c.new_size.width() << "x"
                                          << c.new_size.height());
        EXPECT_EQ(olv::qrect_rotate_90_inside_rect(c.rect, c.turns, c.size, c.new_size), c.result);
    }
    // the default new size is the transposed size
    EXPECT_EQ(olv::qrect_rotate_90_inside_rect(r, 1, image), QRect(140, 10, 40, 30));
}

TEST(QRectRotate90InsideRect, TurnAndTurnBackGivesTheRectangle)
{
    const QSize image(120, 80);
    // The last rectangle is the single pixel in the bottom right corner, where an error of one in
    // the edge arithmetic would show.
    for (const QRect& rect : {QRect(0, 0, 120, 80), QRect(10, 20, 30, 40), QRect(119, 79, 1, 1)}) {
        const QRect turned = olv::qrect_rotate_90_inside_rect(rect, 1, image);
        // After one turn the rectangle lives in an image of 80 by 120, so the way back must be
        // given the transposed size. A half turn keeps the size, so the next check passes the same
        // image twice.
        EXPECT_EQ(olv::qrect_rotate_90_inside_rect(turned, 3, image.transposed()), rect);
        EXPECT_EQ(olv::qrect_rotate_90_inside_rect(
                      olv::qrect_rotate_90_inside_rect(rect, 2, image), 2, image),
                  rect);
    }
}

TEST(QRectInsideRotated, Table)
{
    struct inside_case
    {
        QRect rect;
        float degrees;
        QRect result;
    };
    // The result is the largest centred rectangle of the same proportions that stays within the
    // turned one. At 90 degrees, 100 by 50 covers only 50 in width, so the crop is 50 by 25,
    // placed at 25 and 12.5, rounded to 13. At 45 degrees a square of 100 shrinks to 100 /
    // sqrt(2), about 71, at offset 14.6, rounded to 15. The row at (10, 10) intersects a crop
    // computed from the origin with the rectangle, leaving 90 by 90.
    const inside_case cases[] = {
        {QRect(0, 0, 100, 50), 0, QRect(0, 0, 100, 50)},
        {QRect(0, 0, 100, 50), 180, QRect(0, 0, 100, 50)},
        {QRect(0, 0, 100, 50), 360, QRect(0, 0, 100, 50)},
        {QRect(0, 0, 100, 50), 90, QRect(25, 13, 50, 25)},
        {QRect(0, 0, 100, 50), -90, QRect(25, 13, 50, 25)},
        {QRect(0, 0, 100, 100), 45, QRect(15, 15, 71, 71)},
        {QRect(0, 0, 100, 100), -45, QRect(15, 15, 71, 71)},
        // the rectangle's own position only enters the final intersection
        {QRect(10, 10, 100, 100), 0, QRect(10, 10, 90, 90)},
        // nothing to turn
        {QRect(0, 0, 0, 50), 30, QRect()},
        {QRect(), 30, QRect()},
        {QRect(0, 0, 100, 50), std::numeric_limits<float>::quiet_NaN(), QRect()},
    };
    for (const inside_case& c : cases) {
        SCOPED_TRACE(c.degrees);
        EXPECT_EQ(olv::qrect_inside_rotated(c.rect, c.degrees), c.result);
    }
}

TEST(QRectInsideRotated, SmallTurnsGiveACentredCropOfTheSameProportions)
{
    const QRect image(0, 0, 400, 300);
    QRect previous = image;
    // The angles must stay in ascending order, because each crop is checked to lie within the
    // previous one.
    for (float degrees : {1.0f, 5.0f, 10.0f, 20.0f}) {
        const QRect crop = olv::qrect_inside_rotated(image, degrees);
        EXPECT_TRUE(image.contains(crop));
        EXPECT_TRUE(previous.contains(crop)) << degrees; // larger turns crop more
        // Width and height are rounded to whole pixels, so the ratio can miss 4:3 slightly.
        EXPECT_NEAR(double(crop.width()) / crop.height(), 4.0 / 3.0, 0.02);
        // QRect::right() is left + width - 1, so a crop centred in 400 columns has left + right =
        // 399. Rounding may shift that by one; the rows work the same way with 299.
        EXPECT_LE(std::abs((crop.left() + crop.right()) - 399), 1);
        EXPECT_LE(std::abs((crop.top() + crop.bottom()) - 299), 1);
        previous = crop;
    }
}

// ---------------------------------------------------------------- property tokens

TEST(Property, ConsecutiveIdsAndComparisonById)
{
    // Constructing a token takes the next value of the global olv::type_counter, also through the
    // derived property_type. The checks on neighbouring ids hold only while no other token is
    // constructed between these declarations.
    olv::property a;
    olv::property b;
    olv::property_type<void, 1> c;
    EXPECT_EQ(b.id, a.id + 1);
    EXPECT_EQ(c.id, b.id + 1);
    EXPECT_EQ(olv::type_counter, c.id + 1);

    // The comparison takes a pointer on the left and a token on the right and compares ids, not
    // addresses. That is why &b equals copy below, although the two are different objects.
    EXPECT_TRUE(&a == a);
    EXPECT_FALSE(&a == b);
    olv::property copy = b; // a copy keeps the id
    EXPECT_EQ(copy.id, b.id);
    EXPECT_TRUE(&b == copy);
    // Copying must not draw a new id, so the counter still stands where it was before the copy.
    EXPECT_EQ(olv::type_counter, c.id + 1);
}

TEST(Property, CommaAppendsAndListsConcatenateInOrder)
{
    olv::property_type<void, 1> hide;
    olv::property_type<void, 1> disable;
    olv::property_type<void, 1> newline;
    olv::property_type<int, 4> margin;
    margin.value[0] = 3;

    EXPECT_TRUE(olv::make_property_vector().empty());

    // A single token becomes a list holding its address, and a list passes through unchanged. This
    // lets make_property_vector accept both kinds of argument.
    const std::vector<olv::property*> one = olv::_convert_to_property_vector(hide);
    EXPECT_EQ(one, std::vector<olv::property*>{&hide});

    std::vector<olv::property*> list{&disable};
    EXPECT_EQ(olv::_convert_to_property_vector(list), list);

    // The overloaded comma puts its left operand at the end of the list on its right, so newline
    // comes last here although it is written first.
    const auto appended = (newline, std::vector<olv::property*>{&hide, &disable});
    EXPECT_EQ(appended, (std::vector<olv::property*>{&hide, &disable, &newline}));

    // The innermost pair is evaluated first: newline joins the empty list, then disable, then
    // hide. The result is the reverse of the written order.
    const auto folded = (hide, (disable, (newline, olv::make_property_vector())));
    EXPECT_EQ(folded, (std::vector<olv::property*>{&newline, &disable, &hide}));

    // Here the written order is kept, in contrast to the bare comma. Empty lists add nothing and
    // repeated tokens stay, so hide appears twice.
    const auto concatenated =
        olv::make_property_vector(std::vector<olv::property*>{&hide, &disable}, newline, margin,
                                  olv::make_property_vector(), std::vector<olv::property*>{&hide});
    EXPECT_EQ(concatenated, (std::vector<olv::property*>{&hide, &disable, &newline, &margin, &hide}));
    using margin_type = olv::property_type<int, 4>;
    // The lists hold pointers to the caller's tokens, so the value set on margin is reachable
    // through the base pointer, and the tokens must outlive the list. The cast is valid because
    // element 3 is known to be margin.
    EXPECT_EQ(static_cast<margin_type*>(concatenated[3])->value[0], 3);
    EXPECT_EQ(olv::make_property_vector(newline), std::vector<olv::property*>{&newline});
}

} // namespace
