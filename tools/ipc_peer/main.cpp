// ipc_peer: a stand-in for the companion program on the local command
// channel. It connects to the server of a name on 127.0.0.1, can send one
// command with typed key=value arguments and print the reply, and can answer
// incoming notices with fixed values.
//
//   ipc_peer --name olv.sarvelleai.ipc --command Query --string Value=IsBusy
//   ipc_peer --name NAME --answer-int SetMetadata=0 --wait 10000
//
// Standard output: "reply: <value>" for the reply and "notice: <command>
// <arguments>" for every answered notice, one line each. A value is its type
// and its text ("int 6", "string c1", "color #ff102030"); a map lists its
// entries as "map {Key=<value>, ...}", a list of strings its entries as
// "string list [\"a\", \"b\"]" and a list of values as "list [<value>, ...]",
// every entry in order. A string inside a list or a map is in double quotes,
// with a backslash before a quote or a backslash in it and a line end,
// carriage return or tab written as \n, \r or \t, so that an entry holding
// ", " ("Paris, 2019.jpg") reads as one entry and a message of several lines
// stays on its notice's line. Exit status: 0 done,
// 1 bad usage, 2 no connection, 3 no reply in time, 4 connection closed by
// the server.

#include "olv/ipc/ipc_v2_client.h"

#include <QColor>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <cstdio>
#include <functional>

