#pragma once
// Typed lookup of a network parameter.

#include <QString>
#include <QVariant>
#include <QVariantMap>

// The value stored under key when its QVariant type is exactly type (a
// QVariant::Type number) and it converts to it; otherwise an invalid QVariant,
// and the caller uses its default. Parameters read from a definition hold
// every number as a Double, so an Int lookup of them never matches.
QVariant typed_parameter(const QVariantMap& parameters, const QString& key, int type);
