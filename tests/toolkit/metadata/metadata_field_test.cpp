// Metadata field descriptions and their lists: JSON forms of values and
// descriptions, conversions, the positional update of a list, lookups by
// code, and the list travelling through queued signals and a settings store.
#include "olv/metadata/metadata_field.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTranslator>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

// Lives in the global namespace because QString does, which is where GoogleTest's lookup by
// argument type finds it. Failures then show readable text.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace olv {

// Uses the debug form since it names the alternative: the integer 2 and the decimal 2.0 both have
// the plain text "2" but are not equal.
void PrintTo(const metadata_value& value, std::ostream* os)
{
    *os << to_debug_string(value).toStdString();
}

// Prints the saved form with its value, so a failure also shows the fields that operator== leaves
// out.
void PrintTo(const metadata_spec& item, std::ostream* os)
{
    *os << QJsonDocument(item.save(true)).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace olv

namespace {

using olv::metadata_spec;
using olv::metadata_spec_list;
using olv::metadata_type;
using olv::metadata_value;

// A parse error is reported but does not stop the test; the caller then gets an empty object.
// Valid JSON with an array at the top also gives an empty object.
QJsonObject object_from(const char* json_text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json_text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json_text;
    return document.object();
}

// Counterpart of object_from for text with an array at the top; any other top level gives an empty
// array.
QJsonArray array_from(const char* json_text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json_text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json_text;
    return document.array();
}

// Every field, including the three that operator== leaves out.
void expect_identical(const metadata_spec& actual, const metadata_spec& expected)
{
    EXPECT_EQ(actual.display_name, expected.display_name);
    EXPECT_EQ(actual.code, expected.code);
    EXPECT_EQ(actual.required, expected.required);
    EXPECT_EQ(actual.read_only, expected.read_only);
    EXPECT_EQ(actual.auto_reset, expected.auto_reset);
    EXPECT_EQ(actual.type, expected.type);
    // Compares the alternative along with the content, so an integer 3 does not pass for a decimal
    // 3.0.
    EXPECT_EQ(actual.value, expected.value);
    EXPECT_EQ(actual.use_predefined_values, expected.use_predefined_values);
    EXPECT_EQ(actual.predefined_values, expected.predefined_values);
}

void expect_identical(const metadata_spec_list& actual, const metadata_spec_list& expected)
{
    // Guards the at(i) calls below. A failed ASSERT leaves only this helper; the calling test goes
    // on.
    ASSERT_EQ(actual.size(), expected.size());
    for (int i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        expect_identical(actual.at(i), expected.at(i));
    }
}

// Collects debug messages while alive.
class message_capture
{
public:
    // Empties the shared list before the handler goes in, so a capture starts without messages
    // from an earlier one.
    message_capture()
    {
        messages().clear();
        previous_ = qInstallMessageHandler(&message_capture::handler);
    }
    // Puts the earlier handler back. Captures therefore have to end in the reverse order of their
    // start, which block scope ensures.
    ~message_capture() { qInstallMessageHandler(previous_); }

    // Static because Qt takes a plain function as handler, which has no object to store into. The
    // content outlives the capture and stays until the next one starts.
    static QStringList& messages()
    {
        static QStringList list;
        return list;
    }

private:
    // Keeps the text and drops type and context, and does not pass the message on, so captured
    // messages stay out of the test output. The list has no lock, so logging must come from one
    // thread.
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message) { messages().append(message); }

    QtMessageHandler previous_ = nullptr;
};

// ---------------------------------------------------------------------------
// Types

TEST(MetadataType, NamesDefaultsAndUnknownNumbers)
{
    struct row
    {
        int number;
        const char* str;
        const char* name;
        metadata_value default_value;
    };
    // The numbers 0 to 6 are the known types. Those beyond either end act like type 0, with no
    // value as default. Integer and decimal share the display name "Number" and differ only in
    // their short name.
    const std::vector<row> rows = {
        {0, "invalid", "Not Set", std::monostate()},
        {1, "boolean", "Boolean", false},
        {2, "integer", "Number", 0},
        {3, "decimal", "Number", 0.0},
        {4, "string", "String", QString()},
        {5, "color", "Color", QColor()},
        {6, "rectangle", "Rectangle", QRect()},
        {7, "invalid", "Not Set", std::monostate()},
        {-1, "invalid", "Not Set", std::monostate()},
        {1000, "invalid", "Not Set", std::monostate()},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.number);
        const auto type = static_cast<metadata_type>(r.number);
        EXPECT_STREQ(metadata_spec::type_str(type), r.str);
        EXPECT_EQ(metadata_spec::type_name(type), QString::fromLatin1(r.name));
        const metadata_value default_value = olv::default_value_for_type(type);
        // The comparison includes the alternative, so the integer 0 and the decimal 0.0 are told
        // apart here.
        EXPECT_EQ(default_value, r.default_value);
        // The default's alternative is the type itself (none for unknown numbers).
        EXPECT_EQ(static_cast<int>(olv::metadata_type_from_value(default_value)),
                  r.number >= 1 && r.number <= 6 ? r.number : 0);
    }
    // The default is Qt's null rectangle: its right and bottom lie one less than its left and top,
    // which makes the width and height 0.
    EXPECT_EQ(std::get<QRect>(olv::default_value_for_type(metadata_type::rectangle)),
              QRect(QPoint(0, 0), QPoint(-1, -1)));
    // A colour field starts with a colour object that is invalid, which differs both from black
    // and from having no value.
    EXPECT_FALSE(std::get<QColor>(olv::default_value_for_type(metadata_type::color)).isValid());
}

// Answers for the "metadata_spec" context only, so a wrong context shows.
class marking_translator : public QTranslator
{
public:
    // No translation file is loaded, so the base class would call itself empty; the override tells
    // Qt that there is something to translate.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source_text, const char*, int) const override
    {
        // Wrapped in a QByteArray to compare the text; comparing the bare pointers would compare
        // addresses.
        if (QByteArray(context) == "metadata_spec") {
            return QStringLiteral("<") + QString::fromLatin1(source_text) + QStringLiteral(">");
        }
        // A null string means "no translation here", so Qt goes on to other translators and
        // finally to the source text.
        return QString();
    }
};

TEST(MetadataType, TypeNameIsTranslatedInItsContext)
{
    marking_translator translator;
    QCoreApplication::installTranslator(&translator);
    const QString color = metadata_spec::type_name(metadata_type::color);
    const QString unknown = metadata_spec::type_name(static_cast<metadata_type>(42));
    // Removed before the checks, because the translator lives on the stack and a failing test
    // should not leave it installed for others.
    QCoreApplication::removeTranslator(&translator);

    EXPECT_EQ(color, QStringLiteral("<Color>"));
    EXPECT_EQ(unknown, QStringLiteral("<Not Set>"));
    // The same call gives the plain name again, so the name is looked up on each call and not kept
    // from the first one.
    EXPECT_EQ(metadata_spec::type_name(metadata_type::color), QStringLiteral("Color"));
}

// ---------------------------------------------------------------------------
// Values

