/*
 * Sends the text through an unformatted write, so the stream's width and fill settings have no
 * effect.
 */
#include "olv/core/qstring_ostream.h"

#include <QByteArray>

std::ostream& operator<<(std::ostream& stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    stream.write(bytes.constData(), bytes.size());
    return stream;
}
