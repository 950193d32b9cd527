// Reading a service's input and output definition of one order code: sizes,
// types, the output type's name, the parameters and the messages logged on
// the way, in the caller's category and only at the levels it has enabled.
#include "ml/ml_service_interface.h"

#include "support/captured_messages.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QVariantList>
#include <QVariantMap>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using olv_test::captured_message;
using olv_test::message_capture;

// A parse error is a non-fatal failure here, since gtest's ASSERT macros cannot be used in a
// function that returns a value. A malformed text, or one whose top level is not an object, still
// yields an empty object, which the parser then reads like the "empty definition" row. The JSON
// printed with the failure tells the two apart.
QJsonObject object_of(const char* json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return doc.object();
}

// Equal to a default-constructed QSize. It is the size expected for a side that carries no image,
// and so differs from a size that was read and refused, which gives no definition at all.
const QSize no_size(-1, -1);

// The compared members of MLServiceIODef, laid flat. The table fills them by position, so their
// order matters: swapping the two sizes or the two ints would still compile. The ints used are 2
// for image_rgb, 3 for both mask outputs and 0 for a type that is not recognised.
struct expected_def {
    QSize input_size;
    int image_type;
    QSize output_size;
    int output_type;
    QString output_type_name;
};

// An empty result means the parser must refuse the definition. The messages are the complete list
// in the order logged, so an empty list demands silence and does not mean "not checked". The
// category is held by pointer and must outlive the row.
struct definition_row {
    const char* what;
    const char* json;
    const QLoggingCategory* category;
    std::optional<expected_def> result;
    std::vector<captured_message> messages;
};

// In the table a warning never costs the definition by itself: the type it names counts as 0 and
// reading goes on.
captured_message warning(const char* category, const char* text)
{
    return {QtWarningMsg, QString::fromLatin1(category), QString::fromUtf8(text)};
}

// In the table a critical message always goes with a missing result, and it is the last message,
// because a bad size ends the reading.
captured_message critical(const char* category, const char* text)
{
    return {QtCriticalMsg, QString::fromLatin1(category), QString::fromUtf8(text)};
}

