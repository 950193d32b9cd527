/*
 * Runs the ML service program as a child process for a test, talks to its ports line by line, and
 * runs whole tasks against a service through olv::ml_integration. Output is gathered by collect()
 * into two growing buffers, which the start-up waits read to tell a start that worked from one
 * that failed. The waits for readiness, lines and results go through wait_for(), so Qt events are
 * still handled meanwhile.
 */
#include "support/ml_service_process.h"
#include "../../support/test_paths.h"

#include "support/ml_images.h"
#include "support/task_handle_log.h"

#include "ml/direct_ml_protocol.h"
#include "ml/ml_integration.h"

#include <QFile>
#include <QJsonDocument>
#include <QTcpServer>

#include <any>
#include <functional>
#include <memory>

namespace ml_test {

QString ml_service_program()
{
    return olv_test::build_path(QStringLiteral("tools/ml_service/sarvelle_ml_service"));
}

bool process_ended(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return true;
    }
    // The state follows the command name in parentheses.
    const QByteArray text = stat.readAll();
    // The command name may itself hold parentheses, so the last one is taken: in "42 (a) b) Z 1"
    // the state Z stands two characters after it. A text too short to hold a state counts as
    // ended.
    const int paren = text.lastIndexOf(')');
    return paren < 0 || paren + 2 >= text.size() || text.at(paren + 2) == 'Z';
}

int free_port_base(int offset)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) {
            return 0;
        }
        // Every segmentation network's port (base + 100 to base + 300) must
        // be a port.
        const int base = probe.serverPort() - offset;
        // With offset 100, a probed port 40100 gives base 40000, which passes; port 65400 gives
        // 65300, whose base + 300 is 65600, so another port is tried. The probe closes when it
        // leaves scope, which frees the port for the program.
        if (base + 100 >= 1 && base + 300 <= 65535) {
            return base;
        }
    }
    return 0;
}

ml_service_process::~ml_service_process()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(10000);
    }
}

void ml_service_process::start(const QStringList& arguments)
{
    process.start(ml_service_program(), arguments);
}

int ml_service_process::start_on_free_base(const QStringList& arguments, int offset, int bound_ms)
{
    int base = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        base = free_port_base(offset);
        if (base == 0) {
            return 0;
        }
        // Text of an earlier attempt must go, or its listen error would be taken for this
        // attempt's.
        out_.clear();
        err_.clear();
        process.start(ml_service_program(), arguments + QStringList{QStringLiteral("--port-base"), QString::number(base)});
        wait_for(
            [this] {
                collect();
                return output_lines().contains(QStringLiteral("ready")) || process.state() == QProcess::NotRunning;
            },
            bound_ms);
        // Only an end with the listen error leads to another attempt. A program still running when
        // the wait is over, ready or not, or one that ended for another reason, leaves this base
        // as the answer.
        if (process.state() != QProcess::NotRunning || !error_text().contains(QStringLiteral("cannot listen on "))) {
            return base;
        }
    }
    return base;
}

void ml_service_process::collect()
{
    // readAll empties the process's own buffers, so the bytes are appended here or earlier lines
    // would be lost.
    out_ += process.readAllStandardOutput();
    err_ += process.readAllStandardError();
}

bool ml_service_process::wait_ready(int bound_ms)
{
    // Stopping at the program's end as well spares the full wait after a failed start; that is why
    // the ready line is checked again afterwards.
    const bool ready = wait_for(
        [this] {
            collect();
            return output_lines().contains(QStringLiteral("ready")) || process.state() == QProcess::NotRunning;
        },
        bound_ms);
    collect();
    return ready && output_lines().contains(QStringLiteral("ready"));
}

bool ml_service_process::wait_end(int bound_ms)
{
    const bool ended = wait_for([this] { return process.state() == QProcess::NotRunning; }, bound_ms);
    if (!ended) {
        process.kill();
        process.waitForFinished(10000);
    }
    collect();
    return ended;
}

