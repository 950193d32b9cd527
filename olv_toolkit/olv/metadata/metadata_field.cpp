/*
 * Converts metadata values between a typed variant, JSON, QVariant and text, and keeps ordered
 * lists of field descriptions that carry such values. A field's type decides how its JSON or
 * QVariant input is read; JSON of the wrong kind yields the empty alternative (monostate), which
 * stands for "no value". List loading depends on that: an entry without a value leaves the current
 * value in place when the description is unchanged. List access by code goes through one linear
 * lookup, while loading matches entries by position.
 */
#include "olv/metadata/metadata_field.h"

#include <QCoreApplication>
#include <QtDebug>

#include <limits>
#include <type_traits>
#include <utility>

namespace olv {

namespace {

// Registered at start-up so that queued connections naming the type by text
// ("olv::metadata_spec_list") work before anything else has used it.
const int metadata_spec_list_type_id = qRegisterMetaType<metadata_spec_list>("olv::metadata_spec_list");

// The number is what save() writes under "type" and the JSON constructor casts back, so
// renumbering the enumerators would change the meaning of data already saved.
int type_number(metadata_type type)
{
    return static_cast<int>(type);
}

// A JSON number truncated toward zero; false when it does not fit an int.
bool json_number_to_int(const QJsonValue& json, int& result)
{
    if (!json.isDouble()) {
        return false;
    }
    const double number = json.toDouble();
    // Every int lies strictly between these bounds; the comparison is false
    // for NaN as well.
    constexpr double below_min = static_cast<double>(std::numeric_limits<int>::min()) - 1.0;
    // One past the limit, so that fractions which truncate to a valid int still pass: 2147483647.9
    // becomes 2147483647, while 2147483648.0 is refused.
    constexpr double above_max = static_cast<double>(std::numeric_limits<int>::max()) + 1.0;
    if (!(number > below_min && number < above_max)) {
        return false;
    }
    // The range check has to come first, because casting a double whose truncated value does not
    // fit an int is undefined behaviour.
    result = static_cast<int>(number);
    return true;
}

// The four numbers of a colour or rectangle array; false for any other form.
bool json_four_numbers(const QJsonValue& json, QJsonArray& numbers)
{
    if (!json.isArray()) {
        return false;
    }
    // The output is overwritten before the length and element checks, so callers may use it only
    // after a true result.
    numbers = json.toArray();
    if (numbers.size() != 4) {
        return false;
    }
    for (const QJsonValue& element : qAsConst(numbers)) {
        if (!element.isDouble()) {
            return false;
        }
    }
    return true;
}

// Fixed notation with 16 decimals, then trailing zeros and a bare point are cut: 0.5 gives "0.5"
// and 2.0 gives "2". A magnitude too small for 16 decimals, such as 1e-17, comes out as "0".
QString double_to_text(double number)
{
    QString text = QString::number(number, 'f', 16);
    // Without this test the zeros of a whole number would be at risk. With a point present,
    // trimming stops there at the latest, so 100.0 ends as "100". Text such as "inf" has no point
    // and stays as it is.
    if (text.contains(QLatin1Char('.'))) {
        int end = text.size();
        while (end > 0 && text.at(end - 1) == QLatin1Char('0')) {
            --end;
        }
        if (end > 0 && text.at(end - 1) == QLatin1Char('.')) {
            --end;
        }
        text.truncate(end);
    }
    return text;
}

} // namespace

// Relies on the variant's alternatives standing in the same order as the enumerators, from 1 to 6;
// a new or moved alternative needs the matching change in the enum and in this range. Index 0, and
// the index of a variant left valueless by an exception, give invalid.
metadata_type metadata_type_from_value(const metadata_value& value)
{
    const auto index = value.index();
    if (index >= 1 && index <= 6) {
        return static_cast<metadata_type>(index);
    }
    return metadata_type::invalid;
}

// The literal's C++ type picks the alternative, so 0 and 0.0 are not interchangeable here. Colours
// start as an invalid QColor and rectangles as a null QRect; both are held values, distinct from
// monostate.
metadata_value default_value_for_type(metadata_type type)
{
    switch (type) {
    case metadata_type::boolean:
        return false;
    case metadata_type::integer:
        return 0;
    case metadata_type::decimal:
        return 0.0;
    case metadata_type::string:
        return QString();
    case metadata_type::color:
        return QColor();
    case metadata_type::rectangle:
        return QRect();
    case metadata_type::invalid:
        break;
    }
    return std::monostate();
}

// Does no conversion between kinds: a boolean field given the number 1 gets monostate, not true.
// Callers therefore can't tell a missing value from an unusable one.
metadata_value metadata_value_from_json(const QJsonValue& json, const metadata_type& type)
{
    switch (type) {
    case metadata_type::boolean:
        if (json.isBool()) {
            return json.toBool();
        }
        break;
    case metadata_type::integer: {
        int number = 0;
        // Fractions are cut, so 3.7 is read as 3; a number beyond the int range, such as 3e9,
        // leaves the field without a value.
        if (json_number_to_int(json, number)) {
            return number;
        }
        break;
    }
    case metadata_type::decimal:
        if (json.isDouble()) {
            return json.toDouble();
        }
        break;
    case metadata_type::string:
        if (json.isString()) {
            return json.toString();
        }
        break;
    case metadata_type::color: {
        QJsonArray numbers;
        double channels[4] = {0.0, 0.0, 0.0, 0.0};
        if (json_four_numbers(json, numbers)) {
            for (int i = 0; i < 4; ++i) {
                channels[i] = numbers.at(i).toDouble();
                // Channels are fractions: anything else (NaN included) would
                // store an invalid or extended-range colour.
                if (!(channels[i] >= 0.0 && channels[i] <= 1.0)) {
                    return std::monostate();
                }
            }
            return QColor::fromRgbF(channels[0], channels[1], channels[2], channels[3]);
        }
        break;
    }
    case metadata_type::rectangle: {
        QJsonArray numbers;
        if (json_four_numbers(json, numbers)) {
            int edges[4] = {0, 0, 0, 0};
            for (int i = 0; i < 4; ++i) {
                if (!json_number_to_int(numbers.at(i), edges[i])) {
                    // One edge outside the int range discards the whole rectangle rather than
                    // leaving a mix of read and zero edges.
                    return std::monostate();
                }
            }
            // The array holds two corners, not a size, and QRect counts the right and bottom edges
            // as inside: [0,0,9,9] is 10 by 10. The null QRect is written as [0,0,-1,-1] and reads
            // back equal.
            return QRect(QPoint(edges[0], edges[1]), QPoint(edges[2], edges[3]));
        }
        break;
    }
    case metadata_type::invalid:
        break;
    }
    return std::monostate();
}

// Writes the forms that metadata_value_from_json() reads, so the element order of colours and
// rectangles must stay the same in both. The type itself is not in the result; the reader has to
// know it.
QJsonValue metadata_value_to_json(const metadata_value& value)
{
    return std::visit(
        [](const auto& held) -> QJsonValue {
            using held_type = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<held_type, std::monostate>) {
                return QJsonValue(QJsonValue::Null);
            } else if constexpr (std::is_same_v<held_type, QColor>) {
                // An invalid colour has no components; writing QColor's
                // placeholder numbers would read back as opaque black.
                if (!held.isValid()) {
                    // Null reads back as monostate, so an invalid colour returns as "no value" and
                    // not as an invalid QColor.
                    return QJsonValue(QJsonValue::Null);
                }
                return QJsonArray{held.redF(), held.greenF(), held.blueF(), held.alphaF()};
            } else if constexpr (std::is_same_v<held_type, QRect>) {
                return QJsonArray{held.left(), held.top(), held.right(), held.bottom()};
            } else {
                // Left for bool, int, double and QString, which QJsonValue can be constructed from
                // directly. A new alternative without such a constructor needs its own branch
                // above.
                return QJsonValue(held);
            }
        },
        value);
}