// Each row is one call of the parser, checked for its messages first and then for its result. The
// size rows share one valid shape and vary only image_size, so a failure points to a single check.
// Later rows show when the size matters at all: [1024, 512] is refused for an RGB image, yet
// passes with image_gray and text_result, since neither side needs a size.
TEST(MlServiceDefinition, ReadsSizesTypesAndReportsEachFault)
{
    QLoggingCategory loud("test.ml.loud");
    QLoggingCategory quiet("test.ml.quiet");
    // Each level has its own switch, so warnings and criticals are turned off separately. The rows
    // that use this category show that silence changes nothing in the result.
    quiet.setEnabled(QtWarningMsg, false);
    quiet.setEnabled(QtCriticalMsg, false);
    // Must stay the same text as the name given to the loud category, as the captured category
    // name is part of the comparison.
    const char* L = "test.ml.loud";

    // The output's size comes from the input member: with 512 there and 64 in the output, 512 is
    // expected, and a mask output without an input size fails under the output's name. The bound
    // is inclusive, so 4096 passes and 4097 does not. The value 1e12 does not fit an int and is
    // expected under the "equal and > 0" message, not under the 4096 one. Text such as "1024" does
    // not count as a number.
    const std::vector<definition_row> rows = {
        {"valid RGB definition",
         R"({"input": {"image_type": "image_rgb", "image_size": [1024, 1024]},
             "output": {"output_type": "segmentation_result"}})",
         &loud, expected_def{{1024, 1024}, 2, {1024, 1024}, 3, "segmentation_result"}, {}},
        {"generated mask output, largest size allowed",
         R"({"input": {"image_type": "image_rgb", "image_size": [4096, 4096]},
             "output": {"output_type": "generated_mask_result"}})",
         &loud, expected_def{{4096, 4096}, 2, {4096, 4096}, 3, "generated_mask_result"}, {}},
        {"unequal sides",
         R"({"input": {"image_type": "image_rgb", "image_size": [1024, 512]},
             "output": {"output_type": "segmentation_result"}})",
         &loud, std::nullopt,
         {critical(L, "Invalid Generic_Background_Removal_SD for input image_size: Values must be equal and > 0.")}},
        {"zero sides",
         R"({"input": {"image_type": "image_rgb", "image_size": [0, 0]},
             "output": {"output_type": "segmentation_result"}})",
         &loud, std::nullopt,
         {critical(L, "Invalid Generic_Background_Removal_SD for input image_size: Values must be equal and > 0.")}},
        {"negative sides",
         R"({"input": {"image_type": "image_rgb", "image_size": [-8, -8]},
             "output": {"output_type": "segmentation_result"}})",
         &loud, std::nullopt,
         {critical(L, "Invalid Generic_Background_Removal_SD for input image_size: Values must be equal and > 0.")}},
        {"numbers beyond int",
         R"({"input": {"image_type": "image_rgb", "image_size": [1e12, 1e12]},
             "output": {"output_type": "segmentation_result"}})",
         &loud, std::nullopt,
         {critical(L, "Invalid Generic_Background_Removal_SD for input image_size: Values must be equal and > 0.")}},
        {"one number",
         R"({"input": {"image_type": "image_rgb", "image_size": [1024]},
             "output": {"output_type": "segmentation_result"}})",
         &loud, std::nullopt,
         {critical(L, "Invalid Generic_Background_Removal_SD for input image_size: Must contain two numbers.")}},
        {"three numbers",
         R"({"input": {"image_type": "image_rgb", "image_size": [8, 8, 8]},
             "output": {"output_type": "segmentation_result"}})",
         &loud, std::nullopt,
         {critical(L, "Invalid Generic_Background_Removal_SD for input image_size: Must contain two numbers.")}},
        {"numbers as text",
         R"({"input": {"image_type": "image_rgb", "image_size": ["1024", "1024"]},
             "output": {"output_type": "segmentation_result"}})",
         &loud, std::nullopt,
         {critical(L, "Invalid Generic_Background_Removal_SD for input image_size: Must contain two numbers.")}},
        {"size not an array",
         R"({"input": {"image_type": "image_rgb", "image_size": 1024},
             "output": {"output_type": "segmentation_result"}})",
         &loud, std::nullopt,
         {critical(L, "Invalid Generic_Background_Removal_SD for input image_size: Must contain two numbers.")}},
        {"16384, four times the bound",
         R"({"input": {"image_type": "image_rgb", "image_size": [16384, 16384]},
             "output": {"output_type": "segmentation_result"}})",
         &loud, std::nullopt,
         {critical(L, "Invalid Generic_Background_Removal_SD for input image_size: Values must not exceed 4096.")}},
        {"size above the bound",
         R"({"input": {"image_type": "image_rgb", "image_size": [20000, 20000]},
             "output": {"output_type": "segmentation_result"}})",
         &loud, std::nullopt,
         {critical(L, "Invalid Generic_Background_Removal_SD for input image_size: Values must not exceed 4096.")}},
        {"just above the bound",
         R"({"input": {"image_type": "image_rgb", "image_size": [4097, 4097]},
             "output": {"output_type": "segmentation_result"}})",
         &loud, std::nullopt,
         {critical(L, "Invalid Generic_Background_Removal_SD for input image_size: Values must not exceed 4096.")}},
        {"no image and an unknown output: no size is checked",
         R"({"input": {"image_type": "image_gray", "image_size": [1024, 512]},
             "output": {"output_type": "text_result"}})",
         &loud, expected_def{no_size, 0, no_size, 0, "text_result"},
         {warning(L, "Order code Generic_Background_Removal_SD has image_type=image_gray. Assuming no image."),
          warning(L, "Order code Generic_Background_Removal_SD has output_type=text_result. Ignoring.")}},
        {"no image and a mask output without a size",
         R"({"input": {"image_type": "image_gray"}, "output": {"output_type": "segmentation_result"}})",
         &loud, std::nullopt,
         {warning(L, "Order code Generic_Background_Removal_SD has image_type=image_gray. Assuming no image."),
          critical(L, "Invalid Generic_Background_Removal_SD for output image_size: Must contain two numbers.")}},
        {"no image and a mask output whose size is read from the input",
         R"({"input": {"image_type": "image_gray", "image_size": [512, 512]},
             "output": {"output_type": "segmentation_result", "image_size": [64, 64]}})",
         &loud, expected_def{no_size, 0, {512, 512}, 3, "segmentation_result"},
         {warning(L, "Order code Generic_Background_Removal_SD has image_type=image_gray. Assuming no image.")}},
        {"unknown output type on a valid input",
         R"({"input": {"image_type": "image_rgb", "image_size": [768, 768]},
             "output": {"output_type": "bounding_boxes"}})",
         &loud, expected_def{{768, 768}, 2, no_size, 0, "bounding_boxes"},
         {warning(L, "Order code Generic_Background_Removal_SD has output_type=bounding_boxes. Ignoring.")}},
        {"empty definition",
         R"({})",
         &loud, expected_def{no_size, 0, no_size, 0, ""},
         {warning(L, "Order code Generic_Background_Removal_SD has image_type=. Assuming no image."),
          warning(L, "Order code Generic_Background_Removal_SD has output_type=. Ignoring.")}},
        {"types that are not text",
         R"({"input": {"image_type": 2, "image_size": [8, 8]}, "output": {"output_type": 3}})",
         &loud, expected_def{no_size, 0, no_size, 0, ""},
         {warning(L, "Order code Generic_Background_Removal_SD has image_type=. Assuming no image."),
          warning(L, "Order code Generic_Background_Removal_SD has output_type=. Ignoring.")}},
        {"warnings disabled: same result, no message",
         R"({"input": {"image_type": "image_rgb", "image_size": [768, 768]},
             "output": {"output_type": "bounding_boxes"}})",
         &quiet, expected_def{{768, 768}, 2, no_size, 0, "bounding_boxes"}, {}},
        {"criticals disabled: still no definition, no message",
         R"({"input": {"image_type": "image_rgb", "image_size": [1024, 512]},
             "output": {"output_type": "segmentation_result"}})",
         &quiet, std::nullopt, {}},
    };

    // Declared ahead of the loop so that it is in scope for every parse; the messages are reached
    // through its static functions.
    message_capture capture;
    for (const definition_row& row : rows) {
        SCOPED_TRACE(row.what);
        // Drops whatever was logged before, so that the row answers only for its own call.
        message_capture::clear();
        // The order code and the two member names appear in the expected texts ("for input
        // image_size"), so changing one of them here means changing the table too.
        const std::optional<MLServiceIODef> def =
            MLServiceInterface::parse_service_io_def(*row.category, object_of(row.json),
                                                     QStringLiteral("Generic_Background_Removal_SD"),
                                                     QStringLiteral("input"), QStringLiteral("output"));
        // Stands before the fatal check below, so a row that fails both still reports its
        // messages.
        EXPECT_EQ(message_capture::take(), row.messages);
        // Fatal because the lines below dereference both optionals. It ends the whole test, so the
        // rows after a mismatch do not run.
        ASSERT_EQ(def.has_value(), row.result.has_value());
        // Both are empty at this point: the refusal was expected and there is nothing more to
        // compare.
        if (!def) {
            continue;
        }
        EXPECT_EQ(def->input.image_size, row.result->input_size);
        EXPECT_EQ(def->input.image_type, row.result->image_type);
        EXPECT_EQ(def->output.image_size, row.result->output_size);
        EXPECT_EQ(def->output.output_type, row.result->output_type);
        EXPECT_EQ(def->output.output_type_name, row.result->output_type_name);
        // No row has a "parameters" member, which must give an empty map.
        EXPECT_TRUE(def->input.parameters.isEmpty());
    }
}

