#include "ml/ml_integration.h"

#include <QMetaType>

namespace olv {

ml_integration::ml_integration(QObject* parent)
    : QObject(parent)
{
}

ml_integration::~ml_integration() = default;

void ml_integration::init(const QString& connection_string, int worker_count)
{
    // No service is configured yet: the integration stays uninitialised and
    // every request answers that no ML service is available.
    Q_UNUSED(connection_string);
    Q_UNUSED(worker_count);
}

void ml_integration::stop()
{
    initialised = false;
}

void ml_integration::register_metatypes()
{
    qRegisterMetaType<olv::ml_integration::integration_status>("olv::ml_integration::integration_status");
}

bool ml_integration::generate_shadow_mask_available() const
{
    return false;
}

} // namespace olv
