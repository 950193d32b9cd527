// The worker's pure pieces: scaling a network box to the photo in single
// precision, and the typed lookup of network parameters.
#include "ml/task_worker.h"
#include "ml/typed_parameter.h"

#include <QVariantList>
#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(NetworkBoxScaling, SinglePrecisionProductsTruncatedTowardZero)
{
    struct row {
        const char* what;
        QRect box; // network pixels, inclusive
        QSize photo;
        QSize network;
        QRect expected;
    };
    // The expected corners come from scaling the left edge and the width, each truncated, with
    // right = left + width - 1. In the 320-pixel row, left 240 gives 962 and width 80 gives 321,
    // so right is 1282. In the clamped row, the columns become -50 to 100, 151 wide: -200 + 604 -
    // 1 = 403.
    const row rows[] = {
        {"the whole network on a 4000 x 3000 photo", QRect(QPoint(0, 0), QPoint(511, 511)), QSize(4000, 3000),
         QSize(512, 512), QRect(QPoint(0, 0), QPoint(3999, 2999))},
        {"factors 2 and 1.5", QRect(QPoint(8, 8), QPoint(23, 23)), QSize(64, 48), QSize(32, 32),
         QRect(QPoint(16, 12), QPoint(47, 35))},
        // 240 x (1284 / 320) is 963 in double precision but 962.99994 in
        // single precision.
        {"single precision, not double", QRect(QPoint(240, 240), QPoint(319, 319)), QSize(1284, 1284),
         QSize(320, 320), QRect(QPoint(962, 962), QPoint(1282, 1282))},
        {"negative coordinates truncate toward zero", QRect(QPoint(-1, -1), QPoint(9, 9)), QSize(100, 100),
         QSize(30, 30), QRect(QPoint(-3, -3), QPoint(32, 32))},
        {"coordinates far out are clamped to [-n, 2n]", QRect(QPoint(INT_MIN, -5000), QPoint(INT_MAX, 5000)),
         QSize(200, 100), QSize(50, 50), QRect(QPoint(-200, -100), QPoint(403, 201))},
        {"an unknown network size counts as 1 for the clamp", QRect(QPoint(0, 0), QPoint(1000, 1000)),
         QSize(64, 48), QSize(-1, -1), QRect(QPoint(0, 0), QPoint(-193, -145))},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(scale_network_box(r.box, r.photo, r.network), r.expected);
    }
    // In double precision the single-precision row would start at 963.
    EXPECT_EQ(int(240.0 * (1284.0 / 320.0)), 963);
    // The factor 4.0125 has no exact float; the nearest lies just below it, which is enough to
    // lose a whole pixel after truncation.
    EXPECT_EQ(int(240.0f * (1284.0f / 320.0f)), 962);
}

// A value of another type gives an invalid QVariant, never a converted one: the text "7" and the
// bool true would both convert to int, yet neither counts. A stored null and a missing key end the
// same way.
TEST(TypedParameter, OnlyTheExactTypeMatches)
{
    const QVariantMap map{{"int", 7},      {"double", 7.0},          {"bool", true},
                          {"text", "7"},   {"list", QVariantList{1}}, {"null", QVariant()}};
    const struct {
        const char* key;
        int type;
        QVariant expected;
    } rows[] = {
        {"int", QVariant::Int, 7},
        {"double", QVariant::Double, 7.0},
        {"double", QVariant::Int, QVariant()},
        {"int", QVariant::Double, QVariant()},
        {"bool", QVariant::Bool, true},
        {"bool", QVariant::Int, QVariant()},
        {"text", QVariant::Int, QVariant()},
        {"list", QVariant::Int, QVariant()},
        {"null", QVariant::Int, QVariant()},
        {"missing", QVariant::Bool, QVariant()},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.key) + " as " + QMetaType::typeName(r.type));
        const QVariant v = typed_parameter(map, QString::fromLatin1(r.key), r.type);
        EXPECT_EQ(v.isValid(), r.expected.isValid());
        if (r.expected.isValid()) {
            // Comparing two QVariants may convert between number types, so 7 and 7.0 can be equal;
            // this check is what tells them apart.
            EXPECT_EQ(v.userType(), r.type);
            EXPECT_EQ(v, r.expected);
        }
    }
}

} // namespace
