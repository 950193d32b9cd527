// account_standin: the loopback stand-in of the account web service for
// manual runs. It listens on 127.0.0.1, answers the sign-in and the token
// check as a service that accepts everyone would (or as a script says), and
// prints one line per request: the method, the target, the names of the
// headers and the size of the body (never their values: a request carries a
// password or a token).
//
//   account_standin [--port N] [--script FILE]
//
// FILE is a JSON object of request targets and answers (see load_script in
// tools/loopback_http/loopback_http_server.h). Start the application with
// MYOLV_SERVICE_URL=http://127.0.0.1:<port> to use it.

#include "tools/account_standin/account_standin.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringList>
#include <cstdio>

namespace {

void print_line(std::FILE* out, const QString& text)
{
    std::fputs(text.toUtf8().constData(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

void script_defaults(olv_standin::account_standin& standin)
{
    olv_standin::scripted_answer sign_in;
    sign_in.body = R"({"response":{"user":{"authentication_token":"standin-session"}}})";
    standin.script("/api/auth/login", sign_in);
    olv_standin::scripted_answer user;
    user.body = R"({"id":"standin-user","email":"someone@example.invalid","first_name":"Stand","last_name":"In"})";
    standin.script("/app-api/v1/users/me", user);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("account_standin"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Loopback stand-in of the account web service."));
    parser.addHelpOption();
    const QCommandLineOption port_option(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any free one)."),
                                         QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption script_option(QStringLiteral("script"),
                                           QStringLiteral("JSON file of request targets and their answers."),
                                           QStringLiteral("FILE"));
    parser.addOption(port_option);
    parser.addOption(script_option);
    parser.process(app);

    bool port_ok = false;
    const uint port = parser.value(port_option).toUInt(&port_ok);
    if (!port_ok || port > 65535) {
        print_line(stderr, QStringLiteral("--port: not a port number: %1").arg(parser.value(port_option)));
        return 1;
    }

    olv_standin::account_standin standin;
    script_defaults(standin);
    if (parser.isSet(script_option)) {
        QFile file(parser.value(script_option));
        if (!file.open(QIODevice::ReadOnly)) {
            print_line(stderr, QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
            return 1;
        }
        QJsonParseError parse_error;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parse_error);
        QString error;
        if (parse_error.error != QJsonParseError::NoError) {
            error = parse_error.errorString();
        } else if (!document.isObject()) {
            error = QStringLiteral("not a JSON object");
        } else {
            standin.load_script(document.object(), &error);
        }
        if (!error.isEmpty()) {
            print_line(stderr, QStringLiteral("%1: %2").arg(file.fileName(), error));
            return 1;
        }
    }
    if (!standin.listen(static_cast<quint16>(port))) {
        print_line(stderr, QStringLiteral("cannot listen on 127.0.0.1:%1").arg(port));
        return 2;
    }
    print_line(stdout, QStringLiteral("listening on %1").arg(standin.base_url()));
    QObject::connect(&standin, &olv_standin::account_standin::request_received, [&standin](int index) {
        const olv_standin::recorded_request request = standin.requests().at(index);
        QStringList names;
        for (const auto& header : request.headers) {
            names.append(QString::fromUtf8(header.first));
        }
        print_line(stdout, QStringLiteral("%1 %2 [%3] %4 bytes")
                               .arg(QString::fromUtf8(request.method), QString::fromUtf8(request.target),
                                    names.join(QLatin1Char(' ')))
                               .arg(request.body.size()));
    });
    return app.exec();
}
