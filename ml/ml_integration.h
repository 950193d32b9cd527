#pragma once

#include <QObject>
#include <QString>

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

    // True only when the configured process generates shadow masks.
    bool generate_shadow_mask_available() const;

    bool is_initialised() const { return initialised; }

signals:
    void status_changed(olv::ml_integration::integration_status status);

private:
    bool initialised = false;
};

} // namespace olv

Q_DECLARE_METATYPE(olv::ml_integration::integration_status)