// Meant for one direction only: monostate and an empty string give the same text, and so do some
// values of different types, such as the integer 2 and the decimal 2.0.
QString to_string(const metadata_value& value)
{
    return std::visit(
        [](const auto& held) -> QString {
            using held_type = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<held_type, std::monostate>) {
                return QString();
            } else if constexpr (std::is_same_v<held_type, bool>) {
                return held ? QStringLiteral("true") : QStringLiteral("false");
            } else if constexpr (std::is_same_v<held_type, int>) {
                return QString::number(held);
            } else if constexpr (std::is_same_v<held_type, double>) {
                return double_to_text(held);
            } else if constexpr (std::is_same_v<held_type, QString>) {
                return held;
            } else if constexpr (std::is_same_v<held_type, QColor>) {
                // The name has the form "#rrggbb", so alpha is lost; half-transparent and opaque
                // red both give "#ff0000".
                return held.name();
            } else {
                // Stops the build when an alternative is added to the variant without a branch
                // here, instead of treating it as a rectangle.
                static_assert(std::is_same_v<held_type, QRect>);
                return QStringLiteral("{%1,%2,%3,%4}").arg(held.left()).arg(held.top()).arg(held.right()).arg(held.bottom());
            }
        },
        value);
}

// Adds the type that to_string() loses: the integer 42 gives "{metadata_type::integer, 42}".
QString to_debug_string(const metadata_value& value)
{
    return QStringLiteral("{metadata_type::") + QLatin1String(metadata_spec::type_str(metadata_type_from_value(value))) +
           QStringLiteral(", ") + to_string(value) + QStringLiteral("}");
}

