#pragma once
// Where the account's sign-in token is kept between runs: never in a settings
// file. The keyring store keeps it in the desktop's keyring (the Secret
// Service, through QtKeychain); the memory store keeps it for the run only,
// when no keyring answers, and in tests.

#include <QHash>
#include <QString>

namespace myolv {

class token_store {
public:
    struct outcome {
        bool ok = true;
        // The value read; empty when the key is absent.
        QString value;
        // Why the store failed; never holds the token.
        QString error;
    };

    virtual ~token_store();

    virtual outcome read(const QString& key) = 0;
    virtual outcome write(const QString& key, const QString& value) = 0;
    // Removing an absent key succeeds.
    virtual outcome remove(const QString& key) = 0;
};

class memory_token_store : public token_store {
public:
    outcome read(const QString& key) override;
    outcome write(const QString& key, const QString& value) override;
    outcome remove(const QString& key) override;

private:
    QHash<QString, QString> values_;
};

// The desktop keyring under `service` (the organisation's name), without
// QtKeychain's plain-file fallback. Each call waits for the keyring at most
// `timeout_ms`; a keyring that is missing, locked, refuses or does not answer
// in time fails the call.
class keyring_token_store : public token_store {
public:
    explicit keyring_token_store(const QString& service, int timeout_ms = 5000);

    outcome read(const QString& key) override;
    outcome write(const QString& key, const QString& value) override;
    outcome remove(const QString& key) override;

private:
    QString service_;
    int timeout_ms_;
};

} // namespace myolv
