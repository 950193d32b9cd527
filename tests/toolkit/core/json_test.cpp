/*
 * Checks the JSON value type, its reader and its writer with tables of exact texts, generated
 * trees and damaged documents. Expected trees are built with A and O, and comparison with the
 * reader's result covers both structure and kind. Generated values pass through to_json and back
 * through interpret, while odd texts are also read by json_model, whose value and end position
 * must match the reader's. The single reading steps take a position by reference and move it, so
 * many checks look at where a step stops as well as at what it returns. Random engines have
 * constant seeds, so a failing text comes up again when the same build runs again.
 */
#include "olv/core/json.h"
#include "../../support/test_paths.h"

#include "core/support/json_scanning_model.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace olv::json {
// Readable failure messages.
void PrintTo(const value& v, std::ostream* os)
{
    *os << v.to_json(false, 0, "%.17g");
}
} // namespace olv::json

namespace {

using olv::json::interpret;
using olv::json::type;
using olv::json::value;

// Wraps the list in olv::json::array before it becomes a value, so nesting is kept as written:
// A({A({})}) is an array that holds one empty array, and A({}) is an empty one.
value A(std::initializer_list<value> elements)
{
    return value(olv::json::array(elements));
}

// Members are pairs kept in the order given, and a repeated key stays twice. The expected values
// for duplicate keys and for member order depend on this.
value O(std::initializer_list<std::pair<std::string, value>> members)
{
    return value(olv::json::object(members));
}

// Default-constructed, so it holds alternative 0, the null kind.
const value null_value;

// Reads text with the public steps from an exact-size heap copy without a
// terminator, so that AddressSanitizer sees any read past its end.
value read_exact(const std::string& text, size_t& pos)
{
    const std::unique_ptr<char[]> copy(new char[text.size() + 1]);
    std::copy(text.begin(), text.end(), copy.get());
    // The view carries the length of the text, so NUL bytes inside it count as ordinary
    // characters. The caller's pos is moved by the step and can be compared afterwards.
    return olv::json::interpret_value(olv::view<char>(copy.get(), text.size()), pos);
}

TEST(JsonValue, KindNumbersAreTheAlternativeIndexes)
{
    // The first group fixes the order of the variant's alternatives, the second the numbers of the
    // enumerators. Reordering one of the two lists without the other makes a group fail.
    EXPECT_EQ(value().index(), 0u);
    EXPECT_EQ(value(std::int64_t(3)).index(), 1u);
    EXPECT_EQ(value(2.5).index(), 2u);
    EXPECT_EQ(value(olv::json::object()).index(), 3u);
    EXPECT_EQ(value(true).index(), 4u);
    EXPECT_EQ(value(std::string("s")).index(), 5u);
    EXPECT_EQ(value(olv::json::array()).index(), 6u);
    EXPECT_EQ(static_cast<int>(type::null), 0);
    EXPECT_EQ(static_cast<int>(type::integer), 1);
    EXPECT_EQ(static_cast<int>(type::floating_point), 2);
    EXPECT_EQ(static_cast<int>(type::object), 3);
    EXPECT_EQ(static_cast<int>(type::boolean), 4);
    EXPECT_EQ(static_cast<int>(type::string), 5);
    EXPECT_EQ(static_cast<int>(type::array), 6);
    EXPECT_EQ(value(7).kind(), type::integer);
    // A string literal is a pointer, which C++ would also convert to bool; it has to become a
    // string value.
    EXPECT_EQ(value("text").kind(), type::string);
}

TEST(JsonValue, CopiesAreDeep)
{
    value a = O({{"list", A({1, 2})}});
    value b = a;
    // Changes the list through b only. If the copy shared its elements with a, the list in a would
    // have three elements in the next check instead of two.
    std::get<olv::json::array>(std::get<olv::json::object>(b)[0].second).push_back(value(3));
    EXPECT_EQ(std::get<olv::json::array>(std::get<olv::json::object>(a)[0].second).size(), 2u);
    a = b;
    EXPECT_EQ(a, b);
}

TEST(JsonView, SubRangesAndReadsAtTheEnds)
{
    const std::string text = "abcdef";
    const olv::view<char> v(text);
    struct Case
    {
        ptrdiff_t start;
        size_t count;
        const char* expected;
    };
    // A negative start counts from the end, so -2 in "abcdef" begins at 'e'. A start outside the
    // text is moved to the nearest character: 6 and 100 give "f", -100 gives "a". The count is
    // then cut to what is left, so start 4 with count 5 gives "ef".
    for (const Case& c : {Case{0, 5, "abcde"}, Case{4, 5, "ef"}, Case{6, 5, "f"}, Case{100, 2, "f"},
                          Case{-2, 5, "ef"}, Case{-6, 2, "ab"}, Case{-100, 1, "a"}, Case{2, 0, ""}}) {
        const olv::view<char> s = v.sub(c.start, c.count);
        EXPECT_EQ(std::string(s.begin(), s.end()), c.expected) << c.start << " " << c.count;
    }
    // An empty view has no last character to move the start to, so the result has to be empty too.
    EXPECT_TRUE(olv::view<char>().sub(0, 5).empty());
    EXPECT_EQ(v[5], 'f');
    // Index 6 is also where the std::string keeps its terminator, so the index 1000 in the next
    // check is the one that shows that reads past the end yield NUL.
    EXPECT_EQ(v[6], '\0');
    EXPECT_EQ(v[1000], '\0');
}

TEST(JsonReader, TableOfTexts)
{
    struct Case
    {
        const char* text;
        value expected;
    };
    // A point or an exponent makes a number floating, so "15" is expected as an integer but 1e3 as
    // 1000.0. Integers out of range stop at the 64-bit limits. An unrecognised value moves the
    // position by four: in "[1,,2]" the second comma is at 3, and 3 + 4 = 7 lies behind the
    // closing bracket, so the 2 is lost.
    const std::vector<Case> cases = {
        {"[1,2]", A({1, 2})},
        {"[1,,2]", A({1, null_value})}, // the second ',' is a null that swallows "2]"
        {"[1,]", A({1})},
        {"[]", A({})},
        {"[[],[1]]", A({A({}), A({1})})},
        {"1.5", value(1.5)},
        {"15", value(15)},
        {"-", value(0)},
        {"-7", value(-7)},
        {"+5", null_value},
        {".5", null_value},
        {"", null_value},
        {"   ", null_value},
        {"null", null_value},
        {"true", value(true)},
        {"false", value(false)},
        {"[true,false,null,1]", A({true, false, null_value, 1})},
        {"\"a\\tb\\u0041\"", value("a\\tb\\u0041")}, // escapes outside the table stay
        {"{\"a\":1,\"a\":2}", O({{"a", 1}, {"a", 2}})},
        {"{\"\":1,\"b\":2}", O({{"", 1}, {"b", 2}})},
        {"{\"a\":1,\"\":2}", O({{"a", 1}, {"", 2}})},
        {"{\"a\": \"x y\" }", O({{"a", "x y"}})},
        {"{'a':1}", O({})},
        {"[1,'  ',2]", A({1, null_value, 2})}, // blanks between apostrophes are kept
        {"{\"a\":1\"b\":2}", O({{"a", 1}, {"b", 2}})},
        {"{\"a\":1;\"b\":2}", O({{"a", 1}, {"b", 2}})},
        {"{\"a\"=1,\"b\":2}", O({})},
        {"{\"k\\\"ey\":1}", O({{"k\\\"ey", 1}})}, // keys are taken raw
        {"[\"a]b\",3]", A({"a]b", 3})},
        {"{\"t\":\"}{\",\"n\":[\"]\",\"[\"]}", O({{"t", "}{"}, {"n", A({"]", "["})}})},
        {"[1.5e3]", A({1500.0})},
        {"[1e3,2E-1,-3.5e+1,7.]", A({1000.0, 0.2, -35.0, 7.0})},
        {"[-0.25,0.5-3]", A({-0.25, 0.5})},
        {"[9000000000,-9000000000]", A({std::int64_t(9000000000), std::int64_t(-9000000000)})},
        {"[99999999999999999999,-99999999999999999999]",
         A({std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()})},
        {"[1e999,-1e999]", A({std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})},
        {"{\r\n\t\"a\" :\t[ 1 ,\n 2 ] ,\r\n \"b\" : { \"c\" : \"d\" } }\n",
         O({{"a", A({1, 2})}, {"b", O({{"c", "d"}})}})},
        {"[1,2] trailing text", A({1, 2})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(interpret(c.text), c.expected) << c.text;
        // Text without blanks reads the same through the steps, from an
        // exact-size copy.
        const std::string text = c.text;
        // interpret deals with blanks, and with apostrophes that protect them, before the steps
        // see the text. A direct call of the step is comparable only for texts that contain
        // neither.
        if (text.find_first_of(" \t\r\n'") == std::string::npos) {
            size_t pos = 0;
            EXPECT_EQ(read_exact(text, pos), c.expected) << c.text;
        }
    }
}

TEST(JsonReader, QtIndentedArrayOfThemesReadsCompletely)
{
    QJsonArray themes;
    // Brackets, braces, quotes and backslashes inside strings must not be taken for structure. Qt
    // writes each backslash of the second path doubled, so "\\back" has to come back as a
    // backslash and "back", not as a backspace character.
    const char* const rows[][2] = {
        {"/home/u/Bilder/bg 1.png", "/luts/warm [v2].cube"},
        {"C:\\Users\\x\\back{ground}.jpg", ""},
        {"/Fotos/\xc3\xbc\"quoted\".png", "/l.olvlut"},
    };
    for (const auto& row : rows) {
        QJsonObject theme;
        theme.insert("background", QString::fromUtf8(row[0]));
        theme.insert("lut", QString::fromUtf8(row[1]));
        themes.append(theme);
    }
    const QByteArray text = QJsonDocument(themes).toJson(QJsonDocument::Indented);
    // Makes sure that Qt really put each object on its own indented lines; otherwise the test
    // would pass without covering that layout.
    ASSERT_NE(text.indexOf("\n    {\n        \"background\": "), -1);

    const value v = interpret(text.toStdString());
    ASSERT_EQ(v.kind(), type::array);
    const auto& elements = std::get<olv::json::array>(v);
    ASSERT_EQ(elements.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // QJsonObject keeps its keys sorted, so "background" comes before "lut" in the text, and
        // the expected members stand in the same order.
        EXPECT_EQ(elements[i], O({{"background", rows[i][0]}, {"lut", rows[i][1]}})) << i;
    }
}

TEST(JsonReader, StepsFollowTheirPositionRules)
{
    struct TypeCase
    {
        const char* window;
        type expected;
    };
    // The kind is decided from the start of the window alone: an opening quote is enough for a
    // string and a lone minus for an integer. The words must be complete, so "tru" is null. A
    // blank before a digit is passed over, but a blank before "true" makes it null.
    for (const TypeCase& c : {TypeCase{"", type::null}, TypeCase{" \r\n", type::null}, TypeCase{"\"x", type::string},
                              TypeCase{"-", type::integer}, TypeCase{" 12", type::integer}, TypeCase{"[", type::array},
                              TypeCase{"{", type::object}, TypeCase{"true", type::boolean},
                              TypeCase{"false", type::boolean}, TypeCase{"fals", type::null},
                              TypeCase{"tru", type::null}, TypeCase{"\ttrue", type::null}, TypeCase{"+5", type::null},
                              TypeCase{".5", type::null}, TypeCase{"nul", type::null}}) {
        EXPECT_EQ(olv::json::get_type(c.window), c.expected) << c.window;
    }

    struct PosCase
    {
        const char* text;
        size_t start;
        size_t end_pos;
    };
    // end_pos is the index just after the value, which is the comma in most rows. An unclosed
    // container ends one past the text: "[1,\"ab" has 6 characters and ends at 7. Callers must
    // therefore expect a position greater than the size. An unclosed string on its own ends at the
    // size, 4 for "\"abc".
    for (const PosCase& c : {
             PosCase{"xyzw,1", 0, 4},        // unrecognised: four characters
             PosCase{"true,", 0, 4},         //
             PosCase{"false,", 0, 5},        //
             PosCase{"\"ab\",1", 0, 4},      //
             PosCase{"\"a\\\"b\",1", 0, 6},  // escaped quote inside
             PosCase{"\"abc", 0, 4},         // unterminated: the end, never backwards
             PosCase{"[1,\"ab", 0, 7},       // unterminated string inside an array
             PosCase{"-12.5e2,3", 0, 7},     //
             PosCase{"[1,[2]],5", 0, 7},     //
             PosCase{"[\"]\",2],5", 0, 7},   //
             PosCase{"{\"a\":{}},5", 0, 8},  //
             PosCase{"{\"a\":1", 0, 7},      // no closing brace: end of text + 1
         }) {
        size_t pos = c.start;
        read_exact(c.text, pos);
        EXPECT_EQ(pos, c.end_pos) << c.text;
    }

    // Two-argument forms close at the last character; an end of 0 too.
    const std::string arr = "[1,2]";
    size_t pos = 0;
    EXPECT_EQ(olv::json::interpret_array(olv::view<char>(arr), pos), A({1, 2}));
    EXPECT_EQ(pos, 5u);
    const std::string obj = "{\"a\":1}";
    // The object step is entered just after its opening brace, at 1, while the array step above
    // was entered on its bracket, at 0.
    pos = 1;
    EXPECT_EQ(olv::json::interpret_object(olv::view<char>(obj), pos), O({{"a", 1}}));
    EXPECT_EQ(pos, 7u);
    pos = 1;
    EXPECT_EQ(olv::json::interpret_object(olv::view<char>(obj), pos, 0), O({{"a", 1}}));

    const std::string t = "t";
    pos = 0;
    // The step does not ask for the rest of the word: one 't' gives true, and the position moves
    // by the length of "true", to 4 in a view of size 1. Telling "t" from "true" is the work of
    // get_type.
    EXPECT_EQ(olv::json::interpret_boolean(olv::view<char>(t), pos), value(true));
    EXPECT_EQ(pos, 4u);
    const std::string number = "+5.5";
    pos = 0;
    // The number step accepts a leading plus when called directly. Through interpret the same sign
    // gives null, because get_type does not see a number there.
    EXPECT_EQ(olv::json::interpret_number(olv::view<char>(number), pos), value(5.5));
    EXPECT_EQ(pos, 4u);
}

TEST(JsonReader, NestingBeyondTheLimitReadsAsNull)
{
    const int limit = olv::json::max_nesting_depth;
    // The text is wrapped in one more array below, so the arrays are levels + 1 deep. With limit -
    // 1 the depth is exactly the limit and the 1 survives; with limit it is one too many.
    for (int levels : {limit - 1, limit, limit + 50}) {
        SCOPED_TRACE(levels);
        const std::string text = std::string(levels, '[') + "1" + std::string(levels, ']') + ",";
        const value v = interpret("[" + text + "7]");
        const auto& outer = std::get<olv::json::array>(v);
        ASSERT_EQ(outer.size(), 2u);
        EXPECT_EQ(outer[1], value(7)); // reading goes on after the deep value
        const value* at = &outer[0];
        // Starts at 1 for the outer array, then counts each array passed on the way down. For
        // levels beyond the limit the walk ends on a null after exactly limit arrays.
        int depth = 1;
        while (at->kind() == type::array) {
            const auto& elements = std::get<olv::json::array>(*at);
            ASSERT_EQ(elements.size(), 1u);
            at = &elements[0];
            ++depth;
        }
        if (levels + 1 <= limit) {
            EXPECT_EQ(*at, value(1));
        } else {
            EXPECT_EQ(*at, null_value);
            EXPECT_EQ(depth, limit);
        }
    }

    // Hostile documents end without exhausting the stack.
    std::string objects;
    for (int i = 0; i < 20000; ++i) {
        objects += "{\"a\":";
    }
    // Only the outermost kind is checked, because what lies below the limit is read as null.
    // Closed and unclosed nestings are both tried, as they end in different ways.
    EXPECT_EQ(interpret(objects + "1" + std::string(20000, '}')).kind(), type::object);
    EXPECT_EQ(interpret(objects).kind(), type::object);
    EXPECT_EQ(interpret(std::string(200000, '[')).kind(), type::array);
    EXPECT_EQ(interpret(std::string(50000, '[') + std::string(50000, ']')).kind(), type::array);
}

TEST(JsonWriter, PrettyExampleExactly)
{
    const value v = O({{"name", "a"}, {"list", A({1, 2.5})}, {"sub", O({{"on", true}})}});
    // Pretty output gives each object member its own line but keeps an array on one line. An
    // object that is a member's value starts on a new line after its key.
    EXPECT_EQ(v.to_json(true, 0, "%f"),
              "{\n"
              "    \"name\": \"a\",\n"
              "    \"list\": [1, 2.500000],\n"
              "    \"sub\": \n"
              "    {\n"
              "        \"on\": true\n"
              "    }\n"
              "}");
    EXPECT_EQ(v.to_json(false, 0, "%f"), "{\"name\":\"a\",\"list\":[1,2.500000],\"sub\":{\"on\":true}}");
    // 2.5 is exact in the six decimals of "%f", so the value read back is equal and not merely
    // close.
    EXPECT_EQ(interpret(v.to_json(true, 0, "%f")), v);
    EXPECT_EQ(interpret(v.to_json(false, 0, "%f")), v);
}

TEST(JsonWriter, ScalarsAndEmptyContainers)
{
    struct Case
    {
        value v;
        bool pretty;
        const char* expected;
    };
    // An object inside an array follows its bracket or comma directly, unlike one that is a
    // member's value. In the string row the apostrophe is escaped, while the tab and the slash are
    // written as they are.
    const std::vector<Case> cases = {
        {A({}), true, "[]"},
        {A({}), false, "[]"},
        {O({}), true, "{\n}"},
        {O({}), false, "{}"},
        {O({{"e", O({})}}), true, "{\n    \"e\": \n    {\n    }\n}"},
        {A({O({}), O({{"a", A({})}})}), true, "[{\n}, {\n    \"a\": []\n}]"},
        {A({null_value, true, false}), false, "[null,true,false]"},
        {A({0, -5, std::numeric_limits<std::int64_t>::min()}), true, "[0, -5, -9223372036854775808]"},
        {value(-0.5), true, "-0.500000"},
        // JSON has no infinity or NaN: such values are written as null, so the
        // text stays readable by every reader.
        {value(std::numeric_limits<double>::infinity()), true, "null"},
        {A({1.0, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}), false,
            "[1.000000,null,null]"},
        {value("\\'\"\n\r\v\b\f\t/"), false, "\"\\\\\\'\\\"\\n\\r\\v\\b\\f\t/\""},
        {value("\xc3\xbc"), false, "\"\xc3\xbc\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.v.to_json(c.pretty, 0, "%f"), c.expected);
    }

    // A number too large for a double reads as infinity; written again, the
    // text is valid JSON that reads back the same.
    const std::string overflow = interpret("[1e999,2]").to_json(false);
    EXPECT_EQ(overflow, "[null,2]");
    // Texts are compared here, not values: the infinity that was read first comes back as null, so
    // the text is what stays the same from the first writing on.
    EXPECT_EQ(interpret(overflow).to_json(false), overflow);

    // The format applies to the top value; nested values use "%f".
    EXPECT_EQ(value(2.5).to_json(true, 0, "%.2f"), "2.50");
    EXPECT_EQ(A({2.5}).to_json(true, 0, "%.2f"), "[2.500000]");
    // A starting level indents an object.
    EXPECT_EQ(O({{"a", 1}}).to_json(true, 1, "%f"), "\n    {\n        \"a\": 1\n    }");
    // A value longer than 100 characters is written in full.
    const std::string huge = value(1e150).to_json(true, 0, "%f");
    // 1e150 has 151 digits before the point, and "%f" adds the point and six decimals, 158
    // characters in all.
    EXPECT_GT(huge.size(), 150u);
    EXPECT_EQ(std::strtod(huge.c_str(), nullptr), 1e150);
}

// Makes LC_NUMERIC of the process the named locale: an installed one, or one
// compiled from the system's locale sources into dir. False when it cannot
// be had.
bool use_numeric_locale(QTemporaryDir& dir, const QString& name)
{
    const QByteArray utf8_name = (name + ".UTF-8").toLatin1();
    // On failure setlocale returns null and leaves the locale as it was. On success the locale of
    // the whole process has changed, and the caller has to set it back.
    if (std::setlocale(LC_NUMERIC, utf8_name.constData()) != nullptr) {
        return true;
    }
    if (!dir.isValid()) {
        return false;
    }
    QProcess localedef;
    // The output directory ends in ".utf8" because glibc looks up the codeset "UTF-8" under that
    // normalised spelling.
    localedef.start("localedef", {"-i", name, "-f", "UTF-8", dir.path() + "/" + name + ".utf8"});
    // Also false when localedef could not be started. Its exit code is not consulted; whether
    // setlocale can load the result decides.
    if (!localedef.waitForFinished(60000)) {
        return false;
    }
    // LOCPATH is needed only while the locale loads (glibc's newlocale
    // leaks its copy of the path list).
    setenv("LOCPATH", dir.path().toLocal8Bit().constData(), 1);
    const bool loaded = std::setlocale(LC_NUMERIC, utf8_name.constData()) != nullptr;
    unsetenv("LOCPATH");
    return loaded;
}

class JsonLocale : public testing::Test
{
protected:
    // Runs after a skipped or failed test as well. Without it, later tests in the process would
    // format and parse numbers with a decimal comma.
    void TearDown() override
    {
        std::setlocale(LC_NUMERIC, "C");
    }
};

TEST_F(JsonLocale, DecimalPointUnderADecimalCommaLocale)
{
    QTemporaryDir dir;
    if (!use_numeric_locale(dir, "de_DE")) {
        GTEST_SKIP() << "no locale with a decimal comma available";
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%f", 2.5);
    const std::string local_text = buffer;
    // Without a real comma in the output, the checks below would pass without testing anything.
    if (local_text != "2,500000") {
        GTEST_SKIP() << "the locale does not write a decimal comma";
    }
    // With a null argument setlocale only reports the name. It is copied into a string because
    // later calls of setlocale may overwrite the buffer it returns.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);

    EXPECT_EQ(value(2.5).to_json(true, 0, "%f"), "2.500000");
    EXPECT_EQ(A({0.25, -1.5}).to_json(true, 0, "%f"), "[0.250000, -1.500000]");
    EXPECT_EQ(interpret("[2.5,1e-1]"), A({2.5, 0.1}));
    const std::string plus = "+0.5"; // read through strtod
    size_t pos = 0;
    EXPECT_EQ(olv::json::interpret_number(olv::view<char>(plus), pos), value(0.5));

    // The process-wide locale is left alone.
    EXPECT_EQ(std::string(std::setlocale(LC_NUMERIC, nullptr)), before);
    // The name checked above belongs to the process. A locale set for this thread alone and left
    // in place would show only in the formatted text, so that is compared too.
    std::snprintf(buffer, sizeof buffer, "%f", 2.5);
    EXPECT_EQ(std::string(buffer), local_text);
}

TEST(JsonRoundTrip, EscapeCharactersAndBackslashN)
{
    // Goes through the library's own table, so an entry added there is tested without a change
    // here.
    for (const auto& [c, escape] : olv::json::escape_characters) {
        const value v(std::string(1, c));
        const std::string text = v.to_json(true, 0, "%f");
        EXPECT_EQ(text, "\"" + std::string(escape) + "\"");
        EXPECT_EQ(interpret(text), v) << text;
    }
    // A backslash followed by 'n' is the hard case: the two characters are written as two
    // backslashes and 'n', and reading must take the backslashes as a pair before it looks at the
    // 'n'. A string that ends in a backslash must not escape its closing quote.
    for (const std::string& s : {std::string("\\n"), std::string("\\\\n"), std::string("a\\"), std::string("\\"),
                                std::string("x\\'y\\\"z"), std::string("\\\\\\\n\\r\r")}) {
        const value v = A({s, O({{"k", s}})});
        EXPECT_EQ(interpret(v.to_json(true, 0, "%f")), v) << s;
        EXPECT_EQ(interpret(v.to_json(false, 0, "%f")), v) << s;
    }
    // Written by hand: a backslash before n stays a backslash and an n.
    EXPECT_EQ(interpret("\"a\\\\nb\""), value("a\\nb"));
    // One backslash before the 'n' is the escape for a line feed, in contrast to the pair above.
    EXPECT_EQ(interpret("\"a\\nb\""), value("a\nb"));
}

value random_value(std::mt19937& rng, int depth)
{
    // Containers are the last two kinds, so they occur down to depth 3, and a value at depth 4 is
    // a scalar. This bounds the recursion.
    const unsigned kind = rng() % (depth > 3 ? 5 : 7);
    switch (kind) {
    case 0: return value();
    // The cast comes before the product: a 32-bit number times 1000003 needs about 52 bits, which
    // fits in 64.
    case 1: return value(static_cast<std::int64_t>(rng()) * (rng() % 2 ? 1 : -1) * 1000003);
    // Multiples of 1/64 = 0.015625 up to 1562.5 in size. They need no more than six decimals, so
    // "%f" writes them exactly and the round trip can be compared with ==.
    case 2: return value(static_cast<double>(static_cast<int>(rng() % 200001) - 100000) / 64.0);
    case 3: return value(rng() % 2 == 0);
    case 4: {
        std::string s(rng() % 12, ' ');
        for (char& c : s) {
            // About a third of the characters come from those that matter for escaping or
            // structure. Index 16 is the terminator of the literal, so NUL is among them. The
            // others are arbitrary bytes, not necessarily valid UTF-8.
            c = static_cast<char>(rng() % 3 == 0 ? "\\'\"\n\r\v\b\f\t []{},:"[rng() % 17] : rng() % 256);
        }
        return value(s);
    }
    case 5: {
        olv::json::array elements;
        for (unsigned n = rng() % 5; n > 0; --n) {
            elements.push_back(random_value(rng, depth + 1));
        }
        return value(std::move(elements));
    }
    default: {
        olv::json::object members;
        for (unsigned n = rng() % 5; n > 0; --n) {
            // Keys are written raw: plain, non-empty ones round-trip.
            members.emplace_back("k" + std::to_string(rng() % 100) + (rng() % 2 ? " x" : ""),
                                 random_value(rng, depth + 1));
        }
        return value(std::move(members));
    }
    }
}

TEST(JsonRoundTrip, RandomTreesReadBackFromBothForms)
{
    std::mt19937 rng(2024);
    for (int i = 0; i < 500; ++i) {
        const value v = random_value(rng, 0);
        for (bool pretty : {true, false}) {
            const std::string text = v.to_json(pretty, 0, "%f");
            // An assertion, so that the first difference ends the test instead of printing up to a
            // thousand texts.
            ASSERT_EQ(interpret(text), v) << text;
        }
    }
}

TEST(JsonReader, EmptyFirstKeyIsAnOrdinaryKey)
{
    EXPECT_EQ(interpret("{\"\":1,\"a\":2}"), O({{"", 1}, {"a", 2}}));
    const value inner = O({{"", A({})}});
    // Separates an empty key from an empty string value: the same two quotes occur as key, as
    // value, as a repeated key and inside the nested object.
    EXPECT_EQ(interpret("{\"\":\"\",\"\":{\"\":[]}}"), O({{"", ""}, {"", inner}}));
    EXPECT_EQ(interpret("{\"\":\":1\"}"), O({{"", ":1"}})); // not the key ":" with the value 1
    EXPECT_EQ(interpret("{ \"\" : 1 }"), O({{"", 1}}));
    // A quote that does not follow the brace directly still separates.
    EXPECT_EQ(interpret("{,\"\":1}"), O({{"", 1}}));

    // The writer's own output reads back, pretty and compact.
    const value v = O({{"", 1}, {"a", A({O({{"", true}}), 2.5})}, {"b", O({{"", O({{"", "x"}})}})}});
    for (bool pretty : {true, false}) {
        const std::string text = v.to_json(pretty, 0, "%f");
        EXPECT_EQ(interpret(text), v) << text;
    }
}

// Texts that pair quotes, brackets, blanks and backslashes in odd ways, plus
// mutations of ordinary documents.
std::vector<std::string> odd_texts(std::mt19937& rng, int count)
{
    // The last text is built with an explicit length, because construction from a plain literal
    // would stop at its first NUL.
    std::vector<std::string> texts = {
        "[x\"[{],[{],[{]]",
        "[abcd\"[1]\",2]",
        "[1,'  [2] ',3]",
        "['  {\"a\":1} ',2]",
        "[nul\"\\\"[1,[2]]\"]",
        "{\"a\":x\"[\"b\":1]}",
        "[\"\\\\\"[\",1]",
        "[{\"a\\\"}\":[1]},{]}]",
        "[[[\"]]\",\"[[\"]]]",
        "{\"k\":[1,{\"j\":\"}\"}],\"l\":2}",
        "[1 ,[ 2 ],' [ 3 ]  ']",
        std::string("[\"\0[\",[\0]]", 11),
    };
    // Brackets, braces, quotes and backslashes are repeated to make them more likely than the
    // other characters.
    const char alphabet[] = "[]{}[]{}\"\"\"\\\\'  ,,::01.-etrufalsn\n\r\t";
    for (int i = 0; i < count; ++i) {
        std::string text(1 + rng() % 40, ' ');
        for (char& c : text) {
            // One character in sixteen is an arbitrary byte. The size is reduced by one so that
            // the terminator of the alphabet is not drawn from it.
            c = rng() % 16 == 0 ? static_cast<char>(rng() % 256) : alphabet[rng() % (sizeof alphabet - 1)];
        }
        texts.push_back(text);
    }
    for (int i = 0; i < count / 4; ++i) {
        std::string text = random_value(rng, 0).to_json(rng() % 2 == 0, 0, "%f");
        // One to four small edits leave most of the document intact, so the damage sits inside
        // otherwise regular nesting. The loop stops on an empty text, where the modulo below would
        // divide by zero.
        for (int m = 1 + rng() % 4; m > 0 && !text.empty(); --m) {
            const size_t at = rng() % text.size();
            switch (rng() % 3) {
            case 0: text[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
            case 1: text.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
            default: text.erase(at, 1); break;
            }
        }
        texts.push_back(text);
    }
    return texts;
}

TEST(JsonReader, LookedUpEndsAgreeWithScanningAhead)
{
    std::mt19937 rng(31);
    for (const std::string& text : odd_texts(rng, 20000)) {
        json_model::report seen;
        EXPECT_EQ(interpret(text), json_model::interpret(text, {}, seen)) << text;
        // The steps on the text as it is (blanks kept), from the start and
        // from anywhere inside.
        const size_t room = text.size() + 1;
        // room is the size plus one, so a start can also be the end of the text itself, where
        // nothing is left to read.
        for (size_t start : {size_t(0), rng() % room, rng() % room}) {
            size_t pos = start;
            size_t model_pos = start;
            const value v = read_exact(text, pos);
            EXPECT_EQ(v, json_model::read_value(olv::view<char>(text), model_pos, {}, seen)) << text << " @" << start;
            // The end position has to agree too: an equal value with a different end would make
            // the enclosing array or object go on at another place.
            EXPECT_EQ(pos, model_pos) << text << " @" << start;
            EXPECT_GE(pos, start) << text << " @" << start;
        }
    }
}

TEST(JsonReader, ResultsAsBeforeWhereThePositionNeverMovedBack)
{
    // Every text that the earlier reader read without moving its position
    // backwards (and without an empty first key) still reads the same.
    std::mt19937 rng(32);
    int compared = 0;
    int changed = 0;
    const std::vector<std::string> texts = odd_texts(rng, 20000);
    for (const std::string& text : texts) {
        json_model::report before;
        // Runs the model with its option set, unlike the comparison above, which passes {}. The
        // report tells whether this reading moved back or met an empty first key.
        const value old_value = json_model::interpret(text, {true}, before);
        if (before.moved_back || before.empty_first_key) {
            // Such texts are only counted when the results differ; neither result is judged here.
            changed += old_value != interpret(text);
            continue;
        }
        ++compared;
        EXPECT_EQ(interpret(text), old_value) << text;
    }
    // Keeps the skipping above from emptying the test. The corpus has 12 + 20000 + 5000 = 25012
    // texts, so more than 18759 must have been compared.
    EXPECT_GT(compared, static_cast<int>(texts.size()) * 3 / 4);
    EXPECT_GT(changed, 0); // the corpus does reach the cases that differ
}

std::string read_data_file(const char* name)
{
    // Gives an empty string when the file cannot be opened; the size check in the caller turns
    // that into a failure.
    QFile file(olv_test::source_path(QStringLiteral("tests/data/") + name));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::string();
    }
    const QByteArray bytes = file.readAll();
    // The size is passed along, so NUL bytes in the file are kept.
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

TEST(JsonReader, HostileShapesEndWithTheExpectedValues)
{
    // An unclosed brace in every element of a 4 MB array: the earlier reader
    // scanned to the end for each of them. The brace takes the rest of the
    // text, as an unclosed string does.
    std::string text = "[";
    while (text.size() < (size_t(4) << 20)) {
        text += "[{],";
    }
    text += "]";
    // About a million elements are written, but the first brace takes all that follows, so one
    // array with one empty object remains.
    EXPECT_EQ(interpret(text), A({A({O({})})}));

    // 200 levels around 1 MB of elements: each level scanned all of it.
    const std::string elements_of = [] {
        // Each "[0]," has 4 characters, so the loop ends at exactly 1048576 characters, which is
        // 262144 elements.
        std::string list;
        while (list.size() < (size_t(1) << 20)) {
            list += "[0],";
        }
        return list;
    }();
    const value deep = interpret(std::string(200, '[') + elements_of + "1" + std::string(200, ']'));
    const value* at = &deep;
    // Goes down 199 times, from the outermost array to the 200th, which holds the long list.
    for (int level = 1; level < 200; ++level) {
        ASSERT_EQ(at->kind(), type::array);
        ASSERT_EQ(std::get<olv::json::array>(*at).size(), 1u);
        at = &std::get<olv::json::array>(*at)[0];
    }
    ASSERT_EQ(at->kind(), type::array);
    // One element for each 4 characters plus the final 1: 262144 + 1 = 262145.
    EXPECT_EQ(std::get<olv::json::array>(*at).size(), elements_of.size() / 4 + 1);
    EXPECT_EQ(std::get<olv::json::array>(*at).back(), value(1));

    // Found by fuzzing: NUL bytes and stray quotes inside arrays made the
    // earlier reader read the same text millions of times, and its own
    // output of what it read even more often.
    const std::string fixture = read_data_file("json_reader_superlinear.json");
    // Stops here if the file is missing or its bytes were changed, for instance by a conversion of
    // line ends.
    ASSERT_EQ(fixture.size(), 3586u);
    json_model::report seen;
    const value v = interpret(fixture);
    EXPECT_EQ(v, json_model::interpret(fixture, {}, seen));
    ASSERT_EQ(v.kind(), type::array);
    const std::string written = v.to_json(true, 0, "%f");
    // Compared with the model and not with v: keys are written raw, so this text need not read
    // back as the same value.
    EXPECT_EQ(interpret(written), json_model::interpret(written, {}, seen));
}

TEST(JsonReader, TruncatedAndMutatedTextNeverCrashesOrHangs)
{
    std::mt19937 rng(99);
    std::vector<std::string> documents;
    // Even rounds write the pretty form and odd ones the compact form, so both layouts are damaged
    // below.
    for (int i = 0; i < 6; ++i) {
        documents.push_back(random_value(rng, 0).to_json(i % 2 == 0, 0, "%f"));
    }
    documents.push_back(O({{"title", "t [1]"}, {"edge_length", 2},
                           {"values", A({A({0.0, 0.5, 1.0, 1.0}), A({1.0, 0.25, 0.0, 1.0})})}})
                            .to_json(true, 0, "%f"));
    documents.push_back("[\n    {\n        \"background\": \"a\\\\b\",\n        \"lut\": \"c\"\n    }\n]\n");
    const char alphabet[] = "[]{}\"',:\\ \n\t0123456789.-+eEtruefalsn";
    for (int round = 0; round < 4000; ++round) {
        std::string text = documents[rng() % documents.size()];
        // The new length lies between 0 and the full size, so the cut can fall inside a string, an
        // escape or a number, and can also leave nothing or everything.
        text.resize(rng() % (text.size() + 1));
        for (int m = rng() % 6; m > 0 && !text.empty(); --m) {
            const size_t at = rng() % text.size();
            switch (rng() % 3) {
            case 0: text[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
            // Inserts any byte, NUL included, while the replacement above draws from the alphabet.
            case 1: text.insert(at, 1, static_cast<char>(rng() % 256)); break;
            default: text.erase(at, 1); break;
            }
        }
        const value v = interpret(text);
        // Whatever was read can be written and read again.
        const std::string written = v.to_json(true, 0, "%f");
        (void)interpret(written);
        // A second start somewhere inside the text makes the step begin in the middle of a token.
        // An empty text gets 0, because a modulo by zero is undefined.
        for (size_t start : {size_t(0), text.empty() ? size_t(0) : rng() % text.size()}) {
            size_t pos = start;
            read_exact(text, pos);
            EXPECT_GE(pos, start) << text;
        }
    }
}

TEST(JsonReader, ConcurrentReadsAndWritesAgree)
{
    std::mt19937 rng(7);
    const value v = A({random_value(rng, 0), random_value(rng, 0), 0.125, O({{"a", 1.5}})});
    const std::string text = v.to_json(true, 0, "%f");
    std::vector<std::thread> threads;
    // One counter per thread, so no lock is needed. With std::vector<bool> neighbouring elements
    // could share a byte, and the threads would race on it.
    std::vector<int> ok(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it. v and text are shared by
        // reference and only read, and all threads are joined before these go out of scope.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Adds 1 only when both the reading and the writing match, so a thread without any
                // mismatch reaches 200.
                ok[t] += interpret(text) == v && v.to_json(true, 0, "%f") == text;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(ok, std::vector<int>(4, 200));
}

} // namespace
