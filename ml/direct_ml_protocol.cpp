/*
 * Turns an image into the line that is sent, cuts received bytes back into lines, and words what
 * is logged or shown to the user. The functions keep no state between calls: the unfinished line
 * belongs to the caller and is passed to cut_lines each time. image_line relies on image_line_size
 * for the exact length of its single buffer, so the two must change together. The user messages
 * are plain text, and one of them is later recognized by its wording.
 */
#include "ml/direct_ml_protocol.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <cstring>
#include <limits>
#include <new>

namespace direct_ml_protocol {

namespace {

constexpr char line_head[] = "{\"img\":\"";
constexpr char line_tail[] = "\"}\n";
// sizeof counts the terminating zero of the literal, which must not go into the line.
constexpr qint64 head_bytes = sizeof(line_head) - 1;
constexpr qint64 tail_bytes = sizeof(line_tail) - 1;

} // namespace

qint64 image_line_size(qint64 image_bytes)
{
    // The division comes first, so a partial group of three counts as a whole one: 4 bytes make (4
    // + 2) / 3 = 2 groups, 8 characters, and with 8 bytes of head and 3 of tail a line of 19.
    return head_bytes + (image_bytes + 2) / 3 * 4 + tail_bytes;
}

QByteArray image_line(const QByteArray& image)
{
    // The Base64 text goes straight into the line: neither a copy of it nor
    // a JSON document of it is made (the text needs no escaping).
    const qint64 size = image_line_size(image.size());
    // Beyond what a QByteArray (its header included) can hold.
    if (size > qint64(std::numeric_limits<int>::max()) - 64) {
        throw std::bad_alloc();
    }
    // The cast cannot overflow after the check above. The bytes may start uninitialized because
    // head, text and tail together overwrite every one of them.
    QByteArray line(int(size), Qt::Uninitialized);
    // The writes below go through a bare pointer and trust this length.
    if (line.size() != int(size)) {
        throw std::bad_alloc();
    }
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    char* out = line.data();
    std::memcpy(out, line_head, std::size_t(head_bytes));
    out += head_bytes;
    // Read as unsigned, because a byte from 0x80 up could otherwise be negative and spoil the
    // neighbouring bits of its group.
    const auto* in = reinterpret_cast<const unsigned char*>(image.constData());
    const int whole = image.size() / 3 * 3;
    for (int i = 0; i < whole; i += 3) {
        // Three bytes form 24 bits, read as four 6-bit indexes: "Man" becomes "TWFu". The top
        // index needs no mask, since nothing lies above bit 23.
        const unsigned group = unsigned(in[i]) << 16 | unsigned(in[i + 1]) << 8 | unsigned(in[i + 2]);
        *out++ = alphabet[group >> 18];
        *out++ = alphabet[(group >> 12) & 63];
        *out++ = alphabet[(group >> 6) & 63];
        *out++ = alphabet[group & 63];
    }
    const int rest = image.size() - whole;
    if (rest > 0) {
        // Missing bytes count as zero bits and are marked by padding: one byte left over gives two
        // characters and "==" ("M" becomes "TQ=="), two give three characters and "=".
        const unsigned group = unsigned(in[whole]) << 16 | (rest == 2 ? unsigned(in[whole + 1]) << 8 : 0u);
        *out++ = alphabet[group >> 18];
        *out++ = alphabet[(group >> 12) & 63];
        *out++ = rest == 2 ? alphabet[(group >> 6) & 63] : '=';
        *out++ = '=';
    }
    std::memcpy(out, line_tail, std::size_t(tail_bytes));
    return line;
}

bool cut_lines(QByteArray& line_buffer, const QByteArray& bytes,
               const std::function<void(const QByteArray& line)>& on_line)
{
    const int first_newline = bytes.indexOf('\n');
    if (first_newline < 0) {
        // Written as a subtraction because the sum of both sizes could overflow an int.
        if (bytes.size() > max_line_bytes - line_buffer.size()) {
            line_buffer.clear();
            return false;
        }
        // The buffer holds no newline, so a long line arriving in many pieces is not searched
        // again from its start with each piece.
        line_buffer.append(bytes);
        return true;
    }
    QByteArray data;
    // The swap leaves line_buffer empty, which is what the early returns below rely on to hand it
    // back cleared.
    data.swap(line_buffer);
    data.append(bytes);
    int start = 0;
    for (;;) {
        const int newline = data.indexOf('\n', start);
        if (newline < 0) {
            break;
        }
        // Lines before the overlong one have already gone to on_line.
        if (newline - start > max_line_bytes) {
            return false;
        }
        on_line(data.mid(start, newline - start + 1));
        start = newline + 1;
    }
    if (data.size() - start > max_line_bytes) {
        return false;
    }
    // With "ab" buffered, the bytes "c\nde" hand on "abc\n" and leave "de" here. The assignment
    // replaces whatever on_line may have put into line_buffer.
    line_buffer = data.mid(start);
    return true;
}

QString loggable(const QJsonObject& obj)
{
    // Changes go to this copy; the caller's object keeps its image. Only keys at the top level are
    // replaced, not those of nested objects.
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
    // A blank text would show the user an empty message, so the general wording steps in.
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

QString line_too_long(qint64 line_bytes)
{
    // The size needed is rounded up, so that a line one byte over 64 MiB reads as 65 MiB and not
    // as the limit itself.
    return QStringLiteral("The photo is too large for the AI service: it takes at most %1 MiB a request, and this one "
                          "needs %2 MiB. Nothing was sent.")
        .arg(max_line_bytes >> 20)
        .arg((line_bytes + (1 << 20) - 1) >> 20);
}

QString not_handed_over()
{
    return QStringLiteral("The photo could not be handed to the connection to the AI service; nothing was sent. "
                          "Try again.");
}

bool says_unreachable(const QString& message)
{
    // The other-user message carries a host and port, so it is known by its fixed parts; rewording
    // other_user means changing both strings here. A lost connection does not count as
    // unreachable.
    return message == not_ready() ||
           (message.startsWith(QStringLiteral("The AI service at ")) &&
            message.contains(QStringLiteral(" runs under another user account, ")));
}

} // namespace user_message

} // namespace direct_ml_protocol
