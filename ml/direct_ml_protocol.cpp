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

} // namespace direct_ml_protocol