TEST(MetadataValue, FromJsonAcceptsOnlyTheMatchingForm)
{
    struct row
    {
        const char* json; // wrapped as {"v": ...}
        metadata_type type;
        metadata_value expected;
    };
    const metadata_value none;
    // No row converts between kinds: the text "12" is no integer and 1 is no boolean. Fractions
    // are cut toward zero, 2.9 to 2 and -2.9 to -2, and numbers beyond the int range give no value
    // instead of wrapping. Colours and rectangles need exactly four numbers. A rectangle lists two
    // corners, so [1, 2, 3, 4] spans (1, 2) to (3, 4) and is not 3 wide.
    const std::vector<row> rows = {
        {"true", metadata_type::boolean, true},
        {"false", metadata_type::boolean, false},
        {"1", metadata_type::boolean, none},
        {"\"true\"", metadata_type::boolean, none},
        {"42", metadata_type::integer, 42},
        {"2.9", metadata_type::integer, 2},
        {"-2.9", metadata_type::integer, -2},
        {"-2147483648", metadata_type::integer, std::numeric_limits<int>::min()},
        {"2147483647", metadata_type::integer, std::numeric_limits<int>::max()},
        {"3000000000", metadata_type::integer, none},
        {"-1e300", metadata_type::integer, none},
        {"\"12\"", metadata_type::integer, none},
        {"true", metadata_type::integer, none},
        {"2.5", metadata_type::decimal, 2.5},
        {"7", metadata_type::decimal, 7.0},
        {"null", metadata_type::decimal, none},
        {"\"text\"", metadata_type::string, QStringLiteral("text")},
        {"\"\"", metadata_type::string, QString()},
        {"5", metadata_type::string, none},
        {"[1, 0, 0.2, 1]", metadata_type::color, QColor::fromRgbF(1, 0, 0.2, 1)},
        {"[0.25, 0.5, 0.75, 0.5]", metadata_type::color, QColor::fromRgbF(0.25, 0.5, 0.75, 0.5)},
        {"[1, 0, 0]", metadata_type::color, none},
        {"[1, 0, 0, 1, 1]", metadata_type::color, none},
        {"[1, 0, \"0\", 1]", metadata_type::color, none},
        {"\"#ff0000\"", metadata_type::color, none},
        {"[1, 2, 3, 4]", metadata_type::rectangle, QRect(QPoint(1, 2), QPoint(3, 4))},
        {"[-1.7, 2.9, 10, 20.5]", metadata_type::rectangle, QRect(QPoint(-1, 2), QPoint(10, 20))},
        {"[0, 0, -1, -1]", metadata_type::rectangle, QRect()},
        {"[1, 2, 3]", metadata_type::rectangle, none},
        {"[1, 2, 3, 5e9]", metadata_type::rectangle, none},
        {"[1, 2, null, 4]", metadata_type::rectangle, none},
        {"{\"left\": 1}", metadata_type::rectangle, none},
        {"true", metadata_type::invalid, none},
        {"42", static_cast<metadata_type>(9), none},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.json) + " as " + metadata_spec::type_str(r.type));
        // Wrapped in an object because the parser expects an object or array at the top, not a
        // bare number or string.
        const QJsonObject wrapper = object_from((std::string("{\"v\": ") + r.json + "}").c_str());
        EXPECT_EQ(olv::metadata_value_from_json(wrapper.value("v"), r.type), r.expected);
    }
    // A missing member (undefined) is no value of any type.
    for (int type = 0; type <= 6; ++type) {
        // Undefined is what QJsonObject::value returns for a missing key, so absent and unusable
        // members end up the same.
        EXPECT_EQ(olv::metadata_value_from_json(QJsonValue(QJsonValue::Undefined), static_cast<metadata_type>(type)),
                  none);
    }
}

TEST(MetadataValue, ColourWithAChannelOutsideZeroToOneHasNoValue)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct row
    {
        double r, g, b, a;
        bool valid;
    };
    // Both ends of the range are included, and -0.0 passes since it compares equal to 0. The
    // smallest step outside fails, such as 1.0000001 or -1e-9. NaN must fail too, although it is
    // neither below 0 nor above 1, so a check written as two such comparisons would let it in.
    const std::vector<row> rows = {
        {0, 0, 0, 0, true},
        {1, 1, 1, 1, true},
        {-0.0, 0.5, 1, 1, true},
        {0.5, 0.5, 0.5, 1.5, false},     // was stored as an invalid colour, shown as #000000
        {0.5, 0.5, 0.5, -0.25, false},   //
        {2, 0, 0, 1, false},             // was an extended-range colour
        {0, 0, 70000, 1, false},         // changed after a save and reload
        {0, -1e-9, 0, 1, false},         //
        {1.0000001, 0, 0, 1, false},     //
        {nan, 0, 0, 1, false},           //
        {0, 0, 0, nan, false},           //
        {inf, 0, 0, 1, false},           //
        {0, -inf, 0, 1, false},          //
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.r << " " << r.g << " " << r.b << " " << r.a);
        // Built from numbers and not from text, as JSON text has no form for NaN or infinity.
        const QJsonArray channels{r.r, r.g, r.b, r.a};
        const metadata_value read = olv::metadata_value_from_json(channels, metadata_type::color);
        if (!r.valid) {
            EXPECT_EQ(read, metadata_value());
        } else {
            // Stops before std::get, which would throw if another alternative were held.
            ASSERT_TRUE(std::holds_alternative<QColor>(read));
            const QColor colour = std::get<QColor>(read);
            EXPECT_TRUE(colour.isValid());
            // Rules out an extended-range colour, which can be valid and yet hold channels outside
            // the plain RGB range.
            EXPECT_EQ(colour.spec(), QColor::Rgb);
            EXPECT_EQ(colour, QColor::fromRgbF(r.r, r.g, r.b, r.a));
        }

        // The same through a description read from a settings list, where
        // the numbers come in as variants.
        QVariantMap description;
        description["code"] = "c";
        description["type"] = 5;
        description["value"] = QVariantList{r.r, r.g, r.b, r.a};
        olv::metadata_spec_list list;
        // Goes through the variant overload of load, which has to reach the same verdict as the
        // JSON path above.
        list.load(QList<QVariant>{description});
        ASSERT_EQ(list.size(), 1);
        // Works in both directions: a bad colour must leave no value and a good one must leave
        // some value.
        EXPECT_EQ(list[QStringLiteral("c")].value == metadata_value(), !r.valid);
    }

    // A text form that is valid JSON: alpha 1.5 gives no value, not black.
    const QJsonObject wrapper = object_from("{\"v\": [0.2, 0.4, 0.6, 1.5]}");
    EXPECT_EQ(olv::metadata_value_from_json(wrapper.value("v"), metadata_type::color), metadata_value());
    // A bad value does not spoil the rest of the description; the field is built and merely has no
    // value.
    const metadata_spec field(object_from(
        "{\"code\": \"bg\", \"type\": 5, \"value\": [0.2, 0.4, 65505, 1]}"));
    EXPECT_EQ(field.value, metadata_value());
    // No value has an empty text, so it cannot be mistaken for the "#000000" of a real black.
    EXPECT_EQ(olv::to_string(field.value), QString());
}