// The code is kept as UTF-8 in the exception's message, so what() shows it and code() can decode
// it again without a second member.
unknown_metadata::unknown_metadata(const QString& code) : std::runtime_error(code.toUtf8().toStdString())
{
}

QString unknown_metadata::code() const
{
    return QString::fromUtf8(what());
}

metadata_spec::metadata_spec(QString display_name_, QString code_, metadata_type type_)
    : display_name(std::move(display_name_)), code(std::move(code_)), type(type_)
{
}

// Missing keys and values of the wrong JSON kind fall back to defaults, so this doesn't fail:
// flags are false except auto_reset, which is true, and the type number is 0.
metadata_spec::metadata_spec(const QJsonObject& json)
{
    display_name = json.value(QLatin1String("display_name")).toString();
    code = json.value(QLatin1String("code")).toString();
    required = json.value(QLatin1String("required")).toBool(false);
    read_only = json.value(QLatin1String("read_only")).toBool(false);
    auto_reset = json.value(QLatin1String("auto_reset")).toBool(true);
    type = static_cast<metadata_type>(json.value(QLatin1String("type")).toInt(0));
    // The type must already be set, because it decides which JSON form is accepted for the value.
    value = metadata_value_from_json(json.value(QLatin1String("value")), type);
    use_predefined_values = json.value(QLatin1String("use_predefined_values")).toBool(false);
    const QJsonArray predefined = json.value(QLatin1String("predefined_values")).toArray();
    for (const QJsonValue& element : predefined) {
        // An entry that isn't a string is kept as an empty one, so the list has as many entries as
        // the array.
        predefined_values.append(element.toString());
    }
}

// The "value" key is written in either case. With with_value false it is null, which
// metadata_spec_list::load() takes as leave the current value alone.
QJsonObject metadata_spec::save(bool with_value) const
{
    QJsonObject json;
    json.insert(QLatin1String("display_name"), display_name);
    json.insert(QLatin1String("code"), code);
    json.insert(QLatin1String("required"), required);
    json.insert(QLatin1String("read_only"), read_only);
    json.insert(QLatin1String("auto_reset"), auto_reset);
    json.insert(QLatin1String("type"), type_number(type));

    QJsonValue saved_value(QJsonValue::Null);
    if (with_value) {
        // An unset boolean or string is saved as false or empty text, so after reading back it
        // counts as a real value and replaces the current one on load. Other unset types stay
        // null.
        if (std::holds_alternative<std::monostate>(value) && type == metadata_type::boolean) {
            saved_value = false;
        } else if (std::holds_alternative<std::monostate>(value) && type == metadata_type::string) {
            saved_value = QString();
        } else {
            saved_value = metadata_value_to_json(value);
        }
    }
    json.insert(QLatin1String("value"), saved_value);

    json.insert(QLatin1String("use_predefined_values"), use_predefined_values);
    json.insert(QLatin1String("predefined_values"), QJsonArray::fromStringList(predefined_values));
    return json;
}

