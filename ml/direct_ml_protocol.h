#pragma once
// The line protocol of the direct ML networks, as both ends speak it: every
// message is one JSON object in UTF-8 followed by one newline byte (0x0A).
// The client sends {"img":"<Base64 of the encoded image>"}; the network
// answers with "parameters", "queued", "result" and "error" lines.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>

namespace direct_ml_protocol {

// Longest line either end accepts, without its newline. A peer that sends
// more without a newline is dropped, so that it cannot fill the memory.
constexpr int max_line_bytes = 64 * 1024 * 1024;

// The length of the image line of image_bytes bytes, its newline included.
qint64 image_line_size(qint64 image_bytes);

// The image line of the bytes: {"img":"<standard Base64>"} in compact form
// and one newline, made in one allocation of image_line_size bytes. Throws
// std::bad_alloc when memory (or a QByteArray) cannot hold it.
QByteArray image_line(const QByteArray& image);

// Appends bytes to the unfinished line in line_buffer and hands every line
// completed by them, newline included, to on_line in order; what is left
// after the last newline stays in line_buffer. Returns false when a line
// (completed or not) is longer than max_line_bytes: line_buffer is then
// cleared and no further line of these bytes is handed on.
bool cut_lines(QByteArray& line_buffer, const QByteArray& bytes,
               const std::function<void(const QByteArray& line)>& on_line);

// The object in compact JSON for log lines and messages, with the image
// payloads ("img" and "image" strings) replaced by their length, so that no
// photo or mask ends up in a log.
QString loggable(const QJsonObject& obj);

// What a task that the direct service could not complete tells the user;
// the connection's own detail goes to the log.
namespace user_message {
// No network connection stands or it has not announced itself yet.
QString not_ready();
// The connection closed while an image waited for its answer.
QString connection_lost();
// The service answered "error"; text is its message (shortened).
QString service_error(const QString& text);
// The service answered "error" for a queued image whose computation failed;
// text is its message in the user's words, shown as it is (shortened).
QString computation_failed(const QString& text);
// The service sent a line that is not one of the protocol's.
QString unreadable_answer();
// The image's line is longer than the service takes (max_line_bytes): it
// was not sent.
QString line_too_long(qint64 line_bytes);
// The image could not be handed to the connection's socket for another
// reason: it was not sent.
QString not_handed_over();
// The listening end belongs to another user account: no photo was sent.
QString other_user(const QString& host, int port);
// True for the messages above that mean the service cannot be reached
// (not running or starting, another user's).
bool says_unreachable(const QString& message);
} // namespace user_message

} // namespace direct_ml_protocol