TEST(MetadataValue, ToJsonAndBack)
{
    EXPECT_EQ(olv::metadata_value_to_json(metadata_value()), QJsonValue(QJsonValue::Null));
    EXPECT_EQ(olv::metadata_value_to_json(true), QJsonValue(true));
    EXPECT_EQ(olv::metadata_value_to_json(-17), QJsonValue(-17));
    EXPECT_EQ(olv::metadata_value_to_json(0.125), QJsonValue(0.125));
    EXPECT_EQ(olv::metadata_value_to_json(QStringLiteral("ä b")), QJsonValue(QStringLiteral("ä b")));
    // The four numbers are left, top, right and bottom, written as they are. Here the bottom 2
    // lies above the top 4, and the corners are not swapped into order.
    EXPECT_EQ(olv::metadata_value_to_json(QRect(QPoint(-3, 4), QPoint(10, 2))), QJsonValue(QJsonArray{-3, 4, 10, 2}));

    const QJsonArray color = olv::metadata_value_to_json(QColor::fromRgbF(0.2, 0.4, 0.6, 0.8)).toArray();
    ASSERT_EQ(color.size(), 4);
    const double expected[4] = {0.2, 0.4, 0.6, 0.8};
    for (int i = 0; i < 4; ++i) {
        // QColor keeps its channels in 16 bits, so 0.2 comes back with an error of up to about
        // 0.00002; the tolerance leaves room for that.
        EXPECT_NEAR(color.at(i).toDouble(), expected[i], 1e-4) << i;
    }

    // Every valid value of every type survives its JSON form.
    const std::vector<metadata_value> values = {
        false, true, 0, -123456, 1e-9, -2.5, QString(), QStringLiteral("x\"y"),
        QColor(10, 20, 30, 40), QColor(Qt::white), QRect(), QRect(5, 6, 7, 8),
    };
    for (const metadata_value& value : values) {
        SCOPED_TRACE(olv::to_debug_string(value).toStdString());
        const QJsonValue json = olv::metadata_value_to_json(value);
        // The type to read is taken from the value's own alternative. Without it a decimal such as
        // 2.0 could not be told from an integer, as JSON knows only numbers.
        EXPECT_EQ(olv::metadata_value_from_json(json, olv::metadata_type_from_value(value)), value);
    }
}

TEST(MetadataValue, InvalidColourIsWrittenAsNullNotAsBlack)
{
    // An invalid colour reports its channels as numbers as well; writing those would turn "no
    // colour" into a real one on the next load.
    EXPECT_EQ(olv::metadata_value_to_json(QColor()), QJsonValue(QJsonValue::Null));
    const metadata_value reread =
        olv::metadata_value_from_json(olv::metadata_value_to_json(QColor()), metadata_type::color);
    // Accepts either no value or an invalid colour after the round trip; what must not appear is a
    // valid colour.
    EXPECT_FALSE(std::holds_alternative<QColor>(reread) && std::get<QColor>(reread).isValid());
}

TEST(MetadataValue, TextForms)
{
    struct row
    {
        metadata_value value;
        const char* text;
        const char* debug;
    };
    // Decimals get the shortest text that still identifies them, so 0.1 stays "0.1", 2.0 becomes
    // "2" and a third takes 16 digits. Colour text leaves out alpha: (255, 0, 171, 10) gives
    // "#ff00ab", as 171 is ab in hexadecimal. Strings are neither quoted nor escaped, even in the
    // debug form.
    const std::vector<row> rows = {
        {metadata_value(), "", "{metadata_type::invalid, }"},
        {true, "true", "{metadata_type::boolean, true}"},
        {false, "false", "{metadata_type::boolean, false}"},
        {42, "42", "{metadata_type::integer, 42}"},
        {-7, "-7", "{metadata_type::integer, -7}"},
        {2.5, "2.5", "{metadata_type::decimal, 2.5}"},
        {0.1, "0.1", "{metadata_type::decimal, 0.1}"},
        {2.0, "2", "{metadata_type::decimal, 2}"},
        {100.0, "100", "{metadata_type::decimal, 100}"},
        {1.0 / 3.0, "0.3333333333333333", "{metadata_type::decimal, 0.3333333333333333}"},
        {-0.5, "-0.5", "{metadata_type::decimal, -0.5}"},
        {0.0, "0", "{metadata_type::decimal, 0}"},
        {QStringLiteral("a, b"), "a, b", "{metadata_type::string, a, b}"},
        {QString(), "", "{metadata_type::string, }"},
        {QColor(255, 0, 171, 10), "#ff00ab", "{metadata_type::color, #ff00ab}"},
        {QRect(QPoint(1, -2), QPoint(30, 40)), "{1,-2,30,40}", "{metadata_type::rectangle, {1,-2,30,40}}"},
        {QRect(), "{0,0,-1,-1}", "{metadata_type::rectangle, {0,0,-1,-1}}"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.debug);
        EXPECT_EQ(olv::to_string(r.value), QString::fromUtf8(r.text));
        EXPECT_EQ(olv::to_debug_string(r.value), QString::fromUtf8(r.debug));
    }
}

TEST(MetadataValue, DecimalTextIgnoresTheLocale)
{
    // A default-constructed QLocale is a copy of the current default, kept so that it can be
    // restored below.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString text = olv::to_string(1234.5);
    // Restored before the check, so other tests see the old locale whatever the result. A German
    // format would have used a decimal comma and could have grouped the thousands.
    QLocale::setDefault(previous);
    EXPECT_EQ(text, QStringLiteral("1234.5"));
}

// ---------------------------------------------------------------------------
// Descriptions

TEST(MetadataField, ConstructedFromNameCodeAndType)
{
    const metadata_spec item(QStringLiteral("Subject"), QStringLiteral("subject"), metadata_type::string);
    EXPECT_EQ(item.display_name, QStringLiteral("Subject"));
    EXPECT_EQ(item.code, QStringLiteral("subject"));
    EXPECT_EQ(item.type, metadata_type::string);
    EXPECT_FALSE(item.required);
    EXPECT_FALSE(item.read_only);
    // The one flag that starts switched on; the reading and saving tests rely on this default.
    EXPECT_TRUE(item.auto_reset);
    EXPECT_EQ(item.value, metadata_value());
    EXPECT_FALSE(item.use_predefined_values);
    EXPECT_TRUE(item.predefined_values.isEmpty());
}

TEST(MetadataField, ReadFromJsonObject)
{
    // Each of the nine members differs from its default, so a key that is skipped or misspelled
    // while reading shows up.
    const metadata_spec full(object_from(R"({"display_name": "Backdrop", "code": "bg", "required": true,
        "read_only": true, "auto_reset": false, "type": 5, "value": [0, 1, 0, 0.5],
        "use_predefined_values": true, "predefined_values": ["red", "green"]})"));
    EXPECT_EQ(full.display_name, QStringLiteral("Backdrop"));
    EXPECT_EQ(full.code, QStringLiteral("bg"));
    EXPECT_TRUE(full.required);
    EXPECT_TRUE(full.read_only);
    EXPECT_FALSE(full.auto_reset);
    EXPECT_EQ(full.type, metadata_type::color);
    EXPECT_EQ(full.value, metadata_value(QColor::fromRgbF(0, 1, 0, 0.5)));
    EXPECT_TRUE(full.use_predefined_values);
    EXPECT_EQ(full.predefined_values, QStringList({"red", "green"}));

    // Missing keys take the defaults (auto_reset is on by default).
    expect_identical(metadata_spec(QJsonObject()), metadata_spec());

    // Members of the wrong kind never fail: they read as the defaults, a
    // value of the wrong kind as no value.
    const metadata_spec wrong(object_from(R"({"display_name": 12, "code": null, "required": "yes",
        "auto_reset": 0, "type": 2, "value": "12", "predefined_values": ["a", 3, true]})"));
    EXPECT_EQ(wrong.display_name, QString());
    EXPECT_EQ(wrong.code, QString());
    EXPECT_FALSE(wrong.required);
    // The number 0 is not a JSON boolean, so it does not switch the flag off; the default, on,
    // stays.
    EXPECT_TRUE(wrong.auto_reset);
    EXPECT_EQ(wrong.type, metadata_type::integer);
    // The text "12" is not converted to 12, in contrast to assign, which does convert strings.
    EXPECT_EQ(wrong.value, metadata_value());
    // Entries that are not strings become empty strings instead of vanishing, so the list keeps
    // its length: three in, three out.
    EXPECT_EQ(wrong.predefined_values, QStringList({"a", "", ""}));

    // A type that is not a whole number, or not a number, is 0.
    EXPECT_EQ(metadata_spec(object_from(R"({"type": "5"})")).type, metadata_type::invalid);
    // A fractional type is not cut down to 2, although a fractional value of an integer field is
    // cut.
    EXPECT_EQ(metadata_spec(object_from(R"({"type": 2.5})")).type, metadata_type::invalid);
    // An unknown type number is kept as it is, and its value ignored.
    const metadata_spec unknown(object_from(R"({"type": 17, "value": true})"));
    // The number 17 survives reading, so such a field can be told from one without a type, even
    // though neither can hold a value from JSON.
    EXPECT_EQ(static_cast<int>(unknown.type), 17);
    EXPECT_EQ(unknown.value, metadata_value());
}

