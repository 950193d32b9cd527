#pragma once
// The command line of the local ML service (sarvelle_ml_service), the table
// of the networks it can serve in direct mode and the connection strings it
// prints in either mode.

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include "ml/direct_ml_service.h"
#include "tools/ml_service/direct_server.h"

namespace olv_standin {

// The classical backend's default edge.
constexpr int default_classic_edge = 512;

// automatic: the network on ONNX Runtime, else on OpenCV's dnn module, else
// the classical segmentation; network: the network on either runtime (ONNX
// Runtime first); onnxruntime, opencv: the network on that runtime only.
enum class segmentation_backend { automatic, network, onnxruntime, opencv, classic };

// One network the program can open: its key (a DirectMLService::ServiceType
// key, which names the connection), its fixed port (the ServiceType value,
// at base 8000) and its kind.
struct served_network {
    QString key;
    int port = 0;
    direct_network_kind kind = direct_network_kind::segmentation;
};

// The networks the program serves, in port order: the segmentation
// networks and the shadow network (CarShadowGenNet).
QList<served_network> servable_networks();
// The networks opened by default: every servable one.
QStringList default_network_keys();

struct service_options {
    QString mode = QStringLiteral("direct");
    segmentation_backend backend = segmentation_backend::automatic;
    QString model_path;  // the set-up's converted file unless given
    int threads = 0;     // 0: the hardware's thread count
    QString node;        // the Node.js program; empty: "node" on PATH
    QString onnxruntime_dir; // the set-up's runtime folder unless given
    QString worker_script;   // onnx_forward_worker.js beside the program unless given
    int forward_limit_s = 60;
    // The first delay before a failed start of the worker is tried again
    // (it doubles with every further failure in a row).
    int worker_restart_delay_ms = 2000;
    QHostAddress bind = QHostAddress(QHostAddress::LocalHost);
    int port_base = DirectMLService::default_port_base;
    int edge = default_classic_edge;
    bool edge_given = false;
    QList<served_network> networks;
    int result_delay_ms = 0;
    bool verbose = false;
    // The shadow network announces "supports_hd_mode" false: the client
    // sends the whole photo instead of the object on its canvas.
    bool shadow_whole_photo = false;

    // Cloud mode.
    int port = 0;        // 0: a free port from the kernel
    QString token;       // the one token accepted; empty: any non-empty one
    QStringList grants;  // cloud order codes; all eight unless given
    int result_rounds = 0;
    int retry_delay_ms = 100;
    QString tls_certificate; // PEM files; both or neither
    QString tls_key;
};

struct parsed_options {
    service_options options;
    QString error;     // a message for standard error; the program ends with 2
    bool help = false; // --help: the usage text is in error's place
    QString help_text;
};

// Where scripts/fetch-model.sh puts the converted network:
// ${XDG_CACHE_HOME:-$HOME/.cache}/sarvelle/models/isnet-medium-fp32.onnx.
QString default_model_path();

// Where scripts/fetch-onnxruntime.sh unpacks ONNX Runtime's Node.js
// package: ${XDG_CACHE_HOME:-$HOME/.cache}/sarvelle/onnxruntime (it holds
// node_modules/onnxruntime-node).
QString default_onnxruntime_dir();
// True when the folder holds the runtime's package.
bool onnxruntime_installed(const QString& dir);
// The worker script the build puts beside the program.
QString default_worker_script();

// Reads the arguments (without the program name).
parsed_options parse_service_options(const QStringList& arguments);

// The connection strings of the processes that the networks serve fully,
// for the given bind address and port base (":<base>" only when the base is
// not 8000).
QStringList connection_strings(const QList<served_network>& networks, const QHostAddress& bind, int port_base);

// The cloud connection strings ("velquor+<base url>/<process>") of the
// processes whose every order code, standard and high definition, is
// granted.
QStringList cloud_connection_strings(const QStringList& grants, const QString& base_url);

} // namespace olv_standin
