/*
 * Hands back a stored parameter only on an exact type match; it never converts one.
 */
#include "ml/typed_parameter.h"

QVariant typed_parameter(const QVariantMap& parameters, const QString& key, int type)
{
    const auto it = parameters.constFind(key);
    if (it == parameters.constEnd() || it->userType() != type || !it->canConvert(type)) {
        return QVariant();
    }
    return *it;
}