TEST(MetadataField, SaveWritesAllKeysAndTheValueRule)
{
    struct row
    {
        metadata_type type;
        metadata_value value;
        QJsonValue with_value;
    };
    // The rule for a field without a value: a boolean is written as false and a string as empty
    // text, the other types as null. A value that is set is written as it is.
    const std::vector<row> rows = {
        {metadata_type::boolean, metadata_value(), QJsonValue(false)},
        {metadata_type::boolean, true, QJsonValue(true)},
        {metadata_type::string, metadata_value(), QJsonValue(QString())},
        {metadata_type::string, QStringLiteral("s"), QJsonValue(QStringLiteral("s"))},
        {metadata_type::integer, metadata_value(), QJsonValue(QJsonValue::Null)},
        {metadata_type::integer, 9, QJsonValue(9)},
        {metadata_type::decimal, metadata_value(), QJsonValue(QJsonValue::Null)},
        {metadata_type::decimal, 0.5, QJsonValue(0.5)},
        {metadata_type::color, metadata_value(), QJsonValue(QJsonValue::Null)},
        {metadata_type::rectangle, metadata_value(), QJsonValue(QJsonValue::Null)},
        {metadata_type::rectangle, QRect(1, 1, 2, 2), QJsonValue(QJsonArray{1, 1, 2, 2})},
        {metadata_type::invalid, metadata_value(), QJsonValue(QJsonValue::Null)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(olv::to_debug_string(r.value).toStdString() + " in a " + metadata_spec::type_str(r.type) +
                     " field");
        metadata_spec item(QStringLiteral("Name"), QStringLiteral("code"), r.type);
        item.value = r.value;
        item.required = true;
        item.auto_reset = false;
        item.predefined_values = QStringList({"p", "q"});

        const QJsonObject with = item.save(true);
        // An exact count, so an extra key in the saved form fails just like a missing one.
        EXPECT_EQ(with.size(), 9);
        EXPECT_EQ(with.value("display_name"), QJsonValue(QStringLiteral("Name")));
        EXPECT_EQ(with.value("code"), QJsonValue(QStringLiteral("code")));
        EXPECT_EQ(with.value("required"), QJsonValue(true));
        EXPECT_EQ(with.value("read_only"), QJsonValue(false));
        EXPECT_EQ(with.value("auto_reset"), QJsonValue(false));
        EXPECT_EQ(with.value("type"), QJsonValue(static_cast<int>(r.type)));
        EXPECT_EQ(with.value("use_predefined_values"), QJsonValue(false));
        EXPECT_EQ(with.value("predefined_values"), QJsonValue(QJsonArray{"p", "q"}));
        ASSERT_TRUE(with.contains("value"));
        EXPECT_EQ(with.value("value"), r.with_value);

        const QJsonObject without = item.save(false);
        EXPECT_EQ(without.size(), 9);
        ASSERT_TRUE(without.contains("value"));
        // Without values the key is still present but null. This goes for booleans and strings
        // too, whose substitutes apply only when saving with values.
        EXPECT_EQ(without.value("value"), QJsonValue(QJsonValue::Null));
        QJsonObject rest_with = with;
        QJsonObject rest_without = without;
        // Takes the value out of both copies, so the comparison shows that the other eight members
        // do not depend on the argument.
        rest_with.remove("value");
        rest_without.remove("value");
        EXPECT_EQ(rest_with, rest_without);

        // What was saved with its value reads back as the same description.
        metadata_spec reread(with);
        metadata_spec expected = item;
        // A field without a value may come back changed: the substitutes false and empty text are
        // read as real values. The other types are written as null and return with no value.
        if (std::holds_alternative<std::monostate>(item.value)) {
            expected.value = r.type == metadata_type::boolean ? metadata_value(false)
                             : r.type == metadata_type::string ? metadata_value(QString())
                                                               : metadata_value();
        }
        expect_identical(reread, expected);
    }
}

TEST(MetadataField, CanAssign)
{
    metadata_spec item(QString(), QStringLiteral("c"), metadata_type::integer);
    // An invalid variant carries nothing to assign and is refused whatever the field type.
    EXPECT_FALSE(item.can_assign(QVariant()));
    EXPECT_TRUE(item.can_assign(QVariant(QStringLiteral("12"))));
    EXPECT_TRUE(item.can_assign(QVariant(3.5)));
    // A rectangle has no conversion to a number, so it is refused here and accepted only once the
    // field type is changed below.
    EXPECT_FALSE(item.can_assign(QVariant(QRect(1, 2, 3, 4))));

    item.type = metadata_type::rectangle;
    EXPECT_TRUE(item.can_assign(QVariant(QRect(1, 2, 3, 4))));
    EXPECT_FALSE(item.can_assign(QVariant(7)));

    item.type = metadata_type::color;
    EXPECT_TRUE(item.can_assign(QVariant(QColor(Qt::red))));
    // Colour names and hexadecimal texts count as assignable, as QVariant can turn a string into a
    // colour.
    EXPECT_TRUE(item.can_assign(QVariant(QStringLiteral("#102030"))));

    // Neither the type for "not set" nor unknown numbers, above or below the range, accept
    // anything.
    for (int type : {0, 7, -3}) {
        item.type = static_cast<metadata_type>(type);
        EXPECT_FALSE(item.can_assign(QVariant(true))) << type;
        EXPECT_FALSE(item.can_assign(QVariant(QStringLiteral("x")))) << type;
    }
}

TEST(MetadataField, AssignConvertsToTheFieldType)
{
    struct row
    {
        metadata_type type;
        QVariant data;
        metadata_value expected;
    };
    // A conversion that fails yields the default of the type and does not keep the old value:
    // "twelve" gives 0 and 5 gives a null rectangle. Decimals are rounded here, 7.9 to 8, whereas
    // reading JSON cuts them. A list of four numbers is no colour on this path, although the JSON
    // form of a colour is exactly that.
    const std::vector<row> rows = {
        {metadata_type::integer, QVariant(QStringLiteral("12")), 12},
        {metadata_type::integer, QVariant(QStringLiteral("twelve")), 0},
        {metadata_type::integer, QVariant(7.9), 8},
        {metadata_type::integer, QVariant(true), 1},
        {metadata_type::decimal, QVariant(QStringLiteral("2.25")), 2.25},
        {metadata_type::decimal, QVariant(3), 3.0},
        {metadata_type::boolean, QVariant(QStringLiteral("true")), true},
        {metadata_type::boolean, QVariant(QStringLiteral("false")), false},
        {metadata_type::boolean, QVariant(2), true},
        {metadata_type::string, QVariant(42), QStringLiteral("42")},
        {metadata_type::string, QVariant(QStringLiteral("abc")), QStringLiteral("abc")},
        {metadata_type::color, QVariant(QColor(1, 2, 3, 4)), QColor(1, 2, 3, 4)},
        {metadata_type::color, QVariant(QStringLiteral("#102030")), QColor(0x10, 0x20, 0x30)},
        {metadata_type::color, QVariant(QStringLiteral("no colour")), QColor()},
        {metadata_type::color, QVariant(QVariantList{1, 0, 0, 1}), QColor()},
        {metadata_type::rectangle, QVariant(QRect(1, 2, 3, 4)), QRect(1, 2, 3, 4)},
        {metadata_type::rectangle, QVariant(5), QRect()},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(metadata_spec::type_str(r.type)) + " <- " + r.data.toString().toStdString());
        metadata_spec item(QStringLiteral("n"), QStringLiteral("c"), r.type);
        // The earlier value differs from each expected one, so a call that did nothing could not
        // pass, not even for a default result.
        item.value = QStringLiteral("previous");
        item.assign(r.data);
        EXPECT_EQ(item.value, r.expected);
        // Assigning adapts the data to the field and never the field to the data.
        EXPECT_EQ(item.type, r.type);
    }
}