// Asks whether the variant's type can be converted, not whether this content will: the string
// "abc" is accepted for an integer field, and assign() then stores 0.
bool metadata_spec::can_assign(const QVariant& data) const
{
    if (!data.isValid()) {
        return false;
    }
    switch (type) {
    case metadata_type::boolean:
        return data.canConvert(QMetaType::Bool);
    case metadata_type::integer:
        return data.canConvert(QMetaType::Int);
    case metadata_type::decimal:
        return data.canConvert(QMetaType::Double);
    case metadata_type::string:
        return data.canConvert(QMetaType::QString);
    case metadata_type::color:
        return data.canConvert(QMetaType::QColor);
    case metadata_type::rectangle:
        return data.canConvert(QMetaType::QRect);
    case metadata_type::invalid:
        break;
    }
    return false;
}

// Converts to the field's type, so the stored alternative follows type and not the variant's own
// type. An invalid variant, or a field of type invalid, leaves the old value. can_assign() isn't
// consulted here.
void metadata_spec::assign(const QVariant& data)
{
    if (!data.isValid()) {
        return;
    }
    switch (type) {
    case metadata_type::boolean:
        value = data.toBool();
        break;
    case metadata_type::integer:
        value = data.toInt();
        break;
    case metadata_type::decimal:
        value = data.toDouble();
        break;
    case metadata_type::string:
        value = data.toString();
        break;
    case metadata_type::color:
        if (data.userType() == QMetaType::QColor) {
            value = data.value<QColor>();
        } else {
            // convert() changes the variant in place, so it works on a copy. A failed conversion
            // stores an invalid colour rather than keeping the old one.
            QVariant converted = data;
            value = converted.convert(QMetaType::QColor) ? converted.value<QColor>() : QColor();
        }
        break;
    case metadata_type::rectangle:
        value = data.toRect();
        break;
    case metadata_type::invalid:
        break;
    }
}

// Fixed, untranslated names as string literals, so the pointer stays valid. Text for users comes
// from type_name().
const char* metadata_spec::type_str(metadata_type type)
{
    switch (type) {
    case metadata_type::boolean:
        return "boolean";
    case metadata_type::integer:
        return "integer";
    case metadata_type::decimal:
        return "decimal";
    case metadata_type::string:
        return "string";
    case metadata_type::color:
        return "color";
    case metadata_type::rectangle:
        return "rectangle";
    case metadata_type::invalid:
        break;
    }
    return "invalid";
}

QString metadata_spec::type_name(metadata_type type)
{
    // The macro only marks the literals for the translation tools, which can't see through the
    // variable passed to translate() below. Its context must equal the one used there, or the
    // lookup finds nothing.
    const char* text = QT_TRANSLATE_NOOP("metadata_spec", "Not Set");
    switch (type) {
    case metadata_type::boolean:
        text = QT_TRANSLATE_NOOP("metadata_spec", "Boolean");
        break;
    // Both numeric types show the same name, so the text can't be mapped back to a type.
    case metadata_type::integer:
    case metadata_type::decimal:
        text = QT_TRANSLATE_NOOP("metadata_spec", "Number");
        break;
    case metadata_type::string:
        text = QT_TRANSLATE_NOOP("metadata_spec", "String");
        break;
    case metadata_type::color:
        text = QT_TRANSLATE_NOOP("metadata_spec", "Color");
        break;
    case metadata_type::rectangle:
        text = QT_TRANSLATE_NOOP("metadata_spec", "Rectangle");
        break;
    case metadata_type::invalid:
        break;
    }
    return QCoreApplication::translate("metadata_spec", text);
}

// auto_reset and the predefined values take no part either, so specs that differ only in those
// count as equal here, in operator== and in the keep test of load().
bool metadata_spec::valueless_compare(const metadata_spec& other) const
{
    return display_name == other.display_name && code == other.code && required == other.required &&
           read_only == other.read_only && type == other.type;
}

bool metadata_spec::operator==(const metadata_spec& other) const
{
    // Variants compare the held alternative first, so an integer 1 and a decimal 1.0 are unequal.
    return valueless_compare(other) && value == other.value;
}

