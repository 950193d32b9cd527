/*
 * Turns the command line of the ML service into one options structure and builds the connection
 * strings a client can use with the result. Parsing starts from defaults, settles the mode first,
 * then the options that both modes share, then those of the chosen mode, and gives up at the first
 * bad value with a message in the result. One table of networks feeds the default list, the help
 * text, the lookup of keys and the error texts, so they agree with each other. The string builders
 * are separate steps that read plain lists: the direct one asks which networks are open, the cloud
 * one which order codes are granted.
 */
#include "tools/ml_service/service_options.h"

#include "ml/direct_ml_service.h"
#include "ml/ml_enums.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaEnum>
#include <QThread>

#include <algorithm>

#include "tools/ml_service/classic_segmenter.h"
#include "tools/ml_service/cloud_server.h"

namespace olv_standin {

namespace {

// The ServiceType of a network key; UnsetServiceType for another text.
DirectMLService::ServiceType service_type_of(const QString& key)
{
    // The flag is what tells an unknown key from a known one, because keyToValue returns -1 for a
    // key it does not find and that number alone could also be an enumerator's value.
    bool ok = false;
    const int value = QMetaEnum::fromType<DirectMLService::ServiceType>().keyToValue(key.toLatin1().constData(), &ok);
    return ok ? DirectMLService::ServiceType(value) : DirectMLService::UnsetServiceType;
}

// Accepts a decimal number within low and high, both included, and writes to value only on
// success. An option's field can therefore be passed directly: with bounds 0 and 65535, "8080" is
// stored, while "70000", "80x", an empty text or a number too large for int return false and leave
// the default in place.
bool read_int(const QString& text, int low, int high, int& value)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < low || v > high) {
        return false;
    }
    value = v;
    return true;
}

} // namespace

// Builds the list anew on each call from a table of key and kind. A network becomes servable by
// adding a row here; the defaults, the help text and the check of --networks follow from it.
QList<served_network> servable_networks()
{
    const struct {
        const char* key;
        direct_network_kind kind;
    } table[] = {
        {"CarSegNet", direct_network_kind::segmentation},      {"CarShadowGenNet", direct_network_kind::shadow},
        {"TavinNet", direct_network_kind::segmentation},       {"GenericSegNet", direct_network_kind::segmentation},
        {"FashionSegNet", direct_network_kind::segmentation},
    };
    QList<served_network> networks;
    for (const auto& row : table) {
        const QString key = QString::fromLatin1(row.key);
        // The port field holds the enumerator's value, not the port at some other base. The range
        // check in parse_service_options and the matching in connection_strings both convert
        // between this number and ServiceType, so the key in the table must be spelled exactly
        // like the enumerator.
        networks.append({key, int(service_type_of(key)), row.kind});
    }
    return networks;
}

// Used twice by the parser: for the text of --networks in the help, and as the list of keys when
// that option is absent.
QStringList default_network_keys()
{
    QStringList keys;
    for (const served_network& n : servable_networks()) {
        keys << n.key;
    }
    return keys;
}

QString default_model_path()
{
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    // An unset variable and one set to nothing both read as empty here, so either way the cache
    // folder falls back to the one under the home directory.
    if (cache.isEmpty()) {
        cache = QDir::homePath() + QStringLiteral("/.cache");
    }
    return cache + QStringLiteral("/sarvelle/models/isnet-medium-fp32.onnx");
}

// Follows the same cache rule as default_model_path. The folder returned is the parent of
// node_modules, which is the level onnxruntime_installed expects.
QString default_onnxruntime_dir()
{
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty()) {
        cache = QDir::homePath() + QStringLiteral("/.cache");
    }
    return cache + QStringLiteral("/sarvelle/onnxruntime");
}

bool onnxruntime_installed(const QString& dir)
{
    // Both packages are needed, since onnxruntime-node loads onnxruntime-common at run time. Only
    // the presence of the two package.json files is tested; nothing is loaded, so true does not
    // prove that the runtime starts.
    return QFileInfo(dir + QStringLiteral("/node_modules/onnxruntime-node/package.json")).isFile() &&
           QFileInfo(dir + QStringLiteral("/node_modules/onnxruntime-common/package.json")).isFile();
}