TEST(MetadataField, AssignOfNothingOrToNoTypeChangesNothing)
{
    metadata_spec integer(QStringLiteral("n"), QStringLiteral("c"), metadata_type::integer);
    integer.value = 5;
    // Unlike data that cannot be converted, an invalid variant leaves the value alone and does not
    // reset it.
    integer.assign(QVariant());
    EXPECT_EQ(integer.value, metadata_value(5));

    for (int type : {0, 7, 100}) {
        metadata_spec item(QStringLiteral("n"), QStringLiteral("c"), static_cast<metadata_type>(type));
        // A string in a field without a usable type shows that assign returns early: it neither
        // converts nor clears what is there.
        item.value = QStringLiteral("kept");
        for (const QVariant& data : {QVariant(1), QVariant(QStringLiteral("x")), QVariant(QColor(Qt::red))}) {
            item.assign(data);
            EXPECT_EQ(item.value, metadata_value(QStringLiteral("kept"))) << type;
        }
        metadata_spec empty(QStringLiteral("n"), QStringLiteral("c"), static_cast<metadata_type>(type));
        // The same for a field that never had a value: the boolean must not slip in.
        empty.assign(QVariant(true));
        EXPECT_EQ(empty.value, metadata_value()) << type;
    }
}

TEST(MetadataField, ComparisonsLookAtTheRightFields)
{
    metadata_spec base(QStringLiteral("Name"), QStringLiteral("code"), metadata_type::integer);
    base.value = 3;

    // Fields that make two descriptions different in both comparisons.
    std::vector<metadata_spec> different(5, base);
    different[0].display_name = QStringLiteral("Other");
    // Differs only in case, so codes are compared case-sensitively.
    different[1].code = QStringLiteral("Code");
    different[2].required = true;
    different[3].read_only = true;
    different[4].type = metadata_type::decimal;
    for (size_t i = 0; i < different.size(); ++i) {
        EXPECT_FALSE(base.valueless_compare(different[i])) << i;
        EXPECT_FALSE(base == different[i]) << i;
        // The unequal operator is checked on its own, since it could disagree with operator==.
        EXPECT_TRUE(base != different[i]) << i;
    }

    // Fields outside both comparisons.
    metadata_spec extras = base;
    extras.auto_reset = false;
    extras.use_predefined_values = true;
    extras.predefined_values = QStringList({"1", "2"});
    // Such a difference does not make load replace an entry, which is why a user's change of these
    // fields lasts.
    EXPECT_TRUE(base.valueless_compare(extras));
    EXPECT_TRUE(base == extras);

    // The value: only operator== looks at it; the alternative counts, not
    // only the number.
    metadata_spec other_value = base;
    other_value.value = 4;
    EXPECT_TRUE(base.valueless_compare(other_value));
    EXPECT_FALSE(base == other_value);
    // Same number, other alternative: the integer 3 and the decimal 3.0 are different values.
    other_value.value = 3.0;
    EXPECT_FALSE(base == other_value);
    other_value.value = metadata_value();
    EXPECT_FALSE(base == other_value);
    metadata_spec no_value = other_value;
    // Two descriptions without a value are equal, so a missing value is not treated like NaN.
    EXPECT_TRUE(other_value == no_value);
}

// ---------------------------------------------------------------------------
// Lists

const char* const two_fields = R"([
    {"display_name": "Title", "code": "title", "type": 4},
    {"display_name": "Rating", "code": "rating", "type": 2}
])";

// The same two descriptions in the other order. Loading compares position by position, so neither
// place matches.
const char* const two_fields_swapped = R"([
    {"display_name": "Rating", "code": "rating", "type": 2},
    {"display_name": "Title", "code": "title", "type": 4}
])";

// Loads the two descriptions and changes what a user could change: values, the reset flag and the
// proposals. Built anew on each call, so it also serves as the expected state next to a list that
// a test has modified.
metadata_spec_list list_with_user_values()
{
    metadata_spec_list list;
    list.load(array_from(two_fields));
    // Looking up by code throws for an unknown one, so the codes used here must occur in
    // two_fields.
    list["title"].value = QStringLiteral("Holiday");
    list["title"].auto_reset = false;
    list["title"].predefined_values = QStringList({"Holiday", "Work"});
    list["rating"].value = 4;
    return list;
}

TEST(MetadataFieldList, LoadInSameOrderKeepsTheUserValues)
{
    metadata_spec_list list = list_with_user_values();
    const metadata_spec_list before = list_with_user_values();
    // Each position has the same description and the array brings no value, so load leaves the
    // whole entry alone, including the reset flag and the proposals, which the array does not
    // mention.
    list.load(array_from(two_fields));
    expect_identical(list, before);
}

TEST(MetadataFieldList, LoadInOtherOrderReplacesTheEntries)
{
    metadata_spec_list list = list_with_user_values();
    list.load(array_from(two_fields_swapped));
    const QJsonArray swapped = array_from(two_fields_swapped);
    ASSERT_EQ(list.size(), 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // The entries equal freshly read ones: a match elsewhere in the list is not searched for,
        // and the user's settings are lost along with the values.
        expect_identical(list.at(i), metadata_spec(swapped.at(i).toObject()));
        EXPECT_EQ(list.at(i).value, metadata_value());
    }
}

TEST(MetadataFieldList, LoadedValueOrChangedFieldReplacesTheEntry)
{
    // Same description but the array brings a value: the array's wins.
    metadata_spec_list list = list_with_user_values();
    // The first entry differs from the stored one only in bringing a value, the second only in the
    // required flag. Either is enough to replace the entry.
    list.load(array_from(R"([
        {"display_name": "Title", "code": "title", "type": 4, "value": "Studio"},
        {"display_name": "Rating", "code": "rating", "type": 2, "required": true}
    ])"));
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.at(0).value, metadata_value(QStringLiteral("Studio")));
    // The entry was replaced as a whole and not merged, so the user's reset flag and proposals are
    // back at their defaults.
    EXPECT_TRUE(list.at(0).auto_reset);
    EXPECT_TRUE(list.at(0).predefined_values.isEmpty());
    // A changed compared field drops the user value.
    EXPECT_TRUE(list.at(1).required);
    EXPECT_EQ(list.at(1).value, metadata_value());
}

