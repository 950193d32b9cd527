#pragma once
// What the tests of the cloud ML client's request layer share: the client
// and a recorder of what a Reply delivers.

#include "ml/velquor_ml_service.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QPointer>
#include <QString>

#include <vector>

namespace ml_test {

using test_velquor_service = VelquorMLService;

// One delivered attempt, read off its network reply when it was delivered.
struct delivery {
    int error = 0; // QNetworkReply::NetworkError
    int status = 0; // HTTP status; 0 without one
    QByteArray body;
    int operation = 0; // the network reply's QNetworkAccessManager::Operation
    QByteArray custom_verb;
    bool too_large = false;
};

// Records every finished() of one Reply.
class delivery_recorder {
public:
    explicit delivery_recorder(velquor::impl::Reply* reply);

    // Waits up to `timeout_ms` for `count` deliveries, then lets queued events
    // run a little so that one more would be seen.
    bool wait_for(std::size_t count, int timeout_ms = 15000);

    std::vector<delivery> deliveries;
};

} // namespace ml_test