QString default_worker_script()
{
    // The program's folder is known only once a QCoreApplication exists, and the parser asks for
    // this default on every call, so the application object must be created before parsing.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/onnx_forward_worker.js");
}

// The caller has to look at error and help before it uses options: each early return leaves the
// options filled only up to that point. When an option is given more than once,
// QCommandLineParser::value returns the last value, so "--edge 256 --edge 384" gives 384.
parsed_options parse_service_options(const QStringList& arguments)
{
    parsed_options parsed;
    service_options& o = parsed.options;
    // These three defaults depend on the environment and so cannot be initialisers in the struct.
    // They are set before the options are declared because the help texts below quote them.
    o.model_path = default_model_path();
    o.onnxruntime_dir = default_onnxruntime_dir();
    o.worker_script = default_worker_script();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The local ML service: segmentation and shadow networks on loopback ports for the application's "
        "\"direct\" ML connection (--mode direct), or a stand-in of the cloud ML service on one loopback port "
        "for its \"velquor\" connection (--mode cloud)."));
    const QCommandLineOption help_option(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                         QStringLiteral("Shows this text."));
    const QCommandLineOption mode(QStringLiteral("mode"),
                                  QStringLiteral("Service mode: direct (the default) or cloud."),
                                  QStringLiteral("mode"));
    const QCommandLineOption backend(QStringLiteral("backend"),
                                     QStringLiteral("Segmentation backend: auto (the network on ONNX Runtime, "
                                                    "else on OpenCV's dnn module, else classic), network (either "
                                                    "runtime), onnxruntime, opencv or classic. The shadow "
                                                    "network is always classical."),
                                     QStringLiteral("backend"));
    const QCommandLineOption model(QStringLiteral("model"),
                                   QStringLiteral("ONNX network file (default %1).").arg(o.model_path),
                                   QStringLiteral("path"));
    const QCommandLineOption threads(QStringLiteral("threads"),
                                     QStringLiteral("Threads of the network (default: the hardware's)."),
                                     QStringLiteral("count"));
    const QCommandLineOption node(QStringLiteral("node"),
                                  QStringLiteral("Node.js program of the ONNX Runtime worker (default: node on "
                                                 "PATH)."),
                                  QStringLiteral("program"));
    const QCommandLineOption onnxruntime(QStringLiteral("onnxruntime"),
                                         QStringLiteral("Folder of ONNX Runtime's Node.js package (default %1).")
                                             .arg(o.onnxruntime_dir),
                                         QStringLiteral("folder"));
    const QCommandLineOption worker_script(QStringLiteral("worker-script"),
                                           QStringLiteral("The ONNX Runtime worker script (default %1).")
                                               .arg(o.worker_script),
                                           QStringLiteral("file"));
    const QCommandLineOption forward_limit(QStringLiteral("forward-limit-s"),
                                           QStringLiteral("Time limit of one forward in the ONNX Runtime worker, "
                                                          "in seconds (default 60)."),
                                           QStringLiteral("seconds"));
    const QCommandLineOption restart_delay(QStringLiteral("worker-restart-delay-ms"),
                                           QStringLiteral("Delay before a failed start of the ONNX Runtime worker is "
                                                          "tried again, doubling with each failure in a row "
                                                          "(default 2000)."),
                                           QStringLiteral("ms"));
    const QCommandLineOption bind(QStringLiteral("bind"),
                                  QStringLiteral("Loopback address to listen on (default 127.0.0.1)."),
                                  QStringLiteral("address"));
    const QCommandLineOption port_base(QStringLiteral("port-base"),
                                       QStringLiteral("Base of the network ports (default 8000)."),
                                       QStringLiteral("base"));
    const QCommandLineOption edge(QStringLiteral("edge"),
                                  QStringLiteral("Edge N of the classical backend and the shadow network "
                                                 "(default 512); the network's own with the network backend."),
                                  QStringLiteral("N"));
    const QCommandLineOption networks(QStringLiteral("networks"),
                                      QStringLiteral("Comma list of networks (default %1).")
                                          .arg(default_network_keys().join(QLatin1Char(','))),
                                      QStringLiteral("keys"));
    const QCommandLineOption delay(QStringLiteral("result-delay-ms"),
                                   QStringLiteral("Delay of every result (default 0)."), QStringLiteral("ms"));
    const QCommandLineOption verbose(QStringLiteral("verbose"), QStringLiteral("One line per request (direct)."));
    const QCommandLineOption shadow_whole_photo(
        QStringLiteral("shadow-whole-photo"),
        QStringLiteral("The shadow network takes the whole photo (\"supports_hd_mode\": false) instead of the "
                       "object on its canvas."));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Cloud: the port (default 0, a free one)."), QStringLiteral("port"));
    const QCommandLineOption token(QStringLiteral("token"),
                                   QStringLiteral("Cloud: the account token accepted (default: any)."),
                                   QStringLiteral("token"));
    const QCommandLineOption grant(QStringLiteral("grant"),
                                   QStringLiteral("Cloud: comma list of granted order codes (default: all)."),
                                   QStringLiteral("codes"));
    const QCommandLineOption rounds(QStringLiteral("result-rounds"),
                                    QStringLiteral("Cloud: \"not ready\" answers before each result (default 0)."),
                                    QStringLiteral("count"));
    const QCommandLineOption retry_delay(QStringLiteral("retry-delay-ms"),
                                         QStringLiteral("Cloud: the retry delay the service asks for (default 100)."),
                                         QStringLiteral("ms"));
    const QCommandLineOption tls_certificate(QStringLiteral("tls-cert"),
                                             QStringLiteral("Cloud: PEM certificate; serves HTTPS with --tls-key."),
                                             QStringLiteral("file"));
    const QCommandLineOption tls_key(QStringLiteral("tls-key"), QStringLiteral("Cloud: PEM private key."),
                                     QStringLiteral("file"));
    // An option has to be listed here as well as declared; isSet on an unregistered option only
    // warns and returns false, so it would look as if it had never been given.
    parser.addOptions({help_option, mode, backend, model, threads, node, onnxruntime, worker_script, forward_limit, restart_delay, bind, port_base, edge, networks, delay, verbose,
                       shadow_whole_photo, port, token, grant, rounds, retry_delay, tls_certificate, tls_key});
    // Makes "-port 8080" mean the same as "--port 8080". The default setting would read it as the
    // one-letter options p, o, r and t.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);

    // QCommandLineParser takes the first element as the program's name and skips it, so a name is
    // put in front; without it the first real argument would be lost. parse() is used instead of
    // process() because process() prints its message and exits by itself, whereas here errors go
    // back to the caller.
    if (!parser.parse(QStringList{QStringLiteral("sarvelle_ml_service")} + arguments)) {
        parsed.error = parser.errorText();
        return parsed;
    }
    // Help wins over the value checks that follow, so "--mode nonsense --help" still shows the
    // text. An unknown option has already failed in parse() and is reported instead.
    if (parser.isSet(help_option)) {
        parsed.help = true;
        parsed.help_text = parser.helpText();
        return parsed;
    }
    // The service takes options only. A stray word usually comes from a value split by a space, as
    // in "--networks CarSegNet, TavinNet" without quotes, where TavinNet arrives as an argument of
    // its own.
    if (!parser.positionalArguments().isEmpty()) {
        parsed.error = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first());
        return parsed;
    }
    if (parser.isSet(mode)) {
        o.mode = parser.value(mode);
        if (o.mode != QLatin1String("direct") && o.mode != QLatin1String("cloud")) {
            parsed.error = QStringLiteral("Unknown mode '%1' (known: direct, cloud).").arg(o.mode);
            return parsed;
        }
    }
    // Must be known before the remaining options are judged, since it selects both the list of
    // refused options and the branch further down.
    const bool cloud = o.mode == QLatin1String("cloud");
    // Options of the other mode are refused rather than ignored.
    const QList<const QCommandLineOption*> direct_only = {&port_base, &networks, &delay, &verbose,
                                                          &shadow_whole_photo};
    // The lists hold pointers to the option objects above, which live until the function returns.
    // An option in neither list, such as --edge or --backend, is accepted in both modes, so a new
    // option for one mode must be entered in that mode's list.
    const QList<const QCommandLineOption*> cloud_only = {&port, &token, &grant, &rounds, &retry_delay,
                                                         &tls_certificate, &tls_key};
    // The list walked is that of the other mode: "--port 9000" without --mode stops here with
    // "--port is not an option of --mode direct."
    for (const QCommandLineOption* option : cloud ? direct_only : cloud_only) {
        if (parser.isSet(*option)) {
            parsed.error = QStringLiteral("--%1 is not an option of --mode %2.").arg(option->names().first(), o.mode);
            return parsed;
        }
    }
    if (parser.isSet(backend)) {
        const QString b = parser.value(backend);
        if (b == QLatin1String("auto")) {
            o.backend = segmentation_backend::automatic;
        } else if (b == QLatin1String("network")) {
            o.backend = segmentation_backend::network;
        } else if (b == QLatin1String("onnxruntime")) {
            o.backend = segmentation_backend::onnxruntime;
        } else if (b == QLatin1String("opencv")) {
            o.backend = segmentation_backend::opencv;
        } else if (b == QLatin1String("classic")) {
            o.backend = segmentation_backend::classic;
        } else {
            parsed.error = QStringLiteral("Unknown backend '%1' (known: auto, network, onnxruntime, opencv, classic).").arg(b);
            return parsed;
        }
    }
    // Paths are stored as given. Whether the file, the folder or the script exists is not checked
    // during parsing.
    if (parser.isSet(model)) {
        o.model_path = parser.value(model);
    }
    if (parser.isSet(node)) {
        o.node = parser.value(node);
    }
    if (parser.isSet(onnxruntime)) {
        o.onnxruntime_dir = parser.value(onnxruntime);
    }
    if (parser.isSet(worker_script)) {
        o.worker_script = parser.value(worker_script);
    }
    // The value is read only if the option is set, because of the short circuit; an absent option
    // keeps the struct's default and is no error. The numeric options below follow the same
    // pattern.
    if (parser.isSet(forward_limit) && !read_int(parser.value(forward_limit), 1, 3600, o.forward_limit_s)) {
        parsed.error = QStringLiteral("--forward-limit-s takes seconds from 1 to 3600.");
        return parsed;
    }
    if (parser.isSet(restart_delay) &&
        !read_int(parser.value(restart_delay), 0, 600 * 1000, o.worker_restart_delay_ms)) {
        parsed.error = QStringLiteral("--worker-restart-delay-ms takes milliseconds from 0 to 600000.");
        return parsed;
    }
    // The lower bound is 1 because 0 already means the hardware's thread count in the options;
    // that choice is made by leaving the option out.
    if (parser.isSet(threads) && !read_int(parser.value(threads), 1, 1024, o.threads)) {
        parsed.error = QStringLiteral("--threads takes a count from 1 to 1024.");
        return parsed;
    }
    if (parser.isSet(bind)) {
        const QString text = parser.value(bind);
        const QHostAddress address(text);
        if (address.isNull()) {
            parsed.error = QStringLiteral("--bind takes a loopback IP address, not '%1'.").arg(text);
            return parsed;
        }
        if (!address.isLoopback()) {
            parsed.error = QStringLiteral("--bind %1 is not a loopback address; the service listens on loopback "
                                          "addresses only (127.0.0.0/8, ::1).")
                               .arg(text);
            return parsed;
        }
        o.bind = address;
    }
    if (parser.isSet(edge)) {
        if (!read_int(parser.value(edge), 16, max_segmentation_edge, o.edge)) {
            parsed.error = QStringLiteral("--edge takes a size from 16 to %1.").arg(max_segmentation_edge);
            return parsed;
        }
        // Records that the user chose the edge. The number alone cannot show it, since "--edge
        // 512" equals the default.
        o.edge_given = true;
    }
    if (parser.isSet(delay) && !read_int(parser.value(delay), 0, 3600 * 1000, o.result_delay_ms)) {
        parsed.error = QStringLiteral("--result-delay-ms takes milliseconds from 0 to 3600000.");
        return parsed;
    }
    // The two switches are direct-only, so in cloud mode they have been refused above and both
    // fields are false here.
    o.verbose = parser.isSet(verbose);
    o.shadow_whole_photo = parser.isSet(shadow_whole_photo);

    // This branch returns on its own, so in cloud mode the list of networks stays empty and the
    // port base keeps its default.
    if (cloud) {
        if (parser.isSet(port) && !read_int(parser.value(port), 0, 65535, o.port)) {
            parsed.error = QStringLiteral("--port takes a port from 0 to 65535.");
            return parsed;
        }
        o.token = parser.value(token);
        // An absent option also yields an empty value, and empty means that any token is accepted.
        // An explicitly empty --token is therefore an error; otherwise an unset shell variable
        // would quietly widen what the service accepts.
        if (parser.isSet(token) && o.token.isEmpty()) {
            parsed.error = QStringLiteral("--token takes a non-empty token.");
            return parsed;
        }
        // Starts with every code; --grant replaces this set and does not add to it.
        o.grants = cloud_order_codes();
        if (parser.isSet(grant)) {
            o.grants.clear();
            // Empty parts are dropped, so "--grant ," leaves no code granted and is still valid,
            // unlike an empty --networks, which is an error.
            for (const QString& raw : parser.value(grant).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                const QString code = raw.trimmed();
                if (!cloud_order_codes().contains(code)) {
                    // Both texts go into one arg() call, which substitutes them in a single pass.
                    // With chained calls, a "%2" typed by the user as a code would itself be
                    // replaced by the list.
                    parsed.error = QStringLiteral("Unknown order code '%1' (known: %2).")
                                       .arg(code, cloud_order_codes().join(QStringLiteral(", ")));
                    return parsed;
                }
                // A repeated code is kept once, at its first position.
                if (!o.grants.contains(code)) {
                    o.grants << code;
                }
            }
        }
        if (parser.isSet(rounds) && !read_int(parser.value(rounds), 0, 1000000, o.result_rounds)) {
            parsed.error = QStringLiteral("--result-rounds takes a count from 0 to 1000000.");
            return parsed;
        }
        if (parser.isSet(retry_delay) && !read_int(parser.value(retry_delay), 0, 3600 * 1000, o.retry_delay_ms)) {
            parsed.error = QStringLiteral("--retry-delay-ms takes milliseconds from 0 to 3600000.");
            return parsed;
        }
        o.tls_certificate = parser.value(tls_certificate);
        o.tls_key = parser.value(tls_key);
        // Compares whether the options were given, so exactly one of the two is an error, while
        // both or neither pass. The files themselves are not opened here.
        if (parser.isSet(tls_certificate) != parser.isSet(tls_key)) {
            parsed.error = QStringLiteral("--tls-cert and --tls-key go together.");
            return parsed;
        }
        return parsed;
    }

    // The defaults run through the same loop as typed keys, so both get the same lookup and the
    // same port check.
    const QStringList keys = parser.isSet(networks)
                                 ? parser.value(networks).split(QLatin1Char(','), Qt::SkipEmptyParts)
                                 : default_network_keys();
    // Held in a local because find_if needs begin and end of the same list, and each call of
    // servable_networks returns a new one. The found iterator also points into it.
    const QList<served_network> servable = servable_networks();
    for (const QString& raw : keys) {
        // Allows blanks around the commas, as in "CarSegNet, TavinNet" in quotes. The comparison
        // itself is exact, including upper and lower case.
        const QString key = raw.trimmed();
        auto found = std::find_if(servable.begin(), servable.end(),
                                  [&](const served_network& n) { return n.key == key; });
        if (found == servable.end()) {
            QStringList known;
            for (const served_network& n : servable) {
                known << n.key;
            }
            parsed.error = QStringLiteral("Unknown or unserved network '%1' (served: %2).").arg(key, known.join(", "));
            return parsed;
        }
        // Naming a network twice would ask for the same port twice, so later repeats are skipped.
        // The order is that of first mention, not that of the table.
        if (std::none_of(o.networks.begin(), o.networks.end(), [&](const served_network& n) { return n.key == key; })) {
            o.networks.append(*found);
        }
    }
    // Reached with "--networks ," or an empty value, where splitting leaves no parts and the loop
    // above never runs.
    if (o.networks.isEmpty()) {
        parsed.error = QStringLiteral("--networks names no network.");
        return parsed;
    }

    if (parser.isSet(port_base)) {
        // The base may be negative, because it is not a port itself; only the ports computed from
        // it must be valid, and the loop below decides that.
        if (!read_int(parser.value(port_base), -65535, 65535, o.port_base)) {
            parsed.error = QStringLiteral("--port-base takes a number.");
            return parsed;
        }
    }
    // Runs after both the networks and the base are final, and also when the base is the default.
    // One network out of range rejects the whole command line, so that the service does not open
    // just some of the networks asked for.
    for (const served_network& n : o.networks) {
        const int port = DirectMLService::network_port(DirectMLService::ServiceType(n.port), o.port_base);
        if (port < 1 || port > 65535) {
            parsed.error = QStringLiteral("Port base %1 puts %2's port (%3) out of range.")
                               .arg(o.port_base)
                               .arg(n.key)
                               .arg(port);
            return parsed;
        }
    }
    return parsed;
}

