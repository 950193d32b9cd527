/*
 * Supplies the parts of an ML service that do not depend on how it is reached: the process table,
 * the failure handling of an order's handle and the reader of JSON definitions. The constructor
 * fills the table, and a row of it answers whether a given service defines the codes that row
 * needs. parse_service_io_def turns one order code's JSON into an MLServiceIODef; an unreadable
 * size makes it fail, while an unknown image or output type is only logged. A failing handle sets
 * its error fields first and emits finished last.
 */
#include "ml/ml_service_interface.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QVariantList>
#include <QVariantMap>
#include <QLoggingCategory>
#include <QMessageLogger>
#include <QMetaEnum>
#include <QMutex>
#include <QMutexLocker>

#include <utility>

namespace {

// Stops at the first code without a definition. An empty set gives true, which is why
// can_perform_hd has to test hd_capable as well. The service must not be null here; both callers
// test that first.
bool all_defined(MLServiceInterface* service, const QSet<enums::StableOrderCode>& codes)
{
    for (enums::StableOrderCode code : codes) {
        if (!service->haveServiceIODef(code)) {
            return false;
        }
    }
    return true;
}

// Reads a square size from a JSON array of two equal numbers. On failure a
// critical message names the order and the label, and no size is returned.
std::optional<QSize> read_square_size(const QLoggingCategory& category, const QJsonValue& value,
                                      const QString& order_name, const char* label)
{
    const auto critical = [&](const char* format) {
        if (category.isCriticalEnabled()) {
            QMessageLogger(nullptr, 0, nullptr, category.categoryName())
                .critical(format, qUtf8Printable(order_name), label);
        }
    };
    // A missing key or a value that is no array becomes an empty array here, so the size test
    // refuses it too.
    const QJsonArray array = value.toArray();
    if (array.size() != 2 || !array.at(0).isDouble() || !array.at(1).isDouble()) {
        critical("Invalid %s for %s: Must contain two numbers.");
        return std::nullopt;
    }
    // toInt gives 0 for a number without an exact int value, which the next
    // test refuses.
    const int first = array.at(0).toInt();
    const int second = array.at(1).toInt();
    // Equality carries the first test over to the second number: [1024, 1024] passes, [1024, 768]
    // and [0, 0] are refused.
    if (first <= 0 || first != second) {
        critical("Invalid %s for %s: Values must be equal and > 0.");
        return std::nullopt;
    }
    static_assert(MLServiceInterface::max_image_edge == 4096, "the message below names the bound");
    if (first > MLServiceInterface::max_image_edge) {
        critical("Invalid %s for %s: Values must not exceed 4096.");
        return std::nullopt;
    }
    return QSize(first, second);
}

// A JSON value as a variant, every number as a double (integral numbers
// included), arrays as lists and objects as maps.
QVariant variant_of(const QJsonValue& value)
{
    // Lists and maps are walked here instead of being left to toVariant, so that nested numbers
    // become doubles too: {"a": [1, 2.5]} gives a map whose list holds 1.0 and 2.5.
    switch (value.type()) {
    case QJsonValue::Double:
        return QVariant(value.toDouble());
    case QJsonValue::Array: {
        QVariantList list;
        const QJsonArray array = value.toArray();
        list.reserve(array.size());
        for (const QJsonValue& element : array) {
            list.append(variant_of(element));
        }
        return list;
    }
    case QJsonValue::Object: {
        QVariantMap map;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            map.insert(it.key(), variant_of(it.value()));
        }
        return map;
    }
    default:
        return value.toVariant();
    }
}

// The format needs two %s places, filled with the order name and then the value.
void warn(const QLoggingCategory& category, const char* format, const QString& order_name, const QString& value)
{
    if (category.isWarningEnabled()) {
        QMessageLogger(nullptr, 0, nullptr, category.categoryName())
            .warning(format, qUtf8Printable(order_name), qUtf8Printable(value));
    }
}

} // namespace

bool ProcessInformation::can_perform(MLServiceInterface* service) const
{
    return service != nullptr && all_defined(service, sd_codes);
}

bool ProcessInformation::can_perform_hd(MLServiceInterface* service) const
{
    // The null test must come first, because all_defined calls the service. The standard codes are
    // required as well, since a high-definition run starts with the standard order.
    return service != nullptr && hd_capable && all_defined(service, sd_codes) && all_defined(service, hd_codes);
}

MLServiceHandle::MLServiceHandle()
    : QObject(nullptr)
{
}

// Records the failure without ending the order. The message may be empty, so ok, not error, tells
// whether the order failed.
void MLServiceHandle::mark_error(QString message)
{
    ok = false;
    error = message;
}

// The fields are set before the emit, so a directly connected slot already sees the failure.
// Nothing here touches the handle after the emit.
void MLServiceHandle::finish_with_error(QString message)
{
    mark_error(message);
    emit finished(this);
}

void MLServiceHandle::finish_for_memory(QString message)
{
    out_of_memory = true;
    finish_with_error(std::move(message));
}