TEST(MetadataFieldList, LoadShrinksGrowsAndClears)
{
    metadata_spec_list list;
    list.load(array_from(R"([{"code": "a", "type": 1}, {"code": "b", "type": 2}, {"code": "c", "type": 3}])"));
    ASSERT_EQ(list.size(), 3);
    list["a"].value = true;

    // The list ends up as long as the array. The surviving first position still matches and so
    // keeps its value.
    list.load(array_from(R"([{"code": "a", "type": 1}])"));
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list.at(0).code, QStringLiteral("a"));
    EXPECT_EQ(list.at(0).value, metadata_value(true));
    EXPECT_FALSE(list.hasCode("b"));

    // Growing works position by position too: the first entry keeps true and the second is
    // appended with the value it brings, which is blue.
    list.load(array_from(R"([{"code": "a", "type": 1}, {"code": "z", "type": 5, "value": [0, 0, 1, 1]}])"));
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.at(0).value, metadata_value(true));
    EXPECT_EQ(list.at(1).value, metadata_value(QColor(Qt::blue)));

    // An empty array is not ignored; it leaves an empty list.
    list.load(QJsonArray());
    EXPECT_TRUE(list.isEmpty());
}

TEST(MetadataFieldList, NonObjectEntriesAreSkippedWithAMessage)
{
    metadata_spec_list list;
    list.load(array_from(two_fields));
    // Set so that the check below can tell a kept entry from one that was read again.
    list["rating"].value = 5;

    QStringList messages;
    {
        message_capture capture;
        // The skipped entries do not take a position: "rating" stays second.
        list.load(array_from(R"([{"display_name": "Title", "code": "title", "type": 4}, "text", 7, [1],
                                 {"display_name": "Rating", "code": "rating", "type": 2}, null])"));
        // Copied inside the block, right after loading, before other code can log or start a new
        // capture.
        messages = message_capture::messages();
    }
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.at(1).code, QStringLiteral("rating"));
    EXPECT_EQ(list.at(1).value, metadata_value(5));
    // The numbers are positions in the array, with the skipped entries counted: "rating" is entry
    // 4 in the array yet second in the list. The type ids are those of QJsonValue: 3 for a string,
    // 2 for a number, 4 for an array and 0 for null.
    EXPECT_EQ(messages, QStringList({
                            "Warning metadata JSON Array entry 1 isn't an object but has type id 3",
                            "Warning metadata JSON Array entry 2 isn't an object but has type id 2",
                            "Warning metadata JSON Array entry 3 isn't an object but has type id 4",
                            "Warning metadata JSON Array entry 5 isn't an object but has type id 0",
                        }));
}

TEST(MetadataFieldList, LoadFromVariantList)
{
    QVariantMap color;
    color["display_name"] = "Background";
    color["code"] = "bg";
    color["type"] = 5;
    // A plain list of integers has to pass as the four channels; (1, 1, 0, 1) is opaque yellow.
    color["value"] = QVariantList{1, 1, 0, 1};
    metadata_spec_list list;
    // The bare 3 is skipped just like an entry of a JSON array that is not an object, leaving one
    // field.
    list.load(QList<QVariant>{color, QVariant(3)});
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list.at(0).code, QStringLiteral("bg"));
    EXPECT_EQ(list.at(0).value, metadata_value(QColor(Qt::yellow)));
}

TEST(MetadataFieldList, SaveInListOrderAndRoundTrip)
{
    metadata_spec_list list = list_with_user_values();
    // Added without a value to bring in the case where saving writes a substitute.
    list.add(metadata_spec(QStringLiteral("Flag"), QStringLiteral("flag"), metadata_type::boolean));

    const QJsonArray with = list.save(true);
    ASSERT_EQ(with.size(), 3);
    EXPECT_EQ(with.at(0).toObject(), list.at(0).save(true));
    EXPECT_EQ(with.at(1).toObject().value("value"), QJsonValue(4));
    // The unset boolean was saved as false, while the list itself still has no value there.
    EXPECT_EQ(with.at(2).toObject().value("value"), QJsonValue(false));

    const QJsonArray without = list.save(false);
    ASSERT_EQ(without.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(without.at(i).toObject(), list.at(i).save(false)) << i;
        EXPECT_EQ(without.at(i).toObject().value("value"), QJsonValue(QJsonValue::Null)) << i;
    }

    // A list saved with values and loaded into an empty list is the same list
    // (the missing boolean value comes back as its default).
    metadata_spec_list reread;
    // Loaded into an empty list, so nothing can be matched and each entry comes from the saved
    // form alone.
    reread.load(with);
    // Brings the original in line with what the round trip made of the unset flag; the strict
    // comparison would otherwise fail there.
    list["flag"].value = false;
    expect_identical(reread, list);

    // Loading the valueless form into the list keeps the values in place.
    metadata_spec_list same = list;
    // The nulls in this form mean "no value given" and not "clear the value", so loading it
    // changes nothing.
    same.load(without);
    expect_identical(same, list);
}

TEST(MetadataFieldList, LookupsByCode)
{
    metadata_spec_list list;
    list.add(metadata_spec(QStringLiteral("First"), QStringLiteral("dup"), metadata_type::integer));
    // Appended through the container, since add would have replaced the first entry with the same
    // code.
    list.append(metadata_spec(QStringLiteral("Second"), QStringLiteral("dup"), metadata_type::string));
    list.add(metadata_spec(QStringLiteral("Size"), QStringLiteral("größe"), metadata_type::decimal));

    EXPECT_TRUE(list.hasCode(QStringLiteral("dup")));
    // Codes are matched by exact case, and an empty code finds nothing unless an entry has one.
    EXPECT_FALSE(list.hasCode(QStringLiteral("Dup")));
    EXPECT_FALSE(list.hasCode(QString()));
    // With a duplicate code the first entry wins, so the second can be reached only by its index.
    EXPECT_EQ(list[QStringLiteral("dup")].display_name, QStringLiteral("First"));
    const metadata_spec_list& const_list = list;
    EXPECT_EQ(const_list[QStringLiteral("größe")].display_name, QStringLiteral("Size"));
    // Integer indexing is still the vector's.
    EXPECT_EQ(list[1].display_name, QStringLiteral("Second"));

    // Two codes that differ from existing ones only in case, and one that is wholly unknown. The
    // letters outside ASCII show that the error text is encoded as UTF-8.
    for (const QString& code : {QStringLiteral("DUP"), QStringLiteral("Größe"), QStringLiteral("fehlt-ä")}) {
        try {
            (void)const_list[code];
            ADD_FAILURE() << "no exception for " << code.toStdString();
        } catch (const olv::unknown_metadata& error) {
            EXPECT_EQ(std::string(error.what()), code.toUtf8().toStdString());
            // The exception also keeps the code as a QString, so callers need not decode what().
            EXPECT_EQ(error.code(), code);
        }
        // The non-const lookup throws as well and does not insert an entry the way a map would.
        EXPECT_THROW(list[code].value = 1, olv::unknown_metadata);
        // It is a runtime_error for callers that catch those.
        EXPECT_THROW((void)const_list[code], std::runtime_error);
    }
    // After the failed lookups the list still has its three entries.
    EXPECT_EQ(list.size(), 3);
}

