// A request that fails before it reaches the AI service is answered at once,
// and the service's next request is sent as if nothing had happened:
// - on a direct connection, an image whose line, or the socket's copy of
//   it, memory cannot hold (one allocation of the line's size refused, as
//   the end of the machine's memory or of the session's address space
//   refuses it) fails alone, as memory, before a byte of it is sent, and so
//   does one whose line is longer than the network takes (not as memory);
//   the image queued behind it reaches the stand-in network and gets its
//   mask;
// - through the integration, the direct and the cloud service alike, a task
//   whose request (the line, the Base64 body) memory cannot hold fails at
//   once with the handle's memory mark, and the next task gets its mask.
#include "ml/direct_ml_connection.h"
#include "ml/direct_ml_protocol.h"
#include "ml/direct_ml_service.h"
#include "ml/ml_integration.h"
#include "tools/ml_service/cloud_server.h"
#include "tools/ml_service/direct_server.h"

#include "support/ml_images.h"
#include "support/task_handle_log.h"
#include "../sarvelle/workflow/failing_allocations.h"
#include "../support/loopback_network.h"
#include "../support/refused_request.h"

#include "account/myolv_api.h"

#include <QImage>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace {

using ml_test::wait_for;
using olv_standin::CloudStandinServer;
using olv_standin::DirectStandinServer;

constexpr int small_edge = 16;
// The network of the integration's tests: a photo of its size is sent
// without scaling, and its JPEG (of noise) is far larger than anything else
// allocated while the request is handed on.
constexpr int large_edge = 1024;

const QString token = QStringLiteral("line-memory-token");

// A JPEG of one colour, as the task worker sends it to a network of n x n.
QByteArray jpeg_of(QRgb colour, int n = small_edge)
{
    QImage image(n, n, QImage::Format_RGB32);
    image.fill(colour);
    return ml_test::encoded_as(image, "JPEG");
}

// Bytes of noise: no encoding shrinks them.
QByteArray noise(int bytes)
{
    QByteArray data(bytes, Qt::Uninitialized);
    QRandomGenerator generator(1234);
    for (int i = 0; i < bytes; ++i) {
        data[i] = char(generator.bounded(256));
    }
    return data;
}

struct failure_seen {
    task_info* info = nullptr;
    QString message;
    bool out_of_memory = false;
    // Image lines the network had received when the failure came.
    int lines_received = 0;
};

struct unsent_case {
    const char* what;
    // The image that cannot be sent.
    QByteArray image;
    // Arms the failure of its sending; nothing when it needs none.
    std::function<void()> arm;
    QString message;
    bool out_of_memory;
};

class RequestNotSent : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        olv::ml_integration::register_metatypes();
        ml_test::set_up_freeimage();
    }
    void TearDown() override { olv_test::stop_failing_allocations(); }
};

TEST_F(RequestNotSent, AnImageThatCannotBeSentFailsAloneAtOnceAndTheNextGetsItsMask)
{
    if (!olv_test::failing_allocations_available()) {
        GTEST_SKIP() << "a sanitizer's runtime owns the allocation functions";
    }
    const QByteArray six_mib = noise(6 << 20);
    const qint64 six_mib_line = direct_ml_protocol::image_line_size(six_mib.size());
    // 4 bytes of Base64 for every 3: exactly the longest line the network
    // takes, and its newline and frame beyond.
    const QByteArray too_long(direct_ml_protocol::max_line_bytes / 4 * 3, 'x');
    const std::vector<unsent_case> cases = {
        {"memory refuses the line", six_mib, [&] { olv_test::fail_allocation(std::size_t(six_mib_line), 1); },
            MLServiceInterface::no_memory_to_send(), true},
        // The line (on the connection's thread) is the first allocation of
        // its size, the socket's copy (on the network thread) the second.
        {"memory refuses the socket's copy of the line", six_mib,
            [&] { olv_test::fail_allocation(std::size_t(six_mib_line), 2); }, MLServiceInterface::no_memory_to_send(),
            true},
        {"the line is longer than the network takes", too_long, {},
            direct_ml_protocol::user_message::line_too_long(direct_ml_protocol::image_line_size(too_long.size())),
            false},
    };
    for (const unsent_case& c : cases) {
        SCOPED_TRACE(c.what);
        DirectStandinServer server(olv_standin::direct_network_kind::segmentation, small_edge);
        server.set_recording(true);
        ASSERT_TRUE(server.listen());
        DirectMLServiceConnection connection(nullptr, QStringLiteral("TestNet"));
        std::vector<failure_seen> failures;
        std::vector<task_info*> results;
        QObject::connect(&connection, &DirectMLServiceConnection::orderFailed, &connection,
            [&](task_info* info, const QString& message, bool out_of_memory) {
                failures.push_back({info, message, out_of_memory, server.received_count()});
            });
        QObject::connect(&connection, &DirectMLServiceConnection::resultReady, &connection,
            [&](task_info* info, const QJsonObject&) { results.push_back(info); });
        connection.start(QStringLiteral("127.0.0.1"), server.port());
        ASSERT_TRUE(wait_for([&] { return connection.isConnected(); }));

        task_info unsent, next;
        const QByteArray next_image = jpeg_of(qRgb(10, 200, 30));
        if (c.arm) {
            c.arm();
        }
        connection.send(&unsent, c.image);
        connection.send(&next, next_image);
        ASSERT_TRUE(wait_for([&] { return !failures.empty() && !results.empty(); }, 30000))
            << failures.size() << " failures, " << results.size() << " results";
        EXPECT_EQ(olv_test::stop_failing_allocations(), c.out_of_memory);

        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].info, &unsent);
        EXPECT_EQ(failures[0].message.toStdString(), c.message.toStdString());
        EXPECT_EQ(failures[0].out_of_memory, c.out_of_memory);
        EXPECT_EQ(failures[0].lines_received, 0) << "the image failed only after something was sent";
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0], &next);
        ASSERT_EQ(server.received_lines().size(), 1);
        EXPECT_TRUE(server.received_lines()[0] == direct_ml_protocol::image_line(next_image));
        EXPECT_FALSE(connection.isBusy());
        EXPECT_TRUE(connection.isConnected());
        connection.stop();
    }
}