QString MLServiceInterface::no_memory_to_send()
{
    // The literal's characters are static data that the returned string refers to, so no heap
    // memory is needed at the moment it has run out.
    return QStringLiteral("There was not enough memory to send the photo to the AI service; nothing was sent.");
}

MLServiceInterface::MLServiceInterface(QObject* parent)
    : QObject(parent)
{
    const auto add = [this](enums::MLProcess process, QSet<enums::StableOrderCode> sd,
                            QSet<enums::StableOrderCode> hd) {
        ProcessInformation row;
        // Has to be read before hd is moved from below.
        row.hd_capable = !hd.isEmpty();
        row.sd_codes = std::move(sd);
        row.hd_codes = std::move(hd);
        processes.insert(process, row);
    };
    using namespace enums;
    add(CarBackgroundRemoval, {Car_BackgroundRemoval_Studio_SD}, {Car_BackgroundRemoval_Studio_HD});
    // The high-definition set need not repeat Car_ShadowGen: can_perform_hd checks both sets of
    // the row.
    add(CarBackgroundRemovalWithShadowGen, {Car_BackgroundRemoval_Studio_SD, Car_ShadowGen},
        {Car_BackgroundRemoval_Studio_HD});
    // One code serves both variants here; listing it in the second set is what makes the row
    // hd_capable.
    add(TavinBackgroundRemoval, {Tavin_BackgroundRemoval}, {Tavin_BackgroundRemoval});
    add(GenericBackgroundRemoval, {Generic_Background_Removal_SD}, {Generic_Background_Removal_HD});
    add(FashionBackgroundRemoval, {Fashion_Background_Removal_SD}, {Fashion_Background_Removal_HD});
}

MLServiceInterface::~MLServiceInterface() = default;

QWidget* MLServiceInterface::createWidget(QWidget* parent)
{
    Q_UNUSED(parent);
    return nullptr;
}

void MLServiceInterface::refreshAvailableServices()
{
}

QString MLServiceInterface::backend() const
{
    return QString();
}

void MLServiceInterface::forgetOrder(task_info* info)
{
    Q_UNUSED(info);
}

ProcessInformation MLServiceInterface::process_information(enums::MLProcess process) const
{
    return processes.value(process);
}

// Stores the pointer only: an object set earlier is neither deleted nor told.
void MLServiceInterface::set_handle_private(MLServiceHandle* handle, QObject* data)
{
    if (handle != nullptr) {
        handle->private_data = data;
    }
}

QObject* MLServiceInterface::get_handle_private(MLServiceHandle* handle)
{
    return handle != nullptr ? handle->private_data : nullptr;
}

// The enum's meta data is looked up on the first call and kept; the mutex covers both that lookup
// and the later reads, so calls from several threads do not collide.
QString MLServiceInterface::stableOderCodeString(enums::StableOrderCode code)
{
    static QMutex mutex;
    static bool fetched = false;
    static QMetaEnum meta;
    QMutexLocker lock(&mutex);
    if (!fetched) {
        meta = QMetaEnum::fromType<enums::StableOrderCode>();
        fetched = true;
    }
    const char* key = meta.valueToKey(static_cast<int>(code));
    return key != nullptr ? QString::fromLatin1(key) : QString();
}

std::optional<MLServiceIODef> MLServiceInterface::parse_service_io_def(const QLoggingCategory& category,
                                                                       const QJsonObject& obj,
                                                                       const QString& order_name,
                                                                       const QString& input_key,
                                                                       const QString& output_key)
{
    // A missing member reads as an empty object. If both are missing, the call still succeeds: two
    // warnings are logged and the definition keeps image_type 0 and output_type 0.
    const QJsonObject input = obj.value(input_key).toObject();
    const QJsonObject output = obj.value(output_key).toObject();
    MLServiceIODef def;

    const QString image_type = input.value(QStringLiteral("image_type")).toString();
    if (image_type == QLatin1String("image_rgb")) {
        def.input.image_type = 2;
        const std::optional<QSize> size =
            read_square_size(category, input.value(QStringLiteral("image_size")), order_name, "input image_size");
        if (!size) {
            return std::nullopt;
        }
        // Set only for an RGB input; otherwise the size stays at its default of -1 by -1.
        def.input.image_size = *size;
    } else {
        warn(category, "Order code %s has image_type=%s. Assuming no image.", order_name, image_type);
    }

    def.input.parameters = variant_of(input.value(QStringLiteral("parameters")).toObject()).toMap();

    const QString output_type = output.value(QStringLiteral("output_type")).toString();
    def.output.output_type_name = output_type;
    // Both names mean a returned mask and share output type 3. This branch needs a valid input
    // image_size even when the input's image_type was not recognised above.
    if (output_type == QLatin1String("segmentation_result") || output_type == QLatin1String("generated_mask_result")) {
        def.output.output_type = 3;
        // The returned mask has the input's edge length: the size is read from
        // the input object.
        const std::optional<QSize> size =
            read_square_size(category, input.value(QStringLiteral("image_size")), order_name, "output image_size");
        if (!size) {
            return std::nullopt;
        }
        def.output.image_size = *size;
    } else {
        warn(category, "Order code %s has output_type=%s. Ignoring.", order_name, output_type);
    }
    return def;
}
