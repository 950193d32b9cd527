#include "ml/ml_integration.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>
#include <gtest/gtest.h>

namespace {

TEST(MlIntegration, StatusTravelsThroughAQueuedConnectionOnceRegistered)
{
    olv::ml_integration::register_metatypes();
    EXPECT_TRUE(QMetaType::isRegistered(QMetaType::type("olv::ml_integration::integration_status")));

    olv::ml_integration integration;
    QSignalSpy spy(&integration, &olv::ml_integration::status_changed);
    // Emitted from another thread, the signal is queued to the GUI thread and
    // needs the registered type to arrive.
    QThread* emitter = QThread::create([&integration] {
        emit integration.status_changed(olv::ml_integration::Busy);
    });
    QObject receiver;
    olv::ml_integration::integration_status seen = olv::ml_integration::Unavailable;
    QObject::connect(&integration, &olv::ml_integration::status_changed, &receiver,
                     [&seen](olv::ml_integration::integration_status s) { seen = s; }, Qt::QueuedConnection);
    emitter->start();
    ASSERT_TRUE(emitter->wait(5000));
    delete emitter;
    for (int i = 0; i < 100 && seen != olv::ml_integration::Busy; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(seen, olv::ml_integration::Busy);
    EXPECT_EQ(int(olv::ml_integration::Ready), 1);
}

TEST(MlIntegration, WithoutAServiceNothingIsAvailableAndStopIsSafe)
{
    olv::ml_integration integration;
    integration.init(QStringLiteral("direct://127.0.0.1/GenericBackgroundRemoval"), 1);
    EXPECT_FALSE(integration.generate_shadow_mask_available());
    integration.stop();
    EXPECT_FALSE(integration.is_initialised());
}

} // namespace
