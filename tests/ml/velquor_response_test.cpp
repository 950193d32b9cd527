// Unpacking the cloud ML service's answers: every way an answer fails with its
// exact reason and particulars, the envelope taken out of the object, service
// errors that skip the caller's fields, and the field checks on their own.
#include "ml/velquor_request.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// An unparsable text, or one that holds no object, gives an empty object here instead of an error,
// so a typo in an expected literal would compare as {}.
QJsonObject object_of(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// The parser's own text for a body that is no JSON.
QString parse_error_of(const QByteArray& body)
{
    // The message is fetched at run time, so the expectations do not depend on the wording of the
    // installed Qt.
    QJsonParseError error;
    QJsonDocument::fromJson(body, &error);
    return error.errorString();
}

// The two flags are required, then nullable. As the caller's list it shows whether the caller's
// fields were looked at: an otherwise valid answer without "data" fails only if they were.
const QList<ExpectedFieldDef> data_required = {{QStringLiteral("data"), QJsonValue::Object, true, false}};

TEST(VelquorResponse, TheEnvelopeListIsOkRequiredThenThreeOptionalNullableFields)
{
    const QList<ExpectedFieldDef>& fields = velquor_envelope_fields();
    // Has to be fatal, because the loop below uses the position in fields to index expected, which
    // has four entries.
    ASSERT_EQ(fields.size(), 4);
    const std::vector<std::pair<const char*, QJsonValue::Type>> expected = {
        {"ok", QJsonValue::Bool},
        {"message_id", QJsonValue::Double},
        {"message_text", QJsonValue::String},
        {"retry_delay", QJsonValue::Double},
    };
    for (int i = 0; i < fields.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(fields[i].name, QLatin1String(expected[i].first));
        EXPECT_EQ(fields[i].type, expected[i].second);
        EXPECT_EQ(fields[i].required, i == 0);
        // Holds for "ok" too, yet the next test has {"ok":null} refused: being required outweighs
        // being nullable.
        EXPECT_TRUE(fields[i].nullable);
    }
    // Compares addresses, so a function that built an equal list for each call would fail here.
    EXPECT_EQ(&velquor_envelope_fields(), &fields); // built once
}

TEST(VelquorResponse, AnAnswerThatCannotBeUnpackedGivesItsReasonAndParticulars)
{
    struct row {
        QByteArray body;
        const char* error;
        QString detail;
    };
    // The numbers in the details are values of QJsonValue::Type: 0 null, 1 bool, 2 double, 3
    // string, 4 array, 5 object. {"ok":"yes"} therefore reads as wanted 1, got 3. A wrong type in
    // the envelope fails the answer even when "ok" is false, as the message_text row shows.
    const std::vector<row> rows = {
        {"", "Empty reply", QString()},
        {"{\"ok\": tru", "Failed to parse response", parse_error_of("{\"ok\": tru")},
        {"not json", "Failed to parse response", parse_error_of("not json")},
        {"[]", "Response is not an object", QString()},
        {"[{\"ok\":true}]", "Response is not an object", QString()},
        {"{}", "Missing required field", QStringLiteral("ok")},
        {R"({"ok":"yes"})", "Field has wrong type", QStringLiteral("Expected ok to have type 1 but it has 3")},
        // "ok" is required: null is no answer to it.
        {R"({"ok":null})", "Field has wrong type", QStringLiteral("Expected ok to have type 1 but it has 0")},
        {R"({"ok":true,"message_id":"7"})", "Field has wrong type",
         QStringLiteral("Expected message_id to have type 2 but it has 3")},
        {R"({"ok":false,"message_text":5})", "Field has wrong type",
         QStringLiteral("Expected message_text to have type 3 but it has 2")},
        {R"({"ok":true,"retry_delay":[1]})", "Field has wrong type",
         QStringLiteral("Expected retry_delay to have type 2 but it has 4")},
        // The caller's fields, checked after a valid envelope with "ok" true.
        {R"({"ok":true})", "Missing required field", QStringLiteral("data")},
        {R"({"ok":true,"data":null})", "Field has wrong type", QStringLiteral("Expected data to have type 5 but it has 0")},
        {R"({"ok":true,"data":"x"})", "Field has wrong type", QStringLiteral("Expected data to have type 5 but it has 3")},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.body.toStdString());
        const ParsedResponse response = parse_response(r.body, data_required);
        EXPECT_FALSE(response.valid);
        EXPECT_EQ(response.error, QLatin1String(r.error));
        EXPECT_EQ(response.detail, r.detail);
    }
}