TEST(MetadataFieldList, ResetValues)
{
    // Gives a fresh list for each part of the test. One field is excluded from automatic resets,
    // and one has an unknown type together with a leftover value.
    auto make = [] {
        metadata_spec_list list;
        list.add(QStringLiteral("flag"), true);
        list.add(QStringLiteral("count"), 3);
        list.add(QStringLiteral("colour"), QColor(Qt::red));
        list.add(QStringLiteral("area"), QRect(1, 2, 3, 4));
        list.add(QStringLiteral("note"), QStringLiteral("text"));
        list["count"].auto_reset = false;
        metadata_spec unset(QStringLiteral("Unset"), QStringLiteral("unset"), static_cast<metadata_type>(12));
        // A value in a field whose type has no default; a reset has to clear it to no value, not
        // keep it.
        unset.value = 1.5;
        list.add(unset);
        return list;
    };

    metadata_spec_list list = make();
    // The argument decides about fields with auto_reset off: false spares them, so count stays 3,
    // and true resets them too, which makes it 0 below.
    list.reset_values(false);
    EXPECT_EQ(list["flag"].value, metadata_value(false));
    EXPECT_EQ(list["count"].value, metadata_value(3));
    EXPECT_EQ(list["colour"].value, metadata_value(QColor()));
    EXPECT_EQ(list["area"].value, metadata_value(QRect()));
    EXPECT_EQ(list["note"].value, metadata_value(QString()));
    EXPECT_EQ(list["unset"].value, metadata_value());

    list.reset_values(true);
    EXPECT_EQ(list["count"].value, metadata_value(0));

    metadata_spec_list one = make();
    // Index 1 is count, the field with auto_reset off, so without force nothing may change
    // anywhere in the list.
    one.reset_value(1, false);
    expect_identical(one, make());
    one.reset_value(1, true);
    EXPECT_EQ(one.at(1).value, metadata_value(0));
    one.reset_value(0, false);
    EXPECT_EQ(one.at(0).value, metadata_value(false));
    // The neighbour still has its colour, so resetting one index does not touch the others.
    EXPECT_EQ(one.at(2).value, metadata_value(QColor(Qt::red)));
}

TEST(MetadataFieldList, ResetValueOutsideTheListDoesNothing)
{
    const metadata_spec_list original = [] {
        metadata_spec_list list;
        list.add(QStringLiteral("a"), 1);
        list.add(QStringLiteral("b"), QStringLiteral("x"));
        return list;
    }();
    metadata_spec_list list = original;
    // The valid indexes are 0 and 1. The tries include one below, the first past the end and both
    // limits of int, where arithmetic on the index could overflow.
    for (int index : {-1, 2, 3, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}) {
        list.reset_value(index, true);
        expect_identical(list, original);
    }
    metadata_spec_list empty;
    // Index 0 is out of range as well when the list is empty.
    empty.reset_value(0, true);
    EXPECT_TRUE(empty.isEmpty());
}

TEST(MetadataFieldList, AddBySpecReplacesTheFirstMatchOrAppends)
{
    metadata_spec_list list;
    metadata_spec first(QStringLiteral("First"), QStringLiteral("x"), metadata_type::integer);
    first.value = 1;
    list.add(first);
    list.add(metadata_spec(QStringLiteral("Other"), QStringLiteral("y"), metadata_type::boolean));

    metadata_spec replacement(QStringLiteral("Replaced"), QStringLiteral("x"), metadata_type::string);
    replacement.auto_reset = false;
    replacement.predefined_values = QStringList({"u"});
    // Same code but another name and type: the match is made by code alone, and the new
    // description takes over the position with all its fields.
    list.add(replacement);
    ASSERT_EQ(list.size(), 2);
    expect_identical(list.at(0), replacement);
    EXPECT_EQ(list.at(1).code, QStringLiteral("y"));

    list.add_read_only(metadata_spec(QStringLiteral("Third"), QStringLiteral("z"), metadata_type::decimal));
    ASSERT_EQ(list.size(), 3);
    EXPECT_TRUE(list.at(2).read_only);
    // The flag is set on the stored copy even though the description passed in has it off; the
    // entry is otherwise identical to it.
    list.add_read_only(replacement);
    metadata_spec read_only_replacement = replacement;
    read_only_replacement.read_only = true;
    expect_identical(list.at(0), read_only_replacement);
}

TEST(MetadataFieldList, AddByCodeSetsTypeAndValueOnly)
{
    metadata_spec_list list;
    metadata_spec existing(QStringLiteral("Rating"), QStringLiteral("rating"), metadata_type::string);
    existing.required = true;
    existing.auto_reset = false;
    existing.use_predefined_values = true;
    existing.predefined_values = QStringList({"1", "2"});
    existing.value = QStringLiteral("2");
    list.add(existing);

    // In contrast to adding a description, adding by code changes only type and value of an
    // existing entry. The type follows the value, so the string field becomes an integer field and
    // keeps its name, flags and proposals.
    list.add(QStringLiteral("rating"), 5);
    metadata_spec expected = existing;
    expected.type = metadata_type::integer;
    expected.value = 5;
    expect_identical(list["rating"], expected);

    // Sets the read-only flag on the existing entry as well, and still does not append a second
    // one.
    list.add_read_only(QStringLiteral("rating"), QRect(0, 0, 2, 2));
    expected.type = metadata_type::rectangle;
    expected.value = QRect(0, 0, 2, 2);
    expected.read_only = true;
    ASSERT_EQ(list.size(), 1);
    expect_identical(list["rating"], expected);

    // New codes are appended with the type of their value.
    list.add(QStringLiteral("score"), 0.75);
    list.add_read_only(QStringLiteral("locked"), QStringLiteral("v"));
    ASSERT_EQ(list.size(), 3);
    // A new entry made from a code has an empty display name, since there is nothing to take a
    // name from.
    metadata_spec score(QString(), QStringLiteral("score"), metadata_type::decimal);
    score.value = 0.75;
    expect_identical(list.at(1), score);
    metadata_spec locked(QString(), QStringLiteral("locked"), metadata_type::string);
    locked.value = QStringLiteral("v");
    locked.read_only = true;
    expect_identical(list.at(2), locked);

    // Adding no value leaves a field without type.
    list.add(QStringLiteral("score"), metadata_value());
    EXPECT_EQ(list["score"].type, metadata_type::invalid);
    EXPECT_EQ(list["score"].value, metadata_value());
}

TEST(MetadataFieldList, CopiesAreIndependent)
{
    metadata_spec_list source = list_with_user_values();
    metadata_spec_list copy = source;
    metadata_spec_list target;
    target.copy_data_from(source);

    // Three ways of changing the source: an entry, the length and all values at once. Qt
    // containers share their storage until one side writes, so each must detach from the copies.
    source["title"].value = QStringLiteral("changed");
    source.add(QStringLiteral("new"), 1);
    source.reset_values(true);

    expect_identical(copy, list_with_user_values());
    expect_identical(target, list_with_user_values());

    // copy_data_from replaces everything the target had.
    metadata_spec_list longer;
    longer.add(QStringLiteral("a"), 1);
    longer.add(QStringLiteral("b"), 2);
    longer.add(QStringLiteral("c"), 3);
    // The target starts longer than the source, so entries left over at its end would show.
    longer.copy_data_from(copy);
    expect_identical(longer, copy);
}

// ---------------------------------------------------------------------------
// The list as a Qt meta-type and through queued signals

TEST(MetadataFieldListMetaType, RegisteredUnderItsName)
{
    // Looked up by name first, because qMetaTypeId in the next check registers the type itself and
    // could hide a missing registration.
    const int id = QMetaType::type("olv::metadata_spec_list");
    ASSERT_NE(id, QMetaType::UnknownType);
    EXPECT_EQ(id, qMetaTypeId<olv::metadata_spec_list>());
    EXPECT_STREQ(QMetaType::typeName(id), "olv::metadata_spec_list");

    const QVariant variant = QVariant::fromValue(list_with_user_values());
    EXPECT_EQ(variant.userType(), id);
    // The strict comparison shows that the trip through a variant also keeps the fields operator==
    // ignores.
    expect_identical(variant.value<metadata_spec_list>(), list_with_user_values());
}

// Defined in this source file, so its generated code has to be pulled in by the .moc include at
// the very end.
class list_sender : public QObject
{
    Q_OBJECT
signals:
    // The parameter type is written with its namespace, because a connection by signature text
    // compares the spelling and needs the registered name.
    void list_ready(olv::metadata_spec_list list);
};