TEST(MlServiceDefinition, ParametersBecomeVariantsOfTheirJsonKind)
{
    QLoggingCategory category("test.ml.loud");
    message_capture capture;
    const std::optional<MLServiceIODef> def = MLServiceInterface::parse_service_io_def(
        category,
        object_of(R"({"input": {"image_type": "image_rgb", "image_size": [1024, 1024],
                                "parameters": {"a": 1, "b": true, "c": "s", "d": [1], "e": {}}},
                      "output": {"output_type": "segmentation_result"}})"),
        QStringLiteral("Car_ShadowGen"), QStringLiteral("input"), QStringLiteral("output"));
    ASSERT_TRUE(def.has_value());
    EXPECT_TRUE(message_capture::take().empty());
    const QVariantMap& p = def->input.parameters;
    // Exactly the five members of the JSON, so none is dropped and none is added.
    ASSERT_EQ(p.size(), 5);
    // JSON has a single number kind, so the 1 written without a decimal point arrives as a double.
    EXPECT_EQ(p.value("a").type(), QVariant::Double);
    EXPECT_EQ(p.value("a").toDouble(), 1.0);
    EXPECT_EQ(p.value("b").type(), QVariant::Bool);
    EXPECT_TRUE(p.value("b").toBool());
    EXPECT_EQ(p.value("c").type(), QVariant::String);
    EXPECT_EQ(p.value("c").toString(), QStringLiteral("s"));
    EXPECT_EQ(p.value("d").type(), QVariant::List);
    EXPECT_EQ(p.value("d").toList(), QVariantList{1.0});
    // The element's kind needs a check of its own, since comparing variants converts between
    // numeric types and an int 1 would equal 1.0 above.
    EXPECT_EQ(p.value("d").toList().value(0).type(), QVariant::Double);
    // Checked before the emptiness below, because toMap() also gives an empty map for a variant
    // that holds no map.
    EXPECT_EQ(p.value("e").type(), QVariant::Map);
    EXPECT_TRUE(p.value("e").toMap().isEmpty());

    // Parameters are read whatever the image type; a "parameters" member that
    // is not an object gives none.
    const std::optional<MLServiceIODef> no_image = MLServiceInterface::parse_service_io_def(
        category, object_of(R"({"input": {"parameters": {"supports_hd_mode": false}}, "output": {}})"),
        QStringLiteral("Car_ShadowGen"), QStringLiteral("input"), QStringLiteral("output"));
    // The missing image and output types cost only warnings, as in the "empty definition" row, so
    // there is a definition to read parameters from.
    ASSERT_TRUE(no_image.has_value());
    EXPECT_EQ(no_image->input.parameters.value("supports_hd_mode"), QVariant(false));
    const std::optional<MLServiceIODef> not_object = MLServiceInterface::parse_service_io_def(
        category, object_of(R"({"input": {"parameters": [1, 2]}, "output": {}})"), QStringLiteral("Car_ShadowGen"),
        QStringLiteral("input"), QStringLiteral("output"));
    // The array is passed over without refusing the definition.
    ASSERT_TRUE(not_object.has_value());
    EXPECT_TRUE(not_object->input.parameters.isEmpty());
}

