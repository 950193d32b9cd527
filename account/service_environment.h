#pragma once

#include <QString>

namespace myolv {

// What start-up hands to the account client: where the account service is,
// how long one try of a request may take, and the prefix of the account's
// settings keys.
struct service_environment {
    // Base address of the account service without a trailing slash. Empty
    // means "not configured": the client then sends nothing.
    QString base_url;
    // Per-try timeout of the account client's requests, in ms.
    int request_timeout = 5000;
    // Put in front of every settings key of the account.
    QString key_prefix;
};

// The production environment. Its base address is empty: the host of the
// account service is configuration, read by configured_environment().
extern const service_environment default_production_environment;

// The environment variable and the application setting that name the base
// address of the account service.
extern const char* const service_url_variable; // "MYOLV_SERVICE_URL"
extern const char* const service_url_setting;  // "myolv_service_url"

// The base address of the account service: the environment variable
// MYOLV_SERVICE_URL when it is set, else the application setting
// "myolv_service_url" (the default QSettings of the application), else empty.
// Surrounding blanks and trailing slashes are dropped.
QString configured_service_url();

// default_production_environment with the configured base address. Call it
// once the application's organisation and name are set.
service_environment configured_environment();

} // namespace myolv