// Lives in a worker thread: keeps what it receives, spoils its own copy and
// sends the kept list back.
class list_echo : public QObject
{
    Q_OBJECT
public:
    // Written on the worker thread; the test reads it after waiting for that thread to end.
    QThread* received_on = nullptr;

public slots:
    // Receives the list by value, so changing it must not reach the sender's data. It needs a
    // "rating" entry, as the lookup would throw without one.
    void take(olv::metadata_spec_list list)
    {
        received_on = QThread::currentThread();
        // Copied before the changes below: if the two lists shared entries, the spoiled values
        // would be sent back and found by the test.
        const metadata_spec_list kept = list;
        list["rating"].value = -1;
        list.reset_values(true);
        emit echoed(kept);
    }

signals:
    void echoed(olv::metadata_spec_list list);
};

class list_catcher : public QObject
{
    Q_OBJECT
public:
    metadata_spec_list caught;
    QThread* caught_on = nullptr;
    // Tells a real arrival from the loop ending through the time limit.
    bool done = false;

public slots:
    void catch_list(olv::metadata_spec_list list)
    {
        caught = list;
        caught_on = QThread::currentThread();
        done = true;
        // Emitted last, since it ends the event loop and the test then reads the members set
        // above.
        emit arrived();
    }

signals:
    void arrived();
};

TEST(MetadataFieldListMetaType, SurvivesQueuedSignalsBetweenThreads)
{
    QThread worker;
    list_echo echo;
    // Moved before the connections and the start, so that the queued call is delivered to the
    // worker thread and not to this one.
    echo.moveToThread(&worker);
    list_sender sender;
    list_catcher catcher;

    // Connections by signature text: they need the registered type name.
    ASSERT_TRUE(QObject::connect(&sender, SIGNAL(list_ready(olv::metadata_spec_list)), &echo,
                                 SLOT(take(olv::metadata_spec_list)), Qt::QueuedConnection));
    // Connected by function pointer, yet a queued connection still needs the type to be
    // registered, as the argument has to be stored in an event.
    ASSERT_TRUE(QObject::connect(&echo, &list_echo::echoed, &catcher, &list_catcher::catch_list,
                                 Qt::QueuedConnection));
    worker.start();

    QEventLoop loop;
    QObject::connect(&catcher, &list_catcher::arrived, &loop, &QEventLoop::quit);
    // A limit for the case that the list never comes back: the loop then ends after 30 s, and the
    // check on done fails instead of the test hanging.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);

    metadata_spec_list list = list_with_user_values();
    list.add(QStringLiteral("area"), QRect(1, 2, 3, 4));
    list.add_read_only(QStringLiteral("colour"), QColor::fromRgbF(0.1, 0.2, 0.3, 0.4));
    // Built a second time and not copied from the list, so it cannot change along with it through
    // shared storage.
    metadata_spec_list expected = list_with_user_values();
    expected.add(QStringLiteral("area"), QRect(1, 2, 3, 4));
    expected.add_read_only(QStringLiteral("colour"), QColor::fromRgbF(0.1, 0.2, 0.3, 0.4));

    // The argument is copied into the queued event during the emit, before the following lines
    // change the original.
    emit sender.list_ready(list);
    // The sender's own changes after the emit do not reach the receiver.
    list["title"].value = QStringLiteral("changed by the sender");
    // Replaces both entries, as the order is swapped, and removes the added ones, so the sender's
    // list now has hardly anything in common with what was sent.
    list.load(array_from(two_fields_swapped));
    list.add(QStringLiteral("extra"), 1);

    // The catcher lives in this thread and gets its call while the loop runs. The test on done
    // avoids waiting for a signal that has already come.
    if (!catcher.done) {
        loop.exec();
    }
    worker.quit();
    // The thread must have ended before echo and the thread object are destroyed, and before
    // received_on is read.
    worker.wait();

    ASSERT_TRUE(catcher.done);
    EXPECT_EQ(echo.received_on, &worker);
    EXPECT_EQ(catcher.caught_on, QThread::currentThread());
    expect_identical(catcher.caught, expected);
}

// ---------------------------------------------------------------------------
// The companion program's settings store

// Reads the colour fields the way the settings dialog lists them: the
// "metadata" text of the store parsed as a JSON array.
QList<QPair<QString, QString>> colour_fields_in(QSettings& store)
{
    metadata_spec_list list;
    // Each step passes a failure on without an error: a missing key gives an empty text, which
    // parses to a null document, whose array is empty, and so the list is empty.
    list.load(QJsonDocument::fromJson(store.value("metadata").toString().toUtf8()).array());
    QList<QPair<QString, QString>> fields;
    // The const view keeps the loop from detaching the container, which would copy all the
    // entries.
    for (const metadata_spec& item : qAsConst(list)) {
        if (item.type == metadata_type::color) {
            fields.append({item.display_name, item.code});
        }
    }
    return fields;
}

class CompanionSettingsStore : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(directory_.isValid());
        // Points both formats at the temporary directory, so the user's real settings are neither
        // read nor changed. It has to come before a QSettings object is created, as existing ones
        // keep their path.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, directory_.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, directory_.path());
    }

    QTemporaryDir directory_;
};

TEST_F(CompanionSettingsStore, ColourFieldsFromTheStoredArray)
{
    {
        // Lives in its own block, so the writer is gone before the reader opens the same store.
        QSettings writer(QStringLiteral("Test Organisation"), QStringLiteral("Korvex"));
        // One field that is no colour, one colour with a value, one without, and an entry that is
        // not an object: the result may hold just the two colours.
        const QJsonArray stored = array_from(R"([
            {"display_name": "Title", "code": "title", "type": 4},
            {"display_name": "Background", "code": "bg", "type": 5, "value": [1, 1, 1, 1]},
            42,
            {"display_name": "Accent", "code": "accent", "type": 5}
        ])");
        // The array is stored as one JSON text and not as a list of variants, which is the form
        // colour_fields_in parses.
        writer.setValue("metadata", QString::fromUtf8(QJsonDocument(stored).toJson(QJsonDocument::Compact)));
        writer.sync();
        ASSERT_EQ(writer.status(), QSettings::NoError);
        // Makes sure that the redirection took effect and the file lies in the temporary
        // directory, not among the user's settings.
        ASSERT_TRUE(QFileInfo(writer.fileName()).absoluteFilePath().startsWith(directory_.path()));
    }
    QSettings reader(QStringLiteral("Test Organisation"), QStringLiteral("Korvex"));
    QList<QPair<QString, QString>> fields;
    {
        // The entry 42 makes load log a warning; the capture keeps it out of the test output.
        message_capture capture;
        fields = colour_fields_in(reader);
    }
    // Kept in the stored order. "Accent" is listed although it has no value, as only the type
    // decides.
    const QList<QPair<QString, QString>> expected = {{"Background", "bg"}, {"Accent", "accent"}};
    EXPECT_EQ(fields, expected);
}

TEST_F(CompanionSettingsStore, MissingOrBrokenMetadataGivesNoFields)
{
    QSettings store(QStringLiteral("Test Organisation"), QStringLiteral("Korvex"));
    // Nothing has been stored yet, so this covers the missing key.
    EXPECT_TRUE(colour_fields_in(store).isEmpty());
    // Empty text, text that is not JSON, a valid object where an array is needed, and an array cut
    // off before its end. The last gives nothing at all, not the part that could still be read.
    for (const char* text : {"", "not json", "{\"code\": \"bg\", \"type\": 5}", "[{\"code\": \"bg\", \"type\": 5"}) {
        store.setValue("metadata", QString::fromUtf8(text));
        EXPECT_TRUE(colour_fields_in(store).isEmpty()) << text;
    }
}

} // namespace

#include "metadata_field_test.moc"