struct service_case {
    const char* what;
    bool cloud;
};

TEST_F(RequestNotSent, ATaskWhoseRequestMemoryCannotHoldFailsAsMemoryAndTheNextTaskGetsItsMask)
{
    if (!olv_test::failing_allocations_available()) {
        GTEST_SKIP() << "a sanitizer's runtime owns the allocation functions";
    }
    olv_test::clear_proxy_environment();
    QRandomGenerator generator(99);
    const olv::image_unified<olv::image_freeimage> noisy =
        ml_test::photo_of(large_edge, large_edge, [&](int, int) { return 0xff000000u | generator.bounded(1u << 24); });
    const auto grey_photo = [] { return ml_test::photo_of(large_edge / 4, large_edge / 4, [](int, int) {
                                     return 0xff808080u;
                                 }); };

    for (const service_case& c : {service_case{"direct", false}, service_case{"cloud", true}}) {
        SCOPED_TRACE(c.what);
        DirectStandinServer direct(olv_standin::direct_network_kind::segmentation, large_edge);
        direct.set_recording(true);
        direct.set_compute(olv_standin::scripted_result);
        CloudStandinServer cloud(large_edge);
        cloud.set_token(token);
        cloud.set_compute(olv_standin::scripted_result);
        std::unique_ptr<myolv_api> account;
        QString connection_string;
        if (c.cloud) {
            ASSERT_TRUE(cloud.listen());
            account.reset(myolv_api::init(QString(), nullptr));
            account->set_auth_token(token);
            connection_string = cloud.connection_string(QStringLiteral("GenericBackgroundRemoval"));
        } else {
            ASSERT_TRUE(direct.listen());
            const int base =
                int(direct.port()) - (int(DirectMLService::GenericSegNet) - DirectMLService::default_port_base);
            connection_string = QStringLiteral("direct://127.0.0.1:%1/GenericBackgroundRemoval").arg(base);
        }
        olv::ml_integration integration;
        integration.init(connection_string, 1);
        ASSERT_TRUE(integration.is_initialised());
        ASSERT_TRUE(wait_for([&] { return integration.hd_background_removal_available(); }));

        const olv_test::request_refused_after_encoding refusal(integration);
        ml_test::handle_log refused(integration.get_background_mask(noisy, false));
        ASSERT_TRUE(refused.wait_end(30000)) << refused.events.join("; ").toStdString();
        EXPECT_TRUE(olv_test::stop_failing_allocations()) << "nothing as large as the request was refused";
        EXPECT_GT(refusal.picture_bytes(), 1 << 20) << "the request's JPEG is too small to tell it apart";
        EXPECT_EQ(refused.events.last().toStdString(),
            QStringLiteral("failed 1 %1").arg(MLServiceInterface::no_memory_to_send()).toStdString())
            << refused.events.join("; ").toStdString();
        ASSERT_FALSE(refused.handle.isNull());
        EXPECT_TRUE(refused.handle->out_of_memory);

        ml_test::handle_log next(integration.get_background_mask(grey_photo(), false));
        ASSERT_TRUE(next.wait_end(30000));
        EXPECT_EQ(next.events.last().toStdString(), "finished true") << next.events.join("; ").toStdString();
        if (c.cloud) {
            EXPECT_EQ(cloud.request_count(QStringLiteral("order/submit")), 1);
        } else {
            EXPECT_EQ(direct.received_count(), 1);
        }
        integration.stop();
    }
}

} // namespace
