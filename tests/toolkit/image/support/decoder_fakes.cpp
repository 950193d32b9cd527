/*
 * Writes shell scripts that play the part of an image decoder, and swaps an environment variable
 * so that one of them is found. Scripts and reply bytes are files in one temporary folder, which
 * must outlive the use of the returned paths; a failed write or permission change comes back as an
 * empty path.
 */
#include "decoder_fakes.h"

#include <QFile>

#include <cstdlib>
#include <cstring>

namespace decoder_fakes {

fake_programs::fake_programs() = default;

QString fake_programs::file(const QString& name, const QByteArray& bytes)
{
    const QString path = dir_.filePath(name);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) {
        return QString();
    }
    return path;
}

std::string fake_programs::program(const QString& name, const QByteArray& body)
{
    const QString path = file(name, QByteArrayLiteral("#!/bin/sh\n") + body + '\n');
    if (path.isEmpty() || !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        return std::string();
    }
    return path.toStdString();
}

std::string fake_programs::replying(const QString& name, const QByteArray& reply_bytes)
{
    const QString path = file(name + QStringLiteral(".reply"), reply_bytes);
    // The reply goes to descriptor 4, which whoever starts the script must have opened. cat copies
    // the bytes from a file, so they may include zeros.
    return path.isEmpty() ? std::string() : program(name, "cat '" + path.toUtf8() + "' >&4");
}

QByteArray reply(std::uint32_t status, std::uint64_t width, std::uint64_t height, std::uint64_t payload_bytes,
    const QByteArray& payload, const char (&magic)[8])
{
    olv::decoder_reply_header header = olv::make_decoder_reply_header(status, width, height, payload_bytes);
    std::memcpy(header.magic, magic, sizeof(header.magic));
    return QByteArray(reinterpret_cast<const char*>(&header), int(sizeof(header))) + payload;
}

scoped_decoder::scoped_decoder(const char* variable, const std::string& path) : variable_(variable)
{
    if (const char* before = std::getenv(variable_)) {
        // Stays empty if the variable was unset, which the destructor tells apart from a variable
        // set to an empty string.
        previous_ = before;
    }
    setenv(variable_, path.c_str(), 1);
}

scoped_decoder::~scoped_decoder()
{
    if (previous_) {
        setenv(variable_, previous_->c_str(), 1);
    } else {
        unsetenv(variable_);
    }
}

} // namespace decoder_fakes
