// sarvelle_ml_service: the local ML service. It stands in for the maker's ML
// networks on one machine, offline. In direct mode every network of
// --networks listens on its loopback port (the port base plus the network's
// offset) and speaks the direct line protocol; in cloud mode one loopback
// port speaks the cloud ML protocol under "/api/v1/" (plain or TLS) to
// callers with the accepted account token. Masks come from a salient-object
// segmentation network run by ONNX Runtime in a warm Node.js worker or by
// OpenCV's dnn module or, where no network file is installed, from the
// classical backdrop segmentation. All segmentation
// ports share one backend, which computes one image at a time in arrival
// order. The shadow network (CarShadowGenNet) is always the classical shadow
// generator, on a queue of its own.
//
// In direct mode every port is bound before the network is loaded, so that
// a second instance ends at once; connections wait until "ready". The ports
// share one set of bounds (direct_service_limits): 32 connections, 64 MiB of
// unfinished lines, 2 images per connection and 8 per backend queue, and
// they answer only connections of the user the service runs as.

#include "ml/direct_ml_service.h"
#include "tools/ml_service/classic_segmenter.h"
#include "tools/ml_service/classic_shadow.h"
#include "tools/ml_service/cloud_server.h"
#include "tools/ml_service/compute_queue.h"
#include "tools/ml_service/direct_server.h"
#include "tools/ml_service/network_segmenter.h"
#include "tools/ml_service/service_options.h"

#include "olv/core/threaded_process.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QPointer>
#include <QStandardPaths>

#include <cstdio>
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

using namespace olv_standin;

namespace {

void print_line(FILE* stream, const QString& text)
{
    std::fprintf(stream, "%s\n", qUtf8Printable(text));
    std::fflush(stream);
}

int fail(const QString& text, int status = 1)
{
    print_line(stderr, QStringLiteral("sarvelle_ml_service: ") + text);
    return status;
}

QByteArray read_file(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return QByteArray();
    }
    return file.readAll();
}

// Cloud mode: one port, the cloud protocol, the shared backend. Nothing of a
// request (token, image) is printed.
int run_cloud(QCoreApplication& app, const service_options& o, int edge,
              const std::map<direct_network_kind, std::unique_ptr<compute_queue>>& queues)
{
    CloudStandinServer cloud(edge);
    cloud.http().set_recording(false);
    for (const auto& entry : queues) {
        cloud.set_async_compute(entry.second->as_server_compute(), entry.first);
    }
    cloud.set_token(o.token);
    cloud.set_grants(o.grants);
    cloud.set_result_rounds(o.result_rounds);
    cloud.set_retry_delay(o.retry_delay_ms);
    if (!o.tls_certificate.isEmpty()) {
        QString error;
        const QByteArray certificate = read_file(o.tls_certificate, &error);
        const QByteArray key = error.isEmpty() ? read_file(o.tls_key, &error) : QByteArray();
        if (!error.isEmpty() || !cloud.use_tls(certificate, key, &error)) {
            return fail(QStringLiteral("TLS: ") + error);
        }
    }
    if (!cloud.listen(o.bind, static_cast<quint16>(o.port))) {
        return fail(QStringLiteral("cannot listen on %1 port %2.").arg(o.bind.toString()).arg(o.port));
    }
    for (const QString& connection : cloud_connection_strings(o.grants, cloud.base_url())) {
        print_line(stdout, connection);
    }
    print_line(stdout, QStringLiteral("ready"));
    return app.exec();
}

struct chosen_network {
    network_segmenter::loaded loaded;
};

