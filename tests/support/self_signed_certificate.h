#pragma once
// A throw-away self-signed certificate for 127.0.0.1 and its private key, made
// with the openssl command, for the TLS mode of the loopback HTTP server.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace olv_test {

// Writes both as PEM; false with a message when openssl fails.
inline bool make_self_signed_certificate(QByteArray* certificate_pem, QByteArray* key_pem, QString* error)
{
    QTemporaryDir dir;
    if (!dir.isValid()) {
        *error = dir.errorString();
        return false;
    }
    const QString certificate_path = dir.filePath(QStringLiteral("certificate.pem"));
    const QString key_path = dir.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-keyout"), key_path, QStringLiteral("-out"),
                   certificate_path, QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1")});
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        *error = QStringLiteral("openssl failed: %1 %2")
                     .arg(openssl.errorString(), QString::fromLocal8Bit(openssl.readAll()));
        return false;
    }
    QFile certificate(certificate_path);
    QFile key(key_path);
    if (!certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read what openssl wrote");
        return false;
    }
    *certificate_pem = certificate.readAll();
    *key_pem = key.readAll();
    return true;
}

} // namespace olv_test
