#pragma once
// Loopback direct ML servers for every network of a process, on the ports of
// one port base: the first network takes a free port p from the kernel,
// which gives the base p - (its fixed port - 8000); every further network is
// bound at its own offset from that base, and a port that is taken means a
// new try (at most 20). No two tests share a port. Header-only; the test
// binary links ml and direct_server_lib ("../../support/direct_ml_servers.h").
//
//     olv_test::direct_ml_servers servers;
//     ASSERT_TRUE(servers.listen(enums::GenericBackgroundRemoval));
//     integration.init(servers.connection_string(), 1);
//     servers.at("SGenericSegNet").set_compute(...);

#include "ml/direct_ml_service.h"
#include "ml/ml_enums.h"
#include "tools/ml_service/direct_server.h"

#include "test_image_files.h"

#include <QHostAddress>
#include <QMetaEnum>
#include <QString>

#include <map>
#include <memory>

namespace olv_test {

// A network's answer of an ellipse touching the middle of each edge of its
// square, with the subject box of its middle half.
inline olv_standin::direct_result ellipse_mask_result(const QImage&, int edge)
{
    olv_standin::direct_result result;
    result.image = ellipse_image(edge, edge, 0xFFFFFFFF, 0xFF000000).convertToFormat(QImage::Format_Grayscale8);
    result.precise_bb = {edge / 4, edge / 4, 3 * edge / 4, 3 * edge / 4};
    result.expanded_bb = {0, 0, edge, edge};
    return result;
}

struct direct_ml_servers
{
    enums::MLProcess process = enums::MLProcess(0);
    // The connection string's port.
    int base = 0;
    // The servers by service identifier ("SGenericSegNet", ...).
    std::map<QString, std::unique_ptr<olv_standin::DirectStandinServer>> by_id;

    // One server per network of the process, each with networks of edge
    // `edge`; false when no base could be had.
    bool listen(enums::MLProcess of_process, int edge = 512)
    {
        process = of_process;
        const QMap<QString, DirectMLService::ServiceType> networks = DirectMLService::networks_of(process);
        for (int attempt = 0; attempt < 20 && !networks.isEmpty(); ++attempt) {
            by_id.clear();
            bool bound = true;
            for (auto it = networks.cbegin(); it != networks.cend() && bound; ++it) {
                const auto kind = it.value() == DirectMLService::CarShadowGenNet
                                      ? olv_standin::direct_network_kind::shadow
                                      : olv_standin::direct_network_kind::segmentation;
                auto server = std::make_unique<olv_standin::DirectStandinServer>(kind, edge);
                if (by_id.empty()) {
                    if (!server->listen()) {
                        return false;
                    }
                    base = int(server->port()) - (int(it.value()) - DirectMLService::default_port_base);
                } else {
                    const int port = DirectMLService::network_port(it.value(), base);
                    bound = port >= 1 && port <= 65535 &&
                            server->listen(QHostAddress(QHostAddress::LocalHost), quint16(port));
                }
                by_id[it.key()] = std::move(server);
            }
            if (bound) {
                return true;
            }
        }
        by_id.clear();
        return false;
    }

    olv_standin::DirectStandinServer& at(const QString& service_id) { return *by_id.at(service_id); }

    // Every network answers with ellipse_mask_result.
    void answer_with_ellipses()
    {
        for (auto& entry : by_id) {
            entry.second->set_compute(ellipse_mask_result);
        }
    }

    // "direct://127.0.0.1:<base>/<process key>".
    QString connection_string() const
    {
        const char* key = QMetaEnum::fromType<enums::MLProcess>().valueToKey(process);
        return QStringLiteral("direct://127.0.0.1:%1/%2").arg(base).arg(QString::fromLatin1(key));
    }
};

} // namespace olv_test