TEST(MlServiceDefinition, ReadsTheMembersTheCallerNames)
{
    // The cloud service's order creation names its own members; the default
    // names are then absent and a definition under them is not looked at.
    QLoggingCategory category("test.ml.loud");
    message_capture capture;
    // The "input" member is a decoy: 20000 by 1 is unequal and above the bound, so reading it
    // would log a critical message and give no definition. The success and the silence below show
    // that it is left alone.
    const QJsonObject obj = object_of(
        R"({"model_input_params": {"image_type": "image_rgb", "image_size": [320, 320]},
            "model_output_params": {"output_type": "segmentation_result"},
            "input": {"image_type": "image_rgb", "image_size": [20000, 1]}})");
    const std::optional<MLServiceIODef> def = MLServiceInterface::parse_service_io_def(
        category, obj, QStringLiteral("Fashion_Background_Removal_HD"), QStringLiteral("model_input_params"),
        QStringLiteral("model_output_params"));
    ASSERT_TRUE(def.has_value());
    EXPECT_TRUE(message_capture::take().empty());
    EXPECT_EQ(def->input.image_size, QSize(320, 320));
    // Taken from model_input_params, as model_output_params has no size: the rule of the table
    // holds under other names too.
    EXPECT_EQ(def->output.image_size, QSize(320, 320));
    EXPECT_EQ(def->output.output_type, 3);

    // A member that is not an object reads as an empty one.
    const std::optional<MLServiceIODef> odd = MLServiceInterface::parse_service_io_def(
        category, object_of(R"({"input": [1], "output": "segmentation_result"})"),
        QStringLiteral("Fashion_Background_Removal_HD"), QStringLiteral("input"), QStringLiteral("output"));
    ASSERT_TRUE(odd.has_value());
    EXPECT_EQ(odd->input.image_type, 0);
    EXPECT_EQ(odd->output.output_type, 0);
    // One warning for the image type and one for the output type, both empty. The capture was
    // found empty after the first parse, so the two belong to this one.
    EXPECT_EQ(message_capture::take().size(), 2u);
}

} // namespace
