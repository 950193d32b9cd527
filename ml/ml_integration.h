#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace olv {

// The one entry point of the ML service integration. The main window owns one
// instance, configures it with the ML connection string and stops it before
// it is destroyed.
class ml_integration : public QObject {
    Q_OBJECT
public:
    // Same numbers as the service status.
    enum integration_status : int { Unavailable = 0, Ready = 1, Busy = 2 };
    Q_ENUM(integration_status)

    explicit ml_integration(QObject* parent = nullptr);
    ~ml_integration() override;

    // Reads the connection string and starts worker_count task workers.
    // Does nothing when already initialised.
    void init(const QString& connection_string, int worker_count);
    // Drops pending work and ends the workers; the owner's last call.
    void stop();

    // Registers the meta-types that the integration's queued signals carry.
    static void register_metatypes();

    // True only when the configured process generates shadow masks, or the
    // answer given to set_generate_shadow_mask_available.
    bool generate_shadow_mask_available() const;
    // Fixes the answer of generate_shadow_mask_available from now on (a seam
    // for tests of the callers).
    void set_generate_shadow_mask_available(bool available);

    bool is_initialised() const { return initialised; }

signals:
    void status_changed(olv::ml_integration::integration_status status);

private:
    bool initialised = false;
    std::optional<bool> shadow_mask_available_answer;
};

} // namespace olv

Q_DECLARE_METATYPE(olv::ml_integration::integration_status)
