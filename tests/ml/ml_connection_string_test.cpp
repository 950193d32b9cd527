// Reading the ML connection string: the method, transport, host, port,
// service address and process, the safe forms of the cloud address, and the
// critical texts of strings that cannot be used.
#include "ml/ml_integration.h"

#include "support/captured_messages.h"

#include <gtest/gtest.h>

namespace {

using olv::ml_connection_settings;
using olv::ml_integration;

// Covers the accepted forms, method[+transport]://host[:port]/process, and how the service address
// is made from them for each method.
TEST(MlConnectionString, UsableStringsGiveTheirParts)
{
    const struct {
        const char* text;
        const char* method;
        // The part of the scheme after '+', empty if there is none.
        const char* transport;
        const char* host;
        // -1 when the string names no port; no default is filled in.
        int port;
        // For "direct" the bare host, so "ml-box:7000" gives "ml-box" and the port is found in its
        // own field. For "velquor" it is a full address with scheme and any port.
        const char* address;
        // The service address followed by "/api/v1/" for "velquor"; empty for "direct".
        const char* base;
        enums::MLProcess process;
        // The number of warnings expected. A warning does not make a string unusable: its row
        // still expects an empty error.
        int warnings;
    } rows[] = {
        {"direct://10.1.2.3/GenericBackgroundRemoval", "direct", "", "10.1.2.3", -1, "10.1.2.3", "",
         enums::GenericBackgroundRemoval, 0},
        {"direct://ml-box:7000/CarBackgroundRemovalWithShadowGen", "direct", "", "ml-box", 7000, "ml-box", "",
         enums::CarBackgroundRemovalWithShadowGen, 0},
        // The direct service names the host alone; the transport is ignored.
        {"direct+tcp://ml-box:7000/TavinBackgroundRemoval", "direct", "tcp", "ml-box", 7000, "ml-box", "",
         enums::TavinBackgroundRemoval, 1},
        {"velquor+https://ml.example.org:8443/FashionBackgroundRemoval", "velquor", "https", "ml.example.org", 8443,
         "https://ml.example.org:8443", "https://ml.example.org:8443/api/v1/", enums::FashionBackgroundRemoval, 0},
        // No transport: https, never a silent http.
        {"velquor://ml.example.org/CarBackgroundRemoval", "velquor", "", "ml.example.org", -1,
         "https://ml.example.org", "https://ml.example.org/api/v1/", enums::CarBackgroundRemoval, 0},
        {"velquor+http://127.0.0.1:9000/GenericBackgroundRemoval", "velquor", "http", "127.0.0.1", 9000,
         "http://127.0.0.1:9000", "http://127.0.0.1:9000/api/v1/", enums::GenericBackgroundRemoval, 0},
        {"velquor+http://localhost/GenericBackgroundRemoval", "velquor", "http", "localhost", -1, "http://localhost",
         "http://localhost/api/v1/", enums::GenericBackgroundRemoval, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const ml_connection_settings s = ml_integration::parse_connection_string(QString::fromLatin1(row.text));
        EXPECT_EQ(s.error, QString());
        EXPECT_EQ(s.method, QLatin1String(row.method));
        EXPECT_EQ(s.transport, QLatin1String(row.transport));
        EXPECT_EQ(s.host, QLatin1String(row.host));
        EXPECT_EQ(s.port, row.port);
        EXPECT_EQ(s.service_address, QLatin1String(row.address));
        EXPECT_EQ(s.base_address, QLatin1String(row.base));
        EXPECT_EQ(s.process, row.process);
        // Fatal, because the text check below reads element 0.
        ASSERT_EQ(s.warnings.size(), row.warnings);
        if (row.warnings == 1) {
            // The warning quotes the connection string as it was given.
            EXPECT_EQ(s.warnings.at(0), QStringLiteral("Direct ML connections ignore the transport in %1.")
                                            .arg(QLatin1String(row.text)));
        }
    }
}

// The error text is the one result checked here; what the other fields hold after a failure is
// left open.
TEST(MlConnectionString, UnusableStringsGiveTheirCriticalText)
{
    const struct {
        const char* text;
        const char* error;
    } rows[] = {
        {"grpc://ml-box/GenericBackgroundRemoval", "Invalid connection method: grpc."},
        {"velquorx://ml-box/GenericBackgroundRemoval", "Invalid connection method: velquorx."},
        {"direct:///GenericBackgroundRemoval", "Connection host must not be empty."},
        {"direct://ml-box/carbackgroundremoval", "Invalid connection process: carbackgroundremoval."},
        {"direct://ml-box/", "Invalid connection process: ."},
        {"direct://ml-box/GenericBackgroundRemoval/x", "Invalid connection process: GenericBackgroundRemoval/x."},
        {"direct://ml-box/enums::GenericBackgroundRemoval",
         "Invalid connection process: enums::GenericBackgroundRemoval."},
        {"direct://ml-box/3", "Invalid connection process: 3."},
        {"velquor+http://ml.example.org/GenericBackgroundRemoval",
         "Refusing plain http for the cloud ML service at http://ml.example.org."},
        {"velquor+http://10.0.0.5:8080/GenericBackgroundRemoval",
         "Refusing plain http for the cloud ML service at http://10.0.0.5:8080."},
        {"velquor+ftp://ml.example.org/GenericBackgroundRemoval",
         "Unsupported transport ftp for the cloud ML service."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const ml_connection_settings s = ml_integration::parse_connection_string(QString::fromLatin1(row.text));
        EXPECT_EQ(s.error, QLatin1String(row.error));
    }
}

// Two of these strings start with "direct", yet the message names "http". The space in the host
// and the port 99999, above 65535, are what keep Qt from reading them as written.
TEST(MlConnectionString, AStringThatIsNoUrlIsRefused)
{
    // Qt gives no URL for an empty string; a string Qt cannot read as a URL
    // is taken as a web address (method "http") and refused as a method.
    const struct {
        const char* text;
        const char* error;
    } rows[] = {
        {"", "Invalid URL: ."},
        {"direct://ml box/GenericBackgroundRemoval", "Invalid connection method: http."},
        {"direct://ml-box:99999/GenericBackgroundRemoval", "Invalid connection method: http."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(ml_integration::parse_connection_string(QString::fromLatin1(row.text)).error,
                  QLatin1String(row.error));
    }
}

// Follows the same errors through init(): one critical message, and an object whose queries still
// answer, with null or false.
TEST(MlConnectionString, InitLogsTheCriticalAndStaysUninitialised)
{
    // Done once, before the first init() of the loop.
    olv::ml_integration::register_metatypes();
    const struct {
        const char* text;
        // The generic network sits 250 above the base, so 65286 gives 65536, one past the last
        // port, while 65285 would give 65535 and fit.
        const char* critical;
    } rows[] = {
        {"grpc://ml-box/GenericBackgroundRemoval", "Invalid connection method: grpc."},
        {"direct://ml-box/carbackgroundremoval", "Invalid connection process: carbackgroundremoval."},
        {"direct:///CarBackgroundRemovalWithShadowGen", "Connection host must not be empty."},
        // The string's port is the base of the direct ports; these put a
        // network of the process past 65535 (65285 is the last base for the
        // generic network at 8250).
        {"direct://127.0.0.1:65400/CarBackgroundRemovalWithShadowGen",
         "Port base 65400 puts the direct ML ports out of range."},
        {"direct://127.0.0.1:65286/GenericBackgroundRemoval", "Port base 65286 puts the direct ML ports out of range."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // A new object for each row, so nothing carries over from the string before.
        olv::ml_integration integration;
        // Declared outside the block so that the messages outlive the capture, which spans init()
        // alone. Whatever the later calls log is not part of the comparison.
        std::vector<olv_test::captured_message> logged;
        {
            olv_test::message_capture capture;
            integration.init(QString::fromLatin1(row.text), 1);
            logged = capture.take();
        }
        // "default" is the category Qt gives to messages logged without one.
        const olv_test::captured_message expected{QtCriticalMsg, QStringLiteral("default"),
                                                  QString::fromLatin1(row.critical)};
        // Compares the whole list, so an extra warning or a second critical fails as well.
        EXPECT_EQ(logged, std::vector<olv_test::captured_message>{expected});
        EXPECT_FALSE(integration.is_initialised());
        // Asking for a mask after a failed init() is allowed and gives null, so callers must check
        // the pointer.
        EXPECT_EQ(integration.get_background_mask(olv::image_unified<olv::image_freeimage>(4, 4, true)), nullptr);
        EXPECT_EQ(integration.generate_shadow_mask(olv::image_unified<olv::image_freeimage>(4, 4, true), QRect()),
                  nullptr);
        EXPECT_FALSE(integration.hd_background_removal_available());
        EXPECT_FALSE(integration.generate_shadow_mask_available());
        // A failed init() leaves no workers and no service object behind.
        EXPECT_TRUE(integration.details()->workers.isEmpty());
        EXPECT_EQ(integration.details()->service, nullptr);
    }
}

} // namespace
