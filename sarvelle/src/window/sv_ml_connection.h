#pragma once
// The ML connection string the main window hands to the ML integration.

#include <QSettings>
#include <QString>

// The default: the local direct ML service (sarvelle_ml_service) with its
// default ports.
inline const char* const sv_default_ml_connection_string = "direct://127.0.0.1/GenericBackgroundRemoval";

// The environment variable SARVELLE_ML_CONNECTION when it is set and not
// empty, else the setting "ml_connection_string", else the default.
QString sv_ml_connection_string(const QSettings& settings);