QStringList connection_strings(const QList<served_network>& networks, const QHostAddress& bind, int port_base)
{
    QString host = bind.toString();
    // An IPv6 address contains colons itself, so without the brackets the base appended below
    // could not be told from its last group.
    if (bind.protocol() == QAbstractSocket::IPv6Protocol) {
        host = QLatin1Char('[') + host + QLatin1Char(']');
    }
    // The number after the host is the port base shared by the networks, not the port of one of
    // them.
    if (port_base != DirectMLService::default_port_base) {
        host += QLatin1Char(':') + QString::number(port_base);
    }
    const QMetaEnum processes = QMetaEnum::fromType<enums::MLProcess>();
    QStringList strings;
    // Walking the enum through its meta-object means that a process added to MLProcess is
    // considered here without a change to this function.
    for (int i = 0; i < processes.keyCount(); ++i) {
        const auto process = enums::MLProcess(processes.value(i));
        const QList<DirectMLService::ServiceType> needed = DirectMLService::networks_of(process).values();
        // The test for an empty set matters because all_of is true on an empty range: a process
        // that needs no network would otherwise be listed as served. Each needed type is compared
        // with the port field, which holds the enumerator's value.
        const bool served = !needed.isEmpty() && std::all_of(needed.begin(), needed.end(), [&](auto type) {
            return std::any_of(networks.begin(), networks.end(),
                               [&](const served_network& n) { return n.port == int(type); });
        });
        if (served) {
            strings << QStringLiteral("direct://%1/%2").arg(host, QLatin1String(processes.key(i)));
        }
    }
    return strings;
}