TEST(VelquorResponse, AServiceErrorIsValidWithItsEnvelopeAndSkipsTheCallersFields)
{
    // The body lacks the "data" that data_required demands; with "ok" true the same answer would
    // fail as a missing field.
    const ParsedResponse response =
        parse_response(R"({"ok":false,"message_id":701,"retry_delay":2500})", data_required);
    // valid speaks of the answer's form and ok of the service's verdict. A caller has to look at
    // both, since a refused request is still a well-formed answer.
    EXPECT_TRUE(response.valid) << response.error.toStdString() << " " << response.detail.toStdString();
    EXPECT_TRUE(response.error.isEmpty());
    EXPECT_FALSE(response.ok);
    EXPECT_EQ(response.message_id, std::optional<int>(701));
    EXPECT_EQ(response.retry_delay, std::optional<int>(2500));
    EXPECT_FALSE(response.message_text.has_value());
    // "ok" stays in the object although it also has its own member; message_id and retry_delay are
    // removed.
    EXPECT_EQ(response.object, object_of(R"({"ok":false})"));
}

TEST(VelquorResponse, TheEnvelopeIsTakenOutOfTheObjectAndNullsReadAsPresentDefaults)
{
    // The optionals tell missing from null: std::nullopt for a field the answer lacks, 0 or an
    // empty QString for one that is present as null.
    struct row {
        const char* body;
        std::optional<int> message_id;
        std::optional<QString> message_text;
        std::optional<int> retry_delay;
        const char* object;
    };
    // In the last row 12, "Queued" and 300 leave the object for their members, while "extra",
    // which neither list knows, stays in it and is no failure.
    const std::vector<row> rows = {
        {R"({"ok":true,"data":{"a":1}})", std::nullopt, std::nullopt, std::nullopt, R"({"ok":true,"data":{"a":1}})"},
        {R"({"ok":true,"message_text":null,"data":{}})", std::nullopt, QString(), std::nullopt,
         R"({"ok":true,"data":{}})"},
        {R"({"ok":true,"message_id":null,"retry_delay":null,"data":{}})", 0, std::nullopt, 0,
         R"({"ok":true,"data":{}})"},
        {R"({"ok":true,"message_id":12,"message_text":"Queued","retry_delay":300,"data":{},"extra":[1]})", 12,
         QStringLiteral("Queued"), 300, R"({"ok":true,"data":{},"extra":[1]})"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.body);
        const ParsedResponse response = parse_response(QByteArray(r.body), data_required);
        ASSERT_TRUE(response.valid) << response.error.toStdString() << " " << response.detail.toStdString();
        EXPECT_TRUE(response.ok);
        EXPECT_EQ(response.message_id, r.message_id);
        EXPECT_EQ(response.message_text, r.message_text);
        EXPECT_EQ(response.retry_delay, r.retry_delay);
        EXPECT_EQ(response.object, object_of(r.object));
    }
}

TEST(VelquorResponse, FieldsAreCheckedInListOrderUntilTheFirstFailure)
{
    // The four entries cover each combination of required and nullable. Their order matters to the
    // rows below.
    const QList<ExpectedFieldDef> fields = {
        {QStringLiteral("id"), QJsonValue::String, true, false},
        {QStringLiteral("note"), QJsonValue::String, false, true},
        {QStringLiteral("size"), QJsonValue::Double, false, false},
        {QStringLiteral("data"), QJsonValue::Object, true, true},
    };
    struct row {
        const char* object;
        bool valid;
        const char* error;
        const char* detail;
    };
    // A failing row may hold more than one fault: {"id":"a","note":false} also lacks the required
    // "data", but "note" stands before it in the list, so only "note" is reported.
    const std::vector<row> rows = {
        {R"({"id":"a","data":{}})", true, "", ""},
        {R"({"id":"a","note":null,"data":{}})", true, "", ""},
        {R"({"id":"a","note":"n","size":3,"data":{}})", true, "", ""},
        // Not nullable: a present null is a wrong type even where the field
        // may be missing.
        {R"({"id":"a","size":null,"data":{}})", false, "Field has wrong type",
         "Expected size to have type 2 but it has 0"},
        // Required and nullable: null still fails.
        {R"({"id":"a","data":null})", false, "Field has wrong type", "Expected data to have type 5 but it has 0"},
        // The first failure in list order wins.
        {R"({"note":1,"data":null})", false, "Missing required field", "id"},
        {R"({"id":1})", false, "Field has wrong type", "Expected id to have type 3 but it has 2"},
        {R"({"id":"a","note":false})", false, "Field has wrong type", "Expected note to have type 3 but it has 1"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.object);
        const FieldCheckResult result = check_expected_fields(object_of(r.object), fields);
        EXPECT_EQ(result.valid, r.valid);
        EXPECT_EQ(result.error, QLatin1String(r.error));
        EXPECT_EQ(result.detail, QLatin1String(r.detail));
    }
    // With nothing expected, even an empty object passes, and so does one with a key that the list
    // does not name.
    EXPECT_TRUE(check_expected_fields(QJsonObject(), {}).valid);
    EXPECT_TRUE(check_expected_fields(object_of(R"({"x":1})"), {}).valid);
}

} // namespace
