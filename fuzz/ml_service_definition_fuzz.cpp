// An ML service's input and output definition of one order code, as a
// service announces it: any JSON text is read under both the direct service's
// member names and the cloud service's. A definition that is read must hold
// sizes within the allocation bound and only the known types, and its
// parameters hold every number as a double.
#include "ml/ml_service_interface.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QVariant>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Turns each input into one JSON object and has it parsed twice, once per set of member names.
// Each result goes through check, which calls fail on a broken rule, and the abort there is what
// makes the fuzzer keep the input. Only the message handler and the logging category outlive a
// call.
void fail(const char* what)
{
    std::fprintf(stderr, "ml_service_definition: %s\n", what);
    std::abort();
}

void ignore_message(QtMsgType, const QMessageLogContext&, const QString&)
{
}

// Neither QSize(-1, -1), which stands for no size here, nor 0 by 0 passes; 640 by 480 fails
// because the sides differ.
bool valid_edge(const QSize& size)
{
    return size.width() == size.height() && size.width() > 0 && size.width() <= MLServiceInterface::max_image_edge;
}

// Goes down through lists and maps, so an integer nested at any depth is found; strings, booleans
// and null pass.
void check_numbers(const QVariant& value)
{
    switch (value.type()) {
    case QVariant::Int:
    case QVariant::UInt:
    case QVariant::LongLong:
    case QVariant::ULongLong:
        fail("a parameter number that is not a double");
        break;
    case QVariant::List:
        for (const QVariant& element : value.toList()) {
            check_numbers(element);
        }
        break;
    case QVariant::Map: {
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            check_numbers(it.value());
        }
        break;
    }
    default:
        break;
    }
}

void check(const std::optional<MLServiceIODef>& def)
{
    // A refused definition is a valid outcome, so it ends the check without failing.
    if (!def) {
        return;
    }
    const ml_service_input_def& in = def->input;
    const ml_service_output_def& out = def->output;
    if (in.image_type == 2) {
        if (!valid_edge(in.image_size)) {
            fail("an RGB input without a valid size");
        }
    } else if (in.image_type != 0 || in.image_size != QSize(-1, -1)) {
        fail("an input without image that has a type or a size");
    }
    if (out.output_type == 3) {
        if (!valid_edge(out.image_size)) {
            fail("a mask output without a valid size");
        }
        // The sizes are compared only for an RGB input, since an input of type 0 has no size to
        // match.
        if (in.image_type == 2 && out.image_size != in.image_size) {
            fail("a mask output whose size differs from the input's");
        }
    } else if (out.output_type != 0 || out.image_size != QSize(-1, -1)) {
        fail("an unknown output that has a type or a size");
    }
    check_numbers(in.parameters);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The comma expression installs the handler and yields true, so the static initialiser runs it
    // only once per process.
    static const bool quiet = (qInstallMessageHandler(&ignore_message), true);
    (void)quiet;
    static QLoggingCategory category("ml.fuzz");

    // Malformed text or a top-level array gives an empty object, which is still parsed.
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    const QJsonObject obj = doc.object();
    const QString name = QStringLiteral("Generic_Background_Removal_SD");
    check(MLServiceInterface::parse_service_io_def(category, obj, name, QStringLiteral("input"),
                                                   QStringLiteral("output")));
    check(MLServiceInterface::parse_service_io_def(category, obj, name, QStringLiteral("model_input_params"),
                                                   QStringLiteral("model_output_params")));
    return 0;
}
