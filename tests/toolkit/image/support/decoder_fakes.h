#pragma once

// Stand-ins for the image decoder program in tests: small sh scripts written
// into a temporary folder, the variable OLV_IMAGE_DECODER that points the
// toolkit at one of them, and the bytes of replies made by hand.

#include "olv/image/image_decoder_reply.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <optional>
#include <string>

namespace decoder_fakes {

// A folder of fake decoder programs.
class fake_programs
{
public:
    fake_programs();

    bool valid() const { return dir_.isValid(); }
    // The path of an executable sh script with body after "#!/bin/sh".
    std::string program(const QString& name, const QByteArray& body);
    // A program that writes reply_bytes as its reply and exits with 0.
    std::string replying(const QString& name, const QByteArray& reply_bytes);
    // A file of the folder (written with bytes), as a path for a script.
    QString file(const QString& name, const QByteArray& bytes);

private:
    QTemporaryDir dir_;
};

// A reply header (with the image decoder's magic, or the one given)
// followed by payload.
QByteArray reply(std::uint32_t status, std::uint64_t width, std::uint64_t height, std::uint64_t payload_bytes,
    const QByteArray& payload, const char (&magic)[8] = olv::image_decoder_magic);

// Sets the environment variable variable to path for the scope and restores
// what was there.
class scoped_decoder
{
public:
    scoped_decoder(const char* variable, const std::string& path);
    scoped_decoder(const scoped_decoder&) = delete;
    scoped_decoder& operator=(const scoped_decoder&) = delete;
    ~scoped_decoder();

private:
    const char* variable_;
    std::optional<std::string> previous_;
};

// OLV_IMAGE_DECODER for the scope.
class scoped_image_decoder : public scoped_decoder
{
public:
    explicit scoped_image_decoder(const std::string& path) : scoped_decoder("OLV_IMAGE_DECODER", path) {}
};

} // namespace decoder_fakes
