/*
 * Builds a request whose cache, redirect and TLS rules travel with it, so callers need no shared
 * network setup.
 */
#include "olv/core/web_request.h"

#ifndef QT_NO_SSL
#include <QSslConfiguration>
#endif

namespace olv {

QNetworkRequest web_request(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
#ifndef QT_NO_SSL
    // This is a copy of the process-wide default, so the protocol floor applies to this request
    // alone.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    request.setSslConfiguration(tls);
#endif
    return request;
}

} // namespace olv
