#pragma once

// Metadata field descriptions: which piece of information a photo may carry,
// how it is shown, what kind of value it holds and, optionally, its current
// value. A list of descriptions (metadata_spec_list) is the unit handed
// between the settings, the task workers and the user interface; it is an
// implicitly shared value and registered as a Qt meta-type so that it can
// travel through queued signals.

#include <QColor>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMetaType>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <stdexcept>
#include <variant>

namespace olv {

// The kind of value of a description. The numbers equal the alternative
// index of metadata_value. Any other number (the type is read from JSON as a
// plain integer) behaves like invalid.
enum class metadata_type : int
{
    invalid = 0,
    boolean = 1,
    integer = 2,
    decimal = 3,
    string = 4,
    color = 5,
    rectangle = 6,
};

// A value of a description; std::monostate means "no value".
using metadata_value = std::variant<std::monostate, bool, int, double, QString, QColor, QRect>;

// The type matching the value's alternative (invalid for no value).
metadata_type metadata_type_from_value(const metadata_value& value);

// The value a field of this type is reset to: false, 0, 0.0, an empty
// string, an invalid colour, QRect(); no value for invalid and unknown types.
metadata_value default_value_for_type(metadata_type type);

// Reads a value of the given type from its JSON form. Only the form of that
// type is accepted (boolean: bool; integer and decimal: number; string:
// string; color: array of four numbers r, g, b, a, each in 0..1; rectangle: array of
// four numbers left, top, right, bottom); anything else gives no value.
// Integers are truncated toward zero; numbers outside the int range give no
// value.
metadata_value metadata_value_from_json(const QJsonValue& json, const metadata_type& type);

// The JSON form of a value; no value (and an invalid colour) is JSON null.
QJsonValue metadata_value_to_json(const metadata_value& value);

// Display text of a value: "true"/"false", the number (a double in fixed
// notation with at most 16 decimals, trailing zeros dropped), the string,
// the colour as "#rrggbb", a rectangle as "{left,top,right,bottom}", and ""
// for no value.
QString to_string(const metadata_value& value);

// "{metadata_type::<type>, <to_string>}", e.g. "{metadata_type::integer, 42}".
QString to_debug_string(const metadata_value& value);

// Raised by a lookup of a code that no description carries; what() is the
// code in UTF-8.
class unknown_metadata : public std::runtime_error
{
public:
    explicit unknown_metadata(const QString& code);

    QString code() const;
};

class metadata_spec
{
public:
    QString display_name;
    // Key of the value; lookups in a list take the first description with it.
    QString code;
    bool required = false;
    bool read_only = false;
    // Reset by metadata_spec_list::reset_values even without force.
    bool auto_reset = true;
    metadata_type type = metadata_type::invalid;
    metadata_value value;
    bool use_predefined_values = false;
    QStringList predefined_values;

    metadata_spec() = default;
    metadata_spec(QString display_name, QString code, metadata_type type);

    // Reads a description from its JSON object (keys are the field names).
    // Missing keys take the defaults; a value of the wrong JSON kind is no
    // value. Never fails.
    explicit metadata_spec(const QJsonObject& json);

    // All nine fields. "value" is null without with_value; with it, a missing
    // boolean or string value is written as false or "", any other missing
    // value as null.
    QJsonObject save(bool with_value) const;

    // Whether data can be converted to this description's type; false for an
    // invalid QVariant or an invalid type.
    bool can_assign(const QVariant& data) const;

    // Converts data to this description's type and stores it. An invalid
    // QVariant or an invalid type changes nothing; a failed conversion stores
    // the conversion's fallback (0, false, an invalid colour, ...).
    void assign(const QVariant& data);

    // "invalid", "boolean", "integer", "decimal", "string", "color",
    // "rectangle" ("invalid" for unknown numbers).
    static const char* type_str(metadata_type type);

    // The type's name for the user, translated in the context "metadata_spec".
    static QString type_name(metadata_type type);

    // Equal display name, code, required, read_only and type.
    bool valueless_compare(const metadata_spec& other) const;

    // valueless_compare and equal values. auto_reset and the predefined
    // values take no part.
    bool operator==(const metadata_spec& other) const;
    bool operator!=(const metadata_spec& other) const { return !(*this == other); }
};

// An ordered, implicitly shared list of descriptions.
class metadata_spec_list : public QVector<metadata_spec>
{
public:
    using QVector<metadata_spec>::QVector;
    metadata_spec_list() = default;

    // Updates the list in place from a JSON array, matching by position: an
    // entry whose description is unchanged and that comes without a value
    // keeps the value the list already has; other entries are replaced, new
    // ones appended and surplus ones removed. Array elements that are not
    // objects are skipped with a debug message.
    void load(const QJsonArray& json);
    void load(const QList<QVariant>& list);

    QJsonArray save(bool with_value) const;

    void copy_data_from(const metadata_spec_list& other);

    bool hasCode(const QString& code) const;

    // Sets the value of every entry (or of the entry at index) whose
    // auto_reset is set, or of every one when force is true, to its type's
    // default. An index outside the list does nothing.
    void reset_values(bool force);
    void reset_value(int index, bool force);

    // Replaces the first entry with item's code by item, or appends item.
    void add(metadata_spec item);
    // Sets type and value of the first entry with code, or appends a new
    // entry with that code and value (type from the value).
    void add(const QString& code, const metadata_value& value);
    // As add, and the entry (new or existing) becomes read-only.
    void add_read_only(metadata_spec item);
    void add_read_only(const QString& code, const metadata_value& value);

    // The first entry with code; throws unknown_metadata when there is none.
    const metadata_spec& operator[](const QString& code) const;
    metadata_spec& operator[](const QString& code);
    using QVector<metadata_spec>::operator[];

private:
    int index_of_code(const QString& code) const;
};

} // namespace olv

Q_DECLARE_METATYPE(olv::metadata_spec_list)