QStringList ml_service_process::output_lines()
{
    collect();
    // The whole buffer is decoded each time, so a character split between two reads still comes
    // out right once both parts are in.
    return QString::fromUtf8(out_).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString ml_service_process::error_text()
{
    collect();
    return QString::fromUtf8(err_);
}

line_client::line_client(int port)
{
    // The connection is made asynchronously; connected() waits for it.
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
}

bool line_client::connected(int bound_ms)
{
    return wait_for([this] { return socket.state() == QAbstractSocket::ConnectedState; }, bound_ms);
}

QJsonObject line_client::next(int bound_ms)
{
    // canReadLine() needs the newline, so half a line stays buffered for a later call.
    if (!wait_for([this] { return socket.canReadLine(); }, bound_ms)) {
        return {};
    }
    // A line that is not a JSON object also gives an empty object, just like a timeout.
    return QJsonDocument::fromJson(socket.readLine()).object();
}

void line_client::send_line(const QByteArray& line)
{
    socket.write(line + '\n');
    socket.flush();
}

void line_client::send_image(const QImage& image)
{
    socket.write(direct_ml_protocol::image_line(encoded_as(image.convertToFormat(QImage::Format_RGB888), "JPEG")));
    socket.flush();
}

QJsonObject expected_shadow_parameters(bool supports_hd_mode)
{
    // The margins must keep these digits: a plain 0.1 is a different double and would compare
    // unequal.
    return QJsonObject{
        {"supports_hd_mode", supports_hd_mode},
        {"extra_space_left_right", 0.10000000149011612},
        {"extra_space_top", 0.05000000074505806},
        {"extra_space_bottom", 0.3499999940395355},
        {"generated_shadow_mask_is_inverted", false},
        {"generated_shadow_mask_cutoff_percent", 0.95},
        {"generated_shadow_mask_target_diff", 16},
        {"generated_shadow_mask_histogram_safety_margin", 4},
    };
}

QImage result_mask(const QJsonObject& result)
{
    QImage mask;
    mask.loadFromData(QByteArray::fromBase64(result.value(QStringLiteral("image")).toString().toLatin1()), "PNG");
    return mask;
}

namespace {

// Runs one task through olv::ml_integration configured with the connection
// string: waits until offered(integration) holds, starts the task and
// returns its 8-bit result as a grey image (a null image and the reason in
// failure when there is none within bound_ms).
QImage integration_result(const QString& connection_string, QString& failure, int bound_ms,
                          const std::function<bool(const olv::ml_integration& integration)>& offered,
                          const std::function<olv::ml_task_handle*(olv::ml_integration& integration)>& start_task)
{
    // What the application registers at start-up.
    olv::ml_integration::register_metatypes();
    olv::ml_integration integration;
    integration.init(connection_string, 1);
    QImage mask;
    if (!integration.is_initialised()) {
        failure = QStringLiteral("the integration does not take %1").arg(connection_string);
        return mask;
    }
    if (!wait_for([&] { return offered(integration); }, bound_ms)) {
        failure = QStringLiteral("the service never offered its networks");
        integration.stop();
        return mask;
    }
    olv::ml_task_handle* handle = start_task(integration);
    if (handle == nullptr) {
        failure = QStringLiteral("no task handle");
        integration.stop();
        return mask;
    }
    handle_log log(handle);
    // Ending is not enough: without "finished true" among the events the task counts as failed,
    // and the recorded events become the reason.
    if (!log.wait_end(bound_ms) || !log.events.contains(QStringLiteral("finished true"))) {
        failure = log.events.join(QStringLiteral("; "));
        integration.stop();
        return mask;
    }
    using mask8 = olv::image_unified<olv::image_simple<1, unsigned char>>;
    const std::any result = handle->get_result();
    // The pointer form of any_cast gives null for another type instead of throwing. m points into
    // result, which therefore has to outlive the copy.
    if (const mask8* m = std::any_cast<mask8>(&result)) {
        mask = QImage(m->width, m->height, QImage::Format_Grayscale8);
        for (int y = 0; y < m->height; ++y) {
            // The source rows are read as packed, while QImage pads its rows to 4 bytes: at width
            // 5, row 1 starts at byte 5 in one and at byte 8 in the other.
            std::copy_n(m->data + size_t(y) * size_t(m->width), m->width, mask.scanLine(y));
        }
    } else {
        failure = QStringLiteral("the result is not an 8-bit mask");
    }
    integration.stop();
    return mask;
}

olv::image_unified<olv::image_freeimage> integration_photo(const QImage& photo)
{
    // RGB32 makes pixel() return 0xFFRRGGBB, so the photo is passed on opaque.
    const QImage rgb = photo.convertToFormat(QImage::Format_RGB32);
    return photo_of(rgb.width(), rgb.height(), [&](int x, int y) { return std::uint32_t(rgb.pixel(x, y)); });
}

} // namespace

QImage integration_mask(const QString& connection_string, const QImage& photo, bool hd, QString& failure,
                        int bound_ms)
{
    // The wait is for high definition background removal even when hd is false, so a service
    // without it fails in both modes.
    return integration_result(
        connection_string, failure, bound_ms,
        [](const olv::ml_integration& integration) { return integration.hd_background_removal_available(); },
        [&](olv::ml_integration& integration) {
            return integration.get_background_mask(integration_photo(photo), hd);
        });
}

QImage integration_shadow(const QString& connection_string, const QImage& photo, const QRect& object_bounds,
                          QString& failure, int bound_ms)
{
    return integration_result(
        connection_string, failure, bound_ms,
        [](const olv::ml_integration& integration) {
            MLServiceInterface* service = integration.details()->service;
            return service != nullptr && service->haveServiceIODef(enums::Car_ShadowGen);
        },
        [&](olv::ml_integration& integration) {
            return integration.generate_shadow_mask(integration_photo(photo), object_bounds);
        });
}

} // namespace ml_test