namespace {

enum exit_status { done = 0, bad_usage = 1, no_connection = 2, no_reply = 3, closed_by_server = 4 };

void print_line(std::FILE* out, const QString& text)
{
    std::fputs(text.toUtf8().constData(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

// text in double quotes: a quote or a backslash in it after a backslash, a
// line end, carriage return or tab as \n, \r or \t.
QString quoted(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
            out += QLatin1Char('\\');
            out += c;
        } else if (c == QLatin1Char('\n')) {
            out += QLatin1String("\\n");
        } else if (c == QLatin1Char('\r')) {
            out += QLatin1String("\\r");
        } else if (c == QLatin1Char('\t')) {
            out += QLatin1String("\\t");
        } else {
            out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

// A value as its type and its text; nested: the value is an entry of a list
// or a map, where a string is quoted.
QString describe(const QVariant& value, bool nested = false)
{
    switch (value.userType()) {
    case QMetaType::UnknownType:
        return QStringLiteral("invalid");
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("bool true") : QStringLiteral("bool false");
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return QStringLiteral("int ") + value.toString();
    case QMetaType::QString:
        return QStringLiteral("string ") + (nested ? quoted(value.toString()) : value.toString());
    case QMetaType::QColor:
        return QStringLiteral("color ") + qvariant_cast<QColor>(value).name(QColor::HexArgb);
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        // A hash is printed as a map: its keys in order.
        QStringList entries;
        const QVariantMap map = value.toMap();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            entries << it.key() + QLatin1Char('=') + describe(it.value(), true);
        }
        return QStringLiteral("map {") + entries.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    case QMetaType::QStringList: {
        // QVariant::toString() gives a list's only entry and nothing for
        // two or more: every entry is printed here, in order.
        QStringList entries;
        for (const QString& entry : value.toStringList()) {
            entries << quoted(entry);
        }
        return QStringLiteral("string list [") + entries.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case QMetaType::QVariantList: {
        QStringList entries;
        for (const QVariant& entry : value.toList()) {
            entries << describe(entry, true);
        }
        return QStringLiteral("list [") + entries.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    default:
        return QString::fromLatin1(value.typeName()) + QLatin1Char(' ') + value.toString();
    }
}

// Splits "key=value" at the first '='.
bool split_pair(const QString& text, QString& key, QString& value)
{
    const int equals = text.indexOf(QLatin1Char('='));
    if (equals <= 0) {
        return false;
    }
    key = text.left(equals);
    value = text.mid(equals + 1);
    return true;
}

bool parse_bool(const QString& text, bool& value)
{
    const QString lower = text.toLower();
    if (lower == QLatin1String("true") || lower == QLatin1String("1") || lower == QLatin1String("yes")) {
        value = true;
        return true;
    }
    if (lower == QLatin1String("false") || lower == QLatin1String("0") || lower == QLatin1String("no")) {
        value = false;
        return true;
    }
    return false;
}

// Collects "key=value" options of the three value types into a map.
bool typed_pairs(const QCommandLineParser& parser, const QString& int_option, const QString& bool_option,
                 const QString& string_option, QVariantMap& map)
{
    for (const QString& item : parser.values(int_option)) {
        QString key, text;
        bool ok = false;
        const int number = split_pair(item, key, text) ? text.toInt(&ok) : 0;
        if (!ok) {
            print_line(stderr, QStringLiteral("ipc_peer: --%1 needs key=integer, got '%2'").arg(int_option, item));
            return false;
        }
        map.insert(key, number);
    }
    for (const QString& item : parser.values(bool_option)) {
        QString key, text;
        bool flag = false;
        if (!split_pair(item, key, text) || !parse_bool(text, flag)) {
            print_line(stderr, QStringLiteral("ipc_peer: --%1 needs key=true|false, got '%2'").arg(bool_option, item));
            return false;
        }
        map.insert(key, flag);
    }
    for (const QString& item : parser.values(string_option)) {
        QString key, text;
        if (!split_pair(item, key, text)) {
            print_line(stderr, QStringLiteral("ipc_peer: --%1 needs key=text, got '%2'").arg(string_option, item));
            return false;
        }
        map.insert(key, text);
    }
    return true;
}

// Runs the event loop until finished() holds or the deadline passes.
void run_until(const std::function<bool()>& finished, const QDeadlineTimer& deadline)
{
    if (finished()) {
        return;
    }
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (finished() || deadline.hasExpired()) {
            loop.quit();
        }
    });
    tick.start();
    loop.exec();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ipc_peer"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Stand-in for the companion program on the local command channel."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("name"), QStringLiteral("Server name to connect to."), QStringLiteral("name")},
        {QStringLiteral("command"), QStringLiteral("Command to send."), QStringLiteral("command")},
        {QStringLiteral("int"), QStringLiteral("Integer argument of the command."), QStringLiteral("key=value")},
        {QStringLiteral("bool"), QStringLiteral("Boolean argument of the command."), QStringLiteral("key=value")},
        {QStringLiteral("string"), QStringLiteral("String argument of the command."), QStringLiteral("key=value")},
        {QStringLiteral("timeout"), QStringLiteral("Milliseconds to wait for the reply (default 5000)."),
         QStringLiteral("ms"), QStringLiteral("5000")},
        {QStringLiteral("answer-int"), QStringLiteral("Answer the notice with this integer."),
         QStringLiteral("command=value")},
        {QStringLiteral("answer-bool"), QStringLiteral("Answer the notice with this boolean."),
         QStringLiteral("command=value")},
        {QStringLiteral("answer-string"), QStringLiteral("Answer the notice with this string."),
         QStringLiteral("command=value")},
        {QStringLiteral("wait"),
         QStringLiteral("Milliseconds to stay connected answering notices (ends early when the server closes)."),
         QStringLiteral("ms"), QStringLiteral("0")},
    });
    parser.process(app);

    const QString name = parser.value(QStringLiteral("name"));
    if (!parser.isSet(QStringLiteral("name"))) {
        print_line(stderr, QStringLiteral("ipc_peer: --name is required"));
        return bad_usage;
    }
    bool timeout_ok = false, wait_ok = false;
    const int timeout_ms = parser.value(QStringLiteral("timeout")).toInt(&timeout_ok);
    const int wait_ms = parser.value(QStringLiteral("wait")).toInt(&wait_ok);
    if (!timeout_ok || timeout_ms < 0 || !wait_ok || wait_ms < 0) {
        print_line(stderr, QStringLiteral("ipc_peer: --timeout and --wait take a number of milliseconds"));
        return bad_usage;
    }
    QVariantMap arguments;
    QVariantMap answers;
    if (!typed_pairs(parser, QStringLiteral("int"), QStringLiteral("bool"), QStringLiteral("string"), arguments) ||
        !typed_pairs(parser, QStringLiteral("answer-int"), QStringLiteral("answer-bool"),
                     QStringLiteral("answer-string"), answers)) {
        return bad_usage;
    }

    olv::ipc_v2_client client;
    for (auto it = answers.constBegin(); it != answers.constEnd(); ++it) {
        const QString notice = it.key();
        const QVariant answer = it.value();
        client.register_command(notice, [notice, answer](QVariantMap notice_arguments) {
            print_line(stdout, QStringLiteral("notice: %1 %2").arg(notice, describe(notice_arguments)));
            return answer;
        });
    }

    // A few attempts: each waits at most 100 ms, which a busy machine may
    // need more than once.
    bool connected = false;
    for (int attempt = 0; attempt < 5 && !connected; ++attempt) {
        connected = client.start(name);
    }
    if (!connected) {
        print_line(stderr, QStringLiteral("ipc_peer: cannot connect to server '%1' on 127.0.0.1:%2: %3")
                               .arg(name)
                               .arg(olv::ipc_v2::name_to_port(name))
                               .arg(client.errorString()));
        return no_connection;
    }

    int status = done;
    if (parser.isSet(QStringLiteral("command"))) {
        olv::ipc_v2_response* response = client.call_async(parser.value(QStringLiteral("command")), arguments);
        run_until([&] { return response->is_ready() || !client.is_connected(); }, QDeadlineTimer(timeout_ms));
        if (response->is_ready()) {
            print_line(stdout, QStringLiteral("reply: ") + describe(response->get_data()));
        } else if (!client.is_connected()) {
            print_line(stderr, QStringLiteral("ipc_peer: the server closed the connection before replying"));
            return closed_by_server;
        } else {
            print_line(stderr, QStringLiteral("ipc_peer: no reply within %1 ms").arg(timeout_ms));
            status = no_reply;
        }
    }

    if (wait_ms > 0 && client.is_connected()) {
        run_until([&] { return !client.is_connected(); }, QDeadlineTimer(wait_ms));
    }
    return status;
}
