/*
 * Works out the account service's base address afresh on each call, trying the environment
 * variable before the application setting, and puts it into a copy of the production defaults.
 */
#include "account/service_environment.h"

#include <QSettings>
#include <QtGlobal>

namespace myolv {

const service_environment default_production_environment{QString(), 5000, QString()};

const char* const service_url_variable = "MYOLV_SERVICE_URL";
const char* const service_url_setting = "myolv_service_url";

namespace {

QString normalised(QString url)
{
    // Blanks go first, since one at the end would hide the slashes: "host// " becomes "host".
    url = url.trimmed();
    while (url.endsWith(QLatin1Char('/'))) {
        url.chop(1);
    }
    return url;
}

} // namespace

QString configured_service_url()
{
    // A variable that is set but blank still wins over the setting and gives an empty address.
    if (qEnvironmentVariableIsSet(service_url_variable)) {
        return normalised(qEnvironmentVariable(service_url_variable));
    }
    const QSettings settings;
    return normalised(settings.value(QLatin1String(service_url_setting)).toString());
}

service_environment configured_environment()
{
    service_environment environment = default_production_environment;
    environment.base_url = configured_service_url();
    return environment;
}

} // namespace myolv