// The network on the runtime the options ask for: ONNX Runtime first unless
// --backend opencv, OpenCV's dnn module when ONNX Runtime cannot be had
// (unless --backend onnxruntime), saying why. A file that does not fit fails
// on either runtime.
chosen_network choose_network(const service_options& o, int threads)
{
    chosen_network chosen;
    const bool try_onnxruntime = o.backend != segmentation_backend::opencv;
    const bool try_opencv = o.backend != segmentation_backend::onnxruntime;
    QString why_not;
    if (try_onnxruntime) {
        const QString node = o.node.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("node")) : o.node;
        if (node.isEmpty() || !QFileInfo(node).isExecutable()) {
            why_not = o.node.isEmpty() ? QStringLiteral("Node.js not found (no node on PATH)")
                                       : QStringLiteral("Node.js not found at %1").arg(o.node);
        } else if (!onnxruntime_installed(o.onnxruntime_dir)) {
            why_not = QStringLiteral("ONNX Runtime is not installed in %1 (scripts/fetch-model.sh fetches it)")
                          .arg(o.onnxruntime_dir);
        } else if (!QFileInfo(o.worker_script).isFile()) {
            why_not = QStringLiteral("the ONNX Runtime worker script %1 is missing").arg(o.worker_script);
        } else {
            onnx_runtime_setup setup;
            setup.node = node;
            setup.script = o.worker_script;
            setup.runtime_dir = o.onnxruntime_dir;
            setup.forward_limit = std::chrono::seconds(o.forward_limit_s);
            setup.restart_delay = std::chrono::milliseconds(o.worker_restart_delay_ms);
            setup.log = [](const std::string& line) {
                print_line(stderr, QStringLiteral("sarvelle_ml_service: ") + QString::fromStdString(line));
            };
            chosen.loaded = network_segmenter::load_onnxruntime(o.model_path, threads, setup);
            if (chosen.loaded.segmenter || chosen.loaded.file_error) {
                return chosen;
            }
            why_not = chosen.loaded.error;
            if (why_not.endsWith(QLatin1Char('.'))) {
                why_not.chop(1);
            }
        }
        if (!try_opencv) {
            chosen.loaded.error = why_not + QLatin1Char('.');
            return chosen;
        }
    }
    chosen.loaded = network_segmenter::load(o.model_path, threads);
    if (chosen.loaded.segmenter && !why_not.isEmpty()) {
        print_line(stdout, why_not + QStringLiteral(": OpenCV dnn in use."));
    }
    return chosen;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments();
    arguments.removeFirst();
    const parsed_options parsed = parse_service_options(arguments);
    if (parsed.help) {
        print_line(stdout, parsed.help_text);
        return 0;
    }
    if (!parsed.error.isEmpty()) {
        return fail(parsed.error, 2);
    }
    const service_options& o = parsed.options;
    const int threads = o.threads >= 1 ? o.threads : olv::usable_thread_count();

    // Direct mode serves the kinds of its networks, cloud mode those of its
    // granted codes.
    const auto serves = [&o](direct_network_kind kind) {
        if (o.mode == QLatin1String("cloud")) {
            return std::any_of(o.grants.begin(), o.grants.end(),
                               [kind](const QString& code) { return cloud_network_kind(code) == kind; });
        }
        return std::any_of(o.networks.begin(), o.networks.end(),
                           [kind](const served_network& n) { return n.kind == kind; });
    };

    // Direct mode: every port bound (its connections held back) before the
    // network is loaded.
    std::vector<std::unique_ptr<DirectStandinServer>> servers;
    const auto budget = std::make_shared<direct_connection_budget>();
    if (o.mode != QLatin1String("cloud")) {
        for (const served_network& n : o.networks) {
            auto server = std::make_unique<DirectStandinServer>(n.kind, o.edge);
            server->share_budget(budget);
            server->pause_accepting();
            const int port = DirectMLService::network_port(DirectMLService::ServiceType(n.port), o.port_base);
            if (!server->listen(o.bind, static_cast<quint16>(port))) {
                return fail(QStringLiteral("cannot listen on %1 port %2 for %3: %4")
                                .arg(o.bind.toString())
                                .arg(port)
                                .arg(n.key, server->errorString()));
            }
            servers.push_back(std::move(server));
        }
    }

    // The segmentation backend (see segmentation_backend); the first lines
    // say which one runs and why. Without a segmentation port nothing is
    // loaded.
    std::shared_ptr<network_segmenter> network;
    QString backend_key;
    if (serves(direct_network_kind::segmentation) && o.backend != segmentation_backend::classic) {
        if (o.backend == segmentation_backend::automatic && !QFileInfo(o.model_path).isFile()) {
            print_line(stdout, QStringLiteral("No network file at %1 (scripts/fetch-model.sh installs it); using the "
                                              "classical backend.")
                                   .arg(o.model_path));
            backend_key = QStringLiteral("classic_no_network");
        } else {
            chosen_network chosen = choose_network(o, threads);
            if (!chosen.loaded.segmenter) {
                if (o.backend != segmentation_backend::automatic) {
                    return fail(chosen.loaded.error);
                }
                print_line(stdout, chosen.loaded.error + QStringLiteral(" Using the classical backend."));
                backend_key = QStringLiteral("classic_no_network");
            } else {
                network = std::move(chosen.loaded.segmenter);
                backend_key = network->runtime() == network_runtime::onnxruntime ? QStringLiteral("onnxruntime")
                                                                                 : QStringLiteral("opencv");
            }
        }
    } else if (serves(direct_network_kind::segmentation)) {
        backend_key = QStringLiteral("classic");
    }
    int edge = o.edge;
    compute_queue::work work;
    if (network) {
        if (o.edge_given && o.edge != network->edge()) {
            return fail(QStringLiteral("--edge %1 differs from the network's input size %2.")
                            .arg(o.edge)
                            .arg(network->edge()));
        }
        edge = network->edge();
        work = [network](const QImage& image) { return network->segment(image); };
        print_line(stdout, QStringLiteral("Network backend: %1 on %2, N = %3, %4 threads.")
                               .arg(o.model_path, network->runtime_text())
                               .arg(edge)
                               .arg(threads));
    } else if (serves(direct_network_kind::segmentation)) {
        work = [](const QImage& image) { return classic_alpha_mask(image); };
        print_line(stdout, QStringLiteral("Classical backend: N = %1.").arg(edge));
    }

    // One compute queue per kind of network served: every segmentation port
    // shares the segmentation backend; the shadow port computes the
    // classical shadow of its canvas, whatever the segmentation backend.
    std::map<direct_network_kind, std::unique_ptr<compute_queue>> queues;
    if (work) {
        queues[direct_network_kind::segmentation] = std::make_unique<compute_queue>(work);
    }
    if (serves(direct_network_kind::shadow)) {
        queues[direct_network_kind::shadow] = std::make_unique<compute_queue>([](const QImage& canvas) {
            direct_result result;
            result.image = classic_shadow(canvas);
            return result;
        });
        print_line(stdout, QStringLiteral("Classical shadow: N = %1%2.")
                               .arg(edge)
                               .arg(o.shadow_whole_photo ? QStringLiteral(", whole photo") : QString()));
    }
    for (const auto& entry : queues) {
        QObject::connect(entry.second.get(), &compute_queue::failed, [](const QString& message) {
            print_line(stderr, QStringLiteral("sarvelle_ml_service: a computation failed: ") + message);
        });
    }
    if (network) {
        // When the worker cannot be started again, the network goes on in
        // OpenCV's dnn module: the segmentation ports say so to their
        // connections and to the new ones.
        std::vector<QPointer<DirectStandinServer>> segmentation_ports;
        for (std::size_t i = 0; i < servers.size(); ++i) {
            if (o.networks.at(static_cast<int>(i)).kind == direct_network_kind::segmentation) {
                segmentation_ports.emplace_back(servers[i].get());
            }
        }
        network->set_runtime_listener([&app, segmentation_ports](const QString& why, const QString& runtime_text) {
            QMetaObject::invokeMethod(
                &app,
                [segmentation_ports, why, runtime_text]() {
                    print_line(stderr, QStringLiteral("sarvelle_ml_service: %1: the network runs on %2 for the rest "
                                                      "of this run.")
                                           .arg(why, runtime_text));
                    print_line(stdout, QStringLiteral("%1: OpenCV dnn in use.").arg(why));
                    for (const QPointer<DirectStandinServer>& port : segmentation_ports) {
                        if (port) {
                            port->set_backend(QStringLiteral("opencv"));
                            port->announce_parameters();
                        }
                    }
                },
                Qt::QueuedConnection);
        });
    }

    if (o.mode == QLatin1String("cloud")) {
        const int status = run_cloud(app, o, edge, queues);
        queues.clear();
        return status;
    }

    for (std::size_t i = 0; i < servers.size(); ++i) {
        const served_network& n = o.networks.at(static_cast<int>(i));
        DirectStandinServer* server = servers[i].get();
        const auto queue = queues.find(n.kind);
        if (queue == queues.end()) {
            return fail(QStringLiteral("no backend serves %1.").arg(n.key));
        }
        server->set_edge(edge);
        if (n.kind == direct_network_kind::segmentation) {
            server->set_backend(backend_key);
        }
        if (n.kind == direct_network_kind::shadow && o.shadow_whole_photo) {
            QJsonObject parameters = server->network_parameters();
            parameters.insert(QStringLiteral("supports_hd_mode"), false);
            server->set_network_parameters(parameters);
        }
        server->set_async_compute(queue->second->as_server_compute());
        server->set_result_delay(o.result_delay_ms);
        if (o.verbose) {
            // Types, tasks and sizes only: payloads are never shown.
            const QString key = n.key;
            DirectStandinServer* s = server;
            QObject::connect(s, &DirectStandinServer::image_queued, [key, edge](const QString& task) {
                print_line(stdout, QStringLiteral("%1: queued %2 (%3 x %3)").arg(key, task).arg(edge));
            });
            QObject::connect(s, &DirectStandinServer::result_sent, [key, edge](const QString& task) {
                print_line(stdout, QStringLiteral("%1: result %2 (%3 x %3)").arg(key, task).arg(edge));
            });
            QObject::connect(s, &DirectStandinServer::request_refused, [key](const QString& message) {
                print_line(stdout, QStringLiteral("%1: error %2").arg(key, message));
            });
            QObject::connect(s, &DirectStandinServer::compute_failed, [key](const QString& task, const QString& message) {
                print_line(stdout, QStringLiteral("%1: failed %2: %3").arg(key, task, message));
            });
            QObject::connect(s, &DirectStandinServer::job_dropped, [key](const QString& task) {
                print_line(stdout, QStringLiteral("%1: dropped %2, its connection closed").arg(key, task));
            });
            QObject::connect(s, &DirectStandinServer::connection_refused, [key](const QString& message) {
                print_line(stdout, QStringLiteral("%1: connection closed: %2").arg(key, message));
            });
        }
    }
    for (const auto& server : servers) {
        server->resume_accepting();
    }
    for (const QString& connection : connection_strings(o.networks, o.bind, o.port_base)) {
        print_line(stdout, connection);
    }
    print_line(stdout, QStringLiteral("ready"));
    const int status = app.exec();
    servers.clear();
    queues.clear();
    return status;
}
