/*
 * Looks up the ML connection string anew on each call, so a changed setting or environment
 * variable takes effect next time.
 */
#include "window/sv_ml_connection.h"

#include <QtGlobal>

QString sv_ml_connection_string(const QSettings& settings)
{
    const QString from_environment = qEnvironmentVariable("SARVELLE_ML_CONNECTION");
    if (!from_environment.isEmpty()) {
        return from_environment;
    }
    return settings.value(QStringLiteral("ml_connection_string"), QString::fromLatin1(sv_default_ml_connection_string))
        .toString();
}
