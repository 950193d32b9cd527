#include "ml/ml_integration.h"

#include "ml/ml_enums.h"
#include "ml/task_info.h"

#include <QAbstractSocket>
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
    qRegisterMetaType<QAbstractSocket::SocketState>("QAbstractSocket::SocketState");
    qRegisterMetaType<task_step>("task_step");
    qRegisterMetaType<generative_canvas_details>("generative_canvas_details");
    qRegisterMetaType<task_info>("task_info");
    // The record always travels as a pointer, also through slots invoked by
    // name, which look the argument's type up by its name.
    qRegisterMetaType<task_info*>("task_info*");
    // An enumeration of the enums meta-object: queued by its qualified name.
    qRegisterMetaType<enums::StableOrderCode>("enums::StableOrderCode");
    qRegisterMetaType<ml_service_input_def>("ml_service_input_def");
    qRegisterMetaType<ml_service_output_def>("ml_service_output_def");
    qRegisterMetaType<olv::ml_integration::integration_status>("olv::ml_integration::integration_status");
}

bool ml_integration::generate_shadow_mask_available() const
{
    return shadow_mask_available_answer.value_or(false);
}

void ml_integration::set_generate_shadow_mask_available(bool available)
{
    shadow_mask_available_answer = available;
}

} // namespace olv
