#include "ml/direct_ml_protocol.h"

#include <QJsonDocument>
#include <QJsonValue>

namespace direct_ml_protocol {

QByteArray image_line(const QByteArray& image)
{
    QJsonObject obj;
    obj.insert(QStringLiteral("img"), QString::fromLatin1(image.toBase64()));
    QByteArray line = QJsonDocument(obj).toJson(QJsonDocument::Compact);
    line.append('\n');
    return line;
}

bool cut_lines(QByteArray& line_buffer, const QByteArray& bytes,
               const std::function<void(const QByteArray& line)>& on_line)
{
    const int first_newline = bytes.indexOf('\n');
    if (first_newline < 0) {
        if (bytes.size() > max_line_bytes - line_buffer.size()) {
            line_buffer.clear();
            return false;
        }
        line_buffer.append(bytes);
        return true;
    }
    QByteArray data;
    data.swap(line_buffer);
    data.append(bytes);
    int start = 0;
    for (;;) {
        const int newline = data.indexOf('\n', start);
        if (newline < 0) {
            break;
        }
        if (newline - start > max_line_bytes) {
            return false;
        }
        on_line(data.mid(start, newline - start + 1));
        start = newline + 1;
    }
    if (data.size() - start > max_line_bytes) {
        return false;
    }
    line_buffer = data.mid(start);
    return true;
}

QString loggable(const QJsonObject& obj)
{
    QJsonObject shown = obj;
    for (const QString& key : {QStringLiteral("img"), QStringLiteral("image")}) {
        const QJsonValue value = shown.value(key);
        if (value.isString()) {
            shown.insert(key, QStringLiteral("<%1 characters>").arg(value.toString().size()));
        }
    }
    return QString::fromUtf8(QJsonDocument(shown).toJson(QJsonDocument::Compact));
}

namespace user_message {

QString not_ready()
{
    return QStringLiteral("The AI service is not running or is still starting. Start it (./run.sh starts it with "
                          "the program) and wait until it is ready, then try again.");
}

QString connection_lost()
{
    return QStringLiteral("The connection to the AI service was lost before it answered. Try again once the "
                          "service runs.");
}

namespace {

QString shortened(const QString& text)
{
    constexpr int shown_chars = 300;
    return text.size() > shown_chars ? text.left(shown_chars) + QStringLiteral("...") : text;
}

} // namespace

QString service_error(const QString& text)
{
    return QStringLiteral("The AI service reported an error: %1").arg(shortened(text));
}

QString computation_failed(const QString& text)
{
    const QString shown = shortened(text.trimmed());
    return shown.isEmpty() ? service_error(text) : shown;
}

QString unreadable_answer()
{
    return QStringLiteral("The AI service sent an answer this program cannot read. Check that the configured "
                          "address is the AI service.");
}

QString other_user(const QString& host, int port)
{
    return QStringLiteral("The AI service at %1 port %2 runs under another user account, so no photo was sent to "
                          "it. Stop that program and start the service under your own account (./run.sh does).")
        .arg(host)
        .arg(port);
}

bool says_unreachable(const QString& message)
{
    return message == not_ready() ||
           (message.startsWith(QStringLiteral("The AI service at ")) &&
            message.contains(QStringLiteral(" runs under another user account, ")));
}

} // namespace user_message

} // namespace direct_ml_protocol
