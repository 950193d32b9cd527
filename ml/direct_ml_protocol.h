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

// The image line of the bytes: {"img":"<standard Base64>"} in compact form
// and one newline.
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

} // namespace direct_ml_protocol
