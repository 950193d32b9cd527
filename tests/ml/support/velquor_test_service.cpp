/*
 * Keeps a copy of what one Reply delivers, read while the network reply is at hand, and lets a
 * test wait for a number of deliveries with the event loop running.
 */
#include "support/velquor_test_service.h"

#include <QCoreApplication>
#include <QTest>
#include <QVariant>

namespace ml_test {

delivery_recorder::delivery_recorder(velquor::impl::Reply* reply)
{
    QObject::connect(reply, &velquor::impl::Reply::finished, [this](velquor::impl::Reply*, QNetworkReply* raw) {
        delivery d;
        d.error = raw->error();
        d.status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A reply that is not open gives an empty body instead of being read.
        d.body = raw->isOpen() ? raw->readAll() : QByteArray();
        d.operation = raw->operation();
        d.custom_verb = raw->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
        d.too_large = velquor::impl::reply_too_large(raw);
        deliveries.push_back(d);
    });
}

bool delivery_recorder::wait_for(std::size_t count, int timeout_ms)
{
    // Succeeds with more than `count` too; a surplus shows in the size of `deliveries`.
    const bool arrived = QTest::qWaitFor([this, count] { return deliveries.size() >= count; }, timeout_ms);
    QCoreApplication::processEvents();
    QTest::qWait(50);
    return arrived;
}

} // namespace ml_test