// Merges by position, with i reading the array and k marking the next slot to fill. With a list
// A=5, B, C and the array [A without value, 7, D], A keeps 5, the 7 is skipped without using a
// slot, D replaces B, and C is erased.
void metadata_spec_list::load(const QJsonArray& json)
{
    int k = 0;
    for (int i = 0; i < json.size(); ++i) {
        const QJsonValue element = json.at(i);
        if (!element.isObject()) {
            qDebug("Warning metadata JSON Array entry %d isn't an object but has type id %d", i,
                   static_cast<int>(element.type()));
            continue;
        }
        metadata_spec item(element.toObject());
        if (k < size()) {
            const metadata_spec& current = at(k);
            // Both parts are needed: an incoming value has to win, and a changed description must
            // not inherit a value that may be of another type.
            const bool keep = std::holds_alternative<std::monostate>(item.value) && current.valueless_compare(item);
            if (!keep) {
                // Indexes by position through the base class, unlike this class's lookup by code.
                // The non-const access may detach the shared data, so current must not be used
                // after it.
                QVector<metadata_spec>::operator[](k) = std::move(item);
            }
        } else {
            append(std::move(item));
        }
        ++k;
    }
    // Drops entries left over from a longer list; an empty array therefore empties the list.
    if (k < size()) {
        erase(begin() + k, end());
    }
}

// Goes through JSON so that the same merge rules apply; variant maps become objects, and other
// entries are skipped.
void metadata_spec_list::load(const QList<QVariant>& list)
{
    load(QJsonArray::fromVariantList(list));
}

QJsonArray metadata_spec_list::save(bool with_value) const
{
    QJsonArray json;
    for (const metadata_spec& item : *this) {
        json.append(item.save(with_value));
    }
    return json;
}

void metadata_spec_list::copy_data_from(const metadata_spec_list& other)
{
    *this = other;
}

bool metadata_spec_list::hasCode(const QString& code) const
{
    return index_of_code(code) >= 0;
}

void metadata_spec_list::reset_values(bool force)
{
    for (int i = 0; i < size(); ++i) {
        reset_value(i, force);
    }
}

// An index outside the list is ignored. Fields with auto_reset off keep their value unless force
// is set.
void metadata_spec_list::reset_value(int index, bool force)
{
    if (index < 0 || index >= size()) {
        return;
    }
    // Read first so that a list that needs no change is not detached.
    const metadata_spec& current = at(index);
    if (current.auto_reset || force) {
        metadata_spec& item = QVector<metadata_spec>::operator[](index);
        item.value = default_value_for_type(item.type);
    }
}

// A spec whose code is present is replaced whole, value and flags included, at its old position;
// otherwise it goes to the end.
void metadata_spec_list::add(metadata_spec item)
{
    // The lookup has to precede the moves below, which take the code out of item.
    const int index = index_of_code(item.code);
    if (index >= 0) {
        QVector<metadata_spec>::operator[](index) = std::move(item);
    } else {
        append(std::move(item));
    }
}

// For a known code only the type and value change; display name and flags stay. The type follows
// the value, so passing monostate turns the field's type into invalid.
void metadata_spec_list::add(const QString& code, const metadata_value& value)
{
    const int index = index_of_code(code);
    if (index >= 0) {
        metadata_spec& item = QVector<metadata_spec>::operator[](index);
        item.type = metadata_type_from_value(value);
        item.value = value;
    } else {
        metadata_spec item(QString(), code, metadata_type_from_value(value));
        item.value = value;
        append(std::move(item));
    }
}

void metadata_spec_list::add_read_only(metadata_spec item)
{
    item.read_only = true;
    add(std::move(item));
}

void metadata_spec_list::add_read_only(const QString& code, const metadata_value& value)
{
    add(code, value);
    // The preceding add() guarantees that the code is present, so the index can't be -1 here.
    QVector<metadata_spec>::operator[](index_of_code(code)).read_only = true;
}

// An unknown code throws instead of inserting an entry as Qt's map containers do, so callers test
// with hasCode() or catch unknown_metadata.
const metadata_spec& metadata_spec_list::operator[](const QString& code) const
{
    const int index = index_of_code(code);
    if (index < 0) {
        throw unknown_metadata(code);
    }
    return at(index);
}

// The reference points into the vector's storage: adding or removing entries can leave it
// dangling.
metadata_spec& metadata_spec_list::operator[](const QString& code)
{
    const int index = index_of_code(code);
    if (index < 0) {
        throw unknown_metadata(code);
    }
    return QVector<metadata_spec>::operator[](index);
}

// Case-sensitive, and the first match wins. load() doesn't check for repeated codes, so a later
// duplicate is reachable only by position.
int metadata_spec_list::index_of_code(const QString& code) const
{
    for (int i = 0; i < size(); ++i) {
        if (at(i).code == code) {
            return i;
        }
    }
    return -1;
}

} // namespace olv
