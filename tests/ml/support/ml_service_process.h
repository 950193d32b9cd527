#pragma once
// The local direct ML service program (sarvelle_ml_service) started by a
// test as a QProcess on a free port base, with bounded waits for its
// "ready" line or its end, and a plain line client for one of its ports.

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTcpSocket>

namespace ml_test {

// The program as built beside the tests.
QString ml_service_program();

// True once the process has ended (gone, or a zombie no one reaped yet).
bool process_ended(qint64 pid);

// A port base b with b + offset free on 127.0.0.1 (the kernel's free port
// p, b = p - offset); 0 when none could be had.
int free_port_base(int offset);

class ml_service_process {
public:
    ml_service_process() = default;
    // Kills the program when it still runs.
    ~ml_service_process();

    void start(const QStringList& arguments);
    // Starts the program with "--port-base" on a free base for the port at
    // offset (free_port_base) and waits within bound_ms for its "ready" or
    // its end. Another process may take the probed port before the program
    // binds it: a program that ends because it cannot listen is started
    // again on a new base. The base last tried, 0 when none could be had;
    // wait_ready() and wait_end() then say how the start went.
    int start_on_free_base(const QStringList& arguments, int offset, int bound_ms = 120000);
    // True once the program printed "ready" (within bound_ms).
    bool wait_ready(int bound_ms = 120000);
    // True when the program ended within bound_ms; it is killed otherwise.
    bool wait_end(int bound_ms = 30000);

    // Standard output and error so far, as lines.
    QStringList output_lines();
    QString error_text();
    int exit_code() const { return process.exitCode(); }
    bool crashed() const { return process.exitStatus() == QProcess::CrashExit; }

    QProcess process;

private:
    QByteArray out_;
    QByteArray err_;
    void collect();
};

// A socket on one of the program's ports, reading whole JSON lines.
class line_client {
public:
    explicit line_client(int port);
    bool connected(int bound_ms = 10000);
    // The next line as a JSON object; empty when none arrives within bound_ms.
    QJsonObject next(int bound_ms = 60000);
    void send_line(const QByteArray& line);
    // Sends the image as a JPEG image line.
    void send_image(const QImage& image);

    QTcpSocket socket;
};

// The "parameters" a shadow network of the local service announces: the
// shadow generator's defaults (the margins as the single-precision values
// held as doubles) with "supports_hd_mode" as given.
QJsonObject expected_shadow_parameters(bool supports_hd_mode);

// A result's "image" decoded (8-bit grey), or a null image.
QImage result_mask(const QJsonObject& result);

// The application's mask (8-bit, photo size, 0 = subject) of a background
// removal of the photo through olv::ml_integration configured with the
// connection string, in standard or high definition; a null image and the
// reason in failure when there is none within bound_ms.
QImage integration_mask(const QString& connection_string, const QImage& photo, bool hd, QString& failure,
                        int bound_ms = 120000);

// The application's shadow mask (8-bit, photo size, 255 = no shadow) of a
// shadow generation for the photo and the object's bounds (photo pixels,
// inclusive corners) through olv::ml_integration configured with the
// connection string; a null image and the reason in failure when there is
// none within bound_ms.
QImage integration_shadow(const QString& connection_string, const QImage& photo, const QRect& object_bounds,
                          QString& failure, int bound_ms = 120000);

} // namespace ml_test
