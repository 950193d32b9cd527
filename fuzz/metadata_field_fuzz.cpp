// Metadata field descriptions: a list read from a JSON document, written and
// read again, and text assigned to a description of every type.
#include "olv/metadata/metadata_field.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QVariant>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));

    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (document.isArray()) {
        olv::metadata_spec_list list;
        list.load(document.array());
        const QJsonArray saved = list.save(true);
        olv::metadata_spec_list again;
        again.load(saved);
        if (again.size() != list.size()) {
            std::abort(); // every description that was read is written
        }
        (void)again.save(false);
    } else if (document.isObject()) {
        const olv::metadata_spec spec(document.object());
        (void)spec.save(true);
        (void)spec.save(false);
    }

    // The same bytes as the text of a value, assigned to every type.
    const QString text = QString::fromUtf8(bytes);
    for (int type = 0; type <= 7; ++type) {
        olv::metadata_spec spec(QStringLiteral("Field"), QStringLiteral("field"), static_cast<olv::metadata_type>(type));
        (void)spec.can_assign(QVariant(text));
        spec.assign(QVariant(text));
        (void)spec.save(true);
    }
    return 0;
}