// A process is listed only if all its codes are granted. With car_bgr_indoor and car_bgr_indoor_hd
// the result is CarBackgroundRemoval alone; adding car_shg also brings
// CarBackgroundRemovalWithShadowGen, and car_bgr_indoor by itself brings neither.
QStringList cloud_connection_strings(const QStringList& grants, const QString& base_url)
{
    // Unlike in connection_strings, the processes are written out by hand, so a new one appears in
    // cloud mode only after a row with its codes is added. The table is static and so is built
    // once, on the first call.
    static const QList<QPair<const char*, QStringList>> needs = {
        {"CarBackgroundRemoval", {QStringLiteral("car_bgr_indoor"), QStringLiteral("car_bgr_indoor_hd")}},
        {"CarBackgroundRemovalWithShadowGen",
         {QStringLiteral("car_bgr_indoor"), QStringLiteral("car_bgr_indoor_hd"), QStringLiteral("car_shg")}},
        {"TavinBackgroundRemoval", {QStringLiteral("tavin_bgr")}},
        {"GenericBackgroundRemoval", {QStringLiteral("generic_bgr_sd"), QStringLiteral("generic_bgr_hd")}},
        {"FashionBackgroundRemoval", {QStringLiteral("fashion_bgr_sd"), QStringLiteral("fashion_bgr_hd")}},
    };
    QStringList strings;
    for (const auto& process : needs) {
        if (std::all_of(process.second.begin(), process.second.end(),
                        [&](const QString& code) { return grants.contains(code); })) {
            strings << QStringLiteral("velquor+%1/%2").arg(base_url, QLatin1String(process.first));
        }
    }
    return strings;
}

} // namespace olv_standin
