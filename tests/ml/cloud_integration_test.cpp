// The integration's "velquor" method against the cloud stand-in on
// 127.0.0.1: the service it creates, masks of a backdrop photo in standard
// and high definition, a task that cannot place its order without a token,
// and the task time limit ending an order that the service never completes.
#include "support/captured_messages.h"
#include "support/ml_images.h"
#include "support/ml_service_process.h"
#include "support/segmentation_scenes.h"
#include "support/task_handle_log.h"

#include "../support/loopback_network.h"

#include "account/myolv_api.h"
#include "ml/ml_integration.h"
#include "ml/velquor_ml_service.h"
#include "tools/ml_service/cloud_server.h"

#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using olv_standin::CloudStandinServer;

const QString token = QStringLiteral("cloud-token-51d2");

class CloudIntegration : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Done before anything connects, so a proxy named in the environment cannot take the
        // requests meant for 127.0.0.1.
        olv_test::clear_proxy_environment();
        olv::ml_integration::register_metatypes();
        cloud.set_token(token);
        ASSERT_TRUE(cloud.listen());
        account.reset(myolv_api::init(QString(), nullptr));
        account->set_auth_token(token);
    }
    void TearDown() override { account.reset(); }

    CloudStandinServer cloud{128};
    std::unique_ptr<myolv_api> account;
};

TEST_F(CloudIntegration, TheVelquorMethodCreatesTheCloudServiceAndAsksForItsPermissions)
{
    olv::ml_integration integration;
    integration.init(cloud.connection_string(QStringLiteral("GenericBackgroundRemoval")), 1);
    ASSERT_TRUE(integration.is_initialised());
    // The cast gives null for any other service class, which the next check catches. The QPointer
    // turns null when the service is destroyed, so the test can watch its end without owning it.
    const QPointer<VelquorMLService> service(qobject_cast<VelquorMLService*>(integration.details()->service));
    ASSERT_FALSE(service.isNull());
    EXPECT_EQ(service->parent(), &integration);
    EXPECT_EQ(service->base_url, cloud.base_url() + QStringLiteral("/api/v1/"));
    // High definition becomes available only after the permissions reply has arrived, so this
    // waits instead of checking right after init.
    ASSERT_TRUE(ml_test::wait_for([&] { return integration.hd_background_removal_available(); }));
    EXPECT_EQ(cloud.request_count(QStringLiteral("order/permissions")), 1);
    integration.stop();
    // Checked directly after stop, so the service has to be gone by the time stop returns.
    EXPECT_TRUE(service.isNull());
}

TEST_F(CloudIntegration, ABackdropPhotoGetsItsMaskInStandardAndHighDefinition)
{
    ml_test::backdrop_scene_options options;
    // Unequal edges, so a mask left square or with its sides swapped fails the size check.
    options.width = 300;
    options.height = 220;
    const ml_test::scene s = ml_test::backdrop_scene(options);
    for (bool hd : {false, true}) {
        SCOPED_TRACE(hd ? "high definition" : "standard definition");
        // The counts at the end of the loop are per definition, so requests of the round before
        // must not be included.
        cloud.clear_requests();
        QString failure;
        QImage mask;
        std::vector<olv_test::captured_message> logged;
        {
            // The capture spans the mask request alone, and its messages are taken out before it
            // ends, to be checked afterwards.
            olv_test::message_capture capture;
            mask = ml_test::integration_mask(cloud.connection_string(QStringLiteral("GenericBackgroundRemoval")),
                                             s.photo, hd, failure, 60000);
            logged = capture.take();
        }
        ASSERT_FALSE(mask.isNull()) << failure.toStdString();
        // Nothing logged carries the token, or anything as long as an image.
        for (const olv_test::captured_message& m : logged) {
            EXPECT_FALSE(m.text.contains(token)) << m.text.toStdString();
            EXPECT_LT(m.text.size(), 2200) << m.text.left(200).toStdString();
        }
        ASSERT_EQ(mask.size(), s.photo.size());
        // The application's mask: 0 on the subject, 255 on the backdrop.
        EXPECT_GE(ml_test::mask_iou(mask, s.truth, [](int v) { return v < 128; }), 0.85);
        EXPECT_EQ(mask.constScanLine(s.box.center().y())[s.box.center().x()], 0);
        EXPECT_EQ(mask.constScanLine(5)[5], 255);
        // High definition takes two orders, standard one. Each order is answered at its first
        // result request, so both counts match.
        EXPECT_EQ(cloud.request_count(QStringLiteral("order/create")), hd ? 2 : 1);
        EXPECT_EQ(cloud.request_count(QStringLiteral("order/result")), hd ? 2 : 1);
    }
}

TEST_F(CloudIntegration, WithoutATokenTheTaskEndsAtOnceAndNothingIsSent)
{
    // SetUp has already given the account a token; it is removed before init so that the service
    // never sees one.
    account->set_auth_token(QString());
    olv::ml_integration integration;
    integration.init(cloud.connection_string(QStringLiteral("GenericBackgroundRemoval")), 1);
    ASSERT_TRUE(integration.is_initialised());
    ml_test::handle_log log(integration.get_background_mask(ml_test::photo_of(32, 32, [](int, int) {
        return 0xff808080u;
    }), false));
    ASSERT_TRUE(log.wait_end());
    EXPECT_TRUE(log.events.contains(
        QStringLiteral("failed 1 Failed to place order Generic_Background_Removal_SD at the ML service.")))
        << log.events.join("; ").toStdString();
    // Counts requests of every kind, so not even the permissions may have been asked for.
    EXPECT_EQ(cloud.request_count(), 0);
    integration.stop();
}

TEST_F(CloudIntegration, TheTaskTimeLimitEndsAnOrderThatIsNeverReady)
{
    // Far more unfinished rounds than can pass within the limit, so only the time limit can end
    // the task.
    cloud.set_result_rounds(1000000);
    cloud.set_retry_delay(30);
    olv::ml_integration integration;
    // Set before init and the task, so that the limit already holds when the task starts.
    integration.set_task_time_limit(1);
    integration.init(cloud.connection_string(QStringLiteral("GenericBackgroundRemoval")), 1);
    ASSERT_TRUE(ml_test::wait_for([&] { return integration.hd_background_removal_available(); }));
    const QPointer<VelquorMLService> service(qobject_cast<VelquorMLService*>(integration.details()->service));
    ml_test::handle_log log(integration.get_background_mask(ml_test::photo_of(64, 48, [](int x, int) {
        return x < 32 ? 0xff20a040u : 0xffe0e0e0u;
    }), false));
    ASSERT_TRUE(log.wait_end(20000));
    EXPECT_EQ(log.events.last(), QStringLiteral("failed 1 ML task timed out after 1 s."));
    EXPECT_GE(cloud.request_count(QStringLiteral("order/result")), 2); // it was asking
    ASSERT_FALSE(service.isNull());
    // The service outlives the timed-out task but must have dropped its order, or it would go on
    // asking for the result.
    EXPECT_TRUE(service->orders.isEmpty());
    // No further round is asked for.
    QTest::qWait(100);
    // Sampled after a short wait, so that a request already on its way at the timeout is counted
    // here and not mistaken for a new round. The longer wait then runs the event loop, where a
    // retry timer still armed would fire.
    const int asked = cloud.request_count(QStringLiteral("order/result"));
    QTest::qWait(400);
    EXPECT_EQ(cloud.request_count(QStringLiteral("order/result")), asked);
    integration.stop();
}

} // namespace
